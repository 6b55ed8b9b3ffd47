#pragma once
// The file system of trv_txn: it wraps the real one, counts the calls of the transaction, ends
// the process right before the chosen call reaches the file system, and says where the stages of
// the transaction begin, so that a kill can be aimed at any call or stage.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"

namespace trv::killtest {

/// Stages, in their order: "backup" begins with the first call that makes the backup store or a
/// folder in it; "apply" right after the call that removes the new backup's incomplete marker
/// (from then on the backup is complete); "after" when the caller says the transaction is over.
class KillSwitchFileSystem final : public FileSystem {
public:
    struct Hooks {
        /// Prints one output line.
        std::function<void(const std::string&)> print;
        /// Ends the process; does not return.
        std::function<void()> endProcess;
    };

    /// `killAt` 0 never ends the process; with `logCalls` every call is printed as
    /// "call K: OP PATH [PATH2]" before it is made.
    KillSwitchFileSystem(FileSystem& inner, const std::string& exeDir, uint64_t killAt,
                         bool logCalls, Hooks hooks);

    /// Calls so far.
    uint64_t calls() const { return calls_; }
    /// Prints "stage NAME MS", MS the milliseconds since this object was made.
    void enterStage(const char* name);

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
    enum class Stage { BeforeBackup, Backup, Apply };

    bool inStore(const std::string& path) const;
    // Counts the call; prints it, or ends the process, as asked.
    void before(FsOp op, const std::string& path, const std::string& path2 = {});
    Result<FileHandleId> opened(Result<FileHandleId> r, const std::string& path);
    std::string pathOf(FileHandleId file) const;

    FileSystem& inner_;
    const std::string store_;
    const uint64_t killAt_;
    const bool logCalls_;
    const Hooks hooks_;
    const std::chrono::steady_clock::time_point start_;
    uint64_t calls_ = 0;
    Stage stage_ = Stage::BeforeBackup;
    std::map<FileHandleId, std::string> open_;
};

}  // namespace trv::killtest
