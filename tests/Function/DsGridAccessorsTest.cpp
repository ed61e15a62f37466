// The two bindings of ds_grid_set and ds_grid_get: checked ones that report,
// unchecked ones that report nothing and still never leave a grid's cells.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Function/DsGrid_Builtins.h"
#include "Function/Function_Services.h"
#include "Support/Support_DsGrid.h"

namespace {

RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

// Looks the name up anew at every call. SelectGridAccessors changes which function stands behind
// ds_grid_set and ds_grid_get, so a pointer kept from before a switch would test the wrong
// binding.
BuiltinFunction Bound(const char* name)
{
    int32_t id = -1;
    EXPECT_TRUE(FindFunctionIndex(name, &id)) << name;
    const char* found = nullptr;
    BuiltinFunction fn = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(id, &found, &fn, &argc);
    return fn;
}

// Calls the bound built-in with numbers; the result and what it printed.
std::string Call(const char* name, std::initializer_list<double> numbers, RValue* result)
{
    // Room for six numbers, unchecked; the longest call here passes five.
    RValue args[6];
    int32_t n = 0;
    for (const double d : numbers) args[n++] = Real(d);
    SetUndefined(result);
    testing::internal::CaptureStdout();
    Bound(name)(*result, nullptr, nullptr, n, args);
    return testing::internal::GetCapturedStdout();
}

TEST(DsGridAccessors, UncheckedBindingReportsNothingAndStaysInsideTheCells)
{
    // Starts from an empty table, whatever earlier tests in the same process have registered.
    FreeBuiltins();
    RegisterDataStructureFunctions();
    const int32_t h = CreateDsGrid(2, 2);
    RValue r;

    SelectGridAccessors(false);
    EXPECT_FALSE(GridChecksOn());
    EXPECT_EQ(Call("ds_grid_set", {double(h), 1, 1, 9}, &r), "");
    // One past the width, a negative row, far outside, and two handles that name no grid.
    for (const auto& bad : {std::initializer_list<double>{double(h), 2, 0, 1}, {double(h), 0, -1, 1},
                            {double(h), 1e9, 1e9, 1}, {-1, 0, 0, 1}, {1000, 0, 0, 1}}) {
        EXPECT_EQ(Call("ds_grid_set", bad, &r), "");
        // The same position without the fourth number, which is the value to write.
        EXPECT_EQ(Call("ds_grid_get", {*bad.begin(), *(bad.begin() + 1), *(bad.begin() + 2)}, &r), "");
        EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);
    }
    Call("ds_grid_get", {double(h), 1, 1}, &r);
    // The 9 written first is still there, so no refused write landed in its cell.
    EXPECT_EQ(r.val, 9);
    // The same switch silences the mixed-kind warning.
    RValue text;
    InitValueString(&text, "s");
    // Beside the 9 this makes the grid mixed, which the two ds_grid_get_max calls need.
    g_DsGridPool.Find(h)->SetCell(0, 0, &text);
    FreeValue(&text);
    EXPECT_EQ(Call("ds_grid_get_max", {double(h), 0, 0, 1, 1}, &r), "");
    FreeValue(&r);

    SelectGridAccessors(true);
    EXPECT_EQ(Call("ds_grid_get", {double(h), 2, 0}, &r),
              "Grid " + std::to_string(h) + ", index out of bounds reading [2,0] - size is [2,2]\n");
    EXPECT_EQ(Call("ds_grid_get_max", {double(h), 0, 0, 1, 1}, &r),
              "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
    FreeValue(&r);
    EXPECT_THROW(Call("ds_grid_get", {1000, 0, 0}, &r), BRQVLException);
    // The exception left Call before it ended its capture, and only one capture can be open at a
    // time, so it is closed here.
    testing::internal::GetCapturedStdout();

    DestroyDsGrid(h);
    FreeBuiltins();
}

} // namespace
