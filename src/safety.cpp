// Path rules. The text rules follow the Windows path conventions: '\' and '/' both separate,
// a volume is a drive prefix ("C:"), a network share ("\\server\share") or a device prefix
// ("\\.\X", "\\?\X", "\??\X"); results use '\'. The rules that need the system (absolute
// paths, attributes) go through the file-system seam.

#include "safety.h"

#include <algorithm>
#include <set>

#include "fs.h"
#include "safety_windows.h"
#include "unicode_case.h"
#include "util.h"

namespace trv {
namespace {

constexpr char kSeparator = '\\';

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string fromSlash(std::string s) {
    std::replace(s.begin(), s.end(), '/', kSeparator);
    return s;
}

// Whether `s` begins with `prefix`, ASCII letters compared without regard to case and the two
// separators alike, and either ends there or goes on with a separator.
bool hasPathPrefixFold(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (isSeparator(prefix[i])) {
            if (!isSeparator(s[i])) return false;
        } else if (upperAscii(prefix[i]) != upperAscii(s[i])) {
            return false;
        }
    }
    return s.size() == prefix.size() || isSeparator(s[prefix.size()]);
}

// The length of "\\host\share" in a network path whose host starts at `hostStart`.
size_t uncLength(std::string_view path, size_t hostStart) {
    int separators = 0;
    for (size_t i = hostStart; i < path.size(); ++i) {
        if (isSeparator(path[i]) && ++separators == 2) return i;
    }
    return path.size();
}

// `n` when no element of path[0, n) is "..", else 0: a volume name never climbs.
size_t validVolumeLength(std::string_view path, size_t n) {
    std::string_view rest = path.substr(0, n);
    for (;;) {
        size_t sep = 0;
        while (sep < rest.size() && !isSeparator(rest[sep])) ++sep;
        if (rest.substr(0, sep) == "..") return 0;
        if (sep >= rest.size()) return n;
        rest.remove_prefix(sep + 1);
    }
}

size_t volumeNameLength(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return 2;
    if (path.empty() || !isSeparator(path[0])) return 0;
    if (hasPathPrefixFold(path, "\\\\.") || hasPathPrefixFold(path, "\\\\?") ||
        hasPathPrefixFold(path, "\\??")) {
        if (path.size() == 3) return 3;
        std::string_view afterPrefix = path.substr(4);
        if (hasPathPrefixFold(afterPrefix, "UNC")) {
            return validVolumeLength(path, uncLength(path, 8));
        }
        // The device's name belongs to the volume name.
        size_t sep = 0;
        while (sep < afterPrefix.size() && !isSeparator(afterPrefix[sep])) ++sep;
        return validVolumeLength(path, 4 + sep);
    }
    if (path.size() >= 2 && isSeparator(path[1])) {
        return validVolumeLength(path, uncLength(path, 2));
    }
    return 0;
}

// The output of cleaning, kept as a prefix of the input for as long as the two agree. Whether
// it ever differed decides below whether a leading ':' element needs guarding, so the buffer
// behaves exactly like the one of the cleaning rules it follows, stale bytes included.
class CleanBuffer {
public:
    CleanBuffer(std::string_view path, std::string_view volAndPath, size_t volLen)
        : path_(path), volAndPath_(volAndPath), volLen_(volLen) {}

    size_t w = 0;

    char at(size_t i) const { return diverged_ ? buf_[i] : path_[i]; }

    void append(char c) {
        if (!diverged_) {
            if (w < path_.size() && path_[w] == c) {
                ++w;
                return;
            }
            diverged_ = true;
            buf_.assign(path_.size(), '\0');
            std::copy_n(path_.begin(), w, buf_.begin());
        }
        if (w < buf_.size()) {
            buf_[w] = c;
        } else {
            buf_.push_back(c);
        }
        ++w;
    }

    // Keeps a relative result from reading as a volume or as a "\??\" device path.
    void guardRelative() {
        if (volLen_ != 0 || !diverged_) return;
        for (char c : buf_) {
            if (isSeparator(c)) break;
            if (c == ':') {
                prepend(".\\");
                return;
            }
        }
        if (buf_.size() >= 3 && isSeparator(buf_[0]) && buf_[1] == '?' && buf_[2] == '?') {
            prepend("\\.");
        }
    }

    std::string text() const {
        if (!diverged_) return std::string(volAndPath_.substr(0, volLen_ + w));
        std::string out(volAndPath_.substr(0, volLen_));
        out.append(buf_, 0, w);
        return out;
    }

private:
    void prepend(std::string_view prefix) {
        buf_.insert(0, prefix);
        w += prefix.size();
    }

    std::string_view path_;
    std::string_view volAndPath_;
    size_t volLen_;
    bool diverged_ = false;
    std::string buf_;
};

// Splits `path` after its last separator (not looking into the volume name).
std::pair<std::string_view, std::string_view> splitLast(std::string_view path) {
    size_t vol = volumeNameLength(path);
    size_t i = path.size();
    while (i > vol && !isSeparator(path[i - 1])) --i;
    return {path.substr(0, i), path.substr(i)};
}

bool escapesRoot(const std::string& rel) {
    return rel == ".." || rel.starts_with("..\\") || isAbsolutePath(rel);
}

}  // namespace

std::string cleanPath(std::string_view original) {
    const size_t volLen = volumeNameLength(original);
    const std::string_view path = original.substr(volLen);
    if (path.empty()) {
        if (volLen > 1 && isSeparator(original[0]) && isSeparator(original[1])) {
            return fromSlash(std::string(original));  // a network volume alone
        }
        return std::string(original) + ".";
    }
    const bool rooted = isSeparator(path[0]);
    const size_t n = path.size();
    CleanBuffer out(path, original, volLen);
    size_t r = 0;
    size_t dotdot = 0;  // where ".." must stop: after the root or a leading run of ".."
    if (rooted) {
        out.append(kSeparator);
        r = dotdot = 1;
    }
    while (r < n) {
        if (isSeparator(path[r])) {
            ++r;
        } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
            ++r;
        } else if (path[r] == '.' && path[r + 1] == '.' &&
                   (r + 2 == n || isSeparator(path[r + 2]))) {
            r += 2;
            if (out.w > dotdot) {
                --out.w;
                while (out.w > dotdot && !isSeparator(out.at(out.w))) --out.w;
            } else if (!rooted) {
                if (out.w > 0) out.append(kSeparator);
                out.append('.');
                out.append('.');
                dotdot = out.w;
            }
        } else {
            if ((rooted && out.w != 1) || (!rooted && out.w != 0)) out.append(kSeparator);
            for (; r < n && !isSeparator(path[r]); ++r) out.append(path[r]);
        }
    }
    if (out.w == 0) out.append('.');
    out.guardRelative();
    return fromSlash(out.text());
}

std::string volumeName(std::string_view p) {
    return fromSlash(std::string(p.substr(0, volumeNameLength(p))));
}

std::string joinPath(std::string_view a, std::string_view b) {
    std::string joined;
    char last = '\0';
    for (std::string_view e : {a, b}) {
        if (joined.empty()) {
            // The first non-empty element goes in unchanged.
        } else if (isSeparator(last)) {
            // No leading separators after one: two in a row would start a network path.
            while (!e.empty() && isSeparator(e.front())) e.remove_prefix(1);
            // "\" then "??" becomes "\.\??", never the device prefix "\??\".
            if (joined.size() == 1 && e.starts_with("??") && (e.size() == 2 || isSeparator(e[2]))) {
                joined += ".\\";
            }
        } else if (last == ':') {
            // "C:" + "f" stays relative to the drive's current folder: "C:f".
        } else {
            joined += kSeparator;
            last = kSeparator;
        }
        if (!e.empty()) {
            joined += e;
            last = e.back();
        }
    }
    if (joined.empty()) return joined;
    return cleanPath(joined);
}

std::string baseName(std::string_view p) {
    if (p.empty()) return ".";
    while (!p.empty() && isSeparator(p.back())) p.remove_suffix(1);
    p.remove_prefix(volumeNameLength(p));
    size_t i = p.size();
    while (i > 0 && !isSeparator(p[i - 1])) --i;
    p.remove_prefix(i);
    if (p.empty()) return std::string(1, kSeparator);
    return std::string(p);
}

std::string parentPath(std::string_view p) {
    std::string vol = volumeName(p);
    size_t i = p.size();
    while (i > vol.size() && !isSeparator(p[i - 1])) --i;
    std::string dir = cleanPath(p.substr(vol.size(), i - vol.size()));
    if (dir == "." && vol.size() > 2) return vol;  // a network volume is its own parent
    return vol + dir;
}

std::string extensionOf(std::string_view p) {
    for (size_t i = p.size(); i > 0 && !isSeparator(p[i - 1]); --i) {
        if (p[i - 1] == '.') return std::string(p.substr(i - 1));
    }
    return std::string();
}

Result<std::string> relativePath(std::string_view basePath, std::string_view targetPath) {
    const std::string baseVol = volumeName(basePath);
    const std::string targetVol = volumeName(targetPath);
    const std::string baseClean = cleanPath(basePath);
    const std::string targetClean = cleanPath(targetPath);
    if (equalFoldUTF8(targetClean, baseClean)) return std::string(".");
    std::string_view base = std::string_view(baseClean).substr(baseVol.size());
    std::string_view target = std::string_view(targetClean).substr(targetVol.size());
    if (base == ".") {
        base = "";
    } else if (base.empty() && volumeNameLength(baseVol) > 2) {
        base = "\\";  // a network volume alone stands for its root
    }
    const bool baseRooted = !base.empty() && base[0] == kSeparator;
    const bool targetRooted = !target.empty() && target[0] == kSeparator;
    auto cannot = [&] {
        return Error("Rel: can't make " + std::string(targetPath) + " relative to " +
                     std::string(basePath));
    };
    if (baseRooted != targetRooted || !equalFoldUTF8(baseVol, targetVol)) return cannot();

    // Step over the leading elements the two share.
    const size_t bl = base.size();
    const size_t tl = target.size();
    size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        while (bi < bl && base[bi] != kSeparator) ++bi;
        while (ti < tl && target[ti] != kSeparator) ++ti;
        if (!equalFoldUTF8(target.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
        if (bi >= bl && ti >= tl) return std::string(".");
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    if (base.substr(b0, bi - b0) == "..") return cannot();
    if (b0 == bl) return std::string(target.substr(t0));
    // One ".." for each remaining base element, then the remaining target elements.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
        if (base[i] == kSeparator) out += "\\..";
    }
    if (t0 != tl) {
        out += kSeparator;
        out += target.substr(t0);
    }
    return out;
}

bool isAbsolutePath(std::string_view p) {
    const size_t vol = volumeNameLength(p);
    if (vol == 0) return false;
    if (isSeparator(p[0]) && isSeparator(p[1])) return true;
    return p.size() > vol && isSeparator(p[vol]);
}

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the UTF-16 form of `s`, which is what Windows measures a path in.
size_t utf16Length(std::string_view s) {
    size_t n = 0;
    while (!s.empty()) {
        const Utf8Char c = decodeUtf8(s);
        n += c.code >= 0x10000 ? 2 : 1;
        s.remove_prefix(c.size);
    }
    return n;
}

// "C:\" and more.
bool isDriveAbsolute(std::string_view p) {
    return p.size() >= 3 && isAsciiLetter(p[0]) && p[1] == ':' && isSeparator(p[2]);
}

// "\\server\share" and more; not a device path ("\\.\", "\\?\").
bool isNetworkPath(std::string_view p) {
    if (p.size() < 3 || !isSeparator(p[0]) || !isSeparator(p[1]) || isSeparator(p[2])) {
        return false;
    }
    if (hasPathPrefixFold(p, "\\\\.") || hasPathPrefixFold(p, "\\\\?")) return false;
    const std::string_view volume = p.substr(0, volumeNameLength(p));
    const size_t shareSeparator = volume.find_first_of("\\/", 2);
    return shareSeparator != std::string_view::npos && shareSeparator + 1 < volume.size();
}

}  // namespace

std::string extendedLengthPath(std::string_view p) {
    if (utf16Length(p) < ExtendedPathMinLength) return std::string(p);
    const bool drive = isDriveAbsolute(p);
    if (!drive && !isNetworkPath(p)) return std::string(p);
    std::string cleaned = cleanPath(p);
    if (isSeparator(p.back()) && !isSeparator(cleaned.back())) cleaned += kSeparator;
    if (drive) return "\\\\?\\" + cleaned;
    return "\\\\?\\UNC" + cleaned.substr(1);
}

std::string ordinaryPath(std::string_view p) {
    constexpr std::string_view kPrefix = "\\\\?\\";
    if (!p.starts_with(kPrefix)) return std::string(p);
    const std::string_view rest = p.substr(kPrefix.size());
    if (isDriveAbsolute(rest)) return std::string(rest);
    if (rest.size() > 4 && hasPathPrefixFold(rest, "UNC")) {
        return "\\\\" + std::string(rest.substr(4));
    }
    return std::string(p);
}

bool isDevicePath(std::string_view p) {
    return hasPathPrefixFold(p, "\\\\.") || hasPathPrefixFold(p, "\\\\?") ||
           hasPathPrefixFold(p, "\\??");
}

bool reparseTagIsLink(uint32_t tag) {
    constexpr uint32_t kLastReservedTag = 2;  // IO_REPARSE_TAG_RESERVED_TWO
    return isNameSurrogateTag(tag) || tag <= kLastReservedTag;
}

FileType fileTypeOf(uint32_t attributes, uint32_t reparseTag) {
    constexpr uint32_t kFileAttributeDirectory = 0x10;
    if ((attributes & fileAttributeReparsePoint) && reparseTagIsLink(reparseTag)) {
        return FileType::Symlink;
    }
    return (attributes & kFileAttributeDirectory) ? FileType::Directory : FileType::Regular;
}

Result<std::string> normalizeRel(std::string_view rel) {
    std::string input(trimSpace(rel));
    std::replace(input.begin(), input.end(), '\\', '/');
    if (input.empty()) return Error("empty relative path");

    // A drive prefix: any first character, then ":/".
    const size_t first = decodeUtf8(input).size;
    const bool drivePrefix =
        input.size() > first + 1 && input[first] == ':' && input[first + 1] == '/';
    if (input.front() == '/' || drivePrefix) {
        return Error("absolute path is not allowed: " + input);
    }

    std::string out;
    std::string_view rest = input;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") return Error("path traversal is not allowed: " + input);
        if (segment.find(':') != std::string_view::npos) {
            return Error("invalid relative path segment: " + std::string(segment));
        }
        if (!segment.empty() && segment != ".") {
            if (!out.empty()) out += '/';
            out += segment;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (out.empty()) return Error("empty relative path");
    return out;
}

Result<std::string> canonicalPath(std::string_view p) {
    auto full = fs().fullPath(ordinaryPath(p));
    if (!full) return full.error();
    return cleanPath(*full);
}

namespace {

// The elements of a path, split at either separator, the volume name first.
std::vector<std::string_view> pathElements(std::string_view p) {
    std::vector<std::string_view> out;
    const size_t volume = volumeNameLength(p);
    out.push_back(p.substr(0, volume));
    size_t start = volume;
    while (start < p.size()) {
        size_t end = start;
        while (end < p.size() && !isSeparator(p[end])) ++end;
        if (end > start) out.push_back(p.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// `longHead`, the system's long form of `head`, with every element that differs from `head`'s
// only in letter case written as `head` has it: the long form is for short names, and a path
// keeps the case it was typed in.
std::string keepTypedCase(std::string_view head, std::string_view longHead) {
    const std::vector<std::string_view> typed = pathElements(head);
    const std::vector<std::string_view> found = pathElements(longHead);
    if (typed.size() != found.size()) return std::string(longHead);
    std::string out;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 1 || (i == 1 && !typed[0].empty())) out += kSeparator;
        out += equalFoldUTF8(typed[i], found[i]) ? typed[i] : found[i];
    }
    if (!longHead.empty() && isSeparator(longHead.back()) && !isSeparator(out.back())) {
        out += kSeparator;
    }
    return out;
}

}  // namespace

std::string withLongNames(const std::string& full, const LongPathNameFn& longName) {
    constexpr uint32_t kErrorDirectory = 267;  // a file where a folder is expected
    const size_t volume = volumeName(full).size();
    // The head of `full` up to `end` is asked; while it does not exist, the head is one element
    // shorter. The volume root itself has no other name.
    for (size_t end = full.size(); end > volume;) {
        auto longHead = longName(full.substr(0, end));
        if (longHead) return keepTypedCase(full.substr(0, end), *longHead) + full.substr(end);
        const uint32_t code = longHead.error().systemCode();
        if (code != kErrorFileNotFound && code != kErrorPathNotFound && code != kErrorDirectory) {
            return full;
        }
        const size_t separator = full.find_last_of("\\/", end - 1);
        if (separator == std::string::npos || separator <= volume) return full;
        end = separator;
    }
    return full;
}

Result<std::string> canonicalLongPath(std::string_view p) {
    auto full = canonicalPath(p);
    if (!full) return full.error();
    return withLongNames(*full, [](const std::string& path) { return fs().longPath(path); });
}

Result<std::string> safeJoin(std::string_view root, std::string_view rel) {
    auto normalized = normalizeRel(rel);
    if (!normalized) return normalized.error();
    auto rootAbs = canonicalPath(root);
    if (!rootAbs) return rootAbs.error();
    auto joined = canonicalPath(joinPath(*rootAbs, fromSlash(*normalized)));
    if (!joined) return joined.error();
    // A joined path that the full-path service moved to another volume (a device name such as
    // "\\.\CON") cannot be made relative to the root: it escapes the root as well.
    auto fromRoot = relativePath(*rootAbs, *joined);
    if (!fromRoot || escapesRoot(*fromRoot)) {
        return Error("path escapes root: " + std::string(rel));
    }
    return *joined;
}

bool pathEqual(std::string_view a, std::string_view b) {
    return equalFoldUTF8(cleanPath(ordinaryPath(a)), cleanPath(ordinaryPath(b)));
}

bool pathIsWithin(std::string_view child, std::string_view parent) {
    auto childAbs = canonicalPath(child);
    auto parentAbs = canonicalPath(parent);
    if (!childAbs || !parentAbs) return false;
    auto rel = relativePath(*parentAbs, *childAbs);
    if (!rel) return false;
    return !escapesRoot(*rel);
}

Status validateNotDevicePath(std::string_view path) {
    // The text as given: Windows opens "\??\C:\x" as the NT path it is, while its full-path
    // service takes it for a folder "??" on the current drive.
    if (isDevicePath(path) && ordinaryPath(path) == path) {
        return Error("device path is not allowed: " + std::string(path));
    }
    return okStatus();
}

Status validateNoStreamName(std::string_view path) {
    // An extended drive or network path in its ordinary form: "\\?\C:\x" has a ':' of its
    // volume name only.
    const std::string ordinary = ordinaryPath(path);
    if (ordinary.find(':', volumeNameLength(ordinary)) != std::string::npos) {
        return Error("alternate data stream is not allowed: " + std::string(path));
    }
    return okStatus();
}

bool holdsCharacterNoNameMayHold(std::string_view path) {
    // The ordinary form: the '?' of "\\?\C:\x" belongs to its prefix.
    return ordinaryPath(path).find_first_of("\"*?<>|") != std::string::npos;
}

Status validatePathRootSafe(std::string_view path) {
    if (Status st = validateNotDevicePath(path); !st) return st;
    auto abs = canonicalPath(path);
    if (!abs) return abs.error();
    // A device name such as NUL comes back as "\\.\NUL".
    if (isDevicePath(*abs)) return Error("device path is not allowed: " + *abs);
    const std::string root = volumeName(*abs) + kSeparator;
    // Nothing after the volume name but its root separator: "\\server\share" is a root too.
    if (abs->size() <= root.size()) return Error("filesystem root is not allowed: " + *abs);
    if (toLowerUTF8(baseName(*abs)) == "windows" && parentPath(*abs) == root) {
        return Error("system directory is not allowed: " + *abs);
    }
    return okStatus();
}

Status validatePathNoReparse(std::string_view path) {
    return ReparseWalk().check(path);
}

Status ReparseWalk::check(std::string_view path) {
    auto abs = canonicalPath(path);
    if (!abs) return abs.error();
    const std::string base = volumeName(*abs) + kSeparator;
    auto rel = relativePath(base, *abs);
    if (!rel) return rel.error();
    std::string current = base;  // the volume root itself is never tested
    for (const std::string& part : splitPathPartsWindows(*rel)) {
        current = joinPath(current, part);
        if (plain_.contains(current)) continue;
        auto attrs = fs().attributes(current);
        if (!attrs) {
            // The rest of the path does not exist yet.
            if (isNotExist(attrs.error())) return okStatus();
            auto link = fs().lstat(current);
            if (!link && isNotExist(link.error())) return okStatus();
            return Error::withCause(
                "GetFileAttributes failed for " + current + ": " + attrs.error().message(),
                attrs.error());
        }
        if (*attrs & fileAttributeReparsePoint) {
            // Cloud files (OneDrive), compressed and deduplicated files are reparse points too;
            // only the tag tells a link. One whose tag cannot be read might be a link: refused,
            // with the system's reason.
            auto tag = fs().reparseTag(current);
            if (!tag) {
                return wrapError("cannot tell whether " + current + " is a link", tag.error());
            }
            if (reparseTagIsLink(*tag)) {
                return Error("reparse/junction path is not allowed: " + current)
                    .withKind(ErrorKind::ThroughLink);
            }
        }
        plain_.insert(current);
    }
    return okStatus();
}

std::vector<std::string> splitPathPartsWindows(std::string_view rel) {
    std::vector<std::string> parts;
    std::string rest(rel);
    while (!rest.empty() && rest != ".") {
        auto [dir, name] = splitLast(rest);
        if (!name.empty()) parts.emplace_back(name);
        std::string next = cleanPath(dir);
        // A volume or root left alone ends the walk, as does a folder part that no longer
        // shrinks.
        if (next.empty() || next == "." || next == "\\" || next == rest) break;
        rest = std::move(next);
    }
    std::reverse(parts.begin(), parts.end());
    return parts;
}

std::vector<std::string> uniqueSorted(std::vector<std::string> in) {
    std::set<std::string> distinct(std::make_move_iterator(in.begin()),
                                   std::make_move_iterator(in.end()));
    return std::vector<std::string>(std::make_move_iterator(distinct.begin()),
                                    std::make_move_iterator(distinct.end()));
}

}  // namespace trv
