#pragma once
// Small helpers shared by the tests: result checks and reading fixture files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "error.h"
#include "support/fixtures.h"

namespace trv::test {

template <typename R>
::testing::AssertionResult isOk(const R& result) {
    if (result.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unexpected error: " << result.error().message();
}

template <typename R>
::testing::AssertionResult hasErrorText(const R& result, std::string_view want) {
    if (result.ok()) return ::testing::AssertionFailure() << "succeeded, expected: " << want;
    if (result.error().message() == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "error text\n  actual:   " << result.error().message() << "\n  expected: " << want;
}

/// The path of a file under the test data folder, e.g. testDataPath("units/a.json").
inline std::string testDataPath(std::string_view rel) {
    std::string path = testDataFolder();
    path += '/';
    path += rel;
    return path;
}

/// A path given as UTF-8 text, as the file-system library takes it on every platform. (A narrow
/// text would be read in the system's code page under Windows, so a checkout whose path holds
/// Korean letters could not be found.)
inline std::filesystem::path hostPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// The UTF-8 text of a path, with '/' separators.
inline std::string hostPathText(const std::filesystem::path& p) {
    const std::u8string text = p.generic_u8string();
    return std::string(text.begin(), text.end());
}

/// The bytes of the file at `path`; records a test failure and gives "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(hostPath(path), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return std::string();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace trv::test

#define EXPECT_OK(result) EXPECT_TRUE(::trv::test::isOk(result))
#define ASSERT_OK(result) ASSERT_TRUE(::trv::test::isOk(result))
#define EXPECT_ERR_TEXT(result, text) EXPECT_TRUE(::trv::test::hasErrorText((result), (text)))
#define ASSERT_ERR_TEXT(result, text) ASSERT_TRUE(::trv::test::hasErrorText((result), (text)))
