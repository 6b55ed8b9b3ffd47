// The hints under the window's errors: which situation each error is found to be (through its
// kind or Windows code, also when wrapped), which row wins when an error is more than one, the
// lines and box text a failure becomes, and the kinds set where the errors are made.

#include "hints.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "install.h"
#include "models.h"
#include "snapshot.h"
#include "source.h"
#include "support/faulty_fs.h"
#include "support/memory_fs.h"
#include "target.h"
#include "test_util.h"

namespace trv {
namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kDiskFull = 112;
// ERROR_INTERNAL_ERROR: a code no row knows.
constexpr uint32_t kUnknownCode = 1359;

const std::string kUnchanged = "대상 폴더는 바뀌지 않았습니다.";
const std::string kNothingChanged = "아무것도 바뀌지 않았습니다.";

// The hint's row line for an error of `kind`, as an install shows it.
std::string rowOf(ErrorKind kind) {
    const Lines hint = hintFor(Command::Install, Error("x").withKind(kind));
    return hint.size() == 1 ? hint[0] : "";
}

// An error as an install's apply returns it: the writer's error with its code, under two
// contexts, the outer one saying that the target was put back.
Error applyFailure(const std::string& cause, uint32_t code) {
    return wrapError("install failed and was rolled back",
                     wrapError("write hd/objects/destructibles/ice_cave_evil_urn.json",
                               Error("rename a.json a.json.trv_installer_old: " + cause, code)))
        .withKind(ErrorKind::RolledBack);
}

// Every situation has its own line, found under the contexts an operation adds; the codes and
// kinds of one situation share it. A word of each line shows that it is the situation's.
TEST(HintFor, EachSituationHasItsOwnLineUnderAnyContext) {
    struct Case {
        const char* situation;
        Error error;
        const char* word;
    };
    auto kind = [](ErrorKind k) { return Error("y").withKind(k); };
    auto code = [](uint32_t c) { return Error("y", c); };
    const std::vector<Case> cases = [&] {
        std::vector<Case> out = {
            {"cloud file", code(362),
             "'항상 이 디바이스에 유지'(버전에 따라 '항상 이 장치에 유지')"},
            {"cloud file", code(1920), "항상 이 디바이스에 유지"},
            {"antivirus removed the file", code(225), "격리했습니다"},
            {"antivirus removed the file", code(226), "보호 기록"},
            {"held open", code(kSharingViolation), "편집기나 다른 모드 도구를 닫은"},
            {"held open", code(33), "편집기나 다른 모드 도구를 닫은"},
            {"no space", code(kDiskFull), "공간을 만든"},
            {"no space", code(39), "공간을 만든"},
            {"no space", kind(ErrorKind::NoSpace), "공간을 만든"},
            {"quota", code(1295), "한도"},
            {"network", code(53), "네트워크 연결을 확인한"},
            {"write-protected", kind(ErrorKind::WriteProtected), "잠금 스위치를 풀고"},
            {"write-protected", code(19), "잠금 스위치를 풀고"},
            {"invalid characters", code(123), "(\" * ? < > |)"},
            {"invalid characters", code(161), "(\" * ? < > |)"},
            {"antivirus denied", code(kAccessDenied), "V3, 알약"},
            {"rollback failed", kind(ErrorKind::RollbackFailed), "BeforeInstall 백업을 골라"},
            {"installer reached by a link", kind(ErrorKind::InstallerThroughLink),
             "바로 가기 화살표"},
            {"target not writable", kind(ErrorKind::TargetNotWritable), "[관리자 권한으로 실행]"},
            {"backup not writable", kind(ErrorKind::BackupNotWritable), "backups 폴더 포함"},
            {"backup of another folder", kind(ErrorKind::BackupOfOtherFolder), "Toravin 폴더"},
            {"backup unusable", kind(ErrorKind::BackupUnusable), "다른 백업을"},
            {"target root", kind(ErrorKind::TargetFolderUnsafe), "mods 안에 있는 모드 폴더"},
            {"installer at a root", kind(ErrorKind::InstallerFolderUnsafe),
             "data 폴더, installer_sources 폴더, modinfo.json과 함께"},
            {"linked file", kind(ErrorKind::LinkedFile), "해결되지 않습니다"},
            {"link", kind(ErrorKind::ThroughLink), "프리픽스 안의 C:"},
            {"two .mpq", kind(ErrorKind::SeveralMpqFolders), ".mpq 폴더 하나"},
            {"not a mod", kind(ErrorKind::NotAModFolder), "mods라는 새 폴더"},
            {"first install exists", kind(ErrorKind::FirstInstallExists), "[모드폴더 없음]을 끄고"},
            {"no target", kind(ErrorKind::NoTarget), "[찾기]로"},
            {"read-only", kind(ErrorKind::ReadOnlyFile), "[확인]을 누르고"},
            {"leftover", kind(ErrorKind::SwapLeftover), "확장명 경고에는 [예]"},
            {"busy", kind(ErrorKind::TargetBusy), "다른 인스톨러 창이 이 모드 폴더에서"},
            {"second copy", kind(ErrorKind::InstallerRunning), "이미 열려"},
            {"source changed", kind(ErrorKind::SourceChanged), "[검사]를 다시"},
            {"source missing", kind(ErrorKind::SourceMissing), "반디집·알집"},
            {"source damaged", kind(ErrorKind::SourceDamaged), "zip을 믿을 수 있는"},
            {"overlap", kind(ErrorKind::SourceTargetOverlap), "겹칩니다"},
            {"folder for a file", kind(ErrorKind::FolderInPlaceOfFile), "폴더가 있습니다"},
            {"file for a folder", kind(ErrorKind::FileInPlaceOfFolder), "파일이 있습니다"},
            {"target unit invalid", kind(ErrorKind::TargetUnitInvalid), "ice_cave_evil_urn.json"},
            {"target changed", kind(ErrorKind::TargetChanged), "파일을 바꿨습니다"},
            {"backup not finished", kind(ErrorKind::BackupNotFinished), "백업 파일을 잡고"},
            {"verification failed", kind(ErrorKind::VerificationFailed), "내용이 달랐습니다"},
            {"old copy kept", kind(ErrorKind::OldCopyKept), "교체를 끝내지 못했습니다"},
            {"plan not shown", kind(ErrorKind::PlanNotShown), "[설치]를 다시"},
            {"picker", kind(ErrorKind::PickerFailed), "직접 입력하세요"},
            {"window", kind(ErrorKind::WindowFailed), "Windows를 다시 시작한"},
        };
        for (uint32_t c : kCloudFileErrorCodes) out.push_back({"cloud file", code(c), "OneDrive"});
        for (uint32_t c : {21u, 23u, 433u, 483u, 1006u, 1117u, 1167u, 1392u, 1393u}) {
            out.push_back({"failing disk", code(c), "[속성] → [도구] → [검사]"});
        }
        for (uint32_t c : {59u, 64u, 67u, 1222u, 1231u}) {
            out.push_back({"network", code(c), "네트워크"});
        }
        return out;
    }();
    std::map<std::string, std::string> lineOf;  // situation -> its line
    std::set<std::string> lines;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.situation) + ", code " + std::to_string(c.error.systemCode()));
        const Lines hint = hintFor(Command::Install, wrapError("outer", c.error));
        ASSERT_EQ(hint.size(), 1u);
        EXPECT_NE(hint[0].find(c.word), std::string::npos) << hint[0];
        EXPECT_EQ(hint[0].find("설치기"), std::string::npos) << "the program is 인스톨러";
        auto [at, inserted] = lineOf.emplace(c.situation, hint[0]);
        if (inserted) {
            EXPECT_TRUE(lines.insert(hint[0]).second) << "shared with another situation";
        } else {
            EXPECT_EQ(hint[0], at->second) << "one situation, one line";
        }
    }
}

// Advice that, followed literally, loses a file or weakens the PC's protection is never given:
// no real-time protection switched off, a leftover's old copy never deleted, the installer's
// folder never left without its backups, the game never moved, the box never taken for the
// installer.
TEST(HintFor, NoAdviceCostsAFileOrTheProtection) {
    std::vector<Error> errors;
    for (unsigned k = 1; k <= static_cast<unsigned>(ErrorKind::WindowFailed); ++k) {
        errors.push_back(Error("y").withKind(static_cast<ErrorKind>(k)));
    }
    for (uint32_t c = 1; c < 2000; ++c) errors.push_back(Error("y", c));
    for (Command command : {Command::Check, Command::Install, Command::Restore, Command::BackupList,
                            Command::Browse, Command::StartUp}) {
        for (const Error& e : errors) {
            for (const std::string& line : hintFor(command, e, "C:\\i\\l.log")) {
                SCOPED_TRACE(line);
                EXPECT_EQ(line.find("실시간"), std::string::npos);
                EXPECT_EQ(line.find("이 창을 닫"), std::string::npos);
                EXPECT_EQ(line.find("게임과 인스톨러를"), std::string::npos);
                EXPECT_EQ(line.find("유닛 파일"), std::string::npos);
                if (line.find(".trv_installer_old") != std::string::npos) {
                    EXPECT_NE(line.find("지우지 마세요"), std::string::npos);
                }
                if (line.find("인스톨러 폴더 전체") != std::string::npos) {
                    EXPECT_NE(line.find("backups 폴더 포함"), std::string::npos);
                }
                if (line.find("zip") != std::string::npos &&
                    line.find("새 폴더") != std::string::npos) {
                    EXPECT_NE(line.find("backups"), std::string::npos)
                        << "a fresh copy elsewhere leaves the backups behind";
                }
            }
        }
    }
}

// Where an error is two situations, the one that says what to do now wins.
TEST(HintFor, TheRowThatSaysWhatToDoNowWins) {
    // A failed rollback outweighs what made the write fail.
    EXPECT_EQ(hintFor(Command::Install,
                      Error::withCause("install failed: a; rollback also failed: b",
                                       applyFailure("sharing violation", kSharingViolation))
                          .withKind(ErrorKind::RollbackFailed)),
              Lines{rowOf(ErrorKind::RollbackFailed)});
    // A backup that cannot be read because its copy is only online, or held open: the cause.
    const Error online = wrapError("hash files/data/a.json", Error("read: cloud", 389))
                             .withKind(ErrorKind::BackupUnusable);
    EXPECT_EQ(hintFor(Command::Restore, online), hintFor(Command::Restore, Error("", 362)));
    const Error held = wrapError("hash source data/a", Error("open: in use", kSharingViolation))
                           .withKind(ErrorKind::SourceMissing);
    EXPECT_EQ(hintFor(Command::Check, held), hintFor(Command::Check, Error("", 33)));
    // A name Windows refuses, found while resolving: the characters, not "not a mod folder".
    const Error badName = wrapError("stat C:\\m\\\"x\"", Error("stat: invalid name", 123))
                              .withKind(ErrorKind::NotAModFolder);
    EXPECT_EQ(hintFor(Command::Install, badName), hintFor(Command::Install, Error("", 123)));
    // A link to the installer's own folder is not the target's; a file that is a link is not a
    // folder on the way.
    const Error storeLink = Error("reparse/junction path is not allowed: C:\\i\\backups")
                                .withKind(ErrorKind::ThroughLink)
                                .withKind(ErrorKind::InstallerThroughLink);
    EXPECT_EQ(hintFor(Command::Install, storeLink), Lines{rowOf(ErrorKind::InstallerThroughLink)});
    const Error fileLink = Error("reparse/junction path is not allowed: C:\\m\\a.json")
                               .withKind(ErrorKind::ThroughLink)
                               .withKind(ErrorKind::LinkedFile);
    EXPECT_EQ(hintFor(Command::Install, fileLink), Lines{rowOf(ErrorKind::LinkedFile)});
    // The refusal of a folder nobody may write carries the probe's access denied: the refusal
    // tells, not the antivirus.
    const Error refused = wrapError("target folder is not writable: C:\\m",
                                    Error("create C:\\m\\p: denied", kAccessDenied))
                              .withKind(ErrorKind::TargetNotWritable);
    EXPECT_EQ(hintFor(Command::Install, refused), Lines{rowOf(ErrorKind::TargetNotWritable)});
}

// The first line says what the failure left, from what the error is: an undone install or
// restore was put back, one that failed before its apply began left the target as it was, a
// check or the backup list changed nothing; a failed rollback and an error of unknown standing
// say nothing of it before their row.
TEST(HintFor, WhatTheFailureLeftComesFirst) {
    const Error refusal = Error("no .mpq child found").withKind(ErrorKind::NotAModFolder);
    const Error before = refusal.withKind(ErrorKind::BeforeApply);
    const Error undone = applyFailure("in use", kSharingViolation);
    const Error restoreUndone =
        wrapError("restore failed and was rolled back", Error("write: in use", kSharingViolation))
            .withKind(ErrorKind::RolledBack);
    const Error rollbackFailed =
        Error("install failed: a; rollback also failed: b").withKind(ErrorKind::RollbackFailed);
    const std::string installRow = hintFor(Command::Install, refusal).back();
    const std::string restoreRow = hintFor(Command::Restore, refusal).back();
    const std::string inUse = hintFor(Command::Install, Error("", kSharingViolation)).back();
    struct Case {
        const char* name;
        Command command;
        Error error;
        Lines hint;
    };
    const Case cases[] = {
        {"install refused", Command::Install, before, {kUnchanged, installRow}},
        {"restore refused", Command::Restore, before, {kUnchanged, restoreRow}},
        {"install of unknown standing", Command::Install, refusal, {installRow}},
        {"install undone",
         Command::Install,
         undone,
         {"대상 폴더는 설치 전 상태로 되돌렸습니다.", inUse}},
        {"restore undone",
         Command::Restore,
         restoreUndone,
         {"대상 폴더는 복구 전 상태로 되돌렸습니다.", inUse}},
        {"rollback failed", Command::Install, rollbackFailed, {rowOf(ErrorKind::RollbackFailed)}},
        {"check", Command::Check, Error("", kSharingViolation), {kNothingChanged, inUse}},
        {"backup list",
         Command::BackupList,
         Error("", kSharingViolation),
         {kNothingChanged, inUse}},
        {"start-up",
         Command::StartUp,
         Error("").withKind(ErrorKind::InstallerRunning),
         {rowOf(ErrorKind::InstallerRunning)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hintFor(c.command, c.error), c.hint);
    }
    EXPECT_NE(restoreRow, installRow);
}

// A restore's own words where an install's would mislead: a restore never looks at
// [모드폴더 없음], and its backups are in the installer's folder.
TEST(HintFor, ARestoreHasItsOwnWords) {
    const std::string notAMod =
        hintFor(Command::Restore, Error("").withKind(ErrorKind::NotAModFolder)).back();
    EXPECT_EQ(notAMod.find("모드폴더 없음"), std::string::npos) << notAMod;
    EXPECT_NE(notAMod.find("Toravin 폴더"), std::string::npos) << notAMod;
    const std::string notWritable =
        hintFor(Command::Restore, Error("").withKind(ErrorKind::BackupNotWritable)).back();
    EXPECT_NE(notWritable.find("복구할 백업은 이 인스톨러 폴더의 backups에 있습니다"),
              std::string::npos)
        << notWritable;
    EXPECT_NE(notWritable, rowOf(ErrorKind::BackupNotWritable));
}

// A failed rollback names the backup to restore as the list shows it, the failure log's
// "Backup folder"; only without it, the newest of its kind.
TEST(HintFor, AFailedRollbackNamesTheBackupToRestore) {
    const Error failed =
        Error("install failed: a; rollback also failed: b").withKind(ErrorKind::RollbackFailed);
    const std::string folder = "C:\\설치 폴더\\backups\\20261218_030204_BeforeInstall";
    const Lines named = hintFor(Command::Install, failed, "C:\\i\\l.log", folder);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("목록에서 20261218_030204_BeforeInstall 백업을 골라 [선택 백업 복구]"),
              std::string::npos)
        << named[0];
    EXPECT_NE(named[0].find("[대상 폴더]에 새로 생긴 Toravin 폴더"), std::string::npos);
    EXPECT_NE(named[0].find("backups 폴더는 지우거나 옮기지 마세요"), std::string::npos);
    EXPECT_EQ(named[0].find("{backup}"), std::string::npos);

    const Lines restore =
        hintFor(Command::Restore, failed, "", "C:\\i\\backups\\20261218_030205_BeforeRestore");
    ASSERT_EQ(restore.size(), 1u);
    EXPECT_NE(restore[0].find("목록에서 20261218_030205_BeforeRestore 백업을 골라"),
              std::string::npos)
        << restore[0];
    EXPECT_EQ(restore[0].find("Toravin"), std::string::npos) << "a restore took no first install";

    EXPECT_NE(hintFor(Command::Install, failed)[0].find("가장 최근 BeforeInstall 백업을"),
              std::string::npos);
    EXPECT_NE(hintFor(Command::Restore, failed)[0].find("가장 최근 BeforeRestore 백업을"),
              std::string::npos);
}

// Where no row fits, the general line: what the command left, how to copy the box's text, and
// what to send for help.
TEST(HintFor, TheGeneralLineIsTrueForItsCommand) {
    const Error unknown("something new", kUnknownCode);
    const Error refused = unknown.withKind(ErrorKind::BeforeApply);
    const std::string log = "C:\\설치 폴더\\20250304_210709_INSTALL_FAILED.log";
    const std::string sendLog =
        "오류 창에서 Ctrl+C를 누르면 그 글이 복사됩니다. 도움을 요청할 때 그 글과 인스톨러 폴더의 "
        "실패 로그 20250304_210709_INSTALL_FAILED.log를 함께 보내 주세요.";
    const std::string sendText =
        "오류 창에서 Ctrl+C를 누르면 그 글이 복사됩니다. 도움을 요청할 때 그 글을 함께 보내 "
        "주세요.";
    struct Case {
        const char* name;
        Command command;
        Error error;
        std::string log;
        Lines hint;
    };
    const Case cases[] = {
        {"install before the apply", Command::Install, refused, log, {kUnchanged, sendLog}},
        {"install undone",
         Command::Install,
         applyFailure("x", kUnknownCode),
         log,
         {"대상 폴더는 설치 전 상태로 되돌렸습니다.", sendLog}},
        {"restore before the apply", Command::Restore, refused, log, {kUnchanged, sendLog}},
        {"restore undone",
         Command::Restore,
         wrapError("restore failed and was rolled back", unknown).withKind(ErrorKind::RolledBack),
         log,
         {"대상 폴더는 복구 전 상태로 되돌렸습니다.", sendLog}},
        {"resolution, no log", Command::Install, refused, "", {kUnchanged, sendText}},
        {"install of unknown standing", Command::Install, unknown, log, {sendLog}},
        {"check", Command::Check, unknown, "", {kNothingChanged, sendText}},
        {"backup list",
         Command::BackupList,
         Error("unexpected internal error"),
         "",
         {kNothingChanged, sendText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hintFor(c.command, c.error, c.log), c.hint);
    }
}

// Each sentence group wrapped at blanks into lines no wider than the width, measured whole,
// lead included: "  → " first, four blanks after; a word too wide alone keeps a line.
TEST(HintLines, FitTheWidthAtBlanks) {
    const TextWidth bytes = [](std::string_view s) { return static_cast<int>(s.size()); };
    const Lines hint = {"aaa bbb ccc", "dddddddddddddddddddd ee"};
    const Lines lines = hintLines(hint, 14, bytes);
    EXPECT_EQ(lines, (Lines{"  → aaa bbb", "    ccc", "    dddddddddddddddddddd", "    ee"}));
    for (const std::string& line : lines) {
        if (line.find("dddd") == std::string::npos) {
            EXPECT_LE(bytes(line), 14) << line;
        }
    }
    EXPECT_EQ(hintLines({"aaa bbb ccc"}, 100, bytes), Lines{"  → aaa bbb ccc"});
    EXPECT_EQ(hintLines({}, 100, bytes), Lines{});
}

// The window's lines and box: the error's lines under the prefix, then the hint; the box the
// error's text, a blank line and the hint, one line per sentence group.
TEST(FailureView, ErrorLinesThenTheHintAndTheBoxEndingInIt) {
    const Error cloud = Error::withCause(
        "install failed: read C:\\m\\a.json: offline\r\nsecond line; rollback also "
        "failed: y",
        Error("read C:\\m\\a.json: offline", 362));
    FailureView view = failureView(Command::Install, "[설치 실패] ", cloud);
    EXPECT_EQ(view.lines, (Lines{"[설치 실패] install failed: read C:\\m\\a.json: offline",
                                 "second line; rollback also failed: y"}));
    EXPECT_EQ(view.hint, hintFor(Command::Install, cloud));
    EXPECT_EQ(view.box, cloud.message() + "\r\n\r\n" + view.hint[0]);

    const Error undone = applyFailure("x", kUnknownCode);
    view = failureView(Command::Install, "[설치 실패] ", undone, "C:\\i\\l.log");
    ASSERT_EQ(view.hint.size(), 2u);
    EXPECT_EQ(view.box, undone.message() + "\r\n\r\n" + view.hint[0] + "\r\n" + view.hint[1]);

    EXPECT_EQ(failureBox(Command::StartUp, "동일 설치기가 이미 실행 중입니다.",
                         Error("x").withKind(ErrorKind::InstallerRunning)),
              "동일 설치기가 이미 실행 중입니다.\r\n\r\n" + rowOf(ErrorKind::InstallerRunning));
}

// Where the game loads the mod from, the line gives the steps in the Battle.net app up to the
// launch argument, which names the .mpq folder and ends the line; elsewhere it says that the
// game will not load the mod there, and where it must be.
TEST(LaunchHint, TheStepsWhereTheGameLoadsTheModAndWhereItMustBeElsewhere) {
    auto target = [](const std::string& mod, const std::string& mpq) {
        Target t;
        t.ModRoot = mod;
        t.MPQRoot = mod + "\\" + mpq;
        t.DataRoot = t.MPQRoot + "\\data";
        return t;
    };
    const std::string game = "C:\\Program Files (x86)\\Diablo II Resurrected";
    EXPECT_EQ(launchHint(target(game + "\\mods\\Toravin", "Toravin.mpq")),
              "게임을 이 모드로 시작하려면: Battle.net 앱에서 디아블로 II: 레저렉션을 고르고 "
              "[플레이] 옆 톱니바퀴 → 게임 설정에서 '추가 명령줄 인수'를 체크한 뒤, 그 칸에 이미 "
              "있는 인수(예: -txt)는 그대로 두고 한 칸 띄어 다음을 덧붙이세요: -mod Toravin");
    EXPECT_TRUE(launchHint(target("D:\\게임\\Mods\\MyMod", "mymod.mpq")).ends_with(": -mod mymod"));

    const std::string elsewhere =
        "이 위치에서는 게임이 이 모드를 읽지 않습니다. 게임은 게임 폴더의 mods 폴더 안에서 모드 "
        "폴더와 이름이 같은 .mpq 폴더만 읽습니다: 이 모드는 mods\\MyMod\\MyMod.mpq에 있어야 "
        "합니다. 모드 폴더를 그 자리로 옮기거나, 그곳을 대상으로 다시 설치하세요.";
    EXPECT_EQ(launchHint(target("D:\\게임 모드\\MyMod", "MyMod.mpq")), elsewhere);
    EXPECT_EQ(launchHint(target(game + "\\mods\\Other", "MyMod.mpq")), elsewhere);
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

// A folder the user may not write, before an install's or a restore's backup: the target's and
// the backup store's, each refusal keeping the system's words and code; a write-protected medium
// is a situation of its own.
TEST_F(KindsWhereMade, NotWritable) {
    files_.addFile(kMods + "\\M\\M.mpq\\data\\a.json", "{}");
    auto target = ResolveTarget(kMods + "\\M", false);
    ASSERT_OK(target);
    const std::vector<SnapshotEntry> paths = {SnapshotEntry{"data", "a.json", false, 0, ""}};
    const std::string data = kMods + "\\M\\M.mpq\\data";
    struct Case {
        const char* name;
        std::string folder;  // the folder whose probe fails
        std::string refusal;
        uint32_t code;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"target, denied", data, "target folder is not writable: " + data, 5,
         ErrorKind::TargetNotWritable},
        {"target, write-protected", data, "target folder is not writable: " + data, 19,
         ErrorKind::WriteProtected},
        {"installer, denied", "C:\\exe", "backup folder is not writable: C:\\exe", 5,
         ErrorKind::BackupNotWritable},
        // Controlled Folder Access refuses a new file with "not found".
        {"target, Controlled Folder Access", data, "target folder is not writable: " + data, 2,
         ErrorKind::TargetNotWritable},
        {"installer, Controlled Folder Access", "C:\\exe", "backup folder is not writable: C:\\exe",
         3, ErrorKind::BackupNotWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FaultyFileSystem faulty(files_);
        faulty.failAt(FsOp::ProbeWrite, 1, c.code, c.folder);
        ScopedFileSystem scoped(faulty);
        Status refused = ProbeWritableFolders("C:\\exe", *target, paths);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(),
                  c.refusal + ": create " + c.folder + ": injected failure");
        EXPECT_EQ(refused.error().systemCode(), c.code);
        EXPECT_TRUE(refused.error().hasKind(c.kind));
        for (ErrorKind other : {ErrorKind::TargetNotWritable, ErrorKind::BackupNotWritable,
                                ErrorKind::WriteProtected}) {
            if (other != c.kind) {
                EXPECT_FALSE(refused.error().hasKind(other));
            }
        }
    }
}

}  // namespace
}  // namespace trv
