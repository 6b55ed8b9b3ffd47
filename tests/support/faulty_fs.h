#pragma once
// A file system for tests that wraps another one, records every call and makes chosen calls
// fail, or changes the bytes they carry, or the attribute word or free space they report.
//
// A rule names an operation, the nth call of it that it takes effect on (1-based, counted
// among the calls the rule matches) and optionally a text that the call's path must contain
// (either path for rename; for read, write, flush and close the path the file was opened
// with). A rule can take effect on that one call or on every matching call from it on.
//
// A failed call does not reach the wrapped file system and returns an error like the real
// ones ("<op> <path>: injected failure", the chosen Windows code as systemCode()), except
// close, which still closes the wrapped file before it reports the failure. A call that "takes
// effect and fails" (as on a network share whose answer is lost) reaches the wrapped file system
// and then returns that error; an open that took effect closes the file it got.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"

namespace trv::test {

/// ERROR_IO_DEVICE: a failure that retrying does not wait out, unlike access denied or a
/// sharing violation, which a passing scanner causes.
inline constexpr uint32_t kIoDeviceError = 1117;

class FaultyFileSystem : public FileSystem {
public:
    explicit FaultyFileSystem(FileSystem& inner = platformFileSystem());

    /// Told of every call, with its path (the source of a rename), before the call goes on.
    std::function<void(FsOp op, const std::string& path)> onCall;

    /// The nth matching call of `op` fails with the Windows error `code`.
    FaultyFileSystem& failAt(FsOp op, int nth, uint32_t code, std::string pathContains = {});
    /// Every matching call of `op` from the nth on fails with `code`.
    FaultyFileSystem& failFrom(FsOp op, int nth, uint32_t code, std::string pathContains = {});
    /// The nth matching call changes the bytes it carries: for Read and Write that call's
    /// first byte; for OpenRead and OpenWrite the first byte of every read or write through
    /// the file it opens.
    FaultyFileSystem& corruptAt(FsOp op, int nth, std::string pathContains = {});
    /// The nth call of any operation fails with `code`; with `andLater`, every call from it on.
    FaultyFileSystem& failCall(int nth, uint32_t code, bool andLater = false);
    /// The nth call of any operation fails with `code`, and so do the calls right after it that
    /// repeat it (the same operation on the same path, as a retry does), `times` failures in all.
    FaultyFileSystem& failCallRepeated(int nth, uint32_t code, int times);
    /// The nth call of any operation reaches the wrapped file system and then fails with `code`.
    FaultyFileSystem& failCallTakingEffect(int nth, uint32_t code);
    /// Runs `hook` with the nth call's operation and path (the source of a rename) just before
    /// that call goes on.
    FaultyFileSystem& beforeCall(int nth,
                                 std::function<void(FsOp op, const std::string& path)> hook);
    /// The nth matching call of an operation that gives nothing back (a remove, a rename, a
    /// write) reports success without reaching the wrapped file system, as a filter that drops
    /// it would.
    FaultyFileSystem& pretendAt(FsOp op, int nth, std::string pathContains = {});
    /// The nth matching call throws std::bad_alloc, as an allocation that fails would.
    FaultyFileSystem& throwAt(FsOp op, int nth, std::string pathContains = {});
    /// Every attributes() call for a matching path reports `attributes` without asking; with the
    /// reparse-point bit (0x400), reparseTag() reports a junction's tag for it too.
    FaultyFileSystem& reportAttributes(uint32_t attributes, std::string pathContains = {});
    /// Every lstat() call for a path that ends with `pathEnd` reports a symbolic link to a file
    /// without asking, as Windows reports one (Wine shows such a link as the file it names, or,
    /// dangling, as nothing). Whether it names a file is the real file system's: the one at the
    /// path, if any.
    FaultyFileSystem& reportFileLink(std::string pathEnd);
    /// Every freeSpace() call for a matching path reports `bytes` without asking.
    FaultyFileSystem& reportFreeSpace(uint64_t bytes, std::string pathContains = {});

    /// Calls of `op` so far (failed ones included), optionally only those whose path contains
    /// `pathContains`.
    int calls(FsOp op, std::string_view pathContains = {}) const;
    /// The operation of every call so far, oldest first.
    std::vector<FsOp> callOps() const;
    /// Every call so far as "<FsOp name> <path>[ <second path>]", oldest first.
    std::vector<std::string> callLog() const;

    Status createDirectories(const std::string& path) override;
    Status createDirectory(const std::string& path) override;
    Result<FileHandleId> openRead(const std::string& path) override;
    Result<FileHandleId> openWrite(const std::string& path, uint32_t perm) override;
    Result<size_t> read(FileHandleId file, char* buffer, size_t size) override;
    Status write(FileHandleId file, std::string_view data) override;
    Status flush(FileHandleId file) override;
    Status close(FileHandleId file) override;
    Result<FileStatus> stat(const std::string& path) override;
    Result<FileStatus> lstat(const std::string& path) override;
    Status rename(const std::string& from, const std::string& to) override;
    Status removeFile(const std::string& path) override;
    Status removeDirectory(const std::string& path) override;
    Result<std::vector<DirEntry>> listDirectory(const std::string& path) override;
    Result<std::string> fullPath(const std::string& path) override;
    Result<std::string> longPath(const std::string& path) override;
    Result<uint32_t> attributes(const std::string& path) override;
    Result<uint64_t> freeSpace(const std::string& path) override;
    Result<uint32_t> reparseTag(const std::string& path) override;
    Status probeWrite(const std::string& path) override;
    Result<std::string> volumeIdentity(const std::string& folder) override;

private:
    enum class Action { Fail, Corrupt, Report, Throw, FailAfterEffect, Hook, Pretend };
    struct Rule {
        FsOp op;
        int nth;
        bool andLater;
        std::string pathContains;
        Action action;
        uint64_t value;      // the error code, or the attribute word, tag or free bytes to report
        int seen = 0;        // matching calls so far
        bool anyOp = false;  // matches every operation
        int times = 1;       // failures in all: the nth call and the repeats right after it
        int failed = 0;
        FsOp repeatOp = FsOp::Stat;
        std::string repeatPath = {};
        std::function<void(FsOp, const std::string&)> hook = {};
    };
    struct Call {
        FsOp op;
        std::string path;
        std::string path2;
    };
    // What happens to one call: at most one action, the first rule in effect deciding.
    struct Verdict {
        bool fail = false;
        bool corrupt = false;
        bool report = false;
        bool throws = false;
        bool failAfterEffect = false;
        bool pretend = false;
        uint64_t value = 0;
        std::function<void(FsOp, const std::string&)> hook;
    };

    struct OpenFile {
        std::string path;
        bool corrupt = false;
    };

    FaultyFileSystem& addRule(Rule rule);
    bool reportedAsLink(const std::string& path) const;
    Verdict record(FsOp op, const std::string& path, const std::string& path2 = {});
    OpenFile openFile(FileHandleId file) const;
    Result<FileHandleId> opened(Result<FileHandleId> r, const std::string& path, bool corrupt);
    /// Records the call, then fails it, passes it on (`call`) or both, as the rules say.
    template <typename R, typename Pass>
    R pass(FsOp op, const std::string& path, const std::string& path2, const Pass& call);

    FileSystem& inner_;
    mutable std::mutex mu_;
    std::vector<Rule> rules_;
    std::vector<std::string> fileLinks_;  // lstat reports a link at paths ending so
    std::vector<Call> calls_;
    std::map<FileHandleId, OpenFile> open_;
};

}  // namespace trv::test
