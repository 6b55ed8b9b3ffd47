#pragma once
// Drives the installer's window from another process: starts the installer, finds its window
// by class name and its controls by identifier, reads and changes them with messages that work
// across processes, and reads and answers its message boxes and folder picker. Clicks are
// posted, never sent, because a handler that opens a modal box would block the sender.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "handle_windows.h"
#include "win.h"

namespace trv::test {

using namespace std::chrono_literals;

/// How long the helpers wait for a condition unless told otherwise.
inline constexpr std::chrono::milliseconds kDriverTimeout = 20s;

/// Polls `condition` until it holds (true) or `timeout` passes (false).
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kDriverTimeout);

// The installer's control identifiers.
inline constexpr int idTargetEdit = 1001;
inline constexpr int idBrowse = 1002;
inline constexpr int idFirstInstall = 1003;
inline constexpr int idSkull = 1004;
inline constexpr int idBeam = 1005;
inline constexpr int idHide = 1006;
inline constexpr int idCheck = 1007;
inline constexpr int idInstall = 1008;
inline constexpr int idBackupCombo = 1009;
inline constexpr int idBackupRefresh = 1010;
inline constexpr int idRestore = 1011;
inline constexpr int idStatus = 1012;

/// The controls in the order the window creates them, labels (identifier 0) left out.
inline constexpr int kControlIds[] = {idTargetEdit, idBrowse,      idFirstInstall,  idSkull,
                                      idBeam,       idHide,        idCheck,         idInstall,
                                      idStatus,     idBackupCombo, idBackupRefresh, idRestore};

/// The file-name field and the Open button of the folder picker.
inline constexpr int kPickerNameEdit = 1152;
inline constexpr int kPickerOpen = IDOK;

/// `s` as one command-line argument, quoted so that the C runtime reads it back unchanged.
std::string quoteArgument(std::string_view s);

/// A started program: its process handle and id; the handle is closed on destruction, the
/// program is left running.
class Process {
public:
    Process() = default;
    /// Starts `exe` with `arguments` (already quoted as needed) in the folder `workDir`.
    static Result<Process> start(const std::string& exe, const std::string& arguments,
                                 const std::string& workDir);
    /// The same, with the program's standard input and output connected to this process.
    static Result<Process> startPiped(const std::string& exe, const std::string& arguments,
                                      const std::string& workDir);
    DWORD id() const { return id_; }
    HANDLE handle() const { return handle_.get(); }
    bool running() const;
    /// The exit code once the program ended within `timeout`; nothing otherwise.
    std::optional<DWORD> waitExit(std::chrono::milliseconds timeout = kDriverTimeout) const;
    /// Ends the program at once (for tests that failed with the window still up).
    void terminate() const;

    /// The next line the program wrote to its output (piped only), without the line end.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDriverTimeout);
    /// Closes the program's input (piped only): it reads the end of its input.
    void closeInput() { input_.reset(); }

private:
    static Result<Process> launch(const std::string& exe, const std::string& arguments,
                                  const std::string& workDir, bool piped);
    UniqueKernelHandle handle_;
    DWORD id_ = 0;
    UniqueFileHandle input_;
    UniqueFileHandle output_;
    std::string pending_;
};

/// The visible top-level window of the installer's class, of process `pid` (any when 0).
HWND findMainWindow(DWORD pid = 0);
HWND waitMainWindow(DWORD pid = 0, std::chrono::milliseconds timeout = kDriverTimeout);

/// A message box: its window, caption and text.
struct MessageBoxInfo {
    HWND hwnd = nullptr;
    std::string caption;
    std::string text;
};

/// The visible message box of process `pid` (any when 0); nothing when none is up.
std::optional<MessageBoxInfo> findMessageBox(DWORD pid = 0);
std::optional<MessageBoxInfo> waitMessageBox(DWORD pid = 0,
                                             std::chrono::milliseconds timeout = kDriverTimeout);
/// Every visible message box of process `pid` (any when 0), topmost first: a box opened from
/// the nested loop of another box shows above it.
std::vector<MessageBoxInfo> findMessageBoxes(DWORD pid = 0);
/// Presses a button of a box (IDOK, IDYES, IDNO, IDCANCEL) and waits until the box is gone.
bool answerMessageBox(HWND box, int button);

/// The visible folder picker of process `pid` (any when 0).
HWND findFolderPicker(DWORD pid = 0);
HWND waitFolderPicker(DWORD pid = 0, std::chrono::milliseconds timeout = kDriverTimeout);

/// The text of any window, read with WM_GETTEXT.
std::string windowText(HWND hwnd);
std::string className(HWND hwnd);
/// The process that owns a window.
DWORD windowProcess(HWND hwnd);

/// The installer's main window and its controls.
class WindowDriver {
public:
    explicit WindowDriver(HWND main) : main_(main) {}
    HWND main() const { return main_; }
    DWORD processId() const { return windowProcess(main_); }
    HWND control(int id) const { return GetDlgItem(main_, id); }

    std::string title() const { return windowText(main_); }
    std::string text(int id) const { return windowText(control(id)); }
    void setText(int id, std::string_view text) const;
    bool checked(int id) const;
    void setChecked(int id, bool checked) const;
    bool enabled(int id) const { return IsWindowEnabled(control(id)) != 0; }
    /// Posts a click; returns at once.
    bool click(int id) const;
    /// Clicks and returns once the window has handled the click: for a button whose handler
    /// opens no box (검사, 설치, 백업 새로고침), so that what follows waits for the command's
    /// effects, never for a state from before the click.
    bool clickHandled(int id, std::chrono::milliseconds timeout = kDriverTimeout) const;
    std::vector<std::string> statusLines() const;
    /// The width of the status list's client area, in pixels.
    int statusClientWidth() const;
    /// The width of `text` in the status list's font (the default GUI font, which the installer
    /// gives every control), in pixels.
    static int statusTextWidth(std::string_view text);
    std::vector<std::string> comboItems() const;
    /// The entry selected in the backup list; -1 when none is.
    int comboSelection() const;
    void selectComboItem(int index) const;
    bool post(UINT message, WPARAM wParam, LPARAM lParam) const;
    /// The window thread's control with the keyboard focus (the main window itself, or null).
    HWND focus() const;
    /// The identifier of the focused control; 0 when no control has the focus.
    int focusedId() const;
    /// Posts the press and release of a key to the focused control (to the main window when no
    /// control has the focus), as the keyboard would; returns at once.
    bool pressKey(UINT vk) const;
    /// Returns once the window thread has handled everything sent before; false when it does
    /// not answer within `timeout`.
    bool sync(std::chrono::milliseconds timeout = kDriverTimeout) const;
    /// Waits until no operation runs (the Check button is enabled again).
    bool waitIdle(std::chrono::milliseconds timeout = kDriverTimeout) const;
    /// Paints the window and its children now.
    bool paint() const;

private:
    HWND main_;
};

}  // namespace trv::test
