// Array objects of script-object mode: element store, "length", hooks,
// constructor, Array.prototype and the literal support built-ins.
// Element-store methods take `this` only when it is an Array object; sort
// orders a rooted copy with a merge sort, so a comparator that misbehaves or
// resizes the array can neither break the order nor reach freed slots.
#include "Javascript/JS_Array.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_StringAppend.h"
#include "Code/Code_Variable.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_Property.h"
#include "Platform/MemoryManager.h"

namespace {

// Holds a getter and setter pair built once in JS_InitArray. It stays null until then, and
// JSArray_GetOwnProperty treats "length" as an ordinary name as long as it is null.
BRObjectBase* s_lengthAccessor = nullptr;

// The attributes JSArray_StoreElement, unshift and the constructor give an element. Literals and
// the results of slice, splice, map and filter use kAttrAll instead.
constexpr uint32_t kElementAttrs = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// The empty text passes too, since a span of 0 equals a length of 0. Callers therefore test for an
// empty name themselves.
bool IsDigits(const char* name)
{
    const size_t n = strlen(name);
    return strspn(name, "0123456789") == n;
}

// Index of an all-digit name that fits a non-negative signed 32-bit integer.
bool IndexOfName(const char* name, uint32_t* index)
{
    // An empty name gets through here and yields index 0, so a caller must also check that the
    // name is not empty.
    if (!IsDigits(name)) return false;
    const size_t n = strlen(name);
    size_t i = 0;
    while (i + 1 < n && name[i] == '0') ++i;
    // Leading zeros are skipped before the digits are counted, and the last digit is always kept:
    // "0012" leaves "12", "000" leaves "0". At most ten digits remain, which a 64-bit number holds
    // without overflow.
    if (n - i > 10) return false;
    const uint64_t v = n ? strtoull(name + i, nullptr, 10) : 0;
    // 2147483647 is the last index accepted; 2147483648 is refused and the name is then no index
    // at all.
    if (v > 0x7FFFFFFFull) return false;
    *index = uint32_t(v);
    return true;
}

// Takes 64 bits so that callers can pass a sum such as count plus arguments before it is narrowed.
// Callers carry on as if the length were good, so the throw must not return.
void CheckLength(uint64_t n)
{
    if (n > kJSArrayMaxLength) JS_ThrowRangeError("NoMessage");
}

// Resizes the slot block to exactly capacity; new slots are holes.
void Reallocate(BRObjectBase* store, uint32_t capacity)
{
    // Checked before the block is touched, so a refused size leaves the store as it was.
    CheckLength(capacity);
    const uint32_t old = store->m_slotCapacity;
    // Shrinking releases only memory, not the values in the dropped slots. The caller has to free
    // those first, as SetLengthTo does.
    if (capacity == 0) {
        BR_FREE(store->m_slots);
        store->m_slots = nullptr;
    } else {
        store->m_slots = static_cast<RValue*>(BR_REALLOC(store->m_slots, uint64_t(capacity) * sizeof(RValue)));
        // The grown part of the block holds arbitrary bytes. Marking it unset makes the slots
        // holes and lets a later FreeValue run on them.
        for (uint32_t i = old; i < capacity; ++i) SetUnset(&store->m_slots[i]);
    }
    store->m_slotCapacity = capacity;
}

// Builds the bare object that carries an array's elements in its slots. It comes back unrooted, so
// the caller must hold it before anything else allocates.
BRObjectBase* NewStore(uint32_t capacity)
{
    CheckLength(capacity);
    BRObjectBase* store = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // The slots that came with the allocation are dropped, so that capacity, count and block agree
    // on empty before Reallocate sizes them.
    BR_FREE(store->m_slots);
    store->m_slots = nullptr;
    store->m_slotCapacity = 0;
    store->m_slotCount = 0;
    store->m_prototype = nullptr;
    store->m_className = nullptr;
    if (capacity) Reallocate(store, capacity);
    return store;
}

// Replaces a slot's value and sets its attributes from the caller rather than from the source. The
// slot must already hold a valid value or be unset, because it is freed first; for the same reason
// the value must not be the slot itself.
void CopyInto(RValue* slot, const RValue* value, uint32_t flags)
{
    FreeValue(slot);
    slot->kind = value->kind;
    slot->v64 = value->v64;
    CopyValue(slot, value);
    slot->flags = flags;
}

// Getter half of the shared "length" pair. An object that is no array, or an array without a
// store, reads as 0.
void GetLength(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    BRObjectBase* store = self && JSArray_IsArray(self) ? JSArray_StoreOf(self) : nullptr;
    JS_SetNumberResult(result, store ? double(store->m_slotCount) : 0.0);
}

// Makes the capacity follow the length exactly, in either direction. Cutting a store of capacity
// 12 to length 8 frees slots 8 to 11, then shrinks the block to 8.
void SetLengthTo(BRObjectBase* store, uint32_t length)
{
    GCHolderScope holder(store);
    if (length < store->m_slotCapacity) {
        // The walk goes to the capacity, not to the count, and must come before Reallocate, which
        // would drop the block's tail without releasing the values in it.
        for (uint32_t i = length; i < store->m_slotCapacity; ++i) {
            FreeValue(&store->m_slots[i]);
            SetUnset(&store->m_slots[i]);
        }
        store->m_slotCount = std::min(store->m_slotCount, length);
        store->m_slotCount = length;
    }
    if (length != store->m_slotCapacity) {
        const uint32_t old = store->m_slotCapacity;
        Reallocate(store, length);
        if (length > old) {
            // Slots gained by a longer length read as undefined, not as the holes Reallocate
            // leaves.
            for (uint32_t i = old; i < length; ++i) SetUndefined(&store->m_slots[i]);
            store->m_slotCount = length;
        }
    }
}

// Setter half of the shared "length" pair. Other objects and a call without a value are ignored.
void SetLength(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* store = self && JSArray_IsArray(self) ? JSArray_StoreOf(self) : nullptr;
    if (!store || argc < 1) return;
    // The conversion works on a local copy, so the caller's argument is left alone.
    RValue v = args[0];
    const uint32_t length = BRGetUint32(&v, 0);
    if (length == store->m_slotCount && length == store->m_slotCapacity) return;
    CheckLength(length);
    SetLengthTo(store, length);
}

// Wraps a store in the object scripts see: class name, prototype, the two property hooks and the
// cell through which JSArray_StoreOf finds the store again.
BRObjectBase* NewArrayObject(BRObjectBase* store)
{
    // Nothing refers to the store yet, and creating the array object next may start a collection,
    // so it is held from here.
    GCHolderScope holdStore(store);
    BRObjectBase* a = JS_NewPlainObject();
    GCHolderScope holdArray(a);
    a->m_className = "Array";
    a->m_prototype = g_JSArrayPrototype;
    if (g_JSArrayPrototype) GCWriteBarrier(a, g_JSArrayPrototype);
    a->m_getOwnProperty = JSArray_GetOwnProperty;
    a->m_defineOwnProperty = JSArray_DefineOwnProperty;
    RValue* e = a->FindOrAllocVar(kElementsCellId);
    *e = JS_ObjectValue(store);
    // The store has just been written into an existing object, so the collector is told about the
    // new reference, as with the prototype above.
    GCWriteBarrier(a, store);
    return a;
}

// ---------------------------------------------------------------- helpers of the methods

// A list of values that releases them; the objects they hold are kept alive
// by a rooted store object beside it.
struct Rooted {
    BRObjectBase* store;
    // The destructor pops the one root pushed here, so instances must be released in the reverse
    // order of their creation. Copying is deleted because a copy would pop a root it never pushed.
    explicit Rooted(uint32_t capacity) : store(NewStore(capacity)) { PushGCRoot(store); }
    ~Rooted() { PopGCRoots(1); }
    Rooted(const Rooted&) = delete;
    Rooted& operator=(const Rooted&) = delete;
    void Push(const RValue* v)
    {
        // Grows by half with a floor of 8: 0, 8, 12, 18. A list created with the right capacity
        // never reallocates, so pointers to its slots stay valid.
        if (store->m_slotCount == store->m_slotCapacity)
            Reallocate(store, std::max<uint32_t>(8, store->m_slotCapacity + store->m_slotCapacity / 2));
        CopyInto(&store->m_slots[store->m_slotCount++], v, v->flags);
    }
};

// Guards the methods that work on the slots directly. The code behind it uses the store without a
// null test, so both refusals have to throw rather than return.
BRObjectBase* ArraySelf(BRObjectBase* self, const char* method)
{
    if (!self || !JSArray_IsArray(self)) {
        char text[160];
        snprintf(text, sizeof text, "Array.prototype.%s called on an object that is not an array", method);
        JS_ThrowTypeError(text);
    }
    BRObjectBase* store = JSArray_StoreOf(self);
    if (!store) JS_ThrowTypeError("NoMessage");
    return store;
}

std::string IndexText(uint64_t i) { return std::to_string(i); }

// Arrays answer from the store's count without running script. Other objects are asked for their
// "length" property, which is converted to an unsigned number and may be anything a script put
// there.
uint32_t LengthOf(BRObjectBase* o)
{
    if (JSArray_IsArray(o))
        if (BRObjectBase* store = JSArray_StoreOf(o)) return store->m_slotCount;
    RValue len;
    SetUndefined(&len);
    JS_GetProperty(o, &len, "length");
    const uint32_t n = BRGetUint32(&len, 0);
    FreeValue(&len);
    // The property-based methods walk every index up to the length.
    CheckLength(n);
    return n;
}

void PutLength(BRObjectBase* o, double n)
{
    RValue v;
    SetReal(&v, n);
    JS_PutProperty(o, &v, "length", true);
}

// A hole reads as unset and so counts as missing, while an element that holds undefined counts as
// present. The moving methods depend on this difference to carry holes along.
bool HasIndex(BRObjectBase* o, uint32_t i)
{
    const std::string name = IndexText(i);
    RValue found;
    GetPropertyByName(o, &found, name.c_str());
    return found.Kind() != VALUE_UNSET;
}

// The output is freed first, so it has to be initialised before the first call and can then be
// reused for a whole loop.
void GetIndex(BRObjectBase* o, uint32_t i, RValue* out)
{
    FreeValue(out);
    SetUndefined(out);
    JS_GetProperty(o, out, IndexText(i).c_str());
}

void PutIndex(BRObjectBase* o, uint64_t i, const RValue* v)
{
    JS_PutProperty(o, v, IndexText(i).c_str(), true);
}

// The nearest delete hook along the prototype chain is used, but it is called on the object
// itself. Without a hook the ordinary deletion runs.
void DeleteIndex(BRObjectBase* o, uint32_t i)
{
    RValue r;
    SetUndefined(&r);
    const std::string name = IndexText(i);
    for (BRObjectBase* p = o; p; p = p->m_prototype) {
        if (p->m_deleteProperty) {
            p->m_deleteProperty(o, &r, name.c_str(), true);
            return;
        }
    }
    JS_DeleteProperty(o, &r, name.c_str(), true);
}

// Storing comes first because it makes sure the slot exists; the attributes it sets are then
// replaced by the full set.
void DefineResultElement(BRObjectBase* array, uint32_t index, const RValue* v)
{
    BRObjectBase* store = JSArray_StoreOf(array);
    JSArray_StoreElement(store, index, v);
    store->m_slots[index].flags = kAttrAll;
}

// The truth of a callback result.
bool Truth(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_OBJECT:
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET: return JS_ToBoolean(v);
    // Other kinds raise an error and count as false, so they end an every and are left out by a
    // filter.
    default: RaiseError("unhandled type (%d) for JS_ToBoolean", int(v->Kind())); return false;
    }
}

// Called before the walk begins, so a missing or wrong callback throws even on an empty array. The
// function comes back unrooted and the callers hold it.
BRObjectBase* CallbackArgument(int32_t argc, RValue* args, const char* method)
{
    const RValue* f = JS_Arg(argc, args, 0);
    if (f->Kind() != VALUE_OBJECT && !JS_IsPrimitiveKind(f->Kind()) && f->Kind() != VALUE_UNSET) JS_IsCallable(f);
    if (!JS_IsFunctionObject(f)) {
        char text[160];
        snprintf(text, sizeof text, "Could not call comparison function from Array.prototype.%s", method);
        JS_ThrowTypeError(text);
    }
    return f->pObj;
}

// ---------------------------------------------------------------- the methods

void Join(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, bool locale)
{
    std::string separator = ",";
    // The locale form ignores any argument and keeps the comma.
    if (!locale && argc > 0) {
        const int s = JS_TextOf(&args[0], &separator);
        if (s == JS_UNWIND) return;
        if (s != JS_OK) JS_ThrowTypeError("Array.join : toString on seperator caused exception");
    }
    // An array met again inside its own join (one that holds itself) joins
    // as an empty text there.
    static std::unordered_set<const BRObjectBase*> s_joining;
    // Tested before the entry is made and before Leave exists, so a nested join returns without
    // removing the outer join's entry.
    if (s_joining.count(self)) {
        JS_SetStringResult(result, std::string());
        return;
    }
    s_joining.insert(self);
    struct Leave {
        const BRObjectBase* self;
        // Runs on each way out, throws included. An entry left behind would make every later join
        // of that object an empty text.
        ~Leave() { s_joining.erase(self); }
    } leave{self};
    GCHolderScope holder(self);
    const uint32_t len = LengthOf(self);
    std::string out;
    // Starts as true so that no separator precedes the first element. A hole swallows the
    // separator after it: 1, hole, 3 joins to "1,3", while 1, undefined, 3 joins to "1,,3".
    bool previousHole = true;
    RValue element;
    SetUndefined(&element);
    struct Release {
        RValue* v;
        ~Release() { FreeValue(v); }
    } release{&element};
    const bool isArray = JSArray_IsArray(self);
    BRObjectBase* store = isArray ? JSArray_StoreOf(self) : nullptr;
    for (uint32_t i = 0; i < len; ++i) {
        // Each piece is a string at most, so the text never runs far past
        // the limit before it is refused.
        if (out.size() > static_cast<uint64_t>(kMaxStringBytes)) {
            RaiseStringTooLong(static_cast<int64_t>(out.size()));
            return;
        }
        if (i != 0 && !previousHole) out += separator;
        // Texts and numbers of the store are appended as they are: nothing
        // runs that could change the array.
        if (store && !locale && i < store->m_slotCount) {
            const RValue& slot = store->m_slots[i];
            if (slot.Kind() == VALUE_STRING) {
                if (slot.pRefString && slot.pRefString->text) out.append(slot.pRefString->text, size_t(slot.pRefString->length));
                previousHole = false;
                continue;
            }
            if (slot.Kind() == VALUE_REAL) {
                char buffer[32];
                out.append(buffer, size_t(JS_NumberToText(slot.val, buffer)));
                previousHole = false;
                continue;
            }
        }
        FreeValue(&element);
        SetUndefined(&element);
        // The store is fetched again for the same reason: script run by an earlier conversion can
        // have changed the array.
        if (isArray) store = JSArray_StoreOf(self);
        if (store) {
            // The element goes into a local before it is converted, so script run by the
            // conversion cannot pull it away. An index past a shrunken end is treated as a hole.
            if (i < store->m_slotCount) AssignValue(&element, &store->m_slots[i]);
            else SetUnset(&element);
        } else if (!HasIndex(self, i)) {
            SetUnset(&element);
        } else {
            GetIndex(self, i, &element);
        }
        const uint32_t k = element.Kind();
        previousHole = k == VALUE_UNSET;
        // These three add no text of their own; only the separators around them differ, as
        // previousHole decides.
        if (k == VALUE_UNSET || k == VALUE_UNDEFINED || k == VALUE_NULL) continue;
        if (locale) {
            RValue object;
            SetUndefined(&object);
            if (F_JS_ToObject(&object, &element) != JS_OK || object.Kind() != VALUE_OBJECT || !object.pObj) {
                FreeValue(&object);
                JS_ThrowTypeError("Array.toLocaleString : toString on element caused exception");
            }
            GCHolderScope holdObject(object.pObj);
            RValue f;
            SetUndefined(&f);
            JS_GetProperty(object.pObj, &f, "toLocaleString");
            // An element whose "toLocaleString" is not a function adds nothing to the text.
            if (JS_IsFunctionObject(&f)) {
                GCHolderScope holdF(f.pObj);
                RValue r;
                SetUndefined(&r);
                CallScriptFunction(object.pObj, object.pObj, &r, f.pObj, 0, nullptr);
                std::string t;
                JS_TextOf(&r, &t);
                FreeValue(&r);
                out += t;
            }
            FreeValue(&f);
            continue;
        }
        if (k == VALUE_STRING) {
            if (element.pRefString && element.pRefString->text)
                out.append(element.pRefString->text, size_t(element.pRefString->length));
            continue;
        }
        if (k == VALUE_REAL) {
            char buffer[32];
            out.append(buffer, size_t(JS_NumberToText(element.val, buffer)));
            continue;
        }
        std::string t;
        const int s = JS_TextOf(&element, &t);
        // Leaves without setting a result; the element and the entry in the set are still released
        // by the scope guards.
        if (s == JS_UNWIND) return;
        if (s != JS_OK) JS_ThrowTypeError("Array.join : toString on element caused exception");
        out += t;
    }
    JS_SetStringResult(result, out);
}

void ArrayJoin(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    Join(result, self, argc, args, false);
}

void ArrayToLocaleString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    Join(result, self, 0, nullptr, true);
}

void ArrayToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    RValue f;
    SetUndefined(&f);
    // Join is looked up as a property, so a script's own "join" on the object or its prototypes
    // decides the text. Without a callable one the result is the class name in the form "[object
    // Name]".
    JS_GetProperty(self, &f, "join");
    if (JS_IsFunctionObject(&f)) {
        GCHolderScope holder(f.pObj);
        CallScriptFunction(self, self, &result, f.pObj, 0, nullptr);
        FreeValue(&f);
        return;
    }
    if (f.Kind() != VALUE_OBJECT && !JS_IsPrimitiveKind(f.Kind()) && f.Kind() != VALUE_UNSET) JS_IsCallable(&f);
    FreeValue(&f);
    std::string t = "[object ";
    t += self->m_className ? self->m_className : "";
    t += "]";
    JS_SetStringResult(result, t);
}

void Concat(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue out;
    SetUndefined(&out);
    JSArray_Create(&out, 8);
    GCHolderScope holder(out.pObj);
    // The pointer stays good for the whole call. Growth replaces the slot block inside the store
    // object, not the store itself, and script cannot reach the new array yet.
    BRObjectBase* target = JSArray_StoreOf(out.pObj);
    uint32_t n = 0;
    // Index -1 stands for the object itself, so it goes through the same steps as the arguments
    // and comes first.
    for (int32_t i = -1; i < argc; ++i) {
        RValue item = i < 0 ? JS_ObjectValue(self) : args[i];
        if (item.Kind() == VALUE_OBJECT && item.pObj && JSArray_IsArray(item.pObj)) {
            BRObjectBase* source = JSArray_StoreOf(item.pObj);
            for (uint32_t k = 0; source && k < source->m_slotCount; ++k) {
                // Holes are dropped and later elements close up: 1, hole, 3 adds two elements.
                // Arrays are opened one level deep only; an array inside one is copied as an
                // element.
                if (source->m_slots[k].Kind() == VALUE_UNSET) continue;
                RValue v = source->m_slots[k];
                JSArray_StoreElement(target, n++, &v);
            }
            continue;
        }
        // Everything that is no array is appended as its text, so the number 5 arrives as "5".
        std::string t;
        const int s = JS_TextOf(&item, &t);
        if (s == JS_UNWIND) return;
        if (s != JS_OK) JS_ThrowTypeError("Array.concat : toString on element caused exception");
        RValue str;
        InitValueString(&str, t.c_str());
        JSArray_StoreElement(target, n++, &str);
        FreeValue(&str);
    }
    FreeValue(&result);
    result = out;
}

void Pop(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    const uint32_t len = LengthOf(self);
    FreeAndUndefine(&result);
    // An empty array yields undefined and its length is not written.
    if (len == 0) return;
    // The value has to be read before its index is deleted, and the length is lowered last.
    GetIndex(self, len - 1, &result);
    DeleteIndex(self, len - 1);
    PutLength(self, double(len - 1));
}

void Push(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    // The common case of one value on a real array goes straight to the store. Several values or
    // other objects take the property route below.
    if (argc == 1 && JSArray_IsArray(self)) {
        if (BRObjectBase* store = JSArray_StoreOf(self)) {
            JSArray_StoreElement(store, store->m_slotCount, &args[0]);
            JS_SetNumberResult(result, double(store->m_slotCount));
            return;
        }
    }
    uint64_t n = LengthOf(self);
    // Checked for all arguments at once, before the first is stored, so a refused push leaves the
    // object unchanged.
    CheckLength(n + uint64_t(std::max(argc, 0)));
    for (int32_t i = 0; i < argc; ++i) PutIndex(self, n++, &args[i]);
    PutLength(self, double(n));
    JS_SetNumberResult(result, double(n));
}

void Reverse(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    const uint32_t len = LengthOf(self);
    RValue lower, upper;
    SetUndefined(&lower);
    SetUndefined(&upper);
    struct Release {
        RValue *a, *b;
        ~Release()
        {
            FreeValue(a);
            FreeValue(b);
        }
    } release{&lower, &upper};
    // Walks pairs from both ends and leaves a middle element where it is: length 5 swaps 0 with 4
    // and 1 with 3.
    for (uint32_t lo = 0; lo < len / 2; ++lo) {
        const uint32_t hi = len - lo - 1;
        // Presence is noted and both values are read before anything is written, since the first
        // write would destroy what the second needs. Where one side is a hole, the hole changes
        // sides by a deletion; two holes need nothing.
        const bool hasLo = HasIndex(self, lo);
        const bool hasHi = HasIndex(self, hi);
        GetIndex(self, lo, &lower);
        GetIndex(self, hi, &upper);
        if (hasLo && hasHi) {
            PutIndex(self, lo, &upper);
            PutIndex(self, hi, &lower);
        } else if (hasHi) {
            PutIndex(self, lo, &upper);
            DeleteIndex(self, hi);
        } else if (hasLo) {
            DeleteIndex(self, lo);
            PutIndex(self, hi, &lower);
        }
    }
    JS_SetObjectResult(result, self);
}

void Shift(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    const uint32_t len = LengthOf(self);
    FreeAndUndefine(&result);
    if (len == 0) {
        // An empty object still gets its length written, so one without a "length" has 0
        // afterwards.
        PutLength(self, 0);
        return;
    }
    GetIndex(self, 0, &result);
    RValue v;
    SetUndefined(&v);
    // Ascending order reads each element before its place is overwritten. With a, hole, c: index 0
    // is deleted, c moves to 1, then the old last index 2 goes and the length becomes 2.
    for (uint32_t k = 1; k < len; ++k) {
        if (HasIndex(self, k)) {
            GetIndex(self, k, &v);
            PutIndex(self, k - 1, &v);
        } else {
            DeleteIndex(self, k - 1);
        }
    }
    FreeValue(&v);
    DeleteIndex(self, len - 1);
    PutLength(self, double(len - 1));
}

// Turns an optional argument into a position from 0 to the length, counting negative ones from the
// end. With length 5, -2 gives 3, -9 gives 0 and 8 gives 5. The sum is made in 64 bits, so a large
// negative argument cannot wrap.
int64_t RelativeIndex(RValue* args, int32_t argc, int32_t i, int64_t len, int64_t absent)
{
    if (i >= argc) return absent;
    const int64_t r = BRGetInt32(args, argc, i);
    if (r < 0) return std::max<int64_t>(len + r, 0);
    return std::min<int64_t>(r, len);
}

void Slice(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    const int64_t len = LengthOf(self);
    const int64_t from = RelativeIndex(args, argc, 0, len, 0);
    const int64_t to = RelativeIndex(args, argc, 1, len, len);
    RValue out;
    SetUndefined(&out);
    // An end before the start gives capacity 0, and the loop below then does not run.
    JSArray_Create(&out, uint32_t(std::max<int64_t>(to - from, 0)));
    GCHolderScope holdOut(out.pObj);
    RValue v;
    SetUndefined(&v);
    // The target index advances even when a hole is skipped, so elements keep their distance from
    // each other.
    for (int64_t k = from, n = 0; k < to; ++k, ++n) {
        if (!HasIndex(self, uint32_t(k))) continue;
        GetIndex(self, uint32_t(k), &v);
        DefineResultElement(out.pObj, uint32_t(n), &v);
    }
    FreeValue(&v);
    // The old result is released only now, and the new array is handed over without freeing the
    // local.
    FreeValue(&result);
    result = out;
}

void Splice(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!self) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    const int64_t len = LengthOf(self);
    const int64_t start = RelativeIndex(args, argc, 0, len, 0);
    // The number removed is limited to what lies behind the start: length 5, start 3 and a request
    // for 9 removes 2. With the start alone nothing is removed.
    const int64_t deleteCount =
        argc > 1 ? std::clamp<int64_t>(BRGetInt32(args, argc, 1), 0, len - start) : 0;
    const int32_t items = argc > 2 ? argc - 2 : 0;
    // The final length is checked before the first change, so a refused splice leaves the object
    // whole.
    CheckLength(uint64_t(len - deleteCount + items));
    RValue out;
    SetUndefined(&out);
    JSArray_Create(&out, uint32_t(deleteCount));
    GCHolderScope holdOut(out.pObj);
    RValue v;
    SetUndefined(&v);
    struct Release {
        RValue* v;
        ~Release() { FreeValue(v); }
    } release{&v};
    // The removed elements are copied out first, because the moves below overwrite them.
    for (int64_t k = 0; k < deleteCount; ++k) {
        if (!HasIndex(self, uint32_t(start + k))) continue;
        GetIndex(self, uint32_t(start + k), &v);
        DefineResultElement(out.pObj, uint32_t(k), &v);
    }
    if (items < deleteCount) {
        // The tail moves down, so it is walked upwards. With length 5, start 1, three removed and
        // one inserted, index 4 moves to 2; then indices 4 and 3 are deleted and the length
        // becomes 3.
        for (int64_t k = start; k < len - deleteCount; ++k) {
            const int64_t from = k + deleteCount, to = k + items;
            if (HasIndex(self, uint32_t(from))) {
                GetIndex(self, uint32_t(from), &v);
                PutIndex(self, uint64_t(to), &v);
            } else {
                DeleteIndex(self, uint32_t(to));
            }
        }
        for (int64_t k = len; k > len - deleteCount + items; --k) DeleteIndex(self, uint32_t(k - 1));
    } else if (items > deleteCount) {
        // The tail moves up, so it is walked from its end, or it would overwrite elements not yet
        // read. With length 4, start 1, one removed and three inserted, 3 moves to 5 and then 2 to
        // 4.
        for (int64_t k = len - deleteCount; k > start; --k) {
            const int64_t from = k + deleteCount - 1, to = k + items - 1;
            if (HasIndex(self, uint32_t(from))) {
                GetIndex(self, uint32_t(from), &v);
                PutIndex(self, uint64_t(to), &v);
            } else {
                DeleteIndex(self, uint32_t(to));
            }
        }
    }
    // The gap now has exactly the size of the new items, which start at the third argument.
    for (int32_t i = 0; i < items; ++i) PutIndex(self, uint64_t(start + i), &args[i + 2]);
    PutLength(self, double(len - deleteCount + items));
    FreeValue(&result);
    result = out;
}

// Bottom-up merge sort of an index permutation: every comparison reads two
// valid positions whatever the comparator answers.
template <class Less>
void MergeSort(std::vector<uint32_t>& order, Less less)
{
    const size_t n = order.size();
    std::vector<uint32_t> other(n);
    // Sorted runs double in width each round. Five entries merge as pairs with one left over, then
    // as four and one, then as a whole. The comparison is asked with the right run's entry first,
    // and the left one wins ties, so equal elements keep their order.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // Both bounds are cut to the size, so a last run that is short or has no partner is
            // simply copied over.
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) other[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
            while (i < mid) other[k++] = order[i++];
            while (j < hi) other[k++] = order[j++];
        }
        order.swap(other);
    }
}

void Sort(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* store = ArraySelf(self, "sort");
    GCHolderScope holdSelf(self);
    BRObjectBase* comparator = nullptr;
    // An argument that is present must be a function; without any, the elements are compared as
    // texts.
    if (argc > 0) {
        const RValue* f = &args[0];
        if (f->Kind() != VALUE_OBJECT && !JS_IsPrimitiveKind(f->Kind()) && f->Kind() != VALUE_UNSET) JS_IsCallable(f);
        if (!JS_IsFunctionObject(f)) JS_ThrowTypeError("Could not call comparison function from Array.prototype.sort");
        comparator = f->pObj;
    }
    GCHolderScope holdComparator(comparator);
    const uint32_t n = store->m_slotCount;
    // The values are sorted from this copy, whose store is a root, so they stay alive even if the
    // comparator removes them from the array.
    Rooted copy(n);
    for (uint32_t i = 0; i < n; ++i) copy.Push(&store->m_slots[i]);
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    // Remains valid during the sort: the copy was created with room for all n values and is out of
    // script's reach, so its block is not moved.
    const RValue* items = copy.store->m_slots;
    if (comparator) {
        MergeSort(order, [&](uint32_t a, uint32_t b) {
            RValue pair[2];
            pair[0] = items[a];
            pair[1] = items[b];
            // The attributes belong to the slots and are not passed on to the comparator.
            pair[0].flags = pair[1].flags = 0;
            RValue r;
            SetUndefined(&r);
            CallScriptFunction(g_GlobalObject, g_GlobalObject, &r, comparator, 2, pair);
            double d = 0;
            switch (r.Kind()) {
            case VALUE_REAL: d = r.val; break;
            case VALUE_INT32: d = r.v32; break;
            case VALUE_INT64: d = double(r.v64); break;
            case VALUE_BOOL: d = r.val; break;
            default: break;
            }
            FreeValue(&r);
            // Fractions are cut off first: -1.5 puts the first argument ahead, while -0.5 becomes
            // zero and counts as equal. Not-a-number and results of the kinds not listed also
            // count as equal.
            return std::trunc(d) < 0;
        });
    } else {
        // The texts are made once: converting primitives has no side effects.
        std::vector<std::string> keys(n);
        std::vector<uint8_t> rank(n);  // 0 text, 1 undefined
        for (uint32_t i = 0; i < n; ++i) {
            const RValue& v = items[i];
            if (v.Kind() == VALUE_UNDEFINED) {
                rank[i] = 1;
                continue;
            }
            if (v.Kind() == VALUE_UNSET) {
                // A hole takes part in the order under this fixed text instead of being converted.
                keys[i] = "[[unknown]]";
                continue;
            }
            if (v.Kind() == VALUE_REAL) {
                char buffer[32];
                keys[i].assign(buffer, size_t(JS_NumberToText(v.val, buffer)));
                continue;
            }
            const int s = JS_TextOf(&v, &keys[i]);
            if (s == JS_UNWIND) return;
            if (s != JS_OK) JS_ThrowTypeError("Could not convert array entry to string in call to Array.prototype.sort.");
        }
        MergeSort(order, [&](uint32_t a, uint32_t b) {
            // Undefined goes behind every text and is equal to itself. Texts compare byte by byte,
            // so the number 10 sorts before 9.
            if (rank[a] != rank[b]) return rank[a] < rank[b];
            if (rank[a]) return false;
            return keys[a] < keys[b];
        });
    }
    // The comparator may have resized the array: the store is read again.
    store = JSArray_StoreOf(self);
    GCHolderScope holdStore(store);
    for (uint32_t i = 0; i < n; ++i) {
        const RValue& v = copy.store->m_slots[order[i]];
        // If the array became shorter meanwhile, it is extended again to take all n values.
        // Elements a comparator added beyond n are not touched.
        if (i >= store->m_slotCount) {
            JSArray_StoreElement(store, i, &v);
        }
        // Runs after the extension as well, because storing sets the standard attributes and the
        // element's own have to be put back.
        CopyInto(&store->m_slots[i], &v, v.flags);
    }
    JS_SetObjectResult(result, self);
}

void Unshift(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* store = ArraySelf(self, "unshift");
    GCHolderScope holder(store);
    const uint32_t count = store->m_slotCount;
    if (argc <= 0) {
        JS_SetNumberResult(result, double(count));
        return;
    }
    // Added in 64 bits and checked before the slots move, so the 32-bit sums below cannot wrap.
    CheckLength(uint64_t(count) + uint64_t(argc));
    const uint32_t n = uint32_t(argc);
    if (store->m_slotCapacity < count + n) Reallocate(store, count + n);
    // Moves the slots as raw bytes, values and ownership together: with three elements and two
    // arguments, slots 0 to 2 become 2 to 4.
    memmove(&store->m_slots[n], &store->m_slots[0], sizeof(RValue) * count);
    for (uint32_t i = 0; i < n; ++i) {
        // The low slots still show bytes of values that now live n places up. They are marked
        // unset without freeing, since CopyInto would otherwise release those values.
        SetUnset(&store->m_slots[i]);
        CopyInto(&store->m_slots[i], &args[i], kElementAttrs);
    }
    store->m_slotCount = count + n;
    JS_SetNumberResult(result, double(store->m_slotCount));
}

void IndexOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* store = ArraySelf(self, "indexOf");
    const RValue* target = JS_Arg(argc, args, 0);
    const int32_t start = argc > 1 ? BRGetInt32(args, argc, 1) : 0;
    double found = -1;
    if (start >= 0) {
        for (uint32_t i = uint32_t(start); i < store->m_slotCount; ++i) {
            // Holes are passed over, so a search for undefined finds only elements that really
            // hold it. The comparison is strict, without conversion.
            if (store->m_slots[i].Kind() != VALUE_UNSET && JS_StrictEquals(&store->m_slots[i], target)) {
                found = i;
                break;
            }
        }
    }
    JS_SetNumberResult(result, found);
}

void LastIndexOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* store = ArraySelf(self, "lastIndexOf");
    const RValue* target = JS_Arg(argc, args, 0);
    // Signed 64 bits let an empty array start at -1, so the loop does not run; an unsigned count
    // would wrap.
    int64_t start = int64_t(store->m_slotCount) - 1;
    if (argc > 1) {
        const int32_t s = BRGetInt32(args, argc, 1);
        // A start beyond the last element is pulled back to it.
        start = s < 0 ? -1 : std::min<int64_t>(s, start);
    }
    double found = -1;
    for (int64_t i = start; i >= 0; --i) {
        if (store->m_slots[i].Kind() != VALUE_UNSET && JS_StrictEquals(&store->m_slots[i], target)) {
            found = double(i);
            break;
        }
    }
    JS_SetNumberResult(result, found);
}

// Selects what Iterate does with each callback result: stop early, ignore it, collect it, or use
// it to choose elements.
enum class Walk { Every, Some, ForEach, Map, Filter };

void Iterate(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, Walk walk, const char* method)
{
    BRObjectBase* store = ArraySelf(self, method);
    BRObjectBase* callback = CallbackArgument(argc, args, method);
    GCHolderScope holdSelf(self);
    GCHolderScope holdCallback(callback);
    BRObjectBase* thisObject = nullptr;
    if (argc > 1 && args[1].Kind() == VALUE_OBJECT && args[1].pObj) thisObject = args[1].pObj;
    GCHolderScope holdThis(thisObject);
    // The count is fixed before the first call, so elements the callback appends are not visited.
    const uint32_t count = store->m_slotCount;
    RValue out;
    SetUndefined(&out);
    if (walk == Walk::Map || walk == Walk::Filter) JSArray_Create(&out, walk == Walk::Map ? count : 0);
    GCHolderScope holdOut(out.Kind() == VALUE_OBJECT ? out.pObj : nullptr);
    struct Release {
        RValue* v;
        ~Release() { FreeValue(v); }
    } releaseOut{&out};
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The callback can shorten the array or change its store, so both are read again at each
        // step and the walk ends where the array now ends.
        store = JSArray_StoreOf(self);
        if (!store || i >= store->m_slotCount) break;
        // Holes cause no call; map still counts their index, as it stores under i.
        if (store->m_slots[i].Kind() == VALUE_UNSET) continue;
        RValue call[3];
        call[0].kind = VALUE_UNDEFINED;
        AssignValue(&call[0], &store->m_slots[i]);
        call[0].flags = 0;
        SetReal(&call[1], double(i));
        call[2] = JS_ObjectValue(self);
        struct ReleaseArg {
            RValue* v;
            ~ReleaseArg() { FreeValue(v); }
        } releaseArg{&call[0]};
        RValue r;
        SetUndefined(&r);
        // The callback gets the element, its index and the array. The second argument serves as
        // its object only when it is an object; otherwise null is passed.
        CallScriptFunction(thisObject, thisObject, &r, callback, 3, call);
        struct ReleaseResult {
            RValue* v;
            ~ReleaseResult() { FreeValue(v); }
        } releaseResult{&r};
        switch (walk) {
        case Walk::Every:
            if (!Truth(&r)) {
                JS_SetBoolResult(result, false);
                return;
            }
            break;
        case Walk::Some:
            if (Truth(&r)) {
                JS_SetBoolResult(result, true);
                return;
            }
            break;
        case Walk::ForEach: break;
        case Walk::Map: DefineResultElement(out.pObj, i, &r); break;
        case Walk::Filter:
            // Stores the value the callback was given, not the slot, which the callback may have
            // changed. The kept count closes the gaps left by refused elements.
            if (Truth(&r)) DefineResultElement(out.pObj, kept++, &call[0]);
            break;
        }
    }
    switch (walk) {
    // Reached when nothing stopped the walk, so an empty array gives true for every and false for
    // some.
    case Walk::Every: JS_SetBoolResult(result, true); break;
    case Walk::Some: JS_SetBoolResult(result, false); break;
    case Walk::ForEach: FreeAndUndefine(&result); break;
    case Walk::Map:
    case Walk::Filter:
        FreeValue(&result);
        result = out;
        // Ownership has passed to the result. Without this the guard would free the array that is
        // being returned.
        SetUndefined(&out);
        break;
    }
}

void Every(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Iterate(r, s, c, a, Walk::Every, "every"); }
void Some(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Iterate(r, s, c, a, Walk::Some, "some"); }
void ForEach(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a)
{
    Iterate(r, s, c, a, Walk::ForEach, "forEach");
}
void Map(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Iterate(r, s, c, a, Walk::Map, "map"); }
void Filter(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a)
{
    Iterate(r, s, c, a, Walk::Filter, "filter");
}

void Reduce(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, bool right)
{
    const char* method = right ? "reduceRight" : "reduce";
    BRObjectBase* store = ArraySelf(self, method);
    BRObjectBase* callback = CallbackArgument(argc, args, method);
    GCHolderScope holdSelf(self);
    GCHolderScope holdCallback(callback);
    const int64_t count = store->m_slotCount;
    RValue accumulator;
    SetUndefined(&accumulator);
    struct Release {
        RValue* v;
        ~Release() { FreeValue(v); }
    } release{&accumulator};
    // Both directions share one loop through a signed step. The position needs a signed type
    // because the walk to the left ends at -1.
    int64_t k = right ? count - 1 : 0;
    const int64_t step = right ? -1 : 1;
    // Decided by the number of arguments, so an explicit undefined is a valid initial value.
    if (argc > 1) {
        AssignValue(&accumulator, &args[1]);
    } else {
        // The standard's TypeError: the first present element starts the walk.
        while (k >= 0 && k < count && store->m_slots[k].Kind() == VALUE_UNSET) k += step;
        if (k < 0 || k >= count) JS_ThrowTypeError("Reduce of empty array with no initial value");
        AssignValue(&accumulator, &store->m_slots[k]);
        k += step;
    }
    accumulator.flags = 0;
    for (; k >= 0 && k < count; k += step) {
        store = JSArray_StoreOf(self);
        if (!store || k >= int64_t(store->m_slotCount)) {
            // After the array shrank, a walk to the right is finished, but one to the left may
            // still reach living elements: cut from 5 to 2 while at index 4, it skips 3 and 2 and
            // goes on with 1 and 0.
            if (right) continue;
            break;
        }
        if (store->m_slots[k].Kind() == VALUE_UNSET) continue;
        RValue call[4];
        // Shares the accumulator's value instead of owning one, so the guard below releases only
        // the element in call[1].
        call[0] = accumulator;
        call[1].kind = VALUE_UNDEFINED;
        AssignValue(&call[1], &store->m_slots[k]);
        call[1].flags = 0;
        SetReal(&call[2], double(k));
        call[3] = JS_ObjectValue(self);
        struct ReleaseArg {
            RValue* v;
            ~ReleaseArg() { FreeValue(v); }
        } releaseArg{&call[1]};
        RValue r;
        SetUndefined(&r);
        CallScriptFunction(g_GlobalObject, g_GlobalObject, &r, callback, 4, call);
        // Freed only after the call, which still used it as an argument. The new result is then
        // taken over, so r itself must not be freed.
        FreeValue(&accumulator);
        accumulator = r;
        accumulator.flags = 0;
    }
    FreeValue(&result);
    result = accumulator;
    SetUndefined(&accumulator);
}

void ReduceLeft(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Reduce(r, s, c, a, false); }
void ReduceRight(RValue& r, BRObjectBase* s, BRObjectBase*, int32_t c, RValue* a) { Reduce(r, s, c, a, true); }

void IsArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = JS_Arg(argc, args, 0);
    JS_SetBoolResult(result, argc > 0 && v->Kind() == VALUE_OBJECT && v->pObj && JSArray_IsArray(v->pObj));
}

// Constructor: call and construct alike.
void ArrayCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A single number is a length, anything else is the list of elements: 3 makes three holes, the
    // text "3" makes one element.
    if (argc == 1) {
        const RValue* v = &args[0];
        const uint32_t k = v->Kind();
        if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64) {
            double d = k == VALUE_REAL ? v->val : k == VALUE_INT32 ? double(v->v32) : double(v->v64);
            // Written as a negated range so that not-a-number is refused too, along with negative,
            // fractional and too large values. The casts to 32 bits below are therefore exact.
            if (!(d >= 0 && d <= 4294967295.0) || d != std::floor(d)) JS_ThrowRangeError("NoMessage");
            if (d > kJSArrayMaxLength) JS_ThrowRangeError("NoMessage");
            RValue out;
            SetUndefined(&out);
            JSArray_Create(&out, uint32_t(d));
            // The slots of a new store are already holes, so raising the count is enough.
            JSArray_StoreOf(out.pObj)->m_slotCount = uint32_t(d);
            FreeValue(&result);
            result = out;
            return;
        }
    }
    CheckLength(uint64_t(std::max(argc, 0)));
    RValue out;
    SetUndefined(&out);
    JSArray_Create(&out, uint32_t(std::max(argc, 0)));
    GCHolderScope holder(out.pObj);
    BRObjectBase* store = JSArray_StoreOf(out.pObj);
    for (int32_t i = 0; i < argc; ++i) CopyInto(&store->m_slots[i], &args[i], kElementAttrs);
    store->m_slotCount = uint32_t(std::max(argc, 0));
    FreeValue(&result);
    result = out;
}

// Lets construction give the same array as a plain call; the object prepared by the caller is not
// used.
int ArrayConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    ArrayCall(*result, nullptr, nullptr, argc, args);
    return 0;
}

} // namespace

// ---------------------------------------------------------------- the object and its hooks

bool JSArray_IsArray(const BRObjectBase* object) { return JS_HasClass(object, "Array"); }

// Returns null for an object without members or without an elements cell, so callers outside
// ArraySelf's guard test for it.
BRObjectBase* JSArray_StoreOf(BRObjectBase* object)
{
    if (!object || !object->m_vars) return nullptr;
    const RValue* e = object->FindVar(kElementsCellId);
    return e && e->Kind() == VALUE_OBJECT ? e->pObj : nullptr;
}

// Frees the old content of the result, which must be initialised. The new array is not rooted:
// callers that go on allocating hold it themselves.
void JSArray_Create(RValue* result, uint32_t capacity)
{
    BRObjectBase* store = NewStore(capacity);
    BRObjectBase* a = NewArrayObject(store);
    FreeValue(result);
    *result = JS_ObjectValue(a);
}

// Writes one element, extending the array as needed. The value must not point into the same store,
// because growing can move the slot block under it.
void JSArray_StoreElement(BRObjectBase* store, uint32_t index, const RValue* value)
{
    GCHolderScope holder(store);
    if (index >= store->m_slotCapacity) {
        CheckLength(uint64_t(index) + 1);
        const uint64_t grown = uint64_t(store->m_slotCapacity) * 3 / 2;
        // Grows by half, or to just past the index when that is more: capacity 8 becomes 12 for
        // index 8 but 21 for index 20. The cap at the maximum still leaves room, since index + 1
        // was checked against it.
        Reallocate(store, uint32_t(std::min<uint64_t>(grown > index ? grown : uint64_t(index) + 1, kJSArrayMaxLength)));
    }
    if (index >= store->m_slotCount) {
        // Indices jumped over become undefined: with two elements, storing at 5 fills 2 to 4 and
        // makes the count 6. They are not freed first, so slots behind the count must own nothing.
        for (uint32_t i = store->m_slotCount; i < index; ++i) SetUndefined(&store->m_slots[i]);
        store->m_slotCount = index + 1;
    }
    CopyInto(&store->m_slots[index], value, kElementAttrs);
}

// Read hook of arrays. Missing names leave the output unset, which is also how a hole reads, so
// HasIndex sees both alike.
void JSArray_GetOwnProperty(BRObjectBase* object, RValue* out, const char* name)
{
    SetUnset(out);
    // Every array's "length" is the one shared accessor pair, found here
    // rather than stored in each array's member map.
    if (name[0] == 'l' && strcmp(name, "length") == 0 && s_lengthAccessor) {
        // A property really stored on the object under this name goes before the shared pair.
        JS_GetOwnProperty(object, out, name);
        if (out->Kind() == VALUE_UNSET) {
            *out = JS_ObjectValue(s_lengthAccessor);
            out->flags = kAttrMethod;
        }
        return;
    }
    if (IsDigits(name)) {
        BRObjectBase* store = JSArray_StoreOf(object);
        // A name of digits is answered from the store alone and never falls through to the
        // ordinary members.
        if (!store || !*name) return;
        const size_t n = strlen(name);
        // Ten digits always fit the 64-bit number below, so the comparison with the count needs no
        // overflow check.
        if (n > 10) return;
        const uint64_t i = strtoull(name, nullptr, 10);
        if (i < store->m_slotCount) *out = store->m_slots[i];
        return;
    }
    JS_GetOwnProperty(object, out, name);
}

// Read hook that, unlike the one for arrays, goes on to the ordinary members when the index lies
// past the count or there is no store.
void JSArguments_GetOwnProperty(BRObjectBase* object, RValue* out, const char* name)
{
    SetUnset(out);
    GCHolderScope holder(object);
    uint32_t index = 0;
    BRObjectBase* store = JSArray_StoreOf(object);
    if (store && *name && IndexOfName(name, &index) && index < store->m_slotCount) {
        *out = store->m_slots[index];
        return;
    }
    JS_GetOwnProperty(object, out, name);
}

// Write hook: an index name puts the descriptor's value into the store with the standard element
// attributes, whatever flags it came with. Other names, and objects without a store, are defined
// as ordinary members.
int JSArray_DefineOwnProperty(BRObjectBase* object, const char* name, RValue* descriptor, bool throwOnFail)
{
    uint32_t index = 0;
    if (IndexOfName(name, &index) && *name) {
        if (BRObjectBase* store = JSArray_StoreOf(object)) {
            JSArray_StoreElement(store, index, descriptor);
            return JS_DEFINE_DONE;
        }
    }
    return JS_DefineOwnProperty(object, name, descriptor, throwOnFail);
}

void JSArray_NewFromLiteral(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const uint32_t n = uint32_t(std::max(argc, 0));
    RValue out;
    SetUndefined(&out);
    // At least eight slots, so that small literals can take a few more elements before the block
    // has to grow.
    JSArray_Create(&out, std::max<uint32_t>(8, n));
    GCHolderScope holder(out.pObj);
    BRObjectBase* store = JSArray_StoreOf(out.pObj);
    GCHolderScope holdStore(store);
    for (uint32_t i = 0; i < n; ++i) CopyInto(&store->m_slots[i], &args[i], kAttrAll);
    store->m_slotCount = n;
    FreeValue(&result);
    result = out;
}

void NewQVLArrayFromLiteral(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue out;
    out.pArray = NewArray();
    out.flags = 0;
    out.kind = VALUE_ARRAY;
    out.pArray->AddRef();
    GCHolderScope holder(out.pArray);
    // The owner token is zero only while the elements are stored; the previous value is put back
    // right after.
    const int64_t owner = ArrayOwnerToken;
    ArrayOwnerToken = 0;
    // Goes from the last element to the first, so the first store already needs the full size and
    // the later ones fall inside it.
    for (int32_t i = argc - 1; i >= 0; --i) ArraySetElement(&out, &args[i], nullptr, i);
    ArrayOwnerToken = owner;
    FreeValue(&result);
    result = out;
}

// Has to run after the object and function prototypes exist, since both are handed out here, and
// before scripts create arrays that expect the prototype and the "length" pair.
void JS_InitArray()
{
    BRObjectBase* proto = JS_NewPrototypeObject("[[Array]]", g_JSObjectPrototype);
    GCHolderScope holder(proto);
    g_JSArrayPrototype = proto;
    // One accessor pair serves every array's "length"; the prototype keeps it alive.
    s_lengthAccessor = MakeAccessorFromNatives(GetLength, SetLength);
    // Cells 0 and 1 hold the getter and the setter, which get the function prototype here.
    for (int i = 0; i < 2; ++i) {
        const RValue* c = s_lengthAccessor->FindVar(i);
        if (c && c->pObj) c->pObj->m_prototype = g_JSFunctionPrototype;
    }
    proto->AddObject("[[ArrayLength]]", s_lengthAccessor, kAttrNone);
    const struct {
        const char* name;
        JSNative fn;
        int32_t length;
    } methods[] = {
        {"toString", ArrayToString, 0},   {"toLocaleString", ArrayToLocaleString, 0},
        {"concat", Concat, 1},            {"join", ArrayJoin, 0},
        {"pop", Pop, 0},                  {"push", Push, 1},
        {"reverse", Reverse, 0},          {"shift", Shift, 0},
        {"slice", Slice, 2},              {"sort", Sort, 1},
        {"splice", Splice, 2},            {"unshift", Unshift, 1},
        {"indexOf", IndexOf, 1},          {"lastIndexOf", LastIndexOf, 1},
        {"every", Every, 1},              {"some", Some, 1},
        {"forEach", ForEach, 1},          {"map", Map, 1},
        {"filter", Filter, 1},            {"reduce", ReduceLeft, 1},
        {"reduceRight", ReduceRight, 1},
    };
    for (const auto& m : methods) JS_AddMethod(proto, m.name, m.fn, m.length);
    CScriptRef* ctor = JS_NewNativeFunction(ArrayCall, 0, ArrayConstruct);
    // The constructor hangs on nothing until it is added to the prototype and the global object,
    // so it is held while its own method is created.
    GCHolderScope holdCtor(ctor);
    JS_AddMethod(ctor, "isArray", IsArray, 0, kAttrNone);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrNone);
    g_GlobalObject->AddObject("Array", ctor, kAttrNone);
}
