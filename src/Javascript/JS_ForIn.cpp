// for-in iteration of script-object mode.
#include "Javascript/JS_ForIn.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_String.h"
#include "Platform/MemoryManager.h"

namespace {
// Whether the object keeps elements in its elements cell ("Array" and
// "Arguments" objects); plain objects have no slot array to mark it.
bool HasElements(BRObjectBase* o)
{
    // FindVar below looks in the member map, so an object without one is ruled out first, as is
    // one with no class name, which strcmp could not take.
    if (!o->m_vars || !o->m_className) return false;
    if (strcmp(o->m_className, "Array") != 0 && strcmp(o->m_className, "Arguments") != 0) return false;
    const RValue* e = o->FindVar(kElementsCellId);
    return e && e->Kind() == VALUE_OBJECT && e->pObj;
}
} // namespace

// A null holder marks the iterator the loop started on; iterators for prototypes get that first
// object as holder, which turns on the shadowing test in AdvanceOwn.
ForInIterator* ForInIterator_New(BRObjectBase* object, uint32_t mask, BRObjectBase* holder)
{
    // This runs before m_vars is read, so the starting state is chosen from the map as the call
    // leaves it.
    JS_StringMaterializeIndices(object);
    auto* it = static_cast<ForInIterator*>(MemoryManager::Alloc(sizeof(ForInIterator), __FILE__, __LINE__, true));
    it->object = object;
    // Without a member map there is nothing to walk, since the elements cell is found through the
    // map too, so the iterator starts out done.
    it->state = object->m_vars ? 0 : 2;
    it->index = 0;
    it->attributeMask = mask;
    it->walkPrototypes = true;
    it->includeInternal = false;
    it->holder = holder;
    it->child = nullptr;
    it->rootsObject = false;
    return it;
}

// Frees the iterator and the prototype iterators below it; null does nothing. The child is read
// before its parent's memory goes.
void ForInIterator_Free(ForInIterator* it)
{
    while (it) {
        ForInIterator* c = it->child;
        if (it->rootsObject) RemoveFromObjectContainer(it->object);
        MemoryManager::Free(it);
        it = c;
    }
}

// Every call scans the map again from entry 0 for the member at index. A true result may come with
// an empty name and an unset cell when the step found nothing; callers must skip those and call
// again.
bool ForInIterator_Next(ForInIterator* it, const char** name, RValue* cell, char* buffer)
{
    *name = "";
    SetUnset(cell);
    BRObjectBase* o = it->object;
    if (it->state == 0) {
        IntHashMap* map = o->m_vars;
        const int32_t n = map ? map->count : 0;
        int32_t seen = 0;
        bool found = false;
        if (map) {
            for (int32_t i = 0; i < map->capacity && !found; ++i) {
                if (map->entries[i].hash == 0) continue;
                // With used entries at 0, 3 and 5 and index 1, seen is 0 at entry 0 and 1 at entry
                // 3, so entry 3 is taken.
                if (seen++ == it->index) {
                    *name = VariableName(map->entries[i].key);
                    if (map->entries[i].value) *cell = *map->entries[i].value;
                    found = true;
                }
            }
        }
        // The count is read afresh on each call. With two members, index goes from 0 to 1 and
        // stays in this state, then to 2, which moves on to the elements or to done. An empty map
        // costs one nameless step.
        if (++it->index >= n) {
            it->state = HasElements(o) ? 1 : 2;
            it->index = 0;
        }
        return true;
    }
    if (it->state == 1) {
        // The elements cell is looked up anew at each step, because the loop's body may have
        // replaced or dropped it.
        const RValue* e = HasElements(o) ? o->FindVar(kElementsCellId) : nullptr;
        // The loop's body may have shortened the array since the last step.
        if (e && e->Kind() == VALUE_OBJECT && e->pObj && uint32_t(it->index) < e->pObj->m_slotCount &&
            e->pObj->m_slots) {
            BRObjectBase* elements = e->pObj;
            // The next element overwrites this text, so the caller must be finished with name
            // before it calls again.
            snprintf(buffer, 32, "%d", it->index);
            *name = buffer;
            *cell = elements->m_slots[it->index];
            if (uint32_t(++it->index) >= elements->m_slotCount) it->state = 2;
        } else {
            // Ends the walk with an empty name and an unset cell, which AdvanceOwn passes over
            // before it sees the done state.
            it->state = 2;
        }
        return true;
    }
    return false;
}

namespace {
// Compares kind and payload bits, not meaning: a real 1 and an int32 1 differ, and flags are
// ignored.
bool SameRaw(const RValue& a, const RValue& b) { return a.Kind() == b.Kind() && a.v64 == b.v64; }

// The next enumerable name among the iterator's own members and elements.
bool AdvanceOwn(ForInIterator* it, const char** name, char* buffer)
{
    while (it->state != 2) {
        RValue cell;
        const char* n = nullptr;
        if (!ForInIterator_Next(it, &n, &cell, buffer)) break;
        if (!n) continue;
        if (!it->includeInternal && strlen(n) >= 3 && n[0] == '[' && n[1] == '[') continue;
        // The unset test also drops the steps that found no entry.
        if (cell.Kind() == VALUE_UNSET || (cell.flags & it->attributeMask) == 0) continue;
        if (it->holder) {
            RValue fromHolder;
            RValue fromOwn;
            GetPropertyByName(it->holder, &fromHolder, n);
            GetPropertyByName(it->object, &fromOwn, n);
            // A prototype's name is passed over when the first object gives another value for it,
            // which means that something nearer in the chain hides it.
            if (!SameRaw(fromHolder, fromOwn)) continue;
        }
        *name = n;
        return true;
    }
    return false;
}
} // namespace

// Each call starts again at the first iterator; those already done fail at once, so the walk picks
// up at the deepest unfinished one.
bool ForInIterator_Advance(ForInIterator* it, const char** name, char* buffer)
{
    // Each prototype's iterator hangs below the one before, the last the one
    // walking: a loop down them, so that a chain of any length takes no
    // native frame per link. The whole chain is let go once it is done.
    for (ForInIterator* at = it;; at = at->child) {
        if (AdvanceOwn(at, name, buffer)) return true;
        if (!at->walkPrototypes) break;
        if (!at->child) {
            BRObjectBase* proto = at->object->m_prototype;
            if (!proto) break;
            // For a chain a, b, c the iterators of b and c both get a as holder: b's from a's
            // object, c's handed down from b's.
            at->child = ForInIterator_New(proto, at->attributeMask, at->holder ? at->holder : at->object);
        }
    }
    // The first iterator itself stays, for its owner to release with ForInIterator_Free.
    ForInIterator_Free(it->child);
    it->child = nullptr;
    return false;
}

ForInIterator* JS_ForInIteratorOf(const RValue* value)
{
    const uint32_t k = value->Kind();
    if (k == VALUE_UNDEFINED || k == VALUE_NULL || k == VALUE_UNSET) return nullptr;
    RValue object;
    SetUndefined(&object);
    if (F_JS_ToObject(&object, value) != JS_OK || object.Kind() != VALUE_OBJECT)
        JS_ThrowTypeError("Cannot convert argument of for-in loop to an object");
    if (!object.pObj) return nullptr;
    ForInIterator* it = ForInIterator_New(object.pObj, RVALUE_FLAG_ENUMERABLE, nullptr);
    // k is the kind before conversion. A wrapper made for a primitive is referred to by the
    // iterator alone, so it is rooted here, and rootsObject tells ForInIterator_Free to take it
    // out again.
    if (k != VALUE_OBJECT) {
        AddToObjectContainer(object.pObj);
        it->rootsObject = true;
    }
    return it;
}
