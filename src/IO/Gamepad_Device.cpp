// The gamepad back-end switch and the back-end that finds no pads.
#include "IO/Gamepad_Device.h"

namespace {
class NoGamepads final : public GamepadDevice {
public:
    int32_t Count() override { return 0; }
    void Update() override {}
    void Shutdown() override {}
};
NoGamepads s_none;
GamepadDevice* s_device = &s_none;
} // namespace

void Gamepad_SetDevice(GamepadDevice* device) { s_device = device ? device : &s_none; }
void GamepadUpdate() { s_device->Update(); }
void GamepadShutdown() { s_device->Shutdown(); }
int32_t Gamepad_Count() { return s_device->Count(); }
