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

} // namespace
