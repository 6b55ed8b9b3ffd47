#include "unicode_case.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "utf8.h"

namespace trv {

namespace {

/// Code points first, first + step, ... last map to code point + delta.
struct CaseRun {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t step;
};

/// Code points first ... last.
struct CodePointRange {
    char32_t first;
    char32_t last;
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

/// Decodes one unit at `s[i]`: a code point of a well-formed UTF-8 sequence, or the single
/// byte `kRawByte | byte`. Advances `i`.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const Utf8Char u = decodeUtf8(s.substr(i));
    i += u.size;
    return (u.size == 1 && b0 >= 0x80) ? (kRawByte | b0) : u.code;
}

/// Appends a unit from `decode`: a raw byte as itself, a code point as UTF-8.
void encode(std::string& out, char32_t u) {
    if (u & kRawByte) {
        out.push_back(static_cast<char>(u & 0xFFu));
    } else {
        appendUtf8(out, u);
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

bool isPrintableRune(char32_t c) {
    // The first range that does not end below c.
    const auto* end = std::end(kPrintableRanges);
    const auto* r =
        std::lower_bound(std::begin(kPrintableRanges), end, c,
                         [](const CodePointRange& range, char32_t v) { return range.last < v; });
    return r != end && r->first <= c;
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
