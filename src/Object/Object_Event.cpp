// Running events on instances: the room-change rules, the event globals
// restored however an event ends, and the nesting limit.
#include "Object/Object_Event.h"
#include "Object/Object_EventRow.h"

#include <cstdio>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Profile.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Verify.h"
#include "Code/Code_Main.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Run/Run_Timing.h"
#include "Script/Script_Main.h"

// Runs the code of one event on an instance and keeps what scripts can read about that event
// right. Perform_Event, Perform_Event_Object and EventPass::Perform first ask the room rules, then
// RunObjectEvent looks the event up, counts the nesting and sets the globals, and RunEvent picks
// the interpreter or Code_Execute. PerformEvent enters after the room rules. EventRow does the
// same set-up once for many instances and falls back to the pass when a shortcut does not hold.
// PerformInheritedEvent relies on the globals to find the handler one parent up. The last
// functions turn type and subtype numbers into text.
int32_t CurrentEventObject = -1;
int32_t CurrentEventType = -1;
int32_t CurrentEventNumber = -1;
int32_t PerformEventDepth = 0;
int32_t TimelineMomentDepth = 0;
EventRoomHooks g_EventRoomHooks;

namespace {
// Event globals and depth come back however the event ends: a script that
// catches an exception thrown inside an event sees its own event again.
struct EventScope {
    // These initialisers run before the constructor's body, so they hold the outer event's values
    // by the time the body overwrites the globals.
    int32_t object = CurrentEventObject, type = CurrentEventType, number = CurrentEventNumber;
    EventScope(int32_t o, int32_t t, int32_t n)
    {
        CurrentEventObject = o;
        CurrentEventType = t;
        CurrentEventNumber = n;
    }
    ~EventScope()
    {
        CurrentEventObject = object;
        CurrentEventType = type;
        CurrentEventNumber = number;
    }
};
// Counts one level for as long as it stands; the destructor takes it back on a plain return, on
// the early return at the limit and on a throw alike.
struct DepthScope {
    DepthScope() { ++PerformEventDepth; }
    ~DepthScope() { --PerformEventDepth; }
};

bool RoomExists() { return g_EventRoomHooks.roomExists(); }
bool RoomPersistent() { return g_EventRoomHooks.roomPersistent(); }

constexpr uint32_t TypeBit(EventType type) { return 1u << EventTypeNumber(type); }
// What an instance that stays through a pending room change still runs.
constexpr uint32_t kRunDuringRoomChange = TypeBit(EventType::Create) | TypeBit(EventType::Destroy) |
                                          TypeBit(EventType::Alarm) | TypeBit(EventType::Other) |
                                          TypeBit(EventType::PreCreate);

// The room-change rules shared by the wrappers.
bool MayRun(const CInstance* self, EventType type)
{
    // Clean-up ignores a pending room change altogether; only a set error flag holds it back.
    if (type == EventType::CleanUp) return !g_ErrorFlag;
    if (g_NewRoomRequest == kRoomRequestNone) return true;
    // Either flag is enough: the instance's own persistence, or that of the room it is in.
    if (!((self->i_flags & INSTANCE_PERSISTENT) || RoomPersistent())) return false;
    // As an unsigned number a negative type becomes a large one, so the single test below 32
    // rejects both ends and keeps the shift within the width of the mask.
    const uint32_t t = static_cast<uint32_t>(type);
    return t < 32 && ((kRunDuringRoomChange >> t) & 1u) != 0;
}
} // namespace

namespace {
// Event code that declares no locals never writes its locals object: one
// shared, empty object serves every such run instead of one per run.
BRObjectBase* s_sharedLocals = nullptr;

BRObjectBase* SharedLocals()
{
    // Made at the first run that needs it, and again at the first one after
    // Event_FreeSharedLocals, which sets the pointer back to null.
    if (!s_sharedLocals) {
        s_sharedLocals = NewLocalsObject(g_VMMaxLocals);
        // Held by the root container, which keeps it through every collection.
        if (g_ObjectContainer) {
            AddToObjectContainer(s_sharedLocals);
        } else {
            AddToRememberedSet(&g_GCGenerations[GC_NUM_GENERATIONS - 1], s_sharedLocals);
        }
    }
    return s_sharedLocals;
}
} // namespace

void Event_FreeSharedLocals()
{
    // The object leaves both registries before it is freed, so neither keeps a pointer to dead
    // memory. An EventRow keeps its own copy of the pointer in m_locals, so this must not be
    // called while a row stands.
    if (!s_sharedLocals) return;
    if (g_ObjectContainer) RemoveFromObjectContainer(s_sharedLocals);
    RemoveFromRememberedSets(s_sharedLocals);
    FreeObject(s_sharedLocals, false);
    s_sharedLocals = nullptr;
}

namespace {
// Code the interpreter runs for an event (a pass's run, or VMExec); any other
// goes through Code_Execute.
inline bool RunsInInterpreter(const CCode* code)
{
    // The test for no locals is what makes SharedLocals usable: nested runs get the same object,
    // and code that wrote locals would overwrite those of an outer run. Null code also answers
    // false here, so callers may read the code's fields after a true answer.
    return code && code->localsCount == 0 && g_VMEnabled && (code->kind == 1 || code->kind == 2) && code->code &&
           code->code->size > 0;
}

// The wrappers below run once per instance and event: their bodies are
// inlined into one another so that a pass pays one call before VMExec.
// With a pass's run (null: a run of its own) the code runs through it, and
// is timed with the pass's other runs of the same code.
struct PassRun {
    // Both pointers are set or both are null: RunEvent tests only this one before it uses the two
    // together.
    VMEventRun* run;
    ProfileRuns* profile;
};

__attribute__((always_inline)) inline void RunEvent(CEvent* event, CInstance* self, CInstance* other,
                                                    PassRun pass = {nullptr, nullptr})
{
    // An event starts with relative arguments off, whatever mode its caller was in. The small
    // struct puts the caller's mode back even when the code throws.
    const uint8_t relative = g_ArgumentRelative;
    g_ArgumentRelative = 0;
    struct Restore {
        uint8_t v;
        ~Restore() { g_ArgumentRelative = v; }
    } restore{relative};
    RValue result;
    SetUndefined(&result);
    CCode* code = event->code;
    if (RunsInInterpreter(code)) {
        // A flag left by earlier code is dropped before the run. MayRun refuses clean-up while it
        // stands, so a stale one would hold back later clean-up events.
        g_ErrorFlag = false;
        if (pass.run) {
            pass.profile->Enter(code->index);
            pass.run->Run(code, self, other, &result, SharedLocals());
        } else {
            ProfileScope timed(ProfileKind::Code, code->index);
            VMExec(code, self, other, &result, SharedLocals(), 0, nullptr, nullptr);
        }
    } else {
        // Timed on its own: not inside the group's node.
        if (pass.profile) pass.profile->Close();
        Code_Execute(self, other, code, &result, false);
    }
    // An event's result is most often a number or undefined: nothing to release.
    if (FreeValueReleases(result.kind)) FreeValue(&result);
}

} // namespace

// Neither counts a nesting level nor sets the event globals; a caller that needs them sets them
// first, as Perform_TimelineMoment does. The event must not be null.
void CEvent_Execute(CEvent* event, CInstance* self, CInstance* other) { RunEvent(event, self, other); }

CEvent* FindObjectEvent(int32_t objectIndex, EventType type, int32_t subtype)
{
    const CObject* o = Object_Data(objectIndex);
    return o ? o->FindEvent(type, subtype) : nullptr;
}

namespace {
// The look-up comes before the depth check, so an object without the event returns quietly even at
// the nesting limit.
__attribute__((always_inline)) inline void RunObjectEvent(CInstance* self, CInstance* other, int32_t objectIndex,
                                                          EventType type, int32_t subtype,
                                                          PassRun pass = {nullptr, nullptr})
{
    const CObject* const o = Object_Data(objectIndex);
    CEvent* event = o ? o->FindEvent(type, subtype) : nullptr;
    if (!event) return;
    // Code that only exits is not entered, unless the profiler would count
    // the run or a debugger may have planted a word over the exit: all that
    // a run leaves behind is the error flag ended (the event's globals, depth
    // and argument mode come back as they were).
    if (__builtin_expect(event->code && (event->code->flags & kCodeOnlyExits), 0) && OnlyExitRunsMayBeLeftOut()) {
        // Leaves the flag as a real run would: RunEvent clears it only on the interpreter's path,
        // which needs the VM enabled.
        if (g_VMEnabled) g_ErrorFlag = false;
        return;
    }
    // The level is counted before it is tested. With 31 events open this one makes 32 and runs;
    // with 32 open it makes 33 and raises the error.
    DepthScope depth;
    if (PerformEventDepth > kMaxEventDepth) {
        RaiseError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    // Takes the event's owner, not the objectIndex asked for, since PerformInheritedEvent climbs
    // from it. Say object 7 finds a handler owned by its parent 4, whose parent is 2:
    // event_inherited goes on to 2. With 7 stored it would go to 4 and run the same handler again.
    EventScope scope(event->owner, EventTypeNumber(type), subtype);
    RunEvent(event, self, other, pass);
}

__attribute__((always_inline)) inline void RunEventIfAllowed(CInstance* self, CInstance* other, int32_t objectIndex,
                                                             EventType type, int32_t subtype,
                                                             PassRun pass = {nullptr, nullptr})
{
    // The null test must stay ahead of MayRun, which reads the flags of self.
    if (!RoomExists() || !self || !MayRun(self, type)) return;
    RunObjectEvent(self, other, objectIndex, type, subtype, pass);
}
} // namespace

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, EventType type, int32_t subtype)
{
    // Self is not tested and no room rule is asked, so the caller must have settled both, as
    // Perform_Event_All does.
    RunObjectEvent(self, other, objectIndex, type, subtype);
}

void Perform_TimelineMoment(CInstance* self, CInstance* other, int32_t timeline, int32_t moment)
{
    // The moment is dropped, not put off, and persistence makes no difference here, unlike in
    // MayRun.
    if (g_NewRoomRequest != kRoomRequestNone) return;
    // One integer stands for three things: 0 for no action, a script, or the address of a CEvent.
    // IsScriptMoment has to be asked before the cast to a pointer.
    const MomentEntry entry = g_TimelineHooks.momentEntry(timeline, moment);
    if (entry == 0) return;
    EventScope scope(timeline, kTimelineEventType, static_cast<int32_t>(g_TimelineHooks.momentTime(timeline, moment)));
    // The entry may point at an event owned by the timeline; the count tells the timeline to keep
    // it while its code is still running.
    struct Running {
        Running() { ++TimelineMomentDepth; }
        ~Running() { --TimelineMomentDepth; }
    } running;
    if (IsScriptMoment(entry)) {
        RValue result;
        SetUndefined(&result);
        Script_Perform(MomentScript(entry), self, other, 0, &result, nullptr);
        FreeValue(&result);
    } else {
        CEvent_Execute(reinterpret_cast<CEvent*>(entry), self, other);
    }
}

void Perform_Event_Object(CInstance* self, CInstance* other, int32_t objectIndex, EventType type, int32_t subtype)
{
    RunEventIfAllowed(self, other, objectIndex, type, subtype);
}

void Perform_Event(CInstance* self, CInstance* other, EventType type, int32_t subtype)
{
    // Needed here although RunEventIfAllowed tests self too, because the object index is read from
    // self to make that call.
    if (!self) return;
    try {
        RunEventIfAllowed(self, other, self->i_objindex, type, subtype);
    } catch (const BRQVLException& e) {
        // The scopes inside the call have unwound by now, so the event globals and the depth are
        // the outer event's again.
        ReportUnhandledException(e);
    }
}

void EventPass::Perform(CInstance* self, CInstance* other, int32_t subtype)
{
    if (!self) return;
    try {
        RunEventIfAllowed(self, other, self->i_objindex, m_type, subtype, {&m_run, &m_profile});
    } catch (const BRQVLException& e) {
        // The report does not return, so the timing entry the pass may still hold open is closed
        // first.
        m_profile.Close();
        ReportUnhandledException(e);
    }
}

// ---------------------------------------------------------------- rows

void EventRow::Resolve()
{
    // Cleared first, so that each early return below leaves the row sending its instances through
    // Other. The epoch is stored in those cases too, so Other looks again only after some object's
    // events change.
    m_code = nullptr;
    m_epoch = g_ObjectEventsEpoch;
    const EventType type = m_pass.m_type;
    // Must run while the row holds nothing, or the row's own level would be counted. At 32 open
    // events the general path has to raise the nesting error, and clean-up has to ask for the
    // error flag, which Run would clear.
    if (type == EventType::CleanUp || PerformEventDepth >= kMaxEventDepth) return;
    const CObject* const o = Object_Data(m_index);
    const CEvent* const event = o ? o->FindEvent(type, m_pass.m_subtype) : nullptr;
    CCode* const code = event ? event->code : nullptr;
    // What RunEvent and RunObjectEvent would send elsewhere than the pass's run.
    if (!RunsInInterpreter(code) || (code->flags & kCodeOnlyExits)) return;
    m_owner = event->owner;
    m_locals = SharedLocals();
    m_code = code;
}

void EventRow::Hold()
{
    // With no code settled nothing is replaced, so Perform already sees the outer globals.
    if (!m_code) return;
    m_outerObject = CurrentEventObject;
    m_outerType = CurrentEventType;
    m_outerNumber = CurrentEventNumber;
    m_outerRelative = g_ArgumentRelative;
    CurrentEventObject = m_owner;
    CurrentEventType = EventTypeNumber(m_pass.m_type);
    CurrentEventNumber = m_pass.m_subtype;
    // One level for the whole row: events nested in a run see the same depth as they would under a
    // single run.
    ++PerformEventDepth;
    m_holding = true;
}

void EventRow::Release()
{
    // Makes a second call harmless, such as the destructor's after Other threw with the row
    // already released.
    if (!m_holding) return;
    CurrentEventObject = m_outerObject;
    CurrentEventType = m_outerType;
    CurrentEventNumber = m_outerNumber;
    g_ArgumentRelative = m_outerRelative;
    --PerformEventDepth;
    m_holding = false;
}

void EventRow::Other(CInstance* inst)
{
    // Perform sets its own globals and level, so the row's must go first or the instance would
    // count two levels. Resolve follows the run because that run may have changed the events, and
    // Hold comes last to take up the new owner.
    Release();
    m_pass.Perform(inst);
    if (g_ObjectEventsEpoch != m_epoch) Resolve();
    Hold();
}

void EventRow::Report(const BRQVLException& e)
{
    Release();
    m_pass.m_profile.Close();
    ReportUnhandledException(e);
}

void Perform_Event_All(EventType type, int32_t subtype)
{
    if (g_NewRoomRequest != kRoomRequestNone || !RoomExists()) return;
    for (CInstance* inst = g_EventRoomHooks.activeHead(); inst;) {
        // Read before the event runs, so the walk does not depend on what the event does to this
        // instance's link.
        CInstance* next = inst->i_next;
        if (inst->Live()) {
            if (type == EventType::CleanUp) {
                if (RoomExists() && !g_ErrorFlag) PerformEvent(inst, inst, inst->i_objindex, type, subtype);
            } else if (MayRun(inst, type)) {
                // Asked anew for each instance: when one event requests a room change, the rest of
                // the walk runs only what MayRun lets through. Nothing is caught here, so an
                // exception ends the walk.
                PerformEvent(inst, inst, inst->i_objindex, type, subtype);
            }
        }
        inst = next;
    }
}

void PerformInheritedEvent(CInstance* self, CInstance* other)
{
    // Each inherited run sets the global to the owner of the handler it found, so repeated
    // event_inherited calls climb further up each time.
    const CObject* owner = Object_Data(CurrentEventObject);
    if (!owner || !Object_Exists(owner->parentIndex)) return;
    const EventType type = static_cast<EventType>(CurrentEventType);
    Perform_Event_Object(self, other, owner->parentIndex, type, CurrentEventNumber);
}

// ---------------------------------------------------------------- names

const char* GetKeyName(int32_t key)
{
    // Formatted names share this buffer and last until the next formatted one; a caller that keeps
    // a name must copy it.
    static char buffer[64];
    switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // Digits and capital letters have their ASCII codes as key numbers, so 65 prints as "A-key".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90)) {
        snprintf(buffer, sizeof buffer, "%c-key", key);
    } else if (key >= 96 && key <= 105) {
        // 101 gives "Keypad-5"; in the branch below, 112 gives "F1" and 123 gives "F12".
        snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
    } else if (key >= 112 && key <= 123) {
        snprintf(buffer, sizeof buffer, "F%d", key - 111);
    } else {
        return "<unknown>";
    }
    return buffer;
}

namespace {
const char* MouseName(int32_t s)
{
    static const char* const low[] = {"Left Button", "Right Button", "Middle Button", "No Button", "Left Pressed",
                                      "Right Pressed", "Middle Pressed", "Left Released", "Right Released",
                                      "Middle Released", "Mouse Enter", "Mouse Leave"};
    static char buffer[64];
    if (s >= 0 && s <= 11) return low[s];
    static const char* const joy[] = {"Left", "Right", "Up", "Down"};
    // The comma operator formats first and then yields the buffer. The second joystick lies 15
    // above the first: 24 is button 4 of joystick 1, and 39 is button 4 of joystick 2.
    if (s >= 16 && s <= 19) return snprintf(buffer, sizeof buffer, "Joystick 1 %s", joy[s - 16]), buffer;
    if (s >= 21 && s <= 28) return snprintf(buffer, sizeof buffer, "Joystick 1 Button %d", s - 20), buffer;
    if (s >= 31 && s <= 34) return snprintf(buffer, sizeof buffer, "Joystick 2 %s", joy[s - 31]), buffer;
    if (s >= 36 && s <= 43) return snprintf(buffer, sizeof buffer, "Joystick 2 Button %d", s - 35), buffer;
    static const char* const glob[] = {"Glob Left Button", "Glob Right Button", "Glob Middle Button",
                                       "Glob Left Pressed", "Glob Right Pressed", "Glob Middle Pressed",
                                       "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    if (s >= kMouseGlobalLeftButton && s <= kMouseGlobalLeftButton + 8) return glob[s - kMouseGlobalLeftButton];
    if (s == kMouseWheelUp) return "Mouse Wheel Up";
    if (s == kMouseWheelDown) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* OtherName(int32_t s)
{
    static const char* const low[] = {"Outside Room", "Intersect Boundary", "Game Start", "Game End", "Room Start",
                                      "Room End", "No More Lives", "Animation End", "End Of Path", "No More Health"};
    static char buffer[64];
    // Indexed by the subtype itself, so this range has to start at 0 and end at 9, in the table's
    // order.
    if (s >= kOtherOutsideRoom && s <= kOtherNoMoreHealth) return low[s];
    if (s >= kOtherUser0 && s < kOtherUser0 + kUserEventCount) {
        return snprintf(buffer, sizeof buffer, "User Defined %d", s - kOtherUser0), buffer;
    }
    if (s == kOtherCloseButton) return "Close Button";
    if (s >= kOtherOutsideView0 && s < kOtherOutsideView0 + 8) {
        return snprintf(buffer, sizeof buffer, "Outside View %d", s - kOtherOutsideView0), buffer;
    }
    if (s >= kOtherBoundaryView0 && s < kOtherBoundaryView0 + 8) {
        return snprintf(buffer, sizeof buffer, "Boundary View %d", s - kOtherBoundaryView0), buffer;
    }
    if (s == kOtherAnimationUpdate) return "Animation Update";
    return "<unknown>";
}

const char* AsyncName(int32_t s)
{
    // The two unknown entries fill offsets 4 and 5, so that later names stay at their distance
    // from kAsyncImageLoad.
    static const char* const names[] = {"Image Loaded", "Sound Loaded", "HTTP", "Dialog", "<unknown>", "<unknown>",
                                        "IAP", "Cloud", "Networking", "Steam", "Social", "Push", "Save-Load",
                                        "Audio Recording", "Audio Playback", "System Event"};
    return s >= kAsyncImageLoad && s <= kAsyncSystem ? names[s - kAsyncImageLoad] : "<unknown>";
}
} // namespace

const char* GetEventName(int32_t type, int32_t subtype)
{
    static char buffer[512];
    switch (static_cast<EventType>(type)) {
    case EventType::Create: return "Create Event";
    case EventType::Destroy: return "Destroy Event";
    case EventType::Alarm: snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", subtype); break;
    case EventType::Step: snprintf(buffer, sizeof buffer, " Step Event%d", subtype); break;
    case EventType::Collision: snprintf(buffer, sizeof buffer, " Step Event%s", Object_GetName(subtype)); break;
    case EventType::Keyboard:
        snprintf(buffer, sizeof buffer, "Keyboard Event for %s Key", GetKeyName(subtype));
        break;
    case EventType::Mouse: snprintf(buffer, sizeof buffer, "Mouse Event for %s", MouseName(subtype)); break;
    case EventType::Other:
        // Async events share the type Other; each subtype from kAsyncImageLoad up is named by
        // AsyncName, so OtherName sees only lower ones.
        if (subtype >= kAsyncImageLoad) {
            snprintf(buffer, sizeof buffer, "Async Event: %s", AsyncName(subtype));
        } else {
            snprintf(buffer, sizeof buffer, "Other Event: %s", OtherName(subtype));
        }
        break;
    case EventType::Draw: return "Draw Event";
    case EventType::KeyPressed:
        snprintf(buffer, sizeof buffer, "Key Press Event for %s Key", GetKeyName(subtype));
        break;
    case EventType::KeyReleased:
        snprintf(buffer, sizeof buffer, "Key Release Event for %s Key", GetKeyName(subtype));
        break;
    case EventType::PreCreate: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
    return buffer;
}
