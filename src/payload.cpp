#include "payload.h"

#include <thread>

namespace trv {

PayloadHandle PayloadTable::stash(Payload v) {
    std::lock_guard<std::mutex> lock(mu_);
    const PayloadHandle id = next_++;
    payloads_.emplace(id, std::move(v));
    return id;
}

Payload PayloadTable::take(PayloadHandle id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = payloads_.find(id);
    if (it == payloads_.end()) return std::monostate{};
    Payload v = std::move(it->second);
    payloads_.erase(it);
    return v;
}

bool PayloadTable::post(uint32_t message, Payload v, const PostFunction& send) {
    // Stored before the message exists, so the window never sees a handle without its record.
    const PayloadHandle id = stash(std::move(v));
    if (send(message, id)) return true;
    (void)take(id);
    return false;
}

bool postFinal(PayloadTable& table, uint32_t message, const Payload& v, const PostFunction& send,
               int attempts, std::chrono::milliseconds pause) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (table.post(message, v, send)) return true;
        if (attempt < attempts) std::this_thread::sleep_for(pause);
    }
    return false;
}

size_t PayloadTable::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return payloads_.size();
}

PayloadTable& payloadTable() {
    static PayloadTable table;
    return table;
}

PayloadHandle stashPayload(Payload v) {
    return payloadTable().stash(std::move(v));
}

Payload takePayload(PayloadHandle id) {
    return payloadTable().take(id);
}

}  // namespace trv
