// The controller mappings compiled into the program. Each known pad is written
// down as the kernel reports it: its bus, vendor, product and version, its
// name, and what its driver declares (every key and absolute axis) and
// reports for each control. Its mapping line is made from those facts: the
// GUID as the event-device back-end forms it, and buttons and axes numbered
// as its probe numbers them. A pad whose version differs from the one written
// here finds no line and publishes its controls raw: a wrong guess at a
// version never assigns a control to the wrong role.
#include "IO/Gamepad_Mapping.h"

#include <linux/input.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "IO/Linux/Gamepad_Evdev.h"

namespace {

// Directions of a hat as mapping lines name them.
constexpr uint16_t kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8;

// The generic HID layer gives HID button n (from 1) of a joystick or of a
// gamepad these key codes, whatever the button means on the pad.
constexpr uint16_t JoystickButton(int n) { return n <= 16 ? BTN_JOYSTICK + n - 1 : BTN_TRIGGER_HAPPY + n - 17; }
constexpr uint16_t GamepadButton(int n) { return n <= 16 ? BTN_GAMEPAD + n - 1 : BTN_TRIGGER_HAPPY + n - 17; }

// A control of the standard pad and the event its driver reports for it.
struct Control {
    MappingElement element;
    char kind;  // 'b' key code, 'a' absolute axis code
    uint16_t code;
};

// What one driver reports for a family of pads. Keys and axes it declares
// but no control uses still take their numbers, so all of them are listed.
struct DriverReport {
    std::span<const uint16_t> keys;
    std::span<const uint16_t> axes;  // absolute axes besides the hats
    std::span<const Control> controls;
    std::span<const Control> dpad;  // the d-pad's buttons; empty: it is hat 0, or it has none
    bool hat;                       // the d-pad is hat 0
};

// A control's number as the probe gives it: key codes from BTN_JOYSTICK up
// come first, in increasing order, then those below BTN_JOYSTICK.
int ProbeOrder(uint16_t code) { return code >= BTN_JOYSTICK ? code - BTN_JOYSTICK : code + KEY_CNT; }

int ButtonNumber(const DriverReport& r, uint16_t code)
{
    int n = 0;
    for (uint16_t k : r.keys) n += ProbeOrder(k) < ProbeOrder(code) ? 1 : 0;
    return n;
}

int AxisNumber(const DriverReport& r, uint16_t code)
{
    int n = 0;
    for (uint16_t a : r.axes) n += a < code ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------- drivers

constexpr uint16_t kSixAxes[] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};
constexpr uint16_t kFourAxesRight[] = {ABS_X, ABS_Y, ABS_RX, ABS_RY};
constexpr uint16_t kFourAxesZ[] = {ABS_X, ABS_Y, ABS_Z, ABS_RZ};
constexpr uint16_t kTwoAxes[] = {ABS_X, ABS_Y};
// A hidden trigger pair after the right stick (the Bluetooth HID descriptors).
constexpr uint16_t kSticksAndPedals[] = {ABS_X, ABS_Y, ABS_Z, ABS_RZ, ABS_GAS, ABS_BRAKE};
// The HID descriptor's two Z usages: the second takes the next free code, RX.
constexpr uint16_t kFiveAxes[] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RZ};

// xpad, pads of the 360 and One families (and their clones): triggers on Z
// and RZ, the d-pad on hat 0.
constexpr uint16_t kXpadKeys[] = {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL,
                                  BTN_THUMBR};
constexpr Control kXpadControls[] = {
    {kMapA, 'b', BTN_A},           {kMapB, 'b', BTN_B},          {kMapX, 'b', BTN_X},
    {kMapY, 'b', BTN_Y},           {kMapLeftShoulder, 'b', BTN_TL}, {kMapRightShoulder, 'b', BTN_TR},
    {kMapLeftTrigger, 'a', ABS_Z}, {kMapRightTrigger, 'a', ABS_RZ}, {kMapGuide, 'b', BTN_MODE},
    {kMapStart, 'b', BTN_START},   {kMapLeftStick, 'b', BTN_THUMBL}, {kMapRightStick, 'b', BTN_THUMBR},
    {kMapLeftX, 'a', ABS_X},       {kMapLeftY, 'a', ABS_Y},      {kMapRightX, 'a', ABS_RX},
    {kMapRightY, 'a', ABS_RY},     {kMapBack, 'b', BTN_SELECT},
};
constexpr DriverReport kXpad{kXpadKeys, kSixAxes, kXpadControls, {}, true};

// xpad with the d-pad as four buttons (its wireless receivers).
constexpr uint16_t kXpadDpadKeys[] = {BTN_A,      BTN_B,      BTN_X,     BTN_Y,     BTN_TL,     BTN_TR,
                                      BTN_SELECT, BTN_START,  BTN_MODE,  BTN_THUMBL, BTN_THUMBR, BTN_TRIGGER_HAPPY1,
                                      BTN_TRIGGER_HAPPY2, BTN_TRIGGER_HAPPY3, BTN_TRIGGER_HAPPY4};
constexpr Control kXpadDpad[] = {{kMapDpLeft, 'b', BTN_TRIGGER_HAPPY1},
                                 {kMapDpRight, 'b', BTN_TRIGGER_HAPPY2},
                                 {kMapDpUp, 'b', BTN_TRIGGER_HAPPY3},
                                 {kMapDpDown, 'b', BTN_TRIGGER_HAPPY4}};
constexpr DriverReport kXpadWireless{kXpadDpadKeys, kSixAxes, kXpadControls, kXpadDpad, false};

// xpad's arcade sticks and fight pads: triggers and d-pad as buttons.
constexpr uint16_t kXpadArcadeKeys[] = {BTN_A,      BTN_B,      BTN_X,      BTN_Y,      BTN_TL,
                                        BTN_TR,     BTN_TL2,    BTN_TR2,    BTN_SELECT, BTN_START,
                                        BTN_MODE,   BTN_THUMBL, BTN_THUMBR, BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY2,
                                        BTN_TRIGGER_HAPPY3, BTN_TRIGGER_HAPPY4};
constexpr Control kXpadArcadeControls[] = {
    {kMapA, 'b', BTN_A},             {kMapB, 'b', BTN_B},              {kMapX, 'b', BTN_X},
    {kMapY, 'b', BTN_Y},             {kMapLeftShoulder, 'b', BTN_TL},  {kMapRightShoulder, 'b', BTN_TR},
    {kMapLeftTrigger, 'b', BTN_TL2}, {kMapRightTrigger, 'b', BTN_TR2}, {kMapGuide, 'b', BTN_MODE},
    {kMapStart, 'b', BTN_START},     {kMapLeftStick, 'b', BTN_THUMBL}, {kMapRightStick, 'b', BTN_THUMBR},
    {kMapLeftX, 'a', ABS_X},         {kMapLeftY, 'a', ABS_Y},          {kMapRightX, 'a', ABS_RX},
    {kMapRightY, 'a', ABS_RY},       {kMapBack, 'b', BTN_SELECT},
};
constexpr DriverReport kXpadArcade{kXpadArcadeKeys, kFourAxesRight, kXpadArcadeControls, kXpadDpad, false};

// xpad, the first console's pads: black (C) and white (Z) in place of the
// shoulders, no guide button.
constexpr uint16_t kXpadOriginalKeys[] = {BTN_A, BTN_B, BTN_C, BTN_X, BTN_Y, BTN_Z, BTN_SELECT, BTN_START, BTN_THUMBL,
                                          BTN_THUMBR};
constexpr Control kXpadOriginalControls[] = {
    {kMapA, 'b', BTN_A},           {kMapB, 'b', BTN_B},             {kMapX, 'b', BTN_X},
    {kMapY, 'b', BTN_Y},           {kMapLeftShoulder, 'b', BTN_Z},  {kMapRightShoulder, 'b', BTN_C},
    {kMapLeftTrigger, 'a', ABS_Z}, {kMapRightTrigger, 'a', ABS_RZ}, {kMapStart, 'b', BTN_START},
    {kMapLeftStick, 'b', BTN_THUMBL}, {kMapRightStick, 'b', BTN_THUMBR}, {kMapLeftX, 'a', ABS_X},
    {kMapLeftY, 'a', ABS_Y},       {kMapRightX, 'a', ABS_RX},       {kMapRightY, 'a', ABS_RY},
    {kMapBack, 'b', BTN_SELECT},
};
constexpr DriverReport kXpadOriginal{kXpadOriginalKeys, kSixAxes, kXpadOriginalControls, {}, true};

// hid-sony and hid-playstation, the fourth and fifth consoles' pads: face
// buttons by position, analog L2 and R2 on Z and RZ besides their buttons.
constexpr uint16_t kPlayStationKeys[] = {BTN_SOUTH,  BTN_EAST,  BTN_NORTH, BTN_WEST,   BTN_TL,     BTN_TR,    BTN_TL2,
                                         BTN_TR2,    BTN_SELECT, BTN_START, BTN_MODE,  BTN_THUMBL, BTN_THUMBR};
constexpr Control kPlayStationControls[] = {
    {kMapA, 'b', BTN_SOUTH},       {kMapB, 'b', BTN_EAST},          {kMapX, 'b', BTN_WEST},
    {kMapY, 'b', BTN_NORTH},       {kMapLeftShoulder, 'b', BTN_TL}, {kMapRightShoulder, 'b', BTN_TR},
    {kMapLeftTrigger, 'a', ABS_Z}, {kMapRightTrigger, 'a', ABS_RZ}, {kMapGuide, 'b', BTN_MODE},
    {kMapStart, 'b', BTN_START},   {kMapLeftStick, 'b', BTN_THUMBL}, {kMapRightStick, 'b', BTN_THUMBR},
    {kMapLeftX, 'a', ABS_X},       {kMapLeftY, 'a', ABS_Y},         {kMapRightX, 'a', ABS_RX},
    {kMapRightY, 'a', ABS_RY},     {kMapBack, 'b', BTN_SELECT},
};
constexpr DriverReport kPlayStation{kPlayStationKeys, kSixAxes, kPlayStationControls, {}, true};

// hid-sony, the third console's pad: the same, with the d-pad as buttons.
constexpr uint16_t kSixaxisKeys[] = {BTN_SOUTH, BTN_EAST,   BTN_NORTH,  BTN_WEST,    BTN_TL,        BTN_TR,
                                     BTN_TL2,   BTN_TR2,    BTN_SELECT, BTN_START,   BTN_MODE,      BTN_THUMBL,
                                     BTN_THUMBR, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT};
constexpr Control kDpadButtons[] = {{kMapDpUp, 'b', BTN_DPAD_UP},
                                    {kMapDpDown, 'b', BTN_DPAD_DOWN},
                                    {kMapDpLeft, 'b', BTN_DPAD_LEFT},
                                    {kMapDpRight, 'b', BTN_DPAD_RIGHT}};
constexpr DriverReport kSixaxis{kSixaxisKeys, kSixAxes, kPlayStationControls, kDpadButtons, false};

// Before hid-sony gave them their own mapping (version words without bit
// 15), the generic HID layer reported the fourth console's pads: 14 gamepad
// buttons (square, cross, circle, triangle, L1, R1, L2, R2, share, options,
// L3, R3, PS, touchpad), the right stick on Z and RZ, L2 and R2 on RX and RY.
constexpr uint16_t kDualShock4HidKeys[] = {GamepadButton(1),  GamepadButton(2),  GamepadButton(3),  GamepadButton(4),
                                           GamepadButton(5),  GamepadButton(6),  GamepadButton(7),  GamepadButton(8),
                                           GamepadButton(9),  GamepadButton(10), GamepadButton(11), GamepadButton(12),
                                           GamepadButton(13), GamepadButton(14)};
constexpr Control kDualShock4HidControls[] = {
    {kMapX, 'b', GamepadButton(1)},          {kMapA, 'b', GamepadButton(2)},
    {kMapB, 'b', GamepadButton(3)},          {kMapY, 'b', GamepadButton(4)},
    {kMapLeftShoulder, 'b', GamepadButton(5)}, {kMapRightShoulder, 'b', GamepadButton(6)},
    {kMapLeftTrigger, 'a', ABS_RX},          {kMapRightTrigger, 'a', ABS_RY},
    {kMapBack, 'b', GamepadButton(9)},       {kMapStart, 'b', GamepadButton(10)},
    {kMapLeftStick, 'b', GamepadButton(11)}, {kMapRightStick, 'b', GamepadButton(12)},
    {kMapGuide, 'b', GamepadButton(13)},     {kMapLeftX, 'a', ABS_X},
    {kMapLeftY, 'a', ABS_Y},                 {kMapRightX, 'a', ABS_Z},
    {kMapRightY, 'a', ABS_RZ},
};
constexpr DriverReport kDualShock4Hid{kDualShock4HidKeys, kSixAxes, kDualShock4HidControls, {}, true};

// The same for the third console's pad: 19 joystick buttons (select, L3, R3,
// start, up, right, down, left, L2, R2, L1, R1, triangle, circle, cross,
// square, PS and two unused), the right stick on Z and RZ.
constexpr uint16_t kDualShock3HidKeys[] = {
    JoystickButton(1),  JoystickButton(2),  JoystickButton(3),  JoystickButton(4),  JoystickButton(5),
    JoystickButton(6),  JoystickButton(7),  JoystickButton(8),  JoystickButton(9),  JoystickButton(10),
    JoystickButton(11), JoystickButton(12), JoystickButton(13), JoystickButton(14), JoystickButton(15),
    JoystickButton(16), JoystickButton(17), JoystickButton(18), JoystickButton(19)};
constexpr Control kDualShock3HidControls[] = {
    {kMapBack, 'b', JoystickButton(1)},          {kMapLeftStick, 'b', JoystickButton(2)},
    {kMapRightStick, 'b', JoystickButton(3)},    {kMapStart, 'b', JoystickButton(4)},
    {kMapLeftTrigger, 'b', JoystickButton(9)},   {kMapRightTrigger, 'b', JoystickButton(10)},
    {kMapLeftShoulder, 'b', JoystickButton(11)}, {kMapRightShoulder, 'b', JoystickButton(12)},
    {kMapY, 'b', JoystickButton(13)},            {kMapB, 'b', JoystickButton(14)},
    {kMapA, 'b', JoystickButton(15)},            {kMapX, 'b', JoystickButton(16)},
    {kMapGuide, 'b', JoystickButton(17)},        {kMapLeftX, 'a', ABS_X},
    {kMapLeftY, 'a', ABS_Y},                     {kMapRightX, 'a', ABS_Z},
    {kMapRightY, 'a', ABS_RZ},
};
constexpr Control kDualShock3HidDpad[] = {{kMapDpUp, 'b', JoystickButton(5)},
                                          {kMapDpRight, 'b', JoystickButton(6)},
                                          {kMapDpDown, 'b', JoystickButton(7)},
                                          {kMapDpLeft, 'b', JoystickButton(8)}};
constexpr DriverReport kDualShock3Hid{kDualShock3HidKeys, kFourAxesZ, kDualShock3HidControls, kDualShock3HidDpad,
                                      false};

// hid-nintendo's Pro Controller (capture on BTN_Z, digital ZL and ZR), and
// hid-wiimote's Wii U Pro Controller (no capture, the d-pad as buttons):
// face buttons by position, so the pad's B is "a".
constexpr uint16_t kSwitchProKeys[] = {BTN_SOUTH, BTN_EAST,   BTN_NORTH, BTN_WEST, BTN_Z,      BTN_TL,    BTN_TR,
                                       BTN_TL2,   BTN_TR2,    BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR};
constexpr Control kNintendoControls[] = {
    {kMapA, 'b', BTN_SOUTH},         {kMapB, 'b', BTN_EAST},          {kMapX, 'b', BTN_WEST},
    {kMapY, 'b', BTN_NORTH},         {kMapLeftShoulder, 'b', BTN_TL}, {kMapRightShoulder, 'b', BTN_TR},
    {kMapLeftTrigger, 'b', BTN_TL2}, {kMapRightTrigger, 'b', BTN_TR2}, {kMapGuide, 'b', BTN_MODE},
    {kMapStart, 'b', BTN_START},     {kMapLeftStick, 'b', BTN_THUMBL}, {kMapRightStick, 'b', BTN_THUMBR},
    {kMapLeftX, 'a', ABS_X},         {kMapLeftY, 'a', ABS_Y},         {kMapRightX, 'a', ABS_RX},
    {kMapRightY, 'a', ABS_RY},       {kMapBack, 'b', BTN_SELECT},
};
constexpr DriverReport kSwitchPro{kSwitchProKeys, kFourAxesRight, kNintendoControls, {}, true};
constexpr uint16_t kWiiUProKeys[] = {BTN_SOUTH, BTN_EAST,   BTN_NORTH, BTN_WEST,    BTN_TL,        BTN_TR,
                                     BTN_TL2,   BTN_TR2,    BTN_SELECT, BTN_START,  BTN_MODE,      BTN_THUMBL,
                                     BTN_THUMBR, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT};
constexpr DriverReport kWiiUPro{kWiiUProKeys, kFourAxesRight, kNintendoControls, kDpadButtons, false};

// The generic HID layer on the gamepad descriptors of the One family's
// Bluetooth pads: buttons 1, 2, 4, 5 are A, B, X, Y (3 and 6 unused), 7 and
// 8 the bumpers, 11 view, 12 menu, 13 guide, 14 and 15 the sticks; the right
// stick on Z and RZ, the triggers on BRAKE (left) and GAS (right).
constexpr uint16_t kFifteenGamepadButtons[] = {
    GamepadButton(1),  GamepadButton(2),  GamepadButton(3),  GamepadButton(4),  GamepadButton(5),
    GamepadButton(6),  GamepadButton(7),  GamepadButton(8),  GamepadButton(9),  GamepadButton(10),
    GamepadButton(11), GamepadButton(12), GamepadButton(13), GamepadButton(14), GamepadButton(15)};
constexpr Control kXboxBluetoothControls[] = {
    {kMapA, 'b', GamepadButton(1)},            {kMapB, 'b', GamepadButton(2)},
    {kMapX, 'b', GamepadButton(4)},            {kMapY, 'b', GamepadButton(5)},
    {kMapLeftShoulder, 'b', GamepadButton(7)}, {kMapRightShoulder, 'b', GamepadButton(8)},
    {kMapLeftTrigger, 'a', ABS_BRAKE},         {kMapRightTrigger, 'a', ABS_GAS},
    {kMapBack, 'b', GamepadButton(11)},        {kMapStart, 'b', GamepadButton(12)},
    {kMapGuide, 'b', GamepadButton(13)},       {kMapLeftStick, 'b', GamepadButton(14)},
    {kMapRightStick, 'b', GamepadButton(15)},  {kMapLeftX, 'a', ABS_X},
    {kMapLeftY, 'a', ABS_Y},                   {kMapRightX, 'a', ABS_Z},
    {kMapRightY, 'a', ABS_RZ},
};
constexpr DriverReport kXboxBluetooth{kFifteenGamepadButtons, kSticksAndPedals, kXboxBluetoothControls, {}, true};

// The same descriptor on pads with the other face labels (A east, B south,
// X north, Y west), as their makers' direct-input mode sends it.
constexpr Control kEastAControls[] = {
    {kMapB, 'b', GamepadButton(1)},            {kMapA, 'b', GamepadButton(2)},
    {kMapY, 'b', GamepadButton(4)},            {kMapX, 'b', GamepadButton(5)},
    {kMapLeftShoulder, 'b', GamepadButton(7)}, {kMapRightShoulder, 'b', GamepadButton(8)},
    {kMapLeftTrigger, 'a', ABS_BRAKE},         {kMapRightTrigger, 'a', ABS_GAS},
    {kMapBack, 'b', GamepadButton(11)},        {kMapStart, 'b', GamepadButton(12)},
    {kMapGuide, 'b', GamepadButton(13)},       {kMapLeftStick, 'b', GamepadButton(14)},
    {kMapRightStick, 'b', GamepadButton(15)},  {kMapLeftX, 'a', ABS_X},
    {kMapLeftY, 'a', ABS_Y},                   {kMapRightX, 'a', ABS_Z},
    {kMapRightY, 'a', ABS_RZ},
};
constexpr DriverReport kEastAGamepad{kFifteenGamepadButtons, kSticksAndPedals, kEastAControls, {}, true};

// Generic HID joysticks numbered west, south, east, north first (1 X, 2 A,
// 3 B, 4 Y on the pads that label them so): L1, R1, L2, R2, select, start,
// L3, R3 follow; some add a home (13) and a capture (14) button. The right
// stick on Z and RZ.
constexpr uint16_t kTwelveJoystickButtons[] = {
    JoystickButton(1), JoystickButton(2), JoystickButton(3),  JoystickButton(4),  JoystickButton(5),  JoystickButton(6),
    JoystickButton(7), JoystickButton(8), JoystickButton(9),  JoystickButton(10), JoystickButton(11), JoystickButton(12)};
constexpr uint16_t kFourteenJoystickButtons[] = {
    JoystickButton(1),  JoystickButton(2),  JoystickButton(3),  JoystickButton(4),  JoystickButton(5),
    JoystickButton(6),  JoystickButton(7),  JoystickButton(8),  JoystickButton(9),  JoystickButton(10),
    JoystickButton(11), JoystickButton(12), JoystickButton(13), JoystickButton(14)};
constexpr Control kWestFirstControls[] = {
    {kMapX, 'b', JoystickButton(1)},            {kMapA, 'b', JoystickButton(2)},
    {kMapB, 'b', JoystickButton(3)},            {kMapY, 'b', JoystickButton(4)},
    {kMapLeftShoulder, 'b', JoystickButton(5)}, {kMapRightShoulder, 'b', JoystickButton(6)},
    {kMapLeftTrigger, 'b', JoystickButton(7)},  {kMapRightTrigger, 'b', JoystickButton(8)},
    {kMapBack, 'b', JoystickButton(9)},         {kMapStart, 'b', JoystickButton(10)},
    {kMapLeftStick, 'b', JoystickButton(11)},   {kMapRightStick, 'b', JoystickButton(12)},
    {kMapLeftX, 'a', ABS_X},                    {kMapLeftY, 'a', ABS_Y},
    {kMapRightX, 'a', ABS_Z},                   {kMapRightY, 'a', ABS_RZ},
};
constexpr Control kWestFirstWithHomeControls[] = {
    {kMapX, 'b', JoystickButton(1)},            {kMapA, 'b', JoystickButton(2)},
    {kMapB, 'b', JoystickButton(3)},            {kMapY, 'b', JoystickButton(4)},
    {kMapLeftShoulder, 'b', JoystickButton(5)}, {kMapRightShoulder, 'b', JoystickButton(6)},
    {kMapLeftTrigger, 'b', JoystickButton(7)},  {kMapRightTrigger, 'b', JoystickButton(8)},
    {kMapBack, 'b', JoystickButton(9)},         {kMapStart, 'b', JoystickButton(10)},
    {kMapLeftStick, 'b', JoystickButton(11)},   {kMapRightStick, 'b', JoystickButton(12)},
    {kMapGuide, 'b', JoystickButton(13)},       {kMapLeftX, 'a', ABS_X},
    {kMapLeftY, 'a', ABS_Y},                    {kMapRightX, 'a', ABS_Z},
    {kMapRightY, 'a', ABS_RZ},
};
constexpr DriverReport kWestFirstJoystick{kTwelveJoystickButtons, kFourAxesZ, kWestFirstControls, {}, true};
constexpr DriverReport kWestFirstWithHome{kFourteenJoystickButtons, kFourAxesZ, kWestFirstWithHomeControls, {}, true};

// Generic HID joysticks numbered in the third console's label order
// (triangle, circle, cross, square, L1, R1, L2, R2, select, start, L3, R3):
// the cheap pads behind the common USB adapter chips.
constexpr Control kTriangleFirstControls[] = {
    {kMapY, 'b', JoystickButton(1)},             {kMapB, 'b', JoystickButton(2)},
    {kMapA, 'b', JoystickButton(3)},             {kMapX, 'b', JoystickButton(4)},
    {kMapLeftShoulder, 'b', JoystickButton(5)},  {kMapRightShoulder, 'b', JoystickButton(6)},
    {kMapLeftTrigger, 'b', JoystickButton(7)},   {kMapRightTrigger, 'b', JoystickButton(8)},
    {kMapBack, 'b', JoystickButton(9)},          {kMapStart, 'b', JoystickButton(10)},
    {kMapLeftStick, 'b', JoystickButton(11)},    {kMapRightStick, 'b', JoystickButton(12)},
    {kMapLeftX, 'a', ABS_X},                     {kMapLeftY, 'a', ABS_Y},
    {kMapRightX, 'a', ABS_RX},                   {kMapRightY, 'a', ABS_RZ},
};
constexpr DriverReport kTriangleFirstFiveAxes{kTwelveJoystickButtons, kFiveAxes, kTriangleFirstControls, {}, true};
// Two-player adapters for the second console's pads: the right stick's
// vertical on Z, its horizontal on RZ.
constexpr Control kTwinAdapterControls[] = {
    {kMapY, 'b', JoystickButton(1)},             {kMapB, 'b', JoystickButton(2)},
    {kMapA, 'b', JoystickButton(3)},             {kMapX, 'b', JoystickButton(4)},
    {kMapLeftShoulder, 'b', JoystickButton(5)},  {kMapRightShoulder, 'b', JoystickButton(6)},
    {kMapLeftTrigger, 'b', JoystickButton(7)},   {kMapRightTrigger, 'b', JoystickButton(8)},
    {kMapBack, 'b', JoystickButton(9)},          {kMapStart, 'b', JoystickButton(10)},
    {kMapLeftStick, 'b', JoystickButton(11)},    {kMapRightStick, 'b', JoystickButton(12)},
    {kMapLeftX, 'a', ABS_X},                     {kMapLeftY, 'a', ABS_Y},
    {kMapRightX, 'a', ABS_RZ},                   {kMapRightY, 'a', ABS_Z},
};
constexpr DriverReport kTwinAdapter{kTwelveJoystickButtons, kFourAxesZ, kTwinAdapterControls, {}, true};

// Pads shaped like the 16-bit console's: the d-pad on the X and Y axes (it
// reaches games as the left stick), no sticks, no triggers.
constexpr uint16_t kEightJoystickButtons[] = {JoystickButton(1), JoystickButton(2), JoystickButton(3),
                                              JoystickButton(4), JoystickButton(5), JoystickButton(6),
                                              JoystickButton(7), JoystickButton(8)};
constexpr Control kSnesEightControls[] = {
    {kMapB, 'b', JoystickButton(1)},            {kMapA, 'b', JoystickButton(2)},
    {kMapY, 'b', JoystickButton(3)},            {kMapX, 'b', JoystickButton(4)},
    {kMapLeftShoulder, 'b', JoystickButton(5)}, {kMapRightShoulder, 'b', JoystickButton(6)},
    {kMapBack, 'b', JoystickButton(7)},         {kMapStart, 'b', JoystickButton(8)},
    {kMapLeftX, 'a', ABS_X},                    {kMapLeftY, 'a', ABS_Y},
};
constexpr DriverReport kSnesEight{kEightJoystickButtons, kTwoAxes, kSnesEightControls, {}, false};
constexpr uint16_t kTenJoystickButtons[] = {JoystickButton(1), JoystickButton(2), JoystickButton(3), JoystickButton(4),
                                            JoystickButton(5), JoystickButton(6), JoystickButton(7), JoystickButton(8),
                                            JoystickButton(9), JoystickButton(10)};
constexpr Control kSnesTenControls[] = {
    {kMapY, 'b', JoystickButton(1)},            {kMapB, 'b', JoystickButton(2)},
    {kMapA, 'b', JoystickButton(3)},            {kMapX, 'b', JoystickButton(4)},
    {kMapLeftShoulder, 'b', JoystickButton(5)}, {kMapRightShoulder, 'b', JoystickButton(6)},
    {kMapBack, 'b', JoystickButton(9)},         {kMapStart, 'b', JoystickButton(10)},
    {kMapLeftX, 'a', ABS_X},                    {kMapLeftY, 'a', ABS_Y},
};
constexpr DriverReport kSnesTen{kTenJoystickButtons, kTwoAxes, kSnesTenControls, {}, false};

// Every control names a code its driver declares.
constexpr bool Declared(std::span<const uint16_t> codes, uint16_t code)
{
    for (uint16_t c : codes)
        if (c == code) return true;
    return false;
}
constexpr bool Consistent(const DriverReport& r)
{
    for (const Control& c : r.controls)
        if (!Declared(c.kind == 'b' ? r.keys : r.axes, c.code)) return false;
    for (const Control& c : r.dpad)
        if (c.kind != 'b' || !Declared(r.keys, c.code)) return false;
    return true;
}
static_assert(Consistent(kXpad) && Consistent(kXpadWireless) && Consistent(kXpadArcade) && Consistent(kXpadOriginal));
static_assert(Consistent(kPlayStation) && Consistent(kSixaxis) && Consistent(kDualShock4Hid) &&
              Consistent(kDualShock3Hid));
static_assert(Consistent(kSwitchPro) && Consistent(kWiiUPro) && Consistent(kXboxBluetooth) && Consistent(kEastAGamepad));
static_assert(Consistent(kWestFirstJoystick) && Consistent(kWestFirstWithHome) && Consistent(kTriangleFirstFiveAxes) &&
              Consistent(kTwinAdapter) && Consistent(kSnesEight) && Consistent(kSnesTen));

// ---------------------------------------------------------------- pads

struct KnownPad {
    uint16_t bus, vendor, product, version;
    const char* name;
    const DriverReport& report;
};

constexpr uint16_t kUsb = BUS_USB, kBluetooth = BUS_BLUETOOTH;

const KnownPad kKnownPads[] = {
    // The console maker of the 360 and One families: xpad over USB
    {kUsb, 0x045e, 0x0202, 0x0100, "Microsoft X-Box pad v1 (US)", kXpadOriginal},
    {kUsb, 0x045e, 0x0285, 0x0100, "Microsoft X-Box pad (Japan)", kXpadOriginal},
    {kUsb, 0x045e, 0x0287, 0x0100, "Microsoft Xbox Controller S", kXpadOriginal},
    {kUsb, 0x045e, 0x0289, 0x0100, "Microsoft X-Box pad v2 (US)", kXpadOriginal},
    {kUsb, 0x045e, 0x028e, 0x0110, "Microsoft X-Box 360 pad", kXpad},
    {kUsb, 0x045e, 0x028f, 0x0114, "Microsoft X-Box 360 pad v2", kXpad},
    {kUsb, 0x045e, 0x0719, 0x0100, "Xbox 360 Wireless Receiver", kXpadWireless},
    {kUsb, 0x045e, 0x0291, 0x0100, "Xbox 360 Wireless Receiver (XBOX)", kXpadWireless},
    {kUsb, 0x045e, 0x02a9, 0x0100, "Xbox 360 Wireless Receiver (Unofficial)", kXpadWireless},
    {kUsb, 0x045e, 0x02d1, 0x0101, "Microsoft X-Box One pad", kXpad},
    {kUsb, 0x045e, 0x02dd, 0x0203, "Microsoft X-Box One pad (Firmware 2015)", kXpad},
    {kUsb, 0x045e, 0x02e3, 0x0106, "Microsoft X-Box One Elite pad", kXpad},
    {kUsb, 0x045e, 0x0b00, 0x0511, "Microsoft X-Box One Elite 2 pad", kXpad},
    {kUsb, 0x045e, 0x02ea, 0x0408, "Microsoft X-Box One S pad", kXpad},
    {kUsb, 0x045e, 0x0b0a, 0x0105, "Microsoft X-Box Adaptive Controller", kXpad},
    {kUsb, 0x045e, 0x0b12, 0x0507, "Microsoft Xbox Series S|X Controller", kXpad},
    // ... and its pads over Bluetooth
    {kBluetooth, 0x045e, 0x02e0, 0x0903, "Xbox Wireless Controller", kXboxBluetooth},
    {kBluetooth, 0x045e, 0x02fd, 0x0903, "Xbox Wireless Controller", kXboxBluetooth},
    {kBluetooth, 0x045e, 0x0b05, 0x0903, "Xbox Elite Wireless Controller", kXboxBluetooth},
    {kBluetooth, 0x045e, 0x0b13, 0x0509, "Xbox Wireless Controller", kXboxBluetooth},
    {kBluetooth, 0x045e, 0x0b20, 0x0515, "Xbox Wireless Controller", kXboxBluetooth},
    // The console maker of the third to fifth consoles: hid-sony and
    // hid-playstation over USB and Bluetooth, and the generic HID layer's
    // reports from before
    {kUsb, 0x054c, 0x0268, 0x8111, "Sony PLAYSTATION(R)3 Controller", kSixaxis},
    {kBluetooth, 0x054c, 0x0268, 0x8000, "Sony PLAYSTATION(R)3 Controller", kSixaxis},
    {kUsb, 0x054c, 0x0268, 0x0100, "Sony PLAYSTATION(R)3 Controller", kDualShock3Hid},
    {kUsb, 0x054c, 0x05c4, 0x8111, "Sony Computer Entertainment Wireless Controller", kPlayStation},
    {kBluetooth, 0x054c, 0x05c4, 0x8000, "Wireless Controller", kPlayStation},
    {kUsb, 0x054c, 0x05c4, 0x0100, "Sony Computer Entertainment Wireless Controller", kDualShock4Hid},
    {kUsb, 0x054c, 0x09cc, 0x8111, "Sony Interactive Entertainment Wireless Controller", kPlayStation},
    {kBluetooth, 0x054c, 0x09cc, 0x8000, "Wireless Controller", kPlayStation},
    {kUsb, 0x054c, 0x09cc, 0x0100, "Sony Interactive Entertainment Wireless Controller", kDualShock4Hid},
    {kUsb, 0x054c, 0x0ba0, 0x8111, "Sony Interactive Entertainment DUALSHOCK\u00ae4 USB Wireless Adaptor", kPlayStation},
    {kUsb, 0x054c, 0x0ce6, 0x8111, "Sony Interactive Entertainment DualSense Wireless Controller", kPlayStation},
    {kBluetooth, 0x054c, 0x0ce6, 0x8100, "DualSense Wireless Controller", kPlayStation},
    {kUsb, 0x054c, 0x0df2, 0x8111, "Sony Interactive Entertainment DualSense Edge Wireless Controller", kPlayStation},
    {kBluetooth, 0x054c, 0x0df2, 0x8100, "DualSense Edge Wireless Controller", kPlayStation},
    // The handheld-console maker: hid-nintendo and hid-wiimote
    {kUsb, 0x057e, 0x2009, 0x8111, "Nintendo Switch Pro Controller", kSwitchPro},
    {kBluetooth, 0x057e, 0x2009, 0x8001, "Nintendo Switch Pro Controller", kSwitchPro},
    {kBluetooth, 0x057e, 0x0330, 0x0001, "Nintendo Wii Remote Pro Controller", kWiiUPro},
    // Licensed wired pads for that console: generic HID joysticks
    {kUsb, 0x0f0d, 0x00c1, 0x0572, "HORI CO.,LTD. HORIPAD S", kWestFirstWithHome},
    {kUsb, 0x0f0d, 0x0092, 0x0100, "HORI CO.,LTD. POKKEN CONTROLLER", kWestFirstWithHome},
    {kUsb, 0x0e6f, 0x0180, 0x0100, "PDP Faceoff Wired Pro Controller for Nintendo Switch", kWestFirstWithHome},
    // Logitech: xpad in their X mode, generic HID in their D mode
    {kUsb, 0x046d, 0xc21d, 0x4014, "Logitech Gamepad F310", kXpad},
    {kUsb, 0x046d, 0xc21e, 0x4014, "Logitech Gamepad F510", kXpad},
    {kUsb, 0x046d, 0xc21f, 0x4014, "Logitech Gamepad F710", kXpad},
    {kUsb, 0x046d, 0xc242, 0x0100, "Logitech Chillstream Controller", kXpad},
    {kUsb, 0x046d, 0xc216, 0x0110, "Logitech Logitech Dual Action", kWestFirstJoystick},
    {kUsb, 0x046d, 0xc218, 0x0110, "Logitech Logitech RumblePad 2 USB", kWestFirstJoystick},
    {kUsb, 0x046d, 0xc219, 0x0110, "Logitech Logitech Cordless RumblePad 2", kWestFirstJoystick},
    // Third-party pads on xpad
    {kUsb, 0x0738, 0x4716, 0x0110, "Mad Catz Wired Xbox 360 Controller", kXpad},
    {kUsb, 0x0738, 0x4726, 0x0110, "Mad Catz Xbox 360 Controller", kXpad},
    {kUsb, 0x0738, 0xb726, 0x0110, "Mad Catz Xbox controller - MW2", kXpad},
    {kUsb, 0x1bad, 0xf016, 0x0110, "Mad Catz Xbox 360 Controller", kXpad},
    {kUsb, 0x1bad, 0xf023, 0x0110, "MLG Pro Circuit Controller (Xbox)", kXpad},
    {kUsb, 0x1bad, 0xf900, 0x0110, "Harmonix Xbox 360 Controller", kXpad},
    {kUsb, 0x1bad, 0xf901, 0x0110, "Gamestop Xbox 360 Controller", kXpad},
    {kUsb, 0x1bad, 0xfa01, 0x0110, "MadCatz GamePad", kXpad},
    {kUsb, 0x0e6f, 0x0113, 0x0110, "Afterglow AX.1 Gamepad for Xbox 360", kXpad},
    {kUsb, 0x0e6f, 0x0201, 0x0110, "Pelican PL-3601 'TSZ' Wired Xbox 360 Controller", kXpad},
    {kUsb, 0x0e6f, 0x0213, 0x0110, "Afterglow Gamepad for Xbox 360", kXpad},
    {kUsb, 0x0e6f, 0x021f, 0x0110, "Rock Candy Gamepad for Xbox 360", kXpad},
    {kUsb, 0x0e6f, 0x0301, 0x0110, "Logic3 Controller", kXpad},
    {kUsb, 0x0e6f, 0x0401, 0x0110, "Logic3 Controller", kXpad},
    {kUsb, 0x0e6f, 0x0413, 0x0110, "Afterglow AX.1 Gamepad for Xbox 360", kXpad},
    {kUsb, 0x0e6f, 0x0501, 0x0110, "PDP Xbox 360 Controller", kXpad},
    {kUsb, 0x0e6f, 0x0139, 0x0101, "Afterglow Prismatic Wired Controller", kXpad},
    {kUsb, 0x0e6f, 0x013a, 0x0101, "PDP Xbox One Controller", kXpad},
    {kUsb, 0x0e6f, 0x0146, 0x0101, "Rock Candy Wired Controller for Xbox One", kXpad},
    {kUsb, 0x0e6f, 0x02a4, 0x0101, "PDP Wired Controller for Xbox One - Stealth Series", kXpad},
    {kUsb, 0x0e6f, 0x02ab, 0x0101, "PDP Controller for Xbox One", kXpad},
    {kUsb, 0x0f0d, 0x000c, 0x0110, "Hori PadEX Turbo", kXpad},
    {kUsb, 0x0f0d, 0x0067, 0x0101, "HORIPAD ONE", kXpad},
    {kUsb, 0x1532, 0x0037, 0x0110, "Razer Sabertooth", kXpad},
    {kUsb, 0x1532, 0x0a03, 0x0101, "Razer Wildcat", kXpad},
    {kUsb, 0x1689, 0xfd00, 0x0110, "Razer Onza Tournament Edition", kXpad},
    {kUsb, 0x1689, 0xfd01, 0x0110, "Razer Onza Classic Edition", kXpad},
    {kUsb, 0x1689, 0xfe00, 0x0110, "Razer Sabertooth", kXpad},
    {kUsb, 0x24c6, 0x5300, 0x0110, "PowerA MINI PROEX Controller", kXpad},
    {kUsb, 0x24c6, 0x5303, 0x0110, "Xbox Airflo wired controller", kXpad},
    {kUsb, 0x24c6, 0x531a, 0x0110, "PowerA Pro Ex", kXpad},
    {kUsb, 0x24c6, 0x5397, 0x0110, "FUS1ON Tournament Controller", kXpad},
    {kUsb, 0x24c6, 0x541a, 0x0101, "PowerA Xbox One Mini Wired Controller", kXpad},
    {kUsb, 0x24c6, 0x542a, 0x0101, "Xbox ONE spectra", kXpad},
    {kUsb, 0x24c6, 0x543a, 0x0101, "PowerA Xbox One wired controller", kXpad},
    {kUsb, 0x24c6, 0x5500, 0x0110, "Hori XBOX 360 EX 2 with Turbo", kXpad},
    {kUsb, 0x24c6, 0x550d, 0x0110, "Hori GEM Xbox controller", kXpad},
    {kUsb, 0x24c6, 0x551a, 0x0101, "PowerA FUSION Pro Controller", kXpad},
    {kUsb, 0x24c6, 0x561a, 0x0101, "PowerA FUSION Controller", kXpad},
    {kUsb, 0x24c6, 0x5b02, 0x0110, "Thrustmaster, Inc. GPX Controller", kXpad},
    {kUsb, 0x24c6, 0xfafe, 0x0110, "Rock Candy Gamepad for Xbox 360", kXpad},
    {kUsb, 0x20d6, 0x2001, 0x0101, "BDA Xbox Series X Wired Controller", kXpad},
    {kUsb, 0x20d6, 0x2009, 0x0101, "PowerA Enhanced Wired Controller for Xbox Series X|S", kXpad},
    {kUsb, 0x20d6, 0x281f, 0x0110, "PowerA Wired Controller For Xbox 360", kXpad},
    {kUsb, 0x146b, 0x0601, 0x0110, "BigBen Interactive XBOX 360 Controller", kXpad},
    {kUsb, 0x15e4, 0x3f00, 0x0110, "Power A Mini Pro Elite", kXpad},
    {kUsb, 0x15e4, 0x3f0a, 0x0110, "Xbox Airflo wired controller", kXpad},
    {kUsb, 0x15e4, 0x3f10, 0x0110, "Batarang Xbox 360 controller", kXpad},
    {kUsb, 0x162e, 0xbeef, 0x0110, "Joytech Neo-Se Take2", kXpad},
    {kUsb, 0x0079, 0x18d4, 0x0110, "GPD Win 2 X-Box Controller", kXpad},
    {kUsb, 0x2dc8, 0x3106, 0x0114, "8BitDo Ultimate Wireless / Pro 2 Wired Controller", kXpad},
    {kUsb, 0x2dc8, 0x310a, 0x0114, "8BitDo Ultimate 2C Wireless Controller", kXpad},
    // Arcade sticks and fight pads on xpad
    {kUsb, 0x0738, 0x4718, 0x0110, "Mad Catz Street Fighter IV FightStick SE", kXpadArcade},
    {kUsb, 0x0738, 0x4728, 0x0110, "Mad Catz Street Fighter IV FightPad", kXpadArcade},
    {kUsb, 0x0738, 0x4738, 0x0110, "Mad Catz Wired Xbox 360 Controller (SFIV)", kXpadArcade},
    {kUsb, 0x0738, 0x4758, 0x0110, "Mad Catz Arcade Game Stick", kXpadArcade},
    {kUsb, 0x0738, 0xb738, 0x0110, "Mad Catz MVC2TE Stick 2", kXpadArcade},
    {kUsb, 0x0738, 0xf738, 0x0110, "Super SFIV FightStick TE S", kXpadArcade},
    {kUsb, 0x0738, 0x4a01, 0x0101, "Mad Catz FightStick TE 2", kXpadArcade},
    {kUsb, 0x1bad, 0xf038, 0x0110, "Street Fighter IV FightStick TE", kXpadArcade},
    {kUsb, 0x1bad, 0xf03a, 0x0110, "Mad Catz SFxT Fightstick Pro", kXpadArcade},
    {kUsb, 0x0f0d, 0x000a, 0x0110, "Hori Co. DOA4 FightStick", kXpadArcade},
    {kUsb, 0x0f0d, 0x000d, 0x0110, "Hori Fighting Stick EX2", kXpadArcade},
    {kUsb, 0x0f0d, 0x0016, 0x0110, "Hori Real Arcade Pro.EX", kXpadArcade},
    {kUsb, 0x0f0d, 0x001b, 0x0110, "Hori Real Arcade Pro VX", kXpadArcade},
    {kUsb, 0x0f0d, 0x0063, 0x0101, "Hori Real Arcade Pro Hayabusa (USA) Xbox One", kXpadArcade},
    {kUsb, 0x0f0d, 0x0078, 0x0101, "Hori Real Arcade Pro V Kai Xbox One", kXpadArcade},
    {kUsb, 0x1532, 0x0a00, 0x0101, "Razer Atrox Arcade Stick", kXpadArcade},
    {kUsb, 0x24c6, 0x5000, 0x0110, "Razer Atrox Arcade Stick", kXpadArcade},
    {kUsb, 0x24c6, 0x5501, 0x0110, "Hori Real Arcade Pro VX-SA", kXpadArcade},
    {kUsb, 0x24c6, 0x5506, 0x0110, "Hori SOULCALIBUR V Stick", kXpadArcade},
    // Licensed sticks and pads of the third and fourth consoles in their
    // computer mode: generic HID joysticks with a home button
    {kUsb, 0x0f0d, 0x0011, 0x0100, "HORI CO.,LTD. REAL ARCADE PRO.3", kWestFirstWithHome},
    {kUsb, 0x0f0d, 0x0022, 0x0100, "HORI CO.,LTD. REAL ARCADE PRO.V3", kWestFirstWithHome},
    {kUsb, 0x0f0d, 0x0027, 0x0100, "HORI CO.,LTD. FIGHTING STICK V3", kWestFirstWithHome},
    // 8BitDo in their direct-input mode, over USB and Bluetooth
    {kUsb, 0x2dc8, 0x6000, 0x0100, "8BitDo SF30 Pro", kEastAGamepad},
    {kBluetooth, 0x2dc8, 0x6000, 0x0001, "8BitDo SF30 Pro", kEastAGamepad},
    {kUsb, 0x2dc8, 0x6001, 0x0100, "8BitDo SN30 Pro", kEastAGamepad},
    {kBluetooth, 0x2dc8, 0x6001, 0x0001, "8BitDo SN30 Pro", kEastAGamepad},
    {kUsb, 0x2dc8, 0x6003, 0x0100, "8BitDo Pro 2", kEastAGamepad},
    {kBluetooth, 0x2dc8, 0x6003, 0x0001, "8BitDo Pro 2", kEastAGamepad},
    {kUsb, 0x2dc8, 0x5006, 0x0100, "8BitDo M30 gamepad", kEastAGamepad},
    {kBluetooth, 0x2dc8, 0x5006, 0x0001, "8BitDo M30 gamepad", kEastAGamepad},
    // Cheap pads and adapters behind the common USB chips
    {kUsb, 0x0079, 0x0006, 0x0107, "DragonRise Inc.   Generic   USB  Joystick  ", kTriangleFirstFiveAxes},
    {kUsb, 0x0079, 0x0011, 0x0106, "DragonRise Inc.   Generic   USB  Joystick  ", kSnesTen},
    {kUsb, 0x0810, 0x0001, 0x0106, "Twin USB Joystick", kTwinAdapter},
    {kUsb, 0x0583, 0x2060, 0x0100, "USB,2-axis 8-button gamepad  ", kSnesEight},
};

// Rows kept as they were first written, quirks and all: keys given more
// than once (the last value wins), a GUID that names no device, a name with
// inner and trailing blanks and the platform field first.
const char* const kStoredRows[] = {
    "030000005e0400008e02000014010000,X360 Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
    "dpup:h0.1,guide:b8,leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,"
    "rightstick:b10,righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Linux,",
    "030000006d04000016c2000011010000,Logitech F310 Gamepad (DInput),x:b0,a:b1,b:b2,y:b3,back:b8,start:b9,"
    "dpleft:h0.8,dpdown:h0.0,dpdown:h0.4,dpright:h0.0,dpright:h0.2,dpup:h0.0,dpup:h0.1,leftshoulder:h0.0,"
    "dpup:h0.1,leftshoulder:h0.0,leftshoulder:b4,lefttrigger:b6,rightshoulder:b5,righttrigger:b7,leftstick:b10,"
    "rightstick:b11,leftx:a0,lefty:a1,rightx:a2,righty:a3,platform:Linux,",
    "xinput,XInput Controller,a:b0,b:b1,back:b6,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b8,"
    "leftshoulder:b4,leftstick:b9,lefttrigger:a2,leftx:a0,lefty:a1,rightshoulder:b5,rightstick:b10,"
    "righttrigger:a5,rightx:a3,righty:a4,start:b7,x:b2,y:b3,platform:Linux,",
    "030000008f0e00000300000010010000,GreenAsia Inc.    USB Joystick     ,platform:Linux,a:b2,b:b1,back:b8,"
    "dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,leftshoulder:b4,leftstick:b10,lefttrigger:b6,leftx:a0,"
    "lefty:a1,rightshoulder:b5,rightstick:b11,righttrigger:b7,rightx:a3,righty:a2,start:b9,x:b3,y:b0,",
};

const Control* ControlFor(const DriverReport& r, MappingElement element)
{
    for (const Control& c : r.controls)
        if (c.element == element) return &c;
    for (const Control& c : r.dpad)
        if (c.element == element) return &c;
    return nullptr;
}

std::string MappingLine(const KnownPad& pad)
{
    input_id id{};
    id.bustype = pad.bus;
    id.vendor = pad.vendor;
    id.product = pad.product;
    id.version = pad.version;
    uint8_t guid[16];
    EvdevGuid(id, pad.name, guid);
    std::string line;
    char cell[32];
    for (uint8_t b : guid) {
        snprintf(cell, sizeof cell, "%02x", b);
        line += cell;
    }
    // A comma ends a mapping line's name field, so one in the kernel's name
    // is written as a blank; a pad with a vendor and a product is known by
    // its GUID alone.
    std::string name = pad.name;
    std::replace(name.begin(), name.end(), ',', ' ');
    line += "," + name + ",";
    const DriverReport& r = pad.report;
    const int hatDirection[] = {kHatUp, kHatDown, kHatLeft, kHatRight};  // dpup, dpdown, dpleft, dpright
    for (int e = 0; e < kMapElementCount; ++e) {
        const auto element = static_cast<MappingElement>(e);
        if (const Control* c = ControlFor(r, element)) {
            const int number = c->kind == 'b' ? ButtonNumber(r, c->code) : AxisNumber(r, c->code);
            snprintf(cell, sizeof cell, "%c%d", c->kind, number);
        } else if (element >= kMapDpUp && element <= kMapDpRight && r.hat) {
            snprintf(cell, sizeof cell, "h0.%d", hatDirection[element - kMapDpUp]);
        } else {
            continue;
        }
        line += std::string(MappingElementName(element)) + ":" + cell + ",";
    }
    return line + "platform:Linux,";
}
} // namespace

const char* BuiltinMappingText()
{
    static const std::string text = [] {
        std::string t = "# Windows - DINPUT\n# Linux\n";
        for (const char* row : kStoredRows) t += std::string(row) + "\n";
        for (const KnownPad& pad : kKnownPads) t += MappingLine(pad) + "\n";
        return t;
    }();
    return text.c_str();
}
