#pragma once
// Reading and writing UTF-8, one character at a time.

#include <cstddef>
#include <string>
#include <string_view>

namespace trv {

/// One character read from UTF-8 text.
struct Utf8Char {
    char32_t code;     // U+FFFD for a byte that does not start a valid sequence
    std::size_t size;  // bytes read: 1 for such a byte, 0 for an empty text
};

/// The character at the start of `s`. A valid sequence is complete, in shortest form, no
/// surrogate and at most U+10FFFF; any other start byte reads as U+FFFD of size 1.
inline Utf8Char decodeUtf8(std::string_view s) {
    if (s.empty()) return {0xFFFD, 0};
    const unsigned char b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    constexpr Utf8Char kInvalid{0xFFFD, 1};
    std::size_t size = 0;
    unsigned char lo = 0x80;  // allowed range of the second byte
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        size = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        size = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        size = 4;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return kInvalid;
    }
    if (s.size() < size) return kInvalid;
    const unsigned char b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return kInvalid;
    char32_t c = size == 2 ? (b0 & 0x1F) : size == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    c = (c << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < size; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return kInvalid;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, size};
}

/// Appends the UTF-8 form of the Unicode scalar value `c`.
inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace trv
