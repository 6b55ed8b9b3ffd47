#pragma once
// The file-system seam: every file operation of the installer goes through one FileSystem.
// The real one calls Windows; tests swap in a wrapper that can fail any chosen call.
// Paths are UTF-8 Windows path texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace trv {

/// Windows error codes the installer tests for.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorAlreadyExists = 183;

/// The bit of a reparse tag that says the reparse point names another place (a junction, a
/// mount point, a symbolic link): IsReparseTagNameSurrogate. Other tags (cloud files, WOF
/// compression, deduplication) mark plain files and folders whose data is stored elsewhere.
inline constexpr uint32_t kReparseTagNameSurrogateBit = 0x20000000;
inline bool isNameSurrogateTag(uint32_t tag) {
    return (tag & kReparseTagNameSurrogateBit) != 0;
}

/// True when the error says the path (or one of its folders) does not exist.
inline bool isNotExist(const Error& e) {
    return e.systemCode() == kErrorFileNotFound || e.systemCode() == kErrorPathNotFound;
}

enum class FileType { Regular, Directory, Symlink, Other };

struct FileStatus {
    FileType type = FileType::Other;
    uint64_t size = 0;
    uint32_t attributes = 0;  // the Windows attribute word
    uint32_t reparseTag = 0;  // lstat: the reparse tag when the reparse-point bit is set
};

struct DirEntry {
    std::string name;
    FileType type = FileType::Other;
};

/// The operations, named for fault injection.
enum class FsOp {
    CreateDirectories,
    MakeDirectory,
    OpenRead,
    OpenWrite,
    Read,
    Write,
    Flush,
    Close,
    Stat,
    Lstat,
    Rename,
    RemoveFile,
    RemoveDirectory,
    ListDirectory,
    FullPath,
    Attributes,
    FreeSpace,
    ReparseTag,
    ProbeWrite,
    VolumeIdentity,
    LongPath,
};
/// One past the last operation, for tables indexed by FsOp.
inline constexpr size_t kFsOpCount = static_cast<size_t>(FsOp::LongPath) + 1;
const char* fsOpName(FsOp op);

using FileHandleId = uint64_t;

class FileSystem {
public:
    virtual ~FileSystem() = default;

    /// Creates the folder and every missing ancestor (0755); an existing folder is no error.
    virtual Status createDirectories(const std::string& path) = 0;
    /// Creates one folder (0755) whose parent exists; a folder or file already there fails
    /// with kErrorAlreadyExists, so two processes never both get the same new folder.
    virtual Status createDirectory(const std::string& path) = 0;
    /// Opens an existing file for reading.
    virtual Result<FileHandleId> openRead(const std::string& path) = 0;
    /// Opens for writing only, creating or truncating; without the owner-write bit (0200) in
    /// `perm` a new file gets the read-only attribute.
    virtual Result<FileHandleId> openWrite(const std::string& path, uint32_t perm) = 0;
    /// Reads up to `size` bytes; 0 at the end of the file.
    virtual Result<size_t> read(FileHandleId file, char* buffer, size_t size) = 0;
    /// Writes all of `data`.
    virtual Status write(FileHandleId file, std::string_view data) = 0;
    /// Flushes the file's data to the disk.
    virtual Status flush(FileHandleId file) = 0;
    virtual Status close(FileHandleId file) = 0;
    /// Status following links.
    virtual Result<FileStatus> stat(const std::string& path) = 0;
    /// Status of the path itself, not following a final link.
    virtual Result<FileStatus> lstat(const std::string& path) = 0;
    /// Moves `from` to `to`, replacing a file there (MoveFileExW with MOVEFILE_REPLACE_EXISTING
    /// and MOVEFILE_WRITE_THROUGH). The write-through flag only waits for a move done as a copy
    /// and a delete (to another volume); a rename in one folder is not made durable by it, and
    /// the data of the file moved is not flushed: flush it before the rename.
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    virtual Status removeFile(const std::string& path) = 0;
    /// Removes an empty folder.
    virtual Status removeDirectory(const std::string& path) = 0;
    /// The entries of a folder without "." and "..", in the order the system gives them.
    virtual Result<std::vector<DirEntry>> listDirectory(const std::string& path) = 0;
    /// The system's full path of `path` (GetFullPathNameW), not yet cleaned. Computed from the
    /// text alone: nothing on the disk is asked.
    virtual Result<std::string> fullPath(const std::string& path) = 0;
    /// The long form of an existing absolute path, its short 8.3 names made long
    /// (GetLongPathNameW); the system's error (2, 3, 267) when it does not exist. Windows looks
    /// up every element of the path on the disk: ask it only for paths that come from outside.
    virtual Result<std::string> longPath(const std::string& path) = 0;
    /// The Windows attribute word (GetFileAttributesW).
    virtual Result<uint32_t> attributes(const std::string& path) = 0;
    /// Bytes available to the calling user on the volume of the folder `path`.
    virtual Result<uint64_t> freeSpace(const std::string& path) = 0;
    /// The reparse tag of the reparse point at `path` itself (not following it).
    virtual Result<uint32_t> reparseTag(const std::string& path) = 0;
    /// Creates a new, uniquely named file in the folder `path` and discards it at once (created
    /// new, deleted on close): whether the caller may create files there. Leaves nothing.
    virtual Status probeWrite(const std::string& path) = 0;
    /// Who the volume holding the existing folder `folder` is: its serial number and its file
    /// system's name (GetVolumeInformationByHandleW on a handle to the folder). The same for
    /// every folder of one volume, whatever reaches it: a drive letter, a mounted folder, a
    /// drive made with subst, a mapped network drive or a network path. The system's error
    /// where it cannot tell.
    virtual Result<std::string> volumeIdentity(const std::string& folder) = 0;
};

/// The file system in use: the platform's, unless a test swapped it.
FileSystem& fs();
/// The platform's own file system (Windows; in the host build every call fails).
FileSystem& platformFileSystem();

/// Makes `replacement` the file system in use for the lifetime of this object.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

/// An open file that is closed on every way out; close() reports the error of closing.
class ScopedFile {
public:
    ScopedFile() = default;
    explicit ScopedFile(FileHandleId id) : id_(id), open_(true) {}
    ~ScopedFile() { closeQuietly(); }
    ScopedFile(ScopedFile&& o) noexcept : id_(o.id_), open_(o.open_) { o.open_ = false; }
    ScopedFile& operator=(ScopedFile&& o) noexcept {
        if (this != &o) {
            closeQuietly();
            id_ = o.id_;
            open_ = o.open_;
            o.open_ = false;
        }
        return *this;
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

    FileHandleId get() const { return id_; }
    Status close() {
        open_ = false;
        return fs().close(id_);
    }

private:
    // Runs where nothing may be thrown (a throwing destructor ends the process): an error of
    // closing, or anything the file system throws meanwhile, is dropped here. close() reports.
    void closeQuietly() noexcept {
        if (!open_) return;
        open_ = false;
        try {
            (void)fs().close(id_);
        } catch (...) {
        }
    }

    FileHandleId id_ = 0;
    bool open_ = false;
};

/// The whole content of a file, read through the seam.
Result<std::string> readWholeFile(const std::string& path);

// Scanners, indexers and sync clients open a file that was just written or renamed for a
// moment; a rename, delete or open then fails with a sharing or a lock violation, or with
// access denied, although nothing is wrong. These helpers try again, with growing pauses, for
// about two seconds before they give the last try's error. A file held for good fails as
// without them, only later. Access denied is waited out only where it can clear (a file that
// is there and may be written): a folder where a file is expected, a read-only file or a
// folder that refuses a new file fails at once.

/// Whether `e` is a sharing or a lock violation: another program holds the file for now.
bool isTransientLockError(const Error& e);
Status renameRetrying(const std::string& from, const std::string& to);
Status removeFileRetrying(const std::string& path);
Result<FileHandleId> openWriteRetrying(const std::string& path, uint32_t perm);
Result<FileHandleId> openReadRetrying(const std::string& path);
Result<FileStatus> statRetrying(const std::string& path);
Result<FileStatus> lstatRetrying(const std::string& path);

}  // namespace trv
