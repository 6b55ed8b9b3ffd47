#pragma once
// Writing a validated backup's entries back onto the target.

#include <string>

#include "backup.h"
#include "error.h"
#include "models.h"

namespace trv {

/// Writes every entry of `m` (the validated manifest of the backup in `folder`) onto the
/// target: copies over their destinations, absent entries deleted. Stops at the first failure.
Status restoreManifestEntries(const std::string& folder, const BackupManifest& m,
                              const Target& target);

}  // namespace trv
