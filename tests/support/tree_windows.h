#pragma once
// Whole folder trees in tests: copying a fixture tree and listing one for comparison.

#include <map>
#include <string>

namespace trv::test {

/// Copies the folder `from` with everything in it to `to` (created); records a test failure
/// when that fails.
void copyTree(const std::string& from, const std::string& to);

/// Every file and folder under `root`: relative path → "dir" or "<size> <sha256>".
std::map<std::string, std::string> treeListing(const std::string& root);

}  // namespace trv::test
