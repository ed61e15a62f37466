// The generational, incremental mark-and-sweep collector that owns every
// BRObjectBase: the object table, the five generations with their remembered
// sets, the write barrier, time-budgeted marking, the sweep and the policy.
#pragma once
#include <cstdint>

#include "Code/Code_HashMap.h"
#include "Code/Code_Value.h"

class BRObjectBase;
class GCObjectContainer;

constexpr int GC_NUM_GENERATIONS = 5;

struct GCObjectTable {
    BRObjectBase** objects = nullptr;
    int32_t capacity = 0;
    int32_t liveCount = 0;
    int32_t hint = 0;
    int32_t* freeSlots = nullptr;
    int32_t freeCount = 0;
};

struct GCGeneration {
    PtrHashMap* remembered = nullptr;
    BRObjectBase** roots = nullptr;
    int32_t rootCount = 0;
    int32_t rootCapacity = 0;
    int32_t number = 0;
    int32_t lowSlot = 0x7FFFFFFF;
    int32_t highSlot = -1;
    int32_t lastSerial = -1;
    int32_t refMarked = 0;
    int32_t refFreed = 0;
    int32_t lastMarked = 0;
    int32_t lastFreed = 0;
    float refRatio = 4096.0f;
    int64_t time = 0;
};

struct GCMarkEntry {
    void* pointer;
    uint8_t isValue;
    uint8_t force;
};

struct GCState {
    bool enabled = true;            // "gc_enable"
    bool requested = false;         // "gc_collect"
    bool threadedSetting = true;
    bool threaded = true;           // mode in use
    int64_t budget = 100;           // microseconds per call
    uint32_t epoch = 1;
    int32_t highestGenToMark = 5;
    bool forceFlag = false;         // one-shot, read by BRObjectBase::Mark
    bool markInProgress = false;
    int32_t collectedGen = 0;
    int32_t rangeLow = 0;           // collected slot range [rangeLow, rangeHigh)
    int32_t rangeHigh = 0;
    int32_t markedCount = 0;
    int32_t nextGen = 0;
    int32_t lastCollectedGen = 0;
    int32_t serial = 0;
    double smoothedGrowth = 0.0;
    int32_t prevLiveCount = -1;
    int32_t newObjectGen = 0;
    bool collectionFinished = false;
    bool headless = false;          // no full collections in headless runs
    int64_t startTime = 0;
    int64_t deadline = 0;
};

extern GCObjectTable g_GCTable;
extern GCGeneration g_GCGenerations[GC_NUM_GENERATIONS];
extern GCState g_GC;

// The global object and the root container (made by the package reader).
extern BRObjectBase* g_GlobalObject;
extern GCObjectContainer* g_ObjectContainer;

// The clock in microseconds; tests replace it.
using GCClockFn = int64_t (*)();
extern GCClockFn g_GCClock;
int64_t GCDefaultClock();

// Fixed roots held by other subsystems (room layers, camera scripts, debugger
// watches); added to every collection, with or without a room: a root that
// is set stays referenced, so dropping it between rooms could only free an
// object that is still in use.
extern BRObjectBase* g_GCFixedRoots[3];

void GCCollect(int32_t generation);
void GCCollectFull();
void GCRunCollection(int32_t generation, int32_t serial, bool complete);
void GCWriteBarrier(BRObjectBase* holder, BRObjectBase* stored);
void MarkGray(BRObjectBase* obj, bool force);
void MarkValue(const RValue* v);
void MarkValueObjectOnly(const RValue* v, uint32_t* bitmap, int32_t bitmapSize);
struct GCPointerList {
    BRObjectBase** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
void AppendValueObjectToList(const RValue* v, GCPointerList* list);
int32_t GcSlotTableInsert(BRObjectBase* obj);
void GcSlotTableRelease(BRObjectBase* obj);
void UpdateGcSlotRange(GCGeneration* gen, int32_t slot);
int32_t GetNewObjectGeneration();
void AddToRememberedSet(GCGeneration* gen, BRObjectBase* obj);
void RemoveFromRememberedSets(BRObjectBase* obj);
void GCResetGenerations();
void GCReleaseGlobalObject();
// Makes the five generation records (static initialisation).
void GCInitGenerations();
// Generation numbers 0..4 and, for the loading pass, the new-object generation.
void GCNumberGenerations();
void GCSetLoading(bool loading);
// Current epoch; objects marked in it are live in the running collection.
inline uint32_t GCCurrentEpoch() { return g_GC.epoch; }

// The figures "gc_get_stats" reports.
struct GCStats {
    int32_t lastCollectedGen;
    int32_t lastMarked;
    int32_t lastFreed;
    int64_t time;
    int64_t threadBatchTime;
    int32_t serial;
    bool collectionFinished;
    int32_t numGenerations;
};
GCStats GCGetStats();
