// The backup store: backup folders with their copies, manifest and completion markers; the
// manifest's reading and writing; validation and the scan of the store.

#include "backup.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "atomic.h"
#include "clock.h"
#include "constants.h"
#include "fs.h"
#include "jsonc.h"
#include "plan.h"
#include "safety.h"
#include "sha256.h"
#include "unicode_case.h"
#include "util.h"

namespace trv {
namespace {

// A link on the way to the backup store is a link to the installer's own folder.
Error installerLink(Error e) {
    if (!e.hasKind(ErrorKind::ThroughLink)) return e;
    return std::move(e).withKind(ErrorKind::InstallerThroughLink);
}

constexpr std::string_view kIncompleteText =
    "Backup is incomplete. Do not restore from this folder.\r\n";
constexpr std::string_view kCompleteText = "Complete backup. Never delete automatically.\r\n";
constexpr uint32_t kFileMode = 0644;
constexpr std::string_view kTargetModeMod = "mod";
constexpr std::string_view kAcceptedTargetModes[] = {"mod", "data", "mpq", "mod-root",
                                                     "first-install"};

// Candidates after the first name of a second: _01 to _999. Far beyond what one second can
// take, and a bound keeps the search finite when every name reads as taken.
constexpr int kMaxNameCounter = 999;

// The manifest's keys, shared by the writer and the reader.
namespace key {
constexpr std::string_view Version = "version";
constexpr std::string_view InstallerFamilyID = "installerFamilyId";
constexpr std::string_view App = "app";
constexpr std::string_view AppVersion = "appVersion";
constexpr std::string_view ModName = "modName";
constexpr std::string_view ModVersion = "modVersion";
constexpr std::string_view Kind = "kind";
constexpr std::string_view CreatedAt = "createdAt";
constexpr std::string_view DataRoot = "dataRoot";
constexpr std::string_view MPQRoot = "mpqRoot";
constexpr std::string_view TargetMode = "targetMode";
constexpr std::string_view NeverDeleteAutomatically = "neverDeleteAutomatically";
constexpr std::string_view Entries = "entries";
constexpr std::string_view Scope = "scope";
constexpr std::string_view RelPath = "relativePath";
constexpr std::string_view Existed = "existed";
constexpr std::string_view Size = "size";
constexpr std::string_view SHA256 = "sha256";
constexpr std::string_view BackupFile = "backupFile";
}  // namespace key

std::string slashed(std::string_view p) {
    std::string out(p);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string backslashed(std::string_view p) {
    std::string out(p);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// ---- writing the manifest ----

std::pair<std::string, JsonValue> member(std::string_view k, JsonValue v) {
    return {std::string(k), std::move(v)};
}

JsonValue text(const std::string& s) {
    return JsonValue::string(s);
}

JsonValue integer(int64_t n) {
    return JsonValue::numberText(std::to_string(n));
}

JsonValue entryValue(const BackupManifestEntry& e) {
    JsonMembers m{
        member(key::Scope, text(e.Scope)),
        member(key::RelPath, text(e.RelPath)),
        member(key::Existed, JsonValue::boolean(e.Existed)),
        member(key::Size, integer(e.Size)),
        member(key::SHA256, text(e.SHA256)),
    };
    if (!e.BackupFile.empty()) m.push_back(member(key::BackupFile, text(e.BackupFile)));
    return JsonValue(std::move(m));
}

// ---- reading the manifest ----

const char* kindName(const JsonValue& v) {
    switch (v.kind()) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "a boolean";
        case JsonValue::Kind::Number: return "a number";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Array: return "an array";
        case JsonValue::Kind::Object:
        case JsonValue::Kind::OrderedObject: return "an object";
    }
    return "a value";
}

Error wrongType(const std::string& field, const JsonValue& v, std::string_view want) {
    return Error("manifest field " + field + " holds " + kindName(v) + ", want " +
                 std::string(want));
}

Status readValue(const std::string& field, const JsonValue& v, std::string& out) {
    if (v.isNull()) {
        out.clear();
    } else if (v.isString()) {
        out = v.text();
    } else {
        return wrongType(field, v, "a string");
    }
    return okStatus();
}

Status readValue(const std::string& field, const JsonValue& v, bool& out) {
    if (v.isNull()) {
        out = false;
    } else if (v.isBool()) {
        out = v.asBool();
    } else {
        return wrongType(field, v, "a boolean");
    }
    return okStatus();
}

Status readValue(const std::string& field, const JsonValue& v, int64_t& out) {
    if (v.isNull()) {
        out = 0;
        return okStatus();
    }
    if (!v.isNumber()) return wrongType(field, v, "a number");
    const std::string& literal = v.text();
    if (literal.find_first_of(".eE") != std::string::npos) {
        return Error("manifest field " + field + " is not a whole number: " + literal);
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
    if (ec != std::errc() || end != literal.data() + literal.size()) {
        return Error("manifest field " + field + " is out of range: " + literal);
    }
    out = n;
    return okStatus();
}

struct FieldReader {
    std::string_view key;
    std::function<Status(const std::string& field, const JsonValue&)> read;
};

Status readValue(const std::string& field, const JsonValue& v,
                 std::vector<BackupManifestEntry>& out);

// The reader of the field under `k` into `out`.
template <typename T>
FieldReader field(std::string_view k, T& out) {
    return {k, [&out](const std::string& f, const JsonValue& v) { return readValue(f, v, out); }};
}

// Hands every member of the object `v` to the reader of its field, in the order of the text.
Status readFields(const std::string& where, const JsonValue& v,
                  const std::vector<FieldReader>& fields) {
    if (!v.isOrderedObject()) return wrongType(where, v, "an object");
    for (const auto& [memberKey, value] : v.asMembers()) {
        const FieldReader* match = nullptr;
        for (const FieldReader& f : fields) {
            if (f.key == memberKey) {
                match = &f;
                break;
            }
        }
        for (const FieldReader& f : fields) {
            if (match != nullptr) break;
            if (equalFoldUTF8(f.key, memberKey)) match = &f;
        }
        if (match == nullptr) continue;
        std::string name = where;
        if (!name.empty()) name += '.';
        name += match->key;
        if (Status st = match->read(name, value); !st) return st;
    }
    return okStatus();
}

Status readEntry(const std::string& where, const JsonValue& v, BackupManifestEntry& e) {
    e = BackupManifestEntry{};
    if (v.isNull()) return okStatus();
    return readFields(where, v,
                      {
                          field(key::Scope, e.Scope),
                          field(key::RelPath, e.RelPath),
                          field(key::Existed, e.Existed),
                          field(key::Size, e.Size),
                          field(key::SHA256, e.SHA256),
                          field(key::BackupFile, e.BackupFile),
                      });
}

Status readValue(const std::string& field, const JsonValue& v,
                 std::vector<BackupManifestEntry>& out) {
    out.clear();
    if (v.isNull()) return okStatus();
    if (!v.isArray()) return wrongType(field, v, "an array");
    for (const JsonValue& element : v.asArray()) {
        BackupManifestEntry e;
        if (Status st = readEntry(field + "[" + std::to_string(out.size()) + "]", element, e);
            !st) {
            return st;
        }
        out.push_back(std::move(e));
    }
    return okStatus();
}

// ---- creating a backup ----

std::string stringOf(std::string_view s) {
    return std::string(s);
}

// Creates the first backup folder name not yet taken in `store` and gives its name. The folder
// is made by a call that fails when the name exists, so an installer running at the same
// moment, in this logon session or another, can never be handed the same folder.
Result<std::string> createFreeFolder(const std::string& store, const std::string& first) {
    for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
        std::string name = first;
        if (counter > 0) {
            name += counter < 10 ? "_0" : "_";
            name += std::to_string(counter);
        }
        Status made = fs().createDirectory(joinPath(store, name));
        if (made) return name;
        if (made.error().systemCode() != kErrorAlreadyExists) return made.error();
    }
    return Error("no free backup folder name: " + joinPath(store, first) + " and _01 to _" +
                 std::to_string(kMaxNameCounter) + " exist");
}

// Copies the target file of one affected path into the backup folder and gives its manifest entry.
Result<BackupManifestEntry> backUpOne(const std::string& folder, const Target& target,
                                      const SnapshotEntry& affected) {
    if (auto rel = normalizeRel(affected.RelPath); !rel) return rel.error();
    auto root = scopeRoot(target, affected.Scope);
    if (!root) return root.error();
    auto path = safeJoin(*root, affected.RelPath);
    if (!path) return path.error();

    BackupManifestEntry e;
    e.Scope = affected.Scope;
    e.RelPath = slashed(affected.RelPath);

    auto st = fs().stat(*path);
    if (!st) {
        if (isNotExist(st.error())) return e;
        return st.error();
    }
    if (st->type != FileType::Regular) {
        return Error("affected target is not a regular file: " + *path)
            .withKind(ErrorKind::FolderInPlaceOfFile);
    }
    e.Existed = true;
    auto hashed = sha256File(*path);
    if (!hashed) return hashed.error();
    e.SHA256 = hashed->hash;
    e.Size = static_cast<int64_t>(hashed->bytes);

    e.BackupFile = slashed(joinPath(joinPath(BackupFilesFolder, e.Scope), backslashed(e.RelPath)));
    auto copy = safeJoin(folder, e.BackupFile);
    if (!copy) return copy.error();

    if (Status made = fs().createDirectories(parentPath(*copy)); !made) return made.error();
    if (Status written = copyFileAndSync(*path, *copy, kFileMode); !written) {
        return written.error();
    }
    auto copied = sha256File(*copy);
    if (!copied) return copied.error();
    if (copied->hash != e.SHA256 || copied->bytes != hashed->bytes) {
        return Error("backup verification failed: " + affected.RelPath)
            .withKind(ErrorKind::VerificationFailed);
    }
    return e;
}

// Fills the manifest's entries, writes it and the markers; the folder exists already.
Status fillBackup(const std::string& folder, const Target& target,
                  const std::vector<SnapshotEntry>& specs, BackupManifest& m) {
    for (const SnapshotEntry& affected : specs) {
        auto e = backUpOne(folder, target, affected);
        if (!e) return e.error();
        m.Entries.push_back(std::move(*e));
    }
    auto encoded = encodeManifest(m);
    if (!encoded) return encoded.error();
    const std::string manifestPath = joinPath(folder, ManifestFileName);
    if (Status st = writeAllAndSync(manifestPath, *encoded, kFileMode); !st) return st;
    // The completion marker vouches for the manifest: it must read back as written, as each copy
    // was checked against its file.
    auto written = readWholeFile(manifestPath);
    if (!written) return written.error();
    if (*written != *encoded) {
        return Error("backup verification failed: " + std::string(ManifestFileName))
            .withKind(ErrorKind::VerificationFailed);
    }
    // The markers are not flushed: only whether they are there counts, and their names reach
    // the disk in the order they were made, before the first target file changes.
    if (Status st = writeAll(joinPath(folder, BackupCompleteMarker), kCompleteText, kFileMode);
        !st) {
        return st;
    }
    const std::string incomplete = joinPath(folder, BackupIncompleteMarker);
    Status removed = removeFileRetrying(incomplete);
    if (!removed && !isNotExist(removed.error())) return removed;
    // A marker deleted while a scanner holds it keeps its name until the scanner lets go; a
    // power cut meanwhile would leave it, and the backup incomplete, after the target changed.
    auto left = lstatRetrying(incomplete);
    if (left) {
        return Error("incomplete marker still present: " + incomplete)
            .withKind(ErrorKind::BackupNotFinished);
    }
    if (!isNotExist(left.error())) return left.error();
    return okStatus();
}

// ---- validation ----

bool acceptedTargetMode(std::string_view mode) {
    return std::find(std::begin(kAcceptedTargetModes), std::end(kAcceptedTargetModes), mode) !=
           std::end(kAcceptedTargetModes);
}

Status validateEntries(const std::string& folder, const BackupManifest& m, bool verifyHashes) {
    // Entries are told apart as Windows tells files apart: by the normalised path, without
    // regard to case. Two forms of one file would have the restore write it and then delete it.
    std::set<std::string> seen;
    for (const BackupManifestEntry& e : m.Entries) {
        if (e.Scope != ScopeData && e.Scope != ScopeMPQ) {
            return Error("invalid backup scope: " + e.Scope);
        }
        auto rel = normalizeRel(e.RelPath);
        if (!rel) return rel.error();
        if (!seen.insert(e.Scope + ":" + foldCaseUTF8(*rel)).second) {
            return Error("duplicate manifest entry: " + e.Scope + ":" + e.RelPath);
        }
        if (!e.Existed) continue;
        if (auto rel = normalizeRel(e.BackupFile); !rel) {
            return wrapError("invalid backup file path", rel.error());
        }
        auto copy = safeJoin(folder, e.BackupFile);
        if (!copy) return copy.error();
        if (!verifyHashes) continue;
        auto hashed = sha256File(*copy);
        if (!hashed) return hashed.error();
        if (hashed->hash != e.SHA256 || e.Size < 0 ||
            hashed->bytes != static_cast<uint64_t>(e.Size)) {
            return Error("backup hash/size mismatch: " + e.RelPath);
        }
    }
    return okStatus();
}

}  // namespace

std::vector<SnapshotEntry> planAffectedSpecs(const InstallPlan& plan) {
    std::map<std::string, SnapshotEntry> byKey;
    auto add = [&](const FileScope& scope, const std::string& rel) {
        SnapshotEntry e;
        e.Scope = scope;
        e.RelPath = slashed(rel);
        byKey.insert_or_assign(e.Scope + ":" + e.RelPath, e);
    };
    for (const PlannedWrite& w : plan.Writes) add(w.Scope, w.RelPath);
    for (const PlannedDelete& d : plan.Deletes) add(d.Scope, d.RelPath);
    std::vector<SnapshotEntry> specs;
    specs.reserve(byKey.size());
    for (auto& [k, e] : byKey) specs.push_back(std::move(e));
    sortByScopeAndPath(specs);
    return specs;
}

CreatedBackup CreateBackup(const std::string& exeDir, const Target& target, std::string_view kind,
                           const std::vector<SnapshotEntry>& specs) {
    CreatedBackup out;
    if (kind != BackupKindBeforeInstall && kind != BackupKindBeforeRestore) {
        out.Err = Error("invalid backup kind: " + std::string(kind));
        return out;
    }
    const std::string store = joinPath(exeDir, BackupsFolderName);
    if (Status st = fs().createDirectories(store); !st) {
        out.Err = st;
        return out;
    }
    if (Status st = validatePathNoReparse(store); !st) {
        out.Err = installerLink(st.error());
        return out;
    }
    auto name = createFreeFolder(store, formatFileTime(localNow()) + "_" + std::string(kind));
    if (!name) {
        out.Err = name.error();
        return out;
    }
    const std::string folder = joinPath(store, *name);
    out.Folder = folder;
    if (Status st = writeAll(joinPath(folder, BackupIncompleteMarker), kIncompleteText, kFileMode);
        !st) {
        out.Err = st;
        return out;
    }

    BackupManifest& m = out.Manifest;
    m.Version = ManifestVersion;
    m.InstallerFamilyID = stringOf(InstallerFamily);
    m.App = stringOf(InstallerName);
    m.AppVersion = stringOf(InstallerVersion);
    m.ModName = stringOf(ModDisplayName);
    m.ModVersion = stringOf(ModDisplayVersion);
    m.Kind = std::string(kind);
    m.CreatedAt = formatRFC3339(localNow());
    m.DataRoot = target.DataRoot;
    m.MPQRoot = target.MPQRoot;
    m.TargetMode = stringOf(kTargetModeMod);
    m.NeverDeleteAutomatically = true;
    out.Err = fillBackup(folder, target, specs, m);
    return out;
}

Result<std::string> encodeManifest(const BackupManifest& m) {
    JsonValue entries;  // null when there are none
    if (!m.Entries.empty()) {
        JsonArray list;
        for (const BackupManifestEntry& e : m.Entries) list.push_back(entryValue(e));
        entries = JsonValue(std::move(list));
    }
    JsonValue root(JsonMembers{
        member(key::Version, integer(m.Version)),
        member(key::InstallerFamilyID, text(m.InstallerFamilyID)),
        member(key::App, text(m.App)),
        member(key::AppVersion, text(m.AppVersion)),
        member(key::ModName, text(m.ModName)),
        member(key::ModVersion, text(m.ModVersion)),
        member(key::Kind, text(m.Kind)),
        member(key::CreatedAt, text(m.CreatedAt)),
        member(key::DataRoot, text(m.DataRoot)),
        member(key::MPQRoot, text(m.MPQRoot)),
        member(key::TargetMode, text(m.TargetMode)),
        member(key::NeverDeleteAutomatically, JsonValue::boolean(m.NeverDeleteAutomatically)),
        member(key::Entries, std::move(entries)),
    });
    return marshalJSON(root);
}

Result<BackupManifest> decodeManifest(std::string_view data) {
    auto root = decodeJSONOrdered(data, true);
    if (!root) return wrapError("manifest is not valid JSON", root.error());
    if (!root->isOrderedObject()) {
        return Error(std::string("manifest holds ") + kindName(*root) + ", not an object");
    }
    BackupManifest m;
    Status st = readFields("", *root,
                           {
                               field(key::Version, m.Version),
                               field(key::InstallerFamilyID, m.InstallerFamilyID),
                               field(key::App, m.App),
                               field(key::AppVersion, m.AppVersion),
                               field(key::ModName, m.ModName),
                               field(key::ModVersion, m.ModVersion),
                               field(key::Kind, m.Kind),
                               field(key::CreatedAt, m.CreatedAt),
                               field(key::DataRoot, m.DataRoot),
                               field(key::MPQRoot, m.MPQRoot),
                               field(key::TargetMode, m.TargetMode),
                               field(key::NeverDeleteAutomatically, m.NeverDeleteAutomatically),
                               field(key::Entries, m.Entries),
                           });
    if (!st) return st.error();
    return m;
}

std::string backupLabel(const std::string& folder, const BackupManifest& m) {
    return baseName(folder) + " | " + m.ModVersion + " | " + m.DataRoot;
}

Result<BackupInfo> LoadAndValidateBackup(const std::string& folder, bool verifyHashes) {
    if (Status st = validatePathNoReparse(folder); !st) return installerLink(st.error());
    if (!fs().stat(joinPath(folder, BackupCompleteMarker))) {
        return Error("complete marker missing");
    }
    if (fs().stat(joinPath(folder, BackupIncompleteMarker))) {
        return Error("incomplete marker present");
    }
    auto bytes = readWholeFile(joinPath(folder, ManifestFileName));
    if (!bytes) return bytes.error();
    auto m = decodeManifest(*bytes);
    if (!m) return m.error();
    if (m->Version != ManifestVersion || m->InstallerFamilyID != InstallerFamily) {
        return Error("backup family/version mismatch");
    }
    if (!acceptedTargetMode(m->TargetMode)) {
        return Error("unsupported targetMode: " + m->TargetMode);
    }
    if (trimSpace(m->DataRoot).empty()) return Error("manifest dataRoot missing");
    if (Status st = validateEntries(folder, *m, verifyHashes); !st) return st.error();

    BackupInfo info;
    info.Folder = folder;
    info.Label = backupLabel(folder, *m);
    info.Manifest = std::move(*m);
    info.Valid = true;
    return info;
}

std::vector<BackupInfo> ScanBackups(const std::string& exeDir) {
    std::vector<BackupInfo> found;
    const std::string store = joinPath(exeDir, BackupsFolderName);
    auto entries = fs().listDirectory(store);
    if (!entries) return found;
    for (const DirEntry& entry : *entries) {
        // A linked folder is listed as a link; the validation refuses it.
        if (entry.type != FileType::Directory && entry.type != FileType::Symlink) continue;
        auto info = LoadAndValidateBackup(joinPath(store, entry.name), true);
        if (info) found.push_back(std::move(*info));
    }
    std::stable_sort(found.begin(), found.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.Manifest.CreatedAt > b.Manifest.CreatedAt;
    });
    return found;
}

}  // namespace trv
