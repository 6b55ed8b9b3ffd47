#pragma once
// The backup store: before an install or a restore changes a file of the target, every file it
// may touch is copied into a new folder of the store with a manifest and completion markers.
// Backups are validated before they are listed, restored or rolled back to.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "models.h"
#include "snapshot.h"

namespace trv {

/// One affected path of a backup, as "manifest.json" records it.
struct BackupManifestEntry {
    FileScope Scope;         // "scope"
    std::string RelPath;     // "relativePath", '/' separators
    bool Existed = false;    // "existed"
    int64_t Size = 0;        // "size"
    std::string SHA256;      // "sha256"; empty when the file did not exist
    std::string BackupFile;  // "backupFile", relative to the backup folder; left out when empty
    friend bool operator==(const BackupManifestEntry&, const BackupManifestEntry&) = default;
};

/// The content of "manifest.json"; the keys are written in this field order.
struct BackupManifest {
    int64_t Version = 0;                       // "version"
    std::string InstallerFamilyID;             // "installerFamilyId"
    std::string App;                           // "app"
    std::string AppVersion;                    // "appVersion"
    std::string ModName;                       // "modName"
    std::string ModVersion;                    // "modVersion"
    std::string Kind;                          // "kind"
    std::string CreatedAt;                     // "createdAt"
    std::string DataRoot;                      // "dataRoot"
    std::string MPQRoot;                       // "mpqRoot"
    std::string TargetMode;                    // "targetMode"
    bool NeverDeleteAutomatically = false;     // "neverDeleteAutomatically"
    std::vector<BackupManifestEntry> Entries;  // "entries"; null when empty
    friend bool operator==(const BackupManifest&, const BackupManifest&) = default;
};

/// One backup folder as the scan and the validation see it.
struct BackupInfo {
    std::string Folder;
    BackupManifest Manifest;  // empty unless valid
    std::string Label;        // "<folder name> | <modVersion> | <dataRoot>"; empty unless valid
    bool Valid = false;
    std::string Error;  // left empty: invalid backups are not listed
};

/// What CreateBackup made: the folder (empty when none was created), the manifest as far as it
/// was built, and the first error met. A failed backup is never removed.
struct CreatedBackup {
    std::string Folder;
    BackupManifest Manifest;
    Status Err;
};

/// The affected paths of a plan (writes, then deletes), each once, sorted by scope and path.
std::vector<SnapshotEntry> planAffectedSpecs(const InstallPlan& plan);

/// Writes a new backup folder of `kind` ("BeforeInstall" or "BeforeRestore") in the store in
/// `exeDir`, holding a copy of every existing file among `specs`, in their order.
CreatedBackup CreateBackup(const std::string& exeDir, const Target& target, std::string_view kind,
                           const std::vector<SnapshotEntry>& specs);

/// The manifest in the JSON output form with the record key order, one final line feed.
Result<std::string> encodeManifest(const BackupManifest& m);
/// Reads a manifest: one JSON object, nothing around it but white space. A member goes to the
/// field of its exact key, else to the field whose key equals it but for letter case; of two
/// members for one field the later wins, and a null member empties it. Wrong types, and
/// "version" or "size" not a whole number that fits 64 bits, are errors.
Result<BackupManifest> decodeManifest(std::string_view data);

/// The line of the window's backup list: "<folder name> | <modVersion> | <dataRoot>".
std::string backupLabel(const std::string& folder, const BackupManifest& m);

/// Checks a backup folder: markers, manifest, scopes and paths, duplicates and, with
/// `verifyHashes`, every copy's size and hash. With no error the info is valid and labelled.
Result<BackupInfo> LoadAndValidateBackup(const std::string& folder, bool verifyHashes);

/// The valid backups of the store in `exeDir`, newest first by "createdAt". Never fails.
std::vector<BackupInfo> ScanBackups(const std::string& exeDir);

}  // namespace trv
