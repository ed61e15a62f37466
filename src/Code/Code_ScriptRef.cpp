// Objects of the special reference kinds: function objects, weak references,
// property objects, the root-set container and the native classes' prototypes.
#include "Code/Code_ScriptRef.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Variable.h"
#include "Platform/MemoryManager.h"

// Builds, links and frees the collector's special objects and turns structs into text. An accessor
// is a property object holding a receiver, a getter and a setter; weak references and native
// prototypes both get theirs through NewPropertyObject. Prototypes are made once, cached in the
// caller's holder and kept marked by the object container. Text runs from StructText through
// AppendMembers and AppendValueText to a conversion hook or the fallback, and nested structs lead
// back to StructText. Stores of new objects into existing ones are followed by GCWriteBarrier.
ValueLayerHooks g_ValueLayerHooks;

// ---------------------------------------------------------------- function objects

CScriptRef::CScriptRef(uint32_t slotCount, uint32_t defaultKind) : BRObjectBase(slotCount, defaultKind)
{
    m_objectKind = OBJECT_KIND_FUNCTION;
    // Both cells get a kind before the object is registered, so the collector is not handed cells
    // with no state.
    SetUnset(&m_capturedScope);
    SetUnset(&m_boundSelf);
    RegisterWithCollector();
}

void CScriptRef::DeleteSelf() { delete this; }

BRObjectBase* MakeNativeFunctionObject(PropertyCallback callback, int argc, bool isConstructor)
{
    // An installed hook takes over completely, and it receives argc as given; the clamp to zero
    // below applies only to the object built here.
    if (g_ValueLayerHooks.makeBuiltinFunction)
        return g_ValueLayerHooks.makeBuiltinFunction(callback, argc, isConstructor);
    CScriptRef* f = new CScriptRef(0, VALUE_UNSET);
    f->m_callback = callback;
    // A negative argc is stored as 0, so -1 and 0 give the same object.
    f->m_callbackTakes = std::max(argc, 0);
    f->m_className = "Function";
    if (isConstructor) f->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    SetScriptPropertyHooks(f);
    return f;
}

// ---------------------------------------------------------------- weak references

CWeakRef::CWeakRef() : BRObjectBase(0, VALUE_UNSET)
{
    m_objectKind = OBJECT_KIND_WEAKREF;
    // Registration comes before the setup, which allocates a property object and issues a write
    // barrier naming this reference as the owner.
    RegisterWithCollector();
    InitWeakRefObject(this);
}

void CWeakRef::DeleteSelf() { delete this; }

// A weak reference that dies with its target still set leaves the target's list,
// so that the target's later free does not write into it.
void CWeakRef::Free(bool keepMap)
{
    SetWeakRefTarget(this, nullptr);
    BRObjectBase::Free(keepMap);
    // Must stay last, since the object no longer exists afterwards.
    DeleteSelf();
}

void CWeakRef::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    // The sweep has already taken it off its target's list.
    BRObjectBase::FreeFromGCThread(keepMap, context);
    DeleteSelf();
}

void InitValueLayerPlainObject(BRObjectBase* obj)
{
    obj->m_className = "Object";
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetScriptPropertyHooks(obj);
}

void InitWeakRefObject(CWeakRef* ref)
{
    // Called without a null test, unlike makeBuiltinFunction and valueToString, so this hook has
    // to be set before the first weak reference is made.
    g_ValueLayerHooks.initPlainObject(ref);
    // Set after the hook, because a plain-object setup may write its own class name, as
    // InitValueLayerPlainObject does with "Object".
    ref->m_className = "WeakRef";
    if (!ref->IsExtensible()) return;
    // The null setter leaves "ref" with a getter only. The target itself is not stored in the
    // member, so reading it goes through WeakRefGetRef each time.
    BRObjectBase* prop = NewPropertyObject(ref, WeakRefGetRef, nullptr);
    RValue* cell = FindOrAddVarRefByName(ref, "ref");
    FreeAndUndefine(cell);
    cell->pObj = prop;
    cell->flags = 0;
    cell->kind = VALUE_OBJECT;
    GCWriteBarrier(ref, prop);
}

void SetWeakRefTarget(CWeakRef* ref, BRObjectBase* target)
{
    BRObjectBase* old = ref->m_target;
    if (old && old != target) {
        for (uint32_t i = 0; i < old->m_weakRefCount; ++i) {
            if (old->m_weakRefs[i] == ref) {
                // The last entry fills the gap, so removal moves one pointer but does not keep the
                // order: a, ref, c becomes a, c with the count going from 3 to 2. Setting the same
                // target again skips this and leaves the list alone.
                old->m_weakRefs[i] = old->m_weakRefs[old->m_weakRefCount - 1];
                --old->m_weakRefCount;
                break;
            }
        }
    }
    ref->m_target = target;
}

void WeakRefGetRef(RValue& result, BRObjectBase* self, BRObjectBase* /*other*/, int32_t argc, RValue* args)
{
    // ARRAY_INDEX_NONE means the access had no index; any other first argument is an attempt to
    // index "ref".
    if (argc >= 1 && args[0].v64 != static_cast<int64_t>(ARRAY_INDEX_NONE)) {
        RaiseError("trying to index a property which is not an array");
        return;
    }
    // The cast is unchecked, so this getter may only be bound to a CWeakRef.
    CWeakRef* ref = static_cast<CWeakRef*>(self);
    result.flags = 0;
    if (ref->m_target) {
        result.pObj = ref->m_target;
        result.kind = VALUE_OBJECT;
    } else {
        // A cleared target reads as a null pointer of kind VALUE_PTR, not as undefined.
        result.ptr = nullptr;
        result.kind = VALUE_PTR;
    }
}

// ---------------------------------------------------------------- property objects

BRObjectBase* NewPropertyObject(BRObjectBase* self, PropertyCallback getter, PropertyCallback setter)
{
    BRObjectBase* p = AllocObject(3, VALUE_UNSET, OBJECT_KIND_PROPERTY, false);
    p->m_prototype = nullptr;
    p->m_className = "Property";
    p->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetScriptPropertyHooks(p);
    // The slot order is fixed: 0 is the receiver, 1 the getter, 2 the setter. They are stored as
    // VALUE_PTR, so the receiver is not held as an object value. A null receiver comes from
    // AddProperty with dynamicallyBound set.
    void* const values[3] = {self, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
    for (int32_t i = 0; i < 3; ++i) {
        RValue* cell = p->FindOrAllocVar(i);
        cell->ptr = values[i];
        cell->flags = 0;
        cell->kind = VALUE_PTR;
    }
    return p;
}

void BRObjectBase::AddProperty(const char* name, bool dynamicallyBound, PropertyCallback getter,
                               PropertyCallback setter, uint32_t flags)
{
    const int32_t id = FindOrAddVariableSlot(name);
    RValue* cell = FindOrAllocVar(id);
    // A member already stored under this name is released here, and the cell stays undefined while
    // NewPropertyObject allocates.
    FreeAndUndefine(cell);
    BRObjectBase* prop = NewPropertyObject(dynamicallyBound ? nullptr : this, getter, setter);
    cell->pObj = prop;
    cell->flags = flags;
    cell->kind = VALUE_OBJECT;
    GCWriteBarrier(this, prop);
}

// ---------------------------------------------------------------- root container

GCObjectContainer::GCObjectContainer() : BRObjectBase(0, VALUE_UNSET)
{
    m_set = PtrHashMap::New(8);
    m_objectKind = OBJECT_KIND_CONTAINER;
    RegisterWithCollector();
}

GCObjectContainer::~GCObjectContainer()
{
    PtrHashMap::Delete(m_set);
    m_set = nullptr;
}

void GCObjectContainer::DeleteSelf() { delete this; }

bool GCObjectContainer::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    // When the base class reports false, the keys are not walked either.
    if (!BRObjectBase::Mark(bitmap, bitmapSize)) return false;
    // Marking each key is what keeps the contained objects alive; the map's values are not used.
    m_set->ForEach([](BRObjectBase* key, BRObjectBase*) { MarkGray(key, false); });
    return true;
}

void GCObjectContainer::Free(bool keepMap)
{
    FreeVars(keepMap, nullptr);
    DeleteSelf();
}

void GCObjectContainer::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    FreeVars(keepMap, context);
    DeleteSelf();
}

void GCObjectContainer::Insert(BRObjectBase* obj) { PtrHashMap_Insert(m_set, obj); }

void GCObjectContainer::Remove(BRObjectBase* obj)
{
    PointerMapDelete(m_set, obj);
    // Shrinks once less than a quarter is in use: at capacity 32, a count of 7 gives 28 and
    // shrinks, a count of 8 gives 32 and does not.
    if (m_set->count * 4 < m_set->capacity) m_set->Shrink(8);
}

void AddToObjectContainer(BRObjectBase* obj)
{
    // Without a container this does nothing, and the object gains no root from the call.
    if (!g_ObjectContainer) return;
    g_ObjectContainer->Insert(obj);
    GCWriteBarrier(g_ObjectContainer, obj);
}

void RemoveFromObjectContainer(BRObjectBase* obj)
{
    if (g_ObjectContainer) g_ObjectContainer->Remove(obj);
}

// ---------------------------------------------------------------- struct classes

void InitStructClass(BRObjectBase* obj, BRObjectBase** holder, const char* className, const char* protoClassName,
                     const StructClassProperty* table, int count)
{
    obj->m_className = className;
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetScriptPropertyHooks(obj);
    // A null holder means the class has no shared prototype; the object keeps only the setup
    // above.
    if (!holder) return;
    // Only the first object of a class builds the prototype. Later calls reuse it and ignore
    // protoClassName, table and count.
    if (!*holder) {
        BRObjectBase* proto = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        proto->m_prototype = nullptr;
        proto->m_className = protoClassName;
        proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        BRObjectBase* fn = MakeNativeFunctionObject(StructToStringWithProto, 0, false);
        if (proto->IsExtensible())
            proto->AddObject("toString", fn, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        proto->m_getOwnProperty = g_ScriptObjectHooks.getOwnProperty;
        // The accessors are dynamically bound because one prototype serves every object of the
        // class; binding them to proto would fix the receiver to the prototype.
        for (int i = 0; i < count; ++i) proto->AddProperty(table[i].name, true, table[i].getter, table[i].setter, 0);
        AddToObjectContainer(proto);
        *holder = proto;
    }
    obj->m_prototype = *holder;
    GCWriteBarrier(obj, *holder);
}

// Keeps data NUL-terminated, with length not counting the NUL. The text must not point into this
// buffer, since growing may move it.
void TextBuffer::Append(const char* text, int64_t n)
{
    const int64_t need = length + n + 1;
    if (need > capacity) {
        // Grows by half, or to one and a half times the need if that falls short. With capacity 6
        // and length 4, adding 10 bytes needs 15; half again gives 9, so the capacity becomes 22.
        int64_t cap = capacity ? capacity + capacity / 2 : 4;
        if (cap < need) cap = need + need / 2;
        data = static_cast<char*>(BR_REALLOC(data, static_cast<uint64_t>(cap)));
        capacity = cap;
    }
    memcpy(data + length, text, static_cast<size_t>(n));
    length += n;
    data[length] = '\0';
}

void TextBuffer::Append(const char* text) { Append(text, static_cast<int64_t>(strlen(text))); }

void TextBuffer::Free()
{
    BR_FREE(data);
    data = nullptr;
    length = capacity = 0;
}

namespace {
// Text of the kinds that need no conversion layer.
void FallbackValueToString(TextBuffer* buffer, const RValue* value)
{
    char tmp[64];
    switch (value->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        // to_chars gives the shortest text that reads back as the same number, independent of the
        // locale. A bool is read through val too, so it prints as a number.
        auto r = std::to_chars(tmp, tmp + sizeof tmp, value->val);
        buffer->Append(tmp, r.ptr - tmp);
        break;
    }
    case VALUE_INT32: {
        auto r = std::to_chars(tmp, tmp + sizeof tmp, value->v32);
        buffer->Append(tmp, r.ptr - tmp);
        break;
    }
    case VALUE_INT64: {
        auto r = std::to_chars(tmp, tmp + sizeof tmp, value->v64);
        buffer->Append(tmp, r.ptr - tmp);
        break;
    }
    case VALUE_STRING:
        if (value->pRefString && value->pRefString->text) buffer->Append(value->pRefString->text);
        break;
    case VALUE_OBJECT:
        if (!value->pObj) {
            buffer->Append("null");
        } else {
            RValue text;
            // StructText releases whatever its result holds, so the value needs a valid state
            // first.
            SetUndefined(&text);
            StructToStringWithProto(text, value->pObj, nullptr, 0, nullptr);
            if (text.pRefString && text.pRefString->text) buffer->Append(text.pRefString->text);
            FreeValue(&text);
        }
        break;
    case VALUE_NULL:
        buffer->Append("null");
        break;
    case VALUE_UNDEFINED:
        buffer->Append("undefined");
        break;
    default:
        buffer->Append("<unsupported>");
        break;
    }
}
} // namespace

void AppendValueText(TextBuffer* buffer, const RValue* value)
{
    if (value->Kind() == VALUE_UNDEFINED) {
        RaiseError("unable to add undefined to a string");
        return;
    }
    // The conversion writes to its own buffer, so the caller's text gains nothing until the
    // conversion has finished.
    TextBuffer scratch;
    if (g_ValueLayerHooks.valueToString)
        g_ValueLayerHooks.valueToString(&scratch, value);
    else
        FallbackValueToString(&scratch, value);
    if (scratch.length) buffer->Append(scratch.data, scratch.length);
    scratch.Free();
}

namespace {
// The members of o, each "name : text", separated by ", "; printed is the
// struct whose text this is (its stamp tells a struct being printed).
void AppendMembers(TextBuffer* text, BRObjectBase* o, BRObjectBase* printed)
{
    if (!o->m_vars) return;
    bool first = true;
    auto member = [&](int32_t id, const RValue* cell) {
        if (!first) text->Append(", ");
        first = false;
        text->Append(VariableName(id));
        text->Append(" : ");
        // Written here because AppendValueText raises an error for undefined.
        if (cell->Kind() == VALUE_UNDEFINED) {
            text->Append("undefined");
        } else if (cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_visitStamp >= printed->m_visitStamp) {
            // A struct whose stamp is at or above that of the printed one counts as already being
            // printed; descending into it could recurse without end.
            text->Append("\"Warning: recursive struct found\"");
        } else {
            RValue v;
            SetUndefined(&v);
            // Reads through printed rather than o, so that an accessor found on a prototype works
            // on the struct being printed.
            ArrayGetElement(&v, const_cast<RValue*>(cell), printed, ARRAY_INDEX_NONE, false, false);
            // Releases the value however the scope is left, as making its text may raise an error
            // or run a script.
            struct Release {
                RValue* v;
                ~Release() { FreeValue(v); }
            } release{&v};
            AppendValueText(text, &v);
        }
    };
    // Only the text of a struct, an array or an accessor may run a script
    // (a toString, a getter); without one the table stays as it is.
    const IntHashMap* map = o->m_vars;
    bool scripts = false;
    // A hash of 0 marks an empty entry, and the scan stops at the first object kind.
    for (int32_t i = 0; i < map->capacity && !scripts; ++i)
        scripts = map->entries[i].hash != 0 && IsObjectKind(map->entries[i].value->kind);
    if (!scripts) {
        for (int32_t i = 0; i < map->capacity; ++i) {
            const auto& e = map->entries[i];
            if (e.hash != 0 && e.value->Kind() != VALUE_UNSET) member(e.key, e.value);
        }
        return;
    }
    // The names are taken before any text is made: a script may add or remove
    // members of o, and that moves the others within the table. A member
    // removed meanwhile is left out, one added is not printed.
    constexpr int32_t kFew = 16;
    int32_t few[kFew];
    std::vector<int32_t> many;
    int32_t n = 0;
    for (int32_t i = 0; i < map->capacity; ++i) {
        const auto& e = map->entries[i];
        if (e.hash == 0) continue;
        if (n < kFew) {
            few[n++] = e.key;
            continue;
        }
        // Up to 16 names need no heap. The 17th copies the first 16 into the vector and joins
        // them, after which the array is no longer read.
        if (many.empty()) many.assign(few, few + kFew);
        many.push_back(e.key);
        ++n;
    }
    const int32_t* ids = n <= kFew ? few : many.data();
    for (int32_t k = 0; k < n; ++k) {
        // Looked up afresh for each name, as a script run for an earlier member may have moved the
        // cell, removed it or dropped the whole table.
        RValue** found = o->m_vars ? o->m_vars->Find(ids[k]) : nullptr;
        if (found && *found && (*found)->Kind() != VALUE_UNSET) member(ids[k], *found);
    }
}

// Without members, or with a null obj, the result is the two braces with two spaces between them.
// With withProto the members of the whole prototype chain follow in the same braces.
void StructText(RValue& result, BRObjectBase* obj, bool withProto)
{
    TextBuffer text;
    struct Guard {
        TextBuffer* t;
        ~Guard() { t->Free(); }
    } guard{&text};
    text.Append("{ ");
    for (BRObjectBase* o = obj; o; o = withProto ? o->m_prototype : nullptr) {
        if (o != obj) {
            // Gives the prototype the stamp of obj, so that a member pointing back to it meets the
            // recursion test in AppendMembers.
            o->m_visitStamp = obj->m_visitStamp;
            text.Append(", ");
        }
        AppendMembers(&text, o, obj);
    }
    text.Append(" }");
    RefString* const record = RefString::FromBytes(text.data, static_cast<size_t>(text.length));
    // The old result is released only once the new string exists, so an error while making the
    // text leaves it untouched.
    FreeAndUndefine(&result);
    result.pRefString = record;
    result.flags = 0;
    result.kind = VALUE_STRING;
}
} // namespace

// Has the callback signature so that InitStructClass can install it as "toString" on prototypes;
// other and the arguments are ignored.
void StructToStringWithProto(RValue& result, BRObjectBase* self, BRObjectBase* /*other*/, int32_t /*argc*/, RValue* /*args*/)
{
    StructText(result, self, true);
}

void StructToString(RValue& result, BRObjectBase* self, BRObjectBase* /*other*/, int32_t /*argc*/, RValue* /*args*/)
{
    StructText(result, self, false);
}
