#include "util.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "jsonc.h"

namespace trv {
namespace {

using namespace std::string_literals;

// Accepts text that is not a number: num("1.") can be built, and the error comes only when
// marshalJSON or cloneMap processes it.
JsonValue num(const char* text) {
    return JsonValue::numberText(text);
}
JsonValue str(std::string s) {
    return JsonValue::string(std::move(s));
}

TEST(MarshalJSON, WritesTheOutputFormByteForByte) {
    // Keys are listed backwards at both levels (c, b, a and e, d), so the expected text shows that
    // the writer's output is sorted inside nested objects too. Each level adds two spaces, which
    // puts the innermost 1 behind six, while empty containers stay on one line.
    const JsonObject v{
        {"c", JsonValue(JsonObject{{"e", JsonValue(JsonArray{})}, {"d", JsonValue(JsonObject{})}})},
        {"b", JsonValue(JsonArray{JsonValue::boolean(true), JsonValue::null(), str("x"),
                                  JsonValue(JsonArray{num("1")})})},
        {"a", num("1")},
    };
    Result<std::string> out = marshalJSON(v);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(*out,
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    true,\n"
              "    null,\n"
              "    \"x\",\n"
              "    [\n"
              "      1\n"
              "    ]\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"d\": {},\n"
              "    \"e\": []\n"
              "  }\n"
              "}\n");
}

TEST(MarshalJSON, Values) {
    struct Case {
        const char* name;
        JsonValue v;
        std::string out;
    };
    // Byte order puts the empty key first, then Z (0x5A) before a (0x61), and the key starting
    // with byte C3 last, so bytes must compare as unsigned. Going through a double would turn 1.50
    // into 1.5 and could not hold 18446744073709551615 exactly.
    const Case kCases[] = {
        {"empty object", JsonValue(JsonObject{}), "{}\n"},
        {"empty array", JsonValue(JsonArray{}), "[]\n"},
        {"null", JsonValue::null(), "null\n"},
        {"booleans", JsonValue(JsonArray{JsonValue::boolean(false), JsonValue::boolean(true)}),
         "[\n  false,\n  true\n]\n"},
        {"keys in byte order",
         JsonValue(JsonObject{{"b", num("2")},
                              {"a", num("1")},
                              {"\xC3\xA9", num("4")},
                              {"Z", num("0")},
                              {"", num("5")}}),
         "{\n  \"\": 5,\n  \"Z\": 0,\n  \"a\": 1,\n  \"b\": 2,\n  \"\xC3\xA9\": 4\n}\n"},
        {"keys are escaped too", JsonValue(JsonObject{{"<k>\n", num("1")}}),
         "{\n  \"\\u003ck\\u003e\\n\": 1\n}\n"},
        {"number texts unchanged",
         JsonValue(JsonArray{num("1.50"), num("-0"), num("1e3"), num("4294967295"),
                             num("0.3826834"), num("2E+07")}),
         "[\n  1.50,\n  -0,\n  1e3,\n  4294967295,\n  0.3826834,\n  2E+07\n]\n"},
        {"whole number set by the program", JsonValue::number(18446744073709551615ull),
         "18446744073709551615\n"},
        {"nested empties in an array",
         JsonValue(JsonArray{JsonValue(JsonObject{}), JsonValue(JsonArray{})}),
         "[\n  {},\n  []\n]\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<std::string> out = marshalJSON(c.v);
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(*out, c.out);
    }
}

TEST(MarshalJSON, StringEscapes) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;  // without the final line feed
    };
    const Case kCases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"short control escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls in lower-case hex", "\x01\x0b\x1f"s + "\0"s,
         R"("\u0001\u000b\u001f\u0000")"},
        {"HTML characters", "<&>", R"("\u003c\u0026\u003e")"},
        {"slash and DEL as themselves", "/\x7F", "\"/\x7F\""},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"neighbours of the separators as themselves", "\xE2\x80\xA7\xE2\x80\xAA",
         "\"\xE2\x80\xA7\xE2\x80\xAA\""},
        {"Korean as itself", "\xED\x95\x9C\xEA\xB8\x80", "\"\xED\x95\x9C\xEA\xB8\x80\""},
        {"four-byte character as itself", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"real U+FFFD as itself", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"invalid byte",
         "a\xFF"
         "b",
         R"("a\ufffdb")"},
        {"truncated sequence: one per byte", "\xE2\x82", R"("\ufffd\ufffd")"},
        {"overlong form: one per byte", "\xC0\xAF", R"("\ufffd\ufffd")"},
        {"encoded surrogate: one per byte", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"valid character after a bad lead byte", "\xE2\xC3\xA9", "\"\\ufffd\xC3\xA9\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<std::string> out = marshalJSON(str(c.in));
        ASSERT_TRUE(out.ok()) << out.error().message();
        EXPECT_EQ(*out, c.out + "\n");
    }
}

TEST(MarshalJSON, RefusesWhatCannotBeReadBack) {
    struct Case {
        const char* name;
        JsonValue v;
        std::string message;
    };
    JsonValue deep = JsonValue(JsonArray{});
    // One array exists before the loop, which wraps it MaxJsonDepth times, so the result is one
    // level over the limit: 513 for a limit of 512. The row name and the message below spell these
    // numbers out and must change with the constant.
    for (std::size_t i = 1; i < MaxJsonDepth + 1; ++i) deep = JsonValue(JsonArray{deep});
    const Case kCases[] = {
        {"number text that is not a number", JsonValue(JsonObject{{"a", num("1.")}}),
         "invalid JSON number literal \"1.\""},
        {"empty number text", JsonValue(JsonArray{num("")}), "invalid JSON number literal \"\""},
        {"number text with a leading plus", num("+1"), "invalid JSON number literal \"+1\""},
        {"513 nested arrays", deep, "JSON value nested deeper than 512 arrays and objects"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<std::string> out = marshalJSON(c.v);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().message(), c.message);
    }
    // One level less is written, and the decoder reads it back.
    Result<std::string> ok = marshalJSON(deep.asArray()[0]);
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    // The limit itself is allowed, and on both sides: if the writer accepted a level more than the
    // decoder, it could produce text that cannot be loaded again.
    EXPECT_TRUE(decodeJSON(*ok, true).ok());
}

TEST(CloneMap, IndependentCopyWithNumbersAsText) {
    JsonObject src{
        {"id", JsonValue::number(4294967296ull)},
        {"f", num("1.50")},
        {"list", JsonValue(JsonArray{JsonValue(JsonObject{{"k", str("v")}})})},
        {"bad", str("\xFF")},
    };
    Result<JsonObject> copy = cloneMap(src);
    ASSERT_TRUE(copy.ok()) << copy.error().message();
    // The source holds a program-set whole number and the copy is compared with a number given as
    // text, so both kinds must count as equal when their digits match.
    EXPECT_EQ(copy->at("id"), num("4294967296"));
    EXPECT_EQ(copy->at("f"), num("1.50"));
    EXPECT_EQ(copy->at("list"), src.at("list"));
    // The copy went through the decoder: an invalid byte came back as U+FFFD.
    EXPECT_EQ(copy->at("bad"), str("\xEF\xBF\xBD"));

    // The edit is made inside an object inside an array, so a copy that shared its nested
    // containers with the source would change src as well.
    copy->at("list").asArray()[0].asObject().at("k") = str("changed");
    EXPECT_EQ(src.at("list").asArray()[0].asObject().at("k"), str("v"));

    Result<JsonObject> again = cloneMap(*copy);
    ASSERT_TRUE(again.ok()) << again.error().message();
    // Compared with the first copy and not with src, because the bad byte in src has already
    // become U+FFFD. From then on a further copy changes nothing.
    EXPECT_EQ(*again, *copy);

    // A value that cannot be written fails the whole copy, with the same message marshalJSON
    // gives.
    Result<JsonObject> bad = cloneMap(JsonObject{{"n", num("x")}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "invalid JSON number literal \"x\"");
}

TEST(QuoteText, LikeGoPercentQ) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case kCases[] = {
        {"empty", "", R"("")"},
        {"plain path", "C:\\Games\\a b.json", R"("C:\\Games\\a b.json")"},
        {"quote", "say \"hi\"", R"("say \"hi\"")"},
        {"single quote as itself", "it's", R"("it's")"},
        {"named control escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {"other controls as \\x", "\x01\x1f\x7f"s + "\0"s, R"("\x01\x1f\x7f\x00")"},
        {"invalid byte as \\x", "a\xFF", R"("a\xff")"},
        {"truncated sequence byte by byte", "\xE2\x82", R"("\xe2\x82")"},
        {"encoded surrogate byte by byte", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
        {"Korean as itself", "\xEB\xA7\x88\xEB\xB2\x95", "\"\xEB\xA7\x88\xEB\xB2\x95\""},
        {"accented letter as itself", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"emoji as itself", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"real U+FFFD as itself", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"C1 control", "\xC2\x85", R"("\u0085")"},
        {"no-break space", "\xC2\xA0", R"("\u00a0")"},
        {"soft hyphen", "\xC2\xAD", R"("\u00ad")"},
        {"ideographic space", "\xE3\x80\x80", R"("\u3000")"},
        {"zero-width space", "\xE2\x80\x8B", R"("\u200b")"},
        {"line separator", "\xE2\x80\xA8", R"("\u2028")"},
        {"byte-order mark", "\xEF\xBB\xBF", R"("\ufeff")"},
        {"private use", "\xEE\x80\x80", R"("\ue000")"},
        {"noncharacter", "\xEF\xBF\xBF", R"("\uffff")"},
        {"noncharacter of plane 1", "\xF0\x9F\xBF\xBE", R"("\U0001fffe")"},
        {"last code point", "\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
        {"unassigned plane", "\xF1\x80\x80\x80", R"("\U00040000")"},
        {"unassigned in Greek", "\xCD\xB8", R"("\u0378")"},
        {"unassigned before Hangul jamo", "\xE3\x84\xB0", R"("\u3130")"},
        {"Hangul jamo as themselves", "\xE3\x84\xB1\xE1\x84\x80\xE3\x85\x8F",
         "\"\xE3\x84\xB1\xE1\x84\x80\xE3\x85\x8F\""},
        {"first and last Hangul syllable", "\xEA\xB0\x80\xED\x9E\xA3",
         "\"\xEA\xB0\x80\xED\x9E\xA3\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quoteText(c.in), c.out);
    }
}

}  // namespace
}  // namespace trv

namespace trv {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string_view in;
        std::string_view want;
    };
    // White space is judged by whole characters, not bytes: U+3000 ends in byte 80, but so does
    // the Hangul syllable U+AC00. In the second row eleven bytes shrink to the single x. Text of
    // nothing but white space becomes empty, and blanks between words stay.
    const Case kCases[] = {
        {"ascii", " \t\r\n a b \v\f", "a b"},
        {"no-break and ideographic spaces", "\u00A0\u3000x\u2028\u0085", "x"},
        {"only space", " \u2003 ", ""},
        {"korean inside kept", " 모드 폴더 ", "모드 폴더"},
        {"zero width space is not white space", "\u200Bx", "\u200Bx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trimSpace(c.in), c.want);
    }
}

}  // namespace
}  // namespace trv
