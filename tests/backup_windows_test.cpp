/*
 * Runs backup, validation, scan and rollback against folders on a Windows disk, set up afresh
 * through the shared target fixture. Faults and races come from file systems derived from
 * FaultyFileSystem; these are installed just around the call under test, so that preparation and
 * checks see the disk as it is. Listings of the target taken before and after show that a backup,
 * or a refused rollback, leaves it alone. Damaged backups are made by creating a good one and then
 * changing its files or its manifest.
 */
#include "backup.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs.h"
#include "install.h"
#include "safety.h"
#include "sha256.h"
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
using test::fileContent;
using test::kMarkerParticles;
using test::kMarkerTexture;
using test::kUrn;
using test::pathExists;
using test::treeListing;
using test::writeFile;

// The marker texts are compared whole, the carriage return and line feed at the end included.
constexpr std::string_view kIncompleteText =
    "Backup is incomplete. Do not restore from this folder.\r\n";
constexpr std::string_view kCompleteText = "Complete backup. Never delete automatically.\r\n";
// Carries Windows line ends, a comment that strict JSON does not allow, and Korean. A copy that
// parsed the text or converted its line ends would differ in size and hash.
const std::string kUrnBytes = "{\r\n  \"name\": \"ice_cave_evil_urn\" // 항아리\r\n}\r\n";
const std::string kModInfo = "{\"name\":\"Toravin\"}";

class BackupTest : public test::TargetFixture {
protected:
    // The urn unit and modinfo.json exist; the marker particles do not.
    void putTargetFiles() {
        put("data", kUrn, kUrnBytes);
        put("mpq", "modinfo.json", kModInfo);
    }
    // Names three paths of which putTargetFiles creates two, so a usual backup records an absent
    // file too. The order is that of the manifest's entries, and the validation cases rely on it:
    // 0 is the urn, 1 the absent particles, 2 modinfo.json.
    std::vector<SnapshotEntry> specs() const {
        return {affectedPath("data", kUrn), affectedPath("data", kMarkerParticles),
                affectedPath("mpq", "modinfo.json")};
    }
    // Copies lie under files, then the scope, then the relative path. The manifest names the same
    // place with forward slashes and without the backup folder.
    std::string urnCopy(const std::string& folder) const {
        return folder + "\\files\\data\\hd\\objects\\destructibles\\ice_cave_evil_urn.json";
    }
};

// Spells the fixed values as literals, so that a change of a constant shows up as a difference
// from the expected manifest. The entries are left for the caller to fill.
BackupManifest manifestHeader(const Target& t, std::string createdAt) {
    BackupManifest m;
    m.Version = 1;
    m.InstallerFamilyID = "toravin.d2r.velmora-marker";
    m.App = "Toravin - Velmora 표식 자동 인스톨러";
    m.AppVersion = "1.0.1";
    m.ModName = "Toravin - Velmora 표식";
    m.ModVersion = "1.0.1";
    m.Kind = "BeforeInstall";
    m.CreatedAt = std::move(createdAt);
    m.DataRoot = t.DataRoot;
    m.MPQRoot = t.MPQRoot;
    m.TargetMode = "mod";
    m.NeverDeleteAutomatically = true;
    return m;
}

// Follows one good backup through everything it leaves: the returned manifest, the files on disk,
// the complete list of names, and the validation that a later restore depends on.
TEST_F(BackupTest, CopiesEveryExistingFileAndRecordsEveryPath) {
    putTargetFiles();
    put("data", kMarkerTexture, "");  // an empty file is backed up as an empty copy
    // Kept for comparison after the call, since a backup may only read the target.
    const auto targetBefore = treeListing(target_.ModRoot);

    CreatedBackup b =
        CreateBackup(exeDir_, target_, "BeforeInstall",
                     {affectedPath("data", kUrn), affectedPath("data", kMarkerParticles),
                      affectedPath("data", kMarkerTexture), affectedPath("mpq", "modinfo.json")});
    ASSERT_OK(b.Err);
    EXPECT_EQ(b.Folder, store() + "\\20250304_210709_BeforeInstall");
    EXPECT_EQ(treeListing(target_.ModRoot), targetBefore);

    BackupManifest want = manifestHeader(target_, "2025-03-04T21:07:09+09:00");
    // The empty texture and the absent particles both have size 0. What tells them apart is
    // existed, together with the hash of empty content and a copy's path for the texture; a
    // restore writes the one and deletes the other.
    want.Entries = {
        {"data", std::string(kUrn), true, static_cast<int64_t>(kUrnBytes.size()),
         sha256Bytes(kUrnBytes), "files/data/hd/objects/destructibles/ice_cave_evil_urn.json"},
        {"data", std::string(kMarkerParticles), false, 0, "", ""},
        {"data", std::string(kMarkerTexture), true, 0, sha256Bytes(""),
         "files/data/hd/velmora_marker/textures/velmora.texture"},
        {"mpq", "modinfo.json", true, static_cast<int64_t>(kModInfo.size()), sha256Bytes(kModInfo),
         "files/mpq/modinfo.json"},
    };
    EXPECT_EQ(b.Manifest, want);
    // The file must equal the encoding of the expected manifest byte for byte, so the record on
    // disk and the one returned cannot drift apart.
    EXPECT_EQ(fileContent(b.Folder + "\\manifest.json"), *encodeManifest(want));
    EXPECT_EQ(fileContent(b.Folder + "\\BACKUP_COMPLETE.txt"), std::string(kCompleteText));
    EXPECT_EQ(fileContent(urnCopy(b.Folder)), kUrnBytes);
    EXPECT_EQ(
        fileContent(b.Folder + "\\files\\data\\hd\\velmora_marker\\textures\\velmora.texture"), "");
    EXPECT_EQ(fileContent(b.Folder + "\\files\\mpq\\modinfo.json"), kModInfo);

    // Compares all names, not just the expected files. This shows that the incomplete marker is
    // gone and that the absent particles left no copy and no empty folder behind.
    std::set<std::string> names;
    for (const auto& [rel, what] : treeListing(b.Folder)) names.insert(rel);
    EXPECT_EQ(names, (std::set<std::string>{
                         "BACKUP_COMPLETE.txt",
                         "files",
                         "files\\data",
                         "files\\data\\hd",
                         "files\\data\\hd\\objects",
                         "files\\data\\hd\\objects\\destructibles",
                         "files\\data\\hd\\objects\\destructibles\\ice_cave_evil_urn.json",
                         "files\\data\\hd\\velmora_marker",
                         "files\\data\\hd\\velmora_marker\\textures",
                         "files\\data\\hd\\velmora_marker\\textures\\velmora.texture",
                         "files\\mpq",
                         "files\\mpq\\modinfo.json",
                         "manifest.json",
                     }));

    // Reads the folder back from disk, which also checks the marker files and hashes the copies
    // again.
    auto info = LoadAndValidateBackup(b.Folder, true);
    ASSERT_OK(info);
    EXPECT_TRUE(info->Valid);
    EXPECT_EQ(info->Folder, b.Folder);
    EXPECT_EQ(info->Manifest, want);
    EXPECT_EQ(info->Label, "20250304_210709_BeforeInstall | 1.0.1 | " + target_.DataRoot);
}

// A backup of nothing is still a complete backup: it has a manifest whose entries are null, and
// validation accepts it.
TEST_F(BackupTest, NoSpecsGiveNullEntries) {
    CreatedBackup b = CreateBackup(exeDir_, target_, "BeforeRestore", {});
    ASSERT_OK(b.Err);
    EXPECT_EQ(b.Folder, store() + "\\20250304_210709_BeforeRestore");
    // A missing manifest turns into empty text here, which fails the check without reading an
    // empty optional.
    EXPECT_TRUE(fileContent(b.Folder + "\\manifest.json")
                    .value_or("")
                    .ends_with("\"neverDeleteAutomatically\": true,\n  \"entries\": null\n}\n"));
    EXPECT_OK(LoadAndValidateBackup(b.Folder, true));
}

// Folder names resolve to a second, so equal names get a counter. It runs for each kind on its
// own: the BeforeRestore folder needs no suffix, and the BeforeInstall made after it goes on with
// _02.
TEST_F(BackupTest, BackupsWithinOneSecondCountOnAndAZeroOffsetIsZ) {
    // With an offset of 0 minutes the creation time ends in Z, where the tests with 540 minutes
    // get +09:00.
    clock_.set({2025, 3, 4, 21, 7, 9, 0});
    std::vector<std::string> names;
    for (std::string_view kind :
         {"BeforeInstall", "BeforeInstall", "BeforeRestore", "BeforeInstall"}) {
        CreatedBackup b = CreateBackup(exeDir_, target_, kind, {});
        ASSERT_OK(b.Err);
        EXPECT_EQ(b.Manifest.CreatedAt, "2025-03-04T21:07:09Z");
        names.push_back(baseName(b.Folder));
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "20250304_210709_BeforeInstall", "20250304_210709_BeforeInstall_01",
                         "20250304_210709_BeforeRestore", "20250304_210709_BeforeInstall_02"}));
}

// Names of the fixed second's BeforeInstall folders up to counter `takenUpTo` are taken.
class TakenNames : public FaultyFileSystem {
public:
    explicit TakenNames(int takenUpTo) : takenUpTo_(takenUpTo) {}
    // Answers for the taken names without making up to a thousand folders on disk. Other paths go
    // through to the real call.
    Status createDirectory(const std::string& path) override {
        const std::string name = baseName(path);
        const std::string first = "20250304_210709_BeforeInstall";
        // The number is parsed only when an underscore follows the name, since std::stoi throws on
        // text that does not start with a number. With a limit of 99, _01 gives 1 and is refused,
        // while _100 gives 100 and is created.
        if (name == first || (name.starts_with(first + "_") &&
                              std::stoi(name.substr(first.size() + 1)) <= takenUpTo_)) {
            // This error code is what sends the backup on to the next name. Another code ends the
            // attempt, as the case of a backup folder that cannot be created shows.
            return Error("mkdir " + path + ": taken", kErrorAlreadyExists);
        }
        return FaultyFileSystem::createDirectory(path);
    }

private:
    int takenUpTo_;
};

// Another installer (in another logon session, so not kept off by the mutexes) makes the same
// folder between our look and our creation: the folder it made is not shared.
class FolderMadeMeanwhile : public FaultyFileSystem {
public:
    explicit FolderMadeMeanwhile(std::string folder) : folder_(std::move(folder)) {}
    // Goes on denying the folder even after it was made, so looking first cannot help. Only the
    // creation call itself can tell that the name is taken.
    Result<FileStatus> lstat(const std::string& path) override {
        if (path == folder_) return Error("lstat " + path + ": not yet", kErrorFileNotFound);
        return FaultyFileSystem::lstat(path);
    }
    // Both ways of creating a folder are covered. A call that accepts a folder already there would
    // succeed and share it, and the test would then find our files among theirs.
    Status createDirectories(const std::string& path) override {
        makeTheirs(path);
        return FaultyFileSystem::createDirectories(path);
    }
    Status createDirectory(const std::string& path) override {
        makeTheirs(path);
        return FaultyFileSystem::createDirectory(path);
    }

private:
    // Puts the other installer's file in place just before the real creation call runs, so that
    // call meets a folder which already exists.
    void makeTheirs(const std::string& path) {
        // Acts on the first request for this one folder only; the _01 folder that the backup turns
        // to next is left alone.
        if (path != folder_ || made_) return;
        made_ = true;
        writeFile(folder_ + "\\theirs.txt", "another installer's backup");
    }
    std::string folder_;
    bool made_ = false;
};

TEST_F(BackupTest, FolderMadeByAnotherInstallerMeanwhileIsNotShared) {
    const std::string theirs = store() + "\\20250304_210709_BeforeInstall";
    put("data", kUrn, "urn");
    FolderMadeMeanwhile fs(theirs);
    // Declared outside the scope below, so that the result outlives the substitute file system.
    // The checks have to run without it, because it would still deny that their folder exists.
    CreatedBackup b;
    {
        ScopedFileSystem scoped(fs);
        b = CreateBackup(exeDir_, target_, "BeforeInstall", {affectedPath("data", kUrn)});
    }
    ASSERT_OK(b.Err);
    EXPECT_EQ(b.Folder, theirs + "_01");
    // Their folder holds only what they put there.
    EXPECT_EQ(treeListing(theirs).size(), 1u);
    EXPECT_EQ(fileContent(theirs + "\\theirs.txt"), "another installer's backup");
    EXPECT_OK(LoadAndValidateBackup(b.Folder, true));
}

// The counter is padded to two digits but not limited to them. After _999 the backup gives up with
// an error and returns no folder.
TEST_F(BackupTest, CounterGrowsPastTwoDigitsAndEnds) {
    {
        // The plain name and _01 to _99 are refused, so the first free name is _100.
        TakenNames fs(99);
        ScopedFileSystem scoped(fs);
        CreatedBackup b = CreateBackup(exeDir_, target_, "BeforeInstall", {});
        ASSERT_OK(b.Err);
        EXPECT_EQ(b.Folder, store() + "\\20250304_210709_BeforeInstall_100");
    }
    {
        TakenNames fs(999);
        ScopedFileSystem scoped(fs);
        CreatedBackup b = CreateBackup(exeDir_, target_, "BeforeInstall", {});
        EXPECT_ERR_TEXT(b.Err, "no free backup folder name: " + store() +
                                   "\\20250304_210709_BeforeInstall and _01 to _999 exist");
        EXPECT_EQ(b.Folder, "");
        // The backup folder must be made by the call that fails on an existing folder. Using
        // createDirectories for it would lose the only sign that someone else owns the name.
        EXPECT_EQ(fs.calls(FsOp::CreateDirectories, "_BeforeInstall"), 0);
    }
}

// What a failed backup leaves in its folder.
enum class Left {
    NoFolder,      // no folder result, no backup folder
    EmptyFolder,   // the folder, nothing in it
    BeingCreated,  // incomplete marker (and maybe copies)
    Manifest,      // incomplete marker and manifest
    BothMarkers,   // incomplete marker, manifest and complete marker
};

// Makes each step of a backup fail in turn. The target must stay as it was, and the folder must be
// left in a state that validation refuses, so that half a backup is not taken for a whole one.
TEST_F(BackupTest, EveryFailingStepLeavesTheTargetAndAKnownFolderState) {
    struct Case {
        const char* name;
        // Null where the input alone causes the failure, such as a wrong kind or scope.
        std::function<void(FaultyFileSystem&)> inject;
        std::string error;
        Left left;
        int entries = -1;  // entries of the returned manifest; -1: no manifest started
        std::string kind = "BeforeInstall";
        std::vector<SnapshotEntry> extraSpecs = {};  // before the usual ones
    };
    const std::string urnPath = pathOf("data", kUrn);
    const std::string folder = store() + "\\20250304_210709_BeforeInstall";
    // Builds the injector for one operation on paths containing the given text. The values are
    // captured by copy, because the returned function runs long after the arguments are gone.
    auto fail = [](FsOp op, uint32_t code, std::string pathContains) {
        return [=](FaultyFileSystem& f) { f.failAt(op, 1, code, pathContains); };
    };
    // The cases follow the steps of a backup: kind, store, folder, incomplete marker, the entries
    // one by one, manifest, complete marker, removal of the incomplete marker. The entry count
    // shows how far it got: if the copy of modinfo.json fails, the urn and the absent particles
    // are recorded, which makes 2; once all are recorded it is 3.
    const Case kCases[] = {
        {"kind in other case", nullptr, "invalid backup kind: beforeinstall", Left::NoFolder, -1,
         "beforeinstall"},
        {"store cannot be created", fail(FsOp::CreateDirectories, 5, "\\backups"),
         "mkdir " + store() + ": injected failure", Left::NoFolder},
        {"store is a reparse point",
         [](FaultyFileSystem& f) { f.reportAttributes(0x410, "\\backups"); },
         "reparse/junction path is not allowed: " + store(), Left::NoFolder},
        {"backup folder cannot be created", fail(FsOp::MakeDirectory, 5, "_BeforeInstall"),
         "mkdir " + folder + ": injected failure", Left::NoFolder},
        {"incomplete marker cannot be written",
         fail(FsOp::OpenWrite, test::kIoDeviceError, "BACKUP_INCOMPLETE"),
         "open " + folder + "\\BACKUP_INCOMPLETE.txt: injected failure", Left::EmptyFolder},
        {"scope in other case",
         nullptr,
         "unknown scope: Data",
         Left::BeingCreated,
         0,
         "BeforeInstall",
         {affectedPath("Data", kUrn)}},
        {"path traversal",
         nullptr,
         "path traversal is not allowed: hd/../x",
         Left::BeingCreated,
         0,
         "BeforeInstall",
         {affectedPath("data", "hd/../x")}},
        {"affected path is a folder",
         nullptr,
         "affected target is not a regular file: " + pathOf("data", "hd"),
         Left::BeingCreated,
         0,
         "BeforeInstall",
         {affectedPath("data", "hd")}},
        {"status query fails", fail(FsOp::Stat, 5, urnPath),
         "stat " + urnPath + ": injected failure", Left::BeingCreated, 0},
        {"target cannot be hashed", fail(FsOp::OpenRead, test::kIoDeviceError, urnPath),
         "open " + urnPath + ": injected failure", Left::BeingCreated, 0},
        {"target cannot be read", fail(FsOp::Read, 23, urnPath),
         "read " + urnPath + ": injected failure", Left::BeingCreated, 0},
        {"copy folder cannot be created", fail(FsOp::CreateDirectories, 5, "\\files\\"),
         "mkdir " + folder + "\\files\\data\\hd\\objects\\destructibles: injected failure",
         Left::BeingCreated, 0},
        {"copy cannot be flushed", fail(FsOp::Flush, 29, "\\files\\"),
         "sync " + urnCopy(folder) + ": injected failure", Left::BeingCreated, 0},
        {"copy differs from the target file",
         [](FaultyFileSystem& f) { f.corruptAt(FsOp::OpenWrite, 1, "\\files\\"); },
         "backup verification failed: " + std::string(kUrn), Left::BeingCreated, 0},
        {"second copy fails after the first",
         fail(FsOp::OpenWrite, test::kIoDeviceError, "\\files\\mpq"),
         "open " + folder + "\\files\\mpq\\modinfo.json: injected failure", Left::BeingCreated, 2},
        {"manifest cannot be written", fail(FsOp::OpenWrite, test::kIoDeviceError, "manifest.json"),
         "open " + folder + "\\manifest.json: injected failure", Left::BeingCreated, 3},
        {"complete marker cannot be written",
         fail(FsOp::OpenWrite, test::kIoDeviceError, "BACKUP_COMPLETE"),
         "open " + folder + "\\BACKUP_COMPLETE.txt: injected failure", Left::Manifest, 3},
        {"incomplete marker cannot be removed",
         fail(FsOp::RemoveFile, test::kIoDeviceError, "BACKUP_INCOMPLETE"),
         "remove " + folder + "\\BACKUP_INCOMPLETE.txt: injected failure", Left::BothMarkers, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Without the old store each case gets the folder name without a counter, which the
        // expected messages contain.
        test::removeTree(store());
        putTargetFiles();
        const auto targetBefore = treeListing(target_.ModRoot);
        // The bad path goes first, so it is met before any entry is recorded and the count stays
        // 0.
        std::vector<SnapshotEntry> specs = c.extraSpecs;
        for (const SnapshotEntry& s : this->specs()) specs.push_back(s);

        // Kept outside the block so that the fault ends with the call, and the checks below read
        // the disk without it.
        CreatedBackup b;
        {
            FaultyFileSystem faulty;
            if (c.inject) c.inject(faulty);
            ScopedFileSystem scoped(faulty);
            b = CreateBackup(exeDir_, target_, c.kind, specs);
        }
        EXPECT_ERR_TEXT(b.Err, c.error);
        EXPECT_EQ(treeListing(target_.ModRoot), targetBefore);

        if (c.left == Left::NoFolder) {
            EXPECT_EQ(b.Folder, "");
            EXPECT_FALSE(pathExists(folder));
            continue;
        }
        EXPECT_EQ(b.Folder, folder);
        if (c.entries < 0) {
            EXPECT_EQ(b.Manifest, BackupManifest{});
        } else {
            EXPECT_EQ(b.Manifest.Kind, "BeforeInstall");
            EXPECT_EQ(b.Manifest.Entries.size(), static_cast<size_t>(c.entries));
        }
        // The incomplete marker is the first thing written into the folder and the last thing
        // removed. Of the states checked here, it is absent only where writing it was itself the
        // failure.
        const bool incomplete = c.left != Left::EmptyFolder;
        // nullopt stands for a missing file, which is not the same as one with empty content.
        EXPECT_EQ(fileContent(folder + "\\BACKUP_INCOMPLETE.txt"),
                  incomplete ? std::optional<std::string>(kIncompleteText) : std::nullopt);
        EXPECT_EQ(pathExists(folder + "\\manifest.json"),
                  c.left == Left::Manifest || c.left == Left::BothMarkers);
        EXPECT_EQ(pathExists(folder + "\\BACKUP_COMPLETE.txt"), c.left == Left::BothMarkers);
        if (c.left == Left::EmptyFolder) {
            EXPECT_TRUE(treeListing(folder).empty());
        } else {
            // A folder with both markers is refused although its manifest and copies are finished.
            // The other states lack the complete marker, and that is what the message reports even
            // while the incomplete one is there.
            EXPECT_ERR_TEXT(LoadAndValidateBackup(folder, true), c.left == Left::BothMarkers
                                                                     ? "incomplete marker present"
                                                                     : "complete marker missing");
        }
    }
}

// Writes the manifest of `folder` anew.
void rewriteManifest(const std::string& folder, const BackupManifest& m) {
    auto encoded = encodeManifest(m);
    ASSERT_OK(encoded);
    writeFile(folder + "\\manifest.json", *encoded);
}

// Changes ASCII letters, which is enough for the paths and hex digits here. The cast to unsigned
// char is needed because std::toupper is undefined for negative values other than EOF.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Damages a fresh backup in one way per case and expects validation and rollback to refuse it with
// the same message. Accepted variants sit among them to show where the rules end.
TEST_F(BackupTest, ValidationRefusesDamagedBackupsAndRollbackWritesNothing) {
    struct Case {
        const char* name;
        // May change files in the folder, the manifest record, or both. A changed record is
        // written back by the loop afterwards.
        std::function<void(const std::string& folder, BackupManifest& m)> change;
        std::string error;  // "" when accepted
    };
    const std::string urnKey = "data:" + std::string(kUrn);
    // An entry for a file that did not exist, naming the urn unit (which did) in another form.
    auto urnAbsentAs = [](std::string rel) {
        // Captures the path by copy, since the returned function runs after urnAbsentAs has ended.
        return [rel](const std::string&, BackupManifest& m) {
            m.Entries.push_back({"data", rel, false, 0, "", ""});
        };
    };
    const std::string urn(kUrn);
    const std::string urnBackslashed = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";
    // The substr(3) calls below cut off "hd/" so that another form of that step can be put in its
    // place. The two cases with an escaping backupFile differ in their entry: the path is checked
    // for the urn, which existed, and not used for the particles, which have no copy.
    const Case kCases[] = {
        {"as made", [](const std::string&, BackupManifest&) {}, ""},
        {"both markers",
         [](const std::string& f, BackupManifest&) {
             // The complete marker stays beside it, so this shows that the incomplete marker alone
             // is enough for a refusal.
             writeFile(f + "\\BACKUP_INCOMPLETE.txt", kIncompleteText);
         },
         "incomplete marker present"},
        {"neither marker",
         [](const std::string& f, BackupManifest&) {
             ASSERT_NE(DeleteFileW(widen(f + "\\BACKUP_COMPLETE.txt").c_str()), 0);
         },
         "complete marker missing"},
        {"manifest not JSON",
         [](const std::string& f, BackupManifest&) {
             // Changes the file and leaves the record as it was, so the loop does not write a good
             // manifest over it. The brace that follows the comma is byte 13, counted from zero.
             writeFile(f + "\\manifest.json", "{\"version\":1,}");
         },
         "manifest is not valid JSON: invalid character '}' looking for beginning of object key "
         "string at offset 13"},
        {"version 2", [](const std::string&, BackupManifest& m) { m.Version = 2; },
         "backup family/version mismatch"},
        {"family in other case",
         [](const std::string&, BackupManifest& m) {
             m.InstallerFamilyID = "Toravin.d2r.velmora-marker";
         },
         "backup family/version mismatch"},
        {"target mode MOD", [](const std::string&, BackupManifest& m) { m.TargetMode = "MOD"; },
         "unsupported targetMode: MOD"},
        {"target mode first-install",
         [](const std::string&, BackupManifest& m) { m.TargetMode = "first-install"; }, ""},
        {"target mode mod-root",
         [](const std::string&, BackupManifest& m) { m.TargetMode = "mod-root"; }, ""},
        {"blank data root", [](const std::string&, BackupManifest& m) { m.DataRoot = "   "; },
         "manifest dataRoot missing"},
        {"no data root", [](const std::string&, BackupManifest& m) { m.DataRoot.clear(); },
         "manifest dataRoot missing"},
        {"scope in other case",
         [](const std::string&, BackupManifest& m) { m.Entries[1].Scope = "MPQ"; },
         "invalid backup scope: MPQ"},
        {"path with ..",
         [](const std::string&, BackupManifest& m) { m.Entries[1].RelPath = "hd/../../x"; },
         "path traversal is not allowed: hd/../../x"},
        {"absolute path",
         [](const std::string&, BackupManifest& m) { m.Entries[1].RelPath = "C:\\x.json"; },
         "absolute path is not allowed: C:/x.json"},
        {"duplicate entry",
         [](const std::string&, BackupManifest& m) { m.Entries.push_back(m.Entries[0]); },
         "duplicate manifest entry: " + urnKey},
        {"urn unit in upper case", urnAbsentAs(upper(urn)),
         "duplicate manifest entry: data:" + upper(urn)},
        {"urn unit with a doubled slash", urnAbsentAs("hd//" + urn.substr(3)),
         "duplicate manifest entry: data:hd//" + urn.substr(3)},
        {"urn unit with a dot segment", urnAbsentAs("hd/./" + urn.substr(3)),
         "duplicate manifest entry: data:hd/./" + urn.substr(3)},
        {"urn unit after a space", urnAbsentAs(" " + urn),
         "duplicate manifest entry: data: " + urn},
        {"urn unit with backslashes", urnAbsentAs(urnBackslashed),
         "duplicate manifest entry: data:" + urnBackslashed},
        {"same path in both scopes",
         [](const std::string&, BackupManifest& m) {
             // Each scope has its own root, so one relative path names two different files and is
             // no duplicate.
             m.Entries.push_back({"mpq", std::string(kUrn), false, 0, "", ""});
         },
         ""},
        {"backup file escaping the folder, existed",
         [](const std::string&, BackupManifest& m) { m.Entries[0].BackupFile = "../outside.json"; },
         "invalid backup file path: path traversal is not allowed: ../outside.json"},
        {"backup file escaping the folder, not existed",
         [](const std::string&, BackupManifest& m) { m.Entries[1].BackupFile = "../outside.json"; },
         ""},
        {"copy altered by one byte",
         [&](const std::string& f, BackupManifest&) {
             std::string bytes = kUrnBytes;
             // Byte 3 is the space after the first line end; flipping its lowest bit makes it an
             // exclamation mark. The length is unchanged, so the hash alone has to notice.
             bytes[3] ^= 1;
             writeFile(urnCopy(f), bytes);
         },
         "backup hash/size mismatch: " + std::string(kUrn)},
        {"hash in upper case",
         [](const std::string&, BackupManifest& m) {
             // The hash is compared as text, so the same value in capitals counts as a mismatch.
             m.Entries[0].SHA256 = upper(m.Entries[0].SHA256);
         },
         "backup hash/size mismatch: " + std::string(kUrn)},
        {"size off by one", [](const std::string&, BackupManifest& m) { m.Entries[2].Size += 1; },
         "backup hash/size mismatch: modinfo.json"},
    };
    putTargetFiles();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an undamaged backup of its own, not from what the last one
        // spoiled.
        test::removeTree(store());
        const std::string folder = backUp(specs());
        ASSERT_FALSE(folder.empty());
        // Starts from the manifest on disk, so the record handed to the case is the one that
        // validation will read.
        auto decoded = decodeManifest(fileContent(folder + "\\manifest.json").value_or(""));
        ASSERT_OK(decoded);
        BackupManifest m = *decoded;
        const auto unchanged = m;
        c.change(folder, m);
        // Written only when the record changed. Doing it every time would replace the broken JSON
        // of one case with a valid manifest.
        if (!(m == unchanged)) rewriteManifest(folder, m);

        auto info = LoadAndValidateBackup(folder, true);
        if (c.error.empty()) {
            EXPECT_OK(info);
            continue;
        }
        EXPECT_ERR_TEXT(info, c.error);

        // The target has changed since; the refused rollback puts nothing back.
        put("data", kUrn, "changed");
        // The backup recorded this file as absent, so a rollback that went ahead would delete it,
        // just as it would put back the urn. Either would show in the listing.
        put("data", kMarkerParticles, "new");
        // Lists the whole temporary folder and not just the mod, so a write into the store or
        // beside it would be noticed too.
        const auto before = treeListing(tmp_.path());
        EXPECT_ERR_TEXT(RollbackFromBackup(folder, target_), c.error);
        EXPECT_EQ(treeListing(tmp_.path()), before);
        putTargetFiles();
        // The particles must be absent again before the next pass. Otherwise the next backup would
        // record them as existing, and the cases that use entry 1 as an absent file would test
        // something else.
        ASSERT_NE(DeleteFileW(widen(pathOf("data", kMarkerParticles)).c_str()), 0);
    }
}

// A scan returns the backups that validate and drops the rest without an error. The store here
// also holds a damaged backup, a loose file, a folder that is no backup and a link.
TEST_F(BackupTest, ScanListsValidBackupsNewestFirst) {
    EXPECT_TRUE(ScanBackups(exeDir_).empty());  // no store yet

    putTargetFiles();
    // The three dates are not in order of creation: 4 March, then 5 March, then 3 March. A result
    // that merely followed the order in which they were made would not pass.
    clock_.set({2025, 3, 4, 21, 7, 9, 540});
    const std::string older = backUp(specs());
    clock_.set({2025, 3, 5, 8, 0, 0, 540});
    const std::string newer = backUp(specs(), "BeforeRestore");
    clock_.set({2025, 3, 3, 8, 0, 0, 540});
    const std::string damaged = backUp(specs());
    // The copy no longer matches its recorded size and hash, so this backup must be missing from
    // the list.
    writeFile(urnCopy(damaged), "changed");

    writeFile(store() + "\\notes.txt", "a file in the store");
    test::makeFolders(store() + "\\not a backup\\files");
    // The link leads to a valid backup. If the scan followed it, the contents would validate and
    // the newest backup would be listed twice.
    ASSERT_OK(test::makeDirectoryLink(store() + "\\linked", newer));

    // No fault is injected; this file system is here to count the calls that reach it.
    FaultyFileSystem watched;
    std::vector<BackupInfo> found;
    {
        ScopedFileSystem scoped(watched);
        found = ScanBackups(exeDir_);
    }
    // The linked folder is looked at as a folder, and refused as a link.
    EXPECT_GT(watched.calls(FsOp::Attributes, "\\linked"), 0);
    std::vector<std::string> labels;
    for (const BackupInfo& info : found) {
        EXPECT_TRUE(info.Valid);
        EXPECT_EQ(info.Error, "");
        labels.push_back(info.Label);
    }
    // Both the order and the number matter: the newest comes first, and the damaged backup, the
    // file, the plain folder and the link add nothing.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "20250305_080000_BeforeRestore | 1.0.1 | " + target_.DataRoot,
                          "20250304_210709_BeforeInstall | 1.0.1 | " + target_.DataRoot,
                      }));
    // Asking for the link directly brings out the reason that the scan keeps to itself.
    EXPECT_ERR_TEXT(LoadAndValidateBackup(store() + "\\linked", true),
                    "reparse/junction path is not allowed: " + store() + "\\linked");
}

}  // namespace
}  // namespace trv
