// Between the values and the collector: the holder stack that names the
// object a value copy is stored into, the "GC Thread" that frees dead objects
// in the background, and the main thread's deferred frees.
#pragma once
#include <atomic>
#include <cstdint>

#include "Code/Code_Object.h"

class RefDynamicArrayOfRValue;

// The holder stack. Entries at and below `floor` are hidden: a built-in call
// raises the floor to the top for its duration, so that copies it makes do
// not take the write barrier of its caller's holder (as a null holder pushed
// would, without the push).
struct GCHolderStack {
    BRObjectBase** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t floor = 0;
};
extern GCHolderStack g_GCHolders;
void GrowGCHolders();

inline void PushGCRoot(BRObjectBase* obj)
{
    if (__builtin_expect(g_GCHolders.count == g_GCHolders.capacity, 0)) GrowGCHolders();
    g_GCHolders.items[g_GCHolders.count++] = obj;
}
inline void PopGCRoots(int32_t n) { g_GCHolders.count = n >= g_GCHolders.count ? 0 : g_GCHolders.count - n; }
inline BRObjectBase* TopGCRoot()
{
    return g_GCHolders.count > g_GCHolders.floor ? g_GCHolders.items[g_GCHolders.count - 1] : nullptr;
}
inline int32_t GCRootCount() { return g_GCHolders.count; }

// Pushes obj on the holder stack for the lifetime of the scope.
class GCHolderScope {
public:
    explicit GCHolderScope(BRObjectBase* obj) { PushGCRoot(obj); }
    ~GCHolderScope() { PopGCRoots(1); }
    GCHolderScope(const GCHolderScope&) = delete;
    GCHolderScope& operator=(const GCHolderScope&) = delete;
};

// What the thread may not release itself, left for the main thread.
struct GCDeferralContext {
    CellList cells;
    RValue** deferred = nullptr;
    uint8_t* returnCell = nullptr;  // 1 pool cell, 0 in an array block, 2 heap cell
    int32_t capacity = 0;
    int32_t count = 0;
    RefDynamicArrayOfRValue** arrays = nullptr;
    int32_t arrayCapacity = 0;
    int32_t arrayCount = 0;

    // A string or array value released later on the main thread; isCell: a
    // pool cell returned afterwards (else it lies inside an array's block).
    void Defer(RValue* v, bool isCell);
    // A heap copy of a value from a freed slot array, freed after release.
    void DeferHeapCell(RValue* v);
    void DeleteArrayLater(RefDynamicArrayOfRValue* a);
};
extern GCDeferralContext g_GCDeferralContext;

// The batch of dead objects handed to the thread.
struct GCThreadBatch {
    BRObjectBase** objects = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t snapshot = 0;
    std::atomic<uint32_t> requested{0};
    std::atomic<uint32_t> done{0};
    std::atomic<int64_t> lastBatchTime{0};

    void Add(BRObjectBase* obj);
    bool Pending() const { return done.load(std::memory_order_acquire) < requested.load(std::memory_order_acquire); }
};
extern GCThreadBatch g_GCBatch;

void StartGCThread();
void StopGCThread();
bool GCThreadRunning();
// Hands the filled batch to the thread (or notes an empty one).
void GCHandOverBatch();
// Waits for the pending batch; with mayBlock false returns false instead of waiting.
bool GCWaitForBatch(bool mayBlock);
// Waits for the batch, then runs the deferred work.
void GCFinishBatch();
void FreeObjectFromGCThread(BRObjectBase* obj, bool keepMap, GCDeferralContext* context);
void ProcessDeferredFrees();
// Frees the pending batch on the calling thread (what the thread does once per period).
void GCThreadFreeBatch();

// The thread's sleep between batches; tests replace it. The thread paces
// itself as for one frame a second, so the 40 ms cap on its period rules.
struct GCThreadHooks {
    void (*sleep)(int64_t microseconds);
};
extern GCThreadHooks g_GCThreadHooks;
