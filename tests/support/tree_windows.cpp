#include "support/tree_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "handle_windows.h"
#include "sha256.h"
#include "text_windows.h"
#include "win.h"

namespace trv::test {

void copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(widen(to)), ec);
    if (ec) ADD_FAILURE() << "cannot create " << to << ": " << ec.message();
    std::filesystem::copy(std::filesystem::path(widen(from)), std::filesystem::path(widen(to)),
                          std::filesystem::copy_options::recursive, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
}

namespace {

// Walks the folder with the system's own calls and the extended form of long paths (the C++
// library's folder iterator stops at the ordinary length limit). A linked folder is listed, not
// entered.
bool listInto(const std::string& root, const std::string& prefix,
              std::map<std::string, std::string>& listing) {
    auto pattern = widenPath(root + "\\*");
    if (!pattern) return false;
    WIN32_FIND_DATAW data{};
    UniqueFindHandle h(FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data,
                                        FindExSearchNameMatch, nullptr, 0));
    if (!h) return false;
    do {
        const std::string name = narrow(data.cFileName);
        if (name == "." || name == "..") continue;
        const std::string rel = prefix.empty() ? name : prefix + "\\" + name;
        const std::string path = root + "\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            listing[rel] = "dir";
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                !listInto(path, rel, listing)) {
                return false;
            }
            continue;
        }
        auto wide = widenPath(path);
        if (!wide) return false;
        UniqueFileHandle file(CreateFileW(wide->c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return false;
        std::string bytes;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            bytes.append(buffer, got);
        }
        listing[rel] = std::to_string(bytes.size()) + " " + sha256Bytes(bytes);
    } while (FindNextFileW(h.get(), &data));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

std::map<std::string, std::string> treeListing(const std::string& root) {
    std::map<std::string, std::string> listing;
    if (!listInto(root, "", listing)) {
        ADD_FAILURE() << "cannot list " << root << ": " << systemErrorText(GetLastError());
    }
    return listing;
}

std::vector<std::string> subfolders(const std::string& root) {
    std::vector<std::string> names;
    auto pattern = widenPath(root + "\\*");
    if (!pattern) {
        ADD_FAILURE() << "cannot list " << root << ": " << pattern.error().message();
        return names;
    }
    WIN32_FIND_DATAW data{};
    UniqueFindHandle h(FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &data,
                                        FindExSearchNameMatch, nullptr, 0));
    if (!h) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            ADD_FAILURE() << "cannot list " << root << ": " << systemErrorText(code);
        }
        return names;
    }
    do {
        const std::string name = narrow(data.cFileName);
        if (name != "." && name != ".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            names.push_back(name);
        }
    } while (FindNextFileW(h.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        ADD_FAILURE() << "cannot list " << root << ": " << systemErrorText(GetLastError());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace trv::test
