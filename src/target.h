#pragma once
// Turning the folder the user selected into a target: the mod folder, its .mpq folder and the
// data folder inside it.

#include <string>
#include <string_view>

#include "error.h"
#include "models.h"

namespace trv {

/// Resolves the target field's text. `firstInstall` asks for a new mod folder inside the
/// selection. Reads the file system only. The target's folders are in their long form
/// (canonicalLongPath), whatever short names the text used.
Result<Target> ResolveTarget(std::string_view selected, bool firstInstall);

/// Refuses a target whose data folder equals, contains or lies inside the installer source.
/// Both are taken as long already: the source root is the program's folder, made long at
/// start, and a resolved target's folders are long.
Status ValidateSourceTargetSeparate(std::string_view sourceRoot, const Target& target);

}  // namespace trv
