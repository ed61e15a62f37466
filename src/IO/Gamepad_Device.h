// The gamepads as the input step reaches them: start-up with the gamepad
// built-ins, one update per live step and a shutdown with the input layer.
// The back-end is the kernel's event devices; tests install their own.
#pragma once
#include <cstdint>

class GamepadDevice {
public:
    virtual ~GamepadDevice() = default;
    virtual void Init() {}        // probes the devices present at start-up
    virtual int32_t Count() = 0;  // pad slots
    virtual void Update() = 0;    // reads every open pad once per step
    virtual void Shutdown() = 0;  // closes every pad
};

// Null restores the event-device back-end.
void Gamepad_SetDevice(GamepadDevice* device);
void GamepadInit();
void GamepadUpdate();
void GamepadShutdown();
int32_t Gamepad_Count();
