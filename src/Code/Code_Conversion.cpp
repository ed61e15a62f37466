// Conversions of script values to text, numbers, pointers and bools, with the
// messages their failures raise; value text is bounded in depth so a deeply
// nested value cannot exhaust the native stack.
#include "Code/Code_Conversion.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Base/Crc32.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_StringAppend.h"
#include "Code/Code_Variable.h"
#include "Json/Json.h"
#include "Platform/MemoryManager.h"

// Converts script values to text, numbers, addresses, bools and hashes, and writes them to and
// reads them from a binary buffer. Text goes through one growing block, passed along as a cursor,
// start and capacity triple; arrays recurse element by element, and structs call their script
// "toString" through a hook. The depth counter defined here is shared by nested text conversions:
// it bounds the nesting and switches on the quotes around inner strings. Number and bool
// conversions of strings go through the parsers further down, which report failure by result so
// that the caller decides whether to raise. The value layer reaches the text conversion once
// InstallValueConversions has run.
int32_t g_ValueTextDepth = 0;
// Slot count that InitValueStruct passes to AllocObject for a new struct; it is zero until set
// from elsewhere.
int32_t g_StructSlotCount = 0;
// ValueToString calls callToString without a null test, so the hook must be filled in before a
// struct with a "toString" is converted to text.
ConversionHooks g_ConversionHooks;

namespace {
// Sign, 309 digits, the point and two decimals of a finite double, or "-inf".
constexpr size_t kMaxFixedRealText = 320;

// Mark of a container whose text is being written further out.
constexpr uint32_t kVisitInProgress = 0xFFFFFFFEu;

// The three pointers are the caller's own variables and are updated together: a null start means
// no block yet, and capacity counts the terminating zero. The text must not lie inside the block
// being grown, since the reallocation may move it before the copy.
void Append(char** cursor, char** start, int32_t* capacity, const char* text, int32_t n)
{
    const int64_t used = *start ? *cursor - *start : 0;
    // The limit counts text bytes without the terminator, so a text of exactly kMaxStringBytes
    // still fits.
    if (used + n > kMaxStringBytes) {
        // The text goes before the error, so a caller without a guard of its
        // own loses nothing to the throw.
        MemoryManager::Free(*start);
        *start = *cursor = nullptr;
        *capacity = 0;
        RaiseStringTooLong(used + n);
        // If the raise returns, the caller is left with a null start and zero capacity, from which
        // a later append starts a new block.
        return;
    }
    // The extra byte is for the terminator. With capacity 100 and 90 bytes used, adding 20 needs
    // 111, so the block doubles to 200; adding 300 needs 391, which is more than double, so
    // exactly 391 is taken.
    if (!*start || used + n + 1 > *capacity) {
        // The doubling is done in 64 bits so that a large capacity cannot overflow, and it is
        // capped at the longest text plus its terminator. The exact need on the next line cannot
        // pass that cap, because the length was checked above.
        int64_t wanted = std::min(2 * int64_t(*capacity), kMaxStringBytes + 1);
        if (wanted < used + n + 1) wanted = used + n + 1;
        *start = static_cast<char*>(MemoryManager::ReAlloc(*start, uint64_t(wanted), "Files/Code/Code_Main", __LINE__));
        *capacity = static_cast<int32_t>(wanted);
        *cursor = *start + used;
    }
    memcpy(*cursor, text, size_t(n));
    *cursor += n;
    **cursor = '\0';
}

// Measures up to the first zero byte, so text that may contain zeros must use the overload that
// takes a length.
void Append(char** cursor, char** start, int32_t* capacity, const char* text)
{
    Append(cursor, start, capacity, text, static_cast<int32_t>(strlen(text)));
}

// A struct converts to not-a-number.
double StructToNumber(const RValue*) { return std::nan(""); }

// Null covers both a string value without a record and a record without text; callers treat the
// two alike.
const char* TextOf(const RValue* v) { return v->pRefString ? v->pRefString->text : nullptr; }

// Text nests as deep as JSON text is read back, so that a deeply nested value
// cannot use up the native stack.
constexpr int32_t kMaxTextDepth = kJsonMaxDepth;
// The quotes are part of the text because it is appended as it stands, without the string case
// that would add them.
constexpr char kTooDeepText[] = "\"Warning: nesting too deep\"";

// The "toString" a struct answers to: its own member, else the nearest up
// its prototype chain (a constructor's prototype sits between a struct and
// the shared one). Looking makes no member.
const RValue* ToStringMember(BRObjectBase* o)
{
    constexpr int kMaxChain = 64;  // a chain is never longer; a loop must not hang
    const int32_t id = LookupVariableSlot("toString");
    // Without a slot number there is nothing to search for, so the chain is not walked.
    if (id < 0) return nullptr;
    int steps = 0;
    for (BRObjectBase* holder = o; holder && steps < kMaxChain; holder = holder->m_prototype, ++steps) {
        const RValue* cell = holder->FindVarById(id);
        // An unset cell counts as missing and the search goes on to the prototype. A cell holding
        // undefined does end the search, so such a member hides an inherited "toString".
        if (cell && cell->Kind() != VALUE_UNSET) return cell;
    }
    return nullptr;
}
} // namespace

// Appends to what the block already holds and leaves start null if nothing was ever written, as
// for a null string. An array of 1, 2.5 and the string a becomes [ 1,2.50,"a" ], while the same
// string converted by itself has no quotes.
void ValueToString(char** cursor, char** start, int32_t* capacity, const RValue* value)
{
    char buf[128];
    switch (value->Kind()) {
    case VALUE_REAL: {
        const double d = value->val;
        // NaN is taken out first because it fails the range comparisons below and would otherwise
        // fall through to the fixed format.
        if (std::isnan(d)) {
            Append(cursor, start, capacity, "NaN");
        } else if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == double(int64_t(d))) {
            // Reached for whole numbers within the int64 range; the range is tested before the
            // cast because casting a double outside it is undefined. So 3.0 gives "3", and
            // negative zero gives "0".
            const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, int64_t(d));
            Append(cursor, start, capacity, buf, static_cast<int32_t>(r.ptr - buf));
        } else {
            // The text printf gives for "%.2f" (to_chars is specified so, in
            // the C locale), without its two passes; the largest double has
            // 309 integer digits.
            char fixed[kMaxFixedRealText];
            // Two decimals are written even for whole numbers too large for int64: 2.5 gives
            // "2.50" and 1e19 gives "10000000000000000000.00". Infinities also come here and give
            // "inf" or "-inf".
            const std::to_chars_result r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed, 2);
            Append(cursor, start, capacity, fixed, static_cast<int32_t>(r.ptr - fixed));
        }
        break;
    }
    case VALUE_STRING: {
        const char* t = TextOf(value);
        if (!t) break;
        // A depth above zero means that this string sits inside a container, so it is quoted there
        // and left bare at the top.
        if (g_ValueTextDepth > 0) Append(cursor, start, capacity, "\"", 1);
        Append(cursor, start, capacity, t, value->pRefString->length);
        if (g_ValueTextDepth > 0) Append(cursor, start, capacity, "\"", 1);
        break;
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = value->pArray;
        // An array already being written further out would recurse without end, so a warning text
        // stands in for it. A null array gets the same text.
        if (!a || a->m_arrayVisitStamp == kVisitInProgress) {
            Append(cursor, start, capacity, "\"Warning: recursive array found\"");
            break;
        }
        if (g_ValueTextDepth >= kMaxTextDepth) {
            Append(cursor, start, capacity, kTooDeepText);
            break;
        }
        // The old stamp is kept and put back rather than cleared, so a value it held before the
        // conversion survives.
        const uint32_t saved = a->m_arrayVisitStamp;
        a->m_arrayVisitStamp = kVisitInProgress;
        ++g_ValueTextDepth;
        Append(cursor, start, capacity, "[ ");
        // The destructor undoes the mark and the depth when the loop ends and also when converting
        // an element throws. A mark left behind would make the next conversion of this array
        // report recursion.
        struct Restore {
            RefDynamicArrayOfRValue* a;
            uint32_t saved;
            ~Restore()
            {
                a->m_arrayVisitStamp = saved;
                --g_ValueTextDepth;
            }
        } restore{a, saved};
        // The length is read again on each pass, because an element's "toString" can run script
        // that changes the array.
        for (int32_t i = 0; i < a->m_length; ++i) {
            if (i > 0) Append(cursor, start, capacity, ",", 1);
            RValue e;
            SetUndefined(&e);
            ArrayGetElement(&e, const_cast<RValue*>(value), nullptr, i, false, false);
            // Releases the fetched element at the end of its pass, including when the nested
            // conversion throws.
            struct Release {
                RValue* v;
                ~Release() { FreeValue(v); }
            } release{&e};
            ValueToString(cursor, start, capacity, &e);
        }
        Append(cursor, start, capacity, " ]");
        break;
    }
    case VALUE_PTR:
        if (!value->ptr) {
            Append(cursor, start, capacity, "null");
        } else {
            // The form of "%p" is up to the C library, so address text can differ between
            // platforms.
            snprintf(buf, sizeof buf, "%p", value->ptr);
            Append(cursor, start, capacity, buf);
        }
        break;
    case VALUE_UNDEFINED:
        Append(cursor, start, capacity, "undefined");
        break;
    case VALUE_OBJECT: {
        BRObjectBase* o = value->pObj;
        if (!o) {
            Append(cursor, start, capacity, "null");
            break;
        }
        if (g_ValueTextDepth >= kMaxTextDepth) {
            Append(cursor, start, capacity, kTooDeepText);
            break;
        }
        // The depth is raised before the recursion test; the guard below lowers it again on every
        // way out of this case, the early breaks included.
        ++g_ValueTextDepth;
        struct Depth {
            ~Depth() { --g_ValueTextDepth; }
        } depth;
        // Catches a struct whose "toString" leads back to converting the same struct while its own
        // call is still running.
        if (o->m_visitStamp == kVisitInProgress) {
            Append(cursor, start, capacity, "\"Warning: recursive struct found\"");
            break;
        }
        const RValue* member = ToStringMember(o);
        // Without a callable member the struct adds no text at all, not even a placeholder.
        if (!member || member->Kind() != VALUE_OBJECT || !member->pObj) break;
        const uint32_t saved = o->m_visitStamp;
        o->m_visitStamp = kVisitInProgress;
        struct Restore {
            BRObjectBase* o;
            uint32_t saved;
            ~Restore() { o->m_visitStamp = saved; }
        } restore{o, saved};
        // The call gets a local copy, since the member pointer refers to a cell inside an object
        // that the called script may change.
        RValue callee = *member;
        RValue result;
        SetUndefined(&result);
        if (g_ConversionHooks.callToString(&callee, o, &result)) {
            // Other results are dropped: a "toString" that returns the number 5 adds nothing. The
            // returned text is added without quotes, even inside an array.
            if (result.Kind() == VALUE_STRING && TextOf(&result))
                Append(cursor, start, capacity, TextOf(&result), result.pRefString->length);
        }
        FreeValue(&result);
        break;
    }
    case VALUE_INT32:
        snprintf(buf, sizeof buf, "%d", value->v32);
        Append(cursor, start, capacity, buf);
        break;
    case VALUE_INT64:
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value->v64));
        Append(cursor, start, capacity, buf);
        break;
    case VALUE_BOOL:
        // Here a nonzero value counts as true, whereas ValueToBool asks for more than 0.5.
        Append(cursor, start, capacity, value->val != 0.0 ? "1" : "0", 1);
        break;
    case VALUE_UNSET:
        // Unset raises an error, while undefined has a text of its own; kinds not listed here add
        // nothing.
        RaiseError("STRING argument is unset");
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- number conversions

double ValueToReal(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return 0.0;
        double d = 0.0;
        // On failure d is still 0.0, which is the result if the raise returns.
        if (!StrToDouble(t, &d)) RaiseError("unable to convert string \"%s\" to number", t);
        return d;
    }
    case VALUE_ARRAY: RaiseError("REAL argument is array"); return 0.0;
    case VALUE_PTR: return static_cast<double>(v->v64);
    case VALUE_UNDEFINED: RaiseError("REAL argument is undefined"); return 0.0;
    case VALUE_OBJECT: {
        RValue n;
        // A struct goes round once more as a real holding NaN, so arithmetic on it yields NaN
        // instead of raising an error.
        SetReal(&n, StructToNumber(v));
        return ValueToReal(&n);
    }
    case VALUE_INT32: return v->v32;
    // A double holds 53 bits exactly, so larger values may round: 9007199254740993 becomes
    // 9007199254740992.
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_UNSET: RaiseError("REAL argument is unset"); return 0.0;
    default: RaiseError("REAL argument incorrect type %d", v->Kind()); return 0.0;
    }
}

int32_t ValueToInt32(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncToInt32(v->val);
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return 0;
        int32_t n = 0;
        // Strings are parsed as integers and not by way of a double, so "3.7" gives 3 because
        // parsing stops at the point.
        if (!StrToInt32(t, &n)) RaiseError("unable to convert string \"%s\" to integer", t);
        return n;
    }
    case VALUE_ARRAY: RaiseError("I32 argument is array"); return 0;
    case VALUE_PTR: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_UNDEFINED: RaiseError("I32 argument is undefined"); return 0;
    case VALUE_OBJECT: return TruncToInt32(StructToNumber(v));
    case VALUE_INT32: return v->v32;
    // Keeps the low 32 bits without a range check: 4294967301, which is 2^32 + 5, becomes 5.
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_UNSET: RaiseError("I32 argument is unset"); return 0;
    default: RaiseError("I32 argument incorrect type %d", v->Kind()); return 0;
    }
}

int64_t ValueToInt64(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    // Reals drop their fraction through the shared helper, whereas an int64 value is returned bit
    // for bit below.
    case VALUE_BOOL: return TruncToInt64(v->val);
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return 0;
        int64_t n = 0;
        if (!StrToInt64(t, &n)) RaiseError("unable to convert string \"%s\" to int64", t);
        return n;
    }
    case VALUE_ARRAY: RaiseError("INT64 argument is array"); return 0;
    case VALUE_PTR: return v->v64;
    case VALUE_UNDEFINED: RaiseError("I64 argument is undefined"); return 0;
    case VALUE_OBJECT: return TruncToInt64(StructToNumber(v));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_UNSET: RaiseError("I64 argument is unset"); return 0;
    default: RaiseError("I64 argument incorrect type %d", v->Kind()); return 0;
    }
}

int64_t ValueToPtr(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncToInt64(v->val);
    case VALUE_STRING: {
        const char* t = TextOf(v);
        // Read as hexadecimal with or without a 0x prefix, so "ff" and "0xff" both give 255.
        // Unlike the other string conversions, unreadable text gives 0 without an error.
        return t ? static_cast<int64_t>(strtoull(t, nullptr, 16)) : 0;
    }
    case VALUE_ARRAY: RaiseError("PTR argument is array"); return 0;
    case VALUE_PTR: return v->v64;
    case VALUE_UNDEFINED: RaiseError("PTR argument is undefined"); return 0;
    // The address of the object itself, where the number conversions would give the NaN route
    // instead.
    case VALUE_OBJECT: return static_cast<int64_t>(reinterpret_cast<intptr_t>(v->pObj));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_UNSET: RaiseError("PTR argument is unset"); return 0;
    default: RaiseError("PTR argument incorrect type %d", v->Kind()); return 0;
    }
}

bool ValueToBool(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    // The threshold is 0.5, not zero: 0.5 and all negative numbers are false, 0.6 is true.
    case VALUE_BOOL: return v->val > 0.5;
    case VALUE_STRING: {
        const char* t = TextOf(v);
        if (!t) return false;
        bool b = false;
        if (!StrToBool(t, &b)) RaiseError("unable to convert string \"%s\" to bool", t);
        return b;
    }
    case VALUE_ARRAY: RaiseError("bool argument is array"); return false;
    case VALUE_PTR: RaiseError("bool argument is ptr"); return false;
    // Undefined is simply false here, whereas the number conversions raise an error for it.
    case VALUE_UNDEFINED: return false;
    case VALUE_OBJECT: return v->pObj != nullptr;
    // Follows the same rule as reals, so -1 is false, unlike in C.
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_UNSET: RaiseError("bool argument is unset"); return false;
    default: RaiseError("bool argument incorrect type %d", v->Kind()); return false;
    }
}

uint32_t ValueToHash(const RValue* v)
{
    switch (v->Kind()) {
    // The fraction is dropped first, so 1.2 and 1.9 share the hash 1. Equal hashes therefore do
    // not prove equal values.
    case VALUE_REAL: return static_cast<uint32_t>(TruncToInt32(v->val));
    case VALUE_STRING: return TextOf(v) ? Crc32String(TextOf(v)) : 0;
    // Taken from the address of the element block, not from the contents: two arrays with equal
    // elements in separate blocks can differ, and the hash changes if the block moves.
    case VALUE_ARRAY: return v->pArray ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v->pArray->m_elements)) : 0;
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET: RaiseError("HASH argument is unset"); return static_cast<uint32_t>(v->v64);
    default: return static_cast<uint32_t>(v->v64);
    }
}

// ---------------------------------------------------------------- parsers

bool StrToDouble(const char* text, double* out)
{
    char* end = nullptr;
    const double d = strtod(text, &end);
    // strtod leaves end at the start when it finds no number. Trailing text is accepted, so
    // "12abc" gives 12 while "abc" fails; on failure the output is left untouched.
    if (end == text) return false;
    *out = d;
    return true;
}

bool StrToInt32(const char* text, int32_t* out)
{
    char* end = nullptr;
    // The width of long depends on the platform. Where it has 64 bits, the cast below keeps the
    // low 32, so "4294967297" gives 1.
    const long n = strtol(text, &end, 10);
    if (end == text) return false;
    *out = static_cast<int32_t>(n);
    return true;
}

bool StrToInt64(const char* text, int64_t* out)
{
    char* end = nullptr;
    // A number outside the range is clamped by strtoll to the nearest int64 limit and still counts
    // as converted.
    const long long n = strtoll(text, &end, 10);
    if (end == text) return false;
    *out = n;
    return true;
}

bool StrToBool(const char* text, bool* out)
{
    double d;
    // Numbers are tried first and use the same 0.5 threshold as ValueToBool: "1" is true, "0.5"
    // and "-1" are false. The words must then match in full, apart from case.
    if (StrToDouble(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    return false;
}

// Sets failed on every call, so the caller need not clear it. The flag is set before the raise,
// and the result after a failure is 0.0.
double StringToReal(const char* text, bool report, bool* failed)
{
    *failed = false;
    double d = 0.0;
    if (!StrToDouble(text, &d)) {
        *failed = true;
        if (report) RaiseError("unable to convert string \"%s\" to float", text);
    }
    return d;
}

// Has the same contract as StringToReal, with false as the result after a failure.
bool StringToBool(const char* text, bool report, bool* failed)
{
    *failed = false;
    bool b = false;
    if (!StrToBool(text, &b)) {
        *failed = true;
        if (report) RaiseError("unable to convert string \"%s\" to bool", text);
        return false;
    }
    return b;
}

// Has the same contract as StringToReal, with 0 as the result after a failure.
int64_t StringToInt64(const char* text, bool report, bool* failed)
{
    *failed = false;
    int64_t n = 0;
    if (!StrToInt64(text, &n)) {
        *failed = true;
        if (report) RaiseError("unable to convert string \"%s\" to int64", text);
    }
    return n;
}

// ---------------------------------------------------------------- serialisation

namespace {
// Arrays nest at most this deep in a value written or read: deeper ones
// are written and read as undefined.
constexpr int32_t kMaxValueDepth = 64;

// Writes a kind word followed by the payload for that kind; ReadValue must follow the same order
// and widths. The path is a chain of the arrays enclosing this value, used to detect an array that
// contains itself.
void WriteValue(const RValue* value, IBuffer* buffer, int32_t depth, const ArrayPath* path)
{
    // The top array has depth 0, so 64 levels are written and the next becomes undefined. The path
    // holds enclosing arrays only, so an array that appears twice side by side is written twice in
    // full.
    if (value->Kind() == VALUE_ARRAY &&
        (depth >= kMaxValueDepth || (value->pArray && ArrayPath::Holds(path, value->pArray)))) {
        RValue word;
        // Undefined has no payload, so this one word is a complete entry and the reader stays in
        // step.
        SetReal(&word, static_cast<double>(VALUE_UNDEFINED));
        buffer->Write(BUFFER_U32, &word);
        return;
    }
    RValue word;
    SetReal(&word, static_cast<double>(value->kind));
    buffer->Write(BUFFER_U32, &word);
    RValue n;
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        SetReal(&n, value->val);
        buffer->Write(BUFFER_F64, &n);
        break;
    case VALUE_STRING:
        buffer->WriteString(TextOf(value));
        break;
    case VALUE_ARRAY:
        if (!value->pArray) break;
        SetReal(&n, value->pArray->m_length);
        buffer->Write(BUFFER_S32, &n);
        {
            // The path node lives on the stack and links to the caller's node; it is valid for
            // just as long as the elements below it are being written.
            const ArrayPath here{value->pArray, path};
            for (int32_t i = 0; i < value->pArray->m_length; ++i)
                WriteValue(&value->pArray->m_elements[i], buffer, depth + 1, &here);
        }
        break;
    case VALUE_PTR:
    case VALUE_INT64:
        // The 64 bits are placed in an int64 value directly, because going through SetReal would
        // round what a double cannot hold.
        n.v64 = value->v64;
        n.flags = 0;
        n.kind = VALUE_INT64;
        buffer->Write(BUFFER_U64, &n);
        break;
    case VALUE_INT32:
        SetReal(&n, value->v32);
        buffer->Write(BUFFER_S32, &n);
        break;
    default:
        break;
    }
}

} // namespace

void WriteValueToBuffer(const RValue* value, IBuffer* buffer) { WriteValue(value, buffer, 0, nullptr); }

namespace {
// The value starts as undefined, so if the read stores nothing the caller sees undefined, not
// leftover bytes.
RValue ReadTyped(IBuffer* buffer, int32_t type)
{
    RValue v;
    SetUndefined(&v);
    buffer->Read(type, &v);
    return v;
}
} // namespace

namespace {
// Mirrors WriteValue: the kind word selects which payload to read. The old contents of value are
// overwritten without being freed.
void ReadValue(RValue* value, IBuffer* buffer, int32_t depth)
{
    RValue word = ReadTyped(buffer, BUFFER_S32);
    value->kind = static_cast<uint32_t>(ValueToInt64(&word));
    value->flags = 0;
    // The payload is cleared before the switch, so kinds that read nothing still end up with a
    // defined one.
    value->v64 = 0;
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        RValue d = ReadTyped(buffer, BUFFER_F64);
        value->val = d.Kind() == VALUE_REAL ? d.val : ValueToReal(&d);
        break;
    }
    case VALUE_STRING: {
        const char* t = buffer->ReadString();
        // A null from the buffer still yields a string value with a record behind it.
        InitValueString(value, t ? t : "");
        break;
    }
    case VALUE_ARRAY: {
        // WriteValue stops at the same depth, so streams it wrote do not reach this branch.
        if (depth >= kMaxValueDepth) {
            SetUndefined(value);
            break;
        }
        RefDynamicArrayOfRValue* a = NewArray();
        // The one reference belongs to the value being filled in.
        a->m_refCount = 1;
        RValue len = ReadTyped(buffer, BUFFER_S32);
        int32_t n = ValueToInt32(&len);
        // A negative count is read as an empty array.
        if (n < 0) n = 0;
        value->pArray = a;
        value->kind = VALUE_ARRAY;
        GCHolderScope holder(a);
        for (int32_t i = 0; i < n; ++i) {
            // A damaged count must not read (and allocate) past the buffer's end.
            if (buffer->Exhausted()) break;
            RValue e;
            ReadValue(&e, buffer, depth + 1);
            // If the array cannot grow, the element just read has no owner, so it is freed here
            // and the array keeps what it has so far.
            if (!a->GrowToHold(i)) {
                FreeValue(&e);
                break;
            }
            // Ownership of the element passes to the array by plain assignment, so it is not freed
            // afterwards.
            a->m_elements[i] = e;
        }
        break;
    }
    case VALUE_PTR: {
        // An address from outside is never taken: a saved pointer loads as null.
        ReadTyped(buffer, BUFFER_U64);
        value->v64 = 0;
        break;
    }
    case VALUE_INT64: {
        RValue u = ReadTyped(buffer, BUFFER_U64);
        // The buffer may hand the number back as a real or as raw 64-bit data; the raw form is
        // taken as it is so that no bits are lost.
        value->v64 = u.Kind() == VALUE_REAL ? TruncToInt64(u.val) : u.v64;
        break;
    }
    case VALUE_INT32: {
        RValue s = ReadTyped(buffer, BUFFER_S32);
        value->v32 = ValueToInt32(&s);
        break;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET:
        break;
    default:
        // Kinds that carry an object or anything unknown hold no payload in
        // the stream; they load as undefined, never as a null object.
        SetUndefined(value);
        break;
    }
}

} // namespace

// The value must own nothing on entry, since reading does not release what it held.
void ReadValueFromBuffer(RValue* value, IBuffer* buffer) { ReadValue(value, buffer, 0); }

// ---------------------------------------------------------------- constructors

void SetValueString(RValue* value, const char* text)
{
    // The old value is released before the text is copied, so text must not point into a string
    // that this value alone keeps alive.
    FreeValue(value);
    InitValueString(value, text);
}

// Meant for a value that holds nothing: the earlier contents are overwritten without being freed.
void InitValueString(RValue* value, const char* text)
{
    value->pRefString = RefString::Create(text);
    value->flags = 0;
    value->kind = VALUE_STRING;
}

void SetValueRefString(RValue* value, const RefString* record)
{
    // The record must not be one that only this value keeps alive, because it is read after the
    // release.
    FreeValue(value);
    InitValueRefString(value, record);
}

void InitValueRefString(RValue* value, const RefString* record)
{
    // A record of its own with a copy of the text: sharing the text block
    // would free it twice.
    value->pRefString = RefString::Create(record->text, record->length);
    value->flags = 0;
    value->kind = VALUE_STRING;
}

void InitValueStruct(RValue* value)
{
    // Slots begin as unset, not undefined, which is what lets ToStringMember pass over them to the
    // prototype.
    value->pObj = AllocObject(uint32_t(g_StructSlotCount), VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    value->flags = 0;
    value->kind = VALUE_OBJECT;
}

BRObjectBase* NewLocalsObject(int32_t slotCount)
{
    // A zero or negative count asks for no slots and also passes false as the last argument.
    BRObjectBase* o = AllocObject(uint32_t(slotCount > 0 ? slotCount : 0), VALUE_UNSET, OBJECT_KIND_STRUCT, slotCount > 0);
    // Set without the flag that SetClassNameOnce tests, so a later call there can still replace
    // this name.
    o->m_className = "Locals";
    return o;
}

void SetClassNameOnce(BRObjectBase* obj, const char* name)
{
    constexpr uint32_t kClassNameSet = 0x8;
    // The first name given through this function stays; later calls change nothing.
    if (obj->m_flags & kClassNameSet) return;
    obj->m_className = name;
    obj->m_flags |= kClassNameSet;
}

// The copy belongs to the caller and comes from MemoryManager, so it must be released there. Null
// gives null.
char* StringDuplicate(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, "string copy", __LINE__, false));
    memcpy(copy, text, n);
    return copy;
}

char* StringConcat(const char* a, const char* b)
{
    // A null side counts as no text, and the result is still a fresh copy that the caller owns;
    // two nulls give null.
    if (!a) return StringDuplicate(b);
    if (!b) return StringDuplicate(a);
    const size_t na = strlen(a);
    const size_t nb = strlen(b);
    char* s = static_cast<char*>(MemoryManager::Alloc(na + nb + 1, "string copy", __LINE__, false));
    memcpy(s, a, na);
    // Copies the terminator of b along with its text: "ab" and "cde" take 2 + 3 + 1 = 6 bytes.
    memcpy(s + na, b, nb + 1);
    return s;
}

int32_t StrNLen(const char* bytes, int32_t n)
{
    // Reads no more than n bytes, so the input needs no terminator: "abc" gives 3 for n = 10 and 2
    // for n = 2.
    for (int32_t i = 0; i < n; ++i)
        if (bytes[i] == '\0') return i;
    return n;
}

void ValueTextBuffer::Free(char* block) { MemoryManager::Free(block); }

namespace {
void ValueTextThroughHook(TextBuffer* buffer, const RValue* value)
{
    ValueTextBuffer text;
    text.Write(value);
    // Start is null when the value produced no text, and then nothing is appended. The length
    // comes from the cursor, so zero bytes within the text are kept.
    if (text.start) buffer->Append(text.start, text.cursor - text.start);
}
} // namespace

// Must run before the value layer asks for the text of a value through this hook.
void InstallValueConversions() { g_ValueLayerHooks.valueToString = ValueTextThroughHook; }
