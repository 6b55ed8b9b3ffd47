#pragma once
// A file system that passes every call on to another one and adds up, per operation, the calls,
// the time they took and the bytes they moved: where a benchmarked operation spends its time in
// the file system (the rest is computation, hashing mostly).

#include <array>
#include <cstdint>
#include <string>

#include "fs.h"

namespace trv::bench {

class TimingFileSystem : public FileSystem {
public:
    explicit TimingFileSystem(FileSystem& inner = platformFileSystem()) : inner_(inner) {}

    struct Totals {
        int calls = 0;
        double seconds = 0;
        uint64_t bytes = 0;
    };
    const Totals& totals(FsOp op) const { return totals_[static_cast<size_t>(op)]; }
    double seconds() const;
    /// One line per operation that was called: "<op> <calls> calls <ms> ms [<MiB> MiB]".
    std::string report() const;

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
    template <typename Call>
    auto timed(FsOp op, const Call& call) -> decltype(call());

    FileSystem& inner_;
    std::array<Totals, kFsOpCount> totals_{};
};

}  // namespace trv::bench
