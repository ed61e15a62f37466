// display_set_gui_size, display_set_gui_maximise and the GUI size queries
// over the room drawing's GUI settings; a change made from a GUI draw event
// takes effect at once, otherwise at the next GUI pass. The dots-per-inch
// queries answer what the window layer computed at creation.
#include "Graphics/DisplayGui_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Value.h"
#include "Graphics/Display_Builtins.h"
#include "Graphics/Graphics_Services.h"
#include "Room/Room_Draw.h"


namespace {
void ClearGuiSettings(RoomDrawState& s, int32_t width, int32_t height, bool maximise)
{
    s.guiWidth = width;
    s.guiHeight = height;
    s.guiMaximise = maximise;
    s.guiOffsetX = s.guiOffsetY = kGuiOffsetUnset;
    s.guiScaleX = s.guiScaleY = 1.0f;
}
void UpdateTransformInGui()
{
    if (g_RoomDraw.inGui) SetupGUITransform();
}
} // namespace

void F_DisplayGetDpiX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_DisplayWindowHooks.dpiX()); }
void F_DisplayGetDpiY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, g_DisplayWindowHooks.dpiY()); }

void F_DisplaySetGuiSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t width = BRGetInt32(args, argc, 0), height = BRGetInt32(args, argc, 1);
    ClearGuiSettings(g_RoomDraw, width, height, false);
    UpdateTransformInGui();
    SetReal(&result, 0);
}

void F_DisplaySetGuiMaximise(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RoomDrawState& s = g_RoomDraw;
    ClearGuiSettings(s, -1, -1, true);
    float* const fields[] = {&s.guiScaleX, &s.guiScaleY, &s.guiOffsetX, &s.guiOffsetY};
    for (int32_t i = 0; i < argc && i < 4; ++i) *fields[i] = static_cast<float>(BRGetReal(args, argc, i));
    UpdateTransformInGui();
}

// The application surface's size while it is in use; the window's otherwise.
void F_DisplayGetGuiWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RoomDrawState& s = g_RoomDraw;
    SetReal(&result, s.guiWidth >= 0                              ? s.guiWidth
                     : s.appSurfaceInUse && s.appSurfaceWidth > 0 ? s.appSurfaceWidth
                                                                  : Graphics_WindowWidth());
}
void F_DisplayGetGuiHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RoomDrawState& s = g_RoomDraw;
    SetReal(&result, s.guiHeight >= 0                               ? s.guiHeight
                     : s.appSurfaceInUse && s.appSurfaceHeight > 0 ? s.appSurfaceHeight
                                                                   : Graphics_WindowHeight());
}
