#include "safety_windows.h"

#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using GetFileAttributesWProc = DWORD(WINAPI*)(LPCWSTR);

// Bound once; the function-local static makes a race of two first callers safe.
GetFileAttributesWProc procGetFileAttributesW() {
    static const GetFileAttributesWProc proc = [] {
        HMODULE kernel32Safety = GetModuleHandleW(L"kernel32.dll");
        return kernel32Safety == nullptr
                   ? nullptr
                   : reinterpret_cast<GetFileAttributesWProc>(reinterpret_cast<void*>(
                         GetProcAddress(kernel32Safety, "GetFileAttributesW")));
    }();
    return proc;
}

}  // namespace

Result<std::string> windowsFullPath(const std::string& path) {
    auto wide = widenPathText(path);
    if (!wide) return wide.error();
    if (wide->empty()) return Error("GetFullPathName: empty path", ERROR_INVALID_NAME);
    auto full = fullPathName(*wide);
    if (!full) return systemError("GetFullPathName " + path, full.error().systemCode());
    return narrow(*full);
}

Result<std::string> windowsLongPath(const std::string& path) {
    auto wide = widenPathText(path);
    if (!wide) return wide.error();
    auto longName = longPathName(*wide);
    if (!longName) return systemError("GetLongPathName " + path, longName.error().systemCode());
    return narrow(*longName);
}

Result<uint32_t> windowsFileAttributes(const std::string& path) {
    auto wide = widenPath(path);
    if (!wide) return wide.error();
    GetFileAttributesWProc proc = procGetFileAttributesW();
    if (proc == nullptr) {
        DWORD code = GetLastError();
        return Error(systemErrorText(code), code);
    }
    DWORD attrs = proc(wide->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        return Error(systemErrorText(code), code);
    }
    return static_cast<uint32_t>(attrs);
}

}  // namespace trv
