// The keyboard and mouse built-ins over the input state: the "no key" and
// "any key" codes, "no button" and "any button", simulated keys, the remap
// and clearing.
#include <gtest/gtest.h>

#include <vector>

#include "Code/Code_Value.h"
#include "Function/Input_Builtins.h"
#include "IO/IO_Input.h"

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

// Calls a built-in directly, without a running game: self and other are null and the arguments are
// reals. There are two argument slots, so args may hold at most two values. Only the numeric field
// of the result is returned, so text has to be read through the IO functions instead.
double Call(Builtin f, std::vector<double> args = {})
{
    RValue a[2];
    for (size_t i = 0; i < args.size(); ++i) SetReal(&a[i], args[i]);
    RValue r;
    // A result that no check here expects. A built-in that leaves its result unset then can't pass
    // for one that answered 0 or 1.
    SetReal(&r, -99);
    f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), a);
    return r.val;
}

class InputBuiltins : public testing::Test {
protected:
    // The input state is global, so it is reset before and after each test. The first step starts
    // with no events waiting, which gives the tests a state with nothing held.
    void SetUp() override
    {
        IO_Init();
        IO_Start_Step();
    }
    void TearDown() override { IO_Init(); }
};

// One call with a single argument and the answer it must give in the state the caller has set up.
struct CheckCase {
    Builtin f;
    double arg;
    double expected;
};

void ExpectChecks(const char* state, std::initializer_list<CheckCase> cases)
{
    int row = 0;
    for (const CheckCase& c : cases) EXPECT_EQ(Call(c.f, {c.arg}), c.expected) << state << ", row " << row++;
}

TEST_F(InputBuiltins, NoKeyAnyKeyAndSingleKeys)
{
    // Code 0 asks whether no key matches and code 1 whether some key does. With nothing held the
    // first is true and the second false, for the held, pressed and released checks alike.
    ExpectChecks("nothing held", {{F_KeyboardCheck, 0, 1},
                                  {F_KeyboardCheck, 1, 0},
                                  {F_KeyboardCheck, 65, 0},
                                  {F_KeyboardCheckPressed, 0, 1},
                                  {F_KeyboardCheckReleased, 1, 0}});
    // An event is only stored here. The start of the next step turns it into what the checks see,
    // so each change of input is followed by IO_Start_Step.
    KeyDownCode(65);
    IO_Start_Step();
    // Each check looks at its own set of keys: A was pressed but nothing was released, so "no key"
    // is still true for the released check. Codes outside the key table, 300 and -1, answer 0.
    ExpectChecks("A pressed", {{F_KeyboardCheck, 0, 0},
                               {F_KeyboardCheck, 1, 1},
                               {F_KeyboardCheck, 65, 1},
                               {F_KeyboardCheckDirect, 65, 1},
                               {F_KeyboardCheckPressed, 65, 1},
                               {F_KeyboardCheckPressed, 1, 1},
                               {F_KeyboardCheckReleased, 0, 1},
                               {F_KeyboardCheck, 300, 0},
                               {F_KeyboardCheck, -1, 0}});
    // A key with no code of its own lands on 0: "no key" is then false.
    KeyUpCode(65);
    IO_KeyDown(0xFFE7, 0, 0);  // Meta_L
    // The release of A and the press of the new key both fall in this one step, so A reads as
    // released while "any key" stays true.
    IO_Start_Step();
    ExpectChecks("code 0 held", {{F_KeyboardCheck, 0, 0}, {F_KeyboardCheck, 1, 1}, {F_KeyboardCheckReleased, 65, 1}});
}

TEST_F(InputBuiltins, NoButtonAnyButtonAndClearing)
{
    // For the mouse, 0 means no button and -1 means any button, unlike the 0 and 1 of the
    // keyboard.
    ExpectChecks("nothing held", {{F_MouseCheckButton, 0, 1}, {F_MouseCheckButton, -1, 0}, {F_MouseWheelUp, 0, 0}});
    IO_MouseButtonDown(3);  // as the pump numbers it: the middle button
    IO_MouseButtonDown(5);  // a wheel notch down
    IO_Start_Step();
    ExpectChecks("middle pressed", {{F_MouseCheckButton, 0, 0},
                                    {F_MouseCheckButton, -1, 1},
                                    {F_MouseCheckButton, 3, 1},
                                    {F_MouseCheckButtonPressed, 3, 1},
                                    {F_MouseCheckButtonPressed, 0, 0},
                                    {F_MouseCheckButtonReleased, 0, 1},
                                    {F_MouseCheckButton, 6, 0},
                                    {F_MouseCheckButton, -2, 0}});
    // The notch shows up in the wheel check for its own direction only.
    EXPECT_EQ(Call(F_MouseWheelDown), 1);
    EXPECT_EQ(Call(F_MouseWheelUp), 0);

    // Puts the second device's first button down by hand: the array counts buttons from 0, the
    // built-ins from 1.
    g_IOInputState.buttonDown[1][0] = 1;
    struct DeviceCase {
        double device, button, expected;
    };
    // Device 12 is out of range and holds nothing, so button 1 is up and "no button" is true.
    // Device 1 holds only button 1, so its button 3 is up and its "no button" is false.
    const DeviceCase devices[] = {{0, 3, 1}, {1, 1, 1}, {1, 3, 0}, {1, 0, 0}, {12, 1, 0}, {12, 0, 1}, {-1, -1, 0}};
    for (const DeviceCase& c : devices)
        EXPECT_EQ(Call(F_DeviceMouseCheckButton, {c.device, c.button}), c.expected) << c.device << ", " << c.button;
    EXPECT_EQ(Call(F_DeviceMouseCheckButtonPressed, {0, 3}), 1);
    EXPECT_EQ(Call(F_DeviceMouseCheckButtonReleased, {1, 1}), 0);

    // Clearing with -1 releases whatever the first device holds, the middle button here.
    Call(F_MouseClear, {-1});
    EXPECT_EQ(Call(F_MouseCheckButton, {-1}), 0);
    EXPECT_TRUE(IO_Button_Down(1, 1));  // other devices keep theirs
    IO_Start_Step();                    // and the event side was cleared too
    EXPECT_EQ(Call(F_MouseCheckButton, {3}), 0);
}

TEST_F(InputBuiltins, SimulatedKeysTypeTheirCodeAndFollowTheRemap)
{
    // A simulated press goes the way of a real one: it shows in the checks after the next step
    // starts, and it types the character of its code, 65 giving "A".
    Call(F_KeyboardKeyPress, {65});
    Call(F_KeyboardKeyPress, {13});  // a control code types nothing
    IO_Start_Step();
    EXPECT_EQ(Call(F_KeyboardCheck, {65}), 1);
    EXPECT_STREQ(IO_GetKeyboardString(), "A");
    // The last character does follow the control code, although the typed string leaves it out.
    EXPECT_EQ(IO_GetLastChar(), 13);
    Call(F_KeyboardKeyRelease, {65});
    IO_Start_Step();
    EXPECT_EQ(Call(F_KeyboardCheckReleased, {65}), 1);

    // Key 65 now counts as 66. A code outside the map, such as 999, comes back as it was given.
    Call(F_KeyboardSetMap, {65, 66});
    EXPECT_EQ(Call(F_KeyboardGetMap, {65}), 66);
    EXPECT_EQ(Call(F_KeyboardGetMap, {999}), 999);
    // The event for the letter a would be code 65, and the remap turns it into 66, so only 66
    // reads as held.
    IO_KeyDown('a', 0, 'a');
    IO_Start_Step();
    EXPECT_EQ(Call(F_KeyboardCheck, {66}), 1);
    EXPECT_EQ(Call(F_KeyboardCheck, {65}), 0);
    Call(F_KeyboardUnsetMap);
    EXPECT_EQ(Call(F_KeyboardGetMap, {65}), 65);

    // Key 66 has had no release event, so the 0 that follows comes from the clearing alone.
    Call(F_KeyboardClear, {66});
    EXPECT_EQ(Call(F_KeyboardCheck, {66}), 0);
    Call(F_IoClear);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastKey(), 0);
}

} // namespace
