#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clock.h"

namespace trv {
namespace {

// The test runner starts Wine with TZ=KST-9 unless the caller set TZ: Windows then reports
// +09:00, which the clock must carry.
TEST(WindowsClock, OffsetComesFromWindows) {
    const char* tz = std::getenv("TZ");
    if (tz == nullptr || std::string(tz) != "KST-9") GTEST_SKIP() << "TZ is not KST-9";
    LocalTime t = platformClock().now();
    EXPECT_EQ(t.OffsetMinutes, 540);
    EXPECT_EQ(formatRFC3339(t).substr(19), "+09:00");
}

}  // namespace
}  // namespace trv
