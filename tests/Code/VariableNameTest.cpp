// Variable ids and names, the built-in variable table and its lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "Code/Code_Variable.h"
#include "Code/Variable_Table.h"
#include "Platform/MurmurHash3.h"
#include "Platform/StrHashMap.h"
#include "support/TimeLimit.h"

namespace {

// prefix + number (appending avoids a false -Wrestrict of GCC 12 on operator+).
std::string Numbered(const char* prefix, int n)
{
    std::string s(prefix);
    s.append(std::to_string(n));
    return s;
}

class VariableNames : public testing::Test {
protected:
    void SetUp() override
    {
        BuiltinVariable_Free();
        Variable_BuiltIn_Init();
        InitVariableNameTables(4, 4);
    }
    void TearDown() override
    {
        CodeVariable_ReleaseArrays();
        BuiltinVariable_Free();
    }
};

TEST_F(VariableNames, RegisteredSlotsByScope)
{
    BuiltinVariable_Add("x", nullptr, nullptr);
    EXPECT_EQ(RegisterVariableName("score", -1, 0), 100000);
    EXPECT_EQ(RegisterVariableName("hiscore", -5, 1), 100001);
    EXPECT_EQ(RegisterVariableName("count", -16, 9), 100009);  // past the array: map only
    EXPECT_EQ(RegisterVariableName("i", -7, 0), 100000);       // locals store no name
    EXPECT_EQ(RegisterVariableName("x", -6, -6), 0);           // a known built-in
    EXPECT_EQ(RegisterVariableName("score", -6, -6), 100000);  // a user variable registered before
    // Two different unknown built-in references share one id.
    EXPECT_EQ(RegisterVariableName("mystery_a", -6, -6), 999994);
    EXPECT_EQ(RegisterVariableName("mystery_b", -6, -6), 999994);
    EXPECT_STREQ(VariableName(100000), "score");
    EXPECT_STREQ(VariableName(100001), "hiscore");
    EXPECT_STREQ(VariableName(100009), "count");
    EXPECT_STREQ(VariableName(0), "x");
    EXPECT_STREQ(VariableName(5), "<unknown built-in variable>");
    EXPECT_STREQ(VariableName(123456), "<unknown variable>");
    // The same name under a later slot: the map keeps the later id.
    EXPECT_EQ(RegisterVariableName("score", -1, 3), 100003);
    EXPECT_EQ(LookupVariableSlot("score"), 100003);
}

TEST_F(VariableNames, RunTimeNamesFillHolesThenAppend)
{
    RegisterVariableName("a", -1, 0);
    RegisterVariableName("c", -1, 2);
    EXPECT_EQ(FindOrAddVariableSlot("b"), 100001);  // the hole at slot 1
    EXPECT_EQ(FindOrAddVariableSlot("d"), 100003);
    EXPECT_EQ(FindOrAddVariableSlot("e"), 100004);  // the array grows past its 4 entries
    EXPECT_EQ(FindOrAddVariableSlot("b"), 100001);
    EXPECT_STREQ(VariableName(100004), "e");
    EXPECT_EQ(LookupVariableSlot("nope"), -1);
    // A later registration inside the grown array leaves a hole below it.
    EXPECT_EQ(RegisterVariableName("g", -1, 6), 100006);
    EXPECT_EQ(FindOrAddVariableSlot("f"), 100005);
    EXPECT_EQ(FindOrAddVariableSlot("h"), 100007);
    EXPECT_STREQ(VariableName(100006), "g");
}

TEST_F(VariableNames, ManyRunTimeNamesTakeLinearTime)
{
    // Every member name of a parsed document becomes a variable. Each new
    // name used to search all slots for a free one: 400,000 took minutes.
    constexpr int kNames = 400000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kNames; ++i) ASSERT_EQ(FindOrAddVariableSlot(Numbered("k", i).c_str()), 100000 + i);
    EXPECT_LT(std::chrono::steady_clock::now() - start, runtest::TimeLimit(20000));
    EXPECT_EQ(VariableName(100000 + kNames - 1), Numbered("k", kNames - 1));
    EXPECT_EQ(FindOrAddVariableSlot("k17"), 100017);
    EXPECT_EQ(LookupVariableSlot("k399999"), 100000 + kNames - 1);
}

TEST_F(VariableNames, ABatchOfLookUpsFindsWhatEachLookUpFinds)
{
    // Enough names for the map to grow several times while the batch's
    // look-ups run ahead of each other, and names it must not find.
    for (int i = 0; i < 3000; i += 2) FindOrAddVariableSlot(Numbered("n", i).c_str());
    FindOrAddVariableSlot("");
    BuiltinVariable_Add("x", nullptr, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back(Numbered("n", i));
    names.insert(names.begin() + 7, "");
    names.insert(names.begin() + 11, "x");
    std::vector<const char*> texts;
    std::vector<uint32_t> lengths;
    for (const std::string& n : names) {
        texts.push_back(n.c_str());
        lengths.push_back(static_cast<uint32_t>(n.size()));
    }
    for (size_t count : {size_t{0}, size_t{5}, names.size()}) {
        std::vector<int32_t> ids(count + 1, 12345);
        const size_t unknown = LookupVariableSlots(texts.data(), lengths.data(), count, ids.data());
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(ids[i], LookupVariableSlot(texts[i])) << names[i];
        EXPECT_EQ(unknown, size_t(std::count(ids.begin(), ids.begin() + count, -1)));
        EXPECT_EQ(ids[count], 12345) << "nothing past the count is written";
    }
    EXPECT_EQ(LookupVariableSlot("n3"), -1);
    EXPECT_GE(LookupVariableSlot("n2998"), 100000);
}

// Registering a batch gives every name the id that registering the names one
// at a time in the same order gives: new names in batch order, known names
// and built-ins kept; the look-up hands its hashes on.
TEST_F(VariableNames, ABatchOfAddsGivesTheIdsOfAddsOneByOne)
{
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) names.push_back(Numbered("b", (i * 7919) % 2000));
    names.insert(names.begin() + 3, "x");
    names.insert(names.begin() + 9, "");
    BuiltinVariable_Add("x", nullptr, nullptr);
    const auto prepare = [] {
        InitVariableNameTables(4, 4);
        for (int i = 0; i < 2000; i += 3) FindOrAddVariableSlot(Numbered("b", i).c_str());
    };
    prepare();
    std::vector<int32_t> oneByOne;
    for (const std::string& n : names) oneByOne.push_back(FindOrAddVariableSlot(n.c_str()));

    prepare();
    std::vector<const char*> texts;
    std::vector<uint32_t> lengths;
    for (const std::string& n : names) {
        texts.push_back(n.c_str());
        lengths.push_back(static_cast<uint32_t>(n.size()));
    }
    const size_t n = texts.size();
    std::vector<int32_t> hashes(n);
    std::vector<int32_t> ids(n + 1, 12345);
    LookupVariableSlots(texts.data(), lengths.data(), n, ids.data(), hashes.data());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(hashes[i], StrHashMap::HashOf(texts[i])) << texts[i];
    AddDistinctVariableSlots(texts.data(), lengths.data(), n, ids.data(), hashes.data());
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(ids[i], oneByOne[i]) << names[i];
        EXPECT_EQ(LookupVariableSlot(texts[i]), names[i] == "x" ? -1 : oneByOne[i]) << names[i];
    }
    EXPECT_EQ(ids[n], 12345) << "nothing past the count is written";
    EXPECT_EQ(VariableName(oneByOne[n - 1]), names.back());
}

// A name is followed from the slot before it only where the map gives it
// that slot: never across a registration that gave the name another id, a
// built-in, the last slot, or a name that merely starts the same.
TEST_F(VariableNames, FollowingASlotGivesWhatTheMapGives)
{
    BuiltinVariable_Add("x", nullptr, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back(Numbered("f", i));
    std::vector<int32_t> ids;
    for (const std::string& n : names) ids.push_back(FindOrAddVariableSlot(n.c_str()));
    int32_t id = -1;
    ASSERT_TRUE(VariableSlotFollows(ids[3], "f4", 2, &id));
    EXPECT_EQ(id, ids[4]);
    EXPECT_FALSE(VariableSlotFollows(ids[3], "f5", 2, &id));
    EXPECT_FALSE(VariableSlotFollows(ids[3], "f4x", 3, &id));
    EXPECT_FALSE(VariableSlotFollows(ids[3], "f", 1, &id));
    EXPECT_FALSE(VariableSlotFollows(ids[39], "f40", 3, &id));
    EXPECT_FALSE(VariableSlotFollows(BuiltinVariable_Find("x"), "f0", 2, &id));

    // f20 registered under another slot: the map now gives that one.
    RegisterVariableName("f20", -1, 2);
    FindOrAddVariableSlot("f40");  // made after the registration
    names.push_back("f40");
    ids.push_back(LookupVariableSlot("f40"));
    for (size_t before = 0; before < ids.size(); ++before) {
        for (const std::string& n : names) {
            if (VariableSlotFollows(ids[before], n.c_str(), n.size(), &id)) {
                EXPECT_EQ(id, LookupVariableSlot(n.c_str())) << n << " after " << names[before];
            }
        }
    }
    EXPECT_TRUE(VariableSlotFollows(ids[39], "f40", 3, &id));
}

TEST_F(VariableNames, ArgumentsOfScriptObjectMode)
{
    EXPECT_EQ(RegisterVariableName("arguments", -1, kArgumentsSlot), 10100000);
    EXPECT_STREQ(VariableName(10100000), "arguments");
}

TEST_F(VariableNames, EmptyNameKeepsItsEntry)
{
    // The empty text hashes to 0, the empty-entry marker.
    ASSERT_EQ(StringHash("") & 0x7fffffffu, 0u);
    const int32_t id = FindOrAddVariableSlot("");
    EXPECT_EQ(LookupVariableSlot(""), id);
    EXPECT_EQ(FindOrAddVariableSlot(""), id);
}

TEST_F(VariableNames, ACollidingUserNameIsNotTakenForABuiltin)
{
    // Two names with the same 31-bit hash.
    std::unordered_map<uint32_t, std::string> seen;
    std::string a;
    std::string b;
    for (int i = 0; a.empty(); ++i) {
        const std::string name = Numbered("v", i);
        const uint32_t h = StringHash(name.c_str()) & 0x7fffffffu;
        auto [it, fresh] = seen.emplace(h, name);
        if (!fresh) {
            a = it->second;
            b = name;
        }
    }
    BuiltinVariable_Add(a.c_str(), nullptr, nullptr);
    EXPECT_EQ(BuiltinVariable_Find(a.c_str()), 0);
    EXPECT_EQ(BuiltinVariable_Find(b.c_str()), -1);
    EXPECT_GE(FindOrAddVariableSlot(b.c_str()), 100000);
    EXPECT_GE(RegisterVariableName(b.c_str(), -6, -6), 100000);
}

TEST_F(VariableNames, OlderByteCodeListsNamesInOrder)
{
    BuiltinVariable_Add("y", nullptr, nullptr);
    const int32_t first = FindOrAddVariable("hp");
    EXPECT_GE(first, 100000);
    EXPECT_EQ(FindOrAddVariable("hp"), first);
    EXPECT_EQ(FindOrAddVariable("mp"), first + 1);
    EXPECT_EQ(FindOrAddVariable("y"), 0);
}

TEST(BuiltinVariables, TableOrderAndLimits)
{
    BuiltinVariable_Free();
    for (int i = 0; i < 500; ++i) BuiltinVariable_Add(Numbered("v", i).c_str(), nullptr, nullptr);
    testing::internal::CaptureStdout();
    BuiltinVariable_Add("one_too_many", nullptr, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("INTERNAL ERROR: Adding too many variables"), std::string::npos);
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(BuiltinVariable_Find("one_too_many"), -1);
    EXPECT_STREQ(BuiltinVariable_GetName(499), "v499");
    EXPECT_STREQ(BuiltinVariable_GetName(500), "<unknown built-in variable>");
    EXPECT_STREQ(BuiltinVariable_GetName(-1), "<unknown built-in variable>");
    BuiltinVariable_Free();
    BuiltinVariable_Add("a", nullptr, nullptr);
    BuiltinVariable_Add("a", nullptr, [](BRObjectBase*, int32_t, RValue*) { return true; });
    EXPECT_EQ(BuiltinVariable_Find("a"), 1);  // the newer entry
    EXPECT_FALSE(g_BuiltinVariables[0].canSet);
    EXPECT_TRUE(g_BuiltinVariables[1].canSet);
    BuiltinVariable_Free();
}

} // namespace
