// The array built-ins. Element stores go straight to the array
// object the argument holds (every holder sees them) unless a built-in writes
// through the copy-on-write path with the owner token set to the array's own.
#include "Function/Array_Builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/Code_MergeSort.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Exec.h"
#include "Code/VM_ScriptMethod.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Function.h"
#include "Support/Support_Data_Structures.h"

namespace {

// A ptr argument names the value that holds the array only as an element
// reference (array_get's write mode hands them out): it is followed once, to
// the element in its array as the array now is. Any other ptr, one ptr()
// made from a number included, is no address to read and is left for the
// built-in to refuse as not an array, as is a reference to an element the
// array no longer has.
RValue* FollowPtr(RValue* v)
{
    RefDynamicArrayOfRValue* holder = ElementRefHolder(*v);
    if (!holder) return v;
    const int32_t index = UnpackElementIndex(v->flags);
    return index < holder->m_length ? &holder->m_elements[index] : v;
}

bool HasArrayObject(const RValue* v) { return v->kind == VALUE_ARRAY && v->pArray; }

// Takes the index error ArrayGetElement or ArraySetElement left behind, so the
// built-in reports it with its own text and nothing stays pending.
bool TakeIndexError(int32_t& index, int32_t& length)
{
    if (!g_ArrayIndexError.pending) return false;
    g_ArrayIndexError.pending = false;
    index = g_ArrayIndexError.index;
    length = g_ArrayIndexError.length;
    return true;
}

// Restores the current owner token when a built-in leaves, by error or not.
class OwnerTokenScope {
public:
    explicit OwnerTokenScope(int64_t token) : m_saved(ArrayOwnerToken) { ArrayOwnerToken = token; }
    ~OwnerTokenScope() { ArrayOwnerToken = m_saved; }
    OwnerTokenScope(const OwnerTokenScope&) = delete;
    OwnerTokenScope& operator=(const OwnerTokenScope&) = delete;

private:
    int64_t m_saved;
};

// Values held for the length of a built-in, released however it leaves.
struct HeldValues {
    std::vector<RValue> values;
    ~HeldValues()
    {
        for (RValue& v : values) FreeValue(&v);
    }
    void Add(const RValue* v)
    {
        RValue copy;
        SetUndefined(&copy);
        values.push_back(copy);
        AssignValue(&values.back(), v);
    }
};

// Element i of a stored in place; an index past kMaxArrayLength is reported
// as out of range rather than grown to.
bool StoreInPlace(RValue* arrayValue, const RValue* v, BRObjectBase* self, int32_t index, const char* name)
{
    // ARRAY_INDEX_NONE (an index of -2^31, or 2^31 wrapped by the reader)
    // would replace the argument's whole value rather than an element.
    if (index > kMaxArrayLength || index == ARRAY_INDEX_NONE) {
        RaiseError("%s :: variable Index [%d] out of range [%d]", name, index, arrayValue->pArray->m_length);
        return false;
    }
    ArraySetElement(arrayValue, v, self, index);
    int32_t badIndex, length;
    if (TakeIndexError(badIndex, length)) {
        RaiseError("%s :: variable Index [%d] out of range [%d]", name, badIndex, length);
        return false;
    }
    return true;
}

bool ArraysEqual(const RefDynamicArrayOfRValue* a, const RefDynamicArrayOfRValue* b, int32_t depth)
{
    if (a == b) return true;
    const int32_t la = a ? a->m_length : 0;
    const int32_t lb = b ? b->m_length : 0;
    if (la != lb) return false;
    // Arrays that hold themselves would recurse without end.
    if (depth > 1000) {
        RaiseError("array_equals :: arrays are nested too deeply");
        return false;
    }
    for (int32_t i = 0; i < la; ++i) {
        const RValue* x = &a->m_elements[i];
        const RValue* y = &b->m_elements[i];
        if (x->kind == VALUE_ARRAY && y->kind == VALUE_ARRAY) {
            if (!ArraysEqual(x->pArray, y->pArray, depth + 1)) return false;
        } else if (CompareValues(x, y, g_CompareEpsilon) != 0) {
            return false;
        }
    }
    return true;
}

// Every element a real with the same kind word and flags: such an array
// sorts as its doubles alone.
bool AllPlainReals(const RefDynamicArrayOfRValue* a)
{
    const RValue* e = a->m_elements;
    if (e[0].Kind() != VALUE_REAL) return false;
    for (int32_t i = 1; i < a->m_length; ++i) {
        if (e[i].kind != e[0].kind || e[i].flags != e[0].flags) return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- lengths and element access

void F_ArrayLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc >= 1 && HasArrayObject(&args[0])) SetReal(&result, args[0].pArray->m_length);
}

void F_ArrayLength2D(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc < 2) return;
    const int32_t n = BRGetInt32(args, 1);
    if (n < 0 || !HasArrayObject(&args[0]) || n >= args[0].pArray->m_length) return;
    const RValue* row = &args[0].pArray->m_elements[n];
    if (HasArrayObject(row)) SetReal(&result, row->pArray->m_length);
}

void F_ArrayHeight2D(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0.0);
    if (argc == 1 && HasArrayObject(&args[0])) SetReal(&result, args[0].pArray->m_length);
}

void F_ArrayGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // The usual read, a number or other plain element at an index inside the
    // array, into a result that holds nothing: ArrayGetElement's answer with
    // no further call.
    if (argc == 2 && args[0].kind == VALUE_ARRAY && args[0].pArray && args[1].kind == VALUE_REAL) {
        RefDynamicArrayOfRValue* a = args[0].pArray;
        const int32_t index = RealToInt32Bits(args[1].val);  // as BRGetInt32 reads it
        if (uint32_t(index) < uint32_t(a->m_length)) {
            const RValue* element = &a->m_elements[index];
            if (!IsRefKind(element->kind) && !IsRefKind(result.kind)) {
                a->SetOwnerIfUnset();
                g_LastArrayElementOwner = nullptr;
                result = *element;
                return;
            }
        }
    }
    if (argc < 1) {
        RaiseError("array_get :: takes 2 arguments");
        return;
    }
    RValue* target = FollowPtr(&args[0]);
    if (target->kind != VALUE_ARRAY) {
        RaiseError("array_get :: argument 0 is not an array %d(%08x)", int32_t(target->kind), target->kind);
        return;
    }
    if (!target->pArray || argc < 2) {
        RaiseError("array_get :: takes 2 arguments");
        return;
    }
    const int32_t index = BRGetInt32(args, 1);
    if (index == ARRAY_INDEX_NONE) {  // would answer the whole array
        RaiseError("array_get :: Index [%d] out of range [%d]", index, target->pArray->m_length);
        return;
    }
    // The write mode's answer is a reference to the element, not its address,
    // which goes stale once the array is resized.
    if (argc >= 3 && BRGetBool(args, 2))
        ArrayGetElementRef(&result, target, self, index, false);
    else
        ArrayGetElement(&result, target, self, index, false, false);
    int32_t badIndex, length;
    if (TakeIndexError(badIndex, length)) RaiseError("array_get :: Index [%d] out of range [%d]", badIndex, length);
}

namespace {
// array_set and array_set_pre: checks, then an in-place store.
bool SetElement(const char* name, BRObjectBase* self, int32_t argc, RValue* args)
{
    RValue* target = argc >= 1 ? FollowPtr(&args[0]) : nullptr;
    if (argc != 3 || !HasArrayObject(target)) {
        if (argc >= 1 && args[0].kind == VALUE_ARRAY)
            RaiseError("%s :: takes 3 arguments", name);
        else
            RaiseError("%s :: argument 0 is not an array", name);
        return false;
    }
    return StoreInPlace(target, &args[2], self, BRGetInt32(args, argc, 1), name);
}

// The usual stores, a number over a number at a real index inside the
// array or one appended where the block has room, done here with no further
// call; the answer is SetElement's. false leaves everything else to it.
__attribute__((always_inline)) inline bool StoreBitsInPlace(int32_t argc, RValue* args)
{
    if (argc != 3 || args[1].kind != VALUE_REAL) return false;
    const RValue* target = args[0].kind == VALUE_ARRAY ? &args[0] : FollowPtr(&args[0]);
    if (target->kind != VALUE_ARRAY || !target->pArray) return false;
    RefDynamicArrayOfRValue* a = target->pArray;
    if (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) return false;
    // The index SetElement would read; not-a-number and the out of range
    // come out negative.
    const int32_t index = RealToInt32Bits(args[1].val);
    if (uint32_t(index) < uint32_t(a->m_length)) {
        RValue* element = &a->m_elements[index];
        // A real over a real, the usual store, takes one test.
        static_assert(VALUE_REAL == 0);
        if (((element->kind | args[2].kind) & KIND_MASK) != 0 && !StoresAsBits(element->kind, args[2].kind))
            return false;
        *element = args[2];
        return true;
    }
    if (index != a->m_length || index >= a->Capacity() || index > kMaxArrayLength || IsRefKind(args[2].kind))
        return false;
    a->m_elements[index] = args[2];
    ++a->m_length;
    return true;
}
} // namespace

void F_ArraySet(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!StoreBitsInPlace(argc, args)) SetElement("array_set", self, argc, args);
}

void F_ArraySetPre(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (StoreBitsInPlace(argc, args) || SetElement("array_set_pre", self, argc, args)) AssignValue(&result, &args[2]);
}

void F_ArraySetPost(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 3) {
        RaiseError("array_set_post :: takes 3 arguments");
        return;
    }
    RValue* target = FollowPtr(&args[0]);
    const int32_t index = BRGetInt32(args, 1);
    if (index == ARRAY_INDEX_NONE && target->kind == VALUE_ARRAY && target->pArray) {
        RaiseError("array_set_post :: variable Index [%d] out of range [%d]", index, target->pArray->m_length);
        return;
    }
    if (!ArrayGetElement(&result, target, self, index, false, false)) {
        int32_t badIndex, length;
        if (TakeIndexError(badIndex, length))
            RaiseError("array_set_post :: variable Index [%d] out of range [%d]", badIndex, length);
        return;
    }
    StoreInPlace(target, &args[2], self, index, "array_set_post");
}

// ---------------------------------------------------------------- two dimensions

void F_ArrayGet2D(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue* target = argc >= 1 ? FollowPtr(&args[0]) : nullptr;
    if (!target || (target->kind == VALUE_ARRAY && (argc != 3 || !target->pArray))) {
        RaiseError("array_get_2D :: takes 3 arguments");
        return;
    }
    if (target->kind != VALUE_ARRAY) {
        RaiseError("array_get_2D :: argument 0 is not an array");
        return;
    }
    const int32_t i = BRGetInt32(args, 1);
    const int32_t j = BRGetInt32(args, 2);
    RValue row;
    SetUndefined(&row);
    HeldValues held;  // releases the row read
    bool found;
    {
        OwnerTokenScope token(target->pArray->m_owner);
        found = ArrayGetElement(&row, target, self, i, false, false);
    }
    held.values.push_back(row);
    int32_t badIndex, length;
    if (!found) {
        if (TakeIndexError(badIndex, length))
            RaiseError("array_get_2d :: variable Index [%d] out of range [%d]", badIndex, length);
        return;
    }
    RValue* inner = FollowPtr(&held.values.back());
    if (!HasArrayObject(inner)) {
        RaiseError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    ArrayGetElement(&result, inner, self, j, false, false);
    if (TakeIndexError(badIndex, length))
        RaiseError("array_get_2d :: variable Index [%d] out of range [%d]", badIndex, length);
}

namespace {
// The row array of a 2D store, made when missing; null after an error or for
// an array value without an object.
RValue* RowForWrite(const char* name, const char* rowName, BRObjectBase* self, int32_t argc, RValue* args,
                    bool needObject)
{
    RValue* target = argc >= 1 ? FollowPtr(&args[0]) : nullptr;
    if (argc != 4) {
        if (target && target->kind == VALUE_ARRAY)
            RaiseError("%s :: takes 4 arguments", name);
        else
            RaiseError("%s :: argument 0 is not an array", name);
        return nullptr;
    }
    if (target->kind != VALUE_ARRAY) {
        RaiseError("%s :: argument 0 is not an array", name);
        return nullptr;
    }
    if (!target->pArray) {
        if (needObject) RaiseError("%s :: takes 4 arguments", name);
        return nullptr;
    }
    const int32_t i = BRGetInt32(args, 1);
    if (i > kMaxArrayLength) {
        RaiseError("%s :: variable Index [%d] out of range [%d]", name, i, target->pArray->m_length);
        return nullptr;
    }
    RValue row;
    SetUndefined(&row);
    bool found;
    {
        OwnerTokenScope token(target->pArray->m_owner);
        found = ArrayGetElement(&row, target, self, i, true, true);
    }
    int32_t badIndex, length;
    if (!found || row.kind != VALUE_PTR) {
        const bool indexError = TakeIndexError(badIndex, length);
        FreeValue(&row);
        if (indexError)
            RaiseError("%s :: variable Index [%d] out of range [%d]", name, badIndex, length);
        else
            RaiseError("%s :: first referenced entry is not an array", rowName);
        return nullptr;
    }
    RValue* inner = static_cast<RValue*>(row.ptr);
    inner = FollowPtr(inner);
    if (!HasArrayObject(inner)) {
        RaiseError("%s :: first referenced entry is not an array", rowName);
        return nullptr;
    }
    return inner;
}
} // namespace

void F_ArraySet2D(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue* row = RowForWrite("array_set_2d", "array_set_2D", self, argc, args, false);
    if (!row) return;
    StoreInPlace(row, &args[3], self, BRGetInt32(args, 2), "array_set_2d");
}

void F_ArraySet2DPre(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue* row = RowForWrite("array_set_2d_pre", "array_set_2D_pre", self, argc, args, false);
    if (!row) return;
    if (StoreInPlace(row, &args[3], self, BRGetInt32(args, 2),
                     "array_set_2d_pre"))
        AssignValue(&result, &args[3]);
}

void F_ArraySet2DPost(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue* row = RowForWrite("array_set_2d_post", "array_set_2D_post", self, argc, args, true);
    if (!row) return;
    const int32_t j = BRGetInt32(args, 2);
    ArrayGetElement(&result, row, self, j, false, false);
    int32_t badIndex = 0, length = 0;
    const bool outOfRange = TakeIndexError(badIndex, length);
    if (!StoreInPlace(row, &args[3], self, j, "array_set_2d_post")) return;
    if (outOfRange) RaiseError("array_set_2d_post :: variable Index [%d] out of range [%d]", badIndex, length);
}

// ---------------------------------------------------------------- whole arrays

void F_ArrayEquals(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    result.val = 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    if (argc != 2) {
        RaiseError("array_equals :: takes 2 arguments");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_equals :: argument 0 is not an array");
        return;
    }
    if (args[1].Kind() != VALUE_ARRAY) {
        RaiseError("array_equals :: argument 1 is not an array");
        return;
    }
    result.val = ArraysEqual(args[0].pArray, args[1].pArray, 0) ? 1.0 : 0.0;
}

void F_ArrayCreate(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t n = argc >= 1 ? BRGetInt32(args, 0) : 0;
    if (n > kMaxArrayLength) {
        RaiseError("array_create :: size %d is too large", n);
        return;
    }
    FreeValue(&result);
    RefDynamicArrayOfRValue* a = NewArray();
    a->m_owner = ArrayOwnerToken;
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    if (n <= 0) return;
    if (argc >= 2) {
        for (int32_t i = n - 1; i >= 0; --i) ArraySetElement(&result, &args[1], self, i);
    } else {
        RValue zero;
        SetReal(&zero, 0.0);
        ArraySetElement(&result, &zero, self, n - 1);
    }
}

void F_ArrayCopy(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc != 5) {
        RaiseError("array_copy :: takes 5 arguments");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY || !args[0].pArray) {
        RaiseError("array_copy :: argument 0 is not an array");
        return;
    }
    if (args[2].Kind() != VALUE_ARRAY) {
        RaiseError("array_copy :: argument 2 is not an array");
        return;
    }
    int64_t destIndex = BRGetInt32(args, 1);
    int64_t srcIndex = BRGetInt32(args, 3);
    int64_t count = BRGetInt32(args, 4);
    RefDynamicArrayOfRValue* src = args[2].pArray;
    // Elements past the source's end are skipped anyway.
    const int64_t available = src ? int64_t(src->m_length) - srcIndex : 0;
    if (count > available) count = available;
    if (count <= 0) return;
    if (destIndex + count - 1 > kMaxArrayLength) {
        RaiseError("array_copy :: Index [%lld] out of range", static_cast<long long>(destIndex + count - 1));
        return;
    }
    // Sources below index 0 hold nothing and destinations below 0 take
    // nothing: the range starts where both are real, so that neither the walk
    // nor the snapshot below grows with a count the array does not have.
    const int64_t skip = std::max<int64_t>({0, -srcIndex, -destIndex});
    destIndex += skip;
    srcIndex += skip;
    count -= skip;
    if (count <= 0) return;
    // Within one array the source range is taken first, so a copy to lower
    // indexes does not read elements it has already overwritten.
    HeldValues snapshot;
    const bool sameArray = src == args[0].pArray;
    if (sameArray) {
        snapshot.values.reserve(size_t(count));
        for (int64_t k = 0; k < count; ++k) {
            const RValue* e = ArrayGetElementPtr(&args[2], int32_t(srcIndex + k));
            RValue missing;
            SetUnset(&missing);
            snapshot.Add(e ? e : &missing);
        }
    }
    RValue dest = args[0];  // the argument's own array object, in place
    for (int64_t k = count; k >= 1; --k) {
        const int64_t d = destIndex + k - 1;
        const RValue* e = sameArray ? &snapshot.values[size_t(k - 1)]
                                    : ArrayGetElementPtr(&args[2], int32_t(srcIndex + k - 1));
        if (!e || e->kind == VALUE_UNSET || d < 0) continue;
        ArraySetElement(&dest, e, self, int32_t(d));
        int32_t badIndex, length;
        TakeIndexError(badIndex, length);
    }
}

namespace {
bool CheckMutable(RefDynamicArrayOfRValue* a)
{
    if (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) {
        RaiseError("Unable to resize an immutable array");
        return false;
    }
    return true;
}
} // namespace

void F_ArrayResize(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 2) {
        RaiseError("array_resize :: takes 2 arguments");
        return;
    }
    const int32_t n = BRGetInt32(args, 1);
    if (args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_resize :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || !CheckMutable(a)) return;
    if (n < 0 || n > kMaxArrayLength) {
        RaiseError("array_resize :: size %d is out of range", n);
        return;
    }
    a->Resize(n);
}

void F_ArrayPush(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_push :: argument 0 is not an array");
        return;
    }
    const int32_t k = argc - 1;
    if (k <= 0) return;
    RefDynamicArrayOfRValue* a = args[0].pArray;
    const int64_t length = a ? a->m_length : 0;
    if (length + k - 1 > kMaxArrayLength) {
        RaiseError("array_push :: array is too long");
        return;
    }
    OwnerTokenScope token(a ? a->m_owner : ArrayOwnerToken);
    for (int32_t m = k; m >= 1; --m) ValueSetArrayElement(&args[0], &args[m], self, int32_t(length + m - 1));
}

void F_ArrayPop(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_pop :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || a->m_length == 0) return;
    AssignValue(&result, &a->m_elements[a->m_length - 1]);
    a->Resize(a->m_length - 1);
}

void F_ArrayInsert(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 2) {
        RaiseError("array_insert :: takes at least 2 arguments");
        return;
    }
    const int32_t i = BRGetInt32(args, 1);
    if (i < 0) {
        RaiseError("array_insert :: base index cannot be negative");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_insert :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (a && !CheckMutable(a)) return;
    const int32_t k = argc - 2;
    if (k <= 0) return;
    const int64_t oldLength = a ? a->m_length : 0;
    if (std::max<int64_t>(oldLength, i) + k - 1 > kMaxArrayLength) {
        RaiseError("array_insert :: array is too long");
        return;
    }
    if (a) {
        a->Resize(int32_t(oldLength + k));
        if (i < oldLength) {
            memmove(static_cast<void*>(a->m_elements + i + k), a->m_elements + i, size_t(oldLength - i) * sizeof(RValue));
            memset(static_cast<void*>(a->m_elements + i), 0, size_t(k) * sizeof(RValue));
        }
    }
    OwnerTokenScope token(a ? a->m_owner : ArrayOwnerToken);
    for (int32_t m = k; m >= 1; --m) ValueSetArrayElement(&args[0], &args[1 + m], self, i + m - 1);
}

void F_ArrayDelete(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 3) {
        RaiseError("array_delete :: takes 3 arguments");
        return;
    }
    const int32_t i = BRGetInt32(args, 1);
    const int32_t count = BRGetInt32(args, 2);
    if (i < 0) {
        RaiseError("array_delete :: base index cannot be negative");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_delete :: argument 0 is not an array");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || !CheckMutable(a)) return;
    const int32_t length = a->m_length;
    if (i > length) {
        RaiseError("array_delete :: index is not within the array bounds");
        return;
    }
    if (count < 0) {
        RaiseError("array_delete :: count cannot be negative");
        return;
    }
    const int32_t removed = int64_t(i) + count < length ? count : length - i;
    if (removed <= 0) return;
    for (int32_t e = i; e < i + removed; ++e) FreeValue(&a->m_elements[e]);
    memmove(static_cast<void*>(a->m_elements + i), a->m_elements + i + removed,
            size_t(length - i - removed) * sizeof(RValue));
    memset(static_cast<void*>(a->m_elements + length - removed), 0, size_t(removed) * sizeof(RValue));
    a->m_length = length - removed;
}

void F_ArraySort(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY) {
        RaiseError("array_sort :: argument 0 is not an array");
        return;
    }
    if (argc < 2) {
        RaiseError("array_sort :: takes 2 arguments");
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    if (!a || !CheckMutable(a)) return;
    const int32_t n = a->m_length;
    if (n < 2) return;
    if (args[1].Kind() == VALUE_OBJECT && JS_IsCallable(&args[1])) {
        // The comparator may throw, change or empty the array: the sort works
        // on a copy and puts it in place only when it has finished. The copy
        // (one reference to each value, and the comparator after them) and
        // the merge's spare buffer (the same values again, without their
        // references) are arrays of the root container meanwhile, so a
        // collection inside the comparator keeps every value.
        RefDynamicArrayOfRValue* held = NewArray();
        RefDynamicArrayOfRValue* spare = NewArray();
        AddToObjectContainer(held);
        AddToObjectContainer(spare);
        struct Release {
            RefDynamicArrayOfRValue* held;
            RefDynamicArrayOfRValue* spare;
            RefDynamicArrayOfRValue* copies;  // the one whose values own no references
            ~Release()
            {
                for (RefDynamicArrayOfRValue* r : {held, spare}) {
                    r->DropElements(r != copies);
                    RemoveFromObjectContainer(r);
                    r->Release();
                }
            }
        } release{held, spare, spare};
        held->Resize(n + 1);
        {
            GCHolderScope holder(held);
            // held's elements are numbers yet: only a value holding something
            // needs the assignment's work.
            for (int32_t e = 0; e < n; ++e) {
                const RValue& v = a->m_elements[e];
                if (IsRefKind(v.kind))
                    AssignValue(&held->m_elements[e], &v);
                else
                    held->m_elements[e] = v;
            }
            AssignValue(&held->m_elements[n], &args[1]);
        }
        spare->Resize(n);  // numbers 0 until the merge writes values there
        RValue* comparator = &held->m_elements[n];
        // A script method (the usual comparator) is looked up once and its
        // run set up once for all comparisons; the held array keeps it, and
        // with it its code and bound self, alive.
        BRObjectBase* methodSelf = self;
        CCode* methodCode = nullptr;
        const bool resolved = ResolveScriptMethod(comparator, &methodSelf, &methodCode);
        VMRepeatedCall repeated(resolved ? methodCode : nullptr, methodSelf, other, 2);
        RValue* sorted = MergeSortBlocked(held->m_elements, spare->m_elements, size_t(n), [&](RValue& x, RValue& y) {
            RValue answer;
            SetUndefined(&answer);
            RValue* pair[2] = {&x, &y};
            if (resolved)
                repeated.Call(&answer, pair);
            else
                CallMethodValue(self, other, &answer, 2, comparator, pair);
            // A comparator's usual answer is a real, which holds nothing to
            // release. Its truncation is below zero from -1 down, and for NaN
            // and past the integers (the machine's answer there is the smallest).
            // Both tests are taken, so that no branch depends on the answer.
            if (answer.Kind() == VALUE_REAL) {
                const double d = answer.val;
                return (int(!(d > -1.0)) | int(!(d < 2147483648.0))) != 0;
            }
            const int32_t order = ValueToInt32(&answer);
            FreeValue(&answer);
            return order < 0;
        });
        a = args[0].pArray;
        if (!a || !CheckMutable(a)) return;
        if (a->m_length != n) {
            const int32_t back = std::min(n, a->m_length);
            GCHolderScope holder(a);
            for (int32_t e = 0; e < back; ++e) AssignValue(&a->m_elements[e], &sorted[e]);
            return;
        }
        // Both buffers hold the same values, each once, and held owns their
        // references: the sorted one takes the array's place with them, and
        // the array's own elements leave with it.
        FreeValue(comparator);
        held->m_length = n;
        RefDynamicArrayOfRValue* const result = sorted == held->m_elements ? held : spare;
        release.copies = result == held ? spare : held;
        a->SwapElements(result);
        for (int32_t e = 0; e < n; ++e) {
            const RValue& v = a->m_elements[e];
            if ((v.Kind() == VALUE_ARRAY || v.Kind() == VALUE_OBJECT) && v.pObj) GCWriteBarrier(a, v.pObj);
        }
        return;
    }
    // Comparing values runs no script, so the array cannot change meanwhile;
    // the sorted bytes replace it only when no comparison failed.
    const bool ascending = ValueToBool(&args[1]);
    const double epsilon = g_CompareEpsilon;
    if (AllPlainReals(a)) {
        // The same merge with the same answers, on half the bytes and without
        // the kind dispatch of every comparison.
        std::vector<double> keys(static_cast<size_t>(n));
        bool finite = true;
        for (int32_t e = 0; e < n; ++e) {
            keys[size_t(e)] = a->m_elements[e].val;
            finite &= std::isfinite(a->m_elements[e].val);
        }
        // Infinities and NaN take CompareReals' own rules.
        if (finite && epsilon >= 0 && ascending)
            MergeFiniteReals<false>(keys, epsilon);
        else if (finite && epsilon >= 0)
            MergeFiniteReals<true>(keys, epsilon);
        else if (ascending)
            MergeSort(keys, [epsilon](double x, double y) { return CompareReals(x, y, epsilon) < 0; });
        else
            MergeSort(keys, [epsilon](double x, double y) { return CompareReals(x, y, epsilon) > 0; });
        for (int32_t e = 0; e < n; ++e) a->m_elements[e].val = keys[size_t(e)];
        return;
    }
    std::vector<RValue> items(a->m_elements, a->m_elements + n);
    if (ascending)
        MergeSort(items, [epsilon](RValue& x, RValue& y) { return CompareValues(&x, &y, epsilon) < 0; });
    else
        MergeSort(items, [epsilon](RValue& x, RValue& y) { return CompareValues(&x, &y, epsilon) > 0; });
    memcpy(static_cast<void*>(a->m_elements), items.data(), size_t(n) * sizeof(RValue));
}

// Inline assembly is not run: the text is read, as the argument check, and
// nothing else happens.
void F_BrAsm(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc >= 1) BRGetString(args, 0);
}

void F_ArraySetOwner(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc >= 1) ArrayOwnerToken = BRGetInt64(args, 0);
}
