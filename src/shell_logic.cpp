#include "shell_logic.h"

#include <exception>
#include <memory>
#include <utility>

#include "source.h"
#include "util.h"

namespace trv {

std::vector<std::string> statusLines(std::string_view s) {
    std::string text;
    text.reserve(s.size());
    for (char c : s) {
        if (c != '\r') text += c;
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        const std::string_view piece = std::string_view(text).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        if (!trimSpace(piece).empty()) lines.emplace_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

void runSourceCheck(const std::string& exeDir, const std::function<void(Payload)>& post) {
    sourceDonePayload result;
    try {
        Result<SourceModel> model = LoadAndVerifySource(exeDir);
        if (model) {
            result.Model = std::make_shared<const SourceModel>(std::move(model).value());
        } else {
            result.Err = model.error();
        }
    } catch (const std::exception& e) {
        result.Model.reset();
        result.Err = Error(std::string("source check failed: ") + e.what());
    } catch (...) {
        result.Model.reset();
        result.Err = Error("source check failed: unknown exception");
    }
    post(std::move(result));
}

}  // namespace trv
