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

    // The pair's two runs, each unless it would leave nothing behind:
    // EventPass::Perform(self, other, otherObject) for self, an instance of
    // selfObject, then the same the other way round while stillMeet() says
    // the pair is still there (it is asked only when the first side ran: a
    // side left out changes nothing). What a run may raise passes to the
    // caller.
    template <class StillMeet>
    void RunPair(EventPass& pass, CInstance* self, CInstance* other, int32_t selfObject, int32_t otherObject,
                 StillMeet stillMeet)
    {
        const Entry& e = Find(selfObject, otherObject);
        if (e.first > m_leaveOut) {
            m_askAgain = true;
            pass.Perform(self, other, otherObject);
            if (!stillMeet()) return;
            // The run may have changed what the other side's check reads.
            if (Find(otherObject, selfObject).first <= m_leaveOut) return;
        } else if (e.second <= m_leaveOut) {
            return;
        }
        m_askAgain = true;
        pass.Perform(other, self, selfObject);
    }

private:
    // Ordered: a kind at or below m_leaveOut is left out.
    enum class Kind : uint8_t { None, OnlyExits, Runs };
    // For objects (a, b): a's event with b as subtype, and b's with a.
    struct Entry {
        int32_t a = -1;
        int32_t b = 0;
        Kind first = Kind::Runs;
        Kind second = Kind::Runs;
    };
    static constexpr uint32_t kEntries = 8;

    const Entry& Find(int32_t a, int32_t b)
    {
        if (m_askAgain) Ask();
        Entry& e = m_entries[(static_cast<uint32_t>(a) * 7u + static_cast<uint32_t>(b)) % kEntries];
        if (e.a != a || e.b != b) {
            e.a = a;
            e.b = b;
            e.first = KindOf(a, b);
            e.second = KindOf(b, a);
        }
        return e;
    }

    void Ask()
    {
        m_askAgain = false;
        m_leaveOut = OnlyExitRunsMayBeLeftOut() && !(g_VMEnabled && g_ErrorFlag) ? Kind::OnlyExits : Kind::None;
        if (m_epoch == g_ObjectEventsEpoch) return;
        m_epoch = g_ObjectEventsEpoch;
        for (Entry& e : m_entries) e = Entry{};
    }

    Kind KindOf(int32_t objectIndex, int32_t subtype) const
    {
        const CEvent* const event = FindObjectEvent(objectIndex, m_type, subtype);
        return !event                                                   ? Kind::None
               : event->code && (event->code->flags & kCodeOnlyExits) ? Kind::OnlyExits
                                                                        : Kind::Runs;
    }

    const EventType m_type;
    bool m_askAgain = true;
    Kind m_leaveOut = Kind::None;
    uint64_t m_epoch = 0;
    Entry m_entries[kEntries];
};
