// The game group of built-ins: motion and motion planning, collision and
// instance queries, instance creation and activation, room and game requests,
// saving and loading, and the geometry tests.
#include "Room/Room_Services.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Javascript/JS_Exception.h"
#include "Graphics/Graphics_Draw.h"
#include "Object/Instance.h"
#include "Room/Collision_Builtins.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Motion.h"
#include "Path/Path_Main.h"
#include "Room/Room_Command.h"
#include "Room/Room_Activation.h"
#include "Object/Object_Moves.h"
#include "Object/Object_MotionPlanning.h"
#include "Support/Support_DsGrid.h"
#include "Support/Geometry.h"
#include "Runner/Runner_Builtins.h"
#include "Support/Linux/Timing.h"

namespace {
// Turns script calls into engine calls: a handler unpacks its arguments, finds the instance or
// grid to work on, calls the function that does the work and writes any answer to result. The
// table at the end ties script names to handlers, and RegisterGameFunctions passes it on. Several
// handlers store their failure value before the risky call, so an error raised midway leaves that
// value behind. Most of the geometry is worked out here instead of being passed on. ArgF narrows a
// real to float, so whole numbers beyond 16,777,216 can lose exactness.
float ArgF(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

// The new instance as a script sees it: its id, or in script-object mode a
// reference to it (a null reference when none was made).
void InstanceResult(RValue& result, CInstance* inst, double none)
{
    // In this mode the none value is ignored: a failed creation gives VALUE_NULL, not -1 or -4.
    // All three fields are set because result may still hold another kind of value.
    if (g_JSScriptObjectMode) {
        result.pObj = inst;
        result.flags = 0;
        result.kind = inst ? VALUE_OBJECT : VALUE_NULL;
        return;
    }
    SetReal(&result, inst ? inst->i_id : none);
}

void F_InstanceCreateDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = ArgF(args, argc, 0), y = ArgF(args, argc, 1), depth = ArgF(args, argc, 2);
    const int32_t object = BRGetInt32(args, argc, 3);
    // Set first: a creation that raises an error leaves -1 behind.
    SetReal(&result, -1);
    // The depth handler reports failure as -1, while the layer handler below uses -4. Scripts can
    // see the difference, so the two values must not be merged.
    InstanceResult(result, InstanceCreateDepth(object, depth, true, x, y), -1);
}

void F_InstanceCreateLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = ArgF(args, argc, 0), y = ArgF(args, argc, 1);
    // The object is argument 3 here as well; argument 2 is the layer and is read later, once its
    // kind is known.
    const int32_t object = BRGetInt32(args, argc, 3);
    SetReal(&result, -4);
    // The layer may be given by name or by number. The kind is masked before the comparison so
    // that extra bits in it cannot hide a string, and a value of another kind goes to the integer
    // reader as an id.
    CInstance* inst = (args[2].kind & KIND_MASK) == VALUE_STRING
                          ? InstanceCreateLayerName(object, BRGetString(args, argc, 2), true, x, y)
                          : InstanceCreateLayerId(object, BRGetInt32(args, argc, 2), true, x, y);
    InstanceResult(result, inst, -4);
}

void F_InstanceCopy(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool perf = BRGetBool(args, argc, 0);
    CInstance* copy = InstanceCopy(self, perf);
    SetReal(&result, copy ? copy->i_id : -1);
}

void F_InstanceChange(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    InstanceChange(self, BRGetInt32(args, argc, 0), BRGetBool(args, argc, 1));
}

void F_InstanceDestroy(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Without arguments the caller itself is destroyed, and this path takes no events choice. With
    // arguments, target is resolved against both self and other.
    if (argc == 0) {
        InstanceDestroyFromScript(self);
        return;
    }
    const int32_t target = BRGetInt32(args, argc, 0);
    // A missing second argument means true. The argc test comes first, so the reader is not asked
    // for an argument that was not passed.
    const bool events = argc < 2 || BRGetBool(args, argc, 1);
    DestroySelectedInstances(self, other, target, events);
}

void F_PositionDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    PositionDestroy(ArgF(args, argc, 0), ArgF(args, argc, 1));
}

void F_PositionChange(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Scripts pass x, y, object and flag, but PositionChange wants the object and flag ahead of
    // the coordinates, hence the indices 2, 3, 0, 1.
    PositionChange(BRGetInt32(args, argc, 2), BRGetBool(args, argc, 3), ArgF(args, argc, 0), ArgF(args, argc, 1));
}

void F_InstanceDeactivateAll(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    InstanceDeactivateAll(self, BRGetBool(args, argc, 0));
}

void F_InstanceDeactivateObject(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    InstanceDeactivateObject(self, other, BRGetInt32(args, argc, 0));
}

void F_InstanceDeactivateRegion(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    InstanceDeactivateRegion(self, ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                             BRGetBool(args, argc, 4), BRGetBool(args, argc, 5));
}

void F_InstanceActivateAll(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { InstanceActivateAll(); }

void F_InstanceActivateObject(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    InstanceActivateObject(self, other, BRGetInt32(args, argc, 0));
}

void F_InstanceActivateRegion(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    InstanceActivateRegion(ArgF(args, argc, 0), ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                           BRGetBool(args, argc, 4));
}

void F_RoomGoto(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RoomGoto(BRGetInt32(args, argc, 0));
}
void F_RoomGotoPrevious(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RoomGotoPrevious(); }
void F_RoomGotoNext(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RoomGotoNext(); }
void F_RoomRestart(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RoomRestart(); }
void F_RoomPrevious(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, RoomPreviousOf(BRGetInt32(args, argc, 0)));
}
void F_RoomNext(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, RoomNextOf(BRGetInt32(args, argc, 0)));
}

// The exit code is accepted and not used: the process ends with 0.
void F_GameEnd(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { GameEnd(); }
void F_GameRestart(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { GameRestart(); }

// Serves several table entries with different argument counts. It reads none of its arguments, so
// one body fits them all.
void F_MinusOne(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, -1); }
// Leaves result untouched, so the script sees whatever the caller put there beforehand.
void F_Nothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

void F_Sleep(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // In 64 bits: a long sleep is what was asked, never a wrapped one.
    const int64_t ms = BRGetInt32(args, argc, 0);
    // Zero and negative times return at once. The product needs the wider type: 3,000,000 * 1000
    // is 3,000,000,000, above the 32-bit limit of 2,147,483,647.
    if (ms > 0) Timing_Sleep(ms * 1000, false);
}

// ---------------------------------------------------------------- geometry

struct Point {
    float x, y;
};

// All four edges count as inside. The corners must come in order, x1 <= x2 and y1 <= y2: with x1 =
// 10 and x2 = 0, a point at x = 5 fails the first comparison, and no other point can pass.
bool InRect(Point p, float x1, float y1, float x2, float y2) { return x1 <= p.x && p.x <= x2 && y1 <= p.y && p.y <= y2; }

void F_PointInRectangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const Point p{ArgF(args, argc, 0), ArgF(args, argc, 1)};
    // The corners go to InRect in the order given, unlike in F_RectangleInRectangle, which sorts
    // them first.
    SetReal(&result, InRect(p, ArgF(args, argc, 2), ArgF(args, argc, 3), ArgF(args, argc, 4), ArgF(args, argc, 5)));
}

void F_PointInTriangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    float v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = ArgF(args, argc, k);
    // The first pair of values is the point and the next three pairs are the triangle's corners.
    SetReal(&result, PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

void F_PointInCircle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float dx = ArgF(args, argc, 0) - ArgF(args, argc, 2), dy = ArgF(args, argc, 1) - ArgF(args, argc, 3);
    // The rim counts as inside: for the point (3, 4), centre (0, 0) and radius 5 the distance is
    // 5, and 5 >= 5 holds. A negative radius contains nothing, since a distance is never below
    // zero.
    SetReal(&result, ArgF(args, argc, 4) >= std::sqrt(dx * dx + dy * dy));
}

// Answers 1 when the first rectangle lies wholly in the second, 2 when they overlap or touch in
// another way and 0 when they are apart. The order of arguments matters: a first rectangle that
// encloses a smaller second one gives 2.
void F_RectangleInRectangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    float v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = ArgF(args, argc, k);
    // Sorting lets scripts name opposite corners in either order, and InRect depends on it.
    const float sx1 = std::min(v[0], v[2]), sx2 = std::max(v[0], v[2]), sy1 = std::min(v[1], v[3]), sy2 = std::max(v[1], v[3]);
    const float dx1 = std::min(v[4], v[6]), dx2 = std::max(v[4], v[6]), dy1 = std::min(v[5], v[7]), dy2 = std::max(v[5], v[7]);
    auto inSource = [&](Point p) { return InRect(p, sx1, sy1, sx2, sy2); };
    auto inDest = [&](Point p) { return InRect(p, dx1, dy1, dx2, dy2); };
    int in = 0;
    // Counts the source corners inside the destination. Four are enough to prove containment,
    // because a rectangle is convex.
    for (Point p : {Point{sx1, sy1}, Point{sx2, sy1}, Point{sx2, sy2}, Point{sx1, sy2}}) in += inDest(p);
    if (in == 4) return SetReal(&result, 1);
    if (in > 0) return SetReal(&result, 2);
    // Reached only with no source corner inside the destination. A destination corner in the
    // source then means overlap, which includes a destination that lies wholly within the source.
    for (Point p : {Point{dx1, dy1}, Point{dx2, dy1}, Point{dx2, dy2}, Point{dx1, dy2}}) {
        if (inSource(p)) return SetReal(&result, 2);
    }
    // Edges that cross without a corner inside: a bar across a bar.
    for (float x : {dx1, dx2}) {
        for (float y : {sy1, sy2}) {
            if (inSource({x, y}) && inDest({x, y})) return SetReal(&result, 2);
        }
    }
    // The same test with the roles swapped, needed when the source is the upright bar: source (4,
    // 0)-(6, 10) and destination (0, 4)-(10, 6) are missed above and found here at (4, 4).
    for (float x : {sx1, sx2}) {
        for (float y : {dy1, dy2}) {
            if (inSource({x, y}) && inDest({x, y})) return SetReal(&result, 2);
        }
    }
    SetReal(&result, 0);
}

// Uses the same answers as F_RectangleInRectangle: 1 inside, 2 overlapping, 0 apart. Corner counts
// settle the easy cases, and a separating-axis test decides when no rectangle corner is in the
// triangle.
void F_RectangleInTriangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    float v[10];
    for (int32_t k = 0; k < 10; ++k) v[k] = ArgF(args, argc, k);
    // The rectangle needs no sorting here: swapped input gives the same four points in another
    // order, and both the count and the projections ignore order.
    const Point corners[4] = {{v[0], v[1]}, {v[2], v[1]}, {v[2], v[3]}, {v[0], v[3]}};
    const Point tri[3] = {{v[4], v[5]}, {v[6], v[7]}, {v[8], v[9]}};
    int in = 0;
    for (Point c : corners) in += PointInTriangle(c.x, c.y, tri[0].x, tri[0].y, tri[1].x, tri[1].y, tri[2].x, tri[2].y);
    if (in == 4) return SetReal(&result, 1);
    if (in > 0) return SetReal(&result, 2);
    // Two convex shapes are apart exactly when their projections are disjoint on the normal of
    // some edge. The rectangle's sides give these two axes, and the loop fills the other three
    // from the triangle.
    Point axes[5] = {{1, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        const Point a = tri[k], b = tri[(k + 1) % 3];
        // Turns the edge by a quarter to get its normal. It is not scaled to unit length, because
        // projections are only compared with others on the same axis. The modulo above joins the
        // last corner back to the first.
        axes[2 + k] = {-(b.y - a.y), b.x - a.x};
    }
    // For the rectangle (0, 0)-(1, 1) and the triangle (3, 0), (0, 3), (3, 3), the x and y
    // intervals overlap. On the first edge's normal (-3, -3) the rectangle spans -6 to 0 and the
    // triangle -18 to -9, so the answer is 0. If two triangle corners coincide, one axis is (0,
    // 0), where all projections are 0 and count as touching, which also gives 0.
    for (Point axis : axes) {
        float rmin = INFINITY, rmax = -INFINITY, tmin = INFINITY, tmax = -INFINITY;
        for (Point c : corners) {
            const float d = c.x * axis.x + c.y * axis.y;
            rmin = std::min(rmin, d);
            rmax = std::max(rmax, d);
        }
        for (Point t : tri) {
            const float d = t.x * axis.x + t.y * axis.y;
            tmin = std::min(tmin, d);
            tmax = std::max(tmax, d);
        }
        // Touching intervals count as apart.
        if (rmax <= tmin || tmax <= rmin) return SetReal(&result, 0);
    }
    // No axis separates the shapes and no rectangle corner is inside, so they cross or the
    // triangle lies within the rectangle.
    SetReal(&result, 2);
}

void F_RectangleInCircle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float sx1 = ArgF(args, argc, 0), sy1 = ArgF(args, argc, 1), sx2 = ArgF(args, argc, 2), sy2 = ArgF(args, argc, 3);
    const float cx = ArgF(args, argc, 4), cy = ArgF(args, argc, 5), r = ArgF(args, argc, 6);
    // Comparing squares avoids square roots. It also makes a negative radius act like a positive
    // one, unlike in F_PointInCircle.
    const float r2 = r * r;
    auto dist2 = [cx, cy](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy); };
    // Clamping the centre to the rectangle gives the rectangle's nearest point, provided sx1 <=
    // sx2 and sy1 <= sy2. For (0, 0)-(10, 10), centre (13, 5) and radius 2 that point is (10, 5),
    // and 4 < 9 gives 0. With radius 3, 9 < 9 fails, so touching counts as overlap.
    if (r2 < dist2(std::min(sx2, std::max(sx1, cx)), std::min(sy2, std::max(sy1, cy)))) return SetReal(&result, 0);
    // The rectangle's farthest point from the centre is always a corner, so four corners within
    // the radius put the whole rectangle inside.
    const bool all = dist2(sx1, sy1) <= r2 && dist2(sx2, sy1) <= r2 && dist2(sx2, sy2) <= r2 && dist2(sx1, sy2) <= r2;
    SetReal(&result, all ? 1 : 2);
}

// ---------------------------------------------------------------- motion

// Self as an instance, quietly null for a struct or no self.
CInstance* InstanceOrNull(BRObjectBase* self)
{
    // The kind must be checked before the cast, because static_cast does no check of its own and
    // would treat a struct's memory as a CInstance.
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}

void F_MoveRandom(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // Arguments are read before self is examined, so a bad argument is handled the same way
    // whether or not an instance is calling. The other motion handlers keep this order.
    const int32_t hsnap = BRGetInt32(args, argc, 0), vsnap = BRGetInt32(args, argc, 1);
    if (CInstance* inst = InstanceOrNull(self)) MoveRandom(inst, hsnap, vsnap);
}

void F_PlaceSnapped(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const double hsnap = BRGetReal(args, argc, 0), vsnap = BRGetReal(args, argc, 1);
    CInstance* inst = InstanceOrNull(self);
    // Without an instance the answer is 0, the same as for one that is not snapped.
    SetReal(&result, inst && PlaceSnapped(inst, hsnap, vsnap));
}

void F_MoveSnap(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float hsnap = ArgF(args, argc, 0), vsnap = ArgF(args, argc, 1);
    if (CInstance* inst = MotionSelf(self)) MoveSnap(inst, hsnap, vsnap);
}

void F_MoveTowardsPoint(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = ArgF(args, argc, 0), y = ArgF(args, argc, 1), speed = ArgF(args, argc, 2);
    if (CInstance* inst = InstanceOrNull(self)) MoveTowardsPoint(inst, x, y, speed);
}

// One body serves two script names: the table binds false to the solid form and true to the all
// form. The outside and bounce handlers below are built the same way.
template <bool All>
void F_MoveContact(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float dir = ArgF(args, argc, 0), maxdist = ArgF(args, argc, 1);
    if (CInstance* inst = MotionSelf(self)) MoveContact(inst, dir, maxdist, All);
}

template <bool All>
void F_MoveOutside(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float dir = ArgF(args, argc, 0), maxdist = ArgF(args, argc, 1);
    if (CInstance* inst = MotionSelf(self)) MoveOutside(inst, dir, maxdist, All);
}

template <bool All>
void F_MoveBounce(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool advanced = BRGetBool(args, argc, 0);
    if (CInstance* inst = MotionSelf(self)) MoveBounce(inst, advanced, All);
}

void F_MoveWrap(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool hor = BRGetBool(args, argc, 0), vert = BRGetBool(args, argc, 1);
    const float margin = ArgF(args, argc, 2);
    if (CInstance* inst = InstanceOrNull(self)) MoveWrap(inst, hor, vert, margin);
}

void F_MotionSet(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float dir = ArgF(args, argc, 0), speed = ArgF(args, argc, 1);
    if (CInstance* inst = InstanceOrNull(self)) {
        inst->SetDirection(dir);
        inst->SetSpeed(speed);
    }
}

void F_MotionAdd(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float dir = ArgF(args, argc, 0), speed = ArgF(args, argc, 1);
    if (CInstance* inst = InstanceOrNull(self)) inst->AddMotion(dir, speed);
}

void F_DistanceToPoint(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const double x = BRGetReal(args, argc, 0), y = BRGetReal(args, argc, 1);
    CInstance* inst = InstanceOrNull(self);
    // Without an instance the distance is 0, whereas F_DistanceToObject answers 1000000, so a
    // script testing for "closer than" gets opposite results from the two.
    SetReal(&result, inst ? DistanceToPoint(inst, x, y) : 0);
}

void F_DistanceToObject(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t object = BRGetInt32(args, argc, 0);
    CInstance* inst = InstanceOrNull(self);
    SetReal(&result, inst ? DistanceToObject(inst, other, object) : 1000000.0);
}

void F_PathStart(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t path = BRGetInt32(args, argc, 0);
    const float speed = ArgF(args, argc, 1);
    const int32_t endAction = BRGetInt32(args, argc, 2);
    const bool absolute = BRGetBool(args, argc, 3);
    // The script's flag says absolute but StartPath takes the reverse, hence the negation: true
    // from the script arrives as false.
    if (CInstance* inst = InstanceOrNull(self)) StartPath(inst, path, !absolute, endAction, speed, 1.0f, 0.0f);
}

void F_PathEnd(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    // Ending a path goes through the same call as starting one, with -1 as the path index.
    if (CInstance* inst = InstanceOrNull(self)) StartPath(inst, -1, false, 0, 0, 1.0f, 0.0f);
}

// ---------------------------------------------------------------- motion planning

// The path a planner writes, or null after the error for a missing one.
CPath* TargetPath(int32_t index)
{
    CPath* path = PathData(index);
    if (!path) RaiseError("Trying to assign to a non-existing path.");
    return path;
}

// Linear and potential steps: the object forms keep clear of an object, the
// others of all or solid instances.
template <bool Potential, bool Object>
void F_PlannerStep(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = ArgF(args, argc, 0), y = ArgF(args, argc, 1), step = ArgF(args, argc, 2);
    // Argument 3 has two meanings: the object to avoid in the object forms, the check-all flag in
    // the others. Here the plain forms target the All scope.
    const int32_t target = Object ? BRGetInt32(args, argc, 3) : vm::ScopeNumber(vm::Scope::All);
    // In the object forms the && stops early, so the object argument is not read a second time as
    // a flag.
    const bool checkAll = !Object && BRGetBool(args, argc, 3);
    CInstance* inst = InstanceOrNull(self);
    // A planner step without an instance reports 0, since there is nothing to move.
    if (!inst) return SetReal(&result, 0);
    SetReal(&result, Potential ? PotentialStep(inst, target, checkAll, x, y, step)
                               : LinearStep(inst, target, checkAll, x, y, step));
}

template <bool Object>
void F_LinearPath(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t pathIndex = BRGetInt32(args, argc, 0);
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2), step = ArgF(args, argc, 3);
    const int32_t target = Object ? BRGetInt32(args, argc, 4) : vm::ScopeNumber(vm::Scope::All);
    const bool checkAll = !Object && BRGetBool(args, argc, 4);
    // Stored before TargetPath, which may raise an error, so a failed call leaves 0 behind.
    SetReal(&result, 0);
    CPath* path = TargetPath(pathIndex);
    CInstance* inst = InstanceOrNull(self);
    if (path && inst) SetReal(&result, LinearPath(inst, path, target, checkAll, x, y, step));
}

template <bool Object>
void F_PotentialPath(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t pathIndex = BRGetInt32(args, argc, 0);
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2), step = ArgF(args, argc, 3);
    const float factor = ArgF(args, argc, 4);
    // The factor takes argument 4, so the object or flag sits at 5 here, one place later than in
    // F_LinearPath.
    const int32_t target = Object ? BRGetInt32(args, argc, 5) : vm::ScopeNumber(vm::Scope::All);
    const bool checkAll = !Object && BRGetBool(args, argc, 5);
    SetReal(&result, 0);
    CPath* path = TargetPath(pathIndex);
    CInstance* inst = InstanceOrNull(self);
    if (path && inst) SetReal(&result, PotentialPath(inst, path, target, checkAll, x, y, step, factor));
}

void F_MPPotentialSettings(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // These settings are global, so a call from one instance changes them for all. The three
    // numbers have a floor of 1: 0 or -20 is stored as 1, while 30 stays 30.
    g_PotentialSettings.maxRotation = std::max(1.0f, ArgF(args, argc, 0));
    g_PotentialSettings.rotationStep = std::max(1.0f, ArgF(args, argc, 1));
    g_PotentialSettings.ahead = std::max(1.0f, ArgF(args, argc, 2));
    g_PotentialSettings.onSpot = BRGetBool(args, argc, 3);
}

void F_MPGridCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t v[6];
    for (int32_t k = 0; k < 6; ++k) v[k] = BRGetInt32(args, argc, k);
    // Looks redundant but is kept for errors: if the creation below raises one, -1 remains as the
    // result.
    SetReal(&result, -1);
    SetReal(&result, MPGrid_Create(v[0], v[1], v[2], v[3], v[4], v[5]));
}

void F_MPGridDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    MPGrid_Destroy(BRGetInt32(args, argc, 0));
}

void F_MPGridClearAll(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CGrid* g = MPGrid_Get(BRGetInt32(args, argc, 0))) g->ClearAll();
}

// The table uses 0 to clear a cell and -1 to block it.
template <int32_t Value>
void F_MPGridSetCell(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CGrid* g = MPGrid_Get(BRGetInt32(args, argc, 0));
    const int32_t h = BRGetInt32(args, argc, 1), v = BRGetInt32(args, argc, 2);
    // Contains must come before Cell, which is written through directly. Cells outside the grid
    // and unknown grids are ignored without an error.
    if (g && g->Contains(h, v)) g->Cell(h, v) = Value;
}

void F_MPGridGetCell(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CGrid* g = MPGrid_Get(BRGetInt32(args, argc, 0));
    const int32_t h = BRGetInt32(args, argc, 1), v = BRGetInt32(args, argc, 2);
    // A missing grid or an outside cell reads as -1, the value mp_grid_add_cell stores, so scripts
    // cannot tell outside from blocked.
    SetReal(&result, g && g->Contains(h, v) ? g->Cell(h, v) : -1);
}

template <int32_t Value>
void F_MPGridSetRectangle(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CGrid* g = MPGrid_Get(BRGetInt32(args, argc, 0));
    int32_t c[4];
    // Argument 0 is the grid, so the four cell bounds start at argument 1.
    for (int32_t k = 0; k < 4; ++k) c[k] = BRGetInt32(args, argc, k + 1);
    if (g) g->SetRectangle(c[0], c[1], c[2], c[3], Value);
}

void F_MPGridAddInstances(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CGrid* g = MPGrid_Get(BRGetInt32(args, argc, 0));
    const int32_t object = BRGetInt32(args, argc, 1);
    const bool precise = BRGetBool(args, argc, 2);
    if (!g) return;
    InstanceIterator it;
    it.Init(object, self, other, false);
    // Next yields the current object and Advance moves on, so both belong in the loop header: the
    // continue below would otherwise skip the move and meet the same object again.
    for (BRObjectBase* obj = it.Next(); obj; it.Advance(), obj = it.Next()) {
        // The kind test must stay on the left, because it makes the cast that follows it valid.
        // Structs and instances that are not live add nothing to the grid.
        if (obj->m_objectKind != OBJECT_KIND_INSTANCE || !static_cast<CInstance*>(obj)->Live()) continue;
        g->AddInstance(static_cast<CInstance*>(obj), precise);
    }
}

void F_MPGridPath(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    int32_t v[6];
    for (int32_t k = 0; k < 6; ++k) v[k] = BRGetInt32(args, argc, k);
    const bool diagonal = BRGetBool(args, argc, 6);
    SetReal(&result, 0);
    // The script passes the grid first and the path second, followed by the four coordinates. The
    // path is looked up first, so when both are missing the path error is the one raised.
    CPath* path = TargetPath(v[1]);
    CGrid* g = MPGrid_Get(v[0]);
    if (path && g) SetReal(&result, g->FindPath(path, v[2], v[3], v[4], v[5], diagonal));
}

void F_MPGridDraw(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CGrid* g = MPGrid_Get(BRGetInt32(args, argc, 0));
    if (!g) return;
    for (int32_t i = 0; i < g->columns; ++i) {
        for (int32_t j = 0; j < g->rows; ++j) {
            // Any negative value is drawn as blocked, not just the -1 that the table's handlers
            // store.
            const uint32_t c = g->Cell(i, j) < 0 ? 0x0000FFu : 0x008000u;
            // The product is taken in 64 bits before the narrowing to float: column 50,000 with
            // cells 50,000 wide gives 2,500,000,000, too large for 32 bits. With left 0 and width
            // 32, column 1 runs from 32 to 64, its right edge being the next cell's left.
            const float x1 = static_cast<float>(g->left + int64_t{i} * g->cellWidth);
            const float y1 = static_cast<float>(g->top + int64_t{j} * g->cellHeight);
            const float x2 = static_cast<float>(g->left + int64_t{i + 1} * g->cellWidth);
            const float y2 = static_cast<float>(g->top + int64_t{j + 1} * g->cellHeight);
            DrawRectangleGeneral(c, c, c, c, false, x1, y1, x2, y2);
        }
    }
}

// Registered with one argument but reads two: the second is read with the
// argument count, so a call without it gets the reader's error.
void F_MPGridToDsGrid(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t source = BRGetInt32(args, argc, 0), destination = BRGetInt32(args, argc, 1);
    CGrid* g = MPGrid_Get(source);
    // The destination must be known to be live before its index is used on the pool's slots below.
    if (!g || !g_DsGridPool.IsLive(destination)) {
        RaiseError("Invalid source or destination grid");
        return;
    }
    CDS_Grid* ds = g_DsGridPool.Slots()[destination];
    // Sizes must match exactly; nothing is cropped or resized. Because this runs before the copy,
    // a mismatch leaves the destination unchanged.
    if (ds->Width() != g->columns || ds->Height() != g->rows) {
        RaiseError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int32_t j = 0; j < g->rows; ++j) {
        for (int32_t i = 0; i < g->columns; ++i) {
            RValue cell;
            // The values are copied as they are, so blocked cells arrive in the destination as -1.
            SetReal(&cell, g->Cell(i, j));
            ds->SetCell(i, j, &cell);
        }
    }
}

// Each entry holds the script name, the handler and the argument count. A count of -1 marks a
// variable number, as for instance_destroy, whose handler looks at argc itself. Scripts depend on
// the names, and a handler here is not reachable from them without an entry.
const BuiltinBinding kGameBuiltins[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
    {"place_snapped", F_PlaceSnapped, 2},
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContact<false>, 2},
    {"move_contact_all", F_MoveContact<true>, 2},
    {"move_outside_solid", F_MoveOutside<false>, 2},
    {"move_outside_all", F_MoveOutside<true>, 2},
    {"move_bounce_solid", F_MoveBounce<false>, 1},
    {"move_bounce_all", F_MoveBounce<true>, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
    {"mp_linear_step", (F_PlannerStep<false, false>), 4},
    {"mp_linear_path", F_LinearPath<false>, 5},
    {"mp_linear_step_object", (F_PlannerStep<false, true>), 4},
    {"mp_linear_path_object", F_LinearPath<true>, 5},
    {"mp_potential_settings", F_MPPotentialSettings, 4},
    {"mp_potential_step", (F_PlannerStep<true, false>), 4},
    {"mp_potential_path", F_PotentialPath<false>, 6},
    {"mp_potential_step_object", (F_PlannerStep<true, true>), 4},
    {"mp_potential_path_object", F_PotentialPath<true>, 6},
    {"mp_grid_create", F_MPGridCreate, 6},
    {"mp_grid_destroy", F_MPGridDestroy, 1},
    {"mp_grid_clear_all", F_MPGridClearAll, 1},
    {"mp_grid_clear_cell", F_MPGridSetCell<0>, 3},
    {"mp_grid_clear_rectangle", F_MPGridSetRectangle<0>, 5},
    {"mp_grid_add_cell", F_MPGridSetCell<-1>, 3},
    {"mp_grid_get_cell", F_MPGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MPGridSetRectangle<-1>, 5},
    {"mp_grid_add_instances", F_MPGridAddInstances, 3},
    {"mp_grid_path", F_MPGridPath, 7},
    {"mp_grid_draw", F_MPGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MPGridToDsGrid, 1},
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
    {"instance_find", F_InstanceFind, 2},
    {"instance_exists", F_InstanceExists, 1},
    {"instance_number", F_InstanceNumber, 1},
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 4},
    {"instance_nearest", F_InstanceNearest, 3},
    {"instance_furthest", F_InstanceFurthest, 3},
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
    {"instance_create_depth", F_InstanceCreateDepth, 4},
    {"instance_create_layer", F_InstanceCreateLayer, 4},
    {"instance_copy", F_InstanceCopy, 1},
    {"instance_change", F_InstanceChange, 2},
    {"instance_destroy", F_InstanceDestroy, -1},
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
    {"instance_id_get", F_InstanceIdGet, 1},
    {"instance_deactivate_all", F_InstanceDeactivateAll, 1},
    {"instance_deactivate_object", F_InstanceDeactivateObject, 1},
    {"instance_deactivate_region", F_InstanceDeactivateRegion, 6},
    {"instance_activate_all", F_InstanceActivateAll, 0},
    {"instance_activate_object", F_InstanceActivateObject, 1},
    {"instance_activate_region", F_InstanceActivateRegion, 5},
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
    {"transition_define", F_MinusOne, 2},
    {"transition_exists", F_MinusOne, 1},
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_Nothing, 1},
    {"scheduler_resolution_get", F_MinusOne, 0},
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};
} // namespace

// The one function here visible to other translation units, as the rest sits in the unnamed
// namespace. The table has static storage, so pointers into it stay valid for the whole run.
void RegisterGameFunctions() { RegisterBuiltinTable(kGameBuiltins); }
