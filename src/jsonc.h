#pragma once
// JSON with comments: the game's data files may carry // and /* */ comments and trailing commas.

#include <cstddef>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

namespace trv {

/// Deepest nesting of arrays and objects the decoder accepts.
inline constexpr std::size_t MaxJsonDepth = 512;

/// The input without a leading UTF-8 byte-order mark, comments and trailing commas, or
/// "unterminated JSONC string/comment".
Result<std::string> stripJSONC(std::string_view in);

/// Strict RFC 8259 decoding of one JSON value at the start of `text` (after white space).
/// With `wholeText`, only white space may follow the value; otherwise what follows is ignored.
/// Numbers keep their literal text. Errors carry the decoder's own description.
Result<JsonValue> decodeJSON(std::string_view text, bool wholeText);
/// As decodeJSON, but every object is an ordered object: its members in the order of the text,
/// a repeated key kept as often as it occurs.
Result<JsonValue> decodeJSONOrdered(std::string_view text, bool wholeText);

/// The root object of a JSON-with-comments text.
Result<JsonObject> parseJSONC(std::string_view data);

}  // namespace trv
