#include "text_windows.h"

#include <gtest/gtest.h>

namespace trv {
namespace {

TEST(TextWindows, RoundTripsKoreanAndAstralText) {
    const std::string samples[] = {"", "C:\\Games\\모드 폴더\\x.json", "\xF0\x9F\x92\x80 skull"};
    for (const std::string& s : samples) {
        SCOPED_TRACE(s);
        EXPECT_EQ(narrow(widen(s)), s);
    }
    EXPECT_EQ(widen("모드"), std::wstring(L"\uBAA8\uB4DC"));
}

TEST(TextWindows, InvalidUTF8BecomesReplacementCharacter) {
    EXPECT_EQ(widen("a\xFF"
                    "b"),
              std::wstring(L"a\uFFFDb"));
}

TEST(TextWindows, PathWithNulIsRefused) {
    auto r = widenPath(std::string("C:\\a\0b", 6));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(widenPath("C:\\a").value(), std::wstring(L"C:\\a"));
}

// A file call gets the ordinary form up to 247 units and, from 248 on, the extended form of
// what Windows reads the ordinary form as (against the current folder, trailing dots and blanks
// dropped). Texts read as texts keep the ordinary form at any length.
TEST(TextWindows, LongPathsReachFileCallsInTheExtendedForm) {
    const std::wstring current = fullPathName(L".").value();
    const std::string folder247 = "C:\\" + std::string(244, 'a');
    const std::string folder248 = "C:\\" + std::string(245, 'a');
    const std::string name = "\\설치기\\모드";
    struct Case {
        const char* name;
        std::string in;
        std::wstring want;
    };
    const Case kCases[] = {
        {"247", folder247, widen(folder247)},
        {"248", folder248, L"\\\\?\\" + widen(folder248)},
        {"Korean", folder248 + name, L"\\\\?\\" + widen(folder248 + name)},
        {"cleaned", folder248 + "\\x\\..\\y/", L"\\\\?\\" + widen(folder248 + "\\y\\")},
        {"trailing dot and blank", folder248 + "\\y. .", L"\\\\?\\" + widen(folder248 + "\\y")},
        {"network", "\\\\server\\share\\" + std::string(240, 'a'),
         L"\\\\?\\UNC\\server\\share\\" + std::wstring(240, L'a')},
        {"relative", std::string(250, 'r'), L"\\\\?\\" + current + L"\\" + std::wstring(250, L'r')},
        {"extended", "\\\\?\\" + folder248 + "\\y.", L"\\\\?\\" + widen(folder248 + "\\y.")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(widenPath(c.in).value(), c.want);
        EXPECT_EQ(widenPathText(c.in).value(), widen(c.in));
    }

    // The full-path service grows its buffer to any length and keeps the ordinary form.
    const std::wstring deep = L"C:\\" + std::wstring(300, L'd') + L"\\x\\..\\y";
    EXPECT_EQ(fullPathName(deep).value(), L"C:\\" + std::wstring(300, L'd') + L"\\y");
    EXPECT_FALSE(widenPathText(std::string("C:\\a\0b", 6)).ok());
}

TEST(TextWindows, SystemErrorTextIsWindowsOwnWords) {
    EXPECT_FALSE(systemErrorText(2).empty());
    EXPECT_NE(systemErrorText(2).back(), '\n');
}

}  // namespace
}  // namespace trv
