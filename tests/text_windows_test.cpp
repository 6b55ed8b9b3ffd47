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

TEST(TextWindows, SystemErrorTextIsWindowsOwnWords) {
    EXPECT_FALSE(systemErrorText(2).empty());
    EXPECT_NE(systemErrorText(2).back(), '\n');
}

}  // namespace
}  // namespace trv
