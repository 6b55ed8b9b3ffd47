/*
 * Holds the case mapping, the printability test and the case-blind comparison to tables of picked
 * values, then sweeps the whole code-point range for what a table cannot cover. The code-point
 * functions are checked on their own, and the UTF-8 functions are then held to them, so a failure
 * in the text sweep alone points to decoding or encoding. Lower-casing and folding are separate
 * mappings, each turns one character into one character, and bytes that are not valid UTF-8 pass
 * through unchanged.
 */
#include "unicode_case.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace trv {
namespace {

// The rows that tell the two mappings apart are those whose last two columns differ: U+0130 lowers
// to i but folds to itself, while U+017F lowers to itself but folds to s. Using one function in
// place of the other would fail only there.
TEST(UnicodeCase, CodePointMappings) {
    struct Case {
        const char* name;
        char32_t c;
        char32_t lower;
        char32_t fold;
    };
    // A value with no mapping comes back as it went in, even 0x110000, one past the last code
    // point. 0xD7 lies among capitals that move up by 0x20, so a plain offset over that block
    // would be wrong.
    const Case kCases[] = {
        {"ASCII upper", U'A', U'a', U'a'},
        {"ASCII last upper", U'Z', U'z', U'z'},
        {"ASCII lower unchanged", U'z', U'z', U'z'},
        {"ASCII digit", U'7', U'7', U'7'},
        {"ASCII before A", U'@', U'@', U'@'},
        {"ASCII after Z", U'[', U'[', U'['},
        {"NUL", 0, 0, 0},
        {"Latin-1 A grave", 0x00C0, 0x00E0, 0x00E0},
        {"Latin-1 multiplication sign inside the upper block", 0x00D7, 0x00D7, 0x00D7},
        {"sharp s has no simple lower or fold", 0x00DF, 0x00DF, 0x00DF},
        {"capital sharp s", 0x1E9E, 0x00DF, 0x00DF},
        {"Latin Extended-A upper of a pair", 0x0100, 0x0101, 0x0101},
        {"Latin Extended-A lower of a pair", 0x0101, 0x0101, 0x0101},
        {"Latin Extended-A odd upper", 0x0139, 0x013A, 0x013A},
        {"dotted capital I lowers to plain i, no simple fold", 0x0130, 0x0069, 0x0130},
        {"dotless small i", 0x0131, 0x0131, 0x0131},
        {"long s folds to s", 0x017F, 0x017F, U's'},
        {"y diaeresis capital", 0x0178, 0x00FF, 0x00FF},
        {"Greek capital sigma", 0x03A3, 0x03C3, 0x03C3},
        {"Greek final sigma folds to sigma", 0x03C2, 0x03C2, 0x03C3},
        {"Cyrillic De", 0x0414, 0x0434, 0x0434},
        {"Cyrillic Io", 0x0401, 0x0451, 0x0451},
        {"Cherokee upper lowers, folds to itself", 0x13A0, 0xAB70, 0x13A0},
        {"Cherokee small folds to upper", 0xAB70, 0xAB70, 0x13A0},
        {"Kelvin sign", 0x212A, U'k', U'k'},
        {"Angstrom sign", 0x212B, 0x00E5, 0x00E5},
        {"full-width Latin A", 0xFF21, 0xFF41, 0xFF41},
        {"full-width Latin a", 0xFF41, 0xFF41, 0xFF41},
        {"Hangul syllable", 0xBAA8, 0xBAA8, 0xBAA8},
        {"CJK ideograph", 0x4E00, 0x4E00, 0x4E00},
        {"Deseret capital", 0x10400, 0x10428, 0x10428},
        {"Adlam capital", 0x1E900, 0x1E922, 0x1E922},
        {"last code point", 0x10FFFF, 0x10FFFF, 0x10FFFF},
        {"beyond Unicode", 0x110000, 0x110000, 0x110000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicodeToLower(c.c), c.lower);
        EXPECT_EQ(unicodeSimpleFold(c.c), c.fold);
    }
}

// Folded texts can be compared only if folding a second time changes nothing: U+1E9E gives U+00DF,
// which must then stay. A mapping that ends on a character with a mapping of its own would fail.
// ASSERT stops at the first such code point instead of reporting each one.
TEST(UnicodeCase, MappingsAreIdempotent) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        char32_t f = unicodeSimpleFold(c);
        ASSERT_EQ(unicodeSimpleFold(f), f) << "U+" << std::hex << static_cast<unsigned>(c);
        char32_t l = unicodeToLower(c);
        ASSERT_EQ(unicodeToLower(l), l) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UnicodeCase, PrintableByGeneralCategory) {
    struct Case {
        const char* name;
        char32_t c;
        bool printable;
    };
    // Rows come in pairs around a boundary: 0xD7A3 is printable and 0xD7A4 is not, so the end of a
    // range is inclusive. A table holding just the two ends of a block would pass at 0x3400 and
    // 0x4DBF and fail at 0x4000. The ASCII space counts as printable, the no-break space does not.
    const Case kCases[] = {
        {"ASCII space", 0x20, true},
        {"tilde", 0x7E, true},
        {"DEL", 0x7F, false},
        {"C1 control", 0x85, false},
        {"no-break space", 0xA0, false},
        {"combining mark", 0x0301, true},
        {"last assigned before a gap", 0x0377, true},
        {"unassigned", 0x0378, false},
        {"Arabic number sign (format)", 0x0600, false},
        {"first of a First/Last range", 0x3400, true},
        {"inside a First/Last range", 0x4000, true},
        {"last of a First/Last range", 0x4DBF, true},
        {"first Hangul syllable", 0xAC00, true},
        {"Hangul syllable", 0xBAA8, true},
        {"last Hangul syllable", 0xD7A3, true},
        {"after the Hangul syllables", 0xD7A4, false},
        {"surrogate", 0xD800, false},
        {"private use", 0xE000, false},
        {"noncharacter", 0xFDD0, false},
        {"CJK Extension B, start of plane 2", 0x20000, true},
        {"inside CJK Extension B", 0x25000, true},
        {"after CJK Extension B", 0x2A6E0, false},
        {"emoji", 0x1F600, true},
        {"language tag (format)", 0xE0001, false},
        {"variation selector (mark)", 0xE0100, true},
        {"last code point", 0x10FFFF, false},
        {"beyond Unicode", 0x110000, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPrintableRune(c.c), c.printable);
    }
}

TEST(UnicodeCase, Utf8Texts) {
    struct Case {
        const char* name;
        std::string_view in;
        std::string_view lower;
        std::string_view fold;
    };
    // A bad byte is copied alone and reading resumes at the next byte: in C3 41 the C3 stays and
    // the A still becomes a. Overlong forms must not be decoded, as C1 81 would yield 0x41 and
    // come out as a. Output length can differ from input length, since the three bytes of U+212A
    // become the single byte k.
    const Case kCases[] = {
        {"empty", "", "", ""},
        {"ASCII path", "C:\\Mods\\X.txt", "c:\\mods\\x.txt", "c:\\mods\\x.txt"},
        {"Korean unchanged", "모드폴더", "모드폴더", "모드폴더"},
        {"Korean with ASCII", "Data\\모드폴더\\LOCAL", "data\\모드폴더\\local",
         "data\\모드폴더\\local"},
        {"Latin-1, Greek, Cyrillic", "ÀΣД", "àσд", "àσд"},
        {"no final sigma context", "ΟΔΟΣ", "οδοσ", "οδοσ"},
        {"final sigma", "ς", "ς", "σ"},
        {"sharp s stays one character", "Straße", "straße", "straße"},
        {"Kelvin shrinks to one byte", "\u212A", "k", "k"},
        {"long s shrinks to one byte", "ſ", "ſ", "s"},
        {"dotted capital I", "\u0130", "i", "\u0130"},
        {"full-width", "ＡＢｃ", "ａｂｃ", "ａｂｃ"},
        {"four-byte sequence", "\U00010400x", "\U00010428x", "\U00010428x"},
        {"stray continuation byte", "A\x80Z", "a\x80z", "a\x80z"},
        {"invalid lead bytes",
         "\xFF\xFE"
         "A",
         "\xFF\xFE"
         "a",
         "\xFF\xFE"
         "a"},
        {"lead byte before ASCII",
         "\xC3"
         "A",
         "\xC3"
         "a",
         "\xC3"
         "a"},
        {"truncated at end", "A\xE2\x84", "a\xE2\x84", "a\xE2\x84"},
        {"overlong A in two bytes", "\xC1\x81", "\xC1\x81", "\xC1\x81"},
        {"overlong A in three bytes", "\xE0\x81\x81", "\xE0\x81\x81", "\xE0\x81\x81"},
        {"overlong A in four bytes", "\xF0\x80\x81\x81", "\xF0\x80\x81\x81", "\xF0\x80\x81\x81"},
        {"surrogate",
         "\xED\xA0\x80"
         "A",
         "\xED\xA0\x80"
         "a",
         "\xED\xA0\x80"
         "a"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
        {"invalid between valid", "Σ\xC0Σ", "σ\xC0σ", "σ\xC0σ"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toLowerUTF8(c.in), c.lower);
        EXPECT_EQ(foldCaseUTF8(c.in), c.fold);
    }
}

/// UTF-8 form of a Unicode scalar value.
std::string utf8(char32_t c) {
    // The argument must be at most 0x10FFFF and no surrogate, as nothing here checks it. Zero
    // gives a string of one NUL byte, not an empty one.
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For U+BAA8 the three parts are 0xB, 0x2A and 0x28, which gives EB AA A8.
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // For U+10400 the four parts are 0, 0x10, 0x10 and 0, which gives F0 90 90 80.
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

TEST(UnicodeCase, Utf8AgreesWithCodePointsEverywhere) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no UTF-8 form, so they must not reach utf8().
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string s = utf8(c);
        ASSERT_EQ(toLowerUTF8(s), utf8(unicodeToLower(c))) << std::hex << unsigned(c);
        ASSERT_EQ(foldCaseUTF8(s), utf8(unicodeSimpleFold(c))) << std::hex << unsigned(c);
    }
}

TEST(UnicodeCase, EqualFold) {
    struct Case {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // Shortcuts that look harmless fail here. Comparing lengths first would part U+212A "ey" (five
    // bytes) from "KEY" (three), lower-casing instead of folding would make U+0130 equal to i, and
    // reading each bad byte as U+FFFD would make FF equal to FE.
    const Case kCases[] = {
        {"both empty", "", "", true},
        {"empty and not", "", "a", false},
        {"ASCII path", "C:\\Mods\\X", "c:\\mods\\x", true},
        {"Korean path with different ASCII case", "D:\\게임\\Mods\\모드폴더\\Data\\X.JSON",
         "d:\\게임\\MODS\\모드폴더\\data\\x.json", true},
        {"Korean differs", "모드폴더", "모드폴더2", false},
        {"prefix", "Mods", "Mod", false},
        {"same length, different letter", "mods", "mode", false},
        {"sigma forms", "ΣΟΦΟΣ", "σοφος", true},
        {"Kelvin and k differ in length", "\u212Aey", "KEY", true},
        {"long s", "ſ", "S", true},
        {"no full folding of sharp s", "straße", "STRASSE", false},
        {"capital sharp s", "STRAẞE", "straße", true},
        {"dotted capital I is not i", "\u0130", "i", false},
        {"Cherokee", "\u13A0", "\uAB70", true},
        {"full-width", "ＭＯＤ", "ｍｏｄ", true},
        {"full-width is not ASCII", "ＭＯＤ", "mod", false},
        {"same invalid bytes", "A\xFF", "a\xFF", true},
        {"different invalid bytes", "\xFF", "\xFE", false},
        {"invalid byte versus character", "\xC3", "\xC3\x80", false},
        {"invalid byte versus its Latin-1 reading", "\xC0", "À", false},
        {"overlong A is not a", "\xC1\x81", "a", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equalFoldUTF8(c.a, c.b), c.equal);
        // The result must not depend on the order of the arguments.
        EXPECT_EQ(equalFoldUTF8(c.b, c.a), c.equal);
        // Comparing the folded texts has to give the same answer as the direct comparison, so that
        // code using folded texts as keys and code calling equalFoldUTF8 agree on which names are
        // the same.
        EXPECT_EQ(foldCaseUTF8(c.a) == foldCaseUTF8(c.b), c.equal);
    }
}

}  // namespace
}  // namespace trv
