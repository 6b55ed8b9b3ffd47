// The Windows local time. The C runtime's zone handling is not reliable under MinGW, so the
// offset comes from Windows itself: the same instant as UTC and as local time.

#include <cstdint>

#include "clock.h"
#include "win.h"

namespace trv {
namespace {

int64_t fileTimeTicks(const SYSTEMTIME& st) {
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

class WindowsClock final : public Clock {
public:
    LocalTime now() override {
        SYSTEMTIME utc{};
        GetSystemTime(&utc);
        SYSTEMTIME local{};
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
        constexpr int64_t kTicksPerMinute = 60LL * 10'000'000LL;
        const int64_t diff = fileTimeTicks(local) - fileTimeTicks(utc);
        // Both stamps hold the same milliseconds, so the difference is whole minutes.
        const int offset = static_cast<int>(diff / kTicksPerMinute);
        return LocalTime{local.wYear,   local.wMonth,  local.wDay, local.wHour,
                         local.wMinute, local.wSecond, offset};
    }
};

}  // namespace

Clock& platformClock() {
    static WindowsClock instance;
    return instance;
}

}  // namespace trv
