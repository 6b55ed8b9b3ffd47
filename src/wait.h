#pragma once
// Waiting for another thread of this process to change a value: without holding a processor,
// and, under Wine, without a call to the wine server (WaitOnAddress there is a futex of the
// Linux kernel, while every lock or condition variable sleeps through the server, which on a busy
// machine costs milliseconds).

#include <atomic>
#include <cstdint>

namespace trv {

/// Sleeps while `value` holds `old`; may return early, so callers look again.
void waitWhileEqual(const std::atomic<uint64_t>& value, uint64_t old);
/// Wakes every thread sleeping in waitWhileEqual on `value`.
void wakeWaiters(std::atomic<uint64_t>& value);

/// The value of `value` once `ready` holds for it: it looks a few times first (the other thread
/// is often about to change it), then sleeps between changes.
template <typename Ready>
uint64_t waitUntilValue(const std::atomic<uint64_t>& value, const Ready& ready) {
    constexpr int kLooks = 200;
    for (int look = 0;; ++look) {
        const uint64_t now = value.load(std::memory_order_acquire);
        if (ready(now)) return now;
        if (look >= kLooks) waitWhileEqual(value, now);
    }
}

}  // namespace trv
