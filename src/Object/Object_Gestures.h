// Touch gestures: the touch points of the input state (pointer devices 0 to
// 9 while button 1 is down) become taps, double taps, drags with flicks, and
// two-finger pinches and rotations, each step of which is a gesture event
// (type 13) with a map of positions, sent to the instances under the touch
// (subtypes 0 to 12) and to every instance with the global form (64 to 76).
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

struct GestureSettings {
    int64_t dragTime = 160000;  // microseconds
    float dragDistance = 0.1f;  // inches
    float flickSpeed = 2.0f;    // inches per second
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45;  // degrees
    float pinchAngleAway = 45;
    float pinchOppositeAngle = 45;
    int64_t rotateTime = 160000;
    float rotateAngle = 5;
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// Where recognition reads the fingers: by default the input state's pointer
// devices, a finger being button 1 held down. Only device 0 moves on this
// platform; a touch screen's layer, or a test, hands in a source of its own.
struct GestureTouchSource {
    bool (*down)(int32_t device);
    void (*position)(int32_t device, int32_t* x, int32_t* y);
};
// Null restores the input state.
void Gesture_SetTouchSource(const GestureTouchSource* source);

// Once per step at the start of the mouse events (packages of major version
// above 1 with gesture handlers only).
void Gesture_Process();
// Destroys the active gestures and the queued events.
void Gesture_Clear();
// Forgets the tracks and the cached handler count (a new game, tests).
void Gesture_Reset();
// The objects' events were rebuilt: count the gesture handlers again.
void Gesture_HandlersChanged();

void F_GestureDragTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureDragDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureFlickSpeed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureDoubleTapTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureDoubleTapDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GesturePinchDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GesturePinchAngleTowards(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GesturePinchAngleAway(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureRotateTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureRotateAngle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureTapCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetDragTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetDragDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetFlickSpeed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetDoubleTapTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetDoubleTapDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetPinchDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetPinchAngleTowards(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetPinchAngleAway(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetRotateTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetRotateAngle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GestureGetTapCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
