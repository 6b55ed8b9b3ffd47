// SHA-256 (FIPS 180-4). The compression runs on the x86 SHA extensions when the processor has
// them (asked once through CPUID) and in portable C++ otherwise.

#include "sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "fs.h"
#include "hash_pipeline.h"

#if defined(__x86_64__) || defined(__i386__)
#define TRV_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace trv {
namespace {

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

alignas(16) constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint32_t loadBigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// One round; the callers rotate the roles of the eight working words instead of moving them.
inline void round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f,
                  uint32_t g, uint32_t& h, uint32_t kw) {
    h += (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kw;
    d += h;
    h += (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
}

// Message word t >= 16 in a ring of the last sixteen.
inline uint32_t schedule(uint32_t w[16], int t) {
    uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
    uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
    uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
    return w[t & 15] += s0 + w[(t - 7) & 15] + s1;
}

void compressPortable(uint32_t state[8], const unsigned char* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (size_t t = 0; t < 16; ++t) w[t] = loadBigEndian32(data + 4 * t);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 8
        for (int t = 0; t < 64; t += 8) {
            auto word = [&](int i) { return t + i < 16 ? w[t + i] : schedule(w, t + i); };
            round(a, b, c, d, e, f, g, h, kRoundConstants[t] + word(0));
            round(h, a, b, c, d, e, f, g, kRoundConstants[t + 1] + word(1));
            round(g, h, a, b, c, d, e, f, kRoundConstants[t + 2] + word(2));
            round(f, g, h, a, b, c, d, e, kRoundConstants[t + 3] + word(3));
            round(e, f, g, h, a, b, c, d, kRoundConstants[t + 4] + word(4));
            round(d, e, f, g, h, a, b, c, kRoundConstants[t + 5] + word(5));
            round(c, d, e, f, g, h, a, b, kRoundConstants[t + 6] + word(6));
            round(b, c, d, e, f, g, h, a, kRoundConstants[t + 7] + word(7));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef TRV_SHA256_X86

// The state is kept as the two vectors the SHA instructions work on: ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) void compressShaExtensions(uint32_t state[8],
                                                                 const unsigned char* data,
                                                                 size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        __m128i w[4];
#pragma GCC unroll 4
        for (size_t i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        }
#pragma GCC unroll 16
        for (size_t g = 0; g < 16; ++g) {
            // w[g % 4] holds message words 4g .. 4g+3.
            __m128i wk = _mm_add_epi32(
                w[g % 4],
                _mm_load_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * g])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            if (g < 12) {
                // Words 4(g+4) .. 4(g+4)+3 replace words 4g .. 4g+3.
                __m128i x = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
                w[g % 4] = _mm_sha256msg2_epu32(x, w[(g + 3) % 4]);
            }
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }

    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

bool cpuHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sha = (ebx & bit_SHA) != 0;
    return ssse3 && sse41 && sha;
}

#else

bool cpuHasShaExtensions() {
    return false;
}

#endif

std::atomic<bool> forcePortable{false};

using CompressFn = void (*)(uint32_t*, const unsigned char*, size_t);

CompressFn compressFunction() {
#ifdef TRV_SHA256_X86
    if (sha256HasShaExtensions() && !forcePortable.load(std::memory_order_relaxed)) {
        return compressShaExtensions;
    }
#endif
    return compressPortable;
}

constexpr size_t kFileChunk = size_t{256} * 1024;
// Pieces of a file hashed on the calling thread before a second thread takes over: a smaller
// file is hashed before a thread would have started.
constexpr int kPiecesOnOneThread = 4;

}  // namespace

bool sha256HasShaExtensions() {
    static const bool present = cpuHasShaExtensions();
    return present;
}

bool sha256UsesShaExtensions() {
    return compressFunction() != compressPortable;
}

void sha256ForcePortable(bool force) {
    forcePortable.store(force, std::memory_order_relaxed);
}

Sha256::Sha256() {
    std::memcpy(state_, kInitialState, sizeof state_);
}

void Sha256::update(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    length_ += size;
    CompressFn compress = compressFunction();
    if (buffered_ > 0) {
        size_t take = std::min(size, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < sizeof buffer_) return;
        compress(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (size >= 64) {
        compress(state_, p, size / 64);
        p += size / 64 * 64;
        size %= 64;
    }
    if (size > 0) {
        std::memcpy(buffer_, p, size);
        buffered_ = size;
    }
}

std::string Sha256::finishHex() {
    const uint64_t bitLength = length_ * 8;
    unsigned char tail[72] = {0x80};
    // Pad to 56 bytes past a block boundary, then the bit length, big-endian.
    size_t padding = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) {
        tail[padding + i] = static_cast<unsigned char>(bitLength >> (56 - 8 * i));
    }
    update(tail, padding + 8);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            hex[8 * i + j] = kHex[(state_[i] >> (28 - 4 * j)) & 0xF];
        }
    }
    return hex;
}

std::string sha256Bytes(std::string_view data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return h.finishHex();
}

Result<FileHash> sha256File(const std::string& path) {
    auto opened = openReadRetrying(path);
    if (!opened) return opened.error();
    ScopedFile file(*opened);  // closed on every way out; an error of closing is ignored
    Sha256 h;
    FileHash out;
    {
        std::unique_ptr<char[]> buffer(new char[kFileChunk]);
        for (int piece = 0; piece < kPiecesOnOneThread; ++piece) {
            auto n = fs().read(file.get(), buffer.get(), kFileChunk);
            if (!n) return n.error();
            if (*n == 0) {
                out.hash = h.finishHex();
                return out;
            }
            h.update(buffer.get(), *n);
            out.bytes += *n;
        }
    }
    // A larger file: a second thread hashes each piece while this one reads the next. The
    // reads are the same, in the same order.
    static_assert(PipelinedHasher::kPieceSize == kFileChunk, "the same reads either way");
    PipelinedHasher piped(h);
    for (;;) {
        char* piece = piped.buffer();
        auto n = fs().read(file.get(), piece, kFileChunk);
        if (!n) return n.error();
        if (*n == 0) break;
        piped.add(*n);
        out.bytes += *n;
    }
    out.hash = piped.finishHex();
    return out;
}

}  // namespace trv
