// Calling one script method many times from native code (array_sort's
// comparator): what the method runs is looked up once, each call only runs it.
#pragma once
#include <cstdint>

#include "Code/Code_Scratch.h"
#include "Code/VM_Exec.h"

class BRObjectBase;
class CCode;
struct RValue;

// The code and the self a script method value runs with, as CallMethodValue
// would find them; false for any other callee (CallMethodValue then serves).
bool ResolveScriptMethod(const RValue* callee, BRObjectBase** self, CCode** code);
// What CallMethodValue does for a resolved script method: the result is
// released, then the code runs with copies of the arguments.
void CallResolvedScriptMethod(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                              RValue** args);

// A resolved script method called many times by one built-in call. Each Call
// is what CallResolvedScriptMethod does, but the unit's checks, the stack and
// the scratch hold are taken once, at the first call, and each call re-arms
// the same context where the unit starts, found once while its buffer keeps
// its tables. Between calls the built-in finds its own state again (the
// current context, the argument globals, the array owner, the scratch area at
// the hold). A throw closes the run before it leaves Call; a run that cannot
// be kept (a pending resume, a debugger, an unexpected context) closes it, and
// later calls then run on their own as CallResolvedScriptMethod runs them.
class VMRepeatedCall {
public:
    VMRepeatedCall(CCode* code, BRObjectBase* self, BRObjectBase* other, int32_t argc);
    ~VMRepeatedCall();
    VMRepeatedCall(const VMRepeatedCall&) = delete;
    VMRepeatedCall& operator=(const VMRepeatedCall&) = delete;

    // args: argc values the caller keeps.
    void Call(RValue* result, RValue** args);

private:
    bool Open();
    void Close();
    void Prepare();

    CCode* const m_code;
    BRObjectBase* const m_self;
    BRObjectBase* const m_other;
    const int32_t m_argc;
    int32_t m_count = 0;  // the argument entries the unit sees (argc padded to its own count)
    int32_t m_startPc = 0;     // where the unit starts in its prepared buffer
    int32_t m_startIndex = 0;
    bool m_pair = false;  // two arguments, two entries: the usual comparator
    enum class State : uint8_t { Unopened, Open, Closed } m_state = State::Unopened;
    ScratchMark m_outerScratch{};
    VMExecContext m_ctx{};
};
