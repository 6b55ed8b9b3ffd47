#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "constants.h"
#include "fs.h"
#include "jsonc.h"
#include "sha256.h"
#include "source.h"
#include "support/dir_link_windows.h"
#include "support/faulty_fs.h"
#include "support/temp_dir_windows.h"
#include "support/tree_windows.h"
#include "support/unit_edit.h"
#include "test_util.h"
#include "text_windows.h"
#include "util.h"

namespace trv {
namespace {

namespace stdfs = std::filesystem;

const std::string kDemoSource = test::demoSourceFolder();

// The copies live in a folder whose name holds Korean characters and spaces.
constexpr std::string_view kSourceFolderName = "설치 원본 폴더";

// The order of the contract paths is pinned by the portable source tests.
const std::vector<std::string> kContractPaths = sourceContractPaths();

constexpr const char* kDefaultUnit = "data/hd/objects/destructibles/ice_cave_evil_urn.json";
constexpr const char* kVanillaUnit =
    "installer_sources/vanilla/hd/objects/destructibles/ice_cave_evil_urn.json";
constexpr const char* kDiffers =
    "default data does not match patch contract: default data differs from vanilla + contract "
    "default options";
constexpr const char* kChanged = "source files changed after inspection; run [검사] again";

std::string windowsForm(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// `rel` ('/' separators) under `root`, in Windows form.
std::string under(const std::string& root, std::string_view rel) {
    return windowsForm(root + "/" + std::string(rel));
}

std::string readOrFail(const std::string& path) {
    std::optional<std::string> data = test::fileContent(path);
    EXPECT_TRUE(data.has_value()) << "cannot read " << path;
    return data.value_or(std::string());
}

// A copy of the demo source in a fresh temporary folder, removed afterwards.
class SourceCopy {
public:
    SourceCopy() : root_(temp_ / kSourceFolderName) { test::copyTree(kDemoSource, root_); }
    const std::string& root() const { return root_; }

private:
    test::TempDir temp_;
    std::string root_;
};

void replaceAll(const std::string& root, std::string_view rel, std::string_view from,
                std::string_view to) {
    const std::string path = under(root, rel);
    std::string data = readOrFail(path);
    size_t count = 0;
    for (size_t at = data.find(from); at != std::string::npos; at = data.find(from, at)) {
        data.replace(at, from.size(), to);
        at += to.size();
        ++count;
    }
    EXPECT_GT(count, 0u) << from << " not found in " << rel;
    test::writeFile(path, data);
}

// Rewrites the default unit in the JSON output form after `edit`.
template <typename Edit>
void editDefault(const std::string& root, Edit edit) {
    const std::string path = under(root, kDefaultUnit);
    Result<JsonObject> unit = parseJSONC(readOrFail(path));
    ASSERT_OK(unit);
    edit(*unit);
    Result<std::string> text = marshalJSON(*unit);
    ASSERT_OK(text);
    test::writeFile(path, *text);
}

using test::entitiesOf;
using test::entityNamed;

JsonObject& vfxComponent(JsonObject& entity) {
    for (JsonValue& c : entity.at("components").asArray()) {
        if (jsonStringMember(c.asObject(), "type") == "VfxDefinitionComponent") {
            return c.asObject();
        }
    }
    ADD_FAILURE() << "no VfxDefinitionComponent";
    static JsonObject none;
    return none;
}

// `v` with members in descending key order, three-space indentation, CRLF line ends, a trailing
// comma after every member and element, and comments of both kinds.
void writeLoosely(const JsonValue& v, int depth, std::string& out) {
    const std::string inner(static_cast<size_t>(depth + 1) * 3, ' ');
    const std::string outer(static_cast<size_t>(depth) * 3, ' ');
    if (v.isObject()) {
        if (v.asObject().empty()) {
            out += "{ /* none */ }";
            return;
        }
        out += "{\r\n";
        for (auto it = v.asObject().rbegin(); it != v.asObject().rend(); ++it) {
            out += inner + quoteText(it->first) + " : ";
            writeLoosely(it->second, depth + 1, out);
            out += ",\r\n";
        }
        out += outer + "}";
    } else if (v.isArray()) {
        out += "[ // elements\r\n";
        for (const JsonValue& e : v.asArray()) {
            out += inner;
            writeLoosely(e, depth + 1, out);
            out += ",\r\n";
        }
        out += outer + "]";
    } else if (v.isString()) {
        out += quoteText(v.text());
    } else if (v.isNumber()) {
        out += v.text();
    } else if (v.isBool()) {
        out += v.asBool() ? "true" : "false";
    } else {
        out += "null";
    }
}

void rewriteDefaultLoosely(const std::string& root) {
    const std::string path = under(root, kDefaultUnit);
    Result<JsonObject> unit = parseJSONC(readOrFail(path));
    ASSERT_OK(unit);
    std::string out = "\xEF\xBB\xBF// the default unit, written by hand\r\n";
    writeLoosely(JsonValue(*unit), 0, out);
    out += "\r\n/* end */\r\n";
    test::writeFile(path, out);
}

// The bytes of the file changed in one place, its size unchanged: for text, the first
// indentation character after a line feed swaps between space and tab; otherwise the last
// byte's lowest bit flips.
void changeOneByte(const std::string& path) {
    std::string data = readOrFail(path);
    ASSERT_FALSE(data.empty());
    const size_t space = data.find("\n ");
    const size_t tab = data.find("\n\t");
    if (space != std::string::npos || tab != std::string::npos) {
        const size_t at = std::min(space, tab) + 1;
        data[at] = data[at] == ' ' ? '\t' : ' ';
    } else {
        data.back() = static_cast<char>(data.back() ^ 1);
    }
    test::writeFile(path, data);
}

void touch(const std::string& path) {
    const stdfs::path p(widen(path));
    std::error_code ec;
    const auto before = stdfs::last_write_time(p, ec);
    ASSERT_FALSE(ec) << ec.message();
    stdfs::last_write_time(p, before + std::chrono::hours(25), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_NE(stdfs::last_write_time(p), before);
}

// The fingerprint computed here from the files: "path|size|sha256" lines, sorted (the paths
// give the same order), joined with line feeds.
std::string expectedFingerprint(const std::string& root) {
    std::string joined;
    for (const std::string& rel : kContractPaths) {
        const std::string data = readOrFail(under(root, rel));
        if (!joined.empty()) joined += '\n';
        joined += rel + "|" + std::to_string(data.size()) + "|" + sha256Bytes(data);
    }
    return sha256Bytes(joined);
}

TEST(LoadAndVerifySourceTest, DemoSourceVerifies) {
    const auto before = test::treeListing(kDemoSource);
    Result<SourceModel> model = LoadAndVerifySource(kDemoSource);
    ASSERT_OK(model);
    EXPECT_EQ(test::treeListing(kDemoSource), before);

    EXPECT_EQ(model->Root, windowsForm(kDemoSource));
    EXPECT_EQ(model->FingerprintFiles, kContractPaths);
    EXPECT_EQ(model->Fingerprint, expectedFingerprint(kDemoSource));
    EXPECT_EQ(model->MarkerParticlePath, ExpectedMarkerParticle);
    EXPECT_EQ(model->BeamParticlePath, ExpectedBeamParticle);

    ASSERT_EQ(model->MarkerTemplates.size(), 1u);
    EXPECT_EQ(jsonStringMember(model->MarkerTemplates[0], "name"), "toravin_velmora_marker_skull");
    ASSERT_EQ(model->BeamTemplates.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(jsonStringMember(model->BeamTemplates[i], "name"),
                  "toravin_velmora_beam_" + std::to_string(i + 1));
    }

    Result<JsonObject> vanilla = parseJSONC(readOrFail(under(kDemoSource, kVanillaUnit)));
    Result<JsonObject> def = parseJSONC(readOrFail(under(kDemoSource, kDefaultUnit)));
    ASSERT_OK(vanilla);
    ASSERT_OK(def);
    EXPECT_EQ(model->VanillaUnit, *vanilla);
    EXPECT_EQ(model->DefaultUnit, *def);
}

TEST(LoadAndVerifySourceTest, CopyUnderKoreanFolderName) {
    SourceCopy copy;
    Result<SourceModel> demo = LoadAndVerifySource(kDemoSource);
    ASSERT_OK(demo);

    // The root is made absolute and clean; the fingerprint covers contents, not the root.
    const std::string roots[] = {copy.root(), copy.root() + "\\", copy.root() + "/data/.."};
    for (const std::string& root : roots) {
        SCOPED_TRACE(root);
        Result<SourceModel> model = LoadAndVerifySource(root);
        ASSERT_OK(model);
        EXPECT_EQ(model->Root, copy.root());
        EXPECT_EQ(model->Fingerprint, demo->Fingerprint);
    }
}

TEST(LoadAndVerifySourceTest, UnsafeOrMissingRoots) {
    test::TempDir temp;
    struct Case {
        const char* name;
        std::string root;
        std::string want;
    };
    const Case kCases[] = {
        {"volume root", "C:\\", "source root unsafe: filesystem root is not allowed: C:\\"},
        {"volume root with a slash", "C:/",
         "source root unsafe: filesystem root is not allowed: C:\\"},
        {"the Windows folder", "c:\\WINDOWS\\",
         "source root unsafe: system directory is not allowed: c:\\WINDOWS"},
        {"missing folder", temp / "없음", "source data folder not found: " + (temp / "없음\\data")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_ERR_TEXT(LoadAndVerifySource(c.root), c.want);
    }
}

struct FailCase {
    const char* name;
    void (*change)(const std::string& root);
    const char* want;  // "{root}" stands for the source root
    // When set, the expected text continues with the parse error of this file's content.
    const char* causeFile = nullptr;
};

TEST(LoadAndVerifySourceTest, FirstFailureIsReported) {
    const FailCase kCases[] = {
        {"data folder missing", [](const std::string& r) { test::removeTree(under(r, "data")); },
         "source data folder not found: {root}\\data"},
        {"data is a file",
         [](const std::string& r) {
             test::removeTree(under(r, "data"));
             test::writeFile(under(r, "data"), "data");
         },
         "source data folder not found: {root}\\data"},
        {"empty red2.texture",
         [](const std::string& r) {
             test::writeFile(under(r, "data/hd/vfx/colorlight/red2.texture"), "");
         },
         "zero-byte source is not allowed: data/hd/vfx/colorlight/red2.texture"},
        {"folder in place of modinfo.json",
         [](const std::string& r) {
             test::removeTree(under(r, "modinfo.json"));
             test::makeFolders(under(r, "modinfo.json"));
         },
         "required source is not a regular file: modinfo.json"},
        {"vanilla copy missing",
         [](const std::string& r) { test::removeTree(under(r, kVanillaUnit)); },
         "required source missing: "
         "installer_sources/vanilla/hd/objects/destructibles/ice_cave_evil_urn.json"},
        {"installer_sources folder missing",
         [](const std::string& r) { test::removeTree(under(r, "installer_sources")); },
         "required source missing: "
         "installer_sources/vanilla/hd/objects/destructibles/ice_cave_evil_urn.json"},
        {"several faults: the first contract path in order decides",
         [](const std::string& r) {
             test::removeTree(under(r, "modinfo.json"));
             test::removeTree(under(r, "data/hd/vfx/colorlight/color_light.texture"));
             test::writeFile(under(r, "data/hd/velmora_marker/textures/velmora.texture"), "");
             test::removeTree(under(r, "data/hd/vfx/colorlight/red2.texture"));
             test::makeFolders(under(r, "data/hd/vfx/colorlight/red2.texture"));
         },
         "zero-byte source is not allowed: data/hd/velmora_marker/textures/velmora.texture"},
        {"contract files reached through a linked folder",
         [](const std::string& r) {
             std::error_code ec;
             stdfs::rename(stdfs::path(widen(under(r, "data/hd/vfx"))),
                           stdfs::path(widen(under(r, "data/hd/vfx_real"))), ec);
             ASSERT_FALSE(ec) << ec.message();
             EXPECT_OK(
                 test::makeDirectoryLink(under(r, "data/hd/vfx"), under(r, "data/hd/vfx_real")));
         },
         "unsafe source path data/hd/vfx/colorlight/color_light.texture: reparse/junction path "
         "is not allowed: {root}\\data\\hd\\vfx"},
        {"modinfo name blank",
         [](const std::string& r) {
             test::writeFile(under(r, "modinfo.json"),
                             "{\"name\": \" \\t\u3000\", \"savepath\": \"Toravin/\"}");
         },
         "modinfo.json name missing"},
        {"modinfo name a number",
         [](const std::string& r) {
             test::writeFile(under(r, "modinfo.json"), R"({"name": 5, "savepath": "Toravin/"})");
         },
         "modinfo.json name missing"},
        {"modinfo name checked before savepath",
         [](const std::string& r) { test::writeFile(under(r, "modinfo.json"), "{}"); },
         "modinfo.json name missing"},
        {"modinfo savepath missing",
         [](const std::string& r) {
             test::writeFile(under(r, "modinfo.json"), R"({"name": "Toravin", "save": "x"})");
         },
         "modinfo.json savepath missing"},
        {"modinfo savepath blank",
         [](const std::string& r) {
             test::writeFile(under(r, "modinfo.json"), R"({"name": "Toravin", "savepath": "\n"})");
         },
         "modinfo.json savepath missing"},
        {"modinfo not JSON",
         [](const std::string& r) { test::writeFile(under(r, "modinfo.json"), "name = Toravin"); },
         "modinfo.json invalid: ", "modinfo.json"},
        {"modinfo an array",
         [](const std::string& r) { test::writeFile(under(r, "modinfo.json"), R"(["Toravin"])"); },
         "modinfo.json invalid: ", "modinfo.json"},
        {"default unit cut short",
         [](const std::string& r) {
             const std::string data = readOrFail(under(r, kDefaultUnit));
             test::writeFile(under(r, kDefaultUnit), data.substr(0, data.size() / 2));
         },
         "default unit source invalid: ", kDefaultUnit},
        {"vanilla unit not JSON",
         [](const std::string& r) {
             replaceAll(r, kVanillaUnit, "\"entities\": [", "\"entities\" [");
         },
         "runtime vanilla invalid: ", kVanillaUnit},
        {"default read before vanilla",
         [](const std::string& r) {
             test::writeFile(under(r, kVanillaUnit), "{");
             test::writeFile(under(r, kDefaultUnit), "}");
         },
         "default unit source invalid: ", kDefaultUnit},
        {"vanilla unit of another name",
         [](const std::string& r) {
             replaceAll(r, kVanillaUnit, R"("name": "ice_cave_evil_urn",)",
                        R"("name": "ice_cave_evil_urn2",)");
         },
         R"(runtime vanilla structure invalid: unexpected unit name: "ice_cave_evil_urn2")"},
        {"vanilla checked before default",
         [](const std::string& r) {
             replaceAll(r, kVanillaUnit, "UnitRootComponent", "UnitRoot");
             replaceAll(r, kDefaultUnit, "UnitDefinition", "Unit");
         },
         "runtime vanilla structure invalid: UnitRootComponent not found"},
        {"default unit of another type",
         [](const std::string& r) { replaceAll(r, kDefaultUnit, "UnitDefinition", "Unit"); },
         "default data structure invalid: type must be UnitDefinition"},
        {"default unit without owned entities",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 std::erase_if(entitiesOf(u), [](const JsonValue& e) {
                     return jsonStringMember(e.asObject(), "name").starts_with("toravin_");
                 });
             });
         },
         "default data structure invalid: owned VFX templates not found"},
        {"two markers",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 JsonObject second = entityNamed(u, "toravin_velmora_marker_skull");
                 second["name"] = JsonValue::string("toravin_velmora_marker_second");
                 second["id"] = JsonValue::number(2864106100);
                 entitiesOf(u).push_back(JsonValue(second));
             });
         },
         "expected exactly 1 marker template, got 2"},
        {"six beams",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 std::erase_if(entitiesOf(u), [](const JsonValue& e) {
                     return jsonStringMember(e.asObject(), "name") == "toravin_velmora_beam_7";
                 });
             });
         },
         "expected exactly 7 beam templates, got 6"},
        {"beams play really different particles",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 vfxComponent(entityNamed(u, "toravin_velmora_beam_4"))["filename"] =
                     JsonValue::string("data/hd/vfx/colorlight/drop_light_red3.particles");
             });
         },
         "beam templates reference multiple particles"},
        {"marker without particle file",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 vfxComponent(entityNamed(u, "toravin_velmora_marker_skull")).erase("filename");
             });
         },
         "template toravin_velmora_marker_skull: VfxDefinitionComponent filename missing"},
        {"hide flag missing",
         [](const std::string& r) {
             replaceAll(r, kDefaultUnit, "\"hideAllMeshWhenInOpenedMode\": true,", "");
         },
         kDiffers},
        {"a beam before the marker",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 JsonArray& list = entitiesOf(u);
                 std::swap(list[list.size() - 8], list[list.size() - 7]);
             });
         },
         kDiffers},
        {"marker id that the vanilla unit uses",
         [](const std::string& r) { replaceAll(r, kDefaultUnit, "2864106001", "3936994662"); },
         kDiffers},
        {"vanilla number text changed",
         [](const std::string& r) { replaceAll(r, kVanillaUnit, "0.3826834", "0.38268340"); },
         kDiffers},
    };
    for (const FailCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SourceCopy copy;
        c.change(copy.root());
        std::string want = c.want;
        if (size_t at = want.find("{root}"); at != std::string::npos) {
            want.replace(at, 6, copy.root());
        }
        if (c.causeFile != nullptr) {
            Result<JsonObject> parsed = parseJSONC(readOrFail(under(copy.root(), c.causeFile)));
            ASSERT_FALSE(parsed.ok());
            want += parsed.error().message();
        }
        const auto before = test::treeListing(copy.root());
        EXPECT_ERR_TEXT(LoadAndVerifySource(copy.root()), want);
        EXPECT_EQ(test::treeListing(copy.root()), before);
    }
}

struct FaultCase {
    const char* name;
    void (*arrange)(test::FaultyFileSystem&);
    const char* want;  // "{root}" stands for the source root
    uint32_t code;     // the Windows code the error carries
};

TEST(LoadAndVerifySourceTest, FileSystemFailures) {
    const FaultCase kCases[] = {
        {"data folder cannot be queried",
         [](test::FaultyFileSystem& f) { f.failAt(FsOp::Stat, 1, kErrorAccessDenied, "\\data"); },
         "source data folder not found: {root}\\data", kErrorAccessDenied},
        {"contract file cannot be queried",
         [](test::FaultyFileSystem& f) {
             f.failAt(FsOp::Stat, 1, kErrorAccessDenied, "red2.texture");
         },
         "required source missing: data/hd/vfx/colorlight/red2.texture", kErrorAccessDenied},
        {"a folder on the way reported as a reparse point",
         [](test::FaultyFileSystem& f) { f.reportAttributes(0x410, "\\colorlight"); },
         "unsafe source path data/hd/vfx/colorlight/color_light.texture: reparse/junction path "
         "is not allowed: {root}\\data\\hd\\vfx\\colorlight",
         0},
        {"opening for the hash fails",
         [](test::FaultyFileSystem& f) {
             f.failAt(FsOp::OpenRead, 1, test::kIoDeviceError, "red2.texture");
         },
         "hash source data/hd/vfx/colorlight/red2.texture: open "
         "{root}\\data\\hd\\vfx\\colorlight\\red2.texture: injected failure",
         test::kIoDeviceError},
        {"reading for the hash fails",
         [](test::FaultyFileSystem& f) { f.failAt(FsOp::Read, 1, 23, "velmora.particles"); },
         "hash source data/hd/velmora_marker/particles/velmora.particles: read "
         "{root}\\data\\hd\\velmora_marker\\particles\\velmora.particles: injected failure",
         23},
        {"reading modinfo.json after the hash fails",
         [](test::FaultyFileSystem& f) {
             f.failAt(FsOp::OpenRead, 2, test::kIoDeviceError, "modinfo.json");
         },
         "open {root}\\modinfo.json: injected failure", test::kIoDeviceError},
        {"reading the default unit after the hash fails",
         [](test::FaultyFileSystem& f) {
             f.failAt(FsOp::OpenRead, 2, test::kIoDeviceError, "\\data\\hd\\objects");
         },
         "open {root}\\data\\hd\\objects\\destructibles\\ice_cave_evil_urn.json: injected "
         "failure",
         test::kIoDeviceError},
        {"reading the vanilla unit after the hash fails",
         [](test::FaultyFileSystem& f) {
             f.failAt(FsOp::OpenRead, 2, test::kIoDeviceError, "installer_sources");
         },
         "open "
         "{root}\\installer_sources\\vanilla\\hd\\objects\\destructibles\\ice_cave_evil_urn.json: "
         "injected failure",
         test::kIoDeviceError},
    };
    const std::string root = windowsForm(kDemoSource);
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(c.name);
        test::FaultyFileSystem faulty;
        c.arrange(faulty);
        std::string want = c.want;
        if (size_t at = want.find("{root}"); at != std::string::npos) want.replace(at, 6, root);
        ScopedFileSystem scoped(faulty);
        Result<SourceModel> model = LoadAndVerifySource(kDemoSource);
        EXPECT_ERR_TEXT(model, want);
        if (!model.ok()) {
            EXPECT_EQ(model.error().systemCode(), c.code);
        }
    }
}

// The contract files share their folders: a Check asks the system about each element of their
// paths once, and the next Check asks again, since a folder may have become a link meanwhile.
TEST(LoadAndVerifySourceTest, EachFolderIsAskedAboutOncePerCheck) {
    test::FaultyFileSystem counting;
    std::map<std::string, int> asked;
    counting.onCall = [&](FsOp op, const std::string& path) {
        if (op == FsOp::Attributes) ++asked[path];
    };
    ScopedFileSystem scoped(counting);
    const std::string root = windowsForm(kDemoSource);
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        asked.clear();
        ASSERT_OK(LoadAndVerifySource(kDemoSource));
        EXPECT_EQ(asked[root], 1);
        EXPECT_EQ(asked[root + "\\data\\hd\\vfx\\colorlight"], 1);
        EXPECT_EQ(asked[root + "\\modinfo.json"], 1);
        for (const auto& [path, times] : asked) {
            SCOPED_TRACE(path);
            EXPECT_EQ(times, 1);
        }
    }
}

struct PassCase {
    const char* name;
    void (*change)(const std::string& root);
    const char* wantMarker;
    const char* wantBeam;
};

TEST(LoadAndVerifySourceTest, AcceptedVariations) {
    const PassCase kCases[] = {
        {"beam particle spelt with capitals once and with backslashes once",
         [](const std::string& r) {
             editDefault(r, [](JsonObject& u) {
                 vfxComponent(entityNamed(u, "toravin_velmora_beam_1"))["filename"] =
                     JsonValue::string("Data/HD/VFX/ColorLight/Drop_Light_Red2.particles");
                 vfxComponent(entityNamed(u, "toravin_velmora_beam_5"))["filename"] =
                     JsonValue::string("data\\hd\\vfx\\colorlight\\drop_light_red2.particles");
                 // The patch adds the dependency in the first beam's spelling.
                 for (JsonValue& d : u.at("dependencies").asObject().at("particles").asArray()) {
                     JsonValue& path = d.asObject().at("path");
                     if (path.text() == ExpectedBeamParticle) {
                         path =
                             JsonValue::string("Data/HD/VFX/ColorLight/Drop_Light_Red2.particles");
                     }
                 }
             });
         },
         "data/hd/velmora_marker/particles/velmora.particles",
         "Data/HD/VFX/ColorLight/Drop_Light_Red2.particles"},
        {"marker particle with backslashes and capitals, its dependency written the same",
         [](const std::string& r) {
             replaceAll(r, kDefaultUnit, "data/hd/velmora_marker/particles/velmora.particles",
                        "Data\\\\HD\\\\Velmora_Marker\\\\Particles\\\\Velmora.Particles");
         },
         "Data\\HD\\Velmora_Marker\\Particles\\Velmora.Particles",
         "data/hd/vfx/colorlight/drop_light_red2.particles"},
        {"default with member order, white space, comments and trailing commas changed",
         rewriteDefaultLoosely, "data/hd/velmora_marker/particles/velmora.particles",
         "data/hd/vfx/colorlight/drop_light_red2.particles"},
        {"modinfo with comments, other members and surrounding blanks",
         [](const std::string& r) {
             test::writeFile(under(r, "modinfo.json"),
                             "// mod\n{\"savepath\": \" T/ \", \"name\": \"\u3000토라빈 \", "
                             "\"extra\": [1,],}\n");
         },
         "data/hd/velmora_marker/particles/velmora.particles",
         "data/hd/vfx/colorlight/drop_light_red2.particles"},
    };
    for (const PassCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SourceCopy copy;
        c.change(copy.root());
        const auto before = test::treeListing(copy.root());
        Result<SourceModel> model = LoadAndVerifySource(copy.root());
        ASSERT_OK(model);
        EXPECT_EQ(test::treeListing(copy.root()), before);
        EXPECT_EQ(model->MarkerParticlePath, c.wantMarker);
        EXPECT_EQ(model->BeamParticlePath, c.wantBeam);
        EXPECT_EQ(model->Fingerprint, expectedFingerprint(copy.root()));
    }
}

TEST(RecheckSourceFingerprintTest, OneChangedByteInAnyContractFile) {
    for (const std::string& rel : kContractPaths) {
        SCOPED_TRACE(rel);
        SourceCopy copy;
        Result<SourceModel> model = LoadAndVerifySource(copy.root());
        ASSERT_OK(model);
        EXPECT_OK(RecheckSourceFingerprint(*model));

        touch(under(copy.root(), rel));
        EXPECT_OK(RecheckSourceFingerprint(*model)) << "a new time alone is no change";

        changeOneByte(under(copy.root(), rel));
        ASSERT_OK(LoadAndVerifySource(copy.root())) << "the change keeps the source valid";
        const auto before = test::treeListing(copy.root());
        EXPECT_ERR_TEXT(RecheckSourceFingerprint(*model), kChanged);
        EXPECT_EQ(test::treeListing(copy.root()), before);
    }
}

TEST(RecheckSourceFingerprintTest, FailedCheckPassesThrough) {
    SourceCopy copy;
    Result<SourceModel> model = LoadAndVerifySource(copy.root());
    ASSERT_OK(model);
    test::removeTree(under(copy.root(), "data/hd/vfx/colorlight/red2.texture"));
    EXPECT_ERR_TEXT(RecheckSourceFingerprint(*model),
                    "required source missing: data/hd/vfx/colorlight/red2.texture");
}

}  // namespace
}  // namespace trv
