// Bodies of the built-ins that read the mouse through the room's views.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

#define WINDOW_MOUSE_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
WINDOW_MOUSE_BUILTIN(F_WindowViewMouseGetX);
WINDOW_MOUSE_BUILTIN(F_WindowViewMouseGetY);
WINDOW_MOUSE_BUILTIN(F_WindowViewsMouseGetX);
WINDOW_MOUSE_BUILTIN(F_WindowViewsMouseGetY);
#undef WINDOW_MOUSE_BUILTIN
