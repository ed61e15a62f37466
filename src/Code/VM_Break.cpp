// The break instruction's sub-operations other than the breakpoint: array index
// checks, multi-dimensional element steps, the owner token and static markers.
#include "Code/VM_Break.h"

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Disasm.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Platform/MemoryManager.h"

using namespace vmstack;

namespace {
// CheckIndex accepts 0 up to 31999; 32000 is the first index it refuses.
constexpr int32_t kMaxArrayIndex = 32000;

// One pointer, with no reference taken here: a second save replaces the first, and restoring moves
// it back and clears it.
RefDynamicArrayOfRValue* s_savedHolder = nullptr;

// The stack entry and the returned value then share one payload, so only one of them may release
// it.
RValue LoadValue(const uint8_t* p)
{
    RValue v;
    Copy16(&v, p);
    return v;
}

void StoreValue(uint8_t* p, const RValue& v) { Copy16(p, &v); }

void RaiseIndexError(int32_t index, int32_t length) { RaiseError("Variable Index [%d] out of range [%d]", index, length); }

// The flag is cleared before the raise, since a throw would leave it set and a later check would
// report the same failure again.
void CheckIndexFlag()
{
    if (!g_ArrayIndexError.pending) return;
    g_ArrayIndexError.pending = false;
    RaiseIndexError(g_ArrayIndexError.index, g_ArrayIndexError.length);
}

// Null when no code is running, so callers must test the result.
BRObjectBase* Statics(VMExecContext* ctx) { return ctx->code ? ctx->code->GetMethodPrototype() : nullptr; }

// pushac: a reference to element [index] of the array below, made an array.
uint8_t* PushArrayContainer(uint8_t* sp, VMExecContext* ctx)
{
    // The index takes 4 bytes at sp and the value 16 bytes at sp + 4. Returning entry pops the
    // index and leaves the result in the value's place.
    const int32_t index = I32(sp);
    uint8_t* entry = sp + 4;
    RValue v = LoadValue(entry);
    RValue* arrayValue = v.Kind() == VALUE_PTR ? ElementRefTarget(v) : &v;
    // With errors suppressed the raise returns: the index is dropped. A throw
    // leaves the value taken to this instruction, which releases it.
    auto raise = [&](auto error) {
        try {
            error();
        } catch (...) {
            if (v.Kind() != VALUE_PTR) FreeValue(&v);
            throw;
        }
    };
    // A reference without a target while an index failure is pending gets that index error, not
    // the less exact "not an array" below.
    if (!arrayValue && g_ArrayIndexError.pending) {
        raise([] { CheckIndexFlag(); });
        return entry;
    }
    if (!arrayValue || arrayValue->Kind() != VALUE_ARRAY) {
        raise([] { RaiseError("variable is not an array"); });
        return entry;
    }
    RefDynamicArrayOfRValue* a = arrayValue->pArray;
    if (!a || index < 0) {
        // Index -1 on an array of 5 reports [-1] out of range [5]; a null array reports length 0.
        raise([&] { RaiseIndexError(index, a ? a->m_length : 0); });
        return entry;
    }
    // Only an array without an owner takes the current token; an owner already set stays.
    if (a->m_owner == 0) a->m_owner = ArrayOwnerToken;
    if (!a->GrowToHold(index)) {
        raise([&] { RaiseIndexError(index, a->m_length); });
        return entry;
    }
    // The address is taken only after GrowToHold has succeeded, so the element at index exists.
    RValue* element = &a->m_elements[index];
    // Any other value here is released and replaced by a new array, so that the next index step
    // has something to address. An element that is already an array keeps its contents.
    if (element->Kind() != VALUE_ARRAY) {
        FreeValue(element);
        RefDynamicArrayOfRValue* inner = NewArray();
        inner->m_refCount = 1;
        inner->m_owner = ArrayOwnerToken;
        element->pArray = inner;
        element->flags = 0;
        element->kind = VALUE_ARRAY;
        // The link from a to inner was made by plain field writes, so the collector has to be told
        // of it here.
        GCWriteBarrier(a, inner);
    }
    RValue ref;
    SetElementRef(&ref, a, index);
    StoreValue(entry, ref);
    // PopArrayElement falls back on this holder when its reference lacks the element flag.
    g_LastArrayElementOwner = a;
    (void)ctx;
    return entry;
}

// popaf: stores the value below the reference at [index].
uint8_t* PopArrayElement(uint8_t* sp, VMExecContext* ctx)
{
    // The operands are the index at sp, the reference at sp + 4 and the value at sp + 20: 4 + 16 +
    // 16 makes the 36 bytes popped on each return.
    const int32_t index = I32(sp);
    RValue ref = LoadValue(sp + 4);
    RValue value = LoadValue(sp + 20);
    if (ref.Kind() != VALUE_PTR || !ref.ptr) {
        RaiseError("Array setup incorrect");
        FreeValue(&value);
        return sp + 36;
    }
    RValue* target = ElementRefTarget(ref);
    if (target) {
        // Popped also when the store raises (and a script catches it).
        GCHolderScope hold((ref.flags & RVALUE_FLAG_ELEMENT_REF) ? static_cast<RefDynamicArrayOfRValue*>(ref.ptr)
                                                                 : g_LastArrayElementOwner);
        ValueSetArrayElement(target, &value, ctx->self, index);
    }
    g_LastArrayElementOwner = nullptr;
    FreeValue(&value);
    // The payload is already freed, so the stack entry is made undefined before CheckIndexFlag can
    // throw; whoever released that entry later would free it twice.
    SetUndefined(&value);
    StoreValue(sp + 20, value);
    CheckIndexFlag();
    return sp + 36;
}

// pushaf: reads element [index] of the value (or referenced value) below.
uint8_t* PushArrayElement(uint8_t* sp, VMExecContext* ctx)
{
    const int32_t index = I32(sp);
    uint8_t* entry = sp + 4;
    RValue v = LoadValue(entry);
    RValue* target = v.Kind() == VALUE_PTR ? ElementRefTarget(v) : &v;
    RValue element;
    // Starting undefined gives a reference without a target a defined result to push.
    SetUndefined(&element);
    bool ok;
    try {
        ok = target && ArrayGetElement(&element, target, ctx->self, index, false, false);
    } catch (...) {
        // The throw leaves the value taken to this instruction.
        if (v.Kind() != VALUE_PTR) FreeValue(&v);
        FreeValue(&element);
        throw;
    }
    // Released only after the read, because this may be the last reference to the array that held
    // the element.
    if (v.Kind() != VALUE_PTR) FreeValue(&v);
    StoreValue(entry, element);
    if (!ok) CheckIndexFlag();
    return entry;
}
} // namespace

VMDebuggerServices g_VMDebugger;
VMStepState g_VMStep;

namespace {
const char* const* s_debuggerStrings = nullptr;
int32_t s_debuggerStringCount = 0;
} // namespace

void VM_SetDebuggerStrings(const char* const* texts, int32_t count)
{
    s_debuggerStrings = texts;
    // A null table forces the count to 0, so VM_DebuggerString needs no null test of its own.
    s_debuggerStringCount = texts ? count : 0;
}

const char* VM_DebuggerString(int32_t index)
{
    return index >= 0 && index < s_debuggerStringCount ? s_debuggerStrings[index] : nullptr;
}

int64_t g_VMWatchBudget = -1;

bool VM_WatchBudgetSpent(VMExecContext* ctx)
{
    // A budget of 3 lets three instructions run (2, 1, 0) and ends the run at the fourth. Call
    // this only while a limit is set: from -1 the decrement gives -2 and raises at once.
    if (--g_VMWatchBudget >= 0) return false;
    g_VMWatchBudget = 0;  // every later instruction of the run ends it too
    VMError(ctx, "Watch code ran past its instruction budget");
    return true;
}

bool VM_ConditionHolds(const RValue& r)
{
    // The raw payload would read an int32 1 as a tiny double, so each
    // number kind is read as what it holds.
    switch (r.Kind()) {
    case VALUE_REAL:
    // A real of 0.5 does not hold, 0.6 does.
    case VALUE_BOOL: return r.val > 0.5;
    case VALUE_INT32: return r.v32 > 0;
    case VALUE_INT64: return r.v64 > 0;
    default: return true;
    }
}

RefDynamicArrayOfRValue* VM_SavedArrayHolder() { return s_savedHolder; }

void VM_DebugLocation(const VMExecContext* ctx, int32_t pc, const void** source, int32_t* line, int32_t* depth)
{
    *source = ctx->code;
    if (g_VMDebugger.lineAt) {
        *line = g_VMDebugger.lineAt(ctx, pc);
    } else {
        // Only the line is wanted, but the name handed back must be freed here. This path needs
        // ctx->code to be set.
        char* name = nullptr;
        *line = DebugInfo_GetLine(DebugInfo_FindEntry(ctx->code->debugInfo, pc), ctx->code->errorSource, &name);
        MemoryManager::Free(name);
    }
    int32_t d = 0;
    // Each context counts its frames plus one, so a depth of 2 run from an outer context of depth
    // 1 gives 3 + 2 = 5.
    for (const VMExecContext* c = ctx; c; c = c->outer) d += VM_FrameDepth(c) + 1;
    *depth = d;
}

bool VM_DebugShouldStop(const VMExecContext* ctx, int32_t pc)
{
    if (!g_VMDebugger.linked || !g_VMDebugger.linked()) return false;
    bool stop = false;
    // The last source, line and depth are plain fields, so they are read only after this acquiring
    // load shows a step mode.
    const int32_t mode = g_VMStep.mode.load(std::memory_order_acquire);
    if (mode >= 0) {
        const void* source = nullptr;
        int32_t line = -1;
        int32_t depth = 0;
        VM_DebugLocation(ctx, pc, &source, &line, &depth);
        // One line can span several instructions; stepping goes on until the line or the source
        // changes.
        if (source != g_VMStep.lastSource || line != g_VMStep.lastLine) {
            const bool shallower = depth <= g_VMStep.lastDepth;
            // With lastDepth 3, stepping over stops at depth 3 or 2 but not at 4, inside a call.
            // Stepping out also needs another source.
            stop = mode == 0 || (mode == 1 && shallower) || (mode == 2 && shallower && source != g_VMStep.lastSource);
        }
    }
    // The exchange uses up the request, so it stops once, and it works with stepping off as well.
    if (g_VMStep.breakRequest.exchange(false, std::memory_order_acq_rel)) stop = true;
    if (stop) g_VMStep.mode.store(-1, std::memory_order_release);
    return stop;
}

void* VM_Breakpoint(uint32_t, void* sp, VMExecContext* ctx, VMDispatchFn dispatch)
{
    const int32_t at = VM_RunningPc(ctx);
    bool stop = true;
    const uint8_t* condition = nullptr;
    int32_t conditionSize = 0;
    if (g_VMDebugger.conditions && g_VMDebugger.findBreakpoint &&
        g_VMDebugger.findBreakpoint(ctx->codeBytes + at, &condition, &conditionSize) && condition && conditionSize > 0 &&
        g_VMDebugger.evaluateCondition) {
        // An error inside the condition counts as a stop.
        RValue r;
        SetUndefined(&r);
        const bool evaluated = g_VMDebugger.evaluateCondition(condition, conditionSize, &r);
        stop = !evaluated || VM_ConditionHolds(r);
        FreeValue(&r);
    }
    if (stop && g_VMDebugger.pauseProfiler) g_VMDebugger.pauseProfiler();
    // The pc goes back to the breakpoint's own instruction, which is where the debugger finds it
    // and where dispatch must run it.
    ctx->pc = at;
    // The words go back even when the condition fails, since the covered instruction has to be
    // read and run either way.
    if (g_VMDebugger.restoreWords) g_VMDebugger.restoreWords();
    // Without a linked debugger nothing waits here.
    if (stop && g_VMDebugger.linked && g_VMDebugger.linked() && g_VMDebugger.waitWhilePaused) g_VMDebugger.waitWhilePaused();
    const uint32_t covered = U32(ctx->codeBytes + at);
    void* next = sp;
    // Dispatching a break word that still stands here would lead straight back into this function.
    if (vm::Op(covered) == vm::OP_BREAK && vm::Low16(covered) == 0 && covered != kVMStepBreakWord) {
        // No debugger put the instruction back: step over the word.
        ctx->pc = at + 4;
    } else if (covered == kVMStepBreakWord) {
        ctx->pc = at + 4;
    } else {
        next = dispatch(covered, sp, ctx);
    }
    // Breakpoints lifted by now, perhaps during the wait, stay lifted.
    if (!(g_VMDebugger.breakpointsLifted && g_VMDebugger.breakpointsLifted()) && g_VMDebugger.plantWords) {
        g_VMDebugger.plantWords();
    }
    return next;
}

void* VM_BreakSubOp(uint32_t word, void* spv, VMExecContext* ctx)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    switch (vm::BreakOp(vm::Imm16(word))) {
    case vm::BreakOp::CheckIndex: {
        // The index is only looked at, not popped: the access that follows still needs it.
        const int32_t index = I32(sp);
        if (index < 0) {
            VMError(ctx, "Array index must be positive");
        } else if (index >= kMaxArrayIndex) {
            VMError(ctx, "Array index must be < %d", kMaxArrayIndex);
        }
        return sp;
    }
    case vm::BreakOp::PushArrayElement: return PushArrayElement(sp, ctx);
    case vm::BreakOp::PopArrayElement: return PopArrayElement(sp, ctx);
    case vm::BreakOp::PushArrayContainer: return PushArrayContainer(sp, ctx);
    case vm::BreakOp::SetOwner:
        ArrayOwnerToken = static_cast<int64_t>(I32(sp));
        return sp + 4;
    case vm::BreakOp::IsStaticOk: {
        BRObjectBase* statics = Statics(ctx);
        // FindVar only looks, so asking does not create the marker. No statics object gives 0 too.
        const int32_t ok = statics && statics->FindVar(kStaticMarkerSlot) ? 1 : 0;
        sp -= 4;
        memcpy(sp, &ok, 4);
        return sp;
    }
    case vm::BreakOp::SetStatic:
        // The marker's presence is what IsStaticOk tests, not its value.
        if (BRObjectBase* statics = Statics(ctx)) SetReal(statics->FindOrAllocVar(kStaticMarkerSlot), 1.0);
        return sp;
    case vm::BreakOp::SaveArrayRef:
        s_savedHolder = g_LastArrayElementOwner;
        return sp;
    case vm::BreakOp::RestoreArrayRef:
        // Restoring without a save before it sets the holder to null.
        g_LastArrayElementOwner = s_savedHolder;
        s_savedHolder = nullptr;
        return sp;
    default:
        return nullptr;
    }
}
