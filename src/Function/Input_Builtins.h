// Bodies of the keyboard and mouse built-ins over the input layer's state;
// the interaction group's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

#define INPUT_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
INPUT_BUILTIN(F_KeyboardCheck);
INPUT_BUILTIN(F_VirtualKeyAdd);
INPUT_BUILTIN(F_VirtualKeyDelete);
INPUT_BUILTIN(F_VirtualKeyShow);
INPUT_BUILTIN(F_VirtualKeyHide);
INPUT_BUILTIN(F_KeyboardCheckPressed);
INPUT_BUILTIN(F_KeyboardCheckReleased);
INPUT_BUILTIN(F_KeyboardCheckDirect);
INPUT_BUILTIN(F_KeyboardKeyPress);
INPUT_BUILTIN(F_KeyboardKeyRelease);
INPUT_BUILTIN(F_KeyboardSetMap);
INPUT_BUILTIN(F_KeyboardGetMap);
INPUT_BUILTIN(F_KeyboardUnsetMap);
INPUT_BUILTIN(F_KeyboardClear);
INPUT_BUILTIN(F_KeyboardGetNumlock);
INPUT_BUILTIN(F_KeyboardSetNumlock);
INPUT_BUILTIN(F_MouseCheckButton);
INPUT_BUILTIN(F_MouseCheckButtonPressed);
INPUT_BUILTIN(F_MouseCheckButtonReleased);
INPUT_BUILTIN(F_MouseWheelUp);
INPUT_BUILTIN(F_MouseWheelDown);
INPUT_BUILTIN(F_MouseClear);
INPUT_BUILTIN(F_IoClear);
// (device, button)
INPUT_BUILTIN(F_DeviceMouseCheckButton);
INPUT_BUILTIN(F_DeviceMouseCheckButtonPressed);
INPUT_BUILTIN(F_DeviceMouseCheckButtonReleased);
// The on-screen keyboard and the browser's input capture: nothing here.
INPUT_BUILTIN(F_InputNoEffect);
#undef INPUT_BUILTIN
