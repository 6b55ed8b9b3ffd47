#include "fs.h"

#include <atomic>

namespace trv {
namespace {

// Tests swap the file system while no worker runs; workers read it from their own threads.
std::atomic<FileSystem*>& currentFileSystem() {
    static std::atomic<FileSystem*> current{nullptr};
    return current;
}

}  // namespace

const char* fsOpName(FsOp op) {
    switch (op) {
        case FsOp::CreateDirectories: return "CreateDirectories";
        case FsOp::OpenRead: return "OpenRead";
        case FsOp::OpenWrite: return "OpenWrite";
        case FsOp::Read: return "Read";
        case FsOp::Write: return "Write";
        case FsOp::Flush: return "Flush";
        case FsOp::Close: return "Close";
        case FsOp::Stat: return "Stat";
        case FsOp::Lstat: return "Lstat";
        case FsOp::Rename: return "Rename";
        case FsOp::RemoveFile: return "RemoveFile";
        case FsOp::RemoveDirectory: return "RemoveDirectory";
        case FsOp::ListDirectory: return "ListDirectory";
        case FsOp::FullPath: return "FullPath";
        case FsOp::Attributes: return "Attributes";
        case FsOp::FreeSpace: return "FreeSpace";
    }
    return "?";
}

FileSystem& fs() {
    FileSystem* current = currentFileSystem().load(std::memory_order_acquire);
    return current != nullptr ? *current : platformFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(currentFileSystem().exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() {
    currentFileSystem().store(previous_, std::memory_order_release);
}

Result<std::string> readWholeFile(const std::string& path) {
    auto opened = fs().openRead(path);
    if (!opened) return opened.error();
    ScopedFile file(*opened);
    std::string data;
    char buffer[64 * 1024];
    for (;;) {
        auto n = fs().read(file.get(), buffer, sizeof buffer);
        if (!n) return n.error();
        if (*n == 0) break;
        data.append(buffer, *n);
    }
    return data;
}

}  // namespace trv
