// Bodies of the vector helpers (distances, dot products, direction,
// length-direction components, angle difference), the kind-name built-ins and
// the weak references; the math group's table registers them.
#pragma once
#include <cstdint>

// Declares built-ins that share one signature, so that a single table can hold them all: each
// reads argc values from args and answers through result. Four of them also have number kernels,
// bound by RegisterGeometryKernels, that compute the same values straight from doubles. The
// weak-reference functions work as a group, with one creating the object that the other two query.
class BRObjectBase;
struct RValue;

// Binds number kernels to point_distance, point_direction and lengthdir_x/y.
void RegisterGeometryKernels();

void F_PointDistance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PointDirection(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LengthdirX(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_LengthdirY(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_PointDistance3D(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DotProduct(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DotProductNormalised(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DotProduct3D(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DotProduct3DNormalised(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes two angles in degrees and answers the first minus the second, wrapped to -180 up to but
// not including 180.
void F_AngleDifference(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_TypeOf(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceOf(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WeakRefCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_WeakRefAlive(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes an array, then optionally a start index and a count.
void F_WeakRefAnyAlive(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
