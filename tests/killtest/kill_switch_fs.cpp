#include "killtest/kill_switch_fs.h"

#include <cstdio>
#include <utility>

#include "constants.h"
#include "safety.h"

namespace trv::killtest {

KillSwitchFileSystem::KillSwitchFileSystem(FileSystem& inner, const std::string& exeDir,
                                           uint64_t killAt, bool logCalls, Hooks hooks)
    : inner_(inner),
      store_(joinPath(exeDir, BackupsFolderName)),
      killAt_(killAt),
      logCalls_(logCalls),
      hooks_(std::move(hooks)),
      start_(std::chrono::steady_clock::now()) {}

void KillSwitchFileSystem::enterStage(const char* name) {
    const auto since = std::chrono::steady_clock::now() - start_;
    char text[64];
    std::snprintf(text, sizeof text, "stage %s %.3f", name,
                  std::chrono::duration<double, std::milli>(since).count());
    hooks_.print(text);
}

bool KillSwitchFileSystem::inStore(const std::string& path) const {
    return path == store_ || path.compare(0, store_.size() + 1, store_ + "\\") == 0;
}

void KillSwitchFileSystem::before(FsOp op, const std::string& path, const std::string& path2) {
    ++calls_;
    if (stage_ == Stage::BeforeBackup &&
        (op == FsOp::CreateDirectories || op == FsOp::MakeDirectory) && inStore(path)) {
        stage_ = Stage::Backup;
        enterStage("backup");
    }
    if (!logCalls_ && calls_ != killAt_) return;
    // Tabs part the operation and its paths: a path may hold blanks.
    std::string call = std::to_string(calls_) + ": " + fsOpName(op) + "\t" + path;
    if (!path2.empty()) call += "\t" + path2;
    if (logCalls_) hooks_.print("call " + call);
    if (calls_ == killAt_) {
        hooks_.print("killed at call " + call);
        hooks_.endProcess();
    }
}

Result<FileHandleId> KillSwitchFileSystem::opened(Result<FileHandleId> r, const std::string& path) {
    if (r) open_[*r] = path;
    return r;
}

std::string KillSwitchFileSystem::pathOf(FileHandleId file) const {
    auto it = open_.find(file);
    return it == open_.end() ? "?" : it->second;
}

Status KillSwitchFileSystem::createDirectories(const std::string& path) {
    before(FsOp::CreateDirectories, path);
    return inner_.createDirectories(path);
}

Status KillSwitchFileSystem::createDirectory(const std::string& path) {
    before(FsOp::MakeDirectory, path);
    return inner_.createDirectory(path);
}

Result<FileHandleId> KillSwitchFileSystem::openRead(const std::string& path) {
    before(FsOp::OpenRead, path);
    return opened(inner_.openRead(path), path);
}

Result<FileHandleId> KillSwitchFileSystem::openWrite(const std::string& path, uint32_t perm) {
    before(FsOp::OpenWrite, path);
    return opened(inner_.openWrite(path, perm), path);
}

Result<size_t> KillSwitchFileSystem::read(FileHandleId file, char* buffer, size_t size) {
    before(FsOp::Read, pathOf(file));
    return inner_.read(file, buffer, size);
}

Status KillSwitchFileSystem::write(FileHandleId file, std::string_view data) {
    before(FsOp::Write, pathOf(file));
    return inner_.write(file, data);
}

Status KillSwitchFileSystem::flush(FileHandleId file) {
    before(FsOp::Flush, pathOf(file));
    return inner_.flush(file);
}

Status KillSwitchFileSystem::close(FileHandleId file) {
    before(FsOp::Close, pathOf(file));
    open_.erase(file);
    return inner_.close(file);
}

Result<FileStatus> KillSwitchFileSystem::stat(const std::string& path) {
    before(FsOp::Stat, path);
    return inner_.stat(path);
}

Result<FileStatus> KillSwitchFileSystem::lstat(const std::string& path) {
    before(FsOp::Lstat, path);
    return inner_.lstat(path);
}

Status KillSwitchFileSystem::rename(const std::string& from, const std::string& to) {
    before(FsOp::Rename, from, to);
    return inner_.rename(from, to);
}

Status KillSwitchFileSystem::removeFile(const std::string& path) {
    before(FsOp::RemoveFile, path);
    Status st = inner_.removeFile(path);
    if (st && stage_ == Stage::Backup && inStore(path) &&
        baseName(path) == BackupIncompleteMarker) {
        stage_ = Stage::Apply;
        enterStage("apply");
    }
    return st;
}

Status KillSwitchFileSystem::removeDirectory(const std::string& path) {
    before(FsOp::RemoveDirectory, path);
    return inner_.removeDirectory(path);
}

Result<std::vector<DirEntry>> KillSwitchFileSystem::listDirectory(const std::string& path) {
    before(FsOp::ListDirectory, path);
    return inner_.listDirectory(path);
}

Result<std::string> KillSwitchFileSystem::fullPath(const std::string& path) {
    before(FsOp::FullPath, path);
    return inner_.fullPath(path);
}

Result<std::string> KillSwitchFileSystem::longPath(const std::string& path) {
    before(FsOp::LongPath, path);
    return inner_.longPath(path);
}

Result<uint32_t> KillSwitchFileSystem::attributes(const std::string& path) {
    before(FsOp::Attributes, path);
    return inner_.attributes(path);
}

Result<uint64_t> KillSwitchFileSystem::freeSpace(const std::string& path) {
    before(FsOp::FreeSpace, path);
    return inner_.freeSpace(path);
}

Result<uint32_t> KillSwitchFileSystem::reparseTag(const std::string& path) {
    before(FsOp::ReparseTag, path);
    return inner_.reparseTag(path);
}

Status KillSwitchFileSystem::probeWrite(const std::string& path) {
    before(FsOp::ProbeWrite, path);
    return inner_.probeWrite(path);
}

Result<std::string> KillSwitchFileSystem::volumeIdentity(const std::string& folder) {
    before(FsOp::VolumeIdentity, folder);
    return inner_.volumeIdentity(folder);
}

}  // namespace trv::killtest
