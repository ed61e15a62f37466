// Points where other platforms do work; on Linux each does nothing.
#include "Support/Linux/PlatformHooks.h"

void PlatformStepHook() {}
void PlatformPackageRecognised(const uint8_t*, int64_t) {}
void PlatformPackageLoaded(const uint8_t*, int64_t) {}

bool PlatformRequestPackageName(char* dest, int32_t size)
{
    if (dest && size > 0) dest[0] = '\0';
    return false;
}
