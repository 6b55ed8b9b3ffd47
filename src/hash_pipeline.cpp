#include "hash_pipeline.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "wait.h"

namespace trv {
namespace {

// Set in a counter that a waiting thread watches: stop.
constexpr uint64_t kStop = uint64_t{1} << 63;

std::atomic<bool> secondThreadEnabled{true};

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

// The thread the process keeps for hashing: started on first use, it runs one job at a time and
// sleeps in between; the process's end stops it. Jobs are numbered from 1 in the order given.
class HashThread {
public:
    static HashThread& instance() {
        static HashThread thread;
        return thread;
    }

    ~HashThread() {
        if (!thread_.joinable()) return;
        posted_.fetch_or(kStop, std::memory_order_release);
        wakeWaiters(posted_);
        thread_.join();
    }

    // Gives `job` to the thread; its number, or 0 when the thread is busy with another caller's
    // job or the system gives no thread: the caller then does the work itself.
    uint64_t tryStart(std::function<void()> job) {
        if (!secondThreadEnabled.load(std::memory_order_relaxed) || !started()) return 0;
        bool expected = false;
        if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return 0;
        job_ = std::move(job);
        const uint64_t number = posted_.fetch_add(1, std::memory_order_release) + 1;
        wakeWaiters(posted_);
        return number;
    }

    // Waits until the job of that number has ended.
    void waitFinished(uint64_t number) {
        waitUntilValue(finished_, [number](uint64_t f) { return f >= number; });
    }

private:
    bool started() {
        std::lock_guard lock(startMu_);
        if (!thread_.joinable() && !failed_) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                failed_ = true;
            }
        }
        return !failed_;
    }

    void loop() {
        uint64_t seen = 0;
        for (;;) {
            const uint64_t posted =
                waitUntilValue(posted_, [seen](uint64_t p) { return p != seen; });
            if (posted & kStop) return;
            seen = posted;
            job_();  // jobs report what they throw to their owner themselves
            job_ = nullptr;
            // Free for the next job before its owner learns that this one ended.
            busy_.store(false, std::memory_order_release);
            finished_.store(seen, std::memory_order_release);
            wakeWaiters(finished_);
        }
    }

    std::mutex startMu_;
    bool failed_ = false;
    std::thread thread_;
    std::atomic<bool> busy_{false};
    std::function<void()> job_;  // written while busy_ is taken, read by the thread
    std::atomic<uint64_t> posted_{0};
    std::atomic<uint64_t> finished_{0};
};

}  // namespace

void hashOnSecondThread(bool enabled) {
    secondThreadEnabled.store(enabled, std::memory_order_relaxed);
}

PipelinedHasher::PipelinedHasher(const Sha256& started) : sha_(started) {
    for (char*& b : buffers_) b = pool().take();
    job_ = HashThread::instance().tryStart([this] { hashPieces(); });
}

PipelinedHasher::~PipelinedHasher() {
    if (job_ != 0) {
        published_.fetch_or(kStop, std::memory_order_release);
        wakeWaiters(published_);
        HashThread::instance().waitFinished(job_);
    }
    for (char* b : buffers_) pool().give(b);
}

char* PipelinedHasher::buffer() {
    // The buffer of the piece kBuffers back must have been hashed. When none is free, this
    // thread sleeps until half of them are: one wake-up for many pieces.
    if (handedOver_ - hashed_.load(std::memory_order_acquire) >= kBuffers) {
        waitUntilValue(hashed_, [this](uint64_t h) { return handedOver_ - h <= kBuffers / 2; });
    }
    return buffers_[handedOver_ % kBuffers];
}

void PipelinedHasher::add(size_t size) {
    const size_t slot = handedOver_ % kBuffers;
    if (job_ == 0) {
        sha_.update(buffers_[slot], size);
        return;
    }
    sizes_[slot] = size;
    published_.store(++handedOver_, std::memory_order_release);
    wakeWaiters(published_);
}

std::string PipelinedHasher::finishHex() {
    waitUntilValue(hashed_, [this](uint64_t h) { return h == handedOver_; });
    return sha_.finishHex();
}

void PipelinedHasher::hashPieces() {
    uint64_t next = 0;
    for (;;) {
        const uint64_t published =
            waitUntilValue(published_, [next](uint64_t p) { return p != next; });
        if (published & kStop) return;
        for (; next < published; ++next) {
            const size_t slot = next % kBuffers;
            sha_.update(buffers_[slot], sizes_[slot]);
            hashed_.store(next + 1, std::memory_order_release);
            wakeWaiters(hashed_);
        }
    }
}

BackgroundHash::BackgroundHash(std::string_view data) {
    constexpr size_t kWorthAHandOver = size_t{1} << 20;
    if (data.size() >= kWorthAHandOver) {
        job_ = HashThread::instance().tryStart([this, data] {
            try {
                // In slices, so that an owner that no longer needs the hash stops it soon.
                constexpr size_t kSlice = size_t{1} << 20;
                Sha256 h;
                for (size_t at = 0; at < data.size(); at += kSlice) {
                    if (stop_.load(std::memory_order_relaxed)) return;
                    h.update(data.data() + at, std::min(kSlice, data.size() - at));
                }
                hex_ = h.finishHex();
            } catch (...) {
                thrown_ = std::current_exception();
            }
        });
    }
    if (job_ == 0) hex_ = sha256Bytes(data);
}

BackgroundHash::~BackgroundHash() {
    stop_.store(true, std::memory_order_relaxed);
    wait();
}

void BackgroundHash::wait() {
    if (job_ != 0) HashThread::instance().waitFinished(std::exchange(job_, 0));
}

const std::string& BackgroundHash::hex() {
    wait();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return hex_;
}

}  // namespace trv
