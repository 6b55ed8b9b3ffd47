#include "snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sha256.h"
#include "support/temp_dir_windows.h"
#include "target.h"
#include "test_util.h"

namespace trv {
namespace {

using test::makeFolders;
using test::TempDir;
using test::writeFile;

std::vector<std::string> keysOf(const TargetSnapshot& s) {
    std::vector<std::string> keys;
    for (const SnapshotEntry& e : s.Entries) keys.push_back(e.Scope + ":" + e.RelPath);
    return keys;
}

const std::vector<std::string> kDataContractKeys = {
    "data:hd/objects/destructibles/ice_cave_evil_urn.json",
    "data:hd/velmora_marker/particles/velmora.particles",
    "data:hd/velmora_marker/textures/velmora.texture",
    "data:hd/vfx/colorlight/color_light.texture",
    "data:hd/vfx/colorlight/drop_light_red2.particles",
    "data:hd/vfx/colorlight/red2.texture",
};

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        makeFolders(tmp_ / "M\\M.mpq\\data");
        target_ = ResolveTarget(tmp_ / "M", false).value();
    }
    std::string dataFile(std::string_view rel) {
        return target_.DataRoot + "\\" + std::string(rel);
    }

    TempDir tmp_;
    Target target_;
};

TEST_F(SnapshotTest, EmptyTargetHasOnlyAbsentEntriesInSortedOrder) {
    auto a = SnapshotContractTarget(target_);
    ASSERT_OK(a);
    EXPECT_EQ(keysOf(*a), kDataContractKeys);
    for (const SnapshotEntry& e : a->Entries) {
        EXPECT_FALSE(e.Exists);
        EXPECT_EQ(e.Size, 0);
        EXPECT_EQ(e.SHA256, "");
    }
    auto b = SnapshotContractTarget(target_);
    ASSERT_OK(b);
    EXPECT_TRUE(SnapshotsEqual(*a, *b));
}

TEST_F(SnapshotTest, FirstInstallAddsModInfoAfterTheDataEntries) {
    makeFolders(tmp_ / "parent");
    Target first = ResolveTarget(tmp_ / "parent", true).value();
    auto snap = SnapshotContractTarget(first);
    ASSERT_OK(snap);
    std::vector<std::string> want = kDataContractKeys;
    want.push_back("mpq:modinfo.json");
    EXPECT_EQ(keysOf(*snap), want);
}

TEST_F(SnapshotTest, ExistingFilesCarrySizeAndHashAndChangesAreSeen) {
    makeFolders(dataFile("hd\\velmora_marker\\textures"));
    makeFolders(dataFile("hd\\vfx\\colorlight"));
    writeFile(dataFile("hd\\velmora_marker\\textures\\velmora.texture"), "skull");
    auto before = SnapshotContractTarget(target_);
    ASSERT_OK(before);
    const SnapshotEntry& texture = before->Entries[2];
    EXPECT_TRUE(texture.Exists);
    EXPECT_EQ(texture.Size, 5);
    EXPECT_EQ(texture.SHA256, sha256Bytes("skull"));

    struct Case {
        const char* name;
        std::string path;
        std::string content;
    };
    const Case kCases[] = {
        {"one byte of a marker asset", "hd\\velmora_marker\\textures\\velmora.texture", "skulL"},
        {"a missing beam asset created", "hd\\vfx\\colorlight\\red2.texture", "beam"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto base = SnapshotContractTarget(target_);
        ASSERT_OK(base);
        writeFile(dataFile(c.path), c.content);
        auto after = SnapshotContractTarget(target_);
        ASSERT_OK(after);
        EXPECT_FALSE(SnapshotsEqual(*base, *after));
    }
}

TEST_F(SnapshotTest, FolderInPlaceOfAFileIsRefused) {
    const std::string where = dataFile("hd\\vfx\\colorlight\\red2.texture");
    makeFolders(where);
    EXPECT_ERR_TEXT(SnapshotContractTarget(target_), "target path is not a regular file: " + where);
}

TEST_F(SnapshotTest, PlanPathsAreTakenOnceAndScopesChecked) {
    InstallPlan plan;
    plan.Target = target_;
    plan.Writes = {{"mpq", "modinfo.json", "x", 0644}, {"data", "hd/a.json", "x", 0644}};
    plan.Deletes = {{"data", "hd/a.json"}};
    auto snap = SnapshotPlanTargets(plan);
    ASSERT_OK(snap);
    EXPECT_EQ(keysOf(*snap), (std::vector<std::string>{"data:hd/a.json", "mpq:modinfo.json"}));

    plan.Writes.push_back({"Data", "hd/b.json", "x", 0644});
    EXPECT_ERR_TEXT(SnapshotPlanTargets(plan), "unknown scope: Data");
    plan.Writes.back() = {"data", "../escape", "x", 0644};
    EXPECT_ERR_TEXT(SnapshotPlanTargets(plan), "path traversal is not allowed: ../escape");
}

TEST(SnapshotsEqual, ComparesEveryFieldByPosition) {
    TargetSnapshot a{{{"data", "a", true, 1, "h"}, {"data", "b", false, 0, ""}}};
    TargetSnapshot shorter{{{"data", "a", true, 1, "h"}}};
    EXPECT_TRUE(SnapshotsEqual(a, a));
    EXPECT_FALSE(SnapshotsEqual(a, shorter));
    EXPECT_FALSE(SnapshotsEqual(shorter, a));
    for (int field = 0; field < 5; ++field) {
        SCOPED_TRACE(field);
        TargetSnapshot b = a;
        SnapshotEntry& e = b.Entries[0];
        switch (field) {
            case 0: e.Scope = "mpq"; break;
            case 1: e.RelPath = "A"; break;
            case 2: e.Exists = false; break;
            case 3: e.Size = 2; break;
            case 4: e.SHA256 = "H"; break;
        }
        EXPECT_FALSE(SnapshotsEqual(a, b));
    }
}

}  // namespace
}  // namespace trv
