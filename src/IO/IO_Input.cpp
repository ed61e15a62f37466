#include "IO/IO_Input.h"

#include <set>

namespace {
std::set<uint32_t> s_keysDown;
int32_t s_keyPresses = 0;
uint32_t s_buttonsDown = 0;
int32_t s_mouseX = 0, s_mouseY = 0;
} // namespace

void IO_Init() { IO_Clear(); }
void IO_End() {}
void IO_Clear()
{
    s_keysDown.clear();
    s_keyPresses = 0;
    s_buttonsDown = 0;
}
void IO_KeyDown(uint32_t keySymbol, int32_t, uint32_t)
{
    s_keysDown.insert(keySymbol);
    ++s_keyPresses;
}
void IO_KeyUp(uint32_t keySymbol, int32_t, uint32_t) { s_keysDown.erase(keySymbol); }
void IO_CharInput(uint32_t, uint32_t) {}
void IO_MouseButtonDown(int32_t button)
{
    if (button >= 0 && button < 32) s_buttonsDown |= 1u << button;
}
void IO_MouseButtonUp(int32_t button)
{
    if (button >= 0 && button < 32) s_buttonsDown &= ~(1u << button);
}
void IO_SetMousePosition(int32_t x, int32_t y)
{
    s_mouseX = x;
    s_mouseY = y;
}
void IO_UpdateVirtualButtons() {}
void Gesture_FreeAll() {}
void InputQuery_FreeAll() {}
void RegisterGamepadFunctions() {}
void GamePad_AnnounceConnected() {}

bool IO_KeyIsDown(uint32_t keySymbol) { return s_keysDown.count(keySymbol) != 0; }
int32_t IO_KeyPressCount() { return s_keyPresses; }
bool IO_MouseButtonIsDown(int32_t button) { return button >= 0 && button < 32 && (s_buttonsDown >> button) & 1; }
int32_t IO_MouseX() { return s_mouseX; }
int32_t IO_MouseY() { return s_mouseY; }
