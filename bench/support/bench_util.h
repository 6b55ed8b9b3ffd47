#pragma once
// Helpers shared by the benchmarks: timing and medians, files made and copied through the
// file-system seam (in bounded memory, so that setting up never raises a process's peak), and
// the figure rows that tools/bench gathers into its table.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace trv::bench {

/// Seconds since an arbitrary start, from the steady clock.
double nowSeconds();
/// The median of `values` (the mean of the middle two for an even count); 0 when empty.
double median(std::vector<double> values);

/// `size` bytes of a fixed pseudo-random sequence continued from `seed`.
std::string pseudoRandom(size_t size, uint64_t& seed);

/// Writes `size` pseudo-random bytes from `seed` to `path`, in chunks, creating its folders.
Status makeRandomFile(const std::string& path, uint64_t size, uint64_t seed);
/// Writes `data` to `path`, creating its folders.
Status putFile(const std::string& path, std::string_view data);
/// Copies one file in 1 MiB chunks, creating the destination's folders; no flush.
Status copyFile(const std::string& from, const std::string& to);
/// Copies the folder `from` with everything in it into `to` (created).
Status copyTree(const std::string& from, const std::string& to);
/// Removes the folder with everything in it; a missing folder is no error.
Status removeTree(const std::string& path);
/// Every regular file under `root`, as full paths, folders listed depth first.
Result<std::vector<std::string>> listFiles(const std::string& root);
/// The total size of the files.
Result<uint64_t> totalSize(const std::vector<std::string>& files);

/// One row of the table: figure, our value, the reference's, their ratio, the goal and whether
/// it is met. Printed as "ROW|figure|ours|reference|ratio|goal|met" for tools/bench.
void printRow(std::string_view figure, std::string_view ours, std::string_view reference,
              std::string_view ratio, std::string_view goal, bool met);
/// A row that has no goal of its own (it explains another): "-" where the goal is met or not.
void printNoteRow(std::string_view figure, std::string_view ours, std::string_view reference,
                  std::string_view ratio, std::string_view note);
/// `value` with `decimals` decimals and `unit` after a space (no space when `unit` is empty).
std::string fixed(double value, int decimals, std::string_view unit = {});

}  // namespace trv::bench
