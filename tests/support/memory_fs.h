#pragma once
// A file system in memory, with Windows' answers: folders and files under Windows path texts,
// names compared without regard to case, a missing last element reported with
// kErrorFileNotFound and a missing or non-folder parent with kErrorPathNotFound, a read-only
// file neither replaced nor deleted, a folder removed only when empty. Writing calls are first
// told to `onWrite`; with `readOnly` they then fail with kErrorAccessDenied (the fuzz targets
// prove that nothing writes). Its whole state is a value (`state`, `setState`): a test saves a
// prepared tree once and puts it back before every run. Portable: no Windows headers.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs.h"
#include "safety.h"
#include "unicode_case.h"

namespace trv::test {

inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;
inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorDirectory = 267;

class MemoryFileSystem final : public FileSystem {
    struct Node;

public:
    /// Told of every call that writes (the path, or "" for a call on an open file).
    std::function<void(FsOp op, const std::string& path)> onWrite;
    /// Every writing call fails, as on a read-only medium.
    bool readOnly = false;
    /// Where relative paths resolve to.
    std::string currentFolder = "C:\\cwd";
    /// What freeSpace answers.
    uint64_t freeBytes = uint64_t{1} << 40;
    /// The full path of every file opened for reading, in order; the owner clears it.
    std::vector<std::string> opened;

    /// Every folder and file. File contents are shared between copies of a state and never
    /// changed in place once their writer closed them, so a saved state stays as it was.
    using State = std::map<std::string, Node>;
    State state() const { return nodes_; }
    void setState(State s) {
        nodes_ = std::move(s);
        open_.clear();
    }

    /// A folder and any missing ancestor; `attributes` for the folder itself, and its reparse
    /// tag when they carry the reparse-point bit.
    void addFolder(const std::string& path, uint32_t attributes = kAttributeDirectory,
                   uint32_t reparseTag = kReparseTagMountPoint) {
        const std::string full = resolve(path);
        const std::string parent = parentPath(full);
        if (parent != full && find(parent) == nullptr) addFolder(parent);
        nodes_[key(full)] = Node{full, attributes, nullptr};
        if (attributes & kAttributeReparsePoint) nodes_[key(full)].reparseTag = reparseTag;
    }
    /// A file with `data`, replacing one there; missing ancestors become folders.
    void addFile(const std::string& path, std::string data) {
        const std::string full = resolve(path);
        const std::string parent = parentPath(full);
        if (find(parent) == nullptr) addFolder(parent);
        nodes_[key(full)] =
            Node{full, kAttributeNormal, std::make_shared<std::string>(std::move(data))};
    }
    /// The content of the file at `path`, to change in place; nullptr when there is none.
    std::string* fileData(const std::string& path) {
        auto it = nodes_.find(key(resolve(path)));
        if (it == nodes_.end() || isFolder(it->second)) return nullptr;
        it->second.data = std::make_shared<std::string>(*it->second.data);  // not shared now
        return it->second.data.get();
    }
    /// Every file under the folder `root`: its path relative to `root` -> its content.
    std::map<std::string, std::string> files(const std::string& root) const {
        std::map<std::string, std::string> out;
        const std::string prefix = key(resolve(root)) + "\\";
        for (const auto& [k, n] : nodes_) {
            if (!isFolder(n) && k.starts_with(prefix)) {
                out.emplace(n.path.substr(prefix.size()), *n.data);
            }
        }
        return out;
    }
    /// Removes `path` and everything under it.
    void removeTree(const std::string& path) {
        const std::string k = key(resolve(path));
        std::erase_if(nodes_, [&](const auto& kv) {
            return kv.first == k || kv.first.starts_with(k + "\\");
        });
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
        if (auto st = writing(FsOp::CreateDirectories, path); !st) return st;
        const std::string full = resolve(path);
        if (const Node* n = find(full)) {
            if (isFolder(*n)) return okStatus();
            return Error("mkdir " + path + ": not a folder", kErrorDirectory);
        }
        const std::string parent = parentPath(full);
        if (parent != full) {
            if (auto st = createDirectories(parent); !st) return st;
        }
        nodes_[key(full)] = Node{full, kAttributeDirectory, nullptr};
        return okStatus();
    }
    Status createDirectory(const std::string& path) override {
        if (auto st = writing(FsOp::MakeDirectory, path); !st) return st;
        const std::string full = resolve(path);
        if (find(full) != nullptr) return Error("mkdir " + path + ": exists", kErrorAlreadyExists);
        if (auto st = parentFolder("mkdir", path, full); !st) return st;
        nodes_[key(full)] = Node{full, kAttributeDirectory, nullptr};
        return okStatus();
    }
    Result<FileHandleId> openRead(const std::string& path) override {
        auto node = lookup("open", path);
        if (!node) return node.error();
        if (isFolder(**node)) return Error("open " + path + ": access denied", kErrorAccessDenied);
        opened.push_back((*node)->path);
        open_[++lastHandle_] = OpenFile{(*node)->data, 0, false};
        return lastHandle_;
    }
    Result<FileHandleId> openWrite(const std::string& path, uint32_t perm) override {
        if (auto st = writing(FsOp::OpenWrite, path); !st) return st.error();
        const std::string full = resolve(path);
        if (const Node* n = find(full)) {
            if (isFolder(*n) || (n->attributes & kAttributeReadOnly)) {
                return Error("open " + path + ": access denied", kErrorAccessDenied);
            }
        } else if (auto st = parentFolder("open", path, full); !st) {
            return st.error();
        }
        // A new content object: a saved state may share the old one.
        auto data = std::make_shared<std::string>();
        const uint32_t attributes = (perm & 0200) ? kAttributeNormal : kAttributeReadOnly;
        nodes_[key(full)] = Node{full, attributes, data};
        open_[++lastHandle_] = OpenFile{data, 0, true};
        return lastHandle_;
    }
    Result<size_t> read(FileHandleId file, char* buffer, size_t size) override {
        auto it = open_.find(file);
        if (it == open_.end()) return badHandle("read");
        const std::string& data = *it->second.data;
        const size_t at = std::min(it->second.offset, data.size());
        const size_t n = std::min(size, data.size() - at);
        data.copy(buffer, n, at);
        it->second.offset = at + n;
        return n;
    }
    Status write(FileHandleId file, std::string_view data) override {
        if (auto st = writing(FsOp::Write, ""); !st) return st;
        auto it = open_.find(file);
        if (it == open_.end()) return badHandle("write");
        if (!it->second.forWriting) return Error("write: access denied", kErrorAccessDenied);
        it->second.data->append(data);
        return okStatus();
    }
    Status flush(FileHandleId file) override {
        if (auto st = writing(FsOp::Flush, ""); !st) return st;
        if (open_.count(file) == 0) return badHandle("flush");
        return okStatus();
    }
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
        if (auto st = writing(FsOp::Rename, from + " -> " + to); !st) return st;
        auto source = lookup("rename", from);
        if (!source) return source.error();
        const Node moved = **source;
        const std::string fromKey = key(moved.path);
        const std::string full = resolve(to);
        if (const Node* there = find(full)) {
            if (isFolder(*there) || isFolder(moved) || (there->attributes & kAttributeReadOnly)) {
                return Error("rename " + from + " -> " + to + ": access denied",
                             kErrorAccessDenied);
            }
        } else if (auto st = parentFolder("rename", to, full); !st) {
            return st;
        }
        if (isFolder(moved)) {
            std::vector<Node> subtree;
            for (const auto& [k, n] : nodes_) {
                if (k.starts_with(fromKey + "\\")) subtree.push_back(n);
            }
            removeTree(moved.path);
            for (Node n : subtree) {
                n.path = full + n.path.substr(moved.path.size());
                nodes_[key(n.path)] = n;
            }
        } else {
            nodes_.erase(fromKey);
        }
        nodes_[key(full)] = Node{full, moved.attributes, moved.data};
        return okStatus();
    }
    Status removeFile(const std::string& path) override {
        if (auto st = writing(FsOp::RemoveFile, path); !st) return st;
        auto node = lookup("remove", path);
        if (!node) return node.error();
        if (isFolder(**node) || ((*node)->attributes & kAttributeReadOnly)) {
            return Error("remove " + path + ": access denied", kErrorAccessDenied);
        }
        nodes_.erase(key((*node)->path));
        return okStatus();
    }
    Status removeDirectory(const std::string& path) override {
        if (auto st = writing(FsOp::RemoveDirectory, path); !st) return st;
        auto node = lookup("rmdir", path);
        if (!node) return node.error();
        if (!isFolder(**node)) return Error("rmdir " + path + ": not a folder", kErrorDirectory);
        const std::string k = key((*node)->path);
        auto next = nodes_.upper_bound(k + "\\");
        if (next != nodes_.end() && next->first.starts_with(k + "\\")) {
            return Error("rmdir " + path + ": folder not empty", kErrorDirNotEmpty);
        }
        nodes_.erase(k);
        return okStatus();
    }
    Result<std::vector<DirEntry>> listDirectory(const std::string& path) override {
        auto node = lookup("readdir", path);
        if (!node) return node.error();
        if (!isFolder(**node)) {
            return Error("readdir " + path + ": not a folder", kErrorPathNotFound);
        }
        const std::string folderKey = key((*node)->path);
        std::vector<DirEntry> entries;
        for (auto it = nodes_.upper_bound(folderKey + "\\");
             it != nodes_.end() && it->first.starts_with(folderKey + "\\"); ++it) {
            if (key(parentPath(it->second.path)) == folderKey) {
                entries.push_back({baseName(it->second.path), status(it->second, true).type});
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
    Result<uint32_t> reparseTag(const std::string& path) override {
        auto node = lookup("reparse tag", path);
        if (!node) return node.error();
        if (!((*node)->attributes & kAttributeReparsePoint)) {
            return Error("reparse tag " + path + ": not a reparse point", 4390);
        }
        return (*node)->reparseTag;
    }
    Status probeWrite(const std::string& path) override {
        if (auto st = writing(FsOp::ProbeWrite, path); !st) return st;
        auto node = lookup("probe", path);
        if (!node) return node.error();
        if (!isFolder(**node)) return Error("probe " + path + ": not a folder", kErrorDirectory);
        return okStatus();
    }
    Result<std::string> volumePath(const std::string& path) override {
        if (path.empty()) return Error("volume of an empty path", 123);
        return volumeName(resolve(path)) + "\\";
    }

private:
    struct Node {
        std::string path;  // full and clean, as added
        uint32_t attributes = 0;
        std::shared_ptr<std::string> data;  // null for a folder
        uint32_t reparseTag = 0;            // with kAttributeReparsePoint
    };
    struct OpenFile {
        std::shared_ptr<std::string> data;
        size_t offset = 0;
        bool forWriting = false;
    };

    static bool isFolder(const Node& n) { return (n.attributes & kAttributeDirectory) != 0; }

    static FileStatus status(const Node& n, bool ofLink) {
        FileStatus st;
        st.attributes = n.attributes;
        if (ofLink) st.reparseTag = n.reparseTag;
        if (ofLink && (n.attributes & kAttributeReparsePoint) && isNameSurrogateTag(n.reparseTag)) {
            st.type = FileType::Symlink;
        } else {
            st.type = isFolder(n) ? FileType::Directory : FileType::Regular;
        }
        st.size = n.data ? n.data->size() : 0;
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

    /// The folder that a new entry at `full` goes into must be there.
    Status parentFolder(const char* op, const std::string& path, const std::string& full) const {
        const Node* parent = find(parentPath(full));
        if (parent == nullptr || !isFolder(*parent)) {
            return Error(std::string(op) + " " + path + ": folder not found", kErrorPathNotFound);
        }
        return okStatus();
    }

    Status writing(FsOp op, const std::string& path) {
        if (onWrite) onWrite(op, path);
        if (!readOnly) return okStatus();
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

}  // namespace trv::test
