// Object definitions: the OBJT reader, the table by index, parents and their
// inherited events, and each definition's lists of live instances.
#include "Object/Object_Main.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"
#include "Code/Variable_Target.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Object/Object_Passes.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Package.h"
#include "Support/Linux/Timing.h"

// Turns the package's object records into a table of definitions that the rest of the runner reads
// through g_ObjectTable. OBJT_Load frees the old table, reads the records and then links them:
// parents first, then inherited events, then collision expansion, then the direct dispatch arrays,
// each step relying on the one before. Event maps share CEvent pointers between an object and its
// descendants, so an event's owner index decides who may drop or free it. Deleted objects and
// cleared code units are parked until Object_FreeAll, because running code or live instances may
// still point at them. Run-time edits raise g_ObjectEventsEpoch so that cached events and lists
// are taken again.
std::vector<CObject*> g_ObjectTable;

namespace {
// An alias, not a copy: changes made here are what Object_Data sees through g_ObjectTable.
std::vector<CObject*>& s_objects = g_ObjectTable;
std::vector<CObject*> s_deleted;  // out of the table, freed with the table
std::vector<CCode*> s_retiredCode;  // of cleared events, freed with the table
// The next free index as well as the slot count. Deleting an object leaves a hole and does not
// lower it, so an index is not reused until the table is freed.
int32_t s_objectCount = 0;
int32_t s_internalIndex = -1;
uint32_t s_spriteMarker = 0;

// Null and empty text both give null, so an object without a name has a null name. The caller owns
// the copy; CObject's destructor frees it.
char* CopyText(const char* text)
{
    if (!text || !*text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, text, n);
    return copy;
}

// Takes ownership of o and files it under its own index, growing the table with null slots and
// deleting a definition already there.
void Store(CObject* o)
{
    if (static_cast<size_t>(o->index) >= s_objects.size()) s_objects.resize(static_cast<size_t>(o->index) + 1, nullptr);
    delete s_objects[static_cast<size_t>(o->index)];
    s_objects[static_cast<size_t>(o->index)] = o;
}

// The record has a fixed part of 0x20 bytes, then a physics block from bytecode version 6 on, then
// the event lists. Since the physics block varies in length, the position of the event lists is
// carried in at.
void LoadRecord(PackageView& view, CObject* o, uint32_t rec)
{
    view.Check(rec, 0x20, "object record");
    const uint32_t nameOffset = view.U32(rec);
    o->name = CopyText(nameOffset ? view.Text(nameOffset) : nullptr);
    uint32_t sprite = view.U32(rec + 0x04);
    // The top bit is a marker only when the three bits below it are clear. So 0x80000005 sets the
    // marker and gives sprite 5, while 0xFFFFFFFF is kept whole and becomes -1, no sprite.
    if ((sprite & 0x70000000u) == 0) {
        s_spriteMarker |= sprite & 0x80000000u;
        sprite &= 0x7FFFFFFFu;
    }
    o->sprite = static_cast<int32_t>(sprite);
    o->flags = 0;
    if (view.U32(rec + 0x08)) o->flags |= OBJECT_FLAG_VISIBLE;
    if (view.U32(rec + 0x0C)) o->flags |= OBJECT_FLAG_SOLID;
    o->depth = view.I32(rec + 0x10);
    if (view.U32(rec + 0x14)) o->flags |= OBJECT_FLAG_PERSISTENT;
    o->parentIndex = view.I32(rec + 0x18);
    o->mask = view.I32(rec + 0x1C);
    // Kept in 64 bits so that adding a large point count cannot wrap round before the range checks
    // see it.
    uint64_t at = rec + 0x20ull;
    const int32_t version = g_Package.bytecodeVersion;
    if (version >= 6) {
        // The block ends at 0x44 before version 9. From version 9 three more words follow,
        // friction, awake and kinematic, which moves the points to 0x50; older records get fixed
        // values for them.
        view.Check(rec, version >= 9 ? 0x50 : 0x44, "object physics block");
        o->usesPhysics = view.U32(rec + 0x20) != 0;
        o->sensor = view.U32(rec + 0x24) != 0;
        o->shape = view.I32(rec + 0x28);
        o->density = view.F32(rec + 0x2C);
        o->restitution = view.F32(rec + 0x30);
        o->collisionGroup = view.I32(rec + 0x34);
        o->linearDamping = view.F32(rec + 0x38);
        o->angularDamping = view.F32(rec + 0x3C);
        const uint32_t points = view.U32(rec + 0x40);
        if (version >= 9) {
            o->friction = view.F32(rec + 0x44);
            o->awake = view.U32(rec + 0x48) != 0;
            o->kinematic = view.U32(rec + 0x4C) != 0;
            at = rec + 0x50ull;
        } else {
            o->friction = 0.2f;
            o->awake = true;
            o->kinematic = false;
            at = rec + 0x44ull;
        }
        // The count comes from the package, so it is checked before it sizes the allocation and
        // the copy. Each point takes 8 bytes: 3 points copy 24 bytes and move the event lists on
        // by 24.
        view.CheckArray(at, points, 8, "physics points");
        o->pointCount = static_cast<int32_t>(points);
        if (points) {
            o->physicsPoints = static_cast<float*>(BR_ALLOC(8ull * points));
            memcpy(o->physicsPoints, view.Ptr(at, 8ull * points), 8ull * points);
        }
        at += 8ull * points;
    }
    // Event lists: one per event type, each a list of event records.
    const uint32_t types = view.U32(at);
    view.CheckArray(at + 4, types, 4, "event type lists");
    for (uint32_t t = 0; t < types; ++t) {
        const uint32_t list = view.U32(at + 4 + 4ull * t);
        const uint32_t m = view.U32(list);
        view.CheckArray(list + 4ull, m, 4, "event list");
        for (uint32_t e = 0; e < m; ++e) {
            const uint32_t ev = view.U32(list + 4 + 4ull * e);
            const int32_t subtype = view.I32(ev);
            const int32_t codeIndex = EventRecordCodeIndex(view, ev);
            const uint64_t key = EventKey(static_cast<EventType>(t), subtype);
            auto it = o->events.find(key);
            // A repeated subtype replaces the earlier binding. Deleting it is possible here
            // because events are not shared with descendants until Object_LinkDefinitions runs.
            if (it != o->events.end()) delete it->second;
            CEvent* event = new CEvent();
            event->owner = o->index;
            event->LoadCode(codeIndex);
            o->events[key] = event;
        }
    }
}

// Collision events naming a parent object also apply to its descendants
// for which no nearer event exists.
void ExpandCollisions(CObject* o)
{
    // The flag is set before the recursion and makes each object expand once, whatever order the
    // table is walked in. The parent goes first, so its expanded entries are complete when they
    // are copied at the end.
    if (o->flags & OBJECT_FLAG_COLLISIONS_EXPANDED) return;
    o->flags |= OBJECT_FLAG_COLLISIONS_EXPANDED;
    if (o->parent) ExpandCollisions(o->parent);
    // The sources are gathered first because the loop below inserts into the same map, and an
    // insertion can rehash it and invalidate the iterators.
    std::vector<std::pair<int32_t, CEvent*>> collected;
    for (auto& [key, ev] : o->events) {
        if (EventKeyType(key) != EventType::Collision) continue;
        const int32_t target = static_cast<int32_t>(static_cast<uint32_t>(key));
        const CObject* t = Object_Data(target);
        if (t && !t->children.empty()) collected.push_back({target, ev});
    }
    for (auto& [target, ev] : collected) {
        std::vector<const CObject*> pending{Object_Data(target)};
        size_t guard = 0;
        while (!pending.empty() && guard++ < s_objects.size() * 2 + 8) {
            const CObject* p = pending.back();
            pending.pop_back();
            for (auto& [childIndex, child] : p->children) {
                const uint64_t key = EventKey(EventType::Collision, childIndex);
                // An existing entry is nearer and wins, and its subtree is left to that entry's
                // own walk. With P the parent of A and B, and events for P and A, B takes P's
                // event, while A's children take A's.
                if (o->events.count(key)) continue;
                o->events[key] = ev;
                pending.push_back(child);
            }
        }
    }
    if (o->parent) {
        for (auto& [key, ev] : o->parent->events) {
            if (EventKeyType(key) == EventType::Collision && !o->events.count(key)) o->events[key] = ev;
        }
    }
}
} // namespace

// ---------------------------------------------------------------- events and lists

CEvent::~CEvent() { delete code; }

// Only the first action counts: its offset is at byte 8 of the record, and the code index is 32
// bytes into the action.
int32_t EventRecordCodeIndex(const PackageView& view, uint32_t record)
{
    const uint32_t actions = view.U32(record + 4ull);
    if (actions == 0) return -1;
    view.CheckArray(record + 8ull, actions, 4, "action list");
    return view.I32(view.U32(record + 8ull) + 32ull);
}

// Replaces the code unit held so far. With a negative index or a package without code the event
// stays bound but has no code.
void CEvent::LoadCode(int32_t codeIndex)
{
    delete code;
    code = nullptr;
    if (g_Package.hasCode && codeIndex >= 0) code = new CCode(static_cast<uint32_t>(codeIndex), 0);
}

namespace {
// The instance's own node goes back to it; any other to the heap.
void ReleaseNode(InstanceNode* n)
{
    // Compares addresses to tell the embedded node from an allocated one, so n->inst must still
    // name the instance. Nulling inst marks the embedded node as free for the next Append.
    if (n == &n->inst->i_ownnode) {
        n->inst = nullptr;
    } else {
        MemoryManager::Free(n);
    }
}
} // namespace

void InstanceList::Append(CInstance* inst, InstanceNode* own)
{
    InstanceNode* n = own && !own->inst ? own : static_cast<InstanceNode*>(BR_ALLOC(sizeof(InstanceNode)));
    n->inst = inst;
    n->next = nullptr;
    n->prev = tail;
    if (tail) tail->next = n; else head = n;
    tail = n;
    ++count;
    // try_emplace keeps an existing entry, so first stays on the earliest node while nodes counts
    // them all. Appending an instance twice gives one entry with nodes at 2.
    auto [it, added] = m_index.try_emplace(inst, Entry{n, 0});
    ++it->second.nodes;
}

bool InstanceList::Remove(CInstance* inst)
{
    auto it = m_index.find(inst);
    if (it == m_index.end()) return false;
    InstanceNode* n = it->second.first;
    // With more nodes left, the next one lies further towards the tail, because Append adds only
    // there; the count guarantees that the search finds it. An instance with a single node needs
    // no walk.
    if (--it->second.nodes == 0) {
        m_index.erase(it);
    } else {
        InstanceNode* next = n->next;
        while (next->inst != inst) next = next->next;
        it->second.first = next;
    }
    if (n->prev) n->prev->next = n->next; else head = n->next;
    if (n->next) n->next->prev = n->prev; else tail = n->prev;
    // Released last, since the relinking above still reads its next and prev.
    ReleaseNode(n);
    --count;
    return true;
}

void InstanceList::Clear()
{
    for (InstanceNode* n = head; n;) {
        // Read before the release, which may free the node.
        InstanceNode* next = n->next;
        ReleaseNode(n);
        n = next;
    }
    head = tail = nullptr;
    count = 0;
    m_index.clear();
}

namespace {
// Objects alive now: instances the collector frees after their objects went
// (room teardown, game restart) must not reach back into them.
std::unordered_set<const CObject*>& LiveObjects()
{
    // Allocated once and not destroyed, so objects that go during static destruction can still
    // remove themselves.
    static auto* live = new std::unordered_set<const CObject*>;
    return *live;
}
} // namespace

// Looks the pointer up by value without following it, so it may be asked about an object that is
// already freed.
bool Object_IsLive(const CObject* object) { return object && LiveObjects().count(object) != 0; }

CObject::CObject(int32_t i) : index(i) { LiveObjects().insert(this); }

namespace {
// The number of objects whose direct table holds a normal draw event. RebuildDirectEvents and the
// destructor keep it in step, so any other change to that cell would upset it.
int32_t s_drawEventObjects = 0;
} // namespace

int32_t Object_DrawEventCount() { return s_drawEventObjects; }

// Events are not freed here because descendants may share them; Object_FreeAll does that. It frees
// them before the objects, so the draw cell is only tested against null and not followed.
CObject::~CObject()
{
    if (direct[EventTypeNumber(EventType::Draw)][kDrawNormal]) --s_drawEventObjects;
    LiveObjects().erase(this);
    MemoryManager::Free(name);
    MemoryManager::Free(physicsPoints);
    ownInstances.Clear();
    allInstances.Clear();
}

uint64_t g_ObjectEventsEpoch = 0;

// Must follow every change to the keys or pointers in the events map, or FindEvent keeps answering
// from the old table.
void CObject::RebuildDirectEvents()
{
    ++g_ObjectEventsEpoch;
    CEvent* const* draw = &direct[EventTypeNumber(EventType::Draw)][kDrawNormal];
    const bool drew = *draw != nullptr;
    for (auto& row : direct) {
        for (CEvent*& e : row) e = nullptr;
    }
    for (auto& [key, ev] : events) {
        const uint32_t type = static_cast<uint32_t>(key >> 32);
        const uint32_t subtype = static_cast<uint32_t>(key);
        // Both halves of the key are compared as unsigned, so a negative subtype becomes a huge
        // number and stays in the map only.
        if (type < kEventTypeCount && subtype < kDirectSubtypes) direct[type][subtype] = ev;
    }
    // Adds 1 when the object gained a draw event, takes 1 off when it lost one, and adds 0
    // otherwise.
    s_drawEventObjects += int32_t(*draw != nullptr) - int32_t(drew);
}

CEvent* CObject::FindEventInMap(EventType type, int32_t subtype) const
{
    auto it = events.find(EventKey(type, subtype));
    return it == events.end() ? nullptr : it->second;
}

// Only the own list uses the instance's embedded node; the other lists allocate theirs. An object
// with a parent and a grandparent takes one embedded node and three allocated ones. The guard
// bounds the walk should the chain loop.
void CObject::AddInstance(CInstance* inst)
{
    ownInstances.Append(inst, &inst->i_ownnode);
    size_t guard = 0;
    for (CObject* o = this; o && guard++ <= s_objects.size(); o = o->parent) o->allInstances.Append(inst);
}

void CObject::RemoveInstance(CInstance* inst)
{
    ownInstances.Remove(inst);
    size_t guard = 0;
    for (CObject* o = this; o && guard++ <= s_objects.size(); o = o->parent) o->allInstances.Remove(inst);
}

void CObject::RemoveInheritedEvents()
{
    for (auto it = events.begin(); it != events.end();) {
        if (it->second->owner != index) it = events.erase(it); else ++it;
    }
    RebuildDirectEvents();
}

// ---------------------------------------------------------------- table

bool Object_SpriteMarkerSeen() { return s_spriteMarker != 0; }

bool Object_Exists(int32_t index) { return Object_Data(index) != nullptr; }

const char* Object_GetName(int32_t index)
{
    const CObject* o = Object_Data(index);
    return o && o->name ? o->name : "<undefined>";
}

// A linear search by exact, case-sensitive name. It skips empty slots and nameless objects and
// returns the lowest index that matches.
int32_t Object_Find(const char* name)
{
    if (!name) return -1;
    for (CObject* o : s_objects) {
        if (o && o->name && strcmp(o->name, name) == 0) return o->index;
    }
    return -1;
}

bool Object_IsDescendant(const CObject* definition, int32_t index)
{
    size_t guard = 0;
    // The walk starts at the parent, so an object is not its own descendant.
    for (const CObject* p = definition ? definition->parent : nullptr; p && guard++ <= s_objects.size(); p = p->parent) {
        if (p->index == index) return true;
    }
    return false;
}

int32_t Object_Count() { return s_objectCount; }
int32_t Object_InternalIndex() { return s_internalIndex; }

int32_t Object_Add(const char* name)
{
    CObject* o = new CObject(s_objectCount);
    o->name = CopyText(name);
    Store(o);
    return s_objectCount++;
}

namespace {
// Walks from the nearest ancestor outwards and fills only missing keys, so own events beat
// inherited ones and a near ancestor beats a far one.
void InheritChainEvents(CObject* o)
{
    size_t guard = 0;
    for (CObject* p = o->parent; p && guard++ <= s_objects.size(); p = p->parent) {
        for (auto& [key, ev] : p->events) {
            if (!o->events.count(key)) o->events[key] = ev;
        }
    }
    o->RebuildDirectEvents();
}

void Unlink(CObject* o)
{
    if (o->parent) o->parent->children.erase(o->index);
    o->parent = nullptr;
    o->parentIndex = -1;
}
} // namespace

bool Object_Delete(int32_t index)
{
    CObject* gone = Object_Data(index);
    if (!gone) return false;
    // Emptied first, so the loop below passes over the object and its own event map stays whole;
    // Object_FreeAll finds the events to free through that map.
    s_objects[static_cast<size_t>(index)] = nullptr;
    Unlink(gone);
    for (CObject* o : s_objects) {
        if (!o) continue;
        if (o->parent == gone) o->parent = nullptr, o->parentIndex = -1;
        bool changed = false;
        for (auto it = o->events.begin(); it != o->events.end();) {
            if (it->second->owner == index) it = o->events.erase(it), changed = true; else ++it;
        }
        if (changed) o->RebuildDirectEvents();
    }
    gone->children.clear();
    s_deleted.push_back(gone);
    Object_RebuildEventLists();
    return true;
}

void Object_SetParent(int32_t index, int32_t parent)
{
    CObject* o = Object_Data(index);
    if (!o || index == parent) return;
    // Old inherited entries must go before the new chain is read, because InheritChainEvents does
    // not replace keys that are present.
    o->RemoveInheritedEvents();
    if (parent < 0) {
        Unlink(o);
    } else {
        CObject* p = Object_Data(parent);
        if (!p) {
            RaiseError("Setting a non-existing parent.");
            return;
        }
        // Asks whether the object is already above its new parent. If A is the parent of B, making
        // B the parent of A finds A in B's chain and raises.
        if (Object_IsDescendant(p, index)) {
            RaiseError("Creating a cycle in the parent relation.");
            return;
        }
        // Unlink also resets the parent index, so the new link is written after it.
        Unlink(o);
        o->parent = p;
        o->parentIndex = parent;
        p->children[index] = o;
    }
    InheritChainEvents(o);
    Object_RebuildEventLists();
    // An inherited animation end event may now have a script to run.
    NotePrepWake();
}

bool Object_ClearEvent(int32_t index, int32_t type, int32_t subtype)
{
    CObject* o = Object_Data(index);
    if (!o) return false;
    auto it = o->events.find(EventKey(static_cast<EventType>(type), subtype));
    // An inherited binding is refused, as emptying it would silence the ancestor too.
    if (it == o->events.end() || it->second->owner != index) return false;
    // Descendants share the binding and the code may be running now: the
    // binding stays in place without code, and the unit is kept until the table goes.
    if (it->second->code) s_retiredCode.push_back(it->second->code);
    it->second->code = nullptr;
    // The pointers in the direct tables do not change, so no rebuild is needed, but callers that
    // cached the event must look again.
    ++g_ObjectEventsEpoch;
    return true;
}

void Object_LinkDefinitions()
{
    const size_t n = s_objects.size();
    for (CObject* o : s_objects) {
        // A parent index in the instance id range, or one whose slot is empty, leaves the object
        // without a parent link.
        if (!o || o->parentIndex < 0 || vm::IsInstanceId(o->parentIndex)) continue;
        CObject* p = Object_Data(o->parentIndex);
        if (!p) continue;
        o->parent = p;
        p->children[o->index] = o;
    }
    // A parent chain longer than the table is a cycle: a broken package.
    for (CObject* o : s_objects) {
        if (!o) continue;
        size_t steps = 0;
        for (CObject* p = o->parent; p; p = p->parent) {
            // Among n objects a chain without a loop has at most n - 1 ancestors, so step n + 1
            // proves a repeat.
            if (++steps > n) {
                // All links are cut before the error is thrown, so no later walk can run round the
                // loop.
                for (CObject* c : s_objects) {
                    if (c) c->parent = nullptr, c->children.clear();
                }
                ThrowPackageError("chunk OBJT: object %d (%s) has a parent cycle", o->index, Object_GetName(o->index));
            }
        }
    }
    for (CObject* o : s_objects) {
        if (!o) continue;
        // Nearest first, so the closest definition of an event wins. An ancestor that has already
        // been merged offers the same pointers, so table order does not affect the result.
        for (CObject* p = o->parent; p; p = p->parent) {
            for (auto& [key, ev] : p->events) {
                if (!o->events.count(key)) o->events[key] = ev;
            }
        }
    }
    // Needs the children maps and inherited events of all objects, hence a separate pass; the
    // direct tables come last, once the maps are final.
    for (CObject* o : s_objects) {
        if (o) ExpandCollisions(o);
    }
    for (CObject* o : s_objects) {
        if (o) o->RebuildDirectEvents();
    }
}

bool OBJT_Load(PackageView& view, uint32_t offset, uint32_t length)
{
    Object_FreeAll();
    const int64_t start = Timing_Time();
    const uint32_t n = view.U32(offset);
    // Each object needs a 4-byte offset after the 4-byte count, so a chunk of 44 bytes can hold at
    // most 10.
    if (n > (length - 4) / 4) ThrowPackageError("chunk OBJT: count %u is larger than the chunk", n);
    s_objectCount = static_cast<int32_t>(n);
    s_objects.assign(n, nullptr);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // A zero offset leaves the slot null but keeps its index, so later objects are not
        // renumbered.
        if (rec == 0) continue;
        CObject* o = new CObject(static_cast<int32_t>(i));
        // Filed before it is read, so the table already owns the object if reading throws.
        s_objects[i] = o;
        LoadRecord(view, o, rec);
    }
    Object_LinkDefinitions();
    // The time covers reading the records and all of the linking, not the collision expansion
    // alone.
    g_LogConsole.Output("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_Time() - start));
    char internal[64];
    snprintf(internal, sizeof internal, "__BRInternalObject__%d", s_objectCount);
    // Added after linking, so it has no parent or events. With 10 package objects it gets index 10
    // and the count becomes 11.
    s_internalIndex = Object_Add(internal);
    return true;
}

namespace {
// The object part of variable messages. An object index that has no instance
// to describe names its definition, as writes through it do.
const char* VariableTargetName(BRObjectBase* self, BRObjectBase* other, int32_t target)
{
    bool notFound = false;
    const char* name = Variable_GetTypeName(self, other, target, &notFound);
    // Only the object index range is retried; negative targets and instance ids keep the name from
    // the first lookup.
    if (notFound && target >= 0 && target < vm::kInstanceIdBase) {
        if (const CObject* o = Object_Data(target); o && o->name) return o->name;
    }
    return name;
}
} // namespace

void Object_InstallServices()
{
    RegisterChunkReader("OBJT", OBJT_Load);
    g_VariableTargetVisitor = Variable_VisitTarget;
    g_VariableSoleTarget = Variable_SoleTarget;
    g_VMHooks.typeName = VariableTargetName;
    // The hooks read the globals when they are called, so a report names the event running at that
    // moment.
    g_ErrorReportHooks.eventType = [] { return CurrentEventType; };
    g_ErrorReportHooks.eventNumber = [] { return CurrentEventNumber; };
    g_ErrorReportHooks.eventName = GetEventName;
    g_ErrorReportHooks.eventObjectName = [] { return Object_GetName(CurrentEventObject); };
    g_AsyncRequestHooks.deliverEvent = DoAsyncEvent;
}

bool Object_Prepare()
{
    g_LoaderConsole.Output("Preparing %d objects:\n", s_objectCount);
    return true;
}

// Empties the lists but keeps the definitions. Embedded nodes go back to their instances, so the
// instances must still exist here.
void Object_ClearInstanceLists()
{
    for (CObject* o : s_objects) {
        if (!o) continue;
        o->ownInstances.Clear();
        o->allInstances.Clear();
    }
}

// Safe to call on an empty table, as OBJT_Load does on a first load. Owned events are gathered
// from every map before any is freed, because the test reads ev->owner through pointers that
// several maps share.
void Object_FreeAll()
{
    ++g_ObjectEventsEpoch;
    Event_FreeSharedLocals();
    // Maps share events with their descendants: gather the owned ones first.
    std::unordered_set<CEvent*> owned;
    for (CObject* o : s_objects) {
        if (!o) continue;
        for (auto& [key, ev] : o->events) {
            if (ev->owner == o->index) owned.insert(ev);
        }
    }
    // Object_Delete took these events out of the maps of objects in the table, so the deleted
    // object's own map is where they are found.
    for (CObject* o : s_deleted) {
        for (auto& [key, ev] : o->events) {
            if (ev->owner == o->index) owned.insert(ev);
        }
        delete o;
    }
    s_deleted.clear();
    // Object_ClearEvent nulled the code pointer of these events, so deleting the events below does
    // not free the units a second time.
    for (CCode* c : s_retiredCode) delete c;
    s_retiredCode.clear();
    for (CEvent* ev : owned) delete ev;
    for (CObject*& o : s_objects) {
        delete o;
        o = nullptr;
    }
    s_objects.clear();
    s_objectCount = 0;
    s_internalIndex = -1;
}
