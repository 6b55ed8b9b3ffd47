// libFuzzer target: decodeManifest on any bytes must not crash, and a manifest it reads must
// survive the manifest writer unchanged: encoded, decoded again to the same record, and
// encoded again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "manifest round trip fault: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    trv::Result<trv::BackupManifest> m = trv::decodeManifest(in);
    if (!m.ok()) return 0;

    trv::Result<std::string> first = trv::encodeManifest(*m);
    if (!first.ok()) fault("encode of a decoded manifest", first.error().message());
    if (first->empty() || first->back() != '\n') fault("no final line feed", *first);

    trv::Result<trv::BackupManifest> back = trv::decodeManifest(*first);
    if (!back.ok()) fault("decode of an encoded manifest", back.error().message());
    if (!(*back == *m)) fault("decoded again differs", *first);

    trv::Result<std::string> second = trv::encodeManifest(*back);
    if (!second.ok()) fault("second encode", second.error().message());
    if (*second != *first) fault("second encode differs", *second);
    return 0;
}
