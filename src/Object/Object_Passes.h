// The per-step event passes: the per-event object lists, the step, alarm and
// asynchronous passes, and the keyboard and mouse events of a step.
#pragma once
#include <cstdint>
#include <vector>

#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"

class CInstance;

// Object indices with an event (own or inherited), in increasing order.
const std::vector<int32_t>* ObjectEventList(EventType type, int32_t subtype);
void Object_RebuildEventLists();

// A timeline moment's action: a CEvent pointer, or a script as its index
// times 2 plus 1 (events are aligned, so the low bit tells them apart);
// 0 when the moment has none.
using MomentEntry = uintptr_t;
inline MomentEntry ScriptMomentEntry(int32_t script)
{
    return static_cast<MomentEntry>(static_cast<intptr_t>(script) * 2 + 1);
}
inline bool IsScriptMoment(MomentEntry entry) { return (entry & 1) != 0; }
inline int32_t MomentScript(MomentEntry entry) { return static_cast<int32_t>(static_cast<intptr_t>(entry) >> 1); }

// Installed by the timeline service: a timeline's moments, sorted by time.
// Until then no timeline has moments; never null. Out-of-range moments
// read as time 0 with no action. A moment runs through performMoment, with
// the instance as self and other (tests put their own in its place).
struct TimelineHooks {
    int32_t (*momentCount)(int32_t timeline) = [](int32_t) { return 0; };
    double (*momentTime)(int32_t timeline, int32_t moment) = [](int32_t, int32_t) { return 0.0; };
    void (*performMoment)(CInstance* inst, int32_t timeline, int32_t moment) = [](CInstance* inst, int32_t timeline,
                                                                                  int32_t moment) {
        Perform_TimelineMoment(inst, inst, timeline, moment);
    };
    MomentEntry (*momentEntry)(int32_t timeline, int32_t moment) = [](int32_t, int32_t) -> MomentEntry { return 0; };
};
extern TimelineHooks g_TimelineHooks;

// subtype: a StepSubtype.
void DoStep(int32_t subtype);
// The moments each running time line passes in this step.
void DoTimelines();
void DoAlarms();
// subtype: an AsyncEventType.
void DoAsyncEvent(int32_t subtype);
// The broadcast-message event (7, 76) to every instance that has it, as an
// asynchronous event is delivered; sequence and sprite messages raise it.
void DoBroadcastMessageEvent();

// Outside room (7, 0), once each time an instance leaves a W x H room, and
// intersect boundary (7, 1) on every step it crosses or lies outside it.
void DoRoomEdgeEvents(float W, float H);

// The area a view shows: its rectangle and, for a rotated view, its corners.
struct ViewEventArea {
    double left = 0, top = 0, right = 0, bottom = 0;
    double cx[4] = {0, 0, 0, 0}, cy[4] = {0, 0, 0, 0};
    bool rotated = false;
};
ViewEventArea ViewEventAreaFromRect(double x, double y, double w, double h, double angle);
// A camera's half-width (A) and half-height (B) vectors and its centre (C).
ViewEventArea ViewEventAreaFromCamera(const double A[2], const double B[2], const double C[2]);
// Outside view (7, 40 + k) and boundary view (7, 50 + k) for each view k
// with an area (null: not visible).
void DoViewEvents(const ViewEventArea* const areas[8]);

// Outside the step's own passes (gestures): a pass number, the instances of
// the objects with an event that are live and existed before that pass, and
// the event performed on each of them.
int64_t Object_TakePass();
void ForEachInstanceWithEvent(EventType type, int32_t subtype, int64_t pass, void (*fn)(CInstance*, void*), void* data);
void PerformEventOnEach(EventType type, int32_t subtype);


// Keyboard, key-press and key-release events from the input state.
void HandleKeyboard();
// Mouse events; roomX, roomY: the pointer in room coordinates.
void HandleMouse(int32_t roomX, int32_t roomY);

