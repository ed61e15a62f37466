// Room and game requests and instance creation and destruction as scripts
// ask for them, and the services behind them.
#pragma once
#include <cstdint>

class BRObjectBase;
class CInstance;

// A new instance in the running room (no events); null without a room.
CInstance* InstanceCreateDepth(float x, float y, float depth, int32_t object);
// The same with its pre-create and create events run and marked done, as
// scripts create one. An object that does not exist raises an error; null
// then and without a room.
CInstance* InstanceCreateWithEvents(float x, float y, float depth, int32_t object);
// Destroy (when asked) and clean-up events, then the destroyed flag.
void InstanceDestroy(CInstance* inst, bool events);
// Self with its destroy event, when self is an instance.
void InstanceDestroySelf(BRObjectBase* self);
// Every live instance the target selects (an instance id, an object index,
// a scope) as seen from self and other.
void InstanceDestroyTarget(int32_t target, bool events, BRObjectBase* self, BRObjectBase* other);

// The game ends, or restarts, once the running step is over.
void GameEnd();
void GameRestart();
