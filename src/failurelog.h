#pragma once
// The failure log: a small text file next to the executable that records what an install or a
// restore attempted, where, in which phase it failed, and whether it was rolled back.

#include <cstdint>
#include <optional>
#include <string>

#include "clock.h"
#include "error.h"

namespace trv {

struct FailureLogInfo {
    std::string SourceRoot;
    std::string Selected;
    std::string ResolvedData;
    bool FirstInstall = false;
    std::string Phase;  // "Preflight/Commit", "ApplyPlan" or "Restore"
    int64_t AffectedCount = 0;
    std::optional<trv::Error> Err;
    bool RollbackTried = false;
    bool RollbackOK = false;
    std::string BackupFolder;
    LocalTime Time;  // the zero time stands for the time of the call
};

/// Writes "<yyyymmdd_hhmmss>_INSTALL_FAILED.log" in `exeDir` and returns its full path. Never
/// fails: the path is returned whether or not the file could be written.
std::string WriteFailureLog(const std::string& exeDir, const FailureLogInfo& info);

}  // namespace trv
