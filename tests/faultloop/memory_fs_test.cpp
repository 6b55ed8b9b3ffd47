// The file system in memory answers as Windows does for the calls src/fs_windows.cpp makes: its
// share modes, a delete that stays pending while another handle is open, a full disk, and the
// durability rules the fault loop relies on.

#include "support/memory_fs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fs.h"
#include "test_util.h"

namespace trv {
namespace {

using test::MemoryFileSystem;

const std::string kFolder = "C:\\모드\\data";
const std::string kFile = kFolder + "\\a.json";
const std::string kOther = kFolder + "\\b.json";

// The Windows error of a call, 0 for success.
uint32_t code(const Status& st) {
    return st ? 0 : st.error().systemCode();
}
template <typename T>
uint32_t code(const Result<T>& r) {
    return r ? 0 : r.error().systemCode();
}

// Who holds kFile open while the call is made.
enum class Holder { Writer, Reader, ScannerSharingNothing, ScannerSharingAll };

TEST(MemoryFileSystem, SharingAsCreateFileDoes) {
    const struct {
        const char* name;
        Holder holder;
        std::function<uint32_t(MemoryFileSystem&)> call;
        uint32_t want;
    } kCases[] = {
        // openWrite shares read and write, not delete.
        {"rename a file open for writing", Holder::Writer,
         [](MemoryFileSystem& m) { return code(m.rename(kFile, kOther)); }, kErrorSharingViolation},
        {"delete a file open for writing", Holder::Writer,
         [](MemoryFileSystem& m) { return code(m.removeFile(kFile)); }, kErrorSharingViolation},
        {"read a file open for writing", Holder::Writer,
         [](MemoryFileSystem& m) { return code(m.openRead(kFile)); }, 0},
        // openRead shares everything.
        {"rename a file open for reading", Holder::Reader,
         [](MemoryFileSystem& m) { return code(m.rename(kFile, kOther)); }, 0},
        {"write a file open for reading", Holder::Reader,
         [](MemoryFileSystem& m) { return code(m.openWrite(kFile, 0644)); }, 0},
        // A file with open handles is not replaced by a rename.
        {"rename onto a file open for reading", Holder::Reader,
         [](MemoryFileSystem& m) { return code(m.rename(kOther, kFile)); }, kErrorAccessDenied},
        // Another program that shares nothing keeps every open, rename and delete out.
        {"read what a scanner holds", Holder::ScannerSharingNothing,
         [](MemoryFileSystem& m) { return code(m.openRead(kFile)); }, kErrorSharingViolation},
        {"write what a scanner holds", Holder::ScannerSharingNothing,
         [](MemoryFileSystem& m) { return code(m.openWrite(kFile, 0644)); },
         kErrorSharingViolation},
        {"delete what a scanner holds", Holder::ScannerSharingNothing,
         [](MemoryFileSystem& m) { return code(m.removeFile(kFile)); }, kErrorSharingViolation},
        {"delete what a scanner sharing delete holds", Holder::ScannerSharingAll,
         [](MemoryFileSystem& m) { return code(m.removeFile(kFile)); }, 0},
        // Status queries ask for no data access: no share mode keeps them out.
        {"status of what a scanner holds", Holder::ScannerSharingNothing,
         [](MemoryFileSystem& m) { return code(m.lstat(kFile)); }, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem m;
        m.addFile(kFile, "content");
        m.addFile(kOther, "other");
        switch (c.holder) {
            case Holder::Writer: ASSERT_OK(m.openWrite(kFile, 0644)); break;
            case Holder::Reader: ASSERT_OK(m.openRead(kFile)); break;
            case Holder::ScannerSharingNothing: ASSERT_OK(m.holdOpen(kFile, 0, 100)); break;
            case Holder::ScannerSharingAll:
                ASSERT_OK(m.holdOpen(kFile, test::kShareAll, 100));
                break;
        }
        EXPECT_EQ(c.call(m), c.want);
    }
}

// DeleteFileW while another handle is open marks the file: its name stays, answers access
// denied to every open and status query, keeps its folder from being removed, and goes with the
// last handle.
TEST(MemoryFileSystem, ADeleteStaysPendingUntilTheLastHandleCloses) {
    MemoryFileSystem m;
    m.addFile(kFile, "content");
    auto reader = m.openRead(kFile);
    ASSERT_OK(reader);
    ASSERT_OK(m.removeFile(kFile));

    EXPECT_EQ(code(m.lstat(kFile)), kErrorAccessDenied);
    EXPECT_EQ(code(m.stat(kFile)), kErrorAccessDenied);
    EXPECT_EQ(code(m.openRead(kFile)), kErrorAccessDenied);
    EXPECT_EQ(code(m.openWrite(kFile, 0644)), kErrorAccessDenied);
    EXPECT_EQ(code(m.rename(kFile, kOther)), kErrorAccessDenied);
    EXPECT_EQ(code(m.createDirectory(kFile)), kErrorAccessDenied);
    EXPECT_EQ(code(m.removeDirectory(kFolder)), test::kErrorDirNotEmpty);
    auto listed = m.listDirectory(kFolder);
    ASSERT_OK(listed);
    EXPECT_EQ(listed->size(), 1u);

    ASSERT_OK(m.close(*reader));
    EXPECT_EQ(code(m.lstat(kFile)), kErrorFileNotFound);
    EXPECT_OK(m.removeDirectory(kFolder));
}

// A scanner's handle closes by itself once the given number of calls has passed.
TEST(MemoryFileSystem, AScannerLetsGoAfterItsCalls) {
    MemoryFileSystem m;
    m.addFile(kFile, "content");
    ASSERT_OK(m.holdOpen(kFile, 0, 3));
    EXPECT_EQ(code(m.removeFile(kFile)), kErrorSharingViolation);
    EXPECT_EQ(code(m.removeFile(kFile)), kErrorSharingViolation);
    EXPECT_OK(m.removeFile(kFile));
}

TEST(MemoryFileSystem, AWritePastTheBudgetFailsWithDiskFullAndStoresNothing) {
    MemoryFileSystem m;
    m.addFolder(kFolder);
    m.writeBudget = 5;
    auto file = m.openWrite(kFile, 0644);
    ASSERT_OK(file);
    EXPECT_OK(m.write(*file, "abc"));
    EXPECT_EQ(code(m.write(*file, "def")), test::kErrorDiskFull);
    EXPECT_OK(m.write(*file, "de"));
    ASSERT_OK(m.close(*file));
    EXPECT_EQ(*m.fileData(kFile), "abcde");
}

// What a power cut would expose: a name that reaches the disk before the data it names.
TEST(MemoryFileSystem, RecordsRenamesAndCompletionMarkersAheadOfTheirData) {
    const std::string backup = "C:\\backups\\20250304_210709_BeforeInstall";
    const std::string copy = backup + "\\files\\data\\a.json";
    const std::string complete = backup + "\\BACKUP_COMPLETE.txt";
    const std::string incomplete = backup + "\\BACKUP_INCOMPLETE.txt";
    auto write = [](MemoryFileSystem& m, const std::string& path, bool flushed) {
        auto file = m.openWrite(path, 0644);
        ASSERT_OK(file);
        ASSERT_OK(m.write(*file, "bytes"));
        if (flushed) {
            ASSERT_OK(m.flush(*file));
        }
        ASSERT_OK(m.close(*file));
    };
    const struct {
        const char* name;
        std::function<void(MemoryFileSystem&)> steps;
        size_t violations;
    } kCases[] = {
        {"rename of unflushed data",
         [&](MemoryFileSystem& m) {
             write(m, kFile, false);
             ASSERT_OK(m.rename(kFile, kOther));
         },
         1},
        {"rename of flushed data",
         [&](MemoryFileSystem& m) {
             write(m, kFile, true);
             ASSERT_OK(m.rename(kFile, kOther));
         },
         0},
        {"completion marker beside an unflushed copy",
         [&](MemoryFileSystem& m) {
             write(m, copy, false);
             write(m, complete, true);
         },
         1},
        {"completion marker beside flushed copies and an unflushed incomplete marker",
         [&](MemoryFileSystem& m) {
             write(m, incomplete, false);
             write(m, copy, true);
             write(m, complete, false);
         },
         0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryFileSystem m;
        m.addFolder(kFolder);
        m.addFolder(backup + "\\files\\data");
        c.steps(m);
        EXPECT_EQ(m.durabilityViolations.size(), c.violations);
    }
}

}  // namespace
}  // namespace trv
