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

// Whether `path` is a folder: false when nothing is there or it is a file; any other failure
// (access denied, a cloud file's provider that is not running) is given as the system gave it.
Result<bool> isFolder(const std::string& path) {
    auto st = fs().stat(path);
    if (!st) {
        if (isNotExist(st.error())) return false;
        return st.error();
    }
    return st->type == FileType::Directory;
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

// What a first install cut off before its end (a crash, a power loss, a killed process, a
// rollback that also failed) can leave in its mod folder, relative to that folder and folded
// for comparison: the folders on the way to the files it writes, those files and their swap
// files. Everything but modinfo.json, which it writes last: with that file in place the
// install got to its end.
struct FirstInstallLeftovers {
    std::vector<std::string> folders, files;
};

FirstInstallLeftovers firstInstallLeftovers() {
    FirstInstallLeftovers allowed;
    const std::string mpq = std::string(FirstInstallMPQFolder);
    const std::string data = joinPath(mpq, DataFolderName);
    std::vector<std::string> written = {joinPath(data, std::string(SharedUnitRelPath))};
    for (std::string_view rel : SkullAssetRelPaths)
        written.push_back(joinPath(data, std::string(rel)));
    for (std::string_view rel : BeamAssetRelPaths)
        written.push_back(joinPath(data, std::string(rel)));
    for (std::string& path : written) {
        path = cleanPath(path);
        for (std::string folder = parentPath(path);
             !folder.empty() && folder != "." && folder != parentPath(folder);
             folder = parentPath(folder)) {
            allowed.folders.push_back(foldCaseUTF8(folder));
        }
        allowed.files.push_back(foldCaseUTF8(path));
    }
    written.push_back(joinPath(mpq, std::string(ModInfoFileName)));
    for (const std::string& path : written) {
        allowed.files.push_back(foldCaseUTF8(path + std::string(TempSuffix)));
        allowed.files.push_back(foldCaseUTF8(path + std::string(OldSuffix)));
    }
    allowed.folders.push_back(foldCaseUTF8(mpq));
    return allowed;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Whether everything under `folder` (`rel` its path below the mod folder) is what an
// interrupted first install leaves. A link anywhere means the folder is not the installer's.
Result<bool> holdsOnlyLeftovers(const std::string& folder, const std::string& rel,
                                const FirstInstallLeftovers& allowed) {
    auto children = fs().listDirectory(folder);
    if (!children) return children.error();
    for (const DirEntry& child : *children) {
        const std::string childRel = rel.empty() ? child.name : joinPath(rel, child.name);
        const std::string key = foldCaseUTF8(childRel);
        if (child.type == FileType::Directory && contains(allowed.folders, key)) {
            auto below = holdsOnlyLeftovers(joinPath(folder, child.name), childRel, allowed);
            if (!below || !*below) return below;
        } else if (child.type != FileType::Regular || !contains(allowed.files, key)) {
            return false;
        }
    }
    return true;
}

Result<Target> resolveFirstInstall(const std::string& selection) {
    std::string modRoot = joinPath(selection, FirstInstallModFolder);
    std::string mpqRoot = joinPath(modRoot, FirstInstallMPQFolder);
    std::string dataRoot = joinPath(mpqRoot, DataFolderName);
    auto st = fs().lstat(modRoot);
    if (st.ok()) {
        // The leftover of an interrupted first install is finished by installing again; any
        // other folder or file of that name is not the installer's to change.
        Result<bool> leftover = false;
        if (st->type == FileType::Directory) {
            leftover = holdsOnlyLeftovers(modRoot, "", firstInstallLeftovers());
        }
        if (!leftover) return leftover.error();
        if (!*leftover) {
            return Error("first-install target already exists: " + modRoot + "; use normal install")
                .withKind(ErrorKind::FirstInstallExists);
        }
    } else if (!isNotExist(st.error())) {
        return st.error();
    }
    Status safe = validatePathNoReparse(selection);
    if (!safe) return safe.error();
    return modTarget(selection, modRoot, mpqRoot, dataRoot, true);
}

// A mod folder's .mpq folder: the one named after the mod folder, else its only .mpq child.
Result<Target> resolveModFolder(const std::string& selection) {
    std::string preferred = joinPath(selection, baseName(selection) + std::string(MPQFolderSuffix));
    std::string mpqRoot;
    auto preferredIsFolder = isFolder(preferred);
    if (!preferredIsFolder) return preferredIsFolder.error();
    if (*preferredIsFolder) {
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
            return Error("no .mpq child found under mod root: " + selection)
                .withKind(ErrorKind::NotAModFolder);
        }
        if (candidates.size() > 1) {
            return Error(
                       "multiple .mpq children found; select the intended .mpq or data folder "
                       "directly")
                .withKind(ErrorKind::SeveralMpqFolders);
        }
        mpqRoot = candidates.front();
    }
    std::string dataRoot = joinPath(mpqRoot, DataFolderName);
    auto dataIsFolder = isFolder(dataRoot);
    if (!dataIsFolder) return dataIsFolder.error();
    if (!*dataIsFolder) {
        return Error("data folder not found: " + dataRoot).withKind(ErrorKind::NotAModFolder);
    }
    Status safe = validatePathNoReparse(mpqRoot);
    if (!safe) return safe.error();
    return modTarget(selection, selection, mpqRoot, dataRoot, false);
}

}  // namespace

std::string_view selectionText(std::string_view fieldText) {
    std::string_view text = trimSpace(fieldText);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = trimSpace(text.substr(1, text.size() - 2));
    }
    return text;
}

Result<Target> ResolveTarget(std::string_view selected, bool firstInstall) {
    std::string_view trimmed = selectionText(selected);
    if (trimmed.empty()) return Error("대상 폴더를 선택하세요").withKind(ErrorKind::NoTarget);
    // The text as typed, before anything asks the system about it: making a device path
    // ("\\?\GLOBALROOT\Device\...") canonical would already look it up, and its canonical
    // form would hide what it is; a stream name ("MyMod::$INDEX_ALLOCATION") names a folder
    // under another name.
    auto unsafe = [](const Error& e) {
        return wrapError("unsafe selected path", e).withKind(ErrorKind::TargetFolderUnsafe);
    };
    if (Status st = validateNotDevicePath(trimmed); !st) return unsafe(st.error());
    // A stray quote before a drive ("\"C:\x") is no stream name: a text holding a character no
    // name may hold names nothing, and the system's refusal of it as an invalid name says what
    // to take out.
    if (!holdsCharacterNoNameMayHold(trimmed)) {
        if (Status st = validateNoStreamName(trimmed); !st) return unsafe(st.error());
    }
    // Typed or picked: its short names made long here, once, so that every path the install
    // builds from it is long.
    auto canonical = canonicalLongPath(trimmed);
    if (!canonical) return canonical.error();
    const std::string& selection = *canonical;
    if (Status st = validatePathRootSafe(trimmed); !st) return unsafe(st.error());
    auto selectionIsFolder = isFolder(selection);
    if (!selectionIsFolder) return selectionIsFolder.error();
    if (!*selectionIsFolder) {
        return Error("selected folder does not exist: " + selection)
            .withKind(ErrorKind::NotAModFolder);
    }

    if (firstInstall) return resolveFirstInstall(selection);

    if (equalFoldUTF8(baseName(selection), DataFolderName)) {
        std::string parent = parentPath(selection);
        if (!hasMPQExtension(parent)) {
            return Error("selected data folder parent is not .mpq: " + parent)
                .withKind(ErrorKind::NotAModFolder);
        }
        Status safe = validatePathNoReparse(selection);
        if (!safe) return safe.error();
        return modTarget(selection, parentPath(parent), parent, selection, false);
    }

    if (hasMPQExtension(selection)) {
        std::string dataRoot = joinPath(selection, DataFolderName);
        auto dataIsFolder = isFolder(dataRoot);
        if (!dataIsFolder) return dataIsFolder.error();
        if (!*dataIsFolder) {
            return Error("data folder not found under selected .mpq: " + dataRoot)
                .withKind(ErrorKind::NotAModFolder);
        }
        Status safe = validatePathNoReparse(selection);
        if (!safe) return safe.error();
        return modTarget(selection, parentPath(selection), selection, dataRoot, false);
    }

    return resolveModFolder(selection);
}

std::string modLaunchName(const Target& target) {
    const std::string mpq = baseName(target.MPQRoot);
    return mpq.substr(0, mpq.size() - extensionOf(mpq).size());
}

bool gameLoadsModAt(const Target& target) {
    // Every resolved target's .mpq folder lies directly in its mod folder.
    return equalFoldUTF8(baseName(target.ModRoot), modLaunchName(target)) &&
           equalFoldUTF8(baseName(parentPath(target.ModRoot)), ModsFolderName);
}

Status ValidateSourceTargetSeparate(std::string_view sourceRoot, const Target& target) {
    auto source = canonicalPath(sourceRoot);
    if (!source) return source.error();
    auto data = canonicalPath(target.DataRoot);
    if (!data) return data.error();
    if (pathEqual(*source, *data) || pathIsWithin(*data, *source) || pathIsWithin(*source, *data)) {
        return Error("source and target paths overlap; choose a separate target")
            .withKind(ErrorKind::SourceTargetOverlap);
    }
    return okStatus();
}

}  // namespace trv
