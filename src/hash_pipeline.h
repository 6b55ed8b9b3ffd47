#pragma once
// Hashing on a second thread. The calling thread keeps every file-system call, in the order it
// makes them (a kill test or a fault loop names a call by its number, so the calls of a run
// must not depend on timing); the second thread only computes SHA-256 of bytes already in
// memory. So reading the next piece of a file, or writing a file, overlaps with hashing.
//
// The second thread is one the process keeps: under Wine, starting and joining a thread costs
// several milliseconds, more than hashing a file of a few MiB. The two threads hand work over
// through counters and wait for each other with waitUntilValue (wait.h), which holds no
// processor while it sleeps: on a busy machine the thread that waits leaves the processor to
// the one that works.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "sha256.h"

namespace trv {

/// With false, every hash is computed on the calling thread (for benchmarks of both ways).
void hashOnSecondThread(bool enabled);

/// SHA-256 of a stream of pieces that the calling thread reads into the hasher's buffers and
/// hands over one by one; the second thread hashes each piece while the next is read. When the
/// second thread is busy or the system gives none, the pieces are hashed on the calling thread
/// as they come.
class PipelinedHasher {
public:
    /// The size of each buffer.
    static constexpr size_t kPieceSize = size_t{256} * 1024;

    /// `started`: the hash of what came before the pieces.
    explicit PipelinedHasher(const Sha256& started);
    /// Lets the second thread go, whatever was handed over.
    ~PipelinedHasher();
    PipelinedHasher(const PipelinedHasher&) = delete;
    PipelinedHasher& operator=(const PipelinedHasher&) = delete;

    /// A free buffer of kPieceSize bytes to read the next piece into; waits for one.
    char* buffer();
    /// Hands over the first `size` bytes of the buffer that buffer() gave last.
    void add(size_t size);
    /// Waits until every piece is hashed; the hash text. Nothing may be added afterwards.
    std::string finishHex();

private:
    // 4 MiB: a few milliseconds of hashing, so that a thread woken late on a busy machine
    // still finds work waiting.
    static constexpr int kBuffers = 16;
    void hashPieces();

    char* buffers_[kBuffers] = {};  // taken from a pool the process keeps
    size_t sizes_[kBuffers] = {};
    Sha256 sha_;
    uint64_t job_ = 0;         // the second thread's job number; 0: hashed on this thread
    uint64_t handedOver_ = 0;  // pieces handed over; written by the calling thread only
    std::atomic<uint64_t> published_{0};  // handedOver_ as the second thread sees it, and stop
    std::atomic<uint64_t> hashed_{0};     // pieces hashed; written by the second thread only
};

/// SHA-256 of bytes in memory, computed on the second thread from construction on; hex() waits
/// for it. The bytes must stay unchanged until then, or until the end of an object whose hash
/// was never asked for, which stops the hashing. Fewer bytes than the hand-over is worth, or the
/// second thread busy or missing, and the hash is computed at construction.
class BackgroundHash {
public:
    explicit BackgroundHash(std::string_view data);
    /// Stops the hashing if hex() was not asked, and waits for the second thread to let go.
    ~BackgroundHash();
    BackgroundHash(const BackgroundHash&) = delete;
    BackgroundHash& operator=(const BackgroundHash&) = delete;

    /// The hash text; what the second thread threw is thrown here, on the caller's thread.
    const std::string& hex();

private:
    void wait();

    std::string hex_;
    std::exception_ptr thrown_;
    uint64_t job_ = 0;  // the second thread's job number; 0: computed at construction
    std::atomic<bool> stop_{false};
};

}  // namespace trv
