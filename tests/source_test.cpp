#include "source.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "constants.h"
#include "jsonc.h"
#include "support/unit_edit.h"
#include "test_util.h"
#include "util.h"

namespace trv {
namespace {

struct ValidateCase {
    const char* name;
    const char* unit;
    bool requireOwned;
    const char* wantError;  // "" when the unit passes
};

#define ROOT_ENTITY R"({"name": "entity_root", "components": [{"type": "UnitRootComponent"}]})"
#define URN_HEAD R"("type": "UnitDefinition", "name": "ice_cave_evil_urn")"

TEST(ValidateVelmoraUnitTest, ChecksInOrder) {
    const ValidateCase kCases[] = {
        {"vanilla unit", "{" URN_HEAD R"(, "entities": [)" ROOT_ENTITY "]}", false, ""},
        {"type missing", R"({"name": "ice_cave_evil_urn", "entities": [)" ROOT_ENTITY "]}", false,
         "type must be UnitDefinition"},
        {"type in other case", R"({"type": "unitdefinition", "name": "x"})", false,
         "type must be UnitDefinition"},
        {"type not a text", R"({"type": ["UnitDefinition"]})", false,
         "type must be UnitDefinition"},
        {"name missing", R"({"type": "UnitDefinition", "entities": [)" ROOT_ENTITY "]}", false,
         R"(unexpected unit name: "")"},
        {"name not a text", R"({"type": "UnitDefinition", "name": 5})", false,
         R"(unexpected unit name: "")"},
        {"other name", R"({"type": "UnitDefinition", "name": "Ice_Cave_Evil_Urn"})", false,
         R"(unexpected unit name: "Ice_Cave_Evil_Urn")"},
        {"name with quote, backslash and line feed",
         R"({"type": "UnitDefinition", "name": "a\"b\\c\n"})", false,
         R"(unexpected unit name: "a\"b\\c\n")"},
        {"entities missing", "{" URN_HEAD "}", false, "entities array missing"},
        {"entities empty", "{" URN_HEAD R"(, "entities": []})", false, "entities array missing"},
        {"entities an object", "{" URN_HEAD R"(, "entities": {"a": )" ROOT_ENTITY "}}", false,
         "entities array missing"},
        {"no root component",
         "{" URN_HEAD R"(, "entities": [{"components": [{"type": "ModelDefinitionComponent"}]}]})",
         false, "UnitRootComponent not found"},
        {"root type in other case",
         "{" URN_HEAD R"(, "entities": [{"components": [{"type": "unitRootComponent"}]}]})", false,
         "UnitRootComponent not found"},
        {"components not an array",
         "{" URN_HEAD R"(, "entities": [{"components": {"type": "UnitRootComponent"}}]})", false,
         "UnitRootComponent not found"},
        {"root component nested deeper",
         "{" URN_HEAD R"(, "entities": [[{"components": [{"type": "UnitRootComponent"}]}]]})",
         false, "UnitRootComponent not found"},
        {"elements that are not objects are passed over",
         "{" URN_HEAD R"(, "entities": [1, null, "x", )" ROOT_ENTITY "]}", false, ""},
        {"root only in an owned entity",
         "{" URN_HEAD R"(, "entities": [{"name": "toravin_velmora_marker_a", "components": [)"
         R"({"type": "UnitRootComponent"}]}]})",
         true, ""},
        {"vanilla unit with owned required", "{" URN_HEAD R"(, "entities": [)" ROOT_ENTITY "]}",
         true, "owned VFX templates not found"},
        {"owned beam with root elsewhere",
         "{" URN_HEAD R"(, "entities": [)" ROOT_ENTITY R"(, {"name": "toravin_velmora_beam_0"}]})",
         true, ""},
        {"root checked before owned",
         "{" URN_HEAD R"(, "entities": [{"name": "plain", "components": []}]})", true,
         "UnitRootComponent not found"},
    };
    for (const ValidateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> unit = parseJSONC(c.unit);
        ASSERT_OK(unit);
        if (std::string_view(c.wantError).empty()) {
            EXPECT_OK(validateVelmoraUnit(*unit, c.requireOwned));
        } else {
            EXPECT_ERR_TEXT(validateVelmoraUnit(*unit, c.requireOwned), c.wantError);
        }
    }
}

struct PathCase {
    const char* name;
    const char* in;
    const char* want;
};

TEST(NormalizeGamePathTest, TrimsTurnsSlashesAndLowers) {
    const PathCase kCases[] = {
        {"already normal", "data/hd/vfx/a.particles", "data/hd/vfx/a.particles"},
        {"backslashes, capitals, trailing blank", "Data\\HD\\VFX\\a.particles ",
         "data/hd/vfx/a.particles"},
        {"ASCII white space both ends", "\t\n\v\f\r data/a \r\n\t\v\f", "data/a"},
        {"Latin-1 white space", "\u0085\u00a0data/a\u00a0\u0085", "data/a"},
        {"other Unicode spaces", "\u3000\u2003\u1680data/a\u2028\u2029\u202f\u205f\u200a",
         "data/a"},
        {"inner blanks stay", " data/my file\u00a0x ", "data/my file\u00a0x"},
        {"zero width space is not white space", "\u200bdata/a\u200b", "\u200bdata/a\u200b"},
        {"non-ASCII letters are lowered", "Data/ÉTÉ/ΣΑΣ/Дом", "data/été/σασ/дом"},
        {"Korean passes unchanged", "Data\\모드\\A", "data/모드/a"},
        {"only white space", " \t\u3000 ", ""},
        {"empty", "", ""},
    };
    for (const PathCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeGamePath(c.in), c.want);
    }
}

TEST(SourceContractPathsTest, EightPathsInByteOrder) {
    const std::vector<std::string> want = {
        "data/hd/objects/destructibles/ice_cave_evil_urn.json",
        "data/hd/velmora_marker/particles/velmora.particles",
        "data/hd/velmora_marker/textures/velmora.texture",
        "data/hd/vfx/colorlight/color_light.texture",
        "data/hd/vfx/colorlight/drop_light_red2.particles",
        "data/hd/vfx/colorlight/red2.texture",
        "installer_sources/vanilla/hd/objects/destructibles/ice_cave_evil_urn.json",
        "modinfo.json",
    };
    EXPECT_EQ(sourceContractPaths(), want);
}

constexpr const char* kHashEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kHashAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(SourceFingerprintTest, LinesAndTheirHash) {
    EXPECT_EQ(sourceFingerprintLine("data/hd/x.texture", 12345678901, kHashAbc),
              std::string("data/hd/x.texture|12345678901|") + kHashAbc);
    EXPECT_EQ(sourceFingerprintLine("modinfo.json", 0, kHashEmpty),
              std::string("modinfo.json|0|") + kHashEmpty);

    // Whole lines are sorted: "a.txt|..." comes before "a|..." because '.' < '|', although the
    // path "a" sorts before "a.txt". Digests made with another SHA-256 implementation; no line
    // feed follows the last line.
    const std::string lineA = std::string("a|0|") + kHashEmpty;
    const std::string lineDot = std::string("a.txt|3|") + kHashAbc;
    const char* kTwoLines = "c419dbebd6996ee8e7b769d23d48f8bf7b2cbaa19e31bdbf798070260ea79f4c";
    EXPECT_EQ(sourceFingerprint({lineA, lineDot}), kTwoLines);
    EXPECT_EQ(sourceFingerprint({lineDot, lineA}), kTwoLines);
    EXPECT_EQ(sourceFingerprint({lineA}),
              "9befdfcb6de210f5fa2eae27f06a3442370bcd8283d78494096564f391db2b14");
}

struct VfxCase {
    const char* name;
    const char* entity;
    const char* want;  // the file name, or the error text when `fails`
    bool fails;
};

TEST(EntityVFXFilenameTest, FirstVisualEffectComponentDecides) {
    const VfxCase kCases[] = {
        {"found after other components",
         R"({"components": [{"type": "TransformDefinitionComponent", "filename": "t"},
                            {"type": "VfxDefinitionComponent", "filename": "data/a.particles"}]})",
         "data/a.particles", false},
        {"written as is", R"({"components": [{"type": "VfxDefinitionComponent",
                                              "filename": " Data\\A.Particles "}]})",
         " Data\\A.Particles ", false},
        {"elements that are not objects are passed over",
         R"({"components": [7, "VfxDefinitionComponent", [{"type": "VfxDefinitionComponent"}],
                            {"type": "VfxDefinitionComponent", "filename": "b"}]})",
         "b", false},
        {"later component not consulted",
         R"({"components": [{"type": "VfxDefinitionComponent", "filename": ""},
                            {"type": "VfxDefinitionComponent", "filename": "b"}]})",
         "VfxDefinitionComponent filename missing", true},
        {"filename absent", R"({"components": [{"type": "VfxDefinitionComponent"}]})",
         "VfxDefinitionComponent filename missing", true},
        {"filename a number", R"({"components": [{"type": "VfxDefinitionComponent",
                                                  "filename": 5}]})",
         "VfxDefinitionComponent filename missing", true},
        {"type in other case", R"({"components": [{"type": "vfxDefinitionComponent",
                                                   "filename": "a"}]})",
         "VfxDefinitionComponent missing", true},
        {"no components", R"({"name": "x"})", "VfxDefinitionComponent missing", true},
        {"components an object",
         R"({"components": {"type": "VfxDefinitionComponent", "filename": "a"}})",
         "VfxDefinitionComponent missing", true},
    };
    for (const VfxCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> ent = parseJSONC(c.entity);
        ASSERT_OK(ent);
        Result<std::string> got = entityVFXFilename(*ent);
        if (c.fails) {
            EXPECT_ERR_TEXT(got, c.want);
        } else {
            ASSERT_OK(got);
            EXPECT_EQ(*got, c.want);
        }
    }
}

constexpr const char* kMarkerParticle = "data/hd/velmora_marker/particles/velmora.particles";
constexpr const char* kBeamParticle = "data/hd/vfx/colorlight/drop_light_red2.particles";

std::vector<std::string> repeated(int count, const std::string& particle) {
    return std::vector<std::string>(static_cast<size_t>(count), particle);
}

std::string vfxEntity(const std::string& name, int id, const std::string& particle) {
    return R"({"name": )" + quoteText(name) + R"(, "id": )" + std::to_string(id) +
           R"(, "components": [{"type": "VfxDefinitionComponent", "filename": )" +
           quoteText(particle) + "}]}";
}

// A unit with a plain entity, an entity whose prefix differs only in case, then the markers and
// beams (named with their position) playing the given particles.
JsonObject unitWith(const std::vector<std::string>& markers,
                    const std::vector<std::string>& beams) {
    std::string text = R"({"entities": [)" + vfxEntity("entity_root", 1, "data/x.particles") +
                       ", " + vfxEntity("Toravin_velmora_marker_x", 2, "data/y.particles");
    int id = 10;
    for (size_t i = 0; i < markers.size(); ++i) {
        text +=
            ", " + vfxEntity("toravin_velmora_marker_" + std::to_string(i + 1), id++, markers[i]);
    }
    for (size_t i = 0; i < beams.size(); ++i) {
        text += ", " + vfxEntity("toravin_velmora_beam_" + std::to_string(i + 1), id++, beams[i]);
    }
    text += "]}";
    Result<JsonObject> unit = parseJSONC(text);
    EXPECT_OK(unit);
    return unit.ok() ? std::move(unit).value() : JsonObject{};
}

struct OwnedCase {
    const char* name;
    std::vector<std::string> markers;
    std::vector<std::string> beams;
    const char* wantError;  // "" when the templates are accepted
    const char* wantMarker = "";
    const char* wantBeam = "";
};

TEST(ExtractOwnedTemplatesTest, CountsAndParticles) {
    const std::string beamCaps = "Data/HD/VFX/ColorLight/Drop_Light_Red2.particles";
    const std::string beamBackslash = "data\\hd\\vfx\\colorlight\\drop_light_red2.particles";
    const std::string markerCaps = "Data\\HD\\Velmora_Marker\\Particles\\Velmora.Particles";
    std::vector<std::string> mixedBeams = repeated(7, beamCaps);
    mixedBeams[3] = beamBackslash;
    std::vector<std::string> twoBeamParticles = repeated(7, kBeamParticle);
    twoBeamParticles[5] = "data/hd/vfx/colorlight/drop_light_red3.particles";
    std::vector<std::string> beamWithoutFile = repeated(7, kBeamParticle);
    beamWithoutFile[2] = "";

    const OwnedCase kCases[] = {
        {"one marker and seven beams",
         {kMarkerParticle},
         repeated(7, kBeamParticle),
         "",
         kMarkerParticle,
         kBeamParticle},
        {"spellings that normalise equal count as one; the first is kept",
         {kMarkerParticle},
         mixedBeams,
         "",
         kMarkerParticle,
         "Data/HD/VFX/ColorLight/Drop_Light_Red2.particles"},
        {"marker with backslashes and capitals kept as written",
         {markerCaps},
         repeated(7, kBeamParticle),
         "",
         markerCaps.c_str(),
         kBeamParticle},
        {"two markers", repeated(2, kMarkerParticle), repeated(7, kBeamParticle),
         "expected exactly 1 marker template, got 2"},
        {"no marker", {}, repeated(7, kBeamParticle), "expected exactly 1 marker template, got 0"},
        {"six beams",
         {kMarkerParticle},
         repeated(6, kBeamParticle),
         "expected exactly 7 beam templates, got 6"},
        {"eight beams",
         {kMarkerParticle},
         repeated(8, kBeamParticle),
         "expected exactly 7 beam templates, got 8"},
        {"marker count checked before beam count",
         {},
         {},
         "expected exactly 1 marker template, got 0"},
        {"two beam particles",
         {kMarkerParticle},
         twoBeamParticles,
         "beam templates reference multiple particles"},
        {"particles checked during the walk, before counts",
         {kMarkerParticle, "data/b"},
         repeated(3, kBeamParticle),
         "marker templates reference multiple particles"},
        {"unexpected marker particle",
         {"data/hd/velmora_marker/particles/other.particles"},
         repeated(7, kBeamParticle),
         "unexpected marker particle path: data/hd/velmora_marker/particles/other.particles"},
        {"unexpected beam particle, shown as written",
         {kMarkerParticle},
         repeated(7, "Data\\Other.particles"),
         "unexpected beam particle path: Data\\Other.particles"},
        {"marker particle checked before beam particle",
         {"data/m"},
         repeated(7, "data/b"),
         "unexpected marker particle path: data/m"},
        {"template without particle file",
         {kMarkerParticle},
         beamWithoutFile,
         "template toravin_velmora_beam_3: VfxDefinitionComponent filename missing"},
    };
    for (const OwnedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<OwnedTemplates> got = extractOwnedTemplates(unitWith(c.markers, c.beams));
        if (!std::string_view(c.wantError).empty()) {
            EXPECT_ERR_TEXT(got, c.wantError);
            continue;
        }
        ASSERT_OK(got);
        EXPECT_EQ(got->MarkerParticle, c.wantMarker);
        EXPECT_EQ(got->BeamParticle, c.wantBeam);
    }
}

TEST(ExtractOwnedTemplatesTest, CopiesInEntityOrder) {
    // Beams before the marker and a plain entity between them; the lists keep entity order.
    Result<JsonObject> unit =
        parseJSONC(R"({"entities": [)" + vfxEntity("toravin_velmora_beam_b", 5, kBeamParticle) +
                   ", " + vfxEntity("toravin_velmora_beam_a", 4, kBeamParticle) + ", " +
                   vfxEntity("plain", 1, kBeamParticle) + ", " +
                   vfxEntity("toravin_velmora_marker_m", 9, kMarkerParticle) + ", " +
                   vfxEntity("toravin_velmora_beam_g", 3, kBeamParticle) + ", " +
                   vfxEntity("toravin_velmora_beam_c", 8, kBeamParticle) + ", " +
                   vfxEntity("toravin_velmora_beam_f", 7, kBeamParticle) + ", " +
                   vfxEntity("toravin_velmora_beam_e", 6, kBeamParticle) + ", " +
                   vfxEntity("toravin_velmora_beam_d", 2, kBeamParticle) + "]}");
    ASSERT_OK(unit);
    const JsonObject original = *unit;
    Result<OwnedTemplates> got = extractOwnedTemplates(*unit);
    ASSERT_OK(got);
    ASSERT_EQ(got->MarkerTemplates.size(), 1u);
    EXPECT_EQ(got->MarkerTemplates[0], unit->at("entities").asArray()[3].asObject());
    std::vector<std::string> beamNames;
    for (const JsonObject& beam : got->BeamTemplates) {
        beamNames.push_back(jsonStringMember(beam, "name"));
    }
    const std::vector<std::string> wantNames = {"toravin_velmora_beam_b", "toravin_velmora_beam_a",
                                                "toravin_velmora_beam_g", "toravin_velmora_beam_c",
                                                "toravin_velmora_beam_f", "toravin_velmora_beam_e",
                                                "toravin_velmora_beam_d"};
    EXPECT_EQ(beamNames, wantNames);

    got->BeamTemplates[0]["id"] = JsonValue::number(77);
    EXPECT_EQ(*unit, original) << "the templates must be copies";
}

// A model made from the demo source's units, as a check would build it.
SourceModel demoModel() {
    const std::string source = test::demoSourceFolder() + "/";
    Result<JsonObject> vanilla =
        parseJSONC(test::readFile(source + std::string(SourceVanillaUnitRelPath)));
    Result<JsonObject> def =
        parseJSONC(test::readFile(source + std::string(SourceDefaultUnitRelPath)));
    SourceModel model;
    EXPECT_OK(vanilla);
    EXPECT_OK(def);
    if (!vanilla.ok() || !def.ok()) return model;
    model.VanillaUnit = *vanilla;
    model.DefaultUnit = *def;
    Result<OwnedTemplates> owned = extractOwnedTemplates(model.DefaultUnit);
    EXPECT_OK(owned);
    if (!owned.ok()) return model;
    model.MarkerTemplates = owned->MarkerTemplates;
    model.BeamTemplates = owned->BeamTemplates;
    model.MarkerParticlePath = owned->MarkerParticle;
    model.BeamParticlePath = owned->BeamParticle;
    return model;
}

using test::entitiesOf;
using test::entityNamed;

JsonObject& rootComponent(JsonObject& unit) {
    return entityNamed(unit, "entity_root").at("components").asArray()[0].asObject();
}

struct ContractCase {
    const char* name;
    void (*change)(SourceModel&);
    const char* wantError;  // "" when the contract holds
};

constexpr const char* kDiffers = "default data differs from vanilla + contract default options";

TEST(VerifyDefaultEqualsContractTest, DemoSourceAndChangedDefaults) {
    const ContractCase kCases[] = {
        {"demo source as generated", [](SourceModel&) {}, ""},
        {"hide flag missing",
         [](SourceModel& m) { rootComponent(m.DefaultUnit).erase("hideAllMeshWhenInOpenedMode"); },
         kDiffers},
        {"hide flag false",
         [](SourceModel& m) {
             rootComponent(m.DefaultUnit)["hideAllMeshWhenInOpenedMode"] =
                 JsonValue::boolean(false);
         },
         kDiffers},
        {"beam order swapped in the default only",
         [](SourceModel& m) {
             JsonArray& list = entitiesOf(m.DefaultUnit);
             std::swap(list[list.size() - 1], list[list.size() - 2]);
         },
         kDiffers},
        {"number text 0.0 written as 0",
         [](SourceModel& m) {
             rootComponent(m.DefaultUnit)["rotateAngleSpeed"] = JsonValue::numberText("0");
         },
         kDiffers},
        {"template id that the vanilla unit uses",
         [](SourceModel& m) {
             // The patch moves the marker to the next free id, so the default cannot match.
             entityNamed(m.DefaultUnit, "toravin_velmora_marker_skull")["id"] =
                 JsonValue::number(3936994662);
             m.MarkerTemplates[0]["id"] = JsonValue::number(3936994662);
         },
         kDiffers},
        {"marker dependency missing from the default",
         [](SourceModel& m) {
             JsonArray& deps =
                 m.DefaultUnit.at("dependencies").asObject().at("particles").asArray();
             std::erase_if(deps, [](const JsonValue& d) {
                 return jsonStringMember(d.asObject(), "path") == kMarkerParticle;
             });
         },
         kDiffers},
        {"error of the patch passes unchanged",
         [](SourceModel& m) { m.VanillaUnit["name"] = JsonValue::string("other_urn"); },
         R"(unexpected unit name: "other_urn")"},
        {"template without id", [](SourceModel& m) { m.BeamTemplates[4].erase("id"); },
         "owned template missing numeric id"},
    };
    for (const ContractCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SourceModel model = demoModel();
        ASSERT_EQ(model.BeamTemplates.size(), 7u);
        c.change(model);
        if (std::string_view(c.wantError).empty()) {
            EXPECT_OK(verifyDefaultEqualsContract(model));
        } else {
            EXPECT_ERR_TEXT(verifyDefaultEqualsContract(model), c.wantError);
        }
    }
}

}  // namespace
}  // namespace trv
