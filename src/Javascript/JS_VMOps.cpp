// Script-object semantics of the arithmetic family.
#include "Javascript/JS_VMOps.h"

#include <cmath>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_StringAppend.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"

// Runs the arithmetic, bitwise, unary and conversion instructions on typed stack entries.
// JS_StackOperand turns each entry into an RValue without taking a new reference, the conversion
// helpers reduce it to a number, 32-bit integer or boolean, and the handler writes the result so
// that it ends where the last operand ended. The handler returns the start of that result as the
// new stack top. Operands owns the loaded entries and releases them on completion or throw, so the
// helpers must not free them.
RValue JS_StackOperand(uint32_t type, const uint8_t* p)
{
    using namespace vmstack;
    RValue v;
    v.flags = 0;
    switch (type) {
    case vm::T_DOUBLE: SetReal(&v, D(p)); break;
    case vm::T_FLOAT: {
        float f;
        memcpy(&f, p, 4);
        SetReal(&v, double(f));
        break;
    }
    case vm::T_INT: SetReal(&v, double(I32(p))); break;
    // A 64-bit integer beyond 2^53 can lose its low bits here: 9007199254740993 becomes
    // 9007199254740992.
    case vm::T_LONG: {
        int64_t l;
        memcpy(&l, p, 8);
        SetReal(&v, double(l));
        break;
    }
    // A bool entry is a 32-bit integer, and any nonzero value counts as true.
    case vm::T_BOOL: SetBool(&v, I32(p) != 0); break;
    // The whole value is copied, flags included, and its reference is still the stack entry's own.
    // Freeing both the copy and the entry would release it twice.
    case vm::T_VAR: memcpy(&v, p, sizeof v); break;
    case vm::T_STRING:
    case vm::T_DSTRING: {
        RefString* s;
        memcpy(&s, p, sizeof s);
        v.pRefString = s;
        v.kind = VALUE_STRING;
        break;
    }
    case vm::T_UNDEFINED: SetUndefined(&v); break;
    // An unknown type becomes unset rather than undefined, so CheckSet reports it as a missing
    // variable.
    default: SetUnset(&v); break;
    }
    return v;
}

namespace {

using namespace vmstack;

// Only these three entry types can carry a reference. The others were built from plain numbers or
// are empty, so there is nothing to free.
void Release(uint32_t type, RValue* v)
{
    if (type == vm::T_VAR || type == vm::T_STRING || type == vm::T_DSTRING) FreeValue(v);
}

// Operands loaded from the stack and released when the instruction ends,
// whether it completes or throws.
struct Operands {
    // t1 belongs to right and t2 to left, because the right operand lies on top of the stack.
    uint32_t t1, t2;
    RValue right, left;
    ~Operands()
    {
        Release(t1, &right);
        Release(t2, &left);
    }
};

// Converts to a double, or throws a TypeError with the given text when the conversion fails. The
// value passed in stays with the caller; only the temporary is freed.
double Number(const RValue* v, const char* failure)
{
    RValue n;
    SetUndefined(&n);
    if (JS_ToNumber(&n, v) == JS_FAIL) JS_ThrowTypeError(failure);
    // The conversion may answer with a 64-bit integer or a real; another kind counts as NaN.
    const double d = n.Kind() == VALUE_INT64 ? double(n.v64) : n.Kind() == VALUE_REAL ? n.val : JS_NaN();
    FreeValue(&n);
    return d;
}

int32_t Int32(const RValue* v, const char* failure)
{
    RValue n;
    SetUndefined(&n);
    if (JS_ToInt32(&n, v) == JS_FAIL) JS_ThrowTypeError(failure);
    // Going through int64_t and uint32_t keeps the low 32 bits whether the real is signed or
    // unsigned: both -1 and 4294967295 end as -1.
    return int32_t(uint32_t(int64_t(n.val)));
}

uint32_t Uint32(const RValue* v, const char* failure)
{
    RValue n;
    SetUndefined(&n);
    if (JS_ToUint32(&n, v) == JS_FAIL) JS_ThrowTypeError(failure);
    // Converting a negative double straight to uint32_t is undefined in C++, so this line relies
    // on JS_ToUint32 giving a value from 0 to 4294967295.
    return uint32_t(n.val);
}

// Unset means the variable was not found and raises a ReferenceError. Undefined is a real value,
// passes this check and is left to the conversions.
void CheckSet(const RValue* v, const char* message)
{
    if (v->Kind() == VALUE_UNSET) JS_ThrowReferenceError(message);
}

// Replaces whatever NaN an operation produced with the one from JS_NaN(), so stored results do not
// carry differing NaN bit patterns.
double Canonical(double d) { return std::isnan(d) ? JS_NaN() : d; }

// A raw copy that moves the value's reference into the stack. It frees nothing at the destination,
// since Operands already answers for the old entries.
void PutValue(uint8_t* at, const RValue& v) { memcpy(at, &v, sizeof v); }

// The texts for one operator, filled by position: left missing, right missing, left not
// convertible, right not convertible.
struct Messages {
    const char* unsetLeft;
    const char* unsetRight;
    const char* badLeft;
    const char* badRight;
};

// Two values released when the instruction ends, whether it completes or throws.
struct Free2 {
    // The pointed-to values must be initialised first and declared before this object, so that
    // they are still alive when it frees them.
    RValue *a, *b;
    ~Free2()
    {
        FreeValue(a);
        FreeValue(b);
    }
};

// Mode 2 adds as numbers only; any other mode joins text when either primitive is a string. With
// "1" and 2, mode 2 gives 3 and the other modes give "12".
RValue Add(uint32_t mode, const RValue* l, const RValue* r)
{
    RValue out;
    if (mode == 2) {
        CheckSet(l, "could not find variable before '+'");
        CheckSet(r, "could not find variable after '+'");
        const double a = Number(l, "Could not convert left-hand-side of add operator to a number # 2");
        const double b = Number(r, "Could not convert right-hand-side of add operator to a number # 2");
        SetReal(&out, Canonical(a + b));
        return out;
    }
    CheckSet(l, "could not find variable before '+' operator");
    CheckSet(r, "could not find variable after '+' operator");
    RValue pl;
    RValue pr;
    SetUndefined(&pl);
    SetUndefined(&pr);
    // Both values are already undefined here, so a throw from the first conversion can free the
    // pair.
    Free2 free2{&pl, &pr};
    if (F_JS_ToPrimitive(&pl, l, 0xFF) == JS_FAIL)
        JS_ThrowTypeError("Could not convert left-hand-side of add operator to a primitive");
    if (F_JS_ToPrimitive(&pr, r, 0xFF) == JS_FAIL)
        JS_ThrowTypeError("Could not convert right-hand-side of add operator to a primitive");
    // The test comes after the primitive conversion, so an object whose primitive is a string also
    // leads to joining.
    if (pl.Kind() == VALUE_STRING || pr.Kind() == VALUE_STRING) {
        // Joined as the classic addition joins: lengths first, so a sum past
        // the longest string is refused before anything is built.
        RValue tl;
        RValue tr;
        SetUndefined(&tl);
        SetUndefined(&tr);
        Free2 texts{&tl, &tr};
        if (JS_ToString(&tl, &pl) == JS_FAIL)
            JS_ThrowTypeError("Could not convert left-hand-side of add operator to a primitive");
        if (JS_ToString(&tr, &pr) == JS_FAIL)
            JS_ThrowTypeError("Could not convert right-hand-side of add operator to a primitive");
        // The joined string's reference leaves with out, while the two source texts are freed on
        // return.
        out.pRefString = ConcatStrings(tl.pRefString, tr.pRefString);
        out.flags = 0;
        out.kind = VALUE_STRING;
        return out;
    }
    const double a = Number(&pl, "Could not convert left-hand-side of add operator to a number");
    const double b = Number(&pr, "Could not convert right-hand-side of add operator to a number");
    SetReal(&out, Canonical(a + b));
    return out;
}

// Computes one operator on borrowed operands and returns a new value. The word w supplies the mode
// for addition and the signedness of a right shift.
RValue Binary(uint32_t op, uint32_t w, const RValue* l, const RValue* r)
{
    const uint32_t mode = vm::ModeBits(w);
    RValue out;
    // Both operands are checked for unset before either is converted, so a missing right operand
    // is reported before the left one's conversion can run script code.
    auto numbers = [&](const Messages& m, double* a, double* b) {
        CheckSet(l, m.unsetLeft);
        CheckSet(r, m.unsetRight);
        *a = Number(l, m.badLeft);
        *b = Number(r, m.badRight);
    };
    auto ints = [&](const Messages& m, int32_t* a, int32_t* b) {
        CheckSet(l, m.unsetLeft);
        CheckSet(r, m.unsetRight);
        *a = Int32(l, m.badLeft);
        *b = Int32(r, m.badRight);
    };
    double a = 0;
    double b = 0;
    int32_t x = 0;
    int32_t y = 0;
    switch (op) {
    case vm::OP_ADD: return Add(mode, l, r);
    case vm::OP_SUB:
        numbers({"could not find variable before '-'", "could not find variable after '-'",
                 "Could not convert left-hand-side of subtraction operator to a number",
                 "Could not convert right-hand-side of subtraction operator to a number"},
                &a, &b);
        SetReal(&out, Canonical(a - b));
        return out;
    case vm::OP_MUL:
        numbers({"could not find lhs variable on multiply", "could not find lhs variable on multiply",
                 "Could not convert left-hand-side of '*' operator to a number",
                 "Could not convert right-hand-side of '*' operator to a number"},
                &a, &b);
        SetReal(&out, Canonical(a * b));
        return out;
    case vm::OP_DIV:
        numbers({"could not find lhs variable on div", "could not find lhs variable on div",
                 "Could not convert left-hand-side of '*' operator to a number",
                 "Could not convert right-hand-side of '*' operator to a number"},
                &a, &b);
        // Division follows floating-point rules without a zero check: 1 / 0 gives infinity and 0 /
        // 0 gives NaN.
        SetReal(&out, Canonical(a / b));
        return out;
    case vm::OP_MOD:
        numbers({"could not find lhs variable on mod", "could not find lhs variable on mod",
                 "Could not convert left-hand-side of '%' operator to a number",
                 "Could not convert right-hand-side of '%' operator to a number"},
                &a, &b);
        // fmod keeps the sign of the left operand, so -5 and 3 give -2; a zero divisor gives NaN.
        SetReal(&out, Canonical(std::fmod(a, b)));
        return out;
    case vm::OP_AND:
        ints({"could not find variable before '&'", "could not find variable after '&'",
              "DoAdd - could not convert lhs expr to a number", "DoAdd - could not convert rhs expr to a number"},
             &x, &y);
        SetReal(&out, double(x & y));
        return out;
    case vm::OP_OR:
        ints({"could not find variable before '|'", "could not find variable after '|'",
              "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
             &x, &y);
        SetReal(&out, double(x | y));
        return out;
    case vm::OP_XOR:
        ints({"could not find variable before '^'", "could not find variable after '^'",
              "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
             &x, &y);
        SetReal(&out, double(x ^ y));
        return out;
    case vm::OP_SHL:
        ints({"could not find variable before '<<'", "could not find variable after '<<'",
              "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
             &x, &y);
        // The shift is done unsigned because shifting into the sign bit is not portable on signed
        // integers. The count uses five bits, so 1 << 33 gives 2, and 1 << 31 gives -2147483648
        // after the cast back.
        SetReal(&out, double(int32_t(uint32_t(x) << (uint32_t(y) & 31))));
        return out;
    case vm::OP_SHR: {
        CheckSet(l, "could not find variable before '>>'");
        CheckSet(r, "could not find variable after '>>'");
        const bool unsignedShift = vm::IsUnsignedShift(w);
        const uint32_t count =
            Uint32(r, unsignedShift ? "DoOr - could not convert rhs expr to a number #1"
                                    : "DoOr - could not convert rhs expr to a number #2") & 31;
        if (unsignedShift) {
            // The unsigned result can exceed the int32_t range, so it goes straight to a double:
            // -1 shifted by 0 gives 4294967295.
            SetReal(&out, double(Uint32(l, "DoOr - could not convert lhs expr to a number #1") >> count));
        } else {
            // The signed shift copies the sign bit: -8 shifted by 1 gives -4.
            SetReal(&out, double(Int32(l, "DoOr - could not convert lhs expr to a number #2") >> count));
        }
        return out;
    }
    default: SetUndefined(&out); return out;
    }
}

} // namespace

// The right operand is at sp and the left follows it at higher addresses. If both entries took 4
// bytes, end would be sp + 8 and the 16-byte result would start at sp - 8, so the stack can grow
// even though two operands were consumed.
void* JS_DoBinary(uint32_t w, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t op = vm::HandlerIndex(w);
    Operands o{vm::Type1(w), vm::Type2(w), {}, {}};
    const uint32_t s1 = kEntrySize[o.t1];
    uint8_t* end = sp + s1 + kEntrySize[o.t2];
    o.right = JS_StackOperand(o.t1, sp);
    o.left = JS_StackOperand(o.t2, sp + s1);
    const RValue result = Binary(op, w, &o.left, &o.right);
    // The operands were copied out beforehand, so the result may overwrite their entries. The
    // offset of 16 must match the size of RValue.
    PutValue(end - 16, result);
    return end - 16;
}

// The mode splits each opcode in two: negation or plain number conversion for OP_NEG, logical or
// bitwise not for OP_NOT.
void* JS_DoUnary(uint32_t w, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t op = vm::HandlerIndex(w);
    const uint32_t mode = vm::ModeBits(w);
    // T_IMM stands in for the absent left operand, so Release skips it.
    Operands o{vm::Type1(w), vm::T_IMM, {}, {}};
    SetUndefined(&o.left);
    uint8_t* end = sp + kEntrySize[o.t1];
    o.right = JS_StackOperand(o.t1, sp);
    RValue out;
    if (op == vm::OP_NEG) {
        CheckSet(&o.right, mode == 1 ? "could not find lhs variable in unary-" : "could not find lhs variable in unary - #2");
        const double d = Number(&o.right, "Unary - could not convert expr to a number");
        SetReal(&out, Canonical(mode == 1 ? -d : d));
    } else if (mode == 1) {
        CheckSet(&o.right, "could not find lhs variable in logical not");
        // A logical result is a 4-byte bool entry, not a full value, so the new top is end - 4 and
        // the next instruction must read it as a bool.
        const int32_t b = JS_ToBoolean(&o.right) ? 0 : 1;
        memcpy(end - 4, &b, 4);
        return end - 4;
    } else {
        CheckSet(&o.right, "could not find lhs variable in binary not");
        // The bitwise form works on the 32-bit integer: ~5 gives -6.
        SetReal(&out, double(~Int32(&o.right, "Unary ~ could not convert expr to a number")));
    }
    PutValue(end - 16, out);
    return end - 16;
}

// An odd mode converts to a 4-byte bool entry, an even one to a 16-byte number value.
void* JS_DoConv(uint32_t w, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t mode = vm::ModeBits(w) & 0x3;
    Operands o{vm::Type1(w), vm::T_IMM, {}, {}};
    SetUndefined(&o.left);
    uint8_t* end = sp + kEntrySize[o.t1];
    o.right = JS_StackOperand(o.t1, sp);
    CheckSet(&o.right, "could not find lhs variable on conv");
    if (mode & 1) {
        const int32_t b = JS_ToBoolean(&o.right) ? 1 : 0;
        memcpy(end - 4, &b, 4);
        return end - 4;
    }
    RValue out;
    SetReal(&out, Canonical(Number(&o.right, "DoConv - could not convert expr to a number")));
    PutValue(end - 16, out);
    return end - 16;
}
