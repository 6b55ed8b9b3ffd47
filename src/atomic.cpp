// Atomic replacement of a file through a verified temporary file and a swap, and the write,
// flush and close primitive under it.

#include "atomic.h"

#include <memory>
#include <string>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "hash_pipeline.h"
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
    auto opened = openWriteRetrying(path, perm);
    if (!opened) return opened.error();
    ScopedFile file(*opened);  // closed, its error ignored, when writing or flushing fails
    if (Status st = fs().write(file.get(), data); !st) return st;
    if (sync) {
        if (Status st = fs().flush(file.get()); !st) return st;
    }
    return file.close();
}

constexpr size_t kCopyChunk = size_t{256} * 1024;

}  // namespace

Status copyFileAndSync(const std::string& from, const std::string& path, uint32_t perm) {
    auto source = openReadRetrying(from);
    if (!source) return source.error();
    ScopedFile in(*source);  // an error of closing the source is ignored, as by a whole read
    auto opened = openWriteRetrying(path, perm);
    if (!opened) return opened.error();
    ScopedFile out(*opened);
    std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
    for (;;) {
        auto n = fs().read(in.get(), buffer.get(), kCopyChunk);
        if (!n) return n.error();
        if (*n == 0) break;
        if (Status st = fs().write(out.get(), std::string_view(buffer.get(), *n)); !st) return st;
    }
    if (Status st = fs().flush(out.get()); !st) return st;
    return out.close();
}

Status writeAllAndSync(const std::string& path, std::string_view data, uint32_t perm) {
    return writeWhole(path, data, perm, true);
}

Status writeAll(const std::string& path, std::string_view data, uint32_t perm) {
    return writeWhole(path, data, perm, false);
}

Status checkAtomicResidue(const std::string& dest) {
    for (std::string_view suffix : {TempSuffix, OldSuffix}) {
        std::string residue = withSuffix(dest, suffix);
        // A swap file just deleted while a scanner still holds it answers access denied until
        // the scanner lets go.
        auto st = lstatRetrying(residue);
        if (st) {
            return Error("ambiguous previous installer residue exists: " + residue)
                .withKind(ErrorKind::SwapLeftover);
        }
        if (!isNotExist(st.error())) return st.error();
    }
    return okStatus();
}

namespace {

// What is left to undo of a swap that did not finish. The undo runs on every way out that did
// not end in success, a thrown exception included, so no swap file is left behind by a failure
// that its own undo can clean up. A swap file that the undo could not remove or move back is
// named in the error, so that the user learns which file it is.
class SwapUndo {
public:
    enum class Stage {
        TempWritten,  // the temporary file may exist; dest untouched
        OldAside,     // dest moved to the old path (if there was one); temporary file beside
        NewInPlace,   // the new file moved to dest; the previous content at the old path
        Done,         // nothing to undo
    };

    SwapUndo(const std::string& dest, const std::string& tmp, const std::string& old)
        : dest_(dest), tmp_(tmp), old_(old) {}
    ~SwapUndo() {
        try {
            (void)undo();
        } catch (...) {
            // An undo that throws leaves a swap file, which the residue test reports next time.
        }
    }
    SwapUndo(const SwapUndo&) = delete;
    SwapUndo& operator=(const SwapUndo&) = delete;

    void reached(Stage stage) { stage_ = stage; }
    void setHadOld() { hadOld_ = true; }

    /// Undoes what is left; gives the swap files that may still be there.
    std::vector<std::string> undo() {
        std::vector<std::string> left;
        auto removeTemp = [&] {
            if (Status st = removeFileRetrying(tmp_); !st && !isNotExist(st.error())) {
                left.push_back(tmp_);
            }
        };
        auto putOldBack = [&] {
            if (Status st = renameRetrying(old_, dest_); !st) left.push_back(old_);
        };
        switch (stage_) {
            case Stage::TempWritten: removeTemp(); break;
            case Stage::OldAside:
                if (hadOld_) putOldBack();
                removeTemp();
                break;
            case Stage::NewInPlace:
                // A new file that stays (no old one to put back) is the caller's to undo.
                (void)removeFileRetrying(dest_);
                if (hadOld_) putOldBack();
                break;
            case Stage::Done: break;
        }
        stage_ = Stage::Done;
        return left;
    }

private:
    const std::string& dest_;
    const std::string& tmp_;
    const std::string& old_;
    Stage stage_ = Stage::TempWritten;
    bool hadOld_ = false;
};

// The steps of the swap; what a failure leaves is for `undo` to clear.
Status swapIn(const std::string& dest, const std::string& tmp, const std::string& old,
              std::string_view data, uint32_t perm, SwapUndo& undo) {
    using Stage = SwapUndo::Stage;

    // The bytes' own hash is computed on a second thread while the temporary file is written.
    BackgroundHash expected(data);
    if (Status st = writeAllAndSync(tmp, data, perm); !st) return st;
    const std::string hash = expected.hex();
    auto tmpOk = fileMatches(tmp, data.size(), hash);
    if (!tmpOk) return tmpOk.error();
    if (!*tmpOk) {
        return Error("tmp verification failed: " + dest).withKind(ErrorKind::VerificationFailed);
    }

    // The destination itself, not where a link there leads: a link is refused, not replaced
    // (moving it aside and removing it would drop the link and leave the file it names).
    auto destStatus = lstatRetrying(dest);
    if (destStatus) {
        if (destStatus->type == FileType::Symlink) {
            return Error("reparse/junction path is not allowed: " + dest)
                .withKind(ErrorKind::ThroughLink)
                .withKind(ErrorKind::LinkedFile);
        }
        if (destStatus->type == FileType::Directory) {
            return Error("file destination is a directory: " + dest)
                .withKind(ErrorKind::FolderInPlaceOfFile);
        }
        if (Status st = renameRetrying(dest, old); !st) return st;
        undo.setHadOld();
    } else if (!isNotExist(destStatus.error())) {
        return destStatus.error();
    }
    undo.reached(Stage::OldAside);

    if (Status st = renameRetrying(tmp, dest); !st) return st;
    undo.reached(Stage::NewInPlace);

    auto destOk = fileMatches(dest, data.size(), hash);
    if (!destOk) return destOk.error();
    if (!*destOk) {
        return Error("final verification failed: " + dest).withKind(ErrorKind::VerificationFailed);
    }

    if (destStatus) {
        Status removed = removeFileRetrying(old);
        if (!removed) {
            // A removal whose answer was lost (as on a network share) may have taken effect: the
            // new file is then the only content left, and the swap is done.
            auto still = lstatRetrying(old);
            if (!still && isNotExist(still.error())) removed = okStatus();
        }
        if (!removed) {
            // Undone here rather than by the guard: each way the undo ends has its own message.
            undo.reached(Stage::Done);
            const Error& e1 = removed.error();
            if (Status st = removeFileRetrying(dest); !st) {
                return Error::withCause(
                    "old cleanup failed (" + e1.message() +
                        ") and rollback could not remove new destination: " + st.error().message(),
                    st.error());
            }
            if (Status st = renameRetrying(old, dest); !st) {
                return Error::withCause(
                    "old cleanup failed (" + e1.message() +
                        ") and rollback could not restore old destination: " + st.error().message(),
                    st.error());
            }
            return wrapError("old cleanup failed; original destination was restored", e1)
                .withKind(ErrorKind::OldCopyKept);
        }
    }
    undo.reached(Stage::Done);
    return okStatus();
}

// The swap under both writers: a verified temporary file beside `dest`, moved in with the
// previous content kept aside until the new file has been verified in place.
Status replaceFile(const std::string& dest, std::string_view data, uint32_t perm) {
    // Missing folders are made with 0755 (the file system's createDirectories). The existing
    // part of the folder chain is checked first: a link on the way would have the folders
    // made wherever it points.
    const std::string parent = parentPath(dest);
    if (Status st = validatePathNoReparse(parent); !st) return st;
    if (Status st = fs().createDirectories(parent); !st) return st;
    if (Status st = validatePathNoReparse(parent); !st) return st;
    if (Status st = checkAtomicResidue(dest); !st) return st;

    const std::string tmp = withSuffix(dest, TempSuffix);
    const std::string old = withSuffix(dest, OldSuffix);
    SwapUndo undo(dest, tmp, old);
    Status st = swapIn(dest, tmp, old, data, perm, undo);
    if (st) return st;
    const std::vector<std::string> left = undo.undo();
    if (left.empty()) return st;
    std::string named;
    for (const std::string& path : left) named += (named.empty() ? "" : ", ") + path;
    return Error::withCause(st.error().message() + "; swap file left behind: " + named, st.error());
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
