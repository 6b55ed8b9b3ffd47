#include "restore.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backup.h"
#include "fs.h"
#include "handle_windows.h"
#include "install.h"
#include "support/dir_link_windows.h"
#include "support/faulty_fs.h"
#include "support/target_fixture_windows.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "test_util.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using test::affectedPath;
using test::FaultyFileSystem;
using test::kMarkerParticles;
using test::kMarkerTexture;
using test::kUrn;
using test::pathExists;
using test::treeListing;
using test::writeFile;

// The files under `root` (restores leave empty folders in place).
std::map<std::string, std::string> filesUnder(const std::string& root) {
    auto listing = treeListing(root);
    std::erase_if(listing, [](const auto& item) { return item.second == "dir"; });
    return listing;
}

class RestoreTest : public test::TargetFixture {
protected:
    std::vector<SnapshotEntry> specs() const {
        return {affectedPath("data", kUrn), affectedPath("data", kMarkerParticles),
                affectedPath("data", kMarkerTexture), affectedPath("mpq", "modinfo.json")};
    }
    // State A: the urn and modinfo.json, an empty texture, no particles.
    void stateA() {
        put("data", kUrn, "urn A");
        put("data", kMarkerTexture, "");
        put("mpq", "modinfo.json", "{\"a\":1}");
        removeIfThere(pathOf("data", kMarkerParticles));
    }
    // State B: every file differs; modinfo.json is gone.
    void stateB() {
        put("data", kUrn, "urn B, longer");
        put("data", kMarkerTexture, "texture B");
        put("data", kMarkerParticles, "particles B");
        removeIfThere(pathOf("mpq", "modinfo.json"));
    }
    static void removeIfThere(const std::string& path) { DeleteFileW(widen(path).c_str()); }

    BackupManifest validated(const std::string& folder) {
        auto info = LoadAndValidateBackup(folder, true);
        EXPECT_OK(info);
        return info.ok() ? info->Manifest : BackupManifest{};
    }
};

TEST_F(RestoreTest, RestoreAndRollbackLeaveEveryBackupAsItWas) {
    stateA();
    const auto listingA = filesUnder(target_.ModRoot);
    const std::string backupA = backUp(specs());
    stateB();
    const auto listingB = filesUnder(target_.ModRoot);
    clock_.set({2025, 3, 4, 21, 8, 0, 540});
    const std::string backupB = backUp(specs(), "BeforeRestore");
    const auto storeBefore = treeListing(store());

    // Files that were empty come back empty; files that did not exist are deleted, and one
    // that is already gone is no error.
    ASSERT_OK(restoreManifestEntries(backupA, validated(backupA), target_));
    EXPECT_EQ(filesUnder(target_.ModRoot), listingA);
    ASSERT_OK(restoreManifestEntries(backupA, validated(backupA), target_));
    EXPECT_EQ(filesUnder(target_.ModRoot), listingA);

    ASSERT_OK(RollbackFromBackup(backupB, target_));
    EXPECT_EQ(filesUnder(target_.ModRoot), listingB);
    ASSERT_OK(RollbackFromBackup(backupA, target_));
    EXPECT_EQ(filesUnder(target_.ModRoot), listingA);

    EXPECT_EQ(treeListing(store()), storeBefore);
}

TEST_F(RestoreTest, CopyChangedAfterValidationStopsBeforeItsDestination) {
    stateA();
    const std::string folder = backUp(specs());
    const BackupManifest m = validated(folder);
    stateB();
    writeFile(folder + "\\files\\data\\hd\\velmora_marker\\textures\\velmora.texture", "x");

    EXPECT_ERR_TEXT(restoreManifestEntries(folder, m, target_),
                    "backup data changed: " + std::string(kMarkerTexture));
    EXPECT_EQ(contentOf("data", kUrn), "urn A");                 // restored before
    EXPECT_FALSE(pathExists(pathOf("data", kMarkerParticles)));  // deleted before
    EXPECT_EQ(contentOf("data", kMarkerTexture), "texture B");   // not touched
    EXPECT_FALSE(pathExists(pathOf("mpq", "modinfo.json")));     // not reached
}

TEST_F(RestoreTest, EmptyFileIsPutBackThroughTheSwap) {
    stateA();
    const std::string folder = backUp(specs());
    const BackupManifest m = validated(folder);
    stateB();
    const std::string texture = pathOf("data", kMarkerTexture);

    // The leftover of an earlier swap stops the empty file like any other.
    writeFile(texture + ".trv_installer_old", "left over");
    EXPECT_ERR_TEXT(
        restoreManifestEntries(folder, m, target_),
        "ambiguous previous installer residue exists: " + texture + ".trv_installer_old");
    EXPECT_EQ(contentOf("data", kMarkerTexture), "texture B");
    removeIfThere(texture + ".trv_installer_old");

    // The empty file is written beside the destination, flushed, checked and moved in.
    FaultyFileSystem watched;
    {
        ScopedFileSystem scoped(watched);
        ASSERT_OK(restoreManifestEntries(folder, m, target_));
    }
    EXPECT_EQ(contentOf("data", kMarkerTexture), "");
    EXPECT_EQ(watched.calls(FsOp::Flush, texture + ".trv_installer_tmp"), 1);
    EXPECT_EQ(watched.calls(FsOp::Rename, texture + ".trv_installer_tmp"), 1);
    EXPECT_FALSE(pathExists(texture + ".trv_installer_tmp"));
    EXPECT_FALSE(pathExists(texture + ".trv_installer_old"));

    // A failed move keeps the previous content.
    put("data", kMarkerTexture, "texture B");
    FaultyFileSystem faulty;
    faulty.failAt(FsOp::Rename, 2, test::kIoDeviceError, "velmora.texture");
    {
        ScopedFileSystem scoped(faulty);
        EXPECT_ERR_TEXT(
            restoreManifestEntries(folder, m, target_),
            "rename " + texture + ".trv_installer_tmp " + texture + ": injected failure");
    }
    EXPECT_EQ(contentOf("data", kMarkerTexture), "texture B");
    EXPECT_FALSE(pathExists(texture + ".trv_installer_tmp"));
    EXPECT_FALSE(pathExists(texture + ".trv_installer_old"));
}

// A link inside the target must never lead a delete outside it: an entry recorded absent
// under a folder that is now a link to elsewhere is refused, by a restore and a rollback alike.
TEST_F(RestoreTest, DeleteThroughALinkIsRefused) {
    stateA();
    const std::string folder = backUp(specs());
    const BackupManifest m = validated(folder);
    const std::string outside = tmp_ / "elsewhere";
    writeFile(outside + "\\velmora.particles", "not the target's");
    const std::string linked = pathOf("data", "hd/velmora_marker/particles");
    test::removeTree(linked);
    ASSERT_OK(test::makeDirectoryLink(linked, outside));

    const std::string refused = "reparse/junction path is not allowed: " + linked;
    EXPECT_ERR_TEXT(restoreManifestEntries(folder, m, target_), refused);
    EXPECT_ERR_TEXT(RollbackFromBackup(folder, target_), refused);
    EXPECT_EQ(test::fileContent(outside + "\\velmora.particles"), "not the target's");
}

// The rollback writes back only the bytes the manifest records, also when the copy changes
// after the validation that precedes it.
TEST_F(RestoreTest, RollbackRefusesACopyChangedAfterValidation) {
    stateA();
    const std::string folder = backUp(specs());
    stateB();
    FaultyFileSystem faulty;
    // The validation reads the copy first; the rollback's own read is the second.
    faulty.corruptAt(FsOp::OpenRead, 2, "files\\data\\hd\\objects");
    {
        ScopedFileSystem scoped(faulty);
        EXPECT_ERR_TEXT(RollbackFromBackup(folder, target_),
                        "backup data changed: " + std::string(test::kUrn));
    }
    EXPECT_EQ(contentOf("data", kUrn), "urn B, longer");
}

// An entry whose destination already holds the recorded content is left alone: a file that the
// failed operation never changed, held open by another program, does not fail the rollback.
TEST_F(RestoreTest, RollbackLeavesFilesThatAreAsRecorded) {
    stateA();
    const std::string folder = backUp(specs());
    const auto listingA = filesUnder(target_.ModRoot);
    put("data", kUrn, "urn changed by the failed install");
    UniqueFileHandle held(CreateFileW(widen(pathOf("mpq", "modinfo.json")).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    FaultyFileSystem watched;
    {
        ScopedFileSystem scoped(watched);
        ASSERT_OK(RollbackFromBackup(folder, target_));
    }
    held.reset();
    EXPECT_EQ(filesUnder(target_.ModRoot), listingA);
    // The urn's swap only: moved aside, then the new copy moved in.
    EXPECT_EQ(watched.calls(FsOp::Rename), 2);
    EXPECT_EQ(watched.calls(FsOp::Rename, "ice_cave_evil_urn.json"), 2);
    EXPECT_EQ(watched.calls(FsOp::RemoveFile, "velmora.particles"), 0);
}

// The test whether a file already holds the recorded content waits out a passing lock on its
// status query, as the open that hashes it does: the file is then left alone.
TEST_F(RestoreTest, UnchangedFileBehindAPassingLockIsLeftAlone) {
    stateA();
    const std::string folder = backUp(specs());
    const BackupManifest m = validated(folder);
    const auto listingA = filesUnder(target_.ModRoot);
    const std::string modinfo = pathOf("mpq", "modinfo.json");
    FaultyFileSystem faulty;
    faulty.failAt(FsOp::Stat, 1, kErrorSharingViolation, modinfo)
        .failAt(FsOp::Stat, 2, kErrorLockViolation, modinfo);
    {
        ScopedFileSystem scoped(faulty);
        ASSERT_OK(restoreManifestEntries(folder, m, target_));
    }
    EXPECT_EQ(faulty.calls(FsOp::Stat, modinfo), 3);
    EXPECT_EQ(faulty.calls(FsOp::Rename), 0);
    EXPECT_EQ(filesUnder(target_.ModRoot), listingA);
}

}  // namespace
}  // namespace trv
