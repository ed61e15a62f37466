// Bodies of the collision and instance query built-ins; the game group's
// table registers them.
#pragma once
#include <cstdint>

// Declares the handlers behind script queries about what lies at a point, along a line or inside a
// shape, and about which instances exist. They share one signature, so a single table can hold
// them as plain function pointers. Each returns void and answers through result, while argc gives
// the number of values in args. Forward declarations are enough here because the types appear only
// behind pointers and references.
class BRObjectBase;
struct RValue;

// The table registers this with 5 arguments and its list form with 7. The compiler checks the
// signature but not that count, so a body that starts reading another argument needs its table
// entry changed as well.
void F_CollisionPoint(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionPointList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionRectangle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionEllipse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionLine(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionRectangleList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionEllipseList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionLineList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Registered with 6 arguments, one fewer than the rectangle, ellipse and line forms, and 8 for the
// list form against their 9.
void F_CollisionCircle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_CollisionCircleList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstancePosition(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstancePositionList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstancePlace(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstancePlaceList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceNearest(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceFurthest(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceFind(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceNumber(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceIdGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PlaceFree(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PlaceEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PlaceMeeting(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PositionEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PositionMeeting(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
