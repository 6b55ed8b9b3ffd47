/*
 * Runs the atomic writer against real folders on disk, through a file system layer that can fail,
 * falsify and count chosen calls and passes the others on. The table test gives each case a folder
 * of its own, scripts the faults, performs one write and compares the error and the three paths
 * (destination, temporary, old) with the end state the case states. The tests after it leave the
 * table for conditions Windows itself produces, such as an open handle, a read-only file or a
 * folder link, and for the lower helpers that sync, copy, read and measure free space. A fault
 * acts only while a ScopedFileSystem for its layer is alive, so it must be scripted before the
 * write.
 */
#include "atomic.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "fs.h"
#include "handle_windows.h"
#include "support/dir_link_windows.h"
#include "support/faulty_fs.h"
#include "support/temp_dir_windows.h"
#include "test_util.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using test::FaultyFileSystem;

// The CR LF here, and the lone LF and Korean text in kNew, would expose any conversion of line
// ends or encoding, because contents are compared byte for byte.
constexpr std::string_view kOld = "old content\r\n";
constexpr std::string_view kNew = "새 내용 (new content)\n";
constexpr uint32_t kPerm = 0644;

// A destination under a Korean folder name with a space, and its swap files.
struct Paths {
    // Members are initialised in the order of this declaration, and each later path is built from
    // an earlier one: parent, then dest, then tmp and old. Reordering them would read a string
    // before it is constructed.
    std::string parent, dest, tmp, old;

    explicit Paths(const std::string& root)
        : parent(root + "\\모드 폴더\\data"),
          dest(parent + "\\a.txt"),
          tmp(dest + ".trv_installer_tmp"),
          old(dest + ".trv_installer_old") {}
};

// What must stand at the destination after a failed write. Absent fits a destination that never
// existed, but also a replacement whose undo got stuck after the new file was taken away.
enum class Dest { Old, New, Absent };

// One failing write: its starting state, the faults, and the exact error and end state expected.
// The table fills the fields by position, so a new field belongs at the end with a default, or
// every row shifts.
struct Case {
    const char* name;
    bool destExists;
    // Null when the failure comes from what `setup` put on disk and no call needs to be falsified.
    std::function<void(FaultyFileSystem&, const Paths&)> inject;
    // A function instead of a text, because the paths in the message are known only once the case
    // has its folder.
    std::function<std::string(const Paths&)> error;
    // The system code the error must carry; 0 where the writer refuses by a check of its own and
    // no system call failed.
    uint32_t code;
    Dest dest;
    bool oldLeft = false;  // the previous content is left at the old path
    std::function<void(const Paths&)> setup = nullptr;
    // Also true where `setup` put the thing there: the writer refuses such a residue and must not
    // delete it.
    bool tmpLeft = false;  // something is left at the temporary path
};

// Builds the error text of a scripted fault. A rename passes both paths joined by a space, so
// injected("rename", p.tmp + " " + p.dest) gives "rename <tmp> <dest>: injected failure".
std::string injected(std::string_view op, const std::string& path) {
    return std::string(op) + " " + path + ": injected failure";
}

// The content differs from both kOld and kNew, so it can't be mistaken for something the writer
// left.
void residueFile(const std::string& path) {
    test::writeFile(path, "left over");
}

// A folder at a swap path must block the write just as a file does.
void residueFolder(const std::string& path) {
    test::makeFolders(path);
}

// The faults pick a call by its number, counted from 1 for each operation, so these rows depend on
// the order of calls in the writer. With an existing destination, rename 1 moves it aside, rename
// 2 moves the temporary file in and rename 3 moves the old file back during an undo; with a new
// destination, rename 1 already moves the temporary file in. OpenRead 1 checks the temporary file
// and OpenRead 2 the final one. An added or dropped call in the writer shifts these numbers.
const Case kCases[] = {
    // Step 2.
    {"folder creation fails", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::CreateDirectories, 1, 5); },
     [](const Paths& p) { return injected("mkdir", p.parent); }, 5, Dest::Old},
    // Step 3.
    {"attributes fail on an existing folder", true,
     [](FaultyFileSystem& f, const Paths& p) { f.failAt(FsOp::Attributes, 1, 5, p.parent); },
     [](const Paths& p) {
         return "GetFileAttributes failed for " + p.parent + ": injected failure";
     },
     5, Dest::Old},
    {"parent is a reparse point", true,
     [](FaultyFileSystem& f, const Paths& p) { f.reportAttributes(0x410, p.parent); },
     [](const Paths& p) { return "reparse/junction path is not allowed: " + p.parent; }, 0,
     Dest::Old},
    {"parent of a new file is a reparse point", false,
     [](FaultyFileSystem& f, const Paths& p) { f.reportAttributes(0x410, p.parent); },
     [](const Paths& p) { return "reparse/junction path is not allowed: " + p.parent; }, 0,
     Dest::Absent},
    // Step 4.
    {"temporary residue file", true, nullptr,
     [](const Paths& p) { return "ambiguous previous installer residue exists: " + p.tmp; }, 0,
     Dest::Old, false, [](const Paths& p) { residueFile(p.tmp); }, true},
    {"temporary residue folder", true, nullptr,
     [](const Paths& p) { return "ambiguous previous installer residue exists: " + p.tmp; }, 0,
     Dest::Old, false, [](const Paths& p) { residueFolder(p.tmp); }, true},
    {"old residue file", true, nullptr,
     [](const Paths& p) { return "ambiguous previous installer residue exists: " + p.old; }, 0,
     Dest::Old, true, [](const Paths& p) { residueFile(p.old); }},
    {"old residue folder", true, nullptr,
     [](const Paths& p) { return "ambiguous previous installer residue exists: " + p.old; }, 0,
     Dest::Old, true, [](const Paths& p) { residueFolder(p.old); }},
    // Access denied there is a delete pending behind a scanner, and is waited out.
    {"residue status fails", true,
     [](FaultyFileSystem& f, const Paths& p) {
         f.failAt(FsOp::Lstat, 1, test::kIoDeviceError, p.tmp);
     },
     [](const Paths& p) { return injected("lstat", p.tmp); }, test::kIoDeviceError, Dest::Old},
    // Step 5.
    {"open of the temporary file fails", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::OpenWrite, 1, test::kIoDeviceError); },
     [](const Paths& p) { return injected("open", p.tmp); }, test::kIoDeviceError, Dest::Old},
    {"write fails", true, [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Write, 1, 112); },
     [](const Paths& p) { return injected("write", p.tmp); }, 112, Dest::Old},
    {"flush fails", true, [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Flush, 1, 29); },
     [](const Paths& p) { return injected("sync", p.tmp); }, 29, Dest::Old},
    {"close fails", true, [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Close, 1, 6); },
     [](const Paths& p) { return injected("close", p.tmp); }, 6, Dest::Old},
    // Step 6.
    {"temporary file cannot be opened for reading", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::OpenRead, 1, test::kIoDeviceError); },
     [](const Paths& p) { return injected("open", p.tmp); }, test::kIoDeviceError, Dest::Old},
    {"read of the temporary file fails", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Read, 1, 23); },
     [](const Paths& p) { return injected("read", p.tmp); }, 23, Dest::Old},
    {"temporary file holds other bytes", true,
     [](FaultyFileSystem& f, const Paths&) { f.corruptAt(FsOp::OpenWrite, 1); },
     [](const Paths& p) { return "tmp verification failed: " + p.dest; }, 0, Dest::Old},
    // Step 7.
    // The destination's own status (not following a link), after the two leftover checks.
    {"status of the destination fails", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Lstat, 3, test::kIoDeviceError); },
     [](const Paths& p) { return injected("lstat", p.dest); }, test::kIoDeviceError, Dest::Old},
    {"status of a new destination fails", false,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Lstat, 3, test::kIoDeviceError); },
     [](const Paths& p) { return injected("lstat", p.dest); }, test::kIoDeviceError, Dest::Absent},
    {"moving the destination aside fails", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Rename, 1, test::kIoDeviceError); },
     [](const Paths& p) { return injected("rename", p.dest + " " + p.old); }, test::kIoDeviceError,
     Dest::Old},
    // Step 8.
    {"moving the new file in fails", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Rename, 2, test::kIoDeviceError); },
     [](const Paths& p) { return injected("rename", p.tmp + " " + p.dest); }, test::kIoDeviceError,
     Dest::Old},
    {"moving a new file in fails", false,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::Rename, 1, test::kIoDeviceError); },
     [](const Paths& p) { return injected("rename", p.tmp + " " + p.dest); }, test::kIoDeviceError,
     Dest::Absent},
    {"moving the new file in fails and its undo cannot remove the temporary file", true,
     [](FaultyFileSystem& f, const Paths&) {
         // The destination is already aside when this fails, so the undo has to move it back.
         // Rename 3 is left working, which is why the case still ends with the old content.
         f.failAt(FsOp::Rename, 2, test::kIoDeviceError);
         // Fails every removal from the first on, so a repeated attempt to remove the temporary
         // file can't succeed either.
         f.failFrom(FsOp::RemoveFile, 1, test::kIoDeviceError);
     },
     [](const Paths& p) {
         // The rename stays the reported cause; the undo's failure only adds the path of the file
         // that remains.
         return injected("rename", p.tmp + " " + p.dest) + "; swap file left behind: " + p.tmp;
     },
     test::kIoDeviceError, Dest::Old, false, nullptr, true},
    // Step 9.
    {"final file cannot be read nor the previous content moved back", true,
     [](FaultyFileSystem& f, const Paths&) {
         // The second read open is the check of the file already moved in. Its failure starts the
         // undo, which takes the new file away before moving the old one back.
         f.failAt(FsOp::OpenRead, 2, test::kIoDeviceError);
         // The move back fails too, so the destination ends absent and the previous content
         // survives only at the old path, which the message must therefore name.
         f.failAt(FsOp::Rename, 3, test::kIoDeviceError);
     },
     [](const Paths& p) { return injected("open", p.dest) + "; swap file left behind: " + p.old; },
     test::kIoDeviceError, Dest::Absent, true},
    {"final file cannot be read", true,
     [](FaultyFileSystem& f, const Paths&) { f.failAt(FsOp::OpenRead, 2, test::kIoDeviceError); },
     [](const Paths& p) { return injected("open", p.dest); }, test::kIoDeviceError, Dest::Old},
    {"final file holds other bytes", true,
     [](FaultyFileSystem& f, const Paths&) { f.corruptAt(FsOp::OpenRead, 2); },
     [](const Paths& p) { return "final verification failed: " + p.dest; }, 0, Dest::Old},
    {"new final file holds other bytes", false,
     [](FaultyFileSystem& f, const Paths&) { f.corruptAt(FsOp::OpenRead, 2); },
     [](const Paths& p) { return "final verification failed: " + p.dest; }, 0, Dest::Absent},
    // Step 10.
    {"old file cannot be removed", true,
     [](FaultyFileSystem& f, const Paths& p) {
         // Only the removal of the old file fails. The undo's removal of the new destination and
         // its rename back go through, so no swap file remains.
         f.failAt(FsOp::RemoveFile, 1, test::kIoDeviceError, p.old);
     },
     [](const Paths& p) {
         // The write counts as failed although the new content had been verified, and the text
         // tells the caller that the previous content is back in place.
         return "old cleanup failed; original destination was restored: " +
                injected("remove", p.old);
     },
     test::kIoDeviceError, Dest::Old},
    {"old file and new destination cannot be removed", true,
     [](FaultyFileSystem& f, const Paths& p) {
         // Removal 1 is the cleanup of the old file.
         f.failAt(FsOp::RemoveFile, 1, test::kIoDeviceError, p.old);
         // From removal 2 on, the undo can't take the new destination away either. The new content
         // therefore stays in place with the previous content beside it at the old path, and the
         // message carries both errors.
         f.failFrom(FsOp::RemoveFile, 2, test::kIoDeviceError);
     },
     [](const Paths& p) {
         return "old cleanup failed (" + injected("remove", p.old) +
                ") and rollback could not remove new destination: " + injected("remove", p.dest);
     },
     test::kIoDeviceError, Dest::New, true},
    {"old file cannot be removed nor moved back", true,
     [](FaultyFileSystem& f, const Paths& p) {
         // The failed cleanup starts the undo, which can still remove the new destination.
         f.failAt(FsOp::RemoveFile, 1, test::kIoDeviceError, p.old);
         // Rename 3 is the move back. With the new file gone by then, nothing stands at the
         // destination, and the previous content is found only at the old path.
         f.failAt(FsOp::Rename, 3, test::kIoDeviceError);
     },
     [](const Paths& p) {
         return "old cleanup failed (" + injected("remove", p.old) +
                ") and rollback could not restore old destination: " +
                injected("rename", p.old + " " + p.dest);
     },
     test::kIoDeviceError, Dest::Absent, true},
};

class AtomicWrite : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests don't share this folder; the cases
    // inside one test do.
    test::TempDir temp;
};

// Takes each table row through setup, faults, one write and the checks. A new way to fail normally
// needs only a new row.
TEST_F(AtomicWrite, EveryFailureLeavesTheStatedEndState) {
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Folders case1, case2 and so on keep apart the cases that leave swap files behind; in a
        // shared folder such a file would be refused as residue by the next write.
        const Paths p(temp / ("case" + std::to_string(++index)));
        test::makeFolders(p.parent);
        if (c.destExists) test::writeFile(p.dest, kOld);
        if (c.setup) c.setup(p);

        // A new layer for each case starts the call numbers at 1 again.
        FaultyFileSystem faulty;
        if (c.inject) c.inject(faulty, p);
        Status st;
        {
            // The inner scope ends before the checks, so the scripted faults are confined to the
            // write.
            ScopedFileSystem scoped(faulty);
            st = atomicWriteFile(p.dest, kNew, kPerm);
        }
        // Comes before the code check because st.error() makes sense only for a failed status.
        ASSERT_ERR_TEXT(st, c.error(p));
        EXPECT_EQ(st.error().systemCode(), c.code);

        // Compared as an optional: an empty one doesn't equal any string, so a missing file fails
        // the Old and New cases instead of passing as empty text.
        std::optional<std::string> dest = test::fileContent(p.dest);
        switch (c.dest) {
            case Dest::Old: EXPECT_EQ(dest, std::string(kOld)); break;
            case Dest::New: EXPECT_EQ(dest, std::string(kNew)); break;
            case Dest::Absent: EXPECT_FALSE(test::pathExists(p.dest)); break;
        }
        EXPECT_EQ(test::pathExists(p.tmp), c.tmpLeft);
        EXPECT_EQ(test::pathExists(p.old), c.oldLeft);
        // With a `setup`, the old path holds the residue placed there and not the moved
        // destination, so its content isn't compared with kOld.
        if (c.oldLeft && !c.setup) {
            EXPECT_EQ(test::fileContent(p.old), std::string(kOld));
        }
    }
}

// The empty call log shows that the refusal comes before the first file system call, and so before
// any folder is made.
TEST_F(AtomicWrite, ZeroBytesTouchNothing) {
    const Paths p(temp.path());
    FaultyFileSystem faulty;
    ScopedFileSystem scoped(faulty);
    EXPECT_ERR_TEXT(atomicWriteFile(p.dest, "", kPerm), "refusing zero-byte write: " + p.dest);
    EXPECT_TRUE(faulty.callLog().empty());
    EXPECT_FALSE(test::pathExists(temp / "모드 폴더"));
}

// With no previous file there is nothing to move aside: the single rename is the temporary file
// moving in, and no call of either kind counted below touches an old path.
TEST_F(AtomicWrite, CreatesNewDestinationWithItsFoldersAndNoOldFile) {
    const Paths p(temp.path());
    FaultyFileSystem faulty;
    {
        ScopedFileSystem scoped(faulty);
        ASSERT_OK(atomicWriteFile(p.dest, kNew, kPerm));
    }
    EXPECT_EQ(test::fileContent(p.dest), std::string(kNew));
    EXPECT_FALSE(test::pathExists(p.tmp));
    EXPECT_FALSE(test::pathExists(p.old));
    EXPECT_EQ(faulty.calls(FsOp::Rename), 1);
    EXPECT_EQ(faulty.calls(FsOp::Rename, ".trv_installer_old"), 0);
    EXPECT_EQ(faulty.calls(FsOp::OpenWrite, ".trv_installer_old"), 0);
}

TEST_F(AtomicWrite, ReplacesExistingDestination) {
    const Paths p(temp.path());
    test::makeFolders(p.parent);
    test::writeFile(p.dest, kOld);
    FaultyFileSystem faulty;
    {
        ScopedFileSystem scoped(faulty);
        ASSERT_OK(atomicWriteFile(p.dest, kNew, kPerm));
    }
    EXPECT_EQ(test::fileContent(p.dest), std::string(kNew));
    EXPECT_FALSE(test::pathExists(p.tmp));
    EXPECT_FALSE(test::pathExists(p.old));
    // Exactly one removal of the old file: the cleanup after the final check, with no retry or
    // second pass.
    EXPECT_EQ(faulty.calls(FsOp::RemoveFile, ".trv_installer_old"), 1);
}

// A link found only after the missing folders were made (as when one appears meanwhile): the
// folders stay, no file is written.
TEST_F(AtomicWrite, RefusalKeepsTheFoldersItCreated) {
    const Paths p(temp.path());
    FaultyFileSystem faulty;
    // The folder on disk is a plain one; only the reported attributes make it look like a link,
    // which lets the earlier check of the path pass.
    faulty.reportAttributes(0x410, p.parent);
    {
        ScopedFileSystem scoped(faulty);
        EXPECT_ERR_TEXT(atomicWriteFile(p.dest, kNew, kPerm),
                        "reparse/junction path is not allowed: " + p.parent);
    }
    EXPECT_TRUE(test::pathExists(p.parent));
    EXPECT_FALSE(test::pathExists(p.dest));
    // Not even the temporary file was opened.
    EXPECT_EQ(faulty.calls(FsOp::OpenWrite), 0);
}

// Another program holds the destination open without allowing it to be deleted: moving it
// aside is refused, nothing else happens.
TEST_F(AtomicWrite, DestinationHeldOpenByAnotherProgram) {
    const Paths p(temp.path());
    test::makeFolders(p.parent);
    test::writeFile(p.dest, kOld);
    // FILE_SHARE_DELETE is left out on purpose: Windows needs delete access to rename a file, so
    // the move aside meets a sharing violation, while reading stays possible.
    UniqueFileHandle held(CreateFileW(widen(p.dest).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    Status st = atomicWriteFile(p.dest, kNew, kPerm);
    // Held until the write has returned, so the refusal lasts through any retry the writer makes.
    held.reset();
    ASSERT_ERR_TEXT(
        st, "rename " + p.dest + " " + p.old + ": " + systemErrorText(kErrorSharingViolation));
    EXPECT_EQ(st.error().systemCode(), kErrorSharingViolation);
    EXPECT_EQ(test::fileContent(p.dest), std::string(kOld));
    // The temporary file had been written and verified before the rename failed, so its absence
    // shows that the failure path removed it.
    EXPECT_FALSE(test::pathExists(p.tmp));
    EXPECT_FALSE(test::pathExists(p.old));
}

// A read-only file can be moved but not deleted: the old file cannot be cleaned up, so the
// replacement is undone and the destination is back as it was.
TEST_F(AtomicWrite, ReadOnlyDestinationIsRestoredWhenTheOldFileCannotBeRemoved) {
    const Paths p(temp.path());
    test::makeFolders(p.parent);
    test::writeFile(p.dest, kOld);
    // Set after the content is written, since a read-only file can't be opened for writing. The
    // attribute moves with the file to the old path, where it blocks the delete.
    ASSERT_NE(SetFileAttributesW(widen(p.dest).c_str(), FILE_ATTRIBUTE_READONLY), 0);
    Status st = atomicWriteFile(p.dest, kNew, kPerm);
    ASSERT_ERR_TEXT(st, "old cleanup failed; original destination was restored: remove " + p.old +
                            ": " + systemErrorText(kErrorAccessDenied));
    EXPECT_EQ(st.error().systemCode(), kErrorAccessDenied);
    EXPECT_EQ(test::fileContent(p.dest), std::string(kOld));
    EXPECT_FALSE(test::pathExists(p.tmp));
    EXPECT_FALSE(test::pathExists(p.old));
}

// The parent folder is reached through a folder link: refused before the missing folders are
// made, which would make them wherever the link points; nothing is written through the link.
TEST_F(AtomicWrite, ParentReachedThroughAFolderLink) {
    test::makeFolders(temp / "real");
    ASSERT_OK(test::makeDirectoryLink(temp / "link", temp / "real"));
    // The folder below the link doesn't exist yet, so creating the missing folders too early would
    // show up inside "real".
    const std::string dest = temp / "link\\모드 폴더\\a.txt";
    // The error names the link itself, not the destination or its parent.
    EXPECT_ERR_TEXT(atomicWriteFile(dest, kNew, kPerm),
                    "reparse/junction path is not allowed: " + (temp / "link"));
    EXPECT_FALSE(test::pathExists(temp / "real\\모드 폴더"));
    EXPECT_FALSE(test::pathExists(temp / "real\\모드 폴더\\a.txt"));
    EXPECT_FALSE(test::pathExists(temp / "real\\모드 폴더\\a.txt.trv_installer_tmp"));
}

// A folder link standing where the file goes is refused: moving it aside and removing it would
// drop the link, and nothing is written where it leads.
TEST_F(AtomicWrite, ALinkAtTheDestinationIsRefused) {
    const Paths p(temp.path());
    test::makeFolders(p.parent);
    test::makeFolders(temp / "elsewhere");
    test::writeFile(temp / "elsewhere\\kept.txt", kOld);
    ASSERT_OK(test::makeDirectoryLink(p.dest, temp / "elsewhere"));
    EXPECT_ERR_TEXT(atomicWriteFile(p.dest, kNew, kPerm),
                    "reparse/junction path is not allowed: " + p.dest);
    // lstat describes the link and not the folder it leads to, so this proves that the link is
    // still there.
    auto link = fs().lstat(p.dest);
    ASSERT_OK(link);
    EXPECT_EQ(link->type, FileType::Symlink);
    EXPECT_EQ(test::fileContent(temp / "elsewhere\\kept.txt"), std::string(kOld));
    EXPECT_FALSE(test::pathExists(p.tmp));
    EXPECT_FALSE(test::pathExists(p.old));
}

// The parent folder isn't made here either: a missing folder counts as no residue, not as an
// error.
TEST_F(AtomicWrite, ResidueCheckPassesWhenNothingIsLeft) {
    const Paths p(temp.path());
    EXPECT_OK(checkAtomicResidue(p.dest));
}

// Fails each step of the write in turn and checks that the handle isn't leaked, since an open file
// would block later renames and removals.
TEST_F(AtomicWrite, WriteAllAndSyncClosesTheFileOnEveryError) {
    const std::string path = temp / "w.bin";
    const struct {
        const char* name;
        FsOp op;
        std::string error;
    } cases[] = {
        {"write", FsOp::Write, injected("write", path)},
        {"flush", FsOp::Flush, injected("sync", path)},
        {"close", FsOp::Close, injected("close", path)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyFileSystem faulty;
        faulty.failAt(c.op, 1, 5);
        ScopedFileSystem scoped(faulty);
        EXPECT_ERR_TEXT(writeAllAndSync(path, kNew, kPerm), c.error);
        // A failing close is counted as well, so the "close" case also shows that no second close
        // is tried on the same file.
        EXPECT_EQ(faulty.calls(FsOp::Close), 1);
        EXPECT_OK(fs().removeFile(path));  // the file is no longer held open
    }
}

// Sizes around the copy's chunk (256 KiB) and the whole read's first chunk (64 KiB), where the
// read reserves the file's size.
TEST_F(AtomicWrite, CopiesAndReadsWholeFilesOfEverySize) {
    // The sizes sit exactly on a chunk edge and one byte past it, where a loop could stop early or
    // read once too often. The last one, 786439 bytes, is three full copy chunks and a remainder
    // of 7.
    const size_t kSizes[] = {1,          64 * 1024,      64 * 1024 + 1,
                             256 * 1024, 256 * 1024 + 1, 3 * 256 * 1024 + 7};
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        // The first term alone repeats every 256 bytes, so swapped or doubled chunks would compare
        // equal. The second breaks that: byte 0 is 0, but byte 65536 is 0 + 65536 / 997 = 65.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + i / 997);
        const std::string from = temp / "원본.bin";
        const std::string to = temp / "사본.bin";
        test::writeFile(from, data);
        // At 55 bytes this is longer than the 1-byte source, so that size fails if the copy
        // doesn't truncate the destination.
        test::writeFile(to, "previous, longer content that must not survive the copy");
        FaultyFileSystem counting;
        ScopedFileSystem scoped(counting);
        EXPECT_OK(copyFileAndSync(from, to, kPerm));
        EXPECT_EQ(counting.calls(FsOp::Flush), 1);
        // One source and one destination are opened, so two closes must match one read open. The
        // counts are checked before readWholeFile below can add calls of its own.
        EXPECT_EQ(counting.calls(FsOp::OpenRead), counting.calls(FsOp::Close) - 1);
        EXPECT_EQ(test::fileContent(to), data);
        auto whole = readWholeFile(from);
        ASSERT_OK(whole);
        EXPECT_EQ(*whole, data);
    }
}

TEST_F(AtomicWrite, CopyReportsTheFirstFailure) {
    const std::string from = temp / "원본.bin";
    const std::string to = temp / "사본.bin";
    // 300 KiB is more than one 256 KiB chunk, so a copy that ignored an error in the first chunk
    // would still have work to go on with.
    test::writeFile(from, std::string(300 * 1024, 'x'));
    // This local table hides the kCases at namespace scope.
    const struct {
        FsOp op;
        std::string error;
    } kCases[] = {
        {FsOp::OpenRead, injected("open", from)}, {FsOp::OpenWrite, injected("open", to)},
        {FsOp::Read, injected("read", from)},     {FsOp::Write, injected("write", to)},
        {FsOp::Flush, injected("sync", to)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(fsOpName(c.op));
        FaultyFileSystem faulty;
        faulty.failAt(c.op, 1, test::kIoDeviceError);
        ScopedFileSystem scoped(faulty);
        EXPECT_ERR_TEXT(copyFileAndSync(from, to, kPerm), c.error);
        // Every file that was opened is closed again.
        const int failedOpens = c.op == FsOp::OpenRead || c.op == FsOp::OpenWrite ? 1 : 0;
        // A failed open is counted as a call but gives no file to close, hence the subtraction.
        // When a write fails, for example, both opens succeeded: 1 + 1 - 0 = 2 closes.
        EXPECT_EQ(faulty.calls(FsOp::Close),
                  faulty.calls(FsOp::OpenRead) + faulty.calls(FsOp::OpenWrite) - failedOpens);
    }
}

TEST_F(AtomicWrite, FreeSpace) {
    auto present = freeSpaceBytes(temp.path());
    ASSERT_OK(present);
    EXPECT_GT(*present, 0u);
    // Both levels of this path are missing, and the error must still be recognised as "does not
    // exist"; the system code is printed if it isn't.
    auto missing = freeSpaceBytes(temp / "없음\\깊이");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(isNotExist(missing.error())) << missing.error().systemCode();
}

}  // namespace
}  // namespace trv
