// Keyboard and mouse state as the window layer feeds it: key and button
// presses and releases, typed characters, the pointer position, the state of
// the current step by virtual key, and the input layer's start-up, clearing
// and teardown.
#pragma once
#include <cstdint>

void IO_Init();
void IO_End();
void IO_Clear();
void IO_KeyDown(uint32_t keySymbol, int32_t device, uint32_t character);
void IO_KeyUp(uint32_t keySymbol, int32_t device, uint32_t character);
void IO_CharInput(uint32_t keySymbol, uint32_t character);
void IO_MouseButtonDown(int32_t button);
void IO_MouseButtonUp(int32_t button);
void IO_SetMousePosition(int32_t x, int32_t y);
void IO_UpdateVirtualButtons();
void Gesture_FreeAll();
void InputQuery_FreeAll();
void GamePad_AnnounceConnected();

// Read back (tests and the built-ins to come).
bool IO_KeyIsDown(uint32_t keySymbol);
int32_t IO_KeyPressCount();
bool IO_MouseButtonIsDown(int32_t button);
int32_t IO_MouseX();
int32_t IO_MouseY();

// The state one step reads. Presses and releases gathered since the last
// step become this step's at IO_Start_Step; held state is current.
void IO_Start_Step();
bool IO_KeyHeld(int32_t vk);
bool IO_KeyPressed(int32_t vk);
bool IO_KeyReleased(int32_t vk);
// Buttons 1 left, 2 right, 3 middle.
bool IO_ButtonHeld(int32_t button);
bool IO_ButtonPressed(int32_t button);
bool IO_ButtonReleased(int32_t button);
bool IO_WheelUp();
bool IO_WheelDown();
// The virtual key of an X key symbol; 0 when it has none.
int32_t IO_VirtualKeyOf(uint32_t keySymbol);
// Input by virtual key and button, as a device layer or a test gives it.
void IO_VirtualKeyDown(int32_t vk);
void IO_VirtualKeyUp(int32_t vk);
