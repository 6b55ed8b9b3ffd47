#include "clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace trv {
namespace {

// Tests swap the clock while no worker runs; workers read it from their own threads.
std::atomic<Clock*>& currentClock() {
    static std::atomic<Clock*> current{nullptr};
    return current;
}

}  // namespace

Clock& localClock() {
    Clock* current = currentClock().load(std::memory_order_acquire);
    return current != nullptr ? *current : platformClock();
}

ScopedClock::ScopedClock(Clock& replacement)
    : previous_(currentClock().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
    currentClock().store(previous_, std::memory_order_release);
}

std::string formatFileTime(const LocalTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d_%02d%02d%02d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return buffer;
}

std::string formatRFC3339(const LocalTime& t) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    std::string out = buffer;
    if (t.OffsetMinutes == 0) return out + "Z";
    const int offset = std::abs(t.OffsetMinutes);
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", t.OffsetMinutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    return out + buffer;
}

}  // namespace trv
