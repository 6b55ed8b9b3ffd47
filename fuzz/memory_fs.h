#pragma once
// A read-only file system in memory, with Windows' answers: folders and files under Windows
// path texts, names compared without regard to case, a missing last element reported with
// kErrorFileNotFound and a missing or non-folder parent with kErrorPathNotFound. Every call
// that would write fails with kErrorAccessDenied after `onWrite` has been told; the fuzz
// targets abort there. Portable: no Windows headers.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs.h"
#include "safety.h"
#include "unicode_case.h"

namespace trv::fuzz {

inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;

class MemoryFileSystem final : public FileSystem {
public:
    /// Told of every call that would write (the path, or "" for a call on an open file).
    std::function<void(FsOp op, const std::string& path)> onWrite;
    /// Where relative paths resolve to.
    std::string currentFolder = "C:\\cwd";
    /// What freeSpace answers.
    uint64_t freeBytes = uint64_t{1} << 40;
    /// The full path of every file opened for reading, in order; the owner clears it.
    std::vector<std::string> opened;

    /// A folder and any missing ancestor; `attributes` for the folder itself.
    void addFolder(const std::string& path, uint32_t attributes = kAttributeDirectory) {
        const std::string full = resolve(path);
        const std::string parent = parentPath(full);
        if (parent != full && find(parent) == nullptr) addFolder(parent);
        nodes_[key(full)] = Node{full, attributes, {}};
    }
    /// A file with `data`, replacing one there; missing ancestors become folders.
    void addFile(const std::string& path, std::string data) {
        const std::string full = resolve(path);
        const std::string parent = parentPath(full);
        if (find(parent) == nullptr) addFolder(parent);
        nodes_[key(full)] = Node{full, kAttributeNormal, std::move(data)};
    }
    /// The content of the file at `path`, to change in place; nullptr when there is none.
    std::string* fileData(const std::string& path) {
        auto it = nodes_.find(key(resolve(path)));
        if (it == nodes_.end() || isFolder(it->second)) return nullptr;
        return &it->second.data;
    }
    /// The form in which names compare as Windows compares them: ASCII letters without case on
    /// a fast path (the fuzz targets ask for many paths per input), other text simply folded.
    static std::string key(const std::string& full) {
        std::string k = full;
        for (char& c : k) {
            if (static_cast<unsigned char>(c) >= 0x80) return foldCaseUTF8(full);
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return k;
    }
    /// Files opened and not yet closed.
    size_t openCount() const { return open_.size(); }

    Status createDirectories(const std::string& path) override {
        return refused(FsOp::CreateDirectories, path);
    }
    Status createDirectory(const std::string& path) override {
        return refused(FsOp::MakeDirectory, path);
    }
    Result<FileHandleId> openRead(const std::string& path) override {
        auto node = lookup("open", path);
        if (!node) return node.error();
        if (isFolder(**node)) return Error("open " + path + ": access denied", kErrorAccessDenied);
        opened.push_back((*node)->path);
        open_[++lastHandle_] = OpenFile{key((*node)->path), 0};
        return lastHandle_;
    }
    Result<FileHandleId> openWrite(const std::string& path, uint32_t) override {
        return refused(FsOp::OpenWrite, path);
    }
    Result<size_t> read(FileHandleId file, char* buffer, size_t size) override {
        auto it = open_.find(file);
        if (it == open_.end()) return badHandle("read");
        auto node = nodes_.find(it->second.key);
        if (node == nodes_.end()) return Error("read: file gone", kErrorFileNotFound);
        const std::string& data = node->second.data;
        const size_t at = std::min(it->second.offset, data.size());
        const size_t n = std::min(size, data.size() - at);
        data.copy(buffer, n, at);
        it->second.offset = at + n;
        return n;
    }
    Status write(FileHandleId, std::string_view) override { return refused(FsOp::Write, ""); }
    Status flush(FileHandleId) override { return refused(FsOp::Flush, ""); }
    Status close(FileHandleId file) override {
        if (open_.erase(file) == 0) return badHandle("close");
        return okStatus();
    }
    Result<FileStatus> stat(const std::string& path) override {
        auto node = lookup("stat", path);
        if (!node) return node.error();
        return status(**node, false);
    }
    Result<FileStatus> lstat(const std::string& path) override {
        auto node = lookup("lstat", path);
        if (!node) return node.error();
        return status(**node, true);
    }
    Status rename(const std::string& from, const std::string& to) override {
        return refused(FsOp::Rename, from + " -> " + to);
    }
    Status removeFile(const std::string& path) override { return refused(FsOp::RemoveFile, path); }
    Status removeDirectory(const std::string& path) override {
        return refused(FsOp::RemoveDirectory, path);
    }
    Result<std::vector<DirEntry>> listDirectory(const std::string& path) override {
        auto node = lookup("readdir", path);
        if (!node) return node.error();
        if (!isFolder(**node)) {
            return Error("readdir " + path + ": not a folder", kErrorPathNotFound);
        }
        const std::string folderKey = key((*node)->path);
        std::vector<DirEntry> entries;
        for (const auto& [k, n] : nodes_) {
            if (k != folderKey && key(parentPath(n.path)) == folderKey) {
                entries.push_back({baseName(n.path), status(n, true).type});
            }
        }
        return entries;
    }
    Result<std::string> fullPath(const std::string& path) override {
        if (path.empty()) return Error("full path of an empty path", 123);
        return resolve(path);
    }
    Result<uint32_t> attributes(const std::string& path) override {
        auto node = lookup("attributes", path);
        if (!node) return node.error();
        return (*node)->attributes;
    }
    Result<uint64_t> freeSpace(const std::string&) override { return freeBytes; }

private:
    struct Node {
        std::string path;  // full and clean, as added
        uint32_t attributes = 0;
        std::string data;
    };
    struct OpenFile {
        std::string key;
        size_t offset = 0;
    };

    static bool isFolder(const Node& n) { return (n.attributes & kAttributeDirectory) != 0; }

    static FileStatus status(const Node& n, bool ofLink) {
        FileStatus st;
        st.attributes = n.attributes;
        if (ofLink && (n.attributes & kAttributeReparsePoint)) {
            st.type = FileType::Symlink;
        } else {
            st.type = isFolder(n) ? FileType::Directory : FileType::Regular;
        }
        st.size = n.data.size();
        return st;
    }

    std::string resolve(const std::string& path) const {
        return cleanPath(isAbsolutePath(path) ? path : currentFolder + "\\" + path);
    }

    const Node* find(const std::string& full) const {
        auto it = nodes_.find(key(full));
        return it == nodes_.end() ? nullptr : &it->second;
    }

    Result<const Node*> lookup(const char* op, const std::string& path) const {
        if (path.empty()) return Error(std::string(op) + ": empty path", kErrorPathNotFound);
        const std::string full = resolve(path);
        if (const Node* n = find(full)) return n;
        const Node* parent = find(parentPath(full));
        const bool inFolder = parent != nullptr && isFolder(*parent);
        return Error(std::string(op) + " " + path + ": not found",
                     inFolder ? kErrorFileNotFound : kErrorPathNotFound);
    }

    Error refused(FsOp op, const std::string& path) {
        if (onWrite) onWrite(op, path);
        return Error(std::string(fsOpName(op)) + " " + path + ": read-only file system",
                     kErrorAccessDenied);
    }

    static Error badHandle(const char* op) {
        return Error(std::string(op) + " <closed file>", 6);  // ERROR_INVALID_HANDLE
    }

    std::map<std::string, Node> nodes_;  // by the case-folded full path
    std::map<FileHandleId, OpenFile> open_;
    FileHandleId lastHandle_ = 0;
};

}  // namespace trv::fuzz
