#pragma once
// The install plan: exactly which files an install writes and deletes under a target, with
// which bytes, decided before anything is touched.

#include <string>
#include <string_view>

#include "error.h"
#include "json.h"
#include "models.h"

namespace trv {

/// The writes and deletes for `opts` under `target`. Reads the target and the source only.
Result<InstallPlan> BuildInstallPlan(const SourceModel& source, const Target& target,
                                     const InstallOptions& opts);

/// Whether the two objects differ in the JSON output form.
Result<bool> semanticJSONChanged(const JsonObject& a, const JsonObject& b);

/// Appends a write of the source's asset `rel` unless the target's copy has the same bytes.
Status addAssetWriteIfNeeded(InstallPlan& plan, const std::string& sourceRoot,
                             const std::string& dataRoot, const std::string& rel);

/// Whether the target's copy of the asset `rel` exists with the source's size and hash.
Result<bool> targetFileMatchesSource(const std::string& sourceRoot, const std::string& dataRoot,
                                     const std::string& rel);

/// Refuses empty writes, bad relative paths and duplicate paths; sorts the writes by scope
/// followed by relative path.
Status validatePlan(InstallPlan& plan);

/// The plan without its planned bytes: what the window needs to ask the user (the target, the
/// options, which files are written and deleted). The bytes, many MiB, stay with the install
/// rather than being copied into fresh memory for the question.
InstallPlan planWithoutBytes(const InstallPlan& plan);

/// The root folder of a scope: "data" is the data folder, "mpq" the .mpq folder.
Result<std::string> scopeRoot(const Target& target, std::string_view scope);

}  // namespace trv
