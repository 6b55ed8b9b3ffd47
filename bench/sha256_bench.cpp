// SHA-256 throughput. In memory: the SHA-extension and the portable compression. From a file:
// sha256File streaming through the platform's file system (so run the Windows build, under
// Wine through tools/bench, which also times the system's sha256sum on the same file).
//
//   sha256_bench [FILE [RUNS]]
//
// FILE is made (256 MiB of fixed pseudo-random bytes) unless it already has that size. The
// median of RUNS passes is reported. Figures only; nothing is checked.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fs.h"
#include "sha256.h"
#include "support/bench_util.h"

namespace {

using namespace trv;
using namespace trv::bench;

constexpr uint64_t kFileSize = 256ull * 1024 * 1024;
constexpr size_t kMemorySize = 64 * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

template <typename F>
double medianSeconds(int runs, F body) {
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        const double start = nowSeconds();
        body();
        took.push_back(nowSeconds() - start);
    }
    return median(std::move(took));
}

void memoryFigures(int runs) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    const std::string data = pseudoRandom(kMemorySize, seed);
    for (bool portable : {false, true}) {
        if (!portable && !sha256HasShaExtensions()) {
            std::printf("memory SHA extensions: not present on this processor\n");
            continue;
        }
        sha256ForcePortable(portable);
        std::string hash;
        double s = medianSeconds(runs, [&] { hash = sha256Bytes(data); });
        std::printf("memory %s: %.1f MiB/s (median of %d, %.3f s for %zu MiB)\n",
                    portable ? "portable" : "SHA extensions", kMemorySize / kMiB / s, runs, s,
                    kMemorySize / (1024 * 1024));
    }
    sha256ForcePortable(false);
}

Status makeFile(const std::string& path) {
    auto st = fs().stat(path);
    if (st && st->size == kFileSize) return okStatus();
    auto opened = fs().openWrite(path, 0644);
    if (!opened) return opened.error();
    ScopedFile file(*opened);
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    constexpr size_t kChunk = 4 * 1024 * 1024;
    for (uint64_t written = 0; written < kFileSize; written += kChunk) {
        if (Status w = fs().write(file.get(), pseudoRandom(kChunk, seed)); !w) return w;
    }
    if (Status f = fs().flush(file.get()); !f) return f;
    return file.close();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("SHA extensions: %s\n", sha256HasShaExtensions() ? "present" : "absent");
    memoryFigures(3);
    if (argc < 2) return 0;

    const std::string path = argv[1];
    if (Status made = makeFile(path); !made) {
        std::printf("cannot make %s: %s\n", path.c_str(), made.error().message().c_str());
        return 1;
    }
    FileHash last;
    std::string error;
    (void)sha256File(path);  // the file into the cache
    double s = medianSeconds(runs, [&] {
        auto h = sha256File(path);
        if (h) {
            last = *h;
        } else {
            error = h.error().message();
        }
    });
    if (!error.empty()) {
        std::printf("sha256File %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::printf("file sha256File: %.1f MiB/s (median of %d, %.3f s for %llu bytes) %s\n",
                last.bytes / kMiB / s, runs, s, static_cast<unsigned long long>(last.bytes),
                last.hash.c_str());
    return 0;
}
