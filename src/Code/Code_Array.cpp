// The script array: its object, copy-on-write through the owner token, and
// the element reads and writes the interpreter and built-ins share.
#include "Code/Code_Array.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManagerCore.h"

// Implements script arrays as reference-counted objects known to the collector. Writes enter
// through ValueSetArrayElement, which turns other values into arrays and copies a shared array
// whose owner differs from ArrayOwnerToken; ArraySetElement then grows the array and stores,
// calling a setter where the slot holds a property. Element access goes through GetElement, which
// for writes hands out a pointer or an array-and-index reference. Bad indexes are noted in
// g_ArrayIndexError instead of being raised. Between GCBeginImmediateSweep and
// GCEndImmediateSweep, arrays that are freed wait in a pending list.
int64_t ArrayOwnerToken = 0;
ArrayIndexError g_ArrayIndexError;
// GetElement sets this to the array whose element it hands out for writing and clears it when it
// reads an element; a failed access leaves it alone. No reference is counted for it.
RefDynamicArrayOfRValue* g_LastArrayElementOwner = nullptr;

namespace {
// Arrays whose deletion an immediate sweep postpones.
int32_t s_sweepDepth = 0;
// The list's memory is kept between sweeps; only the count goes back to zero.
RefDynamicArrayOfRValue** s_pendingDeletes = nullptr;
int32_t s_pendingCount = 0;
int32_t s_pendingCapacity = 0;

// Pops the tag on every way out of the scope, so early returns cannot leave it pushed.
struct MemoryTag {
    explicit MemoryTag(const char* tag) { MemoryManager::PushTag(tag); }
    ~MemoryTag() { MemoryManager::PopTag(); }
};

// Nothing is raised here, so callers must leave by themselves afterwards. A later failure
// overwrites one that is still pending.
void RecordIndexError(int32_t index, int32_t length)
{
    g_ArrayIndexError.pending = true;
    g_ArrayIndexError.index = index;
    g_ArrayIndexError.index2 = 0;
    g_ArrayIndexError.length = length;
    g_ArrayIndexError.length2 = -1;
}

bool IsPropertyObjectValue(const RValue* v)
{
    return v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_PROPERTY;
}

// The cells as used below: 0 is the instance the property is bound to, 1 the getter, 2 the setter.
// An absent cell reads as null.
void* PropertyCellPtr(BRObjectBase* prop, int32_t cell)
{
    RValue* v = prop->FindVar(cell);
    return v ? v->ptr : nullptr;
}

// The write barrier's holder of an array made or copied for a variable: the
// global object, in the oldest generation, so the barrier always remembers
// the array, whichever object holds the variable.
BRObjectBase* VariableHolder() { return g_GlobalObject; }

// Makes v (released already) a new empty array value, keeping its flags.
RefDynamicArrayOfRValue* MakeArrayValue(RValue* v)
{
    RefDynamicArrayOfRValue* a = NewArray();
    v->pArray = a;
    v->kind = VALUE_ARRAY;
    return a;
}

// Leaves the kind as it was, so the caller has to overwrite v straight afterwards.
void ReleaseRef(RValue* v)
{
    if (IsRefKind(v->kind)) FreeValue(v);
}
} // namespace

// ---------------------------------------------------------------- the array object

RefDynamicArrayOfRValue::RefDynamicArrayOfRValue() : BRObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_ARRAY;
    RegisterWithCollector();
}

RefDynamicArrayOfRValue::~RefDynamicArrayOfRValue()
{
    // GCEndImmediateSweep and FreeFromGCThread set the length to 0 beforehand, in which case only
    // the buffer is left to free.
    for (int32_t i = 0; i < m_length; ++i) {
        FreeValue(&m_elements[i]);
        SetUndefined(&m_elements[i]);
    }
    BR_FREE(m_elements);
    m_elements = nullptr;
    m_length = m_capacity = 0;
}

void RefDynamicArrayOfRValue::DeleteSelf() { delete this; }

bool RefDynamicArrayOfRValue::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    // When the base answers false, the elements are not walked and the answer is passed on.
    if (!BRObjectBase::Mark(bitmap, bitmapSize)) return false;
    for (int32_t i = 0; i < m_length; ++i) MarkValue(&m_elements[i]);
    return true;
}

// Outside a sweep the array is gone on return. During one it loses only its variables; the
// elements and the object stay until GCEndImmediateSweep, because other dead objects may still
// release references to it.
void RefDynamicArrayOfRValue::Free(bool keepMap)
{
    FreeVars(keepMap, nullptr);
    if (s_sweepDepth > 0) {
        // The list grows from 16 by doubling: 16, 32, 64.
        if (s_pendingCount == s_pendingCapacity) {
            s_pendingCapacity = s_pendingCapacity ? s_pendingCapacity * 2 : 16;
            s_pendingDeletes = static_cast<RefDynamicArrayOfRValue**>(
                BR_REALLOC(s_pendingDeletes, uint64_t(s_pendingCapacity) * sizeof(void*)));
        }
        s_pendingDeletes[s_pendingCount++] = this;
        return;
    }
    DeleteSelf();
}

// Strings and arrays are handed to the context rather than released here; the other elements are
// released at once.
void RefDynamicArrayOfRValue::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    FreeVars(keepMap, context);
    for (int32_t i = 0; i < m_length; ++i) {
        RValue* e = &m_elements[i];
        const uint32_t k = e->Kind();
        if (k == VALUE_STRING || k == VALUE_ARRAY) {
            context->Defer(e, false);
        } else {
            FreeValue(e);
            SetUndefined(e);
        }
    }
    // Keeps the destructor from releasing the deferred elements a second time.
    m_length = 0;
    context->DeleteArrayLater(this);
}

// Shrinking releases the dropped elements but keeps the capacity. If no memory is to be had the
// length simply stays as it was, so callers that need the room must check it, as GrowToHold does.
void RefDynamicArrayOfRValue::Resize(int32_t n)
{
    if (n < 0) n = 0;
    // New elements read as number 0, all bits zero. The room behind the
    // length is left as the reallocation gives it: whatever lengthens the
    // array writes each element it adds, here by clearing it.
    if (n > m_capacity) {
        // Scripts see the exact length; capacity grows geometrically behind it
        // so that appending one element at a time stays linear.
        int64_t cap = int64_t(m_capacity) + m_capacity / 2;
        // One element past a capacity of 100 gives 150, while a jump to 400 gives exactly 400. The
        // sum is done in 64 bits so that it cannot overflow before the cap below.
        if (cap < n) cap = n;
        if (cap > INT32_MAX) cap = INT32_MAX;
        if (!Reserve(static_cast<int32_t>(cap))) return;
    }
    if (n > m_length) {
        memset(static_cast<void*>(m_elements + m_length), 0, sizeof(RValue) * size_t(n - m_length));
    } else {
        for (int32_t i = n; i < m_length; ++i) {
            FreeValue(&m_elements[i]);
            SetUndefined(&m_elements[i]);
        }
    }
    m_length = n;
}

// The room past the length holds anything: whatever lengthens the array
// writes what it adds.
bool RefDynamicArrayOfRValue::Reserve(int32_t n)
{
    // Never shrinks the buffer. Growing may move it, which makes element pointers taken earlier
    // invalid.
    if (n <= m_capacity) return true;
    // A refused block leaves the old one in place.
    // Uncleared: Resize clears the elements it adds, appends write theirs whole.
    void* grown = g_MemoryManager.ReAlloc(m_elements, uint64_t(n) * sizeof(RValue), false);
    if (!grown) return false;
    m_elements = static_cast<RValue*>(grown);
    m_capacity = n;
    return true;
}

// With length 3, index 5 makes the length 6 and elements 3 to 5 read as number 0. An index already
// inside changes nothing.
bool RefDynamicArrayOfRValue::GrowToHold(int32_t index)
{
    if (index < 0) return false;
    if (index < m_length) return true;
    // index + 1 would overflow.
    if (index == INT32_MAX) return false;
    Resize(index + 1);
    // Resize returns nothing, so a failure shows only in the unchanged length.
    return index < m_length;
}

// Only the contents change places; reference count, owner and flags stay with each object.
void RefDynamicArrayOfRValue::SwapElements(RefDynamicArrayOfRValue* other)
{
    std::swap(m_elements, other->m_elements);
    std::swap(m_length, other->m_length);
    std::swap(m_capacity, other->m_capacity);
}

// With release false the references held by the elements are not given back, so the caller must
// have accounted for them already.
void RefDynamicArrayOfRValue::DropElements(bool release)
{
    if (release) {
        for (int32_t i = 0; i < m_length; ++i)
            if (FreeValueReleases(m_elements[i].kind)) FreeValue(&m_elements[i]);
    }
    BR_FREE(m_elements);
    m_elements = nullptr;
    m_length = m_capacity = 0;
}

// Begins and ends must pair up. They may nest, and only the outermost end deletes the waiting
// arrays.
void GCBeginImmediateSweep() { ++s_sweepDepth; }

void GCEndImmediateSweep()
{
    if (--s_sweepDepth > 0) return;
    // Every dead object has released its references; the element releases of
    // the postponed arrays may still touch each other, so release all first.
    for (int32_t i = 0; i < s_pendingCount; ++i) {
        RefDynamicArrayOfRValue* a = s_pendingDeletes[i];
        for (int32_t j = 0; j < a->m_length; ++j) {
            FreeValue(&a->m_elements[j]);
            SetUndefined(&a->m_elements[j]);
        }
        // The destructors run by the second loop then have no elements to release, so deleting one
        // array cannot reach another that is already gone.
        a->m_length = 0;
    }
    for (int32_t i = 0; i < s_pendingCount; ++i) s_pendingDeletes[i]->DeleteSelf();
    s_pendingCount = 0;
}

// ---------------------------------------------------------------- operations

RefDynamicArrayOfRValue* NewArray()
{
    RefDynamicArrayOfRValue* a = new RefDynamicArrayOfRValue;
    // The one reference belongs to the caller, who normally stores it in a value without counting
    // it again.
    a->m_refCount = 1;
    return a;
}

// Copies one level, so inner arrays are not duplicated. It gives up one reference to the source,
// the one held by the variable being changed, so the caller must put the copy in that variable's
// place and not use the source through it again.
RefDynamicArrayOfRValue* ArrayCopy(RefDynamicArrayOfRValue* source, int64_t token)
{
    RefDynamicArrayOfRValue* a = new RefDynamicArrayOfRValue;
    a->m_refCount = 1;
    a->m_owner = token;
    if (source->m_length >= 1) {
        a->Resize(source->m_length);
        // Makes the copy the holder while its elements are assigned.
        GCHolderScope holder(a);
        for (int32_t i = 0; i < source->m_length; ++i) AssignValue(&a->m_elements[i], &source->m_elements[i]);
    }
    source->Release();
    return a;
}

// A plain value is assigned; a property calls its getter with the index as the one argument. For a
// whole value that index is ARRAY_INDEX_NONE.
void GetValueThroughProperty(RValue* result, const RValue* source, BRObjectBase* self, int32_t index)
{
    if (IsPropertyObjectValue(source)) {
        BRObjectBase* prop = source->pObj;
        PropertyCallback getter = reinterpret_cast<PropertyCallback>(PropertyCellPtr(prop, 1));
        if (!getter) {
            RaiseError("Unable to get property");
            return;
        }
        BRObjectBase* bound = static_cast<BRObjectBase*>(PropertyCellPtr(prop, 0));
        // The bound instance wins over self; only an unbound property needs self to be given.
        BRObjectBase* effective = bound ? bound : self;
        if (!effective) {
            RaiseError("Dynamically bound property called with NULL self");
            return;
        }
        RValue arg;
        arg.v64 = index;
        arg.flags = 0;
        arg.kind = VALUE_INT64;
        FreeAndUndefine(result);
        BRObjectBase* inst = effective;
        getter(*result, inst, inst, 1, &arg);
        // The getter filled result itself, so the barrier for the object it returned is run here.
        if (IsObjectKind(result->kind) && result->pObj) GCWriteBarrier(TopGCRoot(), result->pObj);
        return;
    }
    AssignValue(result, source);
}

// A property in dest stays where it is and its setter is called; any other value is released and
// replaced.
void SetValueThroughProperty(RValue* dest, const RValue* source, BRObjectBase* self, int32_t index)
{
    if (IsPropertyObjectValue(dest)) {
        BRObjectBase* prop = dest->pObj;
        PropertyCallback setter = reinterpret_cast<PropertyCallback>(PropertyCellPtr(prop, 2));
        if (!setter) {
            RaiseError("Unable to set property");
            return;
        }
        BRObjectBase* bound = static_cast<BRObjectBase*>(PropertyCellPtr(prop, 0));
        BRObjectBase* effective = bound ? bound : self;
        if (!effective) {
            RaiseError("Dynamically bound property called with NULL self");
            return;
        }
        RValue args[2];
        args[0] = *source;
        args[1].v64 = index;
        args[1].flags = 0;
        args[1].kind = VALUE_INT64;
        // Catches whatever the setter returns, so that it can be released after the call.
        RValue scratch;
        SetUndefined(&scratch);
        BRObjectBase* inst = effective;
        setter(scratch, inst, inst, 1, args);
        FreeValue(&scratch);
        return;
    }
    // Releasing dest first would destroy the very value to be assigned.
    if (dest == source) return;
    FreeAndUndefine(dest);
    AssignValue(dest, source);
}

// The value must hold a non-null array that the caller may write: neither owner nor sharing is
// looked at here. ValueSetArrayElement settles both beforehand.
void ArraySetElement(RValue* arrayValue, const RValue* source, BRObjectBase* self, int32_t index)
{
    RefDynamicArrayOfRValue* a = arrayValue->pArray;
    if (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        RaiseError("Unable to write to immutable array");
        return;
    }
    // A number over a number inside the array (the usual fill) is copied as
    // it is: there is nothing to grow, release, share, call or keep from the
    // collector.
    if (static_cast<uint32_t>(index) < static_cast<uint32_t>(a->m_length) &&
        StoresAsBits(a->m_elements[index].kind, source->kind)) {
        // Negative indexes do not get here: as an unsigned number -1 is 4294967295, above any
        // length.
        a->m_elements[index] = *source;
        return;
    }
    MemoryTag tag("Array Set Value");
    if (index >= a->m_length) {
        // The source may be an element of this same array, as in a[10] = a[2]. Growth can move the
        // buffer, so its position (2 here) is kept and the pointer is rebuilt afterwards.
        const bool inside = source >= a->m_elements && source < a->m_elements + a->m_length;
        const ptrdiff_t offset = inside ? source - a->m_elements : 0;
        const bool grown = a->GrowToHold(index);
        if (inside) source = a->m_elements + offset;
        if (!grown) {
            RecordIndexError(index, a->m_length);
            return;
        }
    }
    // A negative index is below every length and so skips the growth above; it has to be refused
    // before an address is formed from it.
    if (index < 0) {
        RecordIndexError(index, a->m_length);
        return;
    }
    RValue* const element = &a->m_elements[index];
    // Tested again because growth may just have made the element: it is then number 0, over which
    // a number can be stored directly.
    if (StoresAsBits(element->kind, source->kind)) {
        *element = *source;
        return;
    }
    GCHolderScope holder(a);
    SetValueThroughProperty(element, source, self, index);
}

// Stores into the variable itself for ARRAY_INDEX_NONE, otherwise into one element. A target that
// is no array is replaced by a new one: with x = 5, writing 7 to x[2] leaves [0, 0, 7].
void ValueSetArrayElement(RValue* target, const RValue* source, BRObjectBase* self, int32_t index)
{
    const bool isArray = target->Kind() == VALUE_ARRAY;
    if (index == ARRAY_INDEX_NONE && !isArray) {
        SetValueThroughProperty(target, source, self, index);
        return;
    }
    RValue held;  // the source, when it is the target about to be replaced
    bool makeNew = false;
    if (target->kind == VALUE_OBJECT) {
        // A property is not turned into an array; its setter runs even when an index is given.
        if (IsPropertyObjectValue(target)) {
            SetValueThroughProperty(target, source, self, index);
            return;
        }
        makeNew = true;
    } else if (isArray) {
        if (index == ARRAY_INDEX_NONE) {
            // An array without an owner is claimed by the current token when it is assigned whole
            // over another array.
            if (source->Kind() == VALUE_ARRAY && source->pArray && source->pArray->m_owner == 0)
                source->pArray->m_owner = ArrayOwnerToken;
            if (target == source) return;
            FreeAndUndefine(target);
            AssignValue(target, source);
            return;
        }
        RefDynamicArrayOfRValue* a = target->pArray;
        if (!a) {
            makeNew = true;
        } else {
            // Copies only if the array belongs to another token and is also shared. With two
            // references the writer gets a copy with count 1 and the old array drops to 1. A sole
            // reference is written in place, and so is an array of the current token, where all
            // its holders see the change.
            if (a->m_owner != ArrayOwnerToken && a->m_refCount != 1) {
                a = ArrayCopy(a, ArrayOwnerToken);
                target->pArray = a;
                GCWriteBarrier(TopGCRoot(), a);
            }
            if (a->m_owner == 0) a->m_owner = ArrayOwnerToken;
            ArraySetElement(target, source, self, index);
            return;
        }
    } else {
        makeNew = true;
    }
    if (makeNew) {
        // Undefined unless the source has to be saved, so the FreeValue at the end is harmless in
        // either case.
        SetUndefined(&held);
        if (source == target) {
            // For x[0] = x the old value must outlive the release of the target, so held keeps it
            // until the element is stored.
            AssignValue(&held, source);
            source = &held;
        }
        ReleaseRef(target);
        RefDynamicArrayOfRValue* a = MakeArrayValue(target);
        GCWriteBarrier(TopGCRoot(), a);
        a->m_owner = ArrayOwnerToken;
        ArraySetElement(target, source, self, index);
        FreeValue(&held);
    }
}

// Moves a string without counting references. It applies only where a plain overwrite will do: a
// variable that is no property, or an existing plain element of a writable array of the current
// token. On false nothing has changed, and the ordinary path does any copying, growing or
// refusing.
bool TakeStringElement(RValue* target, RValue* source, int32_t index)
{
    if (source->Kind() != VALUE_STRING || target == source) return false;
    RValue* cell = nullptr;
    if (index == ARRAY_INDEX_NONE) {
        if (!IsPropertyObjectValue(target)) cell = target;
    } else if (target->Kind() == VALUE_ARRAY && target->pArray) {
        RefDynamicArrayOfRValue* a = target->pArray;
        if (a->m_owner == ArrayOwnerToken && !(a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) && index >= 0 &&
            index < a->m_length && !IsPropertyObjectValue(&a->m_elements[index]))
            cell = &a->m_elements[index];
    }
    if (!cell) return false;
    FreeAndUndefine(cell);
    *cell = *source;
    // The reference now belongs to the cell; leaving it in source too would release it twice.
    SetUndefined(source);
    return true;
}

// Afterwards source is undefined if its string was moved and otherwise still holds its value, so
// the caller releases it either way.
void ValueTakeArrayElement(RValue* target, RValue* source, BRObjectBase* self, int32_t index)
{
    if (!TakeStringElement(target, source, index)) ValueSetArrayElement(target, source, self, index);
}

namespace {
// AsRef: a write hands out the interpreter's element reference (the array
// and the index) in place of the element's address.
template <bool AsRef>
bool GetElement(RValue* result, RValue* target, BRObjectBase* self, int32_t index, bool write, bool grow)
{
    // An indexed write turns any other value into an empty array first, so the error about
    // indexing a non-array below concerns reads only.
    if (write && index != ARRAY_INDEX_NONE && target->Kind() != VALUE_ARRAY) {
        ReleaseRef(target);
        RefDynamicArrayOfRValue* a = MakeArrayValue(target);
        GCWriteBarrier(VariableHolder(), a);
    }
    if (target->Kind() != VALUE_ARRAY) {
        if (index != ARRAY_INDEX_NONE && !IsPropertyObjectValue(target)) {
            RaiseError("trying to index a variable which is not an array");
            return false;
        }
        GetValueThroughProperty(result, target, self, index);
        return true;
    }
    RefDynamicArrayOfRValue* a = target->pArray;
    // Reading is enough to claim an array that has no owner yet.
    if (a && a->m_owner == 0) a->m_owner = ArrayOwnerToken;
    if (index == ARRAY_INDEX_NONE) {
        AssignValue(result, target);
        return true;
    }
    // A failed access still leaves a usable result, the number 0, besides the recorded error and
    // the false.
    if (index < 0 || !a) {
        RecordIndexError(index, a ? a->m_length : 0);
        FreeAndUndefine(result);
        SetReal(result, 0.0);
        return false;
    }
    if (write && grow) {
        a->GrowToHold(index);  // an index it cannot hold is refused below
        // The token alone decides here; the reference count that ValueSetArrayElement also weighs
        // is not consulted.
        if (a->m_owner != ArrayOwnerToken) {
            a = ArrayCopy(a, ArrayOwnerToken);
            target->pArray = a;
            GCWriteBarrier(VariableHolder(), a);
        }
    }
    if (index >= a->m_length) {
        RecordIndexError(index, a->m_length);
        FreeAndUndefine(result);
        SetReal(result, 0.0);
        return false;
    }
    RValue* element = &a->m_elements[index];
    if (!write) {
        g_LastArrayElementOwner = nullptr;
        GetValueThroughProperty(result, element, self, index);
        return true;
    }
    // An element handed out for writing is itself an array, ready for the next index: for m[2][3]
    // = 1 the step for index 2 replaces a number in m[2] with an empty array.
    if (element->Kind() != VALUE_ARRAY) {
        ReleaseRef(element);
        element->flags = 0;
        RefDynamicArrayOfRValue* inner = MakeArrayValue(element);
        GCWriteBarrier(a, inner);
    }
    FreeAndUndefine(result);
    if constexpr (AsRef) {
        // The reference holds array and index, so it survives a move of the buffer;
        // ElementRefTargetSlow turns it into an address when needed.
        SetElementRef(result, a, index);
    } else {
        // This address is good only until the array's buffer moves or is freed.
        result->ptr = element;
        result->flags = 0;
        result->kind = VALUE_PTR;
    }
    g_LastArrayElementOwner = a;
    return true;
}
} // namespace

bool ArrayGetElement(RValue* result, RValue* target, BRObjectBase* self, int32_t index, bool write, bool grow)
{
    return GetElement<false>(result, target, self, index, write, grow);
}

// A reference is made only for writing, so the element always ends up holding an array.
bool ArrayGetElementRef(RValue* result, RValue* target, BRObjectBase* self, int32_t index, bool grow)
{
    return GetElement<true>(result, target, self, index, true, grow);
}

RValue* ElementRefTargetSlow(const RValue& v)
{
    if (!IsElementRef(v)) return static_cast<RValue*>(v.ptr);
    RefDynamicArrayOfRValue* a = static_cast<RefDynamicArrayOfRValue*>(v.ptr);
    const int32_t index = UnpackElementIndex(v.flags);
    // The array may have become shorter since the reference was made, so it is grown again if need
    // be; null is returned once the failure is recorded.
    if (!a->GrowToHold(index)) {
        RecordIndexError(index, a->m_length);
        return nullptr;
    }
    return &a->m_elements[index];
}

// Only an unset value raises an error; a wrong kind or an index out of range gives null. Nothing
// is grown, claimed or copied here.
RValue* ArrayGetElementPtr(RValue* value, int32_t index)
{
    if (value->Kind() == VALUE_UNSET) {
        RaiseError("ARRAY argument is unset");
        return nullptr;
    }
    if (value->Kind() != VALUE_ARRAY || !value->pArray) return nullptr;
    RefDynamicArrayOfRValue* a = value->pArray;
    if (index < 0 || index >= a->m_length) return nullptr;
    return &a->m_elements[index];
}

// The n further arguments must be doubles: an int such as 3 has to be passed as 3.0, since va_arg
// reads a double regardless. result must be initialised, because its old reference is released
// first.
void SetResultArrayOfReals(RValue* result, int n, ...)
{
    ReleaseRef(result);
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(n);
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) SetReal(&a->m_elements[i], va_arg(args, double));
    va_end(args);
    result->pArray = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

void SetResultArrayOfRealOrString(RValue* result, int n, ...)
{
    ReleaseRef(result);
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(n);
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) {
        // Each element takes two arguments, a double and a text pointer, and both are read every
        // round to stay in step. A non-null text wins: 2, 1.0, nullptr, 0.0, "a" gives [1, "a"].
        const double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        RValue* e = &a->m_elements[i];
        if (text) {
            e->pRefString = RefString::Create(text);
            e->flags = 0;
            e->kind = VALUE_STRING;
        } else {
            SetReal(e, real);
        }
    }
    va_end(args);
    result->pArray = a;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

void ArrayAppendValue(RefDynamicArrayOfRValue* array, const RValue* value)
{
    // As in ArraySetElement, a value that is one of the array's own elements is found again by its
    // offset after the buffer has moved.
    const bool inside = value >= array->m_elements && value < array->m_elements + array->m_length;
    const ptrdiff_t offset = inside ? value - array->m_elements : 0;
    if (!array->GrowToHold(array->m_length)) return;
    if (inside) value = array->m_elements + offset;
    // The growth has already raised the length by one, so the new element is the last one. If
    // growth fails, the array is left unchanged.
    RValue* e = &array->m_elements[array->m_length - 1];
    SetUndefined(e);
    GCHolderScope holder(array);
    AssignValue(e, value);
}
