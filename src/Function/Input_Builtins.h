// Bodies of the keyboard and mouse built-ins over the input layer's state;
// the interaction group's table registers them.
#pragma once
#include <cstdint>

// Declares built-ins with one common signature that turn script arguments into queries or changes
// of the input layer. The checks answer 1.0 or 0.0 through result, while functions that only
// change state leave result untouched. The virtual key functions depend on each other:
// F_VirtualKeyAdd hands out the handle that the delete, show and hide functions expect.
class BRObjectBase;
struct RValue;

void F_KeyboardCheck(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes x, y, width, height and key code. Answers a handle of 1 or more, or -1 when no slot is
// free.
void F_VirtualKeyAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes a handle; one outside the table raises an error and changes nothing, as for show and hide.
void F_VirtualKeyDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VirtualKeyShow(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VirtualKeyHide(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardCheckPressed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardCheckReleased(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Gives the same answer as F_KeyboardCheck, since both read the held state.
void F_KeyboardCheckDirect(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardKeyPress(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardKeyRelease(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes the key first, then the code it is mapped to; F_KeyboardUnsetMap resets the whole map, not
// a single key.
void F_KeyboardSetMap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardGetMap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardUnsetMap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardGetNumlock(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_KeyboardSetNumlock(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MouseCheckButton(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MouseCheckButtonPressed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MouseCheckButtonReleased(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MouseWheelUp(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_MouseWheelDown(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes a button, with -1 clearing every button of device 0.
void F_MouseClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_IoClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// (device, button)
void F_DeviceMouseCheckButton(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The device comes before the button here too, so the arguments are not interchangeable with those
// of F_MouseCheckButtonPressed.
void F_DeviceMouseCheckButtonPressed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DeviceMouseCheckButtonReleased(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The on-screen keyboard and the browser's input capture: nothing here.
void F_InputNoEffect(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
