// Figures of the window, under the same Wine as a user's:
//   start-up   from starting the installer (copied with the demo source into a folder of its
//              own) to its main window shown, against the same for a program that only shows a
//              window (trivial_window); the two alternate, the median of RUNS starts of each.
//   response   the installer started beside a store of 1,000 small backups (made by
//              transaction_bench): while its Refresh scan runs, the window thread is asked
//              again and again for an answer (WM_NULL); the longest wait against the median
//              wait of the idle window. The same during an install: the installer beside
//              transaction_bench's source (assets up to 20 MiB, hashed on two threads), its
//              Check, then an install into a copy of its mod folder, answered yes.
//
//   startup_bench_windows INSTALLER_EXE TRIVIAL_EXE WORKDIR [RUNS]
//
// WORKDIR is the work folder of transaction_bench (its data must be there already). Lines
// starting with "ROW|" are rows of the table of tools/bench; the others explain them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "safety.h"
#include "support/bench_util.h"
#include "support/window_driver_windows.h"
#include "text_windows.h"
#include "win.h"

namespace {

using namespace trv;
using namespace trv::bench;
using namespace std::chrono_literals;

const std::string kDemoSource = std::string(TRV_DEMO_DIR) + "/source";
constexpr wchar_t kTrivialClass[] = L"TrvBenchTrivialWindow";
constexpr double kResponseGoalMs = 100;
constexpr int kSmallStoreSize = 1000;

[[noreturn]] void fail(const std::string& what) {
    std::printf("startup_bench: %s\n", what.c_str());
    std::exit(1);
}

void must(const Status& st, const std::string& what) {
    if (!st) fail(what + ": " + st.error().message());
}

// Polls `find` every millisecond until it gives a window; null after `timeout`.
HWND pollWindow(const std::function<HWND()>& find, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (HWND found = find()) return found;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(1ms);
    }
}

HWND findTrivialWindow(DWORD pid) {
    HWND hwnd = FindWindowW(kTrivialClass, nullptr);
    if (hwnd == nullptr || !IsWindowVisible(hwnd)) return nullptr;
    return test::windowProcess(hwnd) == pid ? hwnd : nullptr;
}

// A folder as a user unpacks the installer: the program and the demo source beside it.
void placeInstaller(const std::string& exe, const std::string& folder) {
    must(copyTree(kDemoSource, folder), "copy the demo source to " + folder);
    must(copyFile(exe, joinPath(folder, "ToravinVelmoraInstaller.exe")), "copy the installer");
}

struct Started {
    test::Process process;
    HWND window = nullptr;
    double seconds = 0;
};

Started start(const std::string& exe, const std::string& folder,
              const std::function<HWND(DWORD)>& find) {
    Started s;
    const double begin = nowSeconds();
    auto process = test::Process::start(exe, "", folder);
    if (!process) fail("start " + exe + ": " + process.error().message());
    s.process = std::move(*process);
    const DWORD pid = s.process.id();
    s.window = pollWindow([&] { return find(pid); });
    s.seconds = nowSeconds() - begin;
    if (s.window == nullptr) fail("no window of " + exe);
    return s;
}

void closeWindow(Started& s) {
    PostMessageW(s.window, WM_CLOSE, 0, 0);
    auto code = s.process.waitExit(30s);
    if (!code) fail("a program did not end when its window was closed");
    if (*code != 0) fail("a program ended with " + std::to_string(*code));
}

// How long the window thread takes to answer one message, in seconds.
double roundTrip(HWND hwnd) {
    DWORD_PTR result = 0;
    const double begin = nowSeconds();
    if (SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result) == 0) {
        fail("the window did not answer within 30 s");
    }
    return nowSeconds() - begin;
}

void startupFigure(const std::string& installer, const std::string& trivial,
                   const std::string& work, int runs) {
    const std::string folder = joinPath(work, "startup");
    must(removeTree(folder), "clear " + folder);
    placeInstaller(installer, folder);
    const std::string exe = joinPath(folder, "ToravinVelmoraInstaller.exe");
    std::vector<double> ours, reference;
    // One start of each first: the programs into the cache.
    for (int i = -1; i < runs; ++i) {
        Started t = start(trivial, folder, findTrivialWindow);
        closeWindow(t);
        Started o = start(exe, folder, [](DWORD pid) { return test::findMainWindow(pid); });
        closeWindow(o);
        if (i < 0) continue;
        reference.push_back(t.seconds);
        ours.push_back(o.seconds);
    }
    must(removeTree(folder), "clear " + folder);
    const double r = median(ours) / median(reference);
    printRow("6. start-up to the window shown vs a trivial window program",
             fixed(median(ours) * 1000, 0, "ms"), fixed(median(reference) * 1000, 0, "ms"),
             fixed(r, 2) + "x", "<= 1.5x", r <= 1.5);
}

void responseFigure(const std::string& installer, const std::string& work) {
    const std::string folder = joinPath(work, "scan-" + std::to_string(kSmallStoreSize));
    if (!fs().stat(joinPath(folder, BackupsFolderName))) {
        fail("no backup store in " + folder + ": run transaction_bench --setup first");
    }
    placeInstaller(installer, folder);
    Started s = start(joinPath(folder, "ToravinVelmoraInstaller.exe"), folder,
                      [](DWORD pid) { return test::findMainWindow(pid); });
    test::WindowDriver driver(s.window);

    std::vector<double> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(roundTrip(s.window));

    const double begin = nowSeconds();
    driver.click(test::idBackupRefresh);
    // Busy while the Check button is disabled; every answer is timed until it is enabled again.
    std::vector<double> busy;
    bool sawBusy = false;
    for (;;) {
        busy.push_back(roundTrip(s.window));
        const bool enabled = driver.enabled(test::idCheck);
        sawBusy = sawBusy || !enabled;
        if (sawBusy && enabled) break;
        if (!sawBusy && nowSeconds() - begin > 10) fail("the Refresh never started");
    }
    const double scan = nowSeconds() - begin;
    const size_t listed = driver.comboItems().size();
    closeWindow(s);
    must(fs().removeFile(joinPath(folder, "ToravinVelmoraInstaller.exe")), "remove the copy");

    const double longest = *std::max_element(busy.begin(), busy.end());
    std::printf(
        "refresh of %d backups in the window: %.2f s, %zu listed, %zu answers, median "
        "%.1f ms, longest %.1f ms\n",
        kSmallStoreSize, scan, listed, busy.size(), median(busy) * 1000, longest * 1000);
    if (listed != static_cast<size_t>(kSmallStoreSize)) fail("the list does not hold them all");
    printRow("8. window answer while scanning 1,000 backups, longest vs idle",
             fixed(longest * 1000, 1, "ms"), fixed(median(idle) * 1000, 1, "ms"),
             fixed(longest / median(idle), 1) + "x",
             "<= " + fixed(kResponseGoalMs, 0, "ms") + " longest",
             longest * 1000 <= kResponseGoalMs);
}

void installResponseFigure(const std::string& installer, const std::string& work) {
    // The installer's folder and, apart from it, the mod folder.
    const std::string folder = joinPath(work, "window-install");
    const std::string target = joinPath(work, "window-install-target");
    must(removeTree(folder), "clear " + folder);
    must(removeTree(target), "clear " + target);
    must(copyTree(joinPath(work, "source"), folder), "copy the source");
    must(copyTree(joinPath(work, "target"), target), "copy the mod folder");
    must(copyFile(installer, joinPath(folder, "ToravinVelmoraInstaller.exe")),
         "copy the installer");
    Started s = start(joinPath(folder, "ToravinVelmoraInstaller.exe"), folder,
                      [](DWORD pid) { return test::findMainWindow(pid); });
    test::WindowDriver driver(s.window);
    const DWORD pid = s.process.id();
    // A failure ends the installer too, with the status lines that tell why.
    auto abandon = [&](const std::string& what) {
        for (const std::string& line : driver.statusLines()) std::printf("  %s\n", line.c_str());
        s.process.terminate();
        fail(what);
    };
    driver.setText(test::idTargetEdit, joinPath(target, "MyMod"));
    if (!driver.clickHandled(test::idCheck)) fail("the Check was not handled");
    if (!test::waitUntil([&] { return driver.enabled(test::idInstall); })) {
        fail("the Check did not succeed: " +
             (driver.statusLines().empty() ? std::string() : driver.statusLines().back()));
    }
    std::vector<double> idle;
    for (int i = 0; i < 50; ++i) idle.push_back(roundTrip(s.window));

    // Every answer is timed from the click until the outcome's box shows; the question is
    // answered yes as soon as it shows.
    const double begin = nowSeconds();
    if (!driver.clickHandled(test::idInstall)) abandon("the Install was not handled");
    std::vector<double> busy;
    bool answered = false;
    std::string outcome;
    for (;;) {
        busy.push_back(roundTrip(s.window));
        auto box = test::findMessageBox(pid);
        if (!box) {
            if (nowSeconds() - begin > 120) abandon("the install did not end within 120 s");
            continue;
        }
        if (!answered) {
            if (!box->text.starts_with("대상 data:")) abandon("no question but: " + box->text);
            answered = true;
            if (!test::answerMessageBox(box->hwnd, IDYES)) abandon("the question was not answered");
            continue;
        }
        outcome = box->text;
        if (!test::answerMessageBox(box->hwnd, IDOK)) abandon("the outcome was not answered");
        break;
    }
    const double took = nowSeconds() - begin;
    closeWindow(s);
    must(removeTree(folder), "clear " + folder);
    must(removeTree(target), "clear " + target);
    if (!outcome.starts_with("설치가 완료되었습니다.")) fail("the install failed: " + outcome);

    const double longest = *std::max_element(busy.begin(), busy.end());
    std::printf("install in the window: %.2f s, %zu answers, median %.1f ms, longest %.1f ms\n",
                took, busy.size(), median(busy) * 1000, longest * 1000);
    printRow("8. window answer during an install, longest vs idle", fixed(longest * 1000, 1, "ms"),
             fixed(median(idle) * 1000, 1, "ms"), fixed(longest / median(idle), 1) + "x",
             "<= " + fixed(kResponseGoalMs, 0, "ms") + " longest",
             longest * 1000 <= kResponseGoalMs);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::printf("usage: startup_bench_windows INSTALLER_EXE TRIVIAL_EXE WORKDIR [RUNS]\n");
        return 2;
    }
    const std::string installer = narrow(argv[1]);
    const std::string trivial = narrow(argv[2]);
    const std::string work = narrow(argv[3]);
    const int runs = argc > 4 ? std::max(1, _wtoi(argv[4])) : 5;
    startupFigure(installer, trivial, work, runs);
    responseFigure(installer, work);
    installResponseFigure(installer, work);
    return 0;
}
