// One step of game logic in the running room: its phases in their fixed
// order, the deferred instance actions after each, and the walks it skips
// while they would find nothing to do.
#include "Room/Room_Step.h"

#include <bit>
#include <cmath>
#include <limits>

#include "Code/Code_GC.h"
#include "Code/Code_Profile.h"
#include "IO/IO_Input.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_PhysicsHooks.h"
#include "Room/Room_Activation.h"
#include "Room/Room_Collision.h"
#include "Room/Room_Draw.h"
#include "Room/Room_ParticleHooks.h"
#include "Room/Room_Services.h"
#include "Run/Run_DebugOverlay.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Support/Linux/Timing.h"

int64_t* g_StepPhaseMicros = nullptr;
StepServiceHooks g_StepServiceHooks;
RoomSequenceStepHooks g_RoomSequenceStepHooks;
void (*g_NetworkPassHook)() = [] {};

namespace {
// Flushes the deferred actions; true when a phase asked for a room change
// or the end of the game, which ends the step.
bool FlushAndCheck()
{
    ProcessDeferred();
    return g_NewRoomRequest != kRoomRequestNone;
}

struct PhaseClock {
    int64_t last = g_StepPhaseMicros ? Timing_Time() : 0;
    void Mark(StepPhase phase)
    {
        if (!g_StepPhaseMicros) return;
        const int64_t now = Timing_Time();
        g_StepPhaseMicros[phase] += now - last;
        last = now;
    }
};

// Older packages: the listed instances leave the active list and come back
// in depth order, behind those of equal depth.
void ApplyDepthChanges()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    for (int32_t k = 0; k < DepthChangedList.count; ++k) {
        CInstance* inst = DepthChangedList.items[k];
        if (!(inst->i_flags & INSTANCE_DEACTIVATED)) room->Unlink(inst);
    }
    for (int32_t k = 0; k < DepthChangedList.count; ++k) {
        CInstance* inst = DepthChangedList.items[k];
        if (!(inst->i_flags & INSTANCE_DEACTIVATED)) room->InsertByDepth(inst);
    }
}

// A walk over every instance of a room that found nothing to do is left out
// until its wake epoch moves: the next would do the same, reading a line of
// every instance for it.
class RestingWalk {
public:
    bool Rests(const CRoom* room, uint64_t epoch) const { return room == m_room && epoch == m_epoch; }
    // After a walk begun at epoch; a wake during it (now moved on) may
    // concern an instance it passed.
    void Walked(const CRoom* room, uint64_t epoch, uint64_t now, bool busy)
    {
        m_room = !busy && epoch == now ? room : nullptr;
        m_epoch = epoch;
    }

private:
    const CRoom* m_room = nullptr;
    uint64_t m_epoch = 0;
};

// A one-image sprite ends its animation at each wrap: for an object without
// the event (own or inherited), Perform_Event would only find that out.
// True when the object has the event.
bool AnimationEnded(CInstance* inst)
{
    if (!FindObjectEvent(inst->i_objindex, EventType::Other, kOtherAnimationEnd)) return false;
    Perform_Event(inst, inst, EventType::Other, kOtherAnimationEnd);
    return true;
}

// What a step's image animation leaves for the next steps.
enum class ImageStep {
    Still,     // the index's bits stay as they are
    Repeated,  // the catch-up can repeat it (INSTANCE_IMAGE_REPLAY)
    Moving,    // only the walk can do it
};

// The image animation of one step (see UpdateImageAnimation). A one-image
// sprite without a sequence or skeleton, whose object has no animation end
// event, comes out Repeated when its step is a fixed amount: per game frame,
// or per second at the frame rate (*rateBound), which the walk's rest then
// holds to. Its step is written down when the walk was woken (fresh): until
// the next wake the image speed, the sprite, its playback speed and the
// object stand, and so does the step.
// Out of line: the walk's loop stays as small as for sprite-less instances.
[[gnu::noinline]] ImageStep AnimateImage(CInstance* inst, bool fresh, bool* rateBound)
{
    const SpriteGeometry* g =
        inst->i_spriteindex >= 0 ? g_SpriteGeometryHooks.geometry(inst->i_spriteindex) : nullptr;
    if (g && g->sequenced && g_GameHeader.newerFormat && g_RoomSequenceStepHooks.animateInstance(inst)) {
        inst->i_flags &= ~INSTANCE_IMAGE_REPLAY;
        return ImageStep::Moving;
    }
    // The amount is added as the sum of two floats, never fused into one
    // rounding with the product: the catch-up adds the same amount.
    float step = 0;
    bool added = true, perSecond = false;
    if (g && g_GameHeader.newerFormat) {
        if (g->perGameFrame) {
            step = inst->i_imagespeed * g->playbackSpeed;
        } else if (const float rate = static_cast<float>(Timing_GetFPS(&g_FrameTimer)); rate != 0) {
            step = g->playbackSpeed / rate * inst->i_imagespeed;
            perSecond = true;
        } else {
            added = false;
        }
    } else {
        step = inst->i_imagespeed;
    }
    if (added) inst->i_imageindex += step;
    // A frame count of 0 (no sprite) has nothing to wrap around. Only a
    // skeleton's count is not the geometry's.
    const float n = static_cast<float>(g && g->kind != kSkeletalKind ? g->frames : inst->GetImageNumber());
    bool wrapped = false, handled = false;
    if (n > 0) {
        if (inst->i_imageindex >= n) {
            inst->i_imageindex -= n;
            wrapped = true;
            handled = AnimationEnded(inst);
        } else if (inst->i_imageindex < 0) {
            inst->i_imageindex += n;
            wrapped = true;
            handled = AnimationEnded(inst);
        }
    }
    // The event may have changed the sprite or deleted it, and g with it.
    if (handled) g = inst->i_spriteindex >= 0 ? g_SpriteGeometryHooks.geometry(inst->i_spriteindex) : nullptr;
    // At speed 0 the addition is of a zero, which keeps an index of +0 or
    // above, unless the speed's factor is not finite (0 times it is NaN): the
    // playback speed, or that over a frame rate, which would have to be below
    // 1e-8 frames a second to overflow with the bound taken here. Such an
    // index inside the frames does not wrap either.
    const float index = inst->i_imageindex;
    const float factor = g && g_GameHeader.newerFormat ? std::fabs(g->playbackSpeed) : 0;
    const bool still = inst->i_imagespeed == 0 && index == index && !std::signbit(index) && (n <= 0 || index < n) &&
                       factor <= (g && !g->perGameFrame ? 1e30f : std::numeric_limits<float>::max());
    if (still) {
        inst->i_flags &= ~INSTANCE_IMAGE_REPLAY;
        return ImageStep::Still;
    }
    // The event (had it been there) would have run at a wrap; without it the
    // object has nothing to run at the next ones either. A wrap has looked
    // the event up already.
    const bool repeated = added && g && n == 1 && g->kind != kSkeletalKind &&
                          !(g->sequenced && g_GameHeader.newerFormat) &&
                          (wrapped ? !handled : !FindObjectEvent(inst->i_objindex, EventType::Other, kOtherAnimationEnd));
    if (!repeated) {
        inst->i_flags &= ~INSTANCE_IMAGE_REPLAY;
        return ImageStep::Moving;
    }
    if (fresh || !(inst->i_flags & INSTANCE_IMAGE_REPLAY)) {
        inst->i_prepstep = step;
        inst->i_flags |= INSTANCE_IMAGE_REPLAY;
    }
    if (perSecond) *rateBound = true;
    return ImageStep::Repeated;
}

} // namespace

void ScrollBackgrounds(CRoom* room)
{
    for (RoomBackground& b : room->backgrounds) {
        b.x += b.hspeed;
        b.y += b.vspeed;
    }
}

void ProcessDeferred()
{
    ProfileScope section(ProfileSection::UpdateActiveLists);
    if (ActivationChangeList.count) {
        UpdateActiveLists(g_RunRoom);
        ActivationChangeList.count = 0;
    }
    // Until now the old definition's lists still held the changed instances.
    for (int32_t k = 0; k < ChangedObjectList.count; ++k) {
        CInstance* inst = ChangedObjectList.items[k];
        inst->RelinkAfterChange();
        inst->i_flags &= ~INSTANCE_OBJECT_CHANGED;
    }
    ChangedObjectList.Reset();
    if (DepthChangedList.count) {
        // Layers first: moving to another layer may set the depth again.
        if (g_GameHeader.newerFormat && g_RunRoom) {
            for (int32_t k = 0; k < DepthChangedList.count; ++k)
                UpdateInstanceLayerDepth(&g_RunRoom->layers, DepthChangedList.items[k]);
        }
        ApplyDepthChanges();
        DepthChangedList.Reset();
    }
    g_RoomParticleHooks.depthMoves();
}

bool UpdateImageAnimation(CInstance* inst)
{
    bool rateBound = false;
    return AnimateImage(inst, true, &rateBound) != ImageStep::Still;
}

bool DoMotionOrPhysicsStep(bool anyOnPath)
{
    ProfileScope section(ProfileSection::HandleInstanceMovement);
    CRoom* room = g_RunRoom;
    if (!room) return false;
    // A world moves its bodies' instances; nothing else moves them.
    if (room->physicsWorld) return g_RoomPhysicsHooks.step(room, anyOnPath);
    // Left out while the last walk found every instance at rest, until
    // something could set one moving (g_MotionWakeEpoch).
    static RestingWalk rest;
    if (rest.Rests(room, g_MotionWakeEpoch)) return false;
    const uint64_t epoch = g_MotionWakeEpoch;
    const bool moving = Motion_StepInstances(room->activeHead);
    rest.Walked(room, epoch, g_MotionWakeEpoch, moving);
    return false;
}

void DoOtherEvents()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    DoRoomEdgeEvents(static_cast<float>(room->width), static_cast<float>(room->height));
    if (!room->viewsEnabled) return;
    ViewEventArea areas[8];
    const ViewEventArea* visible[8] = {};
    for (int k = 0; k < 8; ++k) {
        const RoomView& v = room->views[k];
        if (!v.visible) continue;
        if (g_GameHeader.newerFormat) {
            double A[2], B[2], C[2];
            if (!g_RoomCameraHooks.cameraVectors(v.camera, A, B, C)) continue;
            areas[k] = ViewEventAreaFromCamera(A, B, C);
        } else {
            areas[k] = ViewEventAreaFromRect(v.xview, v.yview, v.wview, v.hview, v.angle);
        }
        visible[k] = &areas[k];
    }
    DoViewEvents(visible);
}

void RunStep()
{
    CRoom* room = g_RunRoom;
    if (!room) return;
    PhaseClock clock;
    IO_Start_Step();
    bool anyOnPath = false, anyTimeline = false;
    // A walk that found no sprite to animate but the ones a catch-up can
    // repeat, no path state and no running time line did only what a
    // catch-up can do later (CatchUpPrep); until something could bring such
    // work (g_PrepWakeEpoch), or the frame rate that a repeated step was
    // taken at changes, the walk is left out and only counted.
    static RestingWalk rest;
    static uint64_t walkedEpoch = 0;
    static uint32_t walkedRate = 0;
    static bool walkedRateBound = false;
    const uint32_t rate = std::bit_cast<uint32_t>(static_cast<float>(Timing_GetFPS(&g_FrameTimer)));
    if (rest.Rests(room, g_PrepWakeEpoch) && !(walkedRateBound && rate != walkedRate) && !g_PrepAlwaysWalk) {
        ++g_PrepSkips;
        g_PrepBehind = true;
    } else {
        const uint64_t epoch = g_PrepWakeEpoch;
        // Each instance takes the left-out ones before this one; an event
        // of the walk may catch up one it has not reached yet.
        const bool behind = g_PrepBehind;
        // Since the last walk nothing changed the steps of the animations it
        // found repeatable: they are not written again.
        const bool fresh = epoch != walkedEpoch || rate != walkedRate;
        bool eager = false, rateBound = false;
        WalkAhead ahead;
        for (CInstance* inst = room->activeHead; inst;) {
            CInstance* next = inst->i_next;
            ahead.Step(next);
            if (inst->Live()) {
                if (behind) CatchUpPrepSlow(inst);
                inst->i_xprevious = inst->i_x;
                inst->i_yprevious = inst->i_y;
                if (inst->HasPathState()) {
                    PathTimelineState* p = inst->i_pathstate;
                    p->pathPositionPrevious = p->pathPosition;
                    if (p->pathIndex >= 0) anyOnPath = true;
                    eager = true;
                }
                if (inst->i_flags & INSTANCE_TIMELINE_RUNNING) anyTimeline = eager = true;
                // Without a sprite the index only moves: no frames to wrap around.
                if (inst->i_spriteindex < 0) {
                    inst->i_imageindex += inst->i_imagespeed;
                } else if (AnimateImage(inst, fresh, &rateBound) == ImageStep::Moving) {
                    eager = true;
                }
            }
            inst = next;
        }
        g_PrepBehind = false;
        rest.Walked(room, epoch, g_PrepWakeEpoch, eager);
        walkedEpoch = epoch;
        walkedRate = rate;
        walkedRateBound = rateBound;
    }
    UpdateRoomLayers(&room->layers, [] { return static_cast<float>(Timing_GetFPS(&g_FrameTimer)); });
    clock.Mark(STEP_PHASE_PREPARE);

    if (g_RoomSequenceStepHooks.stepMethods(room, kStepBegin) && FlushAndCheck()) return;
    DoStep(kStepBegin);
    clock.Mark(STEP_PHASE_BEGIN);
    if (FlushAndCheck()) return;
    g_NetworkPassHook();
    g_StepServiceHooks.afterBeginStep();
    if (anyTimeline) {
        DoTimelines();
        if (FlushAndCheck()) return;
    }
    {
        ProfileScope section(ProfileSection::HandleAlarm);
        DoAlarms();
    }
    clock.Mark(STEP_PHASE_ALARMS);
    if (FlushAndCheck()) return;
    {
        TimingScope bar(kTimingInputColour, "IO&Brannock");
        HandleKeyboard();
        if (FlushAndCheck()) return;
        ProfileScope section(ProfileSection::HandleMouse);
        HandleMouse(IO_MouseX(), IO_MouseY());
    }
    clock.Mark(STEP_PHASE_INPUT);
    if (FlushAndCheck()) return;
    g_RoomSequenceStepHooks.update(room);
    if (FlushAndCheck()) return;
    if (g_RoomSequenceStepHooks.stepMethods(room, kStepNormal) && FlushAndCheck()) return;
    {
        TimingScope bar(kTimingUpdateColour, "Update");
        ProfileScope section(ProfileSection::HandleStep);
        DoStep(kStepNormal);
    }
    g_RoomSequenceStepHooks.spriteMessages();
    clock.Mark(STEP_PHASE_STEP);
    if (FlushAndCheck()) return;
    const bool physicsWorld = DoMotionOrPhysicsStep(anyOnPath);
    clock.Mark(STEP_PHASE_MOTION);
    if (FlushAndCheck()) return;
    {
        ProfileScope section(ProfileSection::HandleOther);
        DoOtherEvents();
    }
    clock.Mark(STEP_PHASE_OTHER);
    if (FlushAndCheck()) return;
    ProcessHTTPRequests();
    clock.Mark(STEP_PHASE_OTHER);
    if (FlushAndCheck()) return;
    if (!physicsWorld) {
        {
            ProfileScope section(ProfileSection::HandleCollision);
            CollisionEventPass();
        }
        clock.Mark(STEP_PHASE_OTHER);
        if (FlushAndCheck()) return;
    }
    if (g_RoomSequenceStepHooks.stepMethods(room, kStepEnd) && FlushAndCheck()) return;
    DoStep(kStepEnd);
    clock.Mark(STEP_PHASE_END);
    if (FlushAndCheck()) return;
    {
        ProfileScope section(ProfileSection::ParticleSystemUpdateAll);
        g_RoomParticleHooks.update();
    }
    if (FlushAndCheck()) return;
    if (g_RunRoom && g_InstancesDestroyed) g_RunRoom->RemoveDestroyedInstances();
    if (g_Frame.drawEnabled) {
        TimingScope bar(kTimingDrawColour, "Draw");
        ProfileScope section(ProfileSection::DrawRoom);
        Room_Draw();
    }
    // Follows the frame's drawing: what was drawn is this step's position.
    if (g_RunRoom) {
        TimingScope bar(kTimingScrollColour, "Scroll");
        ScrollBackgrounds(g_RunRoom);
    }
    g_RoomDraw.cursorImage = static_cast<int32_t>(static_cast<uint32_t>(g_RoomDraw.cursorImage) + 1u);
    {
        TimingScope bar(kTimingCollectorColour, "Garbage Collector");
        GCCollect(-1);
    }
    clock.Mark(STEP_PHASE_FINISH);
}
