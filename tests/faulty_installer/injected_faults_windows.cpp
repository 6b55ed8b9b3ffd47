// The installer for the window tests of failures that no real folder under Wine can give (a
// cloud file, a drive that is not ready, a file link, a disk that stores other bytes): linked with
// the installer's own entry, this file puts the faults that the environment variable
// TRV_TEST_FAULTS names between the installer and the file system, before the entry runs.
//
// TRV_TEST_FAULTS holds rules separated by "|", each "<action> <operation> <n> <code> <path>":
// - fail: the nth call of the operation whose path holds <path> fails with the Windows code;
// - from: that call and every later one fail;
// - corrupt: the nth call changes the bytes it carries (code ignored);
// - throw: the nth call throws std::bad_alloc (code ignored);
// - pretend: the nth call reports success without reaching the file system (code ignored);
// - link: lstat reports a symbolic link to a file at every path that ends with <path>
//   (operation, n and code ignored, written as "-").
// <operation> is a name of fsOpName ("Stat", "OpenWrite", ...); <path> is the rest of the rule
// and may hold blanks. Without the variable the installer runs as released.

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fs.h"
#include "support/faulty_fs.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {
namespace {

std::optional<FsOp> opNamed(std::string_view name) {
    for (size_t i = 0; i < kFsOpCount; ++i) {
        const auto op = static_cast<FsOp>(i);
        if (name == fsOpName(op)) return op;
    }
    return std::nullopt;
}

// The next blank-separated word of `rest`, taken off it.
std::string_view word(std::string_view& rest) {
    const size_t end = std::min(rest.find(' '), rest.size());
    std::string_view w = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return w;
}

void addRule(FaultyFileSystem& faulty, std::string_view rule) {
    const std::string_view action = word(rule);
    const std::string_view opName = word(rule);
    const std::string_view nth = word(rule);
    const std::string_view code = word(rule);
    const std::string path(rule);
    if (action == "link") {
        faulty.reportFileLink(path);
        return;
    }
    const std::optional<FsOp> op = opNamed(opName);
    if (!op) throw std::invalid_argument("TRV_TEST_FAULTS: no operation " + std::string(opName));
    const int n = std::stoi(std::string(nth));
    const auto c = static_cast<uint32_t>(std::stoul(std::string(code)));
    if (action == "fail") {
        faulty.failAt(*op, n, c, path);
    } else if (action == "from") {
        faulty.failFrom(*op, n, c, path);
    } else if (action == "corrupt") {
        faulty.corruptAt(*op, n, path);
    } else if (action == "throw") {
        faulty.throwAt(*op, n, path);
    } else if (action == "pretend") {
        faulty.pretendAt(*op, n, path);
    } else {
        throw std::invalid_argument("TRV_TEST_FAULTS: no action " + std::string(action));
    }
}

std::string faultsFromEnvironment() {
    const DWORD size = GetEnvironmentVariableW(L"TRV_TEST_FAULTS", nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(L"TRV_TEST_FAULTS", value.data(), size);
    value.resize(n);
    return narrow(value);
}

struct Injected {
    FaultyFileSystem faulty;
    std::optional<ScopedFileSystem> scoped;

    Injected() {
        const std::string rules = faultsFromEnvironment();
        if (rules.empty()) return;
        std::string_view rest = rules;
        while (!rest.empty()) {
            const size_t end = std::min(rest.find('|'), rest.size());
            addRule(faulty, rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        scoped.emplace(faulty);
    }
};

// Made before the installer's entry runs, undone after it returned.
Injected injected;

}  // namespace
}  // namespace trv::test
