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
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Support/Linux/Timing.h"
#include "Support/Random.h"

namespace {
constexpr double kRadiansPerHalfTurn = 3.141592653589793;

double NumberArg(RValue* args, int32_t argc, int32_t i) { return BRGetReal(args, argc, i); }

// Two words: the first the low 32 bits, the second the high 31; never negative.
uint64_t Random63()
{
    const uint64_t low = RandomNext();
    const uint64_t high = RandomNext() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

double SnapTrig(double r) { return std::fabs(r) < g_CompareEpsilon ? 0.0 : r; }
double DegreesToRadians(double x) { return x * kRadiansPerHalfTurn / 180.0; }
double RadiansToDegrees(double x) { return x * 180.0 / kRadiansPerHalfTurn; }

// The range check of the inverse sine and cosine; NaN fails. Clamps a passing x.
bool InverseDomain(double& x, const char* error)
{
    const double e = g_CompareEpsilon;
    if (!(x >= -1.0 - e && x <= 1.0 + e)) {
        RaiseErrorText(error);
        return false;
    }
    x = std::clamp(x, -1.0, 1.0);
    return true;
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
        if (better(v, m)) {
            chosen = i;
            m = v;
        }
    }
    AssignValue(&result, &args[chosen]);
}

int CompareMedianReals(const void* a, const void* b)
{
    const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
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
    SetReal(&result, NumberArg(args, argc, 0) * r);
}

void F_RandomRange(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double a = NumberArg(args, argc, 0), b = NumberArg(args, argc, 1);
    const double r = RandomReal(1.0);
    const double width = a < b ? b - a : a - b;
    SetReal(&result, std::min(a, b) + r * width);
}

void F_IRandom(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const int64_t n = BRGetInt64(args, argc, 0);
    // |n| + 1 in unsigned arithmetic: at the int64 limits it exceeds int64.
    const bool negative = n < 0;
    const uint64_t span = (negative ? 0u - static_cast<uint64_t>(n) : static_cast<uint64_t>(n)) + 1u;
    const uint64_t v = Random63() % span;
    // v < 2^63, so its negation fits.
    const int64_t r = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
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
    const uint64_t offset = width == 0 ? v : v % width;
    SetReal(&result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset)));
}

void F_RandomSetSeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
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
    SetReal(&result, static_cast<double>(SeedRandomFromClock(Timing_Time() + Timing_StartTime())));
}

#define UNARY(name, expr)                                                                 \
    void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)   \
    {                                                                                     \
        SetReal(&result, 0.0);                                                            \
        const double x = NumberArg(args, argc, 0);                                              \
        SetReal(&result, (expr));                                                         \
    }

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
#undef UNARY

void F_Round(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double x = NumberArg(args, argc, 0);
    // Beyond the int64 range (and for NaN and infinities) llrint has no
    // defined answer; such values are already whole, so they stand as they are.
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0)
        SetReal(&result, static_cast<double>(std::llrint(x)));
    else
        SetReal(&result, x);
}

void F_Frac(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    double whole = 0.0;
    SetReal(&result, std::modf(NumberArg(args, argc, 0), &whole));
}

void F_Sqrt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double x = NumberArg(args, argc, 0);
    if (!(x >= 0.0)) {
        RaiseErrorText("Cannot apply sqrt to negative number.");
        return;
    }
    SetReal(&result, std::sqrt(x));
}

void F_ArcSin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc < 1) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, 1);
        return;
    }
    double x = BRGetFloat(args, 0);
    if (InverseDomain(x, "Error in function arcsin().")) SetReal(&result, SnapTrig(std::asin(x)));
}

void F_DArcSin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    double x = NumberArg(args, argc, 0);
    if (InverseDomain(x, "Error in function arcsin().")) SetReal(&result, SnapTrig(RadiansToDegrees(std::asin(x))));
}

void F_ArcCos(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    double x = NumberArg(args, argc, 0);
    if (InverseDomain(x, "Error in function arccos().")) SetReal(&result, SnapTrig(std::acos(x)));
}

void F_DArcCos(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    double x = NumberArg(args, argc, 0);
    if (InverseDomain(x, "Error in function arccos().")) SetReal(&result, SnapTrig(RadiansToDegrees(std::acos(x))));
}

void F_ArcTan2(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double y = NumberArg(args, argc, 0), x = NumberArg(args, argc, 1);
    SetReal(&result, SnapTrig(std::atan2(y, x)));
}

void F_DArcTan2(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double y = NumberArg(args, argc, 0), x = NumberArg(args, argc, 1);
    SetReal(&result, SnapTrig(RadiansToDegrees(std::atan2(y, x))));
}

void F_Power(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double x = NumberArg(args, argc, 0), y = NumberArg(args, argc, 1);
    SetReal(&result, std::pow(x, y));
}

void F_LogN(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double base = NumberArg(args, argc, 0), x = NumberArg(args, argc, 1);
    SetReal(&result, std::log(x) / std::log(base));
}

void F_Min(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    PickArgument(result, argc, args, [](double v, double m) { return v < m; });
}

void F_Max(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    PickArgument(result, argc, args, [](double v, double m) { return v > m; });
}

void F_Mean(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc <= 0) return;
    double sum = 0.0;
    for (int32_t i = 0; i < argc; ++i) sum += BRGetReal(args, i);
    SetReal(&result, sum / argc);
}

void F_Median(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc < 1) return;
    std::vector<double> values(static_cast<size_t>(argc));
    for (int32_t i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = BRGetReal(args, i);
    qsort(values.data(), values.size(), sizeof(double), CompareMedianReals);
    SetReal(&result, values[static_cast<size_t>(argc / 2)]);
}

void F_Choose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc <= 0) return;
    const float drawn = static_cast<float>(RandomInt(argc));
    const int32_t index = std::min(static_cast<int32_t>(std::floor(drawn)), argc - 1);
    AssignValue(&result, &args[index]);
}

void F_Clamp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double x = NumberArg(args, argc, 0), lo = NumberArg(args, argc, 1), hi = NumberArg(args, argc, 2);
    const double m = lo > x ? lo : x;
    SetReal(&result, hi < m ? hi : m);
}

void F_Lerp(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double a = NumberArg(args, argc, 0);
    const double b = NumberArg(args, argc, 1);
    const double t = NumberArg(args, argc, 2);
    SetReal(&result, a + (b - a) * t);
}

void F_MathSetEpsilon(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    const double e = NumberArg(args, argc, 0);
    if (e >= 0.0 && e < 1.0) g_CompareEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, g_CompareEpsilon);
}
