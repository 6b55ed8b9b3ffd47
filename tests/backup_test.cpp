/*
 * Checks the manifest's JSON form, the list of paths a plan touches, the refusal of entries that
 * name one file twice, and the text of a backup's label. Most tests start from one sample manifest
 * and change the fields they need; its encoding is spelled out byte by byte next to it, so the two
 * must be changed together. The ManifestKeys fixture installs a memory file system and a fixed
 * clock, which lets validation and a whole restore run against a mod folder and a backup store
 * held in memory. Tables of named cases cover the decoder and the duplicate check.
 */
#include "backup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "constants.h"
#include "fs.h"
#include "operations.h"
#include "sha256.h"
#include "support/fixed_clock.h"
#include "support/memory_fs.h"
#include "test_util.h"

namespace trv {
namespace {

using namespace std::string_literals;

// Has the length of a SHA-256 in hex, 64 digits, but belongs to no file. Tests here that validate
// a copy compute their own value with sha256Bytes.
const std::string kUrnHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Holds one entry for a file that existed and one for a file that did not, so both shapes of entry
// pass through the encoder and decoder. It returns by value, so a test may alter its manifest
// without affecting the others.
BackupManifest sampleManifest() {
    BackupManifest m;
    m.Version = 1;
    // Comes from the constants header, while the expected JSON spells the same value as a literal.
    // A change of the constant therefore fails the encoding test instead of slipping into the file
    // format.
    m.InstallerFamilyID = std::string(InstallerFamily);
    m.App = std::string(InstallerName);
    m.AppVersion = "1.0.1";
    m.ModName = std::string(ModDisplayName);
    m.ModVersion = "1.0.1";
    m.Kind = "BeforeInstall";
    m.CreatedAt = "2025-03-04T21:07:09+09:00";
    m.DataRoot = "C:\\Games\\D2R\\mods\\R&D\\R&D.mpq\\data";
    m.MPQRoot = "C:\\Games\\D2R\\mods\\R&D\\R&D.mpq";
    m.TargetMode = "mod";
    m.NeverDeleteAutomatically = true;
    // The second entry has neither hash nor copy. In the JSON its empty hash is still written as
    // "sha256": "", while its empty backupFile is left out altogether.
    m.Entries = {
        {"data", "hd/objects/destructibles/ice_cave_evil_urn.json", true, 1234, kUrnHash,
         "files/data/hd/objects/destructibles/ice_cave_evil_urn.json"},
        {"mpq", "modinfo.json", false, 0, "", ""},
    };
    return m;
}

// The manifest above as the file holds it: keys in record order, the escapes of the output
// form, Korean as it is, one final line feed.
const std::string kSampleManifestText =
    "{\n"
    "  \"version\": 1,\n"
    "  \"installerFamilyId\": \"toravin.d2r.velmora-marker\",\n"
    "  \"app\": \"Toravin - Velmora 표식 자동 인스톨러\",\n"
    "  \"appVersion\": \"1.0.1\",\n"
    "  \"modName\": \"Toravin - Velmora 표식\",\n"
    "  \"modVersion\": \"1.0.1\",\n"
    "  \"kind\": \"BeforeInstall\",\n"
    "  \"createdAt\": \"2025-03-04T21:07:09+09:00\",\n"
    "  \"dataRoot\": \"C:\\\\Games\\\\D2R\\\\mods\\\\R\\u0026D\\\\R\\u0026D.mpq\\\\data\",\n"
    "  \"mpqRoot\": \"C:\\\\Games\\\\D2R\\\\mods\\\\R\\u0026D\\\\R\\u0026D.mpq\",\n"
    "  \"targetMode\": \"mod\",\n"
    "  \"neverDeleteAutomatically\": true,\n"
    "  \"entries\": [\n"
    "    {\n"
    "      \"scope\": \"data\",\n"
    "      \"relativePath\": \"hd/objects/destructibles/ice_cave_evil_urn.json\",\n"
    "      \"existed\": true,\n"
    "      \"size\": 1234,\n"
    "      \"sha256\": \"" +
    kUrnHash +
    "\",\n"
    "      \"backupFile\": \"files/data/hd/objects/destructibles/ice_cave_evil_urn.json\"\n"
    "    },\n"
    "    {\n"
    "      \"scope\": \"mpq\",\n"
    "      \"relativePath\": \"modinfo.json\",\n"
    "      \"existed\": false,\n"
    "      \"size\": 0,\n"
    "      \"sha256\": \"\"\n"
    "    }\n"
    "  ]\n"
    "}\n";

// Compares the whole text, so a changed key order, indentation, escape or final line feed fails,
// as does writing backupFile for the entry that has none.
TEST(Manifest, EncodesInRecordOrder) {
    auto encoded = encodeManifest(sampleManifest());
    ASSERT_OK(encoded);
    EXPECT_EQ(*encoded, kSampleManifestText);
}

// An empty list is written as null, not as []. The decoder takes null back as an empty list, which
// is what lets a manifest without entries survive a round trip.
TEST(Manifest, NoEntriesIsNull) {
    BackupManifest m = sampleManifest();
    m.Entries.clear();
    auto encoded = encodeManifest(m);
    ASSERT_OK(encoded);
    EXPECT_TRUE(
        encoded->ends_with("  \"neverDeleteAutomatically\": true,\n  \"entries\": null\n}\n"))
        << *encoded;
}

// Whatever the encoder writes, the decoder must read back as an equal record. The three inputs are
// the sample, a default-constructed manifest and one with values at the edges.
TEST(Manifest, RoundTrips) {
    BackupManifest empty;
    BackupManifest odd = sampleManifest();
    // The lowest 64-bit value is built by subtraction because 9223372036854775808 does not fit a
    // signed 64-bit literal, and the minus sign would be applied only after the literal.
    odd.Version = -9223372036854775807 - 1;
    odd.Entries[0].Size = 9223372036854775807;
    // Mixes HTML signs, a quote, a backslash, a tab, the line separator U+2028 and Korean, so that
    // both escaped and plain characters have to come back unchanged.
    odd.App = "<&>\"\\\t\u2028 표";
    odd.NeverDeleteAutomatically = false;
    for (const BackupManifest& m : {sampleManifest(), empty, odd}) {
        auto encoded = encodeManifest(m);
        ASSERT_OK(encoded);
        auto decoded = decodeManifest(*encoded);
        ASSERT_OK(decoded);
        EXPECT_EQ(*decoded, m) << *encoded;
    }
}

// Pins what the decoder tolerates and what it refuses. Keys match without regard to letter case,
// the last of several equal keys wins, null resets a field to its default, and unknown members are
// skipped. Wrong types, fractions, exponents, numbers beyond 64 bits, text after the object and a
// root that is no object are errors.
TEST(Manifest, DecodingRules) {
    struct Case {
        const char* name;
        std::string json;
        std::string error;  // empty: decodes
        // Is called without a null test, so each case with an empty error must supply one; calling
        // an empty std::function throws.
        std::function<void(const BackupManifest&)> check = nullptr;
    };
    // Offsets in the errors count bytes from zero: in {"version":1} x the closing brace is byte
    // 12, the space 13 and the refused x 14. Errors inside a list carry the index, as in
    // entries[1], and use the field's own spelling even where the key was written ExIsTeD.
    const Case kCases[] = {
        {"exact keys", R"({"dataRoot":"A","version":1})", "",
         [](const BackupManifest& m) {
             EXPECT_EQ(m.DataRoot, "A");
             EXPECT_EQ(m.Version, 1);
         }},
        {"keys that differ in letter case",
         R"({"DATAROOT":"A","Version":1,"ENTRIES":[{"Scope":"data"}]})", "",
         [](const BackupManifest& m) {
             EXPECT_EQ(m.DataRoot, "A");
             EXPECT_EQ(m.Version, 1);
             // Leaves this lambda if the list is empty, so that the next line does not index past
             // its end.
             ASSERT_EQ(m.Entries.size(), 1u);
             EXPECT_EQ(m.Entries[0].Scope, "data");
         }},
        {"Kelvin sign folds to k", "{\"\u212Aind\":\"BeforeRestore\"}", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.Kind, "BeforeRestore"); }},
        {"later duplicate wins over an exact key", R"({"dataRoot":"B","DataRoot":"A"})", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.DataRoot, "A"); }},
        {"later exact key wins", R"({"DataRoot":"A","dataRoot":"B"})", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.DataRoot, "B"); }},
        {"later duplicate inside an entry wins", R"({"entries":[{"size":1,"size":2}]})", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.Entries.at(0).Size, 2); }},
        {"null empties every kind of field",
         R"({"dataRoot":"B","dataRoot":null,"version":1,"version":null,)"
         R"("neverDeleteAutomatically":true,"neverDeleteAutomatically":null,)"
         R"("entries":[{}],"entries":null})",
         "", [](const BackupManifest& m) { EXPECT_EQ(m, BackupManifest{}); }},
        {"null entry is an empty entry", R"({"entries":[null]})", "",
         [](const BackupManifest& m) {
             // A null in the list still counts as an element: it yields one default entry and is
             // not dropped.
             ASSERT_EQ(m.Entries.size(), 1u);
             EXPECT_EQ(m.Entries[0], BackupManifestEntry{});
         }},
        {"unknown members of any type are ignored",
         R"({"note":[1,{"x":null}],"version":1,"entries":[{"extra":1.5e3}]})", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.Entries.size(), 1u); }},
        {"white space around the object", " \r\n\t{\"version\":1}\n\n", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.Version, 1); }},
        {"extreme whole numbers",
         R"({"version":-9223372036854775808,"entries":[{"size":9223372036854775807}]})", "",
         [](const BackupManifest& m) {
             EXPECT_EQ(m.Version, INT64_MIN);
             EXPECT_EQ(m.Entries.at(0).Size, INT64_MAX);
         }},
        {"minus zero", R"({"version":-0})", "",
         [](const BackupManifest& m) { EXPECT_EQ(m.Version, 0); }},

        {"text for a number", R"({"version":"1"})",
         "manifest field version holds a string, want a number"},
        {"number for a text", R"({"dataRoot":1})",
         "manifest field dataRoot holds a number, want a string"},
        {"text for a boolean", R"({"neverDeleteAutomatically":"true"})",
         "manifest field neverDeleteAutomatically holds a string, want a boolean"},
        {"boolean for a number", R"({"entries":[{"size":true}]})",
         "manifest field entries[0].size holds a boolean, want a number"},
        {"object for entries", R"({"entries":{}})",
         "manifest field entries holds an object, want an array"},
        {"number for an entry", R"({"entries":[{},7]})",
         "manifest field entries[1] holds a number, want an object"},
        {"error names the field, not the key as written", R"({"entries":[{"ExIsTeD":"yes"}]})",
         "manifest field entries[0].existed holds a string, want a boolean"},
        {"fraction", R"({"version":1.0})", "manifest field version is not a whole number: 1.0"},
        {"exponent", R"({"entries":[{"size":1e3}]})",
         "manifest field entries[0].size is not a whole number: 1e3"},
        {"above the 64-bit range", R"({"entries":[{"size":9223372036854775808}]})",
         "manifest field entries[0].size is out of range: 9223372036854775808"},
        {"below the 64-bit range", R"({"version":-9223372036854775809})",
         "manifest field version is out of range: -9223372036854775809"},
        {"trailing text", "{\"version\":1} x",
         "manifest is not valid JSON: invalid character 'x' after top-level value at offset 14"},
        {"second value", "{}{}",
         "manifest is not valid JSON: invalid character '{' after top-level value at offset 2"},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\":1}",
         "manifest is not valid JSON: invalid character '\\xef' looking for beginning of value "
         "at offset 0"},
        {"comment", "{\"version\":1} // x",
         "manifest is not valid JSON: invalid character '/' after top-level value at offset 14"},
        {"cut short", "{\"version\":1", "manifest is not valid JSON: unexpected end of JSON input"},
        {"array root", "[]", "manifest holds an array, not an object"},
        {"null root", "null", "manifest holds null, not an object"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto m = decodeManifest(c.json);
        // An empty error text selects the accepting branch, so a case that should fail must state
        // its full message.
        if (c.error.empty()) {
            ASSERT_OK(m);
            c.check(*m);
        } else {
            EXPECT_ERR_TEXT(m, c.error);
        }
    }
}

TEST(PlanAffectedSpecs, EachPathOnceSortedByScopeAndPath) {
    InstallPlan plan;
    plan.Writes = {
        {"mpq", "modinfo.json", "x", 0644},
        {"data", "hd\\b.json", "x", 0644},
        {"data", "hd/a.json", "x", 0644},
    };
    plan.Deletes = {
        {"data", "hd/b.json"},  // the write above in its other form
        {"data", "hd/a.json"},  // written and deleted
        {"data", "Hd/a.json"},
    };
    std::vector<std::string> keys;
    // The entries come back with scope and path alone; existence, size and hash are still at their
    // defaults, to be found out when a backup is made.
    for (const SnapshotEntry& e : planAffectedSpecs(plan)) {
        EXPECT_FALSE(e.Exists);
        EXPECT_EQ(e.Size, 0);
        EXPECT_EQ(e.SHA256, "");
        keys.push_back(e.Scope + ":" + e.RelPath);
    }
    // Order is by scope, then by the bytes of the path, which puts the capital H of Hd before the
    // small h of hd.
    EXPECT_EQ(keys, (std::vector<std::string>{"data:Hd/a.json", "data:hd/a.json", "data:hd/b.json",
                                              "mpq:modinfo.json"}));
    EXPECT_TRUE(planAffectedSpecs(InstallPlan{}).empty());
}

// A mod folder and a backup of its data file hd/a.json, in memory. The file holds "after"; the
// backup's copy of it holds "before".
class ManifestKeys : public ::testing::Test {
protected:
    // The clock stands at 21:08:00, 51 seconds after the sample's creation time, with an offset of
    // 540 minutes, that is +09:00.
    ManifestKeys() : clock_({2025, 3, 4, 21, 8, 0, 540}), scopedClock_(clock_), scopedFs_(memory_) {
        memory_.addFile(kData + "\\hd\\a.json", "after");
        memory_.addFile(kMpq + "\\modinfo.json", "{\"name\":\"MyMod\"}");
        memory_.addFile(kFolder + "\\" + std::string(BackupCompleteMarker), "complete");
        memory_.addFile(kFolder + "\\files\\data\\hd\\a.json", "before");
    }

    /// The backup's manifest: hd/a.json as it was, then `more`.
    void writeManifest(const std::vector<BackupManifestEntry>& more) {
        // The roots are replaced by the fixture's own folders, so that the manifest describes the
        // mod that the restore is asked to change.
        BackupManifest m = sampleManifest();
        m.DataRoot = kData;
        m.MPQRoot = kMpq;
        // Size 6 and the hash match the stored copy "before", so the check of the copy passes and
        // a refusal can come only from the entries in `more`.
        m.Entries = {{"data", "hd/a.json", true, 6, sha256Bytes("before"), "files/data/hd/a.json"}};
        m.Entries.insert(m.Entries.end(), more.begin(), more.end());
        auto encoded = encodeManifest(m);
        // Leaves this helper alone, not the calling test, which goes on with the failure recorded.
        ASSERT_OK(encoded);
        memory_.addFile(kFolder + "\\" + std::string(ManifestFileName), *encoded);
    }

    const std::string kExeDir = "C:\\설치기";
    const std::string kStore = kExeDir + "\\backups";
    const std::string kFolder = kStore + "\\20250304_210709_BeforeInstall";
    const std::string kMod = "C:\\게임\\mods\\MyMod";
    const std::string kMpq = kMod + "\\MyMod.mpq";
    const std::string kData = kMpq + "\\data";
    // Order of declaration matters from here on: each scoped object is built after the clock or
    // file system it is given, and destroyed before it.
    test::FixedClock clock_;
    ScopedClock scopedClock_;
    test::MemoryFileSystem memory_;
    ScopedFileSystem scopedFs_;
};

// Windows names one file by every form of its path that normalises to the same segments and
// compares equal without regard to case. Two entries naming one file are refused, in the
// validation and so in a restore before it writes anything: it would otherwise write the file
// back from the first entry and delete it for the second.
TEST_F(ManifestKeys, EntriesThatNameOneFileAreRefusedBeforeARestoreWrites) {
    struct Case {
        const char* name;
        std::vector<BackupManifestEntry> more;  // after data:hd/a.json, which existed
        std::string error;                      // "" when accepted
    };
    // Describes a file that was not there at backup time, which a restore puts right by deleting
    // it. Paired with hd/a.json, which existed, it would ask for one file to be both written back
    // and deleted.
    auto absent = [](std::string scope, std::string rel) {
        return BackupManifestEntry{std::move(scope), std::move(rel), false, 0, "", ""};
    };
    // The message quotes the later entry as it was written, not its normalised form. In the case
    // beyond ASCII neither path is hd/a.json: the two added entries clash with each other, the
    // final sigma and the capital one counting as the same letter.
    const Case kCases[] = {
        {"letter case", {absent("data", "HD/A.JSON")}, "duplicate manifest entry: data:HD/A.JSON"},
        {"doubled slash",
         {absent("data", "hd//a.json")},
         "duplicate manifest entry: data:hd//a.json"},
        {"dot segment",
         {absent("data", "hd/./a.json")},
         "duplicate manifest entry: data:hd/./a.json"},
        {"leading space",
         {absent("data", " hd/a.json")},
         "duplicate manifest entry: data: hd/a.json"},
        {"backslash", {absent("data", "hd\\a.json")}, "duplicate manifest entry: data:hd\\a.json"},
        {"both with a copy",
         {{"data", "Hd/A.json", true, 6, sha256Bytes("before"), "files/data/hd/a.json"}},
         "duplicate manifest entry: data:Hd/A.json"},
        {"letter case beyond ASCII",
         {absent("data", "hd/été_ς.json"), absent("data", "HD/ÉTÉ_Σ.json")},
         "duplicate manifest entry: data:HD/ÉTÉ_Σ.json"},
        {"same path in the other scope", {absent("mpq", "hd/a.json")}, ""},
        {"other names", {absent("data", "hd/a.json.bak"), absent("data", "hd2/a.json")}, ""},
    };
    // Taken before there is a manifest. Each case starts again from this state, since an accepted
    // one changes the mod's file.
    const auto prepared = memory_.state();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        memory_.setState(prepared);
        writeManifest(c.more);
        const auto targetBefore = memory_.files(kMod);
        const auto storeBefore = memory_.files(kStore);

        auto info = LoadAndValidateBackup(kFolder, true);
        std::vector<std::string> targetWrites;
        // Notes each write under the mod folder as it happens. A file that was changed and then
        // put back would look untouched in the comparison at the end, but would show here.
        memory_.onWrite = [&](FsOp op, const std::string& path) {
            if (test::MemoryFileSystem::key(path).starts_with(test::MemoryFileSystem::key(kMod))) {
                targetWrites.push_back(std::string(fsOpName(op)) + " " + path);
            }
        };
        // Runs the body directly in place of a real lock, so no mutex is involved.
        auto lock = [](const std::string&, const std::function<Status()>& body) { return body(); };
        // Only the folder is filled in. The restore has no validation result to lean on and must
        // find the bad manifest itself.
        BackupInfo listed;
        listed.Folder = kFolder;
        restoreDonePayload restored = runRestore(kExeDir, listed, kMod, lock);
        // The hook refers to variables of this loop pass, so it is removed before they go out of
        // scope.
        memory_.onWrite = nullptr;

        if (c.error.empty()) {
            EXPECT_OK(info);
            EXPECT_OK(restored.Err);
            EXPECT_EQ(memory_.files(kMod).at("MyMod.mpq\\data\\hd\\a.json"), "before");
            continue;
        }
        EXPECT_ERR_TEXT(info, c.error);
        EXPECT_ERR_TEXT(restored.Err, c.error);
        // Empty because the refusal comes before the restore backs up the current state; the
        // unchanged store below confirms that no such backup was left.
        EXPECT_EQ(restored.BeforeRestore, "");
        EXPECT_EQ(targetWrites, std::vector<std::string>{});
        EXPECT_EQ(memory_.files(kMod), targetBefore);
        EXPECT_EQ(memory_.files(kStore), storeBefore);
    }
}

// The label joins the last part of the folder path, the mod version and the data root with " | ".
// The counter _01 stays in it, so backups made within one second can be told apart.
TEST(BackupLabel, FolderNameModVersionAndDataRoot) {
    BackupManifest m = sampleManifest();
    EXPECT_EQ(
        backupLabel("C:\\tools\\backups\\20250304_210709_BeforeInstall_01", m),
        "20250304_210709_BeforeInstall_01 | 1.0.1 | C:\\Games\\D2R\\mods\\R&D\\R&D.mpq\\data");
}

}  // namespace
}  // namespace trv
