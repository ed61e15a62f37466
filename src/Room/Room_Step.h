// One step of game logic in the running room: the phases in their fixed
// order with the deferred instance actions applied after each, the image
// animation, the motion phase, the room's outside and boundary events and
// the delivery of asynchronous events.
#pragma once
#include <cstdint>

class CInstance;
class CRoom;

// The step itself (installed as the runner's step).
void RunStep();
// The network pass, run right after the begin-step event; installed by the
// networking area, a no-op until then.
extern void (*g_NetworkPassHook)();
// Services of higher areas that run inside the step; no-ops by default.
struct StepServiceHooks {
    // After the begin-step event, before the time lines: the storefront pump.
    void (*afterBeginStep)() = [] {};
};
extern StepServiceHooks g_StepServiceHooks;
// The sequence player's update, after the input events and before the step
// event. Installed by the sequence area; nothing until then.
struct RoomSequenceStepHooks {
    void (*update)(CRoom* room) = [](CRoom*) {};
    // The sequences' step methods, right before the instances' step events
    // of the same subtype (begin, normal, end); true when a method ran.
    bool (*stepMethods)(CRoom* room, int32_t subtype) = [](CRoom*, int32_t) { return false; };
    // The sprite message events queued this step, right after the step event.
    void (*spriteMessages)() = [] {};
    // The image animation of an instance whose sprite plays a sequence of its
    // own; false, with nothing changed, for other sprites.
    bool (*animateInstance)(CInstance* inst) = [](CInstance*) { return false; };
};
extern RoomSequenceStepHooks g_RoomSequenceStepHooks;
// Applies and empties the deferred activation, object and depth changes.
void ProcessDeferred();
// True when the next call could change the index or fire the event; false
// only when it would leave the index's bits as they are.
bool UpdateImageAnimation(CInstance* inst);
// The motion phase; true when the room's physics world stepped in its place.
bool DoMotionOrPhysicsStep(bool anyOnPath);
// Outside room, intersect boundary, outside view and boundary view events.
void DoOtherEvents();
// The legacy background slots move by their speeds, without wrapping.
void ScrollBackgrounds(CRoom* room);

// Phase clock for measurements: when set, RunStep adds the microseconds each
// phase took to its slot.
enum StepPhase {
    STEP_PHASE_PREPARE,    // previous positions and image animation
    STEP_PHASE_BEGIN,      // begin step
    STEP_PHASE_ALARMS,
    STEP_PHASE_INPUT,      // keyboard and mouse
    STEP_PHASE_STEP,
    STEP_PHASE_MOTION,
    STEP_PHASE_OTHER,      // outside room and boundary; asynchronous events
    STEP_PHASE_END,        // end step
    STEP_PHASE_FINISH,     // particles, removal of destroyed instances and collection
    STEP_PHASE_COUNT
};
extern int64_t* g_StepPhaseMicros;
