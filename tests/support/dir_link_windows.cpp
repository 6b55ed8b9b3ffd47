#include "support/dir_link_windows.h"

#include "handle_windows.h"
#include "safety.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {
namespace {

// Wine's translation of a Unix path into a Windows one (allocated on the process heap);
// absent on Windows.
using DosFileNameProc = wchar_t*(CDECL*)(const char*);

DosFileNameProc wineDosFileName() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<DosFileNameProc>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")));
}

std::wstring quoted(const std::string& arg) {
    return L"\"" + widen(arg) + L"\"";
}

// Runs `program` with `commandLine` in the folder `dir` and waits for it to finish. A Unix
// program that Wine starts is not tracked to its end, so the caller waits for its effect.
Status run(const std::wstring& program, std::wstring commandLine, const std::string& dir) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_NO_WINDOW, nullptr, widen(dir).c_str(), &startup, &process) == 0) {
        return systemError("start " + narrow(program), GetLastError());
    }
    UniqueKernelHandle processHandle(process.hProcess);
    UniqueKernelHandle threadHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    return okStatus();
}

}  // namespace

Status makeDirectoryLink(const std::string& link, const std::string& target) {
    const std::string folder = parentPath(link);
    Status made;
    if (DosFileNameProc dosFileName = wineDosFileName(); dosFileName != nullptr) {
        wchar_t* ln = dosFileName("/bin/ln");
        if (ln == nullptr) return Error("no Windows name for /bin/ln");
        std::wstring program(ln);
        HeapFree(GetProcessHeap(), 0, ln);
        auto rel = relativePath(folder, target);
        if (!rel) return rel.error();
        std::string unixTarget = *rel;
        for (char& c : unixTarget) {
            if (c == '\\') c = '/';
        }
        made = run(program, L"ln -s " + quoted(unixTarget) + L" " + quoted(baseName(link)), folder);
    } else {
        wchar_t system[MAX_PATH];
        UINT n = GetSystemDirectoryW(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return systemError("GetSystemDirectory", GetLastError());
        std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
        made = run(cmd, L"cmd /c mklink /J " + quoted(link) + L" " + quoted(target), folder);
    }
    if (!made) return made;
    const std::wstring wideLink = widen(link);
    for (int waited = 0; waited < 10000; waited += 10) {
        DWORD attrs = GetFileAttributesW(wideLink.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            return okStatus();
        }
        Sleep(10);
    }
    return Error("the link " + link + " did not appear");
}

}  // namespace trv::test
