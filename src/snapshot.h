#pragma once
// Snapshots of target files: whether each exists, its size and SHA-256, so that a change made
// by anything else between two moments stops an operation before it writes.

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "models.h"

namespace trv {

struct SnapshotEntry {
    FileScope Scope;
    std::string RelPath;
    bool Exists = false;
    int64_t Size = 0;
    std::string SHA256;
    friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

/// Entries sorted by scope followed by relative path, no key twice.
struct TargetSnapshot {
    std::vector<SnapshotEntry> Entries;
};

/// The state of every file the plan writes or deletes.
Result<TargetSnapshot> SnapshotPlanTargets(const InstallPlan& plan);
/// The state of every target file an install may ever touch (modinfo.json on a first install).
Result<TargetSnapshot> SnapshotContractTarget(const Target& target);
/// Same length and, position by position, the same five fields.
bool SnapshotsEqual(const TargetSnapshot& a, const TargetSnapshot& b);

}  // namespace trv
