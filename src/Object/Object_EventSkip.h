// For a pass that raises one event type with a subtype of each pair
// (collisions): which runs it may leave out because they would leave nothing
// behind.
#pragma once
#include <cstdint>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/VM_Verify.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"

// A run of an object's event that the object does not have does nothing; one
// of code that only exits ends the error flag and nothing else (as
// RunObjectEvent takes it). The look-up of the event is kept for a few
// (object, subtype) keys until the objects' events change; the rest is asked
// at each run, since an earlier run may set the error flag or start the
// profiler. A debugger or the profiler gets every run, as do runs past the
// nesting limit.
class EventSkips {
public:
    explicit EventSkips(EventType type) : m_type(type) {}

    // True when EventPass::Perform(self, other, subtype) for an instance of
    // objectIndex would leave nothing behind.
    bool operator()(int32_t objectIndex, int32_t subtype)
    {
        Entry& e = m_entries[(static_cast<uint32_t>(objectIndex) * 7u + static_cast<uint32_t>(subtype)) % kEntries];
        if (e.object != objectIndex || e.subtype != subtype || e.epoch != g_ObjectEventsEpoch) {
            Resolve(e, objectIndex, subtype);
        }
        if (e.kind == Kind::None) return true;
        return e.kind == Kind::OnlyExits && OnlyExitRunsMayBeLeftOut() && !(g_VMEnabled && g_ErrorFlag);
    }

private:
    enum class Kind : uint8_t { None, OnlyExits, Runs };
    struct Entry {
        int32_t object = -1;
        int32_t subtype = 0;
        uint64_t epoch = 0;
        Kind kind = Kind::Runs;
    };
    static constexpr uint32_t kEntries = 8;

    void Resolve(Entry& e, int32_t objectIndex, int32_t subtype) const
    {
        const CEvent* const event = FindObjectEvent(objectIndex, m_type, subtype);
        e.object = objectIndex;
        e.subtype = subtype;
        e.epoch = g_ObjectEventsEpoch;
        e.kind = !event                                                   ? Kind::None
                 : event->code && (event->code->flags & kCodeOnlyExits) ? Kind::OnlyExits
                                                                          : Kind::Runs;
    }

    const EventType m_type;
    Entry m_entries[kEntries];
};
