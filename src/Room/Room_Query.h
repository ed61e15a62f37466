// Collision and instance queries over the current room: which instances lie
// at a point, in a shape, along a line or at a trial position, counting and
// nearest/furthest. Rectangle, line and trial-position queries go through the
// instance tree when the target allows; points and ellipses walk candidates.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

// Targets: -3 all instances, above 99999 an instance id, else an object index
// (with its descendants). Single forms return the first match or null; with a
// list, every match is appended there instead (and null is returned).
using InstanceHits = std::vector<CInstance*>;
CInstance* CollisionPoint(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x,
                          float y);
CInstance* CollisionRectangle(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x1,
                              float y1, float x2, float y2);
CInstance* CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x1,
                            float y1, float x2, float y2);
CInstance* CollisionLine(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x1,
                         float y1, float x2, float y2);
CInstance* InstancePosition(int32_t target, InstanceHits* list, float x, float y);
// Self tried at (x, y) against the target, precise; self is put back after.
CInstance* InstancePlace(CInstance* self, int32_t target, InstanceHits* list, float x, float y);
// True when self at (x, y) meets no instance of the target.
bool PlaceEmpty(CInstance* self, int32_t target, float x, float y);
// True when self at (x, y) meets no solid instance (and before any room).
bool PlaceFree(CInstance* self, float x, float y);

// Whether an instance of the target lies at the point: (x, y) for a direct
// walk, the whole pixel (xi, yi) for a tree search.
bool PositionMeeting(int32_t target, float x, float y, int32_t xi, int32_t yi);

int32_t InstanceNumber(int32_t target);
CInstance* InstanceNearest(int32_t target, float x, float y);
CInstance* InstanceFurthest(int32_t target, float x, float y);
// Appends the ids of found to the ds_list, by distance from (x, y) when ordered.
void AppendCollisionResults(const InstanceHits& found, int32_t list, bool ordered, float x, float y);
