// Bindings of the path built-ins: each reads its arguments, calls the path
// table or record and writes the result. Getters answer -1 (path_get_closed
// 0) for a path that does not exist; mutators then do nothing.
#include "Path/Path_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Path/Path_Main.h"

namespace {
// The index is looked up again on each call. The pointer stays owned by the table and is null for
// an index outside it or a deleted path.
CPath* PathArg(RValue* args, int32_t argc) { return PathData(BRGetInt32(args, argc, 0)); }

// Narrows to float, the type in which control points are stored; a real of 16777217 arrives as
// 16777216.
float FloatArg(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

// A value of the path, or -1 without one.
template <typename Get>
void Answer(RValue& result, RValue* args, int32_t argc, Get get)
{
    const CPath* p = PathArg(args, argc);
    SetReal(&result, p ? get(*p) : -1.0);
}

// A change of the path; nothing without one.
template <typename Change>
void Alter(RValue* args, int32_t argc, Change change)
{
    // The change runs before this returns, so the reference it is given never outlives the call.
    if (CPath* p = PathArg(args, argc)) change(*p);
}
} // namespace

void F_PathName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Unlike the numeric getters, a missing path answers text here: PathName then gives
    // "<undefined>".
    SetValueString(&result, PathName(BRGetInt32(args, argc, 0)));
}

void F_PathExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, PathExists(BRGetInt32(args, argc, 0)) ? 1 : 0);
}

void F_PathGetLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // GetLength builds the polyline first if a change left it stale, so the first call after an
    // edit can cost more than the next ones.
    Answer(result, args, argc, [](const CPath& p) { return p.GetLength(); });
}

void F_PathGetKind(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Answer(result, args, argc, [](const CPath& p) { return double(p.Kind()); });
}

void F_PathGetClosed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CPath* p = PathArg(args, argc);
    // The && binds before the ?:, so a missing path and an open one both give 0.
    SetReal(&result, p && p->Closed() ? 1 : 0);
}

void F_PathGetPrecision(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Answer(result, args, argc, [](const CPath& p) { return double(p.Precision()); });
}

void F_PathGetNumber(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Counts control points, not polyline points: a closed straight path of 3 points answers 3,
    // although its polyline repeats the first point and has 4.
    Answer(result, args, argc, [](const CPath& p) { return double(p.PointCount()); });
}

// The member is chosen at compile time, so the three point getters share this body and differ only
// in the field they read.
template <float PathPoint::*Field>
void F_PathGetPointField(RValue& result, RValue* args, int32_t argc)
{
    // n is not tested here, because GetPoint answers for a bad one. Index 7 on a path of 3 points
    // gives speed 1, while a missing path gives -1.
    const int32_t n = BRGetInt32(args, argc, 1);
    Answer(result, args, argc, [n](const CPath& p) { return double(p.GetPoint(n).*Field); });
}

void F_PathGetPointX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    F_PathGetPointField<&PathPoint::x>(result, args, argc);
}

void F_PathGetPointY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    F_PathGetPointField<&PathPoint::y>(result, args, argc);
}

void F_PathGetPointSpeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    F_PathGetPointField<&PathPoint::speed>(result, args, argc);
}

template <double PathPosition::*Field>
void F_PathAt(RValue& result, RValue* args, int32_t argc)
{
    // t is a fraction of the length, not a point index: 0.5 is halfway by distance. GetPosition
    // holds it to 0..1, and an empty path answers x 0, y 0 and speed 100.
    const float t = FloatArg(args, argc, 1);
    Answer(result, args, argc, [t](const CPath& p) { return p.GetPosition(t).*Field; });
}

void F_PathGetX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    F_PathAt<&PathPosition::x>(result, args, argc);
}

void F_PathGetY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    F_PathAt<&PathPosition::y>(result, args, argc);
}

void F_PathGetSpeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    F_PathAt<&PathPosition::speed>(result, args, argc);
}

void F_PathSetKind(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // As in the other callers of Alter, the argument is converted before the path is looked up, so
    // no path pointer is held while a conversion runs.
    const int32_t kind = BRGetInt32(args, argc, 1);
    Alter(args, argc, [kind](CPath& p) { p.SetKind(kind); });
}

void F_PathSetClosed(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool closed = BRGetBool(args, argc, 1);
    Alter(args, argc, [closed](CPath& p) { p.SetClosed(closed); });
}

void F_PathSetPrecision(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // SetPrecision clamps the value, so 20 is stored as 8 and -3 as 0, and path_get_precision
    // reads back the clamped number.
    const int32_t precision = BRGetInt32(args, argc, 1);
    Alter(args, argc, [precision](CPath& p) { p.SetPrecision(precision); });
}

void F_PathAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, PathAdd()); }

void F_PathDuplicate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t copy = PathDuplicate(BRGetInt32(args, argc, 0));
    // The 0 is written before the error because RaiseError can return when errors are suppressed,
    // and the result must hold a value then too.
    SetReal(&result, 0);
    if (copy < 0) {
        RaiseError("Trying to duplicate non-existing path.");
        return;
    }
    SetReal(&result, copy);
}

void F_PathAssign(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t target = BRGetInt32(args, argc, 0), source = BRGetInt32(args, argc, 1);
    // PathAssign raises its own error for target == source and then also returns false, so with
    // errors suppressed this second call follows it. A deleted target inside the table is no
    // failure: it is created again.
    if (!PathAssign(target, source)) RaiseError("Error assigning a path.");
}

void F_PathAppend(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CPath* target = PathData(BRGetInt32(args, argc, 0));
    const CPath* source = PathData(BRGetInt32(args, argc, 1));
    // The target is tested first, so when both paths are missing the error speaks of the target.
    // The returns keep a null pointer from being used once RaiseError comes back.
    if (!target) {
        RaiseError("Appending to non-existing path.");
        return;
    }
    if (!source) {
        RaiseError("Appending a non-existing path.");
        return;
    }
    // Both may be the same path; 3 points appended to themselves become 6.
    target->Append(*source);
}

void F_PathDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set first for the same reason as in F_PathDuplicate; only a completed delete turns it into
    // 1.
    SetReal(&result, 0);
    if (!PathDelete(BRGetInt32(args, argc, 0))) {
        RaiseError("Trying to delete non-existing path.");
        return;
    }
    SetReal(&result, 1);
}

void F_PathAddPoint(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = FloatArg(args, argc, 1), y = FloatArg(args, argc, 2), speed = FloatArg(args, argc, 3);
    Alter(args, argc, [=](CPath& p) { p.AddPoint(x, y, speed); });
}

void F_PathInsertPoint(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The point index takes argument 1, so the coordinates start at 2, one later than in
    // F_PathAddPoint. On a path of 3 points an n of 3 appends and 4 does nothing.
    const int32_t n = BRGetInt32(args, argc, 1);
    const float x = FloatArg(args, argc, 2), y = FloatArg(args, argc, 3), speed = FloatArg(args, argc, 4);
    Alter(args, argc, [=](CPath& p) { p.InsertPoint(n, x, y, speed); });
}

void F_PathChangePoint(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // All three values are replaced, so a script that wants to keep the speed must pass it again.
    // Here n equal to the point count does nothing.
    const int32_t n = BRGetInt32(args, argc, 1);
    const float x = FloatArg(args, argc, 2), y = FloatArg(args, argc, 3), speed = FloatArg(args, argc, 4);
    Alter(args, argc, [=](CPath& p) { p.ChangePoint(n, x, y, speed); });
}

void F_PathDeletePoint(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t n = BRGetInt32(args, argc, 1);
    // Later points move down by one: deleting point 1 of 4 makes the old points 2 and 3 the new 1
    // and 2.
    Alter(args, argc, [n](CPath& p) { p.DeletePoint(n); });
}

void F_PathClearPoints(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Kind, closed flag, precision and the table slot stay, so the path still exists, with length
    // 0.
    Alter(args, argc, [](CPath& p) { p.Clear(); });
}

void F_PathReverse(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Alter(args, argc, [](CPath& p) { p.Reverse(); });
}

void F_PathMirror(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Alter(args, argc, [](CPath& p) { p.Mirror(); });
}

void F_PathFlip(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Alter(args, argc, [](CPath& p) { p.Flip(); });
}

void F_PathRotate(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float angle = FloatArg(args, argc, 1);
    Alter(args, argc, [angle](CPath& p) { p.Rotate(angle); });
}

void F_PathRescale(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A factor of 1 keeps an axis, 0 collapses it onto the centre and a negative one also mirrors
    // it.
    const float xscale = FloatArg(args, argc, 1), yscale = FloatArg(args, argc, 2);
    Alter(args, argc, [=](CPath& p) { p.Rescale(xscale, yscale); });
}

void F_PathShift(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float dx = FloatArg(args, argc, 1), dy = FloatArg(args, argc, 2);
    Alter(args, argc, [=](CPath& p) { p.Shift(dx, dy); });
}

// draw_path(path, x, y, absolute): x and y are not read for an absolute draw.
void F_DrawPath(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CPath* p = PathArg(args, argc);
    if (!p) {
        RaiseError("Trying to drawn non-existing path.");
        return;
    }
    if (BRGetBool(args, argc, 3)) {
        p->Draw(true, 0, 0);
    } else {
        p->Draw(false, FloatArg(args, argc, 1), FloatArg(args, argc, 2));
    }
}
