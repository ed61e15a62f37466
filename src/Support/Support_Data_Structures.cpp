// Pools, comparison, value bytes and text frame, ownership destruction and
// the collector proxy shared by the six data structures.
#include "Support/Support_Data_Structures.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_ScriptRef.h"
#include "IO/CStream.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"

const char kDsBadHandleError[] = "Data structure with index does not exist.";

DsPool<CDS_Stack> g_DsStackPool;
DsPool<CDS_Queue> g_DsQueuePool;
DsPool<CDS_List> g_DsListPool;
DsPool<CDS_Map> g_DsMapPool;
DsPool<CDS_Priority> g_DsPriorityPool;
DsPool<CDS_Grid> g_DsGridPool;

// Global so that map look-ups read it inline (Support_DsMap.h).
double g_DsPrecision = 0.00000001;

namespace {
// Number of the latest ownership walk. A structure carrying the current number has already been
// reached, so no visited set has to be kept or cleared.
uint32_t s_visitStamp = 0;
// Both tables are indexed by type code and filled by the register functions below. An entry nobody
// has filled stays null, so users test the pointers before calling.
DsOwnerOps s_ownerOps[kDsTypeCount];
DsMarkValuesFn s_markValues[kDsTypeCount];

// Arrays nest at most this deep in a text; deeper is a malformed text.
constexpr int32_t kMaxReadDepth = 64;
// Arrays nest at most this deep in a text written; deeper ones are written
// as undefined.
constexpr int32_t kMaxWriteDepth = 64;

// Code 0 is not a type, and a detached proxy carries -1; both must be refused before a table is
// indexed.
bool ValidType(int32_t code) { return code >= 1 && code < kDsTypeCount; }
} // namespace

int32_t DsLiveCount(DsType type)
{
    switch (type) {
    case DsType::Map: return g_DsMapPool.LiveCount();
    case DsType::List: return g_DsListPool.LiveCount();
    case DsType::Stack: return g_DsStackPool.LiveCount();
    case DsType::Queue: return g_DsQueuePool.LiveCount();
    case DsType::Grid: return g_DsGridPool.LiveCount();
    case DsType::Priority: return g_DsPriorityPool.LiveCount();
    }
    return 0;
}

// Takes the lock itself, unlike DsLiveCount and DsGeneration. An unknown type code simply counts
// as not existing.
bool DsExists(int32_t handle, int32_t typeCode)
{
    DsLockHold hold(DsMutex());
    switch (typeCode) {
    case 1: return g_DsMapPool.IsLive(handle);
    case 2: return g_DsListPool.IsLive(handle);
    case 3: return g_DsStackPool.IsLive(handle);
    case 4: return g_DsQueuePool.IsLive(handle);
    case 5: return g_DsGridPool.IsLive(handle);
    case 6: return g_DsPriorityPool.IsLive(handle);
    default: return false;
    }
}

// The number tells a structure from a later one under the same handle. DsOwnedTarget reads 0 as no
// live structure.
uint32_t DsGeneration(DsType type, int32_t handle)
{
    switch (type) {
    case DsType::Map: return g_DsMapPool.Generation(handle);
    case DsType::List: return g_DsListPool.Generation(handle);
    case DsType::Stack: return g_DsStackPool.Generation(handle);
    case DsType::Queue: return g_DsQueuePool.Generation(handle);
    case DsType::Grid: return g_DsGridPool.Generation(handle);
    case DsType::Priority: return g_DsPriorityPool.Generation(handle);
    }
    return 0;
}

// Constant-initialised, so it can be locked while the globals of other units are still being
// constructed.
constinit DsLock g_DsMutex;

// ---------------------------------------------------------------- comparison

double DsPrecision() { return g_DsPrecision; }
// The sign is dropped because the comparisons test |d| <= epsilon, which no value could meet with
// a negative epsilon.
void DsSetPrecision(double precision) { g_DsPrecision = std::fabs(precision); }

namespace {
const char* TextOrEmpty(const RValue* v)
{
    return v->pRefString && v->pRefString->text ? v->pRefString->text : "";
}

// A difference of two infinities of the same sign counts as 0.
template <class F>
F Difference(F a, F b)
{
    // Infinity minus infinity is NaN, which would make two equal infinities compare as different.
    const F d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b) && std::signbit(a) == std::signbit(b)) return 0;
    return d;
}

int32_t SignOf(double d) { return d >= 0 ? 1 : -1; }  // NaN gives -1

// The bound is inclusive, so a difference of exactly epsilon is equal. A NaN fails the test and
// comes out as -1.
int32_t WithinEpsilon(double d, double epsilon) { return std::fabs(d) <= epsilon ? 0 : SignOf(d); }

// Compares instead of subtracting, since the difference of two int64 values can overflow.
int32_t ThreeWay(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool IsIntegerKind(uint32_t k) { return k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL; }

int64_t IntegerOf(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return v->v64;
    default: return TruncToInt64(v->val);  // bool: its number toward zero
    }
}

// Number against a string: the text converted, compared exactly.
int32_t NumberAgainstText(double number, const RValue* text, bool numberFirst)
{
    bool failed = false;
    const double converted = StringToReal(TextOrEmpty(text), false, &failed);
    // Text that does not convert gives 1 whichever side it stands on, so swapping the operands
    // does not flip the sign. The integer and bool forms below do the same.
    if (failed) return 1;
    const double d = numberFirst ? Difference(number, converted) : Difference(converted, number);
    return d == 0 ? 0 : SignOf(d);
}

// Stays in 64-bit integers throughout, so large values are not rounded through a double.
int32_t IntegerAgainstText(const RValue* integer, const RValue* text, bool integerFirst)
{
    bool failed = false;
    const int64_t converted = StringToInt64(TextOrEmpty(text), false, &failed);
    if (failed) return 1;
    return integerFirst ? ThreeWay(IntegerOf(integer), converted) : ThreeWay(converted, IntegerOf(integer));
}

int32_t BoolAgainstText(const RValue* boolean, const RValue* text, bool boolFirst)
{
    bool failed = false;
    const bool converted = StringToBool(TextOrEmpty(text), false, &failed);
    if (failed) return 1;
    const int64_t b = TruncToInt64(boolean->val);
    return boolFirst ? ThreeWay(b, converted ? 1 : 0) : ThreeWay(converted ? 1 : 0, b);
}

// A missing text equals an empty one, and against a non-empty text it gives 1 on either side. Two
// present texts are ordered by their bytes, with the result of strcmp reduced to -1, 0 or 1.
int32_t CompareTexts(const RValue* a, const RValue* b)
{
    const char* ta = a->pRefString ? a->pRefString->text : nullptr;
    const char* tb = b->pRefString ? b->pRefString->text : nullptr;
    if (!ta || !tb) {
        if (!ta && !tb) return 0;
        const char* other = ta ? ta : tb;
        return other[0] ? 1 : 0;
    }
    const int r = strcmp(ta, tb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The lower address gives 1, so this order runs opposite to the numeric comparisons.
int32_t CompareAddresses(const void* a, const void* b)
{
    if (a == b) return 0;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? 1 : -1;
}

bool IsNumberish(uint32_t k) { return k == VALUE_REAL || k == VALUE_BOOL; }
} // namespace

// Tries the pairs of kinds from top to bottom, and the first match decides, so a new pair must go
// above any broader test that would catch it. The result is 0 for equal, 1 or -1 for different,
// and -2 for undefined against a number or object. Several pairs give 1 in both orders, so the
// result is not a strict ordering across mixed kinds.
int32_t CompareValues(const RValue* a, const RValue* b, double epsilon)
{
    const uint32_t ka = a->Kind();
    const uint32_t kb = b->Kind();

    if (IsNumberish(ka) && IsNumberish(kb)) return CompareReals(a->val, b->val, epsilon);
    if (ka == VALUE_REAL && kb == VALUE_INT64)
        return WithinEpsilon(Difference(a->val, static_cast<double>(b->v64)), epsilon);
    if (ka == VALUE_INT64 && kb == VALUE_REAL)
        return WithinEpsilon(Difference(static_cast<double>(a->v64), b->val), epsilon);
    if ((ka == VALUE_REAL && kb == VALUE_INT32) || (ka == VALUE_INT32 && kb == VALUE_REAL)) {
        // An int32 and a real are compared as floats, which hold 24 significant bits: the integer
        // 16777217 equals the real 16777216. The int64 pairs above use doubles instead.
        const float fa = ka == VALUE_REAL ? static_cast<float>(a->val) : static_cast<float>(a->v32);
        const float fb = kb == VALUE_REAL ? static_cast<float>(b->val) : static_cast<float>(b->v32);
        const float d = Difference(fa, fb);
        return std::fabs(d) <= epsilon ? 0 : (d >= 0 ? 1 : -1);
    }
    if (ka == VALUE_REAL && kb == VALUE_STRING) return NumberAgainstText(a->val, b, true);
    if (ka == VALUE_STRING && kb == VALUE_REAL) return NumberAgainstText(b->val, a, false);
    if (ka == VALUE_STRING && kb == VALUE_STRING) return CompareTexts(a, b);
    if (ka == VALUE_STRING && (kb == VALUE_INT32 || kb == VALUE_INT64)) return IntegerAgainstText(b, a, false);
    if ((ka == VALUE_INT32 || ka == VALUE_INT64) && kb == VALUE_STRING) return IntegerAgainstText(a, b, true);
    if (ka == VALUE_STRING && kb == VALUE_BOOL) return BoolAgainstText(b, a, false);
    if (ka == VALUE_BOOL && kb == VALUE_STRING) return BoolAgainstText(a, b, true);
    if (IsIntegerKind(ka) && IsIntegerKind(kb)) return ThreeWay(IntegerOf(a), IntegerOf(b));

    // Arrays are equal only when they are the same object; the elements are not looked at. Two
    // null arrays count as different, though a null array equals undefined.
    if (ka == VALUE_ARRAY && kb == VALUE_ARRAY) return (a->pArray && a->pArray == b->pArray) ? 0 : 1;
    if (ka == VALUE_ARRAY && kb == VALUE_UNDEFINED) return a->pArray ? 1 : 0;
    if (ka == VALUE_UNDEFINED && kb == VALUE_ARRAY) return b->pArray ? 1 : 0;
    auto arrayPeer = [](uint32_t k) {
        return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL;
    };
    if ((ka == VALUE_ARRAY && arrayPeer(kb)) || (kb == VALUE_ARRAY && arrayPeer(ka))) return 1;
    if ((ka == VALUE_PTR && kb == VALUE_PTR) || (ka == VALUE_OBJECT && kb == VALUE_OBJECT))
        return CompareAddresses(a->ptr, b->ptr);
    if (ka == VALUE_UNDEFINED && kb == VALUE_UNDEFINED) return 0;
    auto undefinedPeer = [](uint32_t k) {
        return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_OBJECT;
    };
    // -2 keeps this apart from "less", so a caller can tell that the values have no order.
    if ((ka == VALUE_UNDEFINED && undefinedPeer(kb)) || (kb == VALUE_UNDEFINED && undefinedPeer(ka))) return -2;
    auto unsetPeer = [](uint32_t k) {
        return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_INT32 ||
               k == VALUE_INT64 || k == VALUE_UNSET;
    };
    if ((ka == VALUE_UNSET && unsetPeer(kb)) || (kb == VALUE_UNSET && unsetPeer(ka))) {
        RaiseErrorText("Cannot compare unset variables");
        return 0;
    }
    // What is left are mixed pairs with no rule of their own, such as a real against a pointer: -1
    // with the real first, 1 with the pointer first.
    return ka == VALUE_REAL ? -1 : 1;
}

// ---------------------------------------------------------------- value bytes

namespace {
// Writes a kind word and then the payload for that kind, calling itself for array elements. ReadAt
// must consume exactly the same fields, so a change here needs a matching layout there.
void WriteValueAt(CStream* s, const RValue* v, int32_t depth, const ArrayPath* path)
{
    uint32_t kind = v->Kind();
    // An array that is already being written further up would recurse without end, so it is
    // replaced by undefined, as one nested too deep is.
    if (kind == VALUE_ARRAY && (depth >= kMaxWriteDepth || (v->pArray && ArrayPath::Holds(path, v->pArray))))
        kind = VALUE_UNDEFINED;
    s->WriteInteger(static_cast<int32_t>(kind));
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: s->WriteReal(v->val); break;
    case VALUE_STRING: {
        // The length goes first and no terminator is written; a missing text becomes length 0.
        const int32_t n = v->pRefString && v->pRefString->text ? v->pRefString->length : 0;
        s->WriteInteger(n);
        if (n > 0) s->Write(v->pRefString->text, n);
        break;
    }
    case VALUE_ARRAY: {
        const RefDynamicArrayOfRValue* a = v->pArray;
        const int32_t n = a ? a->m_length : 0;
        s->WriteInteger(n);
        // Links this array to its enclosing ones through the native stack. Siblings are not on the
        // path, so an array held twice side by side is written twice in full.
        const ArrayPath here{a, path};
        for (int32_t i = 0; i < n; ++i) WriteValueAt(s, &a->m_elements[i], depth + 1, &here);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64: s->WriteInt64(v->v64); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: s->WriteInteger(v->v32); break;
    // The kind word is already in the stream, and no payload follows it.
    default: g_LogConsole.Output("Attempting to WriteValue for unsupported type %d\n", static_cast<int32_t>(v->kind));
    }
}

void SetString(RValue* v, char* text, bool missingIsEmpty)
{
    // text is a memory-manager block (or null) that the record copies.
    if (!text && !missingIsEmpty) {
        // Keeps a missing string distinct from an empty one, which only the DS_LAYOUT_1 reader
        // asks for.
        v->pRefString = RefString::Create(nullptr);
    } else {
        v->pRefString = RefString::Create(text ? text : "");
    }
    BR_FREE(text);
    v->flags = 0;
    v->kind = VALUE_STRING;
}

// Declared ahead because ReadElements and ReadRows call it and it calls them.
bool ReadAt(RValue* v, CStream* s, DsLayout layout, int32_t depth);

// A new array of n elements read in the layout; rows read as arrays of m.
RefDynamicArrayOfRValue* NewArrayValue(RValue* v, int32_t n)
{
    RefDynamicArrayOfRValue* a = NewArray();
    if (n > 0) {
        a->Resize(n);
        // Each slot must hold a valid value before reading starts, since ReadAt first frees what
        // is there. After a failed read the remaining slots are plain undefined.
        for (int32_t i = 0; i < n; ++i) SetUndefined(&a->m_elements[i]);
    }
    // The array is attached to v before its elements are read, so ReadValue can release a
    // half-filled one through v.
    v->pArray = a;
    v->flags = 0;
    v->kind = VALUE_ARRAY;
    return a;
}

bool ReadElements(RefDynamicArrayOfRValue* a, int32_t n, CStream* s, DsLayout layout, int32_t depth)
{
    GCHolderScope holder(a);
    for (int32_t i = 0; i < n; ++i)
        if (!ReadAt(&a->m_elements[i], s, layout, depth + 1)) return false;
    return true;
}

// Rows of a two-level array: n rows, each an int32 m and m values.
bool ReadRows(RValue* v, int32_t n, CStream* s, DsLayout layout, int32_t depth)
{
    // The count comes from the text, so it is checked against the bytes left before anything is
    // allocated. A row takes at least 4 bytes, for its own count. The rows use up one more level,
    // hence depth + 1.
    if (n < 0 || !DsCountFits(s, n) || depth + 1 >= kMaxReadDepth) return false;
    RefDynamicArrayOfRValue* outer = NewArrayValue(v, n);
    GCHolderScope holder(outer);
    for (int32_t r = 0; r < n; ++r) {
        const int32_t m = s->ReadInteger();
        if (m < 0 || !DsCountFits(s, m)) return false;
        RefDynamicArrayOfRValue* row = NewArrayValue(&outer->m_elements[r], m);
        // The row was stored straight into a slot of the outer array, so the collector has to be
        // told of the new link.
        GCWriteBarrier(outer, row);
        if (!ReadElements(row, m, s, layout, depth + 1)) return false;
    }
    return true;
}

bool ReadAt(RValue* v, CStream* s, DsLayout layout, int32_t depth)
{
    // Starting from undefined means that failures, and kinds without a payload, leave a valid
    // value behind.
    FreeAndUndefine(v);
    // Bounds the recursion, which otherwise would follow whatever nesting the text claims.
    if (depth >= kMaxReadDepth) return false;
    const int32_t word = s->ReadInteger();
    if (layout == DS_LAYOUT_LEGACY) {
        // A legacy value has a word, a real and a string. The real is dropped, but reading it
        // moves the stream on to the string.
        s->ReadReal();
        SetString(v, s->ReadString(), true);
        return true;
    }
    // Marks never come from a text: a structure read back owns nothing.
    const uint32_t kind = static_cast<uint32_t>(word) & KIND_MASK;
    if (layout == DS_LAYOUT_1) {
        switch (kind) {
        case VALUE_REAL: SetReal(v, s->ReadReal()); return true;
        case VALUE_STRING: SetString(v, s->ReadString(), false); return true;
        case VALUE_ARRAY: return ReadRows(v, s->ReadInteger(), s, layout, depth);
        // This layout reads no payload for these kinds, so they come back as zero with their kind
        // kept.
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_BOOL:
            v->v64 = 0;
            v->kind = kind;
            return true;
        case VALUE_PTR:  // a text never makes a pointer
            v->v64 = 0;
            v->kind = VALUE_INT64;
            return true;
        default: return true;
        }
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        v->val = s->ReadReal();
        v->kind = kind;
        return true;
    case VALUE_STRING: SetString(v, s->ReadString(), true); return true;
    case VALUE_PTR:  // a text never makes a pointer
    case VALUE_INT64:
        v->v64 = s->ReadInt64();
        v->kind = VALUE_INT64;
        return true;
    case VALUE_UNDEFINED: return true;
    case VALUE_INT32:
        // Clears the full eight bytes first, because the int32 fills only four and copies such as
        // DsCopyOut move the whole v64.
        v->v64 = 0;
        v->v32 = s->ReadInteger();
        v->kind = VALUE_INT32;
        return true;
    case VALUE_ARRAY: {
        const int32_t n = s->ReadInteger();
        // This layout puts a row count before the rows. A count of 1 followed by 3 gives a flat
        // array of three values, while a count of 2 gives an array of two row arrays.
        if (layout == DS_LAYOUT_2) {
            if (n != 1) return ReadRows(v, n, s, layout, depth);
            const int32_t m = s->ReadInteger();  // one row reads as a flat array
            if (m < 0 || !DsCountFits(s, m)) return false;
            return ReadElements(NewArrayValue(v, m), m, s, layout, depth);
        }
        // Here the elements follow the count directly, and nested arrays arrive through the kind
        // words of the elements.
        if (n < 0 || !DsCountFits(s, n)) return false;
        return ReadElements(NewArrayValue(v, n), n, s, layout, depth);
    }
    default:
        g_LogConsole.Output("Attempting to ReadValue for unsupported type %d\n", static_cast<int32_t>(kind));
        return true;
    }
}
} // namespace

void WriteValue(CStream* stream, const RValue* value) { WriteValueAt(stream, value, 0, nullptr); }

// A failure may leave a partly filled array in value, so it is dropped and the caller sees
// undefined.
bool ReadValue(RValue* value, CStream* stream, DsLayout layout)
{
    if (ReadAt(value, stream, layout, 0)) return true;
    FreeAndUndefine(value);
    return false;
}

// ---------------------------------------------------------------- text frame

void DsBeginText(CStream* stream, int32_t tag) { stream->WriteInteger(tag); }

void DsFinishText(CStream* stream, RValue* result)
{
    char* text = stream->ConvertToHexString();
    FreeValue(result);
    InitValueString(result, text ? text : "");
    BR_FREE(text);
}

int32_t DsOpenText(CStream* stream, const char* text, int32_t base, bool legacy)
{
    if (!text) return -1;
    stream->ConvertFromHexString(text);
    // The tag alone takes 4 bytes, so a shorter stream cannot be a structure.
    if (stream->GetSize() < 4) return -1;
    stream->SetPosition(0);
    const int32_t tag = stream->ReadInteger();
    // The three tags after base stand for layouts 1 to 3: with base 100, tag 102 gives 2. A legacy
    // text must pass this test too, although its layout does not depend on the tag.
    if (tag <= base || tag > base + 3) return -1;
    return legacy ? DS_LAYOUT_LEGACY : tag - base;
}

bool DsCountFits(CStream* stream, int64_t count)
{
    // Each value or row starts with a 4-byte word, so 12 bytes left allow a count of at most 3.
    // Dividing the size avoids the overflow that multiplying a hostile or damaged count could
    // cause.
    return count >= 0 && count <= (stream->GetSize() - stream->GetPosition()) / 4;
}

// Moves the values as raw bytes, so references change place without being counted again. Values
// beyond newCount are not released here; the caller must free them before shrinking.
bool DsResizeValues(RValue** values, int32_t oldCount, int32_t newCount)
{
    if (newCount <= 0) {
        BR_FREE(*values);
        *values = nullptr;
        return true;
    }
    // A fresh block without clearing, the old values moved in and only the
    // new slots zeroed: large structures grow without clearing and copying
    // the whole block twice.
    auto* grown = static_cast<RValue*>(BR_ALLOC_NOCLEAR(sizeof(RValue) * static_cast<uint64_t>(newCount)));
    // The old block is still in place, so the structure stays usable after a failed growth.
    if (!grown) return false;
    const int32_t kept = oldCount < newCount ? oldCount : newCount;
    if (*values && kept > 0) memcpy(static_cast<void*>(grown), *values, sizeof(RValue) * static_cast<size_t>(kept));
    // Growing from 4 to 6 copies four values and zeroes the last two.
    if (newCount > kept)
        memset(static_cast<void*>(grown + kept), 0, sizeof(RValue) * static_cast<size_t>(newCount - kept));
    BR_FREE(*values);
    *values = grown;
    return true;
}

void DsFreeValues(RValue* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) FreeValue(&values[i]);
    BR_FREE(values);
}

// ---------------------------------------------------------------- ownership

namespace {
// The handle a marked value names, without reporting conversions.
int32_t HandleOf(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncToInt32(v->val);
    case VALUE_INT32: return v->v32;
    // Keeps the low 32 bits, so 4294967299 names handle 3.
    case VALUE_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case VALUE_STRING: {
        int32_t n = -1;
        return v->pRefString && v->pRefString->text && StrToInt32(v->pRefString->text, &n) ? n : -1;
    }
    default: return -1;
    }
}

// Meaningful only for a word with a mark set: anything without the map mark counts as a list.
DsType MarkedType(uint32_t kindWord) { return (kindWord & DS_MARK_MAP) ? DsType::Map : DsType::List; }

// The generation recorded with a mark lives above the property bits of the flags word.
constexpr int kGenerationShift = 8;
} // namespace

// The value must already hold its handle. The mark goes in first because MarkedType reads it from
// the kind word to choose the pool.
void DsSetOwnerMark(RValue* value, uint32_t mark)
{
    value->kind |= (mark & DS_MARKS);
    const uint32_t generation = DsGeneration(MarkedType(value->kind), HandleOf(value));
    // The low 8 bits stay as they are and the generation takes the upper 24, so it must fit there.
    // Generation 5 with low bits 3 gives 5 * 256 + 3 = 1283.
    value->flags = (value->flags & ((1u << kGenerationShift) - 1)) | (generation << kGenerationShift);
}

// The copy carries neither the mark nor the recorded generation, so reading a value out never
// makes a second owner. The result is freed first and must not be the stored value itself.
void DsCopyOut(RValue* result, const RValue* stored)
{
    FreeValue(result);
    result->kind = stored->kind & KIND_MASK;
    result->flags = (stored->kind & DS_MARKS) ? stored->flags & ((1u << kGenerationShift) - 1) : stored->flags;
    if (IsRefKind(stored->kind))
        CopyValue(result, stored);
    else
        result->v64 = stored->v64;
}

// A mark counts only while the structure it was made for is alive: if the handle now names a newer
// one, the generations differ and the answer is false. The outputs are set for any marked value,
// even when the answer is false, so use them only after true.
bool DsOwnedTarget(const RValue* value, DsType* type, int32_t* handle)
{
    if (!(value->kind & DS_MARKS)) return false;
    *type = MarkedType(value->kind);
    *handle = HandleOf(value);
    const uint32_t generation = DsGeneration(*type, *handle);
    return generation != 0 && generation == (value->flags >> kGenerationShift);
}

void DsRegisterOwnerOps(DsType type, const DsOwnerOps& ops) { s_ownerOps[static_cast<int32_t>(type)] = ops; }

void DataStructures_InstallTypes()
{
    DsMap_Install();
    DsList_Install();
    DsPriority_Install();
    DsStackQueue_Install();
}

namespace {
// State of one destruction: its stamp, and the structures reached but not yet destroyed, taken
// from the end.
struct OwnedWalk {
    uint32_t stamp;
    std::vector<std::pair<DsType, int32_t>> found;
};

void VisitOwned(const RValue* value, void* context)
{
    auto* walk = static_cast<OwnedWalk*>(context);
    DsType type;
    int32_t handle;
    if (!DsOwnedTarget(value, &type, &handle)) return;
    const DsOwnerOps& ops = s_ownerOps[static_cast<int32_t>(type)];
    uint32_t* stamp = ops.visitStamp ? ops.visitStamp(handle) : nullptr;
    // Skips a handle without a live structure and one already reached, so shared or circular
    // ownership queues each structure once.
    if (!stamp || *stamp == walk->stamp) return;
    *stamp = walk->stamp;
    walk->found.emplace_back(type, handle);
}
} // namespace

// Destroys what the holder owns, directly or through other structures, but not the holder itself;
// its stamp keeps a cycle from queueing it. The lock is held for the whole walk.
void DsDestroyOwned(DsType holderType, int32_t holderHandle)
{
    DsLockHold hold(DsMutex());
    const DsOwnerOps& holderOps = s_ownerOps[static_cast<int32_t>(holderType)];
    uint32_t* holderStamp = holderOps.visitStamp ? holderOps.visitStamp(holderHandle) : nullptr;
    if (!holderStamp) return;
    // Zero is skipped when the counter wraps, so no walk uses it as a stamp.
    if (++s_visitStamp == 0) ++s_visitStamp;
    OwnedWalk walk{s_visitStamp, {}};
    *holderStamp = walk.stamp;
    // Depth first with an explicit stack (a long chain of owned structures
    // must not exhaust the native stack), each structure destroyed as soon as
    // its values have been walked: its nested structures, made next to it,
    // follow while its memory is still in the cache (a walk of the whole
    // tree before any destruction came back to a large document once it had
    // left the cache). The owner may go first: the walk has taken the
    // handles, and a mark naming a structure already destroyed finds no live
    // stamp.
    if (holderOps.forEachValue) holderOps.forEachValue(holderHandle, VisitOwned, &walk);
    // If the holder owns B and C, and C owns D, the list is B, C; C is taken and adds D, so the
    // order of destruction is C, D, B.
    while (!walk.found.empty()) {
        const auto [type, handle] = walk.found.back();
        walk.found.pop_back();
        const DsOwnerOps& ops = s_ownerOps[static_cast<int32_t>(type)];
        // The values must be walked before destroy, which takes them away. The entry was copied
        // and popped first because the walk appends to the same list.
        if (ops.forEachValue) ops.forEachValue(handle, VisitOwned, &walk);
        if (ops.destroy) ops.destroy(handle);
    }
}

// ---------------------------------------------------------------- collector proxy

DS_GCProxy::DS_GCProxy(int32_t type, void* structure) : BRObjectBase(0, VALUE_UNSET), m_type(type), m_structure(structure)
{
    // The proxy stands for the structure in the collector, which reaches the objects stored there
    // through Mark. It does not own the structure: neither Free form releases it.
    RegisterWithCollector();
    m_objectKind = OBJECT_KIND_CONTAINER;
    AddToObjectContainer(this);
}

void DS_GCProxy::DeleteSelf() { delete this; }

bool DS_GCProxy::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!BRObjectBase::Mark(bitmap, bitmapSize)) return false;
    // The type is checked before it indexes the table, since a detached proxy has type -1 and must
    // mark nothing.
    if (ValidType(m_type) && m_structure && s_markValues[m_type]) s_markValues[m_type](m_structure);
    return true;
}

void DS_GCProxy::Free(bool keepMap)
{
    FreeVars(keepMap, nullptr);
    DeleteSelf();
}

void DS_GCProxy::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    FreeVars(keepMap, context);
    // The object is gone after this call, so FreeVars has to come first and nothing may follow.
    DeleteSelf();
}

void DsRegisterMarkValues(DsType type, DsMarkValuesFn fn) { s_markValues[static_cast<int32_t>(type)] = fn; }

void DsAttachProxyFor(DS_GCProxy** proxy, DsType type, void* structure, const RValue* value)
{
    // The proxy is made when the first object-kind value arrives, so a structure of plain numbers
    // costs the collector nothing.
    if (!*proxy && IsObjectKind(value->kind)) *proxy = new DS_GCProxy(static_cast<int32_t>(type), structure);
}

void DsAttachProxyLike(DS_GCProxy** proxy, DsType type, void* structure, const DS_GCProxy* source)
{
    // For filling one structure from another: a source with a proxy may hold objects, so the
    // target gets one without its values being searched.
    if (!*proxy && source) *proxy = new DS_GCProxy(static_cast<int32_t>(type), structure);
}

void DsDetachProxy(DS_GCProxy** proxy)
{
    DS_GCProxy* p = *proxy;
    if (!p) return;
    // The proxy is not deleted here. Cutting its link to the structure makes any later Mark
    // harmless once the structure's memory is gone.
    p->m_type = -1;
    p->m_structure = nullptr;
    RemoveFromObjectContainer(p);
    *proxy = nullptr;
}

DsStoreScope::DsStoreScope(DS_GCProxy* proxy) : m_pushed(proxy != nullptr)
{
    // Remembers whether a root was pushed, so the destructor pops exactly as many. Scopes must
    // therefore end in the reverse order of their start.
    if (m_pushed) PushGCRoot(proxy);
}

DsStoreScope::~DsStoreScope()
{
    if (m_pushed) PopGCRoots(1);
}

// The proxy is attached and rooted before the slot changes, so the collector knows the structure
// by the time an object is in it. Unlike DsCopyOut, the kind and flags words are copied whole.
void DsStoreValue(DS_GCProxy** proxy, DsType type, void* structure, RValue* slot, const RValue* value)
{
    DsAttachProxyFor(proxy, type, structure, value);
    DsStoreScope scope(*proxy);
    // Storing a slot into itself must stop here, or FreeValue would release the value about to be
    // copied.
    if (slot == value) return;
    FreeValue(slot);
    slot->kind = value->kind;
    slot->flags = value->flags;
    if (IsRefKind(value->kind))
        CopyValue(slot, value);
    else
        slot->v64 = value->v64;
}
