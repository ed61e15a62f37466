// The kind predicates (is_real, is_string, is_method ...): true or false from
// what kind of value the argument is; is_nan and is_infinity read it as a
// number with errors suppressed, so they never raise one.
#include "Function/Kind_Builtins.h"

#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Javascript/JS_Conversion.h"

namespace {

// Answers kind questions about the first argument and writes 1.0 or 0.0 through SetTruth, so a
// script gets a number and not a bool value. The plain tests compare the raw kind field by way of
// ExactKind, while is_numeric and is_matrix ask Kind(). A missing argument counts as undefined.
// The last two predicates need a number instead, which SilentReal reads while it holds the global
// error state aside.
void SetTruth(RValue& result, bool b) { SetReal(&result, b ? 1.0 : 0.0); }

// The argc test comes first, so args is not touched when the call has no arguments.
uint32_t ExactKind(int32_t argc, const RValue* args) { return argc >= 1 ? args[0].kind : VALUE_UNDEFINED; }

// Leaves bool out; a caller that accepts bool must add that test itself, as F_IsNumeric does.
bool IsNumberKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64; }

} // namespace

// ---------------------------------------------------------------- kind predicates

void F_IsBool(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_BOOL);
}
void F_IsReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Only a double passes: an int32 or int64 value gives false here but true in is_numeric.
    SetTruth(result, argc >= 1 && args[0].kind == VALUE_REAL);
}
void F_IsNumeric(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const uint32_t k = argc >= 1 ? args[0].Kind() : VALUE_UNDEFINED;
    SetTruth(result, IsNumberKind(k) || k == VALUE_BOOL);
}
void F_IsString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_STRING);
}
void F_IsArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_ARRAY);
}
void F_IsUndefined(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // With no argument this gives true, because ExactKind then reports VALUE_UNDEFINED.
    SetTruth(result, ExactKind(argc, args) == VALUE_UNDEFINED);
}
void F_IsInt32(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_INT32);
}
void F_IsInt64(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_INT64);
}
void F_IsPtr(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_PTR);
}
void F_IsVec3(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_VEC3);
}
void F_IsVec4(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, ExactKind(argc, args) == VALUE_VEC4);
}
void F_IsMatrix(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    bool matrix = false;
    if (argc >= 1) {
        const uint32_t k = args[0].Kind();
        if (k == VALUE_VEC44) {
            matrix = true;
        } else if (k == VALUE_ARRAY && args[0].pArray && args[0].pArray->m_length == 16) {
            // An array passes only with exactly 16 elements, each of a number kind; one bool or
            // string among them gives false.
            matrix = true;
            for (int32_t i = 0; i < 16; ++i) matrix = matrix && IsNumberKind(args[0].pArray->m_elements[i].Kind());
        }
    }
    SetTruth(result, matrix);
}
void F_IsStruct(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The null test must stand before the read of m_objectKind. Callable objects are not singled
    // out here.
    SetTruth(result, ExactKind(argc, args) == VALUE_OBJECT && args[0].pObj &&
                         args[0].pObj->m_objectKind != OBJECT_KIND_INSTANCE);
}
void F_IsMethod(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // JS_IsCallable is asked only once the value is known to be an object.
    SetTruth(result, ExactKind(argc, args) == VALUE_OBJECT && JS_IsCallable(&args[0]));
}

namespace {
// The argument read as a number with errors suppressed; the error state is as
// it was before.
double SilentReal(int32_t argc, RValue* args)
{
    if (argc < 1) return 0.0;
    // Both flags are saved, so a caller that had already suppressed errors still has them
    // suppressed afterwards.
    const bool suppressed = g_ErrorsSuppressed;
    const bool flag = g_ErrorFlag;
    g_ErrorsSuppressed = true;
    double d = 0.0;
    try {
        d = BRGetReal(args, 0);
    } catch (...) {
        // Catching everything ensures that the two restores below run; the failed read then counts
        // as 0.0, which is neither NaN nor infinite.
        d = 0.0;
    }
    g_ErrorsSuppressed = suppressed;
    g_ErrorFlag = flag;
    return d;
}
} // namespace

void F_IsNan(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, std::isnan(SilentReal(argc, args)));
}
void F_IsInfinity(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetTruth(result, std::isinf(SilentReal(argc, args)));
}
