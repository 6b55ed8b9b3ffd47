#pragma once
// Text helpers shared by several concerns: the JSON output form, deep copies of JSON objects
// and quoting of texts for messages.

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"
#include "utf8.h"

namespace trv {

/// The JSON output form of `v`: sorted keys (an ordered object's members in their own order),
/// two-space indentation, HTML-safe escaping, invalid UTF-8 as \ufffd, one final line feed.
Result<std::string> marshalJSON(const JsonValue& v);
Result<std::string> marshalJSON(const JsonObject& v);

/// An independent deep copy made by writing `src` and reading it back.
Result<JsonObject> cloneMap(const JsonObject& src);

/// `s` in double quotes with backslash escapes, as messages quote texts ("%q").
std::string quoteText(std::string_view s);

/// `s` without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

/// True when `s` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s);

}  // namespace trv
