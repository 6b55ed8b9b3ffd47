// Install and restore worked through the installer's window as a user works them: the
// question before installing, the outcomes in the status list and in boxes, and their effect on
// the target, the backup store and the failure logs beside the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup.h"
#include "constants.h"
#include "handle_windows.h"
#include "hints.h"
#include "jsonc.h"
#include "models.h"
#include "safety.h"
#include "support/dir_link_windows.h"
#include "support/installer_window_windows.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "support/window_driver_windows.h"
#include "target.h"
#include "target_lock.h"
#include "test_util.h"
#include "text_windows.h"
#include "util.h"
#include "win.h"

namespace trv {
namespace {

using namespace test;

using Lines = std::vector<std::string>;
using Listing = std::map<std::string, std::string>;

const std::string kInstallStart = "[설치] 대상 사전검사와 설치 계획을 생성합니다...";
const std::string kCancelled = "[설치 취소] 대상은 변경되지 않았습니다.";
const std::string kEmptyPlanDone = "[완료] 현재 설정에서 변경할 파일이 없습니다.";
const std::string kInstallDone = "설치가 완료되었습니다.";
const std::string kInstallFailed = "설치 실패";
const std::string kScanStart = "[백업] 백업 목록을 검사합니다...";
const std::string kRestoreDone = "백업 복구가 완료되었습니다.";
const std::string kRestoreFailed = "복구 실패";
const std::string kRestoreQuestion =
    "선택한 백업으로 복구합니다.\r\n\r\n이 백업 이후 같은 파일에 적용한 다른 모드의 수정도 함께 "
    "되돌아갑니다.\r\n\r\n계속하시겠습니까?";
const std::string kCloseRefused = "설치/복구 작업 중에는 창을 닫을 수 없습니다.";
const std::string kLogPrefix = "실패 로그: ";

const std::string kUrn = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";
const std::string kMarkerAssets[] = {"hd\\velmora_marker\\particles\\velmora.particles",
                                     "hd\\velmora_marker\\textures\\velmora.texture"};
const std::string kBeamAssets[] = {"hd\\vfx\\colorlight\\color_light.texture",
                                   "hd\\vfx\\colorlight\\drop_light_red2.particles",
                                   "hd\\vfx\\colorlight\\red2.texture"};
const std::string kVanillaUnit = kDemoSource + "\\installer_sources\\vanilla\\" + kUrn;

/// The question asked before an install, as the user reads it.
std::string installQuestion(const std::string& dataRoot, InstallOptions o, int writes,
                            int deletes) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    return "대상 data:\r\n" + dataRoot + "\r\n\r\n옵션\r\n- 해골 표식: " + b(o.SkullMarker) +
           "\r\n- 빨간 빔: " + b(o.RedBeam) + "\r\n- 개봉 후 숨김: " + b(o.HideOpened) +
           "\r\n\r\n쓰기 " + std::to_string(writes) + "개 / 삭제 " + std::to_string(deletes) +
           "개\r\n\r\n설치를 진행하시겠습니까?";
}

/// What the window says to do about a failure of `command` in the situation `kind`, one that
/// came before anything was written (the lines themselves are checked by
/// hints_window_windows_test).
std::vector<std::string> hintOf(ErrorKind kind, Command command = Command::Install) {
    return hintFor(command, Error("").withKind(kind).withKind(ErrorKind::BeforeApply));
}

/// The target of the mod folder `modRoot`, whose .mpq folder is named after it.
Target modAt(const std::string& modRoot) {
    Target t;
    t.ModRoot = modRoot;
    t.MPQRoot = modRoot + "\\" + baseName(modRoot) + ".mpq";
    t.DataRoot = t.MPQRoot + "\\data";
    return t;
}

/// The box of a successful install into the mod folder `modRoot`.
std::string installDone(const std::string& modRoot) {
    return kInstallDone + "\r\n\r\n" + launchHint(modAt(modRoot));
}

/// The bytes of a file that must exist (a Korean path, which the C++ streams cannot open here).
std::string bytesOf(const std::string& path) {
    std::optional<std::string> bytes = fileContent(path);
    if (!bytes) ADD_FAILURE() << "cannot read " << path;
    return bytes.value_or("");
}

/// A unit in the output form the installer writes it in.
std::string unitOutputForm(const std::string& path) {
    auto unit = parseJSONC(bytesOf(path));
    EXPECT_OK(unit);
    if (!unit) return {};
    auto bytes = marshalJSON(*unit);
    EXPECT_OK(bytes);
    return bytes ? *bytes : std::string();
}

/// The files of a listing, folders left out (a restore removes files, not the folders that an
/// install made for them).
Listing filesOf(const Listing& listing) {
    Listing files;
    for (const auto& [path, what] : listing) {
        if (what != "dir") files.emplace(path, what);
    }
    return files;
}

/// Backups are ordered by their creation time in whole seconds: the next backup must be made in
/// a later second than the ones before.
void waitForNextSecond() {
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(waitUntil([&] { return std::time(nullptr) > now; }));
}

class InstallAndRestore : public InstallerWindow {
protected:
    /// A game mod folder "<mod>\<name>.mpq\data" holding the game's own urn unit.
    static void makeMod(const std::string& mod) {
        const std::string unit = mod + "\\" + baseName(mod) + ".mpq\\data\\" + kUrn;
        makeFolders(parentPath(unit));
        ASSERT_NE(CopyFileW(widen(kVanillaUnit).c_str(), widen(unit).c_str(), TRUE), 0);
    }

    /// The data folder that the installer resolves `selected` to.
    static std::string dataRootOf(const std::string& selected, bool first = false) {
        auto target = ResolveTarget(selected, first);
        EXPECT_OK(target);
        return target ? target->DataRoot : std::string();
    }

    /// The backup folders of the installer's store, oldest first. Tests watch it while the
    /// installer writes a backup, so it reads no file.
    std::vector<std::string> backups() const {
        std::vector<std::string> folders;
        for (const std::string& name : test::subfolders(store())) {
            folders.push_back(store() + "\\" + name);
        }
        return folders;
    }
    std::string store() const { return folder_ + "\\" + std::string(BackupsFolderName); }

    static std::string label(const std::string& backup, const std::string& dataRoot) {
        return baseName(backup) + " | " + std::string(ModDisplayVersion) + " | " + dataRoot;
    }

    /// Waits for the installer's message box and checks its caption and text and that the main
    /// window owns it; null when none came.
    static HWND expectBox(const WindowDriver& w, std::string_view caption, std::string_view text) {
        std::optional<MessageBoxInfo> box = waitMessageBox(w.processId());
        if (!box) {
            ADD_FAILURE() << "no box; expected " << text;
            return nullptr;
        }
        EXPECT_EQ(box->caption, caption);
        EXPECT_EQ(box->text, text);
        EXPECT_EQ(GetWindow(box->hwnd, GW_OWNER), w.main());
        return box->hwnd;
    }

    static void answer(HWND box, int button) {
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(answerMessageBox(box, button));
    }

    /// The status lines from number `from` on, once the list holds `count` of them.
    static Lines linesFrom(const WindowDriver& w, size_t from, size_t count) {
        EXPECT_TRUE(waitUntil([&] { return w.statusLines().size() >= from + count; }))
            << "the status list holds " << w.statusLines().size() << " lines";
        const Lines all = w.statusLines();
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                     all.end());
    }

    /// Refresh, as the window shows it: the scan's two lines after the first `seen`, naming
    /// `count` backups; `seen` then counts them too.
    static void refreshBackups(WindowDriver& w, size_t& seen, size_t count) {
        ASSERT_TRUE(w.click(idBackupRefresh));
        EXPECT_EQ(linesFrom(w, seen, 2),
                  (Lines{kScanStart, "[백업] 검증된 백업 " + std::to_string(count) + "개"}));
        ASSERT_TRUE(w.waitIdle());
        seen += 2;
    }

    /// The failure log named by `line` lies beside the program and records the phase and the
    /// error of the failure, without a backup folder.
    void expectFailureLog(const std::string& line, std::string_view phase,
                          std::string_view error) const {
        ASSERT_EQ(line.substr(0, kLogPrefix.size()), kLogPrefix);
        const std::string path = line.substr(kLogPrefix.size());
        EXPECT_EQ(parentPath(path), folder_);
        EXPECT_TRUE(path.ends_with(FailureLogSuffix)) << path;
        std::optional<std::string> log = fileContent(path);
        ASSERT_TRUE(log) << "no log at " << path;
        const std::string wanted[] = {"Phase: " + std::string(phase),
                                      "Error: " + std::string(error), "Backup folder: "};
        for (const std::string& want : wanted) {
            EXPECT_NE(log->find("\r\n" + want + "\r\n"), std::string::npos) << want << "\n" << *log;
        }
    }

    /// A failure whose box (captioned `caption`) is up, with the lines it added from line
    /// `seen` on: `prefix` and the error, the hint's lines, and the failure log of `phase` (none
    /// when `phase` is empty). The box shows the error, a blank line and the hint; it is left
    /// open and returned. `seen` moves past the lines.
    HWND expectFailure(const WindowDriver& w, size_t& seen, std::string_view caption,
                       std::string_view prefix, const std::string& error,
                       const std::vector<std::string>& hint, std::string_view phase) const {
        HWND box = expectBox(w, caption, error + "\r\n\r\n" + hintText(hint));
        // The window adds the lines before it shows the box.
        const Lines lines = w.statusLines();
        if (lines.size() < seen + 2) {
            ADD_FAILURE() << "the status list holds " << lines.size() << " lines";
            return box;
        }
        EXPECT_EQ(lines[seen], std::string(prefix) + error);
        const size_t hintLines = expectHintLines(w, lines, seen + 1, hint);
        const size_t count = 1 + hintLines + (phase.empty() ? 0 : 1);
        EXPECT_EQ(lines.size(), seen + count);
        if (!phase.empty() && lines.size() == seen + count) {
            expectFailureLog(lines.back(), phase, error);
        }
        seen = lines.size();
        return box;
    }

    /// An install that failed after the status list held `seen` lines: its start line, then
    /// its failure with `hint` and a "Preflight/Commit" log, as expectFailure.
    HWND expectInstallFailure(const WindowDriver& w, size_t seen, const std::string& error,
                              const std::vector<std::string>& hint) const {
        const std::optional<MessageBoxInfo> up = waitMessageBox(w.processId());
        EXPECT_TRUE(up);
        const Lines lines = w.statusLines();
        EXPECT_GT(lines.size(), seen);
        if (lines.size() > seen) {
            EXPECT_EQ(lines[seen], kInstallStart);
        }
        ++seen;
        return expectFailure(w, seen, kInstallFailed, "[설치 실패] ", error, hint,
                             "Preflight/Commit");
    }

    /// The box of a successful install into `modRoot` and the lines it added from line `seen`
    /// on: `parts` (the install's own lines), then the launch hint. The box is left open and
    /// returned; `seen` moves past the lines.
    HWND expectInstallDone(const WindowDriver& w, size_t& seen, const Lines& parts,
                           const std::string& modRoot) const {
        HWND box = expectBox(w, InstallerName, installDone(modRoot));
        const Lines lines = w.statusLines();
        const size_t end = std::min(lines.size(), seen + parts.size());
        EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen, end)),
                        lines.begin() + static_cast<std::ptrdiff_t>(end)),
                  parts);
        const size_t hint =
            expectHintLines(w, lines, seen + parts.size(), {launchHint(modAt(modRoot))});
        EXPECT_GT(hint, 0u);
        EXPECT_EQ(lines.size(), seen + parts.size() + hint);
        seen = lines.size();
        return box;
    }

    /// Starts the installer and checks its source.
    WindowDriver startChecked() {
        WindowDriver w = start();
        if (w.main() != nullptr) checkSucceeds(w);
        return w;
    }
};

// A declined install, a refused close, and the failures a user can meet before anything is
// written: none of them touches the target or makes a backup.
TEST_F(InstallAndRestore, DeclinedBusyAndChangedInstallsLeaveTheTargetAsItWas) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    const std::string unit = data + "\\" + kUrn;
    const InstallOptions all{true, true, true};
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    const Listing modBefore = treeListing(mod);
    const Listing homeBefore = treeListing(folder_);

    {
        SCOPED_TRACE("empty target field");
        ASSERT_TRUE(w.click(idInstall));
        size_t seen = 3;
        HWND box = expectFailure(w, seen, kInstallFailed, "[설치 실패] ", "대상 폴더를 선택하세요",
                                 hintOf(ErrorKind::NoTarget), "");
        const Lines lines = w.statusLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
                  (Lines{kCheckStart, kCheckSuccess, kInstallStart}));
        answer(box, IDOK);
        ASSERT_TRUE(w.waitIdle());
        expectIdle(w, true);
        EXPECT_EQ(treeListing(folder_), homeBefore);
    }
    w.setText(idTargetEdit, mod);
    {
        SCOPED_TRACE("closing while the question is up, then no");
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        HWND question = expectBox(w, InstallerName, installQuestion(data, all, 6, 0));
        ASSERT_TRUE(w.post(WM_CLOSE, 0, 0));
        std::optional<MessageBoxInfo> warning;
        ASSERT_TRUE(waitUntil([&] {
            for (const MessageBoxInfo& box : findMessageBoxes(w.processId())) {
                if (box.hwnd != question) warning = box;
            }
            return warning.has_value();
        }));
        EXPECT_EQ(warning->caption, InstallerName);
        EXPECT_EQ(warning->text, kCloseRefused);
        EXPECT_EQ(GetWindow(warning->hwnd, GW_OWNER), w.main());
        answer(warning->hwnd, IDOK);
        EXPECT_TRUE(IsWindow(question));
        answer(question, IDNO);
        EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kInstallStart, kCancelled}));
        ASSERT_TRUE(w.waitIdle());
        EXPECT_TRUE(IsWindow(w.main()));
        EXPECT_FALSE(findMessageBox(w.processId()));
        expectIdle(w, true);
        EXPECT_EQ(treeListing(mod), modBefore);
        EXPECT_EQ(treeListing(folder_), homeBefore);
    }
    {
        SCOPED_TRACE("another program holds the target's lock");
        auto holder = Process::startPiped(
            kDriverExe, "hold-mutex " + quoteArgument(targetMutexName(data)), folder_);
        ASSERT_OK(holder);
        ASSERT_EQ(holder->readLine(), "held");
        const std::string error = "target is busy: another operation is already using this mutex";
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        HWND box = expectInstallFailure(w, seen, error, hintOf(ErrorKind::TargetBusy));
        answer(box, IDOK);
        holder->closeInput();
        EXPECT_EQ(holder->waitExit(), DWORD{0});
        ASSERT_TRUE(w.waitIdle());
        expectIdle(w, true);
        EXPECT_EQ(treeListing(mod), modBefore);
    }
    {
        SCOPED_TRACE("the urn unit changed while the question is up");
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        HWND question = expectBox(w, InstallerName, installQuestion(data, all, 6, 0));
        writeFile(unit, bytesOf(kVanillaUnit) + "\n");
        const Listing changed = treeListing(mod);
        answer(question, IDYES);
        const std::string error = "target changed before backup/write; no files were modified";
        HWND box = expectInstallFailure(w, seen, error, hintOf(ErrorKind::TargetChanged));
        answer(box, IDOK);
        ASSERT_TRUE(w.waitIdle());
        expectIdle(w, true);
        EXPECT_EQ(treeListing(mod), changed);
        EXPECT_TRUE(backups().empty());
    }
    {
        SCOPED_TRACE("a source file changed while the question is up");
        writeFile(unit, bytesOf(kVanillaUnit));
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        HWND question = expectBox(w, InstallerName, installQuestion(data, all, 6, 0));
        const std::string asset = folder_ + "\\data\\" + kBeamAssets[2];
        writeFile(asset, bytesOf(asset) + "x");
        answer(question, IDYES);
        const std::string error = "source files changed after inspection; run [검사] again";
        HWND box = expectInstallFailure(w, seen, error, hintOf(ErrorKind::SourceChanged));
        EXPECT_FALSE(w.enabled(idInstall));
        answer(box, IDOK);
        ASSERT_TRUE(w.waitIdle());
        // Install waits for a new check, which takes the changed source.
        expectIdle(w, false);
        EXPECT_EQ(treeListing(mod), modBefore);
        EXPECT_TRUE(backups().empty());
        checkSucceeds(w);
        expectIdle(w, true);
    }
}

// Logging off or shutting down ends the program: it is refused only while an install or a
// restore may be writing. A check holds nothing, nor the install's plan question (nothing is
// written while the user decides), nor the restore's question (asked before it starts).
// To catch the workers while they run, the test holds a file each of them needs: a worker
// waits for such a lock for two seconds from its first try, which comes after `answered`.
TEST_F(InstallAndRestore, OnlyAnInstallOrARestoreThatMayWriteHoldsTheSession) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    const std::string unit = data + "\\" + kUrn;
    WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    // A log-off that another program then calls off: Windows asks, and tells the end is off.
    auto endSession = [&] {
        const LRESULT allowed = SendMessageW(w.main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        SendMessageW(w.main(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        return allowed;
    };
    using Clock = std::chrono::steady_clock;
    // The answer while the held worker runs; nothing when the test itself was held up so long
    // that the worker may have given up its wait.
    auto endSessionWhileHeld = [&](Clock::time_point answered) -> std::optional<LRESULT> {
        const LRESULT result = endSession();
        if (Clock::now() - answered >= std::chrono::milliseconds(1500)) return std::nullopt;
        return result;
    };
    auto holdOpen = [](const std::string& path, DWORD share) {
        return UniqueFileHandle(CreateFileW(widen(path).c_str(), GENERIC_READ, share, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    EXPECT_EQ(endSession(), TRUE);
    {
        SCOPED_TRACE("a check");
        UniqueFileHandle held = holdOpen(folder_ + "\\data\\" + kBeamAssets[2], 0);
        ASSERT_TRUE(held);
        ASSERT_TRUE(w.click(idCheck));
        ASSERT_TRUE(waitUntil([&] { return w.statusLines() == Lines{kCheckStart}; }));
        EXPECT_FALSE(w.enabled(idCheck));
        EXPECT_EQ(endSession(), TRUE);
        held.reset();
        ASSERT_TRUE(waitUntil([&] { return w.statusLines().size() >= 2; }));
        if (w.statusLines()[1] != kCheckSuccess) {
            // The test was held up past the check's wait: it failed, and says so in a box.
            std::optional<MessageBoxInfo> box = waitMessageBox(w.processId());
            ASSERT_TRUE(box);
            answer(box->hwnd, IDOK);
            ASSERT_TRUE(w.waitIdle());
            checkSucceeds(w);
        }
        ASSERT_TRUE(w.waitIdle());
    }
    w.setText(idTargetEdit, mod);
    size_t backupsBefore = backups().size();
    {
        SCOPED_TRACE("an install");
        ASSERT_TRUE(w.click(idInstall));
        HWND question =
            expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0));
        EXPECT_EQ(endSession(), TRUE);
        UniqueFileHandle held = holdOpen(unit, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(held);
        const Clock::time_point answered = Clock::now();
        answer(question, IDYES);
        // The answer has reached the worker once it makes its backup.
        ASSERT_TRUE(waitUntil([&] { return backups().size() > backupsBefore; }));
        std::optional<LRESULT> whileWriting = endSessionWhileHeld(answered);
        if (whileWriting) {
            EXPECT_EQ(*whileWriting, FALSE);
        }
        std::optional<MessageBoxInfo> outcome = waitMessageBox(w.processId());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->caption, kInstallFailed);
        answer(outcome->hwnd, IDOK);
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(endSession(), TRUE);
    }
    backupsBefore = backups().size();
    writeFile(unit, bytesOf(kVanillaUnit) + " ");  // the restore has the unit to write back
    {
        SCOPED_TRACE("a restore");
        ASSERT_TRUE(w.click(idBackupRefresh));
        ASSERT_TRUE(waitUntil([&] { return w.comboItems().size() == backupsBefore; }));
        ASSERT_TRUE(w.waitIdle());
        ASSERT_TRUE(w.click(idRestore));
        HWND question = expectBox(w, InstallerName, kRestoreQuestion);
        EXPECT_EQ(endSession(), TRUE);
        UniqueFileHandle held = holdOpen(unit, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(held);
        const Clock::time_point answered = Clock::now();
        answer(question, IDYES);
        ASSERT_TRUE(waitUntil([&] { return backups().size() > backupsBefore; }));
        std::optional<LRESULT> whileWriting = endSessionWhileHeld(answered);
        if (whileWriting) {
            EXPECT_EQ(*whileWriting, FALSE);
        }
        held.reset();
        std::optional<MessageBoxInfo> outcome = waitMessageBox(w.processId());
        ASSERT_TRUE(outcome);
        answer(outcome->hwnd, IDOK);
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(endSession(), TRUE);
    }
}

// Once the window has let the session end go, Windows may end the process at any moment: a yes
// to the plan question, or to the restore's question, then starts nothing, until Windows says
// that the end was called off (WM_ENDSESSION with FALSE). Message by message, as Windows sends
// them.
TEST_F(InstallAndRestore, AYesWhileTheSessionEndsWritesNothing) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    w.setText(idTargetEdit, mod);
    auto queryEnd = [&] {
        return SendMessageW(w.main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    };
    auto endCalledOff = [&] { SendMessageW(w.main(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF); };
    const Listing before = treeListing(mod);

    // The line says why nothing was installed.
    const std::string notStarted =
        "[설치 취소] 로그아웃 또는 시스템 종료가 진행 중이라 설치를 시작하지 않았습니다.";
    size_t seen = w.statusLines().size();
    ASSERT_TRUE(w.click(idInstall));
    HWND question = expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0));
    EXPECT_EQ(queryEnd(), TRUE);
    answer(question, IDYES);
    EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kInstallStart, notStarted}));
    ASSERT_TRUE(w.waitIdle());
    EXPECT_FALSE(findMessageBox(w.processId()));
    EXPECT_EQ(treeListing(mod), before);
    EXPECT_TRUE(backups().empty());

    // Still ending: the next question's yes writes nothing either; a no is the user's own.
    seen = w.statusLines().size();
    ASSERT_TRUE(w.click(idInstall));
    answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0)), IDYES);
    EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kInstallStart, notStarted}));
    ASSERT_TRUE(w.waitIdle());
    seen = w.statusLines().size();
    ASSERT_TRUE(w.click(idInstall));
    answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0)), IDNO);
    EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kInstallStart, kCancelled}));
    ASSERT_TRUE(w.waitIdle());
    EXPECT_TRUE(backups().empty());

    // Called off: the yes counts again.
    endCalledOff();
    ASSERT_TRUE(w.click(idInstall));
    question = expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0));
    EXPECT_EQ(queryEnd(), TRUE);
    endCalledOff();
    answer(question, IDYES);
    answer(expectBox(w, InstallerName, installDone(mod)), IDOK);
    ASSERT_TRUE(w.waitIdle());
    ASSERT_EQ(backups().size(), 1u);
    const Listing installed = treeListing(mod);

    // The restore's question likewise.
    seen = w.statusLines().size();
    ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 1));
    ASSERT_TRUE(w.click(idRestore));
    question = expectBox(w, InstallerName, kRestoreQuestion);
    EXPECT_EQ(queryEnd(), TRUE);
    answer(question, IDYES);
    EXPECT_EQ(
        linesFrom(w, seen, 1),
        Lines{"[복구 취소] 로그아웃 또는 시스템 종료가 진행 중이라 복구를 시작하지 않았습니다."});
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(treeListing(mod), installed);
    EXPECT_EQ(backups().size(), 1u);
    endCalledOff();
}

// WM_ENDSESSION with TRUE: the session ends. Windows may let the program live on a while, and no
// later message calls the end off: the window closes cleanly unless an install or a restore may
// be writing. Idle, and with the plan question on screen, where nothing is written yet, and
// nothing is then.
TEST_F(InstallAndRestore, TheWindowClosesWhenTheSessionEnds) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    const Listing before = treeListing(mod);
    const Listing homeBefore = treeListing(folder_);
    auto sessionEnds = [](HWND main) {
        EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
        SendMessageW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    };
    auto endsWithZero = [&] {
        std::optional<DWORD> code = processes_.back().waitExit();
        ASSERT_TRUE(code) << "the installer is still running";
        EXPECT_EQ(*code, 0u);
    };
    {
        SCOPED_TRACE("idle");
        WindowDriver w = startChecked();
        ASSERT_NE(w.main(), nullptr);
        sessionEnds(w.main());
        endsWithZero();
        EXPECT_FALSE(IsWindow(w.main()));
    }
    {
        SCOPED_TRACE("the plan question on screen");
        WindowDriver w = startChecked();
        ASSERT_NE(w.main(), nullptr);
        w.setText(idTargetEdit, mod);
        ASSERT_TRUE(w.click(idInstall));
        HWND question =
            expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0));
        ASSERT_NE(question, nullptr);
        sessionEnds(w.main());
        endsWithZero();
        EXPECT_FALSE(IsWindow(question));
    }
    EXPECT_EQ(treeListing(mod), before);
    EXPECT_EQ(treeListing(folder_), homeBefore);
}

// A folder of the target made a link to a folder elsewhere after an install: the restore finds it
// on the way to the files it puts back before it backs anything up, so no backup is read through
// it, nothing is written, the folder elsewhere stays as it was, and the window says what to do.
TEST_F(InstallAndRestore, ARestoreThroughAFolderLinkIsRefusedBeforeItsBackup) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    w.setText(idTargetEdit, mod);
    ASSERT_TRUE(w.click(idInstall));
    answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0)), IDYES);
    answer(expectBox(w, InstallerName, installDone(mod)), IDOK);
    ASSERT_TRUE(w.waitIdle());
    ASSERT_EQ(backups().size(), 1u);
    size_t seen = w.statusLines().size();
    ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 1));

    // The beam's folder, moved elsewhere and linked back where it was.
    const std::string vfx = data + "\\hd\\vfx";
    const std::string elsewhere = temp_ / "다른 곳\\vfx";
    makeFolders(parentPath(elsewhere));
    ASSERT_NE(MoveFileW(widen(vfx).c_str(), widen(elsewhere).c_str()), 0);
    ASSERT_OK(makeDirectoryLink(vfx, elsewhere));
    const Listing elsewhereBefore = treeListing(elsewhere);
    ASSERT_FALSE(elsewhereBefore.empty());
    const Listing modBefore = treeListing(mod);

    ASSERT_TRUE(w.click(idRestore));
    answer(expectBox(w, InstallerName, kRestoreQuestion), IDYES);
    HWND box = expectFailure(w, seen, kRestoreFailed, "[복구 실패] ",
                             "reparse/junction path is not allowed: " + vfx,
                             hintOf(ErrorKind::ThroughLink, Command::Restore), "Restore");
    answer(box, IDOK);
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(treeListing(elsewhere), elsewhereBefore);
    EXPECT_EQ(treeListing(mod), modBefore);
}

// A restore starts only for the backup the user confirmed: a list replaced while the question
// was up (here by a Refresh that arrived meanwhile) starts nothing.
TEST_F(InstallAndRestore, ARestoreStartsOnlyForItsConfirmedBackup) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    w.setText(idTargetEdit, mod);

    // Two installs, in two seconds: the second turns the marker off.
    for (bool marker : {true, false}) {
        w.setChecked(idSkull, marker);
        ASSERT_TRUE(w.click(idInstall));
        HWND question =
            expectBox(w, InstallerName,
                      installQuestion(data, {marker, true, true}, marker ? 6 : 1, marker ? 0 : 2));
        answer(question, IDYES);
        answer(expectBox(w, InstallerName, installDone(mod)), IDOK);
        ASSERT_TRUE(w.waitIdle());
        waitForNextSecond();
    }

    size_t seen = w.statusLines().size();
    ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 2));
    w.selectComboItem(1);  // the first install's backup
    const Listing before = treeListing(mod);
    const size_t backupsBefore = backups().size();

    ASSERT_TRUE(w.click(idRestore));
    HWND question = expectBox(w, InstallerName, kRestoreQuestion);
    ASSERT_TRUE(w.post(WM_COMMAND, idBackupRefresh, 0));
    EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kScanStart, "[백업] 검증된 백업 2개"}));
    EXPECT_EQ(w.comboSelection(), 0);
    answer(question, IDYES);
    ASSERT_TRUE(w.sync());
    EXPECT_EQ(linesFrom(w, seen + 2, 1),
              Lines{"[복구 취소] 확인하는 동안 백업 목록이 바뀌어 복구를 시작하지 않았습니다."});
    ASSERT_TRUE(w.waitIdle());
    EXPECT_FALSE(findMessageBox(w.processId()));
    EXPECT_EQ(treeListing(mod), before);
    EXPECT_EQ(backups().size(), backupsBefore);
}

// Install, install again with nothing to change, turn the marker off, then restore the first
// backup: each step as the window shows it, and the files it leaves.
TEST_F(InstallAndRestore, InstallsAndARestoreAsTheBackupListShowsThem) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    const Listing vanilla = treeListing(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    size_t seen = w.statusLines().size();

    {
        SCOPED_TRACE("no backups yet");
        ASSERT_TRUE(w.click(idBackupRefresh));
        EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kScanStart, "[백업] 검증된 백업 0개"}));
        ASSERT_TRUE(w.waitIdle());
        EXPECT_TRUE(w.comboItems().empty());
        EXPECT_EQ(w.comboSelection(), CB_ERR);
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, "복구할 백업을 선택하세요."), IDOK);
        ASSERT_TRUE(w.sync());
        EXPECT_EQ(w.statusLines().size(), seen + 2);
        seen += 2;
    }
    w.setText(idTargetEdit, mod);
    std::string first;
    {
        SCOPED_TRACE("install with every option");
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0)), IDYES);
        ASSERT_TRUE(waitMessageBox(w.processId()));
        ASSERT_EQ(backups().size(), 1u);
        first = backups()[0];
        HWND done = expectInstallDone(
            w, seen, Lines{kInstallStart, "[설치 완료] 영향 파일 6개", "백업: " + first}, mod);
        answer(done, IDOK);
        EXPECT_TRUE(pathExists(first + "\\" + std::string(ManifestFileName)));
        // The source's finished unit, in the installer's output form, and its assets as they are.
        EXPECT_EQ(bytesOf(data + "\\" + kUrn), unitOutputForm(folder_ + "\\data\\" + kUrn));
        for (const std::string& rel :
             {kMarkerAssets[0], kMarkerAssets[1], kBeamAssets[0], kBeamAssets[1], kBeamAssets[2]}) {
            SCOPED_TRACE(rel);
            EXPECT_EQ(fileContent(data + "\\" + rel), fileContent(folder_ + "\\data\\" + rel));
        }
        ASSERT_TRUE(w.waitIdle());
        expectIdle(w, true);
    }
    const Listing installed = treeListing(mod);
    const std::optional<std::string> installedUnit = fileContent(data + "\\" + kUrn);
    {
        SCOPED_TRACE("the same options again: nothing to change");
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 0, 0)), IDYES);
        HWND done = expectInstallDone(w, seen, Lines{kInstallStart, kEmptyPlanDone}, mod);
        answer(done, IDOK);
        EXPECT_EQ(backups(), std::vector<std::string>{first});
        EXPECT_EQ(treeListing(mod), installed);
    }
    waitForNextSecond();
    std::string second;
    {
        SCOPED_TRACE("marker off: the unit rewritten, the marker's assets deleted");
        w.setChecked(idSkull, false);
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {false, true, true}, 1, 2)),
               IDYES);
        ASSERT_TRUE(waitMessageBox(w.processId()));
        ASSERT_EQ(backups().size(), 2u);
        second = backups()[0] == first ? backups()[1] : backups()[0];
        HWND done = expectInstallDone(
            w, seen, Lines{kInstallStart, "[설치 완료] 영향 파일 3개", "백업: " + second}, mod);
        answer(done, IDOK);
        EXPECT_NE(fileContent(data + "\\" + kUrn), installedUnit);
        for (const std::string& rel : kMarkerAssets) EXPECT_FALSE(pathExists(data + "\\" + rel));
        for (const std::string& rel : kBeamAssets) EXPECT_TRUE(pathExists(data + "\\" + rel));
    }
    waitForNextSecond();
    {
        SCOPED_TRACE("the backup list, newest first");
        ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 2));
        EXPECT_EQ(w.comboItems(), (Lines{label(second, data), label(first, data)}));
        EXPECT_EQ(w.comboSelection(), 0);
    }
    {
        SCOPED_TRACE("a copy in the chosen backup altered after the list was made");
        auto manifest = decodeManifest(bytesOf(second + "\\" + std::string(ManifestFileName)));
        ASSERT_OK(manifest);
        auto copied = std::find_if(manifest->Entries.begin(), manifest->Entries.end(),
                                   [](const BackupManifestEntry& e) { return e.Existed; });
        ASSERT_NE(copied, manifest->Entries.end());
        const std::string copy = second + "\\" + copied->BackupFile;
        const std::string original = bytesOf(copy);
        writeFile(copy, original + " ");
        const Listing modBefore = treeListing(mod);
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, kRestoreQuestion), IDYES);
        const std::string error = "backup hash/size mismatch: " + copied->RelPath;
        HWND box = expectFailure(w, seen, kRestoreFailed, "[복구 실패] ", error,
                                 hintOf(ErrorKind::BackupUnusable, Command::Restore), "Restore");
        answer(box, IDOK);
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(backups().size(), 2u);
        EXPECT_EQ(treeListing(mod), modBefore);
        writeFile(copy, original);
    }
    w.selectComboItem(1);
    {
        SCOPED_TRACE("restore refused or declined");
        w.setText(idTargetEdit, " \t ");
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, "복구 대상 폴더를 먼저 선택하세요."), IDOK);
        w.setText(idTargetEdit, mod);
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, kRestoreQuestion), IDNO);
        ASSERT_TRUE(w.sync());
        EXPECT_FALSE(findMessageBox(w.processId()));
        EXPECT_EQ(w.statusLines().size(), seen);
        expectIdle(w, true);
        EXPECT_EQ(backups().size(), 2u);
    }
    std::string beforeRestore;
    {
        SCOPED_TRACE("restore of the first backup");
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, kRestoreQuestion), IDYES);
        HWND done = expectBox(w, InstallerName, kRestoreDone);
        ASSERT_EQ(backups().size(), 3u);
        for (const std::string& b : backups()) {
            if (b != first && b != second) beforeRestore = b;
        }
        EXPECT_EQ(linesFrom(w, seen, 1),
                  Lines{"[복구 완료] 복구 전 상태도 별도 백업했습니다: " + beforeRestore});
        seen += 1;
        answer(done, IDOK);
        // The game's unit is back; the assets that the first backup recorded as absent are gone.
        EXPECT_EQ(filesOf(treeListing(mod)), filesOf(vanilla));
        ASSERT_TRUE(w.waitIdle());
        expectIdle(w, true);
    }
    {
        SCOPED_TRACE("the list after the restore");
        ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 3));
        EXPECT_EQ(w.comboItems(),
                  (Lines{label(beforeRestore, data), label(second, data), label(first, data)}));
        EXPECT_EQ(w.comboSelection(), 0);
        auto manifest =
            decodeManifest(bytesOf(beforeRestore + "\\" + std::string(ManifestFileName)));
        ASSERT_OK(manifest);
        EXPECT_EQ(manifest->Kind, BackupKindBeforeRestore);
    }
}

// A first install makes the mod folder; its backup, chosen for another mod, is refused.
TEST_F(InstallAndRestore, FirstInstallThenARestoreOntoAnotherMod) {
    const std::string parent = temp_ / "새 모드 폴더";
    makeFolders(parent);
    const std::string mod = temp_ / "게임 모드\\MyMod";
    makeMod(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    size_t seen = w.statusLines().size();

    const std::string data = dataRootOf(parent, true);
    EXPECT_EQ(data, parent + "\\Toravin\\Toravin.mpq\\data");
    {
        SCOPED_TRACE("first install");
        w.setChecked(idFirstInstall, true);
        w.setText(idTargetEdit, parent);
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 7, 0)), IDYES);
        ASSERT_TRUE(waitMessageBox(w.processId()));
        ASSERT_EQ(backups().size(), 1u);
        HWND done = expectInstallDone(
            w, seen, Lines{kInstallStart, "[설치 완료] 영향 파일 7개", "백업: " + backups()[0]},
            parent + "\\Toravin");
        answer(done, IDOK);
        EXPECT_EQ(fileContent(parent + "\\Toravin\\Toravin.mpq\\modinfo.json"),
                  fileContent(folder_ + "\\modinfo.json"));
        EXPECT_EQ(bytesOf(data + "\\" + kUrn), unitOutputForm(folder_ + "\\data\\" + kUrn));
    }
    {
        SCOPED_TRACE("its backup restored onto another mod");
        w.setChecked(idFirstInstall, false);
        w.setText(idTargetEdit, mod);
        const Listing modBefore = treeListing(mod);
        ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 1));
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, kRestoreQuestion), IDYES);
        const std::string error = "backup dataRoot does not match selected target";
        HWND box =
            expectFailure(w, seen, kRestoreFailed, "[복구 실패] ", error,
                          hintOf(ErrorKind::BackupOfOtherFolder, Command::Restore), "Restore");
        answer(box, IDOK);
        ASSERT_TRUE(w.waitIdle());
        expectIdle(w, true);
        EXPECT_EQ(backups().size(), 1u);
        EXPECT_EQ(treeListing(mod), modBefore);
    }
}

// A first install that succeeded puts the mod folder it made into the target field and clears
// "모드폴더 없음": what a player does next, touching nothing, works on that folder (Refresh and
// Restore; another install with one option changed). A first install that failed or was
// declined leaves both as they were.
TEST_F(InstallAndRestore, AfterAFirstInstallTheWindowIsReadyForTheNextStep) {
    const std::string mods = temp_ / "게임\\mods";
    makeFolders(mods);
    const std::string taken = temp_ / "게임\\다른 폴더";
    makeFolders(taken);
    writeFile(taken + "\\Toravin", "a file of that name");
    const std::string mod = mods + "\\Toravin";
    const std::string data = mod + "\\Toravin.mpq\\data";
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    w.setChecked(idFirstInstall, true);
    {
        SCOPED_TRACE("a first install that fails");
        w.setText(idTargetEdit, taken);
        ASSERT_TRUE(w.click(idInstall));
        std::optional<MessageBoxInfo> box = waitMessageBox(w.processId());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->caption, kInstallFailed);
        answer(box->hwnd, IDOK);
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(w.text(idTargetEdit), taken);
        EXPECT_TRUE(w.checked(idFirstInstall));
    }
    w.setText(idTargetEdit, mods);
    {
        SCOPED_TRACE("a first install declined");
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 7, 0)), IDNO);
        EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kInstallStart, kCancelled}));
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(w.text(idTargetEdit), mods);
        EXPECT_TRUE(w.checked(idFirstInstall));
        EXPECT_FALSE(pathExists(mod));
    }
    {
        SCOPED_TRACE("the first install");
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 7, 0)), IDYES);
        answer(expectBox(w, InstallerName, installDone(mod)), IDOK);
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(w.text(idTargetEdit), mod);
        EXPECT_FALSE(w.checked(idFirstInstall));
        expectIdle(w, true);
    }
    {
        SCOPED_TRACE("Refresh and Restore, nothing touched");
        size_t seen = w.statusLines().size();
        ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 1));
        ASSERT_TRUE(w.click(idRestore));
        answer(expectBox(w, InstallerName, kRestoreQuestion), IDYES);
        answer(expectBox(w, InstallerName, kRestoreDone), IDOK);
        ASSERT_TRUE(w.waitIdle());
        // The install's files are gone again; the folders it made stay.
        EXPECT_EQ(filesOf(treeListing(mod)), Listing{});
    }
    {
        SCOPED_TRACE("another install with one option changed");
        w.setChecked(idBeam, false);
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        answer(expectBox(w, InstallerName, installQuestion(data, {true, false, true}, 3, 0)), IDNO);
        EXPECT_EQ(linesFrom(w, seen, 2), (Lines{kInstallStart, kCancelled}));
        ASSERT_TRUE(w.waitIdle());
    }
}

// Explorer's "경로로 복사" puts double quotes around the path: pasted so, it installs into the
// same folder as the plain path. A quote anywhere else fails before anything is looked at
// further, with Windows' code for a name that holds a character no name may hold.
TEST_F(InstallAndRestore, APathPastedInQuotesInstallsIntoTheSameFolder) {
    const std::string mod = temp_ / "게임\\mods\\MyMod";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    size_t seen = w.statusLines().size();
    w.setText(idTargetEdit, " \"" + mod + "\" ");
    ASSERT_TRUE(w.click(idInstall));
    answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0)), IDYES);
    ASSERT_TRUE(waitMessageBox(w.processId()));
    ASSERT_EQ(backups().size(), 1u);
    answer(expectInstallDone(
               w, seen, Lines{kInstallStart, "[설치 완료] 영향 파일 6개", "백업: " + backups()[0]},
               mod),
           IDOK);
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(bytesOf(data + "\\" + kUrn), unitOutputForm(folder_ + "\\data\\" + kUrn));

    for (const std::string& typed : {mod + "\"", "\"" + mod + "\"\"", mod + "\\a\"b"}) {
        SCOPED_TRACE(typed);
        auto refused = ResolveTarget(typed, false);
        ASSERT_FALSE(refused.ok());
        // ERROR_INVALID_NAME; ERROR_BAD_PATHNAME where Windows finds the path malformed.
        EXPECT_TRUE(refused.error().systemCode() == 123 || refused.error().systemCode() == 161)
            << refused.error().systemCode();
        w.setText(idTargetEdit, typed);
        seen = w.statusLines().size();
        ASSERT_TRUE(w.click(idInstall));
        ASSERT_TRUE(waitMessageBox(w.processId()));
        // The window adds the lines before it shows the box.
        const Lines lines = w.statusLines();
        ASSERT_GT(lines.size(), seen);
        EXPECT_EQ(lines[seen], kInstallStart);
        ++seen;
        answer(expectFailure(
                   w, seen, kInstallFailed, "[설치 실패] ", refused.error().message(),
                   hintFor(Command::Install, refused.error().withKind(ErrorKind::BeforeApply)), ""),
               IDOK);
        ASSERT_TRUE(w.waitIdle());
    }
}

// A backup's label names its data folder, which can be wider than the backup list: the list
// opens as wide as its widest label, within the screen.
TEST_F(InstallAndRestore, TheBackupListOpensAsWideAsItsWidestLabel) {
    const std::string mod = temp_ / "게임\\mods\\이름이 꽤 긴 모드 폴더";
    makeMod(mod);
    const std::string data = dataRootOf(mod);
    WindowDriver w = startChecked();
    ASSERT_NE(w.main(), nullptr);
    w.setText(idTargetEdit, mod);
    ASSERT_TRUE(w.click(idInstall));
    answer(expectBox(w, InstallerName, installQuestion(data, {true, true, true}, 6, 0)), IDYES);
    answer(expectBox(w, InstallerName, installDone(mod)), IDOK);
    ASSERT_TRUE(w.waitIdle());
    ASSERT_EQ(backups().size(), 1u);

    size_t seen = w.statusLines().size();
    ASSERT_NO_FATAL_FAILURE(refreshBackups(w, seen, 1));
    ASSERT_EQ(w.comboItems(), Lines{label(backups()[0], data)});
    // The combo box has the status list's font, the default GUI font.
    const int widest = WindowDriver::statusTextWidth(label(backups()[0], data));
    RECT combo{};
    ASSERT_TRUE(GetWindowRect(w.control(idBackupCombo), &combo));
    ASSERT_GT(widest, combo.right - combo.left) << "the label fits the control: no test";
    // With its scroll bar and a few pixels of margin, but never wider than the screen.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(
        MonitorFromWindow(w.control(idBackupCombo), MONITOR_DEFAULTTONEAREST), &monitor));
    const int screen = monitor.rcWork.right - monitor.rcWork.left;
    const int wanted = widest + GetSystemMetrics(SM_CXVSCROLL);
    const auto dropped =
        static_cast<int>(SendMessageW(w.control(idBackupCombo), CB_GETDROPPEDWIDTH, 0, 0));
    EXPECT_GE(dropped, std::min(wanted, screen));
    EXPECT_LE(dropped, std::min(wanted + 16, screen));
}

}  // namespace
}  // namespace trv
