#pragma once
// Turning the folder the user selected into a target: the mod folder, its .mpq folder and the
// data folder inside it.

#include <string>
#include <string_view>

#include "error.h"
#include "models.h"

namespace trv {

/// The folder the target field's text names: the text without blanks at either end, and
/// without one pair of double quotes around the whole of it (Explorer's "경로로 복사" puts
/// them there), blanks inside them trimmed too. A quote anywhere else stays: Windows allows
/// none in a name, so the path fails where it is looked up.
std::string_view selectionText(std::string_view fieldText);

/// Resolves the target field's text. `firstInstall` asks for a new mod folder inside the
/// selection. Reads the file system only. The target's folders are in their long form
/// (canonicalLongPath), whatever short names the text used.
Result<Target> ResolveTarget(std::string_view selected, bool firstInstall);

/// The name the game is started with to load the mod of `target` ("-mod <name>"): its .mpq
/// folder's name without the extension.
std::string modLaunchName(const Target& target);

/// Whether the game can load the mod of `target`: it loads a mod only from
/// "mods\<name>\<name>.mpq" in its folder, so the .mpq folder must be named after the mod
/// folder, and the mod folder must lie directly in a folder named "mods" (names compared
/// without regard to case).
bool gameLoadsModAt(const Target& target);

/// Refuses a target whose data folder equals, contains or lies inside the installer source.
/// Both are taken as long already: the source root is the program's folder, made long at
/// start, and a resolved target's folders are long.
Status ValidateSourceTargetSeparate(std::string_view sourceRoot, const Target& target);

}  // namespace trv
