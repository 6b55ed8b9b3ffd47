#pragma once
// A file system in memory that answers as Windows does for the calls src/fs_windows.cpp makes:
// - names compare without regard to case; a missing last element gives kErrorFileNotFound, a
//   missing or non-folder parent kErrorPathNotFound; a read-only file is neither replaced nor
//   deleted; a folder is removed only when empty;
// - share modes (CreateFileW): openRead asks for read access and shares read, write and delete;
//   openWrite asks for write access and shares read and write; a rename (MoveFileExW) and a
//   delete (DeleteFileW) ask for delete access. An open, rename or delete that an open handle of
//   the file does not share fails with kErrorSharingViolation. A rename onto a file that is open
//   fails with kErrorAccessDenied (replacing a file with open handles is refused);
// - a file deleted while another handle holds it (sharing delete) keeps its name until the last
//   handle closes; meanwhile opening it, asking its status or creating that name gives
//   kErrorAccessDenied, and its folder is not empty;
// - a write past `writeBudget` fails with kErrorDiskFull and stores nothing;
// - durability: written data is "dirty" until a flush of a handle of that file. Renaming a file
//   whose data is dirty, and creating a completion marker (BACKUP_COMPLETE.txt) in a folder
//   holding a dirty file other than a marker, are recorded in `durabilityViolations`: that is
//   what a power cut would expose (names reach the disk in order; unflushed data may not).
// Writing calls are first told to `onWrite`; with `readOnly` they then fail with
// kErrorAccessDenied (the fuzz targets prove that nothing writes). Other programs' handles
// (scanners, indexers) are modelled by `holdOpen`. The whole state is a value (`state`,
// `setState`): a test saves a prepared tree once and puts it back before every run. Portable: no
// Windows headers.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "safety.h"
#include "unicode_case.h"

namespace trv::test {

inline constexpr uint32_t kAttributeReadOnly = 0x1;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kAttributeReparsePoint = 0x400;
inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // a junction
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorDirectory = 267;

/// Access rights and share modes of a handle, with the values of FILE_SHARE_READ, _WRITE and
/// _DELETE; an access right uses the bit of the share mode that admits it.
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kShareWrite = 0x2;
inline constexpr uint32_t kShareDelete = 0x4;
inline constexpr uint32_t kShareAll = kShareRead | kShareWrite | kShareDelete;

class MemoryFileSystem final : public FileSystem {
public:
    /// The bytes of a file and whether some of them were written and not yet flushed.
    struct Content {
        std::string bytes;
        bool dirty = false;
    };
    struct Node {
        std::string path;  // full and clean, as added
        uint32_t attributes = 0;
        std::shared_ptr<Content> content;  // null for a folder
        uint32_t reparseTag = 0;           // with kAttributeReparsePoint
        uint64_t id = 0;                   // the file's identity, which its handles refer to
        bool deletePending = false;
        bool dangling = false;  // a link whose target is gone: only lstat, attributes see it,
                                // and nothing is found through it

        bool isFolder() const { return (attributes & kAttributeDirectory) != 0; }
        const std::string& bytes() const { return content->bytes; }
    };

    /// Told of every call that writes: the path, or for a call on an open file that file's path.
    std::function<void(FsOp op, const std::string& path)> onWrite;
    /// Every writing call fails, as on a read-only medium.
    bool readOnly = false;
    /// Where relative paths resolve to.
    std::string currentFolder = "C:\\cwd";
    /// What freeSpace answers.
    uint64_t freeBytes = uint64_t{1} << 40;
    /// Folders at which a volume is mounted (full path -> the volume's identity): volumeIdentity
    /// of a folder inside gives it. Every drive and every network share is a volume of its own
    /// (identity "volume c:" for C:\, "volume \\srv\share" for a share) unless
    /// `volumeIdentities` (by the volume's key, "c:" or "\\srv\share") names another, as for a
    /// drive made with subst or a mapped network drive.
    std::map<std::string, std::string> mountedFolders;
    std::map<std::string, std::string> volumeIdentities;
    /// volumeIdentity fails, as where the system cannot tell a volume.
    bool volumeIdentityUnavailable = false;
    /// Short 8.3 names: the key of a short full path -> the long full path of the same folder or
    /// file. Only longPath knows them; every other call takes the long form.
    std::map<std::string, std::string> shortNames;
    /// The bytes that writes may still store; a write of more fails with kErrorDiskFull.
    std::optional<uint64_t> writeBudget;
    /// Bytes stored by writes so far.
    uint64_t bytesWritten = 0;
    /// The full path of every file opened for reading, in order; the owner clears it.
    std::vector<std::string> opened;
    /// What a power cut at that moment could expose (see above); the owner clears it.
    std::vector<std::string> durabilityViolations;

    /// Every folder and file, by the case-folded full path. Contents are shared between copies
    /// of a state and never changed once their writer closed them, so a saved state stays as
    /// it was.
    using State = std::map<std::string, Node>;
    State state() const { return nodes_; }
    const State& nodes() const { return nodes_; }
    void setState(State s) {
        nodes_ = std::move(s);
        open_.clear();
        holds_.clear();
        // A saved state is a disk at rest: what it holds is on the disk.
        for (auto& [k, n] : nodes_) {
            if (n.content && n.content->dirty) {
                n.content = std::make_shared<Content>(Content{n.content->bytes, false});
            }
        }
    }

    /// A folder and any missing ancestor; `attributes` for the folder itself, and its reparse
    /// tag when they carry the reparse-point bit.
    void addFolder(const std::string& path, uint32_t attributes = kAttributeDirectory,
                   uint32_t reparseTag = kReparseTagMountPoint) {
        const std::string full = resolve(path);
        const std::string parent = parentPath(full);
        if (parent != full && find(parent) == nullptr) addFolder(parent);
        Node& n = put(full, attributes, nullptr);
        if (attributes & kAttributeReparsePoint) n.reparseTag = reparseTag;
    }
    /// A file with `data`, replacing one there; missing ancestors become folders. `attributes`
    /// for the file, and its reparse tag when they carry the reparse-point bit (a file link).
    void addFile(const std::string& path, std::string data, uint32_t attributes = kAttributeNormal,
                 uint32_t reparseTag = 0) {
        const std::string full = resolve(path);
        const std::string parent = parentPath(full);
        if (find(parent) == nullptr) addFolder(parent);
        Node& n = put(full, attributes, std::make_shared<Content>(Content{std::move(data), false}));
        if (attributes & kAttributeReparsePoint) n.reparseTag = reparseTag;
    }
    /// A symbolic link to a file, as Windows shows one: lstat gives a link, stat and opens what it
    /// names (`target`'s content, as it is now), or with no `target` nothing: a dangling link,
    /// which stat and opens do not find although its name is taken.
    void addFileLink(const std::string& path, std::optional<std::string> target) {
        constexpr uint32_t kAttributeArchive = 0x20;
        constexpr uint32_t kReparseTagSymlink = 0xA000000C;
        addFile(path, target ? *fileData(*target) : std::string(),
                kAttributeArchive | kAttributeReparsePoint, kReparseTagSymlink);
        nodes_.at(key(resolve(path))).dangling = !target;
    }
    /// A link to a folder (a junction) whose folder is gone, as Windows shows one: lstat and
    /// attributes show the link, while stat and every path through it find nothing.
    void addDanglingFolderLink(const std::string& path) {
        addFolder(path, kAttributeDirectory | kAttributeReparsePoint);
        nodes_.at(key(resolve(path))).dangling = true;
    }
    /// The content of the file at `path`, to change in place; nullptr when there is none.
    std::string* fileData(const std::string& path) {
        auto it = nodes_.find(key(resolve(path)));
        if (it == nodes_.end() || it->second.isFolder()) return nullptr;
        it->second.content = std::make_shared<Content>(*it->second.content);  // not shared now
        return &it->second.content->bytes;
    }
    /// Every file under the folder `root`: its path relative to `root` -> its content.
    std::map<std::string, std::string> files(const std::string& root) const {
        std::map<std::string, std::string> out;
        const std::string prefix = key(resolve(root)) + "\\";
        for (const auto& [k, n] : nodes_) {
            if (!n.isFolder() && k.starts_with(prefix)) {
                out.emplace(n.path.substr(prefix.size()), n.bytes());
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
    /// Files this program opened and did not close yet (other programs' handles not counted).
    size_t openCount() const { return open_.size(); }

    /// Another program (a scanner, an indexer) opens the file at `path` for reading, sharing
    /// `share`, and closes it once `calls` more calls have reached this file system.
    /// kErrorFileNotFound when there is no file to open.
    Status holdOpen(const std::string& path, uint32_t share, int calls) {
        const Node* n = find(resolve(path));
        if (n == nullptr || n->isFolder() || n->deletePending) {
            return Error("hold " + path + ": no file", kErrorFileNotFound);
        }
        if (sharingConflict(n->id, kShareRead, share)) {
            return Error("hold " + path + ": sharing violation", kErrorSharingViolation);
        }
        holds_.push_back(Handle{n->id, n->content, 0, kShareRead, share, calls});
        return okStatus();
    }
    /// Other programs close every file they hold.
    void releaseHolds() {
        std::vector<Handle> held = std::move(holds_);
        holds_.clear();
        for (const Handle& h : held) closed(h.node);
    }

    Status createDirectories(const std::string& path) override {
        tick();
        if (auto st = writing(FsOp::CreateDirectories, path); !st) return st;
        return makeFolders(path);
    }
    Status createDirectory(const std::string& path) override {
        tick();
        if (auto st = writing(FsOp::MakeDirectory, path); !st) return st;
        const std::string full = resolve(path);
        if (const Node* n = find(full)) {
            if (n->deletePending) return accessDenied("mkdir", path);
            return Error("mkdir " + path + ": exists", kErrorAlreadyExists);
        }
        if (auto st = parentFolder("mkdir", path, full); !st) return st;
        put(full, kAttributeDirectory, nullptr);
        return okStatus();
    }
    Result<FileHandleId> openRead(const std::string& path) override {
        tick();
        auto node = lookupFollowed("open", path);
        if (!node) return node.error();
        const Node& n = **node;
        if (n.isFolder()) return accessDenied("open", path);
        if (sharingConflict(n.id, kShareRead, kShareAll)) return sharingViolation("open", path);
        opened.push_back(n.path);
        open_[++lastHandle_] = Handle{n.id, n.content, 0, kShareRead, kShareAll, 0, false};
        return lastHandle_;
    }
    Result<FileHandleId> openWrite(const std::string& path, uint32_t perm) override {
        tick();
        if (auto st = writing(FsOp::OpenWrite, path); !st) return st.error();
        const std::string full = resolve(path);
        uint64_t id = 0;
        if (const Node* n = find(full)) {
            if (n->isFolder() || (n->attributes & kAttributeReadOnly) || n->deletePending) {
                return accessDenied("open", path);
            }
            if (sharingConflict(n->id, kShareWrite, kShareRead | kShareWrite)) {
                return sharingViolation("open", path);
            }
            id = n->id;
        } else if (auto st = parentFolder("open", path, full); !st) {
            return st.error();
        }
        if (key(baseName(full)) == key(std::string(BackupCompleteMarker))) {
            for (const std::string& dirty : dirtyFilesUnder(parentPath(full))) {
                durabilityViolations.push_back("completion marker " + full +
                                               " created while unflushed: " + dirty);
            }
        }
        // A new content object: a saved state may share the old one.
        auto content = std::make_shared<Content>();
        const uint32_t attributes = (perm & 0200) ? kAttributeNormal : kAttributeReadOnly;
        Node& n = put(full, attributes, content);
        if (id != 0) n.id = id;  // truncated, still the same file for its other handles
        open_[++lastHandle_] =
            Handle{n.id, content, 0, kShareWrite, kShareRead | kShareWrite, 0, true};
        return lastHandle_;
    }
    Result<size_t> read(FileHandleId file, char* buffer, size_t size) override {
        tick();
        auto it = open_.find(file);
        if (it == open_.end()) return badHandle("read");
        if (it->second.forWriting) return Error("read: access denied", kErrorAccessDenied);
        const std::string& data = it->second.content->bytes;
        const size_t at = std::min(it->second.offset, data.size());
        const size_t n = std::min(size, data.size() - at);
        data.copy(buffer, n, at);
        it->second.offset = at + n;
        return n;
    }
    Status write(FileHandleId file, std::string_view data) override {
        tick();
        auto it = open_.find(file);
        if (auto st = writing(FsOp::Write, pathOf(it)); !st) return st;
        if (it == open_.end()) return badHandle("write");
        if (!it->second.forWriting) return Error("write: access denied", kErrorAccessDenied);
        if (writeBudget && data.size() > *writeBudget) {
            return Error("write " + pathOf(it) + ": disk full", kErrorDiskFull);
        }
        if (writeBudget) *writeBudget -= data.size();
        bytesWritten += data.size();
        it->second.content->bytes.append(data);
        if (!data.empty()) it->second.content->dirty = true;
        return okStatus();
    }
    Status flush(FileHandleId file) override {
        tick();
        auto it = open_.find(file);
        if (auto st = writing(FsOp::Flush, pathOf(it)); !st) return st;
        if (it == open_.end()) return badHandle("flush");
        // FlushFileBuffers needs a handle with write access.
        if (!it->second.forWriting) return Error("flush: access denied", kErrorAccessDenied);
        it->second.content->dirty = false;
        return okStatus();
    }
    Status close(FileHandleId file) override {
        tick();
        auto it = open_.find(file);
        if (it == open_.end()) return badHandle("close");
        const uint64_t id = it->second.node;
        open_.erase(it);
        closed(id);
        return okStatus();
    }
    Result<FileStatus> stat(const std::string& path) override {
        tick();
        auto node = lookupFollowed("stat", path);
        if (!node) return node.error();
        return status(**node, false);
    }
    Result<FileStatus> lstat(const std::string& path) override {
        tick();
        auto node = lookupLive("lstat", path);
        if (!node) return node.error();
        return status(**node, true);
    }
    Status rename(const std::string& from, const std::string& to) override {
        tick();
        if (auto st = writing(FsOp::Rename, from + " -> " + to); !st) return st;
        const std::string what = "rename " + from + " -> " + to;
        auto source = lookupLive("rename", from);
        if (!source) return source.error();
        const Node moved = **source;
        const std::string fromKey = key(moved.path);
        const std::string full = resolve(to);
        if (moved.isFolder()) {
            // A folder holding an open file is not moved.
            for (const auto& [k, n] : nodes_) {
                if ((k == fromKey || k.starts_with(fromKey + "\\")) && hasHandle(n.id)) {
                    return Error(what + ": access denied", kErrorAccessDenied);
                }
            }
        } else if (sharingConflict(moved.id, kShareDelete, kShareAll)) {
            return Error(what + ": sharing violation", kErrorSharingViolation);
        }
        if (const Node* there = find(full); there != nullptr && key(there->path) != fromKey) {
            if (there->isFolder() || moved.isFolder() || (there->attributes & kAttributeReadOnly) ||
                there->deletePending || hasHandle(there->id)) {
                return Error(what + ": access denied", kErrorAccessDenied);
            }
        } else if (there == nullptr) {
            if (auto st = parentFolder("rename", to, full); !st) return st;
        }
        if (!moved.isFolder() && moved.content->dirty) {
            durabilityViolations.push_back("renamed while unflushed: " + moved.path + " -> " +
                                           full);
        }
        if (moved.isFolder()) {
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
        Node& n = put(full, moved.attributes, moved.content);
        n.id = moved.id;
        n.reparseTag = moved.reparseTag;
        return okStatus();
    }
    Status removeFile(const std::string& path) override {
        tick();
        if (auto st = writing(FsOp::RemoveFile, path); !st) return st;
        auto node = lookupLive("remove", path);
        if (!node) return node.error();
        Node& n = nodes_.at(key((*node)->path));
        if (n.isFolder() || (n.attributes & kAttributeReadOnly)) {
            return accessDenied("remove", path);
        }
        if (sharingConflict(n.id, kShareDelete, kShareAll)) return sharingViolation("remove", path);
        if (hasHandle(n.id)) {
            n.deletePending = true;  // gone when its last handle closes
        } else {
            nodes_.erase(key(n.path));
        }
        return okStatus();
    }
    Status removeDirectory(const std::string& path) override {
        tick();
        if (auto st = writing(FsOp::RemoveDirectory, path); !st) return st;
        auto node = lookup("rmdir", path);
        if (!node) return node.error();
        if (!(*node)->isFolder()) return Error("rmdir " + path + ": not a folder", kErrorDirectory);
        const std::string k = key((*node)->path);
        auto next = nodes_.upper_bound(k + "\\");
        if (next != nodes_.end() && next->first.starts_with(k + "\\")) {
            return Error("rmdir " + path + ": folder not empty", kErrorDirNotEmpty);
        }
        nodes_.erase(k);
        return okStatus();
    }
    Result<std::vector<DirEntry>> listDirectory(const std::string& path) override {
        tick();
        auto node = lookup("readdir", path);
        if (!node) return node.error();
        if (!(*node)->isFolder()) {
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
        tick();
        if (path.empty()) return Error("full path of an empty path", 123);
        return resolve(path);
    }
    Result<std::string> longPath(const std::string& path) override {
        tick();
        std::string full = resolve(path);
        // Each element's short name, outermost first, becomes its long one.
        for (size_t end = volumeName(full).size(); end <= full.size(); ++end) {
            if (end < full.size() && full[end] != '\\') continue;
            auto it = shortNames.find(key(full.substr(0, end)));
            if (it != shortNames.end()) {
                full = it->second + full.substr(end);
                end = it->second.size();
            }
        }
        auto node = lookupLive("long path", full);
        if (!node) return node.error();
        return (*node)->path;  // as the disk has it, letter case included
    }
    Result<uint32_t> attributes(const std::string& path) override {
        tick();
        auto node = lookupLive("attributes", path);
        if (!node) return node.error();
        return (*node)->attributes;
    }
    Result<uint64_t> freeSpace(const std::string&) override {
        tick();
        return freeBytes;
    }
    Result<uint32_t> reparseTag(const std::string& path) override {
        tick();
        auto node = lookupLive("reparse tag", path);
        if (!node) return node.error();
        if (!((*node)->attributes & kAttributeReparsePoint)) {
            return Error("reparse tag " + path + ": not a reparse point", 4390);
        }
        return (*node)->reparseTag;
    }
    Status probeWrite(const std::string& path) override {
        tick();
        if (auto st = writing(FsOp::ProbeWrite, path); !st) return st;
        auto node = lookup("probe", path);
        if (!node) return node.error();
        if (!(*node)->isFolder()) return Error("probe " + path + ": not a folder", kErrorDirectory);
        return okStatus();
    }
    Result<std::string> volumeIdentity(const std::string& folder) override {
        tick();
        auto node = lookupFollowed("volume of", folder);
        if (!node) return node.error();
        if (volumeIdentityUnavailable) {
            return Error("volume of " + folder + ": not supported", 50);  // ERROR_NOT_SUPPORTED
        }
        // The deepest mounted folder that holds the folder, else its drive or share.
        const std::string pathKey = key((*node)->path);
        std::string mount, identity;
        for (const auto& [m, id] : mountedFolders) {
            const std::string k = key(m);
            if ((pathKey == k || pathKey.starts_with(k + "\\")) && m.size() > mount.size()) {
                mount = m;
                identity = id;
            }
        }
        if (!mount.empty()) return identity;
        const std::string volume = key(volumeName((*node)->path));
        if (auto it = volumeIdentities.find(volume); it != volumeIdentities.end()) {
            return it->second;
        }
        return "volume " + volume;
    }

private:
    struct Handle {
        uint64_t node = 0;
        std::shared_ptr<Content> content;
        size_t offset = 0;
        uint32_t access = 0;
        uint32_t share = 0;
        int callsLeft = 0;  // another program's handle: closed when this reaches 0
        bool forWriting = false;
    };

    static FileStatus status(const Node& n, bool ofLink) {
        FileStatus st;
        st.attributes = n.attributes;
        if (ofLink) st.reparseTag = n.reparseTag;
        if (ofLink && (n.attributes & kAttributeReparsePoint) && isNameSurrogateTag(n.reparseTag)) {
            st.type = FileType::Symlink;
        } else {
            st.type = n.isFolder() ? FileType::Directory : FileType::Regular;
        }
        st.size = n.content ? n.content->bytes.size() : 0;
        return st;
    }

    Node& put(const std::string& full, uint32_t attributes, std::shared_ptr<Content> content) {
        Node& n = nodes_[key(full)];
        n = Node{full, attributes, std::move(content), 0, ++lastId_, false};
        return n;
    }

    Status makeFolders(const std::string& path) {
        const std::string full = resolve(path);
        if (const Node* n = find(full)) {
            if (n->isFolder()) return okStatus();
            if (n->deletePending) return accessDenied("mkdir", path);
            return Error("mkdir " + path + ": not a folder", kErrorDirectory);
        }
        const std::string parent = parentPath(full);
        if (parent != full) {
            if (auto st = makeFolders(parent); !st) return st;
        }
        put(full, kAttributeDirectory, nullptr);
        return okStatus();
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
        const bool inFolder = parent != nullptr && parent->isFolder() && !parent->dangling;
        return Error(std::string(op) + " " + path + ": not found",
                     inFolder ? kErrorFileNotFound : kErrorPathNotFound);
    }

    /// As lookup, refusing a file whose delete is pending as Windows does.
    Result<const Node*> lookupLive(const char* op, const std::string& path) const {
        auto node = lookup(op, path);
        if (node && (*node)->deletePending) {
            return Error(std::string(op) + " " + path + ": delete pending", kErrorAccessDenied);
        }
        return node;
    }

    /// As lookupLive, following a link: a dangling one names nothing.
    Result<const Node*> lookupFollowed(const char* op, const std::string& path) const {
        auto node = lookupLive(op, path);
        if (node && (*node)->dangling) {
            return Error(std::string(op) + " " + path + ": link target not found",
                         kErrorFileNotFound);
        }
        return node;
    }

    /// The folder that a new entry at `full` goes into must be there.
    Status parentFolder(const char* op, const std::string& path, const std::string& full) const {
        const Node* parent = find(parentPath(full));
        if (parent == nullptr || !parent->isFolder() || parent->dangling) {
            return Error(std::string(op) + " " + path + ": folder not found", kErrorPathNotFound);
        }
        return okStatus();
    }

    template <typename F>
    void forEachHandle(uint64_t id, F f) const {
        for (const auto& [h, handle] : open_) {
            if (handle.node == id) f(handle);
        }
        for (const Handle& handle : holds_) {
            if (handle.node == id) f(handle);
        }
    }
    bool hasHandle(uint64_t id) const {
        bool any = false;
        forEachHandle(id, [&](const Handle&) { any = true; });
        return any;
    }
    /// Whether a new open of the file `id` asking `access` and sharing `share` conflicts with a
    /// handle already open.
    bool sharingConflict(uint64_t id, uint32_t access, uint32_t share) const {
        bool conflict = false;
        forEachHandle(id, [&](const Handle& h) {
            if ((access & ~h.share) != 0 || (h.access & ~share) != 0) conflict = true;
        });
        return conflict;
    }

    /// A handle of the file `id` was closed: a pending delete happens with the last one.
    void closed(uint64_t id) {
        if (hasHandle(id)) return;
        std::erase_if(
            nodes_, [&](const auto& kv) { return kv.second.id == id && kv.second.deletePending; });
    }

    /// Every call lets time pass for other programs' handles.
    void tick() {
        std::vector<uint64_t> released;
        std::erase_if(holds_, [&](Handle& h) {
            if (--h.callsLeft > 0) return false;
            released.push_back(h.node);
            return true;
        });
        for (uint64_t id : released) closed(id);
    }

    std::vector<std::string> dirtyFilesUnder(const std::string& folder) const {
        std::vector<std::string> found;
        const std::string prefix = key(folder) + "\\";
        for (auto it = nodes_.upper_bound(prefix);
             it != nodes_.end() && it->first.starts_with(prefix); ++it) {
            // The markers' content is never read, only whether they are there.
            const std::string name = key(baseName(it->second.path));
            if (name == key(std::string(BackupCompleteMarker)) ||
                name == key(std::string(BackupIncompleteMarker))) {
                continue;
            }
            if (!it->second.isFolder() && it->second.content->dirty) {
                found.push_back(it->second.path);
            }
        }
        return found;
    }

    std::string pathOf(std::map<FileHandleId, Handle>::const_iterator it) const {
        if (it == open_.end()) return {};
        for (const auto& [k, n] : nodes_) {
            if (n.id == it->second.node) return n.path;
        }
        return {};
    }

    Status writing(FsOp op, const std::string& path) {
        if (onWrite) onWrite(op, path);
        if (!readOnly) return okStatus();
        return Error(std::string(fsOpName(op)) + " " + path + ": read-only file system",
                     kErrorAccessDenied);
    }

    static Error accessDenied(const char* op, const std::string& path) {
        return Error(std::string(op) + " " + path + ": access denied", kErrorAccessDenied);
    }
    static Error sharingViolation(const char* op, const std::string& path) {
        return Error(std::string(op) + " " + path + ": sharing violation", kErrorSharingViolation);
    }
    static Error badHandle(const char* op) {
        return Error(std::string(op) + " <closed file>", 6);  // ERROR_INVALID_HANDLE
    }

    State nodes_;
    std::map<FileHandleId, Handle> open_;  // this program's
    std::vector<Handle> holds_;            // other programs'
    FileHandleId lastHandle_ = 0;
    uint64_t lastId_ = 0;
};

}  // namespace trv::test
