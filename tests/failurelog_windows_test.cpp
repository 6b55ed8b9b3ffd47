#include "failurelog.h"

#include <gtest/gtest.h>

#include <string>

#include "fs.h"
#include "support/faulty_fs.h"
#include "support/fixed_clock.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "test_util.h"

namespace trv {
namespace {

using test::fileContent;
using test::pathExists;

constexpr LocalTime kFailureTime{2025, 3, 4, 21, 7, 9, 540};

FailureLogInfo applyFailure() {
    FailureLogInfo info;
    info.SourceRoot = "C:\\설치기";
    info.Selected = "D:\\Games\\D2R\\mods\\Toravin";
    info.ResolvedData = "D:\\Games\\D2R\\mods\\Toravin\\Toravin.mpq\\data";
    info.FirstInstall = true;
    info.Phase = "ApplyPlan";
    info.AffectedCount = 12345;
    info.Err = wrapError("write hd/a.json", Error("open \"D:\\x\": access denied"));
    info.RollbackTried = true;
    info.RollbackOK = false;
    info.BackupFolder = "";
    info.Time = kFailureTime;
    return info;
}

class FailureLogTest : public ::testing::Test {
protected:
    test::TempDir tmp_;
    test::FixedClock clock_{LocalTime{2024, 12, 31, 23, 59, 58, 0}};
    ScopedClock scopedClock_{clock_};
};

TEST_F(FailureLogTest, ThirteenLinesNamedByTheFailureTime) {
    const std::string path = WriteFailureLog(tmp_.path(), applyFailure());
    EXPECT_EQ(path, tmp_ / "20250304_210709_INSTALL_FAILED.log");
    EXPECT_EQ(fileContent(path),
              "Installer: Toravin - Velmora 표식 자동 인스톨러 1.0.1\r\n"
              "Mod: Toravin - Velmora 표식 1.0.1\r\n"
              "Time: 2025-03-04T21:07:09+09:00\r\n"
              "Source root: C:\\설치기\r\n"
              "Selected target: D:\\Games\\D2R\\mods\\Toravin\r\n"
              "Resolved dataRoot: D:\\Games\\D2R\\mods\\Toravin\\Toravin.mpq\\data\r\n"
              "First install: true\r\n"
              "Phase: ApplyPlan\r\n"
              "Affected paths: 12345\r\n"
              "Error: write hd/a.json: open \"D:\\x\": access denied\r\n"
              "Rollback attempted: true\r\n"
              "Rollback result: false\r\n"
              "Backup folder: \r\n");
}

TEST_F(FailureLogTest, ZeroTimeAndNoErrorAndSameSecond) {
    FailureLogInfo info;
    info.Phase = "Restore";
    const std::string path = WriteFailureLog(tmp_.path(), info);
    EXPECT_EQ(path, tmp_ / "20241231_235958_INSTALL_FAILED.log");
    const std::string text = fileContent(path).value_or("");
    EXPECT_NE(text.find("\r\nTime: 2024-12-31T23:59:58Z\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nError: <nil>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nFirst install: false\r\nPhase: Restore\r\nAffected paths: 0\r\n"),
              std::string::npos)
        << text;

    // A second failure in the same second replaces the first log.
    info.Phase = "Preflight/Commit";
    EXPECT_EQ(WriteFailureLog(tmp_.path(), info), path);
    EXPECT_NE(fileContent(path).value_or("").find("\r\nPhase: Preflight/Commit\r\n"),
              std::string::npos);
    EXPECT_EQ(test::treeListing(tmp_.path()).size(), 1u);
}

TEST_F(FailureLogTest, UnwritableFolderStillGivesThePathAndLeavesNoFile) {
    const std::string missing = tmp_ / "없는 폴더";
    EXPECT_EQ(WriteFailureLog(missing, applyFailure()),
              missing + "\\20250304_210709_INSTALL_FAILED.log");
    EXPECT_FALSE(pathExists(missing));

    // A write that fails after the file was created (a full disk) takes the file away again.
    test::FaultyFileSystem faulty;
    faulty.failAt(FsOp::Write, 1, 112);
    {
        ScopedFileSystem scoped(faulty);
        EXPECT_EQ(WriteFailureLog(tmp_.path(), applyFailure()),
                  tmp_ / "20250304_210709_INSTALL_FAILED.log");
    }
    EXPECT_EQ(faulty.calls(FsOp::OpenWrite), 1);
    EXPECT_TRUE(test::treeListing(tmp_.path()).empty());
}

}  // namespace
}  // namespace trv
