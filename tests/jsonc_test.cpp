/*
 * Checks a JSONC reader in three stages with tables of named inputs. stripJSONC turns commented
 * text into plain JSON text or reports an unterminated string or comment, and decodeJSON reads
 * strict JSON into a JsonValue. parseJSONC joins the two and accepts only an object as root, so
 * its syntax errors carry offsets into the stripped text, not into the input. Most tests loop over
 * a local table and put the row's name in the failure trace. Successful rows compare bytes or
 * values, and refused rows mostly compare the exact message, so rewording an error breaks tests
 * here.
 */
#include "jsonc.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace trv {
namespace {

using namespace std::string_literals;

// Builds depth copies of open, then inner, then depth copies of close, so nested(2, "[", "", "]")
// gives "[[]]". An empty close leaves the text unclosed, which one of the depth cases uses on
// purpose.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < depth; ++i) s += close;
    return s;
}

TEST(StripJSONC, RemovesCommentsAndTrailingCommas) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // A comma is dropped when the next thing after white space and comments is a closing bracket
    // or brace; the white space itself stays, so "[1, 2, ]" becomes "[1, 2 ]". In "[1,,]" the
    // first comma is followed by another comma and stays, giving "[1,]", which the strict decoder
    // then refuses. A comma with only white space or nothing after it also stays, so cut-off input
    // is not repaired into something valid.
    const Case kCases[] = {
        {"byte-order mark dropped", "\xEF\xBB\xBF{}", "{}"},
        {"byte-order mark alone", "\xEF\xBB\xBF", ""},
        {"byte-order mark later kept", "{\"\xEF\xBB\xBF\"}", "{\"\xEF\xBB\xBF\"}"},
        {"two bytes of a byte-order mark kept", "\xEF\xBB", "\xEF\xBB"},
        {"line comment keeps its line feed", "1 // note\n2", "1 \n2"},
        {"line comment ends at carriage return", "1 // note\r\n2", "1 \r\n2"},
        {"line comment at the end without newline", "{} // end", "{} "},
        {"block comment keeps its line breaks", "a/* x\r\ny\nz */b", "a\r\n\nb"},
        {"block comment joins the two halves of a token", "tr/* x */ue", "true"},
        {"block comment between digits", "1/**/2", "12"},
        {"the opening star does not close", "a/*/ b */c", "ac"},
        {"block comments do not nest", "/* a /* b */ z */", " z */"},
        {"// and /* inside a string are text", "\"a//b/*z*/\"", "\"a//b/*z*/\""},
        {"escaped quote does not end a string", "\"a\\\"//b\"//c", "\"a\\\"//b\""},
        {"escaped backslash ends before the quote", "\"a\\\\\"//c\n", "\"a\\\\\"\n"},
        {"lone slash is copied", "1/2", "1/2"},
        {"slash at the very end is copied", "1/", "1/"},
        {"non-ASCII bytes pass", "\"한\" // 한\n", "\"한\" \n"},
        {"trailing comma before bracket", "[1, 2, ]", "[1, 2 ]"},
        {"trailing comma before brace over lines", "{\"a\":1,\n\t}", "{\"a\":1\n\t}"},
        {"comma, comment, bracket", "[1, /* c */ ]", "[1  ]"},
        {"comma, line comment, brace", "{\"a\":1, // c\n}", "{\"a\":1 \n}"},
        {"comma inside a string kept", "[\",]\"]", "[\",]\"]"},
        {"comma after string with escaped quote", "[\"\\\",\",]", "[\"\\\",\"]"},
        {"comma followed only by white space kept", "{\"a\":1,  \n", "{\"a\":1,  \n"},
        {"comma at the very end kept", "[1,", "[1,"},
        {"double comma: only the second dropped", "[1,,]", "[1,]"},
        {"comma before a value kept", "[1, 2]", "[1, 2]"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<std::string> r = stripJSONC(c.in);
        // ASSERT leaves the whole test at the first failing row, which keeps *r from being read on
        // an error. The rows after it do not run then.
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(*r, c.out);
    }
}

TEST(StripJSONC, RefusesOpenStringOrBlockComment) {
    struct Case {
        const char* name;
        std::string in;
    };
    const Case kCases[] = {
        {"open block comment", "{} /* no end"},
        {"block comment closed only by its own star", "/*/"},
        {"open string", "{\"a\": \"no end}"},
        {"string ended by escaped quote only", "\"a\\\""},
        {"string opened after a comment", "// c\n\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<std::string> r = stripJSONC(c.in);
        ASSERT_FALSE(r.ok());
        // One message serves both an open string and an open comment, and it has no offset.
        EXPECT_EQ(r.error().message(), "unterminated JSONC string/comment");
    }
}

// Compares decoded values, not text, so spacing left over from stripping does not matter. The
// expected side goes through decodeJSON alone, which makes the strict decoder the reference for
// the JSONC path.
TEST(ParseJSONC, ReadsLikeTheStrictText) {
    struct Case {
        const char* name;
        std::string in;
        std::string strict;  // the same object as plain JSON
    };
    // Words after the root are ignored by the decoding step only. Stripping still runs over the
    // complete input, so an unclosed comment after a finished root is an error, as the first row
    // of the Failures test shows. For duplicate keys the later value replaces the earlier one
    // outright: "k" ends as {} and nothing of [1] remains.
    const Case kCases[] = {
        {"byte-order mark and comments before the root",
         "\xEF\xBB\xBF// head\n/* more */\n{\"a\": 1}", "{\"a\":1}"},
        {"comments between members and trailing commas",
         "{\n  // first\n  \"a\": [1, 2, ], /* between */\n  \"b\": {\"c\": true, },\n}",
         "{\"a\":[1,2],\"b\":{\"c\":true}}"},
        {"comment inside a literal", "{\"t\": tr/* x */ue}", "{\"t\":true}"},
        {"comment inside a number", "{\"n\": 1/**/2}", "{\"n\":12}"},
        {"comment markers inside a string", "{\"s\": \"a//b/*z*/\"}", "{\"s\":\"a//b/*z*/\"}"},
        {"escaped quote then //", "{\"s\": \"q\\\"//x\"}", "{\"s\":\"q\\\"//x\"}"},
        {"string ending in escaped backslash", "{\"s\": \"b\\\\\" // c\n}", "{\"s\":\"b\\\\\"}"},
        {"line comment at the end without newline", "{\"a\": 1} // end", "{\"a\":1}"},
        {"words after the root are ignored", "{\"a\": 1} these words {[", "{\"a\":1}"},
        {"duplicate key keeps the last value", "{\"a\": 1, \"a\": 2}", "{\"a\":2}"},
        {"duplicate key in a nested object", "{\"o\": {\"k\": [1], \"k\": {}}}",
         "{\"o\":{\"k\":{}}}"},
        {"empty root object", " {} ", "{}"},
        {"all four kinds of white space", "\t\r\n {\t\"a\"\r:\n1 }", "{\"a\":1}"},
        {"null member is kept", "{\"a\": null}", "{\"a\":null}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> got = parseJSONC(c.in);
        ASSERT_TRUE(got.ok()) << got.error().message();
        // Passing true demands that nothing but white space follows the root, so a mistyped
        // expected text fails here instead of being read in part.
        Result<JsonValue> want = decodeJSON(c.strict, true);
        ASSERT_TRUE(want.ok()) << want.error().message();
        // parseJSONC yields a bare object while decodeJSON yields a value, so the object is
        // wrapped to compare the two as the same type.
        EXPECT_EQ(JsonValue(*got), *want);
    }
}

// Numbers are held as the characters written. Converting them to a floating-point type on the way
// would turn 1.0 into 1, lose the sign of -0 or the final zero of 1.50, and round the 30-digit
// integer.
TEST(ParseJSONC, NumbersKeepTheirLiteralText) {
    Result<JsonObject> r = parseJSONC(
        "{\"a\": 1.0, \"b\": -0, \"c\": 1e3, \"d\": 4294967295, \"e\": 0.3826834, \"f\": 1.50,"
        " \"g\": 2E+07, \"h\": -1.5e-10, \"i\": 123456789012345678901234567890}");
    ASSERT_TRUE(r.ok()) << r.error().message();
    struct Case {
        const char* key;
        const char* text;
    };
    const Case kCases[] = {
        {"a", "1.0"},        {"b", "-0"},        {"c", "1e3"},
        {"d", "4294967295"}, {"e", "0.3826834"}, {"f", "1.50"},
        {"g", "2E+07"},      {"h", "-1.5e-10"},  {"i", "123456789012345678901234567890"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        const JsonValue* v = jsonMember(*r, c.key);
        // jsonMember returns a pointer, so a missing key must stop the test before the pointer is
        // used below.
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->isNumber());
        EXPECT_EQ(v->text(), c.text);
    }
}

// Three kinds of message meet here. Stripping errors come through unchanged, decoder errors get
// the prefix "JSON parse failed: ", and a null root has a message of its own without that prefix.
TEST(ParseJSONC, Failures) {
    struct Case {
        const char* name;
        std::string in;
        std::string message;
    };
    const std::string end = "JSON parse failed: unexpected end of JSON input";
    const Case kCases[] = {
        {"open block comment", "{\"a\": 1} /* x", "unterminated JSONC string/comment"},
        {"open string", "{\"a\": \"x}", "unterminated JSONC string/comment"},
        {"block comments do not nest", "{\"a\": 1 /* a /* b */ z */}",
         "JSON parse failed: invalid character 'z' after object key:value pair at offset 9"},
        {"array root", "[1, 2]", "JSON parse failed: root value is an array, not an object"},
        {"string root", "\"x\"", "JSON parse failed: root value is a string, not an object"},
        {"number root", "12", "JSON parse failed: root value is a number, not an object"},
        {"boolean root", "true", "JSON parse failed: root value is a boolean, not an object"},
        {"null root", "null", "JSON root is null"},
        {"null root with comment", "/* c */ null // d", "JSON root is null"},
        {"empty input", "", end},
        {"only white space", " \r\n\t", end},
        {"only a line comment", "// nothing", end},
        {"only a block comment", "/* nothing */", end},
        {"only a byte-order mark", "\xEF\xBB\xBF", end},
        {"comma followed only by white space", "{\"a\": 1,  \n", end},
        {"double comma", "[1,,]",
         "JSON parse failed: invalid character ']' looking for beginning of value at offset 3"},
        {"double comma in an object", "{\"a\":1,,}",
         "JSON parse failed: invalid character '}' looking for beginning of object key string "
         "at offset 7"},
        {"single-quoted text", "{'a': 1}",
         "JSON parse failed: invalid character '\\'' looking for beginning of object key string "
         "at offset 1"},
        {"unquoted key", "{a: 1}",
         "JSON parse failed: invalid character 'a' looking for beginning of object key string "
         "at offset 1"},
        {"NaN", "{\"a\": NaN}",
         "JSON parse failed: invalid character 'N' looking for beginning of value at offset 6"},
        {"Infinity", "{\"a\": -Infinity}",
         "JSON parse failed: invalid character 'I' in numeric literal at offset 7"},
        {"leading plus", "{\"a\": +1}",
         "JSON parse failed: invalid character '+' looking for beginning of value at offset 6"},
        {"leading zero", "{\"a\": 01}",
         "JSON parse failed: invalid character '1' after object key:value pair at offset 7"},
        {"raw tab in a text", "{\"a\": \"x\ty\"}",
         "JSON parse failed: invalid character '\\t' in string literal at offset 8"},
        {"raw line feed in a text", "{\"a\": \"x\ny\"}",
         "JSON parse failed: invalid character '\\n' in string literal at offset 8"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> r = parseJSONC(c.in);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The prefix added by parseJSONC must not hide the decoder's own error: matches() still finds it
// by its unprefixed message. A stripping error wraps nothing, so its cause is null.
TEST(ParseJSONC, DecoderFaultStaysMatchable) {
    Result<JsonObject> r = parseJSONC("{");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().matches(Error("unexpected end of JSON input")));
    Result<JsonObject> strip = parseJSONC("\"");
    ASSERT_FALSE(strip.ok());
    EXPECT_EQ(strip.error().cause(), nullptr);
}

TEST(DecodeJSON, StringContent) {
    struct Case {
        const char* name;
        std::string json;
        std::string text;
    };
    // UTF-8 bytes of U+FFFD, the character that stands in for whatever cannot be decoded.
    const std::string fffd = "\xEF\xBF\xBD";
    const Case kCases[] = {
        {"simple escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\\u escape of ASCII and NUL", R"("\u0041\u0000")", "A\0"s},
        {"\\u escape upper-case hex", R"("\u00E9\u00e9")", "\xC3\xA9\xC3\xA9"},
        {"\\u escape of a three-byte character", R"("\ud55c")", "\xED\x95\x9C"},
        {"surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"highest surrogate pair", R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate at the end", R"("a\ud800")", "a" + fffd},
        {"high surrogate before a letter", R"("\ud800x")", fffd + "x"},
        {"high surrogate before a plain escape", R"("\ud800\n")", fffd + "\n"},
        {"high surrogate before a non-surrogate escape", R"("\ud800\u0041")", fffd + "A"},
        {"two high surrogates", R"("\ud800\ud800")", fffd + fffd},
        {"two high surrogates then a low", R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
        {"lone low surrogate", R"("\udc00")", fffd},
        {"two low surrogates", R"("\udc00\udfff")", fffd + fffd},
        {"inverted pair", R"("\udd1e\ud834")", fffd + fffd},
        {"raw UTF-8 kept", "\"\xED\x95\x9C\xEA\xB5\xAD \xF0\x9F\x98\x80\"",
         "\xED\x95\x9C\xEA\xB5\xAD \xF0\x9F\x98\x80"},
        {"raw U+FFFD kept", "\"" + fffd + "\"", fffd},
        {"DEL is not a control to refuse", "\"\x7F\"", "\x7F"},
        {"invalid byte",
         "\"a\xFF"
         "b\"",
         "a" + fffd + "b"},
        {"lone continuation byte", "\"\x80\"", fffd},
        {"truncated sequence: one per byte", "\"\xE2\x82\"", fffd + fffd},
        {"overlong slash", "\"\xC0\xAF\"", fffd + fffd},
        {"encoded surrogate", "\"\xED\xA0\x80\"", fffd + fffd + fffd},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", fffd + fffd + fffd + fffd},
        {"Latin-1 byte", "\"\xE9t\xE9\"", fffd + "t" + fffd},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonValue> r = decodeJSON(c.json, true);
        ASSERT_TRUE(r.ok()) << r.error().message();
        // Checks the kind first, so that a wrong kind of value is reported as such and not as a
        // text mismatch.
        ASSERT_TRUE(r->isString());
        EXPECT_EQ(r->text(), c.text);
    }
}

TEST(DecodeJSON, Refusals) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::string end = "unexpected end of JSON input";
    // Text that stops too early reports the end of input without an offset; a wrong character is
    // named with its zero-based byte offset. So "tru" is cut short, while "[nul]" blames the ']'
    // at 4. A zero ends its number, which makes the 1 in "01" a character after the root.
    // Unprintable bytes appear as escapes in the message. "[1,]" is refused here because dropping
    // trailing commas is the stripping step's work.
    const Case kCases[] = {
        {"empty", "", end},
        {"open array", "[1", end},
        {"open object after colon", "{\"a\":", end},
        {"open string", "\"abc", end},
        {"open escape", "\"\\", end},
        {"short \\u escape at the end", "\"\\u12", end},
        {"cut literal", "tru", end},
        {"minus alone", "-", end},
        {"cut fraction", "1.", end},
        {"cut exponent", "1e+", end},
        {"bad escape", "\"\\x\"", "invalid character 'x' in string escape code at offset 2"},
        {"bad \\u digit", "\"\\u12G4\"",
         "invalid character 'G' in \\u hexadecimal character escape at offset 5"},
        {"fraction without digits", "[1.e5]",
         "invalid character 'e' after decimal point in numeric literal at offset 3"},
        {"leading decimal point", ".5",
         "invalid character '.' looking for beginning of value at offset 0"},
        {"exponent without digits", "[1e]",
         "invalid character ']' in exponent of numeric literal at offset 3"},
        {"minus then letter", "-x", "invalid character 'x' in numeric literal at offset 1"},
        {"missing comma in array", "[1 2]",
         "invalid character '2' after array element at offset 3"},
        {"missing comma in object", "{\"a\":1 \"b\":2}",
         "invalid character '\"' after object key:value pair at offset 7"},
        {"missing colon", "{\"a\" 1}", "invalid character '1' after object key at offset 5"},
        {"wrong literal", "[nul]",
         "invalid character ']' in literal null (expecting 'l') at offset 4"},
        {"upper-case literal", "True",
         "invalid character 'T' looking for beginning of value at offset 0"},
        {"form feed is not white space", "\f{}",
         "invalid character '\\f' looking for beginning of value at offset 0"},
        {"control byte outside a text", "[\x01]"s,
         "invalid character '\\x01' looking for beginning of value at offset 1"},
        {"invalid byte outside a text", "\xFF",
         "invalid character '\\xff' looking for beginning of value at offset 0"},
        {"a second value", "{} {}", "invalid character '{' after top-level value at offset 3"},
        {"leading zero at top level", "01",
         "invalid character '1' after top-level value at offset 1"},
        {"trailing comma", "[1,]",
         "invalid character ']' looking for beginning of value at offset 3"},
        {"raw control in a key", "{\"a\x1f\":1}",
         "invalid character '\\x1f' in string literal at offset 3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonValue> r = decodeJSON(c.text, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The second argument of decodeJSON decides whether text after the root is an error. Both settings
// run on the same input to show that they differ only in that.
TEST(DecodeJSON, WhatFollowsTheRoot) {
    struct Case {
        const char* name;
        std::string text;
        // Expected success when the root must be the whole text.
        bool wholeOk;
        // Expected success when decoding may stop after the root; the root itself must still be
        // complete, so "[1 x" fails both ways.
        bool prefixOk;
    };
    const Case kCases[] = {
        {"white space only", "{} \r\n\t", true, true},
        {"words", "{} words", false, true},
        {"a second object", "{}{}", false, true},
        {"a broken value", "[1] [", false, true},
        {"a stray closing bracket", "[1]]", false, true},
        {"a literal glued to a word", "nullx", false, true},
        {"a number glued to a letter", "12abc", false, true},
        {"an unclosed root stays an error", "[1 x", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeJSON(c.text, true).ok(), c.wholeOk);
        EXPECT_EQ(decodeJSON(c.text, false).ok(), c.prefixOk);
    }
    // Success alone would not show where reading stopped; the kept text proves that the number
    // ended before the 'a'.
    Result<JsonValue> n = decodeJSON("12abc", false);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->text(), "12");
}

TEST(DecodeJSON, NestingDepthIsBounded) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // Spells out 512, as do the row names and the offset at the end, while the inputs are built
    // from MaxJsonDepth. Changing the constant means changing these too.
    const std::string tooDeep = "exceeded the maximum nesting depth of 512 arrays and objects";
    // Arrays and objects share one count, and an innermost "{}" or "[]" counts as a level: 511
    // wrappers around "{}" make 512, and 256 pairs of "[{" around "[]" make 513. The rows with
    // unclosed text must fail on depth, before the decoder reaches the missing end.
    const Case kCases[] = {
        {"512 arrays", nested(MaxJsonDepth, "[", "", "]"), true},
        {"513 arrays", nested(MaxJsonDepth + 1, "[", "", "]"), false},
        {"512 objects", nested(MaxJsonDepth - 1, "{\"k\":", "{}", "}"), true},
        {"513 objects", nested(MaxJsonDepth, "{\"k\":", "{}", "}"), false},
        {"mixed, 512 deep", nested(MaxJsonDepth / 2, "[{\"k\":", "0", "}]"), true},
        {"mixed, 513 deep", nested(MaxJsonDepth / 2, "[{\"k\":", "[]", "}]"), false},
        {"100000 opening brackets", std::string(100000, '['), false},
        {"100000 pairs of brackets", nested(100000, "[", "", "]"), false},
        {"50000 open objects in arrays", nested(50000, "[{\"\":", "", ""), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The bound must hold whether or not text after the root is allowed.
        for (bool whole : {true, false}) {
            Result<JsonValue> r = decodeJSON(c.text, whole);
            EXPECT_EQ(r.ok(), c.ok);
            // EXPECT_EQ does not stop the loop, so r.ok() is tested again before error() is read.
            // rfind with position 0 matches only at the start, which leaves the offset, different
            // from row to row, out of the comparison.
            if (!c.ok && !r.ok()) {
                EXPECT_EQ(r.error().message().rfind(tooDeep, 0), 0u) << r.error().message();
            }
        }
    }
    Result<JsonValue> r = decodeJSON(nested(MaxJsonDepth + 1, "[", "", "]"), true);
    ASSERT_FALSE(r.ok());
    // Offset 512 is the 513th bracket, counted from zero: the error falls on the bracket that goes
    // one level too deep.
    EXPECT_EQ(r.error().message(), tooDeep + " at offset 512");
}

TEST(DecodeJSON, StructureAndOrder) {
    Result<JsonValue> r =
        decodeJSON(R"( {"z": [3, "x", false, null, {}, []], "a": {"b": -1}} )", true);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->isObject());
    const JsonObject& o = r->asObject();
    ASSERT_EQ(o.size(), 2u);
    const JsonArray& z = o.at("z").asArray();
    // Confirms the element count before the fixed indexes 0 to 5 are used.
    ASSERT_EQ(z.size(), 6u);
    EXPECT_EQ(z[0], JsonValue::numberText("3"));
    EXPECT_EQ(z[1], JsonValue::string("x"));
    EXPECT_EQ(z[2], JsonValue::boolean(false));
    EXPECT_TRUE(z[3].isNull());
    // An empty object and an empty array are checked as distinct elements, each against a value of
    // its own kind.
    EXPECT_EQ(z[4], JsonValue(JsonObject{}));
    EXPECT_EQ(z[5], JsonValue(JsonArray{}));
    EXPECT_EQ(o.at("a").asObject().at("b"), JsonValue::numberText("-1"));
}

}  // namespace
}  // namespace trv
