// The gamepad back-end switch; the kernel's event devices serve by default.
#include "IO/Gamepad_Device.h"

#include "IO/Linux/Gamepad_Evdev.h"

namespace {
GamepadDevice& Evdev()
{
    // Never destroyed: the pad table it would empty may be gone at exit.
    static auto* evdev = new EvdevGamepads(RealEvdevSystem());
    return *evdev;
}
GamepadDevice* s_device = nullptr;
GamepadDevice& Device() { return s_device ? *s_device : Evdev(); }
} // namespace

void Gamepad_SetDevice(GamepadDevice* device) { s_device = device; }
void GamepadInit() { Device().Init(); }
void GamepadUpdate() { Device().Update(); }
void GamepadShutdown() { Device().Shutdown(); }
int32_t Gamepad_Count() { return Device().Count(); }
