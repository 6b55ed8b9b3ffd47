#include "winapi_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "support/faulty_fs.h"
#include "support/registry_windows.h"
#include "support/temp_dir_windows.h"
#include "support/window_driver_windows.h"
#include "target_lock.h"
#include "test_util.h"
#include "text_windows.h"

namespace trv {
namespace {

constexpr const char* kBusy = "target is busy: another operation is already using this mutex";
constexpr const char* kInUse = "another operation is already using this mutex";

// A mutex name of this test process alone.
std::string uniqueName(std::string_view what) {
    return "Local\\trv-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

TEST(NamedMutex, AnExistingNameIsRefusedAtOnceUntilReleased) {
    const std::string name = uniqueName("acquire");
    auto first = acquireNamedMutex(name);
    ASSERT_OK(first);
    ASSERT_NE(*first, nullptr);

    // Held by this very thread: existence alone refuses, nothing waits.
    EXPECT_ERR_TEXT(acquireNamedMutex(name), kInUse);
    std::thread([&] { EXPECT_ERR_TEXT(acquireNamedMutex(name), kInUse); }).join();

    releaseNamedMutex(*first);
    auto again = acquireNamedMutex(name);
    ASSERT_OK(again);
    releaseNamedMutex(*again);
}

TEST(NamedMutex, AFailedCreateGivesTheSystemsError) {
    // A namespace that does not exist.
    auto h = acquireNamedMutex("NoSuchNamespace\\trv");
    ASSERT_FALSE(h.ok());
    ASSERT_NE(h.error().systemCode(), 0u);
    EXPECT_EQ(h.error().message(), systemErrorText(h.error().systemCode()));
}

TEST(NamedMutex, ReleasingNoHandleMakesNoSystemCall) {
    // ReleaseMutex and CloseHandle of a null handle would both set the last error.
    SetLastError(0xBEEF);
    releaseNamedMutex(nullptr);
    EXPECT_EQ(GetLastError(), 0xBEEFu);
}

TEST(WithTargetMutex, ReleasesOnEveryWayOut) {
    const std::string root = "C:\\trv-test\\" + std::to_string(GetCurrentProcessId()) + "\\data";
    int runs = 0;

    Status failed = withTargetMutex(root, [&] {
        ++runs;
        // Held while the body runs.
        EXPECT_ERR_TEXT(acquireNamedMutex(targetMutexName(root)), kInUse);
        return Status(Error("copy failed"));
    });
    // The body's error comes back as it was, not wrapped.
    EXPECT_ERR_TEXT(failed, "copy failed");

    EXPECT_THROW(withTargetMutex(root,
                                 [&]() -> Status {
                                     ++runs;
                                     throw std::runtime_error("thrown");
                                 }),
                 std::runtime_error);

    EXPECT_OK(withTargetMutex(root, [&] {
        ++runs;
        return okStatus();
    }));
    EXPECT_EQ(runs, 3);
}

TEST(WithTargetMutex, AFolderHeldByAnotherProcessIsBusy) {
    test::TempDir temp;
    const std::string root = temp / "Mod\\Mod.mpq\\data";
    auto holder = test::Process::startPiped(
        TRV_DRIVER_EXE, "hold-mutex " + test::quoteArgument(targetMutexName(root)), temp.path());
    ASSERT_OK(holder);
    ASSERT_EQ(holder->readLine(), "held");

    int runs = 0;
    auto body = [&] {
        ++runs;
        return okStatus();
    };
    Status busy = withTargetMutex(root, body);
    EXPECT_ERR_TEXT(busy, kBusy);
    EXPECT_TRUE(busy.error().matches(Error(kInUse)));
    // The same folder written another way gives the same name.
    std::string other = root;
    for (char& c : other) c = c == '\\' ? '/' : static_cast<char>(std::toupper(c));
    EXPECT_ERR_TEXT(withTargetMutex(other, body), kBusy);
    EXPECT_EQ(runs, 0);
    EXPECT_OK(withTargetMutex(temp / "Other\\Other.mpq\\data", body));
    EXPECT_EQ(runs, 1);

    holder->closeInput();
    ASSERT_EQ(holder->waitExit(), DWORD{0});
    EXPECT_OK(withTargetMutex(root, body));
    EXPECT_EQ(runs, 2);
}

TEST(CoInitUI, ATakenApartmentOfAnotherKindIsUsableButNotUndone) {
    std::thread([] {
        auto first = coInitUI();
        ASSERT_OK(first);
        EXPECT_TRUE(*first);
        coUninitUI();
    }).join();
    std::thread([] {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        auto changed = coInitUI();
        ASSERT_OK(changed);
        EXPECT_FALSE(*changed);
        CoUninitialize();
    }).join();
}

// Game folder detection.

constexpr const char* kBlizzardKey = "SOFTWARE\\Blizzard Entertainment\\Diablo II Resurrected";
constexpr const char* kWowKey =
    "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\Diablo II Resurrected";
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Diablo II Resurrected";

struct KeyRef {
    const char* name;
    HKEY root;
    const char* rootText;
    const char* key;
    const char* value;
};
const KeyRef kKeys[] = {
    {"HKLM", HKEY_LOCAL_MACHINE, "HKLM", kBlizzardKey, "InstallPath"},
    {"HKLM WOW6432Node", HKEY_LOCAL_MACHINE, "HKLM", kWowKey, "InstallLocation"},
    {"HKCU", HKEY_CURRENT_USER, "HKCU", kBlizzardKey, "Path"},
    {"uninstall entry", HKEY_LOCAL_MACHINE, "HKLM", kUninstallKey, "InstallLocation"},
};

std::string fullKey(const KeyRef& k) {
    return std::string(k.rootText) + "\\" + k.key;
}

// A game folder: one of the game's executables and nothing else.
std::string makeGame(const test::TempDir& temp, std::string_view name,
                     std::string_view exe = GameExeName) {
    const std::string folder = temp / name;
    test::writeFile(folder + "\\" + std::string(exe), "MZ");
    return folder;
}

TEST(RegString, ReadsPlainAndExpandableValuesUnderEveryKey) {
    test::TempDir temp;
    const std::string folder = temp / "게임 폴더";
    SetEnvironmentVariableW(L"TRV_TEST_GAME_HOME", widen(temp.path()).c_str());
    for (const KeyRef& k : kKeys) {
        for (const char* type : {"REG_SZ", "REG_EXPAND_SZ"}) {
            SCOPED_TRACE(std::string(k.name) + " " + type);
            test::ScopedRegistryValues values;
            const bool expand = std::string_view(type) == "REG_EXPAND_SZ";
            values.set(fullKey(k), k.value, type,
                       expand ? "%TRV_TEST_GAME_HOME%\\게임 폴더" : "  " + folder + "\t");
            EXPECT_EQ(regString(k.root, k.key, k.value), folder);
            EXPECT_EQ(regString(k.root, k.key, "NoSuchValue"), "");
        }
    }
    EXPECT_EQ(regString(HKEY_CURRENT_USER, "SOFTWARE\\trv-no-such-key", "Path"), "");
    SetEnvironmentVariableW(L"TRV_TEST_GAME_HOME", nullptr);
}

TEST(ValidD2RRoot, NeedsAFolderHoldingOneOfTheGamesExecutables) {
    test::TempDir temp;
    test::writeFile(temp / "file", "x");
    test::makeFolders(temp / "empty");
    test::makeFolders(temp / "folder named like the game\\D2R.exe");
    struct Case {
        const char* name;
        std::string path;
        bool want;
    };
    const Case kCases[] = {
        {"game", makeGame(temp, "game"), true},
        {"launcher only", makeGame(temp, "launcher", GameLauncherExeName), true},
        {"D2R.exe is a folder", temp / "folder named like the game", false},
        {"empty folder", temp / "empty", false},
        {"a file", temp / "file", false},
        {"missing", temp / "missing", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validD2RRoot(c.path), c.want);
    }
}

TEST(DetectD2RInstallPath, TakesTheFirstValidCandidateInRegistryOrder) {
    test::TempDir temp;
    const std::string games[] = {makeGame(temp, "g0"), makeGame(temp, "g1"), makeGame(temp, "g2"),
                                 makeGame(temp, "g3")};
    const std::string notAGame = temp / "not a game";
    test::makeFolders(notAGame);
    struct Value {
        int key;  // index into kKeys
        const char* name;
        std::string data;
    };
    struct Case {
        const char* name;
        std::vector<Value> values;
        std::string want;
    };
    const Case kCases[] = {
        {"nothing anywhere", {}, ""},
        {"each key alone (0)", {{0, "Path", games[0]}}, games[0]},
        {"each key alone (1)", {{1, "InstallPath", games[1]}}, games[1]},
        {"each key alone (2)", {{2, "InstallLocation", games[2]}}, games[2]},
        {"each key alone (3)", {{3, "InstallLocation", games[3]}}, games[3]},
        {"first key before later ones",
         {{3, "InstallLocation", games[3]}, {2, "InstallPath", games[2]}, {0, "Path", games[0]}},
         games[0]},
        {"value names in order",
         {{0, "Path", games[1]}, {0, "InstallLocation", games[0]}},
         games[0]},
        {"a folder without the game is passed over",
         {{0, "InstallPath", notAGame}, {2, "Path", games[2]}},
         games[2]},
        {"blanks and a trailing separator are cleaned away",
         {{1, "Path", "  " + games[1] + "\\  "}},
         games[1]},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::ScopedRegistryValues values;
        for (const Value& v : c.values) {
            values.set(fullKey(kKeys[v.key]), v.name, "REG_SZ", v.data);
        }
        EXPECT_EQ(detectD2RInstallPath(), c.want);
    }
}

TEST(DetectD2RInstallPath, TestsTheSameFolderOnceWhateverItsLetterCase) {
    test::TempDir temp;
    const std::string folder = temp / "Same Folder";
    test::makeFolders(folder);
    std::string upper = folder;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    test::ScopedRegistryValues values;
    values.set(fullKey(kKeys[0]), "InstallPath", "REG_SZ", folder);
    values.set(fullKey(kKeys[1]), "InstallPath", "REG_SZ", upper + "\\");
    values.set(fullKey(kKeys[2]), "InstallPath", "REG_SZ", folder + "\\.");

    test::FaultyFileSystem counting;
    ScopedFileSystem swap(counting);
    EXPECT_EQ(detectD2RInstallPath(), "");
    // The folder itself and its two executables, once.
    EXPECT_EQ(counting.calls(FsOp::Stat, "Same Folder") + counting.calls(FsOp::Stat, "SAME FOLDER"),
              3);
}

TEST(LogicalDrives, ListsTheRootOfEveryDrive) {
    const std::vector<std::string> drives = logicalDrives();
    ASSERT_FALSE(drives.empty());
    for (const std::string& d : drives) {
        SCOPED_TRACE(d);
        ASSERT_EQ(d.size(), 3u);
        EXPECT_EQ(d.substr(1), ":\\");
    }
    EXPECT_NE(std::find(drives.begin(), drives.end(), "C:\\"), drives.end());
}

// The folder picker's helpers.

TEST(Utf16PtrToString, ConvertsUpToTheFirstZero) {
    EXPECT_EQ(utf16PtrToString(nullptr), "");
    EXPECT_EQ(utf16PtrToString(L""), "");
    EXPECT_EQ(utf16PtrToString(L"C:\\게임\0tail"), "C:\\게임");
    const wchar_t unpaired[] = {L'a', 0xD800, L'b', 0};
    EXPECT_EQ(utf16PtrToString(unpaired),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(ShellItemFromPath, GivesAnItemForAFolderTheShellKnows) {
    ComApartment com;
    ASSERT_OK(com.enter());
    test::TempDir temp;
    const std::string folder = temp / "폴더 하나";
    test::makeFolders(folder);

    ComPtr<IShellItem> item = shellItemFromPath(folder);
    ASSERT_TRUE(item);
    PWSTR name = nullptr;
    ASSERT_GE(item->GetDisplayName(SIGDN_FILESYSPATH, &name), 0);
    UniqueCoTaskMemText text(name);
    EXPECT_EQ(utf16PtrToString(text.get()), folder);

    EXPECT_FALSE(shellItemFromPath(""));
    EXPECT_FALSE(shellItemFromPath("  \t"));
    EXPECT_FALSE(shellItemFromPath(std::string("C:\\a\0b", 6)));
}

}  // namespace
}  // namespace trv
