// The base of every script object: its member map and cell table, the pool of
// member cells, the object slabs, and allocation with per-kind recycling.
#include "Code/Code_Object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

// Script objects keep members as 16-byte cells reached through a hash map, with fixed slots asked
// first and a side table by id for instances. New cells come from an instance's own five cells,
// then from the recycled list, then from this pool. FreeVars sends them back the same way, or
// hands them to a deferral context when the collector thread does the freeing. AllocObject and
// FreeObject pair up around per-kind free lists, and registration with the collector begins and
// ends an object's use.
CellPool VariableCellPool;
ScriptObjectHooks g_ScriptObjectHooks;
BRObjectBase* g_PlainObjectPrototype = nullptr;
BRObjectBase* g_MethodValuePrototype = nullptr;

namespace {
RValue* s_recycledHead = nullptr;  // cells chain through their first 8 bytes
int64_t s_recycledCount = 0;
// One chain per object kind, linked through m_next and m_prev; FreeObject pushes at the head and
// AllocObject pops there.
BRObjectBase* s_freeLists[OBJECT_KIND_COUNT];

inline RValue*& CellLink(RValue* cell) { return *reinterpret_cast<RValue**>(cell); }

void ReleaseAndUndefine(RValue* v)
{
    FreeValue(v);
    SetUndefined(v);
}

// A slot of -1 or one past the bitmap is ignored. Slot 37 sets bit 5 of word 1 (37 >> 5 = 1, 37 &
// 31 = 5).
void SetBit(uint32_t* bitmap, int32_t size, int32_t slot)
{
    if (slot >= 0 && slot < size) bitmap[slot >> 5] |= 1u << (slot & 31);
}
} // namespace

// ---------------------------------------------------------------- cell pool

RValue* PoolAlloc16()
{
    // The cell is not cleared: a recycled one still holds its old link, so whoever takes it must
    // set value, flags and kind before the cell can be read.
    if (s_recycledHead) {
        RValue* cell = s_recycledHead;
        s_recycledHead = CellLink(cell);
        --s_recycledCount;
        return cell;
    }
    return static_cast<RValue*>(VariableCellPool.Alloc());
}

void PushCellToList(RValue* cell, CellList* list)
{
    if (list) {
        CellLink(cell) = list->head;
        list->head = cell;
        // Cells are pushed at the head, so the first one pushed stays the tail.
        // SpliceRecycledCells needs it to join the whole list in one step.
        if (!list->tail) list->tail = cell;
        ++list->count;
        return;
    }
    CellLink(cell) = s_recycledHead;
    s_recycledHead = cell;
    ++s_recycledCount;
}

void SpliceRecycledCells(CellList* list)
{
    // Hooks the old recycled chain behind the list's tail, with no walk over the cells. The list
    // is then reset, so splicing it twice adds nothing.
    if (list->head && list->tail) {
        CellLink(list->tail) = s_recycledHead;
        s_recycledHead = list->head;
        s_recycledCount += list->count;
    }
    *list = CellList{};
}

int64_t CellPoolFreeBytes()
{
    // Cells still waiting in a CellList are not counted until they are spliced in.
    return (static_cast<int64_t>(VariableCellPool.m_freeCount) + s_recycledCount) * 16;
}

// ---------------------------------------------------------------- object base

BRObjectBase::BRObjectBase(uint32_t slotCount, uint32_t defaultKind)
    : m_slotCapacity(slotCount), m_birthEpoch(g_GC.epoch), m_defaultKind(defaultKind), m_slotCount(slotCount)
{
}

BRObjectBase::~BRObjectBase()
{
    // This marks an instance's own cells as unclaimed, but OwnCellSlot below goes by address, so
    // it still tells them from pool cells.
    ForgetIdCells();
    if (m_vars) {
        m_vars->ForEach([this](int32_t, RValue* cell) {
            ReleaseAndUndefine(cell);
            // An instance's own cells are part of the object's memory. Pushed to the recycled
            // list, they would be handed out again after the object is gone.
            if (OwnCellSlot(cell) < 0) PushCellToList(cell, nullptr);
        });
        IntHashMap::Delete(m_vars);
        m_vars = nullptr;
    }
    if (m_slots) {
        for (uint32_t i = 0; i < m_slotCount; ++i) FreeValue(&m_slots[i]);
        BR_FREE(m_slots);
        m_slots = nullptr;
    }
    // Only the list is freed here; the references in it keep their m_target. Clearing those is the
    // work of DetachWeakRefs, which has to run before an object with weak references is deleted.
    BR_FREE(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
    m_prototype = nullptr;
    // These texts are released with the C library's free, so they must be allocated with malloc or
    // its relatives, not with BR_ALLOC.
    free(m_ownedText1);
    free(m_ownedText2);
    m_ownedText1 = m_ownedText2 = nullptr;
}

void BRObjectBase::DeleteSelf() { delete this; }

// ---------------------------------------------------------------- object slabs

void* ObjectSlab::Take()
{
    Hold hold(m_lock);
    // AddChunk runs with the lock already held and must not take it again, since the spin lock is
    // not recursive.
    if (!m_free && !AddChunk()) return nullptr;
    void* b = m_free;
    // A free block stores the link to the next one in its first bytes, so a block comes out with
    // stale data there; operator new clears it.
    m_free = *static_cast<void**>(b);
    return b;
}

void ObjectSlab::Give(void* b)
{
    Hold hold(m_lock);
    *static_cast<void**>(b) = m_free;
    m_free = b;
}

ObjectSlab::Hold::Hold(std::atomic_flag& f) : flag(f)
{
    // Spins until the holder clears the flag. Acquire order keeps the reads of the free list from
    // moving ahead of taking the lock.
    while (flag.test_and_set(std::memory_order_acquire)) {
    }
}

bool ObjectSlab::AddChunk()
{
    auto* chunk = static_cast<unsigned char*>(BucketNewChunk(m_blockBytes * kBlocksPerChunk));
    if (!chunk) return false;
    // Handed out from the chunk's start upward.
    for (size_t i = kBlocksPerChunk; i-- > 0;) {
        void* b = chunk + i * m_blockBytes;
        *static_cast<void**>(b) = m_free;
        m_free = b;
    }
    return true;
}

namespace {
// Constant initialisation makes the slabs usable before any dynamic initialiser runs, so static
// objects of other files may already allocate from them.
constinit ObjectSlab s_smallObjects(BRObjectBase::kSlabSmallBytes);
constinit ObjectSlab s_largeObjects(BRObjectBase::kSlabLargeBytes);

ObjectSlab* SlabFor(size_t size)
{
#if defined(RUNNER_SANITIZE)
    (void)size;
    // Without a slab each object gets its own global allocation, which lets the sanitizer track it
    // separately.
    return nullptr;
#else
    if (size <= BRObjectBase::kSlabSmallBytes) return &s_smallObjects;
    if (size <= BRObjectBase::kSlabLargeBytes) return &s_largeObjects;
    return nullptr;
#endif
}
} // namespace

void* BRObjectBase::operator new(size_t size)
{
    ObjectSlab* slab = SlabFor(size);
    if (!slab) return ::operator new(size);
    void* b = slab->Take();
    // Take returns null only when no new chunk could be had; a throwing operator new must report
    // that as bad_alloc.
    if (!b) throw std::bad_alloc();
    // Every object made with new starts zero-filled, as from the global operator.
    return std::memset(b, 0, size);
}

void BRObjectBase::operator delete(void* p, size_t size) noexcept
{
    if (!p) return;
    // The size must lead to the same slab as at allocation. A small block given to the large slab
    // would later be handed out for an object that does not fit in it.
    if (ObjectSlab* slab = SlabFor(size)) slab->Give(p);
    else ::operator delete(p);
}

void* BRObjectBase::operator new(size_t size, std::align_val_t alignment)
{
    // Over-aligned types bypass the slabs, and the matching delete below does too.
    return std::memset(::operator new(size, alignment), 0, size);
}

void BRObjectBase::operator delete(void* p, size_t, std::align_val_t alignment) noexcept
{
    // The unsized form: clang declares the sized ones only with -fsized-deallocation.
    ::operator delete(p, alignment);
}

namespace {
// A new member table's capacity.
constexpr int32_t kFirstMemberCapacity = 8;
} // namespace

IntHashMap* BRObjectBase::Map()
{
    // Even a failed lookup through here leaves an empty table behind, so a non-null m_vars does
    // not mean that the object has members.
    if (!m_vars) m_vars = IntHashMap::New(kFirstMemberCapacity);
    return m_vars;
}

RValue* BRObjectBase::FindVar(int32_t slot)
{
    if (RValue* fixed = SlotCell(slot)) return fixed;
    RValue** p = Map()->Find(slot);
    if (!p) return nullptr;
    // Only a hit is remembered, and the prototype is not consulted: this finds the object's own
    // members alone.
    RememberIdCell(slot, *p);
    return *p;
}

RValue* BRObjectBase::FindOrAllocVar(int32_t slot)
{
    if (RValue* fixed = SlotCell(slot)) return fixed;
    IntHashMap* map = Map();
    if (RValue** p = map->Find(slot)) {
        RememberIdCell(slot, *p);
        return *p;
    }
    // The cell is filled in before it enters the map, because NewCell returns storage that may
    // still hold an old link or value.
    RValue* cell = NewCell(slot);
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    map->Insert(slot, cell);
    RememberIdCell(slot, cell);
    return cell;
}

RValue* BRObjectBase::NewCell(int32_t id)
{
    // An instance uses its own cells first, two in group A and then three in group B; a sixth
    // member goes to the pool. kNoMemberId marks a free cell, so a member with that id could not
    // claim one and takes a pool cell instead.
    if (m_objectKind == OBJECT_KIND_INSTANCE && id != kNoMemberId) {
        InstanceMemberCells* m = MemberCells();
        for (int32_t k = 0; k < 2; ++k) {
            if (m->idsA[k] == kNoMemberId) {
                m->idsA[k] = id;
                return &m->cellsA[k];
            }
        }
        for (int32_t k = 0; k < 3; ++k) {
            if (m->idsB[k] == kNoMemberId) {
                m->idsB[k] = id;
                return &m->cellsB[k];
            }
        }
    }
    return PoolAlloc16();
}

// Numbers the own cells 0 and 1 in group A and 2 to 4 in group B, so cellsB[1] gives 3. The answer
// is -1 for a pool cell or an object that is not an instance.
int32_t BRObjectBase::OwnCellSlot(const RValue* cell) const
{
    if (m_objectKind != OBJECT_KIND_INSTANCE) return -1;
    const InstanceMemberCells* m = MemberCells();
    if (cell >= m->cellsA && cell < m->cellsA + 2) return static_cast<int32_t>(cell - m->cellsA);
    if (cell >= m->cellsB && cell < m->cellsB + 3) return 2 + static_cast<int32_t>(cell - m->cellsB);
    return -1;
}

// Returns the storage only: the value is not released here and the map entry is not removed. An
// own cell becomes claimable by the next NewCell, a pool cell goes to the recycled list.
void BRObjectBase::DropCell(RValue* cell)
{
    const int32_t k = OwnCellSlot(cell);
    if (k < 0) {
        PushCellToList(cell, nullptr);
        return;
    }
    InstanceMemberCells* m = MemberCells();
    (k < 2 ? m->idsA[k] : m->idsB[k - 2]) = kNoMemberId;
}

void BRObjectBase::RememberIdCell(int32_t id, RValue* cell)
{
    if (m_objectKind != OBJECT_KIND_INSTANCE) return;
    // An instance's own cells are found without the table.
    if (OwnCellSlot(cell) >= 0) return;
    // The subtraction is unsigned, so an id below the base wraps to a huge index and fails the
    // limit test; one comparison covers both ends.
    const uint32_t i = static_cast<uint32_t>(id) - static_cast<uint32_t>(kVariableSlotBase);
    if (i >= kIdCellLimit) return;
    if (i >= m_idCellCount) {
        // Grown to the highest id in use, so an instance with few members stays small.
        uint32_t n = m_idCellCount ? m_idCellCount * 2 : 16;
        while (n <= i) n *= 2;
        // Clamping cannot cut off i, which is already known to be below the limit. For i = 40 and
        // a count of 16, n goes to 32 and then 64 before this test.
        if (n > kIdCellLimit) n = kIdCellLimit;
        m_idCells = static_cast<RValue**>(BR_REALLOC(m_idCells, uint64_t(n) * sizeof(RValue*)));
        // Reallocation leaves the new tail undefined; zeroed entries read as ids with no
        // remembered cell.
        memset(m_idCells + m_idCellCount, 0, uint64_t(n - m_idCellCount) * sizeof(RValue*));
        m_idCellCount = n;
    }
    // This is a bare pointer to a cell the map owns, so it has to be forgotten before the cell is
    // recycled. FreeVars and CopyVars call ForgetIdCells first for that reason.
    m_idCells[i] = cell;
}

void BRObjectBase::ForgetIdCells()
{
    if (m_objectKind == OBJECT_KIND_INSTANCE) {
        InstanceMemberCells* m = MemberCells();
        // All five own cells become claimable again. Their values are not released here; the
        // callers do that through the map.
        m->idsA[0] = m->idsA[1] = kNoMemberId;
        m->idsB[0] = m->idsB[1] = m->idsB[2] = kNoMemberId;
    }
    if (!m_idCells) return;
    BR_FREE(m_idCells);
    m_idCells = nullptr;
    m_idCellCount = 0;
}

RValue* BRObjectBase::GetCellForRead(int32_t slot)
{
    if (RValue* fixed = SlotCell(slot)) return fixed;
    if (RValue** p = Map()->Find(slot)) return *p;
    if (m_prototype && m_prototype->m_vars) {
        // A prototype hit returns the prototype's own cell, so writing through it would change
        // every object that shares it; writers use GetCellForWrite. Only one level is searched,
        // not the prototype's prototype.
        if (RValue** p = m_prototype->m_vars->Find(slot)) return *p;
    }
    // A member found nowhere is created on this object with the default kind, so a read can add a
    // cell.
    return FindOrAllocVar(slot);
}

RValue* BRObjectBase::GetCellForWrite(int32_t slot)
{
    if (RValue* fixed = SlotCell(slot)) return fixed;
    if (RValue** p = Map()->Find(slot)) return *p;
    RValue* cell = NewCell(slot);
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    // The first write to an inherited member starts from a copy of the prototype's value and
    // flags, which leaves the prototype's cell untouched. Without such a member the cell keeps the
    // default kind.
    if (m_prototype && m_prototype->m_vars) {
        if (RValue** p = m_prototype->m_vars->Find(slot)) {
            const RValue* src = *p;
            cell->kind = src->kind;
            cell->flags = src->flags;
            if (IsRefKind(src->kind)) {
                GCHolderScope holder(this);
                CopyValue(cell, src);
            } else {
                cell->v64 = src->v64;
            }
        }
    }
    // The Map() call above has already created m_vars. The cell goes in last, so the map does not
    // hold a half-copied value.
    m_vars->Insert(slot, cell);
    return cell;
}

bool BRObjectBase::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    // A generation older than the ones being collected is skipped unless the mark is forced. The
    // force flag covers a single object: it is cleared on the next line, before any child is
    // reached.
    if (!g_GC.forceFlag && m_generation > g_GC.highestGenToMark) return false;
    g_GC.forceFlag = false;
    const uint32_t epoch = g_GC.epoch;
    // An equal epoch means that this cycle has already been here, which also ends the walk on
    // reference cycles.
    if (m_markEpoch == epoch) return false;
    m_markEpoch = epoch;
    ++g_GC.markedCount;
    m_flags &= ~OBJECT_FLAG_DISPOSED;
    // A function's captured scope, bound self and construct prototype are fields outside the
    // member map, so the loops below would miss them.
    if (m_objectKind == OBJECT_KIND_FUNCTION) {
        CScriptRef* f = static_cast<CScriptRef*>(this);
        MarkValue(&f->m_capturedScope);
        MarkValue(&f->m_boundSelf);
        MarkGray(f->m_constructPrototype, false);
    }
    SetBit(bitmap, bitmapSize, m_tableSlot);
    MarkGray(m_prototype, false);
    if (m_vars) m_vars->ForEach([](int32_t, RValue* cell) { MarkValue(cell); });
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i) MarkValue(&m_slots[i]);
    // The list's entries are kept alive along with their target, because DetachWeakRefs later
    // writes through these pointers.
    for (uint32_t i = 0; i < m_weakRefCount; ++i) MarkGray(m_weakRefs[i], false);
    return true;
}

void BRObjectBase::MarkSelf(uint32_t* bitmap, int32_t bitmapSize)
{
    // Shares its epoch field with Mark, so after this a Mark in the same epoch returns at once
    // without following the children.
    if (m_markEpoch == g_GC.epoch) return;
    m_markEpoch = g_GC.epoch;
    SetBit(bitmap, bitmapSize, m_tableSlot);
}

// Goes one level deep: the prototype and the objects held directly in members and slots are
// marked, but their own children are not followed, and this object itself is not marked.
void BRObjectBase::MarkChildren(uint32_t* bitmap, int32_t bitmapSize)
{
    if (m_prototype) m_prototype->MarkSelf(bitmap, bitmapSize);
    auto markCell = [bitmap, bitmapSize](const RValue* v) { MarkValueObjectOnly(v, bitmap, bitmapSize); };
    if (m_vars) m_vars->ForEach([&](int32_t, RValue* cell) { markCell(cell); });
    if (m_slots)
        for (uint32_t i = 0; i < m_slotCount; ++i) markCell(&m_slots[i]);
}

void BRObjectBase::Free(bool keepMap)
{
    // Clears the targets first, so that no weak reference still points here while the members are
    // torn down.
    DetachWeakRefs();
    FreeVars(keepMap, nullptr);
}

// Unlike Free, this does not detach weak references. The context makes FreeVars hand over strings,
// arrays and pool cells instead of finishing them on this thread.
void BRObjectBase::FreeFromGCThread(bool keepMap, GCDeferralContext* context) { FreeVars(keepMap, context); }

void BRObjectBase::DetachWeakRefs()
{
    for (uint32_t i = 0; i < m_weakRefCount; ++i) m_weakRefs[i]->m_target = nullptr;
    BR_FREE(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
}

void BRObjectBase::AddWeakRef(CWeakRef* ref)
{
    const uint32_t n = m_weakRefCount;
    // The capacity is not stored but follows from the count: at n = 4, 4 & 3 is 0 and the list
    // grows to 8, while at n = 3 there is still room. This holds only while the count rises by one
    // or returns to zero together with a null list.
    if ((n & (n - 1)) == 0) {  // full at every power of two
        const uint64_t cap = n == 0 ? 1 : uint64_t(n) * 2;
        m_weakRefs = static_cast<CWeakRef**>(BR_REALLOC(m_weakRefs, cap * sizeof(CWeakRef*)));
    }
    m_weakRefs[n] = ref;
    m_weakRefCount = n + 1;
    // The target's list is a reference the collector follows: an old target must
    // keep a young weak reference alive, or its list would dangle.
    GCWriteBarrier(this, ref);
}

bool BRObjectBase::HasVariable(const char* name)
{
    const int32_t id = LookupVariableSlot(name);
    // Looks at this object's own map only, and a name that was never registered is not added by
    // asking. A member whose value is unset counts as absent.
    if (id < 0 || !m_vars) return false;
    RValue** p = m_vars->Find(id);
    return p && (*p)->Kind() != VALUE_UNSET;
}

RValue* BRObjectBase::SetterCell(const char* name)
{
    // A non-extensible object refuses even members it already has, so the Add methods then do
    // nothing and report nothing.
    if (!IsExtensible()) return nullptr;
    const int32_t id = FindOrAddVariableSlot(name);
    return FindOrAllocVarById(id);
}

void BRObjectBase::AddReal(const char* name, double value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (!cell) return;
    // The old reference must be released before the value is overwritten, or nothing would be left
    // to release it by.
    if (IsRefKind(cell->kind)) FreeValue(cell);
    cell->val = value;
    cell->kind = VALUE_REAL;
    cell->flags = flags;
}

void BRObjectBase::AddInt(const char* name, int64_t value, uint32_t flags)
{
    // The integer is stored as a real, so beyond 2^53 it may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    AddReal(name, static_cast<double>(value), flags);
}

void BRObjectBase::AddBool(const char* name, bool value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (!cell) return;
    if (IsRefKind(cell->kind)) FreeValue(cell);
    cell->val = value ? 1.0 : 0.0;
    cell->kind = VALUE_BOOL;
    cell->flags = flags;
}

void BRObjectBase::AddString(const char* name, const char* text, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (!cell) return;
    if (IsRefKind(cell->kind)) FreeValue(cell);
    // The cell reads as undefined, not as the string just released, while the new one is being
    // made.
    SetUndefined(cell);
    cell->pRefString = RefString::Create(text);
    cell->kind = VALUE_STRING;
    cell->flags = flags;
}

void BRObjectBase::AddPtr(const char* name, void* value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (!cell) return;
    if (IsRefKind(cell->kind)) FreeValue(cell);
    cell->ptr = value;
    cell->kind = VALUE_PTR;
    cell->flags = flags;
}

void BRObjectBase::AddObject(const char* name, BRObjectBase* value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    if (!cell) return;
    if (IsRefKind(cell->kind)) FreeValue(cell);
    cell->pObj = value;
    cell->kind = VALUE_OBJECT;
    cell->flags = flags;
    // The barrier tells the collector about the new reference, since an object of an older
    // generation may now hold a younger one.
    GCWriteBarrier(this, value);
}

void BRObjectBase::AddValue(const char* name, const RValue* value, uint32_t flags)
{
    RValue* cell = SetterCell(name);
    // Setting a member from its own cell must stop here: the release below would destroy the
    // source before it is copied.
    if (!cell || cell == value) return;
    GCHolderScope holder(this);
    if (IsRefKind(cell->kind)) FreeValue(cell);
    cell->kind = value->kind;
    if (IsRefKind(value->kind))
        CopyValue(cell, value);
    else
        cell->v64 = value->v64;
    cell->flags = flags;
}

int32_t BRObjectBase::ReserveMembers(int32_t count)
{
    // Only an object with no members and no grown table can be given room. Zero tells the caller
    // that nothing was set aside.
    if (count < 0 || (m_vars && (m_vars->count != 0 || m_vars->capacity != kFirstMemberCapacity))) return 0;
    const int32_t room = IntHashMap::GrownCapacity(kFirstMemberCapacity, count);
    // An empty table of the first capacity already fits the count, so it is kept instead of being
    // rebuilt.
    if (room == kFirstMemberCapacity && m_vars) return room;
    IntHashMap::Delete(m_vars);
    m_vars = IntHashMap::NewWithRoom(kFirstMemberCapacity, room);
    return room;
}

// The caller must know that the object lacks this member: neither the fixed slots nor the map are
// searched for an existing cell.
RValue* BRObjectBase::AddAbsentMember(int32_t id, int32_t room)
{
    RValue* cell = NewCell(id);
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultKind;
    Map()->InsertWithin(id, cell, room);
    RememberIdCell(id, cell);
    return cell;
}

void BRObjectBase::CopyVars(BRObjectBase* source)
{
    if (!source->m_vars) return;
    // The id table points into cells of the map deleted next, so it is dropped first.
    ForgetIdCells();
    if (m_vars) IntHashMap::Delete(m_vars);  // members-less objects only
    m_vars = IntHashMap::New(kFirstMemberCapacity);
    GCHolderScope holder(this);
    source->m_vars->ForEach([this](int32_t slot, RValue* src) {
        // The copied cells are not entered in the id table; a later FindVar or FindOrAllocVar does
        // that on its first hit.
        RValue* cell = NewCell(slot);
        cell->kind = src->kind;
        cell->flags = src->flags;
        if (IsRefKind(src->kind)) {
            // Clears what a recycled cell may still hold, so that CopyValue does not meet an old
            // link in place of a value.
            cell->v64 = 0;
            CopyValue(cell, src);
        } else {
            cell->v64 = src->v64;
        }
        m_vars->Insert(slot, cell);
    });
}

void BRObjectBase::FreeVars(bool keepMap, GCDeferralContext* context)
{
    // Drops the remembered pointers before the cells they name are recycled or deferred.
    ForgetIdCells();
    if (m_slots) {
        for (uint32_t i = 0; i < m_slotCount; ++i) {
            RValue* v = &m_slots[i];
            const uint32_t k = v->Kind();
            // With a context, the release of strings and arrays is put off; other kinds are
            // released right here on either path.
            if (context && (k == VALUE_STRING || k == VALUE_ARRAY)) {
                // The slot block goes now; the value moves to a heap cell of its own.
                RValue* moved = static_cast<RValue*>(BR_ALLOC_NOCLEAR(sizeof(RValue)));
                *moved = *v;
                context->DeferHeapCell(moved);
                // The bitwise copy took over the reference, so the old place must give it up, or
                // the value would be released twice.
                SetUndefined(v);
            } else {
                ReleaseAndUndefine(v);
            }
        }
        BR_FREE(m_slots);
        m_slots = nullptr;
        m_slotCount = 0;
        m_slotCapacity = 0;
    }
    if (m_vars) {
        IntHashMap* map = m_vars;
        // The shared recycled list has no lock, so with a context the cells gather in the
        // context's own list, to be spliced in later.
        CellList* cells = context ? &context->cells : nullptr;
        // The cells lie in the order they were made, the entries in hash
        // order: in a large table each cell is a miss, so it is asked for
        // a few entries ahead.
        constexpr int32_t kAhead = 8;
        for (int32_t i = 0; i < map->capacity; ++i) {
            if (i + kAhead < map->capacity && map->entries[i + kAhead].hash != 0)
                PrefetchLine(map->entries[i + kAhead].value);
            auto& e = map->entries[i];
            if (e.hash == 0) continue;
            RValue* cell = e.value;
            const uint32_t k = cell->Kind();
            if (OwnCellSlot(cell) >= 0) {
                // The cell goes with the instance, which may be freed before
                // the deferred values are: such a value moves out first.
                if (context && (k == VALUE_STRING || k == VALUE_ARRAY)) {
                    RValue* moved = static_cast<RValue*>(BR_ALLOC_NOCLEAR(sizeof(RValue)));
                    *moved = *cell;
                    context->DeferHeapCell(moved);
                    SetUndefined(cell);
                } else {
                    ReleaseAndUndefine(cell);
                }
            } else if (context && (k == VALUE_STRING || k == VALUE_ARRAY)) {
                // A pool cell outlives the object, so it is deferred as it stands, without moving
                // the value out as for an own cell.
                context->Defer(cell, true);
            } else {
                ReleaseAndUndefine(cell);
                PushCellToList(cell, cells);
            }
            if (keepMap) {
                // Wiping entries in place cannot break a probe sequence for later lookups, because
                // the loop empties the whole table.
                e = IntHashMap::Entry{};
                --map->count;
            }
        }
        // Only a table of the first size is kept for reuse; a grown one is freed, so that a
        // recycled object does not hold on to its memory.
        if (!(keepMap && map->capacity == 8)) {
            IntHashMap::Delete(map);
            m_vars = nullptr;
        }
    }
    free(m_ownedText1);
    free(m_ownedText2);
    m_ownedText1 = m_ownedText2 = nullptr;
    m_prototype = nullptr;
}

void BRObjectBase::RegisterWithCollector()
{
    // The slot and the generation come first, because the last call widens that generation's range
    // to take in the slot.
    m_tableSlot = GcSlotTableInsert(this);
    m_generation = GetNewObjectGeneration();
    m_birthEpoch = g_GC.epoch;
    UpdateGcSlotRange(&g_GCGenerations[m_generation], m_tableSlot);
}

// ---------------------------------------------------------------- allocation and freeing

BRObjectBase* AllocObject(uint32_t slotCount, uint32_t defaultKind, int32_t objectKind, bool makeSlotArray)
{
    BRObjectBase* obj = s_freeLists[objectKind];
    if (obj) {
        s_freeLists[objectKind] = obj->m_next;
        if (obj->m_next) obj->m_next->m_prev = nullptr;
        // The capacity only grows here. A recycled object that had slots lost them in FreeVars,
        // which also zeroed its capacity, so its new array is made further down.
        if (obj->m_slotCapacity < slotCount) {
            obj->m_slotCapacity = slotCount;
            if (makeSlotArray)
                obj->m_slots = static_cast<RValue*>(BR_REALLOC(obj->m_slots, uint64_t(slotCount) * sizeof(RValue)));
        }
        obj->m_slotCount = slotCount;
        obj->m_defaultKind = defaultKind;
        obj->m_objectKind = objectKind;
        obj->m_next = obj->m_prev = nullptr;
        obj->m_prototype = nullptr;
        if (defaultKind != VALUE_UNDEFINED && obj->m_slots)
            for (uint32_t i = 0; i < slotCount; ++i) obj->m_slots[i].kind = defaultKind;
    } else {
        obj = new BRObjectBase(slotCount, defaultKind);
        obj->m_objectKind = objectKind;
    }
    if (makeSlotArray && !obj->m_slots && slotCount > 0) {
        obj->m_slots = static_cast<RValue*>(BR_ALLOC(uint64_t(slotCount) * sizeof(RValue)));
        if (defaultKind != VALUE_UNDEFINED)
            for (uint32_t i = 0; i < slotCount; ++i) obj->m_slots[i].kind = defaultKind;
    }
    // Registered after the kind and the slot array are set, so that the collector's table does not
    // list an object without them.
    obj->RegisterWithCollector();
    obj->m_flags = OBJECT_FLAG_EXTENSIBLE;
    return obj;
}

void FreeObject(BRObjectBase* obj, bool keepMap)
{
    // Functions are not recycled: they are detached from weak references and deleted outright.
    if (obj->m_objectKind == OBJECT_KIND_FUNCTION) {
        if (obj->m_tableSlot >= 0) GcSlotTableRelease(obj);
        obj->DetachWeakRefs();
        obj->DeleteSelf();
        return;
    }
    // A negative slot means that the object is not in the collector's table, so there is nothing
    // to release.
    if (obj->m_tableSlot >= 0) {
        GcSlotTableRelease(obj);
        obj->m_generation = 0;
    }
    // The dispose hook has to run while the members and the prototype are still in place, so it
    // comes before they are cleared below.
    if (obj->m_objectKind == OBJECT_KIND_STRUCT && !obj->m_slots) g_ScriptObjectHooks.callDispose(obj);
    obj->m_className = nullptr;
    obj->m_prototype = nullptr;
    obj->m_flags = OBJECT_FLAG_EXTENSIBLE;
    const int32_t kind = obj->m_objectKind;
    // Other kinds are emptied but neither deleted nor put on a free list here, so their memory
    // stays with whoever made them.
    if (kind != OBJECT_KIND_STRUCT && kind != OBJECT_KIND_ACCESSOR && kind != OBJECT_KIND_PROPERTY) {
        obj->DetachWeakRefs();
        obj->Free(keepMap);
        return;
    }
    obj->Free(keepMap);
    // Pushed at the head, so the object freed last is reused first, along with its empty member
    // table if keepMap left one.
    obj->m_next = s_freeLists[kind];
    obj->m_prev = nullptr;
    if (s_freeLists[kind]) s_freeLists[kind]->m_prev = obj;
    s_freeLists[kind] = obj;
}

void FreeAllPooledObjects()
{
    for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
        BRObjectBase* obj = s_freeLists[k];
        s_freeLists[k] = nullptr;
        while (obj) {
            // The link is read before the object holding it is deleted.
            BRObjectBase* next = obj->m_next;
            obj->DeleteSelf();
            obj = next;
        }
    }
}

int32_t FreeListLength(int32_t objectKind)
{
    int32_t n = 0;
    // Walks the whole chain, so the cost grows with the number of pooled objects.
    for (BRObjectBase* o = s_freeLists[objectKind]; o; o = o->m_next) ++n;
    return n;
}

BRObjectBase* FreeListHead(int32_t objectKind) { return s_freeLists[objectKind]; }
// Replaces the head without freeing or relinking anything; the old chain must have been taken over
// by the caller.
void SetFreeListHead(int32_t objectKind, BRObjectBase* head) { s_freeLists[objectKind] = head; }

// ---------------------------------------------------------------- lookup by name

RValue* FindVarRefByName(BRObjectBase* obj, const char* name)
{
    const int32_t id = LookupVariableSlot(name);
    // An unknown name gives null and adds nothing. A known name, though, gets a cell on this
    // object even if the object had no such member.
    if (id < 0) return nullptr;
    return obj->FindOrAllocVarById(id);
}

RValue* FindOrAddVarRefByName(BRObjectBase* obj, const char* name)
{
    // Registers the name when it is new, so unlike the function above, a name seen for the first
    // time still gets a cell.
    const int32_t id = FindOrAddVariableSlot(name);
    return obj->FindOrAllocVar(id);
}

void SetScriptPropertyHooks(BRObjectBase* obj)
{
    // The hooks are copied at the time of the call, so installing others later does not change
    // objects already set up.
    obj->m_getOwnProperty = g_ScriptObjectHooks.getOwnProperty;
    obj->m_deleteProperty = g_ScriptObjectHooks.deleteProperty;
    obj->m_defineOwnProperty = g_ScriptObjectHooks.defineOwnProperty;
}
