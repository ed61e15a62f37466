// The arithmetic, conversion and comparison handlers over a table of operand
// types and kinds: each row places typed entries or values on a packed stack,
// runs one instruction word and checks the result entry's type, size and
// value, or the exact error text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "ValueLayerFixture.h"

namespace {

using namespace vm;

// One stack entry: a type nibble and its payload.
struct E {
    uint32_t type;
    RValue v;
};

// Writes the 64 payload bits first, then flags and kind, so the whole value is defined. Typed
// entries pass kind 0 because Check copies just their payload; T_VAR entries are copied whole, so
// there the kind counts.
RValue Raw(uint32_t kind, int64_t payload)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
// The double travels as its bit pattern, not as a converted integer, because the payload is
// written through v64 and the handler reads the same bytes back as a double.
E Td(double d) { return {T_DOUBLE, Raw(0, std::bit_cast<int64_t>(d))}; }
E Tf(float f) { return {T_FLOAT, Raw(0, std::bit_cast<int32_t>(f))}; }
// The cast to uint32_t zero-extends: Ti(-1) gives the payload 0x00000000FFFFFFFF, so the upper
// half holds no copy of the sign.
E Ti(int32_t i) { return {T_INT, Raw(0, uint32_t(i))}; }
E Tl(int64_t l) { return {T_LONG, Raw(0, l)}; }
E Tb(bool b) { return {T_BOOL, Raw(0, b ? 1 : 0)}; }
// The pointer to a new string is the payload. Check copies it onto the stack without adding a
// reference, so build a fresh entry for each run instead of checking one row twice.
E Ts(const char* t) { return {T_STRING, Raw(0, reinterpret_cast<intptr_t>(RefString::Create(t)))}; }
E Vr(double d)
{
    RValue v;
    SetReal(&v, d);
    return {T_VAR, v};
}
// A bool value keeps its truth as a double, 1.0 or 0.0, and differs from a real by its kind alone.
// That is why Check compares VALUE_BOOL through val, while a typed Tb entry holds an integer 1 or
// 0.
E Vb(bool b)
{
    E e = Vr(b ? 1.0 : 0.0);
    e.v.kind = VALUE_BOOL;
    return e;
}
E Vi(int32_t i) { return {T_VAR, Raw(VALUE_INT32, uint32_t(i))}; }
E Vl(int64_t l) { return {T_VAR, Raw(VALUE_INT64, l)}; }
E Vs(const char* t) { return {T_VAR, valuetest::Str(t)}; }
// A string value whose text pointer is null. The comparison rows expect it to equal an empty
// string.
E Vnotext() { return {T_VAR, Raw(VALUE_STRING, 0)}; }
E Vu() { return {T_VAR, Raw(VALUE_UNDEFINED, 0)}; }
// Unset is a kind apart from undefined: converting it to a real reports "Could not find variable",
// where Vu reports "illegal undefined/null use".
E Vunset() { return {T_VAR, Raw(VALUE_UNSET, 0)}; }
E Vnull() { return {T_VAR, Raw(VALUE_NULL, 0)}; }
// The address is made up, so a handler has to refuse the value by its kind before following the
// pointer.
E Vp() { return {T_VAR, Raw(VALUE_PTR, 0x1000)}; }
// Each entry takes a reference of its own, so several rows can share one array while the test
// keeps the reference it got from NewArray.
E Va(RefDynamicArrayOfRValue* a)
{
    a->AddRef();
    return {T_VAR, Raw(VALUE_ARRAY, reinterpret_cast<intptr_t>(a))};
}
// 0xFF cannot be a type nibble, so it marks an absent left operand: Size gives it 0 bytes and
// Check then fills the second type nibble from destType.
E None() { return {0xFF, Raw(0, 0)}; }

// The marker is tested first because it would index far outside the size table.
uint32_t Size(uint32_t type) { return type == 0xFF ? 0 : vmstack::kEntrySize[type]; }

// Expected outcome: a typed entry (type nibble), a value of a kind, or an error.
struct Want {
    char form;  // 'T' typed, 'V' value, 'X' error
    // A T_ type nibble for form 'T', a VALUE_ kind for form 'V', and unused for 'X'.
    uint32_t typeOrKind;
    // Holds reals, floats and also bool values, whose payload is a double.
    double d;
    // Holds int32 and int64 results and typed bools. It is signed and 64 bits wide, so both
    // integer sizes compare without loss.
    int64_t l;
    // The text of a string result or, for form 'X', the complete error message, which must match
    // exactly.
    std::string s;
};
Want WantD(double d) { return {'T', T_DOUBLE, d, 0, ""}; }
Want WantI(int32_t i) { return {'T', T_INT, 0, i, ""}; }
Want WantL(int64_t l) { return {'T', T_LONG, 0, l, ""}; }
Want WantB(bool b) { return {'T', T_BOOL, 0, b ? 1 : 0, ""}; }
// Widening a float to double is exact, so the cast back to float in Check restores the same
// number.
Want WantF(float f) { return {'T', T_FLOAT, f, 0, ""}; }
Want WantS(const char* s) { return {'T', T_STRING, 0, 0, s}; }
Want WantVr(double d) { return {'V', VALUE_REAL, d, 0, ""}; }
Want WantVi(int32_t i) { return {'V', VALUE_INT32, 0, i, ""}; }
Want WantVl(int64_t l) { return {'V', VALUE_INT64, 0, l, ""}; }
Want WantVs(const char* s) { return {'V', VALUE_STRING, 0, 0, s}; }
Want Err(const char* s) { return {'X', 0, 0, 0, s}; }

struct Row {
    const char* name;
    uint8_t op;
    // Low bits of the instruction word that modify the operation: the comparison code shifted left
    // by 8 for OP_SET, or 0x8000 to make OP_SHR clear the top bit. Zero elsewhere.
    uint32_t low16;
    E left;   // None() for unary instructions
    E right;  // the top entry
    uint32_t destType;  // conv: destination nibble
    Want want;
};

using Handler = void* (*)(uint32_t, void*, const uint8_t*, void*);
// Picks the handler from the low five bits of the opcode. Every number outside 7 to 20 falls
// through to DoSet, so a row for another instruction needs its own case here, or it would run as a
// comparison.
Handler HandlerOf(uint8_t op)
{
    switch (op & 0x1F) {
    case 7: return DoConv;
    case 8: return DoMul;
    case 9: return DoDiv;
    case 10: return DoRem;
    case 11: return DoMod;
    case 12: return DoAdd;
    case 13: return DoSub;
    case 14: return DoAnd;
    case 15: return DoOr;
    case 16: return DoXor;
    case 17: return DoNeg;
    case 18: return DoNot;
    case 19: return DoShl;
    case 20: return DoShr;
    default: return DoSet;
    }
}

// Runs one table row per Check call on a private stack, calling the handler directly without a
// decoder or a running program. Only the handler's returned stack pointer, the bytes there and the
// raised error are judged.
class Opcodes : public valuetest::ValueLayerTest {
protected:
    // Pushes the operands, builds the word, calls the handler, then checks by the form of the
    // expected outcome. An ASSERT leaves just this call, so the caller's loop still goes on to the
    // next rows, and the trace names the row that failed.
    void Check(const Row& r)
    {
        SCOPED_TRACE(r.name);
        alignas(16) uint8_t stack[256];
        // The non-zero fill keeps bytes that no operand wrote from passing as a valid zero, for
        // instance when a handler reads an entry at the wrong size.
        memset(stack, 0xAB, sizeof stack);
        // The stack grows down from here. The 56 bytes above stay inside the array, and the result
        // is located relative to this point, whatever the operand sizes were.
        uint8_t* end = stack + 200;
        uint8_t* sp = end;
        // Moves sp down by the entry's size and copies the entry there, so the entry pushed last
        // lies at the lowest address, which is the top of the stack.
        auto push = [&](const E& e) {
            const uint32_t n = Size(e.type);
            sp -= n;
            if (e.type == T_VAR) {
                memcpy(sp, &e.v, 16);
            } else {
                // Copies the first n bytes of the payload. For entries shorter than 8 bytes these
                // are the low bits on a little-endian machine, which the integer and float
                // builders rely on.
                memcpy(sp, &e.v.v64, n);
            }
        };
        // Left goes first so that right ends on top. With two values, left lies at end - 16 and
        // right at end - 32, where sp then points.
        if (r.left.type != 0xFF) push(r.left);
        push(r.right);
        // The word has two type fields. The first describes the top entry; the second is the left
        // operand's type for a binary instruction, or the destination type for a conversion.
        // OP_NEG and OP_NOT rows leave it 0.
        const uint32_t t2 = r.left.type != 0xFF ? r.left.type : r.destType;
        const uint32_t word = MakeWord(r.op, r.right.type, t2, r.low16);
        VMExecContext ctx{};
        uint8_t* out = nullptr;
        std::string error;
        try {
            out = static_cast<uint8_t*>(HandlerOf(r.op)(word, sp, nullptr, &ctx));
        } catch (const BRQVLException& e) {
            // The exception is kept as text rather than failing here, because for form 'X' it is
            // the expected result. After a throw, out is still null.
            error = e.message;
        }
        // Decided before out is looked at. If the handler raised nothing, error is empty and the
        // comparison fails against the expected message.
        if (r.want.form == 'X') {
            EXPECT_EQ(error, r.want.s);
            return;
        }
        // Stops on an unexpected error, since the checks below would read through a null out.
        ASSERT_EQ(error, "");
        if (r.want.form == 'V') {
            // One 16-byte value must remain, ending where the operands began. This holds even when
            // the result is larger than its operand, as when negating the typed string "4" gives a
            // value.
            ASSERT_EQ(out, end - 16);
            RValue v;
            // Copied out instead of read in place: end is 200 bytes into the array, so end - 16 is
            // aligned to 8 bytes but not to 16.
            memcpy(&v, out, 16);
            EXPECT_EQ(v.Kind(), r.want.typeOrKind);
            switch (v.Kind()) {
            case VALUE_REAL:
            case VALUE_BOOL: EXPECT_EQ(v.val, r.want.d); break;
            case VALUE_INT32: EXPECT_EQ(v.v32, r.want.l); break;
            case VALUE_INT64: EXPECT_EQ(v.v64, r.want.l); break;
            case VALUE_STRING:
                ASSERT_NE(v.pRefString, nullptr);
                EXPECT_EQ(std::string(v.pRefString->text), r.want.s);
                // The stack entry must be the sole owner of the result. An extra reference left
                // behind by the handler would show here as a count above 1.
                EXPECT_EQ(v.pRefString->refCount, 1);
                break;
            default: break;
            }
            FreeValue(&v);
            return;
        }
        const uint32_t n = Size(r.want.typeOrKind);
        // The position proves both that the operands were popped and that the result has the size
        // of its type.
        ASSERT_EQ(out, end - n) << "result size";
        switch (r.want.typeOrKind) {
        case T_DOUBLE: {
            const double d = vmstack::D(out);
            // NaN compares unequal to itself, so an expected NaN needs its own test.
            if (std::isnan(r.want.d)) {
                EXPECT_TRUE(std::isnan(d));
            } else {
                EXPECT_EQ(d, r.want.d);
            }
            break;
        }
        case T_FLOAT: EXPECT_EQ(vmstack::F(out), float(r.want.d)); break;
        case T_INT:
        case T_BOOL: EXPECT_EQ(vmstack::I32(out), r.want.l); break;
        case T_LONG: EXPECT_EQ(vmstack::I64(out), r.want.l); break;
        case T_STRING: {
            RefString* s = vmstack::S(out);
            // An empty result must still be a real string object: repeating "ab" -2 times is
            // expected to give "", not a null pointer.
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(std::string(s->text), r.want.s);
            ReleaseString(s);
            break;
        }
        default: break;
        }
    }
};

// Fixes wrapping, promotion and error texts per operand pair. In messages, :1: means the right
// (top) operand and :2: the left. OP_REM yields the whole quotient: 7 by 2.5 truncates the divisor
// to 2 and gives 3, so a divisor of 0.5 becomes 0 and raises. OP_MOD gives the remainder with the
// left sign: -7 by 3 is -1. Shifting -8 right by 1 gives 0xFFFFFFFC, or 0x7FFFFFFC = 2147483644
// with the top bit cleared.
TEST_F(Opcodes, ArithmeticByTypeAndKind)
{
    const Row rows[] = {
        {"int32 sum wraps", OP_ADD, 0, Ti(2147483647), Ti(1), 0, WantI(INT32_MIN)},
        {"real with int32", OP_ADD, 0, Td(1.5), Ti(2), 0, WantD(3.5)},
        {"int64 with int32", OP_ADD, 0, Tl(1ll << 40), Ti(1), 0, WantL((1ll << 40) + 1)},
        {"values of reals", OP_ADD, 0, Vr(0.25), Vr(0.5), 0, WantVr(0.75)},
        {"values of int32", OP_ADD, 0, Vi(-3), Vi(10), 0, WantVi(7)},
        {"int64 value with typed int", OP_ADD, 0, Vl(5), Ti(6), 0, WantVl(11)},
        {"bool value adds as real", OP_ADD, 0, Vb(true), Ti(1), 0, WantVr(2.0)},
        {"typed strings concatenate", OP_ADD, 0, Ts("ab"), Ts("cd"), 0, WantS("abcd")},
        {"string values concatenate", OP_ADD, 0, Vs("ab"), Vs("cd"), 0, WantVs("abcd")},
        {"real plus string on the right", OP_ADD, 0, Td(5), Ts("3.7"), 0, WantD(8)},
        {"int32 plus string on the right", OP_ADD, 0, Ti(5), Ts("3"), 0, WantI(8)},
        {"string on the left", OP_ADD, 0, Ts("3"), Ti(5), 0, Err("DoAdd :: Execution Error")},
        {"float has no arithmetic", OP_ADD, 0, Tf(1), Td(1), 0, Err("DoAdd :: Execution Error")},
        {"undefined right", OP_ADD, 0, Vr(1), Vu(), 0, Err("DoAdd :1: undefined value")},
        {"undefined left", OP_ADD, 0, Vu(), Vr(1), 0, Err("DoAdd :2: undefined value")},
        {"pointer right", OP_ADD, 0, Vr(1), Vp(), 0, Err("DoAdd :1: illegal pointer use")},
        {"null right", OP_ADD, 0, Vr(1), Vnull(), 0, Err("DoAdd :1: Malformed variable")},
        {"unparsable right", OP_ADD, 0, Td(1), Ts("x"), 0, Err("unable to convert string \"x\" to float")},
        {"sub of strings", OP_SUB, 0, Ts("a"), Ts("b"), 0, Err("unable to convert string \"b\" to float")},
        {"sub of numeric strings", OP_SUB, 0, Vs("10"), Vs("4"), 0, WantVr(6)},
        {"sub of bools", OP_SUB, 0, Tb(true), Tb(true), 0, Err("DoSub:: Execution Error")},
        {"sub int64 wraps", OP_SUB, 0, Tl(INT64_MIN), Ti(1), 0, WantL(INT64_MAX)},
        {"mul repeats a string", OP_MUL, 0, Ti(3), Ts("ab"), 0, WantS("ababab")},
        {"mul by zero empties", OP_MUL, 0, Td(0), Vs("ab"), 0, WantVs("")},
        {"mul negative count", OP_MUL, 0, Ti(-2), Ts("ab"), 0, WantS("")},
        {"mul undefined", OP_MUL, 0, Vr(2), Vu(), 0, Err("undefined value")},
        {"mul int32 wraps", OP_MUL, 0, Ti(65536), Ti(65536), 0, WantI(0)},
        {"div int32 truncates", OP_DIV, 0, Ti(7), Ti(2), 0, WantI(3)},
        {"div with a real", OP_DIV, 0, Ti(7), Td(2), 0, WantD(3.5)},
        {"div real by zero", OP_DIV, 0, Td(1), Td(0), 0, WantD(INFINITY)},
        {"div int by zero", OP_DIV, 0, Ti(7), Ti(0), 0, Err("DoDiv :: Divide by zero")},
        {"div int64 by zero", OP_DIV, 0, Tl(7), Vl(0), 0, Err("DoDiv :: Divide by zero")},
        {"div smallest int32 by -1", OP_DIV, 0, Ti(INT32_MIN), Ti(-1), 0, WantI(INT32_MIN)},
        {"div smallest int64 by -1", OP_DIV, 0, Tl(INT64_MIN), Tl(-1), 0, WantL(INT64_MIN)},
        {"div strings", OP_DIV, 0, Ts("9"), Ts("3"), 0, WantD(3)},
        {"rem truncates the divisor", OP_REM, 0, Ti(7), Td(2.5), 0, WantD(3)},
        {"rem by a fraction", OP_REM, 0, Ti(7), Td(0.5), 0, Err("DoRem :: Divide by zero")},
        {"rem int32", OP_REM, 0, Ti(-7), Ti(2), 0, WantI(-3)},
        {"rem real by int64 is int64", OP_REM, 0, Td(9.9), Tl(2), 0, WantL(4)},
        {"rem smallest by -1", OP_REM, 0, Ti(INT32_MIN), Ti(-1), 0, WantI(INT32_MIN)},
        {"mod int by zero", OP_MOD, 0, Ti(5), Ti(0), 0, Err("DoMod :: Divide by zero")},
        {"mod tiny real", OP_MOD, 0, Td(5), Td(1e-11), 0, Err("DoMod :: Divide by zero")},
        {"mod keeps the left sign", OP_MOD, 0, Ti(-7), Ti(3), 0, WantI(-1)},
        {"mod real", OP_MOD, 0, Td(7.5), Ti(2), 0, WantD(1.5)},
        {"mod smallest by -1", OP_MOD, 0, Tl(INT64_MIN), Tl(-1), 0, WantL(0)},
        {"and int32", OP_AND, 0, Ti(6), Ti(3), 0, WantI(2)},
        {"and real truncates", OP_AND, 0, Td(6.9), Ti(3), 0, WantD(2)},
        {"and bools", OP_AND, 0, Tb(true), Tb(false), 0, WantB(false)},
        {"or bool with real", OP_OR, 0, Tb(true), Td(4), 0, WantD(5)},
        {"xor bools", OP_XOR, 0, Tb(true), Tb(false), 0, WantB(true)},
        {"xor bool with real", OP_XOR, 0, Tb(true), Td(4), 0, Err("DoXor :: Execution Error")},
        {"or of a string", OP_OR, 0, Ts("3"), Ti(4), 0, WantD(7)},
        {"and of an array", OP_AND, 0, Vr(1), Va(NewArray()), 0, Err("DoAnd :1: illegal array use")},
        {"shl counts modulo 32", OP_SHL, 0, Ti(1), Ti(33), 0, WantI(2)},
        {"shl int64", OP_SHL, 0, Tl(1), Ti(40), 0, WantL(1ll << 40)},
        {"shl int32 by a real count", OP_SHL, 0, Ti(1), Td(31), 0, WantD(-2147483648.0)},
        {"shl real by int32", OP_SHL, 0, Td(1), Ti(40), 0, WantD(1099511627776.0)},
        {"shl undefined right", OP_SHL, 0, Ti(1), Vu(), 0, Err("DoShl :: undefined value")},
        {"shr arithmetic", OP_SHR, 0, Ti(-8), Ti(1), 0, WantI(-4)},
        {"shr clearing the top bit", OP_SHR, 0x8000, Ti(-8), Ti(1), 0, WantI(2147483644)},
        {"shr int64 clearing the top bit", OP_SHR, 0x8000, Tl(-8), Ti(1), 0, WantL(0x7FFFFFFFFFFFFFFCll)},
        {"shr int32 by real reads unsigned", OP_SHR, 0, Ti(-8), Td(1), 0, WantD(4294967292.0)},
    };
    for (const Row& r : rows) Check(r);
}

// Covers instructions with one operand. Negating keeps a typed bool's type, so true becomes -1,
// while a typed string turns into a real value. OP_NOT truncates a real first: 5.7 becomes 5, and
// its complement is -6. Converting an int32 to a value gives a real, but an int64 keeps its kind;
// text is read up to the first unusable character, so "12x" gives 12.
TEST_F(Opcodes, UnaryAndConversions)
{
    // Shared by the array rows; the test holds its own reference until the loop is done.
    RefDynamicArrayOfRValue* a = NewArray();
    const Row rows[] = {
        {"neg int32 smallest", OP_NEG, 0, None(), Ti(INT32_MIN), 0, WantI(INT32_MIN)},
        {"neg bool", OP_NEG, 0, None(), Tb(true), 0, Want{'T', T_BOOL, 0, -1, ""}},
        {"neg float", OP_NEG, 0, None(), Tf(2.5f), 0, WantF(-2.5f)},
        {"neg string value", OP_NEG, 0, None(), Vs("2.5"), 0, WantVr(-2.5)},
        {"neg typed string grows", OP_NEG, 0, None(), Ts("4"), 0, WantVr(-4)},
        {"neg bool value keeps kind", OP_NEG, 0, None(), Vb(true), 0, Want{'V', VALUE_BOOL, -1.0, 0, ""}},
        {"neg undefined", OP_NEG, 0, None(), Vu(), 0, Err("DoNeg :1: undefined value")},
        {"neg array", OP_NEG, 0, None(), Va(a), 0, Err("DoNeg :1: illegal array use")},
        {"neg bad string", OP_NEG, 0, None(), Vs("q"), 0, Err("unable to convert string \"q\" to float")},
        {"not bool", OP_NOT, 0, None(), Tb(false), 0, WantB(true)},
        {"not int32", OP_NOT, 0, None(), Ti(5), 0, WantI(-6)},
        {"not real", OP_NOT, 0, None(), Td(5.7), 0, WantD(-6)},
        {"not int64 value", OP_NOT, 0, None(), Vl(0), 0, WantVl(-1)},
        {"not array", OP_NOT, 0, None(), Va(a), 0, Err("DoNot :: illegal array use")},
        {"not undefined", OP_NOT, 0, None(), Vu(), 0, Err("DoNot :: Malformed variable")},
        {"conv int to value gives a real", OP_CONV, 0, None(), Ti(3), T_VAR, WantVr(3)},
        {"conv int64 to value", OP_CONV, 0, None(), Tl(3), T_VAR, WantVl(3)},
        {"conv TRUE to bool", OP_CONV, 0, None(), Ts("TRUE"), T_BOOL, WantB(true)},
        {"conv 0.4 to bool", OP_CONV, 0, None(), Ts("0.4"), T_BOOL, WantB(false)},
        {"conv yes to bool", OP_CONV, 0, None(), Ts("yes"), T_BOOL, Err("unable to convert string \"yes\" to bool")},
        {"conv real truncates", OP_CONV, 0, None(), Td(-3.9), T_INT, WantI(-3)},
        {"conv real to bool", OP_CONV, 0, None(), Td(0.6), T_BOOL, WantB(true)},
        {"conv real text", OP_CONV, 0, None(), Td(0.5), T_STRING, WantS("0.5")},
        {"conv int text", OP_CONV, 0, None(), Ti(-12), T_STRING, WantS("-12")},
        {"conv bool text", OP_CONV, 0, None(), Tb(true), T_STRING, WantS("true")},
        {"conv int64 low bits", OP_CONV, 0, None(), Tl(0x100000005ll), T_INT, WantI(5)},
        {"conv string to int64", OP_CONV, 0, None(), Vs("12x"), T_LONG, WantL(12)},
        {"conv string to real", OP_CONV, 0, None(), Ts("abc"), T_DOUBLE, Err("unable to convert string \"abc\" to float")},
        {"conv undefined to bool", OP_CONV, 0, None(), Vu(), T_BOOL, WantB(false)},
        {"conv undefined to real", OP_CONV, 0, None(), Vu(), T_DOUBLE, Err("DoConv :1: illegal undefined/null use")},
        {"conv unset", OP_CONV, 0, None(), Vunset(), T_DOUBLE, Err("DoConv :1: Could not find variable")},
        {"conv pointer", OP_CONV, 0, None(), Vp(), T_DOUBLE, Err("DoConv :1: illegal pointer use")},
        {"conv string value to value", OP_CONV, 0, None(), Vs("keep"), T_VAR, WantVs("keep")},
    };
    for (const Row& r : rows) Check(r);
    // Freed after the loop, because the rows above hold pointers to this array.
    RValue av = valuetest::Arr(a);
    FreeValue(&av);
}

// Numbers compare with a tolerance: 0.1 + 0.2 equals 0.3, and 1 is not less than 1.000001 but is
// less than or equal to it. Types that cannot be compared, such as float with real, count as
// unequal instead of raising, and undefined is unequal even to itself. Text that is no number
// makes == false quietly, while < raises the conversion error.
TEST_F(Opcodes, ClassicComparisons)
{
    RefDynamicArrayOfRValue* a = NewArray();
    // Places the comparison code in the second byte of the word, so k(3) is 0x300. In the rows
    // below, 1 is less, 2 less or equal, 3 equal, 4 not equal and 6 greater; 5 holds for equal
    // operands.
    auto k = [](int kind) { return uint32_t(kind) << 8; };
    const Row rows[] = {
        {"0.1 + 0.2 == 0.3", OP_SET, k(3), Td(0.1 + 0.2), Td(0.3), 0, WantB(true)},
        {"1 < 1.000001", OP_SET, k(1), Ti(1), Td(1.000001), 0, WantB(false)},
        {"1 <= 1.000001", OP_SET, k(2), Ti(1), Td(1.000001), 0, WantB(true)},
        {"string 10 > 9", OP_SET, k(6), Vs("10"), Td(9), 0, WantB(true)},
        {"abc == 5 quietly false", OP_SET, k(3), Vs("abc"), Ti(5), 0, WantB(false)},
        {"abc != 5", OP_SET, k(4), Vs("abc"), Vr(5), 0, WantB(true)},
        {"abc < 5 raises", OP_SET, k(1), Vs("abc"), Vr(5), 0, Err("unable to convert string \"abc\" to float")},
        {"abc < 5 as int64", OP_SET, k(1), Ts("abc"), Ti(5), 0, Err("unable to convert string \"abc\" to int64")},
        {"abc < abd", OP_SET, k(1), Vs("abc"), Ts("abd"), 0, WantB(true)},
        {"no text == empty", OP_SET, k(3), Vnotext(), Vs(""), 0, WantB(true)},
        {"no text < x", OP_SET, k(1), Vnotext(), Vs("x"), 0, WantB(false)},
        {"undefined == undefined", OP_SET, k(3), Vu(), Vu(), 0, WantB(false)},
        {"undefined != undefined", OP_SET, k(4), Vu(), Vu(), 0, WantB(true)},
        {"array < number", OP_SET, k(1), Va(a), Vr(1), 0, Err("illegal array use")},
        {"same array ==", OP_SET, k(3), Va(a), Va(a), 0, WantB(true)},
        {"null on top", OP_SET, k(3), Vr(1), Vnull(), 0, Err("DoSet :1: Malformed variable")},
        {"null below", OP_SET, k(3), Vnull(), Vr(1), 0, Err("DoSet :2: Malformed variable")},
        {"nan != nan", OP_SET, k(4), Td(NAN), Td(NAN), 0, WantB(true)},
        {"nan <= 1", OP_SET, k(2), Td(NAN), Td(1), 0, WantB(false)},
        {"infinities equal", OP_SET, k(3), Td(INFINITY), Vr(INFINITY), 0, WantB(true)},
        {"float with real not comparable", OP_SET, k(3), Tf(1), Td(1), 0, WantB(false)},
        {"float with string", OP_SET, k(3), Tf(1.5f), Ts("1.5"), 0, WantB(true)},
        {"bool with string", OP_SET, k(3), Tb(true), Ts("TRUE"), 0, WantB(true)},
        {"int64 with bool not comparable", OP_SET, k(4), Tl(1), Tb(true), 0, WantB(true)},
        {"real with bool truncates", OP_SET, k(3), Td(1.5), Tb(true), 0, WantB(true)},
        {"int64 extremes", OP_SET, k(6), Vl(INT64_MAX), Ti(-1), 0, WantB(false)},
        {"int32 values", OP_SET, k(5), Vi(3), Vi(3), 0, WantB(true)},
    };
    for (const Row& r : rows) Check(r);
    RValue av = valuetest::Arr(a);
    FreeValue(&av);
}

} // namespace
