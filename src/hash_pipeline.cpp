#include "hash_pipeline.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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

template <typename Done>
void waitUntil(const Done& done) {
    for (int round = 0; !done();) waitRound(round);
}

// The thread the process keeps for hashing: started on first use, it runs one job at a time and
// sleeps in between; the process's end stops it.
class HashThread {
public:
    static HashThread& instance() {
        static HashThread thread;
        return thread;
    }

    ~HashThread() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Runs `job` on the thread, then sets `done`; false when the thread is busy with another
    // job (another caller's, on another thread) or the system gives no thread: the caller does
    // the work itself. The thread is free again before `done` is set, so that the owner's next
    // job finds it free.
    bool tryStart(std::function<void()> job, std::atomic<bool>& done) {
        std::unique_lock lock(mu_);
        if (!thread_.joinable() && !failed_) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                failed_ = true;
            }
        }
        if (failed_ || job_) return false;
        job_ = std::move(job);
        done_ = &done;
        lock.unlock();
        wake_.notify_all();
        return true;
    }

private:
    void loop() {
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || job_; });
            if (stop_) return;
            std::function<void()> job = job_;  // job_ stays set: the thread is busy
            lock.unlock();
            job();  // jobs report what they throw to their owner themselves
            lock.lock();
            job_ = nullptr;
            // The owner may go on, and end, once told: nothing of it is touched afterwards.
            std::exchange(done_, nullptr)->store(true, std::memory_order_release);
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;
    std::function<void()> job_;
    std::atomic<bool>* done_ = nullptr;
    bool stop_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace

PipelinedHasher::PipelinedHasher(const Sha256& started) : sha_(started) {
    for (char*& b : buffers_) b = pool().take();
    onSecondThread_ = HashThread::instance().tryStart([this] { hashPieces(); }, released_);
}

PipelinedHasher::~PipelinedHasher() {
    if (onSecondThread_) {
        stop_.store(true, std::memory_order_release);
        waitUntil([this] { return released_.load(std::memory_order_acquire); });
    }
    for (char* b : buffers_) pool().give(b);
}

char* PipelinedHasher::buffer() {
    // The buffer of the piece kBuffers back must have been hashed.
    waitUntil([this] { return handedOver_ - hashed_.load(std::memory_order_acquire) < kBuffers; });
    return buffers_[handedOver_ % kBuffers];
}

void PipelinedHasher::add(size_t size) {
    const size_t slot = handedOver_ % kBuffers;
    if (!onSecondThread_) {
        sha_.update(buffers_[slot], size);
        return;
    }
    sizes_[slot] = size;
    published_.store(++handedOver_, std::memory_order_release);
}

std::string PipelinedHasher::finishHex() {
    waitUntil([this] { return hashed_.load(std::memory_order_acquire) == handedOver_; });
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
    constexpr size_t kWorthAHandOver = size_t{1} << 20;
    if (data.size() >= kWorthAHandOver) {
        onSecondThread_ = HashThread::instance().tryStart(
            [this, data] {
                try {
                    hex_ = sha256Bytes(data);
                } catch (...) {
                    thrown_ = std::current_exception();
                }
            },
            done_);
    }
    if (!onSecondThread_) hex_ = sha256Bytes(data);
}

BackgroundHash::~BackgroundHash() {
    wait();
}

void BackgroundHash::wait() {
    if (onSecondThread_) waitUntil([this] { return done_.load(std::memory_order_acquire); });
}

const std::string& BackgroundHash::hex() {
    wait();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return hex_;
}

}  // namespace trv
