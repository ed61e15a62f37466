// Keyboard and mouse input: X key symbols and buttons to key codes, the
// event-side and game-side states with the per-step merge between them, the
// key remap and the keyboard string, and the recording and playback of the
// game side, and the on-screen virtual buttons.
#include "IO/IO_Input.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "IO/Gamepad_Device.h"
#include "IO/IniFile.h"
#include "Platform/Console.h"
#include "Support/Utf8.h"

// Turns window events into the input state one game step reads. Event handlers convert and remap a
// key, then change only the event side, ev. IO_Start_Step clears the game side's edges, then
// either loads gs from one record of a playback file or merges ev into it and lets the gamepad and
// virtual buttons add their part; a recording saves the result last. Key and button queries read
// gs alone. The merge copies levels, last values and text from ev, so a change made from the game
// side lasts beyond the next step only if it is written to both sides.
IO_EventState g_IOEventState;
IO_InputState g_IOInputState;

namespace {
IO_EventState& ev = g_IOEventState;
IO_InputState& gs = g_IOInputState;

// Identity from the start, so that input works before IO_Init as well.
struct KeyMap {
    // An entry may hold an out-of-range code, since SetKeyMap checks only the index; whoever uses
    // the result has to test it again.
    int32_t entry[kIOKeyCount];
    KeyMap()
    {
        for (int32_t i = 0; i < kIOKeyCount; ++i) entry[i] = i;
    }
} s_keyMap;
int32_t s_stepCount = 0;
int32_t s_windowX[kIODeviceCount], s_windowY[kIODeviceCount];

// 1025 characters of up to three bytes each, and the terminator.
char s_stringBuffer[3076];

bool KeyInRange(int32_t k) { return k >= 0 && k < kIOKeyCount; }
bool ButtonInRange(int32_t b) { return b >= 1 && b <= kIOButtonCount; }
bool DeviceInRange(int32_t d) { return d >= 0 && d < kIODeviceCount; }

struct KeysymRow {
    uint32_t keysym;
    int32_t key;
};
// Symbols whose code is not the upper-cased character they type. F11 and F12
// are 128 and 129, and the keypad gives the same codes with or without Num
// Lock.
constexpr KeysymRow kKeysymTable[] = {
    {0x12, 93},     {0x20, 32},     {0x23, 222},    {0x27, 192},    {0x2C, 188},    {0x2D, 189},
    {0x2E, 190},    {0x2F, 191},    {0x3B, 186},    {0x3D, 187},    {0x5B, 219},    {0x5C, 220},
    {0x5D, 221},    {0x60, 223},    {0xFE03, 165},  {0xFF08, 8},    {0xFF09, 9},    {0xFF0D, 13},
    {0xFF13, 19},   {0xFF1B, 27},   {0xFF50, 36},   {0xFF51, 37},   {0xFF52, 38},   {0xFF53, 39},
    {0xFF54, 40},   {0xFF55, 33},   {0xFF56, 34},   {0xFF57, 35},   {0xFF63, 45},   {0xFF67, 93},
    {0xFF95, 103},  {0xFF96, 100},  {0xFF97, 104},  {0xFF98, 102},  {0xFF99, 98},   {0xFF9A, 105},
    {0xFF9B, 99},   {0xFF9C, 97},   {0xFF9D, 101},  {0xFF9E, 96},   {0xFF9F, 110},  {0xFFAA, 106},
    {0xFFAB, 107},  {0xFFAD, 109},  {0xFFAE, 110},  {0xFFAF, 111},  {0xFFC8, 128},  {0xFFC9, 129},
    {0xFFE1, 160},  {0xFFE2, 161},  {0xFFE3, 162},  {0xFFE4, 163},  {0xFFE5, 20},   {0xFFE9, 164},
    {0xFFEA, 165},  {0xFFEB, 91},   {0xFFEC, 92},   {0xFFFF, 46},
};

// Applies one level of mapping only: with 65 mapped to 66 and 66 to 67, key 65 gives 66. A code
// outside the table comes back unchanged, and KeyDownRaw and KeyUpRaw then drop it.
int32_t Remap(int32_t k) { return KeyInRange(k) ? s_keyMap.entry[k] : k; }

void KeyDownRaw(int32_t k)
{
    if (!KeyInRange(k)) return;
    // Remembers the key held before this one, so that KeyUpRaw can fall back to it. A repeated
    // event for the same key makes both fields equal.
    ev.previousKey = ev.currentKey;
    ev.lastKey = ev.currentKey = k;
    // Repeated down events for a key that is already held don't count as a new press.
    if (ev.keyDown[k] != 1) ev.keyPressed[k] = 1;
    ev.keyDown[k] = 1;
}

void KeyUpRaw(int32_t k)
{
    if (!KeyInRange(k)) return;
    if (ev.currentKey == k) {
        const int32_t prev = ev.previousKey;
        // With 65 held and then 66 pressed, releasing 66 makes 65 current again, provided it is
        // still down. After a repeat of 66 the previous key is 66 itself, so the result is 0.
        ev.currentKey = prev != k && KeyInRange(prev) && ev.keyDown[prev] ? prev : 0;
    }
    ev.keyDown[k] = 0;
    ev.keyPressed[k] = 0;
    ev.keyReleased[k] = 1;
}

// 8 and 9 come from the pump for the side buttons.
int32_t SideButton(int32_t b) { return b == 8 ? 4 : b == 9 ? 5 : b; }

void ClearDeviceZero(bool eventSideToo)
{
    gs.lastButton[0] = gs.currentButton[0] = 0;
    memset(gs.buttonDown[0], 0, kIOButtonCount);
    memset(gs.buttonPressed[0], 0, kIOButtonCount);
    memset(gs.buttonReleased[0], 0, kIOButtonCount);
    gs.wheelUp[0] = gs.wheelDown[0] = 0;
    if (!eventSideToo) return;
    ev.lastButton = ev.currentButton = 0;
    memset(ev.buttonDown, 0, sizeof ev.buttonDown);
    memset(ev.buttonPressed, 0, sizeof ev.buttonPressed);
    memset(ev.buttonReleased, 0, sizeof ev.buttonReleased);
    ev.wheelUp = ev.wheelDown = 0;
}

// Runs once, just before the first merge. Key and button states already on the game side replace
// what the events have gathered until then; the pointer position is not touched.
void SeedEventSide()
{
    ev.lastChar = gs.lastChar;
    memcpy(ev.text, gs.text, sizeof ev.text);
    ev.lastKey = gs.lastKey;
    ev.currentKey = gs.currentKey;
    memcpy(ev.keyDown, gs.keyDown, sizeof ev.keyDown);
    memcpy(ev.keyPressed, gs.keyPressed, sizeof ev.keyPressed);
    memcpy(ev.keyReleased, gs.keyReleased, sizeof ev.keyReleased);
    ev.lastButton = gs.lastButton[0];
    ev.currentButton = gs.currentButton[0];
    memcpy(ev.buttonDown, gs.buttonDown[0], kIOButtonCount);
    memcpy(ev.buttonPressed, gs.buttonPressed[0], kIOButtonCount);
    memcpy(ev.buttonReleased, gs.buttonReleased[0], kIOButtonCount);
    ev.wheelUp = gs.wheelUp[0];
    ev.wheelDown = gs.wheelDown[0];
}

// ---- virtual buttons
VirtualButton s_buttons[kVirtualButtonCapacity];
bool s_buttonsAllocated = false;
int32_t s_buttonCount = 0;
// Bit i is set when record i was hit in the last update; comparing it with the new mask gives the
// pressed, held and released edges.
uint32_t s_previousMask = 0;
std::string s_buttonTexture;  // kept from the options, not drawn here
int32_t s_touchX[kVirtualButtonCapacity], s_touchY[kVirtualButtonCapacity];
// Touches waiting for the next VirtualButtons_Update, which takes them all and sets this back to
// 0.
int32_t s_touchCount = 0;

// ---- recording and playback
struct Recording {
    bool record = false, playback = false;
    std::string fileName;
    FILE* file = nullptr;
    int32_t records = 0;  // read or written so far
} s_rec;

// A null file is what turns PlayRecord and WriteRecord into no-ops. The record and playback flags
// stay as they are, so after a playback has ended IO_PlaybackMode still returns true and live
// events still don't reach the game side.
void CloseRecording()
{
    if (s_rec.file) fclose(s_rec.file);
    s_rec.file = nullptr;
}

void OpenRecording()
{
    CloseRecording();
    s_rec.records = 0;
    if ((!s_rec.record && !s_rec.playback) || s_rec.fileName.empty()) return;
    if (s_rec.playback) s_rec.record = false;
    // Recording truncates an existing file of that name. If the open fails, the null file leaves
    // the mode set but every later record call does nothing.
    s_rec.file = fopen(s_rec.fileName.c_str(), s_rec.playback ? "rb" : "w+b");
    if (!s_rec.file) {
        g_LogConsole.Output("Error: cannot open the input %s file \"%s\"\n",
                            s_rec.playback ? "playback" : "recording", s_rec.fileName.c_str());
        return;
    }
    // Without buffering, a finished step's record doesn't wait in this process for later ones, so
    // a run that stops abruptly keeps the steps before it.
    setvbuf(s_rec.file, nullptr, _IONBF, 0);
}

// The levels of the last good record stay, as at the end of the file.
void EndPlayback(const char* why)
{
    g_LogConsole.Output("Error: input playback \"%s\" ends at record %d: %s\n", s_rec.fileName.c_str(),
                        s_rec.records + 1, why);
    CloseRecording();
}

void PlayRecord()
{
    if (!s_rec.file) return;
    uint8_t data[kIORecordSize];
    const size_t got = fread(data, 1, sizeof data, s_rec.file);
    // Zero bytes at the end of the file is the normal end, after the last whole record, and closes
    // without a message. Any other short read is reported as an error.
    if (got == 0 && feof(s_rec.file)) {
        CloseRecording();
        return;
    }
    if (got != sizeof data) {
        EndPlayback(ferror(s_rec.file) ? "the file cannot be read" : "the record is truncated");
        return;
    }
    // The game side is replaced only by a record that passes every check; a rejected one leaves gs
    // as IO_Start_Step left it, with its edges cleared and its levels kept.
    if (const char* why = IO_DecodeRecord(data, got, gs)) {
        EndPlayback(why);
        return;
    }
    ++s_rec.records;
}

void WriteRecord()
{
    if (!s_rec.file) return;
    uint8_t data[kIORecordSize];
    IO_EncodeRecord(gs, data);
    if (fwrite(data, 1, sizeof data, s_rec.file) != sizeof data || fflush(s_rec.file) != 0) {
        g_LogConsole.Output("Error: cannot write the input recording \"%s\"; recording stops\n",
                            s_rec.fileName.c_str());
        CloseRecording();
        return;
    }
    ++s_rec.records;
}

// T is deduced as the whole array for an array field, so sizeof covers all its elements. memcpy
// keeps the machine's own byte order and needs no alignment of p, which moves on to the next
// field.
template <typename T>
void Put(uint8_t*& p, const T& field)
{
    memcpy(p, &field, sizeof field);
    p += sizeof field;
}
template <typename T>
void Take(const uint8_t*& p, T& field)
{
    memcpy(&field, p, sizeof field);
    p += sizeof field;
}

bool Flags(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] > 1) return false;
    return true;
}

// Overwrites the combined key's event-side flags with the union of the left and right ones. All
// three codes go through the remap first, because the handlers stored the states under remapped
// codes; if one maps out of range, nothing is merged.
void MergeModifier(int32_t left, int32_t right, int32_t combined)
{
    const int32_t l = Remap(left), r = Remap(right), c = Remap(combined);
    if (!KeyInRange(l) || !KeyInRange(r) || !KeyInRange(c)) return;
    ev.keyPressed[c] = ev.keyPressed[l] | ev.keyPressed[r];
    ev.keyReleased[c] = ev.keyReleased[l] | ev.keyReleased[r];
    ev.keyDown[c] = ev.keyDown[l] | ev.keyDown[r];
}
} // namespace

void IO_Init()
{
    IO_Clear();
    ResetKeyMap();
    // Opens the file named by an earlier IO_SetRecording, which itself only stores the name and
    // mode.
    OpenRecording();
    memset(s_buttons, 0, sizeof s_buttons);
    // The slot is the record's own index and is set here only; deleting or reloading a record
    // leaves it alone.
    for (int32_t i = 0; i < kVirtualButtonCapacity; ++i) s_buttons[i].slot = static_cast<int16_t>(i);
    s_buttonCount = kVirtualButtonCapacity;
    s_buttonsAllocated = true;
    s_previousMask = 0;
    s_touchCount = 0;
}

void IO_End()
{
    GamepadShutdown();
    CloseRecording();
    // Makes VirtualButtons_Records return null and the count read 0, while the records themselves
    // stay in their static array.
    s_buttonsAllocated = false;
    s_buttonCount = 0;
}

void IO_Clear()
{
    ev.textLength = 0;
    memset(ev.text, 0, sizeof ev.text);
    memset(gs.text, 0, sizeof gs.text);
    ev.lastChar = gs.lastChar = 0;
    ev.previousKey = ev.lastKey = ev.currentKey = 0;
    gs.lastKey = gs.currentKey = 0;
    memset(ev.keyDown, 0, sizeof ev.keyDown);
    memset(ev.keyPressed, 0, sizeof ev.keyPressed);
    memset(ev.keyReleased, 0, sizeof ev.keyReleased);
    memset(gs.keyDown, 0, sizeof gs.keyDown);
    memset(gs.keyPressed, 0, sizeof gs.keyPressed);
    memset(gs.keyReleased, 0, sizeof gs.keyReleased);
    ClearDeviceZero(true);
}

// ---------------------------------------------------------------- event side

int32_t KeysymToVirtualKey(uint32_t keySymbol, uint32_t character)
{
    // The table has to come first, since some characters equal the code of a different key: symbol
    // 0x2E must give 190, while its character value 46 is the code of symbol 0xFFFF.
    for (const KeysymRow& row : kKeysymTable)
        if (row.keysym == keySymbol) return row.key;
    // The keypad digits run on from 96: 0xFFB5 gives 101, the same code the table has for 0xFF9D.
    // The next line does likewise from 112, so 0xFFC7 gives 121.
    if (keySymbol >= 0xFFB0 && keySymbol <= 0xFFB9) return static_cast<int32_t>(96 + (keySymbol - 0xFFB0));
    if (keySymbol >= 0xFFBE && keySymbol <= 0xFFC7) return static_cast<int32_t>(112 + (keySymbol - 0xFFBE));
    uint8_t c = static_cast<uint8_t>(character);
    // Both cases of a letter give one code, 65 for 'a' and 'A', so a key pressed with Shift and
    // released without it still clears the same entry.
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    return static_cast<int8_t>(c);
}

void KeyDownCode(int32_t key) { KeyDownRaw(Remap(key)); }
void KeyUpCode(int32_t key) { KeyUpRaw(Remap(key)); }

void IO_KeyDown(uint32_t keySymbol, int32_t, uint32_t character)
{
    KeyDownCode(KeysymToVirtualKey(keySymbol, character));
}
void IO_KeyUp(uint32_t keySymbol, int32_t, uint32_t character) { KeyUpCode(KeysymToVirtualKey(keySymbol, character)); }

void IO_TypeCharacter(int32_t c)
{
    if (c != 0) ev.lastChar = c;
    // A full text starts again from its last character, so it never grows
    // past its capacity however long a key is typed.
    if (ev.textLength >= kIOTextCapacity) {
        ev.text[0] = ev.text[kIOTextCapacity - 1];
        ev.textLength = 1;
    }
    if (c == 8) {
        if (ev.textLength > 0) --ev.textLength;
    } else if (c < 0 || c >= 32) {
        // Control characters below 32 are not stored, though they have already become lastChar.
        // Negative values, the sign-extended bytes above 127, are stored as they are.
        ev.text[ev.textLength++] = c;
    }
    // The length is at most kIOTextCapacity here, so the terminator fits in the array's one extra
    // element.
    ev.text[ev.textLength] = 0;
}

void IO_CharInput(uint32_t, uint32_t character) { IO_TypeCharacter(static_cast<int8_t>(character)); }

void IO_MouseButtonDown(int32_t button)
{
    // The wheel numbers have to be handled before SideButton, which maps 8 and 9 onto the same 4
    // and 5.
    if (button == 4) {
        ev.wheelUp = 1;
        return;
    }
    if (button == 5) {
        ev.wheelDown = 1;
        return;
    }
    const int32_t b = SideButton(button);
    if (!ButtonInRange(b)) return;
    ev.lastButton = ev.currentButton = b;
    if (ev.buttonDown[b - 1] == 0) ev.buttonPressed[b - 1] = 1;
    ev.buttonDown[b - 1] = 1;
}

void IO_MouseButtonUp(int32_t button)
{
    // Wheel turns have no held state; IO_UpdateFrame clears their flags once it has passed them
    // on.
    if (button == 4 || button == 5) return;
    const int32_t b = SideButton(button);
    if (!ButtonInRange(b)) return;
    ev.currentButton = 0;
    ev.buttonDown[b - 1] = 0;
    ev.buttonPressed[b - 1] = 0;
    ev.buttonReleased[b - 1] = 1;
}

void IO_SetMousePosition(int32_t x, int32_t y)
{
    ev.pointerX = x;
    ev.pointerY = y;
}

// ---------------------------------------------------------------- per step

void IO_UpdateFrame()
{
    if (!ev.seeded) {
        SeedEventSide();
        ev.seeded = 1;
    }
    s_windowX[0] = gs.rawPointerX = ev.pointerX;
    s_windowY[0] = gs.rawPointerY = ev.pointerY;

    // Must run before the copies below, so that a key held as 160 or 161 also reads as 16 in this
    // same step.
    MergeModifier(160, 161, 16);
    MergeModifier(162, 163, 17);
    MergeModifier(164, 165, 18);

    gs.lastChar = ev.lastChar;
    memcpy(gs.text, ev.text, sizeof gs.text);
    gs.lastKey = ev.lastKey;
    gs.currentKey = ev.currentKey;
    memcpy(gs.keyDown, ev.keyDown, sizeof gs.keyDown);
    // Edges are only ever set here, never cleared, so a further merge within one step adds to the
    // edges already seen. IO_Start_Step does the clearing.
    for (int32_t i = 0; i < kIOKeyCount; ++i) {
        if (ev.keyPressed[i]) gs.keyPressed[i] = 1;
        if (ev.keyReleased[i]) gs.keyReleased[i] = 1;
    }
    gs.lastButton[0] = ev.lastButton;
    gs.currentButton[0] = ev.currentButton;
    memcpy(gs.buttonDown[0], ev.buttonDown, kIOButtonCount);
    gs.wheelUp[0] = ev.wheelUp;
    gs.wheelDown[0] = ev.wheelDown;
    for (int32_t i = 0; i < kIOButtonCount; ++i) {
        if (ev.buttonPressed[i]) gs.buttonPressed[0][i] = 1;
        if (ev.buttonReleased[i]) gs.buttonReleased[0][i] = 1;
    }

    // An edge is handed over once. The down flags stay, because they hold until a release event or
    // a clear.
    memset(ev.keyPressed, 0, sizeof ev.keyPressed);
    memset(ev.keyReleased, 0, sizeof ev.keyReleased);
    memset(ev.buttonPressed, 0, sizeof ev.buttonPressed);
    memset(ev.buttonReleased, 0, sizeof ev.buttonReleased);
    ev.wheelUp = ev.wheelDown = 0;
}

void IO_Start_Step()
{
    ++s_stepCount;
    // Covers every device, not just device 0. It has to come before the sources below, which only
    // add edges, or an edge of the last step would show again.
    memset(gs.keyReleased, 0, sizeof gs.keyReleased);
    memset(gs.keyPressed, 0, sizeof gs.keyPressed);
    memset(gs.buttonPressed, 0, sizeof gs.buttonPressed);
    memset(gs.buttonReleased, 0, sizeof gs.buttonReleased);
    memset(gs.wheelUp, 0, sizeof gs.wheelUp);
    memset(gs.wheelDown, 0, sizeof gs.wheelDown);
    if (s_rec.playback) {
        PlayRecord();
    } else {
        // The merge goes first because it overwrites device 0's levels; a key held by a virtual
        // button would be lost if it were set before that copy.
        IO_UpdateFrame();
        GamepadUpdate();
        VirtualButtons_Update();
    }
    // Runs after every source, so the record holds the state the game reads in this step, gamepad
    // and virtual buttons included.
    if (s_rec.record) WriteRecord();
}

void IO_SetRecording(const char* recordFile, const char* playbackFile)
{
    CloseRecording();
    // Only one mode can be on. The file is opened by the next IO_Init, so a call after that closes
    // the running file and starts nothing until then.
    s_rec.playback = playbackFile && *playbackFile;
    s_rec.record = !s_rec.playback && recordFile && *recordFile;
    s_rec.fileName = s_rec.playback ? playbackFile : s_rec.record ? recordFile : "";
}

bool IO_PlaybackMode() { return s_rec.playback; }

// Writes field by field, without the struct's padding: 4 for lastChar, 4100 text, 8 keys, 768 key
// flags, 80 button numbers, 150 button flags, 20 wheel, 8 reserved and 8 pointer bytes make the
// 5146 of kIORecordSize. The order must match IO_DecodeRecord, and out must have room for all of
// it.
void IO_EncodeRecord(const IO_InputState& s, uint8_t* out)
{
    uint8_t* p = out;
    Put(p, s.lastChar);
    Put(p, s.text);
    Put(p, s.lastKey);
    Put(p, s.currentKey);
    Put(p, s.keyDown);
    Put(p, s.keyReleased);
    Put(p, s.keyPressed);
    Put(p, s.lastButton);
    Put(p, s.currentButton);
    Put(p, s.buttonDown);
    Put(p, s.buttonReleased);
    Put(p, s.buttonPressed);
    Put(p, s.wheelUp);
    Put(p, s.wheelDown);
    Put(p, s.reserved);
    Put(p, s.rawPointerX);
    Put(p, s.rawPointerY);
}

const char* IO_DecodeRecord(const uint8_t* data, int64_t size, IO_InputState& out)
{
    if (size != kIORecordSize) return "the record is truncated";
    // Decoding goes into a local copy, so that no early return below can leave out half filled.
    IO_InputState s;
    const uint8_t* p = data;
    Take(p, s.lastChar);
    Take(p, s.text);
    Take(p, s.lastKey);
    Take(p, s.currentKey);
    Take(p, s.keyDown);
    Take(p, s.keyReleased);
    Take(p, s.keyPressed);
    Take(p, s.lastButton);
    Take(p, s.currentButton);
    Take(p, s.buttonDown);
    Take(p, s.buttonReleased);
    Take(p, s.buttonPressed);
    Take(p, s.wheelUp);
    Take(p, s.wheelDown);
    Take(p, s.reserved);
    Take(p, s.rawPointerX);
    Take(p, s.rawPointerY);
    // Checks the last element only: a zero there ends the text within the array, wherever an
    // earlier zero may stand.
    if (s.text[kIOTextCapacity] != 0) return "the keyboard string has no end";
    if (!KeyInRange(s.currentKey)) return "the current key is out of range";
    // 0 is valid here and means no button, unlike in ButtonInRange, which starts at 1.
    for (int32_t d = 0; d < kIODeviceCount; ++d)
        if (s.lastButton[d] < 0 || s.lastButton[d] > kIOButtonCount || s.currentButton[d] < 0 ||
            s.currentButton[d] > kIOButtonCount)
            return "a mouse button is out of range";
    if (!Flags(s.keyDown, sizeof s.keyDown) || !Flags(s.keyReleased, sizeof s.keyReleased) ||
        !Flags(s.keyPressed, sizeof s.keyPressed) || !Flags(&s.buttonDown[0][0], sizeof s.buttonDown) ||
        !Flags(&s.buttonReleased[0][0], sizeof s.buttonReleased) ||
        !Flags(&s.buttonPressed[0][0], sizeof s.buttonPressed) || !Flags(s.wheelUp, sizeof s.wheelUp) ||
        !Flags(s.wheelDown, sizeof s.wheelDown))
        return "a key or button state is neither 0 nor 1";
    out = s;
    return nullptr;
}

VirtualButton* VirtualButtons_Records() { return s_buttonsAllocated ? s_buttons : nullptr; }
int32_t VirtualButtons_Count() { return s_buttonsAllocated ? s_buttonCount : 0; }
void VirtualButtons_SetCount(int32_t count)
{
    if (count >= 0 && count <= kVirtualButtonCapacity) s_buttonCount = count;
}

// Searches only the first s_buttonCount records, so a lowered count hides free records above it.
// Nothing is reserved: the record counts as free until its flags are set.
int32_t VirtualButtons_FirstFree()
{
    if (!s_buttonsAllocated) return -1;
    for (int32_t i = 0; i < s_buttonCount; ++i)
        if (s_buttons[i].flags == 0) return i;
    return -1;
}

void VirtualButtons_Delete(int32_t index)
{
    // Zero flags alone mark a record as free; its other fields keep their old values until it is
    // filled again.
    if (index >= 0 && index < kVirtualButtonCapacity) s_buttons[index].flags = 0;
}

void VirtualButtons_ClearAll()
{
    for (VirtualButton& b : s_buttons) b.flags = 0;
}

void VirtualButtons_Load(const IniFile& ini, bool (*constant)(const char* name, double* value))
{
    if (!s_buttonsAllocated) return;
    const int32_t count = ini.ReadInt("IO_VIRTUAL_BUTTONS", "NUM_BUTTONS", 0);
    s_buttonTexture = ini.ReadString("IO_VIRTUAL_BUTTONS", "TEXTURE", "");
    // Keeps the low byte of the constant's value, so the result is 0 to 255. An unknown name or a
    // null lookup gives 0, which for a key means that the mouse button is used.
    const auto named = [constant](const char* text) {
        double value = 0;
        return constant && constant(text, &value) ? static_cast<int32_t>(static_cast<int64_t>(value)) & 0xFF : 0;
    };
    for (int32_t i = 0; i < count; ++i) {
        // Buttons go into whatever records are free, after those already in use, so the section
        // number i and the slot can differ. Loading stops when no record is left.
        const int32_t slot = VirtualButtons_FirstFree();
        if (slot < 0) break;
        const std::string section = "IO_BUTTON_" + std::to_string(i);
        const char* sec = section.c_str();
        VirtualButton& b = s_buttons[slot];
        b.left = ini.ReadInt(sec, "X", 0);
        b.top = ini.ReadInt(sec, "Y", 0);
        b.width = ini.ReadInt(sec, "W", 0);
        b.height = ini.ReadInt(sec, "H", 0);
        b.u = ini.ReadInt(sec, "U", 0);
        b.v = ini.ReadInt(sec, "V", 0);
        // The addition is unsigned so that extreme values from the file wrap around instead of
        // overflowing a signed integer.
        b.right = static_cast<int32_t>(static_cast<uint32_t>(b.left) + static_cast<uint32_t>(b.width));
        b.bottom = static_cast<int32_t>(static_cast<uint32_t>(b.top) + static_cast<uint32_t>(b.height));
        const char* key = ini.ReadString(sec, "KEY", "");
        if (!key) key = "";
        if (strncmp(key, "VK_", 3) == 0) {
            b.key = named(key);
        } else if (strncmp(key, "MB_", 3) == 0 || key[0] == ' ' || key[0] == '\t' || key[0] == 0) {
            b.key = 0;
        } else {
            // A plain text gives the code of its first byte, without changing case: "A" and
            // "Action" both give 65, "a" gives 97.
            b.key = static_cast<uint8_t>(key[0]);
        }
        const char* button = ini.ReadString(sec, "BUTTON", "");
        b.button = button && strncmp(button, "MB_", 3) == 0 ? named(button) : 0;
        // Set last, as this is what takes the record out of VirtualButtons_FirstFree's reach for
        // the next round.
        b.flags = kVirtualButtonActive;
    }
}

void VirtualButtons_AddTouch(int32_t guiX, int32_t guiY)
{
    if (s_touchCount >= kVirtualButtonCapacity) return;
    s_touchX[s_touchCount] = guiX;
    s_touchY[s_touchCount++] = guiY;
}

void VirtualButtons_Update()
{
    if (!s_buttonsAllocated) return;
    const int32_t count = s_touchCount;
    const int32_t* x = s_touchX;
    const int32_t* y = s_touchY;
    // The touches are used up even when there are no buttons; one that stays down has to be added
    // again for each step. x, y and count still describe this step's touches below.
    s_touchCount = 0;
    if (s_buttonCount == 0) {
        s_previousMask = 0;
        return;
    }
    uint32_t mask = 0;
    for (int32_t t = 0; t < count; ++t)
        for (int32_t i = 0; i < s_buttonCount && i < 32; ++i) {
            const VirtualButton& b = s_buttons[i];
            if ((b.flags & kVirtualButtonActive) && b.left <= x[t] && x[t] < b.right && b.top <= y[t] &&
                y[t] < b.bottom)
                mask |= 1u << i;
        }
    for (int32_t i = 0; i < s_buttonCount && i < 32; ++i) {
        const VirtualButton& b = s_buttons[i];
        if (!(b.flags & kVirtualButtonActive)) continue;
        const uint32_t c = 1u << i;
        // A button hit in steps 1 to 3 gets pressed in step 1, held in steps 2 and 3, and released
        // in step 4.
        const uint8_t pressed = (mask & c) && !(s_previousMask & c);
        const uint8_t held = (mask & c) && (s_previousMask & c);
        const uint8_t released = !(mask & c) && (s_previousMask & c);
        if (b.key != 0) {
            if (!KeyInRange(b.key)) continue;
            // Combined with OR, so that a button that isn't hit doesn't clear what the keyboard or
            // another button driving the same key has set.
            gs.keyPressed[b.key] |= pressed;
            gs.keyDown[b.key] |= held;
            gs.keyReleased[b.key] |= released;
        } else if (ButtonInRange(b.button)) {
            gs.buttonPressed[0][b.button - 1] |= pressed;
            gs.buttonDown[0][b.button - 1] |= held;
            gs.buttonReleased[0][b.button - 1] |= released;
        }
    }
    s_previousMask = mask;
}

// ---------------------------------------------------------------- game side

bool IO_KeyHeld(int32_t key) { return KeyInRange(key) && gs.keyDown[key]; }
bool IO_KeyPressed(int32_t key) { return KeyInRange(key) && gs.keyPressed[key]; }
bool IO_KeyReleased(int32_t key) { return KeyInRange(key) && gs.keyReleased[key]; }

bool IO_Button_Down(int32_t button, int32_t device)
{
    return ButtonInRange(button) && DeviceInRange(device) && gs.buttonDown[device][button - 1];
}
bool IO_Button_Pressed(int32_t button, int32_t device)
{
    return ButtonInRange(button) && DeviceInRange(device) && gs.buttonPressed[device][button - 1];
}
bool IO_Button_Released(int32_t button, int32_t device)
{
    return ButtonInRange(button) && DeviceInRange(device) && gs.buttonReleased[device][button - 1];
}
bool IO_Wheel_Up(int32_t device) { return DeviceInRange(device) && gs.wheelUp[device]; }
bool IO_Wheel_Down(int32_t device) { return DeviceInRange(device) && gs.wheelDown[device]; }

int32_t IO_MouseX() { return s_windowX[0]; }
int32_t IO_DeviceMouseX(int32_t device) { return device >= 0 && device < kIODeviceCount ? s_windowX[device] : 0; }
int32_t IO_DeviceMouseY(int32_t device) { return device >= 0 && device < kIODeviceCount ? s_windowY[device] : 0; }
int32_t IO_MouseY() { return s_windowY[0]; }

void ClearKey(int32_t key)
{
    if (!KeyInRange(key)) return;
    // Both sides are cleared, or the next merge would copy the held state back. The key is taken
    // as not down, so a further down event counts as a new press. No remap is applied.
    gs.keyDown[key] = gs.keyPressed[key] = gs.keyReleased[key] = 0;
    ev.keyDown[key] = ev.keyPressed[key] = ev.keyReleased[key] = 0;
}

void ClearButton(int32_t button, int32_t device)
{
    if (!ButtonInRange(button) || !DeviceInRange(device)) return;
    const int32_t i = button - 1;
    gs.buttonDown[device][i] = gs.buttonPressed[device][i] = gs.buttonReleased[device][i] = 0;
    // The event side holds one mouse only, device 0; the other devices have nothing there to
    // clear.
    if (device == 0) ev.buttonDown[i] = ev.buttonPressed[i] = ev.buttonReleased[i] = 0;
}

int32_t GetKeyMap(int32_t key) { return Remap(key); }
void SetKeyMap(int32_t key, int32_t newKey)
{
    // The new code is stored unchecked. One outside 0 to 255 switches the key off, because the raw
    // handlers drop it.
    if (KeyInRange(key)) s_keyMap.entry[key] = newKey;
}
void ResetKeyMap()
{
    s_keyMap = KeyMap();
}

int32_t IO_GetLastChar() { return gs.lastChar; }
void IO_SetLastChar(int32_t character) { gs.lastChar = ev.lastChar = character; }

const char* IO_GetKeyboardString()
{
    // Four-byte characters (any above 0xFFFF, and negative ones) could need
    // more than the buffer holds: the text then ends at the last one that fits.
    char* out = s_stringBuffer;
    // Leaves one byte for the terminator, so 3075 are usable. 1024 characters of three bytes take
    // 3072 and fit; of four-byte ones 768 fit, and the next finds only 3 bytes left.
    char* const end = s_stringBuffer + sizeof s_stringBuffer - 1;
    for (int32_t i = 0; i <= kIOTextCapacity && gs.text[i] != 0; ++i) {
        const uint32_t c = static_cast<uint32_t>(gs.text[i]);
        if (Utf8EncodedLength(c) > end - out) break;
        Utf8EncodeNext(out, c);
    }
    *out = 0;
    return s_stringBuffer;
}

void IO_SetKeyboardString(const char* text)
{
    int32_t n = 0;
    if (text) {
        while (n < kIOTextCapacity && *text) {
            const uint32_t c = Utf8DecodeNext(text);
            if (c == 0) break;
            gs.text[n++] = static_cast<int32_t>(c);
        }
    }
    gs.text[n] = 0;
    // The event side gets the same text and length; otherwise the next merge would bring the old
    // text back, and typing would not continue from the new end.
    ev.textLength = n;
    memcpy(ev.text, gs.text, sizeof ev.text);
}

int32_t IO_GetLastKey() { return gs.lastKey; }
void IO_SetLastKey(int32_t key)
{
    gs.lastKey = ev.lastKey = key;
    ev.currentKey = 0;
}
int32_t IO_GetCurrentKey() { return gs.currentKey; }
void IO_SetCurrentKey(int32_t key)
{
    // Changes the game side only, so the value holds until the next merge copies the event side's
    // current key over it.
    if (KeyInRange(key)) gs.currentKey = key;
}

int32_t IO_GetLastButton(int32_t device) { return DeviceInRange(device) ? gs.lastButton[device] : 0; }
int32_t IO_GetCurrentButton(int32_t device) { return DeviceInRange(device) ? gs.currentButton[device] : 0; }
void IO_SetLastButton(int32_t button, int32_t device)
{
    // For device 0 this too lasts until the next merge; IO_UpdateFrame doesn't write the other
    // devices' values.
    if (ButtonInRange(button) && DeviceInRange(device)) gs.lastButton[device] = button;
}
void IO_SetCurrentButton(int32_t button, int32_t device)
{
    if (ButtonInRange(button) && DeviceInRange(device)) gs.currentButton[device] = button;
}

void InputQuery_FreeAll() {}
