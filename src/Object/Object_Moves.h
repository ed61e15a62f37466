// Rule-driven moves of one instance over the free-place tests: random free
// placement, snapping, moving into and out of contact, bouncing, wrapping
// around the room, and distances from the instance's box.
#pragma once
#include <cstdint>

class BRObjectBase;
class CInstance;

// Free-place tests the movers share. all: against every instance, else
// against solid instances only. MotionMeets: self moved to (x, y) overlaps a
// live instance of target (an object, an instance id or all).
bool MotionFree(CInstance* self, float x, float y, bool all);
bool MotionMeets(CInstance* self, int32_t target, float x, float y);

// self as an instance, or null after raising "current self is not an
// instance" (the caller must then do nothing: the error may return).
CInstance* MotionSelf(BRObjectBase* self);

void MoveRandom(CInstance* self, int32_t hsnap, int32_t vsnap);
bool PlaceSnapped(const CInstance* self, double hsnap, double vsnap);
void MoveSnap(CInstance* self, float hsnap, float vsnap);
void MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void MoveContact(CInstance* self, float direction, float maxDistance, bool all);
void MoveOutside(CInstance* self, float direction, float maxDistance, bool all);
void MoveBounce(CInstance* self, bool advanced, bool all);
void MoveWrap(CInstance* self, bool hor, bool vert, float margin);
double DistanceToPoint(CInstance* self, double x, double y);
double DistanceToObject(CInstance* self, BRObjectBase* other, int32_t object);
