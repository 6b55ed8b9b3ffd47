// The installer's window worked by keyboard alone: the keys are posted to the focused control
// as the keyboard would send them, and the focus is read from the window's thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "constants.h"
#include "safety.h"
#include "support/installer_window_windows.h"
#include "support/temp_dir_windows.h"
#include "support/window_driver_windows.h"
#include "test_util.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using namespace test;

/// Presses `vk` and waits until the focus is on control `id`.
::testing::AssertionResult pressUntilFocused(const WindowDriver& w, UINT vk, int id) {
    if (!w.pressKey(vk)) return ::testing::AssertionFailure() << "the key was not posted";
    if (waitUntil([&] { return w.focusedId() == id; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the focus is on " << w.focusedId() << ", not on " << id;
}

::testing::AssertionResult tabTo(const WindowDriver& w, int id) {
    return pressUntilFocused(w, VK_TAB, id);
}

/// Presses Space on the focused check box and waits until it shows `checked`.
::testing::AssertionResult spaceTicks(const WindowDriver& w, int id, bool checked) {
    if (!w.pressKey(VK_SPACE)) return ::testing::AssertionFailure() << "the key was not posted";
    if (waitUntil([&] { return w.checked(id) == checked; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "box " << id << " did not turn " << checked;
}

// Every tab stop in creation order and back to the target field; Install, disabled until a
// check, is passed over. Enter and Esc, wherever the focus is, start nothing and change nothing.
TEST_F(InstallerWindow, TabVisitsEveryTabStopAndEnterOrEscStartsNothing) {
    WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return w.focusedId() == idTargetEdit; }))
        << "the window opened with the focus on " << w.focusedId();

    const int kOrder[] = {idBrowse, idFirstInstall, idSkull,         idBeam,    idHide,
                          idCheck,  idBackupCombo,  idBackupRefresh, idRestore, idTargetEdit};
    const int kPushButtons[] = {idBrowse, idCheck, idBackupRefresh, idRestore};
    int at = idTargetEdit;
    for (int next : kOrder) {
        SCOPED_TRACE(at);
        // Enter on a focused button may press it: the focus names it. Elsewhere it names
        // nothing. Each key is handled before the Tab after it: once the Tab has moved the
        // focus, the keys before it have had their effect.
        if (std::find(std::begin(kPushButtons), std::end(kPushButtons), at) ==
            std::end(kPushButtons)) {
            ASSERT_TRUE(w.pressKey(VK_RETURN));
        }
        ASSERT_TRUE(w.pressKey(VK_ESCAPE));
        ASSERT_TRUE(tabTo(w, next));
        at = next;
    }
    ASSERT_TRUE(w.sync());

    EXPECT_TRUE(w.statusLines().empty());
    EXPECT_FALSE(findMessageBox(w.processId()));
    EXPECT_EQ(findFolderPicker(w.processId()), nullptr);
    EXPECT_TRUE(w.checked(idSkull));
    EXPECT_TRUE(w.checked(idBeam));
    EXPECT_TRUE(w.checked(idHide));
    EXPECT_FALSE(w.checked(idFirstInstall));
    EXPECT_TRUE(IsWindow(w.main()));
    expectIdle(w, false);
}

// Space ticks and unticks the focused box and presses the focused button; after the check it
// started the focus is back on 검사, and Tab now reaches 설치.
TEST_F(InstallerWindow, SpaceTogglesTheBoxesAndRunsACheck) {
    WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return w.focusedId() == idTargetEdit; }));

    ASSERT_TRUE(tabTo(w, idBrowse));
    struct Box {
        int id;
        bool initially;
    };
    const Box kBoxes[] = {{idFirstInstall, false}, {idSkull, true}, {idBeam, true}, {idHide, true}};
    for (const Box& box : kBoxes) {
        SCOPED_TRACE(box.id);
        ASSERT_TRUE(tabTo(w, box.id));
        EXPECT_TRUE(spaceTicks(w, box.id, !box.initially));
        EXPECT_TRUE(spaceTicks(w, box.id, box.initially));
    }

    ASSERT_TRUE(tabTo(w, idCheck));
    ASSERT_TRUE(w.pressKey(VK_SPACE));
    ASSERT_TRUE(waitUntil([&] { return w.statusLines().size() == 2; }))
        << "Space on 검사 ran no check";
    ASSERT_TRUE(w.waitIdle());
    EXPECT_EQ(w.statusLines(), (std::vector<std::string>{kCheckStart, kCheckSuccess}));
    expectIdle(w, true);
    EXPECT_TRUE(waitUntil([&] { return w.focusedId() == idCheck; }))
        << "after the check the focus is on " << w.focusedId();
    EXPECT_TRUE(tabTo(w, idInstall));
}

// An install declined in its question gives the focus back to 설치; one that ends in an error
// box gives it back once the box is closed.
TEST_F(InstallerWindow, TheFocusComesBackAfterADeclinedOrFailedInstall) {
    const std::string mod = temp_ / "게임 모드\\MyMod";
    const std::string unit =
        mod + "\\MyMod.mpq\\data\\hd\\objects\\destructibles\\ice_cave_evil_urn.json";
    makeFolders(parentPath(unit));
    ASSERT_NE(
        CopyFileW(widen(kDemoSource + "\\installer_sources\\vanilla\\hd\\objects\\destructibles"
                                      "\\ice_cave_evil_urn.json")
                      .c_str(),
                  widen(unit).c_str(), TRUE),
        0);
    WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return w.focusedId() == idTargetEdit; }));
    checkSucceeds(w);
    // The click moved the focus to 검사.
    ASSERT_TRUE(waitUntil([&] { return w.focusedId() == idCheck; }));
    ASSERT_TRUE(tabTo(w, idInstall));

    {
        SCOPED_TRACE("an empty target field: the error box");
        ASSERT_TRUE(w.pressKey(VK_SPACE));
        std::optional<MessageBoxInfo> box = waitMessageBox(w.processId());
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->text.starts_with("대상 폴더를 선택하세요\r\n\r\n")) << box->text;
        ASSERT_TRUE(answerMessageBox(box->hwnd, IDOK));
        ASSERT_TRUE(w.waitIdle());
        EXPECT_TRUE(waitUntil([&] { return w.focusedId() == idInstall; }))
            << "the focus is on " << w.focusedId();
    }
    w.setText(idTargetEdit, mod);
    {
        SCOPED_TRACE("declined");
        const size_t seen = w.statusLines().size();
        ASSERT_TRUE(w.pressKey(VK_SPACE));
        std::optional<MessageBoxInfo> question = waitMessageBox(w.processId());
        ASSERT_TRUE(question);
        EXPECT_EQ(question->caption, InstallerName);
        ASSERT_TRUE(answerMessageBox(question->hwnd, IDNO));
        ASSERT_TRUE(waitUntil([&] { return w.statusLines().size() == seen + 2; }));
        ASSERT_TRUE(w.waitIdle());
        EXPECT_EQ(w.statusLines().back(), "[설치 취소] 대상은 변경되지 않았습니다.");
        EXPECT_TRUE(waitUntil([&] { return w.focusedId() == idInstall; }))
            << "the focus is on " << w.focusedId();
    }
    // The focus was given back as a working keyboard focus: Tab goes on from 설치.
    EXPECT_TRUE(tabTo(w, idBackupCombo));
}

}  // namespace
}  // namespace trv
