// Bodies of the platform family's device, pause, URL-domain and
// configuration built-ins; the family's table registers them.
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
#undef PLATFORM_DEVICE_BUILTIN
