// For a pass that raises one event type with a subtype of each pair
// (collisions): the runs, less those it may leave out because they would
// leave nothing behind.
#pragma once
#include <cstdint>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/VM_Verify.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"

// A run of an object's event that the object does not have does nothing; one
// of code that only exits ends the error flag and nothing else (as
// RunObjectEvent takes it). A debugger or the profiler gets every run, as do
// runs past the nesting limit and runs while the error flag is set.
//
// Only a run can change what those checks read (the error flag, the
// profiler, the debugger's link, the nesting depth, the objects' events):
// between two runs the answers hold, so they are asked once after each run,
// and the look-up of the event is kept for a few (object, subtype) keys
// until a run changes the objects' events.
class EventSkips {
public:
    explicit EventSkips(EventType type) : m_type(type) {}

    // EventPass::Perform(self, other, subtype) for self, an instance of
    // selfObject, unless that would leave nothing behind; true when it ran.
    // What a run may raise passes to the caller.
    bool Run(EventPass& pass, CInstance* self, CInstance* other, int32_t selfObject, int32_t subtype)
    {
        if (m_askAgain) Ask();
        Entry& e = m_entries[(static_cast<uint32_t>(selfObject) * 7u + static_cast<uint32_t>(subtype)) % kEntries];
        if (e.object != selfObject || e.subtype != subtype) Resolve(e, selfObject, subtype);
        if (e.kind <= m_leaveOut) return false;
        m_askAgain = true;
        pass.Perform(self, other, subtype);
        return true;
    }

private:
    // Ordered: a kind at or below m_leaveOut is left out.
    enum class Kind : uint8_t { None, OnlyExits, Runs };
    struct Entry {
        int32_t object = -1;
        int32_t subtype = 0;
        Kind kind = Kind::Runs;
    };
    static constexpr uint32_t kEntries = 8;

    void Ask()
    {
        m_askAgain = false;
        m_leaveOut = OnlyExitRunsMayBeLeftOut() && !(g_VMEnabled && g_ErrorFlag) ? Kind::OnlyExits : Kind::None;
        if (m_epoch == g_ObjectEventsEpoch) return;
        m_epoch = g_ObjectEventsEpoch;
        for (Entry& e : m_entries) e = Entry{};
    }

    void Resolve(Entry& e, int32_t objectIndex, int32_t subtype) const
    {
        const CEvent* const event = FindObjectEvent(objectIndex, m_type, subtype);
        e.object = objectIndex;
        e.subtype = subtype;
        e.kind = !event                                                   ? Kind::None
                 : event->code && (event->code->flags & kCodeOnlyExits) ? Kind::OnlyExits
                                                                          : Kind::Runs;
    }

    const EventType m_type;
    bool m_askAgain = true;
    Kind m_leaveOut = Kind::None;
    uint64_t m_epoch = 0;
    Entry m_entries[kEntries];
};
