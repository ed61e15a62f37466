// RValue: the 16-byte script value, its kinds and the reference-counted string
// record. Owns the two rules every store obeys: how a value's content is
// released (FreeValue) and how it is copied (CopyValue, AssignValue).
#pragma once
#include <atomic>
#include <cstdint>

class BRObjectBase;
class RefDynamicArrayOfRValue;
class Mutex;

// Kind numbers as scripts see them; the kind word keeps them in its low 24 bits.
enum RValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,  // "struct", or "method" for a function object
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_UNSET = 0xFFFFFF,  // never assigned
};

constexpr uint32_t KIND_MASK = 0xFFFFFF;

// Flags word: property attributes and the owned-pointer bit.
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 0x1;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 0x2;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 0x4;
constexpr uint32_t RVALUE_FLAG_OWNED = 0x8;

// Base of a pointee that a ptr value with RVALUE_FLAG_OWNED destroys on release.
// The owner mark travels with copies of the value (a member read out, a cloned
// object), so live pointees are registered and a release deletes only one that
// is still registered: each is deleted once, by whichever copy goes first.
class OwnedPointee {
public:
    OwnedPointee();
    OwnedPointee(const OwnedPointee&) : OwnedPointee() {}
    OwnedPointee& operator=(const OwnedPointee&) { return *this; }
    virtual ~OwnedPointee();
    // Deletes p when it is a live pointee; false, with nothing done, otherwise.
    static bool Release(void* p);
};

// The longest text a string value holds, in bytes: its length is an int32.
// Every operation that would make a longer text raises a run-time error.
constexpr int64_t kMaxStringBytes = 0x7FFFFFFE;

// A shared, immutable text. The count is atomic because maps (and the strings
// in them) may be built on other threads while the main thread copies and
// releases values: a copy may take its reference relaxed (it already holds
// one), the release that may free orders all earlier uses before the free.
// Records come from the memory manager; a record made with its text holds
// the text right after itself (one block), an adopted text is a block of its
// own. Only ReleaseString frees them.
struct RefString {
    char* text;                     // memory-manager block, null for a null source
    std::atomic<int32_t> refCount;  // values holding this record
    int32_t length;                 // strlen of text, 0 when null

    // A new record with count 1 and its own copy of text. A text longer than
    // kMaxStringBytes raises "string too long" (and, when errors are
    // suppressed, gives an empty record).
    static RefString* Create(const char* text);
    static RefString* Create(const char* text, int32_t length);
    static RefString* FromBytes(const char* text, size_t length);
    // A new record with count 1 whose text has room for length bytes (left
    // for the caller to write) and holds the terminator after them.
    static RefString* Allocate(int32_t length);
    // A new record with count 1 that takes over text, a memory-manager block
    // holding length bytes and a terminator (or null, with length 0).
    static RefString* Adopt(char* text, int32_t length);

    bool TextInline() const { return text == reinterpret_cast<const char*>(this + 1); }
};

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        RefString* pRefString;
        RefDynamicArrayOfRValue* pArray;
        BRObjectBase* pObj;
    };
    uint32_t flags;
    uint32_t kind;

    uint32_t Kind() const { return kind & KIND_MASK; }
};
static_assert(sizeof(RValue) == 16, "RValue is a 16-byte record");
static_assert(sizeof(RefString) == 16, "RefString is a 16-byte record");
static_assert(std::atomic<int32_t>::is_always_lock_free, "string counts need no lock");

// String, array and struct: the kinds whose release or copy does work.
inline bool IsRefKind(uint32_t kindWord)
{
    const uint32_t k = kindWord & KIND_MASK;
    return k < 32 && ((1u << k) & ((1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_OBJECT))) != 0;
}

// String, array and pointer: the kinds FreeValue releases something for.
// They are numbered 1-3, so that one compare tells them from the rest.
static_assert(VALUE_ARRAY == VALUE_STRING + 1 && VALUE_PTR == VALUE_STRING + 2, "released kinds in a row");
inline bool FreeValueReleases(uint32_t kindWord)
{
    return (kindWord & KIND_MASK) - VALUE_STRING <= VALUE_PTR - VALUE_STRING;
}

// Array, struct and accessor hold collector-managed objects.
inline bool IsObjectKind(uint32_t kindWord)
{
    const uint32_t k = kindWord & KIND_MASK;
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

inline void SetUndefined(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

inline void SetUnset(RValue* v)
{
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

inline void SetReal(RValue* v, double d)
{
    v->val = d;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

inline void SetBool(RValue* v, bool b)
{
    v->val = b ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = VALUE_BOOL;
}

// Releases what the value holds; kind and flags stay for the caller to overwrite.
void FreeValue(RValue* v);
// FreeValue when reference-holding, then undefined.
void FreeAndUndefine(RValue* v);
// Drops one reference; the last one frees the record and its text.
void ReleaseString(RefString* s);
// Takes one more reference for a holder that shares s.
inline void RetainString(RefString* s) { s->refCount.fetch_add(1, std::memory_order_relaxed); }

// Shares the payload of a string, array or struct source (taking the reference
// and informing the write barrier); copies nothing for other kinds.
void CopyValue(RValue* dest, const RValue* src);
void CopyValueWithReference(RValue* dest, const RValue* src);
void CopyValueWithReference_Math(RValue* dest, const RValue* src);
void CopyValueWithReference_Misc(RValue* dest, const RValue* src);
void CopyValueWithReference_Graphics(RValue* dest, const RValue* src);
void RValue_CopyRefPayload(RValue* dest, const RValue* src);

// The assignment sequence: release the destination, copy kind and flags, then
// share or copy the payload.
void AssignValue(RValue* dest, const RValue* src);

// The value-layer mutex, "MemoryManagerMutex": guards the last error text.
void CreateMemoryManagerMutex();
Mutex* ValueLayerMutex();
