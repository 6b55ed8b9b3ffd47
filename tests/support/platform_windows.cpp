#include "support/platform_windows.h"

#include "win.h"

namespace trv::test {

std::string wineVersion() {
    using WineGetVersionProc = const char*(CDECL*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return {};
    const auto proc = reinterpret_cast<WineGetVersionProc>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    if (proc == nullptr) return {};
    const char* version = proc();
    return version != nullptr ? version : "";
}

}  // namespace trv::test
