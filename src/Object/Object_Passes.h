// The per-step event passes: the per-event object lists, the step, alarm and
// asynchronous passes, and the keyboard and mouse events of a step.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

// Object indices with an event (own or inherited), in increasing order.
const std::vector<int32_t>* ObjectEventList(int32_t type, int32_t subtype);
void Object_RebuildEventLists();

void DoStep(int32_t subtype);
void DoAlarms();
void DoAsyncEvent(int32_t subtype);

// Outside room (7, 0), once each time an instance leaves a W x H room, and
// intersect boundary (7, 1) on every step it crosses or lies outside it.
void DoRoomEdgeEvents(float W, float H);

// Keyboard, key-press and key-release events from the input state.
void HandleKeyboard();
// Mouse events; roomX, roomY: the pointer in room coordinates.
void HandleMouse(int32_t roomX, int32_t roomY);

