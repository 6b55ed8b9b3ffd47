#pragma once
// Path rules: relative paths from plans, manifests and the source are normalised and joined
// under a root without escaping it; absolute paths follow the Windows rules and compare
// without regard to case; volume roots, the Windows folder and device paths are refused; links
// on the way to a path are refused.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "fs.h"

namespace trv {

// Windows path text rules (pure; both separators accepted, results use '\').

/// Lexical cleaning: '/' to '\', repeated separators collapsed, "." dropped, ".." resolved
/// against the element before it, no trailing separator except at a volume root.
std::string cleanPath(std::string_view p);
/// "C:" for a drive path, "\\server\share" for a network path, else "".
std::string volumeName(std::string_view p);
/// Elements joined with one '\' between non-empty ones, then cleaned.
std::string joinPath(std::string_view a, std::string_view b);
std::string baseName(std::string_view p);
/// All but the last element, cleaned.
std::string parentPath(std::string_view p);
/// The last element's part from its last '.' on; "" when it has none.
std::string extensionOf(std::string_view p);
/// The path from `base` to `target` (both cleaned), elements compared without regard to case.
Result<std::string> relativePath(std::string_view base, std::string_view target);
/// Whether the path starts at a root (a separator after the volume name, or a UNC volume).
bool isAbsolutePath(std::string_view p);

/// Windows opens a path of this many UTF-16 units or more only in its extended form (a folder
/// path stops working at 248, a file path at 260).
inline constexpr size_t ExtendedPathMinLength = 248;
/// The extended form of a long absolute path, in which Windows takes a path of any length:
/// "C:\…" becomes "\\?\C:\…" and "\\server\share\…" becomes "\\?\UNC\server\share\…", cleaned
/// (a trailing separator is kept), because Windows cleans no extended path. A path shorter than
/// ExtendedPathMinLength, a relative one and one in a device form ("\\?\", "\\.\", "\??\") is
/// returned unchanged.
std::string extendedLengthPath(std::string_view p);
/// The ordinary form of an extended drive or network path ("\\?\C:\x" gives "C:\x",
/// "\\?\UNC\server\share\x" gives "\\server\share\x"); every other path unchanged.
std::string ordinaryPath(std::string_view p);
/// Whether the path is in a device form: "\\.\…", "\\?\…" or "\??\…" (either separator).
bool isDevicePath(std::string_view p);

/// Whether a reparse point with this tag stands for another place, and so is a link: a name
/// surrogate (IsReparseTagNameSurrogate: a junction, a mount point, a symbolic link), or one of
/// the reserved values 0 to 2, which no reparse point carries (Wine reports 0 for its links). Every
/// other tag (cloud files, WOF compression, deduplication) marks a plain file or folder whose data
/// is kept elsewhere.
bool reparseTagIsLink(uint32_t tag);
/// The type of a path not followed, or of a listed entry, from its attribute word and, for a
/// reparse point, its tag: a link only when the tag says so.
FileType fileTypeOf(uint32_t attributes, uint32_t reparseTag);

/// A normalised relative path ('/'-joined, no empty, "." or ".." segment, no ':').
Result<std::string> normalizeRel(std::string_view rel);
/// `rel` joined under `root`, absolute and clean, refused when it escapes the root.
Result<std::string> safeJoin(std::string_view root, std::string_view rel);
/// Absolute and clean: an extended drive or network path in its ordinary form, then the
/// system's full path (GetFullPathNameW), which asks nothing of the disk. Case, links and short
/// 8.3 names left alone: a path built from a long folder and names the program read itself (a
/// listing, a plan, a manifest's relative paths) is long already.
Result<std::string> canonicalPath(std::string_view p);
/// canonicalPath, then the short 8.3 names of the existing part made long (withLongNames over
/// the file system's longPath), so that one folder has one name however it was typed. For paths
/// that come from outside: the typed target, the program's own folder, the roots a manifest
/// records. Windows looks up every element on the disk, so internal paths never ask.
Result<std::string> canonicalLongPath(std::string_view p);
/// The long form (GetLongPathNameW) of an existing absolute path; the system's code on failure.
using LongPathNameFn = std::function<Result<std::string>(const std::string& path)>;
/// `full`, an absolute path as the full-path service gives it, with the short 8.3 names of its
/// existing part made long by `longName`. Every path is asked: not every file system puts a '~'
/// in a short name. An element the long form gives in another letter case only keeps the case
/// it was typed in. A tail that does not exist yet is kept as written, its existing head made
/// long; when the system cannot tell for another reason (access denied), `full` stays as it is.
std::string withLongNames(const std::string& full, const LongPathNameFn& longName);
/// Equal after cleaning (an extended drive or network path in its ordinary form), under Unicode
/// simple case folding.
bool pathEqual(std::string_view a, std::string_view b);
/// Whether `child` is `parent` itself or lies below it.
bool pathIsWithin(std::string_view child, std::string_view parent);
/// Refuses a device path other than an extended drive or network path ("device path is not
/// allowed: %s", the path as given), without asking the system anything.
Status validateNotDevicePath(std::string_view path);
/// Refuses a path that names a stream of a file or folder ("name:stream", and so
/// "folder::$INDEX_ALLOCATION", another name of the folder itself): a ':' after the volume name
/// ("alternate data stream is not allowed: %s", the path as given), without asking the system
/// anything.
Status validateNoStreamName(std::string_view path);
/// Whether the path, in its ordinary form, holds a character that no name may hold
/// (" * ? < > |): it names nothing, and the system refuses it as an invalid name.
bool holdsCharacterNoNameMayHold(std::string_view path);
/// validateNotDevicePath, and then, made canonical, a device path, a volume root and the Windows
/// folder directly under a volume root.
Status validatePathRootSafe(std::string_view path);
/// Refuses a path of which an existing element is a link (reparseTagIsLink), or a reparse point
/// whose tag cannot be read.
Status validatePathNoReparse(std::string_view path);
/// validatePathNoReparse for several paths in a row, such as the files of one Check under one
/// root: an element found to be no link is not asked about again by the same object. Kept for
/// one run of checks only, so that the next run sees a folder that became a link since.
class ReparseWalk {
public:
    Status check(std::string_view path);

private:
    std::set<std::string, std::less<>> plain_;  // canonical paths of elements that are no link
};
/// The elements of a relative Windows path, first to last.
std::vector<std::string> splitPathPartsWindows(std::string_view rel);
/// The distinct texts in ascending byte order.
std::vector<std::string> uniqueSorted(std::vector<std::string> in);

}  // namespace trv
