// Instance activation and deactivation: the cached active and deactivated
// sets of the running room, the changes queued in ActivationChangeList, and
// the move between the room's active and deactivated lists that applies them
// when the phase ends. Layers are a stand-in: every instance counts as on the
// default layer.
#pragma once
#include <cstdint>

class BRObjectBase;
class CInstance;
class CRoom;

// The instance an object reference names; null for any other object.
CInstance* AsInstance(BRObjectBase* o);

// Applies the queued changes to the room's lists: reactivated instances
// return to the active list by depth and to their object's lists,
// deactivated ones move to the end of the deactivated list and leave them.
void UpdateActiveLists(CRoom* room);

// The cached sets, rebuilt when stale or when an operation is given (it is
// called on each instance before the instance is added). Valid until the
// next call; *count receives the size.
using ActivationOperation = void (*)(CInstance* inst);
CInstance* const* GetActiveInstances(ActivationOperation op, int32_t* count);
CInstance* const* GetDeactivatedInstances(ActivationOperation op, int32_t* count);

// Queues the instance and sets its flag.
void ChangeActivation(CInstance* inst, bool deactivated);

void InstanceDeactivateAll(BRObjectBase* self, bool notme);
void InstanceDeactivateObject(BRObjectBase* self, BRObjectBase* other, int32_t obj);
void InstanceDeactivateRegion(BRObjectBase* self, float left, float top, float width, float height, bool inside,
                              bool notme);
void InstanceActivateAll();
void InstanceActivateObject(BRObjectBase* self, BRObjectBase* other, int32_t obj);
void InstanceActivateRegion(float left, float top, float width, float height, bool inside);
