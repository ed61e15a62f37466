// Keyboard and mouse input: X key symbols to key codes, the event side's
// key, button and character handling, the per-step merge into the state a
// step reads, and the setters and getters of that state.
#include <gtest/gtest.h>

#include <string>

#include "IO/IO_Input.h"

namespace {

class Input : public testing::Test {
protected:
    void SetUp() override
    {
        IO_Init();
        IO_Start_Step();  // the first merge seeds the event side
    }
    void TearDown() override { IO_Init(); }
    static void Step() { IO_Start_Step(); }
};

struct KeysymCase {
    uint32_t keysym;
    uint32_t character;
    int32_t key;
};

TEST(KeysymToVirtualKey, TableRangesAndCharacterFallback)
{
    const KeysymCase cases[] = {
        {0x20, ' ', 32},         {0x23, '#', 222},      {0x27, '\'', 192},      {0x2C, ',', 188},
        {0x3B, ';', 186},        {0x60, '`', 223},      {0x12, 0, 93},          {0xFE03, 0, 165},
        {0xFF08, 8, 8},          {0xFF0D, 13, 13},      {0xFF51, 0, 37},        {0xFF54, 0, 40},
        {0xFF55, 0, 33},         {0xFF56, 0, 34},       {0xFF67, 0, 93},        {0xFFFF, 127, 46},
        {0xFFBE, 0, 112},        {0xFFC7, 0, 121},      {0xFFC8, 0, 128},       {0xFFC9, 0, 129},
        {0xFFB0, '0', 96},       {0xFFB9, '9', 105},    {0xFF95, 0, 103},       {0xFFB7, '7', 103},
        {0xFF9F, 0, 110},        {0xFFAE, '.', 110},    {0xFFE1, 0, 160},       {0xFFE2, 0, 161},
        {0xFFE4, 0, 163},        {0xFFEA, 0, 165},      {0xFFE5, 0, 20},        {0xFFEC, 0, 92},
        // Not in the table: the character X typed, upper-cased.
        {'a', 'a', 'A'},         {'Z', 'Z', 'Z'},       {'5', '5', '5'},        {0xFF8D, 13, 13},
        {0xFFE7, 0, 0},          // Meta_L types nothing
        {0xE9, 0xE9, -23},       // a character above 127 is a negative, ignored code
    };
    for (const KeysymCase& c : cases)
        EXPECT_EQ(KeysymToVirtualKey(c.keysym, c.character), c.key) << std::hex << "keysym 0x" << c.keysym;
}

TEST_F(Input, AHeldKeyHasOnePressEdgeAndRepeatedPressesAddNone)
{
    IO_KeyDown('a', 0, 'a');
    Step();
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyHeld('A'));
    EXPECT_EQ(IO_GetLastKey(), 'A');
    EXPECT_EQ(IO_GetCurrentKey(), 'A');
    IO_KeyDown('a', 0, 'a');  // a press of a key already down
    Step();
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyHeld('A'));
    IO_KeyUp('a', 0, 'a');
    Step();
    EXPECT_TRUE(IO_KeyReleased('A'));
    EXPECT_FALSE(IO_KeyHeld('A'));
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    Step();
    EXPECT_FALSE(IO_KeyReleased('A'));
}

TEST_F(Input, APressAndReleaseBetweenStepsIsSeenAsAReleaseOnly)
{
    KeyDownCode('K');
    KeyUpCode('K');
    IO_MouseButtonDown(1);
    IO_MouseButtonUp(1);
    Step();
    EXPECT_FALSE(IO_KeyPressed('K'));
    EXPECT_TRUE(IO_KeyReleased('K'));
    EXPECT_FALSE(IO_ButtonPressed(1));
    EXPECT_TRUE(IO_ButtonReleased(1));
    EXPECT_EQ(IO_GetLastButton(0), 1);
    EXPECT_EQ(IO_GetCurrentButton(0), 0);
}

TEST_F(Input, ReleasingTheCurrentKeyFallsBackToTheOtherHeldKey)
{
    KeyDownCode('A');
    KeyDownCode('B');
    KeyUpCode('B');
    Step();
    EXPECT_EQ(IO_GetCurrentKey(), 'A');
    EXPECT_EQ(IO_GetLastKey(), 'B');
    KeyUpCode('A');
    Step();
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    // Codes outside 0..255 change nothing.
    KeyDownCode(256);
    KeyDownCode(-1);
    Step();
    EXPECT_EQ(IO_GetLastKey(), 'B');
}

TEST_F(Input, LeftAndRightModifiersMergeIntoTheirCommonKey)
{
    IO_KeyDown(0xFFE1, 0, 0);  // Shift_L
    Step();
    EXPECT_TRUE(IO_KeyHeld(160));
    EXPECT_TRUE(IO_KeyHeld(16));
    EXPECT_TRUE(IO_KeyPressed(16));
    IO_KeyDown(0xFFE2, 0, 0);  // Shift_R
    IO_KeyUp(0xFFE1, 0, 0);
    Step();
    EXPECT_TRUE(IO_KeyHeld(16));
    EXPECT_TRUE(IO_KeyReleased(16));
    IO_KeyUp(0xFFE2, 0, 0);
    KeyDownCode(163);  // right control
    KeyDownCode(164);  // left alt
    Step();
    EXPECT_FALSE(IO_KeyHeld(16));
    EXPECT_TRUE(IO_KeyHeld(17));
    EXPECT_TRUE(IO_KeyHeld(18));
}

TEST_F(Input, TheKeyRemapAppliesToEventsAndIsResetToIdentity)
{
    SetKeyMap('A', 'B');
    EXPECT_EQ(GetKeyMap('A'), 'B');
    EXPECT_EQ(GetKeyMap(300), 300);
    SetKeyMap(300, 5);  // ignored
    IO_KeyDown('a', 0, 'a');
    Step();
    EXPECT_TRUE(IO_KeyHeld('B'));
    EXPECT_FALSE(IO_KeyHeld('A'));
    EXPECT_EQ(IO_GetLastKey(), 'B');
    ResetKeyMap();
    EXPECT_EQ(GetKeyMap('A'), 'A');
}

TEST_F(Input, TypedTextIsBoundedAndEditedByBackspace)
{
    IO_CharInput(0xFF08, 8);  // backspace on an empty text
    Step();
    EXPECT_EQ(IO_GetLastChar(), 8);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    for (char c : std::string("hello")) IO_CharInput(c, static_cast<uint8_t>(c));
    IO_CharInput(0xFF08, 8);
    IO_CharInput(0xFF09, 9);  // other control characters type nothing
    IO_CharInput(0xFFE1, 0);  // a key with no character keeps the last one
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "hell");
    EXPECT_EQ(IO_GetLastChar(), 9);

    // A full text starts again from its last character.
    IO_SetKeyboardString(nullptr);
    for (int i = 0; i < kIOTextCapacity; ++i) IO_TypeCharacter(i == kIOTextCapacity - 1 ? 'z' : 'x');
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), size_t(kIOTextCapacity));
    IO_TypeCharacter('!');
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "z!");
    EXPECT_EQ(g_IOEventState.textLength, 2);

    // Bytes above 127 are stored as negative characters, four bytes each.
    IO_SetKeyboardString("");
    IO_CharInput(0xE9, 0xE9);
    Step();
    EXPECT_EQ(IO_GetLastChar(), -23);
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 4u);
}

TEST_F(Input, TheKeyboardStringSetterDecodesAndKeepsAtMost1024Characters)
{
    IO_SetKeyboardString("h\xC3\xA9\xE2\x82\xAC");  // h, e-acute, euro sign
    Step();
    EXPECT_EQ(g_IOInputState.text[1], 0xE9);
    EXPECT_EQ(g_IOInputState.text[2], 0x20AC);
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9\xE2\x82\xAC");
    IO_TypeCharacter('!');  // typing goes on after the text that was set
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9\xE2\x82\xAC!");

    IO_SetKeyboardString(std::string(1500, 'q').c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(kIOTextCapacity, 'q'));
    // 1024 four-byte characters need more than the text buffer holds: the
    // text ends at the last one that fits.
    std::string wide;
    for (int i = 0; i < kIOTextCapacity; ++i) wide += "\xF0\x9F\x98\x80";
    IO_SetKeyboardString(wide.c_str());
    const std::string got = IO_GetKeyboardString();
    EXPECT_EQ(got.size(), 3072u);
    EXPECT_EQ(got, wide.substr(0, 3072));
}

TEST_F(Input, ButtonsWheelAndSideButtons)
{
    IO_MouseButtonDown(4);  // wheel up
    IO_MouseButtonUp(4);    // ignored
    IO_MouseButtonDown(9);  // second side button
    IO_SetMousePosition(12, 34);
    Step();
    EXPECT_TRUE(IO_WheelUp());
    EXPECT_FALSE(IO_WheelDown());
    EXPECT_FALSE(IO_ButtonReleased(4));
    EXPECT_TRUE(IO_ButtonPressed(5));
    EXPECT_TRUE(IO_ButtonHeld(5));
    EXPECT_EQ(IO_GetLastButton(0), 5);
    EXPECT_EQ(IO_MouseX(), 12);
    EXPECT_EQ(IO_MouseY(), 34);
    EXPECT_EQ(g_IOInputState.rawPointerX, 12);
    Step();
    EXPECT_FALSE(IO_WheelUp());
    IO_MouseButtonUp(8);  // the first side button was never down
    IO_MouseButtonDown(6);
    IO_MouseButtonDown(0);
    Step();
    EXPECT_TRUE(IO_ButtonReleased(4));
    EXPECT_TRUE(IO_ButtonHeld(5));
    EXPECT_EQ(IO_GetLastButton(0), 5);
    for (int32_t b : {0, 6, -1}) EXPECT_FALSE(IO_ButtonHeld(b)) << b;
    for (int32_t d : {-1, 10}) EXPECT_FALSE(IO_Button_Down(5, d)) << d;
}

TEST_F(Input, ClearingLeavesOtherDevicesAndSettersCheckRanges)
{
    g_IOInputState.buttonDown[3][0] = 1;
    g_IOInputState.lastButton[3] = 1;
    KeyDownCode('A');
    IO_MouseButtonDown(1);
    IO_TypeCharacter('a');
    Step();
    IO_Clear();
    EXPECT_FALSE(IO_KeyHeld('A'));
    EXPECT_FALSE(IO_ButtonHeld(1));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_TRUE(IO_Button_Down(1, 3));
    EXPECT_EQ(IO_GetLastButton(3), 1);
    Step();  // nothing of the cleared state comes back from the event side
    EXPECT_FALSE(IO_KeyHeld('A'));
    EXPECT_FALSE(IO_ButtonHeld(1));

    IO_SetCurrentButton(2, 0);
    IO_SetCurrentButton(0, 0);
    IO_SetLastButton(6, 0);
    EXPECT_EQ(IO_GetCurrentButton(0), 2);
    EXPECT_EQ(IO_GetLastButton(0), 0);
    EXPECT_EQ(IO_GetCurrentButton(11), 0);
    IO_SetCurrentKey(300);
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    IO_SetCurrentKey(70);
    EXPECT_EQ(IO_GetCurrentKey(), 70);
    Step();  // the merge puts back the event side's current key
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    IO_SetLastChar('q');
    Step();
    EXPECT_EQ(IO_GetLastChar(), 'q');

    KeyDownCode('C');
    IO_MouseButtonDown(2);
    Step();
    ClearKey('C');
    ClearButton(2, 0);
    Step();
    EXPECT_FALSE(IO_KeyHeld('C'));
    EXPECT_FALSE(IO_ButtonHeld(2));
}

} // namespace
