#include "plan.h"

#include <algorithm>
#include <map>

#include "constants.h"
#include "fs.h"
#include "hash_pipeline.h"
#include "jsonc.h"
#include "patch.h"
#include "safety.h"
#include "sha256.h"
#include "source.h"
#include "target.h"
#include "util.h"

namespace trv {
namespace {

std::string sourceDataRoot(const std::string& sourceRoot) {
    return joinPath(sourceRoot, DataFolderName);
}

// The current urn unit of the target, or a copy of the vanilla unit when it has none.
struct CurrentUnit {
    JsonObject unit;
    bool absent = false;
};

Result<CurrentUnit> readCurrentUnit(const SourceModel& source, const Target& target) {
    auto path = safeJoin(target.DataRoot, SharedUnitRelPath);
    if (!path) return path.error();
    auto bytes = readWholeFile(*path);
    CurrentUnit current;
    if (!bytes) {
        if (!isNotExist(bytes.error())) return bytes.error();
        auto copy = cloneMap(source.VanillaUnit);
        if (!copy) return copy.error();
        current.unit = std::move(*copy);
        current.absent = true;
        return current;
    }
    auto parsed = parseJSONC(*bytes);
    if (!parsed) {
        return wrapError("target shared JSON invalid", parsed.error())
            .withKind(ErrorKind::TargetUnitInvalid);
    }
    Status valid = validateVelmoraUnit(*parsed, false);
    if (!valid) {
        return wrapError("target Evil Urn structure unexpected", valid.error())
            .withKind(ErrorKind::TargetUnitInvalid);
    }
    current.unit = std::move(*parsed);
    return current;
}

}  // namespace

Result<InstallPlan> BuildInstallPlan(const SourceModel& source, const Target& target,
                                     const InstallOptions& opts) {
    Status separate = ValidateSourceTargetSeparate(source.Root, target);
    if (!separate) return separate.error();

    InstallPlan plan;
    plan.Target = target;
    plan.Options = opts;

    auto current = readCurrentUnit(source, target);
    if (!current) return current.error();
    JsonObject unit = std::move(current->unit);

    bool anyOption = opts.SkullMarker || opts.RedBeam || opts.HideOpened;
    if (anyOption || currentHasOwnedEntities(unit)) {
        auto patched = ApplyPatch(unit, source, opts);
        if (!patched) return patched.error();
        auto changed = semanticJSONChanged(unit, *patched);
        if (!changed) return changed.error();
        if (*changed || current->absent) {
            auto bytes = marshalJSON(*patched);
            if (!bytes) return bytes.error();
            auto reread = parseJSONC(*bytes);
            if (!reread)
                return wrapError("generated shared JSON failed validation", reread.error());
            plan.Writes.push_back(PlannedWrite{std::string(ScopeData),
                                               std::string(SharedUnitRelPath), std::move(*bytes),
                                               PlannedWriteMode});
        }
        unit = std::move(*patched);
    }

    if (opts.SkullMarker) {
        for (std::string_view rel : SkullAssetRelPaths) {
            Status st = addAssetWriteIfNeeded(plan, source.Root, target.DataRoot, std::string(rel));
            if (!st) return st.error();
        }
    } else if (!entityTreeReferencesParticle(unit, source.MarkerParticlePath)) {
        for (std::string_view rel : SkullAssetRelPaths) {
            auto same = targetFileMatchesSource(source.Root, target.DataRoot, std::string(rel));
            if (!same) return same.error();
            if (*same)
                plan.Deletes.push_back(PlannedDelete{std::string(ScopeData), std::string(rel)});
        }
    }

    if (opts.RedBeam) {
        for (std::string_view rel : BeamAssetRelPaths) {
            Status st = addAssetWriteIfNeeded(plan, source.Root, target.DataRoot, std::string(rel));
            if (!st) return st.error();
        }
    }

    if (target.FirstInstall) {
        auto path = safeJoin(source.Root, ModInfoFileName);
        if (!path) return path.error();
        auto bytes = readWholeFile(*path);
        if (!bytes) return bytes.error();
        auto parsed = parseJSONC(*bytes);
        if (!parsed) {
            return wrapError("modinfo.json invalid", parsed.error())
                .withKind(ErrorKind::SourceDamaged);
        }
        plan.Writes.push_back(PlannedWrite{std::string(ScopeMPQ), std::string(ModInfoFileName),
                                           std::move(*bytes), PlannedWriteMode});
    }

    Status valid = validatePlan(plan);
    if (!valid) return valid.error();
    return plan;
}

Result<bool> semanticJSONChanged(const JsonObject& a, const JsonObject& b) {
    auto bytesA = marshalJSON(a);
    if (!bytesA) return bytesA.error();
    auto bytesB = marshalJSON(b);
    if (!bytesB) return bytesB.error();
    return sha256Bytes(*bytesA) != sha256Bytes(*bytesB);
}

Status addAssetWriteIfNeeded(InstallPlan& plan, const std::string& sourceRoot,
                             const std::string& dataRoot, const std::string& rel) {
    auto sourcePath = safeJoin(sourceDataRoot(sourceRoot), rel);
    if (!sourcePath) return sourcePath.error();
    auto sourceBytes = readWholeFile(*sourcePath);
    if (!sourceBytes) return sourceBytes.error();
    if (sourceBytes->empty()) {
        return Error("asset source is zero bytes: " + rel).withKind(ErrorKind::SourceDamaged);
    }

    auto targetPath = safeJoin(dataRoot, rel);
    if (!targetPath) return targetPath.error();
    bool same = false;
    {
        // The source's bytes are hashed on the second thread while the target's copy is
        // hashed here, streamed: a texture of many MiB is not held twice while the plan is
        // made. Without a copy of the same size, the source's hash is not needed.
        BackgroundHash sourceHash(*sourceBytes);
        auto targetHash = sha256File(*targetPath);
        if (targetHash.ok()) {
            same = targetHash->bytes == sourceBytes->size() && targetHash->hash == sourceHash.hex();
        } else if (!isNotExist(targetHash.error())) {
            return targetHash.error();
        }
    }
    if (same) return okStatus();
    plan.Writes.push_back(
        PlannedWrite{std::string(ScopeData), rel, std::move(*sourceBytes), PlannedWriteMode});
    return okStatus();
}

Result<bool> targetFileMatchesSource(const std::string& sourceRoot, const std::string& dataRoot,
                                     const std::string& rel) {
    auto sourcePath = safeJoin(sourceDataRoot(sourceRoot), rel);
    if (!sourcePath) return sourcePath.error();
    auto targetPath = safeJoin(dataRoot, rel);
    if (!targetPath) return targetPath.error();
    // Waits out a passing lock, as the opens that hash both files do.
    auto st = statRetrying(*targetPath);
    if (!st) {
        if (isNotExist(st.error())) return false;
        return st.error();
    }
    auto sourceHash = sha256File(*sourcePath);
    if (!sourceHash) return sourceHash.error();
    auto targetHash = sha256File(*targetPath);
    if (!targetHash) return targetHash.error();
    return sourceHash->bytes == targetHash->bytes && sourceHash->hash == targetHash->hash;
}

Status validatePlan(InstallPlan& plan) {
    std::map<std::string, std::string> kinds;
    auto keyOf = [](const FileScope& scope, std::string rel) {
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return scope + ":" + rel;
    };
    for (const PlannedWrite& w : plan.Writes) {
        if (w.Data.empty()) return Error("planned zero-byte write: " + w.RelPath);
        auto rel = normalizeRel(w.RelPath);
        if (!rel) return rel.error();
        std::string key = keyOf(w.Scope, w.RelPath);
        auto [it, added] = kinds.emplace(key, "write");
        if (!added) return Error("duplicate plan path " + key + " (" + it->second + " and write)");
    }
    for (const PlannedDelete& d : plan.Deletes) {
        auto rel = normalizeRel(d.RelPath);
        if (!rel) return rel.error();
        std::string key = keyOf(d.Scope, d.RelPath);
        auto [it, added] = kinds.emplace(key, "delete");
        if (!added) return Error("duplicate plan path " + key + " (" + it->second + " and delete)");
    }
    sortByScopeAndPath(plan.Writes);
    return okStatus();
}

InstallPlan planWithoutBytes(const InstallPlan& plan) {
    InstallPlan shown;
    shown.Target = plan.Target;
    shown.Options = plan.Options;
    shown.Writes.reserve(plan.Writes.size());
    for (const PlannedWrite& w : plan.Writes) {
        shown.Writes.push_back(PlannedWrite{w.Scope, w.RelPath, {}, w.Mode});
    }
    shown.Deletes = plan.Deletes;
    return shown;
}

Result<std::string> scopeRoot(const Target& target, std::string_view scope) {
    if (scope == ScopeMPQ) return target.MPQRoot;
    if (scope == ScopeData) return target.DataRoot;
    return Error("unknown scope: " + std::string(scope));
}

}  // namespace trv
