// The mouse through one given view, or through whichever view lies under it.
#include "Graphics/WindowMouse_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Window.h"

namespace {
// A view that cannot map (free record, empty port, bad index) answers 0:
// there is no room position to give.
void ViewMouse(RValue& result, RValue* args, int32_t argc, bool wantX)
{
    int32_t x = 0, y = 0;
    const bool mapped = GetViewMouse(static_cast<int32_t>(BRGetReal(args, argc, 0)), &x, &y);
    SetReal(&result, mapped ? (wantX ? x : y) : 0);
}
} // namespace

#define BODY(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)

BODY(F_WindowViewMouseGetX) { ViewMouse(result, args, argc, true); }
BODY(F_WindowViewMouseGetY) { ViewMouse(result, args, argc, false); }
BODY(F_WindowViewsMouseGetX) { SetReal(&result, GetMouseRoomX(0)); }
BODY(F_WindowViewsMouseGetY) { SetReal(&result, GetMouseRoomY(0)); }
