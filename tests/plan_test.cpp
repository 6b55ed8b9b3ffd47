#include "plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonc.h"
#include "operations.h"
#include "test_util.h"

namespace trv {
namespace {

PlannedWrite write(std::string scope, std::string rel, std::string data = "x") {
    return PlannedWrite{std::move(scope), std::move(rel), std::move(data), PlannedWriteMode};
}

TEST(ValidatePlan, RefusesEmptyWritesBadPathsAndDuplicates) {
    struct Case {
        const char* name;
        std::vector<PlannedWrite> writes;
        std::vector<PlannedDelete> deletes;
        std::string want;
    };
    const Case kCases[] = {
        {"zero-byte write",
         {write("data", "hd/a.json", "")},
         {},
         "planned zero-byte write: hd/a.json"},
        {"traversal", {write("data", "a/../b")}, {}, "path traversal is not allowed: a/../b"},
        {"absolute delete", {}, {{"data", "/a"}}, "absolute path is not allowed: /a"},
        {"write twice",
         {write("data", "a/b"), write("data", "a/b")},
         {},
         "duplicate plan path data:a/b (write and write)"},
        {"backslash equals slash",
         {write("data", "a/b")},
         {{"data", "a\\b"}},
         "duplicate plan path data:a/b (write and delete)"},
        {"delete twice",
         {},
         {{"mpq", "m.json"}, {"mpq", "m.json"}},
         "duplicate plan path mpq:m.json (delete and delete)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InstallPlan plan;
        plan.Writes = c.writes;
        plan.Deletes = c.deletes;
        EXPECT_ERR_TEXT(validatePlan(plan), c.want);
    }
}

TEST(ValidatePlan, KeysAreCaseSensitiveAndWritesComeBackSorted) {
    InstallPlan plan;
    plan.Writes = {write("mpq", "modinfo.json"), write("data", "hd/z.texture"),
                   write("data", "HD/a.json"), write("data", "hd/a.json")};
    plan.Deletes = {{"data", "hd/y"}, {"data", "hd/b"}};
    ASSERT_OK(validatePlan(plan));
    std::vector<std::string> order;
    for (const PlannedWrite& w : plan.Writes) order.push_back(w.Scope + ":" + w.RelPath);
    EXPECT_EQ(order, (std::vector<std::string>{"data:HD/a.json", "data:hd/a.json",
                                               "data:hd/z.texture", "mpq:modinfo.json"}));
    EXPECT_EQ(plan.Deletes[0].RelPath, "hd/y");  // deletes keep their order
}

// The window asks about a plan without its bytes: the same question, no byte copied.
TEST(PlanWithoutBytes, AsksTheSameQuestion) {
    InstallPlan plan;
    plan.Target.DataRoot = "C:\\Games\\mods\\M\\M.mpq\\data";
    plan.Options = ContractDefaultOptions;
    plan.Writes = {write("data", "hd/a.json", std::string(3 << 20, 'a')),
                   write("mpq", "modinfo.json", "{}")};
    plan.Writes[1].Mode = 0600;
    plan.Deletes = {{"data", "hd/y"}};
    const InstallPlan shown = planWithoutBytes(plan);
    EXPECT_EQ(installSummary(shown), installSummary(plan));
    ASSERT_EQ(shown.Writes.size(), plan.Writes.size());
    for (size_t i = 0; i < shown.Writes.size(); ++i) {
        EXPECT_EQ(shown.Writes[i].Scope, plan.Writes[i].Scope);
        EXPECT_EQ(shown.Writes[i].RelPath, plan.Writes[i].RelPath);
        EXPECT_EQ(shown.Writes[i].Mode, plan.Writes[i].Mode);
        EXPECT_TRUE(shown.Writes[i].Data.empty());
    }
    EXPECT_EQ(shown.Deletes, plan.Deletes);
}

TEST(ScopeRoot, OnlyTheTwoExactScopes) {
    Target t;
    t.MPQRoot = "C:\\m\\m.mpq";
    t.DataRoot = "C:\\m\\m.mpq\\data";
    EXPECT_EQ(scopeRoot(t, "data").value(), t.DataRoot);
    EXPECT_EQ(scopeRoot(t, "mpq").value(), t.MPQRoot);
    EXPECT_ERR_TEXT(scopeRoot(t, "Data"), "unknown scope: Data");
    EXPECT_ERR_TEXT(scopeRoot(t, "MPQ"), "unknown scope: MPQ");
    EXPECT_ERR_TEXT(scopeRoot(t, ""), "unknown scope: ");
}

TEST(SemanticJSONChanged, FormDoesNotMatterNumberTextsDo) {
    auto a = parseJSONC("{\"b\": [1.0, {\"x\": true}], \"a\": \"t\"}");
    auto sameInOtherForm = parseJSONC("// comment\n{ \"a\":\"t\",\n\"b\":[1.0,{\"x\":true,},],}");
    auto otherNumberText = parseJSONC("{\"a\": \"t\", \"b\": [1, {\"x\": true}]}");
    ASSERT_OK(a);
    ASSERT_OK(sameInOtherForm);
    ASSERT_OK(otherNumberText);
    EXPECT_FALSE(semanticJSONChanged(*a, *sameInOtherForm).value());
    EXPECT_TRUE(semanticJSONChanged(*a, *otherNumberText).value());
}

}  // namespace
}  // namespace trv
