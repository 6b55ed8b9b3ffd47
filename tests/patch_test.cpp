/*
 * Tests the patching of a JSON unit: entities whose names carry one of two prefixes are stripped,
 * marker and beam templates are appended under unused ids, the particle list is kept in step, and
 * a flag is set on the root component. Helpers at the top turn fixture files or inline JSON into
 * objects, build a source model and print results back to text. Table-driven tests run ApplyPatch
 * over whole units, while the later suites call the id, append and dependency functions directly
 * on smaller inputs. Expected units written inline go through the same parser and printer as the
 * results, so their spacing does not matter. Order counts in the engine: owned entities go first,
 * templates are appended next, and the root component is looked up after that.
 */
#include "patch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "constants.h"
#include "jsonc.h"
#include "source.h"
#include "test_util.h"
#include "util.h"

namespace trv {
namespace {

using test::readFile;
using test::testDataPath;

// A parse failure is recorded with EXPECT_OK rather than ASSERT_OK because GoogleTest's fatal
// assertions work only in functions returning void. The caller then carries on with an empty
// object, so a typo in inline JSON shows up as this failure followed by later mismatches.
JsonObject parseText(std::string_view text) {
    Result<JsonObject> parsed = parseJSONC(text);
    EXPECT_OK(parsed);
    return parsed.ok() ? std::move(parsed).value() : JsonObject{};
}

// The path is relative to the test data directory. The file goes through parseText, so its line
// ends and spacing are gone by the time a test sees the unit.
JsonObject loadUnit(std::string_view rel) {
    return parseText(readFile(testDataPath(rel)));
}

// Gives the printed form that the tests compare. On failure the empty string is returned after the
// failure is recorded, so two values that both fail to print would compare equal but the test
// would still be red.
std::string marshal(const JsonValue& v) {
    Result<std::string> text = marshalJSON(v);
    EXPECT_OK(text);
    return text.ok() ? text.value() : std::string();
}
std::string marshal(const JsonObject& o) {
    return marshal(JsonValue(o));
}

// Collects the array stored under the key. A missing member or one of another kind gives an empty
// list, but the elements themselves are taken as objects without a check, so the fixtures must
// hold nothing else in these arrays.
std::vector<JsonObject> objectsOf(const JsonObject& holder, std::string_view key) {
    std::vector<JsonObject> out;
    const JsonValue* list = jsonMember(holder, key);
    if (list == nullptr || !list->isArray()) return out;
    for (const JsonValue& v : list->asArray()) out.push_back(v.asObject());
    return out;
}

// A source model from a fixture holding "marker", "beams", "markerParticle", "beamParticle".
SourceModel loadSource(std::string_view rel) {
    // A misspelled template key in the fixture yields an empty list and no error, which is why the
    // worked example asserts the template counts before it patches anything.
    const JsonObject f = loadUnit(rel);
    SourceModel s;
    s.MarkerTemplates = objectsOf(f, "marker");
    s.BeamTemplates = objectsOf(f, "beams");
    s.MarkerParticlePath = jsonStringMember(f, "markerParticle");
    s.BeamParticlePath = jsonStringMember(f, "beamParticle");
    return s;
}

// Returns a reference into the unit, so the unit must outlive it and must not have its entities
// replaced while the reference is in use.
const JsonArray& entitiesOf(const JsonObject& unit) {
    // Static because the function returns a reference; a local empty array would be gone by the
    // time the caller read it.
    static const JsonArray kNone;
    const JsonValue* e = jsonMember(unit, "entities");
    return e != nullptr && e->isArray() ? e->asArray() : kNone;
}

// The entity names in order, joined by commas; an element without a text name shows as "?".
std::string entityNames(const JsonObject& unit) {
    std::string out;
    for (const JsonValue& e : entitiesOf(unit)) {
        if (!out.empty()) out += ',';
        const JsonValue* name = e.isObject() ? jsonMember(e.asObject(), "name") : nullptr;
        out += name != nullptr && name->isString() ? name->text() : "?";
    }
    return out;
}

// Finds the first entity with this name and returns a pointer into the unit, or null when there is
// none. Elements that are not objects are skipped, since fixtures deliberately mix numbers, text
// and null into the entity list.
const JsonObject* findEntity(const JsonObject& unit, std::string_view name) {
    for (const JsonValue& e : entitiesOf(unit)) {
        if (e.isObject() && jsonStringMember(e.asObject(), "name") == name) return &e.asObject();
    }
    return nullptr;
}

// Returns the digits as the number value holds them instead of converting. Ids up to
// 18446744073709551615 can thus be compared exactly, and the placeholder cannot be mistaken for an
// id.
std::string idText(const JsonObject& entity) {
    const JsonValue* id = jsonMember(entity, "id");
    return id != nullptr && id->isNumber() ? id->text() : "<no number>";
}

// A urn unit around the given "entities" text and, unless empty, "dependencies" text.
JsonObject makeUnit(std::string_view entities, std::string_view dependencies = {}) {
    // The type must be UnitDefinition, because ApplyPatch refuses other units before doing any
    // work. Both arguments are pasted in as they are and so must be valid JSON by themselves; the
    // text null, for example, produces a dependencies member that is present and null, which
    // differs from leaving it out.
    std::string text = R"({"type": "UnitDefinition", "name": "ice_cave_evil_urn", "entities": )";
    text += entities;
    if (!dependencies.empty()) {
        text += R"(, "dependencies": )";
        text += dependencies;
    }
    text += "}";
    return parseText(text);
}

// The fragments are macros rather than constants so that the compiler can join them with
// neighbouring string literals inside the case tables. The root entity takes id 1, out of the way
// of the template ids 100, 200 and 201.
#define ROOT_ENTITY \
    R"({"name": "entity_root", "id": 1, "components": [{"type": "UnitRootComponent"}]})"
// Counts as owned because of its name prefix. It plays the marker particle, so once it is stripped
// the marker's dependency entry may have no user left.
#define OWNED_MARKER                                                      \
    R"({"name": "toravin_velmora_marker_old", "id": 50, "components": [)" \
    R"({"type": "VfxDefinitionComponent",)"                               \
    R"( "filename": "data/hd/velmora_marker/particles/velmora.particles"}]})"
// The JSON quotes are part of the macro. The path has to agree with ExpectedMarkerParticle, which
// smallSource hands to the engine, because the tables expect entries added from the source to
// match this text; the beam macro pairs with ExpectedBeamParticle in the same way.
#define MARKER_PARTICLE R"("data/hd/velmora_marker/particles/velmora.particles")"
#define BEAM_PARTICLE R"("data/hd/vfx/colorlight/drop_light_red2.particles")"

// One marker template (id 100) and two beam templates (ids 200, 201) playing the real particles.
SourceModel smallSource() {
    SourceModel s;
    s.MarkerParticlePath = std::string(ExpectedMarkerParticle);
    s.BeamParticlePath = std::string(ExpectedBeamParticle);
    s.MarkerTemplates = {
        parseText(R"({"name": "toravin_velmora_marker_skull", "id": 100, "components": [)"
                  R"({"type": "VfxDefinitionComponent", "filename": )" MARKER_PARTICLE "}]}")};
    // Each string stops inside the components array. The text joined on below adds the single
    // component and closes the component, the array and the entity.
    for (const char* beam : {R"({"name": "toravin_velmora_beam_0", "id": 200, "components": [)",
                             R"({"name": "toravin_velmora_beam_1", "id": 201, "components": [)"}) {
        s.BeamTemplates.push_back(
            parseText(std::string(beam) +
                      R"({"type": "VfxDefinitionComponent", "filename": )" BEAM_PARTICLE "}]}"));
    }
    return s;
}

// The values are positional: marker, beam, hide-opened. Reordering the members of InstallOptions
// would silently change what the tables below switch on.
constexpr InstallOptions kAllOn{true, true, true};
constexpr InstallOptions kAllOff{false, false, false};

// Walks one unit through install, reinstall and removal, feeding each result into the next step.
// ASSERT_OK is needed between the steps because the following line dereferences the result.
TEST(ApplyPatchTest, WorkedExampleThreeSteps) {
    const JsonObject base = loadUnit("units/worked_base.json");
    const SourceModel source = loadSource("units/worked_templates.json");
    ASSERT_EQ(source.MarkerTemplates.size(), 1u);
    ASSERT_EQ(source.BeamTemplates.size(), 7u);
    const std::string expected1 = readFile(testDataPath("units/worked_step1.json"));
    const std::string expected3 = readFile(testDataPath("units/worked_step3.json"));

    Result<JsonObject> step1 = ApplyPatch(base, source, kAllOn);
    ASSERT_OK(step1);
    EXPECT_EQ(marshal(*step1), expected1);

    // Applying the same options to an already patched unit must reproduce it exactly. This holds
    // only if the owned entities are removed before the templates are added and their ids are
    // released; otherwise the copies would double or their ids would creep upward on each run.
    Result<JsonObject> step2 = ApplyPatch(*step1, source, kAllOn);
    ASSERT_OK(step2);
    EXPECT_EQ(marshal(*step2), expected1);

    // Makes sure there is something to remove, so that the last step cannot pass merely because
    // nothing had been installed.
    EXPECT_TRUE(currentHasOwnedEntities(*step2));
    // The outcome is compared with its own fixture and not with the base, since switching
    // everything off is not a full undo: a flag already set to true and the beam's particle entry
    // both stay.
    Result<JsonObject> step3 = ApplyPatch(*step2, source, kAllOff);
    ASSERT_OK(step3);
    EXPECT_EQ(marshal(*step3), expected3);
}

// Checks the raw bytes of the fixture, not the engine. Other tests read this file only after
// parsing, where a conversion of its line ends would go unnoticed.
TEST(ApplyPatchTest, RealisticFixtureIsInTheGameForm) {
    const std::string raw = readFile(testDataPath("units/realistic_urn.json"));
    EXPECT_TRUE(raw.starts_with("{\r\n    \"dependencies\": {\r\n        \"particles\": ["));
    std::size_t bareLineFeeds = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Counts line feeds without a carriage return in front. The test for index 0 comes first
        // so that the character before the start of the text is never read.
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) ++bareLineFeeds;
    }
    EXPECT_EQ(bareLineFeeds, 0u);
    EXPECT_NE(raw.find("\"id\": 3936994662,\r\n"), std::string::npos);
}

// Runs the full install on a unit that already has six entities, one of them from another mod, and
// expects fourteen: those six in their old order, then one marker, then seven beams.
TEST(ApplyPatchTest, RealisticUnitWithAllOptionsOn) {
    const JsonObject base = loadUnit("units/realistic_urn.json");
    const SourceModel source = loadSource("units/velmora_templates.json");
    Result<JsonObject> patched = ApplyPatch(base, source, kAllOn);
    ASSERT_OK(patched);

    // The marker's own id is the root's, so it moves up by one; the fourth beam's id is taken by
    // the other mod's entity, which shifts it and every later beam by one.
    std::vector<std::string> ids;
    for (const JsonValue& e : entitiesOf(*patched)) ids.push_back(idText(e.asObject()));
    // The root holds 3936994662, so the marker, which asks for the same id, gets 3936994663. The
    // first three beams keep 3377061400 to 3377061402. The fourth finds 3377061403 in use and
    // takes 3377061404, which the fifth then finds in use, and so on up to 3377061407.
    const std::vector<std::string> expectedIds = {
        "3936994662", "1079174437", "2290553016", "4021376823", "617290145",
        "3377061403", "3936994663", "3377061400", "3377061401", "3377061402",
        "3377061404", "3377061405", "3377061406", "3377061407"};
    EXPECT_EQ(ids, expectedIds);

    const JsonValue* deps = jsonMember(*patched, "dependencies");
    ASSERT_NE(deps, nullptr);
    std::vector<std::string> paths;
    for (const JsonObject& p : objectsOf(deps->asObject(), "particles")) {
        paths.push_back(jsonStringMember(p, "path"));
    }
    // Existing entries keep their places and new ones go to the end, marker before beam. Each path
    // appears once, although seven beams were added.
    const std::vector<std::string> expectedPaths = {
        "data/hd/vfx/particles/objects/ice_cave_evil_urn/urn_frost_mist.particles",
        "data/hd/vfx/particles/objects/ice_cave_evil_urn/urn_shatter.particles",
        "data/hd/vfx/othermod/urn_glow.particles", std::string(ExpectedMarkerParticle),
        std::string(ExpectedBeamParticle)};
    EXPECT_EQ(paths, expectedPaths);

    // Members the engine does not interpret come through as they were.
    for (const char* key : {"models", "skeletons", "animations", "textures", "physics", "json",
                            "variantdata", "objecteffects", "other"}) {
        SCOPED_TRACE(key);
        // Both lookups are dereferenced unchecked, so every key in the list above must be present
        // in the fixture.
        EXPECT_EQ(*jsonMember(deps->asObject(), key),
                  *jsonMember(jsonMember(base, "dependencies")->asObject(), key));
    }
}

// One combination of the three switches, with a label that SCOPED_TRACE prints when a check inside
// the loop fails.
struct ComboCase {
    const char* name;
    InstallOptions opts;
};

// Covers all eight settings of the three switches. For each one, a second run must change nothing,
// and the other mod's entity and particle entry must come through intact.
TEST(ApplyPatchTest, EveryOptionCombinationIsStableAndKeepsOtherMods) {
    const ComboCase kCases[] = {
        {"none", {false, false, false}},      {"hide", {false, false, true}},
        {"beam", {false, true, false}},       {"beam+hide", {false, true, true}},
        {"marker", {true, false, false}},     {"marker+hide", {true, false, true}},
        {"marker+beam", {true, true, false}}, {"all", {true, true, true}},
    };
    const JsonObject base = loadUnit("units/realistic_urn.json");
    const SourceModel source = loadSource("units/velmora_templates.json");
    // Points into the base unit, so the comparison in the loop relies on ApplyPatch leaving its
    // input alone.
    const JsonObject* otherMod = findEntity(base, "othermod_glow");
    ASSERT_NE(otherMod, nullptr);

    for (const ComboCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> first = ApplyPatch(base, source, c.opts);
        ASSERT_OK(first);
        Result<JsonObject> second = ApplyPatch(*first, source, c.opts);
        ASSERT_OK(second);
        const std::string text = marshal(*first);
        EXPECT_EQ(marshal(*second), text);

        const JsonObject* glow = findEntity(*first, "othermod_glow");
        ASSERT_NE(glow, nullptr);
        EXPECT_EQ(JsonValue(*glow), JsonValue(*otherMod));
        EXPECT_NE(text.find("\"path\": \"data/hd/vfx/othermod/urn_glow.particles\""),
                  std::string::npos);

        // These pieces check that numbers keep their spelling through parsing and printing: 0.0
        // must not turn into 0, and 3936994662 must not be rounded or put into exponent form. The
        // ones ending in a line feed are the last member of their object, where no comma follows.
        for (const char* literal : {"\"id\": 3936994662,", "\"rotateAngleSpeed\": 0.0,",
                                    "\"y\": -10.0,", "\"y\": 0.3826834,", "\"z\": -0.3826834\n",
                                    "\"w\": 0.9238795,", "\"visibleLayers\": 1073741825\n"}) {
            EXPECT_NE(text.find(literal), std::string::npos) << literal;
        }
        // Switching the option off never writes the flag, so the false expected here has to be in
        // the fixture already. The search needs one occurrence and does not say which component
        // holds it.
        const std::string flag = c.opts.HideOpened ? "true" : "false";
        EXPECT_NE(text.find("\"hideAllMeshWhenInOpenedMode\": " + flag), std::string::npos);

        std::size_t markers = 0;
        std::size_t beams = 0;
        for (const JsonValue& e : entitiesOf(*first)) {
            // Counting by prefix does not depend on the suffixes of the template names. A switch
            // that is off must leave zero matches, and one that is on must give exactly the number
            // of templates in the source.
            markers += entityNameHasPrefix(e, MarkerTemplatePrefix) ? 1 : 0;
            beams += entityNameHasPrefix(e, BeamTemplatePrefix) ? 1 : 0;
        }
        EXPECT_EQ(markers, c.opts.SkullMarker ? 1u : 0u);
        EXPECT_EQ(beams, c.opts.RedBeam ? 7u : 0u);
    }
}

// Const parameters alone would not prove this: if the result shared storage with its inputs,
// giving a template copy a new id or extending the particle list could reach back into them. The
// base is compared by its printed text, the source member by member.
TEST(ApplyPatchTest, LeavesBaseAndSourceUntouched) {
    const JsonObject base = loadUnit("units/worked_base.json");
    const SourceModel source = loadSource("units/worked_templates.json");
    const std::string baseBefore = marshal(base);
    const SourceModel sourceBefore = source;

    Result<JsonObject> patched = ApplyPatch(base, source, kAllOn);
    ASSERT_OK(patched);
    EXPECT_EQ(marshal(base), baseBefore);
    EXPECT_EQ(source.MarkerTemplates, sourceBefore.MarkerTemplates);
    EXPECT_EQ(source.BeamTemplates, sourceBefore.BeamTemplates);
    EXPECT_EQ(source.MarkerParticlePath, sourceBefore.MarkerParticlePath);
    EXPECT_EQ(source.BeamParticlePath, sourceBefore.BeamParticlePath);
}

// One row gives the inline unit, the switches, and the entity names and dependencies wanted
// afterwards. The names are written the way entityNames joins them.
struct OptionEdgeCase {
    const char* name;
    const char* entities;
    const char* dependencies;  // "" when the unit has none
    InstallOptions opts;
    const char* wantNames;
    const char* wantDependencies;  // "" when the result must have none
};

// Marker and beam are not treated alike. Switching the marker off drops its particle entry,
// provided an owned marker was actually removed and no remaining entity plays the file. Switching
// the beam off removes the beam entities but leaves their entry in place.
TEST(ApplyPatchTest, ParticleEntriesFollowTheOptions) {
    // Switching on replaces dependencies that are null or an array with a fresh object, while
    // switching off leaves a dependencies value that is text as it is. When entries are dropped,
    // paths match despite capitals, backslashes and surrounding blanks, and an element such as the
    // number 7 stays in the list. Doubled backslashes in the raw strings are JSON escapes for a
    // single one.
    const OptionEdgeCase kCases[] = {
        {"marker off without an owned marker keeps the entry", "[" ROOT_ENTITY "]",
         R"({"particles": [{"path": )" MARKER_PARTICLE "}]}", kAllOff, "entity_root",
         R"({"particles": [{"path": )" MARKER_PARTICLE "}]}"},
        {"marker off keeps the entry while another entity plays it",
         "[" ROOT_ENTITY ", " OWNED_MARKER R"(, {"name": "othermod_skull", "components": [)"
         R"({"type": "ParticleThing", "filename":)"
         R"( "DATA\\HD\\Velmora_Marker\\particles\\velmora.particles"}]}])",
         R"({"particles": [{"path": )" MARKER_PARTICLE "}]}", kAllOff, "entity_root,othermod_skull",
         R"({"particles": [{"path": )" MARKER_PARTICLE "}]}"},
        {"marker off drops every spelling of the unused entry",
         "[" ROOT_ENTITY ", " OWNED_MARKER "]",
         R"({"models": [], "particles": [{"path": "data/hd/vfx/x.particles"}, 7,)"
         R"( {"path": " Data\\HD\\velmora_marker\\particles\\VELMORA.particles\t"}, {"path":)"
         R"( )" MARKER_PARTICLE "}]}",
         kAllOff, "entity_root",
         R"({"models": [], "particles": [{"path": "data/hd/vfx/x.particles"}, 7]})"},
        {"marker off gives dependencies without particles an empty list",
         "[" ROOT_ENTITY ", " OWNED_MARKER "]", R"({"models": []})", kAllOff, "entity_root",
         R"({"models": [], "particles": []})"},
        {"marker off leaves dependencies of another kind alone",
         "[" ROOT_ENTITY ", " OWNED_MARKER "]", R"("none")", kAllOff, "entity_root", R"("none")"},
        {"beam off never removes the beam entry",
         "[" ROOT_ENTITY R"(, {"name": "toravin_velmora_beam_0", "id": 2, "components": [)"
         R"({"type": "VfxDefinitionComponent", "filename": )" BEAM_PARTICLE "}]}]",
         R"({"particles": [{"path": )" BEAM_PARTICLE "}]}", kAllOff, "entity_root",
         R"({"particles": [{"path": )" BEAM_PARTICLE "}]}"},
        {"marker on adds dependencies to a unit without them",
         "[" ROOT_ENTITY "]",
         "",
         {true, false, false},
         "entity_root,toravin_velmora_marker_skull",
         R"({"particles": [{"path": )" MARKER_PARTICLE "}]}"},
        {"marker and beam on replace dependencies that are an array",
         "[" ROOT_ENTITY "]",
         R"([{"path": "a"}])",
         {true, true, false},
         "entity_root,toravin_velmora_marker_skull,toravin_velmora_beam_0,toravin_velmora_beam_1",
         R"({"particles": [{"path": )" MARKER_PARTICLE R"(}, {"path": )" BEAM_PARTICLE "}]}"},
        {"dependencies that are null are replaced",
         "[" ROOT_ENTITY "]",
         "null",
         {false, true, false},
         "entity_root,toravin_velmora_beam_0,toravin_velmora_beam_1",
         R"({"particles": [{"path": )" BEAM_PARTICLE "}]}"},
    };
    const SourceModel source = smallSource();
    for (const OptionEdgeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> patched =
            ApplyPatch(makeUnit(c.entities, c.dependencies), source, c.opts);
        ASSERT_OK(patched);
        EXPECT_EQ(entityNames(*patched), c.wantNames);
        const JsonValue* deps = jsonMember(*patched, "dependencies");
        if (std::string_view(c.wantDependencies).empty()) {
            EXPECT_EQ(deps, nullptr);
            continue;
        }
        ASSERT_NE(deps, nullptr);
        // The parser helper yields objects only, while a wanted value may be plain text such as
        // "none". Wrapping it under a throwaway key lets one path handle both kinds.
        const JsonObject want = parseText(std::string(R"({"d": )") + c.wantDependencies + "}");
        EXPECT_EQ(marshal(*deps), marshal(*jsonMember(want, "d")));
    }
}

// One row gives the entities before and after patching, with the marker and beam switched off so
// that the flag is the only possible change.
struct HideCase {
    const char* name;
    const char* entities;
    bool hideOpened;
    const char* wantEntities;
};

// The flag goes to one component only: the first UnitRootComponent, scanning entities in order and
// then the components within each. In the first row entity a has none, so the second component of
// b is changed, while b's third component and all of c stay as they were.
TEST(ApplyPatchTest, HideOpenedSetsOnlyTheFirstRootComponent) {
    // Switching on overwrites whatever value the flag had, even text. Switching off does nothing
    // at all: it neither clears a true flag nor adds a false one. Array elements that are not
    // objects, and a components member that is not an array, are stepped over without an error.
    const HideCase kCases[] = {
        {"first root component in entity order",
         R"([{"name": "a", "components": [{"type": "ModelDefinitionComponent"}]},)"
         R"( {"name": "b", "components": [{"type": "Other"}, {"type": "UnitRootComponent"},)"
         R"( {"type": "UnitRootComponent", "x": 1}]},)"
         R"( {"name": "c", "components": [{"type": "UnitRootComponent"}]}])",
         true,
         R"([{"name": "a", "components": [{"type": "ModelDefinitionComponent"}]},)"
         R"( {"name": "b", "components": [{"type": "Other"},)"
         R"( {"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode": true},)"
         R"( {"type": "UnitRootComponent", "x": 1}]},)"
         R"( {"name": "c", "components": [{"type": "UnitRootComponent"}]}])"},
        {"on overwrites a false flag",
         R"([{"components": [{"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( false}]}])",
         true,
         R"([{"components": [{"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( true}]}])"},
        {"on overwrites a flag of another kind",
         R"([{"components": [{"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( "no"}]}])",
         true,
         R"([{"components": [{"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( true}]}])"},
        {"off keeps an existing true flag",
         R"([{"components": [{"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( true}]}])",
         false,
         R"([{"components": [{"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( true}]}])"},
        {"off adds nothing", R"([{"components": [{"type": "UnitRootComponent"}]}])", false,
         R"([{"components": [{"type": "UnitRootComponent"}]}])"},
        {"elements that are not objects are passed over",
         R"([3, "x", {"components": "none"}, {"components": [5, {"type": "UnitRootComponent"}]}])",
         true,
         R"([3, "x", {"components": "none"},)"
         R"( {"components": [5, {"type": "UnitRootComponent", "hideAllMeshWhenInOpenedMode":)"
         R"( true}]}])"},
    };
    const SourceModel source = smallSource();
    for (const HideCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<JsonObject> patched =
            ApplyPatch(makeUnit(c.entities), source, {false, false, c.hideOpened});
        ASSERT_OK(patched);
        // Only the entities are compared. The wanted text is parsed into a unit of its own, so
        // both sides are printed the same way.
        EXPECT_EQ(marshal(*jsonMember(*patched, "entities")),
                  marshal(*jsonMember(makeUnit(c.wantEntities), "entities")));
    }
}

// Fixes the order of steps inside ApplyPatch. The only root component here sits in an entity with
// the beam prefix, which is stripped before the search for the root begins.
TEST(ApplyPatchTest, HideOpenedNeedsARootOutsideOwnedEntities) {
    const JsonObject unit =
        makeUnit(R"([{"name": "toravin_velmora_beam_holder", "id": 9, "components": [)"
                 R"({"type": "UnitRootComponent"}]}, {"name": "plain", "components": []}])");
    // Validation looks at the unit before anything is stripped and accepts it, so the failure
    // below comes from the later search and not from this check.
    EXPECT_OK(validateVelmoraUnit(unit, false));
    SourceModel source = smallSource();
    EXPECT_ERR_TEXT(ApplyPatch(unit, source, kAllOn),
                    "UnitRootComponent not found while applying hide-opened option");
    // With hide-opened off the same unit patches without an error, so a remaining root component
    // is needed only for setting the flag.
    EXPECT_OK(ApplyPatch(unit, source, {true, true, false}));

    // A template that carries a root component receives the flag instead.
    source.BeamTemplates[1].insert_or_assign(
        "components", JsonValue(JsonArray{JsonValue(
                          JsonObject{{"type", JsonValue::string("UnitRootComponent")}})}));
    // Success here shows that the search runs after the templates are appended. If it ran between
    // stripping and appending, the unit would still have no root component.
    Result<JsonObject> patched = ApplyPatch(unit, source, kAllOn);
    ASSERT_OK(patched);
    const JsonObject* beam = findEntity(*patched, "toravin_velmora_beam_1");
    ASSERT_NE(beam, nullptr);
    // The flag is printed ahead of the type even though the type was there first, so the printer
    // does not follow the order of insertion.
    EXPECT_EQ(marshal(*jsonMember(*beam, "components")),
              "[\n  {\n    \"hideAllMeshWhenInOpenedMode\": true,\n"
              "    \"type\": \"UnitRootComponent\"\n  }\n]\n");
}

// A bare text is not an entity, so "toravin_velmora_marker_text" is not stripped despite its
// prefix. Likewise the number 100 and the array [200] do not occupy those ids.
TEST(ApplyPatchTest, ElementsThatAreNotObjectsSurviveInOrderAndReserveNoId) {
    const JsonObject unit = makeUnit(
        "[100, " ROOT_ENTITY R"(, "toravin_velmora_marker_text", null, [200], {"id": 201}])");
    Result<JsonObject> patched = ApplyPatch(unit, smallSource(), {true, true, false});
    ASSERT_OK(patched);
    const JsonArray& out = entitiesOf(*patched);
    // Six elements go in and three templates follow at indices 6 to 8. The marker keeps 100 and
    // the first beam keeps 200, but the second wants 201, which the last object in the list really
    // holds, and so moves to 202.
    ASSERT_EQ(out.size(), 9u);
    const JsonArray& in = entitiesOf(unit);
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i]) << i;
    EXPECT_EQ(idText(out[6].asObject()), "100");
    EXPECT_EQ(idText(out[7].asObject()), "200");
    EXPECT_EQ(idText(out[8].asObject()), "202");
}

// A template with an unusable id, the list it is added to, and the message ApplyPatch must return.
struct FailureCase {
    const char* name;
    const char* badTemplate;
    bool inBeams;
    const char* wantError;
};

// Errors must arrive as a Result carrying the exact message. The bad template is added behind good
// ones, so it is reached only after others have been handled.
TEST(ApplyPatchTest, FailuresReturnTheEngineMessage) {
    const FailureCase kCases[] = {
        {"marker id 1.0", R"({"name": "toravin_velmora_marker_a", "id": 1.0})", false,
         "owned template missing numeric id"},
        {"marker id negative", R"({"name": "toravin_velmora_marker_a", "id": -1})", false,
         "owned template missing numeric id"},
        {"marker id missing", R"({"name": "toravin_velmora_marker_a"})", false,
         "owned template missing numeric id"},
        {"beam id as text", R"({"name": "toravin_velmora_beam_a", "id": "7"})", true,
         "owned template missing numeric id"},
    };
    const JsonObject unit = makeUnit("[" ROOT_ENTITY "]");
    for (const FailureCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each row; otherwise the bad template of an earlier row would stay in
        // the list and cause the failure in its place.
        SourceModel source = smallSource();
        (c.inBeams ? source.BeamTemplates : source.MarkerTemplates)
            .push_back(parseText(c.badTemplate));
        EXPECT_ERR_TEXT(ApplyPatch(unit, source, kAllOn), c.wantError);
    }

    JsonObject wrongType = makeUnit("[" ROOT_ENTITY "]");
    wrongType.insert_or_assign("type", JsonValue::string("Unit"));
    // Every switch is off here, which shows that the type is checked whatever the options are.
    EXPECT_ERR_TEXT(ApplyPatch(wrongType, smallSource(), kAllOff), "type must be UnitDefinition");

    // A copy that cannot be made (nesting deeper than the decoder takes) fails with the copy's
    // own error, for the base as for a template.
    JsonValue deep(JsonArray{});
    // Wraps the array in itself until it is deeper than MaxJsonDepth. Building it in memory is
    // necessary, since parsing text nested that deeply would already fail.
    for (std::size_t i = 0; i < MaxJsonDepth + 8; ++i) deep = JsonValue(JsonArray{deep});
    JsonObject deepUnit = unit;
    deepUnit.insert_or_assign("extra", deep);
    // The wanted message is taken from cloneMap itself, so the test keeps working if the wording
    // changes and still proves that ApplyPatch passes the error on unaltered.
    Result<JsonObject> copyFailure = cloneMap(deepUnit);
    ASSERT_FALSE(copyFailure.ok());
    EXPECT_ERR_TEXT(ApplyPatch(deepUnit, smallSource(), kAllOff), copyFailure.error().message());

    SourceModel deepSource = smallSource();
    deepSource.MarkerTemplates[0].insert_or_assign("extra", deep);
    // Only the marker is switched on, so the copy of its first template is the one that fails.
    EXPECT_ERR_TEXT(ApplyPatch(unit, deepSource, {true, false, false}),
                    cloneMap(deepSource.MarkerTemplates[0]).error().message());
}

struct PrefixCase {
    const char* name;
    const char* entityName;  // JSON value of the entity's "name"
    bool owned;
};

// Ownership decides what ApplyPatch deletes, so a near miss has to stay. The prefix must match
// from the first character, in the same case and including the trailing underscore; nothing needs
// to follow it.
TEST(OwnedEntityTest, PrefixesAreExactAndCaseSensitive) {
    const PrefixCase kCases[] = {
        {"beam prefix alone", R"("toravin_velmora_beam_")", true},
        {"marker prefix alone", R"("toravin_velmora_marker_")", true},
        {"beam with suffix", R"("toravin_velmora_beam_7")", true},
        {"beam without trailing underscore", R"("toravin_velmora_beam")", false},
        {"marker without trailing underscore", R"("toravin_velmora_marker")", false},
        {"different case", R"("Toravin_velmora_beam_1")", false},
        {"upper-case marker", R"("TORAVIN_VELMORA_MARKER_X")", false},
        {"leading blank", R"(" toravin_velmora_beam_1")", false},
        {"name not a text", "7", false},
    };
    for (const PrefixCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const JsonObject unit = makeUnit(std::string("[" ROOT_ENTITY R"(, {"name": )") +
                                         c.entityName + R"(, "id": 3, "components": []}])");
        // Three functions must agree on who owns the entity: the direct query, validation with
        // true as its second argument, which then demands an owned entity, and ApplyPatch, which
        // leaves one entity if it was owned and two if not.
        EXPECT_EQ(currentHasOwnedEntities(unit), c.owned);
        EXPECT_EQ(validateVelmoraUnit(unit, true).ok(), c.owned);
        Result<JsonObject> patched = ApplyPatch(unit, smallSource(), kAllOff);
        ASSERT_OK(patched);
        EXPECT_EQ(entitiesOf(*patched).size(), c.owned ? 1u : 2u);
    }
    // An entities member that is an object rather than an array holds no owned entities, even if
    // its own name carries the prefix.
    EXPECT_FALSE(
        currentHasOwnedEntities(parseText(R"({"entities": {"name": "toravin_velmora_beam_1"}})")));
}

// The wanted ids are listed in template order and cover only the appended copies, not the entities
// already in the unit.
struct AppendCase {
    const char* name;
    const char* entities;   // JSON of the unit's "entities"
    const char* templates;  // JSON array of template objects
    std::vector<std::string> wantIds;
};

// A template keeps its id when no entity holds it. Otherwise the id is raised by one, cut to 32
// bits, and tried again until a free one turns up. So 4294967295 is followed by 0 and, if that is
// taken, by 1; a used 4294967296 also leads to 1, because 4294967297 modulo 2^32 is 1.
TEST(AppendTemplatesWithSafeIDsTest, ChoosesFreeIds) {
    // Ids handed out count as used for the templates after them: with 7 taken, the templates 7, 8
    // and 10 become 8, 9 and 10. A free id is not cut to 32 bits, so the largest 64-bit value
    // stays as it is. Only ids that entityID would accept are reserved, hence 1e2 does not block
    // 100.
    const AppendCase kCases[] = {
        {"free id is kept", R"([{"id": 5}])", R"([{"id": 6}])", {"6"}},
        {"used id moves to the next free one",
         R"([{"id": 5}, {"id": 6}])",
         R"([{"id": 5}])",
         {"7"}},
        {"after 4294967295 comes 0",
         R"([{"id": 4294967295}, {"id": 0}])",
         R"([{"id": 4294967295}])",
         {"1"}},
        {"successor of an id above 2^32 wraps",
         R"([{"id": 4294967296}])",
         R"([{"id": 4294967296}])",
         {"1"}},
        {"later templates see earlier ones",
         R"([{"id": 7}])",
         R"([{"id": 7}, {"id": 8}, {"id": 10}])",
         {"8", "9", "10"}},
        {"largest 64-bit id is kept",
         "[]",
         R"([{"id": 18446744073709551615}])",
         {"18446744073709551615"}},
        {"ids 12.5 and 1e2 reserve nothing",
         R"([{"id": 12.5}, {"id": 1e2}])",
         R"([{"id": 12}, {"id": 100}])",
         {"12", "100"}},
        {"ids of other kinds reserve nothing",
         R"([{"id": "5"}, {"id": true}, {"id": null}, {"id": [5]}, {"id": -5}, {"ID": 5}])",
         R"([{"id": 5}])",
         {"5"}},
        {"elements that are not objects reserve nothing",
         R"([5, "6", null, [7]])",
         R"([{"id": 5}, {"id": 6}, {"id": 7}])",
         {"5", "6", "7"}},
        {"entities of another kind become the copies", R"("none")", R"([{"id": 3}])", {"3"}},
    };
    for (const AppendCase& c : kCases) {
        SCOPED_TRACE(c.name);
        JsonObject unit = parseText(std::string(R"({"entities": )") + c.entities + "}");
        // A copy taken beforehand, because the append changes the unit in place and may replace a
        // member that is not an array.
        const JsonValue before = *jsonMember(unit, "entities");
        const JsonObject holder = parseText(std::string(R"({"t": )") + c.templates + "}");
        const std::vector<JsonObject> templates = objectsOf(holder, "t");

        ASSERT_OK(appendTemplatesWithSafeIDs(unit, templates));
        const JsonArray& out = entitiesOf(unit);
        // Where entities was not an array nothing is carried over, and the result must consist of
        // the copies alone.
        const std::size_t kept = before.isArray() ? before.asArray().size() : 0;
        ASSERT_EQ(out.size(), kept + c.wantIds.size());
        for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ(out[i], before.asArray()[i]);
        for (std::size_t i = 0; i < c.wantIds.size(); ++i) {
            EXPECT_EQ(idText(out[kept + i].asObject()), c.wantIds[i]) << i;
        }
    }
}

// Appending is all or nothing. The first template, with id 2, is valid and the second is not, so
// an append that stored copies as it went would leave the first one behind.
TEST(AppendTemplatesWithSafeIDsTest, FailureLeavesEntitiesAsTheyWere) {
    const char* const kBadIds[] = {"1.0",   "-1",   "1e3", "18446744073709551616",
                                   "\"7\"", "null", "true"};
    for (const char* bad : kBadIds) {
        SCOPED_TRACE(bad);
        JsonObject unit = parseText(R"({"entities": [{"id": 1}]})");
        const std::string before = marshal(unit);
        const JsonObject holder =
            parseText(std::string(R"({"t": [{"id": 2}, {"id": )") + bad + "}]}");
        EXPECT_ERR_TEXT(appendTemplatesWithSafeIDs(unit, objectsOf(holder, "t")),
                        "owned template missing numeric id");
        EXPECT_EQ(marshal(unit), before);
    }
    JsonObject noEntities = parseText(R"({"entities": "none"})");
    EXPECT_ERR_TEXT(appendTemplatesWithSafeIDs(noEntities, {parseText("{}")}),
                    "owned template missing numeric id");
    // The replacement of a value that is not an array must also wait until every template has
    // passed; here the text is still in place after the failure.
    EXPECT_EQ(*jsonMember(noEntities, "entities"), JsonValue::string("none"));
}

// An entity with the id expected from it, or nullopt when the id does not count as one.
struct IdCase {
    const char* name;
    const char* entity;
    std::optional<uint64_t> want;
};

// Acceptance goes by how the number is written, not by its value: 1.0, 1e3 and -0 are refused
// although they equal whole numbers. The range is that of an unsigned 64-bit integer, so
// 18446744073709551615 is accepted and the next number gives nullopt instead of wrapping to 0. The
// key is matched with its case, so "Id" counts as absent.
TEST(EntityIDTest, AcceptsOnlyPlainDecimalIntegers) {
    const IdCase kCases[] = {
        {"zero", R"({"id": 0})", 0},
        {"above 2^31", R"({"id": 3936994662})", 3936994662u},
        {"largest below 2^64", R"({"id": 18446744073709551615})", UINT64_MAX},
        {"2^64", R"({"id": 18446744073709551616})", std::nullopt},
        {"negative", R"({"id": -1})", std::nullopt},
        {"negative zero", R"({"id": -0})", std::nullopt},
        {"fraction", R"({"id": 1.0})", std::nullopt},
        {"exponent", R"({"id": 1e3})", std::nullopt},
        {"text", R"({"id": "5"})", std::nullopt},
        {"boolean", R"({"id": true})", std::nullopt},
        {"null", R"({"id": null})", std::nullopt},
        {"object", R"({"id": {}})", std::nullopt},
        {"array", R"({"id": [1]})", std::nullopt},
        {"absent", R"({"Id": 1})", std::nullopt},
    };
    for (const IdCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entityID(parseText(c.entity)), c.want);
    }
    // Covers an id built in code rather than parsed from text. It must be readable in the same
    // way, and 4294967296 is the first value that no longer fits in 32 bits.
    const JsonObject systemSet{{"id", JsonValue::number(4294967296u)}};
    EXPECT_EQ(entityID(systemSet), 4294967296u);
}

// Shared by the tests for adding and for removing an entry: a unit, the particle path passed to
// the function, and the whole unit wanted afterwards.
struct DependencyCase {
    const char* name;
    const char* unit;
    const char* particle;
    const char* want;
};

// Both sides are brought to one form before they are compared, so backslashes, capitals and
// surrounding blanks do not lead to a second entry. What gets stored is still the caller's own
// spelling, as Data/HD/New.particles shows.
TEST(EnsureParticleDependencyTest, AddsOnlyMissingEntries) {
    // Only an object with a text path counts as an entry. The bare text "data/hd/a.particles" and
    // an object holding the path under "name" are kept but do not satisfy the check, so a proper
    // entry is added after them. A container of the wrong kind is replaced, whereas its sibling
    // members remain.
    const DependencyCase kCases[] = {
        {"backslashes, capitals and blanks count as present",
         R"({"dependencies": {"particles": [{"path":)"
         R"( " \tData\\HD\\VFX\\ColorLight\\Drop_Light_Red2.particles\r\n"}]}})",
         "data/hd/vfx/colorlight/drop_light_red2.particles",
         R"({"dependencies": {"particles": [{"path":)"
         R"( " \tData\\HD\\VFX\\ColorLight\\Drop_Light_Red2.particles\r\n"}]}})"},
        {"the source's spelling is compared as a game path too",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles", "extra": 1}]}})",
         "Data\\HD\\A.particles ",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles", "extra": 1}]}})"},
        {"a missing entry is appended as the source names it",
         R"({"dependencies": {"models": [{"path": "m"}], "particles": [{"path":)"
         R"( "data/hd/x.particles"}]}})",
         "Data/HD/New.particles",
         R"({"dependencies": {"models": [{"path": "m"}], "particles": [{"path":)"
         R"( "data/hd/x.particles"}, {"path": "Data/HD/New.particles"}]}})"},
        {"entries that are not objects or lack a path stay",
         R"({"dependencies": {"particles": ["data/hd/a.particles", null, {"name":)"
         R"( "data/hd/a.particles"}, {"path": 5}]}})",
         "data/hd/a.particles",
         R"({"dependencies": {"particles": ["data/hd/a.particles", null, {"name":)"
         R"( "data/hd/a.particles"}, {"path": 5}, {"path": "data/hd/a.particles"}]}})"},
        {"particles of another kind are replaced",
         R"({"dependencies": {"particles": {"path": "data/hd/a.particles"}, "json": []}})",
         "data/hd/a.particles",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}], "json": []}})"},
        {"dependencies as text are replaced", R"({"dependencies": "none", "name": "n"})",
         "data/hd/a.particles",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}]}, "name": "n"})"},
        {"dependencies as array are replaced",
         R"({"dependencies": [{"path": "data/hd/a.particles"}]})", "data/hd/a.particles",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}]}})"},
        {"dependencies null are replaced", R"({"dependencies": null})", "data/hd/a.particles",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}]}})"},
        {"absent dependencies are added", "{}", "data/hd/a.particles",
         R"({"dependencies": {"particles": [{"path": "data/hd/a.particles"}]}})"},
    };
    for (const DependencyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        JsonObject unit = parseText(c.unit);
        ensureParticleDependency(unit, c.particle);
        EXPECT_EQ(marshal(unit), marshal(parseText(c.want)));
    }
}

// The counterpart to adding, but more reserved: it never creates dependencies and does not replace
// one of the wrong kind. Inside a dependencies object, however, particles always ends up as an
// array, even where it was missing or an object before.
TEST(RemoveParticleDependencyIfUnusedTest, DropsOnlyUnplayedEntries) {
    // One component that plays the file is enough to keep the entry, whatever its type. A filename
    // on the entity itself or deeper inside a component is no such use, so the entry goes in that
    // row. A bare text in the list is not an entry and survives the removal.
    const DependencyCase kCases[] = {
        {"a component of any type that plays it keeps the entry",
         R"({"entities": [{"components": [{"type": "Anything", "filename":)"
         R"( "DATA\\hd\\a.particles "}]}],)"
         R"( "dependencies": {"particles": [{"path": "data/hd/a.particles"}]}})",
         "data/hd/a.particles",
         R"({"entities": [{"components": [{"type": "Anything", "filename":)"
         R"( "DATA\\hd\\a.particles "}]}],)"
         R"( "dependencies": {"particles": [{"path": "data/hd/a.particles"}]}})"},
        {"every spelling of an unplayed entry goes, the rest stays",
         R"({"entities": [], "dependencies": {"particles": [{"path": "data/hd/b.particles"},)"
         R"( {"path": "Data\\HD\\A.particles"}, "data/hd/a.particles", {"path":)"
         R"( " data/hd/a.particles"}]}})",
         "data/hd/a.particles",
         R"({"entities": [], "dependencies": {"particles": [{"path": "data/hd/b.particles"},)"
         R"( "data/hd/a.particles"]}})"},
        {"a use nested below a component does not count",
         R"({"entities": [{"filename": "data/hd/a.particles", "components": [{"children": [)"
         R"({"filename": "data/hd/a.particles"}]}]}], "dependencies": {"particles": [{"path":)"
         R"( "data/hd/a.particles"}]}})",
         "data/hd/a.particles",
         R"({"entities": [{"filename": "data/hd/a.particles", "components": [{"children": [)"
         R"({"filename": "data/hd/a.particles"}]}]}], "dependencies": {"particles": []}})"},
        {"dependencies without particles gain an empty list", R"({"dependencies": {"models": []}})",
         "data/hd/a.particles", R"({"dependencies": {"models": [], "particles": []}})"},
        {"particles of another kind become an empty list",
         R"({"dependencies": {"particles": {"path": "data/hd/a.particles"}}})",
         "data/hd/a.particles", R"({"dependencies": {"particles": []}})"},
        {"dependencies of another kind are left alone",
         R"({"dependencies": [{"path": "data/hd/a.particles"}]})", "data/hd/a.particles",
         R"({"dependencies": [{"path": "data/hd/a.particles"}]})"},
        {"absent dependencies stay absent", R"({"entities": []})", "data/hd/a.particles",
         R"({"entities": []})"},
    };
    for (const DependencyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        JsonObject unit = parseText(c.unit);
        removeParticleDependencyIfUnused(unit, c.particle);
        EXPECT_EQ(marshal(unit), marshal(parseText(c.want)));
    }
}

// A unit and whether one of its components is expected to play the fixed path used by the test.
struct ReferenceCase {
    const char* name;
    const char* unit;
    bool want;
};

// Removal of a particle entry hangs on this lookup, so a missed use would drop a path that is
// still needed. It reads the filename directly on the components of top-level entities and looks
// no deeper.
TEST(EntityTreeReferencesParticleTest, SearchesComponentsOfTopLevelEntities) {
    // Paths are compared whole once normalised, so a longer name ending in .particles.bak is no
    // match, while a leading no-break space is trimmed like other blanks. Numbers among the
    // entities or components, a components member that is text, and a numeric filename are passed
    // over without ending the search, as the third row shows.
    const ReferenceCase kCases[] = {
        {"exact filename",
         R"({"entities": [{"components": [{"filename": "data/hd/a.particles"}]}]})", true},
        {"game path spelling",
         R"({"entities": [{"components": [{"filename": "\u00a0Data\\HD\\A.PARTICLES"}]}]})", true},
        {"later entity and component",
         R"({"entities": [7, {"components": "x"}, {"components": [1, {"filename": 2}, {"filename":)"
         R"( "data/hd/a.particles"}]}]})",
         true},
        {"other file",
         R"({"entities": [{"components": [{"filename": "data/hd/a.particles.bak"}]}]})", false},
        {"filename on the entity itself", R"({"entities": [{"filename": "data/hd/a.particles"}]})",
         false},
        {"nested below a component",
         R"({"entities": [{"components": [{"inner": {"filename": "data/hd/a.particles"}}]}]})",
         false},
        {"entities not an array",
         R"({"entities": {"components": [{"filename": "data/hd/a.particles"}]}})", false},
    };
    for (const ReferenceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entityTreeReferencesParticle(parseText(c.unit), "data/hd/a.particles"), c.want);
    }
}

}  // namespace
}  // namespace trv
