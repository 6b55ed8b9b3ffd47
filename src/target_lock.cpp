#include "target_lock.h"

#include "constants.h"
#include "sha256.h"
#include "unicode_case.h"

namespace trv {

std::string targetMutexName(std::string_view dataRoot) {
    std::string path(dataRoot);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    const std::string digest = sha256Bytes(toLowerUTF8(path));
    return std::string(TargetMutexPrefix) + digest.substr(0, 24);
}

}  // namespace trv
