// Common ground of the six script data structures: the handle pools, value
// comparison with its precision, the byte form of single values and the hex
// text frame, ownership marks with their destruction pass, "DsMutex", and the
// collector proxy each structure gets once it holds a collected object.
#pragma once
#include <cmath>
#include <cstdint>
#include <utility>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_DsLock.h"

class CStream;
class Mutex;
class CDS_Stack;
class CDS_Queue;
class CDS_List;
class CDS_Map;
class CDS_Priority;
class CDS_Grid;

// Type codes as scripts pass them to ds_exists and as proxies record them.
enum class DsType : int32_t { Map = 1, List = 2, Stack = 3, Queue = 4, Grid = 5, Priority = 6 };
constexpr int32_t kDsTypeCount = 7;  // codes 1..6 index tables of this size

extern const char kDsBadHandleError[];  // "Data structure with index does not exist."

// ---------------------------------------------------------------- pools

// Slots of one structure type. A handle is a slot index; slots are never
// released, a destroyed structure leaves a null slot that the next creation
// reuses. Each slot also carries a generation, bumped on every creation, so
// that an ownership mark taken on one structure never reaches a later one
// that happens to reuse its slot.
template <class T>
class DsPool {
public:
    // First null slot, else slot count. Every slot below m_firstFree is
    // taken, so a burst of creations does not rescan the taken prefix, and
    // the array grows by half (at least 16 slots), so a pool of n structures
    // is not copied n / 16 times: handles are those of a scan from slot 0.
    int32_t AllocateSlot()
    {
        for (int32_t i = m_firstFree; i < m_count; ++i)
            if (!m_slots[i]) {
                m_firstFree = i + 1;
                return i;
            }
        if (m_count >= m_capacity) {
            const int32_t capacity = m_count + (m_count / 2 > 16 ? m_count / 2 : 16);
            m_slots = static_cast<T**>(BR_REALLOC(m_slots, sizeof(T*) * static_cast<uint64_t>(capacity)));
            m_generations = static_cast<uint32_t*>(
                BR_REALLOC(m_generations, sizeof(uint32_t) * static_cast<uint64_t>(capacity)));
            for (int32_t i = m_capacity; i < capacity; ++i) {
                m_slots[i] = nullptr;
                m_generations[i] = 0;
            }
            m_capacity = capacity;
        }
        m_firstFree = m_count + 1;
        return m_count++;
    }

    // A new structure in the first free slot; its handle.
    template <class... Args>
    int32_t Create(Args&&... args)
    {
        return Adopt(new T(std::forward<Args>(args)...));
    }

    // Places a structure made elsewhere in the first free slot; its handle.
    int32_t Adopt(T* structure)
    {
        const int32_t handle = AllocateSlot();
        m_slots[handle] = structure;
        m_generations[handle] = (m_generations[handle] + 1) & 0xFFFFFF;
        if (m_generations[handle] == 0) m_generations[handle] = 1;
        return handle;
    }

    bool IsLive(int32_t handle) const { return handle >= 0 && handle < m_count && m_slots[handle]; }
    // The structure, or null without a report.
    T* Find(int32_t handle) const { return IsLive(handle) ? m_slots[handle] : nullptr; }
    // The live structure a plain real handle names, as the argument readers
    // read it; null for any other value (the general way reads and reports it).
    __attribute__((always_inline)) T* FindByReal(const RValue& a) const
    {
        if (a.kind != VALUE_REAL) return nullptr;
        // One unsigned test takes the handle's range, the negatives included.
        const uint32_t handle = static_cast<uint32_t>(RealToInt32Bits(a.val));
        return handle < static_cast<uint32_t>(m_count) ? m_slots[handle] : nullptr;
    }
    // The structure, or null after "Data structure with index does not exist."
    // (which returns only when errors are suppressed).
    T* Get(int32_t handle) const
    {
        if (IsLive(handle)) return m_slots[handle];
        RaiseErrorText(kDsBadHandleError);
        return nullptr;
    }
    // Generation of the structure at handle; 0 when the slot is free or outside.
    uint32_t Generation(int32_t handle) const { return IsLive(handle) ? m_generations[handle] : 0; }

    // Empties the slot without touching the structure (its owner frees it).
    void Release(int32_t handle)
    {
        if (handle < 0 || handle >= m_count) return;
        m_slots[handle] = nullptr;
        if (handle < m_firstFree) m_firstFree = handle;
    }
    // Deletes the structure at handle, if any, and empties the slot.
    void Destroy(int32_t handle)
    {
        if (!IsLive(handle)) return;
        T* s = m_slots[handle];
        m_slots[handle] = nullptr;
        if (handle < m_firstFree) m_firstFree = handle;
        delete s;
    }

    T** Slots() const { return m_slots; }
    int32_t Count() const { return m_count; }
    int32_t Capacity() const { return m_capacity; }
    int32_t LiveCount() const
    {
        int32_t n = 0;
        for (int32_t i = 0; i < m_count; ++i) n += m_slots[i] ? 1 : 0;
        return n;
    }

private:
    int32_t m_capacity = 0;
    T** m_slots = nullptr;
    int32_t m_count = 0;
    int32_t m_firstFree = 0;  // no null slot below it
    uint32_t* m_generations = nullptr;
};

extern DsPool<CDS_Stack> g_DsStackPool;
extern DsPool<CDS_Queue> g_DsQueuePool;
extern DsPool<CDS_List> g_DsListPool;
extern DsPool<CDS_Map> g_DsMapPool;
extern DsPool<CDS_Priority> g_DsPriorityPool;
extern DsPool<CDS_Grid> g_DsGridPool;

// Live structures of a type (0 for an unknown code).
int32_t DsLiveCount(DsType type);
// True when the pool of that type code has a live structure at handle; any
// code other than 1..6 gives false.
bool DsExists(int32_t handle, int32_t typeCode);
// Generation of the live structure at handle of a type (0 when none).
uint32_t DsGeneration(DsType type, int32_t handle);

// The recursive "DsMutex" guarding the map pool and map contents.
extern DsLock g_DsMutex;
inline DsLock* DsMutex() { return &g_DsMutex; }

// ---------------------------------------------------------------- comparison

// The epsilon of every data-structure comparison (1e-08 at start).
double DsPrecision();
void DsSetPrecision(double precision);  // stores the absolute value

// 0 for equal, negative when a orders first, positive when after; some
// mixed pairs give -2. Raises "Cannot compare unset variables" for unset
// against most kinds (0 when that returns).
int32_t CompareValues(const RValue* a, const RValue* b, double epsilon);

// CompareValues for two reals (or bools): equal within epsilon, infinities of
// one sign equal, NaN ordering first. Inline for sorts of plain numbers.
inline int32_t CompareReals(double a, double b, double epsilon)
{
    double d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b) && std::signbit(a) == std::signbit(b)) d = 0;
    if (std::fabs(d) <= epsilon) return 0;
    return d >= 0 ? 1 : -1;
}

// ---------------------------------------------------------------- value bytes and text frame

// Layout digit of a text's tag (the last digit), or the legacy form.
enum DsLayout : int32_t { DS_LAYOUT_LEGACY = 0, DS_LAYOUT_1 = 1, DS_LAYOUT_2 = 2, DS_LAYOUT_3 = 3 };

// Appends one value (kind without marks, then its payload).
void WriteValue(CStream* stream, const RValue* value);
// Releases the target and reads one value into it. False when the text is
// malformed (negative or impossible counts, arrays nested too deep); the
// target is then undefined. A pointer kind never yields a pointer.
bool ReadValue(RValue* value, CStream* stream, DsLayout layout);

// A stream holding the frame's tag, ready for the header and the values.
void DsBeginText(CStream* stream, int32_t tag);
// The stream's bytes as uppercase hex into result (a new string).
void DsFinishText(CStream* stream, RValue* result);
// Decodes text into stream and reads the tag. Returns the layout when the tag
// is one of base+1..base+3 (base 100 stack, 200 queue, ...), else -1 (text
// of another type or no text); legacy overrides the layout.
int32_t DsOpenText(CStream* stream, const char* text, int32_t base, bool legacy);
// True when count values of at least 4 bytes each can still follow.
bool DsCountFits(CStream* stream, int64_t count);

// Value storage of a structure resized from oldCount to newCount slots (memory
// manager); new slots hold the number 0. Values past newCount must have been
// released by the caller. False, with the block unchanged, when the memory is
// not there (the manager has reported it).
bool DsResizeValues(RValue** values, int32_t oldCount, int32_t newCount);
// Releases count values and frees the block.
void DsFreeValues(RValue* values, int32_t count);

// ---------------------------------------------------------------- ownership

constexpr uint32_t DS_MARK_LIST = 1u << 30;  // number is the handle of an owned list
constexpr uint32_t DS_MARK_MAP = 1u << 31;   // number is the handle of an owned map
constexpr uint32_t DS_MARKS = DS_MARK_LIST | DS_MARK_MAP;

// Sets mark on a stored value and records the generation of the structure it
// names, so that it owns exactly that structure. Every code that marks a
// value as owning goes through here.
void DsSetOwnerMark(RValue* value, uint32_t mark);
// A copy for scripts: reference taken, marks and recorded generation removed.
void DsCopyOut(RValue* result, const RValue* stored);
// The same, inline for the common read of a plain stored value into a result
// that holds nothing.
inline void DsCopyOutInline(RValue* result, const RValue* stored)
{
    if (!(stored->kind & DS_MARKS) && !IsRefKind(stored->kind) && !FreeValueReleases(result->kind)) {
        result->v64 = stored->v64;
        result->flags = stored->flags;
        result->kind = stored->kind & KIND_MASK;
        return;
    }
    DsCopyOut(result, stored);
}
// Whether a stored value copies out for scripts as it is stored, bits and
// all: a kind below 32 carries no mark, and it is no reference.
inline bool DsCopiesOutAsStored(const RValue* v) { return v->kind < 32 && !IsRefKind(v->kind); }
// The structure an ownership mark names (type and handle); false when the
// value carries no mark, or the structure it was taken on no longer lives.
bool DsOwnedTarget(const RValue* value, DsType* type, int32_t* handle);

// What the destruction pass needs of lists and maps, which own structures.
struct DsOwnerOps {
    // Visit stamp of the live structure at handle, or null.
    uint32_t* (*visitStamp)(int32_t handle) = nullptr;
    // Calls fn on every value that may carry an ownership mark. The pass
    // clears or destroys the structure next, so it may release each value
    // once fn has seen it.
    void (*forEachValue)(int32_t handle, void (*fn)(const RValue* value, void* context), void* context) = nullptr;
    // Frees the structure and empties its slot; what it owned is gone already.
    void (*destroy)(int32_t handle) = nullptr;
};
void DsRegisterOwnerOps(DsType type, const DsOwnerOps& ops);

// Destroys every structure that the values of the holder own, and what those
// own in turn, each at most once per pass (ownership cycles end). The holder
// itself is stamped and left alone: its clear or destroy goes on afterwards.
// Takes "DsMutex".
void DsDestroyOwned(DsType holderType, int32_t holderHandle);

// ---------------------------------------------------------------- collector proxy

// The script object that stands for a structure in the collector's root set
// and marks what the structure holds.
class DS_GCProxy : public BRObjectBase {
public:
    int32_t m_type;       // DsType code, -1 once detached
    void* m_structure;    // not owned

    DS_GCProxy(int32_t type, void* structure);
    void DeleteSelf() override;
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;
};

// How a proxy marks its structure's values (each type registers its walk).
using DsMarkValuesFn = void (*)(void* structure);
void DsRegisterMarkValues(DsType type, DsMarkValuesFn fn);
// Each type registers its owner operations and its marking walk (start-up
// calls DataStructures_InstallTypes once for all of them).
void DsMap_Install();
void DsList_Install();
void DsPriority_Install();
void DsStackQueue_Install();
void DataStructures_InstallTypes();

// Creates the proxy when value is an array, struct or accessor and the
// structure has none.
void DsAttachProxyFor(DS_GCProxy** proxy, DsType type, void* structure, const RValue* value);
// A copy's proxy: created when the source has one.
void DsAttachProxyLike(DS_GCProxy** proxy, DsType type, void* structure, const DS_GCProxy* source);
// Type -1, out of the root set, forgotten; the collector frees it later.
void DsDetachProxy(DS_GCProxy** proxy);

// Holds the proxy (if any) on the collector's root stack for a store, so
// that value copies see it as the holder.
class DsStoreScope {
public:
    explicit DsStoreScope(DS_GCProxy* proxy);
    ~DsStoreScope();
    DsStoreScope(const DsStoreScope&) = delete;
    DsStoreScope& operator=(const DsStoreScope&) = delete;

private:
    bool m_pushed;
};

// One store: proxy created when needed and held during the copy, the slot's
// old content released, the value copied in with a reference (kind word,
// marks included, unchanged).
void DsStoreValue(DS_GCProxy** proxy, DsType type, void* structure, RValue* slot, const RValue* value);
