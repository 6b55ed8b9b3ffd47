#pragma once
// The Windows side of the shell: named mutexes, the COM apartment of the window thread, game
// folder detection, the folder picker, and thin wrappers over user-interface calls (texts are
// UTF-8 here and UTF-16 at the call).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "handle_windows.h"
#include "win.h"

#include <shobjidl.h>

namespace trv {

// Named mutexes. Neither kind is ever waited on: an existing name refuses the caller at once.

/// Creates the named mutex owned by the caller. Fails with "another operation is already
/// using this mutex" when the name exists already, or with the system's error.
Result<HANDLE> acquireNamedMutex(std::string_view name);
/// Releases ownership and closes the handle; nothing for a null handle. Failures are ignored.
void releaseNamedMutex(HANDLE h);

struct NamedMutexTraits {
    using Type = HANDLE;
    static Type invalid() { return nullptr; }
    static void close(Type h) { releaseNamedMutex(h); }
};
using UniqueNamedMutex = UniqueHandle<NamedMutexTraits>;

/// Runs `fn` while holding the per-target mutex of `dataRoot` and returns its result, or
/// "target is busy: <cause>" without running it. A mutex belongs to the thread that took it,
/// so the caller releases it on the same thread: each worker is a system thread of its own.
Status withTargetMutex(const std::string& dataRoot, const std::function<Status()>& fn);

// The window thread's single-threaded COM apartment.

/// CoInitializeEx for a single-threaded apartment: true when this call initialised COM (to be
/// undone by coUninitUI), false for RPC_E_CHANGED_MODE (usable as it is); any other failure
/// gives "CoInitializeEx failed: 0x%08x".
Result<bool> coInitUI();
void coUninitUI();

/// Holds the apartment from a successful coInitUI until the end of the scope.
class ComApartment {
public:
    ComApartment() = default;
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    /// Enters the apartment; the destructor undoes only what this call initialised.
    Status enter();

private:
    bool initialised_ = false;
};

/// An owned COM interface pointer, released on every way out.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* p) : p_(p) {}
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    /// The out-parameter of a creating call; releases what was held.
    T** put() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

/// Text allocated by a COM call, freed with CoTaskMemFree.
struct CoTaskMemTextTraits {
    using Type = PWSTR;
    static Type invalid() { return nullptr; }
    static void close(Type p) { CoTaskMemFree(p); }
};
using UniqueCoTaskMemText = UniqueHandle<CoTaskMemTextTraits>;

// Game folder detection. Nothing here fails: a failure only removes a candidate.

/// A string value (REG_SZ, or REG_EXPAND_SZ expanded by the system) without surrounding white
/// space, from the 64-bit view of the key, else from its 32-bit view; "" on any failure.
std::string regString(HKEY root, std::string_view subkey, std::string_view value);
/// The root of every logical drive ("C:\"), in the system's order; empty on failure.
std::vector<std::string> logicalDrives();
/// An existing folder that holds a file (not a folder) "D2R.exe" or
/// "Diablo II Resurrected Launcher.exe".
bool validD2RRoot(const std::string& path);
/// The first valid game folder among the registry values, the program-files folders and the
/// usual folders of every fixed drive, cleaned; "" when there is none.
std::string detectD2RInstallPath();

// The folder picker.

/// The UTF-8 form of a zero-terminated UTF-16 text; "" for null.
std::string utf16PtrToString(const wchar_t* p);
/// The shell item of a path; none for a blank path or one the shell cannot parse.
ComPtr<IShellItem> shellItemFromPath(std::string_view path);

struct FolderChoice {
    std::string Path;     // the chosen folder's file-system path
    bool Chosen = false;  // false when the user cancelled
};
/// Shows the common item dialog in folder mode, modal for `owner`, opening at `initial` when
/// that is a folder the shell knows.
Result<FolderChoice> pickFolder(HWND owner, std::string_view title, std::string_view initial);

// Keyboard use of the main window, a plain top-level window with tab-stop controls.

/// Runs the thread's message loop until the quit message (or a failure of GetMessageW),
/// letting `window` handle the dialog keys of its controls: Tab and Shift+Tab move between tab
/// stops in creation order, Space presses the focused button. Enter and Esc reach `window` as
/// WM_COMMAND IDOK and IDCANCEL.
void runMessageLoop(HWND window);

/// Keeps the keyboard focus of a top-level window on the control that had it last, as a dialog
/// does, across the window's deactivation (a message box, another program) and across a time in
/// which its controls are disabled (a disabled control loses the focus).
class FocusKeeper {
public:
    /// `fallback` takes the focus whenever the remembered control cannot.
    void attach(HWND window, HWND fallback);
    /// Remembers the window's control that has the focus, if one has it.
    void save();
    /// Gives the focus back to the remembered control, or to the fallback when that control is
    /// disabled or hidden. Nothing while the window is not active: its activation does it.
    void restore();
    /// WM_ACTIVATE: remembers the focus on deactivation and gives it back on activation. True
    /// when the message was handled (the window procedure returns 0).
    bool onActivate(WPARAM wParam);

private:
    bool usable(HWND control) const;
    bool focusRemembered();

    HWND window_ = nullptr;
    HWND fallback_ = nullptr;
    HWND last_ = nullptr;
};

// User-interface wrappers: one system call each, texts converted.

HWND createWindow(DWORD exStyle, std::string_view className, std::string_view text, DWORD style,
                  int x, int y, int w, int h, HWND parent, int id, HINSTANCE instance);
void setControlFont(HWND hwnd);
void setWindowText(HWND hwnd, std::string_view s);
/// The window's text; "" for an empty field.
std::string getWindowText(HWND hwnd);
/// The identifier of the button pressed (IDYES is 6).
int messageBox(HWND owner, std::string_view text, std::string_view title, UINT flags);
void enableWindow(HWND hwnd, bool enabled);
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
HFONT defaultGUIFont();
HINSTANCE getModuleHandle();
HCURSOR loadArrowCursor();

}  // namespace trv
