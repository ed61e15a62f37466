// Keyboard and mouse state as the window layer feeds it: key and button
// presses and releases, typed characters, the pointer position, and the
// input layer's start-up, clearing and teardown.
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
void RegisterGamepadFunctions();
void GamePad_AnnounceConnected();

// Read back (tests and the built-ins to come).
bool IO_KeyIsDown(uint32_t keySymbol);
int32_t IO_KeyPressCount();
bool IO_MouseButtonIsDown(int32_t button);
int32_t IO_MouseX();
int32_t IO_MouseY();
