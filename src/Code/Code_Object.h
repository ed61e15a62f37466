// BRObjectBase: base of every script-visible object. Owns the member map keyed
// by slot id (with the cell table by id that instances keep beside it), the
// pool of 16-byte member cells, the slabs objects are made in, plain-object
// allocation with per-kind recycling and the release of an object's members.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "Code/Code_HashMap.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Platform/Bucket.h"
#include "Platform/Prefetch.h"

class CWeakRef;
struct GCDeferralContext;

// Blocks of one size (a multiple of 16) carved from chunks that are never
// given back, as the cell pool's are. A spin lock guards the free list, since
// the collector's thread deletes some objects itself.
class ObjectSlab {
public:
    static constexpr size_t kBlocksPerChunk = 4096;

    explicit constexpr ObjectSlab(size_t blockBytes) : m_blockBytes(blockBytes) {}
    ObjectSlab(const ObjectSlab&) = delete;
    ObjectSlab& operator=(const ObjectSlab&) = delete;

    // A block, or null when no chunk could be had. Not cleared.
    void* Take();
    void Give(void* block);

private:
    struct Hold {
        explicit Hold(std::atomic_flag& f);
        ~Hold() { flag.clear(std::memory_order_release); }
        std::atomic_flag& flag;
    };
    bool AddChunk();

    const size_t m_blockBytes;
    void* m_free = nullptr;
    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
};

// Object kinds.
enum : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_FUNCTION = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_COUNT = 21,
};

// Object flags.
constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJECT_FLAG_DISPOSED = 0x2;
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t OBJECT_FLAG_QUEUED = 0x10;

// The property hooks of script objects (installed by the property layer).
using GetOwnPropertyHook = void (*)(BRObjectBase* obj, RValue* out, const char* name);
using DeletePropertyHook = void (*)(BRObjectBase* obj, RValue* out, const char* name, bool strict);
using DefineOwnPropertyHook = int (*)(BRObjectBase* obj, const char* name, RValue* descriptor, bool throwOnFail);

// Native getter/setter of a property object; the built-in signature.
using PropertyCallback = void (*)(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// An instance's first five members live inside it, at a fixed offset the
// instance class asserts, in lines beside those a frame's walks read: a
// member read then touches no table or cell elsewhere. Each slot's id says
// which member it holds (kNoMemberId: free); the map points at these cells
// like at any other, so it still owns the members and their order.
constexpr int32_t kNoMemberId = INT32_MIN;
struct InstanceMemberCells {
    int32_t idsA[2];
    RValue cellsA[2];
    int32_t idsB[4];  // the last is padding
    RValue cellsB[3];
};
constexpr uintptr_t kInstanceMemberCellsOffset = 280;

class BRObjectBase {
public:
    // Fields are placed by cache line (offsets from the object's start, with
    // the table of virtual functions at 0). An instance's fields follow at
    // 160, so the object's third line (128-191) holds what a member read goes
    // through together with what every frame's walks read of an instance:
    // a step of 10,000 instances touches that line once instead of two.
    uint32_t m_slotCapacity = 0;
    uint32_t m_visitStamp = 0;  // conversion stamp of value-to-text
    uint32_t m_markEpoch = 0;
    int32_t m_generation = 0;
    uint32_t m_birthEpoch = 0;
    int32_t m_tableSlot = -1;
    BRObjectBase* m_next = nullptr;
    BRObjectBase* m_prev = nullptr;
    BRObjectBase* m_prototype = nullptr;
    char* m_ownedText1 = nullptr;  // C heap, freed with free()
    char* m_ownedText2 = nullptr;
    const char* m_className = nullptr;
    GetOwnPropertyHook m_getOwnProperty = nullptr;
    DeletePropertyHook m_deleteProperty = nullptr;
    DefineOwnPropertyHook m_defineOwnProperty = nullptr;
    IntHashMap* m_vars = nullptr;
    CWeakRef** m_weakRefs = nullptr;
    uint32_t m_weakRefCount = 0;
    uint32_t m_flags = OBJECT_FLAG_EXTENSIBLE;
    // From offset 128: what a member read goes through (the kind, the slot
    // array, then the instance cell table).
    int32_t m_objectKind = OBJECT_KIND_STRUCT;
    uint32_t m_defaultKind = VALUE_UNSET;
    RValue* m_slots = nullptr;
    // Instances: the member-map cell of id kVariableSlotBase + i at [i], for
    // the ids below kIdCellLimit that were looked up; null where not known yet.
    // The map still owns the cells (their addresses never move), so saved
    // games, enumeration order and marking are the map's as before and the
    // table only saves the probe; every removal of map cells clears it.
    RValue** m_idCells = nullptr;
    uint32_t m_slotCount = 0;
    uint32_t m_idCellCount = 0;

    BRObjectBase(uint32_t slotCount, uint32_t defaultKind);
    BRObjectBase(const BRObjectBase&) = delete;
    BRObjectBase& operator=(const BRObjectBase&) = delete;

    // Objects of up to kSlabLargeBytes come from slabs of two block sizes
    // rather than the memory manager's power-of-two classes, where a plain
    // object (160 bytes) or an array (200) would take a 256-byte block.
    // Any thread may allocate and free; the sanitizer build takes the heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
    // Over-aligned kinds (instances, laid out by cache line) would otherwise
    // reach the plain form above, as a class's own operator new hides the
    // global aligned one.
    static void* operator new(size_t size, std::align_val_t alignment);
    static void operator delete(void* p, size_t size, std::align_val_t alignment) noexcept;
    static constexpr size_t kSlabSmallBytes = 160;
    static constexpr size_t kSlabLargeBytes = 208;

    // The ten virtual operations, in slot order.
    virtual ~BRObjectBase();
    virtual void DeleteSelf();
    virtual RValue* GetCellForRead(int32_t slot);
    virtual RValue* GetCellForWrite(int32_t slot);
    virtual bool Mark(uint32_t* bitmap, int32_t bitmapSize);
    virtual void MarkSelf(uint32_t* bitmap, int32_t bitmapSize);
    virtual void MarkChildren(uint32_t* bitmap, int32_t bitmapSize);
    virtual void Free(bool keepMap);
    virtual void FreeFromGCThread(bool keepMap, GCDeferralContext* context);
    virtual void DetachWeakRefs();

    RValue* FindVar(int32_t slot);
    RValue* FindOrAllocVar(int32_t slot);
    bool HasVariable(const char* name);
    bool IsExtensible() const { return (m_flags & OBJECT_FLAG_EXTENSIBLE) != 0; }

    void AddReal(const char* name, double value, uint32_t flags);
    void AddInt(const char* name, int64_t value, uint32_t flags);
    void AddBool(const char* name, bool value, uint32_t flags);
    void AddString(const char* name, const char* text, uint32_t flags);
    void AddPtr(const char* name, void* value, uint32_t flags);
    void AddObject(const char* name, BRObjectBase* value, uint32_t flags);
    void AddValue(const char* name, const RValue* value, uint32_t flags);
    // Stores a new property object (getter/setter) as a member.
    void AddProperty(const char* name, bool dynamicallyBound, PropertyCallback getter, PropertyCallback setter,
                     uint32_t flags);

    // Members added in one go to an object that holds none, with ids known
    // to differ (the names of a parsed object): the member table's block is
    // made once, with room for the size count members grow it to, and the
    // table grows within it, its entries placed as in a table grown member
    // by member, so walks see the same order. Returns the room (entries) to
    // give AddAbsentMember; 0, with nothing changed, for an object that holds
    // members or a table of another size: then add them as usual.
    int32_t ReserveMembers(int32_t count);
    // A new member cell of an id the object does not hold.
    RValue* AddAbsentMember(int32_t id, int32_t room);
    // Asks for the member table's entry of id, a few AddAbsentMember calls
    // ahead of the one that adds it: a large table is out of the cache.
    void PrefetchMember(int32_t id) const
    {
        if (m_vars) PrefetchLine(&m_vars->entries[HashInt(id) & m_vars->mask]);
    }

    void CopyVars(BRObjectBase* source);
    void AddWeakRef(CWeakRef* ref);
    void FreeVars(bool keepMap, GCDeferralContext* context);

    // Registers a freshly constructed object with the collector.
    void RegisterWithCollector();

    // Members named by a variable id: a fixed slot array holds the ids from
    // 100000 up by their slot index, the member map holds the rest by id.
    // Interpreter, native setters and saved games all go through these.
    RValue* IdSlotCell(int32_t id)
    {
        const int64_t slot = int64_t(id) - 100000;
        return m_slots && slot >= 0 && slot < int64_t(m_slotCount) ? &m_slots[slot] : nullptr;
    }
    RValue* FindVarById(int32_t id)
    {
        if (RValue* fixed = IdSlotCell(id)) return fixed;
        if (RValue* known = KnownIdCell(id)) return known;
        return FindVar(id);
    }
    RValue* FindOrAllocVarById(int32_t id)
    {
        if (RValue* fixed = IdSlotCell(id)) return fixed;
        if (RValue* known = KnownIdCell(id)) return known;
        return FindOrAllocVar(id);
    }
    // The cached map cell of id (instances only), or null: the map decides.
    RValue* KnownIdCell(int32_t id) const
    {
        if (m_objectKind == OBJECT_KIND_INSTANCE && id != kNoMemberId) {
            if (RValue* own = InlineCell(id)) return own;
        }
        const uint32_t i = static_cast<uint32_t>(id) - static_cast<uint32_t>(kVariableSlotBase);
        return i < m_idCellCount ? m_idCells[i] : nullptr;
    }
    // Ids from kVariableSlotBase + kIdCellLimit up are only ever found through the map.
    static constexpr uint32_t kIdCellLimit = 4096;

    // An instance's own member cells (see InstanceMemberCells).
    InstanceMemberCells* MemberCells() const
    {
        return reinterpret_cast<InstanceMemberCells*>(reinterpret_cast<uintptr_t>(this) + kInstanceMemberCellsOffset);
    }
    RValue* InlineCell(int32_t id) const
    {
        InstanceMemberCells* m = MemberCells();
        if (m->idsA[0] == id) return &m->cellsA[0];
        if (m->idsA[1] == id) return &m->cellsA[1];
        if (m->idsB[0] == id) return &m->cellsB[0];
        if (m->idsB[1] == id) return &m->cellsB[1];
        if (m->idsB[2] == id) return &m->cellsB[2];
        return nullptr;
    }
    // Returns a member cell the map no longer holds: an instance's own cell
    // becomes free again, any other goes to the recycled-cell list.
    void DropCell(RValue* cell);

protected:
    // The fixed slot-array cell of a slot id, when the object has one for it.
    RValue* SlotCell(int32_t slot)
    {
        return m_slots && slot >= 0 && static_cast<uint32_t>(slot) < m_slotCount ? &m_slots[slot] : nullptr;
    }

    // A fresh cell for member id: one of an instance's own while it has one
    // free, else from the pool. The caller fills it in and maps it.
    RValue* NewCell(int32_t id);
    // The slot of an instance's own cell, or -1 for a cell from elsewhere.
    int32_t OwnCellSlot(const RValue* cell) const;
    // Records the map cell of id in the instance cell table.
    void RememberIdCell(int32_t id, RValue* cell);
    // Forgets every cached cell: the map is about to lose or replace its cells.
    void ForgetIdCells();

    // Cell of name for a setter, or null when the object is not extensible.
    RValue* SetterCell(const char* name);
    IntHashMap* Map();
};

// The instance's fields start in the line that ends the base (see above).
static_assert(sizeof(void*) != 8 || sizeof(BRObjectBase) == 160, "the base ends at offset 160");
static_assert(sizeof(BRObjectBase) <= BRObjectBase::kSlabSmallBytes, "a plain object fits the small slab block");

// Plain object of the given kind, recycled from the kind's free list when possible.
BRObjectBase* AllocObject(uint32_t slotCount, uint32_t defaultKind, int32_t objectKind, bool makeSlotArray);
// Frees a dead object now.
void FreeObject(BRObjectBase* obj, bool keepMap);
// Deletes every object on the per-kind free lists.
void FreeAllPooledObjects();
// Objects on the free list of a kind (for tests and statistics).
int32_t FreeListLength(int32_t objectKind);
BRObjectBase* FreeListHead(int32_t objectKind);
void SetFreeListHead(int32_t objectKind, BRObjectBase* head);

RValue* FindVarRefByName(BRObjectBase* obj, const char* name);
RValue* FindOrAddVarRefByName(BRObjectBase* obj, const char* name);

// Member cells.
using CellPool = CBucket<16u, 1048576u, false>;
extern CellPool VariableCellPool;
RValue* PoolAlloc16();
// Returns a cell to a list (a deferral context's) or, for null, to the recycled-cell list.
struct CellList {
    RValue* head = nullptr;
    RValue* tail = nullptr;
    int32_t count = 0;
};
void PushCellToList(RValue* cell, CellList* list);
// Splices a list of cells in front of the recycled-cell list.
void SpliceRecycledCells(CellList* list);
int64_t CellPoolFreeBytes();

// Hooks of the layers above: the property hooks of ordinary script objects,
// and the call of a struct's "dispose" method (true when one was called).
struct ScriptObjectHooks {
    // Null outside script-object mode: objects then carry no property hooks.
    GetOwnPropertyHook getOwnProperty = nullptr;
    DeletePropertyHook deleteProperty = nullptr;
    DefineOwnPropertyHook defineOwnProperty = nullptr;
    bool (*callDispose)(BRObjectBase* obj) = [](BRObjectBase*) { return false; };
};
extern ScriptObjectHooks g_ScriptObjectHooks;
// Sets the three script property hooks on obj.
void SetScriptPropertyHooks(BRObjectBase* obj);

// The shared "[[Object]]" prototype of plain objects (made on first use).
extern BRObjectBase* g_PlainObjectPrototype;
// The shared "[[Method]]" prototype of method values (made on first use by
// the method built-in); like the one above it lives as long as the global object.
extern BRObjectBase* g_MethodValuePrototype;
