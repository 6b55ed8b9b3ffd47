#pragma once
// The local time, through one seam that tests can swap like the file system: backup folder
// names, manifests and failure logs are named and stamped from it.

#include <string>

namespace trv {

/// A moment of the local clock, to the second, with its offset from UTC.
struct LocalTime {
    int Year = 0;  // 0 only in the zero time
    int Month = 0;
    int Day = 0;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int OffsetMinutes = 0;  // local time minus UTC, e.g. +540 for +09:00

    bool isZero() const { return Year == 0; }
    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now() = 0;
};

/// The clock in use: the platform's, unless a test swapped it.
Clock& localClock();
/// The platform's own clock (the Windows local time in the Windows build).
Clock& platformClock();
/// The current local time from the clock in use.
inline LocalTime localNow() {
    return localClock().now();
}

/// Makes `replacement` the clock in use for the lifetime of this object.
class ScopedClock {
public:
    explicit ScopedClock(Clock& replacement);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

/// yyyymmdd_hhmmss, as backup folders and failure logs are named (e.g. 20250304_210709).
std::string formatFileTime(const LocalTime& t);
/// Date, "T", time to the second and the zone offset: 2025-03-04T21:07:09+09:00, or "Z" for a
/// zero offset.
std::string formatRFC3339(const LocalTime& t);

}  // namespace trv
