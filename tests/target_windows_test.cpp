#include "target.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backup.h"
#include "constants.h"
#include "fs.h"
#include "install.h"
#include "safety.h"
#include "support/dir_link_windows.h"
#include "support/faulty_fs.h"
#include "support/platform_windows.h"
#include "support/temp_dir_windows.h"
#include "target_lock.h"
#include "test_util.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

using test::makeFolders;
using test::TempDir;
using test::writeFile;

struct Roots {
    std::string mod, mpq, data;
};

void expectRoots(const Result<Target>& got, const std::string& selected, const Roots& want,
                 bool firstInstall) {
    ASSERT_OK(got);
    EXPECT_EQ(got->SelectedPath, selected);
    EXPECT_EQ(got->ModRoot, want.mod);
    EXPECT_EQ(got->MPQRoot, want.mpq);
    EXPECT_EQ(got->DataRoot, want.data);
    EXPECT_EQ(got->FirstInstall, firstInstall);
    EXPECT_EQ(got->TargetMode, "mod");
}

TEST(ResolveTarget, EveryLevelOfAModGivesTheSameRoots) {
    TempDir tmp;
    const std::string mod = tmp / "MyMod";
    makeFolders(mod + "\\MyMod.mpq\\data");
    const Roots want{mod, mod + "\\MyMod.mpq", mod + "\\MyMod.mpq\\data"};
    const std::string selections[] = {mod, mod + "\\MyMod.mpq", mod + "\\MyMod.mpq\\data",
                                      mod + "\\MyMod.mpq\\data\\"};
    for (const std::string& s : selections) {
        SCOPED_TRACE(s);
        expectRoots(ResolveTarget(s, false), want.mod == s ? s : cleanPath(s), want, false);
        // Pasted in the extended form, it is the same folder.
        expectRoots(ResolveTarget("\\\\?\\" + s, false), cleanPath(s), want, false);
    }
}

// The short (8.3) form the system gives `path`; "" when it gives none.
std::string shortPathOf(const std::string& path) {
    wchar_t buffer[2048];
    const DWORD n = GetShortPathNameW(widen(path).c_str(), buffer, 2048);
    if (n == 0 || n >= 2048) return std::string();
    return narrow(std::wstring_view(buffer, n));
}

// A target typed in its short (8.3) form is the target of its long form: the same roots, the
// same per-target mutex, the same backups, the same overlap with the installer.
TEST(ResolveTarget, AShortNameIsTheSameTarget) {
    TempDir tmp;
    const std::string mod = tmp / "Diablo II Resurrected\\mods\\My Long Mod";
    const Roots want{mod, mod + "\\My Long Mod.mpq", mod + "\\My Long Mod.mpq\\data"};
    makeFolders(want.data);
    const std::string shortMod = shortPathOf(mod);
    const std::string shortData = shortPathOf(want.data);
    if (shortMod.empty() || shortMod == mod) {
        GTEST_SKIP() << "this volume makes no 8.3 short names"
                     << (test::runningUnderWine()
                             ? " (Wine makes none)"
                             : " (NTFS with 8.3 names turned off, or not NTFS)");
    }

    auto byLong = ResolveTarget(mod, false);
    ASSERT_OK(byLong);
    for (const std::string& typed : {shortMod, shortData, shortMod + "\\"}) {
        SCOPED_TRACE(typed);
        auto byShort = ResolveTarget(typed, false);
        expectRoots(byShort, typed == shortData ? want.data : mod, want, false);
        ASSERT_OK(byShort);
        EXPECT_EQ(targetMutexName(byShort->DataRoot), targetMutexName(byLong->DataRoot));

        // A backup of the long form is a backup of this target, and one that recorded the
        // short form is a backup of the long one.
        BackupManifest m;
        m.InstallerFamilyID = std::string(InstallerFamily);
        m.DataRoot = want.data;
        m.MPQRoot = want.mpq;
        EXPECT_OK(validateBackupTargetMatch(m, *byShort));
        m.DataRoot = shortData;
        m.MPQRoot = shortPathOf(want.mpq);
        EXPECT_OK(validateBackupTargetMatch(m, *byLong));

        // The installer started from the mod folder by its short name: the program names its
        // own folder in the long form (canonicalLongPath at start).
        auto installerFolder = canonicalLongPath(shortMod);
        ASSERT_OK(installerFolder);
        EXPECT_ERR_TEXT(ValidateSourceTargetSeparate(*installerFolder, *byLong),
                        "source and target paths overlap; choose a separate target");
        EXPECT_ERR_TEXT(ValidateSourceTargetSeparate(mod, *byShort),
                        "source and target paths overlap; choose a separate target");
    }
}

TEST(ResolveTarget, LetterCaseOfMpqAndDataIsIgnoredAndKept) {
    TempDir tmp;
    const std::string mod = tmp / "MyMod";
    makeFolders(mod + "\\MyMod.MPQ\\DATA");
    const Roots want{mod, mod + "\\MyMod.MPQ", mod + "\\MyMod.MPQ\\DATA"};
    expectRoots(ResolveTarget(mod + "\\MyMod.MPQ\\DATA", false), mod + "\\MyMod.MPQ\\DATA", want,
                false);
    // A data folder the program names itself is written as "data".
    expectRoots(ResolveTarget(mod + "\\MyMod.MPQ", false), mod + "\\MyMod.MPQ",
                Roots{mod, mod + "\\MyMod.MPQ", mod + "\\MyMod.MPQ\\data"}, false);
    // The preferred folder is named with ".mpq"; a lookup of it ignores the case on disk.
    auto byMod = ResolveTarget(mod, false);
    ASSERT_OK(byMod);
    EXPECT_TRUE(pathEqual(byMod->DataRoot, want.data));
}

TEST(ResolveTarget, BlanksAroundTheTextAndKoreanNamesWithSpaces) {
    TempDir tmp;
    const std::string mod = tmp / "내 모드 폴더";
    makeFolders(mod + "\\내 모드 폴더.mpq\\data");
    const Roots want{mod, mod + "\\내 모드 폴더.mpq", mod + "\\내 모드 폴더.mpq\\data"};
    expectRoots(ResolveTarget("  \t" + mod + " \r\n", false), mod, want, false);
}

// A path copied with Explorer's "경로로 복사" comes in double quotes: one pair around the whole
// text is no part of the path. A quote anywhere else, or another character that Windows allows
// in no name, fails where the path is looked up, with Windows' code for it, by which the window
// finds what to say.
TEST(ResolveTarget, QuotesAroundAPastedPathAndCharactersNoNameMayHold) {
    TempDir tmp;
    const std::string mod = tmp / "내 모드 폴더";
    makeFolders(mod + "\\내 모드 폴더.mpq\\data");
    const Roots want{mod, mod + "\\내 모드 폴더.mpq", mod + "\\내 모드 폴더.mpq\\data"};
    expectRoots(ResolveTarget("\"" + mod + "\"", false), mod, want, false);
    expectRoots(ResolveTarget(" \"" + mod + "\"\r\n", false), mod, want, false);
    expectRoots(
        ResolveTarget("\"" + tmp.path() + "\"", true), tmp.path(),
        Roots{tmp / "Toravin", tmp / "Toravin\\Toravin.mpq", tmp / "Toravin\\Toravin.mpq\\data"},
        true);

    const std::string kCases[] = {
        "\"" + mod,    mod + "\"",    "\"" + mod + "\"\"", mod + "\\a\"b", mod + "\\a*b",
        mod + "\\a?b", mod + "\\a<b", mod + "\\a>b",       mod + "\\a|b",
    };
    for (const std::string& typed : kCases) {
        SCOPED_TRACE(typed);
        auto got = ResolveTarget(typed, false);
        ASSERT_FALSE(got.ok());
        // ERROR_INVALID_NAME; Windows may find a path malformed before it looks at a name
        // (ERROR_BAD_PATHNAME).
        const uint32_t code = got.error().systemCode();
        if (test::runningUnderWine()) {
            EXPECT_EQ(code, 123u) << got.error().message();
        } else {
            EXPECT_TRUE(code == 123 || code == 161) << code << ": " << got.error().message();
        }
    }
}

TEST(ResolveTarget, ModFolderChildren) {
    TempDir tmp;
    const std::string mod = tmp / "M";
    makeFolders(mod + "\\Only.mpq\\data");
    makeFolders(mod + "\\notes");
    writeFile(mod + "\\file.mpq", "x");
    expectRoots(ResolveTarget(mod, false), mod,
                Roots{mod, mod + "\\Only.mpq", mod + "\\Only.mpq\\data"}, false);

    makeFolders(mod + "\\Other.mpq\\data");
    EXPECT_ERR_TEXT(
        ResolveTarget(mod, false),
        "multiple .mpq children found; select the intended .mpq or data folder directly");

    // The folder named after the mod wins over any number of others.
    makeFolders(mod + "\\M.mpq\\data");
    expectRoots(ResolveTarget(mod, false), mod, Roots{mod, mod + "\\M.mpq", mod + "\\M.mpq\\data"},
                false);
}

TEST(ResolveTarget, Refusals) {
    TempDir tmp;
    makeFolders(tmp / "game\\Data");
    makeFolders(tmp / "onlyfile");
    writeFile(tmp / "onlyfile\\X.mpq", "not a folder");
    makeFolders(tmp / "nodata\\nodata.mpq");
    makeFolders(tmp / "single\\S.mpq");
    makeFolders(tmp / "bare.mpq");
    writeFile(tmp / "plain.txt", "x");

    struct Case {
        const char* name;
        std::string selected;
        std::string want;
    };
    const Case kCases[] = {
        {"blank", " \t ", "대상 폴더를 선택하세요"},
        {"empty", "", "대상 폴더를 선택하세요"},
        {"volume root", "C:\\", "unsafe selected path: filesystem root is not allowed: C:\\"},
        {"windows folder", "c:\\Windows",
         "unsafe selected path: system directory is not allowed: c:\\Windows"},
        {"extended volume root", "\\\\?\\C:\\",
         "unsafe selected path: filesystem root is not allowed: C:\\"},
        {"extended windows folder", "\\\\?\\C:\\windows",
         "unsafe selected path: system directory is not allowed: C:\\windows"},
        {"volume device", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows",
         "unsafe selected path: device path is not allowed: "
         "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows"},
        {"NT path", "\\??\\" + tmp / "game",
         "unsafe selected path: device path is not allowed: \\??\\" + tmp / "game"},
        {"local device", "\\\\.\\" + tmp / "game",
         "unsafe selected path: device path is not allowed: \\\\.\\" + tmp / "game"},
        // A device where the system takes the name for one (Windows 10, Wine), else a folder
        // that is not there (Windows 11).
        {"a device name", tmp / "game\\NUL",
         test::fullPathIsDevice(tmp / "game\\NUL")
             ? "unsafe selected path: device path is not allowed: \\\\.\\NUL"
             : "selected folder does not exist: " + tmp / "game\\NUL"},
        {"missing folder", tmp / "absent", "selected folder does not exist: " + tmp / "absent"},
        {"a file", tmp / "plain.txt", "selected folder does not exist: " + tmp / "plain.txt"},
        {"game data folder", tmp / "game\\Data",
         "selected data folder parent is not .mpq: " + tmp / "game"},
        {"file named X.mpq", tmp / "onlyfile",
         "no .mpq child found under mod root: " + tmp / "onlyfile"},
        {"preferred mpq without data", tmp / "nodata",
         "data folder not found: " + tmp / "nodata\\nodata.mpq\\data"},
        {"single mpq without data", tmp / "single",
         "data folder not found: " + tmp / "single\\S.mpq\\data"},
        {"mpq without data", tmp / "bare.mpq",
         "data folder not found under selected .mpq: " + tmp / "bare.mpq\\data"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ResolveTarget(c.selected, false);
        EXPECT_ERR_TEXT(got, c.want);
    }
}

TEST(ResolveTarget, FirstInstallCreatesNothingAndFinishesOnlyItsOwnLeftover) {
    TempDir tmp;
    const std::string games = tmp / "게임 모드";
    makeFolders(games);
    const std::string mod = games + "\\Toravin";
    expectRoots(ResolveTarget(games, true), games,
                Roots{mod, mod + "\\Toravin.mpq", mod + "\\Toravin.mpq\\data"}, true);
    EXPECT_FALSE(test::pathExists(mod));

    // The selection's own name does not matter: a data folder is taken as the parent.
    makeFolders(tmp / "x.mpq\\data");
    auto inData = ResolveTarget(tmp / "x.mpq\\data", true);
    ASSERT_OK(inData);
    EXPECT_EQ(inData->ModRoot, tmp / "x.mpq\\data\\Toravin");

    // A Toravin that is not what an interrupted first install leaves is not the installer's.
    const std::string data = "Toravin\\Toravin.mpq\\data\\";
    const std::string unit = data + "hd\\objects\\destructibles\\ice_cave_evil_urn.json";
    const std::string beam = data + "hd\\vfx\\colorlight\\red2.texture";
    const struct {
        const char* what;
        std::vector<std::string> files;  // a trailing backslash makes a folder
        bool resumed;
    } cases[] = {
        {"a file named Toravin", {"Toravin"}, false},
        {"a file of the user's inside", {"Toravin\\notes.txt"}, false},
        {"a finished first install", {unit, beam, "Toravin\\Toravin.mpq\\modinfo.json"}, false},
        {"another folder under data", {data + "hd\\other\\"}, false},
        {"an empty folder", {"Toravin\\"}, true},
        {"written files and a swap file",
         {beam, unit + ".trv_installer_tmp",
          "Toravin\\Toravin.mpq\\modinfo.json.trv_installer_tmp"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        for (const std::string& f : c.files) {
            if (f.back() == '\\') {
                makeFolders(other / f.substr(0, f.size() - 1));
            } else {
                writeFile(other / f, "x");
            }
        }
        if (c.resumed) {
            const std::string resumed = other / "Toravin";
            expectRoots(ResolveTarget(other.path(), true), other.path(),
                        Roots{resumed, resumed + "\\Toravin.mpq", resumed + "\\Toravin.mpq\\data"},
                        true);
        } else {
            EXPECT_ERR_TEXT(ResolveTarget(other.path(), true),
                            "first-install target already exists: " + other / "Toravin" +
                                "; use normal install");
        }
    }
    TempDir linked;
    makeFolders(linked / "elsewhere");
    makeFolders(linked / "Toravin");
    ASSERT_OK(test::makeDirectoryLink(linked / "Toravin\\Toravin.mpq", linked / "elsewhere"));
    EXPECT_ERR_TEXT(
        ResolveTarget(linked.path(), true),
        "first-install target already exists: " + linked / "Toravin" + "; use normal install");
}

TEST(ResolveTarget, PathThroughALinkedFolderIsRefusedNamingTheLink) {
    TempDir tmp;
    makeFolders(tmp / "real\\MyMod\\MyMod.mpq\\data");
    ASSERT_OK(test::makeDirectoryLink(tmp / "link", tmp / "real"));
    const std::string want = "reparse/junction path is not allowed: " + tmp / "link";
    EXPECT_ERR_TEXT(ResolveTarget(tmp / "link\\MyMod", false), want);
    EXPECT_ERR_TEXT(ResolveTarget(tmp / "link\\MyMod\\MyMod.mpq\\data", false), want);
    EXPECT_ERR_TEXT(ResolveTarget(tmp / "link", true), want);
}

TEST(ResolveTarget, LinkedMpqChildIsAFolderAndIsRefused) {
    TempDir tmp;
    makeFolders(tmp / "elsewhere\\B.mpq\\data");
    const std::string mod = tmp / "M";
    makeFolders(mod);
    ASSERT_OK(test::makeDirectoryLink(mod + "\\B.mpq", tmp / "elsewhere\\B.mpq"));
    EXPECT_ERR_TEXT(ResolveTarget(mod, false),
                    "reparse/junction path is not allowed: " + mod + "\\B.mpq");

    // A linked folder beside a real one makes the choice ambiguous.
    makeFolders(mod + "\\A.mpq\\data");
    EXPECT_ERR_TEXT(
        ResolveTarget(mod, false),
        "multiple .mpq children found; select the intended .mpq or data folder directly");
}

// Reports a chosen status for one path followed through its link; Wine lists neither links to
// files nor dangling links as reparse points, Windows does.
class LinkTargetFileSystem final : public test::FaultyFileSystem {
public:
    LinkTargetFileSystem(std::string link, Result<FileStatus> target)
        : link_(std::move(link)), target_(std::move(target)) {}
    Result<FileStatus> stat(const std::string& path) override {
        if (path == link_) return target_;
        return FaultyFileSystem::stat(path);
    }

private:
    std::string link_;
    Result<FileStatus> target_;
};

TEST(ResolveTarget, LinkedMpqChildThatIsNoFolder) {
    TempDir tmp;
    makeFolders(tmp / "elsewhere");
    const std::string mod = tmp / "M";
    makeFolders(mod + "\\A.mpq\\data");
    const std::string link = mod + "\\B.mpq";
    ASSERT_OK(test::makeDirectoryLink(link, tmp / "elsewhere"));

    FileStatus file;
    file.type = FileType::Regular;
    file.size = 3;
    file.attributes = 0x20;
    struct Case {
        const char* name;
        Result<FileStatus> target;
        std::string wantError;  // empty: A.mpq is taken
    };
    const Case kCases[] = {
        {"link to a file", file, ""},
        {"dangling link", Error("stat " + link + ": not found", kErrorFileNotFound), ""},
        {"link that cannot be followed", Error("stat " + link + ": denied", kErrorAccessDenied),
         "stat " + link + ": denied"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LinkTargetFileSystem seam(link, c.target);
        ScopedFileSystem scoped(seam);
        auto got = ResolveTarget(mod, false);
        if (c.wantError.empty()) {
            expectRoots(got, mod, Roots{mod, mod + "\\A.mpq", mod + "\\A.mpq\\data"}, false);
        } else {
            EXPECT_ERR_TEXT(got, c.wantError);
        }
    }
}

TEST(ValidateSourceTargetSeparate, OverlapInEitherDirectionIgnoringCase) {
    TempDir tmp;
    Target t;
    t.DataRoot = tmp / "Mods\\M\\M.mpq\\data";
    struct Case {
        const char* name;
        std::string source;
        bool overlaps;
    };
    const Case kCases[] = {
        {"same folder", t.DataRoot, true},
        {"same folder other case", tmp / "MODS\\m\\m.MPQ\\DATA", true},
        {"source inside data", t.DataRoot + "\\installer", true},
        {"data inside source", tmp / "mods", true},
        {"sibling with the same prefix", tmp / "Mods\\M\\M.mpq\\data2", false},
        {"separate", tmp / "Installer", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Status st = ValidateSourceTargetSeparate(c.source, t);
        if (c.overlaps) {
            EXPECT_ERR_TEXT(st, "source and target paths overlap; choose a separate target");
        } else {
            EXPECT_OK(st);
        }
    }
}

}  // namespace
}  // namespace trv
