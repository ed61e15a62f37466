// The show built-ins keep their settings although nothing is shown, and the
// information and file-name dialogs answer as this desktop has none.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Function/Splash_Builtins.h"
#include "Graphics/Graphics_Splash.h"
#include "support/ScratchArea.h"

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

RValue CallWith(Builtin f, std::initializer_list<double> reals, const char* text = "file.txt")
{
    // SetValueString releases what the value held: it must hold nothing, not
    // what an earlier test left on the stack.
    RValue args[4];
    SetUndefined(&args[0]);
    SetValueString(&args[0], text);
    int32_t n = 1;
    for (double d : reals) SetReal(&args[n++], d);
    RValue r;
    SetReal(&r, -7);
    f(r, nullptr, nullptr, n, args);
    for (int32_t i = 0; i < n; ++i) FreeValue(&args[i]);
    return r;
}

TEST(SplashBuiltins, ShowFunctionsSetFullscreenMainAndColourWithoutShowing)
{
    Splash_ResetForTests();
    CallWith(F_ShowText, {1, 0x336699, 10});
    EXPECT_TRUE(Splash_Settings().fullscreen);
    EXPECT_FALSE(Splash_Settings().main);
    EXPECT_EQ(Splash_Settings().colour, 0x336699);
    CallWith(F_ShowImage, {0, 5});
    EXPECT_FALSE(Splash_Settings().fullscreen);
    EXPECT_TRUE(Splash_Settings().main);
    EXPECT_EQ(Splash_Settings().colour, 0x336699);  // only show_text sets it
    CallWith(F_SplashSetCaption, {}, "Intro");
    EXPECT_EQ(Splash_Settings().caption, "Intro");
    Splash_ResetForTests();
}

TEST(SplashBuiltins, InformationAndFileDialogsAnswerEmpty)
{
    LogCapture log;
    RValue r = CallWith(F_LoadInfo, {});
    EXPECT_EQ(r.val, 0);
    CallWith(F_ShowInfo, {});
    EXPECT_EQ(log.Text(), "load_info(str) not supported\nshow_info(str) not supported\n");
    r = CallWith(F_GetFilenameNone, {});
    ASSERT_EQ(r.Kind(), VALUE_STRING);
    EXPECT_STREQ(r.pRefString->text, "");
    FreeValue(&r);
}

} // namespace
