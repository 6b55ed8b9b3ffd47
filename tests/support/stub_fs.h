#pragma once
// A file system for portable tests of logic that needs a few file-system answers: every call
// fails unless a test's subclass answers it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs.h"

namespace trv::test {

class StubFileSystem : public FileSystem {
public:
    /// Calls that the subclass does not answer fail with `unusedText`.
    explicit StubFileSystem(std::string unusedText) : unusedText_(std::move(unusedText)) {}

    Status createDirectories(const std::string&) override { return unused(); }
    Status createDirectory(const std::string&) override { return unused(); }
    Result<FileHandleId> openRead(const std::string&) override { return unused(); }
    Result<FileHandleId> openWrite(const std::string&, uint32_t) override { return unused(); }
    Result<size_t> read(FileHandleId, char*, size_t) override { return unused(); }
    Status write(FileHandleId, std::string_view) override { return unused(); }
    Status flush(FileHandleId) override { return unused(); }
    Status close(FileHandleId) override { return unused(); }
    Result<FileStatus> stat(const std::string&) override { return unused(); }
    Result<FileStatus> lstat(const std::string&) override { return unused(); }
    Status rename(const std::string&, const std::string&) override { return unused(); }
    Status removeFile(const std::string&) override { return unused(); }
    Status removeDirectory(const std::string&) override { return unused(); }
    Result<std::vector<DirEntry>> listDirectory(const std::string&) override { return unused(); }
    Result<std::string> fullPath(const std::string&) override { return unused(); }
    Result<std::string> longPath(const std::string&) override { return unused(); }
    Result<uint32_t> attributes(const std::string&) override { return unused(); }
    Result<uint64_t> freeSpace(const std::string&) override { return unused(); }
    Result<uint32_t> reparseTag(const std::string&) override { return unused(); }
    Status probeWrite(const std::string&) override { return unused(); }
    Result<std::string> volumeIdentity(const std::string&) override { return unused(); }

private:
    Error unused() const { return Error(unusedText_); }
    std::string unusedText_;
};

}  // namespace trv::test
