// libFuzzer target: parseJSONC on any bytes must not crash, and whatever it reads must survive
// the JSON output form unchanged: written, read back and written again to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jsonc.h"
#include "util.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "round trip fault: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    // The pieces on their own, for crashes only.
    (void)trv::decodeJSON(in, true);
    (void)trv::quoteText(in);
    trv::Result<std::string> stripped = trv::stripJSONC(in);
    if (stripped.ok() && stripped->size() > in.size()) fault("stripJSONC grew", *stripped);

    trv::Result<trv::JsonObject> obj = trv::parseJSONC(in);
    if (!obj.ok()) return 0;

    trv::Result<std::string> first = trv::marshalJSON(*obj);
    if (!first.ok()) fault("marshal of a parsed object", first.error().message());
    if (first->empty() || first->back() != '\n') fault("no final line feed", *first);

    trv::Result<trv::JsonObject> back = trv::parseJSONC(*first);
    if (!back.ok()) fault("parse of marshalled text", back.error().message());
    if (!(*back == *obj)) fault("read back differs", *first);

    trv::Result<std::string> second = trv::marshalJSON(*back);
    if (!second.ok()) fault("second marshal", second.error().message());
    if (*second != *first) fault("second marshal differs", *second);

    trv::Result<trv::JsonObject> copy = trv::cloneMap(*obj);
    if (!copy.ok()) fault("cloneMap", copy.error().message());
    if (!(*copy == *obj)) fault("cloneMap differs", *first);
    return 0;
}
