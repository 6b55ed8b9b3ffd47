#pragma once
// Free disk space from the system.

#include <cstdint>
#include <string>

#include "error.h"

namespace trv {

/// GetDiskFreeSpaceExW of the folder `path`, bound by name from kernel32 on first use: the
/// bytes available to the calling user. On failure the error's text is the system's words.
Result<uint64_t> windowsFreeSpace(const std::string& path);

}  // namespace trv
