// The host build's clock: the C library's local time (the Windows build asks Windows).

#include <ctime>

#include "clock.h"

namespace trv {
namespace {

class HostClock final : public Clock {
public:
    LocalTime now() override {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return LocalTime{tm.tm_year + 1900,
                         tm.tm_mon + 1,
                         tm.tm_mday,
                         tm.tm_hour,
                         tm.tm_min,
                         tm.tm_sec,
                         static_cast<int>(tm.tm_gmtoff / 60)};
    }
};

}  // namespace

Clock& platformClock() {
    static HostClock instance;
    return instance;
}

}  // namespace trv
