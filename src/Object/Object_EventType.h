// The event numbering: an event is a (type, subtype) pair. The types, the
// named subtypes of step, mouse, other and draw, and the asynchronous
// subtypes of the other event. Header only: the toolkit shares it.
#pragma once
#include <cstdint>

enum class EventType : int32_t {
    Create = 0,
    Destroy = 1,
    Alarm = 2,      // subtype: alarm number 0..11
    Step = 3,       // StepSubtype
    Collision = 4,  // subtype: the other object's index
    Keyboard = 5,   // subtype: virtual key code, held
    Mouse = 6,      // MouseSubtype
    Other = 7,      // OtherSubtype, AsyncEventType
    Draw = 8,       // DrawSubtype
    KeyPressed = 9,   // not KeyPress/KeyRelease: the X11 headers define those as macros
    KeyReleased = 10,
    Trigger = 11,   // never dispatched
    CleanUp = 12,
    Gesture = 13,
    PreCreate = 14,
};
// Types 0..kEventTypeCount-1 are real events.
constexpr int32_t kEventTypeCount = 15;
// What the current event type reads while a timeline moment runs.
constexpr int32_t kTimelineEventType = 100000;
// ... and while a room's creation code runs.
constexpr int32_t kRoomCodeEventType = -2;

constexpr int32_t EventTypeNumber(EventType type) { return static_cast<int32_t>(type); }

enum StepSubtype : int32_t { kStepNormal = 0, kStepBegin = 1, kStepEnd = 2 };

enum MouseSubtype : int32_t {
    kMouseLeftButton = 0,
    kMouseRightButton = 1,
    kMouseMiddleButton = 2,
    kMouseNoButton = 3,
    kMouseLeftPress = 4,
    kMouseRightPress = 5,
    kMouseMiddlePress = 6,
    kMouseLeftRelease = 7,
    kMouseRightRelease = 8,
    kMouseMiddleRelease = 9,
    kMouseEnter = 10,
    kMouseLeave = 11,
    kMouseGlobalPress = 12,
    kMouseGlobalRelease = 13,
    kMouseGlobalLeftButton = 50,  // then right, middle
    kMouseGlobalLeftPress = 53,   // then right, middle
    kMouseGlobalLeftRelease = 56, // then right, middle
    kMouseWheelUp = 60,
    kMouseWheelDown = 61,
};

enum OtherSubtype : int32_t {
    kOtherOutsideRoom = 0,
    kOtherBoundary = 1,
    kOtherGameStart = 2,
    kOtherGameEnd = 3,
    kOtherRoomStart = 4,
    kOtherRoomEnd = 5,
    kOtherNoMoreLives = 6,
    kOtherAnimationEnd = 7,
    kOtherEndOfPath = 8,
    kOtherNoMoreHealth = 9,
    kOtherUser0 = 10,  // user events 0..15 are 10..25
    kOtherCloseButton = 30,
    kOtherOutsideView0 = 40,   // views 0..7 are 40..47
    kOtherBoundaryView0 = 50,  // views 0..7 are 50..57
    kOtherAnimationUpdate = 58,
    kOtherAnimationEvent = 59,
};
constexpr int32_t kUserEventCount = 16;

// The asynchronous subtypes of the other event.
enum AsyncEventType : int32_t {
    kAsyncImageLoad = 60,
    kAsyncSoundLoad = 61,
    kAsyncHttp = 62,
    kAsyncDialog = 63,
    kAsyncIap = 66,
    kAsyncCloud = 67,
    kAsyncNetworking = 68,
    kAsyncSteam = 69,
    kAsyncSocial = 70,
    kAsyncPushNotification = 71,
    kAsyncSaveLoad = 72,
    kAsyncAudioRecording = 73,
    kAsyncAudioPlayback = 74,
    kAsyncSystem = 75,
    kAsyncBroadcast = 76,
};

enum DrawSubtype : int32_t {
    kDrawNormal = 0,
    kDrawGui = 64,
    kDrawResize = 65,
    kDrawBegin = 72,
    kDrawEnd = 73,
    kDrawGuiBegin = 74,
    kDrawGuiEnd = 75,
    kDrawPre = 76,
    kDrawPost = 77,
};
