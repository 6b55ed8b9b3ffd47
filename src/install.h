#pragma once
// Every step of an install that writes to the target or decides whether it may: the safety
// check of a plan's destinations, free-space estimates, applying a plan and rolling a target
// back to a backup.

#include <string>
#include <string_view>
#include <vector>

#include "backup.h"
#include "error.h"
#include "models.h"

namespace trv {

/// Where a file of `scope` at `rel` lies in the target: the scope's root joined with `rel`.
Result<std::string> targetDestination(const Target& target, std::string_view scope,
                                      std::string_view rel);
/// Deletes the target file at `path`; one that is already gone is no error. A link on the way
/// to it is refused before anything is deleted ("reparse/junction path is not allowed: %s"), so
/// a link inside the target never leads a delete outside it.
Status removeFileIfPresent(const std::string& path);

/// Refuses, with the residue error naming the file, a swap file left beside any of the paths
/// (an earlier run interrupted while it replaced a file).
Status checkResidueBeside(const Target& target, const std::vector<SnapshotEntry>& paths);
/// Checks the roots and every destination of the plan before anything is written.
Status ValidatePlanTargetSafety(const InstallPlan& plan);
/// Refuses a destination that is itself a link, to a file, to a folder or to nothing at all
/// ("reparse/junction path is not allowed: %s"): writing it would replace the link or act where
/// it leads, and a backup would hold what it leads to. An absent one passes.
Status validateDestinationNotLink(const std::string& path);
/// Refuses an existing destination with the read-only attribute ("target file is read-only:
/// %s"): deleting it fails, and so does discarding it after a replacement. An absent one passes.
Status validateDestinationWritable(const std::string& path);
/// Checks the nearest existing folder at or above `path` for reparse points.
Status validateExistingParentNoReparse(const std::string& path);
/// Before anything is backed up or written: probes once each folder the operation will write,
/// that is for each of `paths` the nearest existing folder at or above its parent, then the
/// backup store in `exeDir` (`exeDir` itself while the store does not exist). Access denied or a
/// write-protected medium refuses with "target folder is not writable: %s: %w" or "backup folder
/// is not writable: %s: %w" (the folder, the probe's error), marked TargetNotWritable or
/// BackupNotWritable, or WriteProtected; any other error of the probe comes back as it is. A file
/// where a folder must be refuses with "file destination parent is not a folder: %s".
Status ProbeWritableFolders(const std::string& exeDir, const Target& target,
                            const std::vector<SnapshotEntry>& paths);
/// Free space for the backup (next to the executable) and for the writes (on the target).
Status CheckDiskSpace(const std::string& exeDir, const InstallPlan& plan);
Status CheckDiskSpaceForRestore(const std::string& exeDir, const Target& target,
                                const BackupManifest& m);
/// The folders an apply or a restore made, outermost first.
using MadeFolders = std::vector<std::string>;
/// Makes `folder` and its missing parents, outermost first, adding each one made to `made`
/// (when given). The existing part is checked for links first: folders made through one would
/// land where it points. A folder that appears meanwhile is another program's, not added.
Status makeMissingFolders(const std::string& folder, MadeFolders* made);
/// All writes through the atomic writer, then all deletes; stops at the first failure. The
/// folders it makes on the way (the mod folder of a first install, a new folder for a file)
/// are added to `made`, also when it fails.
Status ApplyPlan(const InstallPlan& plan, MadeFolders* made = nullptr);
/// Puts the target back to the state the backup in `folder` recorded, then removes the folders
/// of `made` (what the failed apply made) that are left empty, innermost first. A folder is
/// removed only when no link leads to or stands at it; another program's folder is never in
/// `made`, so it stays.
Status RollbackFromBackup(const std::string& folder, const Target& target,
                          const MadeFolders& made = {});
/// Whether the backup's data folder (and .mpq folder, if recorded) are the target's.
Status validateBackupTargetMatch(const BackupManifest& m, const Target& target);

}  // namespace trv
