#pragma once
// Writing a validated backup's entries back onto the target.

#include <string>

#include "backup.h"
#include "error.h"
#include "install.h"
#include "models.h"

namespace trv {

/// Writes every entry of `m` (the validated manifest of the backup in `folder`) onto the
/// target: copies over their destinations, absent entries deleted. Stops at the first failure.
/// The folders it makes on the way are added to `made` (when given), also when it fails.
Status restoreManifestEntries(const std::string& folder, const BackupManifest& m,
                              const Target& target, MadeFolders* made = nullptr);

/// Puts one entry of the backup in `folder` back: its copy written over the destination (an
/// empty copy as an empty file), or the destination deleted when the file did not exist. A
/// destination that already holds the recorded content, or is absent as recorded, is left
/// alone. A copy whose size or hash differs from the entry is refused ("backup data changed:
/// %s") before the destination is touched. With `made`, the missing folders of the destination
/// are made first and added to it; without, the writer makes them.
Status restoreEntry(const std::string& folder, const BackupManifestEntry& e, const Target& target,
                    MadeFolders* made = nullptr);

}  // namespace trv
