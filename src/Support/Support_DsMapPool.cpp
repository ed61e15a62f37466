// The map as the collector and the structure pool see it: marking what its
// entries reference, its handle slot, and the owner operations that let a
// destruction pass walk and release it.
#include "Support/Support_DsMap.h"

#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Platform/Mutex.h"
#include "Support/Support_Data_Structures.h"

// ---------------------------------------------------------------- collector

void CDS_Map::MarkEntries() const
{
    if (m_denseCount != 0 || m_flat) return;  // dense and flat values hold no object
    ForEach([](CDS_MapEntry* e) {
        MarkValue(&e->key);
        MarkValue(&e->value);
        return true;
    });
}

void CDS_Map::GatherObjects(GCPointerList* list) const
{
    if (m_denseCount != 0 || m_flat) return;  // dense and flat values hold no object
    ForEach([list](CDS_MapEntry* e) {
        AppendValueObjectToList(&e->key, list);
        AppendValueObjectToList(&e->value, list);
        return true;
    });
}

void CDS_Map::MarkObjectsShallow(uint32_t* bitmap, int32_t bitmapSize) const
{
    if (m_denseCount != 0 || m_flat) return;  // dense and flat values hold no object
    ForEach([bitmap, bitmapSize](CDS_MapEntry* e) {
        MarkValueObjectOnly(&e->key, bitmap, bitmapSize);
        MarkValueObjectOnly(&e->value, bitmap, bitmapSize);
        return true;
    });
}

// ---------------------------------------------------------------- pool

namespace {

uint32_t* MapVisitStamp(int32_t handle)
{
    CDS_Map* m = g_DsMapPool.Find(handle);
    return m ? &m->m_visitStamp : nullptr;
}

// Only marked values name owned structures: a map without any (the leaves
// of a decoded document) is not walked. The pass destroys or clears every
// map it walks, so the walk releases the entries as it goes.
void MapForEachValue(int32_t handle, void (*fn)(const RValue*, void*), void* context)
{
    if (CDS_Map* m = g_DsMapPool.Find(handle); m && m->HasMarkedValues()) m->VisitAndRelease(fn, context);
}

// Reached by a destruction pass, which has destroyed what the map owned.
void MapDestroyInPass(int32_t handle)
{
    CDS_Map* m = g_DsMapPool.Find(handle);
    if (!m) return;
    m->ReleaseEntries();
    g_DsMapPool.Release(handle);
    delete m;
}

void MapMarkValues(void* map) { static_cast<CDS_Map*>(map)->MarkEntries(); }

} // namespace

void DsMap_Install()
{
    DsOwnerOps ops;
    ops.visitStamp = MapVisitStamp;
    ops.forEachValue = MapForEachValue;
    ops.destroy = MapDestroyInPass;
    DsRegisterOwnerOps(DsType::Map, ops);
    DsRegisterMarkValues(DsType::Map, MapMarkValues);
}

int32_t AllocMapSlot(int32_t buckets)
{
    DsMutexHold hold;
    const int32_t handle = g_DsMapPool.Create(buckets);
    g_DsMapPool.Find(handle)->m_handle = handle;
    return handle;
}

int32_t AllocMapSlot(CDS_Map* filled)
{
    DsMutexHold hold;
    const int32_t handle = g_DsMapPool.Adopt(filled);
    filled->m_handle = handle;
    return handle;
}

bool DsMapHandleInRange(int32_t handle) { return handle >= 0 && handle < g_DsMapPool.Count(); }

int32_t DsMapPoolCount() { return g_DsMapPool.Count(); }

CDS_Map* GetDsMap(int32_t handle)
{
    DsMutexHold hold;
    return g_DsMapPool.Find(handle);
}

CDS_Map* DsMapFromHandle(int32_t handle)
{
    DsMutexHold hold;
    return g_DsMapPool.Get(handle);
}

void DestroyDsMapSlot(int32_t handle)
{
    DsMutexHold hold;
    CDS_Map* m = g_DsMapPool.Find(handle);
    if (!m) return;
    m->Clear();  // owned structures first, while the map still has its slot
    g_DsMapPool.Release(handle);
    delete m;
}
