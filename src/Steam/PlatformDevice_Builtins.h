// Bodies of the platform family's device, pause, timer, URL-domain and
// configuration built-ins and the fixed answers of this platform; the
// family's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

#define PLATFORM_DEVICE_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
PLATFORM_DEVICE_BUILTIN(F_DeviceMouseX);
PLATFORM_DEVICE_BUILTIN(F_DeviceMouseY);
PLATFORM_DEVICE_BUILTIN(F_DeviceMouseRawX);
PLATFORM_DEVICE_BUILTIN(F_DeviceMouseRawY);
PLATFORM_DEVICE_BUILTIN(F_DeviceMouseXToGui);
PLATFORM_DEVICE_BUILTIN(F_DeviceMouseYToGui);
PLATFORM_DEVICE_BUILTIN(F_OsIsPaused);
PLATFORM_DEVICE_BUILTIN(F_UrlGetDomain);
PLATFORM_DEVICE_BUILTIN(F_OsGetConfig);
PLATFORM_DEVICE_BUILTIN(F_ApplicationGetPosition);
PLATFORM_DEVICE_BUILTIN(F_GetTimer);
PLATFORM_DEVICE_BUILTIN(F_GetPlatform);
PLATFORM_DEVICE_BUILTIN(F_DeviceGetTiltX);
PLATFORM_DEVICE_BUILTIN(F_DeviceGetTiltY);
PLATFORM_DEVICE_BUILTIN(F_DeviceGetTiltZ);
PLATFORM_DEVICE_BUILTIN(F_DeviceIsKeypadOpen);
PLATFORM_DEVICE_BUILTIN(F_WindowHasFocus);
PLATFORM_DEVICE_BUILTIN(F_ReleaseMode);
PLATFORM_DEVICE_BUILTIN(F_ExtensionStubString);
// Every feature of another platform answers -1.
PLATFORM_DEVICE_BUILTIN(F_UnsupportedPlatformStub);
// The in-app purchase names log that they are gone and answer undefined.
PLATFORM_DEVICE_BUILTIN(F_IapDeprecatedStub);
#undef PLATFORM_DEVICE_BUILTIN

// The release mode the game asked for last (qvl_release_mode).
bool Platform_ReleaseMode();
