// Math, Boolean, Number and the Error family as tables of cases (standard
// results from node, the deliberate differences marked).
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "Javascript/JS_Operators.h"

using namespace jstest;

namespace {
// Wraps a raw object pointer as an RValue for use as an argument or this value.
RValue Obj(BRObjectBase* o) { return valuetest::Obj(o); }
} // namespace

// Runs the Math functions on their edge cases. One NaN among the arguments decides max wherever it
// stands, text arguments are converted to numbers, and a missing argument counts as NaN for pow
// and abs.
TEST_F(JSLibraryTest, MathMatchesNode)
{
    // pow(1, Infinity) is NaN in JavaScript, whereas the C library's pow gives 1, so a bare call
    // to it would fail that row. A negative base with a fractional exponent has no real result
    // here, and -0 to an odd negative power keeps its sign.
    const struct {
        const char* fn;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {"max", {}, "-Infinity"},
        {"min", {}, "Infinity"},
        {"max", {Num(1), Num(kNaN), Num(3)}, "NaN"},
        {"max", {Num(1), S("7"), Num(3)}, "7"},
        {"min", {Num(2), Num(-1)}, "-1"},
        {"pow", {Num(1), Num(kInf)}, "NaN"},
        {"pow", {Num(-1), Num(kNaN)}, "NaN"},
        {"pow", {Num(kNaN), Num(0)}, "1"},
        {"pow", {Num(-8), Num(1.0 / 3)}, "NaN"},
        {"pow", {Num(-0.0), Num(-3)}, "-Infinity"},
        {"pow", {Num(2), Num(10)}, "1024"},
        {"pow", {Num(2)}, "NaN"},
        {"round", {Num(2.5)}, "2"},  // ties to even (deliberate)
        {"round", {Num(3.5)}, "4"},
        {"round", {Num(-2.5)}, "-2"},
        {"round", {Num(kNaN)}, "NaN"},
        {"abs", {}, "NaN"},
        {"abs", {Num(-3)}, "3"},
        {"floor", {Num(-1.5)}, "-2"},
        {"ceil", {Num(1.2)}, "2"},
        {"sqrt", {Num(-1)}, "NaN"},
        {"atan2", {Num(1), Num(1)}, "0.7853981633974483"},
        {"exp", {Num(1)}, "2.718281828459045"},
    };
    for (const auto& c : cases) EXPECT_EQ(CallText(std::string("Math.") + c.fn, U(), c.args), c.expected) << c.fn;
    for (int i = 0; i < 100; ++i) {
        RValue r = Call("Math.random", U());
        // The range is half open: 0 may occur, 1 may not.
        EXPECT_TRUE(r.val >= 0 && r.val < 1);
    }
    EXPECT_EQ(At("Math.PI").val, 3.141592653589793);
    Val len;
    JS_GetProperty(At("Math.pow").pObj, &len.v, "length");
    // Native functions need not report their parameter count here; standard JavaScript gives 2 for
    // pow.
    EXPECT_EQ(len->val, 0.0);
}

// Checks number formatting, the conversions by plain call and the errors for a wrong receiver.
TEST_F(JSLibraryTest, NumberAndBooleanMatchNode)
{
    // The fraction is converted digit by digit in the radix: 0.5 is "0.1" in radix 2. 1.005 is
    // stored slightly below its decimal value, so two digits give "1.00", and the tie 2.5 rounds
    // to the even 2. From 1e21 on toFixed gives the exponent form.
    const struct {
        double self;
        const char* method;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {255, "toString", {Num(16)}, "ff"},
        {-255, "toString", {Num(16)}, "-ff"},
        {0.5, "toString", {Num(2)}, "0.1"},
        {-0.5, "toString", {Num(2)}, "-0.1"},
        {0.1, "toString", {Num(10)}, "0.1"},
        {kNaN, "toString", {Num(2)}, "NaN"},
        {kInf, "toString", {Num(2)}, "Infinity"},
        {1, "toString", {Num(1)}, "throws RangeError: Number.prototype.toString radix must be between 2 and 36 inclusive."},
        {1, "toString", {Num(37)}, "throws RangeError: Number.prototype.toString radix must be between 2 and 36 inclusive."},
        {1.005, "toFixed", {Num(2)}, "1.00"},
        {2.5, "toFixed", {Num(0)}, "2"},
        {1e21, "toFixed", {Num(2)}, "1e+21"},
        {-1e21, "toFixed", {Num(2)}, "-1e+21"},
        {1, "toFixed", {Num(21)}, "throws RangeError: Number.prototype.toFixed fraction digits should be >= 1 and <= 20"},
        {123.456, "toExponential", {}, "1.23456e+02"},  // five digits by default (deliberate)
        {kInf, "toExponential", {Num(2)}, "Infinity"},
        {5, "toPrecision", {Num(3)}, "5.00"},
        {1.5, "toPrecision", {Num(4)}, "1.5"},  // deliberate: the %g text already holds a point
        {-5, "toPrecision", {Num(3)}, "-5.0"},
        {5, "toPrecision", {Num(0)}, "throws RangeError: Number.prototype.toPrecision fraction digits should be > 1 and <= 20"},
        {5, "valueOf", {}, "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallText(std::string("Number.prototype.") + c.method, Num(c.self), c.args), c.expected)
            << c.method << " " << c.self;
    // One third in radix 3 is exact; a fraction whose digits never end stops.
    const std::string third = CallText("Number.prototype.toString", Num(0.1), {Num(3)});
    // 0.1 in radix 3 repeats the digits 0022: multiplying by 3 gives 0.3, 0.9, 2.7 and 2.1, and
    // then 0.1 is left over again.
    EXPECT_EQ(third.substr(0, 6), "0.0022");
    // Bounds the text, since the digit loop needs a stop of its own when the remainder does not
    // reach zero quickly.
    EXPECT_LE(third.size(), 1200u);
    EXPECT_EQ(CallText("Number.prototype.toString", Obj(JS_NewPlainObject()), {}),
              "throws TypeError: Cannot use Number.prototype.toString on an object which is not of type Number.");
    EXPECT_EQ(CallText("Number", U(), {S("12")}), "12");
    // No argument gives 0, unlike an explicit undefined, which standard JavaScript turns into NaN.
    EXPECT_EQ(CallText("Number", U(), {}), "0");
    // The smallest positive subnormal double, 2 to the power -1074, not the smallest normal one.
    EXPECT_EQ(At("Number.MIN_VALUE").val, 4.9406564584124654e-324);
    EXPECT_EQ(CallText("Boolean", U(), {}), "false");
    EXPECT_EQ(CallText("Boolean", U(), {S("")}), "false");
    EXPECT_EQ(CallText("Boolean", U(), {Obj(JS_NewPlainObject())}), "true");
    EXPECT_EQ(CallText("Boolean.prototype.toString", B(true)), "true");
    // valueOf does not convert its receiver: a number is refused, although Boolean(1) would accept
    // it.
    EXPECT_EQ(CallText("Boolean.prototype.valueOf", Num(1)), "throws TypeError: Boolean.valueOf : object is not a Boolean");
}

// Checks how errors print and then takes a TypeError thrown by the library apart. Calling Error
// without new also makes an error object.
TEST_F(JSLibraryTest, ErrorObjects)
{
    EXPECT_EQ(CallText("Error.prototype.toString", Call("Error", U(), {S("bad")})), "Error: bad");
    // With an empty message the name stands alone, without the colon.
    EXPECT_EQ(CallText("Error.prototype.toString", Call("Error", U(), {})), "Error");
    EXPECT_EQ(CallText("Error.prototype.toString", Call("RangeError", U(), {Num(42)})), "RangeError: 42");
    EXPECT_EQ(CallText("Error.prototype.toString", At("Error.prototype")), "throws TypeError: NoMessage");
    Val made;
    JS_Construct(&made.v, At("TypeError").pObj, 0, nullptr);
    // The class name is the same for the whole family; what tells a TypeError from an Error is its
    // prototype.
    EXPECT_STREQ(made->pObj->m_className, "Error");
    // A library TypeError: kind, message, call stack, prototype chain.
    const std::string thrown = Thrown([&] { Call("Array.prototype.map", Call("Array", U(), {}), {}); });
    // The callback is checked before any element is visited, so even an empty array throws.
    EXPECT_EQ(thrown, "TypeError: Could not call comparison function from Array.prototype.map");
    Val e;
    try {
        g_ErrorsSuppressed = true;
        Call("Array.prototype.map", Call("Array", U(), {}), {});
    } catch (const BRQVLException& x) {
        // The thrown value is kept beyond the catch block, so that the object can be examined
        // after the error state is cleared.
        e.v = x.value;
    }
    // The switch, the flag and the pending exception are global. They are reset before the checks
    // below, which call the library again and would otherwise run in the state the throw left
    // behind.
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
    JS_ClearPendingException();
    ASSERT_EQ(e->Kind(), uint32_t(VALUE_OBJECT));
    BRObjectBase* err = e->pObj;
    EXPECT_EQ(err->m_prototype, At("TypeError.prototype").pObj);
    EXPECT_EQ(err->m_prototype->m_prototype, At("Error.prototype").pObj);
    // Third step of the chain: TypeError.prototype, then Error.prototype, then the common object
    // prototype.
    EXPECT_EQ(err->m_prototype->m_prototype->m_prototype, g_JSObjectPrototype);
    RValue stack;
    GetPropertyByName(err, &stack, "callstack");
    EXPECT_EQ(stack.Kind(), uint32_t(VALUE_STRING));
    RValue errorCtor = At("Error");
    // The object was not made by Error itself; the test succeeds because Error.prototype lies
    // further up its chain.
    EXPECT_TRUE(JS_InstanceOf(&e.v, &errorCtor));
}
