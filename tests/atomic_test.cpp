// The atomic writer on the file system in memory: what it does with a link at the destination,
// and with a swap file whose delete is still pending because a scanner holds it.

#include "atomic.h"

#include <gtest/gtest.h>

#include <string>

#include "fs.h"
#include "support/memory_fs.h"
#include "test_util.h"

namespace trv {
namespace {

using test::MemoryFileSystem;

constexpr uint32_t kPerm = 0644;
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagCloudFile = 0x9000001A;  // a placeholder: no name surrogate

const std::string kFolder = "C:\\게임\\mods\\M\\M.mpq\\data";
const std::string kDest = kFolder + "\\a.json";

class AtomicOnMemory : public ::testing::Test {
protected:
    AtomicOnMemory() : scoped_(memory_) {}
    MemoryFileSystem memory_;
    ScopedFileSystem scoped_;
};

// A link at the destination would be moved aside and removed, dropping the link and leaving
// the place it names: it is refused, and nothing changes; so is a folder. A reparse point that
// names no other place (a cloud file) is a plain file and is replaced.
TEST_F(AtomicOnMemory, ALinkOrAFolderAtTheDestinationIsRefused) {
    const struct {
        const char* name;
        bool folder;
        uint32_t tag;  // 0: no reparse point
        std::string error;
    } kCases[] = {
        {"file symbolic link", false, kReparseTagSymlink,
         "reparse/junction path is not allowed: " + kDest},
        {"folder junction", true, test::kReparseTagMountPoint,
         "reparse/junction path is not allowed: " + kDest},
        {"folder", true, 0, "file destination is a directory: " + kDest},
        {"cloud file", false, kReparseTagCloudFile, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        memory_.setState({});
        const uint32_t attributes = (c.tag != 0 ? test::kAttributeReparsePoint : 0) |
                                    (c.folder ? test::kAttributeDirectory : test::kAttributeNormal);
        if (c.folder) {
            memory_.addFolder(kDest, attributes, c.tag);
        } else {
            memory_.addFile(kDest, "old", attributes, c.tag);
        }
        const auto filesBefore = memory_.files("C:\\게임");
        Status st = atomicWriteFile(kDest, "new", kPerm);
        if (!c.error.empty()) {
            EXPECT_ERR_TEXT(st, c.error);
            EXPECT_EQ(memory_.files("C:\\게임"), filesBefore);
            auto there = memory_.lstat(kDest);
            ASSERT_OK(there);
            EXPECT_EQ(there->attributes, attributes);
        } else {
            EXPECT_OK(st);
            EXPECT_EQ(*memory_.fileData(kDest), "new");
        }
        EXPECT_FALSE(memory_.lstat(kDest + ".trv_installer_tmp").ok());
        EXPECT_FALSE(memory_.lstat(kDest + ".trv_installer_old").ok());
        EXPECT_EQ(memory_.openCount(), 0u);
    }
}

// A scanner opened the temporary file of an earlier write, sharing delete; that write's removal
// left the name pending until the scanner lets go, and the name answers "access denied"
// meanwhile. The leftover check waits for the scanner instead of failing the write.
TEST_F(AtomicOnMemory, ASwapFileWhoseDeleteIsPendingIsWaitedOut) {
    memory_.addFile(kDest, "old");
    const std::string tmp = kDest + ".trv_installer_tmp";
    memory_.addFile(tmp, "being scanned");
    ASSERT_OK(memory_.holdOpen(tmp, test::kShareAll, 6));
    ASSERT_OK(memory_.removeFile(tmp));
    auto pending = memory_.lstat(tmp);
    ASSERT_FALSE(pending.ok());
    ASSERT_EQ(pending.error().systemCode(), kErrorAccessDenied);

    EXPECT_OK(checkAtomicResidue(kDest));
    EXPECT_OK(atomicWriteFile(kDest, "new", kPerm));
    EXPECT_EQ(*memory_.fileData(kDest), "new");
    EXPECT_EQ(memory_.files(kFolder).size(), 1u);
}

}  // namespace
}  // namespace trv
