// Bodies of the OS, URL, clipboard and window-handle built-ins on this
// desktop: thin readers of their arguments over the OS back-end
// (IO/Linux/OsBackend.h), the clipboard and the window.
#include "Function/Desktop_Builtins.h"

#include <epoxy/gl.h>

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"
#include "Function/DataStructure_Native.h"
#include "IO/Linux/DeviceId.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Linux/OsBackend.h"
#include "IO/Run_Settings.h"
#include "Linux/Linux_Clipboard.h"
#include "Linux/Linux_Window.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"

namespace {
// The key that makes the scripts' device id this game's own.
std::string DeviceIdKey()
{
    // Game id 7 with project Demo gives "runner-udid:7:Demo".
    return "runner-udid:" + std::to_string(g_GameHeader.gameId) + ":" + Run_GetProjectName();
}

void AddGlString(int32_t map, const char* key, GLenum name, bool haveContext)
{
    // glGetString needs a GL context; without one the key is still added, with an empty text.
    const char* text = haveContext ? reinterpret_cast<const char*>(glGetString(name)) : nullptr;
    char cut[2048];
    // At most 2047 characters and the closing zero fill the buffer exactly; a null answer of the
    // driver becomes the empty text.
    std::snprintf(cut, sizeof cut, "%.*s", 2047, text ? text : "");
    DsMapAddString(map, key, cut);
}

// A plain name (no ':' or a drive letter) opens a file of the save or
// bundle area; returns the target to open, or empty after raising an error.
std::string UrlTarget(const char* url)
{
    const char* colon = std::strchr(url, ':');
    // A colon at index 1 is a drive letter, as in "C:notes.txt", and is looked up as a file just
    // like "notes.txt". "mailto:x" has its colon later and goes on as a URL.
    if (!colon || colon == url + 1) {
        char path[4096] = "";
        // The save area is asked first, so a saved file hides a bundled one of the same name.
        if (SaveFileExists(url)) MakeSavePath(path, sizeof path, url);
        else if (BundleFileExists(url)) MakeBundlePath(path, sizeof path, url);
        else {
            RaiseErrorText("Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                           "saved or included file.");
            return {};
        }
        // If no path could be made, the name falls through and is returned unchanged.
        if (*path) return std::string("file:/") + path;
    }
    // Refuses only file URLs written by the script, in upper or lower case; the file targets built
    // above have already been returned.
    if (strncasecmp(url, "file:/", 6) == 0) {
        RaiseErrorText("file URI protocol not support.");
        return {};
    }
    return url;
}
}  // namespace

void F_UrlOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set before the checks, so each early return still leaves a number as the result.
    SetReal(&result, 0);
    if (argc < 1) return RaiseErrorText("Illegal argument count");
    // Tested before the string is fetched, so a number is refused rather than read as text.
    if (args[0].Kind() != VALUE_STRING) return RaiseErrorText("Illegal argument type");
    const char* url = BRGetString(args, argc, 0);
    if (!url) return RaiseErrorText("Illegal argument type");
    const std::string target = UrlTarget(url);
    if (!target.empty()) OpenUrl(target.c_str());
}

void F_OsGetInfo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // An open display is taken as the sign that GL strings can be asked for.
    const bool haveContext = Window_Display() != nullptr;
    // Held while the map is made and the GL strings are added.
    LockDsMutex();
    const int32_t map = DsMapCreate();
    AddGlString(map, "gl_vendor_string", GL_VENDOR, haveContext);
    AddGlString(map, "gl_renderer_string", GL_RENDERER, haveContext);
    AddGlString(map, "gl_version_string", GL_VERSION, haveContext);
    UnlockDsMutex();
    const std::string id = GetScriptDeviceId(DeviceIdKey());
    // Without a device id the map has no "udid" key, so scripts have to test for it; a longer id
    // is cut to 2047 characters.
    if (id != kNoDeviceId) DsMapAddString(map, "udid", id.substr(0, 2047).c_str());
    DsMapAddDouble(map, "is64bit", 1);
    // The script receives the map's index, and nothing here destroys the map afterwards.
    SetReal(&result, map);
}

void F_OsGetLanguage(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetValueString(&result, GetOsLanguage().c_str());
}
void F_OsGetRegion(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetValueString(&result, GetOsRegion());
}
// A shared body for built-ins whose answer here is 0 whatever their arguments are.
void F_OsAnswerZero(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 0); }
void F_OsIsNetworkConnected(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The argument is read but its value is dropped: the answer is 1 either way, without testing
    // the network.
    if (argc > 0) BRGetBool(args, argc, 0);
    SetReal(&result, 1);
}
void F_OsPowersaveEnable(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetPowerSaveEnabled(BRGetBool(args, argc, 0));
}
void F_OsLockOrientation(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    // The display orientation is always 0 here, so locking allows landscape
    // only; unlocking allows all (the back-end ignores both on this desktop).
    if (BRGetInt32(args, argc, 0) > 0) SetAllowedOrientations(true, false, false, false);
    else SetAllowedOrientations(true, true, true, true);
}
// The same -1 that the os_device variable gives.
void F_OsGetDevice(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, -1); }

void F_WindowHandle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    const unsigned long handle = Window_Handle();
    g_LogConsole.Output("Window is %lu\n", handle);
    // The window id is a number carried in the pointer field, not an address that may be read
    // through.
    result.ptr = reinterpret_cast<void*>(handle);
    result.flags = 0;
    result.kind = VALUE_PTR;
}
// Leaves the result as the caller set it and reads no argument.
void F_DesktopNoEffect(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

void F_ClipboardHasText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, Clipboard_HasText() ? 1 : 0);
}
void F_ClipboardGetText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Passed as a zero-terminated text, so a zero byte inside the clipboard text would end it.
    // Without a window the text is empty.
    SetValueString(&result, Clipboard_GetText().c_str());
}
void F_ClipboardSetText(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // If the argument yields a null string, the clipboard keeps its content.
    Clipboard_SetText(BRGetString(args, argc, 0));
}

namespace {
// Stores the number and answers true, so that each getter below is a single return statement.
bool Real(RValue* r, double d) { return SetReal(r, d), true; }
bool GetOsType(BRObjectBase*, int32_t, RValue* r) { return Real(r, 6); }  // os_linux
bool GetOsDeviceVar(BRObjectBase*, int32_t, RValue* r) { return Real(r, -1); }
bool GetOsBrowser(BRObjectBase*, int32_t, RValue* r) { return Real(r, -1); }  // browser_not_a_browser
bool GetOsVersionVar(BRObjectBase*, int32_t, RValue* r)
{
    // The command runs once; the answer cannot change while the game runs.
    static const double version = GetOsVersion();
    return Real(r, version);
}
// The browser size is answered with the game window's size, read anew at each call.
bool GetBrowserWidth(BRObjectBase*, int32_t, RValue* r) { return Real(r, Window_Width()); }
bool GetBrowserHeight(BRObjectBase*, int32_t, RValue* r) { return Real(r, Window_Height()); }
} // namespace

void RegisterOSVariables()
{
    // Only getters are passed, with null in the place after them, so the values are computed on
    // request and not stored here.
    BuiltinVariable_Add("os_type", GetOsType, nullptr);
    BuiltinVariable_Add("os_device", GetOsDeviceVar, nullptr);
    BuiltinVariable_Add("os_version", GetOsVersionVar, nullptr);
    BuiltinVariable_Add("os_browser", GetOsBrowser, nullptr);
    BuiltinVariable_Add("browser_width", GetBrowserWidth, nullptr);
    BuiltinVariable_Add("browser_height", GetBrowserHeight, nullptr);
}
