#include "support/mandated_work.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "atomic.h"
#include "backup.h"
#include "constants.h"
#include "fs.h"
#include "install.h"
#include "plan.h"
#include "safety.h"
#include "sha256.h"
#include "source.h"

namespace trv::bench {
namespace {

constexpr uint32_t kMode = 0644;

bool exists(const std::string& path) {
    return fs().stat(path).ok();
}

std::string backslashed(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// body(0) .. body(n - 1), on one thread or two; the first failure by index.
Status forEach(size_t n, int threads, const std::function<Status(size_t)>& body) {
    std::vector<Status> results(n);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < n; i = next++) results[i] = body(i);
    };
    if (threads > 1 && n > 1) {
        std::thread second(work);
        work();
        second.join();
    } else {
        work();
    }
    for (Status& st : results) {
        if (!st) return st;
    }
    return okStatus();
}

// A file's hash as sha256File streams it (the same pieces), all on the calling thread: the
// program's own sha256File hashes a large file on a second thread.
Result<std::string> hashOf(const std::string& path) {
    constexpr size_t kPiece = size_t{256} * 1024;
    auto opened = fs().openRead(path);
    if (!opened) return opened.error();
    ScopedFile file(*opened);
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    Sha256 h;
    for (;;) {
        auto n = fs().read(file.get(), buffer.get(), kPiece);
        if (!n) return n.error();
        if (*n == 0) break;
        h.update(buffer.get(), *n);
    }
    return h.finishHex();
}

Status hashFile(const std::string& path) {
    auto h = hashOf(path);
    return h ? okStatus() : Status(h.error());
}

Status verifySource(const MandatedPlan& p, int threads) {
    if (Status st = forEach(p.sourceFiles.size(), threads,
                            [&](size_t i) { return hashFile(p.sourceFiles[i]); });
        !st) {
        return st;
    }
    for (const std::string& json : p.sourceJson) {
        if (auto data = readWholeFile(json); !data) return data.error();
    }
    return okStatus();
}

Status snapshot(const MandatedPlan& p, int threads) {
    return forEach(p.contract.size(), threads, [&](size_t i) { return hashFile(p.contract[i]); });
}

// The plan's reads; the bytes of every write, which the plan holds until they are written.
Result<std::vector<std::string>> planReads(const MandatedPlan& p) {
    if (auto unit = readWholeFile(p.unit); !unit) return unit.error();
    std::vector<std::string> data;
    for (const MandatedPlan::Write& w : p.writes) {
        if (w.source.empty()) {
            data.push_back(w.data);
            continue;
        }
        auto bytes = readWholeFile(w.source);
        if (!bytes) return bytes.error();
        const std::string sourceHash = sha256Bytes(*bytes);
        if (w.destExists) {
            auto targetHash = hashOf(w.dest);
            if (!targetHash) return targetHash.error();
            if (*targetHash == sourceHash) return Error("the target already holds " + w.dest);
        }
        data.push_back(std::move(*bytes));
    }
    return data;
}

Status backUp(const MandatedPlan& p, int threads) {
    if (Status st = fs().createDirectories(p.backupFolder); !st) return st;
    const std::string incomplete = joinPath(p.backupFolder, BackupIncompleteMarker);
    if (Status st = writeAll(incomplete, "incomplete\r\n", kMode); !st) return st;
    for (const std::string& copy : p.copies) {
        if (Status st = fs().createDirectories(parentPath(copy)); !st) return st;
    }
    Status copied = forEach(p.backedUp.size(), threads, [&](size_t i) -> Status {
        auto original = hashOf(p.backedUp[i]);
        if (!original) return original.error();
        if (Status st = copyFileAndSync(p.backedUp[i], p.copies[i], kMode); !st) return st;
        auto copy = hashOf(p.copies[i]);
        if (!copy) return copy.error();
        if (*copy != *original) return Error("copy differs: " + p.copies[i]);
        return okStatus();
    });
    if (!copied) return copied;
    const std::string manifest = joinPath(p.backupFolder, ManifestFileName);
    if (Status st = writeAllAndSync(manifest, p.manifest, kMode); !st) return st;
    auto back = readWholeFile(manifest);
    if (!back) return back.error();
    if (*back != p.manifest) return Error("manifest differs");
    const std::string complete = joinPath(p.backupFolder, BackupCompleteMarker);
    if (Status st = writeAll(complete, "complete\r\n", kMode); !st) return st;
    return fs().removeFile(incomplete);
}

Status applyPlan(const MandatedPlan& p, const std::vector<std::string>& data) {
    for (size_t i = 0; i < p.writes.size(); ++i) {
        const MandatedPlan::Write& w = p.writes[i];
        const std::string tmp = w.dest + std::string(TempSuffix);
        const std::string old = w.dest + std::string(OldSuffix);
        if (Status st = writeAllAndSync(tmp, data[i], kMode); !st) return st;
        const std::string hash = sha256Bytes(data[i]);
        auto written = hashOf(tmp);
        if (!written) return written.error();
        if (*written != hash) return Error("temporary file differs: " + tmp);
        if (w.destExists) {
            if (Status st = fs().rename(w.dest, old); !st) return st;
        }
        if (Status st = fs().rename(tmp, w.dest); !st) return st;
        auto inPlace = hashOf(w.dest);
        if (!inPlace) return inPlace.error();
        if (*inPlace != hash) return Error("file differs in place: " + w.dest);
        if (w.destExists) {
            if (Status st = fs().removeFile(old); !st) return st;
        }
    }
    for (const std::string& d : p.deletes) {
        if (Status st = fs().removeFile(d); !st) return st;
    }
    return okStatus();
}

}  // namespace

Result<MandatedPlan> mandatedPlanOf(const SourceModel& model, const InstallPlan& plan,
                                    const std::string& exeDir) {
    MandatedPlan p;
    for (const std::string& rel : sourceContractPaths()) {
        auto path = safeJoin(model.Root, rel);
        if (!path) return path.error();
        p.sourceFiles.push_back(*path);
        if (rel == SourceDefaultUnitRelPath || rel == SourceVanillaUnitRelPath ||
            rel == ModInfoFileName) {
            p.sourceJson.push_back(*path);
        }
    }
    const Target& t = plan.Target;
    std::vector<std::string> contract = {std::string(SharedUnitRelPath)};
    for (std::string_view rel : SkullAssetRelPaths) contract.emplace_back(rel);
    for (std::string_view rel : BeamAssetRelPaths) contract.emplace_back(rel);
    for (const std::string& rel : contract) {
        auto path = targetDestination(t, ScopeData, rel);
        if (!path) return path.error();
        if (exists(*path)) p.contract.push_back(*path);
    }
    auto unit = targetDestination(t, ScopeData, SharedUnitRelPath);
    if (!unit) return unit.error();
    p.unit = *unit;
    for (const PlannedWrite& w : plan.Writes) {
        MandatedPlan::Write out;
        auto dest = targetDestination(t, w.Scope, w.RelPath);
        if (!dest) return dest.error();
        out.dest = *dest;
        out.destExists = exists(out.dest);
        if (w.Scope == ScopeData && w.RelPath == SharedUnitRelPath) {
            out.data = w.Data;
        } else {
            auto source = w.Scope == ScopeData
                              ? safeJoin(joinPath(model.Root, DataFolderName), w.RelPath)
                              : safeJoin(model.Root, w.RelPath);
            if (!source) return source.error();
            out.source = *source;
        }
        p.writes.push_back(std::move(out));
    }
    for (const PlannedDelete& d : plan.Deletes) {
        auto dest = targetDestination(t, d.Scope, d.RelPath);
        if (!dest) return dest.error();
        p.deletes.push_back(*dest);
    }
    p.backupFolder = joinPath(joinPath(exeDir, BackupsFolderName), "20240101_000000_BeforeInstall");
    BackupManifest m;
    m.Version = ManifestVersion;
    m.InstallerFamilyID = std::string(InstallerFamily);
    m.DataRoot = t.DataRoot;
    m.MPQRoot = t.MPQRoot;
    for (const SnapshotEntry& affected : planAffectedSpecs(plan)) {
        auto dest = targetDestination(t, affected.Scope, affected.RelPath);
        if (!dest) return dest.error();
        BackupManifestEntry e{affected.Scope, affected.RelPath, false, 0, {}, {}};
        if (exists(*dest)) {
            e.Existed = true;
            e.SHA256 = std::string(64, '0');
            e.BackupFile = "files/" + affected.Scope + "/" + affected.RelPath;
            p.backedUp.push_back(*dest);
            p.copies.push_back(joinPath(p.backupFolder, backslashed(e.BackupFile)));
        }
        m.Entries.push_back(std::move(e));
    }
    auto manifest = encodeManifest(m);
    if (!manifest) return manifest.error();
    p.manifest = std::move(*manifest);
    return p;
}

Status runMandatedWork(const MandatedPlan& p, int threads,
                       const std::function<void(const char* step)>& step) {
    auto ended = [&](const char* name) {
        if (step) step(name);
    };
    // The steps of an install, in its order: the Check, the source verified again before
    // planning, the first snapshot, the plan, the second snapshot, and after the confirmation
    // the source and the third snapshot, the backup and the writes.
    if (Status st = verifySource(p, threads); !st) return st;
    ended("check");
    if (Status st = verifySource(p, threads); !st) return st;
    ended("recheck");
    if (Status st = snapshot(p, threads); !st) return st;
    ended("snapshot");
    auto data = planReads(p);
    if (!data) return data.error();
    ended("plan");
    if (Status st = snapshot(p, threads); !st) return st;
    ended("snapshot");
    if (Status st = verifySource(p, threads); !st) return st;
    ended("recheck");
    if (Status st = snapshot(p, threads); !st) return st;
    ended("snapshot");
    if (Status st = backUp(p, threads); !st) return st;
    ended("backup");
    Status applied = applyPlan(p, *data);
    ended("apply");
    return applied;
}

}  // namespace trv::bench
