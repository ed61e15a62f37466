#include "IO/IO_Input.h"

#include <cstring>
#include <set>

namespace {
std::set<uint32_t> s_keysDown;
int32_t s_keyPresses = 0;
uint32_t s_buttonsDown = 0;
int32_t s_mouseX = 0, s_mouseY = 0;

// By virtual key: held now; pressed and released since the last step
// (pending) and in the current step.
bool s_held[256], s_pendingPressed[256], s_pendingReleased[256], s_pressed[256], s_released[256];
// Buttons 0..15 as bits, the same way.
uint32_t s_pendingButtonPressed = 0, s_pendingButtonReleased = 0, s_buttonPressed = 0, s_buttonReleased = 0;
bool s_pendingWheelUp = false, s_pendingWheelDown = false, s_wheelUp = false, s_wheelDown = false;

bool InRange(int32_t vk) { return vk >= 0 && vk < 256; }
bool Bit(uint32_t word, int32_t b) { return b >= 0 && b < 32 && ((word >> b) & 1u); }
} // namespace

void IO_Init() { IO_Clear(); }
void IO_End() {}
void IO_Clear()
{
    s_keysDown.clear();
    s_keyPresses = 0;
    s_buttonsDown = 0;
    memset(s_held, 0, sizeof s_held);
    memset(s_pendingPressed, 0, sizeof s_pendingPressed);
    memset(s_pendingReleased, 0, sizeof s_pendingReleased);
    memset(s_pressed, 0, sizeof s_pressed);
    memset(s_released, 0, sizeof s_released);
    s_pendingButtonPressed = s_pendingButtonReleased = s_buttonPressed = s_buttonReleased = 0;
    s_pendingWheelUp = s_pendingWheelDown = s_wheelUp = s_wheelDown = false;
}

int32_t IO_VirtualKeyOf(uint32_t sym)
{
    if (sym >= 'a' && sym <= 'z') return static_cast<int32_t>(sym - 'a' + 'A');
    if ((sym >= 'A' && sym <= 'Z') || (sym >= '0' && sym <= '9')) return static_cast<int32_t>(sym);
    if (sym >= 0xFFBE && sym <= 0xFFC9) return static_cast<int32_t>(112 + (sym - 0xFFBE));  // F1..F12
    if (sym >= 0xFFB0 && sym <= 0xFFB9) return static_cast<int32_t>(96 + (sym - 0xFFB0));   // keypad digits
    switch (sym) {
    case ' ': return 32;
    case 0xFF08: return 8;    // BackSpace
    case 0xFF09: return 9;    // Tab
    case 0xFF0D: return 13;   // Return
    case 0xFF8D: return 13;   // KP_Enter
    case 0xFF1B: return 27;   // Escape
    case 0xFFE1: case 0xFFE2: return 16;  // Shift
    case 0xFFE3: case 0xFFE4: return 17;  // Control
    case 0xFFE9: case 0xFFEA: return 18;  // Alt
    case 0xFF13: return 19;   // Pause
    case 0xFF55: return 33;   // Prior
    case 0xFF56: return 34;   // Next
    case 0xFF57: return 35;   // End
    case 0xFF50: return 36;   // Home
    case 0xFF51: return 37;   // Left
    case 0xFF52: return 38;   // Up
    case 0xFF53: return 39;   // Right
    case 0xFF54: return 40;   // Down
    case 0xFF63: return 45;   // Insert
    case 0xFFFF: return 46;   // Delete
    case 0xFFAA: return 106;  // KP_Multiply
    case 0xFFAB: return 107;  // KP_Add
    case 0xFFAD: return 109;  // KP_Subtract
    case 0xFFAE: return 110;  // KP_Decimal
    case 0xFFAF: return 111;  // KP_Divide
    default: return 0;
    }
}

void IO_VirtualKeyDown(int32_t vk)
{
    if (!InRange(vk)) return;
    s_held[vk] = true;
    s_pendingPressed[vk] = true;
}

void IO_VirtualKeyUp(int32_t vk)
{
    if (!InRange(vk)) return;
    s_held[vk] = false;
    s_pendingReleased[vk] = true;
}

void IO_KeyDown(uint32_t keySymbol, int32_t, uint32_t)
{
    s_keysDown.insert(keySymbol);
    ++s_keyPresses;
    if (const int32_t vk = IO_VirtualKeyOf(keySymbol)) IO_VirtualKeyDown(vk);
}
void IO_KeyUp(uint32_t keySymbol, int32_t, uint32_t)
{
    s_keysDown.erase(keySymbol);
    if (const int32_t vk = IO_VirtualKeyOf(keySymbol)) IO_VirtualKeyUp(vk);
}
void IO_CharInput(uint32_t, uint32_t) {}
void IO_MouseButtonDown(int32_t button)
{
    // Buttons 4 and 5 are the wheel's notches.
    if (button == 4) s_pendingWheelUp = true;
    if (button == 5) s_pendingWheelDown = true;
    if (button >= 0 && button < 32) {
        s_buttonsDown |= 1u << button;
        s_pendingButtonPressed |= 1u << button;
    }
}
void IO_MouseButtonUp(int32_t button)
{
    if (button >= 0 && button < 32) {
        s_buttonsDown &= ~(1u << button);
        s_pendingButtonReleased |= 1u << button;
    }
}
void IO_SetMousePosition(int32_t x, int32_t y)
{
    s_mouseX = x;
    s_mouseY = y;
}
void IO_UpdateVirtualButtons() {}
void Gesture_FreeAll() {}
void InputQuery_FreeAll() {}
void GamePad_AnnounceConnected() {}

void IO_Start_Step()
{
    memcpy(s_pressed, s_pendingPressed, sizeof s_pressed);
    memcpy(s_released, s_pendingReleased, sizeof s_released);
    memset(s_pendingPressed, 0, sizeof s_pendingPressed);
    memset(s_pendingReleased, 0, sizeof s_pendingReleased);
    s_buttonPressed = s_pendingButtonPressed;
    s_buttonReleased = s_pendingButtonReleased;
    s_pendingButtonPressed = s_pendingButtonReleased = 0;
    s_wheelUp = s_pendingWheelUp;
    s_wheelDown = s_pendingWheelDown;
    s_pendingWheelUp = s_pendingWheelDown = false;
}

bool IO_KeyHeld(int32_t vk) { return InRange(vk) && s_held[vk]; }
bool IO_KeyPressed(int32_t vk) { return InRange(vk) && s_pressed[vk]; }
bool IO_KeyReleased(int32_t vk) { return InRange(vk) && s_released[vk]; }
bool IO_ButtonHeld(int32_t button) { return Bit(s_buttonsDown, button); }
bool IO_ButtonPressed(int32_t button) { return Bit(s_buttonPressed, button); }
bool IO_ButtonReleased(int32_t button) { return Bit(s_buttonReleased, button); }
bool IO_WheelUp() { return s_wheelUp; }
bool IO_WheelDown() { return s_wheelDown; }

bool IO_KeyIsDown(uint32_t keySymbol) { return s_keysDown.count(keySymbol) != 0; }
int32_t IO_KeyPressCount() { return s_keyPresses; }
bool IO_MouseButtonIsDown(int32_t button) { return button >= 0 && button < 32 && (s_buttonsDown >> button) & 1; }
int32_t IO_MouseX() { return s_mouseX; }
int32_t IO_MouseY() { return s_mouseY; }
