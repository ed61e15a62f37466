// The Date object of script-object mode: time values in UTC built from
// components (constructor, Date.UTC, Date.parse) and written as ISO text;
// the other members are declared but not built.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Code/Code_Arguments.h"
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

// Turns calendar components or ISO text into a time value, a double counting milliseconds from the
// start of 1970 in UTC, and writes such a value back as ISO text. The constructor, Date.UTC and
// Date.parse go through MakeDay, MakeTime and MakeDate; an object keeps its time in the
// "[[PrimitiveValue]]" property, which ToISOString reads and splits up again. JS_InitDate has to
// run before a Date is made, since NewDate takes its prototype from s_datePrototype.
constexpr double kMsPerDay = 86400000.0;
BRObjectBase* s_datePrototype = nullptr;

// Floors rather than truncates, so times before 1970 land on the right day: -1 ms belongs to day
// -1.
double Day(double t) { return std::floor(t / kMsPerDay); }
double DayFromYear(double y)
{
    // Adds the leap days passed since 1970: one for every fourth year, less the centuries, plus
    // every fourth century. For 2000 this is 10950 + 7 - 0 + 0 = 10957.
    return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) + std::floor((y - 1601) / 400);
}
double TimeFromYear(double y) { return kMsPerDay * DayFromYear(y); }
bool LeapYear(double y) { return std::fmod(y, 4) == 0 && (std::fmod(y, 100) != 0 || std::fmod(y, 400) == 0); }

double YearFromTime(double t)
{
    // The mean year length gives only an estimate, which the two loops correct. The first instant
    // of 1971 is 365 days, just under one mean year, so the estimate is 1970 and the second loop
    // moves it to 1971.
    double y = std::floor(t / (kMsPerDay * 365.2425)) + 1970;
    while (TimeFromYear(y) > t) --y;
    while (TimeFromYear(y + 1) <= t) ++y;
    return y;
}

// Days before each month in a common year; users add the leap day themselves from index 2 (March)
// on.
constexpr int kMonthStart[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

void MonthAndDate(double t, int* month, int* date)
{
    const double y = YearFromTime(t);
    const int d = int(Day(t) - DayFromYear(y));
    const int leap = LeapYear(y) ? 1 : 0;
    // Advances while the day of the year reaches the next month's start. For 29 February 2000, d
    // is 59: it passes 31 but not 59 + 1, so m stays 1 and the date is 59 - 31 + 1 = 29.
    int m = 0;
    while (m < 11 && d >= kMonthStart[m + 1] + (m + 1 >= 2 ? leap : 0)) ++m;
    *month = m;
    *date = d - (kMonthStart[m] + (m >= 2 ? leap : 0)) + 1;
}

double Modulo(double a, double b)
{
    // fmod keeps the sign of a, so a negative remainder is moved up into 0..b: -1 modulo 12
    // becomes 11.
    const double r = std::fmod(a, b);
    return r < 0 ? r + b : r;
}

double MakeTime(double h, double m, double s, double ms)
{
    if (!std::isfinite(h) || !std::isfinite(m) || !std::isfinite(s) || !std::isfinite(ms)) return JS_NaN();
    return std::floor(h) * 3600000.0 + std::floor(m) * 60000.0 + std::floor(s) * 1000.0 + std::floor(ms);
}

double MakeDay(double y, double m, double date)
{
    if (!std::isfinite(y) || !std::isfinite(m) || !std::isfinite(date)) return JS_NaN();
    y = std::floor(y);
    m = std::floor(m);
    date = std::floor(date);
    // Months outside 0..11 carry into the year: month 14 of 2020 is March 2021, and month -1 is
    // December of the year before. The date is simply added, so date 0 gives the last day of the
    // previous month.
    const double ym = y + std::floor(m / 12);
    const int mn = int(Modulo(m, 12));
    return DayFromYear(ym) + kMonthStart[mn] + (mn >= 2 && LeapYear(ym) ? 1 : 0) + date - 1;
}

double MakeDate(double day, double time)
{
    if (!std::isfinite(day) || !std::isfinite(time)) return JS_NaN();
    return day * kMsPerDay + time;
}

double TimeClip(double t)
{
    // The limit is 100 million days either side of 1970; anything beyond it becomes not-a-number.
    if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return JS_NaN();
    return std::floor(t);
}

// The clock is read in whole seconds, so the millisecond part is 0.
double Now() { return double(time(nullptr)) * 1000.0; }

// Components from args[0..argc) with Date.UTC's defaults.
double FromComponents(int32_t argc, RValue* args)
{
    // The day of the month defaults to 1 and the other components to 0; arguments after the
    // seventh are ignored.
    double c[7] = {0, 0, 1, 0, 0, 0, 0};
    for (int32_t i = 0; i < argc && i < 7; ++i) c[i] = BRGetReal(args, argc, i);
    if (!std::isnan(c[0])) {
        const double y = std::trunc(c[0]);
        // Two-digit years mean the 1900s: 99 becomes 1999, while 100 stays as it is.
        if (y >= 0 && y <= 99) c[0] = 1900 + y;
    }
    return TimeClip(MakeDate(MakeDay(c[0], c[1], c[2]), MakeTime(c[3], c[4], c[5], c[6])));
}

bool Digits(const char* p, int n, int* value)
{
    *value = 0;
    // The terminating zero is not a digit, so a short text ends the loop before anything past its
    // end is read.
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        *value = *value * 10 + (p[i] - '0');
    }
    return true;
}

double ParseText(const char* text)
{
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0, offset = 0;
    const char* p = text;
    if (!Digits(p, 4, &year)) return 0;
    p += 4;
    int v;
    // The loop runs once and exists for its breaks: the first part that is absent or malformed
    // ends the reading, and later fields keep their defaults. "2020-03" therefore gives midnight
    // on 1 March 2020.
    do {
        if (*p != '-' || !Digits(p + 1, 2, &v)) break;
        month = v;
        p += 3;
        if (*p != '-' || !Digits(p + 1, 2, &v)) break;
        day = v;
        p += 3;
        if (*p != 'T' || !Digits(p + 1, 2, &v)) break;
        hour = v;
        p += 3;
        if (*p != ':') break;
        if (Digits(p + 1, 2, &v)) minute = v;
        p += 3;
        if (*p != ':' || !Digits(p + 1, 2, &v)) break;
        second = v;
        p += 3;
        if (*p != '.' || !Digits(p + 1, 3, &v)) break;
        ms = v;
        p += 4;
        if (*p == '+' || *p == '-') {
            const int sign = *p == '+' ? 1 : -1;
            int oh = 0, om = 0;
            if (!Digits(p + 1, 2, &oh)) break;
            p += 3;
            if (*p == ':' && Digits(p + 1, 2, &om)) p += 3;
            // Local time ahead of UTC has a positive offset, which the return subtracts: 12:00 at
            // +02:00 is 7200000 ms less, 10:00 UTC.
            offset = sign * (oh * 3600000 + om * 60000);
        }
    } while (false);
    return MakeDate(MakeDay(year, month - 1, day), MakeTime(hour, minute, second, ms)) - offset;
}

BRObjectBase* NewDate(double t)
{
    BRObjectBase* d = JS_NewPrototypeObject("Date", s_datePrototype);
    d->AddReal("[[PrimitiveValue]]", t, kAttrNone);
    return d;
}

double ConstructTime(int32_t argc, RValue* args)
{
    if (argc == 0) return Now();
    if (argc == 1) {
        if (args[0].Kind() == VALUE_STRING)
            return ParseText(args[0].pRefString && args[0].pRefString->text ? args[0].pRefString->text : "");
        return BRGetReal(args, argc, 0);
    }
    const double t = FromComponents(argc, args);
    // Converting the arguments may have left an exception pending; the time is then 0 instead of a
    // half-built value.
    return JS_ExceptionPending() ? 0 : t;
}

int DateConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    JS_SetObjectResult(*result, NewDate(ConstructTime(argc, args)));
    return 0;
}

void DateCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* d = NewDate(ConstructTime(argc, args));
    // Keeps the new object from being collected while its conversion to text runs.
    GCHolderScope holder(d);
    RValue v = JS_ObjectValue(d);
    RValue text;
    SetUndefined(&text);
    JS_ToString(&text, &v);
    FreeValue(&result);
    result = text;
}

void DateNow(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { JS_SetNumberResult(result, Now()); }
void DateUTC(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_SetNumberResult(result, FromComponents(argc, args));
}
void DateParse(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = argc > 0 ? BRGetString(args, argc, 0) : "";
    JS_SetNumberResult(result, ParseText(text ? text : ""));
}

void ToISOString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    RValue own;
    // Unset marks "no such property", so an object without its own time value, or a null self, is
    // told apart from one holding any number.
    SetUnset(&own);
    if (self) JS_GetOwnProperty(self, &own, "[[PrimitiveValue]]");
    if (own.Kind() == VALUE_UNSET) JS_ThrowRangeError("NoMessage");
    const double t = ValueToReal(&own);
    // The standard's RangeError: such a time has no fields to write.
    if (!std::isfinite(t) || std::fabs(t) > 8.64e15) JS_ThrowRangeError("Invalid time value");
    int month = 0, date = 0;
    MonthAndDate(t, &month, &date);
    char text[64];
    // Modulo keeps the fields in range before 1970 too: a time of -1 is written as
    // 1969-12-31T23:59:59.999Z.
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", int(YearFromTime(t)), month + 1, date,
             int(Modulo(std::floor(t / 3600000.0), 24)), int(Modulo(std::floor(t / 60000.0), 60)),
             int(Modulo(std::floor(t / 1000.0), 60)), int(Modulo(t, 1000)));
    JS_SetStringResult(result, std::string(text));
}

} // namespace

// Needs g_JSObjectPrototype and g_GlobalObject to be set already. The two holders protect the
// prototype and the constructor until the global object refers to the constructor.
void JS_InitDate()
{
    BRObjectBase* proto = JS_NewPrototypeObject("Date", g_JSObjectPrototype);
    GCHolderScope holder(proto);
    s_datePrototype = proto;
    static const char* const kUnbuilt[] = {
        "toString", "toDateString", "toTimeString", "toLocaleString", "toLocaleDateString", "toLocaleTimeString",
        "valueOf", "getTime", "getFullYear", "getUTCFullYear", "getMonth", "getUTCMonth", "getDate", "getUTCDate",
        "getDay", "getUTCDay", "getHours", "getUTCHours", "getMinutes", "getUTCMinutes", "getSeconds",
        "getUTCSeconds", "getMilliseconds", "getUTCMilliseconds", "getTimezoneOffset", "setTime",
        "setMilliseconds", "setUTCMilliseconds", "setSeconds", "setUTCSeconds", "setMinutes", "setUTCMinutes",
        "setHours", "setUTCHours", "setDate", "setUTCDate", "setMonth", "setUTCMonth", "setFullYear",
        "setUTCFullYear", "toUTCString"};
    // These names still exist on the prototype, so looking one up finds a function; calling it
    // reaches JS_Unimplemented.
    for (const char* name : kUnbuilt) JS_AddMethod(proto, name, JS_Unimplemented, 0);
    JS_AddMethod(proto, "toISOString", ToISOString, 0);
    JS_AddMethod(proto, "toJSON", JS_Unimplemented, 0);
    CScriptRef* ctor = JS_NewNativeFunction(DateCall, 7, DateConstruct);
    GCHolderScope holdCtor(ctor);
    JS_AddMethod(ctor, "now", DateNow, 0, kAttrNone);
    JS_AddMethod(ctor, "UTC", DateUTC, 7, kAttrNone);
    JS_AddMethod(ctor, "parse", DateParse, 0, kAttrNone);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    g_GlobalObject->AddObject("Date", ctor, kAttrNone);
}
