#pragma once
// The window's logic that needs no window: the lines a status text becomes, the body of the
// source check worker and the worker threads' bookkeeping.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "payload.h"

namespace trv {

/// The lines of `s` as the status list shows them: carriage returns removed, split at line
/// feeds, blank lines left out, the others kept untrimmed.
std::vector<std::string> statusLines(std::string_view s);

/// The check worker: verifies the source in `exeDir` and hands a sourceDonePayload to `post`.
/// Anything thrown on the way becomes the payload's error.
void runSourceCheck(const std::string& exeDir, const std::function<void(Payload)>& post);

/// The worker threads of one window. Each runs one command and delivers its result as the
/// window's last message of that command; the window stays busy until that message arrives.
/// The count of workers still running tells the window when no result can come any more (a
/// worker whose last message could not be queued has ended all the same).
class WorkerThreads {
public:
    /// Starts `work` on a thread of its own, counted until it returns; anything it throws ends
    /// it there. An error when no thread could be started (nothing is counted then).
    Status start(std::function<void()> work);
    /// Workers whose work has not returned yet.
    int running() const { return running_->load(); }
    /// Whether the window may close: when it is idle, or busy with no worker left to end it.
    bool mayClose(bool busy) const { return !busy || running() == 0; }

private:
    std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
};

/// The result message `doneMessage` (wmSourceDone, wmInstallDone, wmBackupDone or
/// wmRestoreDone) of a command whose worker could not be started: a failure with `e`.
Payload workerNotStarted(uint32_t doneMessage, const Error& e);

}  // namespace trv
