#include "target.h"

#include <algorithm>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "safety.h"
#include "unicode_case.h"
#include "util.h"

namespace trv {
namespace {

bool isFolder(const std::string& path) {
    auto st = fs().stat(path);
    return st.ok() && st->type == FileType::Directory;
}

// Whether a listed child is a folder. A link counts by what it leads to, so that a linked
// folder is found and then refused by the reparse check; a link to a file or to nothing is
// not a folder.
Result<bool> isFolderEntry(const DirEntry& child, const std::string& path) {
    if (child.type != FileType::Symlink) return child.type == FileType::Directory;
    auto st = fs().stat(path);
    if (!st) {
        if (isNotExist(st.error())) return false;
        return st.error();
    }
    return st->type == FileType::Directory;
}

bool hasMPQExtension(std::string_view path) {
    return equalFoldUTF8(extensionOf(path), MPQFolderSuffix);
}

Target modTarget(const std::string& selection, std::string modRoot, std::string mpqRoot,
                 std::string dataRoot, bool firstInstall) {
    Target t;
    t.SelectedPath = selection;
    t.ModRoot = std::move(modRoot);
    t.MPQRoot = std::move(mpqRoot);
    t.DataRoot = std::move(dataRoot);
    t.FirstInstall = firstInstall;
    t.TargetMode = "mod";
    return t;
}

Result<Target> resolveFirstInstall(const std::string& selection) {
    std::string modRoot = joinPath(selection, FirstInstallModFolder);
    std::string mpqRoot = joinPath(modRoot, FirstInstallMPQFolder);
    std::string dataRoot = joinPath(mpqRoot, DataFolderName);
    auto st = fs().stat(modRoot);
    if (st.ok()) {
        return Error("first-install target already exists: " + modRoot + "; use normal install");
    }
    if (!isNotExist(st.error())) return st.error();
    Status safe = validatePathNoReparse(selection);
    if (!safe) return safe.error();
    return modTarget(selection, modRoot, mpqRoot, dataRoot, true);
}

// A mod folder's .mpq folder: the one named after the mod folder, else its only .mpq child.
Result<Target> resolveModFolder(const std::string& selection) {
    std::string preferred = joinPath(selection, baseName(selection) + std::string(MPQFolderSuffix));
    std::string mpqRoot;
    if (isFolder(preferred)) {
        mpqRoot = preferred;
    } else {
        auto children = fs().listDirectory(selection);
        if (!children) return children.error();
        std::vector<std::string> candidates;
        for (const DirEntry& child : *children) {
            if (!hasMPQExtension(child.name)) continue;
            std::string path = joinPath(selection, child.name);
            auto folder = isFolderEntry(child, path);
            if (!folder) return folder.error();
            if (*folder) candidates.push_back(std::move(path));
        }
        std::sort(candidates.begin(), candidates.end());
        if (candidates.empty()) {
            return Error("no .mpq child found under mod root: " + selection);
        }
        if (candidates.size() > 1) {
            return Error(
                "multiple .mpq children found; select the intended .mpq or data folder directly");
        }
        mpqRoot = candidates.front();
    }
    std::string dataRoot = joinPath(mpqRoot, DataFolderName);
    if (!isFolder(dataRoot)) return Error("data folder not found: " + dataRoot);
    Status safe = validatePathNoReparse(mpqRoot);
    if (!safe) return safe.error();
    return modTarget(selection, selection, mpqRoot, dataRoot, false);
}

}  // namespace

Result<Target> ResolveTarget(std::string_view selected, bool firstInstall) {
    std::string_view trimmed = trimSpace(selected);
    if (trimmed.empty()) return Error("대상 폴더를 선택하세요");
    auto canonical = canonicalPath(trimmed);
    if (!canonical) return canonical.error();
    const std::string& selection = *canonical;

    Status rootSafe = validatePathRootSafe(selection);
    if (!rootSafe) return wrapError("unsafe selected path", rootSafe.error());
    if (!isFolder(selection)) return Error("selected folder does not exist: " + selection);

    if (firstInstall) return resolveFirstInstall(selection);

    if (equalFoldUTF8(baseName(selection), DataFolderName)) {
        std::string parent = parentPath(selection);
        if (!hasMPQExtension(parent)) {
            return Error("selected data folder parent is not .mpq: " + parent);
        }
        Status safe = validatePathNoReparse(selection);
        if (!safe) return safe.error();
        return modTarget(selection, parentPath(parent), parent, selection, false);
    }

    if (hasMPQExtension(selection)) {
        std::string dataRoot = joinPath(selection, DataFolderName);
        if (!isFolder(dataRoot)) {
            return Error("data folder not found under selected .mpq: " + dataRoot);
        }
        Status safe = validatePathNoReparse(selection);
        if (!safe) return safe.error();
        return modTarget(selection, parentPath(selection), selection, dataRoot, false);
    }

    return resolveModFolder(selection);
}

Status ValidateSourceTargetSeparate(std::string_view sourceRoot, const Target& target) {
    auto source = canonicalPath(sourceRoot);
    if (!source) return source.error();
    auto data = canonicalPath(target.DataRoot);
    if (!data) return data.error();
    if (pathEqual(*source, *data) || pathIsWithin(*data, *source) || pathIsWithin(*source, *data)) {
        return Error("source and target paths overlap; choose a separate target");
    }
    return okStatus();
}

}  // namespace trv
