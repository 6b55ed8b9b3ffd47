#pragma once
// A real folder that nobody may write, as Program Files is for a user without administrator
// rights: under Wine, run as root, the folder is mounted on itself read-only with the system's
// mount (Wine then answers every create, write, rename, delete and folder creation in it with
// access denied; reads work). The same way, an empty folder can become a small volume of its own
// (a tmpfs), as a full disk is, reached through a drive letter of its own (inside a path, Wine
// shows the mount point of another volume as a link). The mount is undone when the object ends, or,
// should the test program end any other way, as soon as it has ended: the shell that made the mount
// waits for a file that the program holds open and that the system deletes when its last handle
// closes.

#include <cstdint>
#include <functional>
#include <string>

#include "error.h"
#include "handle_windows.h"

namespace trv::test {

/// A mount over an existing folder, made and undone by a shell.
class FolderMount {
public:
    /// Undoes the mount and waits until it is gone; records a test failure when it stays.
    ~FolderMount();
    FolderMount(const FolderMount&) = delete;
    FolderMount& operator=(const FolderMount&) = delete;

    /// An error when the mount could not be made (not root, no mount, not Wine).
    const Status& status() const { return status_; }

protected:
    /// The shell's command for the quoted Unix path of the folder.
    using MountCommand = std::function<std::string(const std::string&)>;
    /// Runs `mountIt`, then `thenIt`, on `path`; the mount stays when both worked. `undoIt`, if
    /// any, runs after the mount is undone.
    FolderMount(std::string path, const MountCommand& mountIt, const MountCommand& thenIt,
                const MountCommand& undoIt);

    std::string path_;
    Status status_;

private:
    Status mount(const MountCommand& mountIt, const MountCommand& thenIt,
                 const MountCommand& undoIt);

    std::string done_;  // written by the shell once the mount is undone
    UniqueFileHandle lease_;
    bool started_ = false;
};

class ReadOnlyFolder : public FolderMount {
public:
    /// Makes the existing folder `path` read-only; status() tells whether that worked.
    explicit ReadOnlyFolder(std::string path);
};

class SmallVolume : public FolderMount {
public:
    /// Makes the existing, empty folder `path` a writable volume of its own that holds `bytes`
    /// (rounded up to whole pages), the drive `letter` (a free one); status() tells whether
    /// that worked.
    SmallVolume(std::string path, uint64_t bytes, char letter);
    /// The volume's drive, "X:".
    const std::string& drive() const { return drive_; }

private:
    std::string drive_;
};

}  // namespace trv::test
