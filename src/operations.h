#pragma once
// The install and restore transactions as their workers run them. They take the per-target
// lock and the user's confirmation as functions, so they run in tests without a window.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup.h"
#include "error.h"
#include "models.h"
#include "payload.h"
#include "snapshot.h"

namespace trv {

/// The one error of a declined install; recognised by identity, also when wrapped.
const Error& errInstallCancelled();

/// Runs `body` while the per-target lock of `dataRoot` is held; the busy error without
/// running it when the lock is taken.
using TargetLock =
    std::function<Status(const std::string& dataRoot, const std::function<Status()>& body)>;
/// Shows the plan to the user: true for yes, false for no, an error when it could not be asked.
using ConfirmPlan = std::function<Result<bool>(const InstallPlan& plan)>;

/// What the window hands an install when Install is clicked.
struct InstallRequest {
    std::shared_ptr<const SourceModel> Model;
    std::string Selected;  // the target field's text as typed
    bool First = false;    // "모드폴더 없음"
    InstallOptions Opts;
};

/// The confirmation text of a plan.
std::string installSummary(const InstallPlan& plan);

/// The whole install: resolve, lock, re-check, plan, confirm, back up, apply or roll back, and
/// the failure log. Never throws.
installDonePayload runInstall(const std::string& exeDir, const InstallRequest& request,
                              const TargetLock& lock, const ConfirmPlan& confirm);

/// The plan a restore snapshots: one one-byte write per path, never applied.
InstallPlan fakePlan(const Target& target, const std::vector<SnapshotEntry>& specs);

/// The whole restore of the listed backup `item` onto the target typed as `selected`.
restoreDonePayload runRestore(const std::string& exeDir, const BackupInfo& item,
                              const std::string& selected, const TargetLock& lock);

/// The backup-scan worker's result: the valid backups of the store, newest first.
backupDonePayload runBackupScan(const std::string& exeDir);

}  // namespace trv
