#include "support/window_driver_windows.h"

#include <cstdint>
#include <thread>
#include <utility>

#include "constants.h"
#include "text_windows.h"

namespace trv::test {
namespace {

constexpr UINT kSendTimeoutMs = 10000;
constexpr int kMessageBoxTextId = 0xFFFF;

// SendMessageTimeoutW that gives 0 when the window does not answer.
LRESULT sendWithTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                            &result) == 0) {
        return 0;
    }
    return static_cast<LRESULT>(result);
}

// The visible top-level windows of process `pid` (any when 0) that `accept` takes, in z-order,
// at most `limit`.
std::vector<HWND> findTopLevels(DWORD pid, const std::function<bool(HWND)>& accept, size_t limit) {
    struct Search {
        DWORD pid;
        const std::function<bool(HWND)>* accept;
        size_t limit;
        std::vector<HWND> found;
    } search{pid, &accept, limit, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lParam);
            if (!IsWindowVisible(hwnd)) return TRUE;
            if (s->pid != 0 && windowProcess(hwnd) != s->pid) return TRUE;
            if (!(*s->accept)(hwnd)) return TRUE;
            s->found.push_back(hwnd);
            return s->found.size() < s->limit ? TRUE : FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The first visible top-level window of process `pid` (any when 0) that `accept` takes.
HWND findTopLevel(DWORD pid, const std::function<bool(HWND)>& accept) {
    std::vector<HWND> found = findTopLevels(pid, accept, 1);
    return found.empty() ? nullptr : found.front();
}

bool isDialog(HWND hwnd) {
    return className(hwnd) == "#32770";
}

std::vector<std::string> listItems(HWND list, UINT countMessage, UINT lengthMessage,
                                   UINT textMessage) {
    std::vector<std::string> items;
    const LRESULT count = sendWithTimeout(list, countMessage, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = sendWithTimeout(list, lengthMessage, static_cast<WPARAM>(i), 0);
        if (length < 0) {
            items.emplace_back();
            continue;
        }
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        const LRESULT got = sendWithTimeout(list, textMessage, static_cast<WPARAM>(i),
                                            reinterpret_cast<LPARAM>(text.data()));
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        items.push_back(narrow(text));
    }
    return items;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Processes.

std::string quoteArgument(std::string_view s) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

Result<Process> Process::start(const std::string& exe, const std::string& arguments,
                               const std::string& workDir) {
    return launch(exe, arguments, workDir, false);
}

Result<Process> Process::startPiped(const std::string& exe, const std::string& arguments,
                                    const std::string& workDir) {
    return launch(exe, arguments, workDir, true);
}

Result<Process> Process::launch(const std::string& exe, const std::string& arguments,
                                const std::string& workDir, bool piped) {
    Process process;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueFileHandle childInput, childOutput;
    if (piped) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (!CreatePipe(&read, &write, &inherit, 0))
            return systemError("CreatePipe", GetLastError());
        childInput.reset(read);
        process.input_.reset(write);
        if (!CreatePipe(&read, &write, &inherit, 0))
            return systemError("CreatePipe", GetLastError());
        process.output_.reset(read);
        childOutput.reset(write);
        SetHandleInformation(process.input_.get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(process.output_.get(), HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput.get();
        startup.hStdOutput = childOutput.get();
        startup.hStdError = childOutput.get();
    }
    const std::wstring program = widen(exe);
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + widen(arguments);
    const std::wstring folder = widen(workDir);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, piped ? TRUE : FALSE,
                        0, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        return systemError("CreateProcess " + exe, GetLastError());
    }
    CloseHandle(info.hThread);
    process.handle_.reset(info.hProcess);
    process.id_ = info.dwProcessId;
    return process;
}

bool Process::running() const {
    return handle_ && WaitForSingleObject(handle_.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Process::waitExit(std::chrono::milliseconds timeout) const {
    if (!handle_) return std::nullopt;
    if (WaitForSingleObject(handle_.get(), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_.get(), &code)) return std::nullopt;
    return code;
}

void Process::terminate() const {
    if (running()) {
        TerminateProcess(handle_.get(), 1);
        WaitForSingleObject(handle_.get(), 5000);
    }
}

std::optional<std::string> Process::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!output_) return std::nullopt;
        DWORD available = 0;
        if (!PeekNamedPipe(output_.get(), nullptr, 0, nullptr, &available, nullptr)) {
            return std::nullopt;
        }
        if (available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(output_.get(), chunk.data(), available, &got, nullptr)) {
                return std::nullopt;
            }
            pending_.append(chunk, 0, got);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

// Windows of other processes.

std::string windowText(HWND hwnd) {
    const LRESULT length = sendWithTimeout(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0) return std::string();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got =
        sendWithTimeout(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return narrow(text);
}

std::string className(HWND hwnd) {
    wchar_t name[256] = {};
    const int n = GetClassNameW(hwnd, name, 256);
    return n > 0 ? narrow(std::wstring_view(name, static_cast<size_t>(n))) : std::string();
}

DWORD windowProcess(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

HWND findMainWindow(DWORD pid) {
    const std::string wanted(WindowClassName);
    return findTopLevel(pid, [&](HWND hwnd) { return className(hwnd) == wanted; });
}

HWND waitMainWindow(DWORD pid, std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    waitUntil([&] { return (found = findMainWindow(pid)) != nullptr; }, timeout);
    return found;
}

namespace {

bool isMessageBox(HWND hwnd) {
    return isDialog(hwnd) && GetDlgItem(hwnd, kMessageBoxTextId) != nullptr &&
           GetDlgItem(hwnd, kPickerNameEdit) == nullptr;
}

MessageBoxInfo messageBoxInfo(HWND box) {
    return MessageBoxInfo{box, windowText(box), windowText(GetDlgItem(box, kMessageBoxTextId))};
}

}  // namespace

std::optional<MessageBoxInfo> findMessageBox(DWORD pid) {
    HWND box = findTopLevel(pid, isMessageBox);
    if (box == nullptr) return std::nullopt;
    return messageBoxInfo(box);
}

std::vector<MessageBoxInfo> findMessageBoxes(DWORD pid) {
    std::vector<MessageBoxInfo> boxes;
    for (HWND box : findTopLevels(pid, isMessageBox, SIZE_MAX)) {
        boxes.push_back(messageBoxInfo(box));
    }
    return boxes;
}

std::optional<MessageBoxInfo> waitMessageBox(DWORD pid, std::chrono::milliseconds timeout) {
    std::optional<MessageBoxInfo> found;
    waitUntil([&] { return (found = findMessageBox(pid)).has_value(); }, timeout);
    return found;
}

bool answerMessageBox(HWND box, int button) {
    HWND control = GetDlgItem(box, button);
    const bool posted = control != nullptr ? PostMessageW(control, BM_CLICK, 0, 0) != 0
                                           : PostMessageW(box, WM_COMMAND, button, 0) != 0;
    return posted && waitUntil([&] { return !IsWindow(box); });
}

HWND findFolderPicker(DWORD pid) {
    return findTopLevel(pid, [](HWND hwnd) {
        return isDialog(hwnd) && GetDlgItem(hwnd, kPickerNameEdit) != nullptr;
    });
}

HWND waitFolderPicker(DWORD pid, std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    waitUntil([&] { return (found = findFolderPicker(pid)) != nullptr; }, timeout);
    return found;
}

// The main window.

void WindowDriver::setText(int id, std::string_view text) const {
    const std::wstring wide = widen(text);
    sendWithTimeout(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

bool WindowDriver::checked(int id) const {
    return sendWithTimeout(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void WindowDriver::setChecked(int id, bool checked) const {
    sendWithTimeout(control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool WindowDriver::click(int id) const {
    return PostMessageW(control(id), BM_CLICK, 0, 0) != 0;
}

bool WindowDriver::clickHandled(int id, std::chrono::milliseconds timeout) const {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(control(id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG,
                               static_cast<UINT>(timeout.count()), &result) != 0;
}

std::vector<std::string> WindowDriver::statusLines() const {
    return listItems(control(idStatus), LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
}

int WindowDriver::statusClientWidth() const {
    RECT client{};
    if (!GetClientRect(control(idStatus), &client)) return 0;
    return static_cast<int>(client.right - client.left);
}

int WindowDriver::statusTextWidth(std::string_view text) {
    WindowDC dc(nullptr);
    if (!dc) return 0;
    SelectedFont font(dc.get(), static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    const std::wstring wide = widen(text);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc.get(), wide.c_str(), static_cast<int>(wide.size()), &size)) {
        return 0;
    }
    return static_cast<int>(size.cx);
}

std::vector<std::string> WindowDriver::comboItems() const {
    return listItems(control(idBackupCombo), CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
}

int WindowDriver::comboSelection() const {
    return static_cast<int>(sendWithTimeout(control(idBackupCombo), CB_GETCURSEL, 0, 0));
}

void WindowDriver::selectComboItem(int index) const {
    sendWithTimeout(control(idBackupCombo), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool WindowDriver::post(UINT message, WPARAM wParam, LPARAM lParam) const {
    return PostMessageW(main_, message, wParam, lParam) != 0;
}

HWND WindowDriver::focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(main_, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

int WindowDriver::focusedId() const {
    const HWND focused = focus();
    if (focused == nullptr || focused == main_ || GetParent(focused) != main_) return 0;
    return GetDlgCtrlID(focused);
}

bool WindowDriver::pressKey(UINT vk) const {
    HWND target = focus();
    if (target == nullptr) target = main_;
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    const LPARAM released = (LPARAM{1} << 30) | (LPARAM{1} << 31);
    return PostMessageW(target, WM_KEYDOWN, vk, scan | 1) != 0 &&
           PostMessageW(target, WM_KEYUP, vk, scan | released | 1) != 0;
}

bool WindowDriver::sync(std::chrono::milliseconds timeout) const {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                               static_cast<UINT>(timeout.count()), &result) != 0;
}

bool WindowDriver::waitIdle(std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return enabled(idCheck) && sync(); }, timeout);
}

bool WindowDriver::paint() const {
    RedrawWindow(main_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return sync();
}

}  // namespace trv::test
