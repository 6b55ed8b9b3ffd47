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

namespace {

// Whether `dest` is a regular file holding exactly the entry's recorded bytes. The status query
// waits out a passing lock, as the open that hashes the file does.
Result<bool> holdsRecordedContent(const std::string& dest, const BackupManifestEntry& e) {
    auto st = statRetrying(dest);
    if (!st) {
        if (isNotExist(st.error())) return false;
        return st.error();
    }
    if (st->type != FileType::Regular || static_cast<int64_t>(st->size) != e.Size) return false;
    auto h = sha256File(dest);
    if (!h) return h.error();
    return static_cast<int64_t>(h->bytes) == e.Size && h->hash == e.SHA256;
}

}  // namespace

Status restoreEntry(const std::string& folder, const BackupManifestEntry& e, const Target& target,
                    MadeFolders* made) {
    auto dest = targetDestination(target, e.Scope, e.RelPath);
    if (!dest) return dest.error();
    if (!e.Existed) return removeFileIfPresent(*dest);

    // A file that already holds the recorded content is not touched: another program may hold
    // it open, and writing the same bytes again would only fail there.
    auto same = holdsRecordedContent(*dest, e);
    if (!same) return same.error();
    if (*same) return okStatus();

    auto copy = safeJoin(folder, e.BackupFile);
    if (!copy) return copy.error();
    auto bytes = readWholeFile(*copy);
    if (!bytes) return bytes.error();
    // The copy may have changed since the backup was validated: only the recorded bytes go back.
    if (static_cast<int64_t>(bytes->size()) != e.Size || sha256Bytes(*bytes) != e.SHA256) {
        return Error("backup data changed: " + e.RelPath).withKind(ErrorKind::BackupUnusable);
    }
    if (made != nullptr) {
        if (Status st = makeMissingFolders(parentPath(*dest), made); !st) return st;
    }
    // A file that was empty when it was backed up is made empty again; the install's writer
    // refuses empty data.
    if (bytes->empty()) return atomicWriteEmptyFile(*dest, kRestoredMode);
    return atomicWriteFile(*dest, *bytes, kRestoredMode);
}

Status restoreManifestEntries(const std::string& folder, const BackupManifest& m,
                              const Target& target, MadeFolders* made) {
    for (const BackupManifestEntry& e : m.Entries) {
        if (Status st = restoreEntry(folder, e, target, made); !st) return st;
    }
    return okStatus();
}

}  // namespace trv
