// Keyboard and mouse state. The window's event pump feeds an event-side copy
// (IO_EventState) by key code and button; once per step IO_UpdateFrame folds
// it into the game-side state (IO_InputState) that every query reads, so an
// edge that arrives between two steps is seen for exactly one step.
#pragma once
#include <cstdint>

constexpr int32_t kIOKeyCount = 256;
constexpr int32_t kIOButtonCount = 5;  // 1 left, 2 right, 3 middle, 4 and 5 side
constexpr int32_t kIODeviceCount = 10;
constexpr int32_t kIOTextCapacity = 1024;  // characters of the keyboard string

// Written only by the event handlers and the clearing operations.
struct IO_EventState {
    int32_t lastChar;
    int32_t text[kIOTextCapacity + 1];  // zero-terminated
    int32_t textLength;                 // 0..kIOTextCapacity
    int32_t previousKey, lastKey, currentKey;
    uint8_t keyDown[kIOKeyCount], keyPressed[kIOKeyCount], keyReleased[kIOKeyCount];
    int32_t lastButton, currentButton;
    uint8_t buttonDown[kIOButtonCount], buttonReleased[kIOButtonCount], buttonPressed[kIOButtonCount];
    uint8_t wheelUp, wheelDown;
    int32_t pointerX, pointerY;  // window coordinates
    uint8_t seeded;
};

// What one step reads. Field order is the order a recorded frame keeps.
struct IO_InputState {
    int32_t lastChar;
    int32_t text[kIOTextCapacity + 1];
    int32_t lastKey, currentKey;
    uint8_t keyDown[kIOKeyCount], keyReleased[kIOKeyCount], keyPressed[kIOKeyCount];
    int32_t lastButton[kIODeviceCount], currentButton[kIODeviceCount];
    uint8_t buttonDown[kIODeviceCount][kIOButtonCount];
    uint8_t buttonReleased[kIODeviceCount][kIOButtonCount];
    uint8_t buttonPressed[kIODeviceCount][kIOButtonCount];
    uint8_t wheelUp[kIODeviceCount], wheelDown[kIODeviceCount];
    int32_t reserved[2];
    int32_t rawPointerX, rawPointerY;
};

extern IO_EventState g_IOEventState;
extern IO_InputState g_IOInputState;

void IO_Init();
void IO_End();
// Empties the keyboard string and zeroes keys, characters and device 0's
// buttons and wheel on both sides; devices 1..9 keep theirs.
void IO_Clear();

// ---- event side: the window's event pump and the simulated keys
// The key code of an X key symbol and the character byte X produced for it;
// a negative result (a character above 127) is a key the handlers ignore.
int32_t KeysymToVirtualKey(uint32_t keySymbol, uint32_t character);
void IO_KeyDown(uint32_t keySymbol, int32_t device, uint32_t character);
void IO_KeyUp(uint32_t keySymbol, int32_t device, uint32_t character);
void IO_CharInput(uint32_t keySymbol, uint32_t character);
// By key code, through the key remap.
void KeyDownCode(int32_t key);
void KeyUpCode(int32_t key);
// Types one character (sign-extended byte, or a key code from a script).
void IO_TypeCharacter(int32_t character);
// Buttons as the pump numbers them: 1..5, 4 and 5 the wheel, 8 and 9 the side
// buttons; anything else is dropped.
void IO_MouseButtonDown(int32_t button);
void IO_MouseButtonUp(int32_t button);
void IO_SetMousePosition(int32_t x, int32_t y);

// ---- recording and playback: the whole game-side state, one record per step
constexpr int32_t kIORecordSize = 5146;
// Set before IO_Init; null or empty for none. Playback wins over recording.
void IO_SetRecording(const char* recordFile, const char* playbackFile);
bool IO_PlaybackMode();
void IO_EncodeRecord(const IO_InputState& state, uint8_t* out);
// Null when the bytes are a state this runner can have written (out is then
// filled), otherwise why not; out is left alone.
const char* IO_DecodeRecord(const uint8_t* data, int64_t size, IO_InputState& out);

// ---- on-screen virtual buttons: drive a key, or a mouse button of device 0
struct VirtualButton {
    int16_t flags;  // kVirtualButtonActive, kVirtualButtonVisible
    int16_t slot;
    int32_t left, top, right, bottom, width, height;
    int32_t u, v;       // texture position
    int32_t key;        // key to drive; 0: the mouse button
    int32_t button;     // 1..5
};
constexpr int32_t kVirtualButtonCapacity = 128;
constexpr int16_t kVirtualButtonActive = 1, kVirtualButtonVisible = 2;
class IniFile;
// Null before IO_Init and after IO_End.
VirtualButton* VirtualButtons_Records();
int32_t VirtualButtons_Count();
void VirtualButtons_SetCount(int32_t count);  // 0..kVirtualButtonCapacity
// Index of the first record whose flags are 0, or -1.
int32_t VirtualButtons_FirstFree();
void VirtualButtons_Delete(int32_t index);
void VirtualButtons_ClearAll();
// The buttons of "options.ini"; constant finds a named constant's value
// (without regard to case), false when there is none.
void VirtualButtons_Load(const IniFile& ini, bool (*constant)(const char* name, double* value));
// A touch at a GUI position for the next step's update (nothing on this
// platform produces them yet); beyond kVirtualButtonCapacity they are dropped.
void VirtualButtons_AddTouch(int32_t guiX, int32_t guiY);
// Drives keys and buttons from the records the touches hit: pressed on the
// first step of a hit, held while hit, released after. Run by IO_Start_Step.
void VirtualButtons_Update();

// ---- per step
void IO_Start_Step();
void IO_UpdateFrame();

// ---- game side, device 0 unless named; out-of-range keys, buttons and
// devices read as 0 and are ignored by setters.
bool IO_KeyHeld(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IO_Button_Down(int32_t button, int32_t device);
bool IO_Button_Pressed(int32_t button, int32_t device);
bool IO_Button_Released(int32_t button, int32_t device);
bool IO_Wheel_Up(int32_t device);
bool IO_Wheel_Down(int32_t device);
inline bool IO_ButtonHeld(int32_t button) { return IO_Button_Down(button, 0); }
inline bool IO_ButtonPressed(int32_t button) { return IO_Button_Pressed(button, 0); }
inline bool IO_ButtonReleased(int32_t button) { return IO_Button_Released(button, 0); }
inline bool IO_WheelUp() { return IO_Wheel_Up(0); }
inline bool IO_WheelDown() { return IO_Wheel_Down(0); }
// Device 0's window position as of the last step.
int32_t IO_MouseX();
int32_t IO_MouseY();
// Window position of device 0..9 (only device 0 moves here); 0 for others.
int32_t IO_DeviceMouseX(int32_t device);
int32_t IO_DeviceMouseY(int32_t device);

void ClearKey(int32_t key);
void ClearButton(int32_t button, int32_t device);
int32_t GetKeyMap(int32_t key);
void SetKeyMap(int32_t key, int32_t newKey);
void ResetKeyMap();

int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t character);
// UTF-8 in a buffer of the input layer, valid until the next call.
const char* IO_GetKeyboardString();
// At most kIOTextCapacity characters are kept; null empties it.
void IO_SetKeyboardString(const char* text);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
int32_t IO_GetCurrentKey();
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetLastButton(int32_t device);
int32_t IO_GetCurrentButton(int32_t device);
void IO_SetLastButton(int32_t button, int32_t device);
void IO_SetCurrentButton(int32_t button, int32_t device);

// Shutdown steps of services not built yet.
void InputQuery_FreeAll();
