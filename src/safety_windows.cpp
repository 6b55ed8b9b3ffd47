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

// `full` (an absolute path) with the short 8.3 names of its existing part made long, so that a
// folder has one name however it was typed. Windows makes a short name only for a name that is
// not 8.3 itself, and puts a '~' in it: only the elements up to the last one holding a '~' can
// change, and a path without one is given back without asking the system. A tail that does not
// exist yet is kept as written. When the system cannot tell for another reason (access denied),
// the path stays as it was: its files are then out of reach to the installer anyway.
std::wstring withLongNames(const std::wstring& full) {
    const size_t tilde = full.rfind(L'~');
    if (tilde == std::wstring::npos) return full;
    size_t end = full.find_first_of(L"\\/", tilde);
    if (end == std::wstring::npos) end = full.size();
    for (;;) {
        auto longHead = longPathName(full.substr(0, end));
        if (longHead) return *longHead + full.substr(end);
        const uint32_t code = longHead.error().systemCode();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
            code != ERROR_DIRECTORY) {
            return full;
        }
        // The last element does not exist: try the folder above it.
        const size_t separator = full.find_last_of(L"\\/", end - 1);
        if (separator == std::wstring::npos) return full;
        end = separator;
        if (full.rfind(L'~', end) == std::wstring::npos) return full;
    }
}

}  // namespace

Result<std::string> windowsFullPath(const std::string& path) {
    auto wide = widenPathText(path);
    if (!wide) return wide.error();
    if (wide->empty()) return Error("GetFullPathName: empty path", ERROR_INVALID_NAME);
    auto full = fullPathName(*wide);
    if (!full) return systemError("GetFullPathName " + path, full.error().systemCode());
    return narrow(withLongNames(*full));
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
