// The hints under the window's errors: which situation each error is found to be (through its
// kind or Windows code, also when wrapped), which row wins when an error is more than one, the
// lines and box text a failure becomes, and the kinds set where the errors are made.

#include "hints.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "install.h"
#include "models.h"
#include "snapshot.h"
#include "source.h"
#include "support/memory_fs.h"
#include "target.h"
#include "test_util.h"

namespace trv {
namespace {

using Lines = std::vector<std::string>;

// The window's hint for files that are only online, which no test through the window can make.
const std::string kCloudHint =
    "인터넷에 연결하고 OneDrive를 켠 뒤 그 폴더를 '이 장치에 항상 유지'로 설정하거나, 설치기나 "
    "모드를 OneDrive 폴더 밖으로 옮기세요.";
const std::string kInUseHint = "게임과 그 파일을 연 편집기를 닫고 다시 시도하세요.";

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kDiskFull = 112;

// An error as an install's apply returns it: the writer's error with its code, under two
// contexts.
Error applyFailure(const std::string& cause, uint32_t code) {
    return wrapError("install failed and was rolled back",
                     wrapError("write hd/objects/destructibles/ice_cave_evil_urn.json",
                               Error("rename a.json a.json.trv_installer_old: " + cause, code)));
}

// Every situation has its own line, found under the contexts an operation adds; a word of each
// line shows that it is the situation's.
TEST(HintFor, EachSituationHasItsOwnLineUnderAnyContext) {
    struct Case {
        const char* name;
        Error error;
        const char* word;
    };
    const Case cases[] = {
        {"cloud file", applyFailure("The cloud file provider is not running.", 362), "OneDrive"},
        {"held open", applyFailure("sharing violation", kSharingViolation), "편집기를 닫고"},
        {"lock violation", applyFailure("lock violation", 33), "편집기를 닫고"},
        {"disk full while writing", applyFailure("disk full", kDiskFull), "공간을 비운"},
        {"disk full, handle", applyFailure("disk full", 39), "공간을 비운"},
        {"too little space",
         Error("insufficient free space on target volume: need about 5 bytes")
             .withKind(ErrorKind::NoSpace),
         "공간을 비운"},
        {"rollback failed",
         Error::withCause("install failed: x; rollback also failed: y",
                          applyFailure("sharing violation", kSharingViolation))
             .withKind(ErrorKind::RollbackFailed),
         "이번 작업 전 백업"},
        {"target not writable",
         Error::withCause("target folder is not writable: C:\\Program Files\\D2R\\mods\\M",
                          Error("x").withKind(ErrorKind::TargetNotWritable)),
         "Program Files 밖으로"},
        {"backup not writable",
         Error::withCause("backup folder is not writable: C:\\Program Files\\i",
                          Error("x").withKind(ErrorKind::BackupNotWritable)),
         "설치기 폴더를 바탕 화면"},
        {"backup unusable",
         Error("backup hash/size mismatch: a.json").withKind(ErrorKind::BackupUnusable),
         "다른 백업"},
        {"target root", wrapError("x", Error("y").withKind(ErrorKind::TargetFolderUnsafe)),
         "mods 폴더 안의 모드 폴더"},
        {"installer at a root", Error("y").withKind(ErrorKind::InstallerFolderUnsafe),
         "설치기 폴더를"},
        {"link", wrapError("x", Error("y").withKind(ErrorKind::ThroughLink)), "링크"},
        {"two .mpq", Error("y").withKind(ErrorKind::SeveralMpqFolders), ".mpq 폴더 하나"},
        {"not a mod", Error("y").withKind(ErrorKind::NotAModFolder), "[모드폴더 없음]을 켜고"},
        {"first install exists", Error("y").withKind(ErrorKind::FirstInstallExists),
         "[모드폴더 없음]을 끄고"},
        {"read-only", Error("y").withKind(ErrorKind::ReadOnlyFile), "읽기 전용"},
        {"leftover", wrapError("x", Error("y").withKind(ErrorKind::SwapLeftover)),
         ".trv_installer_old"},
        {"busy", Error("y").withKind(ErrorKind::TargetBusy), "작업이 끝난 뒤"},
        {"second copy", Error("y").withKind(ErrorKind::InstallerRunning), "이미 열린 설치기"},
        {"source changed", Error("y").withKind(ErrorKind::SourceChanged), "[검사]를 다시"},
        {"source missing", wrapError("x", Error("y").withKind(ErrorKind::SourceMissing)),
         "zip 전체를 푼"},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hint(hintFor(wrapError("outer", c.error)));
        EXPECT_NE(hint.find(c.word), std::string::npos) << hint;
        seen.insert(hint);
    }
    // The codes of a full disk share the line of too little space; the rest are all different.
    EXPECT_EQ(seen.size(), std::size(cases) - 3);
}

// Where an error is two situations, the one that says what to do now wins.
TEST(HintFor, TheRowThatSaysWhatToDoNowWins) {
    // A failed rollback outweighs what made the write fail.
    EXPECT_EQ(hintFor(Error::withCause("install failed: a; rollback also failed: b",
                                       applyFailure("sharing violation", kSharingViolation))
                          .withKind(ErrorKind::RollbackFailed)),
              hintFor(Error("z").withKind(ErrorKind::RollbackFailed)));
    // A backup that cannot be read because its copy is only online, or held open: the cause.
    const Error online = wrapError("hash files/data/a.json", Error("read: cloud", 389))
                             .withKind(ErrorKind::BackupUnusable);
    EXPECT_EQ(hintFor(online), kCloudHint);
    const Error held = wrapError("hash source data/a", Error("open: in use", kSharingViolation))
                           .withKind(ErrorKind::SourceMissing);
    EXPECT_EQ(hintFor(held), kInUseHint);
}

// Errors of no known situation get no line: other codes, the neighbours of the cloud codes.
TEST(HintFor, UnknownSituationsGetNone) {
    for (uint32_t code : {0u, 2u, 3u, kAccessDenied, 19u, 183u, 359u, 376u, 399u, 405u, 425u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(hintFor(applyFailure("x", code)), "");
    }
    EXPECT_EQ(hintFor(Error("target changed before backup/write; no files were modified")), "");
    for (uint32_t code : {358u, 362u, 375u, 377u, 383u, 386u, 388u, 389u, 398u, 404u, 426u, 475u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(hintFor(applyFailure("x", code)), kCloudHint);
    }
}

// The window's lines and box: the error's lines under the prefix, then the hint line; the box
// the error's text, a blank line and the hint. Without a hint, the error alone.
TEST(FailureView, HintLineAfterTheErrorAndAtTheEndOfTheBox) {
    const Error cloud = Error::withCause(
        "install failed: read C:\\m\\a.json: offline\r\nsecond line; rollback also "
        "failed: y",
        Error("read C:\\m\\a.json: offline", 362));
    FailureView view = failureView("[설치 실패] ", cloud);
    EXPECT_EQ(view.lines, (Lines{"[설치 실패] install failed: read C:\\m\\a.json: offline",
                                 "second line; rollback also failed: y", "  → " + kCloudHint}));
    EXPECT_EQ(view.box, cloud.message() + "\r\n\r\n" + kCloudHint);

    const Error plain("unexpected internal error");
    view = failureView("[복구 실패] ", plain);
    EXPECT_EQ(view.lines, Lines{"[복구 실패] unexpected internal error"});
    EXPECT_EQ(view.box, "unexpected internal error");

    EXPECT_EQ(failureBox("동일 설치기가 이미 실행 중입니다.",
                         Error("x").withKind(ErrorKind::InstallerRunning)),
              "동일 설치기가 이미 실행 중입니다.\r\n\r\n" +
                  std::string(hintFor(Error("x").withKind(ErrorKind::InstallerRunning))));
    EXPECT_EQ(failureBox("a", plain), "a");
}

// The kinds set where the errors are made, on a file system in memory.
class KindsWhereMade : public ::testing::Test {
protected:
    KindsWhereMade() : scoped_(files_) {
        files_.addFolder(kMods + "\\Empty");
        files_.addFolder(kMods + "\\Two\\A.mpq\\data");
        files_.addFolder(kMods + "\\Two\\B.mpq\\data");
        files_.addFolder(kMods + "\\NoData\\NoData.mpq");
        files_.addFolder(kMods + "\\Other\\data");
        files_.addFolder(kMods + "\\Toravin");
        files_.addFile(kMods + "\\Toravin\\notes.txt", "mine");
        files_.addFolder("C:\\Games\\Linked",
                         test::kAttributeDirectory | test::kAttributeReparsePoint,
                         test::kReparseTagMountPoint);
        files_.addFolder("C:\\Games\\Linked\\M\\M.mpq\\data");
        files_.addFolder("C:\\exe\\data");
    }

    const std::string kMods = "C:\\Games\\D2R\\mods";
    test::MemoryFileSystem files_;
    ScopedFileSystem scoped_;
};

TEST_F(KindsWhereMade, TargetResolution) {
    struct Case {
        std::string selected;
        bool first;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"C:\\", false, ErrorKind::TargetFolderUnsafe},
        {"C:\\Windows", false, ErrorKind::TargetFolderUnsafe},
        {kMods + "\\Missing", false, ErrorKind::NotAModFolder},
        {kMods + "\\Empty", false, ErrorKind::NotAModFolder},
        {kMods + "\\NoData", false, ErrorKind::NotAModFolder},
        {kMods + "\\NoData\\NoData.mpq", false, ErrorKind::NotAModFolder},
        {kMods + "\\Other\\data", false, ErrorKind::NotAModFolder},
        {kMods + "\\Two", false, ErrorKind::SeveralMpqFolders},
        {kMods, true, ErrorKind::FirstInstallExists},
        {"C:\\Games\\Linked\\M", false, ErrorKind::ThroughLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        auto target = ResolveTarget(c.selected, c.first);
        ASSERT_FALSE(target.ok());
        EXPECT_TRUE(target.error().hasKind(c.kind)) << target.error().message();
    }
}

// The installer's own files missing beside the program: the data folder, or a file in it.
TEST_F(KindsWhereMade, SourceMissing) {
    auto noFiles = LoadAndVerifySource("C:\\exe");
    ASSERT_FALSE(noFiles.ok());
    EXPECT_TRUE(noFiles.error().message().starts_with("required source missing: "))
        << noFiles.error().message();
    EXPECT_TRUE(noFiles.error().hasKind(ErrorKind::SourceMissing));

    files_.removeTree("C:\\exe\\data");
    files_.addFile("C:\\exe\\data", "not a folder");
    auto notAFolder = LoadAndVerifySource("C:\\exe");
    ASSERT_FALSE(notAFolder.ok());
    EXPECT_TRUE(notAFolder.error().hasKind(ErrorKind::SourceMissing));
}

// Too little space for a backup, before an install and before a restore.
TEST_F(KindsWhereMade, TooLittleSpace) {
    files_.addFile(kMods + "\\M\\M.mpq\\data\\a.json", "{}");
    auto target = ResolveTarget(kMods + "\\M", false);
    ASSERT_OK(target);
    files_.freeBytes = 0;
    InstallPlan plan;
    plan.Target = *target;
    plan.Writes.push_back(PlannedWrite{"data", "a.json", "{\"a\": 1}", 0});
    Status install = CheckDiskSpace("C:\\exe", plan);
    ASSERT_FALSE(install.ok());
    EXPECT_TRUE(install.error().hasKind(ErrorKind::NoSpace)) << install.error().message();

    BackupManifest m;
    m.Entries.push_back(BackupManifestEntry{"data", "a.json", true, 2, "", ""});
    Status restore = CheckDiskSpaceForRestore("C:\\exe", *target, m);
    ASSERT_FALSE(restore.ok());
    EXPECT_TRUE(restore.error().hasKind(ErrorKind::NoSpace)) << restore.error().message();
}

// A folder the user may not write, before an install's or a restore's backup: the target's,
// and the backup store's (the refusals carry the kinds of their identities).
TEST_F(KindsWhereMade, NotWritable) {
    files_.addFile(kMods + "\\M\\M.mpq\\data\\a.json", "{}");
    auto target = ResolveTarget(kMods + "\\M", false);
    ASSERT_OK(target);
    files_.readOnly = true;
    Status refused =
        ProbeWritableFolders("C:\\exe", *target, {SnapshotEntry{"data", "a.json", false, 0, ""}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(errTargetNotWritable())) << refused.error().message();
    EXPECT_TRUE(refused.error().hasKind(ErrorKind::TargetNotWritable));
    EXPECT_FALSE(refused.error().hasKind(ErrorKind::BackupNotWritable));

    const Error store =
        Error::withCause("backup folder is not writable: C:\\exe", errBackupNotWritable());
    EXPECT_TRUE(store.hasKind(ErrorKind::BackupNotWritable));
    EXPECT_FALSE(store.hasKind(ErrorKind::TargetNotWritable));
}

}  // namespace
}  // namespace trv
