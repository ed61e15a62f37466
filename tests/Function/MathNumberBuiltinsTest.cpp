// The number, random and epsilon built-ins called in-process: expected values
// from Python's math module (single precision where cos works in it), the
// rounding edges, values beyond the int64 range, the exact error texts and the
// seed rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_NumberKernel.h"
#include "Code/VM_Exec.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Geometry_Builtins.h"
#include "Function/Math_Number_Builtins.h"
#include "Support/Random.h"

using namespace valuetest;

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

// A string in value holds its own reference, so a test that receives one must free it; reals need
// no release.
struct Outcome {
    RValue value;
    std::string error;  // empty when none was raised
};

// Runs one built-in with no self or other instance and turns a raised exception into text. The
// result starts as undefined, so a body that raises before writing leaves a defined value behind.
// The exception is caught here, which lets the cleanup below run on both paths and lets one test
// go through many failing calls.
Outcome Call(Builtin fn, std::vector<RValue> args)
{
    Outcome o;
    SetUndefined(&o.value);
    g_CurrentBuiltinName = "f";
    try {
        fn(o.value, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const BRQVLException& e) {
        // Copied into the outcome while the exception object is still alive.
        o.error = e.message;
    }
    g_CurrentBuiltinName = "";
    ResetScratchArea();
    // Only string arguments are released, and this happens before the caller looks at the result.
    // A built-in that returns one of its string arguments must therefore have taken a reference of
    // its own.
    for (RValue& a : args)
        if (a.Kind() == VALUE_STRING) FreeValue(&a);
    return o;
}

// Wraps plain doubles as real arguments and insists on a real result without an error. The setters
// are called through it too, so they must also leave a real behind. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value; after a failure the val field is still
// returned and the test goes on.
double Num(Builtin fn, std::vector<double> args)
{
    std::vector<RValue> values;
    for (double d : args) values.push_back(Real(d));
    const Outcome o = Call(fn, values);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.value.Kind(), VALUE_REAL);
    return o.value.val;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double nearest to pi is slightly below it, so its sine is about 1.2e-16 and becomes exactly
// 0 only through epsilon snapping.
constexpr double kPi = 3.141592653589793;

// Restores the process-wide epsilon after each test.
class MathNumber : public testing::Test {
protected:
    // The epsilon is a global that outlives a test; one left at 0.2 would change snapping and the
    // arcsin range for whatever runs next.
    void TearDown() override { g_CompareEpsilon = 0.00001; }
};

struct Case {
    Builtin fn;
    const char* name;
    std::vector<double> args;
    double expected;  // compared bit for bit (zero's sign included); NaN matches NaN
};

TEST_F(MathNumber, ResultsMatchTheIndependentValues)
{
    // Some rows worked out: 1.000001 passes 1 by 0.000001, less than the epsilon of 0.00001, so
    // arcsin treats it as 1. The median of 4, 1, 3, 2 sorts to 1, 2, 3, 4 and takes the third, 3.
    // Clamping 5 to low 10 and high 0 gives 0, so the high bound has the last word. Rounding -0.5
    // gives +0.0, since an integer has no negative zero, while 1e19 does not fit an int64 and must
    // come back unchanged.
    const Case cases[] = {
        {F_Sin, "sin(pi) snaps", {kPi}, 0.0},
        {F_DSin, "dsin(180) snaps", {180}, 0.0},
        {F_Cos, "cos(pi/2) snaps", {kPi / 2}, 0.0},
        {F_Cos, "cos single precision", {1}, 0.5403022766113281},
        {F_Sin, "sin double", {1}, 0.8414709848078965},
        {F_Tan, "tan", {1}, 1.5574077246549023},
        {F_DCos, "dcos double", {57.29577951308232}, 0.5403023058681398},
        {F_ArcSin, "arcsin over 1 within epsilon", {1.000001}, kPi / 2},
        {F_ArcCos, "arccos", {0.5}, 1.0471975511965979},
        {F_DArcCos, "darccos(-1)", {-1}, 180.0},
        {F_DArcTan, "darctan", {1}, 45.0},
        {F_DArcTan2, "darctan2 (y, x)", {1, -1}, 135.0},
        {F_ArcTan2, "arctan2 snaps", {1e-9, 1}, 0.0},
        {F_DegToRad, "degtorad", {30}, 0.5235987755982988},
        {F_Round, "round half to even down", {2.5}, 2.0},
        {F_Round, "round half to even up", {3.5}, 4.0},
        {F_Round, "round -0.5 through an integer", {-0.5}, 0.0},
        {F_Round, "round beyond 2^63", {1e19}, 1e19},
        {F_Round, "round below -2^63", {-1e300}, -1e300},
        {F_Round, "round infinity", {kInf}, kInf},
        {F_Round, "round NaN", {kNaN}, kNaN},
        {F_Sign, "sign NaN", {kNaN}, -1.0},
        {F_Sign, "sign -0", {-0.0}, 0.0},
        {F_Sqrt, "sqrt -0", {-0.0}, -0.0},
        {F_Sqrt, "sqrt", {2}, 1.4142135623730951},
        {F_Frac, "frac keeps the sign", {-2.75}, -0.75},
        {F_Exp, "exp", {1}, 2.718281828459045},
        {F_Log2, "log2", {8}, 3.0},
        {F_Log10, "log10", {1000}, 3.0},
        {F_LogN, "logn(base, x)", {2, 8}, 3.0},
        {F_Power, "power", {2, 0.5}, 1.4142135623730951},
        {F_Median, "median even count takes the upper", {4, 1, 3, 2}, 3.0},
        {F_Median, "median odd count", {5, 1, 3}, 3.0},
        {F_Median, "median none", {}, 0.0},
        {F_Mean, "mean", {1, 2, 6}, 3.0},
        {F_Mean, "mean none", {}, 0.0},
        {F_Min, "min none", {}, 0.0},
        {F_Min, "min NaN first stays", {kNaN, 1}, kNaN},
        {F_Max, "max skips NaN", {1, kNaN, 3}, 3.0},
        {F_Clamp, "clamp lo over hi gives hi", {5, 10, 0}, 0.0},
        {F_Clamp, "clamp below", {-1, 0, 10}, 0.0},
        {F_Clamp, "clamp NaN", {kNaN, 0, 10}, kNaN},
        {F_Lerp, "lerp", {1.5, 4, 0.3}, 2.25},
    };
    for (const Case& c : cases) {
        const double got = Num(c.fn, c.args);
        // NaN is unequal even to itself, so these rows need a test of their own.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << c.name << ": " << got;
        } else {
            // 0.0 == -0.0 holds, so the sign is compared separately; without it the sqrt -0 and
            // sign -0 rows could not tell the zeros apart.
            EXPECT_EQ(std::signbit(got), std::signbit(c.expected)) << c.name;
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
    // Single precision shows in the eighth significant digit.
    EXPECT_NE(Num(F_Cos, {1}), std::cos(1.0));
}

TEST_F(MathNumber, OutOfDomainArgumentsRaiseTheirTexts)
{
    // The arcsine arguments lie beyond the epsilon margin: -1.001 passes -1 by 0.001, against a
    // tolerance of 0.00001. The degree variants raise the text of the radian function, and NaN
    // counts as out of domain for sqrt and arccos.
    const struct {
        Builtin fn;
        double arg;
        const char* error;
    } cases[] = {
        {F_Sqrt, -1, "Cannot apply sqrt to negative number."},
        {F_Sqrt, kNaN, "Cannot apply sqrt to negative number."},
        {F_ArcSin, 1.1, "Error in function arcsin()."},
        {F_DArcSin, -1.001, "Error in function arcsin()."},
        {F_ArcCos, kNaN, "Error in function arccos()."},
        {F_DArcCos, 2, "Error in function arccos()."},
    };
    for (const auto& c : cases) {
        const Outcome o = Call(c.fn, {Real(c.arg)});
        // Searched for as a part of the message, so text around it is allowed; an empty message
        // fails.
        EXPECT_NE(o.error.find(c.error), std::string::npos) << c.error << " / " << o.error;
    }
    // Here only the presence of an error matters, not its wording.
    EXPECT_NE(Call(F_Abs, {Undef()}).error, "");
}

TEST_F(MathNumber, MinAndMaxReturnTheWinningArgumentItself)
{
    // The string is compared by its numeric value, 3 against 2, but the winner comes back with its
    // original kind, not converted to a real.
    Outcome lo = Call(F_Min, {Str("3"), Real(2)});
    EXPECT_EQ(lo.value.Kind(), VALUE_REAL);
    EXPECT_EQ(lo.value.val, 2.0);
    Outcome hi = Call(F_Max, {Str("3"), Real(2)});
    // Fatal on mismatch, because the next lines read and free the value as a string.
    ASSERT_EQ(hi.value.Kind(), VALUE_STRING);
    EXPECT_STREQ(Text(hi.value), "3");
    FreeValue(&hi.value);
    // Ties keep the earlier argument.
    Outcome tie = Call(F_Max, {Real(3), Str("3")});
    // Both arguments equal 3, so the kind is what tells them apart: a string here would mean the
    // later one had replaced the first.
    EXPECT_EQ(tie.value.Kind(), VALUE_REAL);
}

TEST_F(MathNumber, EpsilonSetsSnappingAndComparisonTolerance)
{
    EXPECT_EQ(Num(F_MathGetEpsilon, {}), 0.00001);
    Num(F_MathSetEpsilon, {0.1});
    // sin(0.05) is about 0.04998, below the new epsilon of 0.1, so it snaps to zero.
    EXPECT_EQ(Num(F_Sin, {0.05}), 0.0);
    EXPECT_EQ(g_CompareEpsilon, 0.1);
    // Values of 1 and above, negative ones and NaN leave the previous setting of 0.1 in place.
    for (double ignored : {2.0, -1.0, 1.0, kNaN}) {
        Num(F_MathSetEpsilon, {ignored});
        EXPECT_EQ(Num(F_MathGetEpsilon, {}), 0.1) << ignored;
    }
    // Zero is accepted, but reads back as the small positive 1e-11 instead of 0.
    Num(F_MathSetEpsilon, {0});
    EXPECT_EQ(Num(F_MathGetEpsilon, {}), 1e-11);
    // A wider epsilon widens the arcsin range too.
    Num(F_MathSetEpsilon, {0.2});
    // 1.1 passes 1 by 0.1, within the 0.2 tolerance, so it is taken as 1, whose arcsine is 90
    // degrees.
    EXPECT_EQ(Num(F_DArcSin, {1.1}), 90.0);
}

TEST_F(MathNumber, SeedsReproduceAndAreReadAsUnsigned)
{
    // -1 wraps to 2^32 - 1, which is 4294967295.
    Num(F_RandomSetSeed, {-1});
    EXPECT_EQ(Num(F_RandomGetSeed, {}), 4294967295.0);
    Num(F_RandomSetSeed, {1e10});  // wraps as a 32-bit unsigned
    const double seed = Num(F_RandomGetSeed, {});
    // 1e10 less twice 2^32 is 1410065408. The cast goes through int64_t because converting an
    // out-of-range double straight to uint32_t is undefined.
    EXPECT_EQ(seed, static_cast<double>(static_cast<uint32_t>(static_cast<int64_t>(1e10))));

    Num(F_RandomSetSeed, {12345});
    std::vector<double> first;
    for (int i = 0; i < 5; ++i) first.push_back(Num(F_Random, {10}));
    Num(F_RandomSetSeed, {12345});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Num(F_Random, {10}), first[static_cast<size_t>(i)]);

    // random(n) is n times the next word over 2^32; random(0) still advances.
    SeedRandom(7);
    // The two declarators are evaluated left to right, so w0 is the first word after the seed and
    // w1 the second.
    const uint32_t w0 = RandomNext(), w1 = RandomNext();
    SeedRandom(7);
    EXPECT_EQ(Num(F_Random, {0}), 0.0);
    // Matching w1 and not w0 shows that random(0) above used up one word even though its result
    // was 0.
    EXPECT_EQ(Num(F_Random, {3}), w1 * (1.0 / 4294967296.0) * 3);
    (void)w0;

    // irandom draws 63 bits: low word first, then 31 bits of the next.
    SeedRandom(9);
    // The mask drops the top bit of the second word, so the joined number stays below 2^63.
    const uint64_t low = RandomNext(), high = RandomNext() & 0x7FFFFFFFu;
    SeedRandom(9);
    // The upper bound is included, so the remainder is taken by n + 1: 1000004 for an argument of
    // 1000003.
    EXPECT_EQ(Num(F_IRandom, {1000003}), static_cast<double>(((high << 32) | low) % 1000004));

    // randomize returns the seed it has just set, so reading the seed back must give the same
    // number.
    const double r = Num(F_Randomize, {});
    EXPECT_EQ(Num(F_RandomGetSeed, {}), r);
}

TEST_F(MathNumber, IntegerDrawsStayInTheirRangesAtEveryScale)
{
    // Both lo and hi are allowed results. Reversed arguments such as 7, 3 have to give the same
    // range as 3, 7.
    struct Range {
        Builtin fn;
        std::vector<double> args;
        double lo, hi;
    } ranges[] = {
        {F_IRandom, {3}, 0, 3},
        {F_IRandom, {-3}, -3, 0},
        {F_IRandom, {0}, 0, 0},
        {F_IRandom, {-1}, -1, 0},
        {F_IRandom, {2.9}, 0, 2},  // fractions truncate
        {F_IRandomRange, {7, 3}, 3, 7},
        {F_IRandomRange, {-2, -2}, -2, -2},
        {F_RandomRange, {10, 0}, 0, 10},
        {F_RandomRange, {5, 5}, 5, 5},
        {F_Random, {-4}, -4, 0},
    };
    // A fixed seed makes the 400 draws per row repeatable, so whether both ends turn up does not
    // vary between runs.
    SeedRandom(1);
    for (const Range& r : ranges) {
        bool seenLo = false, seenHi = false;
        for (int i = 0; i < 400; ++i) {
            const double v = Num(r.fn, r.args);
            EXPECT_GE(v, r.lo);
            EXPECT_LE(v, r.hi);
            seenLo |= v == r.lo;
            seenHi |= v == r.hi;
        }
        // Only the integer draws must reach both ends; the widest row has five values, 3 to 7. A
        // real-valued draw may never land exactly on a bound.
        if (r.fn != F_RandomRange && r.fn != F_Random) {
            EXPECT_TRUE(seenLo && seenHi) << r.args[0];
        }
    }
    // The int64 limits: no overflow in the span, results inside the range.
    const double big = 9223372036854775807.0;  // reads as INT64_MAX (saturating) or wraps; either stays sound
    for (int i = 0; i < 50; ++i) {
        EXPECT_GE(Num(F_IRandom, {9.2e18}), 0.0);
        EXPECT_LE(Num(F_IRandom, {-9.2e18}), 0.0);
        // The span of 1.84e19 is past INT64_MAX but still fits an unsigned 64-bit integer, so it
        // has to be computed unsigned.
        const double full = Num(F_IRandomRange, {-9.2e18, 9.2e18});
        EXPECT_TRUE(full >= -9.2e18 && full <= 9.2e18) << full;
    }
    // The outcomes go unread, since saturating and wrapping lead to different ranges.
    Call(F_IRandom, {Real(big)});
    Call(F_IRandomRange, {Real(-big), Real(big)});
    // Built by hand as int64 values, because a double cannot hold INT64_MAX exactly.
    RValue minmax[2];
    minmax[0].v64 = INT64_MIN;
    minmax[0].flags = 0;
    minmax[0].kind = VALUE_INT64;
    minmax[1].v64 = INT64_MAX;
    minmax[1].flags = 0;
    minmax[1].kind = VALUE_INT64;
    for (int i = 0; i < 20; ++i) {
        // The full range has 2^64 values, one more than 64 bits can count; a count of span + 1
        // would wrap to 0.
        EXPECT_EQ(Call(F_IRandomRange, {minmax[0], minmax[1]}).error, "");
        EXPECT_LE(Num(F_IRandom, {-9.223372036854775e18}), 0.0);
        // INT64_MIN has no positive counterpart in an int64, so a plain negation would overflow.
        EXPECT_EQ(Call(F_IRandom, {minmax[0]}).error, "");
        // Including the upper bound makes the count INT64_MAX + 1, which does not fit a signed
        // 64-bit integer.
        EXPECT_EQ(Call(F_IRandom, {minmax[1]}).error, "");
    }
}

TEST_F(MathNumber, ChooseReturnsOneOfTheArgumentsOfAnyKind)
{
    EXPECT_EQ(Num(F_Choose, {}), 0.0);
    SeedRandom(3);
    // Indexed by argument position: 0 for 10, 1 for "b", 2 for 30.
    bool seen[3] = {};
    for (int i = 0; i < 200; ++i) {
        Outcome o = Call(F_Choose, {Real(10), Str("b"), Real(30)});
        if (o.value.Kind() == VALUE_STRING) {
            EXPECT_STREQ(Text(o.value), "b");
            seen[1] = true;
            FreeValue(&o.value);
        } else {
            ASSERT_TRUE(o.value.val == 10 || o.value.val == 30) << o.value.val;
            seen[o.value.val == 10 ? 0 : 2] = true;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

// The interpreter calls a kernel in place of the body on real arguments: where
// it answers, the body must give the same bits without an error; where it
// declines, the body raises its error. A kernel's plain function, where it
// has one, gives the kernel's bits. min and max have a kernel per count.
TEST_F(MathNumber, KernelsAnswerAsTheirBodiesOrLeaveTheErrorToThem)
{
    // Both registrations must come before the lookups below, which expect a kernel for every body
    // in the table.
    RegisterNumberKernels();
    RegisterGeometryKernels();
    const struct {
        const char* name;
        Builtin body;
        int32_t argc;
        // Set for min and max, where argc + 1 may be a valid count as well: min of 2 is followed
        // by min of 3. The check for a missing kernel then uses a count above kMaxKernelArgs.
        bool variadic = false;
    } bodies[] = {
        {"abs", F_Abs, 1},       {"floor", F_Floor, 1},     {"ceil", F_Ceil, 1},         {"sign", F_Sign, 1},
        {"sqr", F_Sqr, 1},       {"exp", F_Exp, 1},         {"ln", F_Ln, 1},             {"log2", F_Log2, 1},
        {"log10", F_Log10, 1},   {"sin", F_Sin, 1},         {"cos", F_Cos, 1},           {"tan", F_Tan, 1},
        {"dsin", F_DSin, 1},     {"dcos", F_DCos, 1},       {"dtan", F_DTan, 1},         {"arctan", F_ArcTan, 1},
        {"darctan", F_DArcTan, 1}, {"degtorad", F_DegToRad, 1}, {"radtodeg", F_RadToDeg, 1}, {"round", F_Round, 1},
        {"frac", F_Frac, 1},     {"sqrt", F_Sqrt, 1},       {"darcsin", F_DArcSin, 1},   {"arccos", F_ArcCos, 1},
        {"darccos", F_DArcCos, 1}, {"arctan2", F_ArcTan2, 2}, {"darctan2", F_DArcTan2, 2}, {"power", F_Power, 2},
        {"logn", F_LogN, 2},     {"clamp", F_Clamp, 3},     {"lerp", F_Lerp, 3},
        {"lengthdir_x", F_LengthdirX, 2}, {"lengthdir_y", F_LengthdirY, 2},
        {"point_distance", F_PointDistance, 4}, {"point_direction", F_PointDirection, 4},
        {"min", F_Min, 1, true}, {"min", F_Min, 2, true}, {"min", F_Min, 3, true}, {"min", F_Min, 4, true},
        {"max", F_Max, 1, true}, {"max", F_Max, 2, true}, {"max", F_Max, 3, true}, {"max", F_Max, 4, true},
    };
    // Chosen for the edges: both zeros, halves for rounding, values just inside the epsilon margin
    // around 1, magnitudes beyond int64, infinities and NaN.
    const double values[] = {0.0, -0.0, 0.5, -0.75, 1.0, 1.000001, -1.000001, 2.5, -3.5, 90.0, 1e19, -1e300, kInf, -kInf, kNaN};
    for (const auto& b : bodies) {
        SCOPED_TRACE(testing::Message() << b.name << " of " << b.argc);
        const NumberKernel kernel = NumberKernelOf(b.body, b.argc);
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(NumberKernelOf(b.body, b.variadic ? kMaxKernelArgs + 1 : b.argc + 1), nullptr);
        const NumberFunction1 f1 = b.argc == 1 ? NumberFunction1Of(b.body) : nullptr;
        const NumberFunction2 f2 = b.argc == 2 ? NumberFunction2Of(b.body) : nullptr;
        const size_t n = std::size(values);
        // Counts the argument combinations, 15 to the power of argc: 15 for one argument and 50625
        // for four.
        size_t total = 1;
        for (int32_t i = 0; i < b.argc; ++i) total *= n;
        for (size_t pick = 0; pick < total; ++pick) {
            double x[4];
            std::vector<RValue> args;
            // Reads pick as a base-15 number, lowest digit first. With two arguments, pick 17
            // gives digits 2 and 1, so x[0] is 0.5 and x[1] is -0.0.
            for (size_t i = 0, rest = pick; i < size_t(b.argc); ++i, rest /= n) {
                x[i] = values[rest % n];
                args.push_back(Real(x[i]));
            }
            SCOPED_TRACE(testing::Message() << x[0] << " " << (b.argc > 1 ? x[1] : 0) << " " << (b.argc > 2 ? x[2] : 0)
                                            << " " << (b.argc > 3 ? x[3] : 0));
            double r = 0;
            const bool answered = kernel(x, &r);
            if (f1 || f2) {
                // A plain function has no way to decline, so a kernel that has one must answer for
                // all inputs.
                ASSERT_TRUE(answered);
                const double direct = f1 ? f1(x[0]) : f2(x[0], x[1]);
                // Compared as raw bytes, which covers NaN and the sign of zero in one check.
                EXPECT_EQ(std::memcmp(&direct, &r, sizeof r), 0) << direct << " against " << r;
            }
            const Outcome o = Call(b.body, args);
            if (!answered) {
                // The kernel reports a refusal only by returning false; the error itself has to
                // come from the body.
                EXPECT_NE(o.error, "");
                continue;
            }
            ASSERT_EQ(o.error, "");
            ASSERT_EQ(o.value.Kind(), VALUE_REAL);
            // Against the body, any NaN matches any other; its sign and payload are not compared.
            if (std::isnan(r)) {
                EXPECT_TRUE(std::isnan(o.value.val));
            } else {
                EXPECT_EQ(std::signbit(r), std::signbit(o.value.val));
                EXPECT_EQ(r, o.value.val);
            }
        }
    }
}

} // namespace
