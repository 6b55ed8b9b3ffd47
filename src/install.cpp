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
// ERROR_WRITE_PROTECT: a medium whose write protection is on (a locked SD card).
constexpr uint32_t kErrorWriteProtect = 19;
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

// Whether the two existing folders lie on one volume, told by the volume itself whatever roots
// reach the folders (a drive letter and a mounted folder, a drive made with subst, a mapped
// network drive and its network path). Volumes that cannot be told apart are taken as one: the
// estimate errs on the safe side.
bool onOneVolume(const std::string& a, const std::string& b) {
    auto volumeA = fs().volumeIdentity(a);
    auto volumeB = fs().volumeIdentity(b);
    if (!volumeA || !volumeB) return true;
    return *volumeA == *volumeB;
}

Result<FreeSpace> freeSpaceOf(const std::string& exeDir, const std::string& targetFolder) {
    FreeSpace free;
    auto backup = freeSpaceBytes(exeDir);
    if (!backup) return wrapError("cannot check backup volume free space", backup.error());
    auto target = freeSpaceBytes(targetFolder);
    if (!target) return wrapError("cannot check target volume free space", target.error());
    free.backup = *backup;
    free.target = *target;
    free.shared = onOneVolume(exeDir, targetFolder);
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

// The nearest folder at or above `folder` that exists. A file found there stands where a folder
// of the operation must be made; a link there, one whose folder is gone included, would lead the
// folders made below it elsewhere.
Result<std::string> nearestExistingFolder(const std::string& folder) {
    std::string current = folder;
    for (;;) {
        // The path itself, not followed: through a link whose folder is gone it reads as absent.
        auto st = fs().lstat(current);
        if (st && st->type == FileType::Symlink) {
            return Error("reparse/junction path is not allowed: " + current)
                .withKind(ErrorKind::ThroughLink);
        }
        if (st && st->type != FileType::Directory) {
            return Error("file destination parent is not a folder: " + current)
                .withKind(ErrorKind::FileInPlaceOfFolder);
        }
        if (st) return current;
        if (!isNotExist(st.error())) return st.error();
        std::string parent = parentPath(current);
        if (parent == current) return Error("no existing parent found for " + folder);
        current = std::move(parent);
    }
}

// Access denied, a write-protected medium and "not found" refuse, keeping the system's words and
// code; other errors of the probe are its own. The folder probed was just found, so "not found"
// is Controlled Folder Access refusing the new file: it answers a blocked create so.
Status probeFolder(const std::string& folder, std::string_view refusal, ErrorKind deniedKind) {
    Status probed = fs().probeWrite(folder);
    if (probed) return probed;
    const uint32_t code = probed.error().systemCode();
    if (code != kErrorAccessDenied && code != kErrorWriteProtect && !isNotExist(probed.error())) {
        return probed;
    }
    return wrapError(std::string(refusal) + folder, probed.error())
        .withKind(code == kErrorWriteProtect ? ErrorKind::WriteProtected : deniedKind);
}

// Whether a folder a manifest records is the target's folder. The manifest's text comes from
// outside: written in a short 8.3 form, it names the folder all the same. The system is asked
// for long names only when the two texts differ.
Result<bool> sameFolder(const std::string& recorded, const std::string& targetFolder) {
    auto a = canonicalPath(recorded);
    if (!a) return a.error();
    auto b = canonicalPath(targetFolder);
    if (!b) return b.error();
    if (pathEqual(*a, *b)) return true;
    auto longA = canonicalLongPath(*a);
    if (!longA) return longA.error();
    auto longB = canonicalLongPath(*b);
    if (!longB) return longB.error();
    return pathEqual(*longA, *longB);
}

}  // namespace

Status ProbeWritableFolders(const std::string& exeDir, const Target& target,
                            const std::vector<SnapshotEntry>& paths) {
    std::vector<std::string> folders;
    for (const SnapshotEntry& p : paths) {
        auto dest = targetDestination(target, p.Scope, p.RelPath);
        if (!dest) return dest.error();
        auto folder = nearestExistingFolder(parentPath(*dest));
        if (!folder) return folder.error();
        const bool seen = std::any_of(folders.begin(), folders.end(),
                                      [&](const std::string& f) { return pathEqual(f, *folder); });
        if (!seen) folders.push_back(std::move(*folder));
    }
    for (const std::string& folder : folders) {
        if (Status st = probeFolder(
                folder, "target folder is not writable: ", ErrorKind::TargetNotWritable);
            !st) {
            return st;
        }
    }
    // A backup is a new folder in the store, which the first backup makes in `exeDir`.
    std::string store = joinPath(exeDir, BackupsFolderName);
    auto present = fs().stat(store);
    if (!present) {
        if (!isNotExist(present.error())) return present.error();
        store = exeDir;
    }
    return probeFolder(store, "backup folder is not writable: ", ErrorKind::BackupNotWritable);
}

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
    if (st) return okStatus();
    // Controlled Folder Access answers a blocked delete with "not found": the file is gone only
    // when its status says so too.
    if (isNotExist(st.error())) {
        auto after = fs().lstat(path);
        if (!after && isNotExist(after.error())) return okStatus();
    }
    return st;
}

Status makeMissingFolders(const std::string& folder, MadeFolders* made) {
    std::vector<std::string> missing;
    for (std::string current = folder;;) {
        auto st = fs().lstat(current);
        if (st) break;
        if (!isNotExist(st.error())) return st.error();
        missing.push_back(current);
        std::string parent = parentPath(current);
        if (parent == current) break;
        current = std::move(parent);
    }
    if (missing.empty()) return okStatus();
    if (Status st = validatePathNoReparse(folder); !st) return st;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        Status st = fs().createDirectory(*it);
        // A folder that appeared meanwhile was made by another program: it is not ours.
        if (!st && st.error().systemCode() == kErrorAlreadyExists) continue;
        if (!st) return st;
        if (made != nullptr) made->push_back(*it);
    }
    return okStatus();
}

Status validateDestinationNotLink(const std::string& path) {
    // The path itself, not followed: a link whose target is gone is there all the same.
    auto st = fs().lstat(path);
    if (!st) {
        if (isNotExist(st.error())) return okStatus();
        return st.error();
    }
    if (st->type == FileType::Symlink) {
        return Error("reparse/junction path is not allowed: " + path)
            .withKind(ErrorKind::ThroughLink)
            .withKind(ErrorKind::LinkedFile);
    }
    return okStatus();
}

Status validateDestinationWritable(const std::string& path) {
    auto st = fs().stat(path);
    if (!st) {
        if (isNotExist(st.error())) return okStatus();
        return st.error();
    }
    if (st->type != FileType::Directory && (st->attributes & kFileAttributeReadOnly) != 0) {
        return Error("target file is read-only: " + path).withKind(ErrorKind::ReadOnlyFile);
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
        if (Status ok = validateDestinationNotLink(*dest); !ok) return ok;
        auto st = fs().stat(*dest);
        if (st && st->type == FileType::Directory) {
            return Error("file destination is a directory: " + *dest)
                .withKind(ErrorKind::FolderInPlaceOfFile);
        }
        if (!st && !isNotExist(st.error())) return st.error();
        if (Status ok = validateDestinationWritable(*dest); !ok) return ok;
        if (Status ok = checkAtomicResidue(*dest); !ok) return ok;
        if (Status ok = validateExistingParentNoReparse(parentPath(*dest)); !ok) return ok;
    }
    for (const PlannedDelete& d : plan.Deletes) {
        auto dest = targetDestination(t, d.Scope, d.RelPath);
        if (!dest) return dest.error();
        if (Status ok = validateDestinationNotLink(*dest); !ok) return ok;
        if (Status ok = validateDestinationWritable(*dest); !ok) return ok;
        if (Status ok = checkAtomicResidue(*dest); !ok) return ok;
        if (Status ok = validateExistingParentNoReparse(parentPath(*dest)); !ok) return ok;
    }
    return okStatus();
}

Status validateExistingParentNoReparse(const std::string& path) {
    std::string current = path;
    for (;;) {
        // The path itself, not followed: a link whose folder is gone reads as absent through it,
        // and the walk would pass it by.
        auto st = fs().lstat(current);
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
                     std::to_string(backupNeed) + " bytes")
            .withKind(ErrorKind::NoSpace);
    }
    // On a shared volume the backup fits alone; what does not fit is the writes on top of it,
    // so the target's message tells, with the whole need of the volume.
    const uint64_t targetNeed =
        targetVolumeNeed(*free, backupNeed, existingBytes + writeBytes + kSpaceMargin);
    if (targetVolumeFree(*free) < targetNeed) {
        return Error("insufficient free space on target volume: need about " +
                     std::to_string(targetNeed) + " bytes")
            .withKind(ErrorKind::NoSpace);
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
        return Error("insufficient free space for BeforeRestore backup")
            .withKind(ErrorKind::NoSpace);
    }
    // As for an install: on a shared volume the restore's writes come on top of the backup.
    const uint64_t targetNeed =
        targetVolumeNeed(*free, backupNeed, currentBytes + restoreBytes + kSpaceMargin);
    if (targetVolumeFree(*free) < targetNeed) {
        return Error("insufficient free space for restore").withKind(ErrorKind::NoSpace);
    }
    return okStatus();
}

Status ApplyPlan(const InstallPlan& plan, MadeFolders* made) {
    const Target& t = plan.Target;
    if (t.FirstInstall) {
        if (Status st = makeMissingFolders(t.DataRoot, made); !st) return st;
    }
    for (const PlannedWrite& w : plan.Writes) {
        auto dest = targetDestination(t, w.Scope, w.RelPath);
        if (!dest) return dest.error();
        // The writer would make missing folders itself; made here, they are known to be ours.
        Status st = makeMissingFolders(parentPath(*dest), made);
        if (st) st = atomicWriteFile(*dest, w.Data, w.Mode != 0 ? w.Mode : kDefaultMode);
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

Status RollbackFromBackup(const std::string& folder, const Target& target,
                          const MadeFolders& made) {
    auto info = LoadAndValidateBackup(folder, true);
    if (!info) return info.error();
    if (Status st = validateBackupTargetMatch(info->Manifest, target); !st) return st;
    for (const BackupManifestEntry& e : info->Manifest.Entries) {
        if (Status st = restoreEntry(folder, e, target); !st) return st;
    }
    // Innermost first, each only when empty. A link found on the way, put there since the folder
    // was made, is left alone: removing through it would remove a folder elsewhere, and removing
    // it would remove a link that is not ours. Failures are not errors: the files are back.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (!validatePathNoReparse(*it)) continue;
        (void)fs().removeDirectory(*it);
    }
    return okStatus();
}

Status validateBackupTargetMatch(const BackupManifest& m, const Target& target) {
    if (m.InstallerFamilyID != InstallerFamily) {
        return Error("installer family mismatch").withKind(ErrorKind::BackupUnusable);
    }
    auto sameData = sameFolder(m.DataRoot, target.DataRoot);
    if (!sameData) return sameData.error();
    if (!*sameData) {
        return Error("backup dataRoot does not match selected target")
            .withKind(ErrorKind::BackupOfOtherFolder);
    }
    if (m.MPQRoot.empty()) return okStatus();
    auto sameMPQ = sameFolder(m.MPQRoot, target.MPQRoot);
    if (!sameMPQ) return sameMPQ.error();
    if (!*sameMPQ) {
        return Error("backup mpqRoot does not match selected target")
            .withKind(ErrorKind::BackupOfOtherFolder);
    }
    return okStatus();
}

}  // namespace trv
