// The gamepads as the input step reaches them: one update per live step and
// a shutdown with the input layer. The back-end behind it here finds no
// devices (this machine has no evdev gamepads); tests install their own.
#pragma once
#include <cstdint>

class GamepadDevice {
public:
    virtual ~GamepadDevice() = default;
    virtual int32_t Count() = 0;  // pad slots
    virtual void Update() = 0;    // reads every open pad once per step
    virtual void Shutdown() = 0;  // closes every pad
};

// Null restores the back-end that finds none.
void Gamepad_SetDevice(GamepadDevice* device);
void GamepadUpdate();
void GamepadShutdown();
int32_t Gamepad_Count();
