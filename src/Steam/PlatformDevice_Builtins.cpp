// Mouse positions per device (in the room, in the window, on the GUI layer),
// the one-step pause flag, the timer, and the fixed answers of this platform.
#include "Steam/PlatformDevice_Builtins.h"

#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "Run/Run_GameHeader.h"
#include "Steam/Steam_Services.h"
#include "Platform/Console.h"
#include "Support/Linux/Timing.h"

namespace {
// The cast drops the fraction toward zero: 1.9 gives device 1 and -0.5 gives device 0. The range
// is not tested here; MouseToGui does that with ValidDevice, while the room and raw built-ins pass
// the number on as it is.
int32_t Device(RValue* args, int32_t argc) { return static_cast<int32_t>(BRGetReal(args, argc, 0)); }
bool ValidDevice(int32_t d) { return d >= 0 && d < kIODeviceCount; }

// Nothing on this platform moves them or opens a keypad.
float g_Tilt[3] = {0, 0, 0};
bool g_KeypadOpen = false;
// Holds the last request for Platform_ReleaseMode to report; nothing in these built-ins branches
// on it.
bool g_ReleaseMode = false;

// Outside 0..9 the result stays as preset.
void MouseToGui(RValue& result, RValue* args, int32_t argc, bool wantX)
{
    const int32_t d = Device(args, argc);
    // Returning before SetReal is what leaves the caller's preset answer in place.
    if (!ValidDevice(d)) return;
    float gx, gy;
    // The conversion takes a whole point, so both coordinates are read and converted even though
    // wantX keeps just one.
    WindowToGui(static_cast<float>(IO_DeviceMouseX(d)), static_cast<float>(IO_DeviceMouseY(d)), &gx, &gy);
    // Rounds down rather than toward zero: -0.25 becomes -1, where a cast would give 0 and make a
    // point just outside the layer look like its first pixel.
    SetReal(&result, std::floor(wantX ? gx : gy));
}
} // namespace


void F_DeviceMouseX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetMouseRoomX(Device(args, argc))); }
void F_DeviceMouseY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetMouseRoomY(Device(args, argc))); }
void F_DeviceMouseRawX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, IO_DeviceMouseX(Device(args, argc))); }
void F_DeviceMouseRawY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, IO_DeviceMouseY(Device(args, argc))); }
void F_DeviceMouseXToGui(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { MouseToGui(result, args, argc, true); }
void F_DeviceMouseYToGui(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { MouseToGui(result, args, argc, false); }
void F_OsIsPaused(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, Platform_IsPaused() ? 1 : 0); }
void F_UrlGetDomain(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetValueString(&result, "localhost"); }
void F_OsGetConfig(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = g_GameHeader.configName;
    // An empty name in the game header means no configuration was named, and the script then sees
    // "Default".
    SetValueString(&result, name[0] ? name : "Default");
}
void F_ApplicationGetPosition(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The array holds two corners in the order left, top, right, bottom, not a size. A script gets
    // the width as element 2 minus element 0: 320 and 1600 make 1280.
    const WindowRect r = GetAppSurfaceRect();
    SetResultArrayOfReals(&result, 4, static_cast<double>(r.left), static_cast<double>(r.top),
                          static_cast<double>(r.right), static_cast<double>(r.bottom));
}
// Script numbers are doubles, which hold whole counts exactly up to 2^53.
void F_GetTimer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, static_cast<double>(Timing_Time())); }
void F_GetPlatform(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 6); }
void F_DeviceGetTiltX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, g_Tilt[0]); }
void F_DeviceGetTiltY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, g_Tilt[1]); }
void F_DeviceGetTiltZ(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, g_Tilt[2]); }
void F_DeviceIsKeypadOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, g_KeypadOpen ? 1 : 0); }
// A fixed answer: the window is not asked, so a script sees 1 even while another window is in
// front.
void F_WindowHasFocus(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 1); }
// Answers with a string value, for calls whose scripts expect text; the stub below answers with a
// number.
void F_ExtensionStubString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetValueString(&result, ""); }
void F_UnsupportedPlatformStub(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, -1); }

// Release mode would select data-structure and vertex accessors without range
// checks; those read outside their tables on a bad index, so the checked ones
// serve in both modes and only the request is kept.
void F_ReleaseMode(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_ReleaseMode = !(BRGetReal(args, argc, 0) < 0.5); }
bool Platform_ReleaseMode() { return g_ReleaseMode; }

// Writes the log line at each call and leaves the result untouched, so the script gets whatever
// the caller preset.
void F_IapDeprecatedStub(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("IAP routine has been deprecated. Please see Helpdesk for more details. help:in-app-purchases \n");
}
