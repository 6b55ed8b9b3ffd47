// JSON with comments: comment and trailing-comma removal, and a strict JSON decoder that keeps
// numbers as their literal text.

#include "jsonc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util.h"

namespace trv {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Follows the byte `x` inside a string: a backslash escapes the next byte, an unescaped quote
// ends the string.
void stepInString(char x, bool& inString, bool& escaped) {
    if (escaped) {
        escaped = false;
    } else if (x == '\\') {
        escaped = true;
    } else if (x == '"') {
        inString = false;
    }
}

// First pass: comments out, line breaks inside comments kept. Returns false when a string or a
// block comment is still open at the end.
bool removeComments(std::string_view in, std::string& out) {
    out.reserve(in.size());
    bool inString = false;
    bool escaped = false;
    bool lineComment = false;
    bool blockComment = false;
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char x = in[i];
        const char y = i + 1 < n ? in[i + 1] : '\0';
        if (lineComment) {
            if (x == '\n' || x == '\r') {
                out += x;
                lineComment = false;
            }
        } else if (blockComment) {
            if (x == '*' && y == '/') {
                ++i;
                blockComment = false;
            } else if (x == '\n' || x == '\r') {
                out += x;
            }
        } else if (inString) {
            out += x;
            stepInString(x, inString, escaped);
        } else if (x == '"') {
            out += x;
            inString = true;
        } else if (x == '/' && y == '/') {
            ++i;
            lineComment = true;
        } else if (x == '/' && y == '*') {
            ++i;
            blockComment = true;
        } else {
            out += x;
        }
    }
    return !inString && !blockComment;
}

// Second pass: a comma outside strings whose next non-space byte is '}' or ']' is dropped.
std::string removeTrailingCommas(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    bool inString = false;
    bool escaped = false;
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char x = in[i];
        if (inString) {
            out += x;
            stepInString(x, inString, escaped);
            continue;
        }
        if (x == '"') {
            out += x;
            inString = true;
            continue;
        }
        if (x == ',') {
            std::size_t j = i + 1;
            while (j < n && isJsonSpace(in[j])) ++j;
            if (j < n && (in[j] == '}' || in[j] == ']')) continue;
        }
        out += x;
    }
    return out;
}

// A byte as the decoder's messages show it: 'x', '\'', '"', '\n', '\x01', '\xff'.
std::string quoteChar(char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string q = quoteText(std::string_view(&c, 1));
    q.front() = '\'';
    q.back() = '\'';
    return q;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A strict RFC 8259 decoder. Nesting is kept on an explicit stack, bounded by MaxJsonDepth, so
// the depth of the input never reaches the call stack.
class Decoder {
public:
    // With `ordered`, objects are read as ordered objects: members in the order of the text,
    // repeated keys kept.
    Decoder(std::string_view text, bool ordered) : s_(text), ordered_(ordered) {}

    Result<JsonValue> decode(bool wholeText) {
        std::optional<JsonValue> v = readRoot();
        if (!v) return std::move(*error_);
        if (wholeText) {
            skipSpace();
            if (!atEnd()) {
                invalid("after top-level value");
                return std::move(*error_);
            }
        }
        return std::move(*v);
    }

private:
    struct Frame {
        bool isObject = false;
        JsonArray array;
        JsonObject object;
        JsonMembers members;
        std::string key;
    };

    std::string_view s_;
    bool ordered_ = false;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    std::optional<Error> error_;

    bool atEnd() const { return pos_ >= s_.size(); }
    void skipSpace() {
        while (pos_ < s_.size() && isJsonSpace(s_[pos_])) ++pos_;
    }

    // Records a failure; the readers then return nothing or false.
    std::nullopt_t fail(std::string message) {
        error_.emplace(std::move(message));
        return std::nullopt;
    }
    std::nullopt_t endOfInput() { return fail("unexpected end of JSON input"); }
    // The byte at the current offset does not fit `context`; at the end, the input is short.
    std::nullopt_t invalid(std::string_view context) {
        if (atEnd()) return endOfInput();
        std::string m = "invalid character " + quoteChar(s_[pos_]) + " ";
        m += context;
        m += " at offset " + std::to_string(pos_);
        return fail(std::move(m));
    }

    std::optional<JsonValue> readRoot() {
        for (;;) {
            // Read the start of a value: a scalar completes at once, an opening bracket opens
            // a frame and loops for its first element.
            skipSpace();
            if (atEnd()) return endOfInput();
            std::optional<JsonValue> done;
            const char c = s_[pos_];
            if (c == '[' || c == '{') {
                if (stack_.size() >= MaxJsonDepth) {
                    return fail("exceeded the maximum nesting depth of " +
                                std::to_string(MaxJsonDepth) + " arrays and objects at offset " +
                                std::to_string(pos_));
                }
                ++pos_;
                stack_.emplace_back();
                Frame& f = stack_.back();
                f.isObject = c == '{';
                skipSpace();
                if (!atEnd() && s_[pos_] == (f.isObject ? '}' : ']')) {
                    ++pos_;
                    done = popFrame();
                } else if (f.isObject) {
                    if (!readKey(f.key)) return std::nullopt;
                    continue;
                } else {
                    continue;
                }
            } else {
                done = readScalar();
                if (!done) return std::nullopt;
            }

            // A value is complete: hand it to the enclosing frames, closing those that end.
            for (;;) {
                if (stack_.empty()) return done;
                Frame& f = stack_.back();
                if (f.isObject && ordered_) {
                    f.members.emplace_back(std::move(f.key), std::move(*done));
                    f.key.clear();
                } else if (f.isObject) {
                    f.object.insert_or_assign(std::move(f.key), std::move(*done));
                    f.key.clear();
                } else {
                    f.array.push_back(std::move(*done));
                }
                skipSpace();
                if (atEnd()) return endOfInput();
                const char d = s_[pos_];
                if (d == ',') {
                    ++pos_;
                    if (f.isObject && !readKey(f.key)) return std::nullopt;
                    break;
                }
                if (d == (f.isObject ? '}' : ']')) {
                    ++pos_;
                    done = popFrame();
                    continue;
                }
                return invalid(f.isObject ? "after object key:value pair" : "after array element");
            }
        }
    }

    JsonValue popFrame() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.isObject) return JsonValue(std::move(f.array));
        return ordered_ ? JsonValue(std::move(f.members)) : JsonValue(std::move(f.object));
    }

    // `"key"` followed by ':'.
    bool readKey(std::string& key) {
        skipSpace();
        if (atEnd() || s_[pos_] != '"') {
            invalid("looking for beginning of object key string");
            return false;
        }
        if (!readString(key)) return false;
        skipSpace();
        if (atEnd() || s_[pos_] != ':') {
            invalid("after object key");
            return false;
        }
        ++pos_;
        return true;
    }

    std::optional<JsonValue> readScalar() {
        const char c = s_[pos_];
        if (c == '"') {
            std::string text;
            if (!readString(text)) return std::nullopt;
            return JsonValue::string(std::move(text));
        }
        if (c == '-' || isDigit(c)) return readNumber();
        if (c == 't') return readLiteral("true", JsonValue::boolean(true));
        if (c == 'f') return readLiteral("false", JsonValue::boolean(false));
        if (c == 'n') return readLiteral("null", JsonValue::null());
        return invalid("looking for beginning of value");
    }

    std::optional<JsonValue> readLiteral(std::string_view word, JsonValue value) {
        for (std::size_t k = 0; k < word.size(); ++k, ++pos_) {
            if (atEnd() || s_[pos_] != word[k]) {
                std::string context = "in literal ";
                context += word;
                context += " (expecting ";
                context += quoteChar(word[k]);
                context += ")";
                return invalid(context);
            }
        }
        return value;
    }

    std::optional<JsonValue> readNumber() {
        const std::size_t start = pos_;
        auto digits = [this] {
            while (!atEnd() && isDigit(s_[pos_])) ++pos_;
        };
        if (s_[pos_] == '-') ++pos_;
        if (atEnd() || !isDigit(s_[pos_])) return invalid("in numeric literal");
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        if (!atEnd() && s_[pos_] == '.') {
            ++pos_;
            if (atEnd() || !isDigit(s_[pos_])) {
                return invalid("after decimal point in numeric literal");
            }
            digits();
        }
        if (!atEnd() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (!atEnd() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (atEnd() || !isDigit(s_[pos_])) {
                return invalid("in exponent of numeric literal");
            }
            digits();
        }
        return JsonValue::numberText(std::string(s_.substr(start, pos_ - start)));
    }

    // Four hex digits at `at`, or -1.
    long hex4(std::size_t at) const {
        if (at + 4 > s_.size()) return -1;
        long v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hexValue(s_[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // A string from the opening quote at the current offset; decoded into `out`.
    bool readString(std::string& out) {
        ++pos_;
        for (;;) {
            if (atEnd()) {
                endOfInput();
                return false;
            }
            const unsigned char b = static_cast<unsigned char>(s_[pos_]);
            if (b == '"') {
                ++pos_;
                return true;
            }
            if (b < 0x20) {
                invalid("in string literal");
                return false;
            }
            if (b >= 0x80) {
                const Utf8Char u = decodeUtf8(s_.substr(pos_));
                if (u.size == 1) {
                    appendUtf8(out, 0xFFFD);
                } else {
                    out.append(s_.substr(pos_, u.size));
                }
                pos_ += u.size;
                continue;
            }
            if (b != '\\') {
                out += static_cast<char>(b);
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd()) {
                endOfInput();
                return false;
            }
            const char e = s_[pos_];
            char simple = 0;
            switch (e) {
                case '"': simple = '"'; break;
                case '\\': simple = '\\'; break;
                case '/': simple = '/'; break;
                case 'b': simple = '\b'; break;
                case 'f': simple = '\f'; break;
                case 'n': simple = '\n'; break;
                case 'r': simple = '\r'; break;
                case 't': simple = '\t'; break;
                case 'u': break;
                default: invalid("in string escape code"); return false;
            }
            if (simple != 0) {
                out += simple;
                ++pos_;
                continue;
            }
            ++pos_;
            const long r = hex4(pos_);
            if (r < 0) {
                // Point at the first byte that is not a hex digit.
                while (!atEnd() && hexValue(s_[pos_]) >= 0) ++pos_;
                invalid("in \\u hexadecimal character escape");
                return false;
            }
            pos_ += 4;
            char32_t c = static_cast<char32_t>(r);
            if (isSurrogate(c)) {
                // A high surrogate joins a directly following low surrogate escape; anything
                // else leaves it unpaired, and an unpaired surrogate reads as U+FFFD. The
                // following escape, if any, is then read on its own.
                const long low = pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u'
                                     ? hex4(pos_ + 2)
                                     : -1;
                if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
                    pos_ += 6;
                } else {
                    c = 0xFFFD;
                }
            }
            appendUtf8(out, c);
        }
    }
};

const char* rootKindName(JsonValue::Kind k) {
    switch (k) {
        case JsonValue::Kind::Array: return "an array";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Number: return "a number";
        case JsonValue::Kind::Bool: return "a boolean";
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Object:
        case JsonValue::Kind::OrderedObject: return "an object";
    }
    return "unknown";
}

}  // namespace

Result<std::string> stripJSONC(std::string_view in) {
    if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
    std::string noComments;
    if (!removeComments(in, noComments)) return Error("unterminated JSONC string/comment");
    return removeTrailingCommas(noComments);
}

Result<JsonValue> decodeJSON(std::string_view text, bool wholeText) {
    return Decoder(text, false).decode(wholeText);
}

Result<JsonValue> decodeJSONOrdered(std::string_view text, bool wholeText) {
    return Decoder(text, true).decode(wholeText);
}

Result<JsonObject> parseJSONC(std::string_view data) {
    Result<std::string> stripped = stripJSONC(data);
    if (!stripped) return stripped.error();
    Result<JsonValue> root = decodeJSON(*stripped, false);
    if (!root) return wrapError("JSON parse failed", root.error());
    if (root->isNull()) return Error("JSON root is null");
    if (!root->isObject()) {
        return wrapError(
            "JSON parse failed",
            Error(std::string("root value is ") + rootKindName(root->kind()) + ", not an object"));
    }
    return std::move(root->asObject());
}

}  // namespace trv
