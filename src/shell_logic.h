#pragma once
// The window's logic that needs no window: the lines a status text becomes and the body of the
// source check worker.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "payload.h"

namespace trv {

/// The lines of `s` as the status list shows them: carriage returns removed, split at line
/// feeds, blank lines left out, the others kept untrimmed.
std::vector<std::string> statusLines(std::string_view s);

/// The check worker: verifies the source in `exeDir` and hands a sourceDonePayload to `post`.
/// Anything thrown on the way becomes the payload's error.
void runSourceCheck(const std::string& exeDir, const std::function<void(Payload)>& post);

}  // namespace trv
