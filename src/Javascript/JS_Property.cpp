// Properties of script-object mode: attributes, accessors, descriptors.
#include "Javascript/JS_Property.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Exec.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_String.h"

namespace {

// These are the attributes a member gets when a plain assignment creates it. The members of a
// descriptor object given to scripts get them too.
constexpr uint32_t kAttrMask = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// The class is recognised by its text and not by its object kind, and an object without a class
// name is never array-like.
bool IsArrayLike(const BRObjectBase* o)
{
    return o->m_className && (strcmp(o->m_className, "Array") == 0 || strcmp(o->m_className, "Arguments") == 0);
}

// Kinds must match exactly, so an int32 1 and a real 1.0 count as different and a redefinition
// between them is a change. Strings compare by text, and the remaining kinds by pointer.
bool SamePayload(const RValue* a, const RValue* b)
{
    const uint32_t k = a->Kind();
    if (k != b->Kind()) return false;
    switch (k) {
    case VALUE_REAL: return a->val == b->val;
    case VALUE_INT32: return a->v32 == b->v32;
    case VALUE_INT64: return a->v64 == b->v64;
    case VALUE_BOOL: return a->val == b->val;
    case VALUE_STRING: {
        const char* x = a->pRefString && a->pRefString->text ? a->pRefString->text : "";
        const char* y = b->pRefString && b->pRefString->text ? b->pRefString->text : "";
        return strcmp(x, y) == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET: return true;
    default: return a->ptr == b->ptr;
    }
}

// The old content is released before the new value is read, so value must not be the cell itself.
// The flags are written last, so the caller's attributes stand whatever the copy did to the field.
void StoreCell(RValue* cell, const RValue* value, uint32_t flags)
{
    FreeValue(cell);
    cell->kind = value->kind;
    cell->v64 = value->v64;
    CopyValue(cell, value);
    cell->flags = flags;
}

// An accessor property is stored as an ordinary object value whose object has the accessor kind.
// In that object, cell 0 is the getter and cell 1 the setter.
BRObjectBase* AccessorPairOf(const RValue* cell)
{
    if (cell->Kind() != VALUE_OBJECT || !cell->pObj || cell->pObj->m_objectKind != OBJECT_KIND_ACCESSOR) return nullptr;
    return cell->pObj;
}

void CallFunctionObject(BRObjectBase* self, RValue* result, BRObjectBase* function, int32_t argc, const RValue* args)
{
    // The callee is a borrowed view built on the stack, so it is not released afterwards. There is
    // room for one argument pointer only, so argc must be 0 or 1.
    RValue callee;
    callee.pObj = function;
    callee.flags = 0;
    callee.kind = VALUE_OBJECT;
    RValue* ptrs[1] = {const_cast<RValue*>(args)};
    CallMethodValue(self, self, result, argc, &callee, argc ? ptrs : nullptr);
}

} // namespace

bool IsAccessorProperty(const RValue* cell) { return AccessorPairOf(cell) != nullptr; }

namespace {
// A function object's "prototype" is its internal cell 0, where construction reads it.
bool IsPrototypeCell(const BRObjectBase* object, const char* name)
{
    // The check of the first letter spares most names the full comparison, and on an empty name it
    // just meets the terminator.
    return object->m_objectKind == OBJECT_KIND_FUNCTION && name[0] == 'p' && strcmp(name, "prototype") == 0;
}
} // namespace

// The result is a plain copy of the cell that takes no reference: the caller must not free it, and
// it is good only while the cell is unchanged. Whatever out held before is overwritten without a
// release. A name not seen before is interned even though this is a read.
void JS_GetOwnProperty(BRObjectBase* object, RValue* out, const char* name)
{
    SetUnset(out);
    if (!object->m_vars) return;
    if (IsPrototypeCell(object, name)) {
        if (const RValue* cell = object->FindVar(kPrototypeCellId)) *out = *cell;
        return;
    }
    const int32_t id = FindOrAddVariableSlot(name);
    const RValue* cell = object->FindVarById(id);
    if (cell) *out = *cell;
}

// The nearest hook up the prototype chain is used, but it is called with the original object, so
// this is still a lookup of the object's own member. If no object in the chain has a hook, the
// member counts as absent.
void DispatchGetOwnProperty(BRObjectBase* object, RValue* out, const char* name)
{
    SetUnset(out);
    for (BRObjectBase* o = object; o; o = o->m_prototype) {
        if (o->m_getOwnProperty) {
            o->m_getOwnProperty(object, out, name);
            return;
        }
    }
}

int DispatchDefineOwnProperty(BRObjectBase* object, const char* name, RValue* descriptor, bool throwOnFail)
{
    for (BRObjectBase* o = object; o; o = o->m_prototype)
        if (o->m_defineOwnProperty) return o->m_defineOwnProperty(object, name, descriptor, throwOnFail);
    // With no hook in the chain the ordinary definition applies, so a definition always has a
    // handler, unlike the lookup above.
    return JS_DefineOwnProperty(object, name, descriptor, throwOnFail);
}

void GetPropertyByName(BRObjectBase* object, RValue* out, const char* name)
{
    SetUnset(out);
    // A prototype chain that loops back is cut after a generous depth.
    int32_t depth = 0;
    for (BRObjectBase* o = object; o && depth < 100000; o = o->m_prototype, ++depth) {
        // Only unset means absent. A member that holds undefined stops the walk and hides one of
        // the same name further up. The result is a borrowed view, and a getter is not run.
        DispatchGetOwnProperty(o, out, name);
        if (out->Kind() != VALUE_UNSET) return;
    }
}

// In contrast to GetPropertyByName, this runs getters and gives out a value the caller owns. Out
// is overwritten without a release, so it must not hold anything that needs one.
void JS_GetProperty(BRObjectBase* object, RValue* out, const char* name)
{
    RValue raw;
    GetPropertyByName(object, &raw, name);
    if (IsAccessorProperty(&raw)) {
        // InvokeAccessorGetter releases its result before writing to it, so out needs a defined
        // value first. The getter sees the object that was asked, even when the accessor sits on a
        // prototype.
        SetUndefined(out);
        InvokeAccessorGetter(object, out, &raw);
        return;
    }
    if (raw.Kind() == VALUE_UNSET) {
        SetUndefined(out);
        return;
    }
    out->kind = raw.kind;
    out->flags = 0;
    out->v64 = raw.v64;
    CopyValue(out, &raw);
}

void JS_PutProperty(BRObjectBase* object, const char* name, const RValue* value)
{
    JS_PutProperty(object, value, name, false);
}

bool JS_CanPut(BRObjectBase* object, const char* name)
{
    RValue own;
    DispatchGetOwnProperty(object, &own, name);
    if (BRObjectBase* pair = AccessorPairOf(&own)) {
        // An accessor accepts a write only if its setter cell is filled. The writable flag plays
        // no part for it.
        const RValue* s = pair->FindVar(1);
        return s && s->Kind() != VALUE_UNDEFINED && s->Kind() != VALUE_UNSET;
    }
    if (own.Kind() != VALUE_UNSET && own.Kind() != VALUE_UNDEFINED) return (own.flags & RVALUE_FLAG_WRITABLE) != 0;
    if (!object->m_prototype) return object->IsExtensible();
    int32_t depth = 0;
    for (BRObjectBase* o = object; o && depth < 100000; o = o->m_prototype, ++depth) {
        RValue found;
        DispatchGetOwnProperty(o, &found, name);
        if (found.Kind() == VALUE_UNSET) continue;
        if (IsAccessorProperty(&found) || found.Kind() == VALUE_UNDEFINED) return object->IsExtensible();
        // An inherited data member without the writable flag blocks the write, although the object
        // itself has no such member yet.
        return (found.flags & RVALUE_FLAG_WRITABLE) != 0;
    }
    return object->IsExtensible();
}

namespace {
bool IsClass(const BRObjectBase* o, const char* name) { return o->m_className && strcmp(o->m_className, name) == 0; }
} // namespace

// An existing own data member is rewritten with its attributes kept. Otherwise an accessor on the
// chain takes the value through its setter, and failing that a new own member is made. If a
// prototype holds x = 1 and x = 2 is put on the object, the object gains its own x and the
// prototype keeps 1.
bool JS_PutProperty(BRObjectBase* object, const RValue* value, const char* name, bool throwOnFail)
{
    if (!JS_CanPut(object, name)) {
        if (throwOnFail) JS_ThrowTypeError("NoMessage");
        return false;
    }
    GCHolderScope holder(object);
    RValue own;
    DispatchGetOwnProperty(object, &own, name);
    if (own.Kind() != VALUE_UNSET && !IsAccessorProperty(&own)) {
        RValue cell = *value;
        // A definition reads the new attributes from the flags of the value it is given, so the
        // old ones are copied in to keep an assignment from changing them.
        cell.flags = own.flags;
        // Array and Arguments objects branch off before the general definition, because their
        // indexed names belong in the element store and not in the member map.
        if (IsClass(object, "Array")) {
            JS_PutByIndexName(object, &cell, name);
            return true;
        }
        if (IsClass(object, "Arguments")) {
            JS_PutArgumentsProperty(object, &cell, name);
            return true;
        }
        return DispatchDefineOwnProperty(object, name, &cell, throwOnFail) == JS_DEFINE_DONE;
    }
    int32_t depth = 0;
    for (BRObjectBase* o = object; o && depth < 100000; o = o->m_prototype, ++depth) {
        RValue found;
        DispatchGetOwnProperty(o, &found, name);
        if (found.Kind() == VALUE_UNSET) continue;
        if (IsAccessorProperty(&found)) {
            // The setter runs with the object written to as its self, not with the prototype that
            // holds the accessor.
            InvokeAccessorSetter(object, value, &found);
            return true;
        }
        // The nearest data member ends the search. It is not modified, since the new member is
        // created on the object itself and hides it.
        break;
    }
    RValue cell = *value;
    cell.flags = kAttrMask;
    return DispatchDefineOwnProperty(object, name, &cell, throwOnFail) == JS_DEFINE_DONE;
}

namespace {
// Index of an all-digit name that fits a non-negative signed 32-bit integer.
bool IndexName(const char* name, uint32_t* index)
{
    // Leading zeros are skipped but the last digit is kept, so "007" gives 7 and "000" gives 0.
    // The limit of ten remaining digits keeps the conversion from overflowing: "2147483647" is
    // accepted, "2147483648" is not.
    const size_t n = strlen(name);
    if (n == 0 || strspn(name, "0123456789") != n) return false;
    size_t i = 0;
    while (i + 1 < n && name[i] == '0') ++i;
    if (n - i > 10) return false;
    const uint64_t v = strtoull(name + i, nullptr, 10);
    if (v > 0x7FFFFFFFull) return false;
    *index = uint32_t(v);
    return true;
}
} // namespace

void JS_PutByIndexName(BRObjectBase* object, RValue* cell, const char* name)
{
    uint32_t index = 0;
    if (IsClass(object, "Array") && IndexName(name, &index)) {
        if (BRObjectBase* store = JSArray_StoreOf(object)) {
            JSArray_StoreElement(store, index, cell);
            return;
        }
    }
    // Other names, and indices no element can take, are members by name.
    DispatchDefineOwnProperty(object, name, cell, false);
}

void JS_PutArgumentsProperty(BRObjectBase* object, RValue* cell, const char* name)
{
    GCHolderScope holdObject(object);
    uint32_t index = 0;
    BRObjectBase* store = JSArray_StoreOf(object);
    GCHolderScope holdStore(store);
    // Past the arguments passed the write is a member by name.
    if (store && IndexName(name, &index) && index < store->m_slotCount) {
        // The write goes straight to the slot. The flags are saved around the assignment, so the
        // argument keeps its attributes. The store is never enlarged here.
        RValue* slot = &store->m_slots[index];
        const uint32_t flags = slot->flags;
        AssignValue(slot, cell);
        slot->flags = flags;
        return;
    }
    DispatchDefineOwnProperty(object, name, cell, false);
}

// The descriptor is a value whose flags carry the wanted attributes. The checks run from "member
// is new" over "nothing changes" to what a locked member still permits, and nothing is stored
// until all of them have passed. A refusal is only reported through the return code, and
// throwOnFail selects which code.
int JS_DefineOwnProperty(BRObjectBase* object, const char* name, RValue* descriptor, bool throwOnFail)
{
    const int rejected = throwOnFail ? JS_DEFINE_THROW : JS_DEFINE_REJECTED;
    GCHolderScope holder(object);
    RValue current;
    DispatchGetOwnProperty(object, &current, name);
    const uint32_t ck = current.Kind();
    // Undefined is handled like a missing member: only the object's extensibility decides, and the
    // descriptor's attributes are taken over whole.
    if (ck == VALUE_UNSET || ck == VALUE_UNDEFINED) {
        if (!object->IsExtensible()) return rejected;
        // A function's "prototype" must go to its fixed internal cell, or construction and
        // instanceof would not see the new value.
        RValue* cell = IsPrototypeCell(object, name) ? object->FindOrAllocVar(kPrototypeCellId)
                                                     : object->FindOrAllocVarById(FindOrAddVariableSlot(name));
        StoreCell(cell, descriptor, descriptor->flags);
        return JS_DEFINE_DONE;
    }
    if (descriptor->Kind() == VALUE_UNSET) return JS_DEFINE_DONE;
    // Because this comes before the attribute checks, repeating the present definition of a locked
    // member succeeds.
    if (SamePayload(&current, descriptor) && current.flags == descriptor->flags) return JS_DEFINE_DONE;
    const uint32_t cf = current.flags;
    const uint32_t df = descriptor->flags;
    // A member that is not configurable can gain neither the configurable nor the enumerable flag,
    // since that would undo the lock.
    if (!(cf & RVALUE_FLAG_CONFIGURABLE)) {
        if (df & RVALUE_FLAG_CONFIGURABLE) return rejected;
        if ((df & RVALUE_FLAG_ENUMERABLE) && !(cf & RVALUE_FLAG_ENUMERABLE)) return rejected;
    }
    const bool curAccessor = IsAccessorProperty(&current);
    const bool descAccessor = IsAccessorProperty(descriptor);
    uint32_t flags = df;
    if (curAccessor != descAccessor) {
        if (!(cf & RVALUE_FLAG_CONFIGURABLE)) return rejected;
        // When a member changes between data and accessor, enumerable and configurable survive
        // only if both the old and the new flags have them. With all three flags wanted and an old
        // member that is writable and configurable, the result is writable and configurable but
        // not enumerable.
        flags = (df & ~(RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE)) |
                (df & cf & (RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE));
    } else if (curAccessor) {
        RaiseError("these are both accessors i guess??");
    } else if (!(cf & (RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE))) {
        // A member that is neither writable nor configurable cannot become writable or take
        // another value. A member that is read-only but configurable does not reach this test and
        // may be redefined.
        if ((df & RVALUE_FLAG_WRITABLE) || descriptor->Kind() != ck || !SamePayload(&current, descriptor))
            return rejected;
    }
    // The current value is a borrowed view of the cell about to be replaced, so it must not be
    // read after the store below.
    const int32_t id = FindVariableSlot(object, name);
    if (IsPrototypeCell(object, name)) {
        StoreCell(object->FindOrAllocVar(kPrototypeCellId), descriptor, flags);
    } else if (id < 0) {
        object->AddValue(name, descriptor, flags);
    } else {
        StoreCell(object->FindOrAllocVarById(id), descriptor, flags);
    }
    return JS_DEFINE_DONE;
}

// This works on the object's own members only. Out tells whether the deletion counts as done, and
// a name that is not there counts as done.
void JS_DeleteProperty(BRObjectBase* object, RValue* out, const char* name, bool strict)
{
    const size_t n = strlen(name);
    if (n > 0 && strspn(name, "0123456789") == n && IsArrayLike(object)) {
        bool done = false;
        const RValue* elements = object->m_vars ? object->FindVar(kElementsCellId) : nullptr;
        // Digits beyond the range of an index name no element.
        if (elements && elements->Kind() == VALUE_OBJECT && elements->pObj && n <= 10) {
            const uint64_t index = strtoull(name, nullptr, 10);
            BRObjectBase* e = elements->pObj;
            if (index < e->m_slotCount && e->m_slots) {
                // The slot is emptied in place and the slot count stays the same, so the elements
                // after it keep their indices.
                FreeAndUndefine(&e->m_slots[index]);
                done = true;
            }
        }
        SetBool(out, done);
        return;
    }
    const int32_t id = FindVariableSlot(object, name);
    RValue* cell = id >= 0 && object->m_vars ? object->FindVarById(id) : nullptr;
    if (!cell || cell->Kind() == VALUE_UNSET) {
        SetBool(out, true);
        return;
    }
    if (cell->flags & RVALUE_FLAG_CONFIGURABLE) {
        // The value is released first and the cell is then marked unset. The cell stays in the
        // map, but lookups take unset as absent and go on to the prototype.
        FreeAndUndefine(cell);
        SetUnset(cell);
        SetBool(out, true);
        return;
    }
    if (strict) JS_ThrowTypeError("Trying to delete a non-configurable variable in a strict mode script.");
    SetBool(out, false);
}

// Both halves start unset, and a given function is marked with the accessor kind. The invokers
// test for that kind, so an unset half is never called.
BRObjectBase* NewAccessorPair(BRObjectBase* getter, BRObjectBase* setter)
{
    BRObjectBase* pair = AllocObject(2, VALUE_UNSET, OBJECT_KIND_ACCESSOR, true);
    RValue* g = pair->GetCellForWrite(0);
    RValue* s = pair->GetCellForWrite(1);
    SetUnset(g);
    SetUnset(s);
    if (getter) {
        g->pObj = getter;
        g->kind = VALUE_ACCESSOR;
    }
    if (setter) {
        s->pObj = setter;
        s->kind = VALUE_ACCESSOR;
    }
    return pair;
}

void InvokeAccessorGetter(BRObjectBase* self, RValue* result, const RValue* accessor)
{
    BRObjectBase* pair = AccessorPairOf(accessor);
    const RValue* g = pair ? pair->FindVar(0) : nullptr;
    // Reading a property that has only a setter gives undefined. The result is released here, so
    // it has to be initialised by the caller.
    if (!g || g->Kind() != VALUE_ACCESSOR || !g->pObj) {
        FreeAndUndefine(result);
        return;
    }
    // A built-in getter is called directly as a native function with the result already cleared,
    // while a script function takes the general call path. The cast requires the routine to have
    // exactly the BuiltinGetter signature.
    if (void* routine = BuiltinRoutineOf(g->pObj)) {
        FreeAndUndefine(result);
        reinterpret_cast<BuiltinGetter>(routine)(self, 0, result);
        return;
    }
    CallFunctionObject(self, result, g->pObj, 0, nullptr);
}

void InvokeAccessorSetter(BRObjectBase* self, const RValue* value, const RValue* accessor)
{
    BRObjectBase* pair = AccessorPairOf(accessor);
    const RValue* s = pair ? pair->FindVar(1) : nullptr;
    // Without a setter the value is dropped silently. Callers that need to report this must ask
    // JS_CanPut beforehand.
    if (!s || s->Kind() != VALUE_ACCESSOR || !s->pObj) return;
    if (void* routine = BuiltinRoutineOf(s->pObj)) {
        // The native setter receives a copy with a reference of its own, which is released after
        // the call, so the caller's value is left as it was.
        RValue copy;
        copy.kind = value->kind;
        copy.flags = value->flags;
        copy.v64 = value->v64;
        CopyValue(&copy, value);
        reinterpret_cast<BuiltinSetter>(routine)(self, 0, &copy);
        FreeValue(&copy);
        return;
    }
    // Whatever the setter function returns has no use, but it may own something, so it is caught
    // here and released.
    RValue dropped;
    SetUndefined(&dropped);
    CallFunctionObject(self, &dropped, s->pObj, 1, value);
    FreeValue(&dropped);
}

// The result is 0 on success and 1 for an object that is no valid descriptor. The object {value:
// 5, writable: true} gives the value 5 with only the writable flag, and {get: f, enumerable: true}
// gives an accessor pair with only the enumerable flag. Out is overwritten at the start without a
// release.
int JS_ToPropertyDescriptor(RValue* out, const RValue* descriptorObject)
{
    if (descriptorObject->Kind() != VALUE_OBJECT || !descriptorObject->pObj) return 1;
    BRObjectBase* d = descriptorObject->pObj;
    SetUndefined(out);
    bool isData = false;
    RValue f;
    // The fields are looked up along the prototype chain, so inherited ones count. Absent and
    // undefined are different things here: an explicit undefined value still makes this a data
    // descriptor.
    GetPropertyByName(d, &f, "value");
    if (f.Kind() != VALUE_UNSET) {
        out->kind = f.kind;
        out->v64 = f.v64;
        CopyValue(out, &f);
        out->flags = 0;
        isData = true;
    }
    const struct {
        const char* name;
        uint32_t flag;
    } attrs[] = {{"enumerable", RVALUE_FLAG_ENUMERABLE},
                 {"configurable", RVALUE_FLAG_CONFIGURABLE},
                 {"writable", RVALUE_FLAG_WRITABLE}};
    uint32_t flags = 0;
    for (const auto& a : attrs) {
        GetPropertyByName(d, &f, a.name);
        // An attribute that is not mentioned stays off, as no defaults are filled in.
        if (f.Kind() == VALUE_UNSET) continue;
        if (JS_ToBoolean(&f)) flags |= a.flag;
        if (a.flag == RVALUE_FLAG_WRITABLE) isData = true;
    }
    BRObjectBase* pair = nullptr;
    for (int which = 0; which < 2; ++which) {
        GetPropertyByName(d, &f, which == 0 ? "get" : "set");
        if (f.Kind() == VALUE_UNSET) continue;
        BRObjectBase* fn = nullptr;
        if (f.Kind() == VALUE_OBJECT) {
            if (!f.pObj || f.pObj->m_objectKind != OBJECT_KIND_FUNCTION) return 1;
            fn = f.pObj;
        } else if (f.Kind() != VALUE_UNDEFINED) {
            if (!JS_IsPrimitiveKind(f.Kind())) JS_IsCallable(&f);
            return 1;
        }
        // A getter or setter cannot be combined with "value" or "writable". That is why those
        // fields are read before this loop.
        if (isData) return 1;
        // The pair is created even when the function is undefined, so {get: undefined} still
        // describes an accessor, with both halves empty.
        if (!pair) pair = NewAccessorPair(nullptr, nullptr);
        if (fn) {
            RValue* c = pair->GetCellForWrite(which);
            c->pObj = fn;
            c->flags = 0;
            c->kind = VALUE_ACCESSOR;
        }
    }
    if (pair) {
        FreeValue(out);
        out->pObj = pair;
        out->kind = VALUE_OBJECT;
    }
    out->flags = flags;
    return 0;
}

// This is the reverse of JS_ToPropertyDescriptor: it builds a new object that scripts can read. A
// writable, enumerable member 5 becomes value 5, writable true, enumerable true and configurable
// false. A missing property gives undefined instead of an object.
void JS_FromPropertyDescriptor(RValue* out, const RValue* property)
{
    if (property->Kind() == VALUE_UNSET || property->Kind() == VALUE_UNDEFINED) {
        SetUndefined(out);
        return;
    }
    BRObjectBase* o = JS_NewPlainObject();
    // The new object is known only to this function until the end, and each definition below may
    // allocate, so the holder must cover all of them.
    GCHolderScope holder(o);
    auto define = [&](const char* name, const RValue& v) {
        // The local copy exists only to carry the flags. The definition stores its own copy of the
        // value, so nothing has to be released here.
        RValue d = v;
        d.flags = kAttrMask;
        DispatchDefineOwnProperty(o, name, &d, false);
    };
    RValue v;
    if (BRObjectBase* pair = AccessorPairOf(property)) {
        for (int which = 0; which < 2; ++which) {
            const RValue* c = pair->FindVar(which);
            v.pObj = c && c->Kind() == VALUE_ACCESSOR ? c->pObj : nullptr;
            v.flags = 0;
            v.kind = VALUE_OBJECT;
            define(which == 0 ? "get" : "set", v);
        }
    } else {
        define("value", *property);
        SetBool(&v, (property->flags & RVALUE_FLAG_WRITABLE) != 0);
        define("writable", v);
    }
    SetBool(&v, (property->flags & RVALUE_FLAG_ENUMERABLE) != 0);
    define("enumerable", v);
    SetBool(&v, (property->flags & RVALUE_FLAG_CONFIGURABLE) != 0);
    define("configurable", v);
    out->pObj = o;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

void InitPlainScriptObject(BRObjectBase* object)
{
    // Outside script-object mode the first plain object makes the shared
    // prototype (the plain-object set-up installed at start-up), so that a
    // struct made before any other still has its "toString".
    if (!g_PlainObjectPrototype && !g_JSScriptObjectMode) g_ValueLayerHooks.initPlainObject(object);
    object->m_className = "Object";
    object->m_prototype = g_PlainObjectPrototype;
    // Without this flag JS_CanPut and JS_DefineOwnProperty would refuse every new member of the
    // object.
    object->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    // The by-id functions further down compare these pointers with the JS functions to choose
    // their direct path. An object given other hooks is handled by name instead.
    object->m_getOwnProperty = JS_GetOwnProperty;
    object->m_deleteProperty = JS_DeleteProperty;
    object->m_defineOwnProperty = JS_DefineOwnProperty;
}

BRObjectBase* JS_NewPlainObject()
{
    RValue v;
    InitValueStruct(&v);
    InitPlainScriptObject(v.pObj);
    // The value is not released before the return, so the pointer stays good. The callers in this
    // file that go on to use the object put it in a holder at once.
    return v.pObj;
}

namespace {
// The names are searched one after another, so their order has no effect on the result.
const char* const kReservedNames[] = {
    "application_surface", "argument", "argument0", "argument1", "argument10", "argument11", "argument12",
    "argument13", "argument14", "argument15", "argument2", "argument3", "argument4", "argument5", "argument6",
    "argument7", "argument8", "argument9", "argument_count", "argument_relative", "async_load", "background_alpha",
    "background_blend", "background_color", "background_colour", "background_foreground", "background_height",
    "background_hspeed", "background_htiled", "background_index", "background_showcolor", "background_showcolour",
    "background_visible", "background_vspeed", "background_vtiled", "background_width", "background_x",
    "background_xscale", "background_y", "background_yscale", "browser_height", "browser_width", "caption_health",
    "caption_lives", "caption_score", "current_day", "current_hour", "current_minute", "current_month",
    "current_second", "current_time", "current_weekday", "current_year", "cursor_sprite", "debug_mode", "delta_time",
    "display_aa", "error_last", "error_occurred", "event_action", "event_number", "event_object", "event_type", "fps",
    "fps_real", "game_display_name", "game_id", "game_project_name", "game_save_id", "quorvel_version", "health",
    "iap_data", "instance_count", "instance_id", "keyboard_key", "keyboard_lastchar", "keyboard_lastkey",
    "keyboard_string", "lives", "mouse_button", "mouse_lastbutton", "mouse_x", "mouse_y", "os_browser", "os_device",
    "os_type", "os_version", "pointer_invalid", "pointer_null", "program_directory", "room", "room_caption",
    "room_first", "room_height", "room_last", "room_persistent", "room_speed", "room_width", "score", "secure_mode",
    "show_health", "show_lives", "show_score", "temp_directory", "transition_color", "transition_kind",
    "transition_steps", "undefined", "view_angle", "view_current", "view_enabled", "view_hborder", "view_hport",
    "view_hspeed", "view_hview", "view_object", "view_surface_id", "view_camera", "view_vborder", "view_visible",
    "view_vspeed", "view_wport", "view_wview", "view_xport", "view_xview", "view_yport", "view_yview"};
// The number must be changed along with the list. It also catches a forgotten comma, which would
// silently join two neighbouring names into one.
static_assert(sizeof kReservedNames / sizeof kReservedNames[0] == 127);
} // namespace

// The match is exact, including upper and lower case.
bool IsReservedBuiltinName(const char* name)
{
    for (const char* r : kReservedNames)
        if (strcmp(r, name) == 0) return true;
    return false;
}

namespace {
// The element cell an "Array" object's key addresses, or null.
RValue* ElementCell(BRObjectBase* object, const RValue* key)
{
    if (!object->m_className || strcmp(object->m_className, "Array") != 0 || !object->m_vars) return nullptr;
    const RValue* e = object->FindVar(kElementsCellId);
    if (!e || e->Kind() != VALUE_OBJECT || !e->pObj || !e->pObj->m_slots) return nullptr;
    const double d = ValueToReal(key);
    // Written as a negation so that NaN is refused too. The range is checked before the cast,
    // because converting a double outside the range of uint32_t is undefined. With three slots the
    // keys 0 to 2 pass and 3 gives null.
    if (!(d >= 0) || d >= double(e->pObj->m_slotCount)) return nullptr;
    return &e->pObj->m_slots[uint32_t(d)];
}

std::string KeyText(const RValue* key, const char* failure)
{
    RValue t;
    SetUndefined(&t);
    if (JS_ToString(&t, key) != JS_OK) {
        // The temporary is released before the error is thrown, since nothing would release it
        // afterwards.
        FreeValue(&t);
        JS_ThrowTypeError(failure);
    }
    // The text is copied before the temporary that owns it is released, so the caller gets a
    // string that stands on its own.
    std::string s = t.pRefString && t.pRefString->text ? t.pRefString->text : "";
    FreeValue(&t);
    return s;
}
} // namespace

namespace {

bool IsPrototypeId(const BRObjectBase* object, int32_t id)
{
    // This is the counterpart of IsPrototypeCell for a member id. Testing the kind first avoids
    // looking up the name for objects that are not functions.
    if (object->m_objectKind != OBJECT_KIND_FUNCTION) return false;
    const char* name = VariableName(id);
    return name && strcmp(name, "prototype") == 0;
}

// It makes the same search as DispatchGetOwnProperty but returns the hook, so that the caller can
// compare it with the ordinary one before calling it.
GetOwnPropertyHook OwnHookOf(const BRObjectBase* object)
{
    for (const BRObjectBase* o = object; o; o = o->m_prototype)
        if (o->m_getOwnProperty) return o->m_getOwnProperty;
    return nullptr;
}

// The own lookup of member id (a view). The ordinary hook, and objects that
// have none (instances), read the member map by id; other hooks get the name.
void OwnPropertyById(BRObjectBase* object, int32_t id, RValue* out)
{
    const GetOwnPropertyHook hook = OwnHookOf(object);
    if (hook && hook != JS_GetOwnProperty) {
        const char* name = VariableName(id);
        if (!name) {
            SetUnset(out);
            return;
        }
        hook(object, out, name);
        return;
    }
    SetUnset(out);
    // An object without a member map and without slots has nothing to find. Instances are exempt
    // and are still asked by id.
    if (!object->m_vars && !object->m_slots && object->m_objectKind != OBJECT_KIND_INSTANCE) return;
    const RValue* cell = IsPrototypeId(object, id) ? (object->m_vars ? object->FindVar(kPrototypeCellId) : nullptr)
                                                   : object->FindVarById(id);
    if (cell) *out = *cell;
}

// The value a property read gives: an accessor's getter run with receiver as
// this, anything else copied (out is owned).
void DeliverProperty(BRObjectBase* receiver, const RValue* found, RValue* out)
{
    if (IsAccessorProperty(found)) {
        // Found may be a view of something that out keeps alive. The accessor is therefore copied
        // and held before out is released.
        const RValue accessor = *found;
        GCHolderScope keep(accessor.pObj);
        FreeAndUndefine(out);
        InvokeAccessorGetter(receiver, out, &accessor);
        return;
    }
    // Out is released here, so it must be initialised, unlike the out of JS_GetProperty.
    FreeValue(out);
    out->kind = found->kind;
    out->flags = 0;
    out->v64 = found->v64;
    CopyValue(out, found);
}

// The prototype a primitive's members come from, or null for other kinds.
BRObjectBase* PrototypeOfPrimitive(const RValue* value)
{
    switch (value->Kind()) {
    case VALUE_STRING: return g_JSStringPrototype;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return g_JSNumberPrototype;
    case VALUE_BOOL: return g_JSBooleanPrototype;
    // Null and undefined end up here and so have no members.
    default: return nullptr;
    }
}

// A canonical array index name ("0", "17"; not "01" or "-1").
bool CanonicalIndex(const char* name, uint32_t* index)
{
    // Only the one normal spelling of a number is an index, so "01" stays a name, whereas
    // IndexName would read it as 1. The largest index accepted is 2147483646. An eleventh digit is
    // refused before the sum could overflow.
    if (!name[0] || (name[0] == '0' && name[1])) return false;
    uint64_t v = 0;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || c - name >= 10) return false;
        v = v * 10 + uint64_t(*c - '0');
    }
    if (v > 0x7FFFFFFEull) return false;
    *index = uint32_t(v);
    return true;
}

// A member of a primitive: a string's "length" and index members, else the
// prototype's member, whose getter runs on the value's wrapper.
bool PrimitiveMember(const RValue* base, const char* name, RValue* out)
{
    if (base->Kind() == VALUE_STRING) {
        const char* text = base->pRefString && base->pRefString->text ? base->pRefString->text : "";
        const size_t bytes = base->pRefString ? size_t(base->pRefString->length) : 0;
        uint32_t index = 0;
        if (strcmp(name, "length") == 0) {
            FreeValue(out);
            // Length counts UTF-16 units, not bytes: "é" takes two bytes but has length 1, and a
            // character outside the basic plane has length 2.
            SetReal(out, double(JS_Utf16Of(text, bytes).size()));
            return true;
        }
        if (CanonicalIndex(name, &index)) {
            const std::u16string units = JS_Utf16Of(text, bytes);
            // An index past the end is no error. It falls through to the prototype lookup like any
            // other name.
            if (index < units.size()) {
                FreeValue(out);
                const std::string ch = JS_Utf8Of(&units[index], 1);
                InitValueString(out, ch.c_str());
                return true;
            }
        }
    }
    RValue found;
    BRObjectBase* proto = PrototypeOfPrimitive(base);
    if (proto) {
        GetPropertyByName(proto, &found, name);
    } else {
        SetUnset(&found);
    }
    if (found.Kind() == VALUE_UNSET) return false;
    if (IsAccessorProperty(&found)) {
        RValue wrapper;
        SetUndefined(&wrapper);
        // A getter needs an object as its self, so the primitive is wrapped for the call and the
        // wrapper is held while it runs. If the wrapping fails, the member still counts as found
        // and reads as undefined.
        if (F_JS_ToObject(&wrapper, base) != JS_OK || wrapper.Kind() != VALUE_OBJECT) {
            FreeAndUndefine(out);
            return true;
        }
        GCHolderScope keep(wrapper.pObj);
        DeliverProperty(wrapper.pObj, &found, out);
        return true;
    }
    // No receiver is needed, because accessors were handled above and DeliverProperty uses the
    // receiver only for them.
    DeliverProperty(nullptr, &found, out);
    return true;
}

// Whether object keeps its members in its map under the ordinary hooks, so
// that a write of an existing or a new member needs no name.
bool OrdinaryMembers(const BRObjectBase* object)
{
    // The object's own two hooks are tested, not inherited ones. Functions are left out because
    // their "prototype" is not stored under its id.
    return object->m_getOwnProperty == JS_GetOwnProperty && object->m_defineOwnProperty == JS_DefineOwnProperty &&
           object->m_objectKind != OBJECT_KIND_FUNCTION;
}

} // namespace

// When the chain has no such member the result is false and out is left untouched, so the caller
// decides what a missing member reads as. A getter runs with the object that was asked, not with
// the prototype that holds it.
bool JS_GetPropertyById(BRObjectBase* object, int32_t id, RValue* out)
{
    int32_t depth = 0;
    for (BRObjectBase* o = object; o && depth < 100000; o = o->m_prototype, ++depth) {
        RValue found;
        OwnPropertyById(o, id, &found);
        if (found.Kind() == VALUE_UNSET) continue;
        DeliverProperty(object, &found, out);
        return true;
    }
    return false;
}

bool JS_HasProperty(BRObjectBase* object, const char* name)
{
    // A name never interned is in no member map, but a hook may answer it
    // (an index, "length").
    const int32_t id = LookupVariableSlot(name);
    int32_t depth = 0;
    for (BRObjectBase* o = object; o && depth < 100000; o = o->m_prototype, ++depth) {
        RValue found;
        const GetOwnPropertyHook hook = OwnHookOf(o);
        if (hook && hook != JS_GetOwnProperty) {
            hook(o, &found, name);
        } else if (IsPrototypeCell(o, name)) {
            SetUnset(&found);
            if (const RValue* cell = o->m_vars ? o->FindVar(kPrototypeCellId) : nullptr) found = *cell;
        } else if (id >= 0) {
            OwnPropertyById(o, id, &found);
        } else {
            // Found has not been written on this path, so the loop must move on before the test
            // below reads it.
            continue;
        }
        // A member that holds undefined is still present. Getters are not run to find out.
        if (found.Kind() != VALUE_UNSET) return true;
    }
    return false;
}

// Simple writes are done directly on the cell. The rest, such as accessors, read-only members,
// inherited names and objects that are not extensible, falls through to JS_PutProperty at the end,
// which applies the full rules.
bool JS_PutPropertyById(BRObjectBase* object, int32_t id, const RValue* value, bool throwOnFail)
{
    if (OrdinaryMembers(object)) {
        RValue* cell = object->FindVarById(id);
        const uint32_t k = cell ? cell->Kind() : VALUE_UNSET;
        if (k != VALUE_UNSET && k != VALUE_UNDEFINED && !IsAccessorProperty(cell) &&
            (cell->flags & RVALUE_FLAG_WRITABLE)) {
            if (k == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_PROPERTY) {
                // A native property member takes the value through its setter.
                ValueSetArrayElement(cell, value, object, ARRAY_INDEX_NONE);
                return true;
            }
            // The assignment may touch the flags, so they are put back to keep the member's
            // attributes.
            const uint32_t flags = cell->flags;
            AssignValue(cell, value);
            cell->flags = flags;
            return true;
        }
        if (k == VALUE_UNSET && object->IsExtensible()) {
            // A new member, unless the chain holds the name (which then decides).
            bool inherited = false;
            int32_t depth = 0;
            for (BRObjectBase* o = object->m_prototype; o && depth < 100000 && !inherited; o = o->m_prototype, ++depth) {
                RValue found;
                OwnPropertyById(o, id, &found);
                // Any inherited member of that name, even a writable one, sends the write to the
                // slow path, since it could be an accessor or read-only.
                inherited = found.Kind() != VALUE_UNSET;
            }
            if (!inherited) {
                StoreCell(object->FindOrAllocVarById(id), value, kAttrMask);
                return true;
            }
        }
    }
    const char* name = VariableName(id);
    // An id without a name cannot be written and gives false.
    return name && JS_PutProperty(object, value, name, throwOnFail);
}

void JS_DeletePropertyById(BRObjectBase* object, int32_t id)
{
    const char* name = VariableName(id);
    // Only a delete hook set on the object itself is used, and without one nothing happens. The
    // call is not strict, so a member that is not configurable stays without an error.
    if (!name || !object->m_deleteProperty) return;
    RValue out;
    SetBool(&out, true);
    object->m_deleteProperty(object, &out, name, false);
}

// A given key takes precedence over id. Objects are looked up by id, so the key's text is interned
// first. Primitives are looked up by text, which adds no new name. A false result means that there
// is no such member.
bool JS_GetMemberOfValue(const RValue* base, int32_t id, const RValue* key, RValue* out)
{
    BRObjectBase* object = base->Kind() == VALUE_OBJECT ? base->pObj
                           : base->Kind() == VALUE_PTR  ? static_cast<BRObjectBase*>(base->ptr)
                                                        : nullptr;
    if (key) {
        const std::string name = KeyText(key, "could not convert array-style access key to a string");
        if (object) return JS_GetPropertyById(object, FindOrAddVariableSlot(name.c_str()), out);
        return PrimitiveMember(base, name.c_str(), out);
    }
    if (object) return JS_GetPropertyById(object, id, out);
    const char* name = VariableName(id);
    return PrimitiveMember(base, name ? name : "", out);
}

BRObjectBase* JS_PrimitiveSelf(const RValue* value)
{
    RValue wrapper;
    SetUndefined(&wrapper);
    if (F_JS_ToObject(&wrapper, value) != JS_OK || wrapper.Kind() != VALUE_OBJECT) return nullptr;
    // The wrapper is not released here. The result is null when the value has no object form, so
    // callers must test it.
    return wrapper.pObj;
}

void JS_GetMemberByKey(BRObjectBase* object, const RValue* key, RValue* out)
{
    // A key of an Array that is not a string addresses an element only: a missing one reads as
    // undefined and the prototype is not searched. String keys such as "length" take the named
    // path below.
    if (object->m_className && strcmp(object->m_className, "Array") == 0 && key->Kind() != VALUE_STRING) {
        const RValue* cell = ElementCell(object, key);
        if (cell && cell->Kind() != VALUE_UNSET) {
            AssignValue(out, cell);
        } else {
            FreeAndUndefine(out);
        }
        return;
    }
    const std::string name = KeyText(key, "could not convert array-style access key to a string");
    if (!JS_GetPropertyById(object, FindOrAddVariableSlot(name.c_str()), out)) FreeAndUndefine(out);
}

void JS_SetMemberByKey(BRObjectBase* object, const RValue* key, const RValue* value)
{
    if (object->m_className && strcmp(object->m_className, "Array") == 0 && key->Kind() != VALUE_STRING) {
        if (RValue* cell = ElementCell(object, key)) {
            // An empty slot becomes configurable and writable when it is filled, while a filled
            // one keeps the attributes it had.
            const uint32_t flags = cell->Kind() == VALUE_UNSET ? RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE : cell->flags;
            AssignValue(cell, value);
            cell->flags = flags;
            return;
        }
        const double d = ValueToReal(key);
        BRObjectBase* store = JSArray_StoreOf(object);
        // This is reached when no slot exists yet. On an array with three slots, key 5 goes to the
        // store, while 7.5, -1 and NaN fail the test and become members by name.
        if (store && d >= 0 && d <= 2147483647.0 && d == std::floor(d)) {
            JSArray_StoreElement(store, uint32_t(d), value);
            return;
        }
    }
    const std::string name = KeyText(key, "could not convert array-style access key to a string");
    JS_PutPropertyById(object, FindOrAddVariableSlot(name.c_str()), value, false);
}

void CreateResourceObject(const ResourceTable* tables, int32_t tableCount)
{
    if (!g_GlobalObject) return;
    BRObjectBase* o = JS_NewPlainObject();
    GCHolderScope holder(o);
    for (int32_t t = 0; t < tableCount; ++t) {
        const ResourceTable& table = tables[t];
        // A table that lacks one of its three functions is skipped, so the calls below need no
        // further test.
        if (!table.count || !table.exists || !table.name) continue;
        const int32_t n = table.count();
        for (int32_t i = 0; i < n; ++i) {
            if (!table.exists(i)) continue;
            const char* name = table.name(i);
            if (!name) continue;
            // The member's value is the index itself, so the resource at index 3 reads as the
            // number 3. With only the enumerable flag, JS_CanPut refuses a write to it and
            // JS_DeleteProperty refuses to remove it.
            o->AddReal(name, double(i), RVALUE_FLAG_ENUMERABLE);
        }
    }
    g_GlobalObject->AddObject("resource", o, RVALUE_FLAG_ENUMERABLE);
}

void JS_InstallPropertyHooks()
{
    // These are the same functions that InitPlainScriptObject sets, so objects that take their
    // hooks from this table also pass the pointer comparisons in OwnPropertyById and
    // OrdinaryMembers.
    g_ScriptObjectHooks.getOwnProperty = JS_GetOwnProperty;
    g_ScriptObjectHooks.deleteProperty = JS_DeleteProperty;
    g_ScriptObjectHooks.defineOwnProperty = JS_DefineOwnProperty;
}
