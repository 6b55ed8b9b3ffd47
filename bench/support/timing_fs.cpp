#include "support/timing_fs.h"

#include <cstdio>

#include "support/bench_util.h"

namespace trv::bench {

template <typename Call>
auto TimingFileSystem::timed(FsOp op, const Call& call) -> decltype(call()) {
    const double begin = nowSeconds();
    auto result = call();
    Totals& t = totals_[static_cast<size_t>(op)];
    t.seconds += nowSeconds() - begin;
    ++t.calls;
    return result;
}

double TimingFileSystem::seconds() const {
    double sum = 0;
    for (const Totals& t : totals_) sum += t.seconds;
    return sum;
}

std::string TimingFileSystem::report() const {
    std::string out;
    for (size_t i = 0; i < totals_.size(); ++i) {
        const Totals& t = totals_[i];
        if (t.calls == 0) continue;
        char line[160];
        std::snprintf(line, sizeof line, "  %-18s %6d calls %9.1f ms", fsOpName(FsOp(i)), t.calls,
                      t.seconds * 1000);
        out += line;
        if (t.bytes > 0) {
            std::snprintf(line, sizeof line, " %9.1f MiB", t.bytes / (1024.0 * 1024.0));
            out += line;
        }
        out += '\n';
    }
    return out;
}

Status TimingFileSystem::createDirectories(const std::string& path) {
    return timed(FsOp::CreateDirectories, [&] { return inner_.createDirectories(path); });
}
Status TimingFileSystem::createDirectory(const std::string& path) {
    return timed(FsOp::MakeDirectory, [&] { return inner_.createDirectory(path); });
}
Result<FileHandleId> TimingFileSystem::openRead(const std::string& path) {
    return timed(FsOp::OpenRead, [&] { return inner_.openRead(path); });
}
Result<FileHandleId> TimingFileSystem::openWrite(const std::string& path, uint32_t perm) {
    return timed(FsOp::OpenWrite, [&] { return inner_.openWrite(path, perm); });
}
Result<size_t> TimingFileSystem::read(FileHandleId file, char* buffer, size_t size) {
    auto n = timed(FsOp::Read, [&] { return inner_.read(file, buffer, size); });
    if (n) totals_[static_cast<size_t>(FsOp::Read)].bytes += *n;
    return n;
}
Status TimingFileSystem::write(FileHandleId file, std::string_view data) {
    Status st = timed(FsOp::Write, [&] { return inner_.write(file, data); });
    if (st) totals_[static_cast<size_t>(FsOp::Write)].bytes += data.size();
    return st;
}
Status TimingFileSystem::flush(FileHandleId file) {
    return timed(FsOp::Flush, [&] { return inner_.flush(file); });
}
Status TimingFileSystem::close(FileHandleId file) {
    return timed(FsOp::Close, [&] { return inner_.close(file); });
}
Result<FileStatus> TimingFileSystem::stat(const std::string& path) {
    return timed(FsOp::Stat, [&] { return inner_.stat(path); });
}
Result<FileStatus> TimingFileSystem::lstat(const std::string& path) {
    return timed(FsOp::Lstat, [&] { return inner_.lstat(path); });
}
Status TimingFileSystem::rename(const std::string& from, const std::string& to) {
    return timed(FsOp::Rename, [&] { return inner_.rename(from, to); });
}
Status TimingFileSystem::removeFile(const std::string& path) {
    return timed(FsOp::RemoveFile, [&] { return inner_.removeFile(path); });
}
Status TimingFileSystem::removeDirectory(const std::string& path) {
    return timed(FsOp::RemoveDirectory, [&] { return inner_.removeDirectory(path); });
}
Result<std::vector<DirEntry>> TimingFileSystem::listDirectory(const std::string& path) {
    return timed(FsOp::ListDirectory, [&] { return inner_.listDirectory(path); });
}
Result<std::string> TimingFileSystem::fullPath(const std::string& path) {
    return timed(FsOp::FullPath, [&] { return inner_.fullPath(path); });
}
Result<std::string> TimingFileSystem::longPath(const std::string& path) {
    return timed(FsOp::LongPath, [&] { return inner_.longPath(path); });
}
Result<uint32_t> TimingFileSystem::attributes(const std::string& path) {
    return timed(FsOp::Attributes, [&] { return inner_.attributes(path); });
}
Result<uint64_t> TimingFileSystem::freeSpace(const std::string& path) {
    return timed(FsOp::FreeSpace, [&] { return inner_.freeSpace(path); });
}

Result<uint32_t> TimingFileSystem::reparseTag(const std::string& path) {
    return timed(FsOp::ReparseTag, [&] { return inner_.reparseTag(path); });
}

Status TimingFileSystem::probeWrite(const std::string& path) {
    return timed(FsOp::ProbeWrite, [&] { return inner_.probeWrite(path); });
}

Result<std::string> TimingFileSystem::volumeIdentity(const std::string& folder) {
    return timed(FsOp::VolumeIdentity, [&] { return inner_.volumeIdentity(folder); });
}

}  // namespace trv::bench
