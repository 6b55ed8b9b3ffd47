// The path rules against the system: Windows' full-path service, attributes of real folders
// and folder links made in a fresh temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fs.h"
#include "safety.h"
#include "support/dir_link_windows.h"
#include "support/platform_windows.h"
#include "support/temp_dir_windows.h"
#include "test_util.h"
#include "text_windows.h"
#include "win.h"

namespace trv {
namespace {

std::string currentFolder() {
    return narrow(std::filesystem::current_path().wstring());
}

// The short (8.3) form the system gives `path`; "" when it gives none.
std::string shortPathOf(const std::string& path) {
    wchar_t buffer[2048];
    const DWORD n = GetShortPathNameW(widen(path).c_str(), buffer, 2048);
    if (n == 0 || n >= 2048) return std::string();
    return narrow(std::wstring_view(buffer, n));
}

// A device name as a path's last element is the device on Windows 10 and Wine, not on Windows 11:
// the expectation is the system's own answer.
std::string deviceOr(const std::string& path, std::string device, std::string otherwise) {
    return test::fullPathIsDevice(path) ? std::move(device) : std::move(otherwise);
}

TEST(CanonicalPath, UsesTheFullPathServiceThenCleans) {
    struct Case {
        const char* in;
        std::string want;
    };
    const Case kCases[] = {
        {"C:\\a\\..\\b\\", "C:\\b"},
        {"C:/a/./b//c/", "C:\\a\\b\\c"},
        {"C:\\MiXeD\\Case", "C:\\MiXeD\\Case"},
        {"C:\\게임 모드\\x\\..\\y", "C:\\게임 모드\\y"},
        {"C:\\mods\\name. . ", "C:\\mods\\name"},
        {"C:\\x\\NUL", deviceOr("C:\\x\\NUL", "\\\\.\\NUL", "C:\\x\\NUL")},
        {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
        {"sub\\..\\x", cleanPath(currentFolder() + "\\x")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        auto abs = canonicalPath(c.in);
        ASSERT_OK(abs);
        EXPECT_EQ(*abs, c.want);
    }
}

// One folder has one name: the short names of a path's existing part become long, whatever
// follows them. The plain canonical path leaves them alone: it asks nothing of the disk.
TEST(CanonicalLongPath, ShortNamesBecomeLong) {
    test::TempDir dir;
    const std::string game = dir / "Diablo II Resurrected";
    const std::string mod = game + "\\mods\\내 모드 폴더";
    test::makeFolders(mod);
    test::makeFolders(dir / "a~b folder");
    const std::string shortMod = shortPathOf(mod);
    if (shortMod.empty() || shortMod == mod) GTEST_SKIP() << "no short names on this volume";
    const std::string shortGame = shortPathOf(game);
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    const Case kCases[] = {
        {"all short", shortMod, mod},
        {"short with a trailing separator", shortMod + "\\", mod},
        {"short, then long", shortGame + "\\mods\\내 모드 폴더", mod},
        {"a tail that does not exist yet", shortMod + "\\새 폴더\\x.json",
         mod + "\\새 폴더\\x.json"},
        {"a new name holding '~'", shortGame + "\\mods\\NEW~1\\x", game + "\\mods\\NEW~1\\x"},
        {"a short name that does not exist", dir / "NOSUCH~1\\x", dir / "NOSUCH~1\\x"},
        {"a long name holding '~'", dir / "a~b folder", dir / "a~b folder"},
        {"cleaned first", shortGame + "\\x\\..\\mods\\.", game + "\\mods"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto abs = canonicalLongPath(c.in);
        ASSERT_OK(abs);
        EXPECT_EQ(*abs, c.want);
    }
    auto inside = canonicalLongPath(shortMod + "\\data");
    ASSERT_OK(inside);
    EXPECT_TRUE(pathIsWithin(*inside, mod));
    auto plain = canonicalPath(shortMod);
    ASSERT_OK(plain);
    EXPECT_EQ(*plain, shortMod);
}

TEST(CanonicalPath, RefusesWhatTheServiceRefuses) {
    const std::string withNul("C:\\a\0b", 6);
    EXPECT_ERR_TEXT(canonicalPath(withNul), widenPath(withNul).error().message());
    // An empty path is no folder at all, never the current one.
    EXPECT_FALSE(canonicalPath("").ok());
}

TEST(SafeJoin, ChecksTheServicesRewritesAgainstTheRoot) {
    struct Case {
        const char* root;
        const char* rel;
        std::string want;  // or the error text
        bool ok;
    };
    const Case kCases[] = {
        {"C:\\mods\\M", "data/hd/a.json", "C:\\mods\\M\\data\\hd\\a.json", true},
        {"C:\\게임 모드\\M", "데이터/모드 x.json", "C:\\게임 모드\\M\\데이터\\모드 x.json", true},
        {"mods\\M", "a/b", cleanPath(currentFolder() + "\\mods\\M\\a\\b"), true},
        {"C:\\mods\\M", "a./b", "C:\\mods\\M\\a\\b", true},  // a trailing dot is dropped
        // Device names leave the root for the device's own namespace, where the system takes them
        // for devices.
        {"C:\\mods\\M", "CON",
         deviceOr("C:\\mods\\M\\CON", "path escapes root: CON", "C:\\mods\\M\\CON"),
         !test::fullPathIsDevice("C:\\mods\\M\\CON")},
        {"C:\\mods\\M", " data\\NUL",
         deviceOr("C:\\mods\\M\\data\\NUL", "path escapes root:  data\\NUL",
                  "C:\\mods\\M\\data\\NUL"),
         !test::fullPathIsDevice("C:\\mods\\M\\data\\NUL")},
        {"C:\\mods\\M", "a\\..\\..\\x", "path traversal is not allowed: a/../../x", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.root) + " + " + c.rel);
        auto joined = safeJoin(c.root, c.rel);
        if (c.ok) {
            ASSERT_OK(joined);
            EXPECT_EQ(*joined, c.want);
        } else {
            EXPECT_ERR_TEXT(joined, c.want);
        }
    }
    // Wine's service turns "..." into "..", which climbs out of the root: refused. Windows trims
    // the dots at an element's end: whatever it makes of the element, the joined path stays
    // under the root, or is refused.
    auto dots = safeJoin("C:\\mods\\M", ".../x");
    if (test::runningUnderWine()) {
        EXPECT_ERR_TEXT(dots, "path escapes root: .../x");
    } else if (dots) {
        EXPECT_TRUE(pathIsWithin(*dots, "C:\\mods\\M")) << *dots;
    }
}

TEST(PathIsWithin, ComparesCanonicalPaths) {
    const std::string cwd = currentFolder();
    struct Case {
        std::string child;
        std::string parent;
        bool want;
    };
    const Case kCases[] = {
        {"C:\\게임 모드\\M", "c:\\게임 모드\\m\\", true},
        {"C:\\게임 모드\\M\\x", "C:\\게임 모드\\M", true},
        {"C:\\게임 모드\\M2", "C:\\게임 모드\\M", false},
        {"Z:\\mods\\X", "C:\\mods\\X", false},
        {"C:\\mods\\X\\NUL", "C:\\mods\\X", !test::fullPathIsDevice("C:\\mods\\X\\NUL")},
        {"sub\\x", cwd, true},
        {cwd, "sub", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.child + " within " + c.parent);
        EXPECT_EQ(pathIsWithin(c.child, c.parent), c.want);
    }
}

TEST(ValidatePathRootSafe, JudgesTheCanonicalPath) {
    struct Case {
        const char* path;
        std::string wantError;  // "" when accepted
    };
    const Case kCases[] = {
        {"C:\\", "filesystem root is not allowed: C:\\"},
        {"Z:\\tmp\\..", "filesystem root is not allowed: Z:\\"},
        {"c:\\windows. ", "system directory is not allowed: c:\\windows"},
        {"C:\\Windows\\System32\\..", "system directory is not allowed: C:\\Windows"},
        {"\\\\?\\C:\\Windows", "system directory is not allowed: C:\\Windows"},
        {"\\\\?\\C:\\", "filesystem root is not allowed: C:\\"},
        {"\\??\\C:\\Windows", "device path is not allowed: \\??\\C:\\Windows"},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows",
         "device path is not allowed: \\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Windows"},
        {"\\\\.\\C:\\Games", "device path is not allowed: \\\\.\\C:\\Games"},
        {"C:\\Games\\NUL",
         deviceOr("C:\\Games\\NUL", "device path is not allowed: \\\\.\\NUL", "")},
        {"C:\\Windows\\System32", ""},
        {"D:\\Games\\Windows", ""},
        {"C:\\Program Files", ""},
        {"C:\\게임 모드", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        Status st = validatePathRootSafe(c.path);
        if (c.wantError.empty()) {
            EXPECT_OK(st);
        } else {
            EXPECT_ERR_TEXT(st, c.wantError);
        }
    }
}

// real\sub\file.txt, 게임 모드\, and two links to real: link and 게임 모드\연결.
class ReparseWalk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        test::makeFolders(dir / "real\\sub");
        test::makeFolders(dir / "게임 모드");
        test::writeFile(dir / "real\\sub\\file.txt", "x");
        ASSERT_OK(test::makeDirectoryLink(dir / "link", dir / "real"));
        ASSERT_OK(test::makeDirectoryLink(dir / "게임 모드\\연결", dir / "real"));
    }

    test::TempDir dir;
};

TEST_F(ReparseWalk, RefusesLinksOnTheWay) {
    struct Case {
        const char* name;
        std::string path;
        std::string wantError;  // "" when accepted
    };
    const Case kCases[] = {
        {"plain folders", dir / "real\\sub", ""},
        {"existing file", dir / "real\\sub\\file.txt", ""},
        {"only the first elements exist", dir / "real\\new\\deeper\\x.json", ""},
        {"a file used as a folder", dir / "real\\sub\\file.txt\\x", ""},
        {"through a link", dir / "link\\sub\\file.txt",
         "reparse/junction path is not allowed: " + (dir / "link")},
        {"the link itself", dir / "link",
         "reparse/junction path is not allowed: " + (dir / "link")},
        {"forward slashes", dir.path() + "/link/new",
         "reparse/junction path is not allowed: " + (dir / "link")},
        {"Korean names with a space", dir / "게임 모드\\연결\\sub",
         "reparse/junction path is not allowed: " + (dir / "게임 모드\\연결")},
        {"a name the system refuses", dir / "real\\a<b\\c",
         "GetFileAttributes failed for " + (dir / "real\\a<b") + ": " + systemErrorText(123)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Status st = validatePathNoReparse(c.path);
        if (c.wantError.empty()) {
            EXPECT_OK(st);
        } else {
            EXPECT_ERR_TEXT(st, c.wantError);
        }
    }
}

// Wine's links (Unix symbolic links) carry the reparse-point bit and no tag; the status calls
// take them for links, and nothing else.
TEST_F(ReparseWalk, StatusCallsTellLinksFromFoldersAndFiles) {
    FileSystem& files = platformFileSystem();
    struct Case {
        const char* name;
        std::string path;
        FileType want;
    };
    const Case kCases[] = {
        {"link", dir / "link", FileType::Symlink},
        {"Korean link", dir / "게임 모드\\연결", FileType::Symlink},
        {"folder", dir / "real", FileType::Directory},
        {"file", dir / "real\\sub\\file.txt", FileType::Regular},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto st = files.lstat(c.path);
        ASSERT_OK(st);
        EXPECT_EQ(st->type, c.want);
        auto tag = files.reparseTag(c.path);
        if (c.want == FileType::Symlink) {
            ASSERT_OK(tag);
            EXPECT_TRUE(reparseTagIsLink(*tag));
            EXPECT_EQ(st->reparseTag, *tag);
        } else {
            ASSERT_FALSE(tag.ok());
            EXPECT_EQ(tag.error().systemCode(), 4390u);  // ERROR_NOT_A_REPARSE_POINT
        }
    }
    // Followed, a link to a folder is a folder.
    auto followed = files.stat(dir / "link");
    ASSERT_OK(followed);
    EXPECT_EQ(followed->type, FileType::Directory);

    auto listed = files.listDirectory(dir.path());
    ASSERT_OK(listed);
    std::map<std::string, FileType> types;
    for (const DirEntry& e : *listed) types[e.name] = e.type;
    EXPECT_EQ(types, (std::map<std::string, FileType>{{"link", FileType::Symlink},
                                                      {"real", FileType::Directory},
                                                      {"게임 모드", FileType::Directory}}));

    auto missing = files.reparseTag(dir / "absent");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(isNotExist(missing.error()));
}

// The status of what a path names: a link followed, a device told from a file (also by a device
// name in a folder), the size and attribute word of a file, and the system's code when nothing
// is there.
TEST_F(ReparseWalk, StatusOfWhatAPathNames) {
    FileSystem& files = platformFileSystem();
    test::writeFile(dir / "real\\big.bin", std::string(70000, 'b'));
    ASSERT_TRUE(SetFileAttributesW(widen(dir / "real\\big.bin").c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    struct Case {
        const char* name;
        std::string path;
        FileType type;
        uint64_t size;
        uint32_t attributeBit;  // one bit the attribute word must have; 0: none checked
    };
    const Case kCases[] = {
        {"folder", dir / "real", FileType::Directory, 0, FILE_ATTRIBUTE_DIRECTORY},
        {"file", dir / "real\\sub\\file.txt", FileType::Regular, 1, 0},
        {"read-only file", dir / "real\\big.bin", FileType::Regular, 70000,
         FILE_ATTRIBUTE_READONLY},
        {"link to a folder", dir / "link", FileType::Directory, 0, FILE_ATTRIBUTE_DIRECTORY},
        {"file through a link", dir / "link\\sub\\file.txt", FileType::Regular, 1, 0},
        {"device", "\\\\.\\NUL", FileType::Other, 0, 0},
        {"device name in a folder", dir / "real\\NUL", FileType::Other, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto st = files.stat(c.path);
        ASSERT_OK(st);
        EXPECT_EQ(st->type, c.type);
        if (c.type != FileType::Directory) {
            EXPECT_EQ(st->size, c.size);
        }
        if (c.attributeBit != 0) {
            EXPECT_NE(st->attributes & c.attributeBit, 0u);
        }
    }
    SetFileAttributesW(widen(dir / "real\\big.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    for (const std::string& missing : {dir / "absent", dir / "absent\\deeper"}) {
        SCOPED_TRACE(missing);
        auto st = files.stat(missing);
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(isNotExist(st.error()));
        EXPECT_EQ(st.error().message().rfind("stat " + missing + ": ", 0), 0u)
            << st.error().message();
    }
}

TEST_F(ReparseWalk, AttributeFailureCarriesTheSystemCode) {
    Status st = validatePathNoReparse(dir / "real\\a<b");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().systemCode(), 123u);
}

}  // namespace
}  // namespace trv
