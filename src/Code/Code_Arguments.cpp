// The argument readers of built-ins and the default conversions behind them:
// every wrong kind or missing argument becomes a run-time error that names
// the built-in and the argument.
#include "Code/Code_Arguments.h"
#include "Code/Code_Scratch.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Platform/MemoryManager.h"

// Turns the argument slots of a built-in into native values. Each reader switches on the kind of
// its slot and answers the kinds it can read directly; the numeric readers send strings and
// objects through Converted, which uses an installed hook or DefaultToNumber, and then read the
// converted value again as slot 0 of a one-element list. What is left ends in Refuse, followed by
// a neutral return value. Texts made from numbers and objects are copied into a chain of scratch
// blocks, where they stay put until ResetScratchArea drops them, wholly or down to the mark in
// g_ScratchFloor.
uint8_t g_ArgumentRelative = 0;

namespace {
// While a hook is null its default below is used: DefaultToNumber for numbers, DefaultText for
// texts.
ToNumberHook s_toNumber = nullptr;
ValueTextHook s_toText = nullptr;

// The number conversion marks a text that is no number with this NaN.
constexpr uint64_t kNotANumberBits = 0x7FFFFFFFFFFFFFFFull;

// The bits are copied rather than computed so that the exact payload IsNotANumberMarker looks for
// is kept.
double NotANumber()
{
    double d;
    memcpy(&d, &kNotANumberBits, 8);
    return d;
}

// Compares bits, because a NaN is unequal even to itself. A NaN with another payload, such as one
// from arithmetic, is not taken for the marker.
bool IsNotANumberMarker(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    return bits == kNotANumberBits;
}

// Null when the string has no reference or no text, so callers test the result before reading a
// character.
const char* StringText(const RValue* v)
{
    return v->pRefString && v->pRefString->text ? v->pRefString->text : nullptr;
}

// Looks at the first character only: "12abc" passes here and fails later in the conversion, while
// "-5", ".5" and " 5" do not pass at all.
bool IsDigitString(const RValue* v)
{
    const char* t = StringText(v);
    return t && *t >= '0' && *t <= '9';
}

// Reads the whole text or nothing: blanks at both ends are skipped, and anything left over after
// the number gives the marker. A value that is no string gives the marker too.
void DefaultToNumber(RValue* out, const RValue* value, bool keepHexInt64)
{
    if (value->Kind() != VALUE_STRING) {
        SetReal(out, NotANumber());
        return;
    }
    // The text must not be null here. The readers see to that by testing its first character
    // before they convert a string.
    const char* t = StringText(value);
    const char* end = t + strlen(t);
    while (*t == ' ' || *t == '\t' || *t == '\n' || *t == '\r') ++t;
    while (end > t && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\n' || end[-1] == '\r')) --end;
    // At least one digit must follow the prefix. If the hexadecimal reading fails, as with "0x1G"
    // or more than 64 bits, control falls to the decimal reading, which stops at the x and so
    // yields the marker.
    if (end - t > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        uint64_t u;
        auto r = std::from_chars(t + 2, end, u, 16);
        if (r.ec == std::errc() && r.ptr == end) {
            // A double holds only 53 bits exactly, so the 64-bit form keeps every digit:
            // "0xFFFFFFFFFFFFFFFF" becomes the integer -1 here, but about 1.8e19 as a real.
            if (keepHexInt64) {
                out->v64 = static_cast<int64_t>(u);
                out->flags = 0;
                out->kind = VALUE_INT64;
            } else {
                SetReal(out, static_cast<double>(u));
            }
            return;
        }
    }
    double d;
    auto r = std::from_chars(t, end, d);
    // from_chars leaves d unwritten on this error, so the text is read a second time. Blanks cut
    // off by end do no harm, since strtod stops at them.
    if (r.ec == std::errc::result_out_of_range && r.ptr == end) {
        // A number beyond the doubles is read as strtod reads it: an
        // infinity, or zero (or a denormal) below the smallest one.
        d = strtod(t, nullptr);
        r.ec = std::errc();
    }
    SetReal(out, r.ec == std::errc() && r.ptr == end && t != end ? d : NotANumber());
}

// The result may be the buffer or a constant text, so callers must use the returned pointer and
// not the buffer.
const char* DefaultText(const RValue* v, char* buffer, int32_t size)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        const double d = v->val;
        if (std::isnan(d)) return "NaN";
        // The range test has to come first, since casting a double outside int64_t is undefined.
        // 3.0 gives "3" and 3.14159 gives "3.14"; infinities fail the range test and go to the
        // second form.
        if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d))) {
            snprintf(buffer, static_cast<size_t>(size), "%" PRId64, static_cast<int64_t>(d));
        } else {
            snprintf(buffer, static_cast<size_t>(size), "%.2f", d);
        }
        return buffer;
    }
    case VALUE_INT32:
        snprintf(buffer, static_cast<size_t>(size), "%d", v->v32);
        return buffer;
    case VALUE_INT64:
        snprintf(buffer, static_cast<size_t>(size), "%" PRId64, v->v64);
        return buffer;
    default:
        return "";
    }
}

// Truncation toward zero as the processor does it: out of range gives the
// most negative value instead of undefined behaviour.
int64_t TruncateToInt64(double d)
{
    // The test is negated so that a NaN, which fails both comparisons, also takes this exit.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t TruncateToInt32(double d)
{
    // The lower bound is one below INT32_MIN and excluded, because -2147483648.5 still truncates
    // to a value that fits.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// The format must take the built-in's name, the position and the kind name in that order.
// Positions are shown counting from 1, so index 0 is reported as argument 1.
[[gnu::format(printf, 1, 0)]] void Refuse(const char* format, int32_t i, const RValue* v)
{
    RaiseError(format, g_CurrentBuiltinName, i + 1, KindName(v));
}

// Only objects and strings reach the hook; other kinds, or a missing hook, take the default. out
// is made undefined first so that the hook never receives an uninitialised value.
RValue Converted(const RValue* v, bool keepHex)
{
    RValue out;
    SetUndefined(&out);
    if (s_toNumber && (v->Kind() == VALUE_OBJECT || v->Kind() == VALUE_STRING)) {
        s_toNumber(&out, v, keepHex);
    } else {
        DefaultToNumber(&out, v, keepHex);
    }
    return out;
}

// A negative index is reported as missing as well. Callers must not touch args[i] after a false.
bool CheckCount(int32_t argc, int32_t i)
{
    if (i >= 0 && i < argc) return true;
    RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
    return false;
}
} // namespace

// Both hooks are replaced together; passing null for one brings its default back.
void SetArgumentConversions(ToNumberHook toNumber, ValueTextHook toText)
{
    s_toNumber = toNumber;
    s_toText = toText;
}

// Functions are objects too and are told apart by their object kind; an object value with a null
// pointer counts as "struct".
const char* KindName(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT:
        return value->pObj && value->pObj->m_objectKind == OBJECT_KIND_FUNCTION ? "method" : "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    default: return "unknown";
    }
}

// Called by the inline BRGetReal for whatever is not a plain real. A text like "12abc" passes the
// digit test and comes back as the not-a-number marker without an error.
double BRGetRealFull(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_STRING:
        if (IsDigitString(v)) {
            RValue n = Converted(v, false);
            return BRGetReal(&n, 0);
        }
        break;
    case VALUE_OBJECT: {
        RValue n = Converted(v, false);
        // An object that converts to an object again is refused here; reading it once more could
        // recurse without end.
        if (n.Kind() != VALUE_OBJECT) return BRGetReal(&n, 0);
        break;
    }
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Number (BRGR)", i, v);
    return 0.0;
}

// Unlike the readers that rely on IsDigitString, this one also takes a minus followed by a digit,
// so "-2.5" reads as -2.5.
float BRGetFloat(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(v->val);
    case VALUE_INT32: return static_cast<float>(v->v32);
    case VALUE_INT64: return static_cast<float>(v->v64);
    case VALUE_STRING: {
        const char* t = StringText(v);
        if (t && ((*t >= '0' && *t <= '9') || (t[0] == '-' && t[1] >= '0' && t[1] <= '9'))) {
            RValue n = Converted(v, false);
            return BRGetFloat(&n, 0);
        }
        break;
    }
    case VALUE_OBJECT: {
        RValue n = Converted(v, false);
        if (n.Kind() != VALUE_OBJECT) return BRGetFloat(&n, 0);
        break;
    }
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Number (BRGF)", i, v);
    return 0.0f;
}

// Numbers keep the low 32 bits of their 64-bit truncation: 4294967297.0 gives 1, and a NaN gives 0
// because the low half of INT64_MIN is zero.
int32_t BRGetInt32Full(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<int32_t>(static_cast<uint64_t>(TruncateToInt64(v->val)));
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint64_t>(v->v64));
    case VALUE_STRING:
    case VALUE_OBJECT: {
        if (v->Kind() == VALUE_STRING && !IsDigitString(v)) break;
        RValue n = Converted(v, false);
        // The marker must be caught before the second read, which would quietly turn it into 0.
        // For "12abc" the digit test passes, the conversion yields the marker and the error quotes
        // the text.
        if (n.Kind() == VALUE_REAL && IsNotANumberMarker(n.val)) {
            if (v->Kind() == VALUE_STRING) {
                RaiseError("%s argument %d unable to convert to integer from provided string (%s), result is nan",
                           g_CurrentBuiltinName, i + 1, StringText(v));
            } else {
                RaiseError("%s argument %d unable to convert to integer, result is nan", g_CurrentBuiltinName, i + 1);
            }
            return 0;
        }
        // A hook that answers with a string or an object is refused rather than converted a second
        // time.
        if (n.Kind() != VALUE_OBJECT && n.Kind() != VALUE_STRING) return BRGetInt32(&n, 0);
        break;
    }
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Number (BRGI32)", i, v);
    return 0;
}

// Negative reals go through 32 bits and saturate: -1.0 gives 4294967295 and -3e9 gives 2147483648.
// Others keep their low 32 bits, so 5e9 gives 705032704.
uint32_t BRGetUint32(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (v->val < 0) return static_cast<uint32_t>(TruncateToInt32(v->val));
        return static_cast<uint32_t>(static_cast<uint64_t>(TruncateToInt64(v->val)));
    case VALUE_INT32: return static_cast<uint32_t>(v->v32);
    case VALUE_INT64: return static_cast<uint32_t>(static_cast<uint64_t>(v->v64));
    case VALUE_STRING:
        if (IsDigitString(v)) {
            RValue n = Converted(v, false);
            return BRGetUint32(&n, 0);
        }
        break;
    case VALUE_OBJECT: {
        RValue n = Converted(v, false);
        if (n.Kind() != VALUE_OBJECT) return BRGetUint32(&n, 0);
        break;
    }
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Number (BRGU32)", i, v);
    return 0;
}

// Asks for hexadecimal texts to stay integers. Through a double, "0xFFFFFFFFFFFFFFFF" would be out
// of range and give INT64_MIN; with the default conversion it gives -1.
int64_t BRGetInt64(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncateToInt64(v->val);
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    case VALUE_STRING:
        if (IsDigitString(v)) {
            RValue n = Converted(v, true);
            return BRGetInt64(&n, 0);
        }
        break;
    case VALUE_OBJECT: {
        RValue n = Converted(v, true);
        if (n.Kind() != VALUE_OBJECT) return BRGetInt64(&n, 0);
        break;
    }
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Number", i, v);
    return 0;
}

// The threshold depends on the kind: a real must exceed 0.5, an integer must be positive, a bool
// need only be nonzero. So 0.5 and -1 are false, and strings are refused whatever they say.
bool BRGetBool(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_OBJECT: return v->pObj != nullptr;
    case VALUE_UNDEFINED: return false;
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Boolean (BRGB)", i, v);
    return false;
}

// A string argument is returned in place, without a copy, so that pointer lasts only as long as
// the argument keeps its text.
const char* BRGetString(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_STRING: {
        const char* t = StringText(v);
        return t ? t : "";
    }
    case VALUE_REAL:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        char work[64];
        // The text may lie in work, which ends with this block, so it is copied to the scratch
        // area with its terminator before it is returned.
        const char* text = s_toText ? s_toText(v, work, sizeof work) : DefaultText(v, work, sizeof work);
        const int32_t n = static_cast<int32_t>(strlen(text)) + 1;
        char* copy = ScratchReserve(n);
        memcpy(copy, text, static_cast<size_t>(n));
        return copy;
    }
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a String (BRGS)", i, v);
    return "";
}

// No conversion is tried: strings, objects and bools are refused. The value after a refusal is -1,
// not the zero the numeric readers give.
intptr_t BRGetPtrOrInt(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    switch (v->Kind()) {
    case VALUE_REAL: return static_cast<intptr_t>(TruncateToInt64(v->val));
    case VALUE_PTR:
    case VALUE_INT64: return static_cast<intptr_t>(v->v64);
    case VALUE_INT32: return v->v32;
    default: break;
    }
    Refuse("%s argument %d incorrect type (%s) expecting a Number or Pointer", i, v);
    return -1;
}

void* GetArgPtr(RValue* args, int32_t i)
{
    RValue* v = &args[i];
    if (v->Kind() == VALUE_PTR) return v->ptr;
    Refuse("%s argument %d incorrect type (%s) expecting a Pointer", i, v);
    return nullptr;
}

// The inline readers with a count come here for a missing argument as well as for one that is not
// a real, so the count is tested again before the slot is read.
double BRGetRealChecked(RValue* args, int32_t argc, int32_t i) { return CheckCount(argc, i) ? BRGetReal(args, i) : 0.0; }
int32_t BRGetInt32Checked(RValue* args, int32_t argc, int32_t i) { return CheckCount(argc, i) ? BRGetInt32(args, i) : 0; }
const char* BRGetString(RValue* args, int32_t argc, int32_t i) { return CheckCount(argc, i) ? BRGetString(args, i) : ""; }
bool BRGetBool(RValue* args, int32_t argc, int32_t i) { return CheckCount(argc, i) ? BRGetBool(args, i) : false; }
int64_t BRGetInt64(RValue* args, int32_t argc, int32_t i) { return CheckCount(argc, i) ? BRGetInt64(args, i) : 0; }

// The newest block; older ones hang off its previous pointer.
ScratchBlock* g_ScratchArea = nullptr;
ScratchMark g_ScratchFloor{nullptr, 0, false};
bool g_ScratchReserved = false;

// Hands out bytes by moving the used mark, with no alignment, which is enough for texts. A full
// block is never reallocated, because pointers into it are still in use; a new block goes in front
// of it instead.
char* ScratchReserve(int32_t n)
{
    if (!g_ScratchArea || g_ScratchArea->used + n > g_ScratchArea->capacity) {
        const int32_t old = g_ScratchArea ? g_ScratchArea->capacity : 0;
        // At least half as large again as the last block, half as large again as the request, and
        // 256. After a block of 256 a small request gives 384, while one of 1000 gives 1500.
        int32_t capacity = old * 3 / 2;
        if (capacity < n * 3 / 2) capacity = n * 3 / 2;
        if (capacity < 256) capacity = 256;
        auto* block = static_cast<ScratchBlock*>(MemoryManager::Alloc(sizeof(ScratchBlock) + static_cast<uint64_t>(capacity),
                                                                     "Files/Code/Code_Main", __LINE__, false));
        block->previous = g_ScratchArea;
        block->capacity = capacity;
        block->used = 0;
        g_ScratchArea = block;
    }
    char* p = g_ScratchArea->data + g_ScratchArea->used;
    g_ScratchArea->used += n;
    g_ScratchReserved = true;
    return p;
}

void ResetScratchArea()
{
    if (g_ScratchFloor.held) {
        // Blocks taken since the hold go; the one it was taken in keeps the
        // texts reserved before it. A hold taken before any block existed
        // keeps the first one, emptied, as the full reset keeps one.
        ScratchBlock* const floor = g_ScratchFloor.block;
        // With a null floor the walk stops at the oldest block. If there is no block at all,
        // g_ScratchArea equals the floor, so previous is not read through a null pointer.
        while (g_ScratchArea != floor && (floor || g_ScratchArea->previous)) {
            ScratchBlock* newer = g_ScratchArea;
            g_ScratchArea = newer->previous;
            MemoryManager::Free(newer);
        }
        if (g_ScratchArea) g_ScratchArea->used = g_ScratchFloor.used;
        // What the outer calls reserved below the hold still wants a full reset.
        g_ScratchReserved = g_ScratchArea && (g_ScratchArea->used > 0 || g_ScratchArea->previous);
        return;
    }
    g_ScratchReserved = false;
    if (!g_ScratchArea) return;
    // Keep the newest (largest) block; the older ones are no longer needed.
    while (ScratchBlock* older = g_ScratchArea->previous) {
        // The link is taken over before the free, since it is stored in the block being freed.
        g_ScratchArea->previous = older->previous;
        MemoryManager::Free(older);
    }
    g_ScratchArea->used = 0;
}

// The __LINE__ here and in ReallocMemory is that of the wrapper, so every caller's allocation is
// booked under the same place.
void* AllocMemory(uint64_t n) { return MemoryManager::Alloc(n, "Files/Code/Code_Main", __LINE__, false); }
void* ReallocMemory(void* block, uint64_t n) { return MemoryManager::ReAlloc(block, n, "Files/Code/Code_Main", __LINE__); }
int32_t FreeMemory(void* block)
{
    MemoryManager::Free(block);
    return 0;
}
void FreeBlock(void* block) { MemoryManager::Free(block); }

// Null means absent, while an empty text that was passed comes back as "". The index must not be
// negative, since the kind is read before any check for that.
const char* BROptionalString(RValue* args, int32_t argc, int32_t i)
{
    if (argc <= i) return nullptr;
    const uint32_t kind = args[i].Kind();
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return nullptr;
    return BRGetString(args, argc, i);
}
