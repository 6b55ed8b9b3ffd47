// The host build's waits: the standard library's, a futex on Linux.

#include "wait.h"

namespace trv {

void waitWhileEqual(const std::atomic<uint64_t>& value, uint64_t old) {
    value.wait(old, std::memory_order_acquire);
}

void wakeWaiters(std::atomic<uint64_t>& value) {
    value.notify_all();
}

}  // namespace trv
