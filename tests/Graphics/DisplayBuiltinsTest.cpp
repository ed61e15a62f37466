// The display and window built-ins that keep settings or answer this
// platform's fixed values, called in-process.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Array.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Display_Builtins.h"
#include "Graphics/Graphics_DisplaySettings.h"
#include "Graphics/Graphics_Services.h"
#include "Option/Options.h"
#include "Run/Run_Timing.h"

using namespace valuetest;

namespace {

// Gives a built-in's real result as a double. A result of another kind becomes -999, a number no
// expectation here uses, so a wrong kind fails the comparison. The value is copied out before the
// result is freed, and setters go through here too so that their results are released.
double Number(BuiltinFunction f, std::initializer_list<RValue> args = {})
{
    RValue r = CallBuiltin(f, args);
    const double d = r.Kind() == VALUE_REAL ? r.val : -999;
    FreeValue(&r);
    return d;
}

using DisplayBuiltins = ValueLayerTest;

TEST_F(DisplayBuiltins, SettingsAreKeptWithinTheirRanges)
{
    EXPECT_EQ(Number(F_DisplayGetTimingMethod), 1);
    // 2 is outside the accepted values, and the setter keeps the earlier 1 instead of clamping.
    Number(F_DisplaySetTimingMethod, {Real(2)});
    EXPECT_EQ(Number(F_DisplayGetTimingMethod), 1);
    Number(F_DisplaySetTimingMethod, {Real(0)});
    EXPECT_EQ(Number(F_DisplayGetTimingMethod), 0);
    // This setting is clamped instead of refused: 1.7 becomes 1 and -3 becomes 0, while the
    // fraction 0.25 is kept.
    Number(F_DrawSetSwfAaLevel, {Real(1.7)});
    EXPECT_EQ(Number(F_DrawGetSwfAaLevel), 1);
    Number(F_DrawSetSwfAaLevel, {Real(-3)});
    EXPECT_EQ(Number(F_DrawGetSwfAaLevel), 0);
    Number(F_DrawSetSwfAaLevel, {Real(0.25)});
    EXPECT_EQ(Display_SwfAntiAliasLevel(), 0.25f);
    Number(F_DisplaySetSleepMargin, {Real(4)});
    EXPECT_EQ(Number(F_DisplayGetSleepMargin), 4);
    // The window colour keeps 24 bits and gains an opaque alpha.
    Number(F_WindowSetColour, {Real(0x123456)});
    EXPECT_EQ(Number(F_WindowGetColour), 0x123456);
    EXPECT_EQ(static_cast<uint32_t>(g_Options.windowColour), 0xFF123456u);
    Number(F_DisplayReset, {Real(0), Real(1)});
    EXPECT_EQ(g_Frame.displayResetCountdown, 1);
    EXPECT_EQ(GetDisplayVSync(), 1);  // kept by the device as well as applied
    // The reset is only pending at this point. g_Frame outlives the test body, so the countdown is
    // cleared by hand.
    g_Frame.displayResetCountdown = 0;
    RValue caption = CallBuiltin(F_WindowGetCaption, {});
    FreeValue(&caption);
    CallBuiltin(F_WindowSetCaption, {Str("A title")});
    caption = CallBuiltin(F_WindowGetCaption, {});
    // The text belongs to the returned value, so it is compared before FreeValue.
    EXPECT_STREQ(caption.pRefString->text, "A title");
    FreeValue(&caption);
}

TEST_F(DisplayBuiltins, ThisPlatformAnswersFixedValues)
{
    EXPECT_EQ(Number(F_DisplayGetColourDepth), 32);
    EXPECT_EQ(Number(F_DisplayGetFrequency), 60);
    EXPECT_EQ(Number(F_DisplayGetOrientation), 0);
    EXPECT_EQ(Number(F_DisplaySetSize, {Real(1), Real(2)}), 1);
    EXPECT_EQ(Number(F_DisplayTestAll, {Real(1), Real(2), Real(3), Real(4)}), 1);
    EXPECT_EQ(Number(F_WindowGetVisible), 1);
    EXPECT_EQ(Number(F_DisplayAnswerZero, {Real(1)}), 0);
    RValue rects = CallBuiltin(F_WindowGetVisibleRects, {Real(0), Real(0), Real(10), Real(10)});
    // An assertion that stops the test, because the next line follows pArray, which is meaningful
    // only for an array.
    ASSERT_EQ(rects.Kind(), VALUE_ARRAY);
    EXPECT_EQ(rects.pArray->m_length, 0);
    FreeValue(&rects);
    // Arguments that were not passed are refused, not read.
    EXPECT_NE(BuiltinErrorOf(F_DisplaySetAll, {Real(1)}), "");
}

} // namespace
