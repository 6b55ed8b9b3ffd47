#include "source.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "constants.h"
#include "fs.h"
#include "jsonc.h"
#include "patch.h"
#include "safety.h"
#include "sha256.h"
#include "unicode_case.h"
#include "util.h"

namespace trv {

namespace {

bool hasRootComponent(const JsonObject& entity) {
    const JsonArray* components = entityComponents(entity);
    if (components == nullptr) return false;
    for (const JsonValue& component : *components) {
        if (component.isObject() &&
            jsonStringMember(component.asObject(), "type") == "UnitRootComponent") {
            return true;
        }
    }
    return false;
}

}  // namespace

Status validateVelmoraUnit(const JsonObject& unit, bool requireOwned) {
    const JsonValue* type = jsonMember(unit, "type");
    if (type == nullptr || !type->isString() || type->text() != "UnitDefinition") {
        return Error("type must be UnitDefinition");
    }
    const std::string name = jsonStringMember(unit, "name");
    if (name != UrnUnitName) {
        return Error("unexpected unit name: " + quoteText(name));
    }
    const JsonValue* entities = jsonMember(unit, "entities");
    if (entities == nullptr || !entities->isArray() || entities->asArray().empty()) {
        return Error("entities array missing");
    }
    bool hasOwned = false;
    bool hasRoot = false;
    for (const JsonValue& element : entities->asArray()) {
        if (!element.isObject()) continue;
        hasOwned = hasOwned || isOwnedEntity(element);
        hasRoot = hasRoot || hasRootComponent(element.asObject());
    }
    if (!hasRoot) return Error("UnitRootComponent not found");
    if (requireOwned && !hasOwned) return Error("owned VFX templates not found");
    return okStatus();
}

std::string normalizeGamePath(std::string_view p) {
    std::string path(trimSpace(p));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return toLowerUTF8(path);
}

std::vector<std::string> sourceContractPaths() {
    std::vector<std::string> paths = {
        std::string(SourceDefaultUnitRelPath),
        std::string(SourceVanillaUnitRelPath),
        std::string(ModInfoFileName),
    };
    const std::string dataPrefix = std::string(DataFolderName) + "/";
    for (std::string_view rel : SkullAssetRelPaths) paths.push_back(dataPrefix + std::string(rel));
    for (std::string_view rel : BeamAssetRelPaths) paths.push_back(dataPrefix + std::string(rel));
    return uniqueSorted(std::move(paths));
}

std::string sourceFingerprintLine(std::string_view contractPath, uint64_t bytes,
                                  std::string_view hash) {
    std::string line(contractPath);
    line += '|';
    line += std::to_string(bytes);
    line += '|';
    line += hash;
    return line;
}

std::string sourceFingerprint(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    return sha256Bytes(joined);
}

namespace {

// The parsed JSON file at `path`; a read error is returned unchanged, a parse error wrapped in
// `context`.
Result<JsonObject> readJsonFile(const std::string& path, std::string_view context) {
    Result<std::string> data = readWholeFile(path);
    if (!data) return data.error();
    Result<JsonObject> parsed = parseJSONC(*data);
    if (!parsed) return wrapError(context, parsed.error()).withKind(ErrorKind::SourceDamaged);
    return parsed;
}

}  // namespace

Result<SourceModel> LoadAndVerifySource(std::string_view root) {
    Result<std::string> canonical = canonicalPath(root);
    if (!canonical) return canonical.error();
    const std::string rootPath = std::move(canonical).value();
    if (Status safe = validatePathRootSafe(rootPath); !safe) {
        return wrapError("source root unsafe", safe.error())
            .withKind(ErrorKind::InstallerFolderUnsafe);
    }

    const std::string dataPath = joinPath(rootPath, DataFolderName);
    Result<FileStatus> dataStatus = fs().stat(dataPath);
    if (!dataStatus) {
        return Error::withCause("source data folder not found: " + dataPath, dataStatus.error())
            .withKind(ErrorKind::SourceMissing);
    }
    if (dataStatus->type != FileType::Directory) {
        return Error("source data folder not found: " + dataPath)
            .withKind(ErrorKind::SourceMissing);
    }

    const std::vector<std::string> contractPaths = sourceContractPaths();
    std::map<std::string, std::string, std::less<>> joinedPaths;  // contract path -> full path
    std::vector<std::string> lines;
    lines.reserve(contractPaths.size());
    // The contract files share their folders: each folder is asked about once per Check.
    ReparseWalk reparse;
    for (const std::string& rel : contractPaths) {
        Result<std::string> path = safeJoin(rootPath, rel);
        if (!path) return path.error();
        joinedPaths.emplace(rel, *path);
        if (Status plain = reparse.check(*path); !plain) {
            Error unsafe = wrapError("unsafe source path " + rel, plain.error());
            if (!unsafe.hasKind(ErrorKind::ThroughLink)) return unsafe;
            return std::move(unsafe).withKind(ErrorKind::InstallerThroughLink);
        }
        Result<FileStatus> status = fs().stat(*path);
        if (!status) {
            return Error::withCause("required source missing: " + rel, status.error())
                .withKind(ErrorKind::SourceMissing);
        }
        if (status->type != FileType::Regular) {
            return Error("required source is not a regular file: " + rel)
                .withKind(ErrorKind::SourceDamaged);
        }
        if (status->size == 0) {
            return Error("zero-byte source is not allowed: " + rel)
                .withKind(ErrorKind::SourceDamaged);
        }
        Result<FileHash> hash = sha256File(*path);
        if (!hash) return wrapError("hash source " + rel, hash.error());
        lines.push_back(sourceFingerprintLine(rel, hash->bytes, hash->hash));
    }
    std::string fingerprint = sourceFingerprint(lines);

    const auto pathOf = [&joinedPaths](std::string_view rel) -> const std::string& {
        return joinedPaths.find(rel)->second;
    };
    Result<JsonObject> modInfo = readJsonFile(pathOf(ModInfoFileName), "modinfo.json invalid");
    if (!modInfo) return modInfo.error();
    if (trimSpace(jsonStringMember(*modInfo, "name")).empty()) {
        return Error("modinfo.json name missing").withKind(ErrorKind::SourceDamaged);
    }
    if (trimSpace(jsonStringMember(*modInfo, "savepath")).empty()) {
        return Error("modinfo.json savepath missing").withKind(ErrorKind::SourceDamaged);
    }

    Result<JsonObject> defaultUnit =
        readJsonFile(pathOf(SourceDefaultUnitRelPath), "default unit source invalid");
    if (!defaultUnit) return defaultUnit.error();

    Result<JsonObject> vanillaUnit =
        readJsonFile(pathOf(SourceVanillaUnitRelPath), "runtime vanilla invalid");
    if (!vanillaUnit) return vanillaUnit.error();

    if (Status valid = validateVelmoraUnit(*vanillaUnit, false); !valid) {
        return wrapError("runtime vanilla structure invalid", valid.error())
            .withKind(ErrorKind::SourceDamaged);
    }
    if (Status valid = validateVelmoraUnit(*defaultUnit, true); !valid) {
        return wrapError("default data structure invalid", valid.error())
            .withKind(ErrorKind::SourceDamaged);
    }

    Result<OwnedTemplates> owned = extractOwnedTemplates(*defaultUnit);
    if (!owned) return owned.error().withKind(ErrorKind::SourceDamaged);

    SourceModel model;
    model.Root = rootPath;
    model.DefaultUnit = std::move(defaultUnit).value();
    model.VanillaUnit = std::move(vanillaUnit).value();
    model.MarkerTemplates = std::move(owned->MarkerTemplates);
    model.BeamTemplates = std::move(owned->BeamTemplates);
    model.MarkerParticlePath = std::move(owned->MarkerParticle);
    model.BeamParticlePath = std::move(owned->BeamParticle);
    model.Fingerprint = std::move(fingerprint);
    model.FingerprintFiles = contractPaths;

    if (Status contract = verifyDefaultEqualsContract(model); !contract) {
        return wrapError("default data does not match patch contract", contract.error())
            .withKind(ErrorKind::SourceDamaged);
    }
    return model;
}

Status RecheckSourceFingerprint(const SourceModel& model) {
    Result<SourceModel> again = LoadAndVerifySource(model.Root);
    if (!again) return again.error();
    if (again->Fingerprint != model.Fingerprint) {
        return Error("source files changed after inspection; run [검사] again")
            .withKind(ErrorKind::SourceChanged);
    }
    return okStatus();
}

Result<OwnedTemplates> extractOwnedTemplates(const JsonObject& unit) {
    OwnedTemplates out;
    const JsonValue* entities = jsonMember(unit, "entities");
    if (entities != nullptr && entities->isArray()) {
        for (const JsonValue& element : entities->asArray()) {
            if (!element.isObject()) continue;
            const JsonObject& entity = element.asObject();
            const std::string name = jsonStringMember(entity, "name");
            const bool marker = name.starts_with(MarkerTemplatePrefix);
            if (!marker && !name.starts_with(BeamTemplatePrefix)) continue;

            Result<JsonObject> copy = cloneMap(entity);
            if (!copy) return copy.error();
            Result<std::string> particle = entityVFXFilename(entity);
            if (!particle) return wrapError("template " + name, particle.error());

            std::vector<JsonObject>& list = marker ? out.MarkerTemplates : out.BeamTemplates;
            std::string& first = marker ? out.MarkerParticle : out.BeamParticle;
            if (list.empty()) {
                first = *particle;
            } else if (normalizeGamePath(*particle) != normalizeGamePath(first)) {
                return Error(marker ? "marker templates reference multiple particles"
                                    : "beam templates reference multiple particles");
            }
            list.push_back(std::move(copy).value());
        }
    }

    if (out.MarkerTemplates.size() != 1) {
        return Error("expected exactly 1 marker template, got " +
                     std::to_string(out.MarkerTemplates.size()));
    }
    if (out.BeamTemplates.size() != 7) {
        return Error("expected exactly 7 beam templates, got " +
                     std::to_string(out.BeamTemplates.size()));
    }
    if (normalizeGamePath(out.MarkerParticle) != ExpectedMarkerParticle) {
        return Error("unexpected marker particle path: " + out.MarkerParticle);
    }
    if (normalizeGamePath(out.BeamParticle) != ExpectedBeamParticle) {
        return Error("unexpected beam particle path: " + out.BeamParticle);
    }
    return out;
}

Result<std::string> entityVFXFilename(const JsonObject& ent) {
    if (const JsonArray* components = entityComponents(ent); components != nullptr) {
        for (const JsonValue& component : *components) {
            if (!component.isObject()) continue;
            const JsonValue* type = jsonMember(component.asObject(), "type");
            if (type == nullptr || !type->isString() || type->text() != "VfxDefinitionComponent") {
                continue;
            }
            std::string filename = jsonStringMember(component.asObject(), "filename");
            if (filename.empty()) return Error("VfxDefinitionComponent filename missing");
            return filename;
        }
    }
    return Error("VfxDefinitionComponent missing");
}

Status verifyDefaultEqualsContract(const SourceModel& model) {
    Result<JsonObject> patched = ApplyPatch(model.VanillaUnit, model, ContractDefaultOptions);
    if (!patched) return patched.error();
    Result<std::string> want = marshalJSON(*patched);
    if (!want) return want.error();
    Result<std::string> have = marshalJSON(model.DefaultUnit);
    if (!have) return have.error();
    if (sha256Bytes(*want) != sha256Bytes(*have)) {
        return Error("default data differs from vanilla + contract default options");
    }
    return okStatus();
}

}  // namespace trv
