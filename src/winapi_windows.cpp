#include "winapi_windows.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "constants.h"
#include "fs.h"
#include "safety.h"
#include "target_lock.h"
#include "text_windows.h"
#include "unicode_case.h"
#include "util.h"

namespace trv {
namespace {

// The COM objects of the folder picker.
const GUID clsidFileOpenDialog = {
    0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};
const GUID iidIFileOpenDialog = {
    0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
const GUID iidIShellItem = {
    0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

constexpr HRESULT kDialogCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);  // 0x800704C7

std::string hex8(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
    return text;
}

struct RegistryLocation {
    HKEY root;
    const char* key;
    std::vector<const char*> values;
};

const std::array<RegistryLocation, 4>& registryLocations() {
    static const std::array<RegistryLocation, 4> locations = {{
        {HKEY_LOCAL_MACHINE,
         "SOFTWARE\\Blizzard Entertainment\\Diablo II Resurrected",
         {"InstallPath", "InstallLocation", "Path"}},
        {HKEY_LOCAL_MACHINE,
         "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\Diablo II Resurrected",
         {"InstallPath", "InstallLocation", "Path"}},
        {HKEY_CURRENT_USER,
         "SOFTWARE\\Blizzard Entertainment\\Diablo II Resurrected",
         {"InstallPath", "InstallLocation", "Path"}},
        {HKEY_LOCAL_MACHINE,
         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Diablo II Resurrected",
         {"InstallLocation"}},
    }};
    return locations;
}

constexpr std::string_view kGameFolderName = "Diablo II Resurrected";

// The folders under every drive root where the game is usually installed, in the order tried.
const std::array<std::vector<std::string_view>, 6>& driveFolders() {
    static const std::array<std::vector<std::string_view>, 6> folders = {{
        {kGameFolderName},
        {"Games", kGameFolderName},
        {"Battle.net", kGameFolderName},
        {"Battle.net", "Games", kGameFolderName},
        {"Program Files", kGameFolderName},
        {"Program Files (x86)", kGameFolderName},
    }};
    return folders;
}

std::string environmentValue(const wchar_t* name) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) return narrow(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

bool isFolder(const std::string& path) {
    auto st = fs().stat(path);
    return st && st->type == FileType::Directory;
}

}  // namespace

// Named mutexes.

Result<HANDLE> acquireNamedMutex(std::string_view name) {
    const std::wstring wide = widen(name);
    HANDLE h = CreateMutexW(nullptr, TRUE, wide.c_str());
    const DWORD code = GetLastError();
    if (h == nullptr) return Error(systemErrorText(code), code);
    if (code == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return Error("another operation is already using this mutex");
    }
    return h;
}

void releaseNamedMutex(HANDLE h) {
    if (h == nullptr) return;
    ReleaseMutex(h);
    CloseHandle(h);
}

Status withTargetMutex(const std::string& dataRoot, const std::function<Status()>& fn) {
    auto handle = acquireNamedMutex(targetMutexName(dataRoot));
    if (!handle) return wrapError("target is busy", handle.error());
    UniqueNamedMutex held(*handle);
    return fn();
}

// COM.

Result<bool> coInitUI() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (hr >= 0) return true;
    // The thread already has an apartment of another kind: usable, but not ours to undo.
    if (hr == RPC_E_CHANGED_MODE) return false;
    return Error("CoInitializeEx failed: " + hex8(hr));
}

void coUninitUI() {
    CoUninitialize();
}

ComApartment::~ComApartment() {
    if (initialised_) coUninitUI();
}

Status ComApartment::enter() {
    auto initialised = coInitUI();
    if (!initialised) return initialised.error();
    initialised_ = *initialised;
    return okStatus();
}

// Game folder detection.

namespace {

// A string value of one registry view (RRF_SUBKEY_WOW6464KEY or RRF_SUBKEY_WOW6432KEY) of the
// key. RRF_RT_REG_SZ alone: REG_EXPAND_SZ values come back expanded; adding RRF_RT_REG_EXPAND_SZ
// without RRF_NOEXPAND makes every call fail with ERROR_INVALID_PARAMETER. The buffer grows
// while the system answers that the value does not fit (also when it grew since the last call);
// "" on any other failure.
std::string regStringOfView(HKEY root, const std::wstring& key, const std::wstring& value,
                            DWORD view) {
    constexpr int kAttempts = 8;
    DWORD told = MAX_PATH * sizeof(wchar_t);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Twice the units the call is told of, and a zero after them: Wine's RegGetValueW expands
        // a REG_EXPAND_SZ value into as many units as it was told bytes.
        std::vector<wchar_t> buffer(told + 1, L'\0');
        DWORD bytes = told;
        const LSTATUS rc = RegGetValueW(root, key.c_str(), value.c_str(), RRF_RT_REG_SZ | view,
                                        nullptr, buffer.data(), &bytes);
        if (rc == ERROR_SUCCESS) return std::string(trimSpace(utf16PtrToString(buffer.data())));
        if (rc != ERROR_MORE_DATA) return std::string();
        // `bytes` is what the value needs now.
        told = std::max<DWORD>(bytes + sizeof(wchar_t), told * 2);
    }
    return std::string();
}

}  // namespace

std::string regString(HKEY root, std::string_view subkey, std::string_view value) {
    const std::wstring wideKey = widen(subkey);
    const std::wstring wideValue = widen(value);
    // A 32-bit installer writes HKLM\SOFTWARE\... keys into the 32-bit view, which a 64-bit
    // program does not see without asking for it.
    for (DWORD view : {RRF_SUBKEY_WOW6464KEY, RRF_SUBKEY_WOW6432KEY}) {
        std::string found = regStringOfView(root, wideKey, wideValue, view);
        if (!found.empty()) return found;
    }
    return std::string();
}

std::vector<std::string> logicalDrives() {
    constexpr DWORD kUnits = 512;
    std::vector<wchar_t> buffer(kUnits, L'\0');
    const DWORD n = GetLogicalDriveStringsW(kUnits, buffer.data());
    std::vector<std::string> drives;
    if (n == 0 || n > kUnits) return drives;
    std::wstring_view all(buffer.data(), n);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(L'\0', start);
        if (end == std::wstring_view::npos) end = all.size();
        if (end > start) drives.push_back(narrow(all.substr(start, end - start)));
        start = end + 1;
    }
    return drives;
}

bool validD2RRoot(const std::string& path) {
    if (!isFolder(path)) return false;
    for (std::string_view name : {GameExeName, GameLauncherExeName}) {
        auto st = fs().stat(joinPath(path, name));
        if (st && st->type != FileType::Directory) return true;
    }
    return false;
}

std::string detectD2RInstallPath() {
    std::vector<std::string> candidates;
    for (const RegistryLocation& location : registryLocations()) {
        for (const char* value : location.values) {
            std::string found = regString(location.root, location.key, value);
            if (!found.empty()) candidates.push_back(std::move(found));
        }
    }
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)"}) {
        const std::string folder = environmentValue(variable);
        if (!folder.empty()) candidates.push_back(joinPath(folder, kGameFolderName));
    }
    for (const std::string& drive : logicalDrives()) {
        // A network drive that is not connected, an empty card reader or a disc drive can make
        // a status query wait or ask the user; games are installed on fixed drives.
        if (GetDriveTypeW(widen(drive).c_str()) != DRIVE_FIXED) continue;
        for (const std::vector<std::string_view>& parts : driveFolders()) {
            std::string path = drive;
            for (std::string_view part : parts) path = joinPath(path, part);
            candidates.push_back(std::move(path));
        }
    }

    std::vector<std::string> seen;
    for (const std::string& candidate : candidates) {
        const std::string cleaned = cleanPath(trimSpace(candidate));
        if (cleaned.empty() || cleaned == ".") continue;
        std::string key = toLowerUTF8(cleaned);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        if (validD2RRoot(cleaned)) return cleaned;
    }
    return std::string();
}

// The folder picker.

std::string utf16PtrToString(const wchar_t* p) {
    if (p == nullptr) return std::string();
    return narrow(std::wstring_view(p));
}

ComPtr<IShellItem> shellItemFromPath(std::string_view path) {
    ComPtr<IShellItem> item;
    if (trimSpace(path).empty()) return item;
    auto wide = widenPathText(path);
    if (!wide) return item;
    const HRESULT hr = SHCreateItemFromParsingName(wide->c_str(), nullptr, iidIShellItem,
                                                   reinterpret_cast<void**>(item.put()));
    if (hr < 0) item.reset();
    return item;
}

Result<FolderChoice> pickFolder(HWND owner, std::string_view title, std::string_view initial) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(clsidFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                  iidIFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
    if (hr < 0 || !dialog) return Error("CoCreateInstance(IFileOpenDialog) failed: " + hex8(hr));

    FILEOPENDIALOGOPTIONS options = 0;
    if (dialog->GetOptions(&options) < 0) return Error("IFileDialog.GetOptions failed");
    // FOS_NOCHANGEDIR: the process's current folder stays where it was, whatever is picked.
    options |= FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    if (dialog->SetOptions(options) < 0) return Error("IFileDialog.SetOptions failed");
    if (!title.empty()) (void)dialog->SetTitle(widen(title).c_str());
    if (ComPtr<IShellItem> start = shellItemFromPath(initial)) {
        (void)dialog->SetDefaultFolder(start.get());
        (void)dialog->SetFolder(start.get());
    }

    hr = dialog->Show(owner);
    if (hr == kDialogCancelled) return FolderChoice{};
    if (hr < 0) return Error("IFileDialog.Show failed: " + hex8(hr));

    ComPtr<IShellItem> chosen;
    if (dialog->GetResult(chosen.put()) < 0 || !chosen) {
        return Error("IFileDialog.GetResult failed");
    }
    PWSTR name = nullptr;
    hr = chosen->GetDisplayName(SIGDN_FILESYSPATH, &name);
    UniqueCoTaskMemText text(name);
    if (hr < 0 || !text) return Error("IShellItem.GetDisplayName failed");
    // A folder deeper than the ordinary limit may come back in the extended form.
    return FolderChoice{ordinaryPath(utf16PtrToString(text.get())), true};
}

// Keyboard use of the main window.

void runMessageLoop(HWND window) {
    MSG msg{};
    while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        // IsDialogMessageW dispatches every message of the window and its controls itself.
        if (window != nullptr && IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void FocusKeeper::attach(HWND window, HWND fallback) {
    window_ = window;
    fallback_ = fallback;
    last_ = nullptr;
}

void FocusKeeper::save() {
    const HWND focus = GetFocus();
    if (focus != nullptr && IsChild(window_, focus)) last_ = focus;
}

void FocusKeeper::restore() {
    if (window_ != nullptr && GetActiveWindow() == window_) (void)focusRemembered();
}

bool FocusKeeper::onActivate(WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        save();
        return false;
    }
    if (HIWORD(wParam) != 0) return false;  // activated while minimised
    // With no control able to take it (all disabled while busy), the window keeps the focus.
    if (!focusRemembered()) SetFocus(window_);
    return true;
}

bool FocusKeeper::usable(HWND control) const {
    return control != nullptr && IsWindow(control) && IsChild(window_, control) &&
           IsWindowEnabled(control) && IsWindowVisible(control);
}

bool FocusKeeper::focusRemembered() {
    for (HWND control : {last_, fallback_}) {
        if (usable(control)) {
            SetFocus(control);
            return true;
        }
    }
    return false;
}

// User-interface wrappers.

HWND createWindow(DWORD exStyle, std::string_view className, std::string_view text, DWORD style,
                  int x, int y, int w, int h, HWND parent, int id, HINSTANCE instance) {
    return CreateWindowExW(exStyle, widen(className).c_str(), widen(text).c_str(), style, x, y, w,
                           h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                           nullptr);
}

void setControlFont(HWND hwnd) {
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(defaultGUIFont()), 1);
}

void setWindowText(HWND hwnd, std::string_view s) {
    SetWindowTextW(hwnd, widen(s).c_str());
}

std::string getWindowText(HWND hwnd) {
    const int n = GetWindowTextLengthW(hwnd);
    if (n <= 0) return std::string();
    std::vector<wchar_t> buffer(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd, buffer.data(), n + 1);
    return utf16PtrToString(buffer.data());
}

int messageBox(HWND owner, std::string_view text, std::string_view title, UINT flags) {
    return MessageBoxW(owner, widen(text).c_str(), widen(title).c_str(), flags);
}

void enableWindow(HWND hwnd, bool enabled) {
    EnableWindow(hwnd, enabled ? TRUE : FALSE);
}

LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(hwnd, message, wParam, lParam);
}

bool postMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hwnd, message, wParam, lParam) != 0;
}

HFONT defaultGUIFont() {
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HINSTANCE getModuleHandle() {
    return GetModuleHandleW(nullptr);
}

HCURSOR loadArrowCursor() {
    return LoadCursorW(nullptr, IDC_ARROW);
}

}  // namespace trv
