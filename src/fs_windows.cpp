// The real file system: wide Win32 calls, the error code captured right at the failing call.
// Error texts follow the form "<operation> <path>: <Windows' words>".

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "disk_windows.h"
#include "fs.h"
#include "handle_windows.h"
#include "safety.h"
#include "safety_windows.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

// The parent of an absolute path, or "" at a volume root.
std::string parentOf(const std::string& path) {
    size_t end = path.find_last_not_of("\\/");
    if (end == std::string::npos) return {};
    size_t sep = path.find_last_of("\\/", end);
    if (sep == std::string::npos) return {};
    std::string parent = path.substr(0, sep);
    if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) return {};
    if (parent.find_first_not_of("\\/") == std::string::npos) return {};
    return parent;
}

class WindowsFileSystem final : public FileSystem {
public:
    Status createDirectories(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        DWORD attrs = GetFileAttributesW(wide->c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (attrs & FILE_ATTRIBUTE_DIRECTORY) return okStatus();
            return systemError("mkdir " + path, ERROR_DIRECTORY);
        }
        std::string parent = parentOf(path);
        if (!parent.empty() && parent != path) {
            Status st = createDirectories(parent);
            if (!st) return st;
        }
        if (CreateDirectoryW(wide->c_str(), nullptr) == 0) {
            DWORD code = GetLastError();
            attrs = GetFileAttributesW(wide->c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
                return okStatus();
            }
            return systemError("mkdir " + path, code);
        }
        return okStatus();
    }

    Status createDirectory(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        if (CreateDirectoryW(wide->c_str(), nullptr) == 0) {
            return systemError("mkdir " + path, GetLastError());
        }
        return okStatus();
    }

    Result<FileHandleId> openRead(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        UniqueFileHandle h(CreateFileW(
            wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h) return systemError("open " + path, GetLastError());
        return remember(std::move(h), path);
    }

    Result<FileHandleId> openWrite(const std::string& path, uint32_t perm) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
        UniqueFileHandle h(CreateFileW(wide->c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                       attrs, nullptr));
        if (!h) return systemError("open " + path, GetLastError());
        return remember(std::move(h), path);
    }

    Result<size_t> read(FileHandleId file, char* buffer, size_t size) override {
        auto [h, path] = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return badHandle("read");
        DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD got = 0;
        if (ReadFile(h, buffer, want, &got, nullptr) == 0) {
            DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return size_t{0};
            return systemError("read " + path, code);
        }
        return static_cast<size_t>(got);
    }

    Status write(FileHandleId file, std::string_view data) override {
        auto [h, path] = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return badHandle("write");
        while (!data.empty()) {
            DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
            DWORD written = 0;
            if (WriteFile(h, data.data(), chunk, &written, nullptr) == 0) {
                return systemError("write " + path, GetLastError());
            }
            if (written == 0) return systemError("write " + path, ERROR_WRITE_FAULT);
            data.remove_prefix(written);
        }
        return okStatus();
    }

    Status flush(FileHandleId file) override {
        auto [h, path] = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return badHandle("sync");
        if (FlushFileBuffers(h) == 0) return systemError("sync " + path, GetLastError());
        return okStatus();
    }

    Status close(FileHandleId file) override {
        UniqueFileHandle h;
        std::string path;
        {
            std::lock_guard lock(mu_);
            auto it = open_.find(file);
            if (it == open_.end()) return badHandle("close");
            path = it->second.path;
            h.reset(it->second.handle.release());
            open_.erase(it);
        }
        if (CloseHandle(h.release()) == 0) return systemError("close " + path, GetLastError());
        return okStatus();
    }

    Result<FileStatus> stat(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        // A path that is no reparse point leads nowhere else: its attributes answer without
        // opening it (an open costs about twenty times as much under Wine). A link, a device
        // (also a device name in a folder, such as ...\NUL) and every failure are asked of the
        // file itself, whose answer follows links and carries the system's code for the open.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        auto full = fullPathName(*wide);
        if (full && !isDevicePath(ordinaryPath(narrow(*full))) &&
            GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            FileStatus st;
            st.attributes = data.dwFileAttributes;
            st.type = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory
                                                                         : FileType::Regular;
            st.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            return st;
        }
        UniqueFileHandle h(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
        if (!h) return systemError("stat " + path, GetLastError());
        FileStatus st;
        if (GetFileType(h.get()) != FILE_TYPE_DISK) return st;  // a device or a pipe
        // The two narrow queries rather than GetFileInformationByHandle, which Wine answers
        // about ten times slower (it also asks for the file's name and volume).
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) == 0) {
            return systemError("stat " + path, GetLastError());
        }
        FILE_STANDARD_INFO standard{};
        if (GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard) ==
            0) {
            return systemError("stat " + path, GetLastError());
        }
        st.attributes = basic.FileAttributes;
        st.type = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::Directory
                                                                    : FileType::Regular;
        st.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
        return st;
    }

    Result<FileStatus> lstat(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data) == 0) {
            return systemError("lstat " + path, GetLastError());
        }
        FileStatus st;
        st.attributes = data.dwFileAttributes;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // Without its tag the path is neither a link nor a plain file: the reason is given
            // as the system gave it (a cloud file's provider that is not running, say).
            auto tag = reparseTag(path);
            if (!tag) return tag.error();
            st.reparseTag = *tag;
        }
        st.type = fileTypeOf(data.dwFileAttributes, st.reparseTag);
        st.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return st;
    }

    Status rename(const std::string& from, const std::string& to) override {
        auto wideFrom = widenPath(from);
        if (!wideFrom) return wideFrom.error();
        auto wideTo = widenPath(to);
        if (!wideTo) return wideTo.error();
        if (MoveFileExW(wideFrom->c_str(), wideTo->c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
            return systemError("rename " + from + " " + to, GetLastError());
        }
        return okStatus();
    }

    Status removeFile(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        if (DeleteFileW(wide->c_str()) == 0) return systemError("remove " + path, GetLastError());
        return okStatus();
    }

    Status removeDirectory(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        if (RemoveDirectoryW(wide->c_str()) == 0) {
            return systemError("remove " + path, GetLastError());
        }
        return okStatus();
    }

    Result<std::vector<DirEntry>> listDirectory(const std::string& path) override {
        std::string pattern = path;
        if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
        pattern += '*';
        auto wide = widenPath(pattern);
        if (!wide) return wide.error();
        WIN32_FIND_DATAW data{};
        UniqueFindHandle h(FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, 0));
        std::vector<DirEntry> entries;
        if (!h) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND) return entries;  // an empty volume root
            return systemError("readdir " + path, code);
        }
        for (;;) {
            std::wstring_view name(data.cFileName);
            if (name != L"." && name != L"..") {
                // For a reparse point, dwReserved0 holds its tag.
                entries.push_back(
                    {narrow(name), fileTypeOf(data.dwFileAttributes, data.dwReserved0)});
            }
            if (FindNextFileW(h.get(), &data) == 0) {
                DWORD code = GetLastError();
                if (code == ERROR_NO_MORE_FILES) break;
                return systemError("readdir " + path, code);
            }
        }
        return entries;
    }

    Result<std::string> fullPath(const std::string& path) override { return windowsFullPath(path); }
    Result<std::string> longPath(const std::string& path) override { return windowsLongPath(path); }
    Result<uint32_t> attributes(const std::string& path) override {
        return windowsFileAttributes(path);
    }
    Result<uint64_t> freeSpace(const std::string& path) override { return windowsFreeSpace(path); }

    Result<uint32_t> reparseTag(const std::string& path) override {
        auto wide = widenPath(path);
        if (!wide) return wide.error();
        // The folder's entry for the path, as Windows documents for reading a tag: the reparse
        // point itself is not opened, so nothing is followed and no cloud file is fetched. Wine
        // answers as GetFileAttributesW does (its links carry the bit, with tag 0), while a
        // handle opened on the reparse point reports no reparse point at all.
        WIN32_FIND_DATAW data{};
        UniqueFindHandle h(FindFirstFileExW(wide->c_str(), FindExInfoBasic, &data,
                                            FindExSearchNameMatch, nullptr, 0));
        if (!h) return systemError("reparse tag " + path, GetLastError());
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return systemError("reparse tag " + path, ERROR_NOT_A_REPARSE_POINT);
        }
        return static_cast<uint32_t>(data.dwReserved0);
    }

    Status probeWrite(const std::string& path) override {
        std::string name = path;
        if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
        name += ".trv_write_probe_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(probeCounter_.fetch_add(1) + 1);
        auto wide = widenPath(name);
        if (!wide) return wide.error();
        // Created new (never an existing file) and deleted by the system when closed, so the
        // probe leaves nothing, even when the process ends right here.
        UniqueFileHandle h(CreateFileW(
            wide->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (!h) return systemError("create " + name, GetLastError());
        return okStatus();
    }

    Result<std::string> volumeIdentity(const std::string& folder) override {
        auto wide = widenPath(folder);
        if (!wide) return wide.error();
        // A handle to the folder itself, so that every way of reaching it names one volume: the
        // volume names of GetVolumeNameForVolumeMountPointW serve only mounted volumes (a
        // drive made with subst and a network share have none).
        UniqueFileHandle h(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
        if (!h) return systemError("volume of " + folder, GetLastError());
        DWORD serial = 0;
        wchar_t fileSystem[MAX_PATH + 1] = {};
        if (GetVolumeInformationByHandleW(h.get(), nullptr, 0, &serial, nullptr, nullptr,
                                          fileSystem, MAX_PATH + 1) == 0) {
            return systemError("volume of " + folder, GetLastError());
        }
        char text[16];
        std::snprintf(text, sizeof text, "%08lx ", static_cast<unsigned long>(serial));
        return text + narrow(fileSystem);
    }

private:
    struct OpenFile {
        UniqueFileHandle handle;
        std::string path;
    };

    FileHandleId remember(UniqueFileHandle h, const std::string& path) {
        std::lock_guard lock(mu_);
        FileHandleId id = ++lastId_;
        open_.emplace(id, OpenFile{std::move(h), path});
        return id;
    }

    std::pair<HANDLE, std::string> lookup(FileHandleId id) {
        std::lock_guard lock(mu_);
        auto it = open_.find(id);
        if (it == open_.end()) return {INVALID_HANDLE_VALUE, {}};
        return {it->second.handle.get(), it->second.path};
    }

    static Error badHandle(const char* op) {
        return systemError(std::string(op) + " <closed file>", ERROR_INVALID_HANDLE);
    }

    std::atomic<uint64_t> probeCounter_{0};
    std::mutex mu_;
    FileHandleId lastId_ = 0;
    std::unordered_map<FileHandleId, OpenFile> open_;
};

}  // namespace

FileSystem& platformFileSystem() {
    static WindowsFileSystem instance;
    return instance;
}

}  // namespace trv
