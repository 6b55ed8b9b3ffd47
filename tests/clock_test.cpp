#include "clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fixed_clock.h"

namespace trv {
namespace {

TEST(ClockFormat, FileTimeAndRFC3339) {
    const struct {
        const char* name;
        LocalTime t;
        const char* file;
        const char* rfc;
    } kCases[] = {
        {"Seoul", {2025, 3, 4, 21, 7, 9, 540}, "20250304_210709", "2025-03-04T21:07:09+09:00"},
        {"UTC is Z", {2025, 12, 31, 0, 0, 0, 0}, "20251231_000000", "2025-12-31T00:00:00Z"},
        {"negative half hour",
         {2024, 1, 2, 3, 4, 5, -210},
         "20240102_030405",
         "2024-01-02T03:04:05-03:30"},
        {"Nepal", {2026, 7, 8, 9, 10, 11, 345}, "20260708_091011", "2026-07-08T09:10:11+05:45"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatFileTime(c.t), c.file);
        EXPECT_EQ(formatRFC3339(c.t), c.rfc);
    }
}

TEST(ClockSeam, ScopedClockSwapsAndRestores) {
    Clock* platform = &platformClock();
    EXPECT_EQ(&localClock(), platform);
    {
        test::FixedClock fixed({2025, 3, 4, 21, 7, 9, 540});
        ScopedClock swap(fixed);
        EXPECT_EQ(localNow(), (LocalTime{2025, 3, 4, 21, 7, 9, 540}));
        fixed.set({2025, 3, 4, 21, 7, 10, 540});
        EXPECT_EQ(localNow().Second, 10);
    }
    EXPECT_EQ(&localClock(), platform);
}

TEST(ClockSeam, PlatformClockIsPlausible) {
    LocalTime t = platformClock().now();
    EXPECT_GE(t.Year, 2024);
    EXPECT_GE(t.Month, 1);
    EXPECT_LE(t.Month, 12);
    EXPECT_LE(std::abs(t.OffsetMinutes), 14 * 60);
    EXPECT_EQ(t.OffsetMinutes % 15, 0);
}

}  // namespace
}  // namespace trv
