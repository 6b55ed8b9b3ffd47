// The JSON output form, deep copies of JSON objects, quoting of texts and UTF-8 helpers.

#include "util.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "jsonc.h"
#include "unicode_case.h"

namespace trv {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void appendHex(std::string& out, uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

// ---- JSON output form ----

void writeString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<':
                case '>':
                case '&':
                    out += "\\u00";
                    appendHex(out, b, 2);
                    break;
                default:
                    if (b < 0x20) {
                        out += "\\u00";
                        appendHex(out, b, 2);
                    } else {
                        out += static_cast<char>(b);
                    }
            }
            ++i;
            continue;
        }
        const Utf8Char u = decodeUtf8(s.substr(i));
        if (u.size == 1) {
            out += "\\ufffd";
        } else if (u.code == 0x2028 || u.code == 0x2029) {
            out += "\\u";
            appendHex(out, u.code, 4);
        } else {
            out.append(s.substr(i, u.size));
        }
        i += u.size;
    }
    out += '"';
}

void newline(std::string& out, bool indent, std::size_t level) {
    if (!indent) return;
    out += '\n';
    out.append(level * 2, ' ');
}

Status writeValue(std::string& out, const JsonValue& v, bool indent, std::size_t depth);

// An object or an array: `writeItem(out, item)` writes one member or element; `depth` counts
// the arrays and objects that enclose this one.
template <typename Items, typename WriteItem>
Status writeContainer(std::string& out, const Items& items, char open, char close, bool indent,
                      std::size_t depth, WriteItem writeItem) {
    // Nothing deeper than the decoder reads back is written.
    if (depth >= MaxJsonDepth) {
        return Error("JSON value nested deeper than " + std::to_string(MaxJsonDepth) +
                     " arrays and objects");
    }
    out += open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        newline(out, indent, depth + 1);
        Status st = writeItem(out, item);
        if (!st) return st;
    }
    if (!first) newline(out, indent, depth);
    out += close;
    return okStatus();
}

// The members of a sorted or an ordered object, in their order.
template <typename Members>
Status writeObject(std::string& out, const Members& members, bool indent, std::size_t depth) {
    return writeContainer(out, members, '{', '}', indent, depth,
                          [&](std::string& o, const auto& member) {
                              writeString(o, member.first);
                              o += indent ? ": " : ":";
                              return writeValue(o, member.second, indent, depth + 1);
                          });
}

Status writeValue(std::string& out, const JsonValue& v, bool indent, std::size_t depth) {
    switch (v.kind()) {
        case JsonValue::Kind::Null: out += "null"; break;
        case JsonValue::Kind::Bool: out += v.asBool() ? "true" : "false"; break;
        case JsonValue::Kind::Number:
            if (!isJsonNumber(v.text())) {
                return Error("invalid JSON number literal " + quoteText(v.text()));
            }
            out += v.text();
            break;
        case JsonValue::Kind::String: writeString(out, v.text()); break;
        case JsonValue::Kind::Array:
            return writeContainer(out, v.asArray(), '[', ']', indent, depth,
                                  [&](std::string& o, const JsonValue& e) {
                                      return writeValue(o, e, indent, depth + 1);
                                  });
        case JsonValue::Kind::Object: return writeObject(out, v.asObject(), indent, depth);
        case JsonValue::Kind::OrderedObject: return writeObject(out, v.asMembers(), indent, depth);
    }
    return okStatus();
}

Result<std::string> encode(const JsonObject* object, const JsonValue* value, bool indent) {
    std::string out;
    Status st = object != nullptr ? writeObject(out, *object, indent, 0)
                                  : writeValue(out, *value, indent, 0);
    if (!st) return st.error();
    if (indent) out += '\n';
    return out;
}
}  // namespace

bool isJsonNumber(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    if (i < n && s[i] == '-') ++i;
    if (!digit(i)) return false;
    if (s[i] == '0') {
        ++i;
    } else {
        while (digit(i)) ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    return i == n;
}

Result<std::string> marshalJSON(const JsonValue& v) {
    return encode(nullptr, &v, true);
}

Result<std::string> marshalJSON(const JsonObject& v) {
    return encode(&v, nullptr, true);
}

Result<JsonObject> cloneMap(const JsonObject& src) {
    Result<std::string> text = encode(&src, nullptr, false);
    if (!text) return text.error();
    return parseJSONC(*text);
}

std::string quoteText(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Char u = decodeUtf8(s.substr(i));
        const char32_t c = u.code;
        if (u.size == 1 && c == 0xFFFD) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isPrintableRune(c)) {
            out.append(s.substr(i, u.size));
        } else {
            switch (c) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        out += "\\x";
                        appendHex(out, c, 2);
                    } else if (c < 0x10000) {
                        out += "\\u";
                        appendHex(out, c, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, c, 8);
                    }
            }
        }
        i += u.size;
    }
    out += '"';
    return out;
}

namespace {

// The Unicode White_Space characters, as UTF-8.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool stripOneSpace(std::string_view& s, bool front) {
    for (std::string_view w : kWhiteSpace) {
        if (front ? s.starts_with(w) : s.ends_with(w)) {
            front ? s.remove_prefix(w.size()) : s.remove_suffix(w.size());
            return true;
        }
    }
    return false;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    while (stripOneSpace(s, true)) {
    }
    while (stripOneSpace(s, false)) {
    }
    return s;
}

}  // namespace trv
