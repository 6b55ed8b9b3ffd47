#pragma once
// What the player can do about an error: one line in Korean under the error's own text, found
// from what the error is (its kind, its Windows code), never from its words.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace trv {

/// The Windows error codes of cloud files (OneDrive's files on demand) that cannot be had:
/// every ERROR_CLOUD_FILE_* code below 500.
inline constexpr uint32_t kCloudFileErrorCodes[] = {
    358, 362, 363, 364, 365, 366, 374, 375, 377, 378, 379, 380, 381, 382, 383, 386,
    387, 388, 389, 390, 391, 392, 393, 394, 395, 396, 397, 398, 404, 426, 434, 475,
};

/// The Korean line that says what to do about `e`; empty when the program knows nothing to say.
/// The first row of the table that `e` matches decides: a kind that `e` or an error it wraps
/// was marked with, or a Windows code that one of them carries.
std::string_view hintFor(const Error& e);

/// The line of the status list that carries a hint: "  → " and the hint.
std::string hintLine(std::string_view hint);

/// A failure as the window shows it.
struct FailureView {
    /// For the status list: `statusPrefix` and the error's text as the list shows it (one line
    /// per line of the text), then the hint line when there is a hint.
    std::vector<std::string> lines;
    /// For the box: the text, and when there is a hint, a blank line ("\r\n\r\n") and the hint.
    std::string box;
};

/// The view of `e` with its own text.
FailureView failureView(std::string_view statusPrefix, const Error& e);
/// The box text of a failure whose words are `text` (the window's own) and whose situation is
/// told by `e`.
std::string failureBox(std::string_view text, const Error& e);

}  // namespace trv
