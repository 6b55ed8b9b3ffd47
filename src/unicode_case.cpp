#include "unicode_case.h"

#include <cstddef>
#include <cstdint>

namespace trv {

namespace {

/// Code points first, first + step, ... last map to code point + delta.
struct CaseRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t step;
};

#include "unicode_case_table.inc"

template <std::size_t N>
char32_t lookup(const CaseRun (&runs)[N], char32_t c) {
    // The last run whose first code point is not above c.
    std::size_t lo = 0;
    std::size_t hi = N;
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        if (runs[mid].first <= c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo == 0) return c;
    const CaseRun& r = runs[lo - 1];
    if (c > r.last || (c - r.first) % r.step != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

/// Marks a byte that is not part of a valid UTF-8 sequence; never a code point.
constexpr char32_t kRawByte = 0x80000000u;

/// Decodes one unit at `s[i]`: a code point of a well-formed UTF-8 sequence (shortest form,
/// no surrogates, at most U+10FFFF), or the single byte `kRawByte | byte`. Advances `i`.
char32_t decode(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Sequence length, payload bits of the lead byte and the smallest code point of that length.
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        min = 0x10000;
    }
    if (len == 0 || s.size() - i < len) {
        ++i;
        return kRawByte | b0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0u) != 0x80u) {
            ++i;
            return kRawByte | b0;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kRawByte | b0;
    }
    i += len;
    return cp;
}

/// Appends a unit from `decode`: a raw byte as itself, a code point as UTF-8.
void encode(std::string& out, char32_t u) {
    if (u & kRawByte) {
        out.push_back(static_cast<char>(u & 0xFFu));
    } else if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

char32_t mapUnit(char32_t u, char32_t (*map)(char32_t)) {
    return (u & kRawByte) ? u : map(u);
}

std::string mapUTF8(std::string_view s, char32_t (*map)(char32_t)) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        encode(out, mapUnit(decode(s, i), map));
    }
    return out;
}

}  // namespace

char32_t unicodeToLower(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return lookup(kLowerRuns, c);
}

char32_t unicodeSimpleFold(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return lookup(kFoldRuns, c);
}

std::string toLowerUTF8(std::string_view s) {
    return mapUTF8(s, unicodeToLower);
}

std::string foldCaseUTF8(std::string_view s) {
    return mapUTF8(s, unicodeSimpleFold);
}

bool equalFoldUTF8(std::string_view a, std::string_view b) {
    // Comparing unit by unit gives the same answer as comparing the folded texts: a raw byte
    // can never line up with the start of a valid sequence in the other text.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            if (unicodeSimpleFold(ca) != unicodeSimpleFold(cb)) return false;
            ++i;
            ++j;
            continue;
        }
        if (mapUnit(decode(a, i), unicodeSimpleFold) != mapUnit(decode(b, j), unicodeSimpleFold)) {
            return false;
        }
    }
    return i == a.size() && j == b.size();
}

}  // namespace trv
