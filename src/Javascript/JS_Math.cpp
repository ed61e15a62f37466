// The Math object of script-object mode: constants and functions over
// doubles, Math.random from the runner's generator, round with ties to even.
#include <cfenv>
#include <cmath>

#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Values.h"
#include "Support/Random.h"

namespace {

// Converts one argument to a double by JS_ToNumber. A status other than JS_OK becomes a TypeError,
// and the temporary is released before the throw. Callers check argc first, because this reads the
// value it is given.
double NumberArg(const RValue* v)
{
    RValue n;
    SetUndefined(&n);
    const int s = JS_ToNumber(&n, v);
    if (s != JS_OK) {
        FreeValue(&n);
        JS_ThrowTypeError("NoMessage");
    }
    // An int64 result is widened here instead of going through ValueToReal. Integers beyond 2^53
    // round to the nearest double, so 9007199254740993 becomes 9007199254740992.
    const double d = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
    FreeValue(&n);
    return d;
}

// Adapts a double function to the JSNative signature. F is a template parameter, so each
// instantiation is a separate plain function whose address fits the table in JS_InitMath. No
// argument gives NaN, and extra arguments are ignored.
template <double (*F)(double)>
void Unary(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_SetNumberResult(result, argc < 1 ? JS_NaN() : F(NumberArg(&args[0])));
}

void Atan2(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 2) {
        JS_SetNumberResult(result, JS_NaN());
        return;
    }
    // Converted in its own statement so that y comes before x. C++ leaves the order of arguments
    // within one call unspecified.
    const double y = NumberArg(&args[0]);
    JS_SetNumberResult(result, std::atan2(y, NumberArg(&args[1])));
}

// Starts from the identity of the comparison, so an empty call gives -Infinity for max and
// Infinity for min.
void MaxMin(RValue& result, int32_t argc, RValue* args, bool max)
{
    double acc = max ? -HUGE_VAL : HUGE_VAL;
    for (int32_t i = 0; i < argc; ++i) {
        const double d = NumberArg(&args[i]);
        // NaN sticks once seen, but the loop goes on so that later arguments are still converted
        // and can still throw. For max(1, NaN, 5) the accumulator goes -Infinity, 1, NaN and stays
        // NaN.
        if (std::isnan(acc)) continue;
        if (std::isnan(d)) acc = d;
        else if (max ? d > acc : d < acc) acc = d;
    }
    JS_SetNumberResult(result, acc);
}
void Max(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, RValue* a) { MaxMin(r, c, a, true); }
void Min(RValue& r, BRObjectBase*, BRObjectBase*, int32_t c, RValue* a) { MaxMin(r, c, a, false); }

// The range tests must precede the cast, since casting an out-of-range double to int32_t is
// undefined. NaN fails the first test.
bool IsInt32(double e) { return e >= -2147483648.0 && e <= 2147483647.0 && e == double(int32_t(e)); }
bool IsOdd(double e) { return IsInt32(e) && (int32_t(e) & 1); }

void Pow(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 2) {
        JS_SetNumberResult(result, JS_NaN());
        return;
    }
    const double e = NumberArg(&args[1]);
    const double b = NumberArg(&args[0]);
    double r;
    // The special cases are settled before std::pow because the C library differs on some: it
    // gives 1 for pow(1, NaN), where this gives NaN. The zero exponent is tested before a NaN
    // base, so pow(NaN, 0) is 1. Since -0 == 0, signbit tells the zeros apart: pow(-0, -3) is
    // -Infinity, while pow(-0, -2) is Infinity.
    if (std::isnan(e)) r = JS_NaN();
    else if (e == 0) r = 1;
    else if (std::isnan(b)) r = JS_NaN();
    else if (std::isinf(e)) {
        const double m = std::fabs(b);
        if (m == 1) r = JS_NaN();
        else if (m > 1) r = e > 0 ? HUGE_VAL : 0.0;
        else r = e > 0 ? 0.0 : HUGE_VAL;
    } else if (b == HUGE_VAL) r = e > 0 ? HUGE_VAL : 0.0;
    else if (b == -HUGE_VAL) r = e > 0 ? (IsOdd(e) ? -HUGE_VAL : HUGE_VAL) : (IsOdd(e) ? -0.0 : 0.0);
    else if (b == 0 && !std::signbit(b)) r = e > 0 ? 0.0 : HUGE_VAL;
    else if (b == 0) r = e > 0 ? (IsOdd(e) ? -0.0 : 0.0) : (IsOdd(e) ? -HUGE_VAL : HUGE_VAL);
    else if (b < 0 && !IsInt32(e)) r = JS_NaN();
    else r = std::pow(b, e);
    JS_SetNumberResult(result, r);
}

void Random(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { JS_SetNumberResult(result, RandomReal(1.0)); }

void Round(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        JS_SetNumberResult(result, JS_NaN());
        return;
    }
    const double d = NumberArg(&args[0]);
    // llrint needs a result that fits in 64 bits, so NaN, infinities and magnitudes from 2^63 up
    // return unchanged. Doubles that large have no fraction to round.
    if (!std::isfinite(d) || std::fabs(d) >= 9223372036854775808.0) {
        JS_SetNumberResult(result, d);
        return;
    }
    // Ties to even, as the default rounding mode gives.
    JS_SetNumberResult(result, double(std::llrint(d)));
}

// Plain wrappers with one signature each, because the std:: versions are overloaded and can't be
// named directly as a template argument of Unary.
double Abs(double d) { return std::fabs(d); }
double Acos(double d) { return std::acos(d); }
double Asin(double d) { return std::asin(d); }
double Atan(double d) { return std::atan(d); }
double Ceil(double d) { return std::ceil(d); }
double Cos(double d) { return std::cos(d); }
double Exp(double d) { return std::exp(d); }
double Floor(double d) { return std::floor(d); }
double Log(double d) { return std::log(d); }
double Sin(double d) { return std::sin(d); }
double Sqrt(double d) { return std::sqrt(d); }
double Tan(double d) { return std::tan(d); }

} // namespace

void JS_InitMath()
{
    // g_JSObjectPrototype and g_GlobalObject must exist by now. The holder keeps the object alive
    // while its members are added, until the global object refers to it.
    BRObjectBase* math = JS_NewPrototypeObject("Math", g_JSObjectPrototype);
    GCHolderScope holder(math);
    const struct {
        const char* name;
        double value;
    } constants[] = {
        {"E", 2.718281828459045},     {"LN10", 2.302585092994046},   {"LN2", 0.6931471805599453},
        {"LOG2E", 1.4426950408889634}, {"LOG10E", 0.4342944819032518}, {"PI", 3.141592653589793},
        {"SQRT1_2", 0.7071067811865476}, {"SQRT2", 1.4142135623730951},
    };
    for (const auto& c : constants) math->AddReal(c.name, c.value, kAttrNone);
    const struct {
        const char* name;
        JSNative fn;
    } functions[] = {
        {"abs", Unary<Abs>},     {"acos", Unary<Acos>}, {"asin", Unary<Asin>},   {"atan", Unary<Atan>},
        {"atan2", Atan2},        {"ceil", Unary<Ceil>}, {"cos", Unary<Cos>},     {"exp", Unary<Exp>},
        {"floor", Unary<Floor>}, {"log", Unary<Log>},   {"max", Max},            {"min", Min},
        {"pow", Pow},            {"random", Random},    {"round", Round},        {"sin", Unary<Sin>},
        {"sqrt", Unary<Sqrt>},   {"tan", Unary<Tan>},
    };
    // kAttrNone is passed explicitly, as JS_AddMethod would otherwise make the methods writable
    // and configurable.
    for (const auto& f : functions) JS_AddMethod(math, f.name, f.fn, 0, kAttrNone);
    g_GlobalObject->AddObject("Math", math, kAttrNone);
}
