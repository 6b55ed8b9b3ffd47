#pragma once
// Whole folder trees in tests: copying a fixture tree and listing one for comparison.

#include <map>
#include <string>
#include <vector>

namespace trv::test {

/// Copies the folder `from` with everything in it to `to` (created); records a test failure
/// when that fails.
void copyTree(const std::string& from, const std::string& to);

/// Every file and folder under `root`: relative path → "dir" or "<size> <sha256>".
std::map<std::string, std::string> treeListing(const std::string& root);

/// The names of the folders directly in `root`, sorted; none when `root` is not there. Opens no
/// file, so it can watch a folder that a running program is writing into (a listing that reads
/// every file would fail on a file removed between the listing and its open).
std::vector<std::string> subfolders(const std::string& root);

}  // namespace trv::test
