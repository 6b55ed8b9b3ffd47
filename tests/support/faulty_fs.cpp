#include "support/faulty_fs.h"

#include <new>
#include <type_traits>
#include <utility>

namespace trv::test {
namespace {

// The operation words of the real file system's error texts.
const char* errorWord(FsOp op) {
    switch (op) {
        case FsOp::CreateDirectories:
        case FsOp::MakeDirectory: return "mkdir";
        case FsOp::OpenRead:
        case FsOp::OpenWrite: return "open";
        case FsOp::Read: return "read";
        case FsOp::Write: return "write";
        case FsOp::Flush: return "sync";
        case FsOp::Close: return "close";
        case FsOp::Stat: return "stat";
        case FsOp::Lstat: return "lstat";
        case FsOp::Rename: return "rename";
        case FsOp::RemoveFile:
        case FsOp::RemoveDirectory: return "remove";
        case FsOp::ListDirectory: return "readdir";
        case FsOp::FullPath: return "GetFullPathName";
        case FsOp::LongPath: return "GetLongPathName";
        case FsOp::ReparseTag: return "reparse tag";
        case FsOp::ProbeWrite: return "create";
        case FsOp::VolumeIdentity: return "volume of";
        case FsOp::Attributes:
        case FsOp::FreeSpace: return "";  // the real errors are the system's words alone
    }
    return "";
}

Error injected(FsOp op, const std::string& path, uint64_t code, const std::string& path2 = {}) {
    std::string text = errorWord(op);
    if (!text.empty()) {
        text += ' ';
        text += path;
        if (op == FsOp::Rename) text += ' ' + path2;
        text += ": ";
    }
    text += "injected failure";
    return Error(std::move(text), static_cast<uint32_t>(code));
}

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

FaultyFileSystem& FaultyFileSystem::addRule(Rule rule) {
    std::lock_guard lock(mu_);
    rules_.push_back(std::move(rule));
    return *this;
}

FaultyFileSystem& FaultyFileSystem::failAt(FsOp op, int nth, uint32_t code,
                                           std::string pathContains) {
    return addRule({op, nth, false, std::move(pathContains), Action::Fail, code});
}

FaultyFileSystem& FaultyFileSystem::failFrom(FsOp op, int nth, uint32_t code,
                                             std::string pathContains) {
    return addRule({op, nth, true, std::move(pathContains), Action::Fail, code});
}

FaultyFileSystem& FaultyFileSystem::corruptAt(FsOp op, int nth, std::string pathContains) {
    return addRule({op, nth, false, std::move(pathContains), Action::Corrupt, 0});
}

FaultyFileSystem& FaultyFileSystem::failCall(int nth, uint32_t code, bool andLater) {
    Rule rule{FsOp::Stat, nth, andLater, {}, Action::Fail, code};
    rule.anyOp = true;
    return addRule(std::move(rule));
}

FaultyFileSystem& FaultyFileSystem::failCallRepeated(int nth, uint32_t code, int times) {
    Rule rule{FsOp::Stat, nth, false, {}, Action::Fail, code};
    rule.anyOp = true;
    rule.times = times;
    return addRule(std::move(rule));
}

FaultyFileSystem& FaultyFileSystem::failCallTakingEffect(int nth, uint32_t code) {
    Rule rule{FsOp::Stat, nth, false, {}, Action::FailAfterEffect, code};
    rule.anyOp = true;
    return addRule(std::move(rule));
}

FaultyFileSystem& FaultyFileSystem::beforeCall(
    int nth, std::function<void(FsOp op, const std::string& path)> hook) {
    Rule rule{FsOp::Stat, nth, false, {}, Action::Hook, 0};
    rule.anyOp = true;
    rule.hook = std::move(hook);
    return addRule(std::move(rule));
}

FaultyFileSystem& FaultyFileSystem::throwAt(FsOp op, int nth, std::string pathContains) {
    return addRule({op, nth, false, std::move(pathContains), Action::Throw, 0});
}

FaultyFileSystem& FaultyFileSystem::reportAttributes(uint32_t attributes,
                                                     std::string pathContains) {
    constexpr uint32_t kReparsePoint = 0x400;
    constexpr uint32_t kJunctionTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
    if (attributes & kReparsePoint) {
        addRule({FsOp::ReparseTag, 1, true, pathContains, Action::Report, kJunctionTag});
    }
    return addRule(
        {FsOp::Attributes, 1, true, std::move(pathContains), Action::Report, attributes});
}

FaultyFileSystem& FaultyFileSystem::pretendAt(FsOp op, int nth, std::string pathContains) {
    return addRule({op, nth, false, std::move(pathContains), Action::Pretend, 0});
}

FaultyFileSystem& FaultyFileSystem::reportFileLink(std::string pathEnd) {
    std::lock_guard lock(mu_);
    fileLinks_.push_back(std::move(pathEnd));
    return *this;
}

bool FaultyFileSystem::reportedAsLink(const std::string& path) const {
    std::lock_guard lock(mu_);
    for (const std::string& end : fileLinks_) {
        if (path.ends_with(end)) return true;
    }
    return false;
}

FaultyFileSystem& FaultyFileSystem::reportFreeSpace(uint64_t bytes, std::string pathContains) {
    return addRule({FsOp::FreeSpace, 1, true, std::move(pathContains), Action::Report, bytes});
}

int FaultyFileSystem::calls(FsOp op, std::string_view pathContains) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const Call& c : calls_) {
        if (c.op != op) continue;
        if (c.path.find(pathContains) != std::string::npos ||
            (op == FsOp::Rename && c.path2.find(pathContains) != std::string::npos)) {
            ++n;
        }
    }
    return n;
}

std::vector<FsOp> FaultyFileSystem::callOps() const {
    std::lock_guard lock(mu_);
    std::vector<FsOp> ops;
    for (const Call& c : calls_) ops.push_back(c.op);
    return ops;
}

std::vector<std::string> FaultyFileSystem::callLog() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> log;
    for (const Call& c : calls_) {
        std::string line = fsOpName(c.op);
        line += ' ' + c.path;
        if (c.op == FsOp::Rename) line += ' ' + c.path2;
        log.push_back(std::move(line));
    }
    return log;
}

FaultyFileSystem::Verdict FaultyFileSystem::record(FsOp op, const std::string& path,
                                                   const std::string& path2) {
    std::lock_guard lock(mu_);
    calls_.push_back({op, path, path2});
    Verdict verdict;
    bool decided = false;
    for (Rule& rule : rules_) {
        if (!rule.anyOp && rule.op != op) continue;
        if (!rule.pathContains.empty() && path.find(rule.pathContains) == std::string::npos &&
            path2.find(rule.pathContains) == std::string::npos) {
            continue;
        }
        ++rule.seen;
        bool due = rule.seen == rule.nth || (rule.andLater && rule.seen > rule.nth);
        if (rule.failed > 0 && rule.failed < rule.times) {
            // Only a repeat of the failed call right after it fails again.
            if (op == rule.repeatOp && path == rule.repeatPath) {
                due = true;
            } else {
                rule.failed = rule.times;
            }
        }
        if (!due || decided) continue;
        decided = true;
        if (rule.failed == 0) {
            rule.repeatOp = op;
            rule.repeatPath = path;
        }
        ++rule.failed;
        verdict.value = rule.value;
        switch (rule.action) {
            case Action::Fail: verdict.fail = true; break;
            case Action::Corrupt: verdict.corrupt = true; break;
            case Action::Report: verdict.report = true; break;
            case Action::Throw: verdict.throws = true; break;
            case Action::FailAfterEffect: verdict.failAfterEffect = true; break;
            case Action::Hook: verdict.hook = rule.hook; break;
            case Action::Pretend: verdict.pretend = true; break;
        }
    }
    return verdict;
}

FaultyFileSystem::OpenFile FaultyFileSystem::openFile(FileHandleId file) const {
    std::lock_guard lock(mu_);
    auto it = open_.find(file);
    return it == open_.end() ? OpenFile{} : it->second;
}

Result<FileHandleId> FaultyFileSystem::opened(Result<FileHandleId> r, const std::string& path,
                                              bool corrupt) {
    if (r) {
        std::lock_guard lock(mu_);
        open_[*r] = {path, corrupt};
    }
    return r;
}

template <typename R, typename Pass>
R FaultyFileSystem::pass(FsOp op, const std::string& path, const std::string& path2,
                         const Pass& call) {
    Verdict v = record(op, path, path2);
    if (onCall) onCall(op, path);
    if (v.hook) v.hook(op, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(op, path, v.value, path2);
    if constexpr (std::is_same_v<R, Status>) {
        if (v.pretend) return okStatus();
    }
    auto result = call(v);
    if (v.failAfterEffect) return injected(op, path, v.value, path2);
    return result;
}

Status FaultyFileSystem::createDirectories(const std::string& path) {
    return pass<Status>(FsOp::CreateDirectories, path, {},
                        [&](const Verdict&) { return inner_.createDirectories(path); });
}

Status FaultyFileSystem::createDirectory(const std::string& path) {
    return pass<Status>(FsOp::MakeDirectory, path, {},
                        [&](const Verdict&) { return inner_.createDirectory(path); });
}

Result<FileHandleId> FaultyFileSystem::openRead(const std::string& path) {
    Verdict v = record(FsOp::OpenRead, path);
    if (onCall) onCall(FsOp::OpenRead, path);
    if (v.hook) v.hook(FsOp::OpenRead, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::OpenRead, path, v.value);
    auto r = inner_.openRead(path);
    if (v.failAfterEffect) {
        if (r) (void)inner_.close(*r);
        return injected(FsOp::OpenRead, path, v.value);
    }
    return opened(std::move(r), path, v.corrupt);
}

Result<FileHandleId> FaultyFileSystem::openWrite(const std::string& path, uint32_t perm) {
    Verdict v = record(FsOp::OpenWrite, path);
    if (onCall) onCall(FsOp::OpenWrite, path);
    if (v.hook) v.hook(FsOp::OpenWrite, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::OpenWrite, path, v.value);
    auto r = inner_.openWrite(path, perm);
    if (v.failAfterEffect) {
        if (r) (void)inner_.close(*r);
        return injected(FsOp::OpenWrite, path, v.value);
    }
    return opened(std::move(r), path, v.corrupt);
}

Result<size_t> FaultyFileSystem::read(FileHandleId file, char* buffer, size_t size) {
    OpenFile f = openFile(file);
    return pass<Result<size_t>>(FsOp::Read, f.path, {}, [&](const Verdict& v) {
        auto n = inner_.read(file, buffer, size);
        if (n && *n > 0 && (v.corrupt || f.corrupt)) buffer[0] = static_cast<char>(~buffer[0]);
        return n;
    });
}

Status FaultyFileSystem::write(FileHandleId file, std::string_view data) {
    OpenFile f = openFile(file);
    return pass<Status>(FsOp::Write, f.path, {}, [&](const Verdict& v) -> Status {
        if (!(v.corrupt || f.corrupt) || data.empty()) return inner_.write(file, data);
        std::string changed(data);
        changed[0] = static_cast<char>(~changed[0]);
        return inner_.write(file, changed);
    });
}

Status FaultyFileSystem::flush(FileHandleId file) {
    const std::string path = openFile(file).path;
    return pass<Status>(FsOp::Flush, path, {}, [&](const Verdict&) { return inner_.flush(file); });
}

Status FaultyFileSystem::close(FileHandleId file) {
    const std::string path = openFile(file).path;
    Verdict v = record(FsOp::Close, path);
    if (onCall) onCall(FsOp::Close, path);
    if (v.hook) v.hook(FsOp::Close, path);
    if (v.throws) throw std::bad_alloc();
    // A close that fails still closes: Windows frees the handle whatever CloseHandle reports.
    Status st = inner_.close(file);
    {
        std::lock_guard lock(mu_);
        open_.erase(file);
    }
    if (v.fail || v.failAfterEffect) return injected(FsOp::Close, path, v.value);
    return st;
}

Result<FileStatus> FaultyFileSystem::stat(const std::string& path) {
    return pass<Result<FileStatus>>(FsOp::Stat, path, {},
                                    [&](const Verdict&) { return inner_.stat(path); });
}

Result<FileStatus> FaultyFileSystem::lstat(const std::string& path) {
    return pass<Result<FileStatus>>(
        FsOp::Lstat, path, {}, [&](const Verdict&) -> Result<FileStatus> {
            if (!reportedAsLink(path)) return inner_.lstat(path);
            constexpr uint32_t kArchiveReparsePoint = 0x420;
            constexpr uint32_t kSymlinkTag = 0xA000000C;
            return FileStatus{FileType::Symlink, 0, kArchiveReparsePoint, kSymlinkTag};
        });
}

Status FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    return pass<Status>(FsOp::Rename, from, to,
                        [&](const Verdict&) { return inner_.rename(from, to); });
}

Status FaultyFileSystem::removeFile(const std::string& path) {
    return pass<Status>(FsOp::RemoveFile, path, {},
                        [&](const Verdict&) { return inner_.removeFile(path); });
}

Status FaultyFileSystem::removeDirectory(const std::string& path) {
    return pass<Status>(FsOp::RemoveDirectory, path, {},
                        [&](const Verdict&) { return inner_.removeDirectory(path); });
}

Result<std::vector<DirEntry>> FaultyFileSystem::listDirectory(const std::string& path) {
    return pass<Result<std::vector<DirEntry>>>(
        FsOp::ListDirectory, path, {}, [&](const Verdict&) { return inner_.listDirectory(path); });
}

Result<std::string> FaultyFileSystem::fullPath(const std::string& path) {
    return pass<Result<std::string>>(FsOp::FullPath, path, {},
                                     [&](const Verdict&) { return inner_.fullPath(path); });
}

Result<std::string> FaultyFileSystem::longPath(const std::string& path) {
    return pass<Result<std::string>>(FsOp::LongPath, path, {},
                                     [&](const Verdict&) { return inner_.longPath(path); });
}

Result<uint32_t> FaultyFileSystem::attributes(const std::string& path) {
    return pass<Result<uint32_t>>(FsOp::Attributes, path, {},
                                  [&](const Verdict& v) -> Result<uint32_t> {
                                      if (v.report) return static_cast<uint32_t>(v.value);
                                      return inner_.attributes(path);
                                  });
}

Result<uint64_t> FaultyFileSystem::freeSpace(const std::string& path) {
    return pass<Result<uint64_t>>(FsOp::FreeSpace, path, {},
                                  [&](const Verdict& v) -> Result<uint64_t> {
                                      if (v.report) return v.value;
                                      return inner_.freeSpace(path);
                                  });
}

Result<uint32_t> FaultyFileSystem::reparseTag(const std::string& path) {
    return pass<Result<uint32_t>>(FsOp::ReparseTag, path, {},
                                  [&](const Verdict& v) -> Result<uint32_t> {
                                      if (v.report) return static_cast<uint32_t>(v.value);
                                      return inner_.reparseTag(path);
                                  });
}

Status FaultyFileSystem::probeWrite(const std::string& path) {
    return pass<Status>(FsOp::ProbeWrite, path, {},
                        [&](const Verdict&) { return inner_.probeWrite(path); });
}

Result<std::string> FaultyFileSystem::volumeIdentity(const std::string& folder) {
    return pass<Result<std::string>>(FsOp::VolumeIdentity, folder, {},
                                     [&](const Verdict&) { return inner_.volumeIdentity(folder); });
}

}  // namespace trv::test
