// The host build has no Windows file system: the portable core is tested natively only where
// it needs no files, and every file operation fails here.

#include "fs.h"

namespace trv {
namespace {

Error unavailable() {
    return Error("file system not available in the host build");
}

class HostFileSystem final : public FileSystem {
public:
    Status createDirectories(const std::string&) override { return unavailable(); }
    Status createDirectory(const std::string&) override { return unavailable(); }
    Result<FileHandleId> openRead(const std::string&) override { return unavailable(); }
    Result<FileHandleId> openWrite(const std::string&, uint32_t) override { return unavailable(); }
    Result<size_t> read(FileHandleId, char*, size_t) override { return unavailable(); }
    Status write(FileHandleId, std::string_view) override { return unavailable(); }
    Status flush(FileHandleId) override { return unavailable(); }
    Status close(FileHandleId) override { return unavailable(); }
    Result<FileStatus> stat(const std::string&) override { return unavailable(); }
    Result<FileStatus> lstat(const std::string&) override { return unavailable(); }
    Status rename(const std::string&, const std::string&) override { return unavailable(); }
    Status removeFile(const std::string&) override { return unavailable(); }
    Status removeDirectory(const std::string&) override { return unavailable(); }
    Result<std::vector<DirEntry>> listDirectory(const std::string&) override {
        return unavailable();
    }
    Result<std::string> fullPath(const std::string&) override { return unavailable(); }
    Result<std::string> longPath(const std::string&) override { return unavailable(); }
    Result<uint32_t> attributes(const std::string&) override { return unavailable(); }
    Result<uint64_t> freeSpace(const std::string&) override { return unavailable(); }
    Result<uint32_t> reparseTag(const std::string&) override { return unavailable(); }
    Status probeWrite(const std::string&) override { return unavailable(); }
    Result<std::string> volumeIdentity(const std::string&) override { return unavailable(); }
};

}  // namespace

FileSystem& platformFileSystem() {
    static HostFileSystem instance;
    return instance;
}

}  // namespace trv
