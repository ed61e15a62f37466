// RefDynamicArrayOfRValue: the script array, freed by the collector and
// reference-counted for copy-on-write through the owner token. Also the
// element reads and writes of the interpreter and the array result builders.
#pragma once
#include <cstdint>

#include "Code/Code_Object.h"

constexpr uint32_t ARRAY_FLAG_IMMUTABLE = 0x1;
// The index that makes an element operation apply to the whole value.
constexpr int32_t ARRAY_INDEX_NONE = INT32_MIN;

// The current copy-on-write owner; saved and restored across script calls.
extern int64_t ArrayOwnerToken;

class RefDynamicArrayOfRValue : public BRObjectBase {
public:
    int32_t m_refCount = 0;
    uint32_t m_arrayFlags = 0;
    RValue* m_elements = nullptr;
    int64_t m_owner = 0;
    uint32_t m_arrayVisitStamp = 0;
    int32_t m_length = 0;

    RefDynamicArrayOfRValue();
    ~RefDynamicArrayOfRValue() override;
    void DeleteSelf() override;
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;

    void AddRef() { ++m_refCount; }
    void Release() { --m_refCount; }
    void SetOwnerIfUnset()
    {
        if (m_owner == 0) m_owner = ArrayOwnerToken;
    }
    // Resizes the element block to exactly n elements, new ones reading as
    // number 0. When the block cannot grow (the memory manager has reported
    // it) the array stays as it was: callers check the length before writing.
    void Resize(int32_t n);
    // Keeps room for at least n elements without changing the length scripts
    // see; false when the block could not grow.
    bool Reserve(int32_t n);
    // Makes element index exist, growing the array as a store past its end
    // does. False, with the array unchanged, for a negative index, for the
    // largest int32 (no length reaches it) and when the block cannot grow.
    bool GrowToHold(int32_t index);
    int32_t Capacity() const { return m_capacity; }
    // Exchanges the element blocks (lengths and capacities with them) of two
    // arrays: a finished copy takes the place of the elements uncopied.
    void SwapElements(RefDynamicArrayOfRValue* other);
    // Frees the element block, releasing the values in it first, or not: a
    // block of bitwise copies whose references another holder owns.
    void DropElements(bool release);

private:
    int32_t m_capacity = 0;  // elements allocated; the length is what scripts see
};

// The pending index error, reported by the interpreter.
struct ArrayIndexError {
    bool pending = false;
    int32_t index = 0;
    int32_t index2 = 0;
    int32_t length = 0;
    int32_t length2 = -1;
};
extern ArrayIndexError g_ArrayIndexError;
// The array whose element the last write-mode ArrayGetElement handed out.
extern RefDynamicArrayOfRValue* g_LastArrayElementOwner;

// Whether a value of kind word source replaces one of kind word element by a
// plain copy of its 16 bytes: neither holds anything to share or release (a
// ptr element may own its pointee).
inline bool StoresAsBits(uint32_t element, uint32_t source)
{
    return !IsRefKind(source) && !IsRefKind(element) && !FreeValueReleases(element);
}

RefDynamicArrayOfRValue* NewArray();
RefDynamicArrayOfRValue* ArrayCopy(RefDynamicArrayOfRValue* source, int64_t token);
bool ArrayGetElement(RValue* result, RValue* target, BRObjectBase* self, int32_t index, bool write, bool grow);
void ArraySetElement(RValue* arrayValue, const RValue* source, BRObjectBase* self, int32_t index);
void ValueSetArrayElement(RValue* target, const RValue* source, BRObjectBase* self, int32_t index);
// Stores for a source its caller drops right after. A string moves into a
// plain variable, or an element of an array this code owns, without touching
// its count (no collector edge, no array owner), and *source is left
// undefined. TakeStringElement does only that and answers whether it did;
// ValueTakeArrayElement stores everything else as ValueSetArrayElement does.
bool TakeStringElement(RValue* target, RValue* source, int32_t index);
void ValueTakeArrayElement(RValue* target, RValue* source, BRObjectBase* self, int32_t index);
RValue* ArrayGetElementPtr(RValue* value, int32_t index);

// The interpreter's reference to an element that a nested write goes on
// through: the array and the index, not the element's address, because the
// code between taking it and writing (an index worked out, a call) may run
// a script that grows, shrinks or replaces the array's elements.
// ArrayGetElementRef is ArrayGetElement in write mode handing one out.
bool ArrayGetElementRef(RValue* result, RValue* target, BRObjectBase* self, int32_t index, bool grow = true);
constexpr uint32_t RVALUE_FLAG_ELEMENT_REF = 0x10;
// The index rides in the flags word around the owned-pointer bit and the
// reference's own bit: bits 0-2 and 5-31.
constexpr int32_t kElementRefMaxIndex = (1 << 30) - 1;
inline uint32_t PackElementIndex(int32_t i) { return (uint32_t(i) & 7u) | ((uint32_t(i) >> 3) << 5); }
inline int32_t UnpackElementIndex(uint32_t flags) { return int32_t((flags & 7u) | ((flags >> 5) << 3)); }
// Sets out to such a reference; a plain ptr to the element past the indexes
// it can carry.
inline void SetElementRef(RValue* out, RefDynamicArrayOfRValue* holder, int32_t index)
{
    if (__builtin_expect(index > kElementRefMaxIndex, 0)) {
        out->ptr = &holder->m_elements[index];
        out->flags = 0;
    } else {
        out->ptr = holder;
        out->flags = RVALUE_FLAG_ELEMENT_REF | PackElementIndex(index);
    }
    out->kind = VALUE_PTR;
}
inline bool IsElementRef(const RValue& v)
{
    return v.Kind() == VALUE_PTR && (v.flags & RVALUE_FLAG_ELEMENT_REF) && v.ptr;
}
inline RefDynamicArrayOfRValue* ElementRefHolder(const RValue& v)
{
    return IsElementRef(v) ? static_cast<RefDynamicArrayOfRValue*>(v.ptr) : nullptr;
}
RValue* ElementRefTargetSlow(const RValue& v);
// The element a ptr value names: for an element reference the one in its
// array as it is now, the array grown to hold it (null, with the index error
// recorded, when it cannot grow).
inline RValue* ElementRefTarget(const RValue& v)
{
    if (!(v.flags & RVALUE_FLAG_ELEMENT_REF)) return static_cast<RValue*>(v.ptr);
    const RefDynamicArrayOfRValue* a = static_cast<const RefDynamicArrayOfRValue*>(v.ptr);
    const int32_t index = UnpackElementIndex(v.flags);
    if (__builtin_expect(a && index < a->m_length, 1)) return &a->m_elements[index];
    return ElementRefTargetSlow(v);
}
void GetValueThroughProperty(RValue* result, const RValue* source, BRObjectBase* self, int32_t index);
void SetValueThroughProperty(RValue* dest, const RValue* source, BRObjectBase* self, int32_t index);
void SetResultArrayOfReals(RValue* result, int n, ...);
void SetResultArrayOfRealOrString(RValue* result, int n, ...);
void ArrayAppendValue(RefDynamicArrayOfRValue* array, const RValue* value);

// During an immediate sweep, array blocks are deleted only after every dead
// object has released its references (an array's elements may refer to other
// dead arrays).
void GCBeginImmediateSweep();
void GCEndImmediateSweep();
