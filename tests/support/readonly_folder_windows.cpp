#include "support/readonly_folder_windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/temp_dir_windows.h"
#include "support/window_driver_windows.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {
namespace {

// Wine's path translations are kernel32 exports (their results allocated on the process heap);
// Windows has neither.
std::optional<std::string> unixPathOf(const std::string& path) {
    using UnixFileNameProc = char*(CDECL*)(const wchar_t*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return std::nullopt;
    auto unixFileName = reinterpret_cast<UnixFileNameProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
    if (unixFileName == nullptr) return std::nullopt;
    char* unixPath = unixFileName(widen(path).c_str());
    if (unixPath == nullptr) return std::nullopt;
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

std::optional<std::wstring> dosPathOf(const char* unixPath) {
    using DosFileNameProc = wchar_t*(CDECL*)(const char*);
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return std::nullopt;
    auto dosFileName = reinterpret_cast<DosFileNameProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")));
    if (dosFileName == nullptr) return std::nullopt;
    wchar_t* dosPath = dosFileName(unixPath);
    if (dosPath == nullptr) return std::nullopt;
    std::wstring result = dosPath;
    HeapFree(GetProcessHeap(), 0, dosPath);
    return result;
}

// `s` as one word of the shell, inside single quotes.
std::string shellQuoted(const std::string& s) {
    std::string quoted = "'";
    for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(std::string path) : path_(std::move(path)) {
    status_ = mount();
}

Status ReadOnlyFolder::mount() {
    // The shell's files lie beside the folder, outside the mount.
    const std::string lease = path_ + ".lease";
    const std::string mounted = path_ + ".mounted";
    const std::string script = path_ + ".sh";
    done_ = path_ + ".unmounted";
    const auto unixFolder = unixPathOf(path_);
    const auto unixLease = unixPathOf(lease);
    const auto unixMounted = unixPathOf(mounted);
    const auto unixDone = unixPathOf(done_);
    const auto unixScript = unixPathOf(script);
    const auto shell = dosPathOf("/bin/sh");
    if (!unixFolder || !unixLease || !unixMounted || !unixDone || !unixScript || !shell) {
        return Error("a read-only folder needs Wine's path translations");
    }

    // Deleted by the system when its last handle closes: when this object ends, or the process.
    lease_.reset(CreateFileW(
        widen(lease).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!lease_) return Error("cannot make " + lease, GetLastError());

    const std::string d = shellQuoted(*unixFolder);
    const std::string said = shellQuoted(*unixMounted);
    writeFile(script, "if mount --bind " + d + " " + d +
                          "; then\n"
                          "  if mount -o remount,bind,ro " +
                          d + " " + d +
                          "; then r=mounted; else r=failed; fi\n"
                          "  echo $r > " +
                          said + ".part && mv " + said + ".part " + said +
                          "\n"
                          "  if [ $r = mounted ]; then\n"
                          "    while [ -e " +
                          shellQuoted(*unixLease) +
                          " ]; do sleep 0.05; done\n"
                          "  fi\n"
                          "  umount " +
                          d +
                          "\n"
                          "else\n"
                          "  echo failed > " +
                          said + ".part && mv " + said + ".part " + said +
                          "\n"
                          "fi\n"
                          "echo done > " +
                          shellQuoted(*unixDone) + "\n");

    std::wstring commandLine = L"sh \"" + widen(*unixScript) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(shell->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process) == 0) {
        return Error("cannot start the shell that mounts " + path_, GetLastError());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    started_ = true;

    // Wine does not follow a Unix program to its end: wait for its word instead.
    std::optional<std::string> word;
    if (!waitUntil([&] { return (word = fileContent(mounted)).has_value(); })) {
        return Error("the shell did not say whether " + path_ + " was mounted");
    }
    if (*word != "mounted\n") {
        return Error("cannot mount " + path_ + " read-only (mount needs root)");
    }
    const std::wstring probe = widen(path_ + "\\probe.txt");
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return Error(path_ + " is mounted read-only but still takes new files");
    }
    return okStatus();
}

ReadOnlyFolder::~ReadOnlyFolder() {
    lease_.reset();
    if (!started_) return;
    if (!waitUntil([&] { return pathExists(done_); })) {
        ADD_FAILURE() << "the read-only mount of " << path_ << " was not undone";
    }
}

}  // namespace trv::test
