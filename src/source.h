#pragma once
// The installer source: the structural check of a urn unit and the game path form used for
// every comparison of game paths.

#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

namespace trv {

/// Checks that `unit` is the urn unit with a root component and, with `requireOwned`, with at
/// least one owned entity. The first failed check decides the error.
Status validateVelmoraUnit(const JsonObject& unit, bool requireOwned);

/// `p` without leading and trailing white space, with `\` turned into `/`, in lower case.
std::string normalizeGamePath(std::string_view p);

}  // namespace trv
