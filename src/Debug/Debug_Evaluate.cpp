// The debugger's compiled watch and condition code. Offsets the debugger sends
// are checked against the code before a word is patched, and the patched code
// runs as a unit of its own, so the verifier passes it before its first
// instruction, exactly as package code.
#include "Debug/Debug_Evaluate.h"

#include <cstring>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"
#include "Debug/Debug_Wire.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Platform/MemoryManager.h"

extern bool g_VMDebuggerAttached;

namespace {

// The root slot of the collector that holds the stand-in instance.
constexpr int kWatchRootSlot = 2;
// A push of the debugger-string type; its operand indexes the string table.
constexpr uint32_t kPushDebuggerString = 0xC0070000u;
// Instructions a watch or condition may run: far beyond any expression, and
// under a second of a looping one.
constexpr int64_t kWatchInstructionBudget = 10000000;
// Bits of a variable reference the debugger keeps; the rest is the id.
constexpr uint32_t kVariableIdBits = 0x07FFFFFFu;

CInstance* s_watchInstance = nullptr;

CInstance* WatchInstance()
{
    if (!s_watchInstance) {
        // Not in any room or object list: only watch code ever sees it.
        s_watchInstance = new CInstance(0, Object_InternalIndex(), false, 0.0f, 0.0f);
        g_GCFixedRoots[kWatchRootSlot] = s_watchInstance;
    }
    return s_watchInstance;
}

// The word at `at` when it lies wholly inside the code on a word boundary.
uint8_t* WordAt(std::vector<uint8_t>& code, int64_t at)
{
    if (at < 0 || at % 4 != 0 || at + 4 > int64_t(code.size())) return nullptr;
    return code.data() + at;
}

uint32_t Load(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void Store(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

} // namespace

bool Debug_ReadCompiledCode(DebugReader& in, bool watch, DebugCompiledCode* out)
{
    *out = DebugCompiledCode{};
    std::string text;
    in.String(&text);  // the source text: for people, not for running
    const uint32_t size = in.Count(1, false);
    out->code.resize(size);
    for (uint32_t i = 0; i < size; ++i) out->code[i] = in.U8();
    bool linked = true;

    for (uint32_t v = in.Count(12, false); v > 0 && !in.Bad(); --v) {
        in.String(&text);
        for (uint32_t o = in.Count(8, false); o > 0 && !in.Bad(); --o) {
            const int32_t kind = in.S32();
            const int64_t offset = in.U32();
            uint8_t* word = WordAt(out->code, offset + 4);
            const int32_t id = FindVariableIdByScope(text.c_str(), kind);
            if (!word || id < 0) {
                linked = false;
                continue;
            }
            Store(word, (Load(word) & ~kVariableIdBits) | (uint32_t(id) & kVariableIdBits));
        }
    }
    for (uint32_t f = in.Count(8, false); f > 0 && !in.Bad(); --f) {
        in.String(&text);
        int32_t index = -1;
        const bool found = FindFunctionIndex(text.c_str(), &index);
        for (uint32_t o = in.Count(4, false); o > 0 && !in.Bad(); --o) {
            const int64_t offset = in.U32();
            uint8_t* word = WordAt(out->code, watch ? offset : offset + 4);
            if (!word || !found) {
                linked = false;
                continue;
            }
            Store(word, uint32_t(index));
        }
    }
    for (uint32_t s = in.Count(4, false); s > 0 && !in.Bad(); --s) {
        in.String(&text);
        out->strings.push_back(text);
    }
    for (uint32_t d = in.Count(4, false); d > 0 && !in.Bad(); --d) {
        const int64_t offset = in.U32();
        uint8_t* push = WordAt(out->code, offset - 4);
        const uint8_t* operand = WordAt(out->code, offset);
        if (!push || !operand || Load(operand) >= out->strings.size()) {
            linked = false;
            continue;
        }
        Store(push, kPushDebuggerString);
    }
    out->linked = linked && !in.Bad() && size >= 4;
    return !in.Bad();
}

bool Debug_RunCompiledCode(const DebugCompiledCode& compiled, RValue* result)
{
    SetUnset(result);
    if (!compiled.linked) return false;
    // A unit of no package index: the verifier passes it before it runs.
    CCode* unit = new CCode(0x7FFFFFFFu, 0);
    delete unit->code;
    unit->code = new VMBuffer();
    unit->code->bytes = static_cast<uint8_t*>(BR_ALLOC(compiled.code.size()));
    memcpy(unit->code->bytes, compiled.code.data(), compiled.code.size());
    unit->code->size = int32_t(compiled.code.size());
    unit->name = "watch";
    unit->source = unit->errorSource = "";

    std::vector<const char*> texts;
    texts.reserve(compiled.strings.size());
    for (const std::string& s : compiled.strings) texts.push_back(s.c_str());

    VMExecContext* const running = CurrentVMContext;
    BRObjectBase* self = running && running->self ? running->self : WatchInstance();
    BRObjectBase* other = running && running->other ? running->other : self;
    BRObjectBase* locals = running ? running->locals : nullptr;

    // Watch code may call scripts that hold breakpoints: it never stops there.
    // Units verified or decoded for their first run lift the breakpoint words
    // and plant them again; with the words already lifted (the game stopped
    // on one) that would put a trap back over the instruction the stop is
    // about to run, so the lifting is switched off while the code runs.
    const bool armed = VM_BreakpointsArmed();
    if (armed) VM_DisarmBreakpoints();
    const VMDebuggerServices services = g_VMDebugger;
    g_VMDebugger.restoreWords = nullptr;
    g_VMDebugger.plantWords = nullptr;
    const int32_t stepMode = g_VMStep.mode.exchange(-1);
    const bool suppressed = g_ErrorsSuppressed;
    const bool errorFlag = g_ErrorFlag;
    g_ErrorsSuppressed = true;
    g_ErrorFlag = false;
    VM_SetDebuggerStrings(texts.data(), int32_t(texts.size()));
    // The debug loop counts the instructions against the budget.
    const bool attached = g_VMDebuggerAttached;
    const int64_t budget = g_VMWatchBudget;
    g_VMDebuggerAttached = true;
    g_VMWatchBudget = kWatchInstructionBudget;
    bool failed = false;
    try {
        VMExec(unit, self, other, result, locals, 0, nullptr, nullptr);
    } catch (const BRQVLException&) {
        // A thrown script value leaves the watch, never the game.
        failed = true;
    }
    g_VMWatchBudget = budget;
    g_VMDebuggerAttached = attached;
    failed = failed || g_ErrorFlag;
    VM_SetDebuggerStrings(nullptr, 0);
    g_ErrorFlag = errorFlag;
    g_ErrorsSuppressed = suppressed;
    g_VMStep.mode.store(stepMode);
    g_VMDebugger.restoreWords = services.restoreWords;
    g_VMDebugger.plantWords = services.plantWords;
    if (armed) VM_ArmBreakpoints();
    delete unit;
    if (failed) {
        FreeValue(result);
        SetUnset(result);
    }
    return !failed;
}

bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, RValue* result)
{
    DebugReader in(bytes, size > 0 ? size_t(size) : 0);
    DebugCompiledCode code;
    Debug_ReadCompiledCode(in, false, &code);
    return Debug_RunCompiledCode(code, result);
}

void Debug_ForgetWatchInstance()
{
    // The collector frees it once nothing holds it.
    s_watchInstance = nullptr;
    g_GCFixedRoots[kWatchRootSlot] = nullptr;
}
