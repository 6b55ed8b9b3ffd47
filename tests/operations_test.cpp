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
#include "plan.h"
#include "safety.h"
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

// A link to a folder on the way to a file the operation writes or deletes is refused before the
// backup, for an install and a restore alike: the backup would read through it, and the writes
// would land where it leads. One whose folder is gone reads as absent when followed; it is found
// all the same.
TEST_F(OperationsInMemory, LinkOnTheWayToADestinationIsRefusedBeforeTheBackup) {
    InstallOptions markerOff = ContractDefaultOptions;
    markerOff.SkullMarker = false;
    struct Case {
        const char* name;
        std::string link;  // under the data folder
        int installs;      // made before: 0, 1 (every option) or 2 (then the marker off)
        bool dangling;     // its folder is gone
        bool restore;      // the last install's backup restored, else an install
    };
    const Case kCases[] = {
        {"an install, a link whose folder is gone where the beam's folders will be made", "hd\\vfx",
         0, true, false},
        {"an install, a link above the beam's files", "hd\\vfx", 0, false, false},
        {"a restore, a link above files it deletes", "hd\\vfx", 1, false, true},
        {"a restore, a link whose folder is gone above files it writes back", "hd\\velmora_marker",
         2, true, true},
    };
    const MemoryFileSystem::State fresh = memory_.state();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        memory_.setState(fresh);
        std::optional<BackupInfo> backup;
        for (int i = 0; i < c.installs; ++i) {
            installDonePayload done = install(i == 0 ? ContractDefaultOptions : markerOff);
            ASSERT_OK(done.Err);
            auto info = LoadAndValidateBackup(done.BackupFolder, true);
            ASSERT_OK(info);
            backup = *info;
        }
        const std::string link = kData + "\\" + c.link;
        if (c.dangling) {
            memory_.removeTree(link);
            memory_.addDanglingFolderLink(link);
        } else {
            // The files below stay: the link leads to a folder that holds them.
            memory_.addFolder(link, test::kAttributeDirectory | test::kAttributeReparsePoint);
        }
        const auto targetBefore = tree(kMod);
        const auto storeBefore = tree(kStore);

        Status outcome;
        if (c.restore) {
            restoreDonePayload restored = runRestore(kExeDir, *backup, kMod, lock());
            outcome = restored.Err;
            EXPECT_EQ(restored.BeforeRestore, "");
        } else {
            installDonePayload done = install(ContractDefaultOptions);
            outcome = done.Err;
            EXPECT_EQ(done.BackupFolder, "");
        }
        ASSERT_ERR_TEXT(outcome, "reparse/junction path is not allowed: " + link);
        EXPECT_TRUE(outcome.error().hasKind(ErrorKind::ThroughLink));
        EXPECT_EQ(tree(kMod), targetBefore);
        EXPECT_EQ(tree(kStore), storeBefore);
    }
}

// The folders the probe for writing looks at are found the same way: a link whose folder is gone
// is not passed by.
TEST_F(OperationsInMemory, WriteProbeDoesNotPassALinkWhoseFolderIsGone) {
    auto target = ResolveTarget(kMod, false);
    ASSERT_OK(target);
    const std::string link = kData + "\\hd\\vfx";
    memory_.addDanglingFolderLink(link);
    const std::vector<SnapshotEntry> paths = {
        SnapshotEntry{"data", "hd/vfx/colorlight/red2.texture", false, 0, ""}};
    test::FaultyFileSystem watched(memory_);
    ScopedFileSystem scoped(watched);
    EXPECT_ERR_TEXT(ProbeWritableFolders(kExeDir, *target, paths),
                    "reparse/junction path is not allowed: " + link);
    EXPECT_EQ(watched.calls(FsOp::ProbeWrite), 0);
}

// The plan question may stay open for minutes. A link put meanwhile in place of a file the
// install writes, to a file of the same bytes, leaves the target's snapshot as it was: the
// destinations are checked again before the backup.
TEST_F(OperationsInMemory, LinkPutInPlaceWhileTheQuestionIsOpenIsRefusedBeforeTheBackup) {
    const std::string unit = kData + "\\" + kUrn;
    const std::string elsewhere = "C:\\Elsewhere\\unit.json";
    ASSERT_EQ(*memory_.fileData(elsewhere), vanilla());
    const auto storeBefore = tree(kStore);
    InstallRequest r;
    r.Model = model_;
    r.Selected = kMod;
    r.Opts = ContractDefaultOptions;
    installDonePayload done =
        runInstall(kExeDir, r, lock(), [&](const InstallPlan&) -> Result<bool> {
            memory_.removeTree(unit);
            memory_.addFileLink(unit, elsewhere);
            return true;
        });
    ASSERT_ERR_TEXT(done.Err, "reparse/junction path is not allowed: " + unit);
    EXPECT_TRUE(done.Err.error().hasKind(ErrorKind::LinkedFile));
    EXPECT_EQ(done.BackupFolder, "");
    EXPECT_EQ(tree(kStore), storeBefore);
    EXPECT_EQ(*memory_.fileData(elsewhere), vanilla());
}

// The backup store and the target on one volume need room for the backup and the writes
// together, however the target's folder is reached: a drive made with subst, a network path to a
// share of the same drive. Volumes that cannot be told apart count as one.
TEST_F(OperationsInMemory, FreeSpaceOfOneVolumeReachedByAnotherRoot) {
    auto target = ResolveTarget(kMod, false);
    ASSERT_OK(target);
    auto plan = BuildInstallPlan(*model_, *target, ContractDefaultOptions);
    ASSERT_OK(plan);
    uint64_t writes = 0;
    for (const PlannedWrite& w : plan->Writes) writes += 2 * w.Data.size();
    const uint64_t unit = vanilla().size();
    const uint64_t margin = uint64_t{16} * 1024 * 1024;
    const std::string shortOfBoth = "insufficient free space on target volume: need about " +
                                    std::to_string(2 * unit + writes + margin) + " bytes";
    struct Case {
        const char* name;
        std::string volume;    // where the mod's "Games" folder is reached
        std::string identity;  // that volume's, "" for one of its own
        bool unavailable;      // no volume can be told
        std::string error;     // "" when the install goes through
    };
    const Case kCases[] = {
        {"another drive", "X:", "", false, ""},
        {"a drive made with subst from a folder of C:", "X:", "volume c:", false, shortOfBoth},
        {"a network path to a share of C:", "\\\\pc\\c$", "volume c:", false, shortOfBoth},
        {"volumes that cannot be told apart", "X:", "", true, shortOfBoth},
    };
    const MemoryFileSystem::State fresh = memory_.state();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        memory_.setState(fresh);
        const std::string mod = joinPath(c.volume + "\\", "Games\\D2R\\mods\\MyMod");
        memory_.addFile(joinPath(mod, "MyMod.mpq\\data\\" + kUrn), vanilla());
        memory_.volumeIdentities.clear();
        if (!c.identity.empty())
            memory_.volumeIdentities[MemoryFileSystem::key(c.volume)] = c.identity;
        memory_.volumeIdentityUnavailable = c.unavailable;
        // Enough for the backup or for the writes, not for both.
        memory_.freeBytes = unit + writes + margin;
        InstallRequest r;
        r.Model = model_;
        r.Selected = mod;
        r.Opts = ContractDefaultOptions;
        installDonePayload done =
            runInstall(kExeDir, r, lock(), [](const InstallPlan&) -> Result<bool> { return true; });
        if (c.error.empty()) {
            EXPECT_OK(done.Err);
        } else {
            EXPECT_ERR_TEXT(done.Err, c.error);
            EXPECT_EQ(done.BackupFolder, "");
        }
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

// Whether a failure came before the target was changed is marked where the operation stood:
// every refusal before the apply (resolution, the lock, the plan question, the backup) carries
// the mark, a failed apply never does. The fault loop checks the same of every faulted run.
TEST_F(OperationsInMemory, FailuresBeforeTheApplyAreMarked) {
    installDonePayload first = install(ContractDefaultOptions);
    ASSERT_OK(first.Err);
    auto backup = LoadAndValidateBackup(first.BackupFolder, true);
    ASSERT_OK(backup);
    const MemoryFileSystem::State installed = memory_.state();
    const TargetLock busy = [](const std::string&, const std::function<Status()>&) -> Status {
        return Error("target is busy: held").withKind(ErrorKind::TargetBusy);
    };
    auto installWith = [&](std::string selected, const TargetLock& lock, const ConfirmPlan& confirm,
                           InstallOptions opts) {
        InstallRequest r;
        r.Model = model_;
        r.Selected = std::move(selected);
        r.Opts = opts;
        return runInstall(kExeDir, r, lock, confirm).Err;
    };
    const ConfirmPlan yes = [](const InstallPlan&) -> Result<bool> { return true; };
    const ConfirmPlan unseen = [](const InstallPlan&) -> Result<bool> {
        return Error("not shown").withKind(ErrorKind::PlanNotShown);
    };
    InstallOptions markerOff = ContractDefaultOptions;
    markerOff.SkullMarker = false;
    struct Case {
        const char* name;
        std::function<Status()> run;
        std::function<void(test::FaultyFileSystem&)> fault;
        bool before;
    };
    const Case cases[] = {
        {"install: no target typed", [&] { return installWith(" ", lock(), yes, markerOff); },
         nullptr, true},
        {"install: the target busy", [&] { return installWith(kMod, busy, yes, markerOff); },
         nullptr, true},
        {"install: the plan not shown",
         [&] { return installWith(kMod, lock(), unseen, markerOff); }, nullptr, true},
        {"install: the backup fails", [&] { return installWith(kMod, lock(), yes, markerOff); },
         [](test::FaultyFileSystem& f) { f.failAt(FsOp::OpenWrite, 1, 1359, "backups"); }, true},
        {"install: thrown before the apply",
         [&] { return installWith(kMod, lock(), yes, markerOff); },
         [](test::FaultyFileSystem& f) { f.throwAt(FsOp::OpenRead, 1, "ice_cave"); }, true},
        {"install: the apply fails", [&] { return installWith(kMod, lock(), yes, markerOff); },
         [](test::FaultyFileSystem& f) { f.failAt(FsOp::RemoveFile, 1, 1359, "velmora"); }, false},
        {"restore: not a mod folder",
         [&] { return runRestore(kExeDir, *backup, kData + "\\hd", lock()).Err; }, nullptr, true},
        {"restore: the target busy", [&] { return runRestore(kExeDir, *backup, kMod, busy).Err; },
         nullptr, true},
        {"restore: its backup fails",
         [&] { return runRestore(kExeDir, *backup, kMod, lock()).Err; },
         [](test::FaultyFileSystem& f) { f.failAt(FsOp::OpenWrite, 1, 1359, "backups"); }, true},
        {"restore: writing back fails",
         [&] { return runRestore(kExeDir, *backup, kMod, lock()).Err; },
         [](test::FaultyFileSystem& f) { f.failAt(FsOp::RemoveFile, 1, 1359, "drop_light"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_.setState(installed);
        test::FaultyFileSystem faulty(memory_);
        if (c.fault) c.fault(faulty);
        ScopedFileSystem scoped(faulty);
        const Status err = c.run();
        ASSERT_FALSE(err.ok());
        EXPECT_EQ(err.error().hasKind(ErrorKind::BeforeApply), c.before) << err.error().message();
        EXPECT_EQ(err.error().hasKind(ErrorKind::RolledBack), !c.before) << err.error().message();
    }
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
    EXPECT_EQ(done.Target.ModRoot, kMod);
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
