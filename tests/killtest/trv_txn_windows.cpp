// trv_txn: runs one install or one restore on given folders, without a window, answering yes,
// so that tools/killtest can end it at any moment. It prints "ready" once the transaction is
// about to start, then one result line: "ok <backup folder>" or "error <message>". Texts are
// UTF-8. Exit code 0 on success, 1 when the operation failed, 2 on a usage error.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "operations.h"
#include "source.h"
#include "text_windows.h"
#include "winapi_windows.h"

namespace {

constexpr const char* kUsage =
    "usage: trv_txn install EXEDIR TARGET [--first] [--no-skull] [--no-beam] [--no-hide]\n"
    "       trv_txn restore EXEDIR BACKUP_FOLDER TARGET\n"
    "EXEDIR is the installer's folder: its source and its backup store.\n";

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int outcome(const trv::Status& err, const std::string& backupFolder) {
    if (!err) {
        print("error " + err.error().message());
        return 1;
    }
    print("ok " + backupFolder);
    return 0;
}

int install(const std::string& exeDir, const std::string& target,
            const std::vector<std::string>& flags) {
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
    if (!source) return outcome(source.error(), "");
    request.Model = std::make_shared<const trv::SourceModel>(std::move(*source));
    auto yes = [](const trv::InstallPlan&) -> trv::Result<bool> { return true; };
    print("ready");
    trv::installDonePayload done = trv::runInstall(exeDir, request, trv::withTargetMutex, yes);
    if (done.Cancelled) {
        print("error cancelled");
        return 1;
    }
    return outcome(done.Err, done.BackupFolder);
}

int restore(const std::string& exeDir, const std::string& folder, const std::string& target) {
    // The backup as the list shows it; the restore validates it again.
    auto item = trv::LoadAndValidateBackup(folder, true);
    if (!item) return outcome(item.error(), "");
    print("ready");
    trv::restoreDonePayload done = trv::runRestore(exeDir, *item, target, trv::withTargetMutex);
    return outcome(done.Err, done.BeforeRestore);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(trv::narrow(argv[i]));
    if (args.size() >= 3 && args[0] == "install") {
        return install(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    }
    if (args.size() == 4 && args[0] == "restore") return restore(args[1], args[2], args[3]);
    std::fputs(kUsage, stderr);
    return 2;
}
