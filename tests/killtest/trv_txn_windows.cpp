// trv_txn: runs one install or one restore on given folders, without a window, answering yes,
// so that tools/killtest can end it at any moment, or at any file-system call of its own. Every
// file-system call of the transaction goes through a wrapper that counts it and reports where
// the transaction's stages begin.
//
// Output, one line each, UTF-8, flushed at once (a line printed is in the pipe even when the
// process is ended right after it):
//   ready                          the source is checked; the transaction starts now
//   stage backup|apply|after MS    a stage begins, MS milliseconds after "ready"
//   call K: OP PATH [PATH2]        with --log-calls, the K-th file-system call as it is made
//   killed at call K: OP PATH ...  with --kill-at K, right before the process ends itself
//   calls N                        the file-system calls of the whole transaction
//   ok <backup folder> | error <message>
// Exit code 0 on success, 1 when the operation failed, 2 on a usage error, 9 when ended by
// --kill-at.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup.h"
#include "clock.h"
#include "fs.h"
#include "killtest/kill_switch_fs.h"
#include "operations.h"
#include "source.h"
#include "support/fixed_clock.h"
#include "text_windows.h"
#include "win.h"
#include "winapi_windows.h"

namespace {

constexpr const char* kUsage =
    "usage: trv_txn install EXEDIR TARGET [--first] [--no-skull] [--no-beam] [--no-hide] "
    "[OPTIONS]\n"
    "       trv_txn restore EXEDIR BACKUP_FOLDER TARGET [OPTIONS]\n"
    "EXEDIR is the installer's folder: its source and its backup store.\n"
    "OPTIONS:\n"
    "  --kill-at K      end the process (TerminateProcess) right before the K-th file-system\n"
    "                   call of the transaction reaches the file system (K from 1)\n"
    "  --log-calls      print every file-system call of the transaction\n"
    "  --clock T        the local clock stands at T (yyyymmdd_hhmmss): backup folders get the\n"
    "                   same names, and finding a free one the same calls, in every run\n"
    "  --hold           after the result, wait until standard input closes, as the window\n"
    "                   stays open after an operation\n";

constexpr UINT kKilledExitCode = 9;

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void endProcess() {
    // Ending itself, the process does not come back from this call.
    TerminateProcess(GetCurrentProcess(), kKilledExitCode);
    print("error TerminateProcess failed: " + trv::systemErrorText(GetLastError()));
    std::abort();
}

struct Options {
    uint64_t killAt = 0;  // 0: never
    bool logCalls = false;
    bool hold = false;
    std::optional<trv::LocalTime> clock;
};

// Takes the options common to both operations out of `args`; false on a malformed one.
bool takeOptions(std::vector<std::string>& args, Options& options) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--log-calls") {
            options.logCalls = true;
        } else if (a == "--hold") {
            options.hold = true;
        } else if ((a == "--kill-at" || a == "--clock") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (a == "--kill-at") {
                char* end = nullptr;
                options.killAt = std::strtoull(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || options.killAt == 0) return false;
            } else {
                trv::LocalTime t = trv::platformClock().now();
                if (value.size() != 15 ||
                    std::sscanf(value.c_str(), "%4d%2d%2d_%2d%2d%2d", &t.Year, &t.Month, &t.Day,
                                &t.Hour, &t.Minute, &t.Second) != 6) {
                    return false;
                }
                options.clock = t;
            }
        } else {
            rest.push_back(a);
        }
    }
    args = std::move(rest);
    return true;
}

// One transaction, from "ready" to its result line.
class Run {
public:
    Run(const std::string& exeDir, const Options& options)
        : fs_(trv::platformFileSystem(), exeDir, options.killAt, options.logCalls,
              {print, endProcess}),
          clock_(options.clock.value_or(trv::LocalTime{})),
          options_(options) {}

    // `transaction` gives the error and the backup folder it made.
    template <typename Transaction>
    int operator()(const Transaction& transaction) {
        std::optional<trv::ScopedClock> fixedClock;
        if (options_.clock) fixedClock.emplace(clock_);
        int code = 0;
        {
            trv::ScopedFileSystem counted(fs_);
            print("ready");
            auto [err, folder] = transaction();
            fs_.enterStage("after");
            print("calls " + std::to_string(fs_.calls()));
            code = outcome(err, folder);
        }
        if (options_.hold) {
            while (std::fgetc(stdin) != EOF) {
            }
        }
        return code;
    }

    static int outcome(const trv::Status& err, const std::string& backupFolder) {
        if (!err) {
            print("error " + err.error().message());
            return 1;
        }
        print("ok " + backupFolder);
        return 0;
    }

private:
    trv::killtest::KillSwitchFileSystem fs_;
    trv::test::FixedClock clock_;
    const Options& options_;
};

int install(const std::string& exeDir, const std::string& target,
            const std::vector<std::string>& flags, const Options& options) {
    trv::InstallRequest request;
    request.Selected = target;
    request.Opts = trv::ContractDefaultOptions;
    for (const std::string& flag : flags) {
        if (flag == "--first") {
            request.First = true;
        } else if (flag == "--no-skull") {
            request.Opts.SkullMarker = false;
        } else if (flag == "--no-beam") {
            request.Opts.RedBeam = false;
        } else if (flag == "--no-hide") {
            request.Opts.HideOpened = false;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // What [검사] does before Install is enabled.
    auto source = trv::LoadAndVerifySource(exeDir);
    if (!source) return Run::outcome(source.error(), "");
    request.Model = std::make_shared<const trv::SourceModel>(std::move(*source));
    auto yes = [](const trv::InstallPlan&) -> trv::Result<bool> { return true; };
    return Run(exeDir, options)([&] {
        trv::installDonePayload done = trv::runInstall(exeDir, request, trv::withTargetMutex, yes);
        if (done.Cancelled) done.Err = trv::Error("cancelled");
        return std::make_pair(done.Err, done.BackupFolder);
    });
}

int restore(const std::string& exeDir, const std::string& folder, const std::string& target,
            const Options& options) {
    // The backup as the list shows it; the restore validates it again.
    auto item = trv::LoadAndValidateBackup(folder, true);
    if (!item) return Run::outcome(item.error(), "");
    return Run(exeDir, options)([&] {
        trv::restoreDonePayload done = trv::runRestore(exeDir, *item, target, trv::withTargetMutex);
        return std::make_pair(done.Err, done.BeforeRestore);
    });
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(trv::narrow(argv[i]));
    Options options;
    if (!takeOptions(args, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (args.size() >= 3 && args[0] == "install") {
        return install(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()),
                       options);
    }
    if (args.size() == 4 && args[0] == "restore") {
        return restore(args[1], args[2], args[3], options);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
