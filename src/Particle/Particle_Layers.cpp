// Particle systems on room layers. Every system of a version-2 package owns
// one particle-system element in the running room while one runs; between
// rooms none has, and the layer names kept at room end place them again.
#include "Particle/Particle_Layers.h"

#include <cmath>
#include <string>
#include <vector>

#include "Particle/Particle_System.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"

namespace {

// Keeps the link between particle systems and the layer elements that show them in the running
// room. Creation has two halves: an element is prepared without an owner, then tied to the system
// once its index is known. Depth changes are queued and carried out together later. At room end
// elements are removed and the names of fixed layers remembered; at room start systems without an
// element get one back, by name or by depth. In packages without layers most of this does nothing.
std::vector<int32_t> s_pendingMoves;
// Per system slot: the name of the layer it sat on when the last room ended.
std::vector<std::string> s_savedNames;
// Tells a layer with an empty name from no saved name. It is kept the same length as s_savedNames.
std::vector<bool> s_hasSavedName;

bool Layered() { return g_GameHeader.newerFormat; }
RoomLayers* Running() { return g_RunRoom ? &g_RunRoom->layers : nullptr; }

int32_t DepthToInt(float depth)
{
    // NaN fails the comparison and becomes 0; other values lose their fraction, so 99.7 goes to a
    // layer of depth 99.
    if (!(depth > -2147483648.0f)) return depth != depth ? 0 : INT32_MIN;
    if (depth >= 2147483647.0f) return INT32_MAX;
    return static_cast<int32_t>(depth);
}

CLayerParticleElement* NewElement(int32_t system)
{
    auto* e = static_cast<CLayerParticleElement*>(AllocElement(ElementKind::ParticleSystem));
    e->system = system;
    return e;
}

// A new element for the system on a dynamic layer of that depth of the
// running room; its id, or -1 when no room runs.
int32_t AddAtDepth(int32_t system, float depth)
{
    RoomLayers* room = Running();
    if (!room) return -1;
    CLayerParticleElement* e = NewElement(system);
    const int32_t id = AddNewElementAtDepth(room, DepthToInt(depth), e, true, true);
    // The element was not taken in, so it still belongs to this function and has to be freed here.
    if (id < 0) FreeElement(e);
    return id;
}

void RemoveOwnElement(ParticleSystem& s)
{
    if (s.elementId == -1) return;
    if (RoomLayers* room = Running()) RemoveElement(room, s.elementId, false, false);
    // The id is cleared even when no room runs, so it cannot be used against the next room.
    s.elementId = -1;
}

void Unqueue(int32_t index)
{
    for (size_t k = 0; k < s_pendingMoves.size(); ++k) {
        if (s_pendingMoves[k] == index) {
            s_pendingMoves.erase(s_pendingMoves.begin() + static_cast<std::ptrdiff_t>(k));
            // Stopping at the first match is enough, since ParticleSystemSetDepth never queues an
            // index twice.
            return;
        }
    }
}

} // namespace

// First half of creation: makes the element before the system has an index, with -1 as its owner.
// False means that the given layer was not found or did not take the element; the plan then holds
// no element to tie up.
bool ParticleLayers_PrepareElement(int32_t layerId, ParticleElementPlan* plan)
{
    *plan = ParticleElementPlan{};
    if (!Layered()) return true;
    RoomLayers* running = Running();
    if (layerId == -1) {
        plan->elementId = AddAtDepth(-1, 0);
        return true;
    }
    RoomLayers* target = GetTargetRoomLayers();
    if (!target) return false;
    CLayer* layer = GetLayerFromID(target, layerId);
    if (!layer) return false;
    if (target == running) {
        CLayerParticleElement* e = NewElement(-1);
        const int32_t id = AddNewElement(running, layer, e, true);
        if (id < 0) {
            FreeElement(e);
            return false;
        }
        plan->elementId = id;
        plan->layerDepth = static_cast<float>(layer->depth);
    } else {
        // The layer belongs to a room that is not running, so the element goes to depth 0 of the
        // running one, while the system still takes over the depth of the layer asked for.
        plan->elementId = AddAtDepth(-1, 0);
        plan->layerDepth = static_cast<float>(layer->depth);
    }
    return true;
}

void ParticleLayers_FinishCreate(int32_t index, ParticleSystem& s, const ParticleElementPlan& plan, bool layerGiven,
                                 bool persistent)
{
    // A slot can be reused. A name saved for its previous system, or a move still queued for it,
    // must not reach the new one.
    if (static_cast<size_t>(index) < s_hasSavedName.size()) s_hasSavedName[static_cast<size_t>(index)] = false;
    Unqueue(index);
    if (!Layered()) {
        // Without layers the id is 0 rather than -1, so a test against -1 alone does not show that
        // an element exists; check Layered() as well.
        s.elementId = 0;
        s.destroyAtRoomEnd = !persistent;
        return;
    }
    s.elementId = -1;
    if (RoomLayers* room = Running(); room && plan.elementId >= 0) {
        if (auto* e = static_cast<CLayerParticleElement*>(GetElementFromID(room, plan.elementId))) {
            // Second half of creation: the prepared element gets its owner. If it is gone by now,
            // the id stays -1 and the next room start places the system.
            e->system = index;
            s.elementId = plan.elementId;
        }
    }
    s.destroyAtRoomEnd = !persistent;
    if (layerGiven) s.depth = plan.layerDepth;
}

void ParticleLayers_Recreate(int32_t index, ParticleSystem& s)
{
    if (!Layered()) return;
    RoomLayers* room = Running();
    CLayer* layer = nullptr;
    CLayerElement* e = room && s.elementId != -1 ? GetElementFromID(room, s.elementId, &layer) : nullptr;
    // An element already on a layer of depth 0 is kept, with its layer; any other is replaced by
    // one at depth 0.
    if (e && layer && layer->depth == 0) return;
    RemoveOwnElement(s);
    s.elementId = AddAtDepth(index, 0);
}

void ParticleLayers_Detach(int32_t index, ParticleSystem& s)
{
    // Otherwise a queued move would act on whatever system takes this index next.
    Unqueue(index);
    if (!Layered()) return;
    RemoveOwnElement(s);
}

void ParticleLayers_ForgetAll()
{
    s_pendingMoves.clear();
    s_savedNames.clear();
    s_hasSavedName.clear();
}

int32_t ParticleSystemGetLayer(int32_t index)
{
    const ParticleSystem* s = ParticleSystemGet(index);
    RoomLayers* room = Running();
    if (!s || !room || s->elementId == -1 || !Layered()) return -1;
    CLayer* layer = nullptr;
    if (!GetElementFromID(room, s->elementId, &layer) || !layer) return -1;
    return layer->id;
}

void ParticleSystemSetLayer(int32_t index, int32_t layerId)
{
    ParticleSystem* s = ParticleSystemGet(index);
    if (!s || !Layered()) return;
    // The old element goes before the new layer is looked up, so an unknown layer, or one of
    // another room, leaves the system without an element.
    RemoveOwnElement(*s);
    RoomLayers* running = Running();
    RoomLayers* target = GetTargetRoomLayers();
    CLayer* layer = target ? GetLayerFromID(target, layerId) : nullptr;
    if (!layer || !running || target != running) return;
    CLayerParticleElement* e = NewElement(index);
    const int32_t id = AddNewElement(running, layer, e, true);
    if (id < 0) {
        FreeElement(e);
        return;
    }
    s->elementId = id;
    s->depth = static_cast<float>(layer->depth);
}

void ParticleSystemSetDepth(int32_t index, float depth)
{
    ParticleSystem* s = ParticleSystemGet(index);
    if (!s) return;
    s->depth = depth;
    // One entry per system is enough because the move reads the depth when it runs: setting 50 and
    // then 10 leads to one move, to 10.
    for (int32_t queued : s_pendingMoves) {
        if (queued == index) return;
    }
    s_pendingMoves.push_back(index);
}

void ParticleSystemMoveToDepthLayer(int32_t index)
{
    ParticleSystem* s = ParticleSystemGet(index);
    if (!s || !Layered()) return;
    RemoveOwnElement(*s);
    s->elementId = AddAtDepth(index, s->depth);
}

void ParticleSystems_ApplyDepthMoves()
{
    if (s_pendingMoves.empty()) return;
    // A move never queues another, but the list is taken first all the same.
    std::vector<int32_t> moves;
    moves.swap(s_pendingMoves);
    for (int32_t index : moves) ParticleSystemMoveToDepthLayer(index);
}

void ParticleSystemsRoomEnd()
{
    if (!Layered()) return;
    const size_t slots = static_cast<size_t>(ParticleSystemSlots());
    // Starts from empty lists, so names from an earlier room end do not carry over.
    s_savedNames.assign(slots, std::string());
    s_hasSavedName.assign(slots, false);
    RoomLayers* room = Running();
    for (size_t i = 0; i < slots; ++i) {
        ParticleSystem* s = ParticleSystemGet(static_cast<int32_t>(i));
        if (!s) continue;
        bool named = false;
        std::string name;
        if (s->elementId != -1) {
            CLayer* layer = nullptr;
            // Dynamic layers are not remembered; systems on those are placed again by depth.
            if (room && GetElementFromID(room, s->elementId, &layer) && layer && !layer->dynamic && layer->name) {
                named = true;
                name = layer->name;
            }
            // Taken out while the room is still the running one, and before the system may be
            // destroyed below.
            RemoveOwnElement(*s);
        }
        if (s->destroyAtRoomEnd) {
            ParticleSystemDestroy(static_cast<int32_t>(i));
        } else if (named) {
            s_savedNames[i] = std::move(name);
            s_hasSavedName[i] = true;
        }
    }
}

void ParticleSystemsRoomStart()
{
    if (!Layered()) return;
    const size_t slots = static_cast<size_t>(ParticleSystemSlots());
    // Systems created since the last room end may have added slots; the new ones count as having
    // no saved name.
    if (s_savedNames.size() < slots) {
        s_savedNames.resize(slots);
        s_hasSavedName.resize(slots, false);
    }
    RoomLayers* room = Running();
    for (size_t i = 0; i < slots && room; ++i) {
        ParticleSystem* s = ParticleSystemGet(static_cast<int32_t>(i));
        // Systems that already have an element are left alone, so a second call for the same room
        // does not place them twice.
        if (!s || s->elementId != -1) continue;
        const int32_t index = static_cast<int32_t>(i);
        CLayer* layer = nullptr;
        if (s_hasSavedName[i]) {
            layer = GetLayerFromName(room, s_savedNames[i].c_str());
            // The new room lacks a layer of that name, so one is added with the name at the
            // system's depth.
            if (!layer) layer = AddLayer(room, DepthToInt(s->depth), s_savedNames[i].c_str());
        }
        int32_t id = -1;
        if (layer) {
            CLayerParticleElement* e = NewElement(index);
            id = AddNewElement(room, layer, e, true);
            if (id < 0) FreeElement(e);
        }
        // Reached without a saved name, or when the named layer did not take the element.
        if (id < 0) id = AddAtDepth(index, s->depth);
        s->elementId = id;
    }
    // The names serve one room start; ParticleSystemsRoomEnd collects them anew.
    s_savedNames.clear();
    s_hasSavedName.clear();
}
