// The vector helpers in single precision (the plain dot products in double),
// kind and class names of values, and weak references over the collector's
// own weak-reference objects.
#include "Function/Geometry_Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_NumberKernel.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"

namespace {
// Degrees to radians and back use pi rounded to a float, as the helpers are
// defined in single precision.
constexpr float kPi = 3.1415927f;

// BRGetFloat with the count check of the other readers: a missing argument
// is an error rather than a read past the arguments.
float ArgFloat(RValue* args, int32_t argc, int32_t i)
{
    // The message counts arguments from 1, so a missing i = 2 is reported as argument 3. The
    // return keeps BRGetFloat from being reached if RaiseError comes back, and the caller then
    // goes on with 0.
    if (i >= argc) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
        return 0.0f;
    }
    return BRGetFloat(args, i);
}

void SetResultString(RValue& result, const char* text)
{
    // The three fields are written directly and the former content of result is not released here.
    // Creating the string first means the kind only says string once the pointer is in place.
    result.pRefString = RefString::Create(text);
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void SetResultBool(RValue& result, bool b)
{
    // The kind is changed after SetReal, so the value keeps the payload 1.0 or 0.0 but ends up
    // tagged as a bool instead of a real.
    SetReal(&result, b ? 1.0 : 0.0);
    result.kind = VALUE_BOOL;
}

// Results within 0.0001 above an integer (toward zero) drop to that integer,
// so that right angles give exact components.
double SnapToInteger(float c)
{
    // modf cuts toward zero and the fraction keeps the sign of c. 5.00005 gives whole 5 and
    // fraction 0.00005, so 5 is returned; 4.99995 has the fraction 0.99995 and stays as it is.
    // -3.00005 becomes -3 in the same way.
    float whole = 0.0f;
    const float fraction = std::modf(c, &whole);
    return std::fabs(fraction) < 0.0001 ? whole : c;
}

// A value of another kind and an object value holding a null pointer both come out as null, so
// callers need a single test.
BRObjectBase* ObjectOf(const RValue& v) { return v.Kind() == VALUE_OBJECT ? v.pObj : nullptr; }

// This test has to come before each cast to CWeakRef below, since the cast itself checks nothing.
bool IsWeakRef(const RValue& v)
{
    const BRObjectBase* o = ObjectOf(v);
    return o && o->m_objectKind == OBJECT_KIND_WEAKREF;
}

// The arithmetic of point_distance, point_direction and lengthdir_x/y, shared
// by their bodies and their number kernels (which take reals, narrowed to
// floats as the argument reader narrows them).
float PointDistance(float x1, float y1, float x2, float y2)
{
    // From (1, 2) to (4, 6) the differences are 3 and 4, the squares add up to 25 and the result
    // is 5.
    const float dx = x2 - x1, dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

// East 0, growing counter-clockwise on a screen whose y axis points down.
float PointDirection(float x1, float y1, float x2, float y2)
{
    // A zero dx is kept away from atan2 so that the vertical directions are exact constants rather
    // than rounded ones.
    const float dx = x2 - x1, dy = y2 - y1;
    float direction = 0.0f;
    if (dx != 0.0f) {
        const float d = std::atan2(dy, dx) * 180.0f / kPi;
        // With y pointing down, atan2 grows clockwise, so the angle is mirrored. For dx = 1, dy =
        // 1 it gives 45 and the result is 315; for dx = 1, dy = -1 it gives -45 and the result is
        // 45. A d of zero takes the second branch, which keeps due east at zero instead of 360.
        direction = d > 0.0f ? 360.0f - d : -0.0f - d;
    } else if (dy > 0.0f) {
        // Straight down is 270 and straight up is 90. Two equal points match neither branch and
        // keep the initial 0.
        direction = 270.0f;
    } else if (dy < 0.0f) {
        direction = 90.0f;
    }
    return direction;
}

// The cosine of 90 degrees from a float pi is a tiny nonzero number; with len 100 the product is
// still far below 0.0001, and the snap turns it into zero.
double LengthdirX(float len, float dir) { return SnapToInteger(std::cos(dir * kPi / 180.0f) * len); }
// The sine is negated because y points down: len 10 at 90 degrees gives -10, which is upward on
// the screen.
double LengthdirY(float len, float dir) { return SnapToInteger(-(std::sin(dir * kPi / 180.0f) * len)); }

// There is no count here, so the array must hold more than i reals. The counts given in
// RegisterGeometryKernels are what the indexes in the kernels rely on.
float Narrowed(const double* a, int i) { return static_cast<float>(a[i]); }

// Like the other three kernels it accepts any input and returns true, having no case that it
// refuses. It must go through the same helper as F_PointDistance, or the two paths could answer
// differently.
bool PointDistanceKernel(const double* a, double* r)
{
    *r = PointDistance(Narrowed(a, 0), Narrowed(a, 1), Narrowed(a, 2), Narrowed(a, 3));
    return true;
}

bool PointDirectionKernel(const double* a, double* r)
{
    *r = PointDirection(Narrowed(a, 0), Narrowed(a, 1), Narrowed(a, 2), Narrowed(a, 3));
    return true;
}

bool LengthdirXKernel(const double* a, double* r)
{
    *r = LengthdirX(Narrowed(a, 0), Narrowed(a, 1));
    return true;
}

bool LengthdirYKernel(const double* a, double* r)
{
    *r = LengthdirY(Narrowed(a, 0), Narrowed(a, 1));
    return true;
}
} // namespace

void RegisterGeometryKernels()
{
    // The number is the count of reals the kernel reads: 4 for indexes 0 to 3, 2 for indexes 0 and
    // 1. Each kernel is tied to its body by the function pointer, so a change to a body's
    // arguments has to be made in both.
    RegisterNumberKernel(F_PointDistance, 4, PointDistanceKernel);
    RegisterNumberKernel(F_PointDirection, 4, PointDirectionKernel);
    RegisterNumberKernel(F_LengthdirX, 2, LengthdirXKernel);
    RegisterNumberKernel(F_LengthdirY, 2, LengthdirYKernel);
}

void F_PointDistance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Declarators are evaluated from left to right, so when several arguments are missing the
    // lowest one is reported first.
    const float x1 = ArgFloat(args, argc, 0), y1 = ArgFloat(args, argc, 1);
    const float x2 = ArgFloat(args, argc, 2), y2 = ArgFloat(args, argc, 3);
    SetReal(&result, PointDistance(x1, y1, x2, y2));
}

void F_PointDistance3D(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x1 = ArgFloat(args, argc, 0), y1 = ArgFloat(args, argc, 1), z1 = ArgFloat(args, argc, 2);
    const float x2 = ArgFloat(args, argc, 3), y2 = ArgFloat(args, argc, 4), z2 = ArgFloat(args, argc, 5);
    // From (0, 0, 0) to (2, 3, 6) the sum is 36 + (9 + 4) = 49 and the result is 7. The grouping
    // decides how the float sum rounds, so reordering the terms can change the last digits.
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    SetReal(&result, std::sqrt(dz * dz + (dy * dy + dx * dx)));
}

void F_DotProduct(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // BRGetReal takes argc itself and yields doubles, so nothing is narrowed to float on this
    // path. For (1, 2) and (3, 4) the result is 8 + 3 = 11.
    const double x1 = BRGetReal(args, argc, 0), y1 = BRGetReal(args, argc, 1);
    const double x2 = BRGetReal(args, argc, 2), y2 = BRGetReal(args, argc, 3);
    SetReal(&result, y2 * y1 + x2 * x1);
}

void F_DotProduct3D(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const double x1 = BRGetReal(args, argc, 0), y1 = BRGetReal(args, argc, 1), z1 = BRGetReal(args, argc, 2);
    const double x2 = BRGetReal(args, argc, 3), y2 = BRGetReal(args, argc, 4), z2 = BRGetReal(args, argc, 5);
    // For (1, 2, 3) and (4, 5, 6) this is 18 + (10 + 4) = 32.
    SetReal(&result, z2 * z1 + (y2 * y1 + x2 * x1));
}

void F_DotProductNormalised(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x1 = ArgFloat(args, argc, 0), y1 = ArgFloat(args, argc, 1);
    const float x2 = ArgFloat(args, argc, 2), y2 = ArgFloat(args, argc, 3);
    // Dividing by the product of both lengths leaves the cosine of the angle between the vectors.
    // (3, 4) and (4, 3) have lengths 5 and 5 and the dot product 24, so the result is about 0.96.
    // Both vectors need a length above zero, as the divisor is not tested.
    const float lengths = std::sqrt(x1 * x1 + y1 * y1) * std::sqrt(x2 * x2 + y2 * y2);
    SetReal(&result, (x1 * x2 + y1 * y2) / lengths);
}

void F_DotProduct3DNormalised(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x1 = ArgFloat(args, argc, 0), y1 = ArgFloat(args, argc, 1), z1 = ArgFloat(args, argc, 2);
    const float x2 = ArgFloat(args, argc, 3), y2 = ArgFloat(args, argc, 4), z2 = ArgFloat(args, argc, 5);
    // (1, 2, 2) and (2, 1, 2) both have length 3, so the dot product 8 is divided by 9. The
    // precondition on the lengths is the same as in two dimensions.
    const float lengths = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1) * std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
    SetReal(&result, (x1 * x2 + y1 * y2 + z1 * z2) / lengths);
}

void F_PointDirection(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x1 = ArgFloat(args, argc, 0), y1 = ArgFloat(args, argc, 1);
    const float x2 = ArgFloat(args, argc, 2), y2 = ArgFloat(args, argc, 3);
    SetReal(&result, PointDirection(x1, y1, x2, y2));
}

void F_LengthdirX(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float len = ArgFloat(args, argc, 0), dir = ArgFloat(args, argc, 1);
    SetReal(&result, LengthdirX(len, dir));
}

void F_LengthdirY(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float len = ArgFloat(args, argc, 0), dir = ArgFloat(args, argc, 1);
    SetReal(&result, LengthdirY(len, dir));
}

// Registered with one argument but takes two.
void F_AngleDifference(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float a = ArgFloat(args, argc, 0), b = ArgFloat(args, argc, 1);
    // The inner fmod lies between -360 and 360 with the sign of a - b. Adding 540 makes it
    // positive, so the outer fmod lands in 0 up to 360 and the result in -180 up to, but not
    // including, 180. For 10 and 350: -340, then 200, then 20. A difference of exactly 180 comes
    // out as -180.
    SetReal(&result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

void F_TypeOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
        return;
    }
    // An unset value raises an error instead of being named, and result is not written on this
    // path.
    if (args[0].Kind() == VALUE_UNSET) {
        RaiseErrorText("typeof : argument is unset");
        return;
    }
    SetResultString(result, KindName(&args[0]));
}

void F_InstanceOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set first, so that the early returns and the default case below all answer undefined.
    SetUndefined(&result);
    if (argc != 1) {
        RaiseErrorText("too many arguments to instanceof");
        return;
    }
    const BRObjectBase* obj = ObjectOf(args[0]);
    // A value that is not an object is no error; the answer stays undefined.
    if (!obj) return;
    switch (obj->m_objectKind) {
    case OBJECT_KIND_STRUCT: {
        // A struct without a class name is either the global object or reported as unknown.
        const char* name = obj->m_className;
        if (!name) {
            SetResultString(result, obj == g_GlobalObject ? "global" : "<unknown>");
            return;
        }
        // Script constructors carry the prefix of their script; the skip never
        // passes the end of a name that is the bare prefix.
        if (strncmp(name, "qvl_Script", 10) == 0) name += name[10] ? 11 : 10;
        // The struct test runs on the name after the prefix is gone, so "qvl_Script____struct___5"
        // is first cut to "___struct___5" and then reported as "struct". "qvl_Script_Foo" gives
        // "Foo".
        SetResultString(result, strncmp(name, "___struct___", 12) == 0 ? "struct" : name);
        return;
    }
    case OBJECT_KIND_INSTANCE: SetResultString(result, "instance"); return;
    case OBJECT_KIND_ACCESSOR: SetResultString(result, "accessor"); return;
    case OBJECT_KIND_FUNCTION: SetResultString(result, "function"); return;
    case OBJECT_KIND_WEAKREF: SetResultString(result, "weakref"); return;
    default: return;
    }
}

void F_WeakRefCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (argc != 1) {
        RaiseErrorText("incorrect number of arguments to weak_ref_create");
        return;
    }
    BRObjectBase* target = ObjectOf(args[0]);
    if (!target) {
        RaiseErrorText("invalid argument passed to weak_ref_create");
        return;
    }
    CWeakRef* ref = new CWeakRef;
    // The link is made in both directions: the reference points at its target and the target is
    // told about the reference. The alive checks below look only at m_target, so a reference
    // counts as dead once that pointer is null.
    SetWeakRefTarget(ref, target);
    target->AddWeakRef(ref);
    result.pObj = ref;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_WeakRefAlive(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (argc != 1) {
        RaiseErrorText("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // A value that is no weak reference leaves the result undefined without an error, which a
    // script can tell apart from false.
    if (IsWeakRef(args[0])) SetResultBool(result, static_cast<CWeakRef*>(args[0].pObj)->m_target != nullptr);
}

void F_WeakRefAnyAlive(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (argc < 1 || argc > 3) {
        RaiseErrorText("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) {
        RaiseErrorText("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[0].pArray;
    if (!array || !array->m_elements) {
        RaiseErrorText("array passed to weak_ref_any_alive is invalid");
        return;
    }
    // 64-bit sums: an index or length near the int32 limits cannot wrap into range.
    const int64_t length = array->m_length;
    // The index defaults to 0 and the count to the whole length, so a call with just the array
    // examines all of it.
    const int64_t index = argc > 1 ? BRGetInt32(args, argc, 1) : 0;
    const int64_t count = argc > 2 ? BRGetInt32(args, argc, 2) : length;
    const int64_t start = std::max<int64_t>(index, 0);
    // Covers an empty array too, where start 0 is not below length 0. The answer is then
    // undefined, not false.
    if (start >= length) return;
    const int64_t before = std::min<int64_t>(index, 0);
    // A negative index uses up part of the count before element 0. With length 10, index -2 and
    // count 5, start is 0, before is -2 and n is 3. With index 7 and count 5 the sum 12 passes the
    // end, so n is 10 - 7 = 3.
    const int64_t n = start + count + before < length ? count + before : length - start;
    if (n <= 0) return;
    bool alive = false;
    bool other = false;
    // The loop does not stop at the first live reference, because one element of another kind
    // anywhere in the range makes the whole answer undefined.
    for (int64_t i = start; i < start + n; ++i) {
        const RValue& e = array->m_elements[i];
        if (!IsWeakRef(e)) {
            other = true;
        } else if (static_cast<const CWeakRef*>(e.pObj)->m_target) {
            alive = true;
        }
    }
    if (!other) SetResultBool(result, alive);
}
