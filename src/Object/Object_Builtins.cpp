// Bindings of the event built-ins: each reads its arguments and runs the
// event through the event rules of Object_Event. Calls whose self is not an
// instance run nothing.
#include "Object/Object_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"

namespace {
CInstance* EventInstance(BRObjectBase* o)
{
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}
} // namespace

void F_EventInherited(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t, RValue*)
{
    PerformInheritedEvent(EventInstance(self), EventInstance(other));
}

void F_EventPerform(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CInstance* s = EventInstance(self);
    if (!s) return;
    // Under the same rules as the runner's own events; a throw goes on to the
    // calling script, as one out of event_perform_object does.
    Perform_Event_Object(s, EventInstance(other), s->i_objindex, static_cast<EventType>(BRGetInt32(args, argc, 0)),
                         BRGetInt32(args, argc, 1));
}

void F_EventPerformObject(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    Perform_Event_Object(EventInstance(self), EventInstance(other), BRGetInt32(args, argc, 0),
                         static_cast<EventType>(BRGetInt32(args, argc, 1)), BRGetInt32(args, argc, 2));
}

void F_EventUser(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    CInstance* s = EventInstance(self);
    if (!s) return;
    // Wraps as the 32-bit sum does: no user number may overflow into undefined behaviour.
    const uint32_t subtype = static_cast<uint32_t>(BRGetInt32(args, argc, 0)) + uint32_t(kOtherUser0);
    Perform_Event_Object(s, EventInstance(other), s->i_objindex, EventType::Other, static_cast<int32_t>(subtype));
}
