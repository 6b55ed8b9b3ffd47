#pragma once
// Atomic replacement of a file: new bytes go to a verified temporary file beside the
// destination, are swapped in, verified again, and only then is the old content discarded.

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace trv {

/// Create or truncate, write all, flush to the disk, close; the first error met.
Status writeAllAndSync(const std::string& path, std::string_view data, uint32_t perm);
/// Copies the file `from` to `path` (created or truncated) in fixed-size chunks, flushes it to
/// the disk and closes it; the first error met. Memory stays bounded however large the file.
Status copyFileAndSync(const std::string& from, const std::string& path, uint32_t perm);
/// As writeAllAndSync without the flush, for markers and logs.
Status writeAll(const std::string& path, std::string_view data, uint32_t perm);
/// Refuses a leftover ".trv_installer_tmp" or ".trv_installer_old" beside `dest` (a file, a
/// folder or a link); passing locks on them are waited out.
Status checkAtomicResidue(const std::string& dest);
/// Replaces `dest` with `data`; on failure `dest` keeps its previous content. Empty data is
/// refused: an install never writes an empty file. So is a link or a folder at `dest`.
Status atomicWriteFile(const std::string& dest, std::string_view data, uint32_t perm);
/// Makes `dest` an empty file by the same swap, with the same checks and guarantees: how a
/// rollback or a restore puts back a file that was empty when it was backed up.
Status atomicWriteEmptyFile(const std::string& dest, uint32_t perm);
/// Bytes available to the user on the volume of the existing folder `path`.
Result<uint64_t> freeSpaceBytes(const std::string& path);

}  // namespace trv
