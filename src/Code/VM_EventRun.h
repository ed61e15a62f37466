// Running event code on instance after instance (an event pass): what a run
// needs that does not depend on the instance is set up once for the pass.
#pragma once
#include <cstdint>

#include "Code/Code_Scratch.h"
#include "Code/VM_Exec.h"

class BRObjectBase;
class CCode;
struct RValue;

// Each Run is VMExec(code, self, other, result, locals, 0, nullptr, nullptr),
// but the value stack and the scratch hold are taken at the first run and
// kept until the pass ends: each run only re-arms the context (self and
// other, the first frame, the start) on the unit's prepared buffer. Between
// runs the caller finds its own state again (the current context, the
// argument globals, the scratch area at the hold). A run that cannot be kept
// (a throw, a pending resume, a debugger, another current context) closes it,
// and later runs go through VMExec.
class VMEventRun {
public:
    VMEventRun() = default;
    ~VMEventRun();
    VMEventRun(const VMEventRun&) = delete;
    VMEventRun& operator=(const VMEventRun&) = delete;

    void Run(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals);

private:
    bool Open();
    void Close();
    void Prepare(CCode* code);
    // Every run that is not the usual one.
    void RunGeneral(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals);

    enum class State : uint8_t { Unopened, Open, Closed } m_state = State::Unopened;
    ScratchMark m_outerScratch{};
    VMExecContext m_ctx{};
    // The unit the context was last prepared for (Prepare) and where it starts.
    CCode* m_prepared = nullptr;
    int32_t m_startPc = 0;
    int32_t m_startIndex = 0;
};
