// Running events on instances: PerformEvent and its wrappers with the
// room-change rules, the event globals scripts read, the nesting limit, and
// the names error reports give events.
#pragma once
#include <cstdint>

#include "Code/Code_Profile.h"
#include "Code/VM_EventRun.h"
#include "Code/VM_Verify.h"
#include "Object/Object_EventType.h"

class CInstance;
class CEvent;

extern int32_t CurrentEventObject;
// A type number: kTimelineEventType during a timeline moment.
extern int32_t CurrentEventType;
extern int32_t CurrentEventNumber;
extern int32_t PerformEventDepth;

constexpr int32_t kMaxEventDepth = 32;

// Whether a run of event code that only exits may be left out: all such a
// run leaves behind is the error flag ended, unless the profiler would count
// it, a debugger may have planted a word over the exit, or it would pass the
// nesting limit.
inline bool OnlyExitRunsMayBeLeftOut()
{
    return !g_VMDebuggerAttached && !Profile_Active() && PerformEventDepth < kMaxEventDepth;
}

// What the event rules need of the running room (installed by the rooms).
// Until then there is no room; never null.
struct EventRoomHooks {
    bool (*roomExists)() = [] { return false; };
    bool (*roomPersistent)() = [] { return false; };
    CInstance* (*activeHead)() = []() -> CInstance* { return nullptr; };
};
extern EventRoomHooks g_EventRoomHooks;

// Frees the locals object shared by event code that declares no locals.
void Event_FreeSharedLocals();
void CEvent_Execute(CEvent* event, CInstance* self, CInstance* other);
// Unconditional run of an object's event on self.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, EventType type, int32_t subtype);
// With the room-change rules; script exceptions pass to the caller.
void Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, EventType type, int32_t subtype);
// Self's own object; an uncaught script exception ends the process.
void Perform_Event(CInstance* self, CInstance* other, EventType type, int32_t subtype);
// One event run on instance after instance: Perform(inst) is
// Perform_Event(inst, inst, type, subtype), with the interpreter's set-up of
// each run shared by the whole pass (VMEventRun).
class EventPass {
public:
    EventPass(EventType type, int32_t subtype) : m_type(type), m_subtype(subtype) {}
    void Perform(CInstance* inst) { Perform(inst, inst, m_subtype); }
    // Perform_Event(self, other, type, subtype) within the pass, for an event
    // raised for many pairs with a subtype of each (collisions).
    void Perform(CInstance* self, CInstance* other, int32_t subtype);

private:
    friend class EventRow;
    const EventType m_type;
    const int32_t m_subtype;
    VMEventRun m_run;
    // The runs of one event's code, timed as one profiler entry.
    ProfileRuns m_profile;
};
// The parent object's handler of the running event (event_inherited);
// nothing when the running event's object has no parent.
void PerformInheritedEvent(CInstance* self, CInstance* other);
// Every active instance of the running room, each with itself as other.
void Perform_Event_All(EventType type, int32_t subtype);
// Runs moment k of a timeline on self: nothing while a room change is
// pending or when the moment has no action. Moments do not count toward the
// nesting limit; script exceptions pass to the caller.
void Perform_TimelineMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment);
// Moments running now: a timeline keeps the events it drops while above 0.
extern int32_t TimelineMomentDepth;
// The event and its owner through the object's map, or null.
CEvent* FindObjectEvent(int32_t objectIndex, EventType type, int32_t subtype);

const char* GetEventName(int32_t type, int32_t subtype);
const char* GetKeyName(int32_t key);
