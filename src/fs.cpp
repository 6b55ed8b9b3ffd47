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
        case FsOp::VolumeIdentity: return "VolumeIdentity";
        case FsOp::LongPath: return "LongPath";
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
    return code == kErrorSharingViolation || code == kErrorLockViolation;
}

namespace {

constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeHidden = 0x2;
constexpr uint32_t kAttributeSystem = 0x4;

// Whether access denied on a call for `path` can clear, judged by what stands there now
// (`there`, the path's own status). `fixed` are the attributes that refuse the call for good.
// - Nothing: the folder refuses the new file (its permissions, a write-protected medium,
//   Controlled Folder Access). That stays.
// - A folder or a link where a file is expected: every file call on it is denied, for good.
// - A file with one of the `fixed` attributes: read-only refuses every write, replacement and
//   delete until someone clears it.
// - A status query that is itself denied: a file whose delete is pending answers every open
//   with access denied while another program still holds it, and is gone once that program
//   closes it.
// - A plain file: another program holds it open (a replacing rename or a delete that meets it
//   is denied rather than a sharing violation), which passes.
bool deniedAccessMayClear(const Result<FileStatus>& there, uint32_t fixed) {
    if (!there) return there.error().systemCode() == kErrorAccessDenied;
    if (there->type == FileType::Directory || there->type == FileType::Symlink) return false;
    return (there->attributes & fixed) == 0;
}

// The first pause is 1 ms; each is twice the one before, at most 250 ms; no try starts later
// than two seconds after the first.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{250};
constexpr std::chrono::milliseconds kRetryBudget{2000};

// Tries `call` again while its error is a sharing or lock violation, or access denied that
// `deniedMayClear` says can clear.
template <typename Call, typename DeniedMayClear>
auto retryTransient(const Call& call, const DeniedMayClear& deniedMayClear) -> decltype(call()) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kRetryBudget;
    std::chrono::milliseconds pause = kFirstPause;
    for (;;) {
        auto result = call();
        if (result) return result;
        const Error& e = result.error();
        const bool mayClear =
            isTransientLockError(e) || (e.systemCode() == kErrorAccessDenied && deniedMayClear());
        if (!mayClear) return result;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return result;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}

// The judge of a call on one path: what stands at that path decides.
auto deniedAt(const std::string& path, uint32_t fixed) {
    return [&path, fixed] { return deniedAccessMayClear(fs().lstat(path), fixed); };
}

// The judge of a status query or a read: as deniedAt, and also when the name is gone by the
// time it is judged. The call met a delete that was pending and has happened since; asking
// again gives the real answer.
auto deniedAtOrGone(const std::string& path, uint32_t fixed) {
    return [&path, fixed] {
        auto there = fs().lstat(path);
        if (!there && isNotExist(there.error())) return true;
        return deniedAccessMayClear(there, fixed);
    };
}

}  // namespace

Status renameRetrying(const std::string& from, const std::string& to) {
    // A replacing rename is denied by what stands at the new name: a folder, a read-only file,
    // a file held open or one whose delete is pending. With nothing there, the folder refuses
    // the new name (that stays), or the file moved is one whose delete is pending (its own
    // status query is denied too, and that clears); a file merely held open meets a sharing
    // violation instead.
    auto judge = [&] {
        auto there = fs().lstat(to);
        if (there || !isNotExist(there.error())) {
            return deniedAccessMayClear(there, kAttributeReadOnly);
        }
        auto moved = fs().lstat(from);
        return !moved && moved.error().systemCode() == kErrorAccessDenied;
    };
    return retryTransient([&] { return fs().rename(from, to); }, judge);
}

Status removeFileRetrying(const std::string& path) {
    return retryTransient([&] { return fs().removeFile(path); },
                          deniedAt(path, kAttributeReadOnly));
}

Result<FileHandleId> openWriteRetrying(const std::string& path, uint32_t perm) {
    // Creating over a hidden or system file with plain attributes is denied for good too.
    return retryTransient([&] { return fs().openWrite(path, perm); },
                          deniedAt(path, kAttributeReadOnly | kAttributeHidden | kAttributeSystem));
}

Result<FileHandleId> openReadRetrying(const std::string& path) {
    return retryTransient([&] { return fs().openRead(path); }, deniedAtOrGone(path, 0));
}

Result<FileStatus> statRetrying(const std::string& path) {
    return retryTransient([&] { return fs().stat(path); }, deniedAtOrGone(path, 0));
}

Result<FileStatus> lstatRetrying(const std::string& path) {
    return retryTransient([&] { return fs().lstat(path); }, deniedAtOrGone(path, 0));
}

}  // namespace trv
