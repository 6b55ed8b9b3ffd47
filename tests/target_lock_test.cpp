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
