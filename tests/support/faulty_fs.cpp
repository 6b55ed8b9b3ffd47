#include "support/faulty_fs.h"

#include <new>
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
        case FsOp::ReparseTag: return "reparse tag";
        case FsOp::ProbeWrite: return "create";
        case FsOp::VolumePath: return "volume of";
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

Status FaultyFileSystem::createDirectories(const std::string& path) {
    Verdict v = record(FsOp::CreateDirectories, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::CreateDirectories, path, v.value);
    return inner_.createDirectories(path);
}

Status FaultyFileSystem::createDirectory(const std::string& path) {
    Verdict v = record(FsOp::MakeDirectory, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::MakeDirectory, path, v.value);
    return inner_.createDirectory(path);
}

Result<FileHandleId> FaultyFileSystem::openRead(const std::string& path) {
    Verdict v = record(FsOp::OpenRead, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::OpenRead, path, v.value);
    return opened(inner_.openRead(path), path, v.corrupt);
}

Result<FileHandleId> FaultyFileSystem::openWrite(const std::string& path, uint32_t perm) {
    Verdict v = record(FsOp::OpenWrite, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::OpenWrite, path, v.value);
    return opened(inner_.openWrite(path, perm), path, v.corrupt);
}

Result<size_t> FaultyFileSystem::read(FileHandleId file, char* buffer, size_t size) {
    OpenFile f = openFile(file);
    Verdict v = record(FsOp::Read, f.path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Read, f.path, v.value);
    auto n = inner_.read(file, buffer, size);
    if (n && *n > 0 && (v.corrupt || f.corrupt)) buffer[0] = static_cast<char>(~buffer[0]);
    return n;
}

Status FaultyFileSystem::write(FileHandleId file, std::string_view data) {
    OpenFile f = openFile(file);
    Verdict v = record(FsOp::Write, f.path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Write, f.path, v.value);
    if ((v.corrupt || f.corrupt) && !data.empty()) {
        std::string changed(data);
        changed[0] = static_cast<char>(~changed[0]);
        return inner_.write(file, changed);
    }
    return inner_.write(file, data);
}

Status FaultyFileSystem::flush(FileHandleId file) {
    std::string path = openFile(file).path;
    Verdict v = record(FsOp::Flush, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Flush, path, v.value);
    return inner_.flush(file);
}

Status FaultyFileSystem::close(FileHandleId file) {
    std::string path = openFile(file).path;
    Verdict v = record(FsOp::Close, path);
    if (v.throws) throw std::bad_alloc();
    Status st = inner_.close(file);
    {
        std::lock_guard lock(mu_);
        open_.erase(file);
    }
    if (v.fail) return injected(FsOp::Close, path, v.value);
    return st;
}

Result<FileStatus> FaultyFileSystem::stat(const std::string& path) {
    Verdict v = record(FsOp::Stat, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Stat, path, v.value);
    return inner_.stat(path);
}

Result<FileStatus> FaultyFileSystem::lstat(const std::string& path) {
    Verdict v = record(FsOp::Lstat, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Lstat, path, v.value);
    return inner_.lstat(path);
}

Status FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    Verdict v = record(FsOp::Rename, from, to);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Rename, from, v.value, to);
    return inner_.rename(from, to);
}

Status FaultyFileSystem::removeFile(const std::string& path) {
    Verdict v = record(FsOp::RemoveFile, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::RemoveFile, path, v.value);
    return inner_.removeFile(path);
}

Status FaultyFileSystem::removeDirectory(const std::string& path) {
    Verdict v = record(FsOp::RemoveDirectory, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::RemoveDirectory, path, v.value);
    return inner_.removeDirectory(path);
}

Result<std::vector<DirEntry>> FaultyFileSystem::listDirectory(const std::string& path) {
    Verdict v = record(FsOp::ListDirectory, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::ListDirectory, path, v.value);
    return inner_.listDirectory(path);
}

Result<std::string> FaultyFileSystem::fullPath(const std::string& path) {
    Verdict v = record(FsOp::FullPath, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::FullPath, path, v.value);
    return inner_.fullPath(path);
}

Result<uint32_t> FaultyFileSystem::attributes(const std::string& path) {
    Verdict v = record(FsOp::Attributes, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::Attributes, path, v.value);
    if (v.report) return static_cast<uint32_t>(v.value);
    return inner_.attributes(path);
}

Result<uint64_t> FaultyFileSystem::freeSpace(const std::string& path) {
    Verdict v = record(FsOp::FreeSpace, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::FreeSpace, path, v.value);
    if (v.report) return v.value;
    return inner_.freeSpace(path);
}

Result<uint32_t> FaultyFileSystem::reparseTag(const std::string& path) {
    Verdict v = record(FsOp::ReparseTag, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::ReparseTag, path, v.value);
    if (v.report) return static_cast<uint32_t>(v.value);
    return inner_.reparseTag(path);
}

Status FaultyFileSystem::probeWrite(const std::string& path) {
    Verdict v = record(FsOp::ProbeWrite, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::ProbeWrite, path, v.value);
    return inner_.probeWrite(path);
}

Result<std::string> FaultyFileSystem::volumePath(const std::string& path) {
    Verdict v = record(FsOp::VolumePath, path);
    if (v.throws) throw std::bad_alloc();
    if (v.fail) return injected(FsOp::VolumePath, path, v.value);
    return inner_.volumePath(path);
}

}  // namespace trv::test
