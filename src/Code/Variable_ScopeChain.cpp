// The global scope chain: reads, writes and deletes of the global scope that
// walk from the global object along its linked objects.
#include "Code/Variable_ScopeChain.h"

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"

// Each operation walks to the first object that holds the variable and then works on that holder
// alone. Reads and deletes look for a set element through ReadAlongChain; writes look only for a
// set variable and fall back to the global object. A hook, where installed, takes over the read or
// write of an accessor pair.
ScopeChainHooks g_ScopeChainHooks;

namespace {

// A linked object that links back would make every walk endless.
constexpr int32_t kMaxChainLength = 100000;
constexpr uint32_t kAllAttributes = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

bool IsAccessorPair(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}

// Reads the variable of one object; true when it gave a set value.
bool ReadFrom(BRObjectBase* o, int32_t id, int32_t index, RValue* out)
{
    RValue* cell = o->FindVarById(id);
    if (!cell || cell->Kind() == VALUE_UNSET) return false;
    if (index == ARRAY_INDEX_NONE) {
        AssignValue(out, cell);
    } else if (!ArrayGetElement(out, cell, o, index, false, false)) {
        // An element that cannot be read counts as not held, so the walk goes on to the next
        // object.
        return false;
    }
    return out->Kind() != VALUE_UNSET;
}

template <class F>
BRObjectBase* FirstHolding(F&& holds)
{
    // Objects without slots are passed over but still count towards the limit.
    int32_t n = 0;
    for (BRObjectBase* o = g_GlobalObject; o && n < kMaxChainLength; o = o->m_next, ++n) {
        if (o->m_slotCount == 0) continue;
        if (holds(o)) return o;
    }
    return nullptr;
}

// The first object whose variable reads as set; found receives the value.
BRObjectBase* ReadAlongChain(int32_t id, int32_t index, RValue* found)
{
    SetUnset(found);
    return FirstHolding([&](BRObjectBase* o) {
        // A failed try may have left something in found, so each object starts from a freed, unset
        // value.
        FreeValue(found);
        SetUnset(found);
        return ReadFrom(o, id, index, found);
    });
}

} // namespace

bool Variable_GetInScopeChain(int32_t id, int32_t index, RValue* result)
{
    RValue found;
    BRObjectBase* holder = ReadAlongChain(id, index, &found);
    if (!holder) return false;
    if (IsAccessorPair(&found) && g_ScopeChainHooks.getter) {
        RValue accessor = found;
        GCHolderScope keep(accessor.pObj);
        SetUndefined(&found);
        FreeValue(result);
        SetUndefined(result);
        g_ScopeChainHooks.getter(holder, result, &accessor);
        return true;
    }
    // The value found holds moves into result, so found itself must not be freed.
    FreeValue(result);
    *result = found;
    return true;
}

void Variable_SetInScopeChain(int32_t id, int32_t index, const RValue* value)
{
    // The element at index is not tested: a write to a missing element still goes to the object
    // that holds the array, not to the global object.
    BRObjectBase* holder = FirstHolding([&](BRObjectBase* o) {
        const RValue* cell = o->FindVarById(id);
        return cell && cell->Kind() != VALUE_UNSET;
    });
    if (!holder) {
        holder = g_GlobalObject;
        if (!holder || holder->m_slotCount == 0) return;
    }
    RValue* cell = holder->FindOrAllocVarById(id);
    if (IsAccessorPair(cell) && g_ScopeChainHooks.setter) {
        g_ScopeChainHooks.setter(holder, value, cell);
        return;
    }
    // Taken before the store changes the kind, so that only a variable that was unset receives the
    // default attributes.
    const bool wasUnset = cell->Kind() == VALUE_UNSET;
    GCHolderScope keep(holder);
    ValueSetArrayElement(cell, value, holder, index);
    if (wasUnset) cell->flags |= kAllAttributes;
}

bool Variable_DeleteInScopeChain(int32_t id, int32_t index)
{
    RValue scratch;
    BRObjectBase* holder = ReadAlongChain(id, index, &scratch);
    FreeValue(&scratch);
    // Deleting what no object holds counts as success.
    if (!holder) return true;
    RValue* cell = holder->FindVarById(id);
    // The flag belongs to the whole variable, even when index names one element of it.
    if (!(cell->flags & RVALUE_FLAG_CONFIGURABLE)) return false;
    RValue unset;
    SetUnset(&unset);
    GCHolderScope keep(holder);
    ValueSetArrayElement(cell, &unset, holder, index);
    return true;
}
