// An event pass's runs of one object's event on that object's own instances,
// one after another: what the runs share is settled once for the row.
#pragma once
#include <cstdint>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Run/Run_Timing.h"

// EventPass::Perform(inst) for the instances of one object in a row (the walk
// of its own list). The object's event, its unit and the locals are settled at
// the start and again whenever an object's events change; the event globals
// and the nesting depth are set for the whole row (each event nested in a run
// gives them back as it ends, and nothing runs between two runs of the row).
// An instance of that object then costs its run alone while no room change is
// pending. Any other instance goes through EventPass::Perform with the
// globals as they were before the row: one whose object changed, any while a
// room change is pending or no room runs, and every one whose event the
// general path must take (code that only exits, no room under the nesting
// limit, clean-up, code the interpreter does not run).
class EventRow {
public:
    EventRow(EventPass& pass, int32_t objectIndex) : m_pass(pass), m_index(objectIndex)
    {
        Resolve();
        Hold();
    }
    ~EventRow() { Release(); }
    EventRow(const EventRow&) = delete;
    EventRow& operator=(const EventRow&) = delete;

    __attribute__((always_inline)) void operator()(CInstance* inst)
    {
        if (__builtin_expect(m_code != nullptr && inst->i_objindex == m_index && g_NewRoomRequest == kRoomRequestNone &&
                                 g_ObjectEventsEpoch == m_epoch,
                             1) &&
            g_EventRoomHooks.roomExists()) {
            Run(inst);
        } else {
            Other(inst);
        }
    }

private:
    __attribute__((always_inline)) void Run(CInstance* inst)
    {
        // Each run starts as one of its own would; its code may change both.
        g_ArgumentRelative = 0;
        g_ErrorFlag = false;
        m_pass.m_profile.Enter(m_code->index);
        RValue result;
        SetUndefined(&result);
        try {
            m_pass.m_run.Run(m_code, inst, inst, &result, m_locals);
        } catch (const BRQVLException& e) {
            Report(e);
        }
        // An event's result is most often a number or undefined: nothing to release.
        if (FreeValueReleases(result.kind)) FreeValue(&result);
    }
    // The event of the object as it stands; m_code null when the row must
    // send every instance through Perform.
    void Resolve();
    // The event globals, the argument mode and the depth: set for the row,
    // and given back.
    void Hold();
    void Release();
    __attribute__((noinline)) void Other(CInstance* inst);
    [[noreturn]] __attribute__((noinline)) void Report(const BRQVLException& e);

    EventPass& m_pass;
    const int32_t m_index;
    CCode* m_code = nullptr;
    BRObjectBase* m_locals = nullptr;
    int32_t m_owner = -1;
    uint64_t m_epoch = 0;
    bool m_holding = false;
    // What the row replaced.
    uint8_t m_outerRelative = 0;
    int32_t m_outerObject = -1, m_outerType = -1, m_outerNumber = -1;
};
