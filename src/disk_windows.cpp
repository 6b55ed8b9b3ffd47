#include "disk_windows.h"

#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using GetDiskFreeSpaceExWProc = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                              PULARGE_INTEGER);

GetDiskFreeSpaceExWProc procGetDiskFreeSpaceExW() {
    static const GetDiskFreeSpaceExWProc proc = [] {
        HMODULE kernel32Disk = GetModuleHandleW(L"kernel32.dll");
        return kernel32Disk == nullptr
                   ? nullptr
                   : reinterpret_cast<GetDiskFreeSpaceExWProc>(reinterpret_cast<void*>(
                         GetProcAddress(kernel32Disk, "GetDiskFreeSpaceExW")));
    }();
    return proc;
}

}  // namespace

Result<uint64_t> windowsFreeSpace(const std::string& path) {
    // A network folder is named with a trailing separator; a drive folder may be.
    std::string folder = path;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    auto wide = widenPath(folder);
    if (!wide) return wide.error();
    GetDiskFreeSpaceExWProc proc = procGetDiskFreeSpaceExW();
    ULARGE_INTEGER available{}, total{}, totalFree{};
    if (proc == nullptr || proc(wide->c_str(), &available, &total, &totalFree) == 0) {
        DWORD code = GetLastError();
        return Error(systemErrorText(code), code);
    }
    return static_cast<uint64_t>(available.QuadPart);
}

}  // namespace trv
