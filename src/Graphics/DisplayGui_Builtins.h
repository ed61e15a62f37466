// The GUI layer's size and the display's dots per inch as scripts ask for
// them: the GUI settings live with the room drawing, the dots per inch with
// the window layer (through the display hooks).
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define DISPLAY_GUI_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
DISPLAY_GUI_BUILTIN(F_DisplayGetDpiX);
DISPLAY_GUI_BUILTIN(F_DisplayGetDpiY);
DISPLAY_GUI_BUILTIN(F_DisplaySetGuiSize);
DISPLAY_GUI_BUILTIN(F_DisplayGetGuiWidth);
DISPLAY_GUI_BUILTIN(F_DisplayGetGuiHeight);
DISPLAY_GUI_BUILTIN(F_DisplaySetGuiMaximise);
#undef DISPLAY_GUI_BUILTIN
