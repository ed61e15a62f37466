// Arithmetic, logic, conversion and comparison opcodes in their classic
// semantics. Operands are narrowed to an effective class, combined, and the
// result is written over them as a typed entry or, when either operand was a
// full value, as a value.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_StringAppend.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Platform/MemoryManager.h"

using namespace vmstack;

// Runs the binary, unary, conversion and comparison instructions of a stack that grows towards
// lower addresses: the top entry at sp is the right operand, and the left one follows it in
// memory. Binary operators go from Narrow through Compute to WriteResult, with shortcuts for reals
// and string joins, while DoSet goes through ReadCompare and Difference. Operands are read first,
// then the references they hold are released, and the result is placed to finish where the
// operands ended; the new stack pointer is returned. Instructions in an object mode leave through
// ObjectMode, which finds its handler in this table and raises an error for a null slot.
VMHandlerFn g_VMObjectModeHandlers[32] = {};

namespace {

// Effective operand classes. Bools and reals held in a full value both become C_D, so C_B and C_F
// arise only from typed entries. C_U is produced by ReadCompare alone, and C_BAD is the starting
// class that stays when an operand could not be read.
enum Cls : uint8_t { C_D, C_F, C_I, C_L, C_B, C_S, C_U, C_BAD };

// One narrowed operand: d is filled for C_D and C_F, l for the integer and bool classes. The
// string pointer is borrowed from the stack entry, so an Opnd must not be used after
// ReleaseOperand has run on that entry.
struct Opnd {
    Cls c;
    bool isArray;
    double d;
    int64_t l;  // int32 values sign-extended
    RefString* s;
};

// The order is the index into kText: adding or moving an operator means doing the same to its row
// there.
enum OpId { O_MUL, O_DIV, O_REM, O_MOD, O_ADD, O_SUB, O_AND, O_OR, O_XOR, O_SHL, O_SHR };

// Message texts of one operator. A null strRight makes ParseOperandReal fall back to str, so
// operators with one wording for both sides leave it null.
struct OpText {
    const char* right;  // prefix of the right operand's messages
    const char* left;
    const char* exec;
    const char* str;       // string operand that does not parse
    const char* strRight;  // the same for a right string value (div, rem)
};

// Rows follow OpId. The multiply row has empty prefixes because KindError prints its messages
// bare, and multiply and add have empty string texts because Narrow keeps their strings as strings
// instead of parsing them.
const OpText kText[] = {
    {"", "", "DoMul :: Execution Error", "", ""},
    {"DoDiv :1:", "DoDiv :2:", "DoDiv :: Execution Error", "DoDiv :: Execution Engine - Cannot operate on string type",
     "DoDiv :1: Execution Engine - Cannot operate on string type"},
    {"DoRem :1:", "DoRem :2:", "DoRem :: Execution Error", "DoRem :: Execution Engine - Cannot operate on string type",
     "DoRem :1: Execution Engine - Cannot operate on string type"},
    {"DoMod :1:", "DoMod :2:", "DoMod :: Execution Error", "DoMod :: Execution Engine - Cannot operate on string type",
     nullptr},
    {"DoAdd :1:", "DoAdd :2:", "DoAdd :: Execution Error", "", ""},
    {"DoSub :1:", "DoSub :2:", "DoSub:: Execution Error", "DoSub :: Execution Engine - Cannot operate on string type",
     nullptr},
    {"DoAnd :1:", "DoAnd :2:", "DoAnd :: Execution Error", "DoAnd :: Execution Engine - Cannot operate on string type",
     nullptr},
    {"DoOr :1:", "DoOr :2:", "DoOr :: Execution Error", "DoOr :: Execution Engine - Cannot operate on string type",
     nullptr},
    {"DoXor :1:", "DoXor :2:", "DoXor :: Execution Error", "DoXor :: Execution Engine - Cannot operate on string type",
     nullptr},
    {"DoShl ::", "DoShl :2:", "DoShl :: Execution Error", "DoShl :: Execution Engine - Cannot operate on string type",
     nullptr},
    {"DoShr :1:", "DoShr :2:", "DoShr :: Execution Error", "DoShr :: Execution Engine - Cannot operate on string type",
     nullptr},
};

inline VMExecContext* OpsCtx(void* c) { return static_cast<VMExecContext*>(c); }

// Gives parsers and message formats a readable C string even when the reference or its text is
// null.
const char* TextOf(const RefString* s) { return s && s->text ? s->text : ""; }

// A string operand of an operator without string arithmetic: read as a real.
double ParseOperandReal(RefString* s, OpId op, bool rightValue, VMExecContext* ctx)
{
    // Starts at zero so that there is a defined value to continue with if both error calls below
    // return instead of throwing.
    double d = 0.0;
    if (!StrToDouble(TextOf(s), &d)) {
        RaiseError("unable to convert string \"%s\" to float", TextOf(s));
        // The right-hand wording is used only for a string inside a full value; Narrow passes
        // false for typed strings on either side.
        const char* msg = rightValue && kText[op].strRight ? kText[op].strRight : kText[op].str;
        VMError(ctx, "%s", msg);
    }
    return d;
}

// Reports an operand whose kind the operator cannot take, prefixed with the operator and side. It
// may return, in which case the operand keeps class C_BAD and Binary ends in Fail.
void KindError(OpId op, bool right, const char* what, VMExecContext* ctx)
{
    if (op == O_MUL) {
        VMError(ctx, "%s", what);
        return;
    }
    VMError(ctx, "%s %s", right ? kText[op].right : kText[op].left, what);
}

// Reads a stack entry into a class and payload without taking a reference or changing the stack. A
// typed entry is classed by its type nibble alone; a full value goes on to a second switch on its
// kind. Strings stay strings for add and multiply, and are parsed to a real for the other
// operators, so "12" - 2 is computed as 12.0 - 2.
Opnd Narrow(uint32_t type, const uint8_t* p, OpId op, bool right, VMExecContext* ctx)
{
    Opnd o{C_BAD, false, 0.0, 0, nullptr};
    const bool strings = op == O_ADD || op == O_MUL;
    switch (type) {
    case vm::T_DOUBLE: o.c = C_D; o.d = D(p); return o;
    case vm::T_FLOAT: o.c = C_F; o.d = F(p); return o;
    case vm::T_INT: o.c = C_I; o.l = I32(p); return o;
    case vm::T_LONG: o.c = C_L; o.l = I64(p); return o;
    case vm::T_BOOL: o.c = C_B; o.l = I32(p); return o;
    case vm::T_STRING:
    case vm::T_DSTRING:
        o.s = S(p);
        if (strings) {
            o.c = C_S;
        } else {
            o.c = C_D;
            o.d = ParseOperandReal(o.s, op, false, ctx);
        }
        return o;
    case vm::T_VAR: break;
    // An unknown entry type leaves here as C_BAD without an error; Binary raises it later through
    // Fail.
    default: return o;
    }
    const RValue v = V(p);
    switch (v.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: o.c = C_D; o.d = v.val; return o;
    case VALUE_INT32: o.c = C_I; o.l = v.v32; return o;
    case VALUE_INT64: o.c = C_L; o.l = v.v64; return o;
    case VALUE_STRING:
        o.s = v.pRefString;
        if (strings) {
            o.c = C_S;
        } else {
            o.c = C_D;
            o.d = ParseOperandReal(o.s, op, right, ctx);
        }
        return o;
    case VALUE_ARRAY: KindError(op, right, op == O_MUL && !right ? "Variable is malformed" : "illegal array use", ctx); return o;
    case VALUE_PTR: KindError(op, right, "illegal pointer use", ctx); return o;
    case VALUE_UNDEFINED: KindError(op, right, "undefined value", ctx); return o;
    default: KindError(op, right, op == O_MUL ? "Variable is malformed" : "Malformed variable", ctx); return o;
    }
}

// Outcome of Compute before it is written. A string in s carries a reference that belongs to the
// result, and WriteResult moves it into the stack entry without adding another.
struct Result {
    Cls c;
    double d;
    int64_t l;
    RefString* s;
};

// C_F and C_B are left out on purpose of the callers' logic: a typed float or bool does not count
// as a number in Compute, and reaches a result only where a case admits it by name.
inline bool IsNum(Cls c) { return c == C_D || c == C_I || c == C_L; }
inline double AsD(const Opnd& o) { return o.c == C_D || o.c == C_F ? o.d : double(o.l); }
inline int64_t AsL(const Opnd& o) { return o.c == C_D || o.c == C_F ? TruncToInt64(o.d) : o.l; }
// Integer arithmetic stays 32-bit only when both sides are int32; one int64 side widens the result
// to int64.
inline Cls IntClass(const Opnd& a, const Opnd& b) { return a.c == C_I && b.c == C_I ? C_I : C_L; }
// Brings a 64-bit unsigned result back to its class. For C_I the low 32 bits are kept and
// sign-extended: 2147483647 + 1 gives 0x80000000, which is stored as -2147483648. Working in
// unsigned keeps overflow defined, where signed overflow would not be.
inline int64_t Wrap(Cls c, uint64_t v) { return c == C_I ? int64_t(int32_t(uint32_t(v))) : int64_t(v); }

// A left text that only its operand holds (a join's own result, as in
// a + b + c) takes the right one's bytes in its own block, which grows by a
// factor when full, so that a chain of joins copies each byte a bounded
// number of times. A count of 1 is the operand's own hold on this thread: no
// other holder can see the change. Null, with nothing done, otherwise.
RefString* AppendToStackText(RefString* left, const RefString* right)
{
    // A text joined to itself is turned away because the bytes to copy would lie in the very block
    // being extended.
    if (!left || !right || left == right || !left->text || !right->text || !left->TextInline()) return nullptr;
    if (left->refCount.load(std::memory_order_relaxed) != 1) return nullptr;
    // The sum is taken in 64 bits so that two long texts cannot wrap around and slip under the
    // limit.
    if (int64_t(left->length) + right->length > kMaxStringBytes) return nullptr;  // ConcatStrings raises
    return AppendToOwnedString(left, right->text, right->length);
}

// Builds n copies of a text as a new string owned by the caller. A count of zero or less, or an
// empty or null text, gives an empty string, never null.
RefString* Repeat(const RefString* a, int32_t n)
{
    const int32_t len = a && a->text ? a->length : 0;
    if (n <= 0 || len == 0) return RefString::Create("", 0);
    // Multiplied in 64 bits before the limit check: 70000 bytes repeated 70000 times is
    // 4900000000, which would not fit an int32. Past the check the total can be narrowed for
    // Allocate.
    const int64_t total = int64_t(len) * n;
    if (total > kMaxStringBytes) {
        RaiseError("DoMul :: string repetition too long (%lld bytes)", static_cast<long long>(total));
        return RefString::Create("", 0);
    }
    RefString* s = RefString::Allocate(int32_t(total));
    for (int32_t i = 0; i < n; ++i) memcpy(s->text + int64_t(i) * len, a->text, size_t(len));
    return s;
}

// Raises the operator's general error and still hands back a real zero, so that Binary has a
// result to write if VMError returns.
Result Fail(OpId op, VMExecContext* ctx)
{
    VMError(ctx, "%s", kText[op].exec);
    return Result{C_D, 0.0, 0, nullptr};
}

Result DivideByZero(const char* msg, VMExecContext* ctx)
{
    VMError(ctx, "%s", msg);
    return Result{C_D, 0.0, 0, nullptr};
}

// Combines two narrowed operands, l being the left and r the right. It neither touches the stack
// nor releases anything, so the caller keeps both operands whether this returns or throws. Apart
// from shift right, which reads one bit of w, the outcome depends only on the operator and the two
// classes.
Result Compute(OpId op, const Opnd& l, const Opnd& r, uint32_t w, VMExecContext* ctx)
{
    Result res{C_D, 0.0, 0, nullptr};
    const bool num = IsNum(l.c) && IsNum(r.c);
    // One real side is enough to make the arithmetic real; the integer branches below may
    // therefore read l.l and r.l directly.
    const bool real = l.c == C_D || r.c == C_D;
    switch (op) {
    case O_ADD:
        if (num) {
            if (real) return Result{C_D, AsD(l) + AsD(r), 0, nullptr};
            const Cls c = IntClass(l, r);
            return Result{c, 0, Wrap(c, uint64_t(l.l) + uint64_t(r.l)), nullptr};
        }
        if (l.c == C_S && r.c == C_S) return Result{C_S, 0, 0, ConcatStrings(l.s, r.s)};
        // A number plus a string parses the string; the reverse, a string plus a number, falls to
        // Fail. With a real on the left the parsed number is cut to an int32 before adding, so 1.5
        // + "2.7" gives 1.5 + 2 = 3.5.
        if (r.c == C_S && IsNum(l.c)) {
            if (l.c == C_D) {
                double d = 0.0;
                if (!StrToDouble(TextOf(r.s), &d)) RaiseError("unable to convert string \"%s\" to float", TextOf(r.s));
                return Result{C_D, l.d + TruncToInt32(d), 0, nullptr};
            }
            int64_t n = 0;
            if (!StrToInt64(TextOf(r.s), &n)) RaiseError("unable to convert string \"%s\" to int64", TextOf(r.s));
            // Only the low 32 bits of the parsed number matter for an int32 result, since Wrap
            // discards the rest of the sum.
            if (l.c == C_I) return Result{C_I, 0, Wrap(C_I, uint64_t(l.l) + uint64_t(uint32_t(n))), nullptr};
            return Result{C_L, 0, int64_t(uint64_t(l.l) + uint64_t(n)), nullptr};
        }
        return Fail(op, ctx);
    case O_SUB:
        if (!num) return Fail(op, ctx);
        if (real) return Result{C_D, AsD(l) - AsD(r), 0, nullptr};
        res.c = IntClass(l, r);
        res.l = Wrap(res.c, uint64_t(l.l) - uint64_t(r.l));
        return res;
    case O_MUL:
        if (num) {
            if (real) return Result{C_D, AsD(l) * AsD(r), 0, nullptr};
            res.c = IntClass(l, r);
            res.l = Wrap(res.c, uint64_t(l.l) * uint64_t(r.l));
            return res;
        }
        // A number times a string repeats it: 3 * "ab" gives "ababab", and 2.9 * "ab" truncates
        // the count to 2. The number must be on the left, and an int64 count is not accepted.
        if (r.c == C_S && (l.c == C_D || l.c == C_I)) {
            const int32_t n = l.c == C_D ? TruncToInt32(l.d) : int32_t(l.l);
            return Result{C_S, 0, 0, Repeat(r.s, n)};
        }
        return Fail(op, ctx);
    case O_DIV:
        if (!num) return Fail(op, ctx);
        // Real division makes no check for zero and follows floating-point rules, giving an
        // infinity or NaN; only integer division raises the error below.
        if (real) return Result{C_D, AsD(l) / AsD(r), 0, nullptr};
        if (r.l == 0) return DivideByZero("DoDiv :: Divide by zero", ctx);
        res.c = IntClass(l, r);
        if (res.c == C_I) {
            // The lowest integer divided by -1 has no representable quotient, is undefined in C++
            // and traps on some processors. The wrapped answer, the lowest integer itself, is
            // supplied instead; the 64-bit branch does the same.
            res.l = (l.l == INT32_MIN && r.l == -1) ? INT32_MIN : int32_t(l.l) / int32_t(r.l);
        } else {
            res.l = (l.l == INT64_MIN && r.l == -1) ? INT64_MIN : l.l / r.l;
        }
        return res;
    // Yields the whole quotient, not a remainder. Both sides are truncated to integers first: 7.9
    // and 2.5 become 7 and 2, giving 3.
    case O_REM: {
        if (!num) return Fail(op, ctx);
        const int64_t divisor = AsL(r);
        // Tested after truncation, so a real divisor such as 0.5 also counts as zero.
        if (divisor == 0) return DivideByZero("DoRem :: Divide by zero", ctx);
        const int64_t dividend = AsL(l);
        if (l.c == C_I && r.c == C_I) {
            res.c = C_I;
            res.l = (dividend == INT32_MIN && divisor == -1) ? INT32_MIN : int32_t(dividend) / int32_t(divisor);
            return res;
        }
        const int64_t q = (dividend == INT64_MIN && divisor == -1) ? INT64_MIN : dividend / divisor;
        // The result class is not symmetric. An int64 on the right always gives int64, while an
        // int64 on the left with a real on the right gives a real; the remaining mixed pairs also
        // give a real.
        if (r.c == C_L || (l.c == C_L && r.c != C_D)) return Result{C_L, 0, q, nullptr};
        return Result{C_D, double(q), 0, nullptr};
    }
    case O_MOD:
        if (!num) return Fail(op, ctx);
        if (real) {
            const double dv = AsD(r);
            // Real divisors closer to zero than 1e-10, on either side, are treated as zero.
            if (std::fabs(dv) < 1e-10) return DivideByZero("DoMod :: Divide by zero", ctx);
            return Result{C_D, ModReals(AsD(l), dv), 0, nullptr};
        }
        if (r.l == 0) return DivideByZero("DoMod :: Divide by zero", ctx);
        res.c = IntClass(l, r);
        if (res.c == C_I) {
            // Every integer divides evenly by -1, so zero is the true remainder; the division
            // itself must be avoided because its quotient overflows.
            res.l = (l.l == INT32_MIN && r.l == -1) ? 0 : int32_t(l.l) % int32_t(r.l);
        } else {
            res.l = (l.l == INT64_MIN && r.l == -1) ? 0 : l.l % r.l;
        }
        return res;
    case O_AND:
    case O_OR:
    case O_XOR: {
        // Two typed bools combine logically and keep the bool class. Each side is first reduced to
        // zero or non-zero, so stored 2 and 1 count as equal for xor.
        if (l.c == C_B && r.c == C_B) {
            const bool a = l.l != 0;
            const bool b = r.l != 0;
            const bool v = op == O_AND ? (a && b) : op == O_OR ? (a || b) : (a != b);
            return Result{C_B, 0, v ? 1 : 0, nullptr};
        }
        int64_t a;
        int64_t b;
        Cls c;
        // A typed bool mixes only with a real, and only for and and or: true with 6.0 is 1 | 6 = 7
        // for or, written as a real. A typed bool against an integer, or against a real under xor,
        // ends in Fail.
        if (op != O_XOR && ((l.c == C_B && r.c == C_D) || (l.c == C_D && r.c == C_B))) {
            a = l.c == C_B ? (l.l != 0) : TruncToInt64(l.d);
            b = r.c == C_B ? (r.l != 0) : TruncToInt64(r.d);
            c = C_D;
        } else if (num) {
            a = AsL(l);
            b = AsL(r);
            // The bit operation itself is done on int64 even for reals; only the result is turned
            // back, so 6 & 3.0 gives 2.0.
            c = real ? C_D : IntClass(l, r);
        } else {
            return Fail(op, ctx);
        }
        const int64_t v = op == O_AND ? (a & b) : op == O_OR ? (a | b) : (a ^ b);
        if (c == C_D) return Result{C_D, double(v), 0, nullptr};
        return Result{c, 0, Wrap(c, uint64_t(v)), nullptr};
    }
    case O_SHL: {
        if (!num) return Fail(op, ctx);
        // An int32 on the left shifts in 32 bits unless the count is an int64. The count is masked
        // to 0..31, which keeps the shift defined and makes 1 << 33 equal to 1 << 1 = 2.
        if (l.c == C_I && (r.c == C_I || r.c == C_D)) {
            const uint32_t count = uint32_t(AsL(r)) & 31;
            const int32_t v = int32_t(uint32_t(l.l) << count);
            if (r.c == C_D) return Result{C_D, double(v), 0, nullptr};
            return Result{C_I, 0, v, nullptr};
        }
        // All other pairs, including a real on the left, shift in 64 bits with the count masked to
        // 0..63. The left side is shifted as unsigned so that negative numbers and lost high bits
        // stay defined.
        const int64_t v = int64_t(uint64_t(AsL(l)) << (uint64_t(AsL(r)) & 63));
        if (real) return Result{C_D, double(v), 0, nullptr};
        return Result{C_L, 0, v, nullptr};
    }
    case O_SHR: {
        if (!num) return Fail(op, ctx);
        // This instruction bit asks for the sign bit to be cleared after the shift. The shift
        // itself copies the sign, and only the top bit is removed: -8 >> 1 is -4, which becomes
        // 0x7FFFFFFC = 2147483644.
        const bool clearTop = (w & 0x8000) != 0;
        if (l.c == C_I && (r.c == C_I || r.c == C_D)) {
            int32_t v = int32_t(l.l) >> (uint32_t(AsL(r)) & 31);
            if (clearTop) v = int32_t(uint32_t(v) & 0x7FFFFFFFu);
            // For a real result the shifted bits are read as unsigned, so -8 >> 1 with a real
            // count of 1.0 gives 4294967292.0, while the int32 result below would be -4.
            if (r.c == C_D) return Result{C_D, double(uint32_t(v)), 0, nullptr};
            return Result{C_I, 0, v, nullptr};
        }
        int64_t v = AsL(l) >> (uint64_t(AsL(r)) & 63);
        if (clearTop) v = int64_t(uint64_t(v) & 0x7FFFFFFFFFFFFFFFull);
        if (real) return Result{C_D, double(uint64_t(v)), 0, nullptr};
        return Result{C_L, 0, v, nullptr};
    }
    }
    return res;
}

// Releases the strings an instruction consumed from the stack.
inline void ReleaseOperand(uint32_t type, const uint8_t* p)
{
    if (type == vm::T_VAR) {
        // A copy of the value is freed, so the stack bytes keep their old pointer; the entry must
        // be overwritten or abandoned afterwards and never released again.
        RValue v = V(p);
        if (IsRefKind(v.kind)) FreeValue(&v);
    } else if (type == vm::T_STRING || type == vm::T_DSTRING) {
        if (RefString* s = S(p)) ReleaseString(s);
    }
}

// Places the result so that it finishes at end, the address just past the left operand, and
// returns its start as the new stack pointer. It overwrites operand bytes, so ReleaseOperand has
// to run first. A full value takes 16 bytes, int32 and bool 4, and everything else 8.
uint8_t* WriteResult(uint8_t* end, const Result& r, bool asValue)
{
    if (asValue) {
        uint8_t* out = end - 16;
        switch (r.c) {
        // The int32 payload is stored with its upper half zero, not sign-extended.
        case C_I: Put(out, MakeValue(VALUE_INT32, int64_t(uint32_t(int32_t(r.l))))); break;
        case C_L: Put(out, MakeValue(VALUE_INT64, r.l)); break;
        case C_S: Put(out, MakeValue(VALUE_STRING, int64_t(reinterpret_cast<intptr_t>(r.s)))); break;
        case C_B: PutReal(out, r.l ? 1.0 : 0.0); {
                // PutReal marks the entry as a real, so the kind is changed afterwards while the
                // number 1.0 or 0.0 stays in place.
                RValue b = V(out);
                b.kind = VALUE_BOOL;
                Put(out, b);
            }
            break;
        default: PutReal(out, r.d); break;
        }
        return out;
    }
    switch (r.c) {
    case C_I:
    case C_B: Put(end - 4, int32_t(r.l)); return end - 4;
    case C_L: Put(end - 8, r.l); return end - 8;
    case C_S: Put(end - 8, r.s); return end - 8;
    default: Put(end - 8, r.d); return end - 8;
    }
}

// Passes an instruction to the handler registered for its opcode, with the stack untouched. With
// no handler it raises an error, and if that returns, sp comes back unchanged.
void* ObjectMode(uint32_t w, void* sp, const uint8_t* operand, void* ctx)
{
    const uint32_t index = vm::HandlerIndex(w);
    if (VMHandlerFn h = g_VMObjectModeHandlers[index]) return h(w, sp, operand, ctx);
    VMError(OpsCtx(ctx), "%s :: script-object operators are not available", OpcodeText(index));
    return sp;
}

// A real operand read in place: a real value, a typed double, or a typed int
// when the other operand is real (the pair is then real arithmetic).
inline bool FastReal(uint32_t type, const uint8_t* p, uint32_t otherType, double* out)
{
    // A value holding an int32 or any other kind is refused, which sends the pair to the general
    // path.
    if (type == vm::T_VAR) {
        if (KindAt(p) != VALUE_REAL) return false;
        *out = D(p);
        return true;
    }
    if (type == vm::T_DOUBLE) {
        *out = D(p);
        return true;
    }
    // An int beside another typed int is refused so that integer arithmetic keeps its 32-bit
    // wrapping. Beside any other type it is accepted here, and the check on that other operand
    // decides whether the pair is real.
    if (type == vm::T_INT && otherType != vm::T_INT) {
        *out = I32(p);
        return true;
    }
    return false;
}

// Shared body of the eleven binary operators. Type1 describes the top entry, which is the right
// operand, and Type2 the left one beneath it. Both operands are consumed on every path past the
// object-mode checks, including when an error is thrown.
template <OpId OP>
void* Binary(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    const uint32_t mode = vm::ModeBits(w);
    // Not every non-zero mode means objects: add leaves only for modes 1 and 2, rem never leaves,
    // and the shifts are decided by the next test. Removing these exceptions would send ordinary
    // instructions to ObjectMode.
    if (mode != 0 && (OP != O_ADD || mode == 1 || mode == 2) && OP != O_REM && OP != O_SHL && OP != O_SHR)
        return ObjectMode(w, spv, operand, ctxv);
    if (mode != 0 && (OP == O_SHL || OP == O_SHR) && (w & 0x0F00) != 0) return ObjectMode(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = OpsCtx(ctxv);
    const uint32_t t1 = vm::Type1(w);
    const uint32_t t2 = vm::Type2(w);
    const uint32_t s1 = kEntrySize[t1];
    // Fixed before anything is released or written; every result is placed backwards from here.
    uint8_t* end = sp + s1 + kEntrySize[t2];
    // The common case first: reals (values or typed) with reals or typed ints.
    if constexpr (OP == O_ADD || OP == O_SUB || OP == O_MUL) {
        double b;
        double a;
        // Nothing has to be released on this path, since reals and ints hold no references. It
        // also skips the class switches of Narrow and Compute while giving the same real
        // arithmetic.
        if (FastReal(t1, sp, t2, &b) && FastReal(t2, sp + s1, t1, &a)) {
            const double r = OP == O_ADD ? a + b : OP == O_SUB ? a - b : a * b;
            // One full value among the operands makes the result a full value. A typed double with
            // a typed int occupies 12 bytes, so its 8-byte result starts at sp + 4.
            if (t1 == vm::T_VAR || t2 == vm::T_VAR) {
                PutReal(end - 16, r);
                return end - 16;
            }
            Put(end - 8, r);
            return end - 8;
        }
    }
    if constexpr (OP == O_ADD) {
        // Two string values, the usual way text is built: their join, as the
        // general path makes it, without classing the operands.
        if (t1 == vm::T_VAR && t2 == vm::T_VAR && KindAt(sp) == VALUE_STRING && KindAt(sp + s1) == VALUE_STRING) {
            RefString* right = S(sp);
            RefString* left = S(sp + s1);
            RefString* joined;
            bool appended;
            try {
                // A failed allocation raises before either operand changes.
                joined = AppendToStackText(left, right);
                appended = joined != nullptr;
                if (!appended) joined = ConcatStrings(left, right);
            } catch (...) {
                ReleaseOperand(t1, sp);
                ReleaseOperand(t2, sp + s1);
                throw;
            }
            if (right) ReleaseString(right);
            // Releasing left after an append would drop the reference that the result now holds.
            if (left && !appended) ReleaseString(left);
            Put(end - 16, MakeValue(VALUE_STRING, int64_t(reinterpret_cast<intptr_t>(joined))));
            return end - 16;
        }
    }
    Result res;
    try {
        // The right operand is read first, so when both are unusable its error is the first one
        // raised.
        const Opnd r = Narrow(t1, sp, OP, true, ctx);
        const Opnd l = Narrow(t2, sp + s1, OP, false, ctx);
        if (r.c == C_BAD || l.c == C_BAD) {
            // Raised where the operand was read, or here for an operand type
            // that no compiler writes: the run ends even with errors
            // suppressed, as the verifier, which follows no further, takes it.
            res = Fail(OP, ctx);
        } else {
            res = Compute(OP, l, r, w, ctx);
        }
    } catch (...) {
        // The run is abandoned with its stack: the operands are released here.
        ReleaseOperand(t1, sp);
        ReleaseOperand(t2, sp + s1);
        throw;
    }
    // Done before WriteResult because the operand pointers are read from stack bytes that the
    // result will overwrite.
    ReleaseOperand(t1, sp);
    ReleaseOperand(t2, sp + s1);
    return WriteResult(end, res, t1 == vm::T_VAR || t2 == vm::T_VAR);
}

} // namespace

// Name of an opcode for error messages; unnamed slots give an empty string. The index is masked to
// 0..31, so it cannot run past the table.
const char* OpcodeText(uint32_t index)
{
    static const char* const names[32] = {"DoPush", "", "", "", "", "DoPop", "DoDup", "DoConv", "DoMul", "DoDiv", "DoRem",
                                           "DoMod", "DoAdd", "DoSub", "DoAnd", "DoOr", "DoXor", "DoNeg", "DoNot", "DoShl",
                                           "DoShr", "DoSet", "", "", "", "DoCall", "", "", "DoRet", "DoExit", "", ""};
    return names[index & 31];
}

// These entry points give each operator instantiation the common handler signature, and return the
// stack pointer that Binary leaves.
void* DoMul(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_MUL>(w, sp, op, ctx); }
void* DoDiv(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_DIV>(w, sp, op, ctx); }
void* DoRem(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_REM>(w, sp, op, ctx); }
void* DoMod(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_MOD>(w, sp, op, ctx); }
void* DoAdd(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_ADD>(w, sp, op, ctx); }
void* DoSub(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_SUB>(w, sp, op, ctx); }
void* DoAnd(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_AND>(w, sp, op, ctx); }
void* DoOr(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_OR>(w, sp, op, ctx); }
void* DoXor(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_XOR>(w, sp, op, ctx); }
void* DoShl(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_SHL>(w, sp, op, ctx); }
void* DoShr(uint32_t w, void* sp, const uint8_t* op, void* ctx) { return Binary<O_SHR>(w, sp, op, ctx); }

// ---------------------------------------------------------------- neg and not

namespace {
// Reads the text operand of neg or not as a real. It does not release the string: if an error is
// thrown, DoNeg or DoNot does that, and otherwise the caller does.
double ParseUnary(RefString* s, const char* msg, VMExecContext* ctx)
{
    double d = 0.0;
    if (!StrToDouble(TextOf(s), &d)) {
        RaiseError("unable to convert string \"%s\" to float", TextOf(s));
        VMError(ctx, "%s", msg);
    }
    return d;
}

// Bitwise complement of the truncated number: 5.7 becomes 5 and then -6.
inline double NotReal(double d) { return double(~TruncToInt64(d)); }
} // namespace

namespace {
void* NegImpl(uint32_t w, void* spv, const uint8_t* operand, void* ctxv);
void* NotImpl(uint32_t w, void* spv, const uint8_t* operand, void* ctxv);
} // namespace

// Releases the operand when NegImpl throws. This holds only while NegImpl does everything that can
// throw before it releases or overwrites the entry; otherwise the same reference would be dropped
// twice.
void* DoNeg(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    try {
        return NegImpl(w, spv, operand, ctxv);
    } catch (...) {
        ReleaseOperand(vm::Type1(w), static_cast<uint8_t*>(spv));
        throw;
    }
}

// Same contract with NotImpl as DoNeg has with NegImpl: on a throw the entry must still hold its
// original, unreleased operand.
void* DoNot(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    try {
        return NotImpl(w, spv, operand, ctxv);
    } catch (...) {
        ReleaseOperand(vm::Type1(w), static_cast<uint8_t*>(spv));
        throw;
    }
}

namespace {
void* NegImpl(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    const uint32_t mode = vm::ModeBits(w);
    // Reached inside DoNeg's try block, so an operand is also released there when an object
    // handler throws.
    if (mode == 1 || mode == 2) return ObjectMode(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = OpsCtx(ctxv);
    switch (vm::Type1(w)) {
    case vm::T_DOUBLE: Put(sp, -D(sp)); return sp;
    case vm::T_FLOAT: Put(sp, -F(sp)); return sp;
    case vm::T_INT:
    // Subtracting from zero in unsigned arithmetic keeps the lowest integer defined: it has no
    // positive counterpart and comes back unchanged.
    case vm::T_BOOL: Put(sp, int32_t(0u - U32(sp))); return sp;
    case vm::T_LONG: Put(sp, int64_t(0ull - uint64_t(I64(sp)))); return sp;
    case vm::T_STRING: {
        RefString* s = S(sp);
        const double d = ParseUnary(s, "DoNeg :: Execution Engine - Cannot operate on string type", ctx);
        if (s) ReleaseString(s);
        // The 8-byte string entry becomes a 16-byte value, so the result starts 8 bytes below the
        // old stack pointer and the stack grows.
        PutReal(sp - 8, -d);
        return sp - 8;
    }
    case vm::T_VAR: {
        RValue v = V(sp);
        switch (v.Kind()) {
        case VALUE_REAL:
        case VALUE_BOOL: v.val = -v.val; break;
        case VALUE_INT32: v.v32 = int32_t(0u - uint32_t(v.v32)); break;
        case VALUE_INT64: v.v64 = int64_t(0ull - uint64_t(v.v64)); break;
        case VALUE_STRING: {
            const double d = ParseUnary(v.pRefString, "DoNeg :: Execution Engine - Cannot operate on string type", ctx);
            // The string is released before SetReal replaces the pointer to it; ParseUnary, which
            // may throw, has already finished.
            FreeValue(&v);
            SetReal(&v, -d);
            break;
        }
        case VALUE_ARRAY: VMError(ctx, "DoNeg :1: illegal array use"); return sp;
        case VALUE_PTR: VMError(ctx, "DoNeg :1: illegal pointer use"); return sp;
        case VALUE_UNDEFINED: VMError(ctx, "DoNeg :1: undefined value"); return sp;
        default: VMError(ctx, "DoNeg :1: Malformed variable"); return sp;
        }
        Put(sp, v);
        return sp;
    }
    default: return sp;
    }
}

void* NotImpl(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    const uint32_t mode = vm::ModeBits(w);
    if (mode == 1 || mode == 2) return ObjectMode(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = OpsCtx(ctxv);
    static const char* const kStr = "DoNot :: Execution Engine - Cannot operate on string type";
    switch (vm::Type1(w)) {
    case vm::T_DOUBLE: Put(sp, NotReal(D(sp))); return sp;
    case vm::T_FLOAT: Put(sp, float(~TruncToInt64(F(sp)))); return sp;
    case vm::T_INT: Put(sp, ~I32(sp)); return sp;
    case vm::T_LONG: Put(sp, ~I64(sp)); return sp;
    // A typed bool is inverted logically, so true becomes 0, whereas the int 1 in the case above
    // becomes -2.
    case vm::T_BOOL: Put(sp, int32_t(I32(sp) == 0 ? 1 : 0)); return sp;
    case vm::T_STRING: {
        RefString* s = S(sp);
        const double d = ParseUnary(s, kStr, ctx);
        if (s) ReleaseString(s);
        // As with neg, the result is a full value and needs 8 bytes more than the string it
        // replaces.
        PutReal(sp - 8, NotReal(d));
        return sp - 8;
    }
    case vm::T_VAR: {
        RValue v = V(sp);
        switch (v.Kind()) {
        case VALUE_REAL:
        case VALUE_BOOL: v.val = NotReal(v.val); break;
        case VALUE_INT32: v.v32 = ~v.v32; break;
        case VALUE_INT64: v.v64 = ~v.v64; break;
        case VALUE_STRING: {
            const double d = ParseUnary(v.pRefString, kStr, ctx);
            FreeValue(&v);
            SetReal(&v, NotReal(d));
            break;
        }
        case VALUE_ARRAY: VMError(ctx, "DoNot :: illegal array use"); return sp;
        default: VMError(ctx, "DoNot :: Malformed variable"); return sp;
        }
        Put(sp, v);
        return sp;
    }
    default: return sp;
    }
}

} // namespace

// ---------------------------------------------------------------- conv

namespace {
// Formats a real into a new string that the caller owns.
RefString* NumberText(const char* format, double d)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, d);
    return RefString::Create(buf);
}
} // namespace

// Direct form of DoConv's int-to-value case, with no look at the instruction word. The 4-byte
// entry ends at sp + 4, so a 16-byte value that ends there begins at sp - 12. The int is read
// first because the value's last bytes cover it.
void* DoConvIntToValue(uint32_t, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const int32_t v = I32(sp);
    PutReal(sp - 12, double(v));
    return sp - 12;
}

// Converts the top entry to another type. The source is first unpacked into d, l or s with src
// naming which one is valid, then the target switch writes the result to finish at the old entry's
// end. A wider target therefore starts below sp: an int turned into a double begins at sp - 4.
void* DoConv(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    if (vm::ModeBits(w) & 0x3) return ObjectMode(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = OpsCtx(ctxv);
    uint32_t src = vm::Type1(w);
    const uint32_t dst = vm::Type2(w);
    // A real value to an int32: array indices.
    if (src == vm::T_VAR && dst == vm::T_INT && KindAt(sp) == VALUE_REAL) {
        // The value spans 16 bytes and the int takes the last 4 of them, hence sp + 12.
        Put(sp + 12, TruncToInt32(D(sp)));
        return sp + 12;
    }
    uint8_t* end = sp + kEntrySize[src];
    double d = 0.0;
    int64_t l = 0;
    RefString* s = nullptr;
    bool stringOwned = false;  // s must be released after the conversion
    RValue held;
    SetUndefined(&held);
    if (src == vm::T_VAR) {
        // A plain copy of the entry, so held and the stack share one reference, to be released
        // once.
        held = V(sp);
        switch (held.Kind()) {
        case VALUE_REAL:
        case VALUE_BOOL: src = vm::T_DOUBLE; d = held.val; break;
        case VALUE_INT32: src = vm::T_INT; l = held.v32; break;
        case VALUE_INT64: src = vm::T_LONG; l = held.v64; break;
        // An object is treated from here on as the int64 in its payload.
        case VALUE_OBJECT: src = vm::T_LONG; l = held.v64; break;
        case VALUE_STRING: src = vm::T_STRING; s = held.pRefString; stringOwned = true; break;
        case VALUE_ARRAY: VMError(ctx, "DoConv :1: illegal array use"); break;
        case VALUE_PTR: VMError(ctx, "DoConv :1: illegal pointer use"); break;
        case VALUE_VEC3:
        case VALUE_VEC4:
        case VALUE_VEC44:
        case VALUE_ACCESSOR: VMError(ctx, "DoConv :1: Malformed variable"); break;
        case VALUE_UNSET: VMError(ctx, "DoConv :1: Could not find variable"); break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            // Undefined and null convert to false without an error; every other target raises one.
            if (dst == vm::T_BOOL) {
                Put(end - 4, int32_t(0));
                return end - 4;
            }
            VMError(ctx, "DoConv :1: illegal undefined/null use");
            break;
        default: VMError(ctx, "DoConv :1: Malformed variable"); break;
        }
        // src still names a full value only when no case above unpacked it, which means that
        // VMError returned.
        if (src == vm::T_VAR) {
            // Errors suppressed: the argument readers convert what is left.
            RValue* a = &held;
            switch (dst) {
            case vm::T_DOUBLE: d = BRGetReal(a, 0); src = vm::T_DOUBLE; break;
            case vm::T_FLOAT: d = BRGetFloat(a, 0); src = vm::T_DOUBLE; break;
            // Integer and bool results are passed on as int64, and float results as double, so
            // that the ordinary target switch can finish the job.
            case vm::T_INT: l = BRGetInt32(a, 0); src = vm::T_LONG; break;
            case vm::T_LONG: l = BRGetInt64(a, 0); src = vm::T_LONG; break;
            case vm::T_BOOL: l = BRGetBool(a, 0); src = vm::T_LONG; break;
            default: break;
            }
            FreeValue(&held);
            if (src == vm::T_VAR) {
                PutReal(end - 16, 0.0);
                return end - 16;
            }
        }
    } else {
        switch (src) {
        case vm::T_DOUBLE: d = D(sp); break;
        case vm::T_FLOAT: d = F(sp); break;
        case vm::T_INT:
        case vm::T_BOOL: l = I32(sp); break;
        case vm::T_LONG: l = I64(sp); break;
        case vm::T_STRING:
        case vm::T_DSTRING: s = S(sp); stringOwned = true; src = vm::T_STRING; break;
        default: VMError(ctx, "DoConv :: Execution Error"); return sp;
        }
    }
    // Drops the consumed string when the function leaves, whether by return or by a thrown
    // conversion error. It keeps its own copy of the pointer because the stack entry has been
    // overwritten by the time it runs on a normal return.
    struct Release {
        RefString* s;
        bool owned;
        bool keep = false;
        ~Release()
        {
            if (owned && s && !keep) ReleaseString(s);
        }
    } release{s, stringOwned};

    // A fixed copy of the unpacked source type for the two readers and the target switch.
    const uint32_t from = src;
    // Source read as double / int64 / text.
    auto asDouble = [&]() -> double {
        switch (from) {
        case vm::T_DOUBLE:
        case vm::T_FLOAT: return d;
        case vm::T_STRING: {
            double v = 0.0;
            if (!StrToDouble(TextOf(s), &v)) RaiseError("unable to convert string \"%s\" to float", TextOf(s));
            return v;
        }
        case vm::T_BOOL: return l ? 1.0 : 0.0;
        default: return double(l);
        }
    };
    auto asInt64 = [&]() -> int64_t {
        switch (from) {
        case vm::T_DOUBLE:
        case vm::T_FLOAT: return TruncToInt64(d);
        case vm::T_STRING: {
            int64_t v = 0;
            if (!StrToInt64(TextOf(s), &v)) RaiseError("unable to convert string \"%s\" to int64", TextOf(s));
            return v;
        }
        case vm::T_BOOL: return l ? 1 : 0;
        default: return l;
        }
    };
    switch (dst) {
    case vm::T_DOUBLE: Put(end - 8, asDouble()); return end - 8;
    case vm::T_FLOAT: Put(end - 4, float(asDouble())); return end - 4;
    case vm::T_INT: {
        int32_t v;
        if (from == vm::T_DOUBLE || from == vm::T_FLOAT) {
            v = TruncToInt32(d);
        } else {
            // Integers and strings go through int64 and keep the low 32 bits, so 4294967297
            // becomes 1. Reals take the separate branch above.
            v = int32_t(uint32_t(uint64_t(asInt64())));
        }
        Put(end - 4, v);
        return end - 4;
    }
    case vm::T_LONG: Put(end - 8, asInt64()); return end - 8;
    case vm::T_BOOL: {
        int32_t b;
        if (from == vm::T_DOUBLE || from == vm::T_FLOAT) {
            // Truth depends on the source type: a real must exceed 0.5, so 0.5 is false and 0.6
            // true; an integer must be positive, so -1 is false; a typed bool needs only to be
            // non-zero. Strings are left to StrToBool.
            b = d > 0.5;
        } else if (from == vm::T_STRING) {
            bool v = false;
            if (!StrToBool(TextOf(s), &v)) RaiseError("unable to convert string \"%s\" to bool", TextOf(s));
            b = v;
        } else if (from == vm::T_BOOL) {
            b = l != 0;
        } else {
            b = l > 0;
        }
        Put(end - 4, b);
        return end - 4;
    }
    case vm::T_VAR: {
        RValue v;
        switch (from) {
        case vm::T_DOUBLE:
        case vm::T_FLOAT:
        // A typed int is widened to a real value and not to an int32 value, while an int64 keeps
        // its integer kind so that no digits are lost.
        case vm::T_INT: SetReal(&v, from == vm::T_INT ? double(l) : d); break;
        case vm::T_LONG: v = MakeValue(VALUE_INT64, l); break;
        // SetReal has to come first, since the bool kind is set over the one it leaves.
        case vm::T_BOOL: SetReal(&v, l ? 1.0 : 0.0); v.kind = VALUE_BOOL; break;
        case vm::T_STRING:
            v = MakeValue(VALUE_STRING, int64_t(reinterpret_cast<intptr_t>(s)));
            release.keep = true;  // the value takes over the reference
            break;
        default: SetUndefined(&v); break;
        }
        Put(end - 16, v);
        return end - 16;
    }
    case vm::T_STRING: {
        RefString* t;
        switch (from) {
        case vm::T_DOUBLE:
        // %g keeps six significant digits: 1234567.0 is written as 1.23457e+06.
        case vm::T_FLOAT: t = NumberText("%g", d); break;
        case vm::T_INT: {
            char buf[64];
            snprintf(buf, sizeof buf, "%d", int32_t(l));
            t = RefString::Create(buf);
            break;
        }
        case vm::T_LONG: {
            char buf[64];
            snprintf(buf, sizeof buf, "%lld", static_cast<long long>(l));
            t = RefString::Create(buf);
            break;
        }
        case vm::T_BOOL: t = RefString::Create(l ? "true" : "false"); break;
        default:
            // A string converted to a string is passed through with its reference, so the release
            // at exit must be held back.
            t = s;
            release.keep = true;
            break;
        }
        Put(end - 8, t);
        return end - 8;
    }
    default:
        VMError(ctx, "DoConv :: Execution Error");
        return sp;
    }
}

// ---------------------------------------------------------------- set

namespace {
// One side of a comparison. The text pointer is borrowed from the operand and stays valid only
// until DoSet releases the operands.
struct CmpOp {
    Cls c;
    bool isArray;
    double d;
    int64_t l;
    const char* s;  // null: a string value without text
};

// Classes an operand for comparison without parsing strings, unlike Narrow, since how a string is
// read depends on the other side. It takes no references.
CmpOp ReadCompare(uint32_t type, const uint8_t* p, bool top, VMExecContext* ctx)
{
    CmpOp o{C_BAD, false, 0.0, 0, nullptr};
    switch (type) {
    case vm::T_DOUBLE: o.c = C_D; o.d = D(p); return o;
    case vm::T_FLOAT: o.c = C_F; o.d = F(p); return o;
    case vm::T_INT: o.c = C_I; o.l = I32(p); return o;
    case vm::T_LONG: o.c = C_L; o.l = I64(p); return o;
    case vm::T_BOOL: o.c = C_B; o.l = I32(p); return o;
    case vm::T_STRING:
    case vm::T_DSTRING: {
        o.c = C_S;
        RefString* s = S(p);
        o.s = s ? s->text : nullptr;
        return o;
    }
    case vm::T_VAR: break;
    default: return o;
    }
    const RValue v = V(p);
    switch (v.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: o.c = C_D; o.d = v.val; return o;
    case VALUE_INT32: o.c = C_I; o.l = v.v32; return o;
    case VALUE_PTR:
    case VALUE_OBJECT:
    case VALUE_INT64: o.c = C_L; o.l = v.v64; return o;
    // Pointers, objects and arrays compare by the 64-bit payload, never by contents. Arrays are
    // marked as well because DoSet restricts their use in ordering tests.
    case VALUE_ARRAY: o.c = C_L; o.isArray = true; o.l = v.v64; return o;
    case VALUE_STRING: o.c = C_S; o.s = v.pRefString ? v.pRefString->text : nullptr; return o;
    case VALUE_UNDEFINED: o.c = C_U; return o;
    default: VMError(ctx, top ? "DoSet :1: Malformed variable" : "DoSet :2: Malformed variable"); return o;
    }
}

// Parses the string side of a mixed pair; false when nothing was read.
bool ParseFor(Cls other, const char* text, double* d, int64_t* l, bool ordering)
{
    const char* t = text ? text : "";
    if (other == C_D || other == C_F) {
        if (StrToDouble(t, d)) return true;
        if (ordering) RaiseError("unable to convert string \"%s\" to float", t);
        return false;
    }
    if (other == C_I || other == C_L) {
        if (StrToInt64(t, l)) return true;
        if (ordering) RaiseError("unable to convert string \"%s\" to int64", t);
        return false;
    }
    bool b = false;
    if (StrToBool(t, &b)) {
        *l = b;
        return true;
    }
    if (ordering) RaiseError("unable to convert string \"%s\" to bool", t);
    *l = 0;
    return false;
}

} // namespace

namespace {
inline bool Test(int kind, double d, double eps) { return CompareDifference(kind, d, eps); }

// Unsigned subtraction keeps overflow defined. Two int32 operands, held sign-extended, cannot
// overflow here.
inline double IntDiff(int64_t a, int64_t b) { return double(int64_t(uint64_t(a) - uint64_t(b))); }

// The difference d of a classic comparison; false when the pair is not comparable.
bool Difference(const CmpOp& l, const CmpOp& r, int kind, double* d, bool* stringCompare)
{
    // Kinds 3 and 4 are handled as equality tests, the rest as ordering tests.
    const bool ordering = kind != 3 && kind != 4;
    *stringCompare = false;
    const Cls a = l.c;
    const Cls b = r.c;
    auto isInt = [](Cls c) { return c == C_I || c == C_B; };
    if (isInt(a) && isInt(b)) {
        *d = IntDiff(l.l, r.l);
        return true;
    }
    if (a == C_D && b == C_D) {
        *d = l.d - r.d;
        // Subtracting equal infinities gives NaN, which would make them compare as different;
        // their difference is set to zero instead.
        if (std::isnan(*d) && std::isinf(l.d) && std::isinf(r.d) && (l.d > 0) == (r.d > 0)) *d = 0.0;
        return true;
    }
    if (a == C_D && (b == C_I || b == C_L)) {
        *d = l.d - double(r.l);
        return true;
    }
    if ((a == C_I || a == C_L) && b == C_D) {
        *d = double(l.l) - r.d;
        return true;
    }
    if ((a == C_D && b == C_B) || (a == C_B && b == C_D)) {
        // Against a typed bool the real difference is truncated, so anything less than 1 apart is
        // equal: 1.5 against true gives 0.5, then 0.
        const double x = a == C_D ? l.d - double(r.l) : double(l.l) - r.d;
        *d = double(TruncToInt32(x));
        return true;
    }
    if ((a == C_I || a == C_L) && (b == C_I || b == C_L)) {
        *d = IntDiff(l.l, r.l);
        return true;
    }
    if (a == C_S && b == C_S) {
        *stringCompare = true;
        const char* x = l.s;
        const char* y = r.s;
        // A missing text equals another missing text or an empty one; against any other text the
        // difference is 1, whichever side is missing.
        if (!x || !y) {
            const char* present = x ? x : y;
            *d = (!present || !*present) ? 0.0 : 1.0;
        } else {
            const int c = strcmp(x, y);
            *d = c < 0 ? -1.0 : c > 0 ? 1.0 : 0.0;
        }
        return true;
    }
    if (a == C_S || b == C_S) {
        const CmpOp& str = a == C_S ? l : r;
        const CmpOp& num = a == C_S ? r : l;
        if (num.c == C_U || num.c == C_BAD) return false;
        double pd = 0.0;
        int64_t pl = 0;
        // A failed parse makes the pair not comparable. The exception is an ordering test with
        // errors suppressed, which carries on with the variables set up above, both starting at
        // zero.
        if (!ParseFor(num.c, str.s, &pd, &pl, ordering) && !(ordering && g_ErrorsSuppressed)) return false;
        double diff;
        if (num.c == C_D || num.c == C_F) {
            // Each branch restores the left-minus-right order, since str and num no longer say
            // which side they came from.
            diff = a == C_S ? pd - num.d : num.d - pd;
        } else if (num.c == C_B) {
            diff = double(int32_t(a == C_S ? uint32_t(pl) - uint32_t(num.l) : uint32_t(num.l) - uint32_t(pl)));
        } else {
            diff = a == C_S ? IntDiff(pl, num.l) : IntDiff(num.l, pl);
        }
        *d = diff;
        return true;
    }
    // Leftover pairs, such as an undefined value against a number, have no difference; DoSet then
    // decides from the comparison kind alone.
    return false;
}
} // namespace

// Compares the two top entries and replaces them with a 4-byte 0 or 1. Kinds of 7 and above go to
// ObjectMode. Operands stay on the stack until the answer is known, because the texts being
// compared belong to them.
void* DoSet(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    const int kind = vm::CompareKind(w);
    if (kind >= 7) return ObjectMode(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = OpsCtx(ctxv);
    const uint32_t t1 = vm::Type1(w);
    const uint32_t t2 = vm::Type2(w);
    const uint32_t s1 = kEntrySize[t1];
    uint8_t* end = sp + s1 + kEntrySize[t2];
    bool answer = false;
    // Reals against reals or typed ints: the common case of loops.
    {
        double b;
        double a;
        if (FastReal(t1, sp, t2, &b) && FastReal(t2, sp + s1, t1, &a)) {
            double d = a - b;
            // The same correction for equal infinities that Difference makes, needed here because
            // this path bypasses it.
            if (std::isnan(d) && std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) d = 0.0;
            Put(end - 4, int32_t(Test(kind, d, g_CompareEpsilon)));
            return end - 4;
        }
    }
    try {
        const CmpOp r = ReadCompare(t1, sp, true, ctx);
        const CmpOp l = ReadCompare(t2, sp + s1, false, ctx);
        const bool ordering = kind != 3 && kind != 4;
        // Ordering accepts an array only when each side is an array or undefined; array < 5 raises
        // this error. Equality tests skip the rule. If VMError returns, the answer stays false.
        if (ordering && (l.isArray || r.isArray) && !((l.isArray || l.c == C_U) && (r.isArray || r.c == C_U))) {
            VMError(ctx, "illegal array use");
        } else if (l.c != C_BAD && r.c != C_BAD) {
            double d = 0.0;
            bool stringCompare = false;
            if (Difference(l, r, kind, &d, &stringCompare)) {
                // Text differences are exactly -1, 0 or 1 and are judged with no tolerance;
                // numeric ones use the shared epsilon.
                answer = Test(kind, d, stringCompare ? 0.0 : g_CompareEpsilon);
            } else {
                // A pair that cannot be compared counts as different: kind 4 answers true and
                // every other kind false.
                answer = kind == 4;
            }
        }
    } catch (...) {
        ReleaseOperand(t1, sp);
        ReleaseOperand(t2, sp + s1);
        throw;
    }
    // Both entries are released before the answer is written, as its 4 bytes overwrite the end of
    // the left operand.
    ReleaseOperand(t1, sp);
    ReleaseOperand(t2, sp + s1);
    Put(end - 4, int32_t(answer));
    return end - 4;
}
