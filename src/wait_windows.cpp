#include "wait.h"

#include "win.h"

namespace trv {

void waitWhileEqual(const std::atomic<uint64_t>& value, uint64_t old) {
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
    // An std::atomic<uint64_t> is the 64-bit value itself; WaitOnAddress compares and sleeps
    // in one step, so a change made meanwhile is never missed.
    WaitOnAddress(const_cast<std::atomic<uint64_t>*>(&value), &old, sizeof old, INFINITE);
}

void wakeWaiters(std::atomic<uint64_t>& value) {
    WakeByAddressAll(&value);
}

}  // namespace trv
