// Random numbers from the process-wide generator, the number built-ins in
// double precision (cos in single precision) and the math epsilon, which is
// the interpreter's own comparison tolerance.
#include "Function/Math_Number_Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_NumberKernel.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Support/Linux/Timing.h"
#include "Support/Random.h"

namespace {
// Implements the random and numeric built-ins, which set result to 0 before they read arguments,
// so an early return leaves a number behind. Many come in two forms: a kernel over plain doubles,
// and a body that reads script values and raises errors. RegisterNumberKernels pairs the two by
// argument count, and a kernel that returns false leaves the case to the body. The random
// functions share one generator, so the number and order of draws affect later results.
// g_CompareEpsilon feeds SnapTrig and InDomain, so setting it also changes trigonometric results.
constexpr double kRadiansPerHalfTurn = 3.141592653589793;

// Hands argc on with the index; loops that already stay below argc call the shorter
// BRGetReal(args, i).
double NumberArg(RValue* args, int32_t argc, int32_t i) { return BRGetReal(args, argc, i); }

// Two words: the first the low 32 bits, the second the high 31; never negative.
uint64_t Random63()
{
    // Two separate statements fix the order of the draws; inside one expression the order would be
    // unspecified and a seed could give other numbers.
    const uint64_t low = RandomNext();
    const uint64_t high = RandomNext() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

// Turns rounding residue into an exact zero: with an epsilon of 1e-11, sin of pi comes out near
// 1.2e-16 and becomes 0. NaN fails the comparison and passes through.
double SnapTrig(double r) { return std::fabs(r) < g_CompareEpsilon ? 0.0 : r; }
double DegreesToRadians(double x) { return x * kRadiansPerHalfTurn / 180.0; }
double RadiansToDegrees(double x) { return x * 180.0 / kRadiansPerHalfTurn; }

// The range check of the inverse sine and cosine; NaN fails. Clamps a passing x.
bool InDomain(double& x)
{
    const double e = g_CompareEpsilon;
    // Written as a negated range test because NaN makes both comparisons false and so is rejected.
    if (!(x >= -1.0 - e && x <= 1.0 + e)) return false;
    // With an epsilon of 1e-11, an x of 1 + 5e-12 is accepted and becomes 1, where asin would
    // otherwise return NaN.
    x = std::clamp(x, -1.0, 1.0);
    return true;
}

// The form for bodies: it raises the error, whereas kernels call InDomain and just return false.
bool InverseDomain(double& x, const char* error)
{
    if (InDomain(x)) return true;
    RaiseErrorText(error);
    return false;
}

// The index of the argument whose number wins by better(v, m); ties and NaN
// keep the earlier one.
template <typename Better>
void PickArgument(RValue& result, int32_t argc, RValue* args, Better better)
{
    SetReal(&result, 0.0);
    if (argc <= 0) return;
    int32_t chosen = 0;
    double m = BRGetReal(args, 0);
    for (int32_t i = 1; i < argc; ++i) {
        const double v = BRGetReal(args, i);
        // With max(2, 5, 5) index 1 is chosen and the second 5 does not replace it. A NaN in first
        // place stays, as no comparison with it holds; a later NaN is passed over.
        if (better(v, m)) {
            chosen = i;
            m = v;
        }
    }
    // Assigns the chosen argument itself, not the double m, so the result is the script value that
    // was passed in.
    AssignValue(&result, &args[chosen]);
}

int CompareMedianReals(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    // Compares rather than subtracts, since a difference such as 0.3 would become 0 when converted
    // to int.
    if (x == y) return 0;
    return x < y ? -1 : 1;
}
} // namespace

void F_Random(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // The draw comes before the argument is read, so a bad argument still
    // advances the generator.
    const double r = RandomReal(1.0);
    // A negative argument turns the range round and gives results of its own sign or zero.
    SetReal(&result, NumberArg(args, argc, 0) * r);
}

void F_RandomRange(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // Both bounds are read before the draw, the reverse of F_Random.
    const double a = NumberArg(args, argc, 0), b = NumberArg(args, argc, 1);
    const double r = RandomReal(1.0);
    // The bounds may come in either order: for 10 and 4 the width is 6, and a draw of 0.5 gives 4
    // + 3 = 7.
    const double width = a < b ? b - a : a - b;
    SetReal(&result, std::min(a, b) + r * width);
}

void F_IRandom(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const int64_t n = BRGetInt64(args, argc, 0);
    // |n| + 1 in unsigned arithmetic: at the int64 limits it exceeds int64.
    const bool negative = n < 0;
    // For n = -5 the span is 6, so v is 0 to 5 and the result 0 down to -5, both ends included.
    // The span is at least 1, so the modulo below cannot divide by zero.
    const uint64_t span = (negative ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n)) + 1u;
    // Takes two words from the generator even when n is 0 and the answer is certain.
    const uint64_t v = Random63() % span;
    // v < 2^63, so its negation fits.
    const int64_t r = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // The result is a double, so integers beyond 2^53 may be rounded.
    SetReal(&result, static_cast<double>(r));
}

void F_IRandomRange(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const int64_t a = BRGetInt64(args, argc, 0), b = BRGetInt64(args, argc, 1);
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    // The width wraps to 0 only for the full int64 range, where every draw fits.
    const uint64_t width = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1u;
    const uint64_t v = Random63();
    // The test for 0 also keeps the modulo from dividing by zero.
    const uint64_t offset = width == 0 ? v : v % width;
    // The sum is formed in unsigned arithmetic, where wrapping is defined, and then read back as
    // signed; a signed sum could overflow for a wide range.
    SetReal(&result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset)));
}

void F_RandomSetSeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // BRGetUint32 is called without argc, so the missing argument has to be caught here. The
    // generator then keeps its present state.
    if (argc < 1) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
        return;
    }
    SeedRandom(BRGetUint32(args, 0));
}

void F_RandomGetSeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, static_cast<double>(RandomLastSeed()));
}

void F_Randomize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Returns the value that SeedRandomFromClock hands back, so a script can note it.
    SetReal(&result, static_cast<double>(SeedRandomFromClock(Timing_Time() + Timing_StartTime())));
}

// Each number built-in is its kernel (Code_NumberKernel.h), which the
// interpreter may call directly on real arguments, and a body that reads the
// arguments and raises the errors; both share one expression.
#define UNARY(name, expr)                                                               \
    static bool name##Kernel(const double* a, double* r)                                \
    {                                                                                   \
        const double x = a[0];                                                          \
        *r = (expr);                                                                    \
        return true;                                                                    \
    }                                                                                   \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) \
    {                                                                                   \
        SetReal(&result, 0.0);                                                          \
        const double x = NumberArg(args, argc, 0);                                      \
        double r;                                                                       \
        name##Kernel(&x, &r);                                                           \
        SetReal(&result, r);                                                            \
    }

// Each entry defines a static kernel named after the built-in plus the built-in itself. The
// logarithms raise no error: 0 gives minus infinity and a negative number NaN. F_Cos narrows its
// input to float, so cos of pi/2 is about -4.4e-8, too large for an epsilon of 1e-11 to snap,
// while F_DCos of 90 gives 0. F_Round follows the current rounding mode, by default half to even:
// 2.5 gives 2 and 3.5 gives 4.
UNARY(F_Abs, std::fabs(x))
UNARY(F_Floor, std::floor(x))
UNARY(F_Ceil, std::ceil(x))
UNARY(F_Sign, x > 0 ? 1.0 : (x == 0 ? 0.0 : -1.0))
UNARY(F_Sqr, x * x)
UNARY(F_Exp, std::exp(x))
UNARY(F_Ln, std::log(x))
UNARY(F_Log2, std::log(x) / 0.6931471805599453)
UNARY(F_Log10, std::log10(x))
UNARY(F_Sin, SnapTrig(std::sin(x)))
UNARY(F_Cos, SnapTrig(static_cast<double>(std::cos(static_cast<float>(x)))))
UNARY(F_Tan, SnapTrig(std::tan(x)))
UNARY(F_DSin, SnapTrig(std::sin(DegreesToRadians(x))))
UNARY(F_DCos, SnapTrig(std::cos(DegreesToRadians(x))))
UNARY(F_DTan, SnapTrig(std::tan(DegreesToRadians(x))))
UNARY(F_ArcTan, SnapTrig(std::atan(x)))
UNARY(F_DArcTan, SnapTrig(RadiansToDegrees(std::atan(x))))
UNARY(F_DegToRad, DegreesToRadians(x))
UNARY(F_RadToDeg, RadiansToDegrees(x))
// Beyond the int64 range (and for NaN and infinities) llrint has no defined
// answer; such values are already whole, so they stand as they are.
UNARY(F_Round, x >= -9223372036854775808.0 && x < 9223372036854775808.0 ? static_cast<double>(std::llrint(x)) : x)
UNARY(F_Frac, [](double v) {
    // A lambda, because modf needs somewhere to store the whole part. The fraction keeps the sign
    // of v, so -2.75 gives -0.75. Its body sits in a macro argument, where a comma outside
    // parentheses would split the argument.
    double whole = 0.0;
    return std::modf(v, &whole);
}(x))
#undef UNARY

#define BINARY(name, expr)                                                              \
    static bool name##Kernel(const double* a, double* r)                                \
    {                                                                                   \
        const double x = a[0], y = a[1];                                                \
        *r = (expr);                                                                    \
        return true;                                                                    \
    }                                                                                   \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) \
    {                                                                                   \
        SetReal(&result, 0.0);                                                          \
        const double a[2] = {NumberArg(args, argc, 0), NumberArg(args, argc, 1)};       \
        double r;                                                                       \
        name##Kernel(a, &r);                                                            \
        SetReal(&result, r);                                                            \
    }

// arctan2(y, x) and logn(base, x): the first argument is x here.
BINARY(F_ArcTan2, SnapTrig(std::atan2(x, y)))
BINARY(F_DArcTan2, SnapTrig(RadiansToDegrees(std::atan2(x, y))))
BINARY(F_Power, std::pow(x, y))
BINARY(F_LogN, std::log(y) / std::log(x))
#undef BINARY

static bool SqrtKernel(const double* a, double* r)
{
    // The negated test refuses NaN as well as negative numbers and leaves r unwritten; negative
    // zero passes.
    if (!(a[0] >= 0.0)) return false;
    *r = std::sqrt(a[0]);
    return true;
}

void F_Sqrt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double x = NumberArg(args, argc, 0);
    double r;
    // The body runs the kernel itself, so both refuse the same inputs and only this one raises the
    // error.
    if (!SqrtKernel(&x, &r)) {
        RaiseErrorText("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(&result, r);
}

void F_ArcSin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc < 1) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
        return;
    }
    // Reads the argument in single precision, unlike the other inverse functions. There is no
    // kernel for this built-in and no row in the table below, so the body does all the work.
    double x = BRGetFloat(args, 0);
    // A value out of the domain leaves the result at 0.
    if (InverseDomain(x, "Error in function arcsin().")) SetReal(&result, SnapTrig(std::asin(x)));
}

// The inverse functions in double precision; their kernels leave a value out
// of the domain to the body, which raises the error.
#define INVERSE(name, error, expr)                                                      \
    static bool name##Kernel(const double* a, double* r)                                \
    {                                                                                   \
        double x = a[0];                                                                \
        if (!InDomain(x)) return false;                                                 \
        *r = (expr);                                                                    \
        return true;                                                                    \
    }                                                                                   \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) \
    {                                                                                   \
        SetReal(&result, 0.0);                                                          \
        double x = NumberArg(args, argc, 0);                                            \
        if (InverseDomain(x, error)) SetReal(&result, (expr));                          \
    }

// In both forms the domain check clamps x before the expression uses it, so a value just above 1
// within the epsilon is computed as 1, about 90 degrees for F_DArcSin. The degree versions raise
// the same text as the radian ones.
INVERSE(F_DArcSin, "Error in function arcsin().", SnapTrig(RadiansToDegrees(std::asin(x))))
INVERSE(F_ArcCos, "Error in function arccos().", SnapTrig(std::acos(x)))
INVERSE(F_DArcCos, "Error in function arccos().", SnapTrig(RadiansToDegrees(std::acos(x))))
#undef INVERSE

namespace {
// Both tests are strict, which is what makes ties keep the earlier argument in PickArgument and
// PickKernel alike.
constexpr auto kLess = [](double v, double m) { return v < m; };
constexpr auto kGreater = [](double v, double m) { return v > m; };

// min and max of N reals: the argument PickArgument chooses, by the same test.
template <int N, bool MAX>
bool PickKernel(const double* a, double* r)
{
    // Starts from the first number, so N = 1 skips the loop and returns it; a must hold N values.
    double m = a[0];
    for (int i = 1; i < N; ++i)
        if (MAX ? kGreater(a[i], m) : kLess(a[i], m)) m = a[i];
    *r = m;
    return true;
}
} // namespace

void F_Min(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // With no arguments the result is 0, as it is for F_Max.
    PickArgument(result, argc, args, kLess);
}

void F_Max(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    PickArgument(result, argc, args, kGreater);
}

void F_Mean(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // Also prevents a division by zero below.
    if (argc <= 0) return;
    double sum = 0.0;
    for (int32_t i = 0; i < argc; ++i) sum += BRGetReal(args, i);
    SetReal(&result, sum / argc);
}

void F_Median(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc < 1) return;
    // Sorting works on a copy, so the caller's arguments keep their order.
    std::vector<double> values(static_cast<size_t>(argc));
    for (int32_t i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = BRGetReal(args, i);
    qsort(values.data(), values.size(), sizeof(double), CompareMedianReals);
    // For an even count this takes the upper of the two middle values and not their mean: 1, 2, 3,
    // 4 gives index 2 and so 3.
    SetReal(&result, values[static_cast<size_t>(argc / 2)]);
}

void F_Choose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // Returns before the draw, so an empty call does not advance the generator.
    if (argc <= 0) return;
    const float drawn = static_cast<float>(RandomInt(argc));
    // The cap keeps the index within args should the drawn float reach argc.
    const int32_t index = std::min(static_cast<int32_t>(std::floor(drawn)), argc - 1);
    AssignValue(&result, &args[index]);
}

static bool ClampKernel(const double* a, double* r)
{
    // The lower bound is applied first and the upper last, so the upper wins when they are
    // crossed: 5 with bounds 10 and 3 becomes 10 and then 3. A NaN in a[0] stays NaN.
    const double m = a[1] > a[0] ? a[1] : a[0];
    *r = a[2] < m ? a[2] : m;
    return true;
}

void F_Clamp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    // A braced list is evaluated from left to right, so the arguments are read in script order.
    const double a[3] = {NumberArg(args, argc, 0), NumberArg(args, argc, 1), NumberArg(args, argc, 2)};
    double r;
    ClampKernel(a, &r);
    SetReal(&result, r);
}

// The amount a[2] is not limited to 0 to 1: from 10 to 20 with 1.5 the result is 25.
static bool LerpKernel(const double* a, double* r)
{
    *r = a[0] + (a[1] - a[0]) * a[2];
    return true;
}

void F_Lerp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double a[3] = {NumberArg(args, argc, 0), NumberArg(args, argc, 1), NumberArg(args, argc, 2)};
    double r;
    LerpKernel(a, &r);
    SetReal(&result, r);
}

void F_MathSetEpsilon(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double e = NumberArg(args, argc, 0);
    // A negative value, 1 or more, or NaN is ignored without an error. Zero selects 1e-11, so this
    // function never stores a tolerance of 0.
    if (e >= 0.0 && e < 1.0) g_CompareEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Reports the value in force, so after setting 0 a script reads back 1e-11.
    SetReal(&result, g_CompareEpsilon);
}

// A row's argc must equal the number of doubles its kernel reads. F_Min and F_Max have one row for
// each count from 1 to 4; longer calls have no kernel here and rely on PickArgument. A built-in
// added with UNARY, BINARY or INVERSE gets its kernel registered only if a row is added too.
void RegisterNumberKernels()
{
    const struct {
        BuiltinFunction body;
        int32_t argc;
        NumberKernel kernel;
    } kernels[] = {
        {F_Abs, 1, F_AbsKernel},         {F_Floor, 1, F_FloorKernel},     {F_Ceil, 1, F_CeilKernel},
        {F_Sign, 1, F_SignKernel},       {F_Sqr, 1, F_SqrKernel},         {F_Exp, 1, F_ExpKernel},
        {F_Ln, 1, F_LnKernel},           {F_Log2, 1, F_Log2Kernel},       {F_Log10, 1, F_Log10Kernel},
        {F_Sin, 1, F_SinKernel},         {F_Cos, 1, F_CosKernel},         {F_Tan, 1, F_TanKernel},
        {F_DSin, 1, F_DSinKernel},       {F_DCos, 1, F_DCosKernel},       {F_DTan, 1, F_DTanKernel},
        {F_ArcTan, 1, F_ArcTanKernel},   {F_DArcTan, 1, F_DArcTanKernel}, {F_DegToRad, 1, F_DegToRadKernel},
        {F_RadToDeg, 1, F_RadToDegKernel}, {F_Round, 1, F_RoundKernel},   {F_Frac, 1, F_FracKernel},
        {F_Sqrt, 1, SqrtKernel},         {F_DArcSin, 1, F_DArcSinKernel}, {F_ArcCos, 1, F_ArcCosKernel},
        {F_DArcCos, 1, F_DArcCosKernel}, {F_ArcTan2, 2, F_ArcTan2Kernel}, {F_DArcTan2, 2, F_DArcTan2Kernel},
        {F_Power, 2, F_PowerKernel},     {F_LogN, 2, F_LogNKernel},       {F_Clamp, 3, ClampKernel},
        {F_Lerp, 3, LerpKernel},         {F_Min, 1, PickKernel<1, false>}, {F_Min, 2, PickKernel<2, false>},
        {F_Min, 3, PickKernel<3, false>}, {F_Min, 4, PickKernel<4, false>}, {F_Max, 1, PickKernel<1, true>},
        {F_Max, 2, PickKernel<2, true>}, {F_Max, 3, PickKernel<3, true>}, {F_Max, 4, PickKernel<4, true>},
    };
    // Must cover the whole table, including the three functions registered again below.
    for (const auto& k : kernels) RegisterNumberKernel(k.body, k.argc, k.kernel);
    // Kernels that are one libm function each: the same function, called directly.
    RegisterNumberFunction(F_Power, static_cast<double (*)(double, double)>(std::pow));
    // The cast picks the double overload, since the name std::exp alone stands for several
    // functions.
    RegisterNumberFunction(F_Exp, static_cast<double (*)(double)>(std::exp));
    RegisterNumberFunction(F_Log10, static_cast<double (*)(double)>(std::log10));
}
