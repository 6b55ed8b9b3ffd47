#pragma once
// Plain records that carry a verified source, a resolved target, the options and the plan
// between the installer's concerns. They have no behaviour of their own.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"

namespace trv {

/// The root folder a relative path lies under: exactly "data" or "mpq", compared exactly.
using FileScope = std::string;
inline constexpr std::string_view ScopeData = "data";
inline constexpr std::string_view ScopeMPQ = "mpq";

/// Permission bits of every planned write (owner read and write, others read).
inline constexpr uint32_t PlannedWriteMode = 0644;

/// Sorts records with a `Scope` and a `RelPath` ascending by the scope directly followed by the
/// relative path, byte by byte (all "data" paths before all "mpq" paths); equal keys keep
/// their order.
template <typename T>
void sortByScopeAndPath(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
        return a.Scope + a.RelPath < b.Scope + b.RelPath;
    });
}

struct InstallOptions {
    bool SkullMarker = false;
    bool RedBeam = false;
    bool HideOpened = false;
    friend bool operator==(const InstallOptions&, const InstallOptions&) = default;
};

/// The options the installer source's default unit must have been built with.
inline constexpr InstallOptions ContractDefaultOptions{true, true, true};

struct Target {
    std::string SelectedPath;
    std::string ModRoot;
    std::string MPQRoot;
    std::string DataRoot;
    bool FirstInstall = false;
    std::string TargetMode;
    friend bool operator==(const Target&, const Target&) = default;
};

struct PlannedWrite {
    FileScope Scope;
    std::string RelPath;
    std::string Data;  // bytes; never empty
    uint32_t Mode = PlannedWriteMode;
    friend bool operator==(const PlannedWrite&, const PlannedWrite&) = default;
};

struct PlannedDelete {
    FileScope Scope;
    std::string RelPath;
    friend bool operator==(const PlannedDelete&, const PlannedDelete&) = default;
};

struct InstallPlan {
    trv::Target Target;
    trv::InstallOptions Options;
    std::vector<PlannedWrite> Writes;
    std::vector<PlannedDelete> Deletes;
};

struct SourceModel {
    std::string Root;
    JsonObject DefaultUnit;
    JsonObject VanillaUnit;
    std::vector<JsonObject> MarkerTemplates;
    std::vector<JsonObject> BeamTemplates;
    std::string MarkerParticlePath;
    std::string BeamParticlePath;
    std::string Fingerprint;
    std::vector<std::string> FingerprintFiles;
};

}  // namespace trv
