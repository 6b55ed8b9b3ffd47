#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "clock.h"
#include "win.h"

namespace trv {
namespace {

// The offset the clock reports, against what Windows says of its time zone by another road:
// the zone's bias and whether daylight time is in effect. Holds in any zone the machine (or
// Wine's TZ) is set to; the test runner's default zone, +09:00, is one of them.
TEST(WindowsClock, OffsetComesFromWindows) {
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    ASSERT_NE(which, TIME_ZONE_ID_INVALID);
    const LONG bias =
        zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : zone.StandardBias);
    const int expected = static_cast<int>(-bias);

    const LocalTime t = platformClock().now();
    EXPECT_EQ(t.OffsetMinutes, expected);
    const int minutes = expected < 0 ? -expected : expected;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%c%02d:%02d", expected < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    EXPECT_EQ(formatRFC3339(t).substr(19), expected == 0 ? std::string("Z") : std::string(suffix));
}

}  // namespace
}  // namespace trv
