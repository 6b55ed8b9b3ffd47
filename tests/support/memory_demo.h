#pragma once
// The demo installer source of the repository, read into a file system in memory.

#include <filesystem>
#include <string>

#include "support/memory_fs.h"
#include "test_util.h"

namespace trv::test {

/// Adds every file of demo/source under `folder` of `memory`. The host paths go through UTF-8
/// text, as the checkout's path may hold any letters.
inline void addDemoSource(MemoryFileSystem& memory, const std::string& folder) {
    const std::filesystem::path root = hostPath(demoSourceFolder());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = hostPathText(entry.path().lexically_relative(root));
        for (char& c : rel) {
            if (c == '/') c = '\\';
        }
        memory.addFile(folder + "\\" + rel, readFile(hostPathText(entry.path())));
    }
}

}  // namespace trv::test
