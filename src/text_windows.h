#pragma once
// UTF-8 inside the program, UTF-16 at the Windows boundary.

#include <string>
#include <string_view>

#include "error.h"

namespace trv {

/// UTF-16 form of a UTF-8 text; invalid bytes become U+FFFD.
std::wstring widen(std::string_view utf8);
/// UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
/// UTF-16 form of a path for a Windows call that opens, creates, lists or queries a file: a
/// path of ExtendedPathMinLength units or more is first made absolute as Windows reads it and
/// handed over in the extended form ("\\?\…"), which has no length limit. A NUL character
/// inside is refused.
Result<std::wstring> widenPath(std::string_view utf8);
/// UTF-16 form of a path exactly as written, for a call that reads it as text (the full-path
/// service, the shell's parsing); a NUL character inside is refused.
Result<std::wstring> widenPathText(std::string_view utf8);
/// GetFullPathNameW with a buffer as large as the result needs; the system's error code on
/// failure.
Result<std::wstring> fullPathName(const std::wstring& path);
/// GetLongPathNameW of an existing absolute path (its short 8.3 names made long), in its
/// ordinary form; a path of ExtendedPathMinLength units or more is asked for in the extended
/// form. The system's error code on failure (2 or 3 when part of it does not exist).
Result<std::wstring> longPathName(const std::wstring& path);
/// Windows' own text for a system error code, without the trailing line break.
std::string systemErrorText(unsigned long code);
/// "context: <Windows' text for code>", carrying the code.
Error systemError(std::string_view context, unsigned long code);

}  // namespace trv
