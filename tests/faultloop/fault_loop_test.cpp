// The install and restore transactions under every single fault the file system can give, on a
// file system in memory that answers as Windows does (tests/support/memory_fs.h), so that the
// thousands of runs take minutes. For each scenario the file-system calls of a clean run are
// counted; then the scenario runs again once for every call N and fault kind:
// - call N fails; every call from N on fails;
// - another program (a scanner) holds the file of call N for a moment: without sharing
//   anything (opens, renames and deletes meet a sharing violation), or sharing everything (a
//   delete stays pending, and the name answers access denied, until the scanner lets go);
// - write N reports success but stores other bytes;
// - call N takes effect and then reports failure (as a network share whose answer is lost);
// - the disk fills up at write N (every later write fails with "disk full").
// Each run is judged, never repaired before it is judged:
// - the whole file system is compared (paths, bytes, folders, attributes: the installer source,
//   the target, its neighbours, every earlier backup), leaving out only the run's new backup
//   folder and its failure log, which are judged on their own terms: a new backup that carries
//   the completion marker validates and holds what the affected files held before the run, and a
//   failure log appears only after a failure;
// - where one call fails, meets a scanner or stores other bytes, the rollback runs without
//   faults: the run ends in the clean run's tree (success) or exactly in the tree before it
//   (failure). A scanner is waited out: the run must succeed;
// - where every call from N on fails, takes effect and fails, or the disk fills up, the
//   rollback may fail. Before anything is repaired, every file holds its old content, its new
//   content, or is absent with its old content at ".trv_installer_old" (".trv_installer_tmp"
//   may hold anything), and every leftover is named in the error; then the leftovers are dealt
//   with as the user guide says and the rollback from the backup gives the tree before the run;
// - at every call that changes the disk, the same rule holds for every file, and no target file
//   changes before the new backup is complete and flushed;
// - the file system reports every rename of unflushed data and every completion marker made
//   beside unflushed files (what a power cut would expose), and a completion marker is only
//   made for a backup whose manifest and copies already check out;
// - after a successful run, restoring its new backup gives back the tree before the run.
// Each scenario is a test of its own (CTest runs them in parallel). The program prints one line
// with its counts; TRV_FAULT_LOOP_TRACE=1 prints progress and every violation as it is found.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup.h"
#include "clock.h"
#include "constants.h"
#include "fs.h"
#include "hints.h"
#include "install.h"
#include "operations.h"
#include "safety.h"
#include "sha256.h"
#include "source.h"
#include "support/faulty_fs.h"
#include "support/fixed_clock.h"
#include "support/memory_demo.h"
#include "support/memory_fs.h"
#include "target.h"
#include "test_util.h"

namespace trv {
namespace {

using test::addDemoSource;
using test::MemoryFileSystem;
using State = MemoryFileSystem::State;
using Node = MemoryFileSystem::Node;

const std::string kUrnRel = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string key(const std::string& path) {
    return MemoryFileSystem::key(path);
}

std::string keyOf(std::string_view path) {
    return key(std::string(path));
}

// Whether `k` is the folder key `folder` or lies below it.
bool within(const std::string& k, const std::string& folder) {
    return k == folder ||
           (k.size() > folder.size() && k.starts_with(folder) && k[folder.size()] == '\\');
}

bool isSwapFile(const std::string& k) {
    return endsWith(k, keyOf(TempSuffix)) || endsWith(k, keyOf(OldSuffix));
}

bool sameNode(const Node& a, const Node& b) {
    if (a.isFolder() != b.isFolder() || a.attributes != b.attributes ||
        a.reparseTag != b.reparseTag) {
        return false;
    }
    return a.isFolder() || a.content == b.content || a.bytes() == b.bytes();
}

const Node* at(const State& s, const std::string& k) {
    auto it = s.find(k);
    return it == s.end() ? nullptr : &it->second;
}

const Node* fileAt(const State& s, const std::string& k) {
    const Node* n = at(s, k);
    return n != nullptr && !n->isFolder() ? n : nullptr;
}

bool tracing() {
    return std::getenv("TRV_FAULT_LOOP_TRACE") != nullptr;
}

// ---- fault kinds ----

enum class Kind {
    FailOne,           // call N fails
    FailFrom,          // every call from N on fails
    ExclusiveScanner,  // another program holds the file of call N, sharing nothing
    SharingScanner,    // another program holds the file of call N, sharing everything
    Corrupt,           // write N stores other bytes and reports success
    TakesEffect,       // call N takes effect, then reports failure
    DiskFull,          // the disk fills up at write N
};

struct KindInfo {
    const char* name;
    Kind kind;
    bool rollbackMayFail;  // a fault may hit the rollback too
    bool mustSucceed;      // the fault is waited out
};

const KindInfo kKinds[] = {
    {"call N fails", Kind::FailOne, false, false},
    {"calls from N on fail", Kind::FailFrom, true, false},
    {"a scanner sharing nothing holds the file of call N", Kind::ExclusiveScanner, false, true},
    {"a scanner sharing everything holds the file of call N", Kind::SharingScanner, false, true},
    {"write N stores other bytes", Kind::Corrupt, false, false},
    {"call N takes effect and fails", Kind::TakesEffect, true, false},
    {"the disk fills up at write N", Kind::DiskFull, true, false},
};

bool changesTheDisk(FsOp op) {
    switch (op) {
        case FsOp::CreateDirectories:
        case FsOp::MakeDirectory:
        case FsOp::OpenWrite:
        case FsOp::Write:
        case FsOp::Flush:
        case FsOp::Close:
        case FsOp::Rename:
        case FsOp::RemoveFile:
        case FsOp::RemoveDirectory:
        case FsOp::ProbeWrite: return true;
        default: return false;
    }
}

/// One call of the clean run.
struct CleanCall {
    FsOp op;
    std::string path;
    bool fileThere = false;      // a file stood at the path when the call came
    uint64_t writtenBefore = 0;  // bytes stored by the writes before it
};

bool applies(Kind kind, const CleanCall& c) {
    switch (kind) {
        case Kind::FailOne:
        case Kind::FailFrom: return true;
        case Kind::ExclusiveScanner:
            return c.fileThere && (c.op == FsOp::OpenRead || c.op == FsOp::OpenWrite ||
                                   c.op == FsOp::Rename || c.op == FsOp::RemoveFile);
        case Kind::SharingScanner:
            return c.fileThere && (c.op == FsOp::Rename || c.op == FsOp::RemoveFile);
        case Kind::Corrupt:
        case Kind::DiskFull: return c.op == FsOp::Write;
        case Kind::TakesEffect: return changesTheDisk(c.op);
    }
    return false;
}

// Calls a scanner holds a file for: a retried call meets it a few times (each retry waits a
// little, as it would for a real scanner), and a pending delete meets the calls right after it.
constexpr int kScannerHoldCalls = 4;

/// What an operation ended with.
struct Outcome {
    Status err;
    std::string backup;                  // the backup it made before writing, if any
    std::string logPath;                 // the failure log it reported, if any
    Command command = Command::Install;  // what the window would show its failure as
};

// ---- the scenarios ----

struct ScenarioSpec {
    const char* id;  // the test's name
    const char* name;
};

const ScenarioSpec kScenarios[] = {
    {"InstallIntoEditedMod", "install into a mod folder another mod has edited"},
    {"InstallReplacingAndDeleting", "install that replaces and deletes (marker off)"},
    {"FirstInstall", "first install"},
    {"Restore", "restore"},
    {"InstallWithNothingToChange", "re-install with nothing to change"},
};

// Counts of the whole program run, printed at its end.
struct Totals {
    int scenarios = 0, runs = 0, passed = 0;
};
Totals& totals() {
    static Totals t;
    return t;
}

class PrintTotals : public ::testing::Environment {
public:
    void TearDown() override {
        std::printf("fault loop: %d scenarios, %d runs, %d passed\n", totals().scenarios,
                    totals().runs, totals().passed);
        std::fflush(stdout);
    }
};
[[maybe_unused]] ::testing::Environment* const kPrintTotals =
    ::testing::AddGlobalTestEnvironment(new PrintTotals);

class FaultLoop : public ::testing::TestWithParam<ScenarioSpec> {
protected:
    FaultLoop() : clock_({2025, 3, 4, 21, 7, 9, 540}), scopedClock_(clock_), scopedFs_(memory_) {}

    void SetUp() override {
        addDemoSource(memory_, exeDir_);
        auto loaded = LoadAndVerifySource(exeDir_);
        ASSERT_OK(loaded);
        model_ = std::make_shared<const SourceModel>(std::move(*loaded));

        // Another mod has edited the unit and keeps files of its own; the user has a marker
        // texture of their own, which the install replaces.
        const std::string vanilla =
            *memory_.fileData(exeDir_ + "\\installer_sources\\vanilla\\" + kUrnRel);
        ASSERT_EQ(vanilla.substr(0, 1), "{");
        memory_.addFile(dataRoot_ + "\\" + kUrnRel,
                        "{\n  \"otherModNote\": \"kept by the installer\"," + vanilla.substr(1));
        memory_.addFile(dataRoot_ + "\\hd\\vfx\\other_mod\\glow.particles", "other mod");
        memory_.addFile(dataRoot_ + "\\hd\\velmora_marker\\textures\\velmora.texture",
                        "user texture");
        memory_.addFile(modRoot_ + "\\MyMod.mpq\\modinfo.json", "{\"name\":\"MyMod\"}");
        memory_.addFolder(gameRoot_ + "\\mods\\Neighbour\\Neighbour.mpq\\data\\hd");
        memory_.addFile(gameRoot_ + "\\mods\\Neighbour\\Neighbour.mpq\\modinfo.json",
                        "{\"name\":\"Neighbour\"}");
        const std::map<std::string, std::string> edited = memory_.files(modRoot_);

        // One complete backup and one failure log stay through every run.
        installDonePayload first =
            runInstall(exeDir_, request(ContractDefaultOptions), lock(), yes());
        ASSERT_OK(first.Err);
        firstBackup_ = first.BackupFolder;
        memory_.addFile(exeDir_ + "\\20250101_000000" + std::string(FailureLogSuffix),
                        "an earlier failure");
        installed_ = memory_.state();

        memory_.removeTree(modRoot_);
        for (const auto& [rel, data] : edited) memory_.addFile(modRoot_ + "\\" + rel, data);
        edited_ = memory_.state();

        memory_.addFile(firstRoot_ + "\\neighbour.txt", "not the installer's");
        beforeFirst_ = memory_.state();
    }

    InstallRequest request(InstallOptions opts, bool first = false) const {
        InstallRequest r;
        r.Model = model_;
        r.Selected = first ? firstRoot_ : modRoot_;
        r.First = first;
        r.Opts = opts;
        return r;
    }
    static TargetLock lock() {
        return [](const std::string&, const std::function<Status()>& body) { return body(); };
    }
    static ConfirmPlan yes() {
        return [](const InstallPlan&) -> Result<bool> { return true; };
    }
    static Outcome installOutcome(const installDonePayload& o) {
        return Outcome{o.Err, o.BackupFolder, o.LogPath};
    }

    struct Scenario {
        std::string name;
        const State* before;           // the state before the run
        std::function<Outcome()> run;  // the operation
        bool firstInstall = false;
    };

    Scenario scenario(std::string_view id) {
        const InstallOptions all{true, true, true};
        InstallOptions markerOff = all;
        markerOff.SkullMarker = false;
        const std::string name = [&] {
            for (const ScenarioSpec& s : kScenarios) {
                if (id == s.id) return std::string(s.name);
            }
            return std::string(id);
        }();
        if (id == "InstallIntoEditedMod") {
            return {name, &edited_, [this, all] {
                        return installOutcome(runInstall(exeDir_, request(all), lock(), yes()));
                    }};
        }
        if (id == "InstallReplacingAndDeleting") {
            return {
                name, &installed_, [this, markerOff] {
                    return installOutcome(runInstall(exeDir_, request(markerOff), lock(), yes()));
                }};
        }
        if (id == "FirstInstall") {
            return {
                name, &beforeFirst_,
                [this, all] {
                    return installOutcome(runInstall(exeDir_, request(all, true), lock(), yes()));
                },
                true};
        }
        if (id == "Restore") {
            return {name, &installed_, [this] {
                        // The backup as the list reads it, then the restore of it.
                        auto item = LoadAndValidateBackup(firstBackup_, true);
                        if (!item) return Outcome{item.error(), {}, {}, Command::BackupList};
                        restoreDonePayload o = runRestore(exeDir_, *item, modRoot_, lock());
                        return Outcome{o.Err, o.BeforeRestore, o.LogPath, Command::Restore};
                    }};
        }
        return {name, &installed_, [this, all] {
                    return installOutcome(runInstall(exeDir_, request(all), lock(), yes()));
                }};
    }

    // ---- what a run may leave ----

    /// The keys of the run's new backup folders and new failure logs: what the whole-state
    /// comparison leaves out.
    struct NewThings {
        std::vector<std::string> backups;  // full paths
        std::vector<std::string> logs;     // full paths
        bool excludes(const std::string& k) const {
            for (const std::string& b : backups) {
                if (within(k, key(b))) return true;
            }
            for (const std::string& l : logs) {
                if (k == key(l)) return true;
            }
            return false;
        }
    };

    NewThings newThings(const State& now, const State& before) const {
        NewThings out;
        const std::string store = key(storeFolder());
        const std::string exe = key(exeDir_);
        for (const auto& [k, n] : now) {
            if (before.count(k) != 0) continue;
            if (n.isFolder() && key(parentPath(n.path)) == store) out.backups.push_back(n.path);
            if (!n.isFolder() && key(parentPath(n.path)) == exe &&
                endsWith(k, keyOf(FailureLogSuffix))) {
                out.logs.push_back(n.path);
            }
        }
        return out;
    }

    std::string storeFolder() const { return exeDir_ + "\\" + std::string(BackupsFolderName); }

    /// The differences between `now` and `want` outside what `skip` leaves out, at most a few.
    static std::string differences(const State& now, const State& want, const NewThings& skip,
                                   bool ignoreNewEmptyFolders = false) {
        std::vector<std::string> found;
        for (const auto& [k, n] : now) {
            if (skip.excludes(k)) continue;
            const Node* w = at(want, k);
            if (w == nullptr) {
                if (ignoreNewEmptyFolders && n.isFolder()) continue;
                found.push_back("unexpected " + n.path);
            } else if (!sameNode(n, *w)) {
                found.push_back("changed " + n.path);
            }
        }
        for (const auto& [k, w] : want) {
            if (!skip.excludes(k) && now.count(k) == 0) found.push_back("missing " + w.path);
        }
        std::string text;
        for (size_t i = 0; i < found.size() && i < 4; ++i) text += (i ? ", " : "") + found[i];
        if (found.size() > 4) text += ", ...";
        return text;
    }

    /// The rule that holds at every moment: every file holds its old content, its new content,
    /// or is absent with its old content at ".trv_installer_old"; ".trv_installer_tmp" may hold
    /// anything; folders may be added, never taken away. "" when it holds.
    std::string wholeFiles(const State& now, const State& before, const State& expected,
                           const NewThings& skip) const {
        std::vector<std::string> found;
        auto check = [&](const std::string& k) {
            if (skip.excludes(k)) return;
            const Node* n = at(now, k);
            const Node* b = at(before, k);
            const Node* e = at(expected, k);
            if (b == nullptr && endsWith(k, keyOf(TempSuffix))) return;
            if (b == nullptr && endsWith(k, keyOf(OldSuffix))) {
                // The content moved aside: the old one, or the new one while a rollback swaps
                // the old one back in.
                const std::string file = k.substr(0, k.size() - OldSuffix.size());
                if (n != nullptr && !holdsOldOrNew(*n, file, before, expected)) {
                    found.push_back(n->path + " holds neither the old nor the new content");
                }
                return;
            }
            if (n != nullptr && n->isFolder()) {
                if (b != nullptr && !sameNode(*n, *b)) found.push_back("changed " + n->path);
                return;  // a folder may be added
            }
            if (b != nullptr && b->isFolder()) {
                found.push_back("folder gone: " + b->path);
                return;
            }
            if (n != nullptr) {
                if ((b == nullptr || !sameNode(*n, *b)) && (e == nullptr || !sameNode(*n, *e))) {
                    found.push_back(n->path + " holds neither its old nor its new content");
                }
                return;
            }
            if (b == nullptr || e == nullptr) return;  // absent before, or absent is its new state
            const Node* aside = at(now, k + keyOf(OldSuffix));
            if (aside == nullptr || !holdsOldOrNew(*aside, k, before, expected)) {
                found.push_back(b->path + " is gone and its content is not beside it");
            }
        };
        for (const auto& [k, n] : now) check(k);
        for (const auto& [k, n] : before) {
            if (now.count(k) == 0) check(k);
        }
        std::string text;
        for (size_t i = 0; i < found.size() && i < 4; ++i) text += (i ? "; " : "") + found[i];
        return text;
    }

    static bool holdsOldOrNew(const Node& n, const std::string& file, const State& before,
                              const State& expected) {
        if (n.isFolder()) return false;
        const Node* b = fileAt(before, file);
        const Node* e = fileAt(expected, file);
        return (b != nullptr && sameNode(n, *b)) || (e != nullptr && sameNode(n, *e));
    }

    /// Swap files of the run: every one must be named by the error.
    static std::vector<std::string> leftovers(const State& now, const State& before,
                                              const NewThings& skip) {
        std::vector<std::string> found;
        for (const auto& [k, n] : now) {
            if (!skip.excludes(k) && isSwapFile(k) && before.count(k) == 0) found.push_back(n.path);
        }
        return found;
    }

    /// Whether the backup folder carries the completion marker and not the incomplete one.
    static bool marksComplete(const State& now, const std::string& folder) {
        return fileAt(now, key(folder + "\\" + std::string(BackupCompleteMarker))) != nullptr &&
               at(now, key(folder + "\\" + std::string(BackupIncompleteMarker))) == nullptr;
    }

    /// A backup that says it is complete validates, records for every file it names the content
    /// that file had before the run, and names every file the run changes. "" when it does.
    std::string judgeBackup(const std::string& folder, const State& before,
                            const std::set<std::string>& touched) {
        ScopedFileSystem direct(memory_);
        auto info = LoadAndValidateBackup(folder, true);
        if (!info) return "complete backup does not validate: " + info.error().message();
        std::set<std::string> named;
        for (const BackupManifestEntry& e : info->Manifest.Entries) {
            const std::string& root =
                e.Scope == ScopeMPQ ? info->Manifest.MPQRoot : info->Manifest.DataRoot;
            auto dest = safeJoin(root, e.RelPath);
            if (!dest) return "backup entry outside its root: " + e.RelPath;
            named.insert(key(*dest));
            const Node* b = fileAt(before, key(*dest));
            const bool same =
                b == nullptr ? !e.Existed
                             : e.Existed && e.Size == static_cast<int64_t>(b->bytes().size()) &&
                                   e.SHA256 == sha256Bytes(b->bytes());
            if (!same) return "backup does not hold what " + *dest + " held before the run";
        }
        for (const std::string& k : touched) {
            if (named.count(k) == 0) return "backup misses a file the run changes: " + k;
        }
        return {};
    }

    /// Checked before every call that changes the disk: the rule of whole files, and no target
    /// file changes before the new backup is complete and on disk.
    std::string judgeMoment(FsOp op, const std::string& path, const State& before,
                            const State& expected) {
        const State& now = memory_.nodes();
        const NewThings fresh = newThings(now, before);
        std::string problem = wholeFiles(now, before, expected, fresh);
        if (!problem.empty())
            return "before " + std::string(fsOpName(op)) + " " + path + ": " + problem;
        if (op == FsOp::ProbeWrite || path.empty()) return {};
        const std::string k = key(path.substr(0, path.find(" -> ")));
        const bool ownFile =
            within(k, key(storeFolder())) ||
            (key(parentPath(path)) == key(exeDir_) && endsWith(k, keyOf(FailureLogSuffix)));
        if (ownFile) {
            if (op == FsOp::OpenWrite && endsWith(k, "\\" + keyOf(BackupCompleteMarker))) {
                return completionPromise(parentPath(path), now);
            }
            return {};
        }
        if (durableBackupSeen_) return {};
        for (const std::string& folder : fresh.backups) {
            if (!marksComplete(now, folder)) continue;
            for (const auto& [fk, n] : now) {
                if (within(fk, key(folder)) && !n.isFolder() && n.content->dirty &&
                    !endsWith(fk, "\\" + keyOf(BackupCompleteMarker))) {
                    return std::string(fsOpName(op)) + " " + path +
                           " while the backup is not on disk: " + n.path;
                }
            }
            durableBackupSeen_ = true;
            return {};
        }
        return std::string(fsOpName(op)) + " " + path + " before the backup was complete";
    }

    /// When the completion marker is made, the manifest is on disk and its copies check out.
    static std::string completionPromise(const std::string& folder, const State& now) {
        const Node* manifest = fileAt(now, key(folder + "\\" + std::string(ManifestFileName)));
        if (manifest == nullptr) return "completion marker made before the manifest: " + folder;
        if (manifest->content->dirty)
            return "completion marker made before the manifest is on disk";
        auto m = decodeManifest(manifest->bytes());
        if (!m)
            return "completion marker made for a manifest that does not read: " +
                   m.error().message();
        for (const BackupManifestEntry& e : m->Entries) {
            if (!e.Existed) continue;
            // Path text only: a call of the file system here would count as the program's.
            auto rel = normalizeRel(e.BackupFile);
            const Node* c = rel ? fileAt(now, key(joinPath(folder, *rel))) : nullptr;
            if (c == nullptr || c->content->dirty ||
                static_cast<int64_t>(c->bytes().size()) != e.Size ||
                sha256Bytes(c->bytes()) != e.SHA256) {
                return "completion marker made for a copy that does not check out: " + e.RelPath;
            }
        }
        return {};
    }

    /// Runs the scenario once with `inject` and judges it; "" when all holds.
    std::string runJudged(const Scenario& s, const KindInfo& kind, const State& expected,
                          const std::set<std::string>& touched,
                          const std::function<void(test::FaultyFileSystem&)>& inject) {
        memory_.setState(*s.before);
        memory_.durabilityViolations.clear();
        memory_.writeBudget.reset();
        durableBackupSeen_ = false;
        std::string moment;
        memory_.onWrite = [&](FsOp op, const std::string& path) {
            if (moment.empty()) moment = judgeMoment(op, path, *s.before, expected);
        };
        test::FaultyFileSystem faulty(memory_);
        inject(faulty);
        Outcome out;
        {
            ScopedFileSystem scoped(faulty);
            out = s.run();
        }
        memory_.onWrite = nullptr;
        memory_.releaseHolds();
        memory_.writeBudget.reset();

        std::string problem;
        auto add = [&](const std::string& p) {
            if (!p.empty()) problem += p + "; ";
        };
        add(moment);
        for (const std::string& v : memory_.durabilityViolations) add(v);
        if (memory_.openCount() != 0) add("files left open");
        if (kind.mustSucceed && !out.err.ok()) {
            add("a passing lock was not waited out: " + out.err.error().message());
        }
        const std::string errText = out.err.ok() ? std::string() : out.err.error().message();
        const State now = memory_.state();
        const NewThings fresh = newThings(now, *s.before);
        for (const std::string& left : leftovers(now, *s.before, fresh)) {
            if (errText.find(left) == std::string::npos) {
                add("swap file left that the error does not name: " + left);
            }
        }
        if (fresh.backups.size() > 1) add("more than one new backup folder");
        std::string complete;
        for (const std::string& b : fresh.backups) {
            if (!marksComplete(now, b)) continue;
            complete = b;
            add(judgeBackup(b, *s.before, touched));
        }
        if (out.err.ok() && !fresh.logs.empty()) add("a failure log after a success");
        for (const std::string& log : fresh.logs) {
            if (!pathEqual(log, out.logPath))
                add("a failure log the outcome does not show: " + log);
        }
        if (!kind.rollbackMayFail && errText.find("rollback also failed") != std::string::npos) {
            add("a rollback without faults failed: " + errText);
        }

        if (out.err.ok()) {
            const std::string diff = differences(now, expected, fresh);
            if (!diff.empty()) add("succeeded without the expected tree: " + diff);
            if (!touched.empty() && (complete.empty() || !pathEqual(complete, out.backup))) {
                add("succeeded without a complete backup of its own");
            }
            if (problem.empty() && !complete.empty()) add(restoreGivesBack(s, complete));
            return problem;
        }
        const std::string diff = differences(now, *s.before, fresh);
        add(judgeWhatTheHintSaysWasLeft(out, diff));
        if (diff.empty()) return problem;
        if (!kind.rollbackMayFail) {
            add("failed and the tree changed (" + diff + "): " + errText);
            return problem;
        }
        add(wholeFiles(now, *s.before, expected, fresh));
        // Swap files named by the error and folders made on the way may stay after a rollback
        // that succeeded; any other change means it failed, and the error must say so.
        bool onlyLeftovers = true;
        for (const auto& [k, n] : now) {
            const Node* b = at(*s.before, k);
            if (fresh.excludes(k) || (b == nullptr && (isSwapFile(k) || n.isFolder()))) continue;
            if (b == nullptr || !sameNode(n, *b)) onlyLeftovers = false;
        }
        for (const auto& [k, b] : *s.before) {
            if (now.count(k) == 0) onlyLeftovers = false;
        }
        if (!onlyLeftovers && errText.find("rollback also failed") == std::string::npos) {
            add("failed and the tree changed (" + diff + "): " + errText);
        }
        if (complete.empty() || !pathEqual(complete, out.backup)) {
            add("the tree changed without a complete backup to restore: " + errText);
            return problem;
        }
        if (!problem.empty()) return problem;
        // Only now: the leftovers as the user guide says, then the rollback from the backup.
        clearLeftoversAsTheGuideSays(leftovers(now, *s.before, fresh));
        ScopedFileSystem direct(memory_);
        auto target = ResolveTarget(s.firstInstall ? firstRoot_ : modRoot_, s.firstInstall);
        if (!target && s.firstInstall) target = ResolveTarget(firstRoot_ + "\\Toravin", false);
        Status restored = target ? RollbackFromBackup(out.backup, *target) : Status(target.error());
        if (!restored) {
            add("rollback after the leftovers were cleared failed: " + restored.error().message());
        } else {
            // Folders made on the way may stay: the user guide deals with files.
            const State repaired = memory_.state();
            const std::string left =
                differences(repaired, *s.before, newThings(repaired, *s.before), true);
            if (!left.empty()) add("rollback after the leftovers were cleared left " + left);
        }
        return problem;
    }

    /// A failure is marked as one that came before the apply, was undone, or whose rollback
    /// failed; and where the window's hint first says that nothing changed, nothing did
    /// (`diff`: the tree against the one before the run, new backups and logs left out).
    static std::string judgeWhatTheHintSaysWasLeft(const Outcome& out, const std::string& diff) {
        const Error& e = out.err.error();
        if (out.command == Command::Install || out.command == Command::Restore) {
            const int marks = static_cast<int>(e.hasKind(ErrorKind::BeforeApply)) +
                              static_cast<int>(e.hasKind(ErrorKind::RolledBack)) +
                              static_cast<int>(e.hasKind(ErrorKind::RollbackFailed));
            if (marks != 1) {
                return "a failure marked " + std::to_string(marks) +
                       " times as before the apply, undone or not undone: " + e.message();
            }
        }
        const std::vector<std::string> hint = hintFor(out.command, e, out.logPath, out.backup);
        const bool saysUnchanged = !hint.empty() && (hint[0] == "대상 폴더는 바뀌지 않았습니다." ||
                                                     hint[0] == "아무것도 바뀌지 않았습니다.");
        if (saysUnchanged && !diff.empty()) {
            return "the hint says \"" + hint[0] + "\" and the tree changed (" + diff +
                   "): " + e.message();
        }
        return {};
    }

    /// Restoring the run's new backup (as the user would) gives back the tree before the run;
    /// only the folders a first install made stay, as a restore leaves empty folders.
    std::string restoreGivesBack(const Scenario& s, const std::string& folder) {
        ScopedFileSystem direct(memory_);
        auto item = LoadAndValidateBackup(folder, true);
        if (!item) return "new backup does not validate: " + item.error().message();
        const std::string selected = s.firstInstall ? firstRoot_ + "\\Toravin" : modRoot_;
        restoreDonePayload o = runRestore(exeDir_, *item, selected, lock());
        if (!o.Err) return "restoring the new backup failed: " + o.Err.error().message();
        const State now = memory_.state();
        const std::string diff = differences(now, *s.before, newThings(now, *s.before), true);
        if (!diff.empty()) return "restoring the new backup did not give back the tree: " + diff;
        return {};
    }

    /// What the user guide says to do with leftovers: a temporary copy is deleted; an old copy
    /// is renamed back when its file is missing, else deleted.
    void clearLeftoversAsTheGuideSays(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            const std::string file = path.substr(0, path.size() - OldSuffix.size());
            if (endsWith(key(path), keyOf(TempSuffix)) || memory_.stat(file).ok()) {
                (void)memory_.removeFile(path);
            } else {
                (void)memory_.rename(path, file);
            }
        }
    }

    MemoryFileSystem memory_;
    test::FixedClock clock_;
    ScopedClock scopedClock_;
    ScopedFileSystem scopedFs_;
    bool durableBackupSeen_ = false;
    const std::string exeDir_ = "C:\\작업\\설치기";
    const std::string gameRoot_ = "C:\\작업\\게임";
    const std::string modRoot_ = gameRoot_ + "\\mods\\MyMod";
    const std::string dataRoot_ = modRoot_ + "\\MyMod.mpq\\data";
    const std::string firstRoot_ = gameRoot_ + "\\새 mods";
    std::string firstBackup_;
    State installed_, edited_, beforeFirst_;
    std::shared_ptr<const SourceModel> model_;
};

TEST_P(FaultLoop, EveryFaultIsJudged) {
    const Scenario s = scenario(GetParam().id);
    ++totals().scenarios;

    // The clean run: its result, its calls, and the rule of whole files at every moment.
    memory_.setState(*s.before);
    const uint64_t writtenAtStart = memory_.bytesWritten;
    std::vector<CleanCall> calls;
    test::FaultyFileSystem counting(memory_);
    counting.onCall = [&](FsOp op, const std::string& path) {
        const Node* n = path.empty() ? nullptr : fileAt(memory_.nodes(), key(path));
        calls.push_back(
            {op, path, n != nullptr && !n->deletePending, memory_.bytesWritten - writtenAtStart});
    };
    Outcome clean;
    {
        ScopedFileSystem scoped(counting);
        clean = s.run();
    }
    ASSERT_OK(clean.err) << s.name;
    const State expected = [&] {
        State after = memory_.state();
        const NewThings fresh = newThings(after, *s.before);
        std::erase_if(after, [&](const auto& kv) { return fresh.excludes(kv.first); });
        return after;
    }();
    // The files the run changes.
    std::set<std::string> touched;
    for (const auto& [k, n] : expected) {
        const Node* b = at(*s.before, k);
        if (!n.isFolder() && (b == nullptr || !sameNode(n, *b))) touched.insert(k);
    }
    for (const auto& [k, b] : *s.before) {
        if (!b.isFolder() && expected.count(k) == 0) touched.insert(k);
    }

    const auto started = std::chrono::steady_clock::now();
    int runs = 0, passed = 0;
    std::vector<std::string> failures;
    auto judge = [&](const KindInfo& kind, int n,
                     const std::function<void(test::FaultyFileSystem&)>& inject) {
        ++runs;
        const std::string problem = runJudged(s, kind, expected, touched, inject);
        if (problem.empty()) {
            ++passed;
            return;
        }
        const std::string where = n == 0 ? std::string("clean run")
                                         : std::string(kind.name) + ", N=" + std::to_string(n) +
                                               " (" + fsOpName(calls[n - 1].op) + " " +
                                               calls[n - 1].path + ")";
        failures.push_back(s.name + ", " + where + ": " + problem);
        if (tracing()) {
            std::printf("VIOLATION %s\n", failures.back().c_str());
            std::fflush(stdout);
        }
    };

    // The clean run again, judged at every moment.
    judge(kKinds[0], 0, [](test::FaultyFileSystem&) {});
    for (int n = 1; n <= static_cast<int>(calls.size()); ++n) {
        const CleanCall& call = calls[n - 1];
        for (const KindInfo& kind : kKinds) {
            if (!applies(kind.kind, call)) continue;
            judge(kind, n, [&](test::FaultyFileSystem& f) {
                switch (kind.kind) {
                    case Kind::FailOne: f.failCall(n, test::kIoDeviceError); break;
                    case Kind::FailFrom: f.failCall(n, test::kIoDeviceError, true); break;
                    case Kind::ExclusiveScanner:
                    case Kind::SharingScanner: {
                        const bool sharing = kind.kind == Kind::SharingScanner;
                        f.beforeCall(n, [this, sharing](FsOp, const std::string& path) {
                            (void)memory_.holdOpen(path, sharing ? test::kShareAll : 0,
                                                   kScannerHoldCalls);
                        });
                        break;
                    }
                    case Kind::Corrupt: {
                        int nth = 0;
                        for (int i = 0; i < n; ++i) nth += calls[i].op == FsOp::Write ? 1 : 0;
                        f.corruptAt(FsOp::Write, nth);
                        break;
                    }
                    case Kind::TakesEffect: f.failCallTakingEffect(n, test::kIoDeviceError); break;
                    case Kind::DiskFull: memory_.writeBudget = call.writtenBefore; break;
                }
            });
        }
        if (tracing() && n % 50 == 0) {
            std::printf("  %s: %d of %zu calls\n", s.name.c_str(), n, calls.size());
            std::fflush(stdout);
        }
    }
    totals().runs += runs;
    totals().passed += passed;
    std::printf("  %s: %zu calls, %d runs, %.1f s\n", s.name.c_str(), calls.size(), runs,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::fflush(stdout);
    for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(passed, runs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultLoop, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<ScenarioSpec>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace
}  // namespace trv
