// String objects of script-object mode: String.prototype, the constructor
// with fromCharCode, the UTF-16 view and the replacement builder. Every
// temporary text lives in a growable buffer, never in one sized from the input
// on the stack.
#include "Javascript/JS_String.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_StringAppend.h"
#include "Code/Code_Variable.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_RegExp.h"

// ---------------------------------------------------------------- UTF-8 and UTF-16

namespace {

// One code point of UTF-8 by the lead byte's class; continuation bytes are
// taken as they come, but never past the end.
size_t DecodeAt(const unsigned char* p, size_t left, int32_t* cp)
{
    // Bytes outside the three lead ranges, such as a stray 0x80 to 0xBF or anything from 0xF8 up,
    // fall to the last branch and come back as a one-byte code point of the same value, so bad
    // input still moves the caller forward.
    const unsigned char c = p[0];
    size_t n = 1;
    int32_t v = c;
    if (c >= 0xF0 && c < 0xF8) {
        n = 4;
        v = c & 0x07;
    } else if (c >= 0xE0 && c < 0xF0) {
        n = 3;
        v = c & 0x0F;
    } else if (c >= 0xC0 && c < 0xE0) {
        n = 2;
        v = c & 0x1F;
    } else {
        *cp = c;
        return 1;
    }
    // A sequence cut off by the end of the text is decoded from the bytes that are left. The
    // caller must pass left of at least 1, because p[0] has been read already.
    if (n > left) n = left;
    for (size_t i = 1; i < n; ++i) {
        // A zero byte inside a sequence ends it and isn't counted, so the caller's next step lands
        // on that zero and its loop stops there. Since i starts at 1, the returned length is at
        // least 1.
        if (p[i] == 0) {
            n = i;
            break;
        }
        // Each further byte adds six bits: E2 82 AC starts as 2, becomes 130 and ends as 8364,
        // which is U+20AC.
        v = (v << 6) | (p[i] & 0x3F);
    }
    *cp = v;
    return n;
}

// Surrogate values aren't refused: they take the three-byte form, which DecodeAt reads back to the
// same value. This is how half of a pair survives a trip through UTF-8 text.
void Encode(std::string* out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | ((cp >> 18) & 0x07)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Stops at the first zero byte even when length goes further. Reserving length units is enough,
// since a sequence yields two units only when it took four bytes.
std::u16string JS_Utf16Of(const char* text, size_t length)
{
    std::u16string out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length && p[i]) {
        int32_t cp;
        i += DecodeAt(p + i, length - i, &cp);
        if (cp >= 0x10000) {
            // U+1F600 gives 0xF600 after the subtraction, whose top bits 0x3D make 0xD83D. Its low
            // ten bits, 0x200, make 0xDE00.
            out.push_back(char16_t(((cp - 0x10000) >> 10) | 0xD800));
            out.push_back(char16_t((cp & 0x3FF) | 0xDC00));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// The way back from JS_Utf16Of. A zero unit ends the text, which CharAt relies on to turn "no unit
// here" into an empty string.
std::string JS_Utf8Of(const char16_t* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = units[i];
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate that is the last unit is kept in three-byte form. Without this case
            // the text of a single unit, as charAt and the index properties build it, would be
            // empty for the first half of a pair.
            if (i + 1 == count) {
                Encode(&out, u);
            } else if (units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // Joins the pair again: 0xD83D and 0xDE00 give 0x3D * 0x400 + 0x10000 + 0x200,
                // which is 0x1F600. The extra step of i skips the low half just used.
                Encode(&out, (u - 0xD800) * 0x400 + 0x10000 + (units[i + 1] - 0xDC00));
                ++i;
            }
            // A high surrogate before any other unit is dropped.
            continue;
        }
        // A low surrogate without a high one before it also lands here and is written as three
        // bytes.
        Encode(&out, u);
    }
    return out;
}

// ---------------------------------------------------------------- helpers

namespace {

// Returns a pointer into the string held by the object, not a copy, so use it before anything can
// replace that value. A missing or non-string value gives "" and length 0, so callers need no null
// check.
const char* PrimitiveText(BRObjectBase* o, int32_t* length)
{
    RValue own;
    JS_GetOwnProperty(o, &own, "[[PrimitiveValue]]");
    if (own.Kind() != VALUE_STRING || !own.pRefString || !own.pRefString->text) {
        *length = 0;
        return "";
    }
    *length = own.pRefString->length;
    return own.pRefString->text;
}

void StringResult(RValue& result, const std::string& s) { JS_SetStringResult(result, s); }

// Converts argument i. Only JS_UNWIND is reported through unwound, and the caller must then return
// at once; any other status passes with whatever text was left in t.
std::string Arg0Text(int32_t argc, RValue* args, int32_t i, bool* unwound)
{
    std::string t;
    *unwound = JS_TextOf(JS_Arg(argc, args, i), &t) == JS_UNWIND;
    return t;
}

// ToInteger truncated to a signed 32-bit integer (infinities and values
// beyond the range give the most negative value).
int32_t ToInt32Trunc(double d)
{
    // The test is written as a negation so that NaN, which fails both comparisons, is caught too.
    // Without that the cast below would be undefined for it.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return INT32_MIN;
    return int32_t(d);
}

} // namespace

// Gets the text of this in one of three ways: a String object gives its stored text directly,
// without a conversion; a null self fails; anything else goes through JS_TextOf, whose status is
// passed on for Self to sort out.
int JS_SelfText(BRObjectBase* self, std::string* text)
{
    if (JS_HasClass(self, "String")) {
        int32_t n = 0;
        const char* t = PrimitiveText(self, &n);
        text->assign(t, size_t(n));
        return JS_OK;
    }
    if (!self) {
        text->clear();
        return JS_FAIL;
    }
    RValue v = JS_ObjectValue(self);
    return JS_TextOf(&v, text);
}

// Looks up stored properties first and computes a character only when that finds nothing, so no
// index has to exist as a member for text[i] to work.
void JS_StringGetOwnProperty(BRObjectBase* object, RValue* out, const char* name)
{
    JS_GetOwnProperty(object, out, name);
    // A stored undefined doesn't end the lookup, because JS_StringMaterializeIndices stores
    // undefined as a placeholder under each index. The real character is worked out below.
    if (out->Kind() != VALUE_UNSET && out->Kind() != VALUE_UNDEFINED) return;
    // Only a name of digits can name a unit; method names end here.
    if (name[0] < '0' || name[0] > '9') {
        SetUnset(out);
        return;
    }
    RValue key;
    InitValueString(&key, name);
    const double d = JS_ToIntegerOf(&key);
    FreeValue(&key);
    const int32_t c = ToInt32Trunc(d);
    // Widened to 64 bits before the sign change, as INT32_MIN has no positive counterpart in 32
    // bits.
    const int64_t magnitude = c < 0 ? -int64_t(c) : c;
    // Only the plain decimal spelling counts as an index. "01" converts to 1, which prints as "1"
    // and doesn't match, so the name is reported as unset.
    if (std::to_string(magnitude) != name) {
        SetUnset(out);
        return;
    }
    int32_t n = 0;
    const char* t = PrimitiveText(object, &n);
    const std::u16string units = JS_Utf16Of(t, size_t(n));
    if (magnitude < int64_t(units.size())) {
        // An index member not made yet reads as writable, as the made one would.
        // The hook hands out a view: the one-unit texts are kept, one per unit.
        static RefString* s_units[65536];
        const char16_t unit = units[size_t(magnitude)];
        // A reference into the table, so the assignment below fills the slot for later lookups.
        // The table keeps the string's reference and out merely borrows it.
        RefString*& text = s_units[unit];
        if (!text) {
            const std::string ch = JS_Utf8Of(&unit, 1);
            text = RefString::Create(ch.data(), int32_t(ch.size()));
        }
        out->pRefString = text;
        out->flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
        out->kind = VALUE_STRING;
        return;
    }
    // A well-formed index past the end, such as "5" on a three-unit text, reads as undefined,
    // while a name that is no index reads as unset.
    SetUndefined(out);
}

// Gives a String object a real enumerable member for each UTF-16 unit. The members hold undefined,
// and JS_StringGetOwnProperty supplies the character when one is read.
void JS_StringMaterializeIndices(BRObjectBase* object)
{
    if (!JS_HasClass(object, "String")) return;
    const int32_t marker = FindOrAddVariableSlot("[[IndicesMade]]");
    // The marker makes a second call return early, so the text is converted and the slots are
    // walked once per object.
    if (object->m_vars && object->FindVarById(marker)) return;
    int32_t n = 0;
    const char* t = PrimitiveText(object, &n);
    const size_t count = JS_Utf16Of(t, size_t(n)).size();
    RValue undef;
    SetUndefined(&undef);
    // Room for the 20 digits of the largest 64-bit count and the terminator.
    char name[24];
    for (size_t i = 0; i < count; ++i) {
        snprintf(name, sizeof name, "%zu", i);
        const RValue* present = object->FindVarById(FindOrAddVariableSlot(name));
        // An index the object already holds keeps its value and flags.
        if (present && present->Kind() != VALUE_UNSET) continue;
        object->AddValue(name, &undef, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    }
    // Set after the loop, with no attributes, unlike the enumerable index members.
    object->AddBool("[[IndicesMade]]", true, kAttrNone);
}

// ---------------------------------------------------------------- the members

namespace {

[[noreturn]] void NoMessage() { JS_ThrowTypeError("NoMessage"); }

// The text of this; a raised exception returns (false), a failure throws.
bool Self(BRObjectBase* self, std::string* text)
{
    // The two kinds of failure part here. After JS_UNWIND an exception is already raised and the
    // method must just return; any other failure becomes a TypeError, and NoMessage doesn't come
    // back.
    const int s = JS_SelfText(self, text);
    if (s == JS_UNWIND) return false;
    if (s != JS_OK) NoMessage();
    return true;
}

// Serves both toString and valueOf. Unlike the methods that go through Self, it converts nothing:
// a this that isn't a String object is a TypeError.
void ToStringOrValueOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!JS_HasClass(self, "String")) NoMessage();
    int32_t n = 0;
    const char* t = PrimitiveText(self, &n);
    JS_SetStringResult(result, t, size_t(n));
}

uint32_t UnitAt(const std::string& s, double pos)
{
    // Catches NaN along with negative positions. The result 0 means no unit at that position, and
    // CharAt turns it into an empty string through JS_Utf8Of.
    if (!(pos >= 0)) return 0;
    const std::u16string u = JS_Utf16Of(s.data(), s.size());
    return pos < double(u.size()) ? u[size_t(pos)] : 0;
}

void CharAt(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    const char16_t unit = char16_t(UnitAt(s, JS_ToIntegerOf(JS_Arg(argc, args, 0))));
    StringResult(result, JS_Utf8Of(&unit, 1));
}

void CharCodeAt(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    JS_SetNumberResult(result, UnitAt(s, JS_ToIntegerOf(JS_Arg(argc, args, 0))));
}

void FromCharCode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::u16string units;
    for (int32_t i = 0; i < argc; ++i) {
        RValue n;
        SetUndefined(&n);
        JS_ToNumber(&n, &args[i]);
        const double d = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
        FreeValue(&n);
        uint32_t u = 0;
        // Reduces the number modulo 65536. The fmod comes first so that a huge value fits the
        // integer cast, and the mask then wraps negatives: 65601 gives 65 and -1 gives 65535.
        if (std::isfinite(d) && d != 0) u = uint32_t(int64_t(std::fmod(std::trunc(d), 65536.0)) & 0xFFFF);
        units.push_back(char16_t(u));
    }
    // The units are converted together and not one by one, so that 0xD83D followed by 0xDE00
    // becomes one four-byte character. A zero unit ends the text.
    StringResult(result, JS_Utf8Of(units.data(), units.size()));
}

void Concat(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    for (int32_t i = 0; i < argc; ++i) {
        std::string t;
        // Arguments are converted from left to right, and a raised exception leaves result
        // untouched.
        if (JS_TextOf(&args[i], &t) == JS_UNWIND) return;
        // Refused before it grows: the arguments may repeat one long text.
        if (s.size() + t.size() > static_cast<uint64_t>(kMaxStringBytes)) {
            RaiseStringTooLong(static_cast<int64_t>(s.size() + t.size()));
            return;
        }
        s += t;
    }
    StringResult(result, s);
}

void IndexOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    bool unwound = false;
    const std::string t = Arg0Text(argc, args, 0, &unwound);
    if (unwound) return;
    const std::u16string S = JS_Utf16Of(s.data(), s.size()), T = JS_Utf16Of(t.data(), t.size());
    // A negative start counts as 0, which also makes the cast to size_t below valid.
    int64_t start = argc < 2 ? 0 : std::max<int64_t>(ToInt32Trunc(JS_ToIntegerOf(&args[1])), 0);
    // An empty search text is found at the start position, held to the length: searching "abc"
    // from 10 gives 3.
    if (T.empty()) {
        JS_SetNumberResult(result, double(std::min<int64_t>(start, int64_t(S.size()))));
        return;
    }
    const size_t at = size_t(start) <= S.size() ? S.find(T, size_t(start)) : std::u16string::npos;
    JS_SetNumberResult(result, at == std::u16string::npos ? -1.0 : double(at));
}

void LastIndexOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    bool unwound = false;
    const std::string t = Arg0Text(argc, args, 0, &unwound);
    if (unwound) return;
    const std::u16string S = JS_Utf16Of(s.data(), s.size()), T = JS_Utf16Of(t.data(), t.size());
    int64_t pos = argc < 2 ? int64_t(S.size()) : ToInt32Trunc(JS_ToIntegerOf(&args[1]));
    // The search starts at the last place where T still fits. If T is longer than S, k is
    // negative, the loop doesn't run and the result is -1. For "abcabc", "bc" and position 3, k
    // goes 3, 2, 1 and stops at 1.
    int64_t k = std::min<int64_t>(int64_t(S.size()) - int64_t(T.size()), pos);
    for (; k >= 0; --k)
        if (S.compare(size_t(k), T.size(), T) == 0) break;
    JS_SetNumberResult(result, k < 0 ? -1.0 : double(k));
}

void LocaleCompare(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    bool unwound = false;
    const std::string t = Arg0Text(argc, args, 0, &unwound);
    if (unwound) return;
    // Compares UTF-8 bytes, with no locale rules, so "Z" (0x5A) comes before "a" (0x61). strcmp
    // promises only a sign, hence the reduction to -1, 0 or 1.
    const int c = strcmp(s.c_str(), t.c_str());
    JS_SetNumberResult(result, c < 0 ? -1 : c > 0 ? 1 : 0);
}

void SliceOrSubstring(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, bool slice)
{
    std::string s;
    if (!Self(self, &s)) return;
    const std::u16string S = JS_Utf16Of(s.data(), s.size());
    const int64_t n = int64_t(S.size());
    const int64_t start = ToInt32Trunc(JS_ToIntegerOf(JS_Arg(argc, args, 0)));
    const RValue* e = JS_Arg(argc, args, 1);
    // A missing end and an explicit undefined both mean the end of the text.
    const int64_t end = e->Kind() == VALUE_UNDEFINED ? n : ToInt32Trunc(JS_ToIntegerOf(e));
    int64_t from, to;
    if (slice) {
        // Negative positions count back from the end and stop at 0: on "hello", slice(-3, -1)
        // gives 2 and 4, so "ll".
        from = start < 0 ? std::max<int64_t>(n + start, 0) : std::min(start, n);
        to = end < 0 ? std::max<int64_t>(n + end, 0) : std::min(end, n);
    } else {
        // substring holds both positions to 0..n and then puts them in order: on "hello",
        // substring(4, 1) gives 1 and 4, so "ell".
        const int64_t a = std::clamp<int64_t>(start, 0, n), b = std::clamp<int64_t>(end, 0, n);
        from = std::min(a, b);
        to = std::max(a, b);
    }
    // Only slice can end before it starts, as in slice(3, 1), and the result is then empty.
    // Without the floor the negative count would become a huge size_t.
    const int64_t count = std::max<int64_t>(to - from, 0);
    StringResult(result, JS_Utf8Of(S.data() + from, size_t(count)));
}

void Slice(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { SliceOrSubstring(r, s, c, a, true); }
void Substring(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { SliceOrSubstring(r, s, c, a, false); }

void MapCase(RValue& result, BRObjectBase* self, bool upper)
{
    std::string s;
    if (!Self(self, &s)) return;
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    // Works on code points, not UTF-16 units, so characters above U+FFFF are mapped whole. The
    // text ends at a zero byte.
    for (size_t i = 0; i < s.size() && p[i];) {
        int32_t cp;
        i += DecodeAt(p + i, s.size() - i, &cp);
        // DecodeAt can give values up to 0x1FFFFF from malformed bytes, and those skip the
        // mapping. One code point maps to one, but its byte length may change, so the result is
        // built anew.
        if (cp >= 0 && cp <= 0x10FFFF) cp = upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp);
        Encode(&out, uint32_t(cp));
    }
    StringResult(result, out);
}

void ToLowerCase(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t, RValue*) { MapCase(r, s, false); }
void ToUpperCase(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t, RValue*) { MapCase(r, s, true); }

// Length of the white space at p (0 when none).
size_t WhiteAt(const std::string& s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return 1;
    // The multi-byte cases are U+00A0 (C2 A0) and U+2028 and U+2029 (E2 80 A8 and A9). The size
    // checks come before the reads, so a cut-off sequence at the end counts as no white space.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}

void Trim(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    std::string s;
    if (!Self(self, &s)) return;
    size_t from = 0;
    while (from < s.size()) {
        const size_t w = WhiteAt(s, from);
        if (!w) break;
        from += w;
    }
    // The end: the last position after which only white space follows.
    size_t to = from, i = from;
    // Scans forward because white space can be several bytes long and is recognised by its first
    // byte. For "  a b ", from is 2 and to moves to 3 and then 5, which leaves "a b". If the text
    // is all white space, to stays equal to from and the result is empty.
    while (i < s.size()) {
        const size_t w = WhiteAt(s, i);
        if (w) {
            i += w;
        } else {
            ++i;
            to = i;
        }
    }
    StringResult(result, s.substr(from, to - from));
}

void Split(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string s;
    if (!Self(self, &s)) return;
    RValue out;
    SetUndefined(&out);
    JSArray_Create(&out, 0);
    // Keeps the new array from being collected while pieces are created and the arguments are
    // converted, as nothing else refers to it yet.
    GCHolderScope holder(out.pObj);
    BRObjectBase* store = JSArray_StoreOf(out.pObj);
    uint32_t count = 0;
    auto add = [&](const char* p, size_t n) {
        RValue v;
        v.pRefString = RefString::Create(p, int32_t(n));
        v.flags = 0;
        v.kind = VALUE_STRING;
        JSArray_StoreElement(store, count++, &v);
        // Drops the reference made by Create once the piece has been stored.
        FreeValue(&v);
    };
    // Hands the array over as the result, after releasing the old value. Each normal exit must
    // call it; when the separator's conversion raises an exception, result stays as it was.
    auto finish = [&] {
        FreeValue(&result);
        result = out;
    };
    uint32_t lim = 0xFFFFFFFFu;
    const RValue* limit = JS_Arg(argc, args, 1);
    if (limit->Kind() != VALUE_UNDEFINED) {
        RValue n;
        SetUndefined(&n);
        double d = 0;
        if (JS_ToNumber(&n, limit) == JS_OK) d = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
        FreeValue(&n);
        // Wraps the limit to 32 bits: 4294967298 gives 2 and -1 gives 4294967295, which in effect
        // is no limit. NaN, infinities and a failed conversion give 0, so the array stays empty.
        lim = std::isfinite(d) && d != 0 ? uint32_t(int64_t(std::fmod(std::trunc(d), 4294967296.0))) : 0;
    }
    const RValue* separator = JS_Arg(argc, args, 0);
    if (argc == 0 || separator->Kind() == VALUE_UNDEFINED) {
        if (lim > 0) add(s.data(), s.size());
        finish();
        return;
    }
    if (separator->Kind() == VALUE_OBJECT && JS_HasClass(separator->pObj, "RegExp")) {
        if (lim > 0) JS_SplitByRegExp(out.pObj, separator->pObj, s, lim);
        finish();
        return;
    }
    std::string t;
    const int st = JS_TextOf(separator, &t);
    if (st == JS_UNWIND) return;
    if (st != JS_OK) NoMessage();
    // Tested after the separator's conversion, so that an exception from it is still raised when
    // the limit is 0.
    if (lim == 0) {
        finish();
        return;
    }
    // An empty text split by an empty separator gives no pieces, and by any other separator one
    // empty piece. Without this case the final add would produce a piece for both.
    if (s.empty()) {
        if (!t.empty()) add(s.data(), 0);
        finish();
        return;
    }
    size_t pieceStart = 0;
    if (t.empty()) {
        for (size_t i = 1; i < s.size(); ++i) {
            add(s.data() + pieceStart, i - pieceStart);
            pieceStart = i;
            if (count >= lim) {
                finish();
                return;
            }
        }
    } else {
        // Each search resumes after the separator just used, so matches don't overlap. With
        // "a,b,c" and limit 2 the loop leaves after "a" and "b".
        for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, pieceStart)) {
            add(s.data() + pieceStart, at - pieceStart);
            pieceStart = at + t.size();
            if (count >= lim) {
                finish();
                return;
            }
        }
    }
    // The rest after the last separator, which may be empty: "a," gives "a" and "". The loops
    // leave as soon as count reaches lim, so there is still room for this piece.
    add(s.data() + pieceStart, s.size() - pieceStart);
    finish();
}

// String(value) and new String(value).
void StringCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Calling with no argument gives an empty string, whereas an explicit undefined goes through
    // the conversion below.
    if (argc == 0 || args[0].Kind() == VALUE_UNSET) {
        StringResult(result, std::string());
        return;
    }
    std::string t;
    const int s = JS_TextOf(&args[0], &t);
    if (s == JS_UNWIND) return;
    if (s != JS_OK) NoMessage();
    StringResult(result, t);
}

int StringConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    return MakeStringWrapper(result, argc, args);
}

} // namespace

// Appends to out the subject with each recorded match replaced, either by the callback's result or
// by the expanded replaceText. Records must be in ascending order, with byte offsets in pairs, the
// whole match first. It returns false when an error or exception was raised, and out is then
// incomplete. With no records at all nothing is appended.
bool JS_BuildReplacement(std::string* out, bool isFunction, const RValue* replaceValue, const std::string& replaceText,
                         const std::string& subject, const std::vector<JSMatchRecord>& records)
{
    size_t copied = 0;  // subject bytes appended so far
    for (size_t r = 0; r < records.size(); ++r) {
        const JSMatchRecord& m = records[r];
        const int32_t n = m.Groups();
        // A record without groups stands for no match: the rest of the subject is copied and the
        // work ends.
        if (n == 0) {
            out->append(subject, copied, std::string::npos);
            return true;
        }
        const size_t ms = size_t(m.offsets[0]), me = size_t(m.offsets[1]);
        // This matters for the first record; for later ones the step at the end of the loop has
        // already copied up to their start.
        if (ms >= copied) out->append(subject, copied, ms - copied);
        auto group = [&](int32_t g) -> std::string {
            // A group that took no part in the match has a negative offset and reads as empty
            // text, as does a number outside the record.
            if (g < 0 || g >= n || m.offsets[2 * g] < 0) return std::string();
            return subject.substr(size_t(m.offsets[2 * g]), size_t(m.offsets[2 * g + 1] - m.offsets[2 * g]));
        };
        if (isFunction) {
            // The callback gets the n groups, the match's start and the whole subject. With one
            // capture group n is 2, so it gets four arguments.
            std::vector<RValue> call(size_t(n) + 2);
            for (int32_t g = 0; g < n; ++g) {
                const std::string text = group(g);
                call[size_t(g)].pRefString = RefString::Create(text.data(), int32_t(text.size()));
                call[size_t(g)].flags = 0;
                call[size_t(g)].kind = VALUE_STRING;
            }
            SetReal(&call[size_t(n)], double(ms));
            call[size_t(n) + 1].pRefString = RefString::Create(subject.data(), int32_t(subject.size()));
            call[size_t(n) + 1].flags = 0;
            call[size_t(n) + 1].kind = VALUE_STRING;
            // Frees the arguments on each way out of this block, including the early returns
            // below.
            struct Release {
                std::vector<RValue>& v;
                ~Release()
                {
                    for (RValue& x : v) FreeValue(&x);
                }
            } release{call};
            RValue r;
            SetUndefined(&r);
            CallScriptFunction(g_GlobalObject, g_GlobalObject, &r, replaceValue->pObj, int32_t(call.size()),
                               call.data());
            if (r.Kind() == VALUE_UNDEFINED) {
                RaiseError("unable to add undefined to a string");
                return false;
            }
            std::string t;
            const int s = JS_TextOf(&r, &t);
            // Released before the status is tested, so that both outcomes free it.
            FreeValue(&r);
            if (s == JS_UNWIND) return false;
            *out += t;
        } else {
            const std::string& t = replaceText;
            for (size_t i = 0; i < t.size(); ++i) {
                // A dollar sign that ends the text has nothing to select and is copied as it is.
                if (t[i] != '$' || i + 1 == t.size()) {
                    out->push_back(t[i]);
                    continue;
                }
                const char c = t[i + 1];
                if (c == '$') {
                    out->push_back('$');
                    ++i;
                } else if (c == '&') {
                    *out += group(0);
                    ++i;
                } else if (c == '`') {
                    out->append(subject, 0, ms);
                    ++i;
                } else if (c == '\'') {
                    out->append(subject, me, std::string::npos);
                    ++i;
                } else if (c >= '0' && c <= '9') {
                    int32_t g = c - '0';
                    size_t used = 1;
                    // Two digits name a group only when the pattern has that many.
                    if (n >= 10 && i + 2 < t.size() && t[i + 2] >= '0' && t[i + 2] <= '9') {
                        const int32_t two = g * 10 + (t[i + 2] - '0');
                        if (two < n) {
                            g = two;
                            used = 2;
                        }
                    }
                    // A group number that the pattern lacks adds nothing, but its digit is still
                    // consumed: "$5" vanishes when n is 3. "$0" gives the whole match.
                    if (g < n) *out += group(g);
                    i += used;
                } else {
                    out->push_back('$');
                    out->push_back(c);
                    ++i;
                }
            }
        }
        copied = me;
        // Copies the text up to the next match, or to the end after the last one. For "a-b-c" with
        // both dashes replaced by "+", the first round adds "a", "+" and "b", the second "+" and
        // "c".
        const size_t next = r + 1 < records.size() && records[r + 1].Groups() > 0
                                ? size_t(records[r + 1].offsets[0])
                                : subject.size();
        if (next > copied) {
            out->append(subject, copied, next - copied);
            copied = next;
        }
    }
    return true;
}

// Needs g_JSObjectPrototype and g_GlobalObject to be set already, as the prototype derives from
// the one and the constructor is published on the other.
void JS_InitString()
{
    BRObjectBase* proto = JS_NewPrototypeObject("[[String]]", g_JSObjectPrototype);
    // Holds the prototype while later allocations run, since it can't be reached from the global
    // object until the constructor is linked and added.
    GCHolderScope holder(proto);
    proto->AddReal("length", 0.0, kAttrNone);
    // The prototype carries an empty text of its own, so PrimitiveText finds a string on it as
    // well.
    proto->AddString("[[PrimitiveValue]]", "", kAttrNone);
    const struct {
        const char* name;
        JSNative fn;
        int32_t length;
    } methods[] = {
        {"toString", ToStringOrValueOf, 0},
        {"valueOf", ToStringOrValueOf, 0},
        {"charAt", CharAt, 1},
        {"charCodeAt", CharCodeAt, 1},
        {"concat", Concat, 1},
        {"indexOf", IndexOf, 1},
        {"lastIndexOf", LastIndexOf, 1},
        {"localeCompare", LocaleCompare, 1},
        {"match", JS_StringMatch, 1},
        {"replace", JS_StringReplace, 2},
        {"search", JS_StringSearch, 1},
        {"slice", Slice, 2},
        {"split", Split, 2},
        {"substring", Substring, 2},
        {"toLowerCase", ToLowerCase, 0},
        {"toLocaleLowerCase", JS_Unimplemented, 0},
        {"toUpperCase", ToUpperCase, 0},
        {"toLocaleUpperCase", JS_Unimplemented, 0},
        {"trim", Trim, 0},
    };
    for (const auto& m : methods) JS_AddMethod(proto, m.name, m.fn, m.length);
    // A plain call goes to StringCall and yields a string value; new goes to StringConstruct,
    // which makes a wrapper object.
    CScriptRef* ctor = JS_NewNativeFunction(StringCall, 1, StringConstruct);
    GCHolderScope holdCtor(ctor);
    JS_AddMethod(ctor, "fromCharCode", FromCharCode, 1, kAttrNone);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrNone);
    g_GlobalObject->AddObject("String", ctor, kAttrNone);
    g_JSStringPrototype = proto;
}
