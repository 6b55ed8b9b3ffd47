// trv_driver: drives the installer's window from the command line, one command per run, for
// scripts (the demo) and by hand. The window is found by its class name. Texts are UTF-8.
// Exit code 0 on success, 1 when the command failed or timed out, 2 on a usage error.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "constants.h"
#include "safety.h"
#include "support/window_driver_windows.h"
#include "text_windows.h"
#include "win.h"
#include "winapi_windows.h"

namespace {

using namespace trv::test;

constexpr const char* kUsage =
    "usage: trv_driver COMMAND [ARGS]\n"
    "  start DIR [MS]         start DIR\\ToravinVelmoraInstaller.exe, wait for its window\n"
    "  wait-window [MS]       wait for the installer's window\n"
    "  set-target TEXT        set the target folder field\n"
    "  tick ID on|off         tick or clear a check box\n"
    "  click ID               post a click to a button\n"
    "  enabled ID             print 1 when the control is enabled, else 0\n"
    "  checked ID             print 1 when the box is ticked, else 0\n"
    "  text ID                print the control's text\n"
    "  status                 print the status list, one line each\n"
    "  backups                print the backup list, one entry each\n"
    "  select-backup N        select entry N (from 0) of the backup list\n"
    "  wait-idle [MS]         wait until no operation runs\n"
    "  wait-status N [MS]     wait until the status list holds at least N lines\n"
    "  wait-box [MS]          wait for a message box; print its caption, then its text\n"
    "  shot-box [MS]          wait for a message box and until it and the window are\n"
    "                         painted; print its caption, then its text\n"
    "  answer yes|no|ok|cancel  press a button of the message box\n"
    "  wait-picker [MS]       wait for the folder picker; print its title\n"
    "  pick PATH              type PATH into the folder picker and press Open\n"
    "  cancel-picker          cancel the folder picker\n"
    "  shot-ready [MS]        wait until the window is idle and painted\n"
    "  rect [box]             print the window's (or the message box's) place on the screen:\n"
    "                         left top width height\n"
    "  close [MS]             close the window and wait for the installer to end\n"
    "  hold-mutex NAME        hold a named mutex until the input ends; print \"held\"\n"
    "Identifiers are numbers (1001-1012) or names: target, browse, first-install, skull,\n"
    "beam, hide, check, install, backups, refresh, restore, status.\n";

const std::map<std::string, int>& controlNames() {
    static const std::map<std::string, int> names = {
        {"target", idTargetEdit},     {"browse", idBrowse},   {"first-install", idFirstInstall},
        {"skull", idSkull},           {"beam", idBeam},       {"hide", idHide},
        {"check", idCheck},           {"install", idInstall}, {"backups", idBackupCombo},
        {"refresh", idBackupRefresh}, {"restore", idRestore}, {"status", idStatus},
    };
    return names;
}

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const std::string& message) {
    std::string line = "trv_driver: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

class Usage {};

int controlId(const std::string& text) {
    auto named = controlNames().find(text);
    if (named != controlNames().end()) return named->second;
    try {
        return std::stoi(text);
    } catch (...) {
        throw Usage();
    }
}

std::chrono::milliseconds timeoutArg(const std::vector<std::string>& args, size_t index) {
    if (args.size() <= index) return kDriverTimeout;
    try {
        return std::chrono::milliseconds(std::stol(args[index]));
    } catch (...) {
        throw Usage();
    }
}

const std::string& arg(const std::vector<std::string>& args, size_t index) {
    if (args.size() <= index) throw Usage();
    return args[index];
}

HWND mainWindow(std::chrono::milliseconds timeout = kDriverTimeout) {
    return waitMainWindow(0, timeout);
}

int holdMutex(const std::string& name) {
    auto held = trv::acquireNamedMutex(name);
    if (!held) return fail(held.error().message());
    trv::UniqueNamedMutex mutex(*held);
    print("held");
    char buffer[256];
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    return 0;
}

/// Paints a window and its children now; false when its thread does not answer.
bool paintNow(HWND hwnd, std::chrono::milliseconds timeout) {
    RedrawWindow(hwnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                               static_cast<UINT>(timeout.count()), &result) != 0;
}

void printRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    print(std::to_string(r.left) + " " + std::to_string(r.top) + " " +
          std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top));
}

int run(const std::vector<std::string>& args) {
    const std::string& command = arg(args, 0);
    if (command == "hold-mutex") return holdMutex(arg(args, 1));
    if (command == "start") {
        auto dir = trv::canonicalPath(arg(args, 1));
        if (!dir) return fail(dir.error().message());
        auto process = Process::start(trv::joinPath(*dir, "ToravinVelmoraInstaller.exe"), "", *dir);
        if (!process) return fail(process.error().message());
        if (waitMainWindow(process->id(), timeoutArg(args, 2)) == nullptr) {
            return fail("the installer's window did not appear");
        }
        print(std::to_string(process->id()));
        return 0;
    }
    if (command == "wait-box") {
        auto box = waitMessageBox(0, timeoutArg(args, 1));
        if (!box) return fail("no message box");
        print(box->caption);
        print(box->text);
        return 0;
    }
    if (command == "shot-box") {
        const auto timeout = timeoutArg(args, 1);
        auto box = waitMessageBox(0, timeout);
        if (!box) return fail("no message box");
        // The box belongs to the window's thread, which paints both in the box's message loop.
        HWND owner = GetWindow(box->hwnd, GW_OWNER);
        if ((owner != nullptr && !paintNow(owner, timeout)) || !paintNow(box->hwnd, timeout)) {
            return fail("the box did not answer");
        }
        print(box->caption);
        print(box->text);
        return 0;
    }
    if (command == "rect" && args.size() > 1) {
        if (args[1] != "box") throw Usage();
        auto box = findMessageBox();
        if (!box) return fail("no message box");
        printRect(box->hwnd);
        return 0;
    }
    if (command == "answer") {
        static const std::map<std::string, int> buttons = {
            {"yes", IDYES}, {"no", IDNO}, {"ok", IDOK}, {"cancel", IDCANCEL}};
        auto button = buttons.find(arg(args, 1));
        if (button == buttons.end()) throw Usage();
        auto box = findMessageBox();
        if (!box) return fail("no message box");
        return answerMessageBox(box->hwnd, button->second) ? 0 : fail("the box stayed open");
    }
    if (command == "wait-picker") {
        HWND picker = waitFolderPicker(0, timeoutArg(args, 1));
        if (picker == nullptr) return fail("no folder picker");
        print(windowText(picker));
        return 0;
    }
    if (command == "pick" || command == "cancel-picker") {
        HWND picker = findFolderPicker();
        if (picker == nullptr) return fail("no folder picker");
        if (command == "pick") {
            const std::wstring path = trv::widen(arg(args, 1));
            SendMessageW(GetDlgItem(picker, kPickerNameEdit), WM_SETTEXT, 0,
                         reinterpret_cast<LPARAM>(path.c_str()));
        }
        PostMessageW(picker, WM_COMMAND, command == "pick" ? kPickerOpen : IDCANCEL, 0);
        return waitUntil([&] { return !IsWindow(picker); }) ? 0 : fail("the picker stayed open");
    }

    const bool waits = command == "wait-window" || command == "wait-idle" ||
                       command == "shot-ready" || command == "close";
    HWND main = mainWindow(waits ? timeoutArg(args, 1) : kDriverTimeout);
    if (main == nullptr) return fail("no installer window");
    WindowDriver window(main);
    if (command == "wait-window") return 0;
    if (command == "rect") {
        printRect(main);
        return 0;
    }
    if (command == "set-target") {
        window.setText(idTargetEdit, arg(args, 1));
        return window.text(idTargetEdit) == arg(args, 1) ? 0 : fail("the field did not take it");
    }
    if (command == "tick") {
        const std::string& state = arg(args, 2);
        if (state != "on" && state != "off") throw Usage();
        window.setChecked(controlId(arg(args, 1)), state == "on");
        return 0;
    }
    if (command == "click") return window.click(controlId(arg(args, 1))) ? 0 : fail("not posted");
    if (command == "enabled") {
        print(window.enabled(controlId(arg(args, 1))) ? "1" : "0");
        return 0;
    }
    if (command == "checked") {
        print(window.checked(controlId(arg(args, 1))) ? "1" : "0");
        return 0;
    }
    if (command == "text") {
        print(window.text(controlId(arg(args, 1))));
        return 0;
    }
    if (command == "status" || command == "backups") {
        for (const std::string& line :
             command == "status" ? window.statusLines() : window.comboItems()) {
            print(line);
        }
        return 0;
    }
    if (command == "select-backup") {
        int index = controlId(arg(args, 1));
        SendMessageW(window.control(idBackupCombo), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        return 0;
    }
    if (command == "wait-idle") return window.waitIdle(timeoutArg(args, 1)) ? 0 : fail("busy");
    if (command == "wait-status") {
        const size_t lines = static_cast<size_t>(controlId(arg(args, 1)));
        return waitUntil([&] { return window.statusLines().size() >= lines; }, timeoutArg(args, 2))
                   ? 0
                   : fail("the status list did not grow");
    }
    if (command == "shot-ready") {
        if (!window.waitIdle(timeoutArg(args, 1))) return fail("busy");
        return window.paint() ? 0 : fail("the window did not answer");
    }
    if (command == "close") {
        const DWORD pid = window.processId();
        trv::UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
        window.post(WM_CLOSE, 0, 0);
        if (!process) return waitUntil([&] { return findMainWindow(pid) == nullptr; }) ? 0 : 1;
        const auto timeout = timeoutArg(args, 1);
        return WaitForSingleObject(process.get(), static_cast<DWORD>(timeout.count())) ==
                       WAIT_OBJECT_0
                   ? 0
                   : fail("the installer did not end");
    }
    throw Usage();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(trv::narrow(argv[i]));
    try {
        return run(args);
    } catch (const Usage&) {
        std::fputs(kUsage, stderr);
        return 2;
    }
}
