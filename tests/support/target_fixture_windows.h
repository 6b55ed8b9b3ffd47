#pragma once
// A mod folder target and an executable folder (the home of the backup store) under a fresh
// temporary folder, with the clock fixed: the ground of the backup, apply, rollback and restore
// tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup.h"
#include "clock.h"
#include "models.h"
#include "snapshot.h"
#include "support/fixed_clock.h"
#include "support/temp_dir_windows.h"

namespace trv::test {

/// 2025-03-04 21:07:09 at +09:00.
inline constexpr LocalTime kTestTime{2025, 3, 4, 21, 7, 9, 540};

inline constexpr std::string_view kUrn = "hd/objects/destructibles/ice_cave_evil_urn.json";
inline constexpr std::string_view kMarkerParticles =
    "hd/velmora_marker/particles/velmora.particles";
inline constexpr std::string_view kMarkerTexture = "hd/velmora_marker/textures/velmora.texture";

inline SnapshotEntry affectedPath(std::string_view scope, std::string_view rel) {
    SnapshotEntry e;
    e.Scope = std::string(scope);
    e.RelPath = std::string(rel);
    return e;
}

class TargetFixture : public ::testing::Test {
protected:
    TargetFixture() : clock_(kTestTime), scopedClock_(clock_) {
        exeDir_ = tmp_ / "설치기";
        target_.SelectedPath = tmp_ / "토라빈 Mod";
        target_.ModRoot = target_.SelectedPath;
        target_.MPQRoot = target_.ModRoot + "\\토라빈 Mod.mpq";
        target_.DataRoot = target_.MPQRoot + "\\data";
        target_.TargetMode = "mod";
        makeFolders(target_.DataRoot);
        makeFolders(exeDir_);
    }

    /// The target path of `rel` under the root of `scope`.
    std::string pathOf(std::string_view scope, std::string_view rel) const {
        std::string path = scope == "mpq" ? target_.MPQRoot : target_.DataRoot;
        path += '\\';
        path += rel;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    void put(std::string_view scope, std::string_view rel, std::string_view content) const {
        writeFile(pathOf(scope, rel), content);
    }
    std::optional<std::string> contentOf(std::string_view scope, std::string_view rel) const {
        return fileContent(pathOf(scope, rel));
    }
    std::string store() const { return exeDir_ + "\\backups"; }

    /// A complete backup of `specs`; records a test failure when the backup fails.
    std::string backUp(const std::vector<SnapshotEntry>& specs,
                       std::string_view kind = "BeforeInstall") const {
        CreatedBackup b = CreateBackup(exeDir_, target_, kind, specs);
        if (!b.Err) ADD_FAILURE() << "backup failed: " << b.Err.error().message();
        return b.Folder;
    }

    TempDir tmp_;
    std::string exeDir_;
    Target target_;
    FixedClock clock_;
    ScopedClock scopedClock_;
};

}  // namespace trv::test
