// The collector: the object table, the generations with their remembered
// sets, incremental marking within a time budget, and the sweep.
#include "Code/Code_GC.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "Code/Code_Array.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// Frees objects that the roots no longer reach, working through a table of slots. A collection of
// generation g grays its remembered set and the roots, marks from a queue until it is empty or the
// budget runs out, then sweeps the slots of generations 0 to g. While a mark is paused,
// markInProgress, the slot range and the queue carry it to the next call; new objects are kept out
// of that range, and GCWriteBarrier reports references stored meanwhile. GCCollect starts or
// resumes the work and chooses the next generation from how much was marked and freed.
GCObjectTable g_GCTable;
GCGeneration g_GCGenerations[GC_NUM_GENERATIONS];
GCState g_GC;
BRObjectBase* g_GlobalObject = nullptr;
GCObjectContainer* g_ObjectContainer = nullptr;
BRObjectBase* g_GCFixedRoots[3] = {nullptr, nullptr, nullptr};

int64_t GCDefaultClock()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

GCClockFn g_GCClock = GCDefaultClock;

namespace {
GCMarkEntry* s_markList = nullptr;
int32_t s_markCount = 0;
int32_t s_markCapacity = 0;
// Entries before this index are done and those from it up to s_markCount wait; a paused mark
// resumes here.
int32_t s_markStart = 0;

uint32_t* s_bitmap = nullptr;
int32_t s_bitmapWords = 0;

inline bool InRange(int32_t slot) { return slot >= g_GC.rangeLow && slot < g_GC.rangeHigh; }

PtrHashMap* RememberedSet(GCGeneration* gen)
{
    if (!gen->remembered) gen->remembered = PtrHashMap::New(16);
    return gen->remembered;
}

void PushMarkEntry(void* p, bool isValue, bool force)
{
    if (s_markCount == s_markCapacity) {
        s_markCapacity = s_markCapacity ? s_markCapacity * 2 : 1;
        s_markList = static_cast<GCMarkEntry*>(
            BR_REALLOC(s_markList, uint64_t(s_markCapacity) * sizeof(GCMarkEntry)));
    }
    s_markList[s_markCount++] = GCMarkEntry{p, static_cast<uint8_t>(isValue), static_cast<uint8_t>(force)};
}

// Waiting entries still carry the QUEUED flag; left set, it would make MarkGray ignore those
// objects in the next collection.
void EmptyMarkList()
{
    for (int32_t i = s_markStart; i < s_markCount; ++i) {
        if (!s_markList[i].isValue) static_cast<BRObjectBase*>(s_markList[i].pointer)->m_flags &= ~OBJECT_FLAG_QUEUED;
    }
    s_markCount = 0;
    s_markStart = 0;
}

void AbandonMark()
{
    EmptyMarkList();
    g_GC.markInProgress = false;
    g_GC.highestGenToMark = 5;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
}

void ResizeBitmap(int32_t capacity)
{
    const int32_t words = (capacity + 31) / 32;
    if (words > s_bitmapWords) {
        s_bitmap = static_cast<uint32_t*>(BR_REALLOC(s_bitmap, uint64_t(words) * 4));
        memset(s_bitmap + s_bitmapWords, 0, size_t(words - s_bitmapWords) * 4);
        s_bitmapWords = words;
    }
    // A paused mark keeps its bits, since the sweep reads them as survivors; a new one starts from
    // zero.
    if (!g_GC.markInProgress && s_bitmapWords > 0) memset(s_bitmap, 0, size_t(s_bitmapWords) * 4);
}

int32_t s_freeStackCapacity = 0;  // entries allocated for the free-slot stack

void GrowTable(int32_t reserved)
{
    GCObjectTable& t = g_GCTable;
    // With 1000 slots and 400 reserved the new size is 2100; an empty table starts at 64. The
    // reserved slots count because no object can be placed in them during a mark.
    int32_t newCap = int32_t((int64_t(t.capacity) + reserved) * 3 / 2);
    if (newCap < t.capacity + 64) newCap = t.capacity + 64;
    t.objects = static_cast<BRObjectBase**>(BR_REALLOC(t.objects, uint64_t(newCap) * sizeof(BRObjectBase*)));
    memset(t.objects + t.capacity, 0, size_t(newCap - t.capacity) * sizeof(BRObjectBase*));
    const int32_t need = t.freeCount + (newCap - t.capacity);
    if (need > s_freeStackCapacity) {
        s_freeStackCapacity = std::max(need, newCap);
        t.freeSlots = static_cast<int32_t*>(BR_REALLOC(t.freeSlots, uint64_t(s_freeStackCapacity) * 4));
    }
    // Pushed from the top down, so the lowest new slot is popped first.
    for (int32_t i = newCap - 1; i >= t.capacity; --i) t.freeSlots[t.freeCount++] = i;
    t.capacity = newCap;
}

// An object placed inside the range during a mark could lack a mark bit and be swept, so such
// slots count as taken.
inline bool FreeOutsideRange(int32_t s) { return !InRange(s) && g_GCTable.objects[s] == nullptr; }

void CollectRoots(GCGeneration* gen)
{
    gen->rootCount = 0;
    for (BRObjectBase* r : g_GCFixedRoots) {
        if (!r) continue;
        if (gen->rootCount == gen->rootCapacity) {
            gen->rootCapacity = gen->rootCapacity ? gen->rootCapacity * 2 : 1;
            gen->roots = static_cast<BRObjectBase**>(
                BR_REALLOC(gen->roots, uint64_t(gen->rootCapacity) * sizeof(BRObjectBase*)));
        }
        gen->roots[gen->rootCount++] = r;
    }
    // Forced, because a root may belong to a generation older than the one collected. A resumed
    // call grays the roots again, which picks up a root replaced during the pause; those already
    // marked are skipped.
    for (int32_t i = 0; i < gen->rootCount; ++i) MarkGray(gen->roots[i], true);
}
} // namespace

// ---------------------------------------------------------------- object table

int32_t GcSlotTableInsert(BRObjectBase* obj)
{
    GCObjectTable& t = g_GCTable;
    const int32_t reserved = g_GC.markInProgress ? g_GC.rangeHigh - g_GC.rangeLow : 0;
    if (t.liveCount >= t.capacity - reserved) GrowTable(reserved);
    int32_t slot = -1;
    while (t.freeCount > 0) {
        // The stack is only a hint: a scan may have filled a slot since it was pushed. Entries
        // that fail the test are dropped, and the scans below can still find those slots once they
        // are open.
        const int32_t s = t.freeSlots[--t.freeCount];
        if (s < t.capacity && FreeOutsideRange(s)) {
            slot = s;
            break;
        }
    }
    if (slot < 0) {
        const int32_t end = std::min(g_GC.rangeLow, t.capacity);
        for (int32_t s = t.hint; s < end; ++s)
            if (t.objects[s] == nullptr) {
                slot = s;
                break;
            }
    }
    if (slot < 0) {
        const int32_t start = std::max(t.hint, g_GC.rangeHigh);
        // Counts the open slots from start to the end and round again to rangeLow. With capacity
        // 128, range 32 to 64 and hint 70, n is 90: slots 70 to 127, then 0 to 31.
        const int64_t n = int64_t(t.capacity) - reserved + g_GC.rangeHigh - start;
        int32_t s = start;
        for (int64_t i = 0; i < n; ++i, ++s) {
            if (s >= t.capacity) s = 0;
            if (FreeOutsideRange(s)) {
                slot = s;
                break;
            }
        }
    }
    if (slot < 0) {
        const int32_t end = std::min(t.hint, t.capacity);
        for (int32_t s = g_GC.rangeHigh; s < end; ++s)
            if (t.objects[s] == nullptr) {
                slot = s;
                break;
            }
    }
    if (slot < 0) {
        // The growth rule leaves a free entry outside the range; find it whatever the hint.
        for (int32_t s = 0; s < t.capacity && slot < 0; ++s)
            if (FreeOutsideRange(s)) slot = s;
        if (slot < 0) {
            GrowTable(reserved);
            return GcSlotTableInsert(obj);
        }
    }
    t.objects[slot] = obj;
    t.hint = slot;
    ++t.liveCount;
    return slot;
}

void GcSlotTableRelease(BRObjectBase* obj)
{
    GCObjectTable& t = g_GCTable;
    const int32_t slot = obj->m_tableSlot;
    if (slot < 0 || slot >= t.capacity) return;
    t.objects[slot] = nullptr;
    if (t.freeCount >= s_freeStackCapacity) {
        s_freeStackCapacity = s_freeStackCapacity * 2 + 16;
        t.freeSlots = static_cast<int32_t*>(BR_REALLOC(t.freeSlots, uint64_t(s_freeStackCapacity) * 4));
    }
    t.freeSlots[t.freeCount++] = slot;
    t.hint = std::min(t.hint, slot);
    --t.liveCount;
    obj->m_tableSlot = -1;
}

void UpdateGcSlotRange(GCGeneration* gen, int32_t slot)
{
    gen->lowSlot = std::min(gen->lowSlot, slot);
    gen->highSlot = std::max(gen->highSlot, slot);
}

int32_t GetNewObjectGeneration() { return g_GC.newObjectGen; }

// ---------------------------------------------------------------- barrier and marking

void AddToRememberedSet(GCGeneration* gen, BRObjectBase* obj) { PtrHashMap_Insert(RememberedSet(gen), obj); }

void RemoveFromRememberedSets(BRObjectBase* obj)
{
    for (GCGeneration& g : g_GCGenerations)
        if (g.remembered) PointerMapDelete(g.remembered, obj);
}

void GCWriteBarrier(BRObjectBase* holder, BRObjectBase* stored)
{
    if (!holder || !stored) return;
    const uint32_t epoch = g_GC.epoch;
    bool grayed = false;
    // A holder already marked, or outside the range, may not be scanned again in this collection.
    // Without graying the stored object here, the sweep could free it while the holder still
    // refers to it.
    if (g_GC.markInProgress && InRange(stored->m_tableSlot) && stored->m_markEpoch != epoch &&
        stored->m_generation <= g_GC.collectedGen &&
        (holder->m_markEpoch == epoch || !InRange(holder->m_tableSlot))) {
        MarkGray(stored, false);
        grayed = true;
    }
    if (stored->m_generation < holder->m_generation) {
        // An older holder is not scanned when younger generations are collected, so the sets stand
        // in for it. If a generation 4 holder stores a generation 1 object, set 1 gets the object
        // and sets 2 and 3 get the holder, whose forced marking then reaches the object.
        AddToRememberedSet(&g_GCGenerations[stored->m_generation], stored);
        if (g_GC.markInProgress && !grayed && InRange(stored->m_tableSlot) && stored->m_markEpoch != epoch &&
            stored->m_generation <= g_GC.collectedGen)
            MarkGray(stored, false);
        for (int32_t k = stored->m_generation + 1; k < holder->m_generation; ++k)
            AddToRememberedSet(&g_GCGenerations[k], holder);
    }
}

void MarkGray(BRObjectBase* obj, bool force)
{
    if (!obj) return;
    if ((obj->m_flags & OBJECT_FLAG_QUEUED) || obj->m_markEpoch == g_GC.epoch) return;
    // Older objects are taken as alive, and their references to younger ones come from the
    // remembered sets. Force lets the keys of those sets and the roots through.
    if (!force && obj->m_generation > g_GC.highestGenToMark) return;
    obj->m_flags |= OBJECT_FLAG_QUEUED;
    PushMarkEntry(obj, false, force);
}

void MarkValue(const RValue* v)
{
    if (IsObjectKind(v->kind) && v->pObj) MarkGray(v->pObj, false);
}

void MarkValueObjectOnly(const RValue* v, uint32_t* bitmap, int32_t bitmapSize)
{
    const uint32_t k = v->Kind();
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) v->pObj->MarkSelf(bitmap, bitmapSize);
}

void AppendValueObjectToList(const RValue* v, GCPointerList* list)
{
    const uint32_t k = v->Kind();
    if ((k != VALUE_OBJECT && k != VALUE_ACCESSOR) || !v->pObj) return;
    if (list->count == list->capacity) {
        list->capacity = list->capacity ? list->capacity * 2 : 1;
        list->items = static_cast<BRObjectBase**>(
            BR_REALLOC(list->items, uint64_t(list->capacity) * sizeof(BRObjectBase*)));
    }
    list->items[list->count++] = v->pObj;
}

// ---------------------------------------------------------------- a collection call

void GCRunCollection(int32_t g, int32_t serial, bool complete)
{
    const int32_t liveAtStart = g_GCTable.liveCount;
    ResizeBitmap(g_GCTable.capacity);
    if (!g_GC.markInProgress) {
        if (g < 0 || g > 4) return;
        // Raising the epoch makes earlier marks out of date without visiting the objects.
        ++g_GC.epoch;
        g_GC.collectedGen = g;
        g_GCGenerations[g].time = 0;
        g_GC.startTime = g_GCClock();
        g_GC.deadline = g_GC.startTime + g_GC.budget;
        int32_t low = 0x7FFFFFFF, high = -1;
        for (int32_t i = 0; i <= g; ++i) {
            low = std::min(low, g_GCGenerations[i].lowSlot);
            high = std::max(high, g_GCGenerations[i].highSlot);
        }
        if (high < low) low = high = -1;
        g_GC.rangeLow = high < 0 ? 0 : low;
        g_GC.rangeHigh = high + 1;
        EmptyMarkList();
        g_GC.markInProgress = true;
        g_GC.markedCount = 0;
        g_GC.highestGenToMark = g;
        RememberedSet(&g_GCGenerations[g])->ForEach([](BRObjectBase* key, BRObjectBase*) { MarkGray(key, true); });
    } else {
        g = g_GC.collectedGen;
        g_GC.startTime = g_GCClock();
        g_GC.deadline = g_GC.startTime + g_GC.budget;
    }
    GCGeneration& gen = g_GCGenerations[g];
    CollectRoots(&gen);

    int32_t minimum = 0;
    if (g_GC.prevLiveCount >= 0) {
        // For a steady growth of d objects a call this settles at 3d, so marking outpaces
        // allocation even when the deadline has passed. A jump of 1000 objects from a zero average
        // gives a minimum of about 60.
        g_GC.smoothedGrowth = 0.02 * 3.0 * std::max(0, g_GCTable.liveCount - g_GC.prevLiveCount) +
                              0.98 * g_GC.smoothedGrowth;
        minimum = static_cast<int32_t>(g_GC.smoothedGrowth);
    }
    g_GC.prevLiveCount = g_GCTable.liveCount;

    const int32_t bitmapBits = s_bitmapWords * 32;
    int32_t k = 0;
    while (s_markStart < s_markCount) {
        // Copied, because marking the object can push entries and move the list.
        const GCMarkEntry e = s_markList[s_markStart++];
        if (e.isValue) {
            MarkValue(static_cast<const RValue*>(e.pointer));
        } else {
            BRObjectBase* obj = static_cast<BRObjectBase*>(e.pointer);
            if (e.force) g_GC.forceFlag = true;
            obj->Mark(s_bitmap, bitmapBits);
            g_GC.forceFlag = false;
            obj->m_flags &= ~OBJECT_FLAG_QUEUED;
        }
        ++k;
        // The clock is read once in 32 entries; with a minimum of 60 the first possible stop is
        // after entry 64. Returning leaves markInProgress set and the queue position where it is.
        if (!complete && k >= minimum && (k & 31) == 0) {
            const int64_t now = g_GCClock();
            if (now > g_GC.deadline) {
                gen.time += now - g_GC.startTime;
                return;
            }
        }
    }

    if (g_GCBatch.Pending()) {
        // A threaded batch is still being freed: a budgeted call tries the sweep
        // again next time, any other waits.
        if (g_GC.threaded && !complete) {
            if (!GCWaitForBatch(false)) return;
        } else {
            GCWaitForBatch(true);
        }
    }
    ProcessDeferredFrees();
    g_GC.threaded = g_GC.threadedSetting;

    // Sweep.
    g_GC.highestGenToMark = 5;
    const bool threaded = g_GC.threaded;
    int32_t freed = 0;
    int32_t passed = 0;
    if (!threaded) GCBeginImmediateSweep();
    for (int32_t s = g_GC.rangeLow; s < g_GC.rangeHigh && passed < liveAtStart; ++s) {
        // A full word means 32 survivors. At slot 64, s becomes 95 and the loop's own step goes on
        // to 96.
        if ((s & 31) == 0 && s + 31 < g_GC.rangeHigh && s_bitmap[s >> 5] == 0xFFFFFFFFu) {
            s += 31;
            continue;
        }
        BRObjectBase* obj = g_GCTable.objects[s];
        if (!obj) continue;
        ++passed;
        if (s_bitmap[s >> 5] & (1u << (s & 31))) continue;
        // Generations share the slot range, so an unmarked object may be an older one that this
        // collection did not judge.
        if (obj->m_generation > g) continue;
        if (obj->m_tableSlot != s) {
            g_LogConsole.Output("Entry in wrong slot - entry = %d, actual = %d\n", obj->m_tableSlot, s);
            obj->m_tableSlot = s;
        }
        // GCWriteBarrier files an object in sets no higher than its own generation, which is at
        // most g here. A key left behind would be grayed after the object is gone.
        for (int32_t i = 0; i <= g; ++i)
            if (g_GCGenerations[i].remembered) PointerMapDelete(g_GCGenerations[i].remembered, obj);
        if (obj->m_objectKind == OBJECT_KIND_FUNCTION) {
            FreeObject(obj, false);
        } else if (threaded) {
            // When the dispose hook returns true the object stays in the table for now. The flag
            // keeps a later threaded sweep from calling the hook again, and that sweep adds the
            // object to the batch if it is still unmarked.
            if (!(obj->m_flags & OBJECT_FLAG_DISPOSED) && obj->m_objectKind == OBJECT_KIND_STRUCT && !obj->m_slots &&
                g_ScriptObjectHooks.callDispose(obj)) {
                obj->m_flags |= OBJECT_FLAG_DISPOSED;
            } else {
                obj->DetachWeakRefs();
                if (obj->m_objectKind == OBJECT_KIND_WEAKREF) SetWeakRefTarget(static_cast<CWeakRef*>(obj), nullptr);
                GcSlotTableRelease(obj);
                g_GCBatch.Add(obj);
            }
        } else {
            FreeObject(obj, false);
        }
        ++freed;
    }
    if (!threaded) GCEndImmediateSweep();
    gen.lastFreed = freed;
    if (threaded) GCHandOverBatch();

    if (g >= 2) {
        // From the top down, so each key moves just one step. With g = 3, set 1 goes into set 2,
        // then set 0 into set 1, matching the rise of the objects below.
        for (int32_t i = g - 2; i >= 0; --i) {
            PtrHashMap* from = RememberedSet(&g_GCGenerations[i]);
            GCGeneration* to = &g_GCGenerations[i + 1];
            from->ForEach([to](BRObjectBase* key, BRObjectBase*) { AddToRememberedSet(to, key); });
            from->Clear();
        }
        int32_t low = 0x7FFFFFFF, high = -1;
        for (int32_t i = 0; i <= g; ++i) {
            low = std::min(low, g_GCGenerations[i].lowSlot);
            high = std::max(high, g_GCGenerations[i].highSlot);
            g_GCGenerations[i].lowSlot = 0x7FFFFFFF;
            g_GCGenerations[i].highSlot = -1;
        }
        int32_t cursor = low - 1;
        for (int32_t s = low; s <= high && s < g_GCTable.capacity; ++s) {
            BRObjectBase* obj = g_GCTable.objects[s];
            if (!obj) continue;
            // Survivors rise one generation but no higher than g - 1: after a collection of
            // generation 4, a generation 2 object becomes 3 and one of 3 stays.
            if (obj->m_generation < g - 1) ++obj->m_generation;
            int32_t place = s;
            // Slides objects down over gaps: slots 10, 13 and 14 become 10, 11 and 12. Code that
            // holds a slot number across a collection must read m_tableSlot again.
            if (cursor + 1 < s && g_GCTable.objects[cursor + 1] == nullptr) {
                place = cursor + 1;
                g_GCTable.objects[place] = obj;
                g_GCTable.objects[s] = nullptr;
                obj->m_tableSlot = place;
            }
            cursor = place;
            UpdateGcSlotRange(&g_GCGenerations[obj->m_generation], place);
        }
        // The slide changed which slots are free, so the stack is dropped and the next insert
        // scans up from slot 0.
        g_GCTable.freeCount = 0;
        g_GCTable.hint = 0;
    }

    const int32_t marked = g_GC.markedCount;
    if (gen.lastSerial == -1) {
        gen.refMarked = marked;
        gen.refFreed = freed;
    } else if (gen.lastSerial + 1 < serial) {
        // A new reference is taken when an older generation was collected since this one last was.
        // Freeing 50 with 200 marked gives a ratio of 0.25; nothing marked gives 4096, the
        // starting value.
        bool olderSince = false;
        for (int32_t j = g + 1; j < GC_NUM_GENERATIONS; ++j)
            if (g_GCGenerations[j].lastSerial > gen.lastSerial) olderSince = true;
        if (olderSince) {
            gen.refMarked = marked;
            gen.refRatio = marked == 0 ? 4096.0f : static_cast<float>(freed) / static_cast<float>(marked);
        }
    }
    gen.lastSerial = serial;
    gen.lastMarked = marked;
    gen.time += g_GCClock() - g_GC.startTime;
    g_GC.markInProgress = false;
    g_GC.rangeLow = g_GC.rangeHigh = 0;
    g_GC.collectionFinished = true;
}

// ---------------------------------------------------------------- choosing the next generation

void GCCollect(int32_t n)
{
    g_GC.collectionFinished = false;
    if (!g_GC.enabled && !g_GC.requested) return;
    bool complete = false;
    if (n >= 0 || g_GC.requested) {
        // An explicit collection cannot take over a paused one, which may be of another
        // generation, so that mark is thrown away and begun anew.
        if (g_GC.markInProgress) AbandonMark();
        g_GC.requested = false;
        complete = true;
        if (n >= 0) g_GC.nextGen = n;
    }
    if (!g_GC.markInProgress) {
        for (int32_t i = 0; i < g_GC.nextGen && i < GC_NUM_GENERATIONS; ++i) {
            PtrHashMap* set = g_GCGenerations[i].remembered;
            if (set && set->capacity >= 17 && set->capacity > 16 * set->count) PtrHashMap_Shrink(set, 16);
        }
    }
    GCRunCollection(g_GC.nextGen, g_GC.serial, complete);
    // A paused mark has no final figures, so the choice and the serial wait until it finishes.
    if (g_GC.markInProgress) return;

    const int32_t c = g_GC.collectedGen;
    g_GC.lastCollectedGen = c;
    GCGeneration& G = g_GCGenerations[c];
    int32_t next = 0;
    if (G.refMarked == 0 || (G.lastMarked <= 200 && G.time <= 500)) {
        next = 0;
    } else {
        // Compares marked minus freed with the reference: 2000 - 100 against 1000 - 200 gives
        // 2.375, which is above 2, so the choice escalates.
        const int32_t divisor = G.refMarked - G.refFreed;
        const double growth = divisor > 0 ? double(G.lastMarked - G.lastFreed) / double(divisor) : 0.0;
        bool escalate = growth > 2.0;
        bool decided = false;
        if (c <= 2 && !escalate && G.lastMarked > 0) {
            if (G.refRatio == 0.0f) {
                next = c + 1;
                decided = true;
            } else if (G.refRatio > 0.0f) {
                const double q = double(G.lastFreed) / double(G.lastMarked);
                // q is the yield of this collection. At 0.1 against a reference of 0.25 the
                // quotient is 0.4, and the next older generation is tried. The starting ratio of
                // 4096 gives the same answer for any q below 4.
                escalate = q < 4.0 && q / G.refRatio < 0.5;
                // Raising the reference lets an unchanged yield count as poor in time: after eight
                // rises it is about 2.14 times as high, which puts the quotient below 0.5.
                G.refRatio *= 1.1f;
            }
        }
        if (!decided) {
            if (escalate) {
                next = c + 1;
                // The choice stops at generation 3; this function collects generation 4 only when
                // told to. The new reference size means that growth is measured from here on, not
                // from the old figure.
                if (c >= 3) {
                    next = 3;
                    g_GCGenerations[3].refMarked = g_GCGenerations[3].lastMarked;
                }
            } else if ((c == 1 || c == 2) && g_GCGenerations[c - 1].time > 0 &&
                       double(G.time) / double(g_GCGenerations[c - 1].time) > 2.0) {
                next = c + 1;
            } else {
                next = 0;
            }
        }
    }
    g_GC.nextGen = next;
    ++g_GC.serial;
}

void GCCollectFull()
{
    if (g_GC.headless) return;
    const bool saved = g_GC.enabled;
    // GCCollect returns early while disabled, even for an explicit generation, so collection is
    // switched on for this call.
    g_GC.enabled = true;
    GCCollect(4);
    if (g_GC.threaded) GCFinishBatch();
    g_GC.enabled = saved;
}

// ---------------------------------------------------------------- set-up and teardown

void GCInitGenerations()
{
    for (int32_t i = 0; i < GC_NUM_GENERATIONS; ++i) {
        GCGeneration& g = g_GCGenerations[i];
        if (!g.remembered) g.remembered = PtrHashMap::New(16);
        g.rootCount = 0;
        g.lowSlot = 0x7FFFFFFF;
        g.highSlot = -1;
        // With -1 here, the next collection of the generation sets the reference figures that
        // GCCollect measures growth against.
        g.lastSerial = -1;
        g.refMarked = g.refFreed = g.lastMarked = g.lastFreed = 0;
        g.refRatio = 4096.0f;
        g.time = 0;
    }
}

void GCNumberGenerations()
{
    for (int32_t i = 0; i < GC_NUM_GENERATIONS; ++i) g_GCGenerations[i].number = i;
}

// Objects created while loading start in generation 4, which collections of younger generations do
// not sweep.
void GCSetLoading(bool loading) { g_GC.newObjectGen = loading ? 4 : 0; }

void GCReleaseGlobalObject()
{
    if (g_GC.threaded) GCFinishBatch();
    if (g_GlobalObject) {
        // The object is not freed here; its keys must leave the sets because a later collection
        // would gray them.
        for (int32_t i = 0; i <= g_GlobalObject->m_generation && i < GC_NUM_GENERATIONS; ++i)
            if (g_GCGenerations[i].remembered) PointerMapDelete(g_GCGenerations[i].remembered, g_GlobalObject);
    }
    g_GlobalObject = nullptr;
    g_ObjectContainer = nullptr;
    g_PlainObjectPrototype = nullptr;
    g_MethodValuePrototype = nullptr;
}

void GCResetGenerations()
{
    if (g_GC.threaded) GCFinishBatch();
    g_GC.nextGen = 0;
    g_GC.serial = 0;
    for (int32_t i = 0; i < GC_NUM_GENERATIONS; ++i) {
        GCGeneration& g = g_GCGenerations[i];
        g.rootCount = 0;
        if (g.remembered) g.remembered->Clear();
        g.lowSlot = 0x7FFFFFFF;
        g.highSlot = -1;
        g.lastSerial = -1;
        g.refMarked = g.refFreed = g.lastMarked = g.lastFreed = 0;
        g.refRatio = 4096.0f;
        g.time = 0;
    }
}

GCStats GCGetStats()
{
    GCStats s{};
    s.lastCollectedGen = g_GC.lastCollectedGen;
    // Clamped so that a lastCollectedGen outside the generations, such as -1, still picks an
    // entry.
    const GCGeneration& g = g_GCGenerations[std::clamp(g_GC.lastCollectedGen, 0, GC_NUM_GENERATIONS - 1)];
    s.lastMarked = g.lastMarked;
    s.lastFreed = g.lastFreed;
    s.time = g.time;
    s.threadBatchTime = g_GCBatch.lastBatchTime.load(std::memory_order_acquire);
    s.serial = g_GC.serial;
    s.collectionFinished = g_GC.collectionFinished;
    s.numGenerations = GC_NUM_GENERATIONS;
    return s;
}
