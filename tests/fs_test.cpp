// The file-system seam's helpers: which failed calls the retrying helpers wait out, and the open
// file that closes itself.

#include "fs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/faulty_fs.h"
#include "support/memory_fs.h"
#include "test_util.h"

namespace trv {
namespace {

using test::FaultyFileSystem;
using test::MemoryFileSystem;

const std::string kFolder = "C:\\게임\\mods";
const std::string kPlain = kFolder + "\\plain.json";
const std::string kReadOnly = kFolder + "\\read-only.json";
const std::string kSubfolder = kFolder + "\\hd";
const std::string kLocked = "C:\\Program Files (x86)\\locked";  // refuses new files
const std::string kMoved = kFolder + "\\moved.tmp";

Status asStatus(Result<FileHandleId> opened) {
    if (!opened) return opened.error();
    return fs().close(*opened);
}

// Access denied is waited out only where it can clear; sharing and lock violations always are.
// `calls` counts the tries of the call: 1 means it failed at once.
TEST(RetryingCalls, WaitOutOnlyWhatCanClear) {
    struct Case {
        const char* name;
        std::function<void(FaultyFileSystem&)> arrange;
        std::function<Status()> call;
        FsOp op;
        int calls;
        bool ok;
    };
    const auto deniedThrice = [](FsOp op, const std::string& path) {
        return [op, path](FaultyFileSystem& f) {
            for (int nth = 1; nth <= 3; ++nth) f.failAt(op, nth, kErrorAccessDenied, path);
        };
    };
    const Case kCases[] = {
        // Denied for good: Windows answers access denied for each of these until the user acts.
        {"a folder where a file is opened for writing", nullptr,
         [] { return asStatus(openWriteRetrying(kSubfolder, 0644)); }, FsOp::OpenWrite, 1, false},
        {"a folder where a file is opened for reading", nullptr,
         [] { return asStatus(openReadRetrying(kSubfolder)); }, FsOp::OpenRead, 1, false},
        {"a folder where a file is deleted", nullptr, [] { return removeFileRetrying(kSubfolder); },
         FsOp::RemoveFile, 1, false},
        {"a read-only file opened for writing", nullptr,
         [] { return asStatus(openWriteRetrying(kReadOnly, 0644)); }, FsOp::OpenWrite, 1, false},
        {"a read-only file deleted", nullptr, [] { return removeFileRetrying(kReadOnly); },
         FsOp::RemoveFile, 1, false},
        {"a read-only file replaced by a rename", nullptr,
         [] { return renameRetrying(kPlain, kReadOnly); }, FsOp::Rename, 1, false},
        {"a new file in a folder that refuses it",
         [](FaultyFileSystem& f) { f.failFrom(FsOp::OpenWrite, 1, kErrorAccessDenied, kLocked); },
         [] { return asStatus(openWriteRetrying(kLocked + "\\new.json", 0644)); }, FsOp::OpenWrite,
         1, false},
        {"a rename to a new name in a folder that refuses it",
         [](FaultyFileSystem& f) { f.failFrom(FsOp::Rename, 1, kErrorAccessDenied, kLocked); },
         [] { return renameRetrying(kPlain, kLocked + "\\plain.json"); }, FsOp::Rename, 1, false},
        // Passing: another program holds the file for a moment.
        {"a plain file locked for a moment",
         [](FaultyFileSystem& f) {
             for (int nth = 1; nth <= 3; ++nth) {
                 f.failAt(FsOp::OpenWrite, nth,
                          nth == 2 ? kErrorLockViolation : kErrorSharingViolation);
             }
         },
         [] { return asStatus(openWriteRetrying(kPlain, 0644)); }, FsOp::OpenWrite, 4, true},
        {"a plain file held open where it is replaced", deniedThrice(FsOp::Rename, kPlain),
         [] { return renameRetrying(kMoved, kPlain); }, FsOp::Rename, 4, true},
        {"a plain file held open where it is deleted", deniedThrice(FsOp::RemoveFile, kPlain),
         [] { return removeFileRetrying(kPlain); }, FsOp::RemoveFile, 4, true},
        // A file whose delete is pending answers access denied to its status query too, and is
        // gone once the program that holds it closes it.
        {"a file whose delete is pending",
         [](FaultyFileSystem& f) {
             for (int nth = 1; nth <= 2; ++nth) {
                 f.failAt(FsOp::OpenRead, nth, kErrorAccessDenied, kPlain);
                 f.failAt(FsOp::Lstat, nth, kErrorAccessDenied, kPlain);
             }
         },
         [] { return asStatus(openReadRetrying(kPlain)); }, FsOp::OpenRead, 3, true},
        {"a file moved whose delete is pending",
         [](FaultyFileSystem& f) {
             f.failAt(FsOp::Rename, 1, kErrorAccessDenied, kMoved);
             f.failAt(FsOp::Lstat, 1, kErrorAccessDenied, kMoved);
         },
         [] { return renameRetrying(kMoved, kFolder + "\\new.json"); }, FsOp::Rename, 2, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem memory;
        memory.addFolder(kSubfolder);
        memory.addFolder(kLocked);
        memory.addFile(kPlain, "{}");
        memory.addFile(kMoved, "{\"new\":1}");
        {
            ScopedFileSystem onMemory(memory);
            auto made = fs().openWrite(kReadOnly, 0444);  // no owner-write bit: read-only
            ASSERT_OK(made);
            ASSERT_OK(fs().close(*made));
        }
        FaultyFileSystem faulty(memory);
        if (c.arrange) c.arrange(faulty);
        ScopedFileSystem scoped(faulty);
        Status st = c.call();
        EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().message());
        EXPECT_EQ(faulty.calls(c.op), c.calls);
        EXPECT_EQ(memory.openCount(), 0u);
    }
}

// A destructor that throws ends the process; closing through ScopedFile never throws, also
// when the file system throws (an allocation failing in a test's file system).
TEST(ScopedFile, ClosingNeverThrows) {
    MemoryFileSystem memory;
    memory.addFile(kPlain, "{}");
    FaultyFileSystem faulty(memory);
    faulty.throwAt(FsOp::Close, 1).throwAt(FsOp::Close, 2);
    ScopedFileSystem scoped(faulty);
    auto open = [] {
        auto opened = fs().openRead(kPlain);
        EXPECT_OK(opened);
        return ScopedFile(opened ? *opened : 0);
    };
    { ScopedFile closedOnDestruction = open(); }
    ScopedFile replaced = open();
    replaced = open();  // closes the first one
    EXPECT_EQ(faulty.calls(FsOp::Close), 2);
    EXPECT_OK(replaced.close());
    EXPECT_EQ(faulty.calls(FsOp::Close), 3);
}

}  // namespace
}  // namespace trv
