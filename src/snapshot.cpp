#include "snapshot.h"

#include <set>

#include "constants.h"
#include "fs.h"
#include "plan.h"
#include "safety.h"
#include "sha256.h"

namespace trv {

Result<TargetSnapshot> SnapshotPlanTargets(const InstallPlan& plan) {
    TargetSnapshot snap;
    std::set<std::string> seen;
    auto add = [&](const FileScope& scope, const std::string& rel) {
        if (seen.insert(scope + ":" + rel).second) {
            snap.Entries.push_back(SnapshotEntry{scope, rel, false, 0, {}});
        }
    };
    for (const PlannedWrite& w : plan.Writes) add(w.Scope, w.RelPath);
    for (const PlannedDelete& d : plan.Deletes) add(d.Scope, d.RelPath);
    sortByScopeAndPath(snap.Entries);

    for (SnapshotEntry& e : snap.Entries) {
        auto root = scopeRoot(plan.Target, e.Scope);
        if (!root) return root.error();
        auto path = safeJoin(*root, e.RelPath);
        if (!path) return path.error();
        auto st = fs().stat(*path);
        if (!st) {
            if (isNotExist(st.error())) continue;
            return st.error();
        }
        if (st->type != FileType::Regular) {
            return Error("target path is not a regular file: " + *path)
                .withKind(ErrorKind::FolderInPlaceOfFile);
        }
        auto hashed = sha256File(*path);
        if (!hashed) return hashed.error();
        e.Exists = true;
        e.Size = static_cast<int64_t>(hashed->bytes);
        e.SHA256 = hashed->hash;
    }
    return snap;
}

Result<TargetSnapshot> SnapshotContractTarget(const Target& target) {
    InstallPlan contract;
    contract.Target = target;
    auto placeholder = [&](std::string_view scope, std::string_view rel) {
        contract.Writes.push_back(
            PlannedWrite{std::string(scope), std::string(rel), {}, PlannedWriteMode});
    };
    placeholder(ScopeData, SharedUnitRelPath);
    for (std::string_view rel : SkullAssetRelPaths) placeholder(ScopeData, rel);
    for (std::string_view rel : BeamAssetRelPaths) placeholder(ScopeData, rel);
    if (target.FirstInstall) placeholder(ScopeMPQ, ModInfoFileName);
    return SnapshotPlanTargets(contract);
}

bool SnapshotsEqual(const TargetSnapshot& a, const TargetSnapshot& b) {
    return a.Entries == b.Entries;
}

}  // namespace trv
