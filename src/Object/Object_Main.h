// Object definitions (CObject): the OBJT chunk reader, the table of
// definitions by index, parent linking with inherited events, the internal
// object, and the lists of live instances each definition keeps.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Object/Instance.h"
#include "Object/Object_EventType.h"

class CCode;
class CInstance;
class PackageView;

// An event binding: the code unit and the index of the object that defined it.
class CEvent {
public:
    CEvent() = default;
    ~CEvent();
    CCode* code = nullptr;
    int32_t owner = -1;
    // Makes the code unit of CODE entry codeIndex when the package has code.
    void LoadCode(int32_t codeIndex);
};

// An event record of the package (subtype, then a count and the offsets of
// its actions): the code index of its first action, -1 when it has none.
int32_t EventRecordCodeIndex(const PackageView& view, uint32_t record);

// A doubly linked list of instances: nodes appended at the tail.
struct InstanceList {
    InstanceNode* head = nullptr;
    InstanceNode* tail = nullptr;
    int32_t count = 0;
    // own: the instance's own node (CInstance::i_ownnode), taken when free.
    void Append(CInstance* inst, InstanceNode* own = nullptr);
    // Takes the first node of inst out; false when it was not there.
    bool Remove(CInstance* inst);
    void Clear();

private:
    // Each instance's first node and how many nodes it has, so that taking
    // one out does not walk the list (a room of many instances releases
    // them in depth order, not in the order they joined).
    struct Entry {
        InstanceNode* first;
        int32_t nodes;
    };
    std::unordered_map<const CInstance*, Entry> m_index;
};

constexpr uint32_t OBJECT_FLAG_SOLID = 0x1;
constexpr uint32_t OBJECT_FLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECT_FLAG_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_FLAG_COLLISIONS = 0x8;
constexpr uint32_t OBJECT_FLAG_IN_TREE = 0x20;
constexpr uint32_t OBJECT_FLAG_COLLISIONS_EXPANDED = 0x40;

inline uint64_t EventKey(EventType type, int32_t subtype)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) | static_cast<uint32_t>(subtype);
}
inline EventType EventKeyType(uint64_t key) { return static_cast<EventType>(static_cast<uint32_t>(key >> 32)); }

class CObject {
public:
    explicit CObject(int32_t index);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    char* name = nullptr;
    CObject* parent = nullptr;
    std::unordered_map<int32_t, CObject*> children;
    // Own and inherited events; inherited entries point at the ancestor's.
    std::unordered_map<uint64_t, CEvent*> events;
    float* physicsPoints = nullptr;
    bool usesPhysics = false, sensor = false, awake = false, kinematic = false;
    int32_t shape = 0, collisionGroup = 0;
    float density = 0, restitution = 0, linearDamping = 0, angularDamping = 0, friction = 0;
    int32_t pointCount = 0;
    InstanceList ownInstances;
    InstanceList allInstances;  // of this object and all its descendants
    uint32_t flags = OBJECT_FLAG_VISIBLE;
    int32_t sprite = -1;
    int32_t depth = 0;
    int32_t parentIndex = -1;
    int32_t mask = -1;
    int32_t index;
    // The map's entries of every type and subtypes 0..kDirectSubtypes-1, for
    // dispatch without a map lookup; rebuilt whenever the map changes.
    static constexpr int32_t kDirectSubtypes = 16;
    CEvent* direct[kEventTypeCount][kDirectSubtypes] = {};

    void RebuildDirectEvents();
    bool HasEvent(EventType type, int32_t subtype) const { return events.count(EventKey(type, subtype)) != 0; }
    // The direct table, or the map for the rest (FindEventInMap).
    CEvent* FindEvent(EventType type, int32_t subtype) const
    {
        const uint32_t t = static_cast<uint32_t>(type);
        if (t < kEventTypeCount && static_cast<uint32_t>(subtype) < kDirectSubtypes) return direct[t][subtype];
        return FindEventInMap(type, subtype);
    }
    CEvent* FindEventInMap(EventType type, int32_t subtype) const;
    bool Solid() const { return (flags & OBJECT_FLAG_SOLID) != 0; }
    bool Visible() const { return (flags & OBJECT_FLAG_VISIBLE) != 0; }
    bool Persistent() const { return (flags & OBJECT_FLAG_PERSISTENT) != 0; }
    // Appends to the own list and to the all-instances list of this object
    // and every ancestor; Remove undoes it.
    void AddInstance(CInstance* inst);
    void RemoveInstance(CInstance* inst);
    // Drops every entry whose owner is not this definition.
    void RemoveInheritedEvents();
};

// The definitions by index; null for empty slots.
extern std::vector<CObject*> g_ObjectTable;
// The definition of an index, or null.
inline CObject* Object_Data(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_ObjectTable.size()) return nullptr;
    return g_ObjectTable[static_cast<size_t>(index)];
}
// Whether an object record of the package had the top bit of its sprite word
// set (the debug overlay's menu marks such packages).
bool Object_SpriteMarkerSeen();
// Objects whose events (own or inherited) hold a draw event: while there are
// none, an instance without a sprite draws nothing.
int32_t Object_DrawEventCount();
// Whether the object still exists (not yet deleted).
bool Object_IsLive(const CObject* object);
bool Object_Exists(int32_t index);
const char* Object_GetName(int32_t index);
int32_t Object_Find(const char* name);
// True when index is a (farther) ancestor of the definition.
bool Object_IsDescendant(const CObject* definition, int32_t index);
// Number of index slots (OBJT count plus objects added since).
int32_t Object_Count();
int32_t Object_InternalIndex();
// A new empty definition at the next index, as the internal object is made.
int32_t Object_Add(const char* name);
// Takes a definition out of the table; false when there is none. Descendants
// lose the parent link and the events they inherited through it; the record
// itself lives on until Object_FreeAll, as live instances may still use it.
bool Object_Delete(int32_t index);
// Re-parents a definition (a negative parent clears it), replacing its
// inherited events with those of the new chain. Raises for a missing parent
// or a cycle; same index or a missing definition changes nothing.
void Object_SetParent(int32_t index, int32_t parent);
// Empties the definition's own binding of (type, subtype); false when none.
bool Object_ClearEvent(int32_t index, int32_t type, int32_t subtype);
// Moves on whenever an object's events or the per-event object lists may have
// changed (a binding emptied, a parent set, an object deleted, the lists
// rebuilt): a pass that settled an object's event, or holds a list, for many
// instances takes them again.
extern uint64_t g_ObjectEventsEpoch;

// The interpreter's and the error report's views of objects and events:
// writes through object targets, the running event's names. Runner start-up
// installs them.
void Object_InstallServices();
// OBJT chunk reader; a broken record is a package error naming the chunk.
bool OBJT_Load(PackageView& view, uint32_t offset, uint32_t length);
// Parent pointers, inherited events and collision expansion.
void Object_LinkDefinitions();
bool Object_Prepare();
void Object_ClearInstanceLists();
// Frees every definition (shutdown, and before a package is read).
void Object_FreeAll();
