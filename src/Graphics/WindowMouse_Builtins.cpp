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


void F_WindowViewMouseGetX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { ViewMouse(result, args, argc, true); }
void F_WindowViewMouseGetY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { ViewMouse(result, args, argc, false); }
void F_WindowViewsMouseGetX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetMouseRoomX(0)); }
void F_WindowViewsMouseGetY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetMouseRoomY(0)); }
