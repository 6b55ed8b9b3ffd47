#pragma once
// The Windows services under the path rules: the full path, the long form of a path and file
// attributes.

#include <cstdint>
#include <string>

#include "error.h"

namespace trv {

inline constexpr uint32_t fileAttributeReparsePoint = 0x400;
inline constexpr uint32_t invalidFileAttributes = 0xFFFFFFFF;

/// GetFullPathNameW of `path`; the error carries the system's code.
Result<std::string> windowsFullPath(const std::string& path);
/// GetLongPathNameW of an existing path; the error carries the system's code.
Result<std::string> windowsLongPath(const std::string& path);
/// GetFileAttributesW of `path`, bound by name from kernel32 on first use; on failure the
/// error's text is the system's own words for the code.
Result<uint32_t> windowsFileAttributes(const std::string& path);

}  // namespace trv
