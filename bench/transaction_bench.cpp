// Figures of the transaction, each timed in this process against a plain reference in the same
// run, ours and the reference alternating, the median of RUNS runs of each:
//   install    the Check (LoadAndVerifySource) and runInstall (every option, always yes, a lock
//              that only runs its body) into a fresh copy of a mod folder that holds an older
//              version of the mod; references: the mandated work of the same plan
//              (support/mandated_work.h: exactly the reads, hashes, writes and flushes the
//              steps demand, straight through), on one thread and on two; and the planned
//              files' bytes copied from the source into a fresh folder, one flush per file.
//   check      LoadAndVerifySource; reference: sha256File of the 8 contract files.
//   scan N     runBackupScan of a store of N backups of that install (1, 10, 100); reference:
//              sha256File of every file of those backups.
//   scan 1000  a store of 1,000 small backups; reference: listing the store and hashing every
//              file in it.
//   flushes    one install through a file system that counts the calls.
// The data is made under WORKDIR: an installer source of the demo's layout with assets from a
// few KiB to 20 MiB, the mod folder and the backup stores.
//
//   transaction_bench WORKDIR [RUNS [install]]
//                                       makes the data unless there, prints the figures (with
//                                       "install", those of the install only)
//   transaction_bench --setup WORKDIR   makes the data only
//   transaction_bench --peak WORKDIR    one install in this fresh process: prints
//                                       "PEAK|<peak growth>|<private peak growth>|<planned>"
//   transaction_bench --profile WORKDIR [RUNS]
//                                       one install, its mandated work, one Check and one scan
//                                       of each store with the time spent per file-system
//                                       operation; the install and its mandated work step by
//                                       step (medians of RUNS, default 5)
//
// Lines starting with "ROW|" are rows of the table of tools/bench; the others explain them.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "constants.h"
#include "fs.h"
#include "hash_pipeline.h"
#include "install.h"
#include "operations.h"
#include "plan.h"
#include "safety.h"
#include "sha256.h"
#include "snapshot.h"
#include "source.h"
#include "support/bench_util.h"
#include "support/faulty_fs.h"
#include "support/mandated_work.h"
#include "support/process_memory.h"
#include "support/timing_fs.h"
#include "target.h"

namespace {

using namespace trv;
using namespace trv::bench;

const std::string kDemoSource = std::string(TRV_DEMO_DIR) + "/source";
constexpr double kMiB = 1024.0 * 1024.0;

struct Asset {
    std::string_view rel;  // under the data folder
    uint64_t size;
};
// Particle files of a few KiB, textures of 1 to 20 MiB.
constexpr Asset kAssets[] = {
    {"hd/velmora_marker/particles/velmora.particles", 6 * 1024},
    {"hd/velmora_marker/textures/velmora.texture", 4 * 1024 * 1024},
    {"hd/vfx/colorlight/drop_light_red2.particles", 12 * 1024},
    {"hd/vfx/colorlight/red2.texture", 20 * 1024 * 1024},
    {"hd/vfx/colorlight/color_light.texture", 1024 * 1024},
};
constexpr int kStoreSizes[] = {1, 10, 100};
constexpr int kSmallStoreSize = 1000;

std::string backslashed(std::string_view p) {
    std::string s(p);
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

[[noreturn]] void fail(const std::string& what, const Error& e) {
    std::printf("transaction_bench: %s: %s\n", what.c_str(), e.message().c_str());
    std::exit(1);
}

template <typename T>
T must(Result<T> r, const std::string& what) {
    if (!r) fail(what, r.error());
    return std::move(r).value();
}

void must(const Status& st, const std::string& what) {
    if (!st) fail(what, st.error());
}

// The folders of one work folder.
struct Work {
    std::string root;
    std::string source() const { return joinPath(root, "source"); }
    std::string targetTemplate() const { return joinPath(root, "target"); }
    std::string run() const { return joinPath(root, "run"); }
    std::string store(int n) const { return joinPath(root, "scan-" + std::to_string(n)); }
    std::string ready() const { return joinPath(root, "ready.txt"); }
};

constexpr std::string_view kModFolder = "MyMod";

std::string modRoot(const std::string& targetRoot) {
    return joinPath(targetRoot, kModFolder);
}

std::string dataRoot(const std::string& targetRoot) {
    return joinPath(joinPath(modRoot(targetRoot), "MyMod.mpq"), DataFolderName);
}

// ---- making the data ----

void makeSource(const Work& w) {
    for (std::string_view rel :
         {SourceDefaultUnitRelPath, SourceVanillaUnitRelPath, ModInfoFileName}) {
        must(copyFile(kDemoSource + "/" + std::string(rel), joinPath(w.source(), backslashed(rel))),
             "copy the demo source");
    }
    uint64_t seed = 1;
    for (const Asset& a : kAssets) {
        const std::string path = joinPath(joinPath(w.source(), DataFolderName), backslashed(a.rel));
        must(makeRandomFile(path, a.size, 0x9E3779B97F4A7C15ull * seed++), "make " + path);
    }
}

// A mod folder holding the game's urn unit and an older version of the mod's assets.
void makeTarget(const Work& w) {
    const std::string data = dataRoot(w.targetTemplate());
    must(copyFile(kDemoSource + "/" + std::string(SourceVanillaUnitRelPath),
                  joinPath(data, backslashed(SharedUnitRelPath))),
         "copy the vanilla unit");
    must(putFile(joinPath(parentPath(data), ModInfoFileName),
                 "{\"name\":\"MyMod\",\"savepath\":\"MyMod/\"}"),
         "write modinfo.json");
    uint64_t seed = 101;
    for (const Asset& a : kAssets) {
        const std::string path = joinPath(data, backslashed(a.rel));
        must(makeRandomFile(path, a.size, 0x2545F4914F6CDD1Dull * seed++), "make " + path);
    }
}

SnapshotEntry affected(std::string_view rel) {
    return SnapshotEntry{std::string(ScopeData), std::string(rel), false, 0, {}};
}

// A store of `count` copies of one backup the program makes of the target's `files`.
void makeStore(const Work& w, int count, const std::vector<SnapshotEntry>& files) {
    const std::string proto = joinPath(w.root, "proto-" + std::to_string(count));
    auto target = must(ResolveTarget(modRoot(w.targetTemplate()), false), "resolve the target");
    CreatedBackup made = CreateBackup(proto, target, BackupKindBeforeInstall, files);
    must(made.Err, "make a backup");
    const std::string store = joinPath(w.store(count), BackupsFolderName);
    for (int k = 0; k < count; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "20240101_%02d%02d%02d_BeforeInstall", k / 3600,
                      k / 60 % 60, k % 60);
        must(copyTree(made.Folder, joinPath(store, name)), "copy a backup");
    }
    must(removeTree(proto), "remove " + proto);
}

void setUp(const Work& w) {
    if (fs().stat(w.ready())) return;
    must(removeTree(w.root), "clear " + w.root);
    std::printf("making the data in %s\n", w.root.c_str());
    std::fflush(stdout);
    makeSource(w);
    makeTarget(w);
    std::vector<SnapshotEntry> all = {affected(SharedUnitRelPath)};
    for (const Asset& a : kAssets) all.push_back(affected(a.rel));
    for (int n : kStoreSizes) makeStore(w, n, all);
    makeStore(w, kSmallStoreSize,
              {affected(SharedUnitRelPath), affected(kAssets[0].rel), affected(kAssets[2].rel)});
    must(putFile(w.ready(), "ready\n"), "write " + w.ready());
}

// ---- the transaction ----

Status passThroughLock(const std::string&, const std::function<Status()>& body) {
    return body();
}

struct InstallRun {
    installDonePayload outcome;
    uint64_t plannedBytes = 0;
    size_t plannedWrites = 0;
};

// A fresh copy of the mod folder and an empty program folder for the backup store.
void freshRun(const Work& w) {
    must(removeTree(w.run()), "clear " + w.run());
    must(copyTree(w.targetTemplate(), joinPath(w.run(), "target")), "copy the target");
    must(fs().createDirectories(joinPath(w.run(), "app")), "make the program folder");
}

// The timed part: the Check, then the whole install.
InstallRun install(const Work& w) {
    InstallRun run;
    auto model = must(LoadAndVerifySource(w.source()), "check the source");
    InstallRequest request;
    request.Model = std::make_shared<const SourceModel>(std::move(model));
    request.Selected = modRoot(joinPath(w.run(), "target"));
    request.Opts = ContractDefaultOptions;
    run.outcome = runInstall(joinPath(w.run(), "app"), request, passThroughLock,
                             [&run](const InstallPlan& plan) -> Result<bool> {
                                 for (const PlannedWrite& pw : plan.Writes) {
                                     run.plannedBytes += pw.Data.size();
                                 }
                                 run.plannedWrites = plan.Writes.size();
                                 return true;
                             });
    must(run.outcome.Err, "install");
    return run;
}

// The reference: the bytes of the files the install writes, copied from the source into a
// fresh folder through one reused buffer, one flush per file.
void copyPlannedFiles(const Work& w) {
    const std::string to = joinPath(w.run(), "copy");
    std::vector<std::string> rels = {std::string(SourceDefaultUnitRelPath)};
    for (const Asset& a : kAssets) rels.push_back("data/" + std::string(a.rel));
    std::string buffer(1024 * 1024, '\0');
    for (const std::string& rel : rels) {
        const std::string from = joinPath(w.source(), backslashed(rel));
        const std::string dest = joinPath(to, backslashed(rel));
        ScopedFile in(must(fs().openRead(from), "open " + from));
        must(fs().createDirectories(parentPath(dest)), "make the folders of " + dest);
        ScopedFile out(must(fs().openWrite(dest, 0644), "open " + dest));
        for (;;) {
            const size_t n = must(fs().read(in.get(), buffer.data(), buffer.size()), "read");
            if (n == 0) break;
            must(fs().write(out.get(), std::string_view(buffer.data(), n)), "write " + dest);
        }
        must(fs().flush(out.get()), "flush " + dest);
        must(out.close(), "close " + dest);
    }
}

// The mandated work of the install's plan, found by the program's own steps on a fresh run.
MandatedPlan mandatedPlan(const Work& w) {
    freshRun(w);
    auto model = must(LoadAndVerifySource(w.source()), "check the source");
    auto target =
        must(ResolveTarget(modRoot(joinPath(w.run(), "target")), false), "resolve the target");
    auto plan = must(BuildInstallPlan(model, target, ContractDefaultOptions), "plan");
    return must(mandatedPlanOf(model, plan, joinPath(w.run(), "app")), "the mandated work");
}

// ---- the figures ----

struct Timings {
    std::vector<double> ours;
    std::vector<double> reference;
    double ratio() const { return median(ours) / median(reference); }
};

void timeBoth(Timings& t, const std::function<void()>& ours, const std::function<void()>& ref,
              const std::function<void()>& before = {}) {
    if (before) before();
    double start = nowSeconds();
    ours();
    t.ours.push_back(nowSeconds() - start);
    if (before) before();
    start = nowSeconds();
    ref();
    t.reference.push_back(nowSeconds() - start);
}

std::string ms(double seconds) {
    return fixed(seconds * 1000, seconds < 0.1 ? 1 : 0, "ms");
}

void timeRow(std::string_view figure, const Timings& t, double goal, int goalDecimals = 1) {
    const double r = t.ratio();
    printRow(figure, ms(median(t.ours)), ms(median(t.reference)), fixed(r, 2) + "x",
             "<= " + fixed(goal, goalDecimals) + "x", r <= goal);
}

void noteRow(std::string_view figure, const Timings& t, std::string_view note) {
    printNoteRow(figure, ms(median(t.ours)), ms(median(t.reference)), fixed(t.ratio(), 2) + "x",
                 note);
}

void countFlushes(const Work& w) {
    freshRun(w);
    test::FaultyFileSystem counting;
    InstallRun run;
    {
        ScopedFileSystem scoped(counting);
        run = install(w);
    }
    auto backup =
        must(LoadAndValidateBackup(run.outcome.BackupFolder, false), "read the new backup");
    int backedUp = 0;
    for (const BackupManifestEntry& e : backup.Manifest.Entries) backedUp += e.Existed ? 1 : 0;
    const int expected = backedUp + static_cast<int>(run.plannedWrites) + 1;
    const int flushes = counting.calls(FsOp::Flush);
    std::printf("flushes: %d (backed-up files %d, planned writes %zu, manifest 1)\n", flushes,
                backedUp, run.plannedWrites);
    printRow("5. flushes per install", std::to_string(flushes), std::to_string(expected),
             fixed(static_cast<double>(flushes) / expected, 2) + "x",
             "= backed-up files + writes + 1", flushes == expected);
}

int figures(const Work& w, int runs, bool installOnly) {
    std::printf("SHA extensions: %s\n", sha256HasShaExtensions() ? "used" : "absent");
    // One install first: its plan's size is reported, and the files are in the cache.
    freshRun(w);
    InstallRun first = install(w);
    std::printf("install: %zu planned writes, %.1f MiB planned, %lld affected\n",
                first.plannedWrites, first.plannedBytes / kMiB,
                static_cast<long long>(first.outcome.Affected));

    const MandatedPlan mandated = mandatedPlan(w);
    // Each run: the install, the install with every hash on its own thread, the copy, the
    // mandated work on one thread and on two, each into a fresh copy of the mod folder.
    std::vector<double> installTimes, installOneTimes, copyTimes, mandatedTimes, mandated2Times;
    auto timeOne = [&](std::vector<double>& times, const std::function<void()>& body) {
        freshRun(w);
        const double start = nowSeconds();
        body();
        times.push_back(nowSeconds() - start);
    };
    Timings checks;
    std::vector<Timings> scans(std::size(kStoreSizes));
    Timings small;
    std::vector<uint64_t> storeBytes;
    std::vector<std::vector<std::string>> storeFiles;
    for (int n : kStoreSizes) {
        auto files = must(listFiles(joinPath(w.store(n), BackupsFolderName)), "list the store");
        storeBytes.push_back(must(totalSize(files), "size the store"));
        storeFiles.push_back(std::move(files));
    }
    const std::string smallStore = joinPath(w.store(kSmallStoreSize), BackupsFolderName);
    const std::vector<std::string> contract = sourceContractPaths();

    for (int i = 0; i < runs; ++i) {
        timeOne(installTimes, [&] { (void)install(w); });
        hashOnSecondThread(false);
        timeOne(installOneTimes, [&] { (void)install(w); });
        hashOnSecondThread(true);
        timeOne(copyTimes, [&] { copyPlannedFiles(w); });
        timeOne(mandatedTimes, [&] { must(runMandatedWork(mandated, 1), "the mandated work"); });
        timeOne(mandated2Times, [&] { must(runMandatedWork(mandated, 2), "the mandated work"); });
        if (installOnly) continue;
        timeBoth(
            checks, [&] { (void)must(LoadAndVerifySource(w.source()), "check"); },
            [&] {
                for (const std::string& rel : contract) {
                    auto path = must(safeJoin(w.source(), rel), "join " + rel);
                    (void)must(sha256File(path), "hash " + rel);
                }
            });
        for (size_t s = 0; s < std::size(kStoreSizes); ++s) {
            const int n = kStoreSizes[s];
            timeBoth(
                scans[s],
                [&] {
                    backupDonePayload found = runBackupScan(w.store(n));
                    if (static_cast<int>(found.Backups.size()) != n) {
                        fail("scan", Error("found " + std::to_string(found.Backups.size()) +
                                           " of " + std::to_string(n) + " backups"));
                    }
                },
                [&] {
                    for (const std::string& f : storeFiles[s]) (void)must(sha256File(f), f);
                });
        }
        timeBoth(
            small,
            [&] {
                backupDonePayload found = runBackupScan(w.store(kSmallStoreSize));
                if (found.Backups.size() != kSmallStoreSize) {
                    fail("scan",
                         Error("found " + std::to_string(found.Backups.size()) + " small backups"));
                }
            },
            [&] {
                auto files = must(listFiles(smallStore), "list the store");
                for (const std::string& f : files) (void)must(sha256File(f), f);
            });
    }
    must(removeTree(w.run()), "clear " + w.run());

    timeRow("2. whole install vs the mandated work (one thread)",
            Timings{installTimes, mandatedTimes}, 1.25, 2);
    noteRow("2. mandated work (one thread) vs copy + flush: the design's own cost",
            Timings{mandatedTimes, copyTimes}, "(explains the next row)");
    timeRow("2. whole install (check, plan, snapshots, backup, apply) vs copy + flush",
            Timings{installTimes, copyTimes}, 3.0);
    noteRow("2. mandated work, two threads vs one thread", Timings{mandated2Times, mandatedTimes},
            "(the reference both ways)");
    noteRow("2. whole install vs the mandated work on two threads",
            Timings{installTimes, mandated2Times}, "below 1.0x: the next goal");
    noteRow("2. whole install, hashing on two threads vs on one",
            Timings{installTimes, installOneTimes}, "(what the second thread brings)");
    if (installOnly) return 0;
    timeRow("3. check vs hashing the 8 contract files", checks, 1.5);
    for (size_t s = 0; s < std::size(kStoreSizes); ++s) {
        std::printf("scan of %d: %.1f MiB in %zu files\n", kStoreSizes[s], storeBytes[s] / kMiB,
                    storeFiles[s].size());
        const std::string n = std::to_string(kStoreSizes[s]);
        timeRow("4. backup scan, " + n + (kStoreSizes[s] == 1 ? " backup" : " backups") +
                    " vs hashing the same files",
                scans[s], 1.3);
    }
    // Linear in the bytes: the time per byte of the largest store against the smallest.
    const double perByteSmall = median(scans.front().ours) / storeBytes.front();
    const double perByteLarge = median(scans.back().ours) / storeBytes.back();
    printRow("4. backup scan time per GiB, 100 vs 1 backup",
             fixed(perByteLarge * 1e3 * 1024 * kMiB, 0, "ms"),
             fixed(perByteSmall * 1e3 * 1024 * kMiB, 0, "ms"),
             fixed(perByteLarge / perByteSmall, 2) + "x", "<= 1.3x (linear)",
             perByteLarge / perByteSmall <= 1.3);
    timeRow("8. backup scan, 1,000 small backups vs listing + hashing", small, 1.5);
    countFlushes(w);
    return 0;
}

// The time of each step of a series of runs that take the same steps, by position.
class StepTimes {
public:
    void begin() {
        last_ = nowSeconds();
        index_ = 0;
    }
    void step(const char* name) {
        const double now = nowSeconds();
        if (index_ == steps_.size()) steps_.push_back({name, {}});
        steps_[index_++].second.push_back(now - last_);
        last_ = now;
    }
    size_t size() const { return steps_.size(); }
    const std::string& name(size_t i) const { return steps_[i].first; }
    double medianMs(size_t i) const { return median(steps_[i].second) * 1000; }
    double totalMs() const {
        double sum = 0;
        for (size_t i = 0; i < steps_.size(); ++i) sum += medianMs(i);
        return sum;
    }

private:
    std::vector<std::pair<std::string, std::vector<double>>> steps_;
    size_t index_ = 0;
    double last_ = 0;
};

// The install's steps one by one, as runInstall takes them, timed into `st`.
void installSteps(const Work& w, StepTimes& st) {
    freshRun(w);
    st.begin();
    auto model = must(LoadAndVerifySource(w.source()), "check");
    st.step("check");
    auto target = must(ResolveTarget(modRoot(joinPath(w.run(), "target")), false), "target");
    st.step("resolve");
    must(RecheckSourceFingerprint(model), "recheck");
    st.step("recheck");
    auto first = must(SnapshotContractTarget(target), "snapshot");
    st.step("snapshot");
    must(checkResidueBeside(target, first.Entries), "residue");
    st.step("residue");
    auto plan = must(BuildInstallPlan(model, target, ContractDefaultOptions), "plan");
    st.step("plan");
    must(ValidatePlanTargetSafety(plan), "safety");
    st.step("target safety");
    (void)must(SnapshotContractTarget(target), "snapshot");
    st.step("snapshot");
    must(CheckDiskSpace(joinPath(w.run(), "app"), plan), "space");
    st.step("disk space");
    must(RecheckSourceFingerprint(model), "recheck");
    st.step("recheck");
    (void)must(SnapshotContractTarget(target), "snapshot");
    st.step("snapshot");
    const std::vector<SnapshotEntry> affectedFiles = planAffectedSpecs(plan);
    must(ProbeWritableFolders(joinPath(w.run(), "app"), target, affectedFiles), "probe");
    st.step("probe");
    CreatedBackup backup =
        CreateBackup(joinPath(w.run(), "app"), target, BackupKindBeforeInstall, affectedFiles);
    must(backup.Err, "backup");
    st.step("backup");
    must(ApplyPlan(plan), "apply");
    st.step("apply");
}

// The install's steps (hashing on two threads and on one) against the mandated work's steps
// (on one thread and on two), alternating, `runs` times; the medians side by side.
void stepByStep(const Work& w, int runs) {
    const MandatedPlan mandated = mandatedPlan(w);
    StepTimes install2, install1, mandatedSteps[2];
    for (int run = 0; run < runs; ++run) {
        installSteps(w, install2);
        hashOnSecondThread(false);
        installSteps(w, install1);
        hashOnSecondThread(true);
        for (int threads = 1; threads <= 2; ++threads) {
            freshRun(w);
            StepTimes& m = mandatedSteps[threads - 1];
            m.begin();
            must(runMandatedWork(mandated, threads, [&](const char* name) { m.step(name); }),
                 "the mandated work");
        }
    }
    std::printf(
        "step by step, medians of %d runs (ms): the install (hashing on two threads, on one), "
        "the mandated work (on one thread, on two), the install on two threads less the "
        "mandated work on one\n",
        runs);
    auto row = [](const std::string& name, double a, double b, double c, double d) {
        auto cell = [](double v) { return v < 0 ? std::string("      -") : fixed(v, 1); };
        std::printf("  %-14s %7s %7s %7s %7s   %+7.1f\n", name.c_str(), cell(a).c_str(),
                    cell(b).c_str(), cell(c).c_str(), cell(d).c_str(), a - std::max(c, 0.0));
    };
    size_t next = 0;  // the mandated work's next step
    for (size_t i = 0; i < install2.size(); ++i) {
        const std::string& name = install2.name(i);
        if (next < mandatedSteps[0].size() && mandatedSteps[0].name(next) == name) {
            row(name, install2.medianMs(i), install1.medianMs(i), mandatedSteps[0].medianMs(next),
                mandatedSteps[1].medianMs(next));
            ++next;
        } else {
            row(name, install2.medianMs(i), install1.medianMs(i), -1, -1);
        }
    }
    row("sum", install2.totalMs(), install1.totalMs(), mandatedSteps[0].totalMs(),
        mandatedSteps[1].totalMs());
}

// Where the time goes: each operation once (the steps `runs` times), with its file-system calls
// timed.
int profile(const Work& w, int runs) {
    auto report = [](const std::string& what, double seconds, const TimingFileSystem& t) {
        std::printf("%s: %.1f ms, of it %.1f ms in the file system:\n%s", what.c_str(),
                    seconds * 1000, t.seconds() * 1000, t.report().c_str());
    };
    freshRun(w);
    (void)install(w);  // the files into the cache
    freshRun(w);
    {
        TimingFileSystem timing;
        ScopedFileSystem scoped(timing);
        const double begin = nowSeconds();
        (void)install(w);
        report("install", nowSeconds() - begin, timing);
    }
    freshRun(w);
    {
        TimingFileSystem timing;
        ScopedFileSystem scoped(timing);
        const double begin = nowSeconds();
        copyPlannedFiles(w);
        report("reference copy", nowSeconds() - begin, timing);
    }
    {
        const MandatedPlan mandated = mandatedPlan(w);
        freshRun(w);
        TimingFileSystem timing;  // counts from one thread only
        ScopedFileSystem scoped(timing);
        const double begin = nowSeconds();
        must(runMandatedWork(mandated, 1), "the mandated work");
        report("mandated work, one thread", nowSeconds() - begin, timing);
    }
    stepByStep(w, runs);
    // What holding a file costs: fresh memory is slow to touch under Wine, so a whole read
    // costs far more than streaming the same bytes through the hash.
    {
        const std::string big =
            joinPath(joinPath(w.source(), DataFolderName), backslashed(kAssets[3].rel));
        for (int i = 0; i < 5; ++i) {
            double begin = nowSeconds();
            auto whole = must(readWholeFile(big), "read");
            const double readMs = (nowSeconds() - begin) * 1000;
            begin = nowSeconds();
            (void)must(sha256File(big), "hash");
            const double hashMs = (nowSeconds() - begin) * 1000;
            hashOnSecondThread(false);
            begin = nowSeconds();
            (void)must(sha256File(big), "hash");
            const double oneThreadMs = (nowSeconds() - begin) * 1000;
            hashOnSecondThread(true);
            begin = nowSeconds();
            std::string copy(whole.size(), '\0');
            const double allocMs = (nowSeconds() - begin) * 1000;
            // sha256File's two halves: the reads alone (its chunk size), the hash in memory.
            begin = nowSeconds();
            {
                ScopedFile in(must(fs().openRead(big), "open"));
                while (must(fs().read(in.get(), copy.data(), size_t{256} * 1024), "read") > 0) {
                }
            }
            const double streamMs = (nowSeconds() - begin) * 1000;
            begin = nowSeconds();
            (void)sha256Bytes(whole);
            const double memoryHashMs = (nowSeconds() - begin) * 1000;
            std::printf(
                "20 MiB: readWholeFile %.1f ms, sha256File %.1f ms (on one thread %.1f ms; reads "
                "alone %.1f ms, hash in memory %.1f ms), new string %.1f ms\n",
                readMs, hashMs, oneThreadMs, streamMs, memoryHashMs, allocMs);
        }
    }
    {
        TimingFileSystem timing;
        ScopedFileSystem scoped(timing);
        const double begin = nowSeconds();
        (void)must(LoadAndVerifySource(w.source()), "check");
        report("check", nowSeconds() - begin, timing);
    }
    for (int n : {1, 100, kSmallStoreSize}) {
        TimingFileSystem timing;
        ScopedFileSystem scoped(timing);
        const double begin = nowSeconds();
        (void)runBackupScan(w.store(n));
        report("scan of " + std::to_string(n), nowSeconds() - begin, timing);
    }
    must(removeTree(w.run()), "clear " + w.run());
    return 0;
}

int peak(const Work& w) {
    if (!fs().stat(w.ready())) fail("peak", Error("no data in " + w.root + ": run --setup first"));
    freshRun(w);
    auto before = must(processMemory(), "memory");
    InstallRun run = install(w);
    auto after = must(processMemory(), "memory");
    must(removeTree(w.run()), "clear " + w.run());
    const uint64_t growth =
        after.PeakWorkingSet > before.WorkingSet ? after.PeakWorkingSet - before.WorkingSet : 0;
    const uint64_t privateGrowth =
        after.PeakPrivate > before.PeakPrivate ? after.PeakPrivate - before.PeakPrivate : 0;
    std::printf(
        "working set before %.1f MiB, peak %.1f MiB; private peak before %.1f MiB, after "
        "%.1f MiB\n",
        before.WorkingSet / kMiB, after.PeakWorkingSet / kMiB, before.PeakPrivate / kMiB,
        after.PeakPrivate / kMiB);
    std::printf("PEAK|%llu|%llu|%llu\n", static_cast<unsigned long long>(growth),
                static_cast<unsigned long long>(privateGrowth),
                static_cast<unsigned long long>(run.plannedBytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--setup" && argc > 2) {
        setUp(Work{argv[2]});
        return 0;
    }
    if (mode == "--peak" && argc > 2) return peak(Work{argv[2]});
    if (mode == "--profile" && argc > 2) {
        return profile(Work{argv[2]}, argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
    }
    if (argc < 2 || mode.starts_with("--")) {
        std::printf(
            "usage: transaction_bench WORKDIR [RUNS [install]] | --setup WORKDIR | --peak "
            "WORKDIR | --profile WORKDIR [RUNS]\n");
        return 2;
    }
    const Work w{argv[1]};
    setUp(w);
    const bool installOnly = argc > 3 && std::string(argv[3]) == "install";
    return figures(w, argc > 2 ? std::max(1, std::atoi(argv[2])) : 5, installOnly);
}
