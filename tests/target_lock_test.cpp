#include "target_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "constants.h"

namespace trv {
namespace {

TEST(TargetMutexName, IsThePrefixAnd24LowerCaseHexDigits) {
    for (const char* root : {"", "C:\\Games\\D2R\\mods\\M\\M.mpq\\data", "Z:\\설치 폴더\\data"}) {
        SCOPED_TRACE(root);
        const std::string name = targetMutexName(root);
        ASSERT_EQ(name.size(), 52u);
        EXPECT_EQ(name.substr(0, 28), TargetMutexPrefix);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 28), std::string::npos);
    }
}

// Names computed outside the program (SHA-256 of the lower-cased UTF-8 path): any installer
// that derives names by the same rule must meet these.
TEST(TargetMutexName, KnownAnswers) {
    struct Case {
        const char* root;
        const char* name;
    };
    const Case kCases[] = {
        {"C:\\Games\\Mods\\M\\M.mpq\\data",
         "Local\\Toravin.D2RDataTarget.0e1dc160811e9ab8fcc39230"},
        {"C:\\Games\\Mods\\Ä\\Ä.mpq\\data",
         "Local\\Toravin.D2RDataTarget.f54be1f6181c169c95bdd911"},
        {"Z:\\설치 폴더\\data", "Local\\Toravin.D2RDataTarget.18a81940b786239dc59df593"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.root);
        EXPECT_EQ(targetMutexName(c.root), c.name);
    }
}

TEST(TargetMutexName, IgnoresCaseAndSeparatorKindOnly) {
    const std::string base = targetMutexName("C:\\Games\\Mods\\Ä\\Ä.mpq\\data");
    struct Case {
        const char* name;
        const char* root;
        bool same;
    };
    const Case kCases[] = {
        {"ASCII case", "c:\\GAMES\\mods\\Ä\\Ä.mpq\\DATA", true},
        {"non-ASCII case", "C:\\Games\\Mods\\ä\\ä.mpq\\data", true},
        {"forward slashes", "C:/Games/Mods/Ä/Ä.mpq/data", true},
        {"mixed separators", "C:\\Games/Mods\\Ä/Ä.mpq\\data", true},
        {"trailing separator", "C:\\Games\\Mods\\Ä\\Ä.mpq\\data\\", false},
        {"dot component", "C:\\Games\\Mods\\.\\Ä\\Ä.mpq\\data", false},
        {"another folder", "C:\\Games\\Mods\\Ä\\Ä.mpq\\data2", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(targetMutexName(c.root) == base, c.same);
    }
}

}  // namespace
}  // namespace trv
