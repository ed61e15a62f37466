// The global built-in variables: the arguments of the running code, constant
// names, the running room, score, lives and health with their events, the
// event being performed and the last error. Registered after the instance list.
#pragma once
#include <cstdint>

void RegisterGlobalBuiltinVariables();

// The application surface id that "application_surface" reads; installed by
// the surface module (until then there is none, 0xFEEEDEAD).
void Variables_SetAppSurfaceSource(int (*source)());
// The platform's read-only OS variables ("os_type" and its siblings), added
// last; installed by the platform layer (until then there are none).
void Variables_SetOSVariableRegistration(void (*registerOS)());
// "font_texture_page_size": the side a new glyph cache starts from.
int32_t Variables_FontTexturePageSize();

struct RValue;

// The fields of a running room's view that the indexed "view_" variables
// read and write.
enum class ViewField : int32_t {
    Visible, XView, YView, WView, HView, XPort, YPort, WPort, HPort, Angle,
    HBorder, VBorder, HSpeed, VSpeed, Object, SurfaceId, Camera,
};
// The variables' getter and setter: a view number outside 0..7 means view 0;
// without a room the getters answer -1 (the camera 0) and the setters store
// nothing. Area and port setters then mark the view matrices changed.
void View_GetField(ViewField field, int32_t view, RValue* result);
void View_SetField(ViewField field, int32_t view, const RValue* value);
// The view being drawn ("view_current"); the room draw sets it.
extern int32_t g_ViewCurrent;
