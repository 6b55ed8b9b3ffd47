#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "jsonc.h"
#include "patch.h"
#include "plan.h"
#include "safety.h"
#include "source.h"
#include "support/faulty_fs.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "target.h"
#include "test_util.h"
#include "text_windows.h"
#include "util.h"
#include "win.h"

namespace trv {
namespace {

using test::fileContent;
using test::makeFolders;
using test::TempDir;
using test::writeFile;

const std::string kDemoSource = test::demoSourceFolder();
const std::string kUnitRel = "hd\\objects\\destructibles\\ice_cave_evil_urn.json";

InstallOptions optionsFromBits(int bits) {
    return InstallOptions{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

std::string describe(const InstallOptions& o) {
    return std::string("marker=") + (o.SkullMarker ? "on" : "off") +
           " beam=" + (o.RedBeam ? "on" : "off") + " hide=" + (o.HideOpened ? "on" : "off");
}

std::vector<std::string> writeKeys(const InstallPlan& plan) {
    std::vector<std::string> keys;
    for (const PlannedWrite& w : plan.Writes) keys.push_back(w.Scope + ":" + w.RelPath);
    return keys;
}

std::vector<std::string> deleteKeys(const InstallPlan& plan) {
    std::vector<std::string> keys;
    for (const PlannedDelete& d : plan.Deletes) keys.push_back(d.Scope + ":" + d.RelPath);
    return keys;
}

// The writes an install into a folder without any of the mod's files makes, in plan order.
std::vector<std::string> freshWriteKeys(const InstallOptions& o) {
    std::vector<std::string> keys;
    if (o.SkullMarker || o.RedBeam || o.HideOpened) {
        keys.push_back("data:" + std::string(SharedUnitRelPath));
    }
    if (o.SkullMarker) {
        keys.push_back("data:hd/velmora_marker/particles/velmora.particles");
        keys.push_back("data:hd/velmora_marker/textures/velmora.texture");
    }
    if (o.RedBeam) {
        keys.push_back("data:hd/vfx/colorlight/color_light.texture");
        keys.push_back("data:hd/vfx/colorlight/drop_light_red2.particles");
        keys.push_back("data:hd/vfx/colorlight/red2.texture");
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

class PlanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto loaded = LoadAndVerifySource(kDemoSource);
        ASSERT_OK(loaded);
        source_ = new SourceModel(std::move(*loaded));
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    // A mod folder "MyMod" with an empty data folder under a fresh temporary folder.
    Target makeModTarget() {
        makeFolders(tmp_ / "MyMod\\MyMod.mpq\\data");
        auto t = ResolveTarget(tmp_ / "MyMod", false);
        EXPECT_OK(t);
        return t.ok() ? *t : Target{};
    }

    // Writes what the plan writes and deletes what it deletes, without the installer's care.
    void applyForTest(const InstallPlan& plan) {
        for (const PlannedWrite& w : plan.Writes) {
            std::string path = *safeJoin(*scopeRoot(plan.Target, w.Scope), w.RelPath);
            makeFolders(parentPath(path));
            writeFile(path, w.Data);
        }
        for (const PlannedDelete& d : plan.Deletes) {
            std::string path = *safeJoin(*scopeRoot(plan.Target, d.Scope), d.RelPath);
            EXPECT_NE(DeleteFileW(widen(path).c_str()), 0) << path;
        }
    }

    std::string demoBytes(std::string_view rel) {
        return fileContent(kDemoSource + "\\data\\" + std::string(rel)).value_or("");
    }

    static SourceModel* source_;
    TempDir tmp_;
};

SourceModel* PlanTest::source_ = nullptr;

TEST_F(PlanTest, EmptyModFolderEveryOptionCombination) {
    Target target = makeModTarget();
    for (int bits = 0; bits < 8; ++bits) {
        InstallOptions opts = optionsFromBits(bits);
        SCOPED_TRACE(describe(opts));
        auto plan = BuildInstallPlan(*source_, target, opts);
        ASSERT_OK(plan);
        EXPECT_EQ(writeKeys(*plan), freshWriteKeys(opts));
        EXPECT_TRUE(plan->Deletes.empty());
        auto vanillaPatched = ApplyPatch(source_->VanillaUnit, *source_, opts);
        ASSERT_OK(vanillaPatched);
        for (const PlannedWrite& w : plan->Writes) {
            EXPECT_EQ(w.Mode, 0644u);
            if (w.RelPath == SharedUnitRelPath) {
                EXPECT_EQ(w.Data, marshalJSON(*vanillaPatched).value());
            } else {
                EXPECT_EQ(w.Data, demoBytes(w.RelPath)) << w.RelPath;
            }
        }
    }
}

TEST_F(PlanTest, UnitEditedByAnotherModKeepsItsEntityAndParticle) {
    Target target = makeModTarget();
    JsonObject edited = source_->VanillaUnit;
    JsonObject glow{
        {"name", JsonValue::string("othermod_glow")},
        {"id", JsonValue::numberText("3936994662")},
        {"components",
         JsonValue(JsonArray{JsonValue(JsonObject{
             {"type", JsonValue::string("VfxDefinitionComponent")},
             {"filename", JsonValue::string("data/hd/vfx/othermod/glow.particles")}})})}};
    edited["entities"].asArray().push_back(JsonValue(glow));
    ensureParticleDependency(edited, "data/hd/vfx/othermod/glow.particles");
    std::string text = marshalJSON(edited).value();
    // The other mod's tools wrote comments and a trailing comma.
    text = "// edited by another mod\n" + text.substr(0, text.rfind("\n}")) + ",\n/* end */}\n";
    writeFile(target.DataRoot + "\\hd\\objects\\destructibles\\ice_cave_evil_urn.json", text);

    for (int bits = 0; bits < 8; ++bits) {
        InstallOptions opts = optionsFromBits(bits);
        SCOPED_TRACE(describe(opts));
        auto plan = BuildInstallPlan(*source_, target, opts);
        ASSERT_OK(plan);
        bool anyOption = bits != 0;
        ASSERT_EQ(!plan->Writes.empty() && plan->Writes[0].RelPath == SharedUnitRelPath, anyOption);
        if (!anyOption) {
            EXPECT_TRUE(plan->Writes.empty() && plan->Deletes.empty());
            continue;
        }
        auto written = parseJSONC(plan->Writes[0].Data);
        ASSERT_OK(written);
        bool hasGlow = false;
        for (const JsonValue& e : written->at("entities").asArray()) {
            if (e.isObject() && e.asObject() == glow) hasGlow = true;
        }
        EXPECT_TRUE(hasGlow);
        EXPECT_TRUE(entityTreeReferencesParticle(*written, "data/hd/vfx/othermod/glow.particles"));
        bool particleKept = false;
        for (const JsonValue& p :
             written->at("dependencies").asObject().at("particles").asArray()) {
            if (p.isObject() &&
                jsonStringMember(p.asObject(), "path") == "data/hd/vfx/othermod/glow.particles") {
                particleKept = true;
            }
        }
        EXPECT_TRUE(particleKept);
    }
}

TEST_F(PlanTest, ReinstallOverAnEarlierInstall) {
    for (int before = 0; before < 8; ++before) {
        TempDir tmp;
        makeFolders(tmp / "M\\M.mpq\\data");
        Target target = ResolveTarget(tmp / "M", false).value();
        InstallOptions first = optionsFromBits(before);
        auto installed = BuildInstallPlan(*source_, target, first);
        ASSERT_OK(installed);
        applyForTest(*installed);
        for (int after = 0; after < 8; ++after) {
            InstallOptions next = optionsFromBits(after);
            SCOPED_TRACE(describe(first) + " then " + describe(next));
            auto plan = BuildInstallPlan(*source_, target, next);
            ASSERT_OK(plan);
            if (before == after) {
                EXPECT_TRUE(plan->Writes.empty()) << ::testing::PrintToString(writeKeys(*plan));
                EXPECT_TRUE(plan->Deletes.empty());
                continue;
            }
            // The unit changes when the templates do, or when hiding is newly asked for: the
            // flag is never taken back.
            bool unitChanges = first.SkullMarker != next.SkullMarker ||
                               first.RedBeam != next.RedBeam ||
                               (next.HideOpened && !first.HideOpened);
            bool unitWritten =
                !plan->Writes.empty() && plan->Writes[0].RelPath == SharedUnitRelPath;
            EXPECT_EQ(unitWritten, unitChanges);
            // Marker assets go exactly when the marker is turned off; beam assets never go.
            std::vector<std::string> wantDeletes;
            if (first.SkullMarker && !next.SkullMarker) {
                wantDeletes = {"data:hd/velmora_marker/particles/velmora.particles",
                               "data:hd/velmora_marker/textures/velmora.texture"};
            }
            EXPECT_EQ(deleteKeys(*plan), wantDeletes);
            // Assets already in place are not written again.
            for (const PlannedWrite& w : plan->Writes) {
                bool markerAsset = w.RelPath.starts_with("hd/velmora_marker/");
                bool beamAsset = w.RelPath.starts_with("hd/vfx/");
                if (markerAsset) {
                    EXPECT_FALSE(first.SkullMarker) << w.RelPath;
                }
                if (beamAsset) {
                    EXPECT_FALSE(first.RedBeam) << w.RelPath;
                }
            }
        }
    }
}

TEST_F(PlanTest, MarkerAssetEditedByTheUserIsKeptWhenTheMarkerGoes) {
    Target target = makeModTarget();
    auto installed = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(installed);
    applyForTest(*installed);
    writeFile(target.DataRoot + "\\hd\\velmora_marker\\textures\\velmora.texture", "my own skull");

    auto plan = BuildInstallPlan(*source_, target, InstallOptions{false, true, true});
    ASSERT_OK(plan);
    EXPECT_EQ(writeKeys(*plan), std::vector<std::string>{"data:" + std::string(SharedUnitRelPath)});
    EXPECT_EQ(deleteKeys(*plan),
              std::vector<std::string>{"data:hd/velmora_marker/particles/velmora.particles"});

    // Turning the marker on again writes the source's copy back over the user's.
    auto again = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(again);
    EXPECT_EQ(writeKeys(*again),
              std::vector<std::string>{"data:hd/velmora_marker/textures/velmora.texture"});
}

// The test whether a marker asset still holds the source's bytes, before it is planned for
// deletion, waits out a passing lock on its status query, as the opens that hash it do.
TEST_F(PlanTest, MarkerAssetBehindAPassingLockIsStillDeleted) {
    Target target = makeModTarget();
    auto installed = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(installed);
    applyForTest(*installed);
    const std::string particles =
        target.DataRoot + "\\hd\\velmora_marker\\particles\\velmora.particles";
    test::FaultyFileSystem faulty;
    faulty.failAt(FsOp::Stat, 1, kErrorSharingViolation, particles)
        .failAt(FsOp::Stat, 2, kErrorLockViolation, particles);
    ScopedFileSystem scoped(faulty);
    auto plan = BuildInstallPlan(*source_, target, InstallOptions{false, true, true});
    ASSERT_OK(plan);
    EXPECT_EQ(deleteKeys(*plan),
              (std::vector<std::string>{"data:hd/velmora_marker/particles/velmora.particles",
                                        "data:hd/velmora_marker/textures/velmora.texture"}));
    EXPECT_EQ(faulty.calls(FsOp::Stat, particles), 3);
}

TEST_F(PlanTest, MarkerParticleStillPlayedByAnotherModKeepsTheMarkerAssets) {
    Target target = makeModTarget();
    auto installed = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(installed);
    applyForTest(*installed);

    // Another mod's entity plays the same particle, written its own way.
    std::string theirPath = source_->MarkerParticlePath;
    for (char& ch : theirPath) {
        ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    ASSERT_NE(theirPath, source_->MarkerParticlePath);
    const std::string unitPath = target.DataRoot + "\\" + kUnitRel;
    JsonObject unit = parseJSONC(fileContent(unitPath).value_or("")).value();
    unit["entities"].asArray().push_back(JsonValue(
        JsonObject{{"name", JsonValue::string("othermod_skull")},
                   {"id", JsonValue::numberText("2811236410")},
                   {"components", JsonValue(JsonArray{JsonValue(JsonObject{
                                      {"type", JsonValue::string("VfxDefinitionComponent")},
                                      {"filename", JsonValue::string(theirPath)}})})}}));
    writeFile(unitPath, marshalJSON(unit).value());

    auto plan = BuildInstallPlan(*source_, target, InstallOptions{false, true, true});
    ASSERT_OK(plan);
    EXPECT_EQ(writeKeys(*plan), std::vector<std::string>{"data:" + std::string(SharedUnitRelPath)});
    EXPECT_TRUE(plan->Deletes.empty()) << ::testing::PrintToString(deleteKeys(*plan));
}

TEST_F(PlanTest, MarkerAssetsWithoutAUnitGoWhenEveryOptionIsOff) {
    Target target = makeModTarget();
    for (std::string_view rel : SkullAssetRelPaths) {
        std::string path = *safeJoin(target.DataRoot, std::string(rel));
        makeFolders(parentPath(path));
        writeFile(path, demoBytes(rel));
    }
    auto plan = BuildInstallPlan(*source_, target, InstallOptions{false, false, false});
    ASSERT_OK(plan);
    EXPECT_TRUE(plan->Writes.empty()) << ::testing::PrintToString(writeKeys(*plan));
    EXPECT_EQ(deleteKeys(*plan),
              (std::vector<std::string>{"data:hd/velmora_marker/particles/velmora.particles",
                                        "data:hd/velmora_marker/textures/velmora.texture"}));
}

TEST_F(PlanTest, UnitEqualToThePatchedOneInAnotherLayoutIsNotWritten) {
    Target target = makeModTarget();
    auto installed = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(installed);
    applyForTest(*installed);

    // Tabs for the two-space steps, CR/LF line ends and comments between the members.
    const std::string unitPath = target.DataRoot + "\\" + kUnitRel;
    std::string ours = fileContent(unitPath).value_or("");
    std::string theirs = "// reformatted by a text editor\r\n";
    bool lineStart = true;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (lineStart && ours.compare(i, 2, "  ") == 0) {
            theirs += '\t';
            ++i;
            continue;
        }
        lineStart = ours[i] == '\n';
        theirs += lineStart ? std::string("\r\n") : std::string(1, ours[i]);
        if (ours[i] == '{') theirs += " /* members */";
    }
    ASSERT_NE(theirs, ours);
    writeFile(unitPath, theirs);

    auto plan = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(plan);
    EXPECT_TRUE(plan->Writes.empty()) << ::testing::PrintToString(writeKeys(*plan));
    EXPECT_TRUE(plan->Deletes.empty());
}

// An installed asset whose size matches the source's but whose bytes differ (edited or
// damaged) is not the installer's: with its option on it is written again, since only the
// content tells an asset already in place; with its option off it is kept, not deleted.
TEST_F(PlanTest, InstalledAssetOfTheSameSizeButOtherBytes) {
    Target target = makeModTarget();
    auto installed = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(installed);
    applyForTest(*installed);
    const std::string rel = "hd/velmora_marker/textures/velmora.texture";
    std::string edited = demoBytes(rel);
    ASSERT_FALSE(edited.empty());
    edited.back() = static_cast<char>(edited.back() ^ 0x01);
    writeFile(*safeJoin(target.DataRoot, rel), edited);

    auto again = BuildInstallPlan(*source_, target, ContractDefaultOptions);
    ASSERT_OK(again);
    EXPECT_EQ(writeKeys(*again), std::vector<std::string>{"data:" + rel});
    EXPECT_TRUE(again->Deletes.empty());

    auto markerOff = BuildInstallPlan(*source_, target, InstallOptions{false, true, true});
    ASSERT_OK(markerOff);
    EXPECT_EQ(deleteKeys(*markerOff),
              std::vector<std::string>{"data:hd/velmora_marker/particles/velmora.particles"});
}

TEST_F(PlanTest, FirstInstallWritesModInfoEvenWithEveryOptionOff) {
    makeFolders(tmp_ / "mods");
    auto target = ResolveTarget(tmp_ / "mods", true);
    ASSERT_OK(target);
    const std::string modinfo = fileContent(kDemoSource + "\\modinfo.json").value_or("");
    for (int bits = 0; bits < 8; ++bits) {
        InstallOptions opts = optionsFromBits(bits);
        SCOPED_TRACE(describe(opts));
        auto plan = BuildInstallPlan(*source_, *target, opts);
        ASSERT_OK(plan);
        std::vector<std::string> want = freshWriteKeys(opts);
        want.push_back("mpq:modinfo.json");
        EXPECT_EQ(writeKeys(*plan), want);
        EXPECT_EQ(plan->Writes.back().Data, modinfo);
    }
    EXPECT_FALSE(test::pathExists(tmp_ / "mods\\Toravin"));
}

TEST_F(PlanTest, BadTargetsAndSources) {
    struct Case {
        const char* name;
        std::string unitText;  // the target's unit; empty for none
        bool emptyAsset;       // the source's velmora.texture emptied after the check
        bool targetInSource;
        std::string wantPrefix;
    };
    const Case kCases[] = {
        {"unit not JSON", "{\"type\": \"UnitDefinition\",", false, false,
         "target shared JSON invalid: JSON parse failed: "},
        {"unit open comment", "{} /* x", false, false,
         "target shared JSON invalid: unterminated JSONC string/comment"},
        {"unit of another object", "{\"type\": \"UnitDefinition\", \"name\": \"chest\"}", false,
         false, "target Evil Urn structure unexpected: unexpected unit name: \"chest\""},
        {"unit without entities", "{\"type\": \"UnitDefinition\", \"name\": \"ice_cave_evil_urn\"}",
         false, false, "target Evil Urn structure unexpected: entities array missing"},
        {"empty asset source", "", true, false,
         "asset source is zero bytes: hd/velmora_marker/textures/velmora.texture"},
        {"target inside the source", "", false, true,
         "source and target paths overlap; choose a separate target"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        test::copyTree(kDemoSource, tmp / "source");
        auto model = LoadAndVerifySource(tmp / "source");
        ASSERT_OK(model);
        if (c.emptyAsset) {
            writeFile(tmp / "source\\data\\hd\\velmora_marker\\textures\\velmora.texture", "");
        }
        std::string modParent = c.targetInSource ? tmp / "source" : tmp.path();
        makeFolders(modParent + "\\M\\M.mpq\\data");
        Target target = ResolveTarget(modParent + "\\M", false).value();
        if (!c.unitText.empty()) {
            makeFolders(target.DataRoot + "\\hd\\objects\\destructibles");
            writeFile(target.DataRoot + "\\" + kUnitRel, c.unitText);
        }
        auto plan = BuildInstallPlan(*model, target, ContractDefaultOptions);
        ASSERT_FALSE(plan.ok());
        EXPECT_TRUE(plan.error().message().starts_with(c.wantPrefix)) << plan.error().message();
    }
}

TEST_F(PlanTest, PlanningChangesNothingOnDisk) {
    Target target = makeModTarget();
    auto installed = BuildInstallPlan(*source_, target, InstallOptions{true, false, true});
    ASSERT_OK(installed);
    applyForTest(*installed);
    writeFile(target.DataRoot + "\\hd\\vfx\\colorlight\\red2.texture", "older beam");
    const auto targetBefore = test::treeListing(tmp_.path());
    const auto sourceBefore = test::treeListing(kDemoSource);
    for (int bits = 0; bits < 8; ++bits) {
        EXPECT_OK(BuildInstallPlan(*source_, target, optionsFromBits(bits)));
    }
    EXPECT_EQ(test::treeListing(tmp_.path()), targetBefore);
    EXPECT_EQ(test::treeListing(kDemoSource), sourceBefore);
}

}  // namespace
}  // namespace trv
