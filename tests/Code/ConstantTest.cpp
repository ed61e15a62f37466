// Named constants: the built-in list, its groups, the special values and the
// lookups.
#include <gtest/gtest.h>

#include "Code/Code_Constant.h"
#include "Code/Code_Value.h"

namespace {

// A missing name gives -12345, which no test expects, so it fails a comparison instead of passing
// as 0.
double Value(const char* name)
{
    const RValue* v = FindConstant(name);
    return v ? v->val : -12345.0;
}

class Constants : public testing::Test {
protected:
    // The constants live in a global list, so each test must leave it empty for the next one's
    // counts.
    void TearDown() override { FreeConstants(); }
};

TEST_F(Constants, CountsByHeaderAndSteamMode)
{
    RegisterBuiltinConstants(true, false);
    EXPECT_EQ(ConstantCount(), 555);  // all but os_psp
    FreeConstants();
    RegisterBuiltinConstants(false, false);
    // The full list has 556 names. Without the header, os_psp is present but 35 others are absent,
    // which leaves 521.
    EXPECT_EQ(ConstantCount(), 556 - 35);
    EXPECT_EQ(FindConstant("tf_linear"), nullptr);
    EXPECT_EQ(Value("os_psp"), 2);
    FreeConstants();
    RegisterBuiltinConstants(true, true);
    EXPECT_EQ(ConstantCount(), 555 - 2);
    EXPECT_EQ(FindConstant("dll_cdecl"), nullptr);
}

TEST_F(Constants, TellingValues)
{
    RegisterBuiltinConstants(true, false);
    // The value passes through float, so it differs from the double nearest to pi.
    EXPECT_EQ(Value("pi"), static_cast<double>(3.14159265358979323846f));
    // The function keys are not consecutive: F10 is 121, but F11 jumps to 128.
    EXPECT_EQ(Value("vk_f11"), 128);
    EXPECT_EQ(Value("vk_f12"), 129);
    EXPECT_EQ(Value("vk_f10"), 121);
    EXPECT_EQ(Value("c_silver"), Value("c_ltgray"));
    EXPECT_EQ(Value("c_red"), 255);
    EXPECT_EQ(Value("c_blue"), 16711680);
    EXPECT_EQ(Value("bm_zero"), 1);
    EXPECT_EQ(Value("ev_clean_up"), 12);
    EXPECT_EQ(Value("ev_cleanup"), 12);
    EXPECT_EQ(Value("local"), -7);
    EXPECT_EQ(Value("os_tvos"), 20);
    EXPECT_EQ(Value("ev_user15"), 25);
    EXPECT_EQ(Value("ev_joystick2_button8"), 43);
    EXPECT_EQ(Value("gp_axis_orientation_w"), 32798);
    EXPECT_EQ(Value("buffer_seek_end"), 2);
}

TEST_F(Constants, LookupsCaseAndNewestFirst)
{
    RegisterBuiltinConstants(true, false);
    EXPECT_EQ(Value("C_RED"), 255);
    RValue r;
    // FindConstant ignores case, but this lookup does not. On failure it still writes -1 to the
    // result.
    EXPECT_FALSE(ResolveAssetOrConstant("C_RED", &r));
    EXPECT_EQ(r.val, -1);
    EXPECT_TRUE(ResolveAssetOrConstant("c_red", &r));
    EXPECT_EQ(r.val, 255);
    // The blanks are trimmed and a new c_red with value 0 is added. It hides the built-in 255
    // because the newest entry is found first.
    EXPECT_TRUE(ValidateMacroConstant("  c_red \t"));
    EXPECT_EQ(Value("c_red"), 0);
    SetAssetFindByName([](const char* n) { return std::string(n) == "c_red" ? 4 : -1; });
    // An asset of that name wins over both constants.
    EXPECT_TRUE(ResolveAssetOrConstant("c_red", &r));
    EXPECT_EQ(r.val, 4);
    SetAssetFindByName(nullptr);
}

TEST_F(Constants, NamesMustBeIdentifiers)
{
    EXPECT_TRUE(IsValidConstantName("_a1"));
    EXPECT_FALSE(IsValidConstantName("1a"));
    EXPECT_FALSE(IsValidConstantName(""));
    EXPECT_FALSE(IsValidConstantName("a-b"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ValidateMacroConstant(" 9lives "));
    EXPECT_FALSE(ValidateMacroConstant(""));
    const std::string out = testing::internal::GetCapturedStdout();
    // The leading blank is gone from the message but the trailing one stays, hence two spaces
    // before "is".
    EXPECT_NE(out.find("Constant name 9lives  is not valid."), std::string::npos) << out;
    const char* names[] = {"good", "bad name", "never"};
    testing::internal::CaptureStdout();
    // Preparation stops at the first bad name: "good" stays registered and "never" is not reached.
    EXPECT_FALSE(Code_Constant_Prepare(names, 3));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(FindConstant("good"), nullptr);
    EXPECT_EQ(FindConstant("never"), nullptr);
}

TEST_F(Constants, StringConstantsKeepTheirText)
{
    AddConstantString("greeting", "hello");
    const RValue* v = FindConstant("GREETING");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->Kind(), VALUE_STRING);
    EXPECT_STREQ(v->pRefString->text, "hello");
}

} // namespace
