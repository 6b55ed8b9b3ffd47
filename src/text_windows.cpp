#include "text_windows.h"

#include "safety.h"
#include "win.h"

namespace trv {
namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "\\?\", "\\.\" or "\??\": a path meant exactly as written.
bool isDevicePath(std::wstring_view p) {
    if (p.size() < 4 || !isSeparator(p[0]) || !isSeparator(p[3])) return false;
    return (isSeparator(p[1]) && (p[2] == L'?' || p[2] == L'.')) || (p[1] == L'?' && p[2] == L'?');
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

Result<std::wstring> widenPathText(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) {
        return Error("invalid argument: path contains a NUL character", ERROR_INVALID_NAME);
    }
    return widen(utf8);
}

Result<std::wstring> widenPath(std::string_view utf8) {
    auto wide = widenPathText(utf8);
    if (!wide || wide->size() < ExtendedPathMinLength) return wide;
    if (isDevicePath(*wide)) return wide;
    // Windows takes an extended path as it is: it first gets the reading Windows gives the
    // ordinary form (relative parts, trailing dots and blanks), so that both name one file.
    auto full = fullPathName(*wide);
    if (!full) return wide;
    return widen(extendedLengthPath(narrow(*full)));
}

Result<std::wstring> fullPathName(const std::wstring& path) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                         buffer.data(), nullptr);
        if (n == 0) {
            const DWORD code = GetLastError();
            return Error(systemErrorText(code), code);
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        // Too small: n is the size needed, the terminating NUL included.
        buffer.assign(n, L'\0');
    }
}

Result<std::wstring> longPathName(const std::wstring& path) {
    auto wide = widenPath(narrow(path));
    if (!wide) return wide.error();
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetLongPathNameW(wide->c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            const DWORD code = GetLastError();
            return Error(systemErrorText(code), code);
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return widen(ordinaryPath(narrow(buffer)));
        }
        // Too small: n is the size needed, the terminating NUL included.
        buffer.assign(n, L'\0');
    }
}

std::string systemErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n != 0 && buffer != nullptr) text.assign(buffer, n);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) return "Windows error " + std::to_string(code);
    return narrow(text);
}

Error systemError(std::string_view context, unsigned long code) {
    std::string text(context);
    text += ": ";
    text += systemErrorText(code);
    return Error(std::move(text), static_cast<uint32_t>(code));
}

}  // namespace trv
