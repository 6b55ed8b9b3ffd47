#pragma once
// The name of the per-target mutex that keeps two operations off one game data folder.

#include <string>
#include <string_view>

namespace trv {

/// `TargetMutexPrefix` and the first 24 hexadecimal digits of the SHA-256 of `dataRoot` with
/// '/' turned into '\' and lower-cased: 52 characters. Nothing else is normalised, so callers
/// pass the canonical data folder.
std::string targetMutexName(std::string_view dataRoot);

}  // namespace trv
