// Layers and elements: pools with LIFO reuse and doubling refills, the
// per-room id maps, the depth and element orderings, the layer operations
// and the building of layers from room records and at room entry.
#include "Room/Room_Layers.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Code/Code_Package.h"
#include "Object/Instance.h"
#include "Object/Object_Motion.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Command.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"

// The greatest layer id found in the package's room records. AddLayer numbers new layers above it,
// so that they cannot take the id of a stored layer.
int32_t g_LayerHighestLoadedId = 0;
LayerSequenceHooks g_LayerSequenceHooks;
// The last layer id given out: AddLayer raises it before use. The element counter below works the
// other way and holds the next id to give.
int32_t g_LayerNextId = 0;
int32_t g_LayerNextElementId = 0;
// The room that GetTargetRoomLayers answers for; -1 means the running room.
int32_t g_LayerTargetRoom = -1;
bool g_LayerDepthForced = false;
float g_LayerForcedDepth = 0;
uint32_t g_TileMask = 0x7FFFFFFF;

// A negative index means no script. The pool runs this constructor each time a record is taken, so
// a reused layer starts without the scripts of its last use.
CLayer::CLayer()
{
    SetReal(&beginScript, -1);
    SetReal(&endScript, -1);
}

RoomLayers::RoomLayers()
    : layerMap(LayerMap::New(128)), elementMap(ElementMap::New(128)), instanceElementMap(ElementMap::New(128)),
      dynamicHint(DepthHintMap::New(128))
{
}

// The layers go first, because taking their elements down still looks things up in the maps.
RoomLayers::~RoomLayers()
{
    FreeRoomLayers(this);
    LayerMap::Delete(layerMap);
    ElementMap::Delete(elementMap);
    ElementMap::Delete(instanceElementMap);
    DepthHintMap::Delete(dynamicHint);
}

namespace {

// A free list of records of one kind. Records are made in batches through
// the memory manager and are never given back before exit.
struct Pool {
    // Used from the back, so the record given back last is the next one taken.
    std::vector<void*> free;
    // How many records the next batch holds; doubled after each batch.
    int32_t refill = 0;
    size_t size = 0;
    void (*construct)(void*) = nullptr;

    // A batch is allocated only when the list is empty. With a first refill of 32, the first take
    // allocates 32 records, and the 33rd in use at one time brings a batch of 64.
    void* Take()
    {
        if (free.empty()) {
            auto* block = static_cast<char*>(BR_ALLOC(size * static_cast<size_t>(refill)));
            // Pushed in reverse so that the batch is taken in address order.
            for (int32_t k = refill - 1; k >= 0; --k) free.push_back(block + size * static_cast<size_t>(k));
            refill *= 2;
        }
        void* p = free.back();
        free.pop_back();
        // Built anew on each take, so nothing a former user left in the record is seen by the next
        // one.
        construct(p);
        return p;
    }
    // Runs no destructor and frees nothing the record owns: FreeLayer and FreeElement see to that
    // first. A record given twice would be handed to two users.
    void Give(void* p) { free.push_back(p); }
};

bool s_poolsReady = false;
// Made once and never destroyed, so the free lists (and the batches they
// point into) stay reachable up to the very end of the process.
Pool* const s_pools = new Pool[kElementKinds + 1];  // 0: layers

template <class T>
void InitPool(Pool& pool, int32_t count)
{
    pool.size = sizeof(T);
    pool.refill = count;
    pool.construct = [](void* p) { new (p) T(); };
}

// The list is kept in depth order, so a depth's layers stand together.
void LinkLayerBefore(RoomLayers* room, CLayer* layer, CLayer* before)
{
    // A null before means the end of the list. The caller picks a place that keeps the list sorted
    // by depth, and must have set the layer's depth already.
    layer->next = before;
    layer->previous = before ? before->previous : room->last;
    if (layer->previous) layer->previous->next = layer;
    else room->first = layer;
    if (before) before->previous = layer;
    else room->last = layer;
    ++room->count;
    // lastOfDepth holds the last layer of each depth. It changes only when the new layer closes
    // its group; one put in front of another of the same depth leaves the entry as it is.
    if (!layer->next || layer->next->depth != layer->depth) room->lastOfDepth[layer->depth] = layer;
}

// Must run while the layer still has the depth it was linked under, since that is the key looked
// up here. With A and B at depth 100, unlinking B makes A the last of 100, and unlinking A then
// removes the entry. The id map is left to the caller.
void UnlinkLayer(RoomLayers* room, CLayer* layer)
{
    if (auto at = room->lastOfDepth.find(layer->depth); at != room->lastOfDepth.end() && at->second == layer) {
        if (layer->previous && layer->previous->depth == layer->depth) at->second = layer->previous;
        else room->lastOfDepth.erase(at);
    }
    if (layer->previous) layer->previous->next = layer->next;
    else room->first = layer->next;
    if (layer->next) layer->next->previous = layer->previous;
    else room->last = layer->previous;
    layer->next = layer->previous = nullptr;
    --room->count;
}

// Raises otherElementCount but not elementCount, while UnlinkElement lowers both. Code that
// unlinks an element and links it again in the same layer must therefore raise elementCount
// itself; AttachElement does so for new elements.
void LinkElementBefore(CLayer* layer, CLayerElement* e, CLayerElement* before)
{
    NoteDrawnSetChange();
    e->next = before;
    e->previous = before ? before->previous : layer->lastElement;
    if (e->previous) e->previous->next = e;
    else layer->firstElement = e;
    if (before) before->previous = e;
    else layer->lastElement = e;
    if (e->kind != ElementKind::Instance) ++layer->otherElementCount;
}

void UnlinkElement(CLayer* layer, CLayerElement* e)
{
    NoteDrawnSetChange();
    if (e->previous) e->previous->next = e->next;
    else layer->firstElement = e->next;
    if (e->next) e->next->previous = e->previous;
    else layer->lastElement = e->previous;
    // The links are cleared here, so a walk has to read the next element before it lets this one
    // be unlinked.
    e->next = e->previous = nullptr;
    --layer->elementCount;
    if (e->kind != ElementKind::Instance) --layer->otherElementCount;
}

// By the list the instance is in, as the elements are ordered: one whose
// activation changed since the lists were brought up to date keeps its
// place until they are, and its element moves then.
bool BoundAndActive(const CLayerElement* e)
{
    // An instance element with no instance bound yet does not count as active, so the scan in
    // AttachElement stops at it.
    if (e->kind != ElementKind::Instance) return false;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
    return inst && !(inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST);
}

// A null name stays null. The copy must be freed through BR_FREE, which FreeLayer does when
// nameOwned is set.
char* CopyName(const char* name)
{
    if (!name) return nullptr;
    const size_t n = strlen(name) + 1;
    char* copy = static_cast<char*>(BR_ALLOC(n));
    memcpy(copy, name, n);
    return copy;
}

} // namespace

// May be called any number of times; the pools are set up once. The slot numbers must agree with
// the values of ElementKind, because AllocElement and FreeElement use the kind as the index. The
// numbers at the right are the sizes of the first batches.
void InitLayerPools()
{
    g_TileMask = 0x7FFFFFFF;
    if (s_poolsReady) return;
    s_poolsReady = true;
    InitPool<CLayer>(s_pools[0], 32);
    InitPool<CLayerBackgroundElement>(s_pools[1], 32);
    InitPool<CLayerInstanceElement>(s_pools[2], 256);
    InitPool<CLayerOldTilemapElement>(s_pools[3], 32);
    InitPool<CLayerSpriteElement>(s_pools[4], 64);
    InitPool<CLayerTilemapElement>(s_pools[5], 32);
    InitPool<CLayerParticleElement>(s_pools[6], 32);
    InitPool<CLayerTileElement>(s_pools[7], 1024);
    InitPool<CLayerSequenceElement>(s_pools[8], 32);
}

// The records now waiting in one pool, with 0 for a kind out of range. Slot 0 is the layers' pool.
int32_t LayerPoolFree(int kind) { return kind >= 0 && kind <= kElementKinds ? static_cast<int32_t>(s_pools[kind].free.size()) : 0; }

// The layer comes back without an id and in no room; the caller sets the fields and links it, or
// returns it with FreeLayer.
CLayer* AllocLayer()
{
    InitLayerPools();
    return static_cast<CLayer*>(s_pools[0].Take());
}

// Raised for each layer given back. LayerWalkPlace notes the value on reaching a layer, which lets
// a walk notice later that layers have gone.
uint32_t g_LayersRemoved = 0;

// The first walk gets 1, so 0 is never the number of a walk. A walk passes its number to
// FirstVisit to pass over layers it has already been to.
uint64_t NewLayerWalk()
{
    static uint64_t walks = 0;
    return ++walks;
}

// Expects a layer that is out of its room's list and map and has no elements left; none of that is
// done here. Elements that share the layer's name would be left with a dangling pointer.
void FreeLayer(CLayer* layer)
{
    if (!layer) return;
    ++g_LayersRemoved;
    if (layer->nameOwned) BR_FREE(const_cast<char*>(layer->name));
    // Before the script values are freed: the proxy's Mark reads both slots through its layer
    // pointer, which this call clears.
    DetachLayerProxy(layer);
    FreeValue(&layer->beginScript);
    FreeValue(&layer->endScript);
    layer->~CLayer();
    s_pools[0].Give(layer);
}

// Null for a kind outside 1 to kElementKinds. The element is in no layer and has no id yet.
CLayerElement* AllocElement(ElementKind kind)
{
    InitLayerPools();
    const int k = static_cast<int>(kind);
    if (k < 1 || k > kElementKinds) return nullptr;
    return static_cast<CLayerElement*>(s_pools[k].Take());
}

// Gives back only what the element itself owns and then its record. Taking it out of its layer's
// list and the room's maps comes before this and is the caller's part.
void FreeElement(CLayerElement* e)
{
    if (!e) return;
    switch (e->kind) {
    case ElementKind::Background: {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        delete b->data;
        b->data = nullptr;
        break;
    }
    case ElementKind::OldTilemap: {
        auto* t = static_cast<CLayerOldTilemapElement*>(e);
        BR_FREE(t->tiles);
        t->tiles = nullptr;
        break;
    }
    case ElementKind::Tilemap: {
        auto* t = static_cast<CLayerTilemapElement*>(e);
        // Cells read straight from a package belong to the package's memory and must not be freed;
        // only copies made through BR_ALLOC are marked as owned.
        if (t->cellsOwned) BR_FREE(t->cells);
        t->cells = nullptr;
        break;
    }
    default: break;
    }
    // A walk that held it sees that it left its layer.
    e->layer = nullptr;
    // The kind picks the pool, so it must not have changed since AllocElement.
    s_pools[static_cast<int>(e->kind)].Give(e);
}

// Needs e->id set, and instanceId for an instance element, because both become map keys here. By
// default an instance goes to the very front and any other kind goes behind the leading bound,
// active instances. With active instances I1 and I2 followed by tile T, a new sprite S gives I1,
// I2, S, T.
void AttachElement(RoomLayers* room, CLayer* layer, CLayerElement* e, bool atEnd)
{
    if (!room || !layer || !e) return;
    if (atEnd) {
        LinkElementBefore(layer, e, nullptr);
    } else if (e->kind == ElementKind::Instance) {
        LinkElementBefore(layer, e, layer->firstElement);
    } else {
        CLayerElement* at = layer->firstElement;
        while (at && BoundAndActive(at)) at = at->next;
        LinkElementBefore(layer, e, at);
    }
    e->layer = layer;
    ++layer->elementCount;
    room->elementMap->Insert(e->id, e);
    if (e->kind == ElementKind::Instance) room->instanceElementMap->Insert(static_cast<CLayerInstanceElement*>(e)->instanceId, e);
}

CLayer* GetLayerFromID(RoomLayers* room, int32_t id)
{
    if (!room) return nullptr;
    CLayer** found = room->layerMap->Find(id);
    return found ? *found : nullptr;
}

// Upper and lower case are taken as equal. When several layers share a name, the one with the
// lowest depth is found, as the list runs from low depth to high.
CLayer* GetLayerFromName(RoomLayers* room, const char* name)
{
    if (!room || !name) return nullptr;
    for (CLayer* l = room->first; l; l = l->next) {
        if (l->name && strcasecmp(l->name, name) == 0) return l;
    }
    return nullptr;
}

// The last element found is kept in elementCache, so repeated calls for one id skip the map. Code
// that frees an element must clear the cache if it points there, as RemoveElementFromLayer and
// DropElement do. A miss leaves the cache alone and sets layerOut to null.
CLayerElement* GetElementFromID(RoomLayers* room, int32_t id, CLayer** layerOut)
{
    if (!room) return nullptr;
    CLayerElement* e = nullptr;
    if (room->elementCache && room->elementCache->id == id) {
        e = room->elementCache;
    } else {
        CLayerElement** found = room->elementMap->Find(id);
        if (found) e = room->elementCache = *found;
    }
    if (layerOut) *layerOut = e ? e->layer : nullptr;
    return e;
}

void InsertLayerByDepth(RoomLayers* room, CLayer* layer)
{
    if (!room || !layer) return;
    // After the last layer of the greatest depth not above this one.
    const auto above = room->lastOfDepth.upper_bound(layer->depth);
    // With depths 0, 100, 100 and 200, a new layer of 100 finds 200 as the next greater depth,
    // steps back to the last layer of 100 and goes in after it. With no depth as low as its own it
    // goes in front of the first layer, and in an empty room the null first means the end.
    CLayer* at = above == room->lastOfDepth.begin() ? room->first : std::prev(above)->second->next;
    LinkLayerBefore(room, layer, at);
    room->layerMap->Insert(layer->id, layer);
}

// Returns the first dynamic layer in list order at exactly this depth. The stored hint is only a
// shortcut: its layer may since have been removed, moved to another depth or been preceded by
// another dynamic one, so each of these is checked before it is used.
CLayer* FindDynamicLayer(RoomLayers* room, int32_t depth)
{
    if (!room) return nullptr;
    if (const int32_t* id = room->dynamicHint->Find(depth)) {
        CLayer** hinted = room->layerMap->Find(*id);
        CLayer* l = hinted ? *hinted : nullptr;
        if (l && l->dynamic && l->depth == depth) {
            // Still the first dynamic layer of its depth in the list?
            CLayer* p = l->previous;
            while (p && p->depth == depth && !p->dynamic) p = p->previous;
            if (!p || p->depth != depth) return l;
        }
    }
    const auto group = room->lastOfDepth.find(depth);
    if (group == room->lastOfDepth.end()) return nullptr;
    CLayer* firstDynamic = nullptr;
    // Runs from the last layer of the group to its first, so the last match kept is the one
    // nearest the front of the list.
    for (CLayer* l = group->second; l && l->depth == depth; l = l->previous) {
        if (l->dynamic) firstDynamic = l;
    }
    if (firstDynamic) room->dynamicHint->Insert(depth, firstDynamic->id);
    return firstDynamic;
}

// ---------------------------------------------------------------- operations

CLayer* AddLayer(RoomLayers* room, int32_t depth, const char* name)
{
    CLayer* layer = AllocLayer();
    // The new id is one above the greater of the last id given and the highest id in the package.
    // With a highest loaded id of 12 and none given yet, the first layer gets 13 and the next 14.
    g_LayerNextId = (g_LayerNextId > g_LayerHighestLoadedId ? g_LayerNextId : g_LayerHighestLoadedId) + 1;
    layer->id = g_LayerNextId;
    layer->depth = depth;
    layer->name = CopyName(name);
    layer->nameOwned = layer->name != nullptr;
    // Without a room the layer belongs to the caller alone.
    if (room) InsertLayerByDepth(room, layer);
    return layer;
}

CLayer* AddDynamicLayer(RoomLayers* room, int32_t depth)
{
    CLayer* layer = AddLayer(room, depth, nullptr);
    // Setting this after the layer is linked does no harm, as the insertion looks only at the
    // depth. The mark lets the layer be removed once its last element leaves.
    layer->dynamic = true;
    return layer;
}

void RemoveElementFromLayer(RoomLayers* room, CLayer* layer, CLayerElement* e, bool destroyInstance)
{
    if (!room || !layer || !e) return;
    // Out of the map and the cache before anything else, so that a lookup by id during a
    // sequence's clean-up below no longer finds this element.
    room->elementMap->Remove(e->id);
    if (room->elementCache == e) room->elementCache = nullptr;
    CInstance* inst = nullptr;
    // Read now, because FreeElementRuntime clears the element's pointer.
    if (e->kind == ElementKind::Instance) inst = static_cast<CLayerInstanceElement*>(e)->instance;
    FreeElementRuntime(e);
    UnlinkElement(layer, e);
    if (e->kind == ElementKind::Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        // Only this element's entry: another element may hold the id by now.
        if (CLayerElement** mapped = room->instanceElementMap->Find(ie->instanceId); mapped && *mapped == e) {
            room->instanceElementMap->Remove(ie->instanceId);
        }
        if (inst) {
            // Cleared again here for an instance that FreeElementRuntime passed over, such as one
            // the instance hash no longer finds.
            inst->i_flags &= ~INSTANCE_ON_LAYER;
            inst->i_layer = -1;
            // The element has left the list and the instance has lost its layer by the time it is
            // destroyed. Instances already destroyed or deactivated are only detached.
            if (destroyInstance && !(inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED))) InstanceDestroy(inst);
        }
    }
    FreeElement(e);
}

// An instance element with nothing bound gives false, as does any other kind.
bool HoldsInstanceMadeAfter(const CLayerElement* element, int64_t pass)
{
    if (element->kind != ElementKind::Instance) return false;
    const CInstance* inst = static_cast<const CLayerInstanceElement*>(element)->instance;
    return inst && inst->CreatePass() > pass;
}

void RemoveLayer(RoomLayers* room, int32_t id)
{
    CLayer* layer = GetLayerFromID(room, id);
    if (!layer || layer->beingDestroyed) return;
    // A destroy event can lead back here for the same layer; the mark makes that inner call return
    // at once, and the outer one finishes the removal.
    layer->beingDestroyed = true;
    // Instances that the destroy events make on the layer leave it alive.
    const int64_t pass = g_EventPassCounter++;
    // Starts again from the first element each time, because destroy events can add and remove
    // elements. With pass 40, an instance whose CreatePass is 41 is taken off without being
    // destroyed. Were it destroyed too, an instance that makes another in its destroy event could
    // keep this loop going for ever.
    while (CLayerElement* e = layer->firstElement)
        RemoveElementFromLayer(room, layer, e, !HoldsInstanceMadeAfter(e, pass));
    // Unlinking needs the layer's depth and the map needs its id, so the record goes back to the
    // pool last.
    UnlinkLayer(room, layer);
    room->layerMap->Remove(layer->id);
    FreeLayer(layer);
}

// Copies the id, depth and neighbour, so that the walk can go on from here even after the layer
// itself has been freed or moved. The shader is noted as it was on arrival.
LayerWalkPlace::LayerWalkPlace(RoomLayers* r, CLayer* l, Direction d)
    : room(r), layer(l), id(l->id), depth(l->depth), direction(d), shaded(l->shader != -1), removed(g_LayersRemoved)
{
    const CLayer* after = d == BackToFront ? l->previous : l->next;
    afterId = after ? after->id : -1;
}

CLayer* LayerWalkPlace::Next() const
{
    const bool back = direction == BackToFront;
    // Moved to another depth, its neighbours now are layers the walk has
    // already been over or has still to reach past others: it goes on from
    // the old place instead.
    if (Kept() && layer->depth == depth) return back ? layer->previous : layer->next;
    // Next choice is the neighbour seen on arrival, found by id because its record may have been
    // freed meanwhile.
    if (CLayer* after = afterId >= 0 ? GetLayerFromID(room, afterId) : nullptr) return after;
    // If that neighbour is gone as well, the walk takes the nearest layer strictly beyond the old
    // depth. Going back to front from depth 100 in a list of 0, 50, 100 and 200, it passes 200 and
    // 100 and goes on at 50.
    CLayer* at = back ? room->last : room->first;
    while (at && (back ? at->depth >= depth : at->depth <= depth)) at = back ? at->previous : at->next;
    return at;
}

// Moving to a lower depth puts the layer in front of those already at that depth, moving to a
// higher one puts it behind them. Of depths 0, 50 and 100, the layer at 100 set to 50 lands before
// the old 50, while the one at 0 set to 50 lands after it. With merge, the layer may be freed, and
// the caller must not use its pointer afterwards.
void SetLayerDepth(RoomLayers* room, CLayer* layer, int32_t depth, bool merge)
{
    if (!room || !layer || layer->depth == depth) return;
    // The layer leaves the list under its old depth and joins it under the new.
    if (depth < layer->depth) {
        CLayer* at = layer->previous;
        while (at && at->depth >= depth) at = at->previous;
        UnlinkLayer(room, layer);
        layer->depth = depth;
        // The neighbour is read after the unlinking, because before it at->next or room->first
        // could be the layer itself.
        LinkLayerBefore(room, layer, at ? at->next : room->first);
        return;
    }
    CLayer* at = layer->next;
    while (at && at->depth <= depth) {
        if (merge && layer->dynamic && at->dynamic && at->depth == depth) {
            // Only the elements' layer pointers and the instances' layer ids need changing. The
            // element maps lead to the elements themselves and stay right.
            for (CLayerElement* e = layer->firstElement; e; e = e->next) {
                e->layer = at;
                if (e->kind == ElementKind::Instance) {
                    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                    if (inst) inst->i_layer = at->id;
                }
            }
            NoteDrawnSetChange();
            if (layer->firstElement) {
                // Hooks the whole chain onto the end of the other layer's list in one step and
                // adds up both counts.
                layer->firstElement->previous = at->lastElement;
                if (at->lastElement) at->lastElement->next = layer->firstElement;
                else at->firstElement = layer->firstElement;
                at->lastElement = layer->lastElement;
                at->elementCount += layer->elementCount;
                at->otherElementCount += layer->otherElementCount;
            }
            layer->firstElement = layer->lastElement = nullptr;
            layer->elementCount = 0;
            layer->otherElementCount = 0;
            // Deactivated instances go back to the end of the merged list.
            for (CLayerElement* e = at->lastElement; e;) {
                CLayerElement* prev = e->previous;
                if (e->kind == ElementKind::Instance) {
                    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                    if (inst && (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) && e != at->lastElement) {
                        UnlinkElement(at, e);
                        LinkElementBefore(at, e, nullptr);
                        // Makes up for the count that UnlinkElement lowered and LinkElementBefore
                        // does not raise.
                        ++at->elementCount;
                    }
                }
                e = prev;
            }
            UnlinkLayer(room, layer);
            room->layerMap->Remove(layer->id);
            FreeLayer(layer);
            return;
        }
        at = at->next;
    }
    // No layer was there to merge with. The loop stopped at the first greater depth or the end,
    // and that is where the layer goes.
    UnlinkLayer(room, layer);
    layer->depth = depth;
    LinkLayerBefore(room, layer, at);
}

// Detaches instances without destroying them. The room is left empty and ready for use, as
// CopyRoomLayers needs it.
void FreeRoomLayers(RoomLayers* room)
{
    if (!room) return;
    while (CLayer* layer = room->first) {
        while (layer->firstElement) RemoveElementFromLayer(room, layer, layer->firstElement, false);
        UnlinkLayer(room, layer);
        FreeLayer(layer);
    }
    // dynamicHint keeps its old entries, which is no trouble because FindDynamicLayer checks a
    // hint against the layer map first.
    room->layerMap->Clear();
    room->elementMap->Clear();
    room->instanceElementMap->Clear();
    room->elementCache = nullptr;
}

// Gives the id before attaching, since the maps are keyed by it. On -1 for a missing argument
// nothing has been taken over and the element stays with the caller.
int32_t AddNewElement(RoomLayers* room, CLayer* layer, CLayerElement* e, bool createRuntime)
{
    if (!room || !layer || !e) return -1;
    e->id = g_LayerNextElementId++;
    AttachElement(room, layer, e, false);
    if (createRuntime) CreateElementRuntime(room, layer, e);
    return e->id;
}

// Can take the layer along: when the element was the last one on a dynamic layer and
// removeEmptyDynamic is set, the layer goes too. An unknown id does nothing.
void RemoveElement(RoomLayers* room, int32_t id, bool removeEmptyDynamic, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElement* e = GetElementFromID(room, id, &layer);
    if (!e || !layer) return;
    RemoveElementFromLayer(room, layer, e, destroyInstance);
    if (removeEmptyDynamic && layer->dynamic && layer->elementCount == 0) RemoveLayer(room, layer->id);
}

void MoveElementToLayer(RoomLayers* room, CLayerElement* e, CLayer* target)
{
    if (!room || !e || !target || e->layer == target) return;
    // Lowers the old layer's counts; AttachElement raises the new layer's. The old layer stays
    // even when this empties it.
    if (e->layer) UnlinkElement(e->layer, e);
    if (e->kind == ElementKind::Instance) {
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst) {
            inst->i_layer = target->id;
            inst->i_flags |= INSTANCE_ON_LAYER;
        }
    }
    AttachElement(room, target, e, false);
    if (e->kind == ElementKind::Instance) {
        // AttachElement has put the element at the front, which is wrong for an instance in the
        // deactivated list; this sends such a one to the end. It relies on i_layer already naming
        // the new layer.
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) UpdateInstanceElementOrder(room, inst);
    }
}

// With dynamicOnly a missing layer is made. Without it, the first layer of any sort at that depth
// is used, and if there is none the result is -1 and the element still belongs to the caller.
int32_t AddNewElementAtDepth(RoomLayers* room, int32_t depth, CLayerElement* e, bool createRuntime, bool dynamicOnly)
{
    if (!room || !e) return -1;
    CLayer* found = nullptr;
    if (dynamicOnly) {
        found = FindDynamicLayer(room, depth);
    } else {
        // The list is sorted by depth, so the search can stop at the first greater one.
        for (CLayer* l = room->first; l && l->depth <= depth; l = l->next) {
            if (l->depth == depth) {
                found = l;
                break;
            }
        }
    }
    if (!found) {
        if (!dynamicOnly) return -1;
        found = AddDynamicLayer(room, depth);
    }
    return AddNewElement(room, found, e, createRuntime);
}

// ---------------------------------------------------------------- instances on layers

namespace {

bool LayeredPackage() { return g_GameHeader.newerFormat; }

// The cast holds because only instance elements are put into this map.
CLayerInstanceElement* InstanceElementOf(RoomLayers* room, int32_t id)
{
    CLayerElement** found = room->instanceElementMap->Find(id);
    return found ? static_cast<CLayerInstanceElement*>(*found) : nullptr;
}

// An instance on a layer draws and sorts at the layer's depth; a changed
// one is placed again by its depth when the phase ends.
void Bind(CLayerInstanceElement* e, CLayer* layer, CInstance* inst)
{
    e->instance = inst;
    NoteDrawnSetChange();
    inst->i_layer = layer->id;
    inst->i_flags |= INSTANCE_ON_LAYER;
    // Stops CreateElementRuntime from binding the element again. An element whose instance was not
    // found keeps false and can be tried later.
    e->runtimeCreated = true;
    if (const float depth = static_cast<float>(layer->depth); inst->i_depth != depth) {
        inst->i_depth = depth;
        DepthChangedList.AppendOnce(inst);
    }
}

// Takes an element out of its layer and every map and back to its pool,
// touching no instance.
void DropElement(RoomLayers* room, CLayerElement* e)
{
    // The instance map is not touched here. Callers remove the entry first, or write a new one
    // over it straight after as BindInstanceElement does.
    room->elementMap->Remove(e->id);
    if (room->elementCache == e) room->elementCache = nullptr;
    if (e->layer) UnlinkElement(e->layer, e);
    e->runtimeCreated = false;
    FreeElement(e);
}

void BindInstanceElement(RoomLayers* room, CLayer* layer, CLayerInstanceElement* e)
{
    // An element whose instance does not exist yet stays in its layer unbound. A later
    // CreateElementRuntime or AddInstanceToLayer can still join the two.
    CInstance* inst = e->instanceId >= 0 ? InstanceHash_Find(e->instanceId) : nullptr;
    if (!inst) return;
    if ((inst->i_flags & INSTANCE_ON_LAYER) && inst->i_layer != -1) {
        CLayerInstanceElement* old = InstanceElementOf(room, e->instanceId);
        // An instance is held by one element only, so its earlier element gives way to the one
        // being bound.
        if (old && old != e && old->instance == inst) DropElement(room, old);
    }
    room->instanceElementMap->Insert(e->instanceId, e);
    Bind(e, layer, inst);
}

// Deactivated instances' elements go to the end of the list, walking from
// the end so that each is moved once.
void MoveDeactivatedToEnd(CLayer* layer)
{
    // The last element is noted once and never moved, and prev is read before each move, so the
    // walk does not meet again what it has appended. With A and B active and d1 and d2
    // deactivated, the list A, d1, d2, B becomes A, B, d2, d1.
    CLayerElement* last = layer->lastElement;
    for (CLayerElement* e = last; e;) {
        CLayerElement* prev = e->previous;
        if (e != last && e->kind == ElementKind::Instance) {
            CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
            if (inst && (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST)) {
                UnlinkElement(layer, e);
                LinkElementBefore(layer, e, nullptr);
                ++layer->elementCount;
            }
        }
        e = prev;
    }
}

} // namespace

// A second call does nothing once the runtime exists, so StartRoomLayers can call it for each
// element. Kinds other than instance and sequence only get their mark set.
void CreateElementRuntime(RoomLayers* room, CLayer* layer, CLayerElement* e)
{
    if (!e || e->runtimeCreated) return;
    if (e->kind == ElementKind::Instance) {
        BindInstanceElement(room, layer, static_cast<CLayerInstanceElement*>(e));
        return;
    }
    e->runtimeCreated = true;
    if (e->kind == ElementKind::Sequence && !g_LayerSequenceHooks.create(layer, static_cast<CLayerSequenceElement*>(e))) {
        // The element stays without its runtime; the room's next start tries again.
        g_LogConsole.Output("Couldn't create new sequence instance for layer element\n");
        e->runtimeCreated = false;
    }
}

// The element stays in its layer and in the maps; only its tie to the running game is cut. For a
// sequence, the caller must allow for the element being gone afterwards.
void FreeElementRuntime(CLayerElement* e)
{
    if (!e || !e->runtimeCreated) return;
    // Marked first: a sequence's clean-up may remove the element, which
    // frees it then and takes down nothing more of it.
    e->runtimeCreated = false;
    if (e->kind == ElementKind::Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (ie->instanceId >= 0) {
            // The stored pointer is only compared, not followed, until the hash confirms that the
            // same instance still exists under this id.
            if (CInstance* inst = InstanceHash_Find(ie->instanceId); inst && inst == ie->instance) {
                inst->i_flags &= ~INSTANCE_ON_LAYER;
                inst->i_layer = -1;
            }
        }
        ie->instance = nullptr;
        NoteDrawnSetChange();
    }
    // The last step, because the hook may free the element.
    if (e->kind == ElementKind::Sequence) g_LayerSequenceHooks.free(static_cast<CLayerSequenceElement*>(e));
}

// Picks the layer in three steps: the one i_layer names, if the room has it; else the layer of an
// unbound element already waiting for this instance id; else the dynamic layer at the instance's
// depth, made if missing. An instance that is already on a layer is left as it is.
void AddInstanceToLayer(RoomLayers* room, CInstance* inst)
{
    if (!LayeredPackage() || !room || !inst || (inst->i_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = inst->i_layer != -1 ? GetLayerFromID(room, inst->i_layer) : nullptr;
    if (!layer) {
        // An element the room already holds for this id (a placed instance
        // of the room's records) keeps it where the room put it.
        if (CLayerInstanceElement* e = InstanceElementOf(room, inst->i_id); e && !e->instance && e->layer) {
            AddInstanceElement(room, e->layer, inst);
            return;
        }
        const int32_t d = TruncateToInt(inst->i_depth);
        layer = FindDynamicLayer(room, d);
        if (!layer) {
            layer = AddDynamicLayer(room, d);
            // The search just found no dynamic layer at this depth, so the new one is the first,
            // and the hint spares the next instance the search.
            room->dynamicHint->Insert(d, layer->id);
        }
    }
    AddInstanceElement(room, layer, inst);
}

void AddInstanceElement(RoomLayers* room, CLayer* layer, CInstance* inst)
{
    if (!room || !layer || !inst || (inst->i_flags & INSTANCE_ON_LAYER)) return;
    CLayerInstanceElement* e = InstanceElementOf(room, inst->i_id);
    if (e) {
        if (e->instance) {
            g_LogConsole.Output("Attempting to add instance %d multiple times to a layer\n", inst->i_id);
            return;
        }
        // An unbound element elsewhere gives way to one on the layer asked for.
        if (e->layer != layer) {
            // DropElement leaves this entry behind, and it would point at a record back in the
            // pool.
            room->instanceElementMap->Remove(inst->i_id);
            DropElement(room, e);
            e = nullptr;
        }
    }
    if (!e) {
        e = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
        e->id = g_LayerNextElementId++;
        e->instanceId = inst->i_id;
    }
    // Comes before the ordering below, because UpdateInstanceElementOrder finds the layer through
    // the i_layer and the flag that this sets.
    Bind(e, layer, inst);
    // No layer means the element was made just above; it goes to the end at once if its instance
    // is in the deactivated list. A waiting element keeps its place otherwise.
    if (!e->layer) {
        AttachElement(room, layer, e, (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) != 0);
    } else if (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) {
        UpdateInstanceElementOrder(room, inst);
    }
}

// By the list the instance is in, not by its activation: the walks stop at
// the first element of an instance in the deactivated list.
void UpdateInstanceElementOrder(RoomLayers* room, CInstance* inst)
{
    if (!LayeredPackage() || !room || !inst || !(inst->i_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = GetLayerFromID(room, inst->i_layer);
    CLayerInstanceElement* e = InstanceElementOf(room, inst->i_id);
    if (!layer || !e || !e->layer) return;
    CLayer* owner = e->layer;
    UnlinkElement(owner, e);
    // An active instance goes to the very front, a deactivated one behind everything, tiles and
    // sprites included.
    LinkElementBefore(owner, e, (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) ? nullptr : owner->firstElement);
    ++owner->elementCount;
}

void RemoveInstanceFromLayer(RoomLayers* room, CInstance* inst)
{
    if (!room || !inst || !(inst->i_flags & INSTANCE_ON_LAYER)) return;
    if (CLayer* layer = GetLayerFromID(room, inst->i_layer)) {
        RemoveInstanceElement(room, layer, inst);
        return;
    }
    // The layer the instance names no longer exists, so there is no element to look for and only
    // the instance's own marks are cleared.
    inst->i_flags &= ~INSTANCE_ON_LAYER;
    inst->i_layer = -1;
}

void RemoveInstanceElement(RoomLayers* room, CLayer* layer, CInstance* inst)
{
    if (!room || !layer || !inst || !(inst->i_flags & INSTANCE_ON_LAYER)) return;
    CLayerInstanceElement* e = InstanceElementOf(room, inst->i_id);
    if (!e || !e->layer) return;
    if (e->layer != layer) {
        // The instance and its element disagree about the layer; nothing is changed in that case.
        g_LogConsole.Output("Layer system integrity compromised, instance %d not on layer %d\n", inst->i_id, layer->id);
        return;
    }
    room->instanceElementMap->Remove(inst->i_id);
    DropElement(room, e);
    inst->i_flags &= ~INSTANCE_ON_LAYER;
    inst->i_layer = -1;
    // An emptied dynamic layer goes with its last element, so callers must not use the layer
    // pointer after this. If the layer is already being removed, the call returns at once.
    if (layer->dynamic && layer->elementCount == 0) RemoveLayer(room, layer->id);
}

// Works from the id alone, without reading or changing an instance. Any flags on the instance
// itself are the caller's concern.
void RemoveInstanceElementById(RoomLayers* room, CLayer* layer, int32_t instanceId)
{
    if (!room || !layer || instanceId == -1) return;
    CLayerInstanceElement* e = InstanceElementOf(room, instanceId);
    if (!e || !e->layer) return;
    if (e->layer != layer) {
        g_LogConsole.Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, layer->id);
        return;
    }
    room->instanceElementMap->Remove(instanceId);
    DropElement(room, e);
    if (layer->dynamic && layer->elementCount == 0) RemoveLayer(room, layer->id);
}

void UpdateInstanceLayerDepth(RoomLayers* room, CInstance* inst)
{
    if (!LayeredPackage() || !room || !inst || !(inst->i_flags & INSTANCE_ON_LAYER)) return;
    CLayer* layer = GetLayerFromID(room, inst->i_layer);
    const int32_t d = TruncateToInt(inst->i_depth);
    if (!layer || layer->depth == d) return;
    CLayerInstanceElement* e = InstanceElementOf(room, inst->i_id);
    // A dynamic layer that holds nothing but this instance is moved as a whole for a change of
    // less than 20. From depth 100 to 105 the layer itself goes to 105; to 130 the instance
    // leaves, the emptied layer is removed, and a dynamic layer at 130 is found or made.
    if (std::fabs(inst->i_depth - static_cast<float>(layer->depth)) < 20.0f && layer->dynamic &&
        layer->elementCount == 1 && e && layer->firstElement == e) {
        SetLayerDepth(room, layer, d, true);
        return;
    }
    RemoveInstanceElement(room, layer, inst);
    // Without a layer id, AddInstanceToLayer chooses by depth.
    inst->i_layer = -1;
    AddInstanceToLayer(room, inst);
}

// Gives the id of a dynamic layer too, unlike the hook set up in Layers_Install, which gives -1
// for those.
int32_t GetInstanceLayerID(RoomLayers* room, int32_t instanceId)
{
    if (!room) return -1;
    CLayerInstanceElement* e = InstanceElementOf(room, instanceId);
    return e && e->layer ? e->layer->id : -1;
}

// First binds the elements that the room's records placed, then finds a layer for each instance
// still without one. The order matters: an instance bound in the first pass has its flag set and
// is passed over in the second.
void StartRoomLayers(RoomLayers* room, CInstance* activeHead, CInstance* deactivatedHead)
{
    if (!LayeredPackage() || !room) return;
    for (CLayer* l = room->first; l; l = l->next) {
        for (CLayerElement* e = l->firstElement; e;) {
            // Binding may drop another element of the same instance.
            CLayerElement* next = e->next;
            CreateElementRuntime(room, l, e);
            e = next;
        }
    }
    for (CInstance* list : {activeHead, deactivatedHead}) {
        for (CInstance* inst = list; inst; inst = inst->i_next) {
            if (!(inst->i_flags & INSTANCE_DESTROYED)) AddInstanceToLayer(room, inst);
        }
    }
    // Needed because the first pass binds elements where the records left them. The walks stop at
    // the first instance in the deactivated list, and active ones behind it would be missed.
    for (CLayer* l = room->first; l; l = l->next) MoveDeactivatedToEnd(l);
}

void EndRoomLayers(RoomLayers* room)
{
    if (!room) return;
    // A sequence's clean-up may remove its element, others or the layer.
    const uint64_t walk = NewLayerWalk();
    for (CLayer* l = room->first; l;) {
        // Clean-ups can reorder the layers and bring the walk back to one it has done.
        if (!FirstVisit(l, walk)) {
            l = l->next;
            continue;
        }
        const LayerWalkPlace place(room, l, LayerWalkPlace::FrontToBack);
        for (CLayerElement* e = l->firstElement; e;) {
            CLayerElement* next = e->next;
            const uint64_t epoch = g_DrawnSetEpoch;
            FreeElementRuntime(e);
            // A changed epoch means the saved next may no longer be good. It is worked out again
            // if the layer is still there, and the walk of this layer ends if it is not.
            if (g_DrawnSetEpoch != epoch) next = place.Kept() ? NextAfterEvent(l, e, next) : nullptr;
            e = next;
        }
        l = place.Next();
    }
    DropLayerScriptInstance();
}

void PlaceCarriedInstance(RoomLayers* room, CInstance* inst, const char* layerName)
{
    if (!LayeredPackage() || !room || !inst) return;
    // Any layer id the instance brings along belongs to another room's numbering, and
    // AddInstanceToLayer ignores an instance whose flag is still set.
    inst->i_flags &= ~INSTANCE_ON_LAYER;
    inst->i_layer = -1;
    if (layerName && *layerName) {
        CLayer* layer = GetLayerFromName(room, layerName);
        // A named layer missing from this room is made at the instance's depth. It is an ordinary
        // layer, not a dynamic one, so it stays when it empties.
        if (!layer) layer = AddLayer(room, TruncateToInt(inst->i_depth), layerName);
        inst->i_layer = layer->id;
    }
    AddInstanceToLayer(room, inst);
}

// ---------------------------------------------------------------- room records

namespace {

// The top byte is the alpha and the lower three the blend colour: 0x80FF0000 gives a blend of
// 0xFF0000 and an alpha of 128 / 255, about 0.5.
void ReadColour(uint32_t colour, uint32_t* blend, float* alpha)
{
    *blend = colour & 0xFFFFFFu;
    *alpha = static_cast<float>(colour >> 24) / 255.0f;
}

// For stored rooms: no runtime is made, since these elements are only the pattern that
// CopyRoomLayers copies from.
int32_t AddStoredElement(RoomLayers* room, CLayer* layer, CLayerElement* e)
{
    e->id = g_LayerNextElementId++;
    AttachElement(room, layer, e, false);
    return e->id;
}

// A list of an assets layer: count and offsets, each record checked.
template <class F>
void ForEachRecord(PackageView& view, uint32_t list, uint32_t recordSize, const char* what, F&& f)
{
    // An offset of 0 stands for a list that is not there.
    if (list == 0) return;
    view.Check(list, 4, what);
    const int32_t count = view.I32(list);
    if (count <= 0) return;
    view.CheckArray(list + 4ull, static_cast<uint64_t>(count), 4, what);
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t rec = view.U32(list + 4ull + 4ull * static_cast<uint64_t>(k));
        // The offset comes from the package too, so the record is checked as a whole before f
        // reads its fields.
        view.Check(rec, recordSize, what);
        f(rec);
    }
}

} // namespace

// Each record has nine common words, then a part that depends on its type: 1 background, 2
// instances, 3 tiles, sprites and sequences, 4 tile map. A layer of any other type is kept without
// elements.
void BuildRoomLayers(RoomLayers* room, PackageView& view, const uint32_t* records, uint32_t count)
{
    InitLayerPools();
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t rec = records[n];
        view.Check(rec, 9 * 4, "room layer record");
        const char* name = view.Text(view.U32(rec));
        CLayer* layer = AllocLayer();
        // Points into the package's own text; nameOwned stays false, so FreeLayer will not free
        // it.
        layer->name = name;
        layer->id = view.I32(rec + 4);
        const int32_t type = view.I32(rec + 8);
        layer->depth = view.I32(rec + 12);
        layer->x = view.F32(rec + 16);
        layer->y = view.F32(rec + 20);
        layer->hspeed = view.F32(rec + 24);
        layer->vspeed = view.F32(rec + 28);
        layer->visible = view.U32(rec + 32) != 0;
        // In the room before its elements, so that a damaged element record
        // leaves everything read so far owned by the room.
        InsertLayerByDepth(room, layer);
        if (layer->id > g_LayerHighestLoadedId) g_LayerHighestLoadedId = layer->id;
        if (type == 1) {
            // The longer record is checked before the element is allocated, so a record cut short
            // leaves no element outside the room.
            view.Check(rec, 19 * 4, "room background layer");
            auto* e = static_cast<CLayerBackgroundElement*>(AllocElement(ElementKind::Background));
            auto* d = e->data = new LayerBackgroundData();
            d->visible = view.U32(rec + 36) != 0;
            d->foreground = view.U32(rec + 40) != 0;
            d->sprite = view.I32(rec + 44);
            d->htiled = view.U32(rec + 48) != 0;
            d->vtiled = view.U32(rec + 52) != 0;
            d->stretch = view.U32(rec + 56) != 0;
            uint32_t blend = 0;
            ReadColour(view.U32(rec + 60), &blend, &d->alpha);
            d->blend = static_cast<int32_t>(blend);
            d->imageIndex = view.F32(rec + 64);
            d->speed = view.F32(rec + 68);
            d->speedType = view.I32(rec + 72);
            e->name = layer->name;
            AddStoredElement(room, layer, e);
        } else if (type == 2) {
            view.Check(rec, 10 * 4, "room instance layer");
            const int32_t n2 = view.I32(rec + 36);
            if (n2 > 0) view.CheckArray(rec + 40ull, static_cast<uint64_t>(n2), 4, "room instance layer");
            for (int32_t k = 0; k < n2; ++k) {
                auto* e = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
                // Only the id is known at this stage; the instance is looked up when the running
                // room starts its layers.
                e->instanceId = view.I32(rec + 40ull + 4ull * static_cast<uint64_t>(k));
                AddStoredElement(room, layer, e);
            }
        } else if (type == 3) {
            view.Check(rec, 12 * 4, "room assets layer");
            ForEachRecord(view, view.U32(rec + 36), 12 * 4, "room tile list", [&](uint32_t t) {
                auto* e = static_cast<CLayerTileElement*>(AllocElement(ElementKind::Tile));
                e->visible = true;
                e->x = static_cast<float>(view.I32(t));
                e->y = static_cast<float>(view.I32(t + 4));
                e->sprite = view.I32(t + 8);
                e->left = view.I32(t + 12);
                e->top = view.I32(t + 16);
                e->width = view.I32(t + 20);
                e->height = view.I32(t + 24);
                e->xscale = view.F32(t + 36);
                e->yscale = view.F32(t + 40);
                ReadColour(view.U32(t + 44), &e->blend, &e->alpha);
                AddStoredElement(room, layer, e);
            });
            ForEachRecord(view, view.U32(rec + 40), 11 * 4, "room sprite list", [&](uint32_t s) {
                auto* e = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
                e->name = view.Text(view.U32(s));
                e->sprite = view.I32(s + 4);
                e->x = static_cast<float>(view.I32(s + 8));
                e->y = static_cast<float>(view.I32(s + 12));
                e->xscale = view.F32(s + 16);
                e->yscale = view.F32(s + 20);
                ReadColour(view.U32(s + 24), &e->blend, &e->alpha);
                e->animSpeed = view.F32(s + 28);
                e->speedType = view.I32(s + 32);
                // The playing position starts at the stored image.
                e->imageIndex = e->animPosition = view.F32(s + 36);
                e->angle = view.F32(s + 40);
                AddStoredElement(room, layer, e);
            });
            ForEachRecord(view, view.U32(rec + 44), 11 * 4, "room sequence list", [&](uint32_t s) {
                auto* e = static_cast<CLayerSequenceElement*>(AllocElement(ElementKind::Sequence));
                e->name = view.Text(view.U32(s));
                e->sequence = view.I32(s + 4);
                e->x = static_cast<float>(view.I32(s + 8));
                e->y = static_cast<float>(view.I32(s + 12));
                e->xscale = view.F32(s + 16);
                e->yscale = view.F32(s + 20);
                ReadColour(view.U32(s + 24), &e->blend, &e->alpha);
                e->speed = view.F32(s + 28);
                e->speedType = view.I32(s + 32);
                e->headPosition = view.F32(s + 36);
                e->angle = view.F32(s + 40);
                AddStoredElement(room, layer, e);
            });
        } else if (type == 4) {
            view.Check(rec, 12 * 4, "room tile map layer");
            const int32_t w = view.I32(rec + 40), h = view.I32(rec + 44);
            // Tested before the casts below, which would turn a negative size into a huge one.
            if (w < 0 || h < 0) ThrowPackageError("chunk ROOM: tile map layer %d has a negative size", layer->id);
            const uint64_t cells = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
            view.CheckArray(rec + 48ull, cells, 4, "room tile map layer");
            auto* e = static_cast<CLayerTilemapElement*>(AllocElement(ElementKind::Tilemap));
            e->tileSet = view.I32(rec + 36);
            e->width = w;
            e->height = h;
            // The cells stay in the package's memory and cellsOwned stays false. The running room
            // works on its own copy, made by CopyRoomLayers.
            e->cells = reinterpret_cast<uint32_t*>(view.Ptr(rec + 48ull, cells * 4));
            e->name = layer->name;
            AddStoredElement(room, layer, e);
        }
    }
}

// The running room is emptied first, even when there is no stored room. Elements are copied
// without a runtime; StartRoomLayers makes those afterwards.
void CopyRoomLayers(RoomLayers* running, const RoomLayers* stored)
{
    if (!running) return;
    FreeRoomLayers(running);
    if (!stored) return;
    for (const CLayer* src = stored->first; src; src = src->next) {
        CLayer* layer = AllocLayer();
        layer->id = src->id;
        layer->depth = src->depth;
        layer->x = src->x;
        layer->y = src->y;
        layer->hspeed = src->hspeed;
        layer->vspeed = src->vspeed;
        layer->visible = src->visible;
        SetLayerBeginScript(layer, &src->beginScript);
        SetLayerEndScript(layer, &src->endScript);
        EnsureLayerScriptInstance(layer);
        layer->shader = src->shader;
        // A name inside the package's data can be shared. Any other belongs to the source layer,
        // which may free it while the copy is still in use, so it is duplicated.
        layer->nameOwned = src->name && !IsInGameData(src->name);
        layer->name = layer->nameOwned ? CopyName(src->name) : src->name;
        for (const CLayerElement* se = src->firstElement; se; se = se->next) {
            CLayerElement* e = nullptr;
            switch (se->kind) {
            case ElementKind::Background: {
                auto* s = static_cast<const CLayerBackgroundElement*>(se);
                // Skipped before anything is allocated, so a background without data has no
                // counterpart in the copy.
                if (!s->data) continue;
                auto* d = static_cast<CLayerBackgroundElement*>(AllocElement(se->kind));
                d->data = new LayerBackgroundData(*s->data);
                e = d;
                break;
            }
            case ElementKind::Instance: {
                auto* d = static_cast<CLayerInstanceElement*>(AllocElement(se->kind));
                d->instanceId = static_cast<const CLayerInstanceElement*>(se)->instanceId;
                e = d;
                break;
            }
            case ElementKind::OldTilemap:
                // No reader makes these; nothing to carry over.
                continue;
            case ElementKind::Sprite: {
                auto* s = static_cast<const CLayerSpriteElement*>(se);
                auto* d = static_cast<CLayerSpriteElement*>(AllocElement(se->kind));
                *d = *s;
                d->animPosition = s->imageIndex;
                d->animDirection = 1;
                e = d;
                break;
            }
            case ElementKind::Tilemap: {
                auto* s = static_cast<const CLayerTilemapElement*>(se);
                auto* d = static_cast<CLayerTilemapElement*>(AllocElement(se->kind));
                // Copied field by field: a plain assignment would carry over the pointer to the
                // cells and the owner mark, and two elements could then free the same block.
                d->tileSet = s->tileSet;
                d->x = s->x;
                d->y = s->y;
                d->width = s->width;
                d->height = s->height;
                d->frame = s->frame;
                const size_t n = static_cast<size_t>(s->width) * static_cast<size_t>(s->height);
                if (s->cells && n) {
                    d->cells = static_cast<uint32_t*>(BR_ALLOC(n * 4));
                    d->cellsOwned = true;
                    memcpy(d->cells, s->cells, n * 4);
                }
                e = d;
                break;
            }
            case ElementKind::ParticleSystem: {
                auto* d = static_cast<CLayerParticleElement*>(AllocElement(se->kind));
                d->system = static_cast<const CLayerParticleElement*>(se)->system;
                e = d;
                break;
            }
            case ElementKind::Tile: {
                auto* d = static_cast<CLayerTileElement*>(AllocElement(se->kind));
                *d = *static_cast<const CLayerTileElement*>(se);
                e = d;
                break;
            }
            case ElementKind::Sequence: {
                auto* d = static_cast<CLayerSequenceElement*>(AllocElement(se->kind));
                *d = *static_cast<const CLayerSequenceElement*>(se);
                e = d;
                break;
            }
            }
            // Keeps the stored id, so an element has the same id in the running room as in its
            // record. The lines below clear what whole-element assignments brought along: the
            // links, the layer and the runtime mark all belong to the source.
            e->id = se->id;
            // A name shared with the source layer becomes the copy's own.
            e->name = se->name == src->name ? layer->name : se->name;
            e->runtimeCreated = false;
            e->layer = nullptr;
            e->next = e->previous = nullptr;
            // Attaching at the front turns the order round, and this is the second time it
            // happens. Records 1, 2, 3 were stored as a list 3, 2, 1, and copying that list from
            // its head gives 1, 2, 3 again.
            AttachElement(running, layer, e, false);
        }
        // The source list is already sorted, so appending keeps its order, also among layers of
        // equal depth.
        LinkLayerBefore(running, layer, nullptr);
        running->layerMap->Insert(layer->id, layer);
    }
}

// ---------------------------------------------------------------- per-step update

LayerTileSetHooks g_LayerTileSetHooks;

// No sprite or no geometry gives 0, which makes the wrap in Animate change nothing. Geometry of
// kind 2 counts as a single frame.
int32_t SpriteFrameCount(int32_t sprite)
{
    const SpriteGeometry* g = sprite >= 0 ? g_SpriteGeometryHooks.geometry(sprite) : nullptr;
    if (!g) return 0;
    return g->kind == 2 ? 1 : g->frames;
}

namespace {
// One step of an image index: by speed per step (speed type 1) or per second
// at the game rate (none at a rate of 0), then one wrap by the frame count.
void Animate(float* index, float speed, int32_t speedType, float fps, int32_t sprite)
{
    if (speedType == 1) {
        *index += speed;
    } else if (fps != 0) {
        *index += speed / fps;
    }
    const float n = static_cast<float>(SpriteFrameCount(sprite));
    // A speed of 15 per second at 60 steps adds 0.25 a step; with 4 frames, 3.9 becomes 4.15 and
    // wraps to 0.15. The frame count is taken off or added once a step, not repeated until the
    // index is in range.
    if (n <= *index) {
        *index -= n;
    } else if (*index < 0) {
        *index += n;
    }
}
} // namespace

// Moves each layer by its speed, then advances the backgrounds, sprites and tile maps on it. The
// game rate is asked for again at each layer.
void UpdateRoomLayers(RoomLayers* room, float (*fps)())
{
    if (!g_GameHeader.newerFormat || !room) return;
    for (CLayer* l = room->first; l; l = l->next) {
        const float rate = fps();
        l->x += l->hspeed;
        l->y += l->vspeed;
        // A layer that holds only instances has nothing to animate, which saves walking a long
        // list.
        if (l->otherElementCount == 0) continue;
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            if (e->kind == ElementKind::Instance) {
                // Only the deactivated list's elements follow this one; an
                // instance deactivated since keeps its place until it moves.
                const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                if (inst && (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST)) break;
            } else if (e->kind == ElementKind::Background) {
                if (LayerBackgroundData* d = static_cast<CLayerBackgroundElement*>(e)->data) {
                    Animate(&d->imageIndex, d->speed, d->speedType, rate, d->sprite);
                }
            } else if (e->kind == ElementKind::Sprite) {
                auto* sp = static_cast<CLayerSpriteElement*>(e);
                // The sequence hook gets the first chance to animate the sprite; the plain
                // stepping applies only when it declines.
                if (!g_LayerSequenceHooks.animateSprite(sp, rate)) {
                    Animate(&sp->imageIndex, sp->animSpeed, sp->speedType, rate, sp->sprite);
                }
            } else if (e->kind == ElementKind::Tilemap) {
                auto* t = static_cast<CLayerTilemapElement*>(e);
                TileSetTiming timing;
                // A tile set without timing leaves the map's frame as it is.
                if (!g_LayerTileSetHooks.timing(t->tileSet, &timing)) continue;
                // A rate or frame time of 0 would make the frame NaN for good.
                if (rate == 0 || timing.frameTime <= 0 || timing.framesPerTile <= 0) continue;
                // 1000000 divided by the frame time is the number of frames a second, and dividing
                // by the rate gives frames a step. A frame time of 100000 at 60 steps a second
                // adds 10 / 60, about 0.167.
                const float sum = static_cast<float>(static_cast<double>(t->frame) +
                                                     1000000.0 / static_cast<double>(timing.frameTime) / rate);
                // Unlike the single wrap in Animate, the remainder brings the frame into range
                // however far it ran over: with 8 frames, 17.5 becomes 1.5.
                t->frame = std::fmod(sum, static_cast<float>(timing.framesPerTile));
            }
        }
    }
}

// ---------------------------------------------------------------- target room

RoomLayers* GetTargetRoomLayers()
{
    // A chosen room that does not exist falls back to the running room, and with none running the
    // result is null.
    if (g_LayerTargetRoom != -1) {
        if (CRoom* stored = RoomData(g_LayerTargetRoom)) return &stored->layers;
    }
    return g_RunRoom ? &g_RunRoom->layers : nullptr;
}

void Layers_Install()
{
    // Dynamic layers are the room's own: scripts see -1 for them.
    g_InstanceLayerHooks.get = [](CInstance* inst) -> int32_t {
        if (!(inst->i_flags & INSTANCE_ON_LAYER) || !g_RunRoom) return -1;
        CLayer* l = GetLayerFromID(&g_RunRoom->layers, inst->i_layer);
        return l && !l->dynamic ? l->id : -1;
    };
    g_InstanceLayerHooks.set = [](CInstance* inst, int32_t layer) {
        RoomLayers* room = g_RunRoom ? &g_RunRoom->layers : nullptr;
        // Before the new layer is looked up: leaving a dynamic layer empty frees it, and a pointer
        // to it found earlier would be stale. It also clears the flag that would make
        // AddInstanceElement return at once.
        RemoveInstanceFromLayer(room, inst);
        // Kept even when the running room has no such layer; the instance is then on no layer but
        // remembers the id, and AddInstanceToLayer will try it first.
        inst->i_layer = layer;
        if (CLayer* l = GetLayerFromID(room, layer)) AddInstanceElement(room, l, inst);
    };
    // On false, depth is left unwritten, so callers have to test the result before using it.
    g_CommandLayerHooks.fromId = [](int32_t id, float* depth) {
        CLayer* l = g_RunRoom ? GetLayerFromID(&g_RunRoom->layers, id) : nullptr;
        if (!l) return false;
        *depth = static_cast<float>(l->depth);
        return true;
    };
    // With several layers of one name this gives the id and depth of the first in list order, as
    // GetLayerFromName does.
    g_CommandLayerHooks.fromName = [](const char* name, int32_t* id, float* depth) {
        CLayer* l = g_RunRoom ? GetLayerFromName(&g_RunRoom->layers, name) : nullptr;
        if (!l) return false;
        *id = l->id;
        *depth = static_cast<float>(l->depth);
        return true;
    };
}
