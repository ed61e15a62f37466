// Instance targets: the cursor over the instances a target selects (self,
// other, all, an object with its descendants, an instance id) and the
// with-collection list that gathers each instance of a with block once.
#pragma once
#include <cstdint>

#include "Code/VM_Format.h"
#include "Object/Instance.h"

class CObject;

struct InstanceNode;

struct InstanceIterator {
    InstanceNode* node = nullptr;
    CInstance* roomCursor = nullptr;
    CInstance* deactivatedCursor = nullptr;
    CObject* definition = nullptr;
    BRObjectBase* single = nullptr;
    int32_t target = 0;
    int32_t state = -1;
    int32_t index = 0;
    bool includeDeactivated = false;

    void Init(int32_t target, BRObjectBase* self, BRObjectBase* other, bool includeDeactivated);
    // The current matching instance (not filtered by flags); null at the end.
    BRObjectBase* Next();
    void Advance();
};

// What iteration needs of the running room (installed by the rooms); until
// then there is no room and its lists are empty.
struct IterationRoomHooks {
    CInstance* (*activeHead)() = []() -> CInstance* { return nullptr; };
    CInstance* (*deactivatedHead)() = []() -> CInstance* { return nullptr; };
};
extern IterationRoomHooks g_IterationRoomHooks;

// The first live instance a target names (object index, id or all); null when none.
CInstance* FindFirstLiveInstance(int32_t target);

// The with-collection list: an intrusive ring through i_withlink.
namespace WithInstanceList {
void Clear();
// Moves inst to the tail; true when it was on the list already.
bool Append(CInstance* inst);
int32_t Count();
CInstance* First();
CInstance* NextOf(CInstance* inst);
} // namespace WithInstanceList

// The live instances of a with target in visit-collection order: object
// targets take the object's all-instances list, then its pending changes,
// each once. Returns the count written into out (up to capacity; the rest
// is counted but not written).
int32_t CollectWithInstances(int32_t target, BRObjectBase** out, int32_t capacity);

// Writes through a target as variable stores do: every live instance of the
// running room (-3), the instance of an id, or every live instance of an
// object and its descendants with the pending ones; the last write's result.
bool Variable_VisitTarget(int32_t target, bool (*write)(BRObjectBase* instance, void* context), void* context);
// The instance Variable_VisitTarget would write alone (an id that is not
// destroyed; an object index with one live instance and no live pending
// one); null when it would write none or several.
BRObjectBase* Variable_SoleTarget(int32_t target);

// What a target names, for variable messages: "function", "accessor", an
// instance's object name, a struct's class name (without the script prefix,
// "struct" for anonymous structs), or "<unknown_object>" when nothing is
// found (then *notFound is set).
const char* Variable_GetTypeName(BRObjectBase* self, BRObjectBase* other, int32_t target, bool* notFound);
