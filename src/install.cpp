// The steps of an install that write to the target or decide whether it may be written:
// destination checks, free-space estimates, applying a plan, rolling back to a backup.

#include "install.h"

#include <algorithm>

#include "atomic.h"
#include "constants.h"
#include "fs.h"
#include "plan.h"
#include "restore.h"
#include "safety.h"

namespace trv {
namespace {

constexpr uint32_t kFileAttributeReadOnly = 0x1;
// Added to every free-space estimate.
constexpr uint64_t kSpaceMargin = uint64_t{16} * 1024 * 1024;
constexpr uint32_t kDefaultMode = 0644;

// The size of the target file of `scope` at `rel`; 0 when it is absent or cannot be asked.
uint64_t existingSize(const Target& target, std::string_view scope, std::string_view rel) {
    auto dest = targetDestination(target, scope, rel);
    if (!dest) return 0;
    auto st = fs().stat(*dest);
    return st ? st->size : 0;
}

// Free space of both volumes: the backup store's and the target's.
struct FreeSpace {
    uint64_t backup = 0;
    uint64_t target = 0;
    // The backup store and the target share one volume, and so its free space: the backup and
    // the writes must fit together.
    bool shared = false;
};

Result<FreeSpace> freeSpaceOf(const std::string& exeDir, const std::string& targetFolder) {
    FreeSpace free;
    auto backup = freeSpaceBytes(exeDir);
    if (!backup) return wrapError("cannot check backup volume free space", backup.error());
    auto target = freeSpaceBytes(targetFolder);
    if (!target) return wrapError("cannot check target volume free space", target.error());
    free.backup = *backup;
    free.target = *target;
    // Volumes that cannot be told apart are taken as one: the estimate errs on the safe side.
    auto backupVolume = fs().volumePath(exeDir);
    auto targetVolume = fs().volumePath(targetFolder);
    free.shared = !backupVolume || !targetVolume || pathEqual(*backupVolume, *targetVolume);
    return free;
}

// What the target's volume must hold: `targetNeed`, and on a shared volume the backup's bytes
// too (the margin, room left free on a volume, once). Its free space is then the smaller of the
// two readings.
uint64_t targetVolumeNeed(const FreeSpace& free, uint64_t backupNeed, uint64_t targetNeed) {
    return free.shared ? backupNeed - kSpaceMargin + targetNeed : targetNeed;
}
uint64_t targetVolumeFree(const FreeSpace& free) {
    return free.shared ? std::min(free.backup, free.target) : free.target;
}

}  // namespace

Result<std::string> targetDestination(const Target& target, std::string_view scope,
                                      std::string_view rel) {
    auto root = scopeRoot(target, scope);
    if (!root) return root.error();
    return safeJoin(*root, rel);
}

Status removeFileIfPresent(const std::string& path) {
    auto present = fs().lstat(path);
    if (!present) {
        if (isNotExist(present.error())) return okStatus();
        return present.error();
    }
    if (Status st = validatePathNoReparse(parentPath(path)); !st) return st;
    Status st = removeFileRetrying(path);
    if (!st && !isNotExist(st.error())) return st;
    return okStatus();
}

Status validateDestinationWritable(const std::string& path) {
    auto st = fs().stat(path);
    if (!st) {
        if (isNotExist(st.error())) return okStatus();
        return st.error();
    }
    if (st->type != FileType::Directory && (st->attributes & kFileAttributeReadOnly) != 0) {
        return Error("target file is read-only: " + path);
    }
    return okStatus();
}

Status checkResidueBeside(const Target& target, const std::vector<SnapshotEntry>& paths) {
    for (const SnapshotEntry& p : paths) {
        auto dest = targetDestination(target, p.Scope, p.RelPath);
        if (!dest) return dest.error();
        if (Status st = checkAtomicResidue(*dest); !st) return st;
    }
    return okStatus();
}

Status ValidatePlanTargetSafety(const InstallPlan& plan) {
    const Target& t = plan.Target;
    if (t.FirstInstall) {
        if (Status st = validatePathNoReparse(t.SelectedPath); !st) return st;
    } else {
        if (Status st = validatePathNoReparse(t.DataRoot); !st) return st;
        if (Status st = validatePathNoReparse(t.MPQRoot); !st) return st;
    }
    for (const PlannedWrite& w : plan.Writes) {
        auto dest = targetDestination(t, w.Scope, w.RelPath);
        if (!dest) return dest.error();
        auto st = fs().stat(*dest);
        if (st && st->type == FileType::Directory) {
            return Error("file destination is a directory: " + *dest);
        }
        if (!st && !isNotExist(st.error())) return st.error();
        if (Status ok = validateDestinationWritable(*dest); !ok) return ok;
        if (Status ok = checkAtomicResidue(*dest); !ok) return ok;
        if (Status ok = validateExistingParentNoReparse(parentPath(*dest)); !ok) return ok;
    }
    for (const PlannedDelete& d : plan.Deletes) {
        auto dest = targetDestination(t, d.Scope, d.RelPath);
        if (!dest) return dest.error();
        if (Status ok = validateDestinationWritable(*dest); !ok) return ok;
        if (Status ok = checkAtomicResidue(*dest); !ok) return ok;
        if (Status ok = validateExistingParentNoReparse(parentPath(*dest)); !ok) return ok;
    }
    return okStatus();
}

Status validateExistingParentNoReparse(const std::string& path) {
    std::string current = path;
    for (;;) {
        auto st = fs().stat(current);
        if (st) return validatePathNoReparse(current);
        if (!isNotExist(st.error())) return st.error();
        std::string parent = parentPath(current);
        if (parent == current) return Error("no existing parent found for " + path);
        current = std::move(parent);
    }
}

Status CheckDiskSpace(const std::string& exeDir, const InstallPlan& plan) {
    const Target& t = plan.Target;
    uint64_t existingBytes = 0;
    uint64_t writeBytes = 0;
    for (const PlannedWrite& w : plan.Writes) {
        existingBytes += existingSize(t, w.Scope, w.RelPath);
        writeBytes += 2 * static_cast<uint64_t>(w.Data.size());
    }
    for (const PlannedDelete& d : plan.Deletes)
        existingBytes += existingSize(t, d.Scope, d.RelPath);

    // A first install's data folder does not exist yet.
    auto free = freeSpaceOf(exeDir, t.FirstInstall ? t.SelectedPath : t.DataRoot);
    if (!free) return free.error();
    const uint64_t backupNeed = existingBytes + kSpaceMargin;
    if (free->backup < backupNeed) {
        return Error("insufficient free space on backup volume: need about " +
                     std::to_string(backupNeed) + " bytes");
    }
    // On a shared volume the backup fits alone; what does not fit is the writes on top of it,
    // so the target's message tells, with the whole need of the volume.
    const uint64_t targetNeed =
        targetVolumeNeed(*free, backupNeed, existingBytes + writeBytes + kSpaceMargin);
    if (targetVolumeFree(*free) < targetNeed) {
        return Error("insufficient free space on target volume: need about " +
                     std::to_string(targetNeed) + " bytes");
    }
    return okStatus();
}

Status CheckDiskSpaceForRestore(const std::string& exeDir, const Target& target,
                                const BackupManifest& m) {
    uint64_t currentBytes = 0;
    uint64_t restoreBytes = 0;
    for (const BackupManifestEntry& e : m.Entries) {
        auto dest = targetDestination(target, e.Scope, e.RelPath);
        if (!dest) return dest.error();
        auto st = fs().stat(*dest);
        if (st && st->type == FileType::Regular) currentBytes += st->size;
        if (!st && !isNotExist(st.error())) return st.error();
        if (e.Existed && e.Size > 0) restoreBytes += 2 * static_cast<uint64_t>(e.Size);
    }
    auto free = freeSpaceOf(exeDir, target.DataRoot);
    if (!free) return free.error();
    const uint64_t backupNeed = currentBytes + kSpaceMargin;
    if (free->backup < backupNeed) {
        return Error("insufficient free space for BeforeRestore backup");
    }
    // As for an install: on a shared volume the restore's writes come on top of the backup.
    const uint64_t targetNeed =
        targetVolumeNeed(*free, backupNeed, currentBytes + restoreBytes + kSpaceMargin);
    if (targetVolumeFree(*free) < targetNeed) {
        return Error("insufficient free space for restore");
    }
    return okStatus();
}

Status ApplyPlan(const InstallPlan& plan) {
    const Target& t = plan.Target;
    if (t.FirstInstall) {
        if (Status st = validatePathNoReparse(t.DataRoot); !st) return st;
        if (Status st = fs().createDirectories(t.DataRoot); !st) return st;
    }
    for (const PlannedWrite& w : plan.Writes) {
        auto dest = targetDestination(t, w.Scope, w.RelPath);
        if (!dest) return dest.error();
        Status st = atomicWriteFile(*dest, w.Data, w.Mode != 0 ? w.Mode : kDefaultMode);
        if (!st) return wrapError("write " + w.RelPath, st.error());
    }
    for (const PlannedDelete& d : plan.Deletes) {
        auto dest = targetDestination(t, d.Scope, d.RelPath);
        if (!dest) return dest.error();
        if (Status st = removeFileIfPresent(*dest); !st) {
            return wrapError("delete " + d.RelPath, st.error());
        }
    }
    return okStatus();
}

Status RollbackFromBackup(const std::string& folder, const Target& target) {
    auto info = LoadAndValidateBackup(folder, true);
    if (!info) return info.error();
    if (Status st = validateBackupTargetMatch(info->Manifest, target); !st) return st;
    for (const BackupManifestEntry& e : info->Manifest.Entries) {
        if (Status st = restoreEntry(folder, e, target); !st) return st;
    }
    if (target.FirstInstall) {
        // The writes made the folders between the data folder and each file as well.
        for (const BackupManifestEntry& e : info->Manifest.Entries) {
            auto dest = targetDestination(target, e.Scope, e.RelPath);
            if (dest) removeEmptyParents(parentPath(*dest), target.ModRoot);
        }
        removeEmptyParents(target.DataRoot, target.ModRoot);
    }
    return okStatus();
}

void removeEmptyParents(const std::string& start, const std::string& stop) {
    std::string current = start;
    while (pathIsWithin(current, stop)) {
        Status removed = fs().removeDirectory(current);
        if (!removed && !isNotExist(removed.error())) return;
        if (pathEqual(current, stop)) return;
        std::string parent = parentPath(current);
        if (parent == current) return;
        current = std::move(parent);
    }
}

Status validateBackupTargetMatch(const BackupManifest& m, const Target& target) {
    if (m.InstallerFamilyID != InstallerFamily) return Error("installer family mismatch");
    auto backupData = canonicalPath(m.DataRoot);
    if (!backupData) return backupData.error();
    auto targetData = canonicalPath(target.DataRoot);
    if (!targetData) return targetData.error();
    if (!pathEqual(*backupData, *targetData)) {
        return Error("backup dataRoot does not match selected target");
    }
    if (m.MPQRoot.empty()) return okStatus();
    auto backupMPQ = canonicalPath(m.MPQRoot);
    if (!backupMPQ) return backupMPQ.error();
    auto targetMPQ = canonicalPath(target.MPQRoot);
    if (!targetMPQ) return targetMPQ.error();
    if (!pathEqual(*backupMPQ, *targetMPQ)) {
        return Error("backup mpqRoot does not match selected target");
    }
    return okStatus();
}

}  // namespace trv
