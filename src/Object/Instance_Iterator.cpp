// Instance targets: the cursor over the instances a target names, and the list
// a with block visits.
#include "Object/Instance_Iterator.h"

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"

#include <cstring>
#include "Object/Object_Main.h"

// Turns a numeric target (a scope number, an instance id or an object index) into the instances it
// stands for, and finds, collects or writes through them. An object index is looked up in the
// object's own list first, then in the two pending lists, since an instance whose object or
// activation has just changed may not be linked under its object yet. InstanceIterator does this
// as a cursor: Init once, then Next and Advance in turn. The free functions walk the same lists
// directly, each with its own filter. The with ring is shared state and holds one collection at a
// time.
IterationRoomHooks g_IterationRoomHooks;

namespace {
CInstance* ActiveHead() { return g_IterationRoomHooks.activeHead(); }

// Pointing at itself means the ring is empty. As the ring always contains the sentinel, linking
// and unlinking need no null checks.
InstanceLink s_withSentinel = {&s_withSentinel, &s_withSentinel, nullptr};

CInstance* FromLink(InstanceLink* link)
{
    return link->inst;
}

// Used for the deactivated list, which mixes instances of different objects: with target 5, an
// instance of object 9 matches too if 9 descends from 5.
bool MatchesObject(const CInstance* inst, int32_t target)
{
    return inst->i_objindex == target || Object_IsDescendant(inst->i_object, target);
}
} // namespace

// The state selects what Next reads: -2 the active list, -1 the single object, 0 the object's own
// list, 1 ChangedObjectList, 2 ActivationChangeList, 3 the deactivated list. A target that fits no
// branch keeps state -1 with a null single, so the iteration is empty.
void InstanceIterator::Init(int32_t t, BRObjectBase* self, BRObjectBase* other, bool withDeactivated)
{
    node = nullptr;
    roomCursor = nullptr;
    deactivatedCursor = nullptr;
    definition = nullptr;
    single = nullptr;
    target = t;
    includeDeactivated = withDeactivated;
    state = -1;
    index = 0;
    if (t == vm::ScopeNumber(vm::Scope::Global)) {
        single = g_GlobalObject;
    } else if (t == vm::ScopeNumber(vm::Scope::Other)) {
        single = other;
    } else if (t == vm::ScopeNumber(vm::Scope::Self)) {
        single = self;
    } else if (t == vm::ScopeNumber(vm::Scope::All)) {
        roomCursor = ActiveHead();
        state = -2;
    } else if (vm::IsInstanceId(t)) {
        single = InstanceHash_Find(t);
    } else if (t >= 0) {
        state = 0;
        definition = Object_Data(t);
        if (definition) {
            node = definition->allInstances.head;
            // A node without an instance counts as the end of the list, as it does in Advance, so
            // an empty list goes straight to the pending ones.
            if (!node || !node->inst) state = 1;
        }
    }
}

// Does not consume the match: repeated calls give the same instance until Advance. In the pending
// lists it moves index over entries that don't match. With target 5 and changed entries of objects
// 3 and 5, index goes from 0 to 1 and stays there; Advance makes it 2, and the next call goes on
// to state 2.
BRObjectBase* InstanceIterator::Next()
{
    switch (state) {
    case -2: return roomCursor;
    case -1: return single;
    case 0: return node ? node->inst : nullptr;
    default: break;
    }
    if (state == 1) {
        for (; index < ChangedObjectList.count; ++index) {
            if (ChangedObjectList.items[index]->i_objindex == target) return ChangedObjectList.items[index];
        }
        state = 2;
        index = 0;
    }
    if (state == 2) {
        for (; index < ActivationChangeList.count; ++index) {
            if (ActivationChangeList.items[index]->i_objindex == target) return ActivationChangeList.items[index];
        }
        state = 3;
        // State 3 with a null deactivatedCursor makes every later call return null as well.
        if (!includeDeactivated) return nullptr;
        deactivatedCursor = g_IterationRoomHooks.deactivatedHead();
    }
    for (; deactivatedCursor; deactivatedCursor = deactivatedCursor->i_next) {
        if (MatchesObject(deactivatedCursor, target)) return deactivatedCursor;
    }
    return nullptr;
}

// Expects Next to have been called first, so that index or the cursor stands on the instance just
// handled. The link to the following instance is read only here, so the current one must still be
// linked at this point.
void InstanceIterator::Advance()
{
    switch (state) {
    case -2:
        if (roomCursor) roomCursor = roomCursor->i_next;
        break;
    case -1: single = nullptr; break;
    case 0:
        node = node ? node->next : nullptr;
        if (!node || !node->inst) {
            state = 1;
            index = 0;
        }
        break;
    case 1:
        if (index < ChangedObjectList.count) {
            ++index;
        } else {
            state = 2;
            index = 0;
        }
        break;
    case 2:
        if (index < ActivationChangeList.count) {
            ++index;
        } else {
            state = 3;
            index = 0;
        }
        break;
    default:
        if (deactivatedCursor) deactivatedCursor = deactivatedCursor->i_next;
        break;
    }
}

CInstance* FindFirstLiveInstance(int32_t target)
{
    if (target == vm::ScopeNumber(vm::Scope::All)) {
        for (CInstance* i = ActiveHead(); i; i = i->i_next) {
            if (i->Live()) return i;
        }
        return nullptr;
    }
    if (vm::IsInstanceId(target)) {
        CInstance* i = InstanceHash_Find(target);
        // An id is held to a weaker test than the other targets: Live() is not asked, only that
        // the instance is not destroyed.
        return i && !(i->i_flags & INSTANCE_DESTROYED) ? i : nullptr;
    }
    if (target < 0) return nullptr;
    if (const CObject* o = Object_Data(target)) {
        for (const InstanceNode* n = o->allInstances.head; n; n = n->next) {
            if (n->inst && n->inst->Live()) return n->inst;
        }
    }
    // Reached when the object's own list has no live instance; here descendants are matched
    // explicitly.
    for (const PendingInstanceList* list : {&ChangedObjectList, &ActivationChangeList}) {
        for (int32_t k = 0; k < list->count; ++k) {
            CInstance* i = list->items[k];
            if (i->Live() && (i->i_objindex == target || Object_IsDescendant(i->i_object, target))) return i;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- with list

namespace WithInstanceList {
void Clear()
{
    while (s_withSentinel.next != &s_withSentinel) s_withSentinel.next->Unlink();
}

// Unlinking first keeps an instance from being on the ring twice. With A, B on the ring, appending
// A gives B, A and returns true.
bool Append(CInstance* inst)
{
    InstanceLink* l = &inst->i_withlink;
    const bool was = l->Linked();
    if (was) l->Unlink();
    l->prev = s_withSentinel.prev;
    l->next = &s_withSentinel;
    s_withSentinel.prev->next = l;
    s_withSentinel.prev = l;
    return was;
}

int32_t Count()
{
    int32_t n = 0;
    for (InstanceLink* l = s_withSentinel.next; l != &s_withSentinel; l = l->next) ++n;
    return n;
}

CInstance* First() { return s_withSentinel.next == &s_withSentinel ? nullptr : FromLink(s_withSentinel.next); }

// inst must be on the ring; read the next one before unlinking it.
CInstance* NextOf(CInstance* inst)
{
    InstanceLink* l = inst->i_withlink.next;
    return l == &s_withSentinel ? nullptr : FromLink(l);
}
} // namespace WithInstanceList

int32_t CollectWithInstances(int32_t target, BRObjectBase** out, int32_t capacity)
{
    int32_t n = 0;
    auto put = [&](CInstance* i) {
        // n grows past capacity on purpose: with capacity 2 and three live instances, two are
        // written and 3 is returned. A caller must limit its reads of out to capacity.
        if (n < capacity) out[n] = i;
        ++n;
    };
    if (target == vm::ScopeNumber(vm::Scope::All)) {
        for (CInstance* i = ActiveHead(); i; i = i->i_next) {
            if (i->Live()) put(i);
        }
        return n;
    }
    if (vm::IsInstanceId(target)) {
        CInstance* i = InstanceHash_Find(target);
        if (i && i->Live()) put(i);
        return n;
    }
    if (target < 0) return 0;
    const CObject* o = Object_Data(target);
    WithInstanceList::Clear();
    if (o) {
        for (const InstanceNode* node = o->allInstances.head; node; node = node->next) {
            // An instance found again in a pending list below moves to the tail, so it is
            // collected once, at its last position.
            if (node->inst && node->inst->Live()) WithInstanceList::Append(node->inst);
        }
    }
    for (const PendingInstanceList* list : {&ChangedObjectList, &ActivationChangeList}) {
        for (int32_t k = 0; k < list->count; ++k) {
            CInstance* i = list->items[k];
            if (i->Live() && i->i_objindex == target) WithInstanceList::Append(i);
        }
    }
    for (CInstance* i = WithInstanceList::First(); i; i = WithInstanceList::NextOf(i)) put(i);
    // Leaves no i_withlink tied to the shared ring after the result has been copied out.
    WithInstanceList::Clear();
    return n;
}

BRObjectBase* Variable_SoleTarget(int32_t target)
{
    if (vm::IsInstanceId(target)) {
        CInstance* i = InstanceHash_Find(target);
        return i && !(i->i_flags & INSTANCE_DESTROYED) ? i : nullptr;
    }
    if (target < 0) return nullptr;
    const CObject* o = Object_Data(target);
    if (!o) return nullptr;
    CInstance* sole = nullptr;
    for (const InstanceNode* n = o->allInstances.head; n; n = n->next) {
        if (!n->inst || !n->inst->Live()) continue;
        // A second live instance settles it: there is no sole target.
        if (sole) return nullptr;
        sole = n->inst;
    }
    if (!sole) return nullptr;
    // One live pending match is enough to give null, even if it is the instance already found.
    for (const PendingInstanceList* list : {&ChangedObjectList, &ActivationChangeList}) {
        for (int32_t k = 0; k < list->count; ++k) {
            CInstance* i = list->items[k];
            if (i->Live() && (i->i_objindex == target || Object_IsDescendant(i->i_object, target))) return nullptr;
        }
    }
    return sole;
}

bool Variable_VisitTarget(int32_t target, bool (*write)(BRObjectBase* instance, void* context), void* context)
{
    bool result = false;
    if (target == vm::ScopeNumber(vm::Scope::All)) {
        bool any = false;
        for (CInstance* i = ActiveHead(); i; i = i->i_next) {
            if (!i->Live()) continue;
            any = true;
            result = write(i, context);
        }
        if (!any) RaiseError("Unable to find any instance for object index '%d'", target);
        return result;
    }
    if (vm::IsInstanceId(target)) {
        CInstance* i = InstanceHash_Find(target);
        if (!i) {
            RaiseError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        return (i->i_flags & INSTANCE_DESTROYED) ? false : write(i, context);
    }
    if (target < 0) return false;
    const CObject* o = Object_Data(target);
    bool wrote = false;
    bool pendingMatch = false;
    if (o) {
        for (const InstanceNode* n = o->allInstances.head; n;) {
            // The successor is taken before the write, since the callback may unlink the current
            // node.
            const InstanceNode* next = n->next;
            if (n->inst && n->inst->Live()) {
                result = write(n->inst, context);
                wrote = true;
            }
            n = next;
        }
    }
    for (const PendingInstanceList* list : {&ChangedObjectList, &ActivationChangeList}) {
        for (int32_t k = 0; k < list->count; ++k) {
            CInstance* i = list->items[k];
            if (i->i_objindex != target && !Object_IsDescendant(i->i_object, target)) continue;
            // Noted before the Live() test: a pending match that is not live gets no write, but
            // still prevents the error below.
            pendingMatch = true;
            if (i->Live()) result = write(i, context);
        }
    }
    if (!wrote && !pendingMatch) {
        RaiseError("Unable to find any instance for object index '%d' name '%s'", target,
                   o && o->name ? o->name : "(null)");
    }
    return result;
}

// Looks only at the first object the iterator gives. An instance without an object, or an object
// without a class name, ends up as not found. notFound may be null and is never reset to false, so
// the caller must initialise it.
const char* Variable_GetTypeName(BRObjectBase* self, BRObjectBase* other, int32_t target, bool* notFound)
{
    InstanceIterator it;
    it.Init(target, self, other, false);
    BRObjectBase* o = it.Next();
    const char* name = nullptr;
    if (o) {
        switch (o->m_objectKind) {
        case OBJECT_KIND_FUNCTION: name = "function"; break;
        case OBJECT_KIND_ACCESSOR: name = "accessor"; break;
        case OBJECT_KIND_INSTANCE: {
            const CInstance* i = static_cast<const CInstance*>(o);
            name = i->i_object ? i->i_object->name : nullptr;
            break;
        }
        default:
            name = o->m_className;
            // Skips the 11 characters of the prefix, so "qvl_Script_Foo" gives "Foo". The result
            // points into the class name and is not a copy.
            if (name && strncmp(name, "qvl_Script_", 11) == 0) {
                name += 11;
            } else if (name && strncmp(name, "___struct___", 12) == 0) {
                name = "struct";
            }
            break;
        }
    }
    if (!name) {
        if (notFound) *notFound = true;
        return "<unknown_object>";
    }
    return name;
}
