// Conversions and operators of script-object mode against node: the tables in
// NodeTables.inc are node's answers (node_oracle.js). The deliberate
// differences from node are checked on their own at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_ScriptRef.h"
#include "JSFixture.h"
#include "Code/VM_Format.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_VMOps.h"

using namespace jstest;

namespace {

// Checks script-object mode's conversions and operators by calling their C++ functions directly.
// Each table row pairs an input with the answer expected of it, and the row types stand ahead of
// the include of NodeTables.inc because its tables are made of them. A test walks its table,
// builds the operands, makes the call and compares the outcome as a number or as text. The later
// tests go one level lower: they lay operands out as raw 16-byte cells, encode an instruction word
// and check both the result and the stack pointer that comes back.
struct NumberCase {
    const char* text;
    double expected;
};
struct TextCase {
    double value;
    const char* expected;
};
// Both answers are doubles because the conversions return their integer in the val field, and a
// double holds the whole unsigned range up to 4294967295 exactly.
struct IntCase {
    double value;
    double int32;
    double uint32;
};
// The operands are function pointers, so a row can hold a captureless lambda and the values are
// built only when the test reaches that row. The order of expected has to match the kinds array in
// ComparisonsMatchNode.
struct CompareCase {
    RValue (*a)();
    RValue (*b)();
    const char* label;
    int expected[8];  // <, >, <=, >=, ==, !=, ===, !==
};
struct TypeCase {
    RValue (*make)();
    const char* label;
    const char* expected;
};
struct ParseIntCase {
    const char* text;
    int radix;  // -1: no radix argument
    double expected;
};

// The numeric value of an operator is its index into the opcodes array of
// ArithmeticInstructionsMatchNode, so a new entry or a new order has to be made in both places.
enum class Op { ADD, SUB, MUL, DIV, MOD, AND, OR, XOR, SHL, SHR, USHR };
// A non-null text means the result must be a string, and number is then not looked at. With a null
// text the result must be a real equal to number.
struct ArithCase {
    Op op;
    RValue (*a)();
    RValue (*b)();
    const char* label;
    double number;
    const char* text;  // a string result, else null
};

#include "NodeTables.inc"

// A 64-bit integer keeps its number in v64, so reading val for it would give a wrong double. The
// text table needs this because a long hexadecimal text converts to that kind.
double NumberOf(const RValue& v) { return v.Kind() == VALUE_INT64 ? double(v.v64) : v.val; }

bool IsNumberFamilyOrBool(uint32_t k)
{
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
}

} // namespace

TEST_F(JSTest, ToNumberOfTextMatchesNode)
{
    for (const NumberCase& c : kToNumberCases) {
        Val s(S(c.text));
        Val r;
        ASSERT_EQ(JS_ToNumber(&r, &s), JS_OK);
        // The comparison goes through SameNumber because NaN equals nothing, itself included, so
        // EXPECT_EQ would fail a row whose right answer is NaN.
        EXPECT_TRUE(SameNumber(c.expected, NumberOf(r.v))) << "text [" << c.text << "]";
    }
}

TEST_F(JSTest, ToNumberOfOtherKinds)
{
    Val r;
    Val u(U());
    JS_ToNumber(&r, &u);
    EXPECT_TRUE(std::isnan(r->val));
    Val n(Null());
    JS_ToNumber(&r, &n);
    EXPECT_EQ(r->val, 0.0);
    Val t(B(true));
    JS_ToNumber(&r, &t);
    EXPECT_EQ(r->val, 1.0);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_REAL));
    // A long hexadecimal text gives a 64-bit integer; a short one only when asked.
    Val big(S("0x1FFFFFFFF"));
    // 0x1FFFFFFFF needs 33 bits, so it cannot fit a 32-bit integer. The short 0x10 below becomes a
    // 64-bit integer because of the third argument.
    JS_ToNumber(&r, &big);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_INT64));
    EXPECT_EQ(r->v64, 0x1FFFFFFFFll);
    Val small(S("0x10"));
    JS_ToNumber(&r, &small, true);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_INT64));
    EXPECT_EQ(r->v64, 16);
    // A string value with no text reads as the empty text.
    RValue nulltext;
    nulltext.pRefString = nullptr;
    nulltext.flags = 0;
    nulltext.kind = VALUE_STRING;
    JS_ToNumber(&r, &nulltext);
    EXPECT_EQ(r->val, 0.0);
}

TEST_F(JSTest, ToStringOfNumberMatchesNode)
{
    // Each number is written twice, once straight into a buffer and once through the general
    // conversion, so the two routes cannot drift apart.
    for (const TextCase& c : kToStringCases) {
        char buf[64];
        JS_NumberToText(c.value, buf);
        EXPECT_STREQ(buf, c.expected) << "value " << c.value;
        Val v(Num(c.value));
        Val r;
        ASSERT_EQ(JS_ToString(&r, &v), JS_OK);
        EXPECT_STREQ(valuetest::Text(r.v), c.expected);
    }
}

TEST_F(JSTest, ToStringOfOtherKinds)
{
    const struct {
        RValue (*make)();
        const char* expected;
    } cases[] = {
        {[] { return I32(5); }, "5"},       {[] { return I64(-1); }, "-1"},
        {[] { return U(); }, "undefined"},  {[] { return Null(); }, "null"},
        {[] { return B(true); }, "true"},   {[] { return B(false); }, "false"},
        {[] { return S("x"); }, "x"},
        {[] {
             RValue v;
             SetUnset(&v);
             return v;
         },
         "[[unknown]]"},
    };
    for (const auto& c : cases) {
        Val v(c.make());
        Val r;
        ASSERT_EQ(JS_ToString(&r, &v), JS_OK);
        EXPECT_STREQ(valuetest::Text(r.v), c.expected);
    }
    // All 64 bits of -1 are set, a pattern that is a NaN when read as a double and so would count
    // as false. The answer is true only if the value is treated as an integer.
    Val i64(I64(-1));
    EXPECT_TRUE(JS_ToBoolean(&i64));
}

TEST_F(JSTest, ToInt32AndUint32MatchNode)
{
    for (const IntCase& c : kIntCases) {
        Val v(Num(c.value));
        Val r;
        ASSERT_EQ(JS_ToInt32(&r, &v), JS_OK);
        // node answers -0 for -0|0; the conversion answers +0 for every zero.
        EXPECT_EQ(r->val, c.int32) << "ToInt32 " << c.value;
        ASSERT_EQ(JS_ToUint32(&r, &v), JS_OK);
        EXPECT_EQ(r->val, c.uint32) << "ToUint32 " << c.value;
    }
}

TEST_F(JSTest, ComparisonsMatchNode)
{
    // Comparison codes in the order of CompareCase::expected: 7 is <, 12 is == and 14 is ===. Code
    // 11 is absent because it is the one the expression compiler emits for the in operator.
    const int kinds[8] = {7, 8, 9, 10, 12, 13, 14, 15};
    for (const CompareCase& c : kCompareCases) {
        Val a(c.a());
        Val b(c.b());
        // For codes 14 and 15 a pair is skipped when both sides are numbers or bools and exactly
        // one is a bool. So 1 against true is still checked with == but not with ===, while true
        // against true is checked with all eight.
        for (int i = 0; i < 8; ++i) {
            // Strict equality counts bools among numbers: listed below.
            if (kinds[i] >= 14 && IsNumberFamilyOrBool(a->Kind()) && IsNumberFamilyOrBool(b->Kind()) &&
                (a->Kind() == VALUE_BOOL) != (b->Kind() == VALUE_BOOL))
                continue;
            EXPECT_EQ(JS_CompareKind(kinds[i], &a.v, &b.v), c.expected[i] != 0) << c.label << " kind " << kinds[i];
        }
    }
}

TEST_F(JSTest, RelationalResultIsUndefinedForNaN)
{
    Val a(Num(kNaN));
    Val b(Num(1));
    Val r;
    ASSERT_EQ(JS_RelationalCompare(&r, &a, &b, true), JS_OK);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_UNDEFINED));
    Val x(S("ab"));
    Val y(S("abc"));
    // A text that is a prefix of another sorts before it, so "ab" < "abc" gives 1 and the reverse
    // gives 0. Only an unordered pair, as with NaN above, gives undefined.
    JS_RelationalCompare(&r, &x, &y, true);
    EXPECT_EQ(r->val, 1.0);
    JS_RelationalCompare(&r, &y, &x, true);
    EXPECT_EQ(r->val, 0.0);
}

TEST_F(JSTest, TypeOfMatchesNode)
{
    for (const TypeCase& c : kTypeCases) {
        Val v(c.make());
        EXPECT_STREQ(JS_TypeOf(&v.v), c.expected) << c.label;
    }
    RValue unset;
    SetUnset(&unset);
    // The type name of an unset value is "undefined", although its conversion to a string gives
    // "[[unknown]]".
    EXPECT_STREQ(JS_TypeOf(&unset), "undefined");
    Val obj(valuetest::Obj(JS_NewPlainObject()));
    EXPECT_STREQ(JS_TypeOf(&obj.v), "object");
    Val fn(valuetest::Obj(MakeNativeFunctionObject(nullptr, 0, false)));
    EXPECT_STREQ(JS_TypeOf(&fn.v), "function");
}

TEST_F(JSTest, ParseIntAndParseFloatMatchNode)
{
    for (const ParseIntCase& c : kParseIntCases) {
        // Both arguments are always built, but a negative radix passes a count of 1, so the -1 is
        // outside the arguments handed over. Only the text is freed afterwards, since a plain
        // number holds no reference.
        RValue args[2] = {S(c.text), Num(c.radix)};
        Val r;
        JS_parseInt(r.v, nullptr, nullptr, c.radix < 0 ? 1 : 2, args);
        EXPECT_TRUE(SameNumber(c.expected, r->val)) << "parseInt [" << c.text << "] " << c.radix;
        FreeValue(&args[0]);
    }
    for (const NumberCase& c : kParseFloatCases) {
        Val arg(S(c.text));
        Val r;
        JS_parseFloat(r.v, nullptr, nullptr, 1, &arg.v);
        EXPECT_TRUE(SameNumber(c.expected, r->val)) << "parseFloat [" << c.text << "]";
    }
    Val r;
    // With a count of zero the argument pointer may be null: parseInt then answers NaN, and
    // isFinite below answers false.
    JS_parseInt(r.v, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(std::isnan(r->val));
    Val nan(Num(kNaN));
    JS_isNaN(r.v, nullptr, nullptr, 1, &nan.v);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(r->val, 1.0);
    JS_isFinite(r.v, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r->val, 0.0);
}

// Where these semantics deliberately differ from node.
TEST_F(JSTest, DeliberateDifferencesFromNode)
{
    Val r;
    // ToInt32 of 2^31 and -2^31 is 2147483648 (node: -2147483648).
    Val two31(Num(2147483648.0));
    JS_ToInt32(&r, &two31);
    EXPECT_EQ(r->val, 2147483648.0);
    Val minus(Num(-2147483648.0));
    JS_ToInt32(&r, &minus);
    EXPECT_EQ(r->val, 2147483648.0);
    // parseInt accumulates in 32 bits (node: 4294967297).
    Val big(S("4294967297"));
    // 4294967297 is 2^32 + 1, so what is left after wrapping at 32 bits is 1.
    JS_parseInt(r.v, nullptr, nullptr, 1, &big.v);
    EXPECT_EQ(r->val, 1.0);
    // typeof of a script array is "[[unknown]]" (node: "object").
    RValue arr;
    // The array pointer can stay null because the type name is chosen from the kind alone.
    arr.pArray = nullptr;
    arr.flags = 0;
    arr.kind = VALUE_ARRAY;
    EXPECT_STREQ(JS_TypeOf(&arr), "[[unknown]]");
    // Strict equality counts bools as numbers: 1 === true (node: false).
    Val one(Num(1));
    Val t(B(true));
    EXPECT_TRUE(JS_StrictEquals(&one, &t));
    Val i5(I32(5));
    Val l5(I64(5));
    EXPECT_TRUE(JS_StrictEquals(&i5, &l5));
    // Plain form up to 20 places past the digits (node: "1.2e+21").
    char buf[64];
    // 1.2e21 is the digits 12 followed by exactly 20 zeros, the last case still written plainly.
    // The next value has 17 digits and needs only 14 zeros, though its exponent is larger.
    JS_NumberToText(1.2e21, buf);
    EXPECT_STREQ(buf, "1200000000000000000000");
    JS_NumberToText(1.2345678901234567e30, buf);
    EXPECT_STREQ(buf, "1234567890123456700000000000000");
    // Signed and prefixed texts go to strtod (node: NaN).
    Val hex(S("-0x10"));
    JS_ToNumber(&r, &hex);
    EXPECT_EQ(r->val, -16.0);
    Val inf(S("+inf"));
    JS_ToNumber(&r, &inf);
    EXPECT_EQ(r->val, kInf);
    // Format characters count as white space (node: NaN for a zero-width space).
    Val zw(S("\xe2\x80\x8b" "5"));
    JS_ToNumber(&r, &zw);
    EXPECT_EQ(r->val, 5.0);
    // parseFloat of an overflowing text is NaN (node: Infinity).
    Val huge(S("1e999"));
    JS_parseFloat(r.v, nullptr, nullptr, 1, &huge.v);
    EXPECT_TRUE(std::isnan(r->val));
    // Strings order by code point (node: by UTF-16 unit, which puts U+1F600 first).
    Val halfwidth(S("\xef\xbd\xa1"));
    Val emoji(S("\xf0\x9f\x98\x80"));
    // The first text is U+FF61. In UTF-16 the emoji begins with the surrogate D83D, which is below
    // FF61, but as a code point 1F600 is above it. UTF-8 bytes sort the same way as code points.
    EXPECT_TRUE(JS_CompareKind(7, &halfwidth.v, &emoji.v));
}

namespace {
// Serves as a valueOf whose answer is not a primitive, which forces the conversion to go on to
// toString. The old result is freed before it is overwritten.
void ReturnsObject(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    FreeValue(&result);
    result = valuetest::Obj(JS_NewPlainObject());
}
// Answers with the text "7" rather than the number, so the caller still has to turn a string into
// a number.
void ReturnsSeven(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    FreeValue(&result);
    InitValueString(&result, "7");
}
} // namespace

TEST_F(JSTest, ObjectConvertsThroughValueOfThenToString)
{
    BRObjectBase* o = JS_NewPlainObject();
    PushGCRoot(o);
    Val f1(valuetest::Obj(MakeNativeFunctionObject(ReturnsObject, 0, false)));
    Val f2(valuetest::Obj(MakeNativeFunctionObject(ReturnsSeven, 0, false)));
    // The attributes of a property travel in the flags of the value being defined, so they are set
    // before the two definitions.
    f1.v.flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
    f2.v.flags = f1.v.flags;
    ASSERT_EQ(JS_DefineOwnProperty(o, "valueOf", &f1.v, false), 1);
    ASSERT_EQ(JS_DefineOwnProperty(o, "toString", &f2.v, false), 1);
    Val ov(valuetest::Obj(o));
    Val r;
    // valueOf returns an object and is passed over, toString returns "7", and that text becomes 7.
    ASSERT_EQ(JS_ToNumber(&r, &ov), JS_OK);
    EXPECT_EQ(r->val, 7.0);
    // == against a number goes through the same conversion.
    Val seven(Num(7));
    EXPECT_TRUE(JS_CompareKind(12, &ov.v, &seven.v));
    // No callable method at all: the conversion fails and == throws a TypeError.
    BRObjectBase* bare = JS_NewPlainObject();
    PushGCRoot(bare);
    Val bv(valuetest::Obj(bare));
    EXPECT_EQ(JS_ToNumber(&r, &bv), JS_FAIL);
    try {
        JS_CompareKind(12, &bv.v, &seven.v);
        ADD_FAILURE() << "no TypeError";
    } catch (const BRQVLException& e) {
        // Outside script-object mode a TypeError is a plain run-time error.
        EXPECT_NE(std::string(e.message).find("Failed to convert left-hand-side of == to a primitive."),
                  std::string::npos)
            << e.message;
    }
}

TEST_F(JSTest, ArithmeticInstructionsMatchNode)
{
    // Indexed by Op. The two right shifts share one opcode and are told apart by a bit in the
    // instruction word.
    const uint8_t opcodes[] = {vm::OP_ADD, vm::OP_SUB, vm::OP_MUL, vm::OP_DIV, vm::OP_MOD, vm::OP_AND,
                               vm::OP_OR,  vm::OP_XOR, vm::OP_SHL, vm::OP_SHR, vm::OP_SHR};
    for (const ArithCase& c : kArithCases) {
        // Stack: the right operand on top, the left one below it.
        alignas(16) uint8_t stack[32];
        const RValue a = c.a();
        const RValue b = c.b();
        memcpy(stack, &b, 16);
        memcpy(stack + 16, &a, 16);
        // The value 256 is the operand the expression compiler writes after add.v.v. An unsigned
        // shift adds 0x8000, which makes the low part 0x8100.
        const uint32_t low = (1u << 8) | (c.op == Op::USHR ? 0x8000u : 0u);
        const uint32_t w = vm::MakeWord(opcodes[int(c.op)], vm::T_VAR, vm::T_VAR, low);
        uint8_t* out = static_cast<uint8_t*>(JS_DoBinary(w, stack, nullptr, nullptr));
        // The stack grows downwards: two cells are taken and one is put back, so the new top is
        // where the left operand was.
        ASSERT_EQ(out, stack + 16) << c.label;
        Val r;
        memcpy(&r.v, out, 16);
        if (c.text) {
            ASSERT_EQ(r->Kind(), uint32_t(VALUE_STRING)) << c.label;
            EXPECT_STREQ(valuetest::Text(r.v), c.text) << c.label;
        } else {
            ASSERT_EQ(r->Kind(), uint32_t(VALUE_REAL)) << c.label;
            EXPECT_TRUE(SameNumber(c.number, r->val)) << c.label;
        }
    }
}

TEST_F(JSTest, UnaryAndConversionInstructions)
{
    // The mode picks the operator within an opcode: for OP_NEG 1 is minus and 2 is plus, for
    // OP_NOT 1 is ! and 2 is ~, for OP_CONV 1 gives a bool and 2 a number.
    const struct {
        uint8_t op;
        uint32_t mode;
        RValue (*make)();
        double expected;  // the number, or the bool for 4-byte answers
        bool isBool;
    } cases[] = {
        {vm::OP_NEG, 1, [] { return S("3"); }, -3.0, false},   // -"3"
        {vm::OP_NEG, 2, [] { return S(""); }, 0.0, false},     // +""
        {vm::OP_NEG, 1, [] { return U(); }, kNaN, false},      // -undefined
        {vm::OP_NOT, 2, [] { return Num(5); }, -6.0, false},   // ~5
        {vm::OP_NOT, 1, [] { return S(""); }, 1.0, true},      // !""
        {vm::OP_NOT, 1, [] { return Num(kNaN); }, 1.0, true},  // !NaN
        {vm::OP_CONV, 2, [] { return S(" 12 "); }, 12.0, false},
        {vm::OP_CONV, 1, [] { return S("0"); }, 1.0, true},    // Boolean("0")
    };
    for (const auto& c : cases) {
        alignas(16) uint8_t stack[16];
        const RValue v = c.make();
        memcpy(stack, &v, 16);
        const uint32_t w = vm::MakeWord(c.op, vm::T_VAR, vm::T_VAR, c.mode << 8);
        uint8_t* out = static_cast<uint8_t*>(c.op == vm::OP_CONV ? JS_DoConv(w, stack, nullptr, nullptr)
                                                                 : JS_DoUnary(w, stack, nullptr, nullptr));
        if (c.isBool) {
            // A bool answer takes 4 bytes instead of 16, so the top moves up by 12. A number
            // answer is a whole cell and replaces the operand in place.
            ASSERT_EQ(out, stack + 12);
            int32_t b;
            memcpy(&b, out, 4);
            EXPECT_EQ(b, int32_t(c.expected));
        } else {
            ASSERT_EQ(out, stack);
            RValue r;
            memcpy(&r, out, 16);
            EXPECT_TRUE(SameNumber(c.expected, r.val));
        }
    }
    // An unset operand is a ReferenceError, as a plain error outside the mode too.
    alignas(16) uint8_t stack[32];
    RValue unset;
    SetUnset(&unset);
    RValue one = Num(1);
    memcpy(stack, &one, 16);
    memcpy(stack + 16, &unset, 16);
    // The unset value is the left operand, so this evaluates unset - 1.
    EXPECT_THROW(JS_DoBinary(vm::MakeWord(vm::OP_SUB, vm::T_VAR, vm::T_VAR, 1u << 8), stack, nullptr, nullptr),
                 BRQVLException);
}
