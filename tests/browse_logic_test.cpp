#include "browse_logic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fs.h"
#include "safety.h"
#include "support/stub_fs.h"

namespace trv {
namespace {

// Folders and files by exact path; relative paths resolve against C:\cwd.
class FolderFs final : public test::StubFileSystem {
public:
    FolderFs() : StubFileSystem("not used when choosing a start folder") {}

    std::map<std::string, FileType> entries;

    Result<FileStatus> stat(const std::string& path) override {
        auto it = entries.find(path);
        if (it == entries.end()) return Error("not found: " + path, kErrorFileNotFound);
        return FileStatus{it->second, 0, 0};
    }
    Result<std::string> fullPath(const std::string& path) override {
        return isAbsolutePath(path) ? path : "C:\\cwd\\" + path;
    }
};

TEST(ChooseBrowseStart, PrefersTheFieldThenTheGamesModsThenTheGame) {
    constexpr FileType D = FileType::Directory;
    constexpr FileType F = FileType::Regular;
    struct Case {
        const char* name;
        std::map<std::string, FileType> entries;
        const char* input;
        const char* game;
        const char* want;
    };
    const std::map<std::string, FileType> kGameWithMods = {
        {"C:\\Target", D}, {"C:\\D2R", D}, {"C:\\D2R\\mods", D}, {"rel\\dir", D}};
    const Case kCases[] = {
        {"field wins over a detected game", kGameWithMods, "C:\\Target", "C:\\D2R", "C:\\Target"},
        {"field is trimmed and cleaned", kGameWithMods, "  C:\\Target\t", "", "C:\\Target"},
        {"relative field made absolute", kGameWithMods, "rel\\dir", "", "C:\\cwd\\rel\\dir"},
        {"missing field falls back to mods", kGameWithMods, "C:\\Gone", "C:\\D2R", "C:\\D2R\\mods"},
        {"field naming a file falls back",
         {{"C:\\a.txt", F}, {"C:\\D2R", D}, {"C:\\D2R\\mods", D}},
         "C:\\a.txt",
         "C:\\D2R",
         "C:\\D2R\\mods"},
        {"blank field falls back", kGameWithMods, "   ", " C:\\D2R ", "C:\\D2R\\mods"},
        {"game without mods", {{"C:\\D2R", D}}, "", "C:\\D2R", "C:\\D2R"},
        {"mods that is a file", {{"C:\\D2R", D}, {"C:\\D2R\\mods", F}}, "", "C:\\D2R", "C:\\D2R"},
        {"game given with blanks", {{"C:\\D2R", D}}, "", "  C:\\D2R  ", "C:\\D2R"},
        {"game that is gone", {}, "", "C:\\D2R", ""},
        {"game that is a file", {{"C:\\D2R", F}}, "", "C:\\D2R", ""},
        {"nothing at all", {}, "", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FolderFs folders;
        folders.entries = c.entries;
        ScopedFileSystem swap(folders);
        EXPECT_EQ(chooseBrowseStart(c.input, c.game), c.want);
    }
}

}  // namespace
}  // namespace trv
