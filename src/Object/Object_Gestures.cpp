// Gesture recognition. Each finger keeps a track of its last 63 samples;
// gestures change class as recognition proceeds (an unknown touch becomes a
// tap or a drag, a tap may start a double tap or a drag), each new one with
// a new id. Events queued while the gestures update are dispatched in the
// same step; their maps live until the next step clears the queue.
#include "Object/Object_Gestures.h"

#include <memory>
#include <vector>

#include "Function/DataStructure_Native.h"
#include "Graphics/Display_Builtins.h"
#include "Graphics/Graphics_Window.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_GestureShared.h"
#include "Object/Object_Passes.h"
#include "Run/Run_GameHeader.h"
#include "Support/Linux/Timing.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsMap.h"

GestureSettings g_GestureSettings;

namespace gestures {
int32_t s_gestureCounter = 0;
std::vector<std::unique_ptr<Gesture>> s_gestures;

namespace {
struct GestureEvent {
    int32_t subtype;
    int32_t map;
    // A handler may destroy the map and make one of its own in the freed
    // slot: only the map of this generation is the queue's to free.
    uint32_t generation;
    std::vector<int32_t> instances;
};

std::vector<GestureEvent> s_events;
int32_t s_handlerCount = -1;
struct UnderQuery {
    std::vector<int32_t>* list;
    float x, y;
};
} // namespace

void RoomPosition(int32_t view, float x, float y, int32_t* rx, int32_t* ry)
{
    if (view >= 0 && WindowToRoom(view, x, y, rx, ry)) return;
    WindowToRoomAnyView(x, y, rx, ry);
}

void AddInstancesUnder(std::vector<int32_t>& list, float x, float y, int32_t subtype)
{
    int32_t rx, ry;
    RoomPosition(-1, x, y, &rx, &ry);
    UnderQuery q{&list, static_cast<float>(rx), static_cast<float>(ry)};
    ForEachInstanceWithEvent(EventType::Gesture, subtype, Object_TakePass(), [](CInstance* inst, void* data) {
        auto* q = static_cast<UnderQuery*>(data);
        if (!inst->CollisionPoint(true, q->x, q->y)) return;
        for (int32_t id : *q->list)
            if (id == inst->i_id) return;
        q->list->push_back(inst->i_id);
    }, &q);
}

void Queue(int32_t subtype, int32_t map, const std::vector<int32_t>& instances)
{
    s_events.push_back({subtype, map, DsGeneration(DsType::Map, map), instances});
}

void Add(Gesture* g) { s_gestures.emplace_back(g); }

namespace {
bool DeviceInUse(int32_t device)
{
    for (auto& g : s_gestures)
        if (g->UsesDevice(device)) return true;
    return false;
}

void ClearEvents()
{
    for (GestureEvent& e : s_events) {
        if (e.map != -1) {
            DsMutexHold hold;
            if (DsGeneration(DsType::Map, e.map) == e.generation) DestroyDsMapSlot(e.map);
        }
    }
    s_events.clear();
}

void Dispatch()
{
    for (size_t i = 0; i < s_events.size(); ++i) {
        const GestureEvent e = s_events[i];
        g_EventDataMap = e.map;
        const int64_t pass = Object_TakePass();
        for (int32_t id : e.instances) {
            if (id < 0) continue;
            CInstance* inst = InstanceHash_Find(id);
            if (!inst || !inst->PassGateOpen(pass)) continue;
            Perform_Event(inst, inst, EventType::Gesture, e.subtype);
        }
            PerformEventOnEach(EventType::Gesture, e.subtype + kGlobalOffset);
        g_EventDataMap = -1;
    }
}

int32_t HandlerCount()
{
    if (s_handlerCount < 0) {
        s_handlerCount = 0;
        for (int32_t s = 0; s < kSubtypeCount; ++s) {
            for (int32_t sub : {s, s + kGlobalOffset}) {
                if (const auto* list = ObjectEventList(EventType::Gesture, sub)) s_handlerCount += static_cast<int32_t>(list->size());
            }
        }
    }
    return s_handlerCount;
}
} // namespace
} // namespace gestures

using namespace gestures;

void Gesture_Process()
{
    if (!g_GameHeader.newerFormat || HandlerCount() == 0) return;
    ClearEvents();
    const int64_t now = Timing_Time();
    UpdateTracks(now);
    for (size_t i = 0; i < s_gestures.size(); ++i) {
        Gesture* g = s_gestures[i].get();
        g->Update(now);
        g->lastTime = now;
    }
    Dispatch();
    std::erase_if(s_gestures, [](const std::unique_ptr<Gesture>& g) { return g->state == -1; });
    for (int32_t d = 0; d < kTouchDevices; ++d) {
        if (FingerDown(d) && !DeviceInUse(d)) StartSingleFinger(now, d);
    }
    StartTwoFinger(now);
}

void Gesture_Clear()
{
    s_gestures.clear();
    ClearEvents();
}

void Gesture_HandlersChanged() { s_handlerCount = -1; }

void Gesture_Reset()
{
    Gesture_Clear();
    s_tracks.clear();
    s_handlerCount = -1;
}
