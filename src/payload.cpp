#include "payload.h"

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

void PayloadTable::post(uint32_t message, Payload v, const PostFunction& send) {
    // Stored before the message exists, so the window never sees a handle without its record.
    const PayloadHandle id = stash(std::move(v));
    if (!send(message, id)) (void)take(id);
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
