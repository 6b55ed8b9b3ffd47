// The install and restore transactions on a file system in memory that answers as Windows does:
// what no real folder under Wine can show (a symbolic link to a file, or to nothing, standing at
// a file the operation writes or deletes), and what a failed restore leaves of the folders it
// made.

#include "operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup.h"
#include "constants.h"
#include "fs.h"
#include "install.h"
#include "source.h"
#include "support/faulty_fs.h"
#include "support/memory_demo.h"
#include "support/memory_fs.h"
#include "target.h"
#include "test_util.h"

namespace trv {
namespace {

using test::MemoryFileSystem;

const std::string kUrn = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";
const std::string kMarkerParticles = "hd\\velmora_marker\\particles\\velmora.particles";
const std::string kMarkerTexture = "hd\\velmora_marker\\textures\\velmora.texture";
const std::string kRed2 = "hd\\vfx\\colorlight\\red2.texture";
const std::string kDropLight = "hd\\vfx\\colorlight\\drop_light_red2.particles";

class OperationsInMemory : public ::testing::Test {
protected:
    OperationsInMemory() : scoped_(memory_) {}

    void SetUp() override {
        test::addDemoSource(memory_, kExeDir);
        auto loaded = LoadAndVerifySource(kExeDir);
        ASSERT_OK(loaded);
        model_ = std::make_shared<const SourceModel>(std::move(*loaded));
        memory_.addFile(kData + "\\" + kUrn, vanilla());
        memory_.addFile("C:\\Elsewhere\\unit.json", vanilla());
        memory_.addFile("C:\\Elsewhere\\velmora.particles",
                        *memory_.fileData(kExeDir + "\\data\\" + kMarkerParticles));
    }

    std::string vanilla() {
        return *memory_.fileData(kExeDir + "\\installer_sources\\vanilla\\" + kUrn);
    }

    static TargetLock lock() {
        return [](const std::string&, const std::function<Status()>& body) { return body(); };
    }

    installDonePayload install(InstallOptions opts) {
        InstallRequest r;
        r.Model = model_;
        r.Selected = kMod;
        r.Opts = opts;
        return runInstall(kExeDir, r, lock(),
                          [](const InstallPlan&) -> Result<bool> { return true; });
    }

    /// Every folder and file under `folder`, with each file's content.
    std::map<std::string, std::string> tree(const std::string& folder) const {
        std::map<std::string, std::string> out;
        const std::string prefix = MemoryFileSystem::key(folder) + "\\";
        for (const auto& [k, n] : memory_.nodes()) {
            if (k.starts_with(prefix)) out[n.path] = n.isFolder() ? "<folder>" : n.bytes();
        }
        return out;
    }

    const std::string kExeDir = "C:\\Installer";
    const std::string kStore = kExeDir + "\\backups";
    const std::string kMod = "C:\\Games\\D2R\\mods\\MyMod";
    const std::string kData = kMod + "\\MyMod.mpq\\data";
    MemoryFileSystem memory_;
    ScopedFileSystem scoped_;
    std::shared_ptr<const SourceModel> model_;
};

// A link at a file the operation writes or deletes, to a file elsewhere or to nothing at all,
// is refused with the other refusals, before any backup: the backup would hold what the link
// names, and writing would replace the link or what it names.
TEST_F(OperationsInMemory, LinkAtADestinationIsRefusedBeforeTheBackup) {
    InstallOptions markerOff = ContractDefaultOptions;
    markerOff.SkullMarker = false;
    struct Case {
        const char* name;
        std::string link;                   // under the data folder
        std::optional<std::string> target;  // what it names; none for a dangling link
        bool installedFirst;                // the mod holds an earlier install
        bool restore;                       // else an install
        InstallOptions opts = ContractDefaultOptions;
    };
    const Case kCases[] = {
        {"the unit, linked to a file elsewhere", kUrn, "C:\\Elsewhere\\unit.json", false, false},
        {"an asset to write, a dangling link", kRed2, std::nullopt, false, false},
        // Only the installer's own file is deleted: the link names a copy of it.
        {"an asset to delete, linked to a file elsewhere", kMarkerParticles,
         "C:\\Elsewhere\\velmora.particles", true, false, markerOff},
        {"a file the restore writes back, linked elsewhere", kUrn, "C:\\Elsewhere\\unit.json", true,
         true},
        {"a file the restore deletes, a dangling link", kDropLight, std::nullopt, true, true},
    };
    const MemoryFileSystem::State fresh = memory_.state();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        memory_.setState(fresh);
        std::optional<BackupInfo> installed;
        if (c.installedFirst) {
            installDonePayload first = install(ContractDefaultOptions);
            ASSERT_OK(first.Err);
            auto info = LoadAndValidateBackup(first.BackupFolder, true);
            ASSERT_OK(info);
            installed = *info;
        }
        const std::string link = kData + "\\" + c.link;
        memory_.removeTree(link);
        memory_.addFileLink(link, c.target);
        const auto targetBefore = tree(kMod);
        const auto storeBefore = tree(kStore);

        Status outcome;
        std::string log;
        if (c.restore) {
            restoreDonePayload restored = runRestore(kExeDir, *installed, kMod, lock());
            outcome = restored.Err;
            log = restored.LogPath;
            EXPECT_EQ(restored.BeforeRestore, "");
        } else {
            installDonePayload done = install(c.opts);
            outcome = done.Err;
            log = done.LogPath;
            EXPECT_EQ(done.BackupFolder, "");
        }
        ASSERT_ERR_TEXT(outcome, "reparse/junction path is not allowed: " + link);
        EXPECT_TRUE(outcome.error().hasKind(ErrorKind::ThroughLink));
        EXPECT_EQ(tree(kMod), targetBefore);
        EXPECT_EQ(tree(kStore), storeBefore);
        EXPECT_NE(log, "");
    }
}

// A file where the install must make a folder for its files is refused by name before the
// backup, for an install and for a restore.
TEST_F(OperationsInMemory, FileWhereAFolderMustBeIsRefusedBeforeTheBackup) {
    installDonePayload first = install(ContractDefaultOptions);
    ASSERT_OK(first.Err);
    auto backup = LoadAndValidateBackup(first.BackupFolder, true);
    ASSERT_OK(backup);
    memory_.removeTree(kData + "\\hd\\velmora_marker");
    const std::string file = kData + "\\hd\\velmora_marker";
    memory_.addFile(file, "not a folder");
    const auto targetBefore = tree(kMod);
    const auto storeBefore = tree(kStore);

    installDonePayload installed = install(ContractDefaultOptions);
    ASSERT_ERR_TEXT(installed.Err, "file destination parent is not a folder: " + file);
    EXPECT_TRUE(installed.Err.error().hasKind(ErrorKind::FileInPlaceOfFolder));
    restoreDonePayload restored = runRestore(kExeDir, *backup, kMod, lock());
    ASSERT_ERR_TEXT(restored.Err, "file destination parent is not a folder: " + file);
    EXPECT_EQ(tree(kMod), targetBefore);
    EXPECT_EQ(tree(kStore), storeBefore);
}

// A restore puts back a file whose folders are gone, making them; when a later entry fails, the
// rollback to the state before the restore takes those folders away again.
TEST_F(OperationsInMemory, FailedRestoreRemovesTheFoldersItMade) {
    memory_.addFile(kData + "\\" + kMarkerTexture, "the player's own texture");
    installDonePayload first = install(ContractDefaultOptions);
    ASSERT_OK(first.Err);
    auto backup = LoadAndValidateBackup(first.BackupFolder, true);
    ASSERT_OK(backup);
    memory_.removeTree(kData + "\\hd\\velmora_marker");
    const auto before = tree(kMod);

    // In the manifest's order the texture comes back (its folders made) before the beam assets
    // are deleted; deleting one of them fails.
    test::FaultyFileSystem faulty(memory_);
    faulty.failAt(FsOp::RemoveFile, 1, test::kIoDeviceError, "drop_light_red2.particles");
    ScopedFileSystem scoped(faulty);
    restoreDonePayload restored = runRestore(kExeDir, *backup, kMod, lock());
    ASSERT_FALSE(restored.Err.ok());
    EXPECT_TRUE(restored.Err.error().message().starts_with("restore failed and was rolled back: "))
        << restored.Err.error().message();
    EXPECT_GE(faulty.calls(FsOp::MakeDirectory, "velmora_marker"), 2);
    EXPECT_EQ(tree(kMod), before);
}

// A target typed with a short 8.3 name is the folder of its long name: the install records the
// long form, a restore typed short finds its backups, and a manifest that recorded short names
// is of the same folder. The system is asked for long names only for those outside paths, never
// for the paths the operations build from them (Windows looks up every element of a path on the
// disk for it).
TEST_F(OperationsInMemory, LongNamesAreAskedOnlyForPathsFromOutside) {
    const std::string typed = "C:\\Games\\D2R\\mods\\MYMOD~1";
    memory_.shortNames[MemoryFileSystem::key(typed)] = kMod;
    const std::string mpq = kMod + "\\MyMod.mpq";
    test::FaultyFileSystem counting(memory_);
    std::map<std::string, int> asked;
    counting.onCall = [&](FsOp op, const std::string& path) {
        if (op == FsOp::LongPath) ++asked[path];
    };
    ScopedFileSystem scoped(counting);
    const std::map<std::string, int> onlyTheTypedFolder = {{typed, 1}};

    InstallRequest r;
    r.Model = model_;
    r.Selected = typed;
    r.Opts = ContractDefaultOptions;
    installDonePayload done =
        runInstall(kExeDir, r, lock(), [](const InstallPlan&) -> Result<bool> { return true; });
    ASSERT_OK(done.Err);
    EXPECT_EQ(done.ModRoot, kMod);
    EXPECT_EQ(asked, onlyTheTypedFolder);
    auto backup = LoadAndValidateBackup(done.BackupFolder, true);
    ASSERT_OK(backup);
    EXPECT_EQ(backup->Manifest.DataRoot, kData);
    EXPECT_EQ(backup->Manifest.MPQRoot, mpq);

    asked.clear();
    restoreDonePayload restored = runRestore(kExeDir, *backup, typed, lock());
    ASSERT_OK(restored.Err);
    EXPECT_EQ(*memory_.fileData(kData + "\\" + kUrn), vanilla());
    EXPECT_EQ(asked, onlyTheTypedFolder);

    auto target = ResolveTarget(kMod, false);
    ASSERT_OK(target);
    BackupManifest recordedShort = backup->Manifest;
    recordedShort.DataRoot = typed + "\\MyMod.mpq\\data";
    recordedShort.MPQRoot = typed + "\\MyMod.mpq";
    EXPECT_OK(validateBackupTargetMatch(recordedShort, *target));
    recordedShort.DataRoot = "C:\\Games\\D2R\\mods\\OTHER~1\\MyMod.mpq\\data";
    EXPECT_ERR_TEXT(validateBackupTargetMatch(recordedShort, *target),
                    "backup dataRoot does not match selected target");
}

}  // namespace
}  // namespace trv
