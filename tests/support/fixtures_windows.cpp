#include <string>
#include <vector>

#include "support/fixtures.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {

std::string programFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return ".";
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            const size_t separator = path.find_last_of(L"\\/");
            return separator == std::wstring::npos ? "." : narrow(path.substr(0, separator));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace trv::test
