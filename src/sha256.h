#pragma once
// SHA-256, carried as 64 lower-case hexadecimal characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace trv {

/// Streaming SHA-256; uses the processor's SHA extensions when present.
class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    /// The hash text; the object must not be updated afterwards.
    std::string finishHex();

private:
    uint32_t state_[8];
    uint64_t length_ = 0;
    unsigned char buffer_[64];
    size_t buffered_ = 0;
};

std::string sha256Bytes(std::string_view data);

struct FileHash {
    std::string hash;    // hash text
    uint64_t bytes = 0;  // bytes read
};
/// Streams the file through SHA-256 in fixed-size chunks (through the file-system seam).
Result<FileHash> sha256File(const std::string& path);

/// Whether this processor has the SHA extensions (asked once, at first use).
bool sha256HasShaExtensions();
/// Whether hashing uses the SHA extensions now: present and not forced off.
bool sha256UsesShaExtensions();
/// With true, hashing uses the portable code even where the SHA extensions exist (for tests
/// and benchmarks of both ways).
void sha256ForcePortable(bool force);

}  // namespace trv
