// Bindings of the collision and instance queries: each body reads its
// arguments, runs a query of Room_Query and writes the result. The list forms
// check the destination ds_list before the query runs.
#include "Room/Collision_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Javascript/JS_Exception.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Room/Room_Query.h"
#include "Room/Room_Services.h"
#include "Support/Support_DsList.h"

namespace {
// Turns script arguments into room queries and stores what they find as an id or -4, a count, or a
// yes or no. Forms that return one instance pass the query a null hit list; the list forms go
// through ListForm, which collects the hits and appends them to a ds_list. The collision queries
// take a null instance when self is not one, while the place queries go through InstanceSelf,
// which raises an error. F_InstanceFind and F_InstanceExists walk an InstanceIterator themselves
// and accept only instances that are Live.
constexpr double kNoone = -4;

float QueryArg(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

// The kind is tested before the cast because self, other and iterated objects need not be
// instances; null and other kinds both give null.
CInstance* InstanceOf(BRObjectBase* o)
{
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// The trial-position queries move self, so self must be an instance.
CInstance* InstanceSelf(BRObjectBase* self)
{
    CInstance* inst = InstanceOf(self);
    // The null still goes back to the caller, and each caller tests it before running its query.
    if (!inst) RaiseError("current self is not an instance");
    return inst;
}

void IdResult(RValue& result, const CInstance* inst) { SetReal(&result, inst ? inst->i_id : kNoone); }

void BoolResult(RValue& result, bool b)
{
    result.val = b ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// -1 and -2 stand for self's and other's ids where a query resolves them.
int32_t ResolveSelfOther(int32_t target, BRObjectBase* self, BRObjectBase* other)
{
    // When self or other is not an instance, the code passes through unchanged and the query
    // receives the -1 or -2 itself.
    if (target == -1) return InstanceOf(self) ? InstanceOf(self)->i_id : target;
    if (target == -2) return InstanceOf(other) ? InstanceOf(other)->i_id : target;
    return target;
}

// The list forms: the number of instances found, their ids appended to the
// ds_list (argument listArg, "ordered" after it) by distance from (x, y).
template <typename Query>
void ListForm(RValue& result, RValue* args, int32_t argc, int32_t listArg, float x, float y, Query&& query)
{
    // Set before anything can leave early, so a missing list gives 0.
    SetReal(&result, 0);
    const int32_t list = BRGetInt32(args, argc, listArg);
    const bool ordered = BRGetBool(args, argc, listArg + 1);
    if (!DsListGet(list)) return;
    InstanceHits found;
    // The single instance the query returns is ignored here; only what it put into found counts.
    query(&found);
    AppendCollisionResults(found, list, ordered, x, y);
    // This counts the hits of this call, not the length of the list: 2 hits added to a list of 3
    // give 2, and the list then holds 5.
    SetReal(&result, static_cast<double>(found.size()));
}

} // namespace

void F_CollisionPoint(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // The null is the hit list, which asks for one instance instead of a collection.
    IdResult(result, CollisionPoint(InstanceOf(self), BRGetInt32(args, argc, 2), BRGetBool(args, argc, 3),
                                     BRGetBool(args, argc, 4), nullptr, QueryArg(args, argc, 0), QueryArg(args, argc, 1)));
}

void F_CollisionPointList(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    const int32_t obj = BRGetInt32(args, argc, 2);
    const bool prec = BRGetBool(args, argc, 3), notme = BRGetBool(args, argc, 4);
    // The tested point is also the point the hits are ordered from. Argument 5 is the list and 6
    // is "ordered".
    ListForm(result, args, argc, 5, x, y,
             [&](InstanceHits* list) { CollisionPoint(InstanceOf(self), obj, prec, notme, list, x, y); });
}

// The four-corner shapes: (x1, y1, x2, y2, obj, prec, notme).
namespace {
using ShapeQuery = CInstance* (*)(CInstance*, int32_t, bool, bool, InstanceHits*, float, float, float, float);

// Rectangle, ellipse and line share one argument layout and one query signature, so only the
// function pointer differs between their bindings.
void Shape(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, ShapeQuery query)
{
    IdResult(result, query(InstanceOf(self), BRGetInt32(args, argc, 4), BRGetBool(args, argc, 5),
                           BRGetBool(args, argc, 6), nullptr, QueryArg(args, argc, 0), QueryArg(args, argc, 1),
                           QueryArg(args, argc, 2), QueryArg(args, argc, 3)));
}

// List form of a four-corner shape, sorted from (sx, sy) by default the centre.
void ShapeList(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, ShapeQuery query, bool fromStart)
{
    const float x1 = QueryArg(args, argc, 0), y1 = QueryArg(args, argc, 1), x2 = QueryArg(args, argc, 2), y2 = QueryArg(args, argc, 3);
    const int32_t obj = BRGetInt32(args, argc, 4);
    const bool prec = BRGetBool(args, argc, 5), notme = BRGetBool(args, argc, 6);
    // A rectangle from x 10 to 30 is ordered from x 20, its middle; with fromStart the origin is
    // the first corner, x 10.
    const float sx = fromStart ? x1 : (x1 + x2) / 2, sy = fromStart ? y1 : (y1 + y2) / 2;
    ListForm(result, args, argc, 7, sx, sy,
             [&](InstanceHits* list) { query(InstanceOf(self), obj, prec, notme, list, x1, y1, x2, y2); });
}

} // namespace

void F_CollisionRectangle(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Shape(r, s, c, a, CollisionRectangle); }
void F_CollisionEllipse(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Shape(r, s, c, a, CollisionEllipse); }
void F_CollisionLine(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Shape(r, s, c, a, CollisionLine); }
void F_CollisionRectangleList(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a)
{
    ShapeList(r, s, c, a, CollisionRectangle, false);
}
void F_CollisionEllipseList(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a)
{
    ShapeList(r, s, c, a, CollisionEllipse, false);
}
void F_CollisionLineList(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a)
{
    // A line is ordered from its first point, so the hits run along it from start to end rather
    // than outwards from the middle.
    ShapeList(r, s, c, a, CollisionLine, true);
}

void F_CollisionCircle(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1), rad = QueryArg(args, argc, 2);
    // A circle is an ellipse in a square box: centre (100, 50) with radius 10 gives the corners
    // (90, 40) and (110, 60).
    IdResult(result, CollisionEllipse(InstanceOf(self), BRGetInt32(args, argc, 3), BRGetBool(args, argc, 4),
                                      BRGetBool(args, argc, 5), nullptr, x - rad, y - rad, x + rad, y + rad));
}

void F_CollisionCircleList(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1), rad = QueryArg(args, argc, 2);
    const int32_t obj = BRGetInt32(args, argc, 3);
    const bool prec = BRGetBool(args, argc, 4), notme = BRGetBool(args, argc, 5);
    // One radius replaces the second corner, so the list is argument 6 here and not 7 as for the
    // four-corner shapes. The hits are ordered from the centre.
    ListForm(result, args, argc, 6, x, y, [&](InstanceHits* list) {
        CollisionEllipse(InstanceOf(self), obj, prec, notme, list, x - rad, y - rad, x + rad, y + rad);
    });
}

void F_InstancePosition(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    IdResult(result, InstancePosition(BRGetInt32(args, argc, 2), nullptr, QueryArg(args, argc, 0), QueryArg(args, argc, 1)));
}

// Declared with four arguments, it reads five: a missing "ordered" is the
// reader's error rather than a read past the arguments.
void F_InstancePositionList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    const int32_t obj = BRGetInt32(args, argc, 2);
    ListForm(result, args, argc, 3, x, y, [&](InstanceHits* list) { InstancePosition(obj, list, x, y); });
}

void F_InstancePlace(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // The result is -4 before the self check, so it is already set if that check finds no
    // instance.
    SetReal(&result, kNoone);
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    const int32_t obj = BRGetInt32(args, argc, 2);
    if (CInstance* inst = InstanceSelf(self)) IdResult(result, InstancePlace(inst, obj, nullptr, x, y));
}

void F_InstancePlaceList(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    const int32_t obj = BRGetInt32(args, argc, 2);
    // The self check sits inside the query, which ListForm runs only after it has found the list.
    // With no such list the result is 0 and a wrong self raises no error.
    ListForm(result, args, argc, 3, x, y, [&](InstanceHits* list) {
        if (CInstance* inst = InstanceSelf(self)) InstancePlace(inst, obj, list, x, y);
    });
}

void F_InstanceNearest(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    IdResult(result, InstanceNearest(BRGetInt32(args, argc, 2), QueryArg(args, argc, 0), QueryArg(args, argc, 1)));
}

void F_InstanceFurthest(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    IdResult(result, InstanceFurthest(BRGetInt32(args, argc, 2), QueryArg(args, argc, 0), QueryArg(args, argc, 1)));
}

void F_InstanceFind(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t target = BRGetInt32(args, argc, 0);
    const int32_t n = BRGetInt32(args, argc, 1);
    CInstance* found = nullptr;
    InstanceIterator it;
    it.Init(target, self, other, false);
    // Only live instances advance k, so n is an index among those. With n = 1 and the order dead,
    // A, B, the dead one is skipped, A is number 0 and B is returned. A negative n, or one past
    // the last, matches nothing and leaves found null.
    for (int32_t k = 0; BRObjectBase* o = it.Next(); it.Advance()) {
        CInstance* inst = InstanceOf(o);
        if (!inst || !inst->Live()) continue;
        if (k++ == n) {
            found = inst;
            break;
        }
    }
    // In this mode the script receives the instance itself, or a null value, in place of an id or
    // -4.
    if (g_JSScriptObjectMode) {
        result.pObj = found;
        result.flags = 0;
        result.kind = found ? VALUE_OBJECT : VALUE_NULL;
        return;
    }
    IdResult(result, found);
}

void F_InstanceExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    InstanceIterator it;
    it.Init(BRGetInt32(args, argc, 0), self, other, false);
    bool any = false;
    // The walk ends soon after the first live instance, as existence needs no count; instances
    // that are not Live do not make the answer 1.
    for (BRObjectBase* o = it.Next(); o && !any; it.Advance(), o = it.Next()) {
        const CInstance* inst = InstanceOf(o);
        any = inst && inst->Live();
    }
    SetReal(&result, any ? 1 : 0);
}

void F_InstanceNumber(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t target = BRGetInt32(args, argc, 0);
    // Self and other each name a single object, so the count is 1 or 0 and is settled here without
    // InstanceNumber.
    if (target == -1 || target == -2) {
        const CInstance* inst = InstanceOf(target == -1 ? self : other);
        SetReal(&result, inst && inst->Live() ? 1 : 0);
        return;
    }
    SetReal(&result, InstanceNumber(target));
}

void F_InstanceIdGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t n = BRGetInt32(args, argc, 0);
    SetReal(&result, kNoone);
    CRoom* room = g_RunRoom;
    if (!room || n < 0 || n >= room->instanceCount) return;
    CInstance* inst = room->activeHead;
    // Follows i_next n times from the head, so n = 2 gives the third active instance and the cost
    // grows with n. The test of inst ends the walk if the chain is shorter than instanceCount, and
    // the result then stays -4.
    for (int32_t k = 0; inst && k < n; ++k) inst = inst->i_next;
    if (inst) SetReal(&result, inst->i_id);
}

void F_PlaceFree(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    if (CInstance* inst = InstanceSelf(self)) SetReal(&result, PlaceFree(inst, x, y) ? 1 : 0);
}

// Declared with two arguments; the object is read only when it was passed.
void F_PlaceEmpty(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    // Without a third argument the target is -3, the same one F_PositionEmpty passes.
    const int32_t obj = argc > 2 ? BRGetInt32(args, argc, 2) : -3;
    if (CInstance* inst = InstanceSelf(self)) SetReal(&result, PlaceEmpty(inst, obj, x, y) ? 1 : 0);
}

void F_PlaceMeeting(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    // Self and other are turned into ids before InstancePlace sees the target, which
    // F_InstancePlace does not do.
    const int32_t obj = ResolveSelfOther(BRGetInt32(args, argc, 2), self, other);
    CInstance* inst = InstanceSelf(self);
    // A target of -4 answers 0 without a query, but self is checked first, so a wrong self raises
    // its error even then.
    if (!inst || obj == -4) return;
    SetReal(&result, InstancePlace(inst, obj, nullptr, x, y) ? 1 : 0);
}

void F_PositionEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The answer is inverted: an instance found at the point gives 0, none gives 1.
    SetReal(&result, InstancePosition(-3, nullptr, QueryArg(args, argc, 0), QueryArg(args, argc, 1)) ? 0 : 1);
}

void F_PositionMeeting(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The result is a false bool before the arguments are read. It is a real bool value, where
    // F_PlaceMeeting answers with the number 1 or 0.
    BoolResult(result, false);
    const float x = QueryArg(args, argc, 0), y = QueryArg(args, argc, 1);
    // PositionMeeting takes the position in both forms. The integers are read from the arguments
    // again, not from x and y, so the narrowing to float does not affect them.
    const int32_t xi = BRGetInt32(args, argc, 0), yi = BRGetInt32(args, argc, 1);
    const int32_t obj = ResolveSelfOther(BRGetInt32(args, argc, 2), self, other);
    BoolResult(result, PositionMeeting(obj, x, y, xi, yi));
}

