// Operators of script-object mode.
#include "Javascript/JS_Operators.h"

#include <cmath>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_VMOps.h"

namespace {

// Three kinds hold numbers, so the comparisons below test the family instead of one kind: an int32
// 3 and a real 3.0 have to meet as equals.
bool IsNumberKind(uint32_t k) { return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64; }

// The default branch reads val, so a caller must first know that the value is a real or a bool,
// whose payload is also in val. An int64 beyond 2^53 is rounded to a double here, so
// 9007199254740993 compares like 9007199254740992.
double NumberOf(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_INT32: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: return v->val;
    }
}

// A missing string reference or missing text reads as the empty string, so strcmp and strlen never
// get a null pointer. The result is borrowed and lasts only as long as the string held by v.
const char* TextOf(const RValue* v) { return v->pRefString && v->pRefString->text ? v->pRefString->text : ""; }

// A value owned by a scope: released at its end.
struct Owned {
    RValue v;
    // FreeValue looks at the value when the scope ends, even if nothing was ever stored, so it
    // must start in a defined state. Pass an Owned by reference: a plain copy would release the
    // same value twice.
    Owned() { SetUndefined(&v); }
    ~Owned() { FreeValue(&v); }
};

} // namespace

const char* JS_TypeOf(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return "number";
    case VALUE_STRING: return "string";
    case VALUE_UNDEFINED:
    // Unset marks a variable or member that does not exist, and it is reported like undefined
    // instead of raising an error.
    case VALUE_UNSET: return "undefined";
    case VALUE_OBJECT:
        // The object kind decides between the two answers. A null object pointer is tested first
        // and gives "object".
        return value->pObj && value->pObj->m_objectKind == OBJECT_KIND_FUNCTION ? "function" : "object";
    case VALUE_NULL: return "object";
    case VALUE_BOOL: return "boolean";
    default: return "[[unknown]]";
    }
}

bool JS_StrictEquals(const RValue* a, const RValue* b)
{
    const uint32_t ka = a->Kind();
    const uint32_t kb = b->Kind();
    auto family = [](uint32_t k) { return IsNumberKind(k) || k == VALUE_BOOL; };
    if (ka != kb && !(family(ka) && family(kb))) return false;
    if (family(ka)) {
        const double x = NumberOf(a);
        const double y = ValueToReal(b);
        return x == y;  // NaN compares unequal, zeros of both signs equal
    }
    // Both kinds are equal from here on, except that numbers and bools have already been answered.
    // Strings compare by text and objects by identity, so two structs with the same members are
    // unequal. Undefined and null carry no payload to compare.
    switch (ka) {
    case VALUE_STRING: return strcmp(TextOf(a), TextOf(b)) == 0;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    default: return false;
    }
}

// Each conversion rewrites one side and calls the function again until a direct comparison
// applies. For true == "1" the left side becomes 1, then the string becomes 1, and the numbers
// match. The answer goes into result as 1.0 or 0.0. A return other than JS_OK leaves result as it
// was.
int JS_AbstractEquals(RValue* result, const RValue* a, const RValue* b)
{
    const uint32_t ka = a->Kind();
    const uint32_t kb = b->Kind();
    auto answer = [result](bool t) {
        FreeValue(result);
        SetReal(result, t ? 1.0 : 0.0);
        return int(JS_OK);
    };
    // This comes before the test for equal kinds because an int32 and a real differ in kind but
    // must still compare by value.
    if (IsNumberKind(ka) && IsNumberKind(kb)) return answer(NumberOf(a) == NumberOf(b));
    if (ka == kb) {
        switch (ka) {
        case VALUE_STRING: return answer(strcmp(TextOf(a), TextOf(b)) == 0);
        case VALUE_UNDEFINED:
        case VALUE_NULL: return answer(true);
        case VALUE_OBJECT: return answer(a->pObj == b->pObj);
        case VALUE_BOOL: return answer(a->val == b->val);
        default: return answer(false);
        }
    }
    const bool nullish_a = ka == VALUE_UNDEFINED || ka == VALUE_NULL;
    const bool nullish_b = kb == VALUE_UNDEFINED || kb == VALUE_NULL;
    // Null and undefined equal each other and themselves, but are never converted to a number. So
    // null == 0 matches none of the branches below and ends as false.
    if (nullish_a && nullish_b) return answer(true);
    auto toNumber = [](Owned& o, const RValue* v, const char* msg) {
        const int s = JS_ToNumber(&o.v, v);
        if (s == JS_FAIL) JS_ThrowTypeError(msg);
        return s;
    };
    // A bool on the right is converted whatever the left side is. For null == false the second
    // round compares null with 0, which gives false.
    if ((IsNumberKind(ka) && kb == VALUE_STRING) || kb == VALUE_BOOL) {
        Owned n;
        if (int s = toNumber(n, b, "Failed to convert right-hand-side of == to a number."); s != JS_OK) return s;
        return JS_AbstractEquals(result, a, &n.v);
    }
    if ((ka == VALUE_STRING && IsNumberKind(kb)) || ka == VALUE_BOOL) {
        Owned n;
        if (int s = toNumber(n, a, "Failed to convert left-hand-side of == to a number."); s != JS_OK) return s;
        return JS_AbstractEquals(result, &n.v, b);
    }
    // The object is asked for a primitive with a number hint, and the primitive then goes through
    // all the rules again, so it may still be converted from string to number. Bools need no
    // mention, since the branches above have already turned them into numbers.
    if ((IsNumberKind(ka) || ka == VALUE_STRING) && kb == VALUE_OBJECT && b->pObj) {
        Owned p;
        const int s = JS_Object_DefaultValue(b->pObj, &p.v, VALUE_REAL);
        if (s == JS_FAIL) JS_ThrowTypeError("Failed to convert right-hand-side of == to a primitive.");
        if (s != JS_OK) return s;
        return JS_AbstractEquals(result, a, &p.v);
    }
    if (ka == VALUE_OBJECT && a->pObj && (IsNumberKind(kb) || kb == VALUE_STRING)) {
        Owned p;
        const int s = JS_Object_DefaultValue(a->pObj, &p.v, VALUE_REAL);
        if (s == JS_FAIL) JS_ThrowTypeError("Failed to convert left-hand-side of == to a primitive.");
        if (s != JS_OK) return s;
        return JS_AbstractEquals(result, &p.v, b);
    }
    return answer(false);
}

namespace {

int ToPrimitiveForCompare(RValue* out, const RValue* v)
{
    const uint32_t k = v->Kind();
    if (!JS_IsPrimitiveKind(k) && k != VALUE_OBJECT) {
        RaiseError("unhandled type for F_JS_ToPrimitive (%d)", int(k));
        JS_ThrowTypeError("Comparison failed to convert left argument to primitive value.");
    }
    // For an object this may run script code, which is why JS_RelationalCompare lets its caller
    // choose which side is converted first. The number hint makes an object prefer its numeric
    // form.
    const int s = F_JS_ToPrimitive(out, v, VALUE_REAL);
    if (s == JS_FAIL) JS_ThrowTypeError("Comparison failed to convert left argument to primitive value.");
    return s;
}

// The length of a UTF-8 sequence follows from its lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2
// gives 3. Whatever matches none of the first three patterns counts as 4.
int DecodeLead(unsigned char c)
{
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    return 4;
}

} // namespace

// Both sides become primitives first. Two strings are then ordered by text, and every other
// pairing is ordered as numbers. leftFirst sets only the order of the conversions, not which side
// is the smaller one, so "a > b" can be asked as "b < a" while a is still converted first.
int JS_RelationalCompare(RValue* result, const RValue* x, const RValue* y, bool leftFirst)
{
    FreeValue(result);
    // The answer starts as 0, so the paths that mean "not less" can simply return, and the others
    // only overwrite val.
    SetReal(result, 0.0);
    Owned px;
    Owned py;
    if (leftFirst) {
        if (int s = ToPrimitiveForCompare(&px.v, x); s != JS_OK) return s;
        if (int s = ToPrimitiveForCompare(&py.v, y); s != JS_OK) return s;
    } else {
        if (int s = ToPrimitiveForCompare(&py.v, y); s != JS_OK) return s;
        if (int s = ToPrimitiveForCompare(&px.v, x); s != JS_OK) return s;
    }
    if (px.v.Kind() == VALUE_STRING && py.v.Kind() == VALUE_STRING) {
        const char* a = TextOf(&px.v);
        const char* b = TextOf(&py.v);
        const size_t la = strlen(a);
        const size_t lb = strlen(b);
        // When y is a prefix of x, or equal to it, x is not less. Equal texts must be caught here,
        // because the next test would also match them and answer 1. For "ab" and "abc" this test
        // fails and the next one gives 1.
        if (lb <= la && memcmp(a, b, lb) == 0) return JS_OK;
        if (la <= lb && memcmp(a, b, la) == 0) {
            result->val = 1.0;
            return JS_OK;
        }
        // Neither is a prefix of the other, so a difference exists before
        // either text ends; decoding never reads past the terminator.
        size_t i = 0;
        size_t j = 0;
        while (i < la && j < lb) {
            const int na = DecodeLead(static_cast<unsigned char>(a[i]));
            const int nb = DecodeLead(static_cast<unsigned char>(b[j]));
            uint32_t ca = 0;
            uint32_t cb = 0;
            for (int t = 0; t < na && i + size_t(t) < la; ++t) ca = (ca << 8) | static_cast<unsigned char>(a[i + size_t(t)]);
            for (int t = 0; t < nb && j + size_t(t) < lb; ++t) cb = (cb << 8) | static_cast<unsigned char>(b[j + size_t(t)]);
            // The first differing sequence decides. For "é" (C3 A9) against "z" (7A) the lengths
            // are 2 and 1, one byte is compared, and C3 is above 7A, so the answer is 0.
            if (na != nb || ca != cb) {
                // Code points ordered by their UTF-8 bytes: the same order as the code points.
                const int c = memcmp(a + i, b + j, size_t(std::min(na, nb)));
                result->val = (c < 0 || (c == 0 && na < nb)) ? 1.0 : 0.0;
                return JS_OK;
            }
            i += size_t(na);
            j += size_t(nb);
        }
        RaiseError("I don't think we should get here...");
        result->val = 1.0;
        return JS_OK;
    }
    Owned nx;
    Owned ny;
    if (int s = JS_ToNumber(&nx.v, &px.v); s != JS_OK) return s;
    if (int s = JS_ToNumber(&ny.v, &py.v); s != JS_OK) return s;
    const double a = NumberOf(&nx.v);
    const double b = NumberOf(&ny.v);
    if (std::isnan(a) || std::isnan(b)) {
        // Result still holds the plain 0.0 stored at the start, so it can be overwritten without a
        // release. Undefined is kept apart from 0 because <= and >= negate the answer, and NaN
        // must make them false too.
        SetUndefined(result);
        return JS_OK;
    }
    result->val = a < b ? 1.0 : 0.0;
    return JS_OK;
}

// All four orderings are built from one "less than". For 5 > 3 the sides are swapped and 3 < 5 is
// asked. For 5 <= 3 the same question gives 1, and the test for 0.0 turns it into false. The
// swapped forms pass leftFirst as false, so the operand written on the left is still converted
// first.
bool JS_CompareKind(int kind, const RValue* left, const RValue* right)
{
    Owned r;
    switch (kind) {
    case 7:  // <
        JS_RelationalCompare(&r.v, left, right, true);
        return r.v.Kind() == VALUE_REAL && r.v.val != 0.0;
    case 8:  // >
        JS_RelationalCompare(&r.v, right, left, false);
        return r.v.Kind() == VALUE_REAL && r.v.val != 0.0;
    case 9:  // <=: not (right < left); undefined is false
        JS_RelationalCompare(&r.v, right, left, false);
        // The kind is tested as well as the value: with NaN the result is undefined, and negating
        // the number alone would not keep that case apart.
        return r.v.Kind() == VALUE_REAL && r.v.val == 0.0;
    case 10:  // >=
        JS_RelationalCompare(&r.v, left, right, true);
        return r.v.Kind() == VALUE_REAL && r.v.val == 0.0;
    case 11: {  // in: left is the name, right the object
        // An unset operand is a variable that was not found, so it gets a reference error before
        // the type check could report it as a non-object.
        if (right->Kind() == VALUE_UNSET) JS_ThrowReferenceError("could not find variable after 'in'");
        if (right->Kind() != VALUE_OBJECT || !right->pObj)
            JS_ThrowTypeError("right-hand side of in operator must be an object");
        if (left->Kind() == VALUE_UNSET) JS_ThrowReferenceError("could not find variable before 'in'");
        Owned name;
        if (JS_ToString(&name.v, left) != JS_OK)
            JS_ThrowTypeError("could not convert left-hand side of in operator to a string");
        return JS_HasProperty(right->pObj, TextOf(&name.v));
    }
    case 12:
    case 13:
        JS_AbstractEquals(&r.v, left, right);
        // One comparison serves both kinds. For equal values the left part is true, which matches
        // kind 12 and not kind 13.
        return (r.v.val != 0.0) == (kind == 12);
    case 14: return JS_StrictEquals(left, right);
    case 15: return !JS_StrictEquals(left, right);
    default: return false;
    }
}

int FunctionHasInstance(BRObjectBase* function, RValue* value)
{
    // Values that are not objects are answered before the function's prototype is looked at, so a
    // number on the left gives 0 even when that prototype is not an object.
    if (value->Kind() != VALUE_OBJECT || !value->pObj) return 0;
    const RValue* proto = function->m_vars ? function->FindVar(kPrototypeCellId) : nullptr;
    if (!proto || proto->Kind() != VALUE_OBJECT || !proto->pObj) return 2;
    int32_t depth = 0;
    // The walk starts at the value's prototype and not at the value, so an object is no instance
    // of the function whose prototype it is. The depth limit ends a chain that loops back on
    // itself.
    for (BRObjectBase* o = value->pObj->m_prototype; o && depth < 100000; o = o->m_prototype, ++depth)
        if (o == proto->pObj) return 1;
    return 0;
}

bool JS_InstanceOf(RValue* value, const RValue* function)
{
    if (function->Kind() != VALUE_OBJECT)
        JS_ThrowTypeError("Trying to look for instances of something which isn't an object");
    BRObjectBase* f = function->pObj;
    // A null object pointer is answered with false. This must come before the kind test, which
    // reads through the pointer.
    if (!f) return false;
    if (f->m_objectKind != OBJECT_KIND_FUNCTION)
        JS_ThrowTypeError("Trying to find instances of something which isn't a function (2)");
    // The cast is valid only because the object kind has just been checked. Both instanceof and
    // new rely on that order.
    auto* fn = static_cast<CScriptRef*>(f);
    if (!fn->m_hasInstance) JS_ThrowTypeError("Trying to find instances of something which isn't a function (1)");
    const int h = fn->m_hasInstance(f, value);
    if (h == 2) JS_ThrowTypeError("Left-hand side of instanceof is not an object");
    return h == 1;
}

void JS_Construct(RValue* result, BRObjectBase* f, int32_t argc, RValue* args)
{
    if (!f || f->m_objectKind != OBJECT_KIND_FUNCTION)
        JS_ThrowTypeError("Trying to construct something that isn't a function");
    auto* fn = static_cast<CScriptRef*>(f);
    if (!fn->m_construct) JS_ThrowTypeError("Trying to construct something that does not have a constructor");
    // The holder's scope spans the whole constructor call, so it must be declared before that
    // call.
    GCHolderScope holder(f);
    fn->m_construct(f, result, argc, args);
}


namespace {

using namespace vmstack;


// The operand is copied out with memcpy, so the stack entry need not be aligned for an RValue or a
// pointer. Entries of other types own nothing. The bytes are not cleared, so an entry must be
// released exactly once.
void ReleaseOperandAt(uint32_t type, uint8_t* p)
{
    if (type == vm::T_VAR) {
        RValue v;
        memcpy(&v, p, sizeof v);
        FreeValue(&v);
    } else if (type == vm::T_STRING || type == vm::T_DSTRING) {
        RefString* s;
        memcpy(&s, p, sizeof s);
        if (s) ReleaseString(s);
    }
}

} // namespace

// The right operand lies on top of the stack, with the left one above it in memory. Both are
// popped and a 4-byte integer takes their place, ending where the left entry ended. If the entries
// took 16 and 8 bytes, end would be sp + 24 and the new stack pointer sp + 20.
void* JS_DoSet(uint32_t w, void* spv, const uint8_t*, void*)
{
    const int kind = vm::CompareKind(w);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t t1 = vm::Type1(w);
    const uint32_t t2 = vm::Type2(w);
    const uint32_t s1 = vmstack::kEntrySize[t1];
    uint8_t* end = sp + s1 + vmstack::kEntrySize[t2];
    const RValue right = JS_StackOperand(t1, sp);
    const RValue left = JS_StackOperand(t2, sp + s1);
    bool answer;
    try {
        answer = JS_CompareKind(kind, &left, &right);
    } catch (...) {
        // An exception skips the normal release below, so the two operands have to be given back
        // here before it travels on.
        ReleaseOperandAt(t1, sp);
        ReleaseOperandAt(t2, sp + s1);
        throw;
    }
    // The operands stay alive until the comparison is done, because left and right are read from
    // them. They must also be released before the answer is written, since it lands on bytes of
    // the left operand's entry.
    ReleaseOperandAt(t1, sp);
    ReleaseOperandAt(t2, sp + s1);
    const int32_t a = answer ? 1 : 0;
    memcpy(end - 4, &a, 4);
    return end - 4;
}
