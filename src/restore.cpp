// Writing a validated backup's entries back onto the target.

#include "restore.h"

#include "atomic.h"
#include "fs.h"
#include "install.h"
#include "safety.h"
#include "sha256.h"

namespace trv {
namespace {

constexpr uint32_t kRestoredMode = 0644;

}  // namespace

Status restoreEntry(const std::string& folder, const BackupManifestEntry& e, const Target& target,
                    bool checkCopy) {
    auto dest = targetDestination(target, e.Scope, e.RelPath);
    if (!dest) return dest.error();
    if (!e.Existed) return removeFileIfPresent(*dest);

    auto copy = safeJoin(folder, e.BackupFile);
    if (!copy) return copy.error();
    auto bytes = readWholeFile(*copy);
    if (!bytes) return bytes.error();
    if (checkCopy &&
        (static_cast<int64_t>(bytes->size()) != e.Size || sha256Bytes(*bytes) != e.SHA256)) {
        return Error("backup data changed: " + e.RelPath);
    }
    // A file that was empty when it was backed up is made empty again; the install's writer
    // refuses empty data.
    if (bytes->empty() && e.Size == 0) return atomicWriteEmptyFile(*dest, kRestoredMode);
    return atomicWriteFile(*dest, *bytes, kRestoredMode);
}

Status restoreManifestEntries(const std::string& folder, const BackupManifest& m,
                              const Target& target) {
    for (const BackupManifestEntry& e : m.Entries) {
        if (Status st = restoreEntry(folder, e, target, true); !st) return st;
    }
    return okStatus();
}

}  // namespace trv
