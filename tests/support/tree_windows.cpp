#include "support/tree_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sha256.h"
#include "text_windows.h"

namespace trv::test {

void copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(widen(to)), ec);
    if (ec) ADD_FAILURE() << "cannot create " << to << ": " << ec.message();
    std::filesystem::copy(std::filesystem::path(widen(from)), std::filesystem::path(widen(to)),
                          std::filesystem::copy_options::recursive, ec);
    if (ec) ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
}

std::map<std::string, std::string> treeListing(const std::string& root) {
    std::map<std::string, std::string> listing;
    const std::filesystem::path base(widen(root));
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = narrow(it->path().lexically_relative(base).wstring());
        if (it->is_directory()) {
            listing[rel] = "dir";
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        listing[rel] = std::to_string(bytes.size()) + " " + sha256Bytes(bytes);
    }
    if (ec) ADD_FAILURE() << "cannot list " << root << ": " << ec.message();
    return listing;
}

}  // namespace trv::test
