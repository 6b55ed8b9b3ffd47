#pragma once
// Unicode case mapping (one code point to one) and printable characters, from the Unicode
// Character Database.

#include <string>
#include <string_view>

namespace trv {

/// Simple lower-case mapping of one code point (UnicodeData.txt field 13); itself when none.
char32_t unicodeToLower(char32_t c);
/// Simple case folding of one code point (CaseFolding.txt statuses C and S); itself when none.
char32_t unicodeSimpleFold(char32_t c);

/// Whether a code point is printable as Go's unicode.IsPrint has it: a letter, mark, number,
/// punctuation or symbol (general categories L, M, N, P, S), or U+0020.
bool isPrintableRune(char32_t c);

/// Every character of a UTF-8 text mapped to its lower case; invalid bytes pass unchanged.
std::string toLowerUTF8(std::string_view s);
/// Every character of a UTF-8 text simply case-folded; invalid bytes pass unchanged.
std::string foldCaseUTF8(std::string_view s);
/// Equality under simple case folding.
bool equalFoldUTF8(std::string_view a, std::string_view b);

}  // namespace trv
