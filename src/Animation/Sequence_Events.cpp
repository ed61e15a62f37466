// The events sequences raise: the message and moment keys a play head
// crossed (queued during the step's update, fired after it as broadcasts and
// method calls), the message keys of sprites that play a sequence of their
// own, and the event methods a sequence carries (create, step, clean-up...).
#include "Animation/Sequence_Player.h"

#include <cmath>
#include <string>
#include <vector>

#include "Animation/Sequence_Walk.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Exec.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Object_Event.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Support/Support_Data_Structures.h"

namespace {
struct MessageEntry {
    Keyframe* keyframe;
    int32_t elementId;
};
struct MomentEntry {
    Keyframe* keyframe;
    CSequenceInstance* instance;
};
std::vector<MessageEntry> s_messageQueue;
// Sprites that play a sequence of their own: filled by the image animation,
// the room's sprite elements and graphic tracks, fired after the step event.
std::vector<MessageEntry> s_spriteQueue;
std::vector<MomentEntry> s_momentQueue;

// The keyframes of store that the head crossed between previousHead and
// head, in the order the head met them. factor scales the step (0: 1).
template <typename F>
void QueueCrossedKeys(CKeyFrameStore* store, const CSequence* seq, double fps, float factor, float direction,
                      bool wrapped, float previousHead, float head, F&& queue)
{
    if (!store || store->keyframes.empty()) return;
    float step = seq->playbackSpeed;
    if (seq->playbackSpeedType == 0) step = fps > 0 ? static_cast<float>(step / fps) : 0;
    float e = factor != 0 ? step * factor : step;
    float dir = direction;
    if (e < 0) dir = -dir;
    e = std::fabs(e);
    CrossedKeys crossed;
    if (!store->GetCrossedKeys(seq->loopmode, crossed, true, wrapped, e > 0 ? 1 / e : 0, seq->length, previousHead,
                               head, dir)) {
        return;
    }
    for (int r = 0; r < 2; ++r) {
        if (crossed.first[r] < 0) continue;
        const int32_t step1 = crossed.first[r] <= crossed.last[r] ? 1 : -1;
        for (int32_t i = crossed.first[r];; i += step1) {
            queue(store->keyframes[static_cast<size_t>(i)]);
            if (i == crossed.last[r]) break;
        }
    }
}

template <typename F>
void QueueCrossed(CKeyFrameStore* store, CSequenceInstance* s, const CSequence* seq, double fps, F&& queue)
{
    QueueCrossedKeys(store, seq, fps, s->speedScale, s->headDirection, s->wrapped, s->previousHead, s->headPosition,
                     queue);
}

bool CallMethodMember(BRObjectBase* holder, const char* member, CSequenceInstance* self)
{
    RValue* m = FindVarRefByName(holder, member);
    if (!m || m->Kind() != VALUE_OBJECT || !m->pObj || m->pObj->m_objectKind != OBJECT_KIND_FUNCTION) return false;
    auto* method = static_cast<CScriptRef*>(m->pObj);
    SetReal(&method->m_boundSelf, 0);
    RValue callee = *m;
    RValue result;
    SetUndefined(&result);
    CallMethodValue(self, self, &result, 0, &callee, nullptr);
    FreeValue(&result);
    return true;
}

void FireMessages(std::vector<MessageEntry>& pending, const char* eventType)
{
    // A handler may start another update's queue: fire from a copy.
    const std::vector<MessageEntry> queue = std::move(pending);
    pending.clear();
    for (const MessageEntry& q : queue) {
        auto* key = q.keyframe ? static_cast<CMessageEventKey*>(q.keyframe->First()) : nullptr;
        if (!key) continue;
        const std::vector<std::string> events = key->events;
        for (const std::string& text : events) {
            // A handler may destroy the map and make one of its own in the
            // freed slot: only the map made here (its generation) is ended.
            const int32_t map = g_SequenceBroadcastHooks.beginMessage(eventType, q.elementId, text.c_str());
            const uint32_t generation = DsGeneration(DsType::Map, map);
            g_EventDataMap = map;
            PerformSequenceEventAll(g_RunRoom, 7, 76);
            DoBroadcastMessageEvent();
            g_EventDataMap = -1;
            if (DsGeneration(DsType::Map, map) == generation) g_SequenceBroadcastHooks.endMessage(map);
        }
    }
}

void FireMoments()
{
    const std::vector<MomentEntry> queue = std::move(s_momentQueue);
    s_momentQueue.clear();
    for (const MomentEntry& q : queue) {
        // An instance that an earlier moment freed (its element destroyed)
        // has had its clean-up: its moments left in the queue stay unfired.
        if (!q.keyframe || !q.instance || SequenceInstanceData(q.instance->index) != q.instance) continue;
        CTrackKeyBase* key = q.keyframe->First();
        if (key) CallMethodMember(key, "event", q.instance);
    }
}
} // namespace

namespace seqplay {

void BeginStepEvents()
{
    s_messageQueue.clear();
    s_momentQueue.clear();
}

void QueueStepEvents(CSequenceInstance* s, const CSequence* seq, double fps, int32_t elementId)
{
    QueueCrossed(seq->messageStore, s, seq, fps, [&](Keyframe* kf) { s_messageQueue.push_back({kf, elementId}); });
    QueueCrossed(seq->momentStore, s, seq, fps, [&](Keyframe* kf) { s_momentQueue.push_back({kf, s}); });
}

void FireStepEvents()
{
    FireMessages(s_messageQueue, "sequence event");
    FireMoments();
}

void ForgetQueuedEvents()
{
    s_messageQueue.clear();
    s_momentQueue.clear();
    s_spriteQueue.clear();
}

} // namespace seqplay

void PerformSequenceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype)
{
    const char* member = nullptr;
    if (type == 0) member = "event_create";
    else if (type == 1) member = "event_destroy";
    else if (type == 12) member = "event_clean_up";
    else if (type == 3 && subtype == 0) member = "event_step";
    else if (type == 3 && subtype == 1) member = "event_step_begin";
    else if (type == 3 && subtype == 2) member = "event_step_end";
    CSequence* seq = instance ? SequenceData(instance->sequence) : nullptr;
    if (member && seq) CallMethodMember(seq, member, instance);
}

bool PerformSequenceEventAll(CRoom* room, int32_t type, int32_t subtype)
{
    const char* member = nullptr;
    if (type == 3 && subtype == 0) member = "event_step";
    else if (type == 3 && subtype == 1) member = "event_step_begin";
    else if (type == 3 && subtype == 2) member = "event_step_end";
    else if (type == 7 && subtype == 75) member = "event_async_system";
    else if (type == 7 && subtype == 76) member = "event_broadcast_message";
    if (!member || !room) return false;
    bool ran = false;
    const uint64_t walk = NewLayerWalk();
    for (CLayer* l = room->layers.first; l;) {
        // Instances alone: no sequence to walk past.
        if (l->otherElementCount == 0 || !FirstVisit(l, walk)) {
            l = l->next;
            continue;
        }
        // A method may destroy its element, the next one or the layer.
        const LayerWalkPlace place(&room->layers, l, LayerWalkPlace::FrontToBack);
        for (CLayerElement* e = l->firstElement; e;) {
            CLayerElement* next = e->next;
            CSequenceInstance* s = e->kind == ElementKind::Sequence
                                       ? SequenceInstanceData(static_cast<CLayerSequenceElement*>(e)->instanceId)
                                       : nullptr;
            CSequence* seq = s && !s->paused && !s->finished ? SequenceData(s->sequence) : nullptr;
            if (seq) {
                const uint64_t epoch = g_DrawnSetEpoch;
                ran |= CallMethodMember(seq, member, s);
                if (g_DrawnSetEpoch != epoch) next = place.Kept() ? NextAfterEvent(l, e, next) : nullptr;
            }
            e = next;
        }
        l = place.Next();
    }
    return ran;
}

void QueueSpriteSequenceMessages(const CSequence& sequence, int32_t elementId, double frameRate, float speedFactor,
                                 float direction, float previousHead, float head)
{
    QueueCrossedKeys(sequence.messageStore, &sequence, frameRate, speedFactor, direction, false, previousHead, head,
                     [&](Keyframe* kf) { s_spriteQueue.push_back({kf, elementId}); });
}

void FireSpriteMessageEvents() { FireMessages(s_spriteQueue, "sprite event"); }
