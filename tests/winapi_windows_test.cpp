#include "winapi_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "support/faulty_fs.h"
#include "support/installer_window_windows.h"
#include "support/platform_windows.h"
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
        test::kDriverExe, "hold-mutex " + test::quoteArgument(targetMutexName(root)), temp.path());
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
    if (!test::runningUnderWine()) GTEST_SKIP() << test::kRegistryOnlyUnderWine;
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

// A 32-bit installer (the game's launcher) writes its HKLM keys into the 32-bit view of the
// registry, under WOW6432Node; a value may be longer than a path usually is.
TEST(RegString, ReadsBothViewsAndValuesOfAnyLength) {
    if (!test::runningUnderWine()) GTEST_SKIP() << test::kRegistryOnlyUnderWine;
    test::TempDir temp;
    const std::string folder = temp / "게임 폴더";
    std::string longText = "C:\\";
    for (int i = 0; i < 100; ++i) longText += "가나다 ";
    longText += "끝";  // 404 UTF-16 units: more than the first buffer holds
    SetEnvironmentVariableW(L"TRV_TEST_GAME_HOME", widen(temp.path()).c_str());
    const std::string wowUninstall =
        "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Diablo II "
        "Resurrected";
    struct Value {
        std::string key;
        const char* type;
        std::string data;
    };
    struct Case {
        const char* name;
        std::vector<Value> values;
        const char* key;  // the key as detection asks for it, under HKLM
        std::string want;
    };
    const Case kCases[] = {
        {"32-bit view only", {{wowUninstall, "REG_SZ", folder}}, kUninstallKey, folder},
        {"32-bit view of the game's key",
         {{"HKLM\\" + std::string(kWowKey), "REG_SZ", folder}},
         kBlizzardKey,
         folder},
        {"64-bit view first",
         {{wowUninstall, "REG_SZ", temp / "32"},
          {"HKLM\\" + std::string(kUninstallKey), "REG_SZ", folder}},
         kUninstallKey,
         folder},
        {"a blank 64-bit value does not hide the 32-bit one",
         {{wowUninstall, "REG_SZ", folder},
          {"HKLM\\" + std::string(kUninstallKey), "REG_SZ", "  "}},
         kUninstallKey,
         folder},
        {"long value", {{wowUninstall, "REG_SZ", longText}}, kUninstallKey, longText},
        {"long when expanded",
         {{wowUninstall, "REG_EXPAND_SZ", "%TRV_TEST_GAME_HOME%\\" + longText.substr(3)}},
         kUninstallKey,
         temp.path() + "\\" + longText.substr(3)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::ScopedRegistryValues values;
        for (const Value& v : c.values) values.set(v.key, "InstallLocation", v.type, v.data);
        EXPECT_EQ(regString(HKEY_LOCAL_MACHINE, c.key, "InstallLocation"), c.want);
    }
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
    if (!test::runningUnderWine()) GTEST_SKIP() << test::kRegistryOnlyUnderWine;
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
    if (!test::runningUnderWine()) GTEST_SKIP() << test::kRegistryOnlyUnderWine;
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

TEST(DetectD2RInstallPath, FindsAGameThatOnlyThe32BitViewNames) {
    if (!test::runningUnderWine()) GTEST_SKIP() << test::kRegistryOnlyUnderWine;
    test::TempDir temp;
    const std::string game = makeGame(temp, "Diablo II Resurrected");
    test::ScopedRegistryValues values;
    values.set(
        "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "Diablo II Resurrected",
        "InstallLocation", "REG_SZ", game);
    EXPECT_EQ(detectD2RInstallPath(), game);
}

// A drive letter that is not a fixed drive, for the test's lifetime: under Wine a letter
// defined for a folder has no root (DRIVE_NO_ROOT_DIR), as a network drive that is not
// connected has none it can reach.
class ScopedDriveLetter {
public:
    explicit ScopedDriveLetter(const std::string& target) : target_(widen(target)) {
        const std::vector<std::string> drives = logicalDrives();
        for (char letter = 'Q'; letter <= 'Y'; ++letter) {
            const std::string root = std::string(1, letter) + ":\\";
            if (std::find(drives.begin(), drives.end(), root) != drives.end()) continue;
            name_ = widen(root.substr(0, 2));
            if (DefineDosDeviceW(0, name_.c_str(), target_.c_str()) == 0) name_.clear();
            root_ = root;
            return;
        }
    }
    ~ScopedDriveLetter() {
        if (!name_.empty()) {
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name_.c_str(),
                             target_.c_str());
        }
    }
    ScopedDriveLetter(const ScopedDriveLetter&) = delete;
    ScopedDriveLetter& operator=(const ScopedDriveLetter&) = delete;

    /// "Q:\", or "" when no letter could be defined.
    std::string root() const { return name_.empty() ? std::string() : root_; }

private:
    std::wstring target_;
    std::wstring name_;
    std::string root_;
};

TEST(DetectD2RInstallPath, AsksNothingOfADriveThatIsNotFixed) {
    // Under Wine a letter made for a folder has no root the system can reach; on Windows it is a
    // drive like subst's, as fixed as the drive that holds the folder.
    if (!test::runningUnderWine()) {
        GTEST_SKIP() << "a drive letter made for a folder is a fixed drive on Windows: run under "
                        "Wine only";
    }
    test::TempDir temp;
    ScopedDriveLetter drive(temp.path());
    ASSERT_FALSE(drive.root().empty());
    const std::vector<std::string> drives = logicalDrives();
    ASSERT_NE(std::find(drives.begin(), drives.end(), drive.root()), drives.end());
    ASSERT_NE(GetDriveTypeW(widen(drive.root()).c_str()), UINT{DRIVE_FIXED});

    test::FaultyFileSystem counting;
    {
        ScopedFileSystem swap(counting);
        (void)detectD2RInstallPath();
    }
    EXPECT_EQ(counting.calls(FsOp::Stat, drive.root()), 0);
    // The fixed drives are still scanned.
    EXPECT_GT(counting.calls(FsOp::Stat, "C:\\Games"), 0);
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

// A folder dialog that records what it is told and is cancelled when shown, registered in the
// place of the system's for the calling thread's apartment.
class RecordingDialog final : public IFileOpenDialog, public IClassFactory {
public:
    FILEOPENDIALOGOPTIONS options = 0;
    std::wstring title;
    int foldersSet = 0;
    bool shown = false;

    // IUnknown: a test object that outlives every reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
        } else if (IsEqualIID(riid, IID_IModalWindow) || IsEqualIID(riid, IID_IFileDialog) ||
                   IsEqualIID(riid, IID_IFileOpenDialog)) {
            *out = static_cast<IFileOpenDialog*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IClassFactory
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // What pickFolder uses.
    HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* out) override {
        *out = options;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS value) override {
        options = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR text) override {
        title = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override {
        ++foldersSet;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFolder(IShellItem*) override {
        ++foldersSet;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(HWND) override {
        shown = true;
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }

    // The rest is never called.
    HRESULT STDMETHODCALLTYPE SetFileTypes(UINT, const COMDLG_FILTERSPEC*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetResult(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ClearClientData() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSelectedItems(IShellItemArray**) override { return E_NOTIMPL; }
};

// The dialog leaves the process's current folder alone, so that a relative path typed into the
// target field later means what it meant before a folder was picked.
TEST(PickFolder, AsksForAFileSystemFolderAndLeavesTheCurrentFolder) {
    ComApartment com;
    ASSERT_OK(com.enter());
    test::TempDir temp;
    RecordingDialog dialog;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_FileOpenDialog, static_cast<IClassFactory*>(&dialog),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    auto choice = pickFolder(nullptr, "대상 폴더 선택", temp.path());
    CoRevokeClassObject(cookie);

    ASSERT_OK(choice);
    EXPECT_FALSE(choice->Chosen);
    EXPECT_TRUE(dialog.shown);
    const FILEOPENDIALOGOPTIONS wanted =
        FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    EXPECT_EQ(dialog.options & wanted, wanted);
    EXPECT_EQ(dialog.title, L"대상 폴더 선택");
    EXPECT_EQ(dialog.foldersSet, 2);
}

// Start-up: a drive without its medium (a card reader, a disc drive) fails the call that
// touched it instead of stopping the installer behind a system box. The error mode is read
// inside the running installer.
class StartUp : public test::InstallerWindow {};

TEST_F(StartUp, CriticalErrorsFailTheCallInsteadOfShowingABox) {
    const test::WindowDriver w = start();
    ASSERT_NE(w.main(), nullptr);
    const auto getErrorMode = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetErrorMode")));
    ASSERT_NE(getErrorMode, nullptr);
    // System libraries lie at the same address in every process.
    UniqueKernelHandle thread(CreateRemoteThread(processes_.back().handle(), nullptr, 0,
                                                 getErrorMode, nullptr, 0, nullptr));
    ASSERT_TRUE(thread) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    DWORD mode = 0;
    ASSERT_NE(GetExitCodeThread(thread.get(), &mode), 0);
    const DWORD wanted = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
    EXPECT_EQ(mode & wanted, wanted);
}

}  // namespace
}  // namespace trv
