#pragma once
// The fixture of the tests that drive the installer's window: a folder as a user unpacks the
// installer (the program and a copy of the demo source beside it), the installers started from
// it, and their closing at the end of each test. The installer and the demo source are found at
// run time (support/fixtures.h).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/platform_windows.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "support/window_driver_windows.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {

inline const std::string kDemoSource = demoSourceFolder();
inline constexpr std::string_view kExeName = "ToravinVelmoraInstaller.exe";
/// The programs the window tests start, beside the test program.
inline const std::string kInstallerExe = programBeside(kExeName);
inline const std::string kFaultyInstallerExe = programBeside("trv_faulty_installer.exe");
inline const std::string kDriverExe = programBeside("trv_driver.exe");
inline const std::string kCheckStart = "[검사] 설치 원본을 검사합니다...";
inline const std::string kCheckSuccess =
    "[검사 성공] data / runtime vanilla / 에셋 / Patch Contract 일치";

inline void copyInstaller(const std::string& to) {
    EXPECT_NE(CopyFileW(widen(kInstallerExe).c_str(), widen(to).c_str(), FALSE), 0)
        << "cannot copy the installer to " << to << ": " << GetLastError();
}

/// Why a test leaves out the installer in a drive's root on Windows.
inline constexpr const char* kRootNeedsAdministrator =
    "a drive's root takes a new file only with administrator rights";
/// Copies the installer into a drive's root (`to`, such as "C:\x.exe"): false when Windows
/// refuses a new file there to a user without administrator rights (the caller skips); any
/// other failure is the test's.
inline bool copyInstallerToRoot(const std::string& to) {
    if (CopyFileW(widen(kInstallerExe).c_str(), widen(to).c_str(), FALSE) != 0) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && !runningUnderWine()) return false;
    ADD_FAILURE() << "cannot copy the installer to " << to << ": " << code;
    return true;
}

class InstallerWindow : public ::testing::Test {
protected:
    // The installer's folder has a name with Korean characters and a blank.
    void SetUp() override {
        folder_ = temp_ / "설치기 폴더";
        copyTree(kDemoSource, folder_);
        copyInstaller(folder_ + "\\" + std::string(kExeName));
    }

    // Every installer still running is closed as a user would close it, and must end with 0.
    void TearDown() override {
        for (Process& p : processes_) closeInstaller(p);
    }

    /// Starts the installer of `folder` (the test's own by default) and waits for its window;
    /// the driver holds no window when it did not appear.
    WindowDriver start(std::string folder = {}) {
        if (folder.empty()) folder = folder_;
        auto process = Process::start(folder + "\\" + std::string(kExeName), "", folder);
        if (!process) {
            ADD_FAILURE() << process.error().message();
            return WindowDriver(nullptr);
        }
        HWND main = waitMainWindow(process->id());
        processes_.push_back(std::move(*process));
        EXPECT_NE(main, nullptr) << "the installer's window did not appear";
        return WindowDriver(main);
    }

    /// Closes the window of the latest installer and waits for the program to end.
    void closeLatest() { closeInstaller(processes_.back()); }

    static void closeInstaller(Process& p) {
        if (!p.running()) return;
        if (findMessageBox(p.id()) || findFolderPicker(p.id())) {
            ADD_FAILURE() << "the installer was left with a box open";
            p.terminate();
            return;
        }
        if (HWND main = findMainWindow(p.id())) PostMessageW(main, WM_CLOSE, 0, 0);
        std::optional<DWORD> code = p.waitExit();
        if (!code) {
            ADD_FAILURE() << "the installer did not end when its window was closed";
            p.terminate();
            return;
        }
        EXPECT_EQ(*code, 0u);
    }

    /// Clicks Check and waits for the result of a check that succeeds. The click is handled
    /// before the wait: the check empties the list first, so two lines are the new result, never
    /// those of an earlier check.
    static void checkSucceeds(const WindowDriver& w) {
        ASSERT_TRUE(w.clickHandled(idCheck));
        ASSERT_TRUE(waitUntil([&] { return w.statusLines().size() == 2; }))
            << "no check result; the list holds " << w.statusLines().size() << " lines";
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(w.statusLines(), (std::vector<std::string>{kCheckStart, kCheckSuccess}));
    }

    /// The hint `hint` in the status lines `lines`, from number `from` on, as the window must
    /// show it: wrapped at blanks into lines that each fit the list's client area in its font,
    /// the first beginning "  → " and each further one four blanks, a sentence group starting a
    /// line. Gives the number of lines it took, 0 when they are not the hint.
    static size_t expectHintLines(const WindowDriver& w, const std::vector<std::string>& lines,
                                  size_t from, const std::vector<std::string>& hint) {
        const int width = w.statusClientWidth();
        EXPECT_GT(width, 0);
        std::vector<std::string> groups;
        size_t n = 0;
        for (size_t i = from; i < lines.size(); ++i, ++n) {
            const std::string_view lead = n == 0 ? "  → " : "    ";
            if (!lines[i].starts_with(lead)) break;
            EXPECT_LE(WindowDriver::statusTextWidth(lines[i]), width) << "cut off: " << lines[i];
            const std::string text = lines[i].substr(lead.size());
            // A line that starts a sentence group starts one of the hint's groups.
            if (groups.size() < hint.size() && hint[groups.size()].starts_with(text) &&
                (groups.empty() || groups.back() == hint[groups.size() - 1])) {
                groups.push_back(text);
            } else if (!groups.empty()) {
                groups.back() += " " + text;
            } else {
                break;
            }
        }
        EXPECT_EQ(groups, hint) << "the hint's lines from line " << from;
        return groups == hint ? n : 0;
    }

    /// Every control enabled but Install, which is enabled as `install` says.
    static void expectIdle(const WindowDriver& w, bool install) {
        for (int id : kControlIds) {
            SCOPED_TRACE(id);
            EXPECT_EQ(w.enabled(id), id == idInstall ? install : true);
        }
    }

    TempDir temp_;
    std::string folder_;
    std::vector<Process> processes_;
};

}  // namespace trv::test
