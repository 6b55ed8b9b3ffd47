#include "shell_logic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fs.h"
#include "operations.h"
#include "test_util.h"

namespace trv {
namespace {

TEST(StatusLines, DropsCarriageReturnsAndBlankLinesAndKeepsTheRestUntrimmed) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> want;
    };
    const Case kCases[] = {
        {"one line", "[검사] 설치 원본을 검사합니다...", {"[검사] 설치 원본을 검사합니다..."}},
        {"CR LF line ends", "[검사 실패] a\r\nb\r\n", {"[검사 실패] a", "b"}},
        {"a CR inside a line", "a\rb", {"ab"}},
        {"empty and blank lines", "\n a \n\n \t \r\n\u3000\nb", {" a ", "b"}},
        {"blanks kept at both ends", "  x  ", {"  x  "}},
        {"nothing", "", {}},
        {"only line ends", "\r\n\n\r", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLines(c.text), c.want);
    }
}

// Every call throws, as a failing allocation deep in the check would.
class ThrowingFileSystem final : public FileSystem {
public:
    Status createDirectories(const std::string&) override { fail(); }
    Status createDirectory(const std::string&) override { fail(); }
    Result<FileHandleId> openRead(const std::string&) override { fail(); }
    Result<FileHandleId> openWrite(const std::string&, uint32_t) override { fail(); }
    Result<size_t> read(FileHandleId, char*, size_t) override { fail(); }
    Status write(FileHandleId, std::string_view) override { fail(); }
    Status flush(FileHandleId) override { fail(); }
    Status close(FileHandleId) override { fail(); }
    Result<FileStatus> stat(const std::string&) override { fail(); }
    Result<FileStatus> lstat(const std::string&) override { fail(); }
    Status rename(const std::string&, const std::string&) override { fail(); }
    Status removeFile(const std::string&) override { fail(); }
    Status removeDirectory(const std::string&) override { fail(); }
    Result<std::vector<DirEntry>> listDirectory(const std::string&) override { fail(); }
    Result<std::string> fullPath(const std::string&) override { fail(); }
    Result<std::string> longPath(const std::string&) override { fail(); }
    Result<uint32_t> attributes(const std::string&) override { fail(); }
    Result<uint64_t> freeSpace(const std::string&) override { fail(); }
    Result<uint32_t> reparseTag(const std::string&) override { fail(); }
    Status probeWrite(const std::string&) override { fail(); }
    Result<std::string> volumeIdentity(const std::string&) override { fail(); }

private:
    [[noreturn]] static void fail() { throw std::runtime_error("out of memory"); }
};

TEST(RunSourceCheck, PostsExactlyOneResult) {
    struct Case {
        const char* name;
        bool throwing;
        std::string wantPrefix;
    };
    const Case kCases[] = {
        {"a source that is not there", false, ""},
        {"a check that throws", true, "source check failed: out of memory"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ThrowingFileSystem throwing;
        std::optional<ScopedFileSystem> swap;
        if (c.throwing) swap.emplace(throwing);
        std::vector<Payload> posted;
        runSourceCheck("Z:\\no such folder\\trv",
                       [&](Payload p) { posted.push_back(std::move(p)); });
        ASSERT_EQ(posted.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<sourceDonePayload>(posted[0]));
        const sourceDonePayload& result = std::get<sourceDonePayload>(posted[0]);
        EXPECT_EQ(result.Model, nullptr);
        ASSERT_FALSE(result.Err.ok());
        EXPECT_EQ(result.Err.error().message().substr(0, c.wantPrefix.size()), c.wantPrefix);
    }
}

// A worker whose last message cannot be queued leaves the window busy with nothing to end
// that state: once no worker runs any more, the window may close. While one runs, it may not.
TEST(WorkerThreads, WindowMayCloseOnceNoWorkerIsLeft) {
    WorkerThreads workers;
    PayloadTable table;
    std::atomic<int> tries{0};
    const PostFunction refused = [&](uint32_t, PayloadHandle) {
        ++tries;
        return false;
    };
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    ASSERT_OK(workers.start([&, started] {
        started.wait();
        (void)postFinal(table, wmInstallDone, installDonePayload{}, refused, 3,
                        std::chrono::milliseconds(1));
    }));
    // Work that throws ends its worker too, without ending the process.
    ASSERT_OK(workers.start([started] {
        started.wait();
        throw std::runtime_error("thrown by the work");
    }));
    EXPECT_EQ(workers.running(), 2);
    EXPECT_FALSE(workers.mayClose(true));
    EXPECT_TRUE(workers.mayClose(false));

    go.set_value();
    while (workers.running() != 0) std::this_thread::yield();
    EXPECT_EQ(tries.load(), 3);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(workers.mayClose(true));
}

// Logging off ends the process: refused only while an install or a restore may be writing. A
// check or a scan holds nothing, nor does an install waiting for the answer to its plan, nor a
// window left busy by a worker that ended without its result.
TEST(WorkerThreads, OnlyInstallAndRestoreWorkersHoldTheSession) {
    WorkerThreads workers;
    std::promise<void> checkGo, installGo;
    std::shared_future<void> checkMayEnd = checkGo.get_future().share();
    std::shared_future<void> installMayEnd = installGo.get_future().share();
    EXPECT_TRUE(workers.mayEndSession(false));

    ASSERT_OK(workers.start([checkMayEnd] { checkMayEnd.wait(); }));
    EXPECT_EQ(workers.holdingSession(), 0);
    EXPECT_TRUE(workers.mayEndSession(false));

    ASSERT_OK(workers.start(
        [installMayEnd] {
            installMayEnd.wait();
            throw std::runtime_error("an install that ends abnormally");
        },
        SessionUse::Held));
    EXPECT_EQ(workers.holdingSession(), 1);
    EXPECT_FALSE(workers.mayEndSession(false));
    EXPECT_TRUE(workers.mayEndSession(true));  // its plan question is on screen

    checkGo.set_value();
    while (workers.running() != 1) std::this_thread::yield();
    EXPECT_FALSE(workers.mayEndSession(false));
    installGo.set_value();
    while (workers.running() != 0) std::this_thread::yield();
    EXPECT_EQ(workers.holdingSession(), 0);
    EXPECT_TRUE(workers.mayEndSession(false));
}

// The session's end as Windows tells it, message by message: a query answered TRUE lets the end
// go, and only a WM_ENDSESSION with FALSE calls it off. WM_ENDSESSION with TRUE means the end
// either way, also after a query answered FALSE (Windows may end the session all the same).
TEST(SessionEnd, StateFollowsEachMessageAndTheWindowClosesUnlessWriting) {
    struct Step {
        enum { Query, End } message;
        bool value;  // the query's answer, or WM_ENDSESSION's wParam
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool mayStartWriting;
    };
    const Case kCases[] = {
        {"nothing yet", {}, true},
        {"query let go", {{Step::Query, true}}, false},
        {"query refused", {{Step::Query, false}}, true},
        {"let go, then called off", {{Step::Query, true}, {Step::End, false}}, true},
        {"let go, then ended", {{Step::Query, true}, {Step::End, true}}, false},
        {"refused, then ended all the same", {{Step::Query, false}, {Step::End, true}}, false},
        {"called off, let go again",
         {{Step::Query, true}, {Step::End, false}, {Step::Query, true}},
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SessionEnd session;
        for (const Step& s : c.steps) {
            if (s.message == Step::Query) {
                session.answered(s.value);
            } else {
                session.ended(s.value);
            }
        }
        EXPECT_EQ(session.mayStartWriting(), c.mayStartWriting);
        // The window closes at the end unless an install or a restore may be writing.
        EXPECT_EQ(session.closesWindow(false), !c.mayStartWriting);
        EXPECT_FALSE(session.closesWindow(true));
        // A yes counts only while the session is not ending, and a yes turned into no is told
        // once; a no is a no.
        EXPECT_FALSE(session.startAnswer(false));
        EXPECT_FALSE(session.refusedStart());
        EXPECT_EQ(session.startAnswer(true), c.mayStartWriting);
        EXPECT_EQ(session.refusedStart(), !c.mayStartWriting);
        EXPECT_FALSE(session.refusedStart());
    }
}

// The install worker waits for the answer to its plan, holding the target's lock: it gets one
// whatever ends the question. No answer counts as no.
TEST(AnswerPlanQuestion, TheWorkerAlwaysGetsAnAnswer) {
    struct Case {
        const char* name;
        std::function<bool(const InstallPlan&)> ask;
        bool answer;
        bool throws;
    };
    const Case kCases[] = {
        {"yes", [](const InstallPlan&) { return true; }, true, false},
        {"no", [](const InstallPlan&) { return false; }, false, false},
        {"the question throws", [](const InstallPlan&) -> bool { throw std::bad_alloc(); }, false,
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        installReadyPayload request{std::make_shared<OneValueQueue<bool>>(), InstallPlan{}};
        bool thrown = false;
        try {
            answerPlanQuestion(request, c.ask);
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throws);
        // A value waits in the queue (another put is refused), so the worker's take returns.
        EXPECT_FALSE(request.Confirm->put(true));
        EXPECT_EQ(request.Confirm->take(), c.answer);
    }

    // A request without a reply queue has nobody waiting: nothing is asked.
    bool asked = false;
    answerPlanQuestion(installReadyPayload{}, [&](const InstallPlan&) { return asked = true; });
    EXPECT_FALSE(asked);
}

// A command whose worker cannot start ends as a failure of that command; a backup list that
// could not be made is a failure, never an empty list.
TEST(WorkerNotStarted, IsAFailureOfTheCommand) {
    const Error cause("cannot start a worker thread: resource unavailable");
    auto failed = [&](uint32_t message) -> Status {
        Payload p = workerNotStarted(message, cause);
        if (auto* v = std::get_if<sourceDonePayload>(&p)) return v->Err;
        if (auto* v = std::get_if<installDonePayload>(&p)) return v->Err;
        if (auto* v = std::get_if<backupDonePayload>(&p)) return v->Err;
        if (auto* v = std::get_if<restoreDonePayload>(&p)) return v->Err;
        return Error("no result for this message");
    };
    for (uint32_t message : {wmSourceDone, wmInstallDone, wmBackupDone, wmRestoreDone}) {
        SCOPED_TRACE(message);
        EXPECT_ERR_TEXT(failed(message), cause.message());
    }

    ThrowingFileSystem throwing;
    ScopedFileSystem swap(throwing);
    backupDonePayload scan = runBackupScan("Z:\\no such folder\\trv");
    EXPECT_ERR_TEXT(scan.Err, "unexpected internal error: out of memory");
    EXPECT_TRUE(scan.Backups.empty());
}

// After a first install the field names the mod folder it made, so that Refresh, Restore and
// the next install work on it; any other outcome leaves the field as it was.
TEST(TargetFieldAfterInstall, TheNewModFolderOnlyAfterAFirstInstallThatSucceeded) {
    Target first;
    first.SelectedPath = "D:\\게임\\mods";
    first.ModRoot = "D:\\게임\\mods\\Toravin";
    first.FirstInstall = true;
    Target existing;
    existing.SelectedPath = "D:\\게임\\mods\\MyMod\\MyMod.mpq";
    existing.ModRoot = "D:\\게임\\mods\\MyMod";
    struct Case {
        const char* name;
        Target target;
        Status err;
        bool cancelled;
        std::optional<std::string> want;
    };
    const Case kCases[] = {
        {"a first install", first, okStatus(), false, first.ModRoot},
        {"a first install that failed", first, Error("install failed and was rolled back: x"),
         false, std::nullopt},
        {"a first install declined", first, okStatus(), true, std::nullopt},
        {"a target that could not be resolved", Target{}, Error("대상 폴더를 선택하세요"), false,
         std::nullopt},
        {"an install into a mod folder", existing, okStatus(), false, std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        installDonePayload outcome;
        outcome.Target = c.target;
        outcome.Err = c.err;
        outcome.Cancelled = c.cancelled;
        EXPECT_EQ(targetFieldAfterInstall(outcome), c.want);
    }
}

// The status list's horizontal extent follows its widest line, and starts again when the list
// is emptied.
TEST(WidestLine, GrowsWithWiderLinesAndStartsAgainWhenCleared) {
    WidestLine widest;
    EXPECT_EQ(widest.width(), 0);
    EXPECT_TRUE(widest.add(300));
    EXPECT_FALSE(widest.add(120));
    EXPECT_FALSE(widest.add(300));
    EXPECT_TRUE(widest.add(900));
    EXPECT_EQ(widest.width(), 900);
    widest.clear();
    EXPECT_EQ(widest.width(), 0);
    EXPECT_TRUE(widest.add(120));
    EXPECT_EQ(widest.width(), 120);
}

TEST(DroppedListWidth, TheWidestLabelWithinTheScreenNeverNarrowerThanTheControl) {
    struct Case {
        const char* name;
        int widestLabel, chrome, control, screen, want;
    };
    const Case kCases[] = {
        {"labels that fit the control", 400, 25, 605, 1024, 605},
        {"a label wider than the control", 620, 25, 605, 1024, 645},
        {"a label wider than the screen", 1500, 25, 605, 1024, 1024},
        {"a screen narrower than the control", 1500, 25, 605, 600, 605},
        {"no labels", 0, 25, 605, 1024, 605},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(droppedListWidth(c.widestLabel, c.chrome, c.control, c.screen), c.want);
    }
}

}  // namespace
}  // namespace trv
