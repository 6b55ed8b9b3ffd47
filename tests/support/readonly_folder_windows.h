#pragma once
// A real folder that nobody may write, as Program Files is for a user without administrator
// rights: under Wine, run as root, the folder is mounted on itself read-only with the system's
// mount (Wine then answers every create, write, rename, delete and folder creation in it with
// access denied; reads work). The mount is undone when the object ends, or, should the test
// program end any other way, as soon as it has ended: the shell that made the mount waits for a
// file that the program holds open and that the system deletes when its last handle closes.

#include <string>

#include "error.h"
#include "handle_windows.h"

namespace trv::test {

class ReadOnlyFolder {
public:
    /// Makes the existing folder `path` read-only; status() tells whether that worked.
    explicit ReadOnlyFolder(std::string path);
    /// Undoes the mount and waits until it is gone; records a test failure when it stays.
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    /// An error when the folder could not be made read-only (not root, no mount, not Wine).
    const Status& status() const { return status_; }

private:
    Status mount();

    std::string path_;
    std::string done_;  // written by the shell once the mount is undone
    UniqueFileHandle lease_;
    bool started_ = false;
    Status status_;
};

}  // namespace trv::test
