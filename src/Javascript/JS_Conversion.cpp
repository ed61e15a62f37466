// Conversions of script-object mode.
#include "Javascript/JS_Conversion.h"

#include <utf8proc.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_String.h"
#include "Javascript/JS_Property.h"

// Built from fixed bits, so each NaN made through this function has the same pattern: sign clear
// and all other bits set.
double JS_NaN() { return std::bit_cast<double>(uint64_t(0x7FFFFFFFFFFFFFFFull)); }

// An unset value is neither primitive nor object here, so callers that may meet one test for
// VALUE_UNSET themselves.
bool JS_IsPrimitiveKind(uint32_t kind)
{
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL: return true;
    default: return false;
    }
}

// Writes the number as script text and returns its length. The finite branches do not check the
// buffer size: with 17 digits the plain form can reach 37 digits plus a sign and the terminator,
// so pass more than 32 bytes; JS_ToString passes 64.
int JS_NumberToText(double value, char* buffer)
{
    if (std::isnan(value)) return snprintf(buffer, 32, "NaN");
    if (std::isinf(value)) return snprintf(buffer, 32, value > 0 ? "Infinity" : "-Infinity");
    // Negative zero also compares equal here, so it prints without a sign.
    if (value == 0.0) return snprintf(buffer, 32, "0");
    // Shortest round-trip digits in scientific form: d[.ddd]e±x.
    char sci[64];
    // The sign is left out here and written separately below. std::to_chars adds no terminator,
    // hence the explicit one after it.
    const auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
    *r.ptr = '\0';
    char digits[32];
    int k = 0;
    const char* p = sci;
    // Gathers the digits without the point. For 1500 the text is "1.5e+03", which gives digits
    // "15" and k = 2.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[k++] = *p;
    while (k > 1 && digits[k - 1] == '0') --k;
    // p stands on the 'e', so atoi reads the signed exponent after it. For 1500 that is 3, so n =
    // 4 and the value is 0.15 * 10^4.
    const int n = atoi(p + 1) + 1;  // value = 0.d1..dk * 10^n
    char* out = buffer;
    if (value < 0) *out++ = '-';
    // Very small and very large values take the exponent form. 1e20 has k = 1 and n = 21 and stays
    // plain, while 1e21 has n = 22 and becomes "1e+21"; 1e-6 has n = -5 and prints "0.000001",
    // while 1e-7 has n = -6 and prints "1e-7".
    if (n < -5 || n > k + 20) {
        *out++ = digits[0];
        if (k > 1) {
            *out++ = '.';
            memcpy(out, digits + 1, size_t(k - 1));
            out += k - 1;
        }
        // The printed exponent belongs to d.ddd, not 0.ddd, so it is one less than n.
        out += snprintf(out, 16, "e%c%d", n > 0 ? '+' : '-', n > 0 ? n - 1 : 1 - n);
    } else if (n > 0) {
        // Runs to the larger of k and n, padding with zeros past the last digit. Digits "15" with
        // n = 4 give "1500"; digits "125" with n = 2 give "12.5". The point is written only if
        // digits remain after position n.
        for (int i = 0; i < k || i < n; ++i) {
            if (i == n) *out++ = '.';
            *out++ = i < k ? digits[i] : '0';
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        // 0.05 has digit "5" and n = -1, so one zero follows the point.
        for (int i = 0; i < -n; ++i) *out++ = '0';
        memcpy(out, digits, size_t(k));
        out += k;
    }
    *out = '\0';
    return int(out - buffer);
}

namespace {

// One code point of UTF-8 text; its length, or 1 for a broken byte (cp -1).
int DecodeCodePoint(const char* text, int32_t* cp)
{
    utf8proc_int32_t c = -1;
    // Length -1 tells utf8proc that the text is zero-terminated.
    const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text), -1, &c);
    if (n <= 0) {
        *cp = -1;
        // Reporting one byte keeps a caller that steps by the returned length moving past broken
        // text.
        return 1;
    }
    *cp = c;
    return int(n);
}

bool IsWhiteCodePoint(int32_t c)
{
    if ((c >= 9 && c <= 13) || c == 32 || c == 0xA0 || c == 0x2028) return true;
    // This test also rejects the -1 of a broken byte before the category lookup.
    if (c < 0xA1) return false;
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO: return true;
    default: return false;
    }
}

// Returns the first character that is not white, or the terminator. JS_StringToNumber uses it both
// to skip leading white space and to check that nothing but white space follows the number.
const char* SkipWhite(const char* p)
{
    while (*p) {
        int32_t c;
        const int n = DecodeCodePoint(p, &c);
        if (!IsWhiteCodePoint(c)) break;
        p += n;
    }
    return p;
}

// The terminator gives -1 too, so digit loops stop at the end of the text without a length.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives an empty text instead of null. The pointer belongs to the value's string, so it must not
// be used after that value is freed.
const char* StringText(const RValue* v)
{
    return v->pRefString && v->pRefString->text ? v->pRefString->text : "";
}

// The old content is freed first, so v must already be initialised. d is passed by value, which
// lets callers compute it from v itself.
void SetNumber(RValue* v, double d)
{
    FreeValue(v);
    SetReal(v, d);
}

} // namespace

// The whole text must be one number with optional white space around it; otherwise the result is
// NaN. Blank or null text is 0. The result is a real, except that hexadecimal text can give a
// VALUE_INT64.
void JS_StringToNumber(RValue* result, const char* text, bool want64)
{
    const char* p = SkipWhite(text ? text : "");
    if (!*p) {
        SetNumber(result, 0.0);
        return;
    }
    double value = JS_NaN();
    const char* end = p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        end = p + 2;
        // A bare "0x" has no digits and is NaN.
        if (HexDigit(*end) < 0) {
            SetNumber(result, JS_NaN());
            return;
        }
        uint64_t acc = 0;
        // "0xFF" runs 0 * 16 + 15 = 15, then 15 * 16 + 15 = 255.
        for (; HexDigit(*end) >= 0; ++end) acc = acc * 16 + uint64_t(HexDigit(*end));
        if (*SkipWhite(end)) {
            SetNumber(result, JS_NaN());
            return;
        }
        const int64_t s = int64_t(acc);
        // A real holds only 53 bits exactly, so values outside the int32 range stay 64-bit
        // integers. "0x10" gives the real 16, or the integer 16 with want64; "0x80000000" is above
        // INT32_MAX and gives an integer either way.
        if (!want64 && s >= INT32_MIN && s <= INT32_MAX) {
            SetNumber(result, double(s));
        } else {
            FreeValue(result);
            result->v64 = s;
            result->flags = 0;
            result->kind = VALUE_INT64;
        }
        return;
    }
    if (strncmp(p, "+Infinity", 9) == 0 || strncmp(p, "-Infinity", 9) == 0) {
        value = p[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        end = p + 9;
    } else if (strncmp(p, "Infinity", 8) == 0) {
        value = HUGE_VAL;
        end = p + 8;
    } else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) {
        char* e = nullptr;
        value = strtod(p, &e);
        end = e;
        // A lone "+" or "." starts like a number, but strtod consumes nothing.
        if (end == p) value = JS_NaN();
    } else {
        // Other first characters never reach strtod, which would accept words such as "inf".
        SetNumber(result, JS_NaN());
        return;
    }
    // "12 " stays 12, while "12px" leaves "px" behind and becomes NaN.
    if (*SkipWhite(end)) value = JS_NaN();
    SetNumber(result, value);
}

// Only a non-null function object is callable. Primitives and unset values answer false quietly,
// while other kinds raise an error.
bool JS_IsCallable(const RValue* value)
{
    const uint32_t k = value->Kind();
    if (JS_IsPrimitiveKind(k) || k == VALUE_UNSET) return false;
    if (k == VALUE_OBJECT) return value->pObj && value->pObj->m_objectKind == OBJECT_KIND_FUNCTION;
    RaiseError("unhandled type for JS_IsCallable %d", int(k));
    return false;
}

bool IsScriptFunction(const BRObjectBase* object) { return object->m_objectKind == OBJECT_KIND_FUNCTION; }

// Turns an object into a primitive by calling its valueOf and toString in the order the hint asks
// for. The first primitive answer moves into result; JS_FAIL means neither method gave one, and
// result is then unchanged. JS_ToString, JS_ToNumber and F_JS_ToPrimitive all send objects here.
int JS_Object_DefaultValue(BRObjectBase* object, RValue* result, uint32_t hint)
{
    // Without a number or string hint, valueOf goes first for every class but "Date", which tries
    // toString first.
    bool numberFirst;
    if (hint == VALUE_REAL || hint == VALUE_INT32 || hint == VALUE_INT64)
        numberFirst = true;
    else if (hint == VALUE_STRING)
        numberFirst = false;
    else
        numberFirst = !(object->m_className && strcmp(object->m_className, "Date") == 0);
    const char* order[2] = {"valueOf", "toString"};
    if (!numberFirst) std::swap(order[0], order[1]);
    for (const char* name : order) {
        RValue method;
        SetUndefined(&method);
        JS_GetProperty(object, &method, name);
        const uint32_t k = method.Kind();
        if (k == VALUE_OBJECT) {
            // A null method object ends the search with undefined and success; the second name is
            // not tried.
            if (!method.pObj) {
                FreeAndUndefine(result);
                return JS_OK;
            }
            if (method.pObj->m_objectKind == OBJECT_KIND_FUNCTION) {
                RValue r;
                SetUndefined(&r);
                RValue* none[1] = {nullptr};
                CallMethodValue(object, object, &r, 0, &method, none);
                // The method is no longer needed whichever way the call's result is judged, so it
                // is freed once here and not again on the two exits below.
                FreeValue(&method);
                if (JS_IsPrimitiveKind(r.Kind())) {
                    // The plain copy hands r's content over to result, so r must not be freed on
                    // this path.
                    FreeValue(result);
                    *result = r;
                    return JS_OK;
                }
                // An object answer is dropped and the next name tried, so a valueOf that returns
                // the object itself leads on to toString.
                FreeValue(&r);
                continue;
            }
        } else if (!JS_IsPrimitiveKind(k) && k != VALUE_UNSET) {
            RaiseError("unhandled type for JS_IsCallable %d", int(k));
        }
        // Reached when the property was a primitive, unset or an object that is not a function;
        // the loop then goes on to the next name.
        FreeValue(&method);
    }
    return JS_FAIL;
}

int F_JS_ToPrimitive(RValue* result, const RValue* value, uint32_t hint)
{
    const uint32_t k = value->Kind();
    if (JS_IsPrimitiveKind(k)) {
        // When both are the same value, freeing the result would destroy the source, and there is
        // nothing to convert.
        if (result != value) {
            FreeValue(result);
            result->kind = value->kind;
            result->flags = value->flags;
            result->v64 = value->v64;
            CopyValue(result, value);
        }
        return JS_OK;
    }
    if (k == VALUE_OBJECT && value->pObj) return JS_Object_DefaultValue(value->pObj, result, hint);
    // A null object converts to undefined rather than failing.
    if (k == VALUE_OBJECT) {
        FreeAndUndefine(result);
        return JS_OK;
    }
    RaiseError("unhandled type for F_JS_ToPrimitive (%d)", int(k));
    return JS_FAIL;
}

// On success result holds a string; a failed object conversion returns its status and leaves
// result alone. result may be the same value as the input, since the text is secured before result
// is freed.
int JS_ToString(RValue* result, const RValue* value)
{
    char buf[64];
    const uint32_t k = value->Kind();
    switch (k) {
    case VALUE_REAL: JS_NumberToText(value->val, buf); break;
    case VALUE_INT32: JS_NumberToText(double(value->v32), buf); break;
    case VALUE_INT64: JS_NumberToText(double(value->v64), buf); break;
    case VALUE_STRING: {
        RValue copy = *value;
        // The extra reference must be taken before result is freed, because result may hold the
        // last reference to this same string.
        if (copy.pRefString) RetainString(copy.pRefString);
        FreeValue(result);
        *result = copy;
        // Attribute flags belong to the place the value was read from and do not travel with the
        // copy.
        result->flags = 0;
        return JS_OK;
    }
    case VALUE_UNDEFINED: strcpy(buf, "undefined"); break;
    case VALUE_NULL: strcpy(buf, "null"); break;
    case VALUE_BOOL: strcpy(buf, value->val != 0.0 ? "true" : "false"); break;
    case VALUE_OBJECT: {
        RValue prim;
        SetUndefined(&prim);
        // A null object leaves prim undefined and so yields "undefined". After JS_OK prim is a
        // primitive, so the recursion goes only one level deep.
        int s = value->pObj ? JS_Object_DefaultValue(value->pObj, &prim, VALUE_STRING) : JS_OK;
        if (s == JS_OK) s = JS_ToString(result, &prim);
        FreeValue(&prim);
        return s;
    }
    default: strcpy(buf, "[[unknown]]"); break;
    }
    FreeValue(result);
    InitValueString(result, buf);
    return JS_OK;
}

// Gives a real, or a VALUE_INT64 for some hexadecimal text, so callers must be ready for both
// kinds. Conversion failures of objects are passed up as a status.
int JS_ToNumber(RValue* result, const RValue* value, bool want64)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: SetNumber(result, value->val); return JS_OK;
    case VALUE_INT32: SetNumber(result, double(value->v32)); return JS_OK;
    case VALUE_INT64: SetNumber(result, double(value->v64)); return JS_OK;
    case VALUE_NULL: SetNumber(result, 0.0); return JS_OK;
    case VALUE_UNDEFINED: SetNumber(result, JS_NaN()); return JS_OK;
    case VALUE_STRING: {
        // The text is read before the result (which may be the value) changes.
        RValue n;
        SetUndefined(&n);
        JS_StringToNumber(&n, StringText(value), want64);
        FreeValue(result);
        *result = n;
        return JS_OK;
    }
    case VALUE_OBJECT: {
        BRObjectBase* o = value->pObj;
        if (o && o->m_objectKind == OBJECT_KIND_INSTANCE) {
            // The instance id through the built-in variable "id".
            const int32_t b = BuiltinVariable_Find("id");
            RValue id;
            SetUndefined(&id);
            if (b >= 0 && g_BuiltinVariables[b].getter) g_BuiltinVariables[b].getter(o, 0, &id);
            SetNumber(result, ValueToReal(&id));
            FreeValue(&id);
            return JS_OK;
        }
        if (!o) {
            SetNumber(result, JS_NaN());
            return JS_OK;
        }
        RValue prim;
        SetUndefined(&prim);
        // Success leaves a primitive in prim, so the nested call cannot come back here. A text
        // answer is parsed with the same want64.
        int s = JS_Object_DefaultValue(o, &prim, VALUE_REAL);
        if (s == JS_OK) s = JS_ToNumber(result, &prim, want64);
        FreeValue(&prim);
        return s;
    }
    default: return JS_OK;
    }
}

namespace {
// Reduces both number kinds of JS_ToNumber to a double. n starts as undefined, so a kind that
// JS_ToNumber leaves unconverted reads as NaN. On failure out is not written.
int ToReal(const RValue* value, double* out)
{
    RValue n;
    SetUndefined(&n);
    const int s = JS_ToNumber(&n, value);
    if (s != JS_OK) return s;
    *out = n.Kind() == VALUE_INT64 ? double(n.v64) : n.Kind() == VALUE_REAL ? n.val : JS_NaN();
    FreeValue(&n);
    return JS_OK;
}
} // namespace

// The result is stored as a real holding a whole number, not as VALUE_INT32, so callers read it
// from val.
int JS_ToInt32(RValue* result, const RValue* value)
{
    double x;
    const int s = ToReal(value, &x);
    if (s != JS_OK) return s;
    // Negative zero is caught as well and becomes plain zero.
    if (std::isnan(x) || std::isinf(x) || x == 0.0) {
        SetNumber(result, 0.0);
        return JS_OK;
    }
    // Rounds toward zero: -3.7 becomes -floor(3.7) = -3, where a direct floor would give -4.
    const double t = x < 0 ? -std::floor(-x) : std::floor(x);
    // Keeps the low 32 bits. -1 becomes 4294967295, and the step below subtracts 4294967296 to
    // give -1 again.
    const uint32_t u = uint32_t(uint64_t(TruncToInt64(t)));
    // Only values above 2^31 wrap; 2^31 itself stays positive.
    SetNumber(result, u > 0x80000000u ? double(u) - 4294967296.0 : double(u));
    return JS_OK;
}

// Works like JS_ToInt32 without the final step back to negative numbers, so -1 gives 4294967295.
int JS_ToUint32(RValue* result, const RValue* value)
{
    double x;
    const int s = ToReal(value, &x);
    if (s != JS_OK) return s;
    if (std::isnan(x) || std::isinf(x) || x == 0.0) {
        SetNumber(result, 0.0);
        return JS_OK;
    }
    SetNumber(result, double(uint32_t(uint64_t(TruncToInt64(x)))));
    return JS_OK;
}

// Converts without calling script methods. Text is judged by emptiness alone, so "0" is true.
bool JS_ToBoolean(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL: return value->val != 0.0 && !std::isnan(value->val);
    case VALUE_INT32: return value->v32 != 0;
    case VALUE_INT64: return value->v64 != 0;
    case VALUE_STRING: return StringText(value)[0] != '\0';
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    // Objects are true whatever they contain, Boolean wrappers around false included.
    case VALUE_OBJECT: return true;
    case VALUE_BOOL: return value->val != 0.0;
    default: RaiseError("unhandled type (%d) for JS_ToBoolean", int(value->Kind())); return false;
    }
}

// ---- global functions ----

void JS_isNaN(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A missing argument counts as undefined, which converts to NaN, so the answer is then true.
    RValue undef;
    SetUndefined(&undef);
    double x;
    // A failed conversion returns before the result is touched.
    if (ToReal(argc > 0 ? &args[0] : &undef, &x) != JS_OK) return;
    FreeValue(&result);
    SetBool(&result, std::isnan(x));
}

void JS_isFinite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // As in JS_isNaN, a missing argument becomes NaN, so the answer here is false.
    RValue undef;
    SetUndefined(&undef);
    double x;
    if (ToReal(argc > 0 ? &args[0] : &undef, &x) != JS_OK) return;
    FreeValue(&result);
    SetBool(&result, std::isfinite(x));
}

namespace {
// A narrower set than SkipWhite's: no Unicode white space is skipped.
const char* SkipAsciiBlanks(const char* p)
{
    while (*p == 9 || *p == 10 || *p == 12 || *p == 13 || *p == 32) ++p;
    return p;
}
} // namespace

// Reads the longest run of digits at the start and ignores what follows, so "42px" gives 42. Text
// with no leading digit gives NaN.
void JS_parseInt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        SetNumber(&result, JS_NaN());
        return;
    }
    RValue text;
    SetUndefined(&text);
    if (JS_ToString(&text, &args[0]) != JS_OK) {
        // The release guard below does not exist yet, so this path frees the text itself.
        FreeValue(&text);
        JS_ThrowTypeError("parseInt expects a string as the first argument");
    }
    // Frees the text on each later return. p points into that text, so it must live until the
    // digits are read.
    struct Release {
        RValue* v;
        ~Release() { FreeValue(v); }
    } release{&text};
    const char* p = SkipAsciiBlanks(StringText(&text));
    int32_t sign = 1;
    if (*p == '+' || *p == '-') {
        if (*p == '-') sign = -1;
        ++p;
    }
    int32_t radix = 10;
    bool defaulted = true;
    if (argc > 1) {
        RValue r;
        SetUndefined(&r);
        // A radix that converts to 0 counts as not given and leaves the default of 10.
        if (JS_ToInt32(&r, &args[1]) == JS_OK && r.val != 0.0) {
            // JS_ToInt32 can return 2147483648, which does not fit an int32_t. The clamped value
            // is then refused by the range check.
            radix = r.val > 2147483647.0 ? INT32_MAX : int32_t(r.val);
            defaulted = false;
        }
    }
    if (radix < 2 || radix > 36) {
        SetNumber(&result, JS_NaN());
        return;
    }
    // The prefix is accepted for a defaulted radix or an explicit 16. "0x1F" gives 31 by default,
    // but with an explicit radix of 10 only the leading "0" is read.
    if ((radix == 10 && defaulted) || radix == 16) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p += 2;
            radix = 16;
        }
    }
    // The radix is captured by value, so this must come after the prefix step that may change it.
    // Characters that are no digit in this radix, the terminator included, give -1.
    auto digit = [radix](char c) {
        int d = 99;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        return d < radix ? d : -1;
    };
    if (digit(*p) < 0) {
        SetNumber(&result, JS_NaN());
        return;
    }
    uint32_t acc = 0;
    // For "-0x1F" the sign is already set aside and the radix is 16, so acc runs 1, then 1 * 16 +
    // 15 = 31, and the result is -31.
    for (; digit(*p) >= 0; ++p) acc = acc * uint32_t(radix) + uint32_t(digit(*p));
    SetNumber(&result, double(sign) * double(int32_t(acc)));
}

// Reads the longest number at the start of the text and ignores the rest, unlike
// JS_StringToNumber, which refuses trailing text.
void JS_parseFloat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        SetNumber(&result, JS_NaN());
        return;
    }
    RValue text;
    SetUndefined(&text);
    if (JS_ToString(&text, &args[0]) != JS_OK) {
        FreeValue(&text);
        JS_ThrowTypeError("parseFloat expects a string as the first argument");
    }
    const char* p = SkipAsciiBlanks(StringText(&text));
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would mislead the
    // test below.
    errno = 0;
    const double d = strtod(p, &end);
    // Text too large for a double, such as "1e999", becomes NaN. A written "Infinity" sets no
    // range error and stays infinite, and an underflow keeps its tiny value.
    const bool bad = end == p || (errno == ERANGE && std::isinf(d));
    // p and end point into this text, so it is freed only after the last use of both.
    FreeValue(&text);
    SetNumber(&result, bad ? JS_NaN() : d);
}

void UnimplementedGlobal(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    JS_ThrowReferenceError("unimplemented function");
}

// ---- wrapper objects ----

BRObjectBase* g_JSNumberPrototype = nullptr;
// Also acts as a switch: while it is null, MakeStringWrapper installs no property hook and creates
// the index members itself.
BRObjectBase* g_JSStringPrototype = nullptr;
BRObjectBase* g_JSBooleanPrototype = nullptr;

namespace {

// The UTF-16 copy of a String wrapper's text, owned by the wrapper.
struct Utf16Text : OwnedPointee {
    // Its size is the "length" of the wrapper.
    std::u16string text;
};

// Common base of the three wrappers. The primitive is stored with no attributes, so it is neither
// writable, enumerable nor configurable. The class name is kept as a pointer, so pass text that
// outlives the object, as the literals below do.
BRObjectBase* NewWrapper(const char* className, BRObjectBase* prototype, const RValue* primitive)
{
    BRObjectBase* o = JS_NewPlainObject();
    o->m_className = className;
    o->m_prototype = prototype;
    o->AddValue("[[PrimitiveValue]]", primitive, 0);
    return o;
}

void SetObject(RValue* result, BRObjectBase* o)
{
    FreeValue(result);
    result->pObj = o;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

} // namespace

// Without an argument the wrapper holds 0. If the conversion fails, the status is returned and
// result stays as it was.
int MakeNumberWrapper(RValue* result, int32_t argc, const RValue* value)
{
    RValue n;
    SetReal(&n, 0.0);
    if (argc > 0) {
        const int s = JS_ToNumber(&n, value);
        if (s != JS_OK) return s;
        // Hexadecimal text can arrive as a 64-bit integer; it is made real so that the stored
        // primitive has one number kind.
        if (n.Kind() == VALUE_INT64) SetReal(&n, double(n.v64));
    }
    SetObject(result, NewWrapper("Number", g_JSNumberPrototype, &n));
    return JS_OK;
}

int MakeBooleanWrapper(RValue* result, int32_t argc, const RValue* value)
{
    RValue b;
    // argc is tested first, so value is not read when there is no argument.
    SetBool(&b, argc > 0 && JS_ToBoolean(value));
    BRObjectBase* o = NewWrapper("Boolean", g_JSBooleanPrototype, &b);
    // The object is not yet stored in result while further objects and members are allocated, so
    // the holder covers it until then.
    GCHolderScope holder(o);
    BRObjectBase* proto = JS_NewPlainObject();
    RValue self;
    self.pObj = o;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    proto->AddValue("constructor", &self, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    // The new object goes into the wrapper's own prototype cell, while m_prototype still leads to
    // g_JSBooleanPrototype. Wrapper and new object refer to each other, the latter through
    // "constructor".
    RValue* cell = o->FindOrAllocVar(kPrototypeCellId);
    cell->pObj = proto;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
    SetObject(result, o);
    return JS_OK;
}

int MakeStringWrapper(RValue* result, int32_t argc, const RValue* value)
{
    RValue s;
    // Without an argument the wrapper holds the empty text.
    InitValueString(&s, "");
    if (argc > 0) {
        const int status = JS_ToString(&s, value);
        // JS_UNWIND is handed up unchanged; only a plain JS_FAIL is turned into a TypeError below.
        if (status == JS_UNWIND) {
            FreeValue(&s);
            return status;
        }
        if (status == JS_FAIL) {
            FreeValue(&s);
            JS_ThrowTypeError("Could not convert argument to a string in new String");
        }
    }
    BRObjectBase* o = NewWrapper("String", g_JSStringPrototype, &s);
    GCHolderScope holder(o);
    if (g_JSStringPrototype) o->m_getOwnProperty = JS_StringGetOwnProperty;
    auto* utf16 = new Utf16Text;
    utf16->text = JS_Utf16Of(StringText(&s), s.pRefString ? size_t(s.pRefString->length) : 0);
    FreeValue(&s);
    RValue p;
    p.ptr = utf16;
    p.flags = 0;
    p.kind = VALUE_PTR;
    // The owned flag ties the UTF-16 copy to this member, so it must not be deleted here.
    o->AddValue("[[PrimitiveValue_UTF16]]", &p, RVALUE_FLAG_OWNED);
    RValue undef;
    SetUndefined(&undef);
    char name[24];
    // With the object library the index members are made when something
    // lists the members (JS_StringMaterializeIndices); reads go through the
    // String hook, so a long text costs no member per character.
    for (size_t i = 0; !g_JSStringPrototype && i < utf16->text.size(); ++i) {
        snprintf(name, sizeof name, "%zu", i);
        o->AddValue(name, &undef, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    }
    RValue len;
    // Counts UTF-16 units, not bytes or characters: a character above U+FFFF takes four bytes of
    // UTF-8 and counts as 2.
    SetReal(&len, double(utf16->text.size()));
    o->AddValue("length", &len, 0);
    SetObject(result, o);
    return JS_OK;
}

// Numbers, strings and booleans get a new wrapper, while an object keeps its identity. Undefined
// and null return JS_FAIL without throwing, so the caller decides how to report them.
int F_JS_ToObject(RValue* result, const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return MakeNumberWrapper(result, 1, value);
    case VALUE_STRING: return MakeStringWrapper(result, 1, value);
    case VALUE_BOOL: return MakeBooleanWrapper(result, 1, value);
    case VALUE_OBJECT: {
        // Copied before result is freed, as result may be the value itself.
        RValue copy = *value;
        copy.flags = 0;
        FreeValue(result);
        *result = copy;
        return JS_OK;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: return JS_FAIL;
    default: RaiseError("unhandled type (%d) for F_JS_ToObject", int(value->Kind())); return JS_FAIL;
    }
}

// Differs from F_JS_ToObject in that a 64-bit integer raises an error here instead of becoming a
// Number wrapper.
int ToObjectForConstructor(RValue* result, const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_INT64:
        RaiseError("Calling ToObject on an unhandled type %d", int(value->Kind()));
        return JS_FAIL;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_STRING:
    case VALUE_BOOL:
    case VALUE_OBJECT:
    case VALUE_UNDEFINED:
    case VALUE_NULL: return F_JS_ToObject(result, value);
    default: RaiseError("Calling ToObject on an unhandled type %d", int(value->Kind())); return JS_FAIL;
    }
}
