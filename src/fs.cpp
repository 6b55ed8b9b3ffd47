#include "fs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace trv {
namespace {

// Tests swap the file system while no worker runs; workers read it from their own threads.
std::atomic<FileSystem*>& currentFileSystem() {
    static std::atomic<FileSystem*> current{nullptr};
    return current;
}

}  // namespace

const char* fsOpName(FsOp op) {
    switch (op) {
        case FsOp::CreateDirectories: return "CreateDirectories";
        case FsOp::MakeDirectory: return "MakeDirectory";
        case FsOp::OpenRead: return "OpenRead";
        case FsOp::OpenWrite: return "OpenWrite";
        case FsOp::Read: return "Read";
        case FsOp::Write: return "Write";
        case FsOp::Flush: return "Flush";
        case FsOp::Close: return "Close";
        case FsOp::Stat: return "Stat";
        case FsOp::Lstat: return "Lstat";
        case FsOp::Rename: return "Rename";
        case FsOp::RemoveFile: return "RemoveFile";
        case FsOp::RemoveDirectory: return "RemoveDirectory";
        case FsOp::ListDirectory: return "ListDirectory";
        case FsOp::FullPath: return "FullPath";
        case FsOp::Attributes: return "Attributes";
        case FsOp::FreeSpace: return "FreeSpace";
        case FsOp::ReparseTag: return "ReparseTag";
        case FsOp::ProbeWrite: return "ProbeWrite";
        case FsOp::VolumePath: return "VolumePath";
    }
    return "?";
}

FileSystem& fs() {
    FileSystem* current = currentFileSystem().load(std::memory_order_acquire);
    return current != nullptr ? *current : platformFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(currentFileSystem().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() {
    currentFileSystem().store(previous_, std::memory_order_release);
}

Result<std::string> readWholeFile(const std::string& path) {
    auto opened = openReadRetrying(path);
    if (!opened) return opened.error();
    ScopedFile file(*opened);
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
        auto n = fs().read(file.get(), buffer, sizeof buffer);
        if (!n) return n.error();
        if (*n == 0) break;
        if (data.empty() && *n == sizeof buffer) {
            // More than one chunk: room for the whole file at once. Growing by doubling would
            // touch about twice the file's size in fresh memory, which is slow under Wine. The
            // size is only a hint; a file that changes meanwhile is still read to its end.
            if (auto st = fs().stat(path); st && st->size <= data.max_size()) {
                data.reserve(static_cast<size_t>(st->size));
            }
        }
        data.append(buffer, *n);
    }
    return data;
}

bool isTransientLockError(const Error& e) {
    const uint32_t code = e.systemCode();
    return code == kErrorAccessDenied || code == kErrorSharingViolation ||
           code == kErrorLockViolation;
}

namespace {

// The first pause is 1 ms; each is twice the one before, at most 250 ms; no try starts later
// than two seconds after the first.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{250};
constexpr std::chrono::milliseconds kRetryBudget{2000};

template <typename Call>
auto retryTransient(const Call& call) -> decltype(call()) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kRetryBudget;
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        auto result = call();
        if (result || !isTransientLockError(result.error())) return result;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return result;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}

}  // namespace

Status renameRetrying(const std::string& from, const std::string& to) {
    return retryTransient([&] { return fs().rename(from, to); });
}

Status removeFileRetrying(const std::string& path) {
    return retryTransient([&] { return fs().removeFile(path); });
}

Result<FileHandleId> openWriteRetrying(const std::string& path, uint32_t perm) {
    return retryTransient([&] { return fs().openWrite(path, perm); });
}

Result<FileHandleId> openReadRetrying(const std::string& path) {
    return retryTransient([&] { return fs().openRead(path); });
}

Result<FileStatus> statRetrying(const std::string& path) {
    return retryTransient([&] { return fs().stat(path); });
}

Result<FileStatus> lstatRetrying(const std::string& path) {
    return retryTransient([&] { return fs().lstat(path); });
}

}  // namespace trv
