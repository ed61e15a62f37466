// The per-step event passes: the per-event object lists, the step, alarm and
// asynchronous passes, and the keyboard and mouse events of a step.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

// Object indices with an event (own or inherited), in increasing order.
const std::vector<int32_t>* ObjectEventList(int32_t type, int32_t subtype);
void Object_RebuildEventLists();

// Installed by the time line service: a time line's moments, sorted by
// time, and the run of one moment on an instance (self and other).
struct TimelineHooks {
    int32_t (*momentCount)(int32_t timeline) = nullptr;
    double (*momentTime)(int32_t timeline, int32_t moment) = nullptr;
    void (*performMoment)(CInstance* inst, int32_t timeline, int32_t moment) = nullptr;
};
extern TimelineHooks g_TimelineHooks;

void DoStep(int32_t subtype);
// The moments each running time line passes in this step.
void DoTimelines();
void DoAlarms();
void DoAsyncEvent(int32_t subtype);

// Outside room (7, 0), once each time an instance leaves a W x H room, and
// intersect boundary (7, 1) on every step it crosses or lies outside it.
void DoRoomEdgeEvents(float W, float H);

// Keyboard, key-press and key-release events from the input state.
void HandleKeyboard();
// Mouse events; roomX, roomY: the pointer in room coordinates.
void HandleMouse(int32_t roomX, int32_t roomY);

