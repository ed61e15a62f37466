// The gesture built-ins: the recognition settings a game reads and changes,
// times in seconds at the script and microseconds inside.
#include "Object/Object_Gestures.h"

#include <cstdint>

#include "Code/Code_Arguments.h"
#include "Code/Code_Value.h"

namespace {
// Each built-in stores one script argument in a field of g_GestureSettings or returns one field as
// a real. The gesture code reads that shared struct again as it updates, so a change also reaches
// gestures already under way. Times pass through Micros going in, which drops any fraction of a
// microsecond, and are divided by 1000000.0 coming out: 0.25 is stored as 250000 and reads back as
// 0.25. The other numbers are stored as given, with no clamping.
int64_t Micros(RValue* args, int32_t argc) { return static_cast<int64_t>(BRGetReal(args, argc, 0) * 1000000.0); }
} // namespace

void F_GestureDragTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.dragTime = Micros(args, argc); }
// In inches. SingleFinger::Held compares it with the movement of the last frame, not with the
// whole way from the start.
void F_GestureDragDistance(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.dragDistance = BRGetFloat(args, 0); }
// In inches per second, the unit in which Drag::Update measures the speed at release.
void F_GestureFlickSpeed(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.flickSpeed = BRGetFloat(args, 0); }
void F_GestureDoubleTapTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.doubleTapTime = Micros(args, argc); }
void F_GestureDoubleTapDistance(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.doubleTapDistance = BRGetFloat(args, 0); }
void F_GesturePinchDistance(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.pinchDistance = BRGetFloat(args, 0); }
// In degrees. PinchStarts compares against its cosine, so a wider angle accepts more directions as
// moving towards the other finger.
void F_GesturePinchAngleTowards(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.pinchAngleTowards = BRGetFloat(args, 0); }
void F_GesturePinchAngleAway(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.pinchAngleAway = BRGetFloat(args, 0); }
void F_GestureRotateTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.rotateTime = Micros(args, argc); }
void F_GestureRotateAngle(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.rotateAngle = BRGetFloat(args, 0); }
// A switch, not a number: when on, Tap reports each tap at once with its running count; when off,
// it holds a single tap back until a double tap is ruled out.
void F_GestureTapCount(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.tapCount = BRGetBool(args, argc, 0); }
// The divisor is a double, so 160000 reads back as 0.16.
void F_GestureGetDragTime(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.dragTime / 1000000.0); }
void F_GestureGetDragDistance(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.dragDistance); }
void F_GestureGetFlickSpeed(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.flickSpeed); }
void F_GestureGetDoubleTapTime(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.doubleTapTime / 1000000.0); }
void F_GestureGetDoubleTapDistance(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.doubleTapDistance); }
void F_GestureGetPinchDistance(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.pinchDistance); }
void F_GestureGetPinchAngleTowards(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.pinchAngleTowards); }
void F_GestureGetPinchAngleAway(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.pinchAngleAway); }
void F_GestureGetRotateTime(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.rotateTime / 1000000.0); }
void F_GestureGetRotateAngle(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.rotateAngle); }
void F_GestureGetTapCount(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.tapCount ? 1 : 0); }
