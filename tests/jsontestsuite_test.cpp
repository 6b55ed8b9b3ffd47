// The strict decoder on every whole text of the JSONTestSuite parsing cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "jsonc.h"
#include "test_util.h"

// The JSONTestSuite's test_parsing folder.
const std::string kSuite = trv::test::testDataPath("jsontestsuite/test_parsing");

namespace trv {
namespace {

// File name → content. The names are ASCII; the folder's path is the checkout's, in UTF-8.
const std::map<std::string, std::string>& suiteFiles() {
    // The folder is read once, on the first call, and later calls return the same map, so the
    // tests may hold references into it.
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> m;
        std::error_code ec;
        // The error_code forms keep a missing or unreadable folder from throwing. The loop just
        // ends, leaving the map empty or partial, and the file counts in AllFilesFound then show
        // the problem.
        for (std::filesystem::directory_iterator it(test::hostPath(kSuite), ec), end;
             !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            // Binary mode hands the decoder the exact bytes; newline translation on some platforms
            // would alter the cases.
            std::ifstream in(it->path(), std::ios::binary);
            m[test::hostPathText(it->path().filename())].assign(std::istreambuf_iterator<char>(in),
                                                                std::istreambuf_iterator<char>());
        }
        return m;
    }();
    return files;
}

// The map is ordered by key, so the names come back sorted. ImplementationDefinedCases relies on
// that order.
std::vector<std::string> namesWithPrefix(char prefix) {
    std::vector<std::string> names;
    for (const auto& [name, text] : suiteFiles()) {
        // The size check comes first so that both indexes are in range; it also demands at least
        // one character after the underscore.
        if (name.size() > 2 && name[0] == prefix && name[1] == '_') names.push_back(name);
    }
    return names;
}

// Without these counts, an empty folder would let the two loops below pass without decoding a
// single file.
TEST(JSONTestSuite, AllFilesFound) {
    EXPECT_EQ(namesWithPrefix('y').size(), 95u) << kSuite;
    EXPECT_EQ(namesWithPrefix('n').size(), 188u) << kSuite;
    EXPECT_EQ(namesWithPrefix('i').size(), 35u) << kSuite;
}

TEST(JSONTestSuite, AcceptsEveryMustAccept) {
    for (const std::string& name : namesWithPrefix('y')) {
        Result<JsonValue> r = decodeJSON(suiteFiles().at(name), true);
        // EXPECT lets the loop go on, so one run lists every refused file. The streamed message is
        // evaluated only on failure, when there is an error to read.
        EXPECT_TRUE(r.ok()) << name << ": " << r.error().message();
    }
}

// Only the refusal is checked, not its wording; exact messages are covered by the decoder's own
// tests.
TEST(JSONTestSuite, RefusesEveryMustRefuse) {
    for (const std::string& name : namesWithPrefix('n')) {
        EXPECT_FALSE(decodeJSON(suiteFiles().at(name), true).ok()) << name;
    }
}

TEST(JSONTestSuite, ImplementationDefinedCases) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // Numbers of any size keep their text; unpaired surrogate escapes and invalid UTF-8 in
    // texts read as U+FFFD; UTF-16 and a byte-order mark are not JSON text; 500 levels of
    // nesting are within the bound.
    const Case kCases[] = {
        {"i_number_double_huge_neg_exp.json", true},
        {"i_number_huge_exp.json", true},
        {"i_number_neg_int_huge_exp.json", true},
        {"i_number_pos_double_huge_exp.json", true},
        {"i_number_real_neg_overflow.json", true},
        {"i_number_real_pos_overflow.json", true},
        {"i_number_real_underflow.json", true},
        {"i_number_too_big_neg_int.json", true},
        {"i_number_too_big_pos_int.json", true},
        {"i_number_very_big_negative_int.json", true},
        {"i_object_key_lone_2nd_surrogate.json", true},
        {"i_string_1st_surrogate_but_2nd_missing.json", true},
        {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
        {"i_string_UTF-16LE_with_BOM.json", false},
        {"i_string_UTF-8_invalid_sequence.json", true},
        {"i_string_UTF8_surrogate_U+D800.json", true},
        {"i_string_incomplete_surrogate_and_escape_valid.json", true},
        {"i_string_incomplete_surrogate_pair.json", true},
        {"i_string_incomplete_surrogates_escape_valid.json", true},
        {"i_string_invalid_lonely_surrogate.json", true},
        {"i_string_invalid_surrogate.json", true},
        {"i_string_invalid_utf-8.json", true},
        {"i_string_inverted_surrogates_U+1D11E.json", true},
        {"i_string_iso_latin_1.json", true},
        {"i_string_lone_second_surrogate.json", true},
        {"i_string_lone_utf8_continuation_byte.json", true},
        {"i_string_not_in_unicode_range.json", true},
        {"i_string_overlong_sequence_2_bytes.json", true},
        {"i_string_overlong_sequence_6_bytes.json", true},
        {"i_string_overlong_sequence_6_bytes_null.json", true},
        {"i_string_truncated-utf-8.json", true},
        {"i_string_utf16BE_no_BOM.json", false},
        {"i_string_utf16LE_no_BOM.json", false},
        {"i_structure_500_nested_arrays.json", true},
        {"i_structure_UTF-8_BOM_empty_object.json", false},
    };
    // Collects the names in the table so that it can be compared with the folder at the end.
    std::vector<std::string> listed;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        listed.push_back(c.name);
        auto it = suiteFiles().find(c.name);
        // Must precede it->second, since a name absent from the folder yields the end iterator.
        ASSERT_NE(it, suiteFiles().end());
        EXPECT_EQ(decodeJSON(it->second, true).ok(), c.accepted);
    }
    // Brings the table into the map's key order, so rows may be written in any order.
    std::sort(listed.begin(), listed.end());
    // Comparing the complete lists catches an "i_" file that has no row here, which the loop above
    // could not notice. Adding such a file to the folder therefore needs a decision in the table
    // as well as a new count in AllFilesFound.
    EXPECT_EQ(namesWithPrefix('i'), listed);
}

}  // namespace
}  // namespace trv
