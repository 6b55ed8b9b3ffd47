// Atomic replacement of a file through a verified temporary file and a swap, and the write,
// flush and close primitive under it.

#include "atomic.h"

#include "constants.h"
#include "fs.h"
#include "safety.h"
#include "sha256.h"

namespace trv {
namespace {

std::string withSuffix(const std::string& path, std::string_view suffix) {
    std::string out = path;
    out += suffix;
    return out;
}

// Whether the file at `path` holds exactly the bytes whose length and hash text are given:
// the hashing error, if any, else true or false.
Result<bool> fileMatches(const std::string& path, size_t size, const std::string& hash) {
    auto h = sha256File(path);
    if (!h) return h.error();
    return h->bytes == size && h->hash == hash;
}

Status writeWhole(const std::string& path, std::string_view data, uint32_t perm, bool sync) {
    auto opened = fs().openWrite(path, perm);
    if (!opened) return opened.error();
    ScopedFile file(*opened);  // closed, its error ignored, when writing or flushing fails
    if (Status st = fs().write(file.get(), data); !st) return st;
    if (sync) {
        if (Status st = fs().flush(file.get()); !st) return st;
    }
    return file.close();
}

}  // namespace

Status writeAllAndSync(const std::string& path, std::string_view data, uint32_t perm) {
    return writeWhole(path, data, perm, true);
}

Status writeAll(const std::string& path, std::string_view data, uint32_t perm) {
    return writeWhole(path, data, perm, false);
}

Status checkAtomicResidue(const std::string& dest) {
    for (std::string_view suffix : {TempSuffix, OldSuffix}) {
        std::string residue = withSuffix(dest, suffix);
        auto st = fs().lstat(residue);
        if (st) return Error("ambiguous previous installer residue exists: " + residue);
        if (!isNotExist(st.error())) return st.error();
    }
    return okStatus();
}

namespace {

// The swap under both writers: a verified temporary file beside `dest`, moved in with the
// previous content kept aside until the new file has been verified in place.
Status replaceFile(const std::string& dest, std::string_view data, uint32_t perm) {
    // Missing folders are made with 0755 (the file system's createDirectories).
    const std::string parent = parentPath(dest);
    if (Status st = fs().createDirectories(parent); !st) return st;
    if (Status st = validatePathNoReparse(parent); !st) return st;
    if (Status st = checkAtomicResidue(dest); !st) return st;

    const std::string tmp = withSuffix(dest, TempSuffix);
    const std::string old = withSuffix(dest, OldSuffix);

    if (Status st = writeAllAndSync(tmp, data, perm); !st) {
        (void)fs().removeFile(tmp);
        return st;
    }

    const std::string hash = sha256Bytes(data);
    auto tmpOk = fileMatches(tmp, data.size(), hash);
    if (!tmpOk || !*tmpOk) {
        (void)fs().removeFile(tmp);
        if (!tmpOk) return tmpOk.error();
        return Error("tmp verification failed: " + dest);
    }

    bool hadOld = false;
    auto destStatus = fs().stat(dest);
    if (destStatus) {
        hadOld = true;
        if (Status st = fs().rename(dest, old); !st) {
            (void)fs().removeFile(tmp);
            return st;
        }
    } else if (!isNotExist(destStatus.error())) {
        (void)fs().removeFile(tmp);
        return destStatus.error();
    }

    if (Status st = fs().rename(tmp, dest); !st) {
        if (hadOld) (void)fs().rename(old, dest);
        (void)fs().removeFile(tmp);
        return st;
    }

    auto destOk = fileMatches(dest, data.size(), hash);
    if (!destOk || !*destOk) {
        (void)fs().removeFile(dest);
        if (hadOld) (void)fs().rename(old, dest);
        if (!destOk) return destOk.error();
        return Error("final verification failed: " + dest);
    }

    if (hadOld) {
        Status removed = fs().removeFile(old);
        if (!removed) {
            const Error& e1 = removed.error();
            if (Status st = fs().removeFile(dest); !st) {
                return Error::withCause(
                    "old cleanup failed (" + e1.message() +
                        ") and rollback could not remove new destination: " + st.error().message(),
                    st.error());
            }
            if (Status st = fs().rename(old, dest); !st) {
                return Error::withCause(
                    "old cleanup failed (" + e1.message() +
                        ") and rollback could not restore old destination: " + st.error().message(),
                    st.error());
            }
            return wrapError("old cleanup failed; original destination was restored", e1);
        }
    }
    return okStatus();
}

}  // namespace

Status atomicWriteFile(const std::string& dest, std::string_view data, uint32_t perm) {
    if (data.empty()) return Error("refusing zero-byte write: " + dest);
    return replaceFile(dest, data, perm);
}

Status atomicWriteEmptyFile(const std::string& dest, uint32_t perm) {
    return replaceFile(dest, {}, perm);
}

Result<uint64_t> freeSpaceBytes(const std::string& path) {
    return fs().freeSpace(path);
}

}  // namespace trv
