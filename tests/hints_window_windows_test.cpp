// What the window tells a player to do about each failure they can meet: every situation is
// made for real, and the window must show the error's own text, the Korean line that says what
// to do right after it in the status list, and the box ending in a blank line and that line.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup.h"
#include "constants.h"
#include "handle_windows.h"
#include "models.h"
#include "safety.h"
#include "support/dir_link_windows.h"
#include "support/installer_window_windows.h"
#include "support/readonly_folder_windows.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "support/window_driver_windows.h"
#include "target.h"
#include "target_lock.h"
#include "test_util.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using namespace test;

using Lines = std::vector<std::string>;

const std::string kUrn = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";
const std::string kVanillaUnit = kDemoSource + "\\installer_sources\\vanilla\\" + kUrn;
const std::string kInstallStart = "[설치] 대상 사전검사와 설치 계획을 생성합니다...";
const std::string kLogPrefix = "실패 로그: ";

// The lines the player reads, as the window must show them.
const std::string kRootHint =
    "드라이브 루트나 Windows 폴더가 아닌, 게임 mods 폴더 안의 모드 폴더를 고르세요.";
const std::string kLinkHint = "링크(정션)를 거치지 않는 실제 폴더를 고르세요.";
const std::string kTwoMpqHint =
    "모드 폴더 안의 .mpq 폴더 하나(또는 그 안의 data 폴더)를 직접 고르세요.";
const std::string kNotAModHint =
    "모드 폴더(예: mods\\MyMod)를 고르거나, 모드가 아직 없으면 [모드폴더 없음]을 켜고 mods "
    "폴더를 고르세요.";
const std::string kFirstInstallHint =
    "[모드폴더 없음]을 끄고 이미 있는 그 Toravin 폴더를 대상으로 고르세요.";
const std::string kReadOnlyHint = "그 파일의 속성에서 '읽기 전용'을 끄고 다시 시도하세요.";
const std::string kInUseHint = "게임과 그 파일을 연 편집기를 닫고 다시 시도하세요.";
const std::string kLeftoverHint =
    "중단된 설치가 남긴 파일입니다. .trv_installer_tmp는 지우고, .trv_installer_old는 원래 "
    "파일이 있으면 지우고 없으면 원래 이름으로 바꾼 뒤 다시 설치하세요.";
const std::string kBusyHint = "다른 설치기의 작업이 끝난 뒤 다시 시도하세요.";
const std::string kSourceChangedHint = "[검사]를 다시 누른 뒤 설치하세요.";
const std::string kSourceMissingHint =
    "zip 안에서 바로 실행했거나 EXE만 옮기면 이렇게 됩니다. zip 전체를 푼 뒤 풀린 폴더의 EXE를 "
    "실행하세요.";
const std::string kBackupHint =
    "다른 백업을 고르거나, 그 백업을 만든 모드 폴더를 대상 폴더에 넣으세요.";
const std::string kNoSpaceHint = "디스크 공간을 비운 뒤 다시 시도하세요.";
const std::string kTargetNotWritableHint =
    "설치기를 관리자 권한으로 실행하거나(마우스 오른쪽 단추 → 관리자 권한으로 실행), 게임을 "
    "Program Files 밖으로 옮기세요.";
const std::string kBackupNotWritableHint =
    "설치기를 관리자 권한으로 실행하거나(마우스 오른쪽 단추 → 관리자 권한으로 실행), 설치기 "
    "폴더를 바탕 화면처럼 쓸 수 있는 곳으로 옮기세요.";
const std::string kSecondCopyHint =
    "이미 열린 설치기 창을 쓰거나, 그 창을 닫은 뒤 다시 실행하세요.";
const std::string kInstallerAtRootHint =
    "설치기 폴더를 드라이브 루트나 Windows 폴더가 아닌 곳(예: 바탕 화면)에 두고 실행하세요.";

/// The bytes of a file that must exist.
std::string bytesOf(const std::string& path) {
    std::optional<std::string> bytes = fileContent(path);
    if (!bytes) ADD_FAILURE() << "cannot read " << path;
    return bytes.value_or("");
}

/// A game mod folder "<mod>\<name>.mpq\data" holding the game's own urn unit; the unit's path.
std::string makeMod(const std::string& mod) {
    const std::string unit = mod + "\\" + baseName(mod) + ".mpq\\data\\" + kUrn;
    makeFolders(parentPath(unit));
    EXPECT_NE(CopyFileW(widen(kVanillaUnit).c_str(), widen(unit).c_str(), TRUE), 0);
    return unit;
}

/// A situation made for one failure: what to type and tick, the error it must end with, and
/// what must stay in place until the failure has been shown (a file held open, another
/// program, a changed file put back).
struct Situation {
    std::string selected;
    bool first = false;
    std::string error;                 // the whole error text, or its start when `errorStart`
    bool errorStart = false;           // the text ends in a number the test cannot know
    bool log = true;                   // a failure log is written (the target had been resolved)
    bool asked = false;                // the plan question comes first and is answered yes
    std::function<void()> whileAsked;  // done while the question is up
    std::shared_ptr<void> held;        // kept until the failure has been shown
};

class Hints : public InstallerWindow {
protected:
    /// The failure box of the latest installer, with its caption and the error, a blank line
    /// and `hint` as its text; then the status lines from number `seen` on: `prefix` and the
    /// error, the hint line, and "실패 로그:" when `log`. The box is answered.
    void expectFailure(const WindowDriver& w, std::string_view caption, std::string_view prefix,
                       const Situation& s, const std::string& hint, size_t seen) {
        std::optional<MessageBoxInfo> box = waitMessageBox(w.processId());
        ASSERT_TRUE(box) << "no failure box; expected " << s.error;
        EXPECT_EQ(box->caption, caption);
        EXPECT_EQ(GetWindow(box->hwnd, GW_OWNER), w.main());
        const std::string ending = "\r\n\r\n" + hint;
        ASSERT_TRUE(box->text.ends_with(ending)) << box->text;
        const std::string error = box->text.substr(0, box->text.size() - ending.size());
        if (s.errorStart) {
            EXPECT_TRUE(error.starts_with(s.error)) << error;
        } else {
            EXPECT_EQ(error, s.error);
        }

        const size_t count = s.log ? 3 : 2;
        EXPECT_TRUE(waitUntil([&] { return w.statusLines().size() >= seen + count; }))
            << "the status list holds " << w.statusLines().size() << " lines";
        const Lines all = w.statusLines();
        const Lines lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                          all.end());
        ASSERT_EQ(lines.size(), count);
        EXPECT_EQ(lines[0], std::string(prefix) + error);
        EXPECT_EQ(lines[1], "  → " + hint);
        if (s.log) {
            EXPECT_TRUE(lines[2].starts_with(kLogPrefix)) << lines[2];
        }
        ASSERT_TRUE(answerMessageBox(box->hwnd, IDOK));
        ASSERT_TRUE(w.waitIdle());
    }

    std::string mods() const { return temp_ / "게임\\mods"; }
};

// Every failure of an install that a player can meet, each made for real.
TEST_F(Hints, InstallFailuresSayWhatToDo) {
    const std::string mods = this->mods();
    struct Row {
        const char* name;
        std::function<Situation()> make;
        std::string hint;
    };
    const Row rows[] = {
        {"a drive's root as target",
         [] {
             Situation s;
             s.selected = "C:\\";
             s.error = "unsafe selected path: filesystem root is not allowed: C:\\";
             s.log = false;
             return s;
         },
         kRootHint},
        {"a mod reached through a folder link",
         [&] {
             makeMod(temp_ / "실제\\LinkedMod");
             EXPECT_OK(makeDirectoryLink(temp_ / "링크", temp_ / "실제"));
             Situation s;
             s.selected = temp_ / "링크\\LinkedMod";
             s.error = "reparse/junction path is not allowed: " + temp_ / "링크";
             s.log = false;
             return s;
         },
         kLinkHint},
        {"a mod folder with two .mpq folders",
         [&] {
             makeFolders(mods + "\\Two\\A.mpq\\data");
             makeFolders(mods + "\\Two\\B.mpq\\data");
             Situation s;
             s.selected = mods + "\\Two";
             s.error =
                 "multiple .mpq children found; select the intended .mpq "
                 "or data folder directly";
             s.log = false;
             return s;
         },
         kTwoMpqHint},
        {"the mods folder chosen without 모드폴더 없음",
         [&] {
             Situation s;
             s.selected = mods;
             s.error = "no .mpq child found under mod root: " + mods;
             s.log = false;
             return s;
         },
         kNotAModHint},
        {"모드폴더 없음 where the mod folder exists",
         [&] {
             writeFile(mods + "\\Toravin\\메모.txt", "mine");
             Situation s;
             s.selected = mods;
             s.first = true;
             s.error =
                 "first-install target already exists: " + mods + "\\Toravin; use normal install";
             s.log = false;
             return s;
         },
         kFirstInstallHint},
        {"a read-only game file",
         [&] {
             const std::string unit = makeMod(mods + "\\ReadOnly");
             EXPECT_NE(SetFileAttributesW(widen(unit).c_str(), FILE_ATTRIBUTE_READONLY), 0);
             auto undo = std::shared_ptr<void>(nullptr, [unit](void*) {
                 SetFileAttributesW(widen(unit).c_str(), FILE_ATTRIBUTE_NORMAL);
             });
             Situation s;
             s.selected = mods + "\\ReadOnly";
             s.error = "target file is read-only: " + unit;
             s.held = undo;
             return s;
         },
         kReadOnlyHint},
        {"the game's file held open by another program",
         [&] {
             const std::string unit = makeMod(mods + "\\Held");
             auto held = std::make_shared<UniqueFileHandle>(
                 CreateFileW(widen(unit).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
             EXPECT_TRUE(*held);
             Situation s;
             s.selected = mods + "\\Held";
             s.error =
                 "install failed and was rolled back: write "
                 "hd/objects/destructibles/ice_cave_evil_urn.json: rename " +
                 unit + " " + unit + std::string(OldSuffix) + ": " + systemErrorText(32);
             s.asked = true;
             s.held = held;
             return s;
         },
         kInUseHint},
        {"a file left by an interrupted install",
         [&] {
             const std::string unit = makeMod(mods + "\\Leftover");
             const std::string left = unit + std::string(TempSuffix);
             writeFile(left, "half");
             Situation s;
             s.selected = mods + "\\Leftover";
             s.error = "ambiguous previous installer residue exists: " + left;
             return s;
         },
         kLeftoverHint},
        {"another installer working on the same folder",
         [&] {
             makeMod(mods + "\\Busy");
             auto target = ResolveTarget(mods + "\\Busy", false);
             EXPECT_OK(target);
             auto holder = std::make_shared<Process>();
             auto started = Process::startPiped(
                 TRV_DRIVER_EXE,
                 "hold-mutex " + quoteArgument(targetMutexName(target ? target->DataRoot : "")),
                 folder_);
             EXPECT_OK(started);
             if (started) {
                 *holder = std::move(*started);
                 EXPECT_EQ(holder->readLine(), "held");
             }
             Situation s;
             s.selected = mods + "\\Busy";
             s.error = "target is busy: another operation is already using this mutex";
             s.held = std::shared_ptr<void>(holder.get(), [holder](void*) {
                 holder->closeInput();
                 EXPECT_EQ(holder->waitExit(), DWORD{0});
             });
             return s;
         },
         kBusyHint},
        {"a mod folder nobody may write, as under Program Files",
         [&] {
             const std::string locked = mods + "\\Locked";
             makeMod(locked);
             auto readOnly = std::make_shared<ReadOnlyFolder>(locked);
             EXPECT_OK(readOnly->status());
             Situation s;
             s.selected = locked;
             s.error = "target folder is not writable: " + locked + "\\Locked.mpq\\data";
             s.errorStart = true;
             s.asked = true;
             s.held = readOnly;
             return s;
         },
         kTargetNotWritableHint},
        {"the installer's source changed after the check",
         [&] {
             makeMod(mods + "\\Changed");
             const std::string asset = folder_ + "\\data\\hd\\vfx\\colorlight\\red2.texture";
             const std::string original = bytesOf(asset);
             Situation s;
             s.selected = mods + "\\Changed";
             s.error = "source files changed after inspection; run [검사] again";
             s.asked = true;
             s.whileAsked = [asset, original] { writeFile(asset, original + "x"); };
             s.held = std::shared_ptr<void>(
                 nullptr, [asset, original](void*) { writeFile(asset, original); });
             return s;
         },
         kSourceChangedHint},
    };

    WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    checkSucceeds(w);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Situation s = row.make();
        w.setText(idTargetEdit, s.selected);
        w.setChecked(idFirstInstall, s.first);
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        if (s.asked) {
            std::optional<MessageBoxInfo> question = waitMessageBox(w.processId());
            ASSERT_TRUE(question);
            ASSERT_EQ(question->caption, InstallerName) << question->text;
            if (s.whileAsked) s.whileAsked();
            ASSERT_TRUE(answerMessageBox(question->hwnd, IDYES));
        }
        expectFailure(w, "설치 실패", "[설치 실패] ", s, row.hint, seen + 1);
        EXPECT_EQ(w.statusLines()[seen], kInstallStart);
        s.held.reset();
        if (!w.enabled(idInstall)) checkSucceeds(w);  // the source changed: checked again
    }
    w.setChecked(idFirstInstall, false);
}

// The program started alone, as from inside the zip or moved without its files: the check
// finds no source beside it.
TEST_F(Hints, CheckWithoutTheSourceSaysToUnpackTheWholeZip) {
    const std::string alone = temp_ / "EXE만";
    makeFolders(alone);
    copyInstaller(alone + "\\" + std::string(kExeName));
    WindowDriver w = start(alone);
    ASSERT_NE(w.main(), nullptr);
    ASSERT_TRUE(w.clickHandled(idCheck));
    Situation s;
    s.error = "source data folder not found: " + alone + "\\data";
    s.log = false;
    expectFailure(w, "원본 검사 실패", "[검사 실패] ", s, kSourceMissingHint, 1);
    EXPECT_EQ(w.statusLines()[0], kCheckStart);
    EXPECT_FALSE(w.enabled(idInstall));
}

// The program in a folder that cannot take its backup: one nobody may write (unpacked beside a
// game under Program Files), and one on a volume with too little space. A volume of its own
// must hold the program: the mount point of a volume inside a path counts as a link.
TEST_F(Hints, InstallerFoldersThatCannotTakeTheBackupSayWhatToDo) {
    struct Row {
        const char* name;
        std::string installer;  // the program's folder, in a folder of its own that is mounted
        bool readOnly;          // else a small volume
        std::string error;
        bool errorStart;
        bool asked;  // the folder is probed after the plan question, the space before it
        bool log;
        std::string hint;
    };
    const std::string locked = temp_ / "잠긴 폴더\\설치기";
    const Row rows[] = {
        {"a folder nobody may write", locked, true, "backup folder is not writable: " + locked,
         false, true, false, kBackupNotWritableHint},
        {"a folder on a volume with too little space", "T:\\설치기", false,
         "insufficient free space on backup volume: need about ", true, false, true, kNoSpaceHint},
    };
    const std::string mod = mods() + "\\MyMod";
    makeMod(mod);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string& installer = row.installer;
        const std::string place = row.readOnly ? parentPath(installer) : temp_ / "작은 디스크";
        makeFolders(place);
        std::unique_ptr<FolderMount> mount;
        // The program and its source take 27 MB or so: the volume has room for them and a
        // failure log, not for a backup's margin.
        if (!row.readOnly) mount = std::make_unique<SmallVolume>(place, 32 * 1024 * 1024, 'T');
        ASSERT_OK(mount ? mount->status() : okStatus());
        copyTree(kDemoSource, installer);
        copyInstaller(installer + "\\" + std::string(kExeName));
        if (row.readOnly) mount = std::make_unique<ReadOnlyFolder>(place);
        ASSERT_OK(mount->status());

        WindowDriver w = start(installer);
        ASSERT_NE(w.main(), nullptr);
        checkSucceeds(w);
        w.setText(idTargetEdit, mod);
        ASSERT_TRUE(w.click(idInstall));
        if (row.asked) {
            std::optional<MessageBoxInfo> question = waitMessageBox(w.processId());
            ASSERT_TRUE(question);
            ASSERT_EQ(question->caption, InstallerName) << question->text;
            ASSERT_TRUE(answerMessageBox(question->hwnd, IDYES));
        }
        Situation s;
        s.error = row.error;
        s.errorStart = row.errorStart;
        s.log = row.log;  // a folder nobody may write takes no failure log either
        expectFailure(w, "설치 실패", "[설치 실패] ", s, row.hint, 3);
        closeLatest();
        mount.reset();
    }
}

// A backup whose copy was changed after the list was made cannot be restored.
TEST_F(Hints, RestoreOfADamagedBackupSaysToChooseAnother) {
    const std::string mod = mods() + "\\MyMod";
    makeMod(mod);
    auto target = ResolveTarget(mod, false);
    ASSERT_OK(target);
    const std::string rel = "hd/objects/destructibles/ice_cave_evil_urn.json";
    CreatedBackup backup = CreateBackup(folder_, *target, BackupKindBeforeInstall,
                                        {SnapshotEntry{"data", rel, false, 0, ""}});
    ASSERT_OK(backup.Err);

    WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    w.setText(idTargetEdit, mod);
    ASSERT_TRUE(w.clickHandled(idBackupRefresh));
    ASSERT_TRUE(waitUntil([&] { return w.comboItems().size() == 1; }));
    ASSERT_TRUE(w.waitIdle());
    const std::string copy = backup.Folder + "\\files\\data\\" + kUrn;
    writeFile(copy, bytesOf(copy) + " ");

    const size_t seen = w.statusLines().size();
    ASSERT_TRUE(w.click(idRestore));
    std::optional<MessageBoxInfo> question = waitMessageBox(w.processId());
    ASSERT_TRUE(question);
    ASSERT_TRUE(answerMessageBox(question->hwnd, IDYES));
    Situation s;
    s.error = "backup hash/size mismatch: " + rel;
    expectFailure(w, "복구 실패", "[복구 실패] ", s, kBackupHint, seen);
}

// The boxes of a start that ends before the window: a second copy, and the program in a drive's
// root.
TEST_F(Hints, StartUpRefusalsSayWhatToDo) {
    struct Row {
        const char* name;
        std::string exe;  // where the refused copy is started from
        std::string text;
        std::string hint;
    };
    const std::string atRoot =
        "C:\\" + std::to_string(GetCurrentProcessId()) + "_" + std::string(kExeName);
    const Row rows[] = {
        {"a second copy", folder_ + "\\" + std::string(kExeName),
         "동일 설치기가 이미 실행 중입니다.", kSecondCopyHint},
        {"the program in a drive's root", atRoot, "filesystem root is not allowed: C:\\",
         kInstallerAtRootHint},
    };
    copyInstaller(atRoot);
    const auto removeAtRoot =
        std::shared_ptr<void>(nullptr, [&](void*) { DeleteFileW(widen(atRoot).c_str()); });
    WindowDriver first = start();
    ASSERT_NE(first.main(), nullptr);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto refused = Process::start(row.exe, "", parentPath(row.exe));
        ASSERT_OK(refused);
        std::optional<MessageBoxInfo> box = waitMessageBox(refused->id());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, InstallerName);
        EXPECT_EQ(box->text, row.text + "\r\n\r\n" + row.hint);
        EXPECT_EQ(GetWindow(box->hwnd, GW_OWNER), nullptr);
        EXPECT_EQ(findMainWindow(refused->id()), nullptr);
        ASSERT_TRUE(answerMessageBox(box->hwnd, IDOK));
        EXPECT_EQ(refused->waitExit(), DWORD{0});
    }
    EXPECT_FALSE(findMessageBox(first.processId()));
}

}  // namespace
}  // namespace trv
