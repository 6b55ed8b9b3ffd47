#include "shell_logic.h"

#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "source.h"
#include "util.h"

namespace trv {

std::vector<std::string> statusLines(std::string_view s) {
    std::string text;
    text.reserve(s.size());
    for (char c : s) {
        if (c != '\r') text += c;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const std::string_view piece = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (!trimSpace(piece).empty()) lines.emplace_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

void runSourceCheck(const std::string& exeDir, const std::function<void(Payload)>& post) {
    sourceDonePayload result;
    try {
        Result<SourceModel> model = LoadAndVerifySource(exeDir);
        if (model) {
            result.Model = std::make_shared<const SourceModel>(std::move(model).value());
        } else {
            result.Err = model.error();
        }
    } catch (const std::exception& e) {
        result.Model.reset();
        result.Err = Error(std::string("source check failed: ") + e.what());
    } catch (...) {
        result.Model.reset();
        result.Err = Error("source check failed: unknown exception");
    }
    post(std::move(result));
}

Status WorkerThreads::start(std::function<void()> work) {
    // The count lives as long as the last thread that uses it.
    std::shared_ptr<std::atomic<int>> running = running_;
    running->fetch_add(1);
    try {
        std::thread([running, work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // The work reports its own failures; nothing thrown may end the process.
            }
            running->fetch_sub(1);
        }).detach();
        return okStatus();
    } catch (const std::exception& e) {
        running->fetch_sub(1);
        return Error(std::string("cannot start a worker thread: ") + e.what());
    }
}

Payload workerNotStarted(uint32_t doneMessage, const Error& e) {
    switch (doneMessage) {
        case wmSourceDone: return sourceDonePayload{nullptr, e};
        case wmInstallDone: {
            installDonePayload outcome;
            outcome.Err = e;
            return outcome;
        }
        case wmBackupDone: return backupDonePayload{{}, e};
        case wmRestoreDone: {
            restoreDonePayload outcome;
            outcome.Err = e;
            return outcome;
        }
        default: return std::monostate{};
    }
}

}  // namespace trv
