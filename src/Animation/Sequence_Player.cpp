// The sequence player: the per-step update of every sequence element of the
// room (the head advances and wraps, the tracks are evaluated, the keys the
// head crossed are fired) and the hooks through which rooms and layers reach
// it. Walks descend through sub-sequences, so a sequence that contains
// itself is cut off at a fixed depth with one log line.
#include "Animation/Sequence_Player.h"

#include <algorithm>

#include "Animation/Sequence_Walk.h"
#include "Platform/Console.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Run/Run_Timing.h"
#include "Support/Matrix.h"

using namespace seqplay;

SequenceBroadcastHooks g_SequenceBroadcastHooks;
SequenceAudioHooks g_SequenceAudioHooks;

namespace {
// Sub-sequences nest; one that contains itself would nest without end.
constexpr int32_t kMaxSequenceNesting = 16;
int32_t s_nesting = 0;
bool s_nestingReported = false;
} // namespace

namespace seqplay {

TrackPath g_pathStack;

Nesting::Nesting() : ok(s_nesting < kMaxSequenceNesting)
{
    if (ok) {
        ++s_nesting;
    } else if (!s_nestingReported) {
        s_nestingReported = true;
        g_LogConsole.Output("Error: sequences nest deeper than %d levels (a sequence contains itself); the "
                            "deeper levels are not played\n",
                            kMaxSequenceNesting);
    }
}

Nesting::~Nesting()
{
    if (ok) --s_nesting;
}

void ForgetNestingReport() { s_nestingReported = false; }

} // namespace seqplay

void UpdateSequences(CRoom* room)
{
    if (!room) return;
    BeginStepEvents();
    const double fps = Timing_GetFPS(&g_FrameTimer);
    const uint64_t walk = NewLayerWalk();
    for (CLayer* l = room->layers.first; l;) {
        if (l->otherElementCount == 0 || !FirstVisit(l, walk)) {
            l = l->next;
            continue;
        }
        // The create events of the instances the tracks make may destroy
        // the element, the next one or the layer.
        const LayerWalkPlace place(&room->layers, l, LayerWalkPlace::FrontToBack);
        for (CLayerElement *el = l->firstElement, *next = nullptr; el; el = next) {
            next = el->next;
            if (el->kind != ElementKind::Sequence) continue;
            auto* e = static_cast<CLayerSequenceElement*>(el);
            CSequenceInstance* s = SequenceInstanceData(e->instanceId);
            if (!s) continue;
            const bool forced = e->changed != 0;
            if (!forced && (s->finished || (s->paused && s->initialised))) continue;
            s->wrapped = false;
            CSequence* seq = SequenceData(s->sequence);
            if (!s->initialised) {
                if (seq) {
                    PathPush pushSequence(seq);
                    BindTrackInstances(s, seq->tracks, -1, -1, l->id);
                    BindEmitterWalk(s, seq->tracks);
                }
                s->initialised = true;
            }
            if (!seq) continue;
            PathPush pushSequence(seq);
            const bool wasPlaying = !s->paused && !s->finished;
            s->previousHead = s->headPosition;
            if (wasPlaying) s->headPosition += s->headDirection * s->speedScale * SequenceStepFrames(*seq, fps);
            bool finished = false, wrapped = false;
            WrapHeadPosition(*seq, s->headPosition, s->headDirection, finished, wrapped);
            s->wrapped = wrapped;
            float m[16];
            Identity(m);
            const bool plain = seq->xorigin == 0 && seq->yorigin == 0 && e->x == 0 && e->y == 0 && e->angle == 0 &&
                               e->xscale == 1 && e->yscale == 1 && l->x == 0 && l->y == 0;
            if (!plain) {
                float t[16], sc[16], r[16], p[16];
                Translation(t, -seq->xorigin, -seq->yorigin);
                Scale(sc, e->xscale, e->yscale);
                MatrixRotationZ(r, e->angle);
                Translation(p, e->x + l->x, e->y + l->y);
                std::copy(t, t + 16, m);
                PostMultiply(m, sc);
                PostMultiply(m, r);
                PostMultiply(m, p);
            }
            WalkContext c{s, e};
            const uint64_t epoch = g_DrawnSetEpoch;
            EvaluateTracks(c, seq, &s->activeTracks, s, s->headPosition, s->previousHead, s->headDirection, m, nullptr,
                           seq->tracks, forced);
            if (g_DrawnSetEpoch != epoch) {
                next = place.Kept() ? NextAfterEvent(l, e, next) : nullptr;
                // Destroyed with its element: nothing of it is left to play.
                if (SequenceInstanceData(s->index) != s) continue;
            }
            if (wasPlaying) QueueStepEvents(s, seq, fps, e->id);
            if (finished) {
                ClearTrackInstanceOwners(s);
                StopTrackVoices(s);
            }
            s->finished = finished;
            e->changed = 0;
        }
        l = place.Next();
    }
    FireStepEvents();
}

// ---------------------------------------------------------------- the room's hooks

namespace {
// A room record's sequence list: a "Sequence" layer at depth 0 holding, in
// list order, an element at (0, 0) for each index that names a sequence.
// The room is a stored one, so the elements' instances come when it runs.
void AddRoomSequenceList(RoomLayers* room, const int32_t* sequences, int32_t count)
{
    if (!room || count < 1) return;
    CLayer* layer = AddLayer(room, 0, "Sequence");
    if (layer->id > g_LayerHighestLoadedId) g_LayerHighestLoadedId = layer->id;
    for (int32_t k = 0; k < count; ++k) {
        if (!SequenceData(sequences[k])) continue;
        auto* e = static_cast<CLayerSequenceElement*>(AllocElement(ElementKind::Sequence));
        e->sequence = sequences[k];
        e->instanceId = -1;
        e->x = e->y = 0;
        AddNewElement(room, layer, e, false);
    }
}
} // namespace

void SequencePlayer_Install()
{
    g_LayerSequenceHooks.create = [](CLayer*, CLayerSequenceElement* e) {
        if (SequenceInstanceData(e->instanceId)) return true;
        CSequenceInstance* s = SequenceInstance_New();
        if (!s) return false;
        s->sequence = e->sequence;
        s->headPosition = s->previousHead = e->headPosition;
        s->speedScale = e->speed;
        s->elementId = e->id;
        e->instanceId = s->index;
        PerformSequenceEvent(s, 0, 0);
        return true;
    };
    g_LayerSequenceHooks.free = [](CLayerSequenceElement* e) {
        const int32_t index = e->instanceId;
        CSequenceInstance* s = SequenceInstanceData(index);
        if (!s) return;
        PerformSequenceEvent(s, 12, 0);
        SequenceInstance_Free(s);
        // The clean-up may have freed the element, and a new one taken its
        // record: that one keeps its own instance.
        if (e->instanceId == index) e->instanceId = -1;
    };
    g_LayerSequenceHooks.draw = [](const CLayer*, const CLayerSequenceElement* e) { DrawSequenceElement(e); };
    g_RoomSequenceStepHooks.update = UpdateSequences;
    g_RoomSequenceStepHooks.stepMethods = [](CRoom* room, int32_t subtype) {
        return PerformSequenceEventAll(room, 3, subtype);
    };
    g_RoomSequenceStepHooks.spriteMessages = FireSpriteMessageEvents;
    g_RoomSequenceStepHooks.animateInstance = AnimateInstanceSprite;
    g_LayerSequenceHooks.animateSprite = AnimateSpriteElement;
    g_LayerSequenceHooks.addSequenceList = AddRoomSequenceList;
    LayerSequenceBuiltins_Install();
}
