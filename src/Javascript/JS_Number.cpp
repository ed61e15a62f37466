// Boolean and Number objects of script-object mode: constructors, the
// prototypes and the number texts (radix, fixed, exponential, precision).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Values.h"

namespace {

// The fraction digits a radix text carries at most: a fraction whose digits
// never end in that radix stops there.
constexpr int kMaxRadixFractionDigits = 1100;

// Reads the wrapped value from the object's own "[[PrimitiveValue]]" cell, so one held by a
// prototype doesn't count. Returns false, with out unset, for a null self or a missing cell.
bool Primitive(BRObjectBase* self, RValue* out)
{
    SetUnset(out);
    if (!self) return false;
    JS_GetOwnProperty(self, out, "[[PrimitiveValue]]");
    return out->Kind() != VALUE_UNSET;
}

// A missing cell yields NaN rather than an error, so callers that need a particular class must
// test it themselves.
double PrimitiveNumber(BRObjectBase* self)
{
    RValue v;
    if (!Primitive(self, &v)) return JS_NaN();
    return v.Kind() == VALUE_INT64 ? double(v.v64) : ValueToReal(&v);
}

// Called without new, this gives a plain boolean. The argc test comes first so that args[0] is not
// read on an empty call, which gives false.
void BooleanCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_SetBoolResult(result, argc > 0 && JS_ToBoolean(&args[0]));
}

// The construct hook: with new, the result is a wrapper object made by MakeBooleanWrapper, whose
// status is passed back.
int BooleanConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    return MakeBooleanWrapper(result, argc, args);
}

void BooleanToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!JS_HasClass(self, "Boolean")) JS_ThrowTypeError("Boolean.toString : object is not a Boolean");
    RValue v;
    // The class test alone doesn't prove that the cell exists, so a Boolean object without one
    // gets a fixed text. Boolean.prototype does have one, holding false, and so prints "false".
    if (!Primitive(self, &v)) {
        JS_SetStringResult(result, std::string("unknown-bool"));
        return;
    }
    JS_SetStringResult(result, std::string(JS_ToBoolean(&v) ? "true" : "false"));
}

void BooleanValueOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!JS_HasClass(self, "Boolean")) JS_ThrowTypeError("Boolean.valueOf : object is not a Boolean");
    RValue v;
    if (!Primitive(self, &v)) {
        // Without a wrapped value the result is undefined, where toString gives a text.
        FreeAndUndefine(&result);
        return;
    }
    JS_SetBoolResult(result, JS_ToBoolean(&v));
}

void NumberCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // No argument means 0. An explicit undefined is different: it goes through JS_ToNumber below.
    if (argc < 1) {
        JS_SetNumberResult(result, 0);
        return;
    }
    RValue n;
    SetUndefined(&n);
    const int s = JS_ToNumber(&n, &args[0]);
    // An exception is already pending here, so return without throwing a second one over it. Other
    // failures have none yet and raise the TypeError below.
    if (s == JS_UNWIND) {
        FreeValue(&n);
        return;
    }
    if (s != JS_OK) {
        FreeValue(&n);
        JS_ThrowTypeError("Could not convert to a number");
    }
    const double d = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
    FreeValue(&n);
    JS_SetNumberResult(result, d);
}

int NumberConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    return MakeNumberWrapper(result, argc, args);
}

// The string is built from the returned length, so the buffer need not be terminated. The text
// must fit in 32 bytes.
std::string PlainText(double d)
{
    char buffer[32];
    return std::string(buffer, size_t(JS_NumberToText(d, buffer)));
}

// The argument by the digits rule: NaN 0, otherwise truncated.
double DigitsArgument(const RValue* v)
{
    RValue n;
    SetUndefined(&n);
    // Stays 0 when the conversion doesn't succeed, the same result as for NaN. Infinities pass
    // through trunc and are left to the caller's range check; -0.5 truncates to -0, which callers
    // accept as 0 digits.
    double d = 0;
    if (JS_ToNumber(&n, v) == JS_OK) d = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
    FreeValue(&n);
    if (std::isnan(d)) return 0;
    return std::trunc(d);
}

void NumberToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!JS_HasClass(self, "Number"))
        JS_ThrowTypeError("Cannot use Number.prototype.toString on an object which is not of type Number.");
    const double x = PrimitiveNumber(self);
    if (argc != 1 || args[0].Kind() == VALUE_UNDEFINED) {
        JS_SetStringResult(result, PlainText(x));
        return;
    }
    const double radixValue = DigitsArgument(&args[0]);
    // Radix 10 takes the same path as no radix, so both print the same text and the digit loops
    // below serve the other radixes.
    if (radixValue == 10) {
        JS_SetStringResult(result, PlainText(x));
        return;
    }
    // The radix is checked before x is looked at, so even NaN or Infinity with radix 99 throws.
    // The check also makes the index into kDigits stay within its 36 characters.
    if (!(radixValue >= 2 && radixValue <= 36))
        JS_ThrowRangeError("Number.prototype.toString radix must be between 2 and 36 inclusive.");
    const int radix = int(radixValue);
    if (!std::isfinite(x)) {
        JS_SetStringResult(result, PlainText(x));
        return;
    }
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    double m = std::fabs(x);
    double integer = std::floor(m);
    double fraction = m - integer;
    std::string whole;
    // Digits come out lowest first and are appended in reverse. The do-while runs once even for 0,
    // which therefore prints "0". For 10.5 in radix 2 it collects 0, 1, 0, 1, giving "1010".
    do {
        whole.push_back(kDigits[int(std::fmod(integer, radix))]);
        integer = std::floor(integer / radix);
    } while (integer > 0);
    if (x < 0) out.push_back('-');
    out.append(whole.rbegin(), whole.rend());
    if (fraction > 0) {
        out.push_back('.');
        // Each multiplication moves the next digit in front of the point, where floor takes it
        // off. With 0.5 in radix 2, fraction becomes 1, the digit is 1 and nothing remains, so
        // 10.5 ends as "1010.1".
        for (int i = 0; fraction > 0 && i < kMaxRadixFractionDigits; ++i) {
            fraction *= radix;
            const double digit = std::floor(fraction);
            out.push_back(kDigits[int(digit)]);
            fraction -= digit;
        }
    }
    JS_SetStringResult(result, out);
}

// Applies no locale: the text is the same as that of toString without a radix.
void NumberToLocaleString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!JS_HasClass(self, "Number")) JS_ThrowTypeError("NoMessage");
    JS_SetStringResult(result, PlainText(PrimitiveNumber(self)));
}

void NumberValueOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!JS_HasClass(self, "Number")) JS_ThrowTypeError("NoMessage");
    JS_SetNumberResult(result, PrimitiveNumber(self));
}

// The format must take an int precision and then a double, in that order. snprintf cuts the text
// at 511 characters; the longest from toFixed is 43: a sign, 21 integer digits, the point and 20
// decimals.
std::string Format(const char* format, int digits, double x)
{
    char buffer[512];
    snprintf(buffer, sizeof buffer, format, digits, x);
    return buffer;
}

void ToFixed(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const double f = argc > 0 ? DigitsArgument(&args[0]) : 0;
    // Tested before the cast to int, which also keeps infinities out of it. The digits are checked
    // ahead of the number, so a bad count throws even when x is NaN.
    if (f < 0 || f > 20) JS_ThrowRangeError("Number.prototype.toFixed fraction digits should be >= 1 and <= 20");
    const double x = PrimitiveNumber(self);
    if (std::isnan(x)) return JS_SetStringResult(result, std::string("NaN"));
    // From 1e21 up the plain number text is used and the digit count is ignored. Infinities pass
    // this test too, but NaN compares false and so needs its own line above.
    if (std::fabs(x) >= 1e21) return JS_SetStringResult(result, PlainText(x));
    JS_SetStringResult(result, Format("%.*f", int(f), x));
}

// Call only with NaN or an infinity: a finite positive number would come out as "Infinity".
std::string NonFinite(double x) { return std::isnan(x) ? "NaN" : x > 0 ? "Infinity" : "-Infinity"; }

void ToExponential(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // A missing or undefined argument means 5 digits, whereas in toFixed it means 0.
    const double f = argc > 0 && args[0].Kind() != VALUE_UNDEFINED ? DigitsArgument(&args[0]) : 5;
    if (f < 0 || f > 20)
        JS_ThrowRangeError("Number.prototype.toExponential fraction digits should be >= 1 and <= 20");
    const double x = PrimitiveNumber(self);
    if (!std::isfinite(x)) return JS_SetStringResult(result, NonFinite(x));
    JS_SetStringResult(result, Format("%.*e", int(f), x));
}

void ToPrecision(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const double x = PrimitiveNumber(self);
    if (argc < 1 || args[0].Kind() == VALUE_UNDEFINED) return JS_SetStringResult(result, PlainText(x));
    RValue n;
    SetUndefined(&n);
    // Starts as NaN so that a failed conversion is caught by the range check below. That check is
    // written as a negated "in range" because NaN fails both comparisons.
    double p = JS_NaN();
    if (JS_ToNumber(&n, &args[0]) == JS_OK) p = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
    FreeValue(&n);
    p = std::trunc(p);
    if (!(p >= 1 && p <= 20))
        JS_ThrowRangeError("Number.prototype.toPrecision fraction digits should be > 1 and <= 20");
    if (!std::isfinite(x)) return JS_SetStringResult(result, NonFinite(x));
    // %g drops trailing zeros, so a whole number can come out shorter than the precision asks. For
    // x = 3 and p = 5 it gives "3", one character and no point, and the second format adds the 4
    // missing decimals: "3.0000".
    std::string t = Format("%.*g", int(p), x);
    if (int(p) > int(t.size()) && t.find('.') == std::string::npos)
        t = Format("%.*f", int(p) - int(t.size()), x);
    JS_SetStringResult(result, t);
}

} // namespace

void JS_InitBoolean()
{
    // The prototype is itself a Boolean object wrapping false, which lets its own toString and
    // valueOf work on it.
    RValue f;
    SetBool(&f, false);
    BRObjectBase* proto = JS_NewPrototypeObject("Boolean", g_JSObjectPrototype);
    GCHolderScope holder(proto);
    proto->AddValue("[[PrimitiveValue]]", &f, kAttrNone);
    JS_AddMethod(proto, "toString", BooleanToString, 0, kAttrNone);
    JS_AddMethod(proto, "valueOf", BooleanValueOf, 0, kAttrNone);
    CScriptRef* ctor = JS_NewNativeFunction(BooleanCall, 0, BooleanConstruct);
    // Prototype and constructor refer to each other, and both are held until the global object and
    // g_JSBooleanPrototype are set, since the allocations in between could let the collector run.
    GCHolderScope holdCtor(ctor);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    g_GlobalObject->AddObject("Boolean", ctor, kAttrNone);
    g_JSBooleanPrototype = proto;
}

void JS_InitNumber()
{
    BRObjectBase* proto = JS_NewPrototypeObject("Number", g_JSObjectPrototype);
    GCHolderScope holder(proto);
    // These use the default kAttrMethod, so scripts can replace them, unlike the Boolean methods,
    // which are installed with kAttrNone.
    JS_AddMethod(proto, "toString", NumberToString, 0);
    JS_AddMethod(proto, "toLocaleString", NumberToLocaleString, 0);
    JS_AddMethod(proto, "valueOf", NumberValueOf, 0);
    JS_AddMethod(proto, "toFixed", ToFixed, 1);
    JS_AddMethod(proto, "toExponential", ToExponential, 1);
    JS_AddMethod(proto, "toPrecision", ToPrecision, 1);
    // Makes the prototype a Number object wrapping 0, so PrimitiveNumber finds a value on it.
    proto->AddReal("[[PrimitiveValue]]", 0.0, kAttrNone);
    CScriptRef* ctor = JS_NewNativeFunction(NumberCall, 0, NumberConstruct);
    GCHolderScope holdCtor(ctor);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    ctor->AddReal("MAX_VALUE", 1.7976931348623157e308, kAttrNone);
    // The smallest positive double, a denormal, and not the most negative one, which is
    // -MAX_VALUE.
    ctor->AddReal("MIN_VALUE", 4.9406564584124654e-324, kAttrNone);
    ctor->AddReal("NaN", JS_NaN(), kAttrNone);
    ctor->AddReal("NEGATIVE_INFINITY", -HUGE_VAL, kAttrNone);
    ctor->AddReal("POSITIVE_INFINITY", HUGE_VAL, kAttrNone);
    g_GlobalObject->AddObject("Number", ctor, kAttrNone);
    g_JSNumberPrototype = proto;
}
