#include "support/registry_windows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "handle_windows.h"
#include "support/window_driver_windows.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {
namespace {

constexpr const char* kRegExe = "C:\\windows\\system32\\reg.exe";

bool keyExists(const std::string& key) {
    const size_t sep = key.find('\\');
    const std::string root = key.substr(0, sep);
    const std::wstring path = sep == std::string::npos ? L"" : widen(key.substr(sep + 1));
    HKEY base = root == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    UniqueRegKey closer(opened);
    return true;
}

// Runs reg.exe with `arguments`; true when it ended with exit code 0.
bool runReg(const std::string& arguments) {
    auto process = Process::startPiped(kRegExe, arguments, "");
    if (!process) {
        ADD_FAILURE() << process.error().message();
        return false;
    }
    // Its few lines of output fit in the pipe; they are not read.
    std::optional<DWORD> code = process->waitExit();
    return code && *code == 0;
}

}  // namespace

ScopedRegistryValues::~ScopedRegistryValues() {
    for (auto it = createdKeys_.rbegin(); it != createdKeys_.rend(); ++it) {
        if (!runReg("delete " + quoteArgument(*it) + " /f")) {
            ADD_FAILURE() << "cannot delete registry key " << *it;
        }
    }
}

void ScopedRegistryValues::set(const std::string& key, const std::string& name,
                               const std::string& type, const std::string& data) {
    // The topmost key on the way that does not exist yet is the one to delete at the end.
    for (size_t sep = key.find('\\'); sep != std::string::npos;) {
        const size_t next = key.find('\\', sep + 1);
        const std::string prefix = key.substr(0, next);
        if (!keyExists(prefix)) {
            if (std::find(createdKeys_.begin(), createdKeys_.end(), prefix) == createdKeys_.end()) {
                createdKeys_.push_back(prefix);
            }
            break;
        }
        sep = next;
    }
    const std::string arguments = "add " + quoteArgument(key) + " /v " + quoteArgument(name) +
                                  " /t " + type + " /d " + quoteArgument(data) + " /f";
    EXPECT_TRUE(runReg(arguments)) << "reg " << arguments;
}

}  // namespace trv::test
