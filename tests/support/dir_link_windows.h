#pragma once
// Folder links for tests that need a reparse point on the way to a path.

#include <string>

#include "error.h"

namespace trv::test {

/// Makes `link` (an absent name in an existing folder) a link to the existing folder `target`
/// on the same volume, and waits until it is visible with the reparse-point attribute. Under
/// Wine it is a Unix symbolic link made by the system's ln (Wine reports those as reparse
/// points and makes no links of its own); on Windows it is a junction (FSCTL_SET_REPARSE_POINT
/// with a mount point's data), which needs no rights.
Status makeDirectoryLink(const std::string& link, const std::string& target);

}  // namespace trv::test
