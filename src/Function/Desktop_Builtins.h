// Built-ins answered by the desktop layer (bodies in Linux/): the OS and URL
// family, the clipboard and the window handle.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

void F_UrlOpen(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsGetInfo(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsGetLanguage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsGetRegion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsAnswerZero(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsIsNetworkConnected(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsPowersaveEnable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsLockOrientation(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_OsGetDevice(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WindowHandle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DesktopNoEffect(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ClipboardHasText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ClipboardGetText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ClipboardSetText(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Adds "os_type", "os_device", "os_version", "os_browser", "browser_width"
// and "browser_height" to the global built-in variables (read-only).
void RegisterOSVariables();
