#include "hash_pipeline.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace trv {
namespace {

// Buffers of one piece, kept for the next hasher: blocks of this size taken fresh from the
// system are slow to touch under Wine, and a hasher is made for every large file hashed.
class BufferPool {
public:
    char* take() {
        std::lock_guard lock(mu_);
        if (free_.empty()) {
            owned_.push_back(std::make_unique<char[]>(PipelinedHasher::kPieceSize));
            return owned_.back().get();
        }
        char* b = free_.back();
        free_.pop_back();
        return b;
    }
    void give(char* b) {
        std::lock_guard lock(mu_);
        free_.push_back(b);
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<char[]>> owned_;
    std::vector<char*> free_;
};

BufferPool& pool() {
    static BufferPool instance;
    return instance;
}

// One round of waiting for the other thread: first only looking again, then giving the
// processor away, and after a long wait short sleeps, so that a wait of microseconds makes no
// system call and a long one takes no processor.
void waitRound(int& round) {
    constexpr int kLookingRounds = 64;
    constexpr int kYieldingRounds = 20000;
    if (round < kLookingRounds) {
        ++round;
    } else if (round < kYieldingRounds) {
        ++round;
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

PipelinedHasher::PipelinedHasher(const Sha256& started) : sha_(started) {
    for (char*& b : buffers_) b = pool().take();
    try {
        thread_ = std::thread([this] { hashPieces(); });
    } catch (const std::system_error&) {
        // No second thread: add() hashes each piece itself.
    }
}

PipelinedHasher::~PipelinedHasher() {
    if (thread_.joinable()) {
        stop_.store(true, std::memory_order_release);
        thread_.join();
    }
    for (char* b : buffers_) pool().give(b);
}

char* PipelinedHasher::buffer() {
    // The buffer of the piece kBuffers back must have been hashed.
    for (int round = 0; handedOver_ - hashed_.load(std::memory_order_acquire) >= kBuffers;) {
        waitRound(round);
    }
    return buffers_[handedOver_ % kBuffers];
}

void PipelinedHasher::add(size_t size) {
    const size_t slot = handedOver_ % kBuffers;
    if (!thread_.joinable()) {
        sha_.update(buffers_[slot], size);
        return;
    }
    sizes_[slot] = size;
    published_.store(++handedOver_, std::memory_order_release);
}

std::string PipelinedHasher::finishHex() {
    if (thread_.joinable()) {
        for (int round = 0; hashed_.load(std::memory_order_acquire) != handedOver_;) {
            waitRound(round);
        }
    }
    return sha_.finishHex();
}

void PipelinedHasher::hashPieces() {
    uint64_t next = 0;
    for (;;) {
        int round = 0;
        while (published_.load(std::memory_order_acquire) == next) {
            if (stop_.load(std::memory_order_acquire)) return;
            waitRound(round);
        }
        const size_t slot = next % kBuffers;
        sha_.update(buffers_[slot], sizes_[slot]);
        hashed_.store(++next, std::memory_order_release);
    }
}

BackgroundHash::BackgroundHash(std::string_view data) {
    constexpr size_t kWorthAThread = size_t{1} << 20;
    if (data.size() < kWorthAThread) {
        hex_ = sha256Bytes(data);
        return;
    }
    try {
        thread_ = std::thread([this, data] {
            // Nothing may leave a thread: the caller gets it from hex().
            try {
                hex_ = sha256Bytes(data);
            } catch (...) {
                thrown_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        hex_ = sha256Bytes(data);
    }
}

BackgroundHash::~BackgroundHash() {
    join();
}

void BackgroundHash::join() {
    if (thread_.joinable()) thread_.join();
}

const std::string& BackgroundHash::hex() {
    join();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return hex_;
}

}  // namespace trv
