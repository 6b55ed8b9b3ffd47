#pragma once
// Text helpers shared by several concerns: the JSON output form, deep copies of JSON objects
// and quoting of texts for messages.

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

namespace trv {

/// The JSON output form of `v`: sorted keys, two-space indentation, HTML-safe escaping,
/// invalid UTF-8 as \ufffd, one final line feed.
Result<std::string> marshalJSON(const JsonValue& v);
Result<std::string> marshalJSON(const JsonObject& v);

/// An independent deep copy made by writing `src` and reading it back.
Result<JsonObject> cloneMap(const JsonObject& src);

/// `s` in double quotes with backslash escapes, as messages quote texts ("%q").
std::string quoteText(std::string_view s);

/// One character read from UTF-8 text.
struct Utf8Char {
    char32_t code;     // U+FFFD for a byte that does not start a valid sequence
    std::size_t size;  // bytes read: 1 for such a byte, 0 for an empty text
};

/// The character at the start of `s`. A valid sequence is complete, in shortest form, no
/// surrogate and at most U+10FFFF; any other start byte reads as U+FFFD of size 1.
Utf8Char decodeUtf8(std::string_view s);

/// Appends the UTF-8 form of the Unicode scalar value `c`.
void appendUtf8(std::string& out, char32_t c);

/// `s` without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

/// True when `s` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s);

}  // namespace trv
