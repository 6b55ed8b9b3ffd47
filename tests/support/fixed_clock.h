#pragma once
// A clock for tests: it says the time it was set to until it is set again.

#include <mutex>

#include "clock.h"

namespace trv::test {

class FixedClock : public Clock {
public:
    explicit FixedClock(LocalTime t = {}) : t_(t) {}
    void set(LocalTime t) {
        std::lock_guard<std::mutex> lock(mu_);
        t_ = t;
    }
    LocalTime now() override {
        std::lock_guard<std::mutex> lock(mu_);
        return t_;
    }

private:
    std::mutex mu_;
    LocalTime t_;
};

}  // namespace trv::test
