// What lies between values and the collector: the holder stack, the
// background thread that frees dead objects, and the deferred frees.
#include "Code/Code_GCThread.h"

#include <algorithm>
#include <ctime>
#include <sched.h>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"

// Frees the collector's dead objects in the background and settles on the main thread what the
// background thread may not release. Objects are added to the batch, GCHandOverBatch raises
// `requested`, and GCThreadFreeBatch frees them and raises `done`. ProcessDeferredFrees then
// splices the recycled objects, releases the deferred values and arrays, and empties the batch for
// the next round. No lock guards these lists: while `done` is below `requested` they belong to
// whoever frees the batch, afterwards to the main thread again.
GCDeferralContext g_GCDeferralContext;
GCThreadBatch g_GCBatch;

namespace {
void DefaultSleep(int64_t microseconds)
{
    if (microseconds <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    // tv_nsec has to stay below one second: 1500000 microseconds become 1 s and 500000000 ns.
    ts.tv_sec = microseconds / 1000000;
    ts.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000L;
    nanosleep(&ts, nullptr);
}

// Objects freed on the thread that go back on their kind's free list.
BRObjectBase* s_pendingHead[OBJECT_KIND_COUNT];
// The tail lets a whole pending list be joined to a free list without walking it.
BRObjectBase* s_pendingTail[OBJECT_KIND_COUNT];

struct GCThreadRecord {
    Thread thread;
    Mutex* termMutex = nullptr;
};
GCThreadRecord* s_thread = nullptr;

// Capacity runs 0, 1, 2, 4 and so on. Both arguments are references, so the caller's pointer
// follows the block when it moves.
template <class T>
void GrowArray(T*& items, int32_t& capacity)
{
    capacity = capacity ? capacity * 2 : 1;
    items = static_cast<T*>(BR_REALLOC(items, uint64_t(capacity) * sizeof(T)));
}
} // namespace

GCThreadHooks g_GCThreadHooks = {DefaultSleep};

// ---------------------------------------------------------------- holder stack

GCHolderStack g_GCHolders;

void GrowGCHolders() { GrowArray(g_GCHolders.items, g_GCHolders.capacity); }

// ---------------------------------------------------------------- deferral context and batch

void GCDeferralContext::Defer(RValue* v, bool isCell)
{
    if (count == capacity) {
        int32_t cap = capacity;
        // Two parallel arrays share one capacity. Growing through a local copy gives both the same
        // new size before the field changes.
        GrowArray(deferred, cap);
        returnCell = static_cast<uint8_t*>(BR_REALLOC(returnCell, uint64_t(cap)));
        capacity = cap;
    }
    deferred[count] = v;
    returnCell[count] = isCell ? 1 : 0;
    ++count;
}

void GCDeferralContext::DeferHeapCell(RValue* v)
{
    Defer(v, false);
    // Defer has already raised count, so the new entry is at count - 1. The 2 makes
    // ProcessDeferredFrees hand the cell to BR_FREE.
    returnCell[count - 1] = 2;
}

void GCDeferralContext::DeleteArrayLater(RefDynamicArrayOfRValue* a)
{
    if (arrayCount == arrayCapacity) GrowArray(arrays, arrayCapacity);
    arrays[arrayCount++] = a;
}

void GCThreadBatch::Add(BRObjectBase* obj)
{
    if (count == capacity) GrowArray(objects, capacity);
    objects[count++] = obj;
}

void GCHandOverBatch()
{
    if (g_GCBatch.count > 0) {
        // The snapshot is written before the release increment, so a thread that sees the batch
        // pending also sees its size and objects. An empty batch leaves `requested` alone and
        // nothing becomes pending.
        g_GCBatch.snapshot = g_GCBatch.count;
        g_GCBatch.requested.fetch_add(1, std::memory_order_release);
    } else {
        g_GCBatch.lastBatchTime.store(0, std::memory_order_release);
    }
}

bool GCThreadRunning() { return s_thread != nullptr; }

// Returns false only when a running thread still has the batch and mayBlock is false. Without a
// thread the batch is freed here even then.
bool GCWaitForBatch(bool mayBlock)
{
    while (g_GCBatch.Pending()) {
        if (!s_thread) {
            // No thread to hand to (never started, or stopped): free it here.
            GCThreadFreeBatch();
            break;
        }
        if (!mayBlock) return false;
        sched_yield();
    }
    return true;
}

void GCFinishBatch()
{
    GCWaitForBatch(true);
    ProcessDeferredFrees();
}

void FreeObjectFromGCThread(BRObjectBase* obj, bool keepMap, GCDeferralContext* context)
{
    // The kind is read before the free, and an object of a kind not recycled here is not touched
    // after it.
    const int32_t kind = obj->m_objectKind;
    if (kind != OBJECT_KIND_STRUCT && kind != OBJECT_KIND_ACCESSOR && kind != OBJECT_KIND_PROPERTY) {
        obj->FreeFromGCThread(keepMap, context);
        return;
    }
    obj->FreeFromGCThread(keepMap, context);
    // A recycled object comes back without class name or prototype, as from FreeObject.
    obj->m_className = nullptr;
    obj->m_flags = OBJECT_FLAG_EXTENSIBLE;
    obj->m_prev = nullptr;
    obj->m_next = s_pendingHead[kind];
    if (s_pendingHead[kind]) s_pendingHead[kind]->m_prev = obj;
    // Objects are put in front, so the first one stays the tail: freeing A, then B gives B, A with
    // tail A.
    if (!s_pendingTail[kind]) s_pendingTail[kind] = obj;
    s_pendingHead[kind] = obj;
}

void GCThreadFreeBatch()
{
    const int32_t n = g_GCBatch.snapshot;
    for (int32_t i = 0; i < n; ++i) FreeObjectFromGCThread(g_GCBatch.objects[i], false, &g_GCDeferralContext);
    // This comes last: once `done` catches up, the main thread may take over the context and the
    // pending lists.
    g_GCBatch.done.fetch_add(1, std::memory_order_release);
}

void ProcessDeferredFrees()
{
    if (g_GCBatch.Pending()) return;  // the thread still owns the context
    for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
        if (s_pendingHead[k] && s_pendingTail[k]) {
            BRObjectBase* head = FreeListHead(k);
            // The pending list goes in front: pending B, A and free list F become B, A, F.
            s_pendingTail[k]->m_next = head;
            if (head) head->m_prev = s_pendingTail[k];
            SetFreeListHead(k, s_pendingHead[k]);
        }
        s_pendingHead[k] = s_pendingTail[k] = nullptr;
    }
    GCDeferralContext& ctx = g_GCDeferralContext;
    for (int32_t i = ctx.count - 1; i >= 0; --i) {
        RValue* v = ctx.deferred[i];
        switch (v->Kind()) {
        case VALUE_STRING:
            FreeValue(v);
            break;
        case VALUE_ARRAY:
            if (v->pArray) v->pArray->Release();
            break;
        default:
            g_LogConsole.Output("Invalid rval found in decref list\n");
            break;
        }
        SetUnset(v);
        if (ctx.returnCell[i] == 1)
            PushCellToList(v, &ctx.cells);
        else if (ctx.returnCell[i] == 2)
            BR_FREE(v);
    }
    // Arrays go after the values, because an entry with returnCell 0 lies inside an array's block
    // and is still written to above.
    for (int32_t i = ctx.arrayCount - 1; i >= 0; --i) {
        if (!ctx.arrays[i]) {
            g_LogConsole.Output("NULL array found in free list\n");
            continue;
        }
        ctx.arrays[i]->DeleteSelf();
    }
    SpliceRecycledCells(&ctx.cells);
    // Only the counts are reset; the blocks keep their capacity for the next batch.
    ctx.count = 0;
    ctx.arrayCount = 0;
    g_GCBatch.count = 0;
    g_GCBatch.snapshot = 0;
}

// ---------------------------------------------------------------- the thread

namespace {
void* GCThreadMain(Thread* thread)
{
    // -1 means not set yet. The first pass has no previous time and does not sleep, the second
    // sleeps 0, which yields by default, and later ones adjust the sleep.
    int64_t prev = -1;
    int64_t deadline = -1;
    int64_t sleep = -1;
    while (!thread->stopRequested.load(std::memory_order_acquire)) {
        const int64_t now = g_GCClock();
        const bool pending = g_GCBatch.Pending();
        if (prev >= 0) {
            const int64_t frame = 1000000;
            // A batch found 5000 microseconds after the last pass gives a period of 5000; an idle
            // pass gets the cap of 40000.
            int64_t period = pending ? now - prev : frame;
            period = std::min({period, frame, int64_t(40000)});
            deadline = now + period;
        }
        if (pending) GCThreadFreeBatch();
        if (deadline >= 0) {
            const int64_t t = g_GCClock();
            g_GCBatch.lastBatchTime.store(t - now, std::memory_order_release);
            if (sleep < 0) {
                sleep = 0;
            } else {
                // The sleep creeps up by 2% of the time left over and is cut to 70% of the time to
                // the deadline. With 40000 left it goes 0, 800, 1584; if the period then drops to
                // 5000, it is cut to at most 3500.
                const double x = double(deadline - t) * 0.7;
                if (double(sleep) > x)
                    sleep = static_cast<int64_t>(x);
                else
                    sleep = sleep + static_cast<int64_t>(double(deadline - t - sleep) * 0.02);
            }
            // A batch that ran past the deadline makes the result negative.
            if (sleep < 0) sleep = 0;
            g_GCThreadHooks.sleep(sleep);
        }
        prev = now;
    }
    return nullptr;
}
} // namespace

void StartGCThread()
{
    if (s_thread) return;
    GCThreadRecord* rec = new GCThreadRecord;
    rec->termMutex = new Mutex("TermMutex");
    s_thread = rec;
    if (!Thread::Start(&rec->thread, GCThreadMain, nullptr, "GC Thread", 0)) {
        // Without a thread the batches are freed on the main thread.
        delete rec->termMutex;
        delete rec;
        s_thread = nullptr;
    }
}

void StopGCThread()
{
    if (!s_thread) return;
    {
        MutexHold hold(s_thread->termMutex);
        s_thread->thread.stopRequested.store(true, std::memory_order_release);
    }
    // The thread reads stopRequested from the record, so the join precedes the deletes. A batch
    // still pending then is freed by the next GCWaitForBatch, which finds s_thread null.
    Thread::Join(&s_thread->thread);
    s_thread->termMutex->Destroy();
    delete s_thread->termMutex;
    delete s_thread;
    s_thread = nullptr;
}
