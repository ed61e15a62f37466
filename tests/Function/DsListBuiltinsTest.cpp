// ds_list_add and ds_list_find_value as the interpreter calls them: the
// reads and stores they answer inline and those they leave to the general
// way must give the same results, marks stripped and errors reported.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Function_Services.h"
#include "Support/Support_Data_Structures.h"

namespace {

using valuetest::Int32;
using valuetest::Real;
using valuetest::Str;

BuiltinFunction Bound(const char* name)
{
    if (FindBuiltinIndex(name) < 0) RegisterDataStructureFunctions();
    const char* found = nullptr;
    BuiltinFunction fn = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(FindBuiltinIndex(name), &found, &fn, &argc);
    return fn;
}

// A result as a line: its whole kind word and what it holds.
std::string Shown(RValue v)
{
    std::string s = std::to_string(v.kind) + ":";
    if (v.Kind() == VALUE_STRING) s += valuetest::Text(v);
    else if (v.Kind() == VALUE_REAL) s += std::to_string(static_cast<int>(v.val));
    FreeValue(&v);
    return s;
}

class DsListBuiltins : public valuetest::ValueLayerTest {};

TEST_F(DsListBuiltins, ReadsAndAddsOfEveryArgumentShape)
{
    const double l = valuetest::CallBuiltin(Bound("ds_list_create"), {}).val;
    const double owned = valuetest::CallBuiltin(Bound("ds_map_create"), {}).val;
    const BuiltinFunction add = Bound("ds_list_add");
    // 17 values cross the first growth; a string and several values at once
    // go the general way.
    for (int i = 0; i < 15; ++i) valuetest::CallBuiltin(add, {Real(l), Real(i * 10)});
    valuetest::CallBuiltin(add, {Real(l), Str("s"), Real(owned)});
    valuetest::CallBuiltin(add, {Int32(static_cast<int32_t>(l)), Int32(170)});
    valuetest::CallBuiltin(Bound("ds_list_mark_as_map"), {Real(l), Real(16)});
    EXPECT_EQ(valuetest::BuiltinErrorOf(add, {Real(l)}), "Data structure with index does not exist.");
    EXPECT_EQ(valuetest::CallBuiltin(Bound("ds_list_size"), {Real(l)}).val, 18);

    const BuiltinFunction find = Bound("ds_list_find_value");
    struct {
        const char* what;
        std::vector<RValue> args;
        std::string shown;
    } cases[] = {
        {"first", {Real(l), Real(0)}, "0:0"},
        {"a real position truncates", {Real(l), Real(2.9)}, "0:20"},
        {"-0.5 truncates to 0", {Real(l), Real(-0.5)}, "0:0"},
        {"an int32 position", {Real(l), Int32(3)}, "0:30"},
        {"an int32 handle", {Int32(static_cast<int32_t>(l)), Real(4)}, "0:40"},
        {"a string", {Real(l), Real(15)}, "1:s"},
        {"a marked value comes out plain", {Real(l), Real(16)}, "0:" + std::to_string(static_cast<int>(owned))},
        {"an int32 value", {Real(l), Real(17)}, "7:"},
        {"past the end", {Real(l), Real(18)}, "5:"},
        {"negative", {Real(l), Real(-1)}, "5:"},
        {"far past", {Real(l), Real(3e9)}, "5:"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        RValue r;
        SetUndefined(&r);
        find(r, nullptr, nullptr, static_cast<int32_t>(c.args.size()), c.args.data());
        EXPECT_EQ(Shown(r), c.shown);
        // A result that held a string releases it (the sanitizer build sees a leak).
        r = Str("held");
        find(r, nullptr, nullptr, static_cast<int32_t>(c.args.size()), c.args.data());
        if (c.shown != "5:") EXPECT_EQ(Shown(r), c.shown);
        else FreeValue(&r);
    }
    EXPECT_EQ(valuetest::BuiltinErrorOf(find, {Real(-1), Real(0)}), "Data structure with index does not exist.");
    EXPECT_EQ(valuetest::BuiltinErrorOf(find, {Real(l + 100), Real(0)}), "Data structure with index does not exist.");
    valuetest::CallBuiltin(Bound("ds_list_destroy"), {Real(l)});
    EXPECT_FALSE(DsExists(static_cast<int32_t>(owned), static_cast<int32_t>(DsType::Map)));
}

// The fused loop's entries: a list filled through them (the body taking the
// calls they decline) holds what one filled by the body holds, and each read
// they answer is the body's answer.
TEST_F(DsListBuiltins, TheFastEntriesAnswerAsTheBodies)
{
    const BuiltinFunction add = Bound("ds_list_add");
    const BuiltinFunction find = Bound("ds_list_find_value");
    const BuiltinFastFunction fastAdd = BuiltinFastEntry(FindBuiltinIndex("ds_list_add"));
    const BuiltinFastFunction fastFind = BuiltinFastEntry(FindBuiltinIndex("ds_list_find_value"));
    ASSERT_TRUE(fastAdd && fastFind);
    // Both ways leave the arguments to the caller.
    auto body = [](BuiltinFunction f, std::vector<RValue> args) {
        RValue r;
        SetUndefined(&r);
        f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        return r;
    };
    auto viaFast = [](BuiltinFastFunction f, const std::vector<RValue>& args) {
        std::vector<const RValue*> in;
        for (const RValue& a : args) in.push_back(&a);
        return f(in.data(), static_cast<int32_t>(in.size()));
    };
    RValue text = Str("s");
    RValue one = Str("1");
    const double plain = body(Bound("ds_list_create"), {}).val;
    const double fast = body(Bound("ds_list_create"), {}).val;
    const double owned = body(Bound("ds_map_create"), {}).val;
    int taken = 0;
    int declined = 0;
    // 20 reals (the list grows at 0 and 16), a string, two values at once
    // (the first marked as a map below) and an int32.
    std::vector<std::vector<RValue>> adds;
    for (int i = 0; i < 20; ++i) adds.push_back({Real(0), Real(i * 10)});
    adds.push_back({Real(0), text});
    adds.push_back({Real(0), Real(owned), Real(5)});
    adds.push_back({Real(0), Int32(170)});
    for (std::vector<RValue>& a : adds) {
        a[0] = Real(plain);
        body(add, a);
        a[0] = Real(fast);
        const RValue r = viaFast(fastAdd, a);
        if (r.kind == kBuiltinFastDeclined) {
            ++declined;
            body(add, a);
        } else {
            ++taken;
            EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
        }
    }
    EXPECT_EQ(viaFast(fastAdd, {Real(-1), Real(0)}).kind, kBuiltinFastDeclined);
    for (const double l : {plain, fast}) body(Bound("ds_list_mark_as_map"), {Real(l), Real(21)});
    struct {
        const char* what;
        RValue at;
    } positions[] = {{"0", Real(0)},           {"2.9", Real(2.9)},   {"-0.5", Real(-0.5)}, {"15", Real(15)},
                     {"16", Real(16)},         {"19", Real(19)},     {"the string", Real(20)},
                     {"the marked value", Real(21)}, {"the int32", Real(23)}, {"past the end", Real(24)},
                     {"-1", Real(-1)},         {"3e9", Real(3e9)},   {"an int32 position", Int32(3)},
                     {"a text position", one}};
    for (const auto& p : positions) {
        SCOPED_TRACE(p.what);
        const std::string expected = Shown(body(find, {Real(plain), p.at}));
        EXPECT_EQ(Shown(body(find, {Real(fast), p.at})), expected);
        const RValue r = viaFast(fastFind, {Real(fast), p.at});
        if (r.kind == kBuiltinFastDeclined) {
            ++declined;
        } else {
            ++taken;
            EXPECT_EQ(Shown(r), expected);
        }
    }
    EXPECT_EQ(viaFast(fastFind, {Real(-1), Real(0)}).kind, kBuiltinFastDeclined);
    // Declined: the two growths, the string, the pair; reads of the string,
    // the marked value, and by positions that are no reals.
    EXPECT_EQ(declined, 8);
    EXPECT_EQ(taken, 19 + 10);
    for (const double l : {plain, fast}) body(Bound("ds_list_destroy"), {Real(l)});
    FreeValue(&text);
    FreeValue(&one);
}

} // namespace
