// Fixed points at which other platforms do work; on Linux each does nothing.
#pragma once
#include <cstdint>

void PlatformStepHook();
// The package's bytes once the container is recognised, and after reading.
void PlatformPackageRecognised(const uint8_t* bytes, int64_t size);
void PlatformPackageLoaded(const uint8_t* bytes, int64_t size);
// Asked for a package name when the command line gave none: false here.
bool PlatformRequestPackageName(char* dest, int32_t size);
