// The install and restore transactions under every single fault the file system can give, on a
// file system in memory with Windows' answers (so that the thousands of runs take seconds). For
// each scenario the file-system calls of a clean run are counted; then, for every call N, the
// scenario runs with call N failing alone, with every call from N on failing, and with call N
// hitting a passing lock (a sharing violation that clears after a few tries, as a scanner
// causes; only for the calls that such a lock can hit: opens, renames and deletes). After each
// run:
// - success: the target's files are the clean run's result;
// - failure: the target's files are as before the run; or, where the fault also hit the
//   rollback, the error says so, and once the leftovers it names are dealt with as the user
//   guide says, a rollback from the operation's backup without faults gives them back;
// - every backup complete before the run is unchanged, and no swap file is left that the error
//   does not name.
// The test prints one line with its counts; TRV_FAULT_LOOP_TRACE=1 prints progress and every
// violation as it is found.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "clock.h"
#include "constants.h"
#include "fs.h"
#include "install.h"
#include "operations.h"
#include "source.h"
#include "support/faulty_fs.h"
#include "support/fixed_clock.h"
#include "support/memory_fs.h"
#include "target.h"
#include "test_util.h"

namespace trv {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kUrnRel = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string hostFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The demo installer source, read from the repository into `memory` under `folder`.
void addDemoSource(test::MemoryFileSystem& memory, const std::string& folder) {
    const std::filesystem::path root = std::filesystem::path(TRV_DEMO_DIR) / "source";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = entry.path().lexically_relative(root).generic_string();
        for (char& c : rel) {
            if (c == '/') c = '\\';
        }
        memory.addFile(folder + "\\" + rel, hostFile(entry.path()));
    }
}

/// What an operation ended with: its error and the backup it made before writing, if any.
struct Outcome {
    Status err;
    std::string backup;
};

enum class Mode { FailOne, FailFrom, PassingLock };

const char* modeName(Mode m) {
    switch (m) {
        case Mode::FailOne: return "call N fails";
        case Mode::FailFrom: return "calls from N on fail";
        case Mode::PassingLock: return "call N meets a passing lock";
    }
    return "?";
}

class FaultLoop : public ::testing::Test {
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
        const Files edited = memory_.files(modRoot_);

        // One complete backup stays in the store through every run.
        installDonePayload first =
            runInstall(exeDir_, request(ContractDefaultOptions), lock(), yes());
        ASSERT_OK(first.Err);
        firstBackup_ = first.BackupFolder;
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

    /// The backup folders of the store that hold the complete marker, with their files.
    std::map<std::string, Files> completeBackups() const {
        std::map<std::string, Files> found;
        const std::string store = exeDir_ + "\\backups";
        for (const auto& [rel, data] : memory_.files(store)) {
            const size_t slash = rel.find('\\');
            if (slash != std::string::npos &&
                rel.substr(slash + 1) == std::string(BackupCompleteMarker)) {
                const std::string name = rel.substr(0, slash);
                found[name] = memory_.files(store + "\\" + name);
            }
        }
        return found;
    }

    struct Scenario {
        const char* name;
        std::string root;                             // the folder whose files are the target's
        const test::MemoryFileSystem::State* before;  // the state before the run
        std::function<Outcome()> run;                 // the operation
        bool firstInstall = false;
    };

    std::vector<Scenario> scenarios() {
        const InstallOptions all{true, true, true};
        InstallOptions markerOff = all;
        markerOff.SkullMarker = false;
        return {
            {"install into a mod folder another mod has edited", modRoot_, &edited_,
             [this, all] {
                 installDonePayload o = runInstall(exeDir_, request(all), lock(), yes());
                 return Outcome{o.Err, o.BackupFolder};
             }},
            {"install that replaces and deletes (marker off)", modRoot_, &installed_,
             [this, markerOff] {
                 installDonePayload o = runInstall(exeDir_, request(markerOff), lock(), yes());
                 return Outcome{o.Err, o.BackupFolder};
             }},
            {"first install", firstRoot_, &beforeFirst_,
             [this, all] {
                 installDonePayload o = runInstall(exeDir_, request(all, true), lock(), yes());
                 return Outcome{o.Err, o.BackupFolder};
             },
             true},
            {"restore", modRoot_, &installed_,
             [this] {
                 auto item = LoadAndValidateBackup(firstBackup_, true);
                 if (!item) return Outcome{item.error(), {}};
                 restoreDonePayload o = runRestore(exeDir_, *item, modRoot_, lock());
                 return Outcome{o.Err, o.BeforeRestore};
             }},
            {"re-install with nothing to change", modRoot_, &installed_,
             [this, all] {
                 installDonePayload o = runInstall(exeDir_, request(all), lock(), yes());
                 return Outcome{o.Err, o.BackupFolder};
             }},
        };
    }

    /// Swap files left in the target.
    std::vector<std::string> swapFiles(const std::string& root) const {
        std::vector<std::string> found;
        for (const auto& [rel, data] : memory_.files(root)) {
            if (endsWith(rel, TempSuffix) || endsWith(rel, OldSuffix)) {
                found.push_back(root + "\\" + rel);
            }
        }
        return found;
    }

    /// What the user guide says to do with leftovers: a temporary copy is deleted; an old copy
    /// is renamed back when its file is missing, else deleted.
    void clearLeftoversAsTheGuideSays(const std::vector<std::string>& leftovers) {
        for (const std::string& path : leftovers) {
            const std::string file = path.substr(0, path.size() - OldSuffix.size());
            if (endsWith(path, TempSuffix) || memory_.stat(file).ok()) {
                (void)memory_.removeFile(path);
            } else {
                (void)memory_.rename(path, file);
            }
        }
    }

    /// Runs the scenario once under `faulty` and checks the target, the store and the leftovers;
    /// "" when all holds, else what did not.
    std::string runChecked(const Scenario& s, test::FaultyFileSystem& faulty, const Files& expected,
                           bool mustSucceed) {
        memory_.setState(*s.before);
        const Files before = memory_.files(s.root);
        const auto backupsBefore = completeBackups();
        Outcome out;
        {
            ScopedFileSystem scoped(faulty);
            out = s.run();
        }
        std::string problem;
        if (mustSucceed && !out.err.ok()) {
            problem += "a passing lock was not waited out: " + out.err.error().message() + "; ";
        }
        const std::string errText = out.err.ok() ? std::string() : out.err.error().message();
        const std::vector<std::string> leftovers = swapFiles(s.root);
        for (const std::string& left : leftovers) {
            if (errText.find(left) == std::string::npos) {
                problem += "swap file left that the error does not name: " + left + "; ";
            }
        }
        if (memory_.openCount() != 0) problem += "files left open; ";
        if (out.err.ok()) {
            if (memory_.files(s.root) != expected)
                problem += "succeeded without the expected files; ";
        } else if (memory_.files(s.root) != before) {
            if (errText.find("rollback also failed") == std::string::npos) {
                problem += "failed and the target changed: " + errText + "; ";
            } else if (out.backup.empty()) {
                problem += "rollback failed without a backup to restore: " + errText + "; ";
            } else {
                clearLeftoversAsTheGuideSays(leftovers);
                // A first install cut off before its end is resolved as one; once its last
                // file is in place, its mod folder is a mod like any other.
                auto target = ResolveTarget(s.firstInstall ? firstRoot_ : modRoot_, s.firstInstall);
                if (!target && s.firstInstall)
                    target = ResolveTarget(firstRoot_ + "\\Toravin", false);
                Status restored =
                    target ? RollbackFromBackup(out.backup, *target) : Status(target.error());
                if (!restored) {
                    problem +=
                        "restore after a failed rollback failed: " + restored.error().message() +
                        "; ";
                } else if (memory_.files(s.root) != before) {
                    problem += "restore after a failed rollback did not give the files back; ";
                }
            }
        }
        const auto backupsAfter = completeBackups();
        for (const auto& [name, files] : backupsBefore) {
            auto it = backupsAfter.find(name);
            if (it == backupsAfter.end() || it->second != files) {
                problem += "a backup complete before the run changed: " + name + "; ";
            }
        }
        return problem;
    }

    test::MemoryFileSystem memory_;
    test::FixedClock clock_;
    ScopedClock scopedClock_;
    ScopedFileSystem scopedFs_;
    const std::string exeDir_ = "C:\\작업\\설치기";
    const std::string modRoot_ = "C:\\작업\\게임\\mods\\MyMod";
    const std::string dataRoot_ = modRoot_ + "\\MyMod.mpq\\data";
    const std::string firstRoot_ = "C:\\작업\\게임\\새 mods";
    std::string firstBackup_;
    test::MemoryFileSystem::State installed_, edited_, beforeFirst_;
    std::shared_ptr<const SourceModel> model_;
};

bool passingLockCanHit(FsOp op) {
    return op == FsOp::OpenRead || op == FsOp::OpenWrite || op == FsOp::Rename ||
           op == FsOp::RemoveFile;
}

TEST_F(FaultLoop, EveryFaultLeavesTheTargetWholeAndEveryBackupAsItWas) {
    int scenarioCount = 0, runs = 0, passed = 0;
    std::vector<std::string> failures;
    for (const Scenario& s : scenarios()) {
        ++scenarioCount;
        // The clean run: its result and its calls.
        test::FaultyFileSystem counting(memory_);
        memory_.setState(*s.before);
        Outcome clean;
        {
            ScopedFileSystem scoped(counting);
            clean = s.run();
        }
        ASSERT_OK(clean.err) << s.name;
        const Files expected = memory_.files(s.root);
        const std::vector<FsOp> ops = counting.callOps();
        const auto started = std::chrono::steady_clock::now();
        const int runsBefore = runs;

        for (int n = 1; n <= static_cast<int>(ops.size()); ++n) {
            for (Mode mode : {Mode::FailOne, Mode::FailFrom, Mode::PassingLock}) {
                if (mode == Mode::PassingLock && !passingLockCanHit(ops[n - 1])) continue;
                test::FaultyFileSystem faulty(memory_);
                switch (mode) {
                    case Mode::FailOne: faulty.failCall(n, test::kIoDeviceError); break;
                    case Mode::FailFrom: faulty.failCall(n, test::kIoDeviceError, true); break;
                    case Mode::PassingLock:
                        faulty.failCallRepeated(n, kErrorSharingViolation, 3);
                        break;
                }
                ++runs;
                // A passing lock is waited out: the run must end as a clean one.
                const std::string problem =
                    runChecked(s, faulty, expected, mode == Mode::PassingLock);
                if (problem.empty()) {
                    ++passed;
                } else {
                    failures.push_back(std::string(s.name) + ", " + modeName(mode) +
                                       ", N=" + std::to_string(n) + " (" + fsOpName(ops[n - 1]) +
                                       "): " + problem);
                    if (getenv("TRV_FAULT_LOOP_TRACE")) {
                        std::printf("VIOLATION %s\n", failures.back().c_str());
                        std::fflush(stdout);
                    }
                }
            }
            if (getenv("TRV_FAULT_LOOP_TRACE") && n % 50 == 0) {
                std::printf("  %s: %d of %zu calls\n", s.name, n, ops.size());
                std::fflush(stdout);
            }
        }
        std::printf(
            "  %s: %zu calls, %d runs, %.1f s\n", s.name, ops.size(), runs - runsBefore,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        std::fflush(stdout);
    }
    std::printf("fault loop: %d scenarios, %d runs, %d passed\n", scenarioCount, runs, passed);
    for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(passed, runs);
}

}  // namespace
}  // namespace trv
