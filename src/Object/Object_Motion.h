// What an instance computes about itself: the speed and direction setters,
// friction and gravity, its bounding box from the collision sprite, the
// oriented-box and collision tests, and the motion phase of a step.
#pragma once
#include <cstdint>

// Angles turn into radians with pi rounded to single precision.
namespace motion {
constexpr float kPiF = 3.1415927f;
inline float Radians(float degrees) { return degrees * kPiF / 180.0f; }
} // namespace motion

class CInstance;

// What collisions and animation need of a sprite, as the sprite service
// reports it.
constexpr int32_t kSkeletalKind = 2;
struct SpriteGeometry {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // bounding box
    int32_t originX = 0, originY = 0;
    int32_t frames = 0;
    bool precise = false;
    bool rotatedRect = false;
    int32_t kind = 0;  // kSkeletalKind: skeletal
    // Frames per game frame, or per second when perGameFrame is false.
    float playbackSpeed = 1;
    bool perGameFrame = true;
    int32_t width = 1, height = 1;  // frame size
    // Whether the sprite may play a sequence of its own (true may be stale
    // for a sprite whose sequence was let go): the image animation asks the
    // sequence player only then.
    bool sequenced = false;
};

// Installed by the sprite service: the geometry of a sprite index, or null
// when no such sprite exists. Precise mask tests answer through pointInMask.
// Until installed there are no sprites; never null.
struct SpriteGeometryHooks {
    const SpriteGeometry* (*geometry)(int32_t sprite) = [](int32_t) -> const SpriteGeometry* { return nullptr; };
    // Precise test of a point against an instance's mask; by default the box decides.
    bool (*pointInMask)(const CInstance* inst, float px, float py) = [](const CInstance*, float, float) {
        return true;
    };
    // Precise tests of a rectangle, an ellipse's rectangle and a segment
    // (x1 <= x2), in whole pixels, and of two instances' masks.
    bool (*rectangleInMask)(const CInstance* inst, int32_t l, int32_t t, int32_t r, int32_t b) =
        [](const CInstance*, int32_t, int32_t, int32_t, int32_t) { return true; };
    bool (*ellipseInMask)(const CInstance* inst, int32_t l, int32_t t, int32_t r, int32_t b) =
        [](const CInstance*, int32_t, int32_t, int32_t, int32_t) { return true; };
    bool (*lineInMask)(const CInstance* inst, int32_t x1, int32_t y1, int32_t x2, int32_t y2) =
        [](const CInstance*, int32_t, int32_t, int32_t, int32_t) { return true; };
    bool (*masksOverlap)(const CInstance* a, const CInstance* b) = [](const CInstance*, const CInstance*) {
        return true;
    };
};
extern SpriteGeometryHooks g_SpriteGeometryHooks;

// Installed by the path service: a path's length (0 or less: no such path)
// and its point and speed factor at a fraction of its length. Until
// installed there are no paths; never null.
struct PathHooks {
    double (*length)(int32_t path) = [](int32_t) { return 0.0; };
    // Leaves x, y and speed as they are when there is no such path.
    void (*point)(int32_t path, double t, double* x, double* y, double* speed) =
        [](int32_t, double, double*, double*, double*) {};
};
extern PathHooks g_PathHooks;

// The collision sprite of an instance (mask, else sprite); null when none.
const SpriteGeometry* CollisionSprite(const CInstance* inst);
bool SpriteExists(int32_t sprite);

// An instance's oriented box: corners top-left, top-right, bottom-right,
// bottom-left in double precision.
struct OrientedBox {
    double x[4], y[4];
};
OrientedBox OrientedBoxOf(const CInstance* inst, const SpriteGeometry& g);
// Separating-axis tests; shapes that only touch do not overlap.
bool OBB_Overlaps(const OrientedBox& a, const OrientedBox& b);
bool OBB_ContainsPoint(const OrientedBox& a, double px, double py);
bool OBB_OverlapsEllipse(const OrientedBox& a, double cx, double cy, double rx, double ry);
bool OBB_OverlapsSegment(const OrientedBox& a, double x1, double y1, double x2, double y2);

// Puts an instance on a path ("path_start"; path -1 is "path_end").
void StartPath(CInstance* inst, int32_t path, bool relative, int32_t endAction, float speed, float scale,
               float orientation);
// One step along the path; true when an end was reached with a non-zero speed.
bool AdvancePath(CInstance* inst);

// The motion phase of a step without a physics world: friction, gravity, the
// path with its end event and the move by hspeed and vspeed of every active
// instance in list order. False when every one stood at rest: no friction,
// gravity, path state or speed, and a position that is a number.
bool Motion_StepInstances(CInstance* head);
