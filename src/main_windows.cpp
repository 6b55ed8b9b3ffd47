// The installer's entry, its main window, the window procedure and the window's commands.
// Everything here runs on the start-up thread, which is the window thread; workers reach the
// window only through postPayload.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "backup.h"
#include "browse_logic.h"
#include "constants.h"
#include "handle_windows.h"
#include "hints.h"
#include "models.h"
#include "operations.h"
#include "payload.h"
#include "plan.h"
#include "safety.h"
#include "shell_logic.h"
#include "target.h"
#include "text_windows.h"
#include "util.h"
#include "win.h"
#include "winapi_windows.h"

namespace trv {
namespace {

// Control identifiers; the static labels have 0.
constexpr int idTargetEdit = 1001;
constexpr int idBrowse = 1002;
constexpr int idFirstInstall = 1003;
constexpr int idSkull = 1004;
constexpr int idBeam = 1005;
constexpr int idHide = 1006;
constexpr int idCheck = 1007;
constexpr int idInstall = 1008;
constexpr int idBackupCombo = 1009;
constexpr int idBackupRefresh = 1010;
constexpr int idRestore = 1011;
constexpr int idStatus = 1012;
// Enter and Esc reach the window as the commands IDOK and IDCANCEL, which no control may use.
static_assert([] {
    for (int id : {idTargetEdit, idBrowse, idFirstInstall, idSkull, idBeam, idHide, idCheck,
                   idInstall, idBackupCombo, idBackupRefresh, idRestore, idStatus}) {
        if (id == IDOK || id == IDCANCEL) return false;
    }
    return true;
}());

constexpr std::string_view kBrowseTitle = "D2R 데이터모드 대상 폴더 선택";
constexpr std::string_view kCheckFailedCaption = "원본 검사 실패";
constexpr std::string_view kInstallFailedCaption = "설치 실패";
constexpr std::string_view kRestoreFailedCaption = "복구 실패";
constexpr std::string_view kBackupListFailedCaption = "백업 목록 실패";
// Shown by Windows when the user logs off or shuts down while an operation runs.
constexpr std::string_view kShutdownBlockReason =
    "설치 또는 복구 작업이 진행 중입니다. 작업이 끝날 때까지 기다려 주세요.";
constexpr std::string_view kRestoreQuestion =
    "선택한 백업으로 복구합니다.\r\n\r\n이 백업 이후 같은 파일에 적용한 다른 모드의 수정도 함께 "
    "되돌아갑니다.\r\n\r\n계속하시겠습니까?";

// A worker's last message is tried this often, this far apart, before it is given up.
constexpr int kFinalPostAttempts = 25;
constexpr std::chrono::milliseconds kFinalPostPause{200};

// Written once before the message loop starts, only read afterwards (mainHWND also by
// workers, through postPayload).
std::string exeDir;
std::string d2rRoot;
HWND mainHWND = nullptr;
HWND hTargetEdit = nullptr;
HWND hBrowse = nullptr;
HWND hFirstInstall = nullptr;
HWND hSkull = nullptr;
HWND hBeam = nullptr;
HWND hHide = nullptr;
HWND hCheck = nullptr;
HWND hInstall = nullptr;
HWND hBackupCombo = nullptr;
HWND hBackupRefresh = nullptr;
HWND hRestore = nullptr;
HWND hStatus = nullptr;

// The window state; window thread only, so it needs no lock.
bool busy = false;
bool sourceValid = false;
std::shared_ptr<const SourceModel> sourceModel;
std::vector<BackupInfo> backupItems;  // entry i of the backup list shows backupItems[i]
bool planQuestionOpen = false;        // the install's plan question is on screen
SessionEnd sessionEnd;                // whether Windows may be ending the session now
WidestLine widestStatusLine;          // the status list's horizontal extent follows it
WorkerThreads workers;
FocusKeeper focus;  // the control that gets the focus back after an operation or a box

// Worker side.

bool postToWindow(uint32_t message, PayloadHandle id) {
    return PostMessageW(mainHWND, message, static_cast<WPARAM>(id), 0) != 0;
}

/// Stores the record and posts its message to the main window; a record whose message could
/// not be queued is dropped. True when it was queued.
bool postPayload(uint32_t message, Payload v) {
    return payloadTable().post(message, std::move(v), postToWindow);
}

/// A worker's last message: only it takes the window out of its busy state, so a failed post
/// is tried again a bounded number of times.
void postResult(uint32_t message, Payload v) {
    (void)postFinal(payloadTable(), message, v, postToWindow, kFinalPostAttempts, kFinalPostPause);
}

/// Starts `body` on a thread of its own; an install or a restore holds the session.
Status startWorker(std::function<void()> body, SessionUse session = SessionUse::Free) {
    return workers.start(std::move(body), session);
}

/// The failed result of a command whose worker could not be started.
template <typename T>
T notStarted(uint32_t doneMessage, const Status& started) {
    return std::get<T>(workerNotStarted(doneMessage, started.error()));
}

// Window state.

/// The reason Windows shows for a refused log-off, kept while an install or a restore holds
/// the session (WM_QUERYENDSESSION gives the answer itself). Window thread only, as Windows
/// requires of both calls.
void showSessionHeld(bool held) {
    if (held) {
        const std::wstring reason = widen(kShutdownBlockReason);
        ShutdownBlockReasonCreate(mainHWND, reason.c_str());
    } else {
        ShutdownBlockReasonDestroy(mainHWND);
    }
}

/// While busy every control but the status list is disabled; Install is enabled only when
/// idle with a verified source.
void setBusy(bool v) {
    if (v) focus.save();
    busy = v;
    if (!v) showSessionHeld(false);
    for (HWND h : {hTargetEdit, hBrowse, hFirstInstall, hSkull, hBeam, hHide, hCheck,
                   hBackupRefresh, hBackupCombo, hRestore}) {
        enableWindow(h, !v);
    }
    enableWindow(hInstall, !v && sourceValid);
    if (!v) focus.restore();
}

// The margin a list leaves before and after the text of a line, in pixels.
constexpr int kTextMargin = 4;

/// The width of `text` in the font of `control`, in pixels.
int textWidth(HWND control, std::string_view text) {
    WindowDC dc(control);
    if (!dc) return 0;
    const auto font = reinterpret_cast<HFONT>(sendMessage(control, WM_GETFONT, 0, 0));
    SelectedFont selected(dc.get(), font);
    const std::wstring wide = widen(text);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &size)) {
        return 0;
    }
    return static_cast<int>(size.cx);
}

int statusTextWidth(std::string_view text) {
    return textWidth(hStatus, text);
}

/// The status list scrolls sideways as far as its widest line reaches, so that a long path or
/// error can be read whole.
void setStatusExtent() {
    const int widest = widestStatusLine.width();
    sendMessage(hStatus, LB_SETHORIZONTALEXTENT, widest == 0 ? 0 : widest + kTextMargin, 0);
}

void addStatusLine(const std::string& line) {
    const std::wstring wide = widen(line);
    sendMessage(hStatus, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    if (widestStatusLine.add(statusTextWidth(line))) setStatusExtent();
}

void addStatus(std::string_view s) {
    for (const std::string& line : statusLines(s)) addStatusLine(line);
}

void clearStatus() {
    sendMessage(hStatus, LB_RESETCONTENT, 0, 0);
    widestStatusLine.clear();
    setStatusExtent();
}

/// The width a line of the status list may take: its client area as it is once the vertical
/// scroll bar shows (the list gains it when it fills up, and narrows), less the list's margin
/// before and after a line's text.
int statusLineWidth() {
    RECT client{};
    GetClientRect(hStatus, &client);
    int width = client.right - client.left;
    SCROLLBARINFO bar{};
    bar.cbSize = sizeof bar;
    if (!GetScrollBarInfo(hStatus, OBJID_VSCROLL, &bar) ||
        (bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) != 0) {
        width -= GetSystemMetrics(SM_CXVSCROLL);
    }
    return width - kTextMargin;
}

/// What the window adds to the Parts' lines: a hint, wrapped to fit the status list.
void addHint(const std::vector<std::string>& hint) {
    for (const std::string& line : hintLines(hint, statusLineWidth(), statusTextWidth)) {
        addStatusLine(line);
    }
}

/// A failure of `command` in the status list: its lines (the error under `statusPrefix`, then
/// what to do about it), and "실패 로그:" with `logPath` when a log was written. `backupFolder`
/// is the backup made before writing, which the hint names when the rollback failed. Gives the
/// box text.
std::string showFailureLines(Command command, std::string_view statusPrefix, const Error& e,
                             const std::string& logPath = {},
                             const std::string& backupFolder = {}) {
    FailureView view = failureView(command, statusPrefix, e, logPath, backupFolder);
    for (const std::string& line : view.lines) addStatusLine(line);
    addHint(view.hint);
    if (!logPath.empty()) addStatus("실패 로그: " + logPath);
    return std::move(view.box);
}

bool checkbox(HWND h) {
    return sendMessage(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setCheckbox(HWND h, bool checked) {
    sendMessage(h, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

InstallOptions currentOptions() {
    InstallOptions options;
    options.SkullMarker = checkbox(hSkull);
    options.RedBeam = checkbox(hBeam);
    options.HideOpened = checkbox(hHide);
    return options;
}

// Browse and Check.

void onBrowse(HWND hwnd) {
    if (busy) return;
    const std::string start = chooseBrowseStart(getWindowText(hTargetEdit), d2rRoot);
    auto picked = pickFolder(hwnd, kBrowseTitle, start);
    if (!picked) {
        const Error& e = picked.error();
        messageBox(hwnd,
                   failureBox(Command::Browse, e.message(), e.withKind(ErrorKind::PickerFailed)),
                   InstallerName, MB_ICONERROR);
        return;
    }
    if (picked->Chosen) setWindowText(hTargetEdit, picked->Path);
}

void showSourceResult(sourceDonePayload result) {
    setBusy(false);
    if (!result.Err.ok()) {
        sourceValid = false;
        sourceModel.reset();
        enableWindow(hInstall, false);
        const std::string box =
            showFailureLines(Command::Check, "[검사 실패] ", result.Err.error());
        messageBox(mainHWND, box, kCheckFailedCaption, MB_ICONERROR);
        return;
    }
    // A handle that named no result counts as a success without a source: Install is enabled
    // but does nothing until a check hands over a source.
    sourceValid = true;
    sourceModel = std::move(result.Model);
    enableWindow(hInstall, true);
    addStatus("[검사 성공] data / runtime vanilla / 에셋 / Patch Contract 일치");
}

void onCheck() {
    if (busy) return;
    setBusy(true);
    sourceValid = false;
    enableWindow(hInstall, false);
    clearStatus();
    addStatus("[검사] 설치 원본을 검사합니다...");
    Status started = startWorker([dir = exeDir] {
        runSourceCheck(dir, [](Payload p) { postResult(wmSourceDone, std::move(p)); });
    });
    if (!started) showSourceResult(notStarted<sourceDonePayload>(wmSourceDone, started));
}

void onSourceDone(WPARAM wParam) {
    showSourceResult(takePayloadAs<sourceDonePayload>(wParam));
}

// Install, backup list and restore.

/// Asks the window to show the plan and waits for the user's answer. The install worker holds
/// the per-target mutex meanwhile; when the question cannot reach the window the install ends
/// with an error instead of waiting for an answer that can never come.
Result<bool> confirmThroughWindow(const InstallPlan& plan) {
    auto reply = std::make_shared<OneValueQueue<bool>>();
    if (!postPayload(wmInstallReady, installReadyPayload{reply, planWithoutBytes(plan)})) {
        return Error("the install plan could not be shown for confirmation; no files were modified")
            .withKind(ErrorKind::PlanNotShown);
    }
    return reply->take();
}

void showInstallOutcome(const installDonePayload& outcome) {
    if (outcome.SourceChanged) {
        sourceValid = false;
        sourceModel.reset();
    }
    setBusy(false);
    const bool refusedForSessionEnd = sessionEnd.refusedStart();
    if (outcome.Cancelled) {
        addStatus(refusedForSessionEnd ? "[설치 취소] 로그아웃 또는 시스템 종료가 진행 중이라 "
                                         "설치를 시작하지 않았습니다."
                                       : "[설치 취소] 대상은 변경되지 않았습니다.");
        return;
    }
    if (!outcome.Err.ok()) {
        const std::string box =
            showFailureLines(Command::Install, "[설치 실패] ", outcome.Err.error(), outcome.LogPath,
                             outcome.BackupFolder);
        messageBox(mainHWND, box, kInstallFailedCaption, MB_ICONERROR);
        return;
    }
    if (outcome.Affected != 0) {
        addStatus("[설치 완료] 영향 파일 " + std::to_string(outcome.Affected) + "개");
        if (!outcome.BackupFolder.empty()) addStatus("백업: " + outcome.BackupFolder);
    } else {
        addStatus("[완료] 현재 설정에서 변경할 파일이 없습니다.");
    }
    // The mod folder a first install made is what the next install, Refresh and Restore work on.
    if (std::optional<std::string> field = targetFieldAfterInstall(outcome)) {
        setWindowText(hTargetEdit, *field);
        setCheckbox(hFirstInstall, false);
    }
    // How to start the game with the mod, which nothing else tells a player.
    const std::string launch = launchHint(outcome.Target);
    addHint({launch});
    messageBox(mainHWND, "설치가 완료되었습니다.\r\n\r\n" + launch, InstallerName,
               MB_ICONINFORMATION);
}

void onInstall() {
    if (busy || !sourceValid || !sourceModel) return;
    InstallRequest request;
    request.Selected = getWindowText(hTargetEdit);
    request.First = checkbox(hFirstInstall);
    request.Opts = currentOptions();
    request.Model = sourceModel;
    setBusy(true);
    addStatus("[설치] 대상 사전검사와 설치 계획을 생성합니다...");
    Status started = startWorker(
        [dir = exeDir, request] {
            postResult(wmInstallDone,
                       runInstall(dir, request, withTargetMutex, confirmThroughWindow));
        },
        SessionUse::Held);
    if (!started) {
        showInstallOutcome(notStarted<installDonePayload>(wmInstallDone, started));
        return;
    }
    showSessionHeld(true);
}

/// The plan question on screen: nothing is written while the user decides, so the session is
/// free meanwhile, and held again once the question is gone (the outcome frees it for good).
class PlanQuestionOnScreen {
public:
    PlanQuestionOnScreen() {
        planQuestionOpen = true;
        showSessionHeld(false);
    }
    ~PlanQuestionOnScreen() {
        planQuestionOpen = false;
        try {
            if (workers.holdingSession() > 0) showSessionHeld(true);
        } catch (...) {
            // Only the reason shown goes missing; the answer to WM_QUERYENDSESSION stands.
        }
    }
    PlanQuestionOnScreen(const PlanQuestionOnScreen&) = delete;
    PlanQuestionOnScreen& operator=(const PlanQuestionOnScreen&) = delete;
};

void onInstallReady(WPARAM wParam) {
    answerPlanQuestion(takePayloadAs<installReadyPayload>(wParam), [](const InstallPlan& plan) {
        PlanQuestionOnScreen onScreen;
        const bool yes = messageBox(mainHWND, installSummary(plan), InstallerName,
                                    MB_YESNO | MB_ICONQUESTION) == IDYES;
        // The session's end, let go while the question was up, may end the process in the
        // middle of the writes: nothing is written then.
        return sessionEnd.startAnswer(yes);
    });
}

void onInstallDone(WPARAM wParam) {
    showInstallOutcome(takePayloadAs<installDonePayload>(wParam));
}

/// The backup list opens as wide as its widest label (a backup's data folder can be a long path),
/// within the screen.
void fitBackupListWidth() {
    int widest = 0;
    for (const BackupInfo& item : backupItems) {
        widest = std::max(widest, textWidth(hBackupCombo, item.Label));
    }
    const int chrome =
        GetSystemMetrics(SM_CXVSCROLL) + 2 * GetSystemMetrics(SM_CXEDGE) + kTextMargin;
    RECT control{};
    GetWindowRect(hBackupCombo, &control);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    int screen = GetSystemMetrics(SM_CXSCREEN);
    if (GetMonitorInfoW(MonitorFromWindow(hBackupCombo, MONITOR_DEFAULTTONEAREST), &monitor)) {
        screen = monitor.rcWork.right - monitor.rcWork.left;
    }
    const int width =
        droppedListWidth(widest, chrome, static_cast<int>(control.right - control.left), screen);
    sendMessage(hBackupCombo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

void showBackupList(backupDonePayload result) {
    if (!result.Err.ok()) {
        // No list could be made; the one shown stays as it was.
        setBusy(false);
        const std::string box =
            showFailureLines(Command::BackupList, "[백업 실패] ", result.Err.error());
        messageBox(mainHWND, box, kBackupListFailedCaption, MB_ICONERROR);
        return;
    }
    backupItems = std::move(result.Backups);
    sendMessage(hBackupCombo, CB_RESETCONTENT, 0, 0);
    for (const BackupInfo& item : backupItems) {
        const std::wstring label = widen(item.Label);
        sendMessage(hBackupCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
    }
    if (!backupItems.empty()) sendMessage(hBackupCombo, CB_SETCURSEL, 0, 0);
    fitBackupListWidth();
    setBusy(false);
    addStatus("[백업] 검증된 백업 " + std::to_string(backupItems.size()) + "개");
}

void onRefresh() {
    if (busy) return;
    setBusy(true);
    addStatus("[백업] 백업 목록을 검사합니다...");
    Status started = startWorker([dir = exeDir] { postResult(wmBackupDone, runBackupScan(dir)); });
    if (!started) showBackupList(notStarted<backupDonePayload>(wmBackupDone, started));
}

void onBackupDone(WPARAM wParam) {
    showBackupList(takePayloadAs<backupDonePayload>(wParam));
}

void showRestoreOutcome(const restoreDonePayload& outcome) {
    setBusy(false);
    if (!outcome.Err.ok()) {
        const std::string box =
            showFailureLines(Command::Restore, "[복구 실패] ", outcome.Err.error(), outcome.LogPath,
                             outcome.BeforeRestore);
        messageBox(mainHWND, box, kRestoreFailedCaption, MB_ICONERROR);
        return;
    }
    addStatus("[복구 완료] 복구 전 상태도 별도 백업했습니다: " + outcome.BeforeRestore);
    messageBox(mainHWND, "백업 복구가 완료되었습니다.", InstallerName, MB_ICONINFORMATION);
}

void onRestore() {
    if (busy) return;
    const auto selection = static_cast<int32_t>(sendMessage(hBackupCombo, CB_GETCURSEL, 0, 0));
    if (selection < 0 || static_cast<size_t>(selection) >= backupItems.size()) {
        messageBox(mainHWND, "복구할 백업을 선택하세요.", InstallerName, MB_ICONWARNING);
        return;
    }
    const std::string selected = getWindowText(hTargetEdit);
    if (selectionText(selected).empty()) {
        messageBox(mainHWND, "복구 대상 폴더를 먼저 선택하세요.", InstallerName, MB_ICONWARNING);
        return;
    }
    const std::string confirmedFolder = backupItems[static_cast<size_t>(selection)].Folder;
    if (messageBox(mainHWND, kRestoreQuestion, InstallerName, MB_YESNO | MB_ICONWARNING) != IDYES) {
        return;
    }
    // The session's end, let go while the question was up, may end the process in the middle
    // of the writes.
    if (!sessionEnd.mayStartWriting()) {
        addStatus(
            "[복구 취소] 로그아웃 또는 시스템 종료가 진행 중이라 복구를 시작하지 않았습니다.");
        return;
    }
    // Messages were handled while the question was open: another command may have made the
    // window busy or replaced the list. Only the backup the user confirmed is restored.
    const auto now = static_cast<int32_t>(sendMessage(hBackupCombo, CB_GETCURSEL, 0, 0));
    if (busy || now != selection || static_cast<size_t>(now) >= backupItems.size() ||
        backupItems[static_cast<size_t>(now)].Folder != confirmedFolder) {
        addStatus("[복구 취소] 확인하는 동안 백업 목록이 바뀌어 복구를 시작하지 않았습니다.");
        return;
    }
    BackupInfo item = backupItems[static_cast<size_t>(selection)];
    setBusy(true);
    Status started = startWorker(
        [dir = exeDir, item = std::move(item), selected] {
            postResult(wmRestoreDone, runRestore(dir, item, selected, withTargetMutex));
        },
        SessionUse::Held);
    if (!started) {
        showRestoreOutcome(notStarted<restoreDonePayload>(wmRestoreDone, started));
        return;
    }
    showSessionHeld(true);
}

void onRestoreDone(WPARAM wParam) {
    showRestoreOutcome(takePayloadAs<restoreDonePayload>(wParam));
}

// The window procedure.

void onClose(HWND hwnd) {
    // Busy with no worker left means the result was lost on its way: nothing would ever end
    // the busy state, and nothing runs that closing could interrupt.
    if (!workers.mayClose(busy)) {
        messageBox(hwnd, "설치/복구 작업 중에는 창을 닫을 수 없습니다.", InstallerName,
                   MB_ICONWARNING);
        return;
    }
    DestroyWindow(hwnd);
}

/// The session ends (`ending`) or its end was called off. Windows may let the process live on
/// after the end, with no message to follow: the window closes unless an install or a restore may
/// be writing, which then ends on its own.
void onEndSession(HWND hwnd, bool ending) {
    sessionEnd.ended(ending);
    if (sessionEnd.closesWindow(!workers.mayEndSession(planQuestionOpen))) DestroyWindow(hwnd);
}

/// False for a command that is not one of the buttons'. Enter and Esc come as IDOK and IDCANCEL
/// from the dialog-key handling; no control has those identifiers, so they start nothing.
bool onCommand(HWND hwnd, unsigned command) {
    switch (command) {
        case idBrowse: onBrowse(hwnd); return true;
        case idCheck: onCheck(); return true;
        case idInstall: onInstall(); return true;
        case idBackupRefresh: onRefresh(); return true;
        case idRestore: onRestore(); return true;
        default: return false;
    }
}

/// After a handler threw: a window left busy with no worker to end it is made idle again.
void recoverFromException() {
    if (busy && workers.running() == 0) setBusy(false);
    addStatus("[오류] 예기치 않은 내부 오류가 발생했습니다.");
}

LRESULT routeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DESTROY: PostQuitMessage(0); return 0;
        case WM_CLOSE: onClose(hwnd); return 0;
        // FALSE keeps the session from ending while an install or a restore may be writing.
        case WM_QUERYENDSESSION: {
            const bool allowed = workers.mayEndSession(planQuestionOpen);
            sessionEnd.answered(allowed);
            return allowed ? TRUE : FALSE;
        }
        case WM_ENDSESSION: onEndSession(hwnd, wParam != FALSE); return 0;
        case WM_COMMAND:
            if (onCommand(hwnd, LOWORD(wParam))) return 0;
            break;
        case wmSourceDone: onSourceDone(wParam); return 0;
        case wmInstallReady: onInstallReady(wParam); return 0;
        case wmInstallDone: onInstallDone(wParam); return 0;
        case wmBackupDone: onBackupDone(wParam); return 0;
        case wmRestoreDone: onRestoreDone(wParam); return 0;
        case WM_ACTIVATE:
            if (focus.onActivate(wParam)) return 0;
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Nothing thrown may cross the system's frames that called this procedure.
    try {
        return routeMessage(hwnd, message, wParam, lParam);
    } catch (...) {
        try {
            recoverFromException();
        } catch (...) {
        }
        return 0;
    }
}

// Start-up.

constexpr DWORD kStaticStyle = WS_CHILD | WS_VISIBLE;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

void makeStatic(HINSTANCE instance, std::string_view text, int x, int y, int w, int h) {
    setControlFont(
        createWindow(0, "STATIC", text, kStaticStyle, x, y, w, h, mainHWND, 0, instance));
}

HWND makeButton(HINSTANCE instance, std::string_view text, int id, int x, int y, int w, int h,
                DWORD buttonStyle) {
    HWND hwnd = createWindow(0, "BUTTON", text, kButtonStyle | buttonStyle, x, y, w, h, mainHWND,
                             id, instance);
    setControlFont(hwnd);
    return hwnd;
}

Status createUI(HINSTANCE instance) {
    const std::wstring className = widen(WindowClassName);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hCursor = loadArrowCursor();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = className.c_str();
    if (RegisterClassExW(&wc) == 0) {
        const DWORD code = GetLastError();
        return Error("RegisterClassEx failed: " + systemErrorText(code), code);
    }

    const std::string title = std::string(InstallerName) + " " + std::string(InstallerVersion);
    mainHWND = createWindow(0, WindowClassName, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 660, 610, nullptr, 0, instance);
    if (mainHWND == nullptr) return Error("CreateWindowEx failed");

    makeStatic(instance, "설치 원본: EXE 옆 data 자동 인식", 18, 16, 500, 22);
    makeStatic(instance, "대상 폴더", 18, 48, 100, 22);
    hTargetEdit = createWindow(WS_EX_CLIENTEDGE, "EDIT", "",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 18, 72, 505, 26,
                               mainHWND, idTargetEdit, instance);
    setControlFont(hTargetEdit);
    hBrowse = makeButton(instance, "찾기", idBrowse, 535, 71, 88, 28, BS_PUSHBUTTON);
    hFirstInstall =
        makeButton(instance, "모드폴더 없음", idFirstInstall, 18, 107, 180, 24, BS_AUTOCHECKBOX);
    makeStatic(instance, "설치 옵션", 18, 143, 120, 22);
    hSkull = makeButton(instance, "해골 표식", idSkull, 18, 169, 150, 24, BS_AUTOCHECKBOX);
    hBeam = makeButton(instance, "빨간 빔", idBeam, 178, 169, 150, 24, BS_AUTOCHECKBOX);
    hHide = makeButton(instance, "개봉 후 숨김", idHide, 338, 169, 170, 24, BS_AUTOCHECKBOX);
    // The window starts with the options the source's default unit was built with.
    setCheckbox(hSkull, ContractDefaultOptions.SkullMarker);
    setCheckbox(hBeam, ContractDefaultOptions.RedBeam);
    setCheckbox(hHide, ContractDefaultOptions.HideOpened);
    hCheck = makeButton(instance, "검사", idCheck, 18, 208, 100, 32, BS_PUSHBUTTON);
    hInstall = makeButton(instance, "설치", idInstall, 128, 208, 100, 32, BS_PUSHBUTTON);
    // Install stays disabled until a source check succeeds.
    enableWindow(hInstall, false);
    makeStatic(instance, "※ [검사]는 설치 원본만 확인하고 대상은 [설치] 시 검사합니다.", 245, 214,
               380, 22);
    makeStatic(instance, "검사 결과", 18, 253, 120, 22);
    hStatus = createWindow(WS_EX_CLIENTEDGE, "LISTBOX", "",
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT,
                           18, 278, 605, 150, mainHWND, idStatus, instance);
    setControlFont(hStatus);
    makeStatic(instance, "백업 목록", 18, 442, 120, 22);
    hBackupCombo =
        createWindow(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 18,
                     467, 605, 240, mainHWND, idBackupCombo, instance);
    setControlFont(hBackupCombo);
    hBackupRefresh =
        makeButton(instance, "백업 새로고침", idBackupRefresh, 18, 505, 145, 32, BS_PUSHBUTTON);
    hRestore = makeButton(instance, "선택 백업 복구", idRestore, 173, 505, 145, 32, BS_PUSHBUTTON);
    makeStatic(instance, "복구 시 현재 상태는 BeforeRestore로 다시 백업됩니다.", 337, 512, 290, 22);

    // The target field takes the focus when the window opens.
    focus.attach(mainHWND, hTargetEdit);
    ShowWindow(mainHWND, SW_SHOW);
    UpdateWindow(mainHWND);
    focus.restore();
    return okStatus();
}

/// The running executable's path; nothing when the system cannot give it.
Result<std::string> executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return systemError("GetModuleFileName", GetLastError());
        if (n < buffer.size()) return ordinaryPath(narrow(std::wstring_view(buffer.data(), n)));
        if (buffer.size() >= 32768) return Error("GetModuleFileName: path too long");
        buffer.resize(buffer.size() * 2);
    }
}

void startupFailure(std::string_view text, UINT icon) {
    messageBox(nullptr, text, InstallerName, icon);
}

/// Start-up, the message loop and the way out. The start-up thread is the process's main
/// system thread and stays bound to it for the whole run, so the window, its queue and the
/// COM apartment all belong to it. Clean-up runs in reverse order on every way out: the
/// single-instance mutex, then COM.
int runInstaller() {
    ComApartment com;
    if (Status entered = com.enter(); !entered) {
        const Error& e = entered.error();
        startupFailure(
            failureBox(Command::StartUp, e.message(), e.withKind(ErrorKind::WindowFailed)),
            MB_ICONERROR);
        return 0;
    }

    auto exe = executablePath();
    if (!exe) return 0;
    // Started through a short 8.3 name, the program's folder is still named in its long form:
    // the source root, the backup store and the backups' paths are built from it.
    auto longDir = canonicalLongPath(parentPath(*exe));
    exeDir = longDir ? *longDir : parentPath(*exe);
    d2rRoot = detectD2RInstallPath();

    if (Status safe = validatePathRootSafe(exeDir); !safe) {
        const Error refusal = safe.error().withKind(ErrorKind::InstallerFolderUnsafe);
        startupFailure(failureBox(Command::StartUp, refusal.message(), refusal), MB_ICONERROR);
        return 0;
    }

    auto mutex = acquireNamedMutex(SingleInstanceMutexName);
    if (!mutex) {
        startupFailure(failureBox(Command::StartUp, "동일 설치기가 이미 실행 중입니다.",
                                  mutex.error().withKind(ErrorKind::InstallerRunning)),
                       MB_ICONWARNING);
        return 0;
    }
    UniqueNamedMutex singleInstance(*mutex);

    if (Status created = createUI(getModuleHandle()); !created) {
        const Error& e = created.error();
        startupFailure(
            failureBox(Command::StartUp, e.message(), e.withKind(ErrorKind::WindowFailed)),
            MB_ICONERROR);
        return 0;
    }

    runMessageLoop(mainHWND);
    // A window closed at the session's end may leave a check, a backup scan or a declined
    // install on its way, none of them writing: the process ends here, before the program's
    // objects are destroyed under them.
    if (workers.running() > 0) std::_Exit(0);
    return 0;
}

}  // namespace
}  // namespace trv

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // First of all: libraries load from the system folder only, never from the program's own
    // folder, where an installer started from a downloads folder could find a planted DLL.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A drive without its medium fails the call that touched it instead of stopping the program
    // behind a system box ("no disk in the drive").
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return trv::runInstaller();
}
