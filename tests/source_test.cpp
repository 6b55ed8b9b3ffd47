#include "source.h"

#include <gtest/gtest.h>

#include <string>

#include "jsonc.h"
#include "test_util.h"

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

}  // namespace
}  // namespace trv
