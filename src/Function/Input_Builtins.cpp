// Keyboard and mouse built-ins: checks over the held, pressed and released
// state of the current step, simulated key presses, the key remap and the
// clearing of input. Key 0 asks "no key", key 1 "any key"; mouse button 0
// asks "no button" and -1 "any button".
#include "Function/Input_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "IO/IO_Input.h"

namespace {
// These two codes are questions about the whole keyboard, which is why single keys in KeyCheck
// start at 2.
constexpr int32_t kNoKey = 0, kAnyKey = 1;
// Single buttons are numbered from 1, so the loops over them run from 1 to kIOButtonCount
// inclusive, unlike the key loop.
constexpr int32_t kAnyButton = -1, kNoButton = 0;

// The entry function picks the state that is asked, held, pressed or released, so all keyboard
// checks share the same handling of the special codes.
double KeyCheck(int32_t key, bool (*entry)(int32_t))
{
    if (key == kNoKey || key == kAnyKey) {
        bool any = false;
        for (int32_t k = 0; k < kIOKeyCount && !any; ++k) any = entry(k);
        // Comparing the two bools answers both questions at once. With some key active, any is
        // true: key 1 gives 1 and key 0 gives 0. With none active it is the other way round.
        return (key == kAnyKey) == any ? 1.0 : 0.0;
    }
    // The range is tested before entry is called, so a negative or too large code answers 0
    // without reaching the input layer.
    return key >= 2 && key < kIOKeyCount && entry(key) ? 1.0 : 0.0;
}

double ButtonCheck(int32_t button, int32_t device, bool (*entry)(int32_t, int32_t))
{
    // The scan stops at the first active button of this device; the comparison then works as in
    // KeyCheck.
    if (button == kNoButton || button == kAnyButton) {
        bool any = false;
        for (int32_t b = 1; b <= kIOButtonCount && !any; ++b) any = entry(b, device);
        return (button == kAnyButton) == any ? 1.0 : 0.0;
    }
    // The button number is handed on without a range test here, unlike in KeyCheck.
    return entry(button, device) ? 1.0 : 0.0;
}
} // namespace

void F_KeyboardCheck(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, KeyCheck(BRGetInt32(args, argc, 0), IO_KeyHeld));
}
void F_KeyboardCheckPressed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, KeyCheck(BRGetInt32(args, argc, 0), IO_KeyPressed));
}
void F_KeyboardCheckReleased(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, KeyCheck(BRGetInt32(args, argc, 0), IO_KeyReleased));
}
// The held state of the step; the hardware is not asked.
void F_KeyboardCheckDirect(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, KeyCheck(BRGetInt32(args, argc, 0), IO_KeyHeld));
}

// Sets the key's state and types its code as a character, as a key of the
// keyboard would.
void F_KeyboardKeyPress(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Read once into a local because both calls below need the same code.
    const int32_t key = BRGetInt32(args, argc, 0);
    KeyDownCode(key);
    IO_TypeCharacter(key);
}
void F_KeyboardKeyRelease(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    KeyUpCode(BRGetInt32(args, argc, 0));
}

void F_KeyboardSetMap(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The key is read in a statement of its own. C++ leaves the order of evaluation of call
    // arguments open, so reading both inside the call could report errors in either order.
    const int32_t key = BRGetInt32(args, argc, 0);
    SetKeyMap(key, BRGetInt32(args, argc, 1));
}
void F_KeyboardGetMap(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, GetKeyMap(BRGetInt32(args, argc, 0)));
}
void F_KeyboardUnsetMap(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { ResetKeyMap(); }
void F_KeyboardClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ClearKey(BRGetInt32(args, argc, 0));
}
void F_KeyboardGetNumlock(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
void F_KeyboardSetNumlock(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

void F_MouseCheckButton(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The mouse functions without a device argument ask device 0.
    SetReal(&result, ButtonCheck(BRGetInt32(args, argc, 0), 0, IO_Button_Down));
}
void F_MouseCheckButtonPressed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ButtonCheck(BRGetInt32(args, argc, 0), 0, IO_Button_Pressed));
}
void F_MouseCheckButtonReleased(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ButtonCheck(BRGetInt32(args, argc, 0), 0, IO_Button_Released));
}
void F_MouseWheelUp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, IO_Wheel_Up(0) ? 1.0 : 0.0);
}
void F_MouseWheelDown(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, IO_Wheel_Down(0) ? 1.0 : 0.0);
}
void F_MouseClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t button = BRGetInt32(args, argc, 0);
    if (button == kAnyButton) {
        // The special code -1 has to be spread over the single buttons here, since ClearButton is
        // given one button at a time.
        for (int32_t b = 1; b <= kIOButtonCount; ++b) ClearButton(b, 0);
    } else {
        ClearButton(button, 0);
    }
}
void F_IoClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { IO_Clear(); }

// A device outside 0..9 has no button down, so "no button" answers 1 for it.
void F_DeviceMouseCheckButton(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Reading the device first fixes the order in which the two arguments are read and checked.
    const int32_t device = BRGetInt32(args, argc, 0);
    SetReal(&result, ButtonCheck(BRGetInt32(args, argc, 1), device, IO_Button_Down));
}
void F_DeviceMouseCheckButtonPressed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t device = BRGetInt32(args, argc, 0);
    SetReal(&result, ButtonCheck(BRGetInt32(args, argc, 1), device, IO_Button_Pressed));
}
void F_DeviceMouseCheckButtonReleased(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t device = BRGetInt32(args, argc, 0);
    SetReal(&result, ButtonCheck(BRGetInt32(args, argc, 1), device, IO_Button_Released));
}
void F_InputNoEffect(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

// Handles are slot index + 1.
void F_VirtualKeyAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Stands as the answer when no slot is free. Handles start at 1, so -1 cannot be mistaken for
    // one.
    SetReal(&result, -1);
    const int32_t x = BRGetInt32(args, argc, 0), y = BRGetInt32(args, argc, 1);
    const int32_t w = BRGetInt32(args, argc, 2), h = BRGetInt32(args, argc, 3);
    const int32_t key = BRGetInt32(args, argc, 4);
    const int32_t slot = VirtualButtons_FirstFree();
    if (slot < 0) return;
    VirtualButton& b = VirtualButtons_Records()[slot];
    b.left = x;
    b.top = y;
    b.width = w;
    b.height = h;
    // Added as unsigned because signed overflow is undefined behaviour, while unsigned sums wrap.
    // With x 10 and w 20 the right edge is 30.
    b.right = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(w));
    b.bottom = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(h));
    b.key = key;
    // A slot can be used again, so fields that no argument supplies are reset as well.
    b.u = b.v = b.button = 0;
    // Assigned and not ORed, so that flags from an earlier use of the slot are dropped.
    b.flags = kVirtualButtonActive;
    SetReal(&result, slot + 1);
}

namespace {
// Null after the error (which returns when errors are suppressed).
VirtualButton* ButtonOfHandle(RValue* args, int32_t argc)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    // The test for a missing table comes first. Valid handles run from 1 to the count, so handle 1
    // is record 0 and the subtraction below cannot go negative.
    if (!VirtualButtons_Records() || handle < 1 || handle > VirtualButtons_Count()) {
        RaiseError("Illegal virtual key handle");
        return nullptr;
    }
    return &VirtualButtons_Records()[handle - 1];
}
} // namespace

void F_VirtualKeyDelete(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Clearing the whole word drops the active and the visible flag together; the other fields
    // keep their values until F_VirtualKeyAdd fills the slot again.
    if (VirtualButton* b = ButtonOfHandle(args, argc)) b->flags = 0;
}
void F_VirtualKeyShow(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (VirtualButton* b = ButtonOfHandle(args, argc)) b->flags |= kVirtualButtonVisible;
}
void F_VirtualKeyHide(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The mask is computed as int, hence the cast back to the 16-bit field. Flags other than the
    // visible one are kept.
    if (VirtualButton* b = ButtonOfHandle(args, argc)) b->flags = static_cast<int16_t>(b->flags & ~kVirtualButtonVisible);
}
