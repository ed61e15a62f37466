// The interpreter loop: the fast and debug loops and the handlers of stack
// shuffling, branches and breaks. Variable access, calls, the fuser and the
// entries from native code live in VM_Variable, VM_Call, VM_Fuse and VM_Entry.
#include "Code/VM_Exec.h"
#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/VM_BuiltinCall.h"
#include "Code/VM_CallInline.h"
#include "Code/VM_EventRun.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_FastOps.h"
#include "Code/VM_ScriptMethod.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Scratch.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Code/VM_Unwind.h"
#include "Code/VM_Verify.h"
#include "Code/VM_With.h"
#include "Code/Variable_Table.h"
#include "Platform/Bucket.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

using namespace vmstack;
using namespace vmexec;

VMExecContext* CurrentVMContext = nullptr;
int32_t VMArgumentCount = 0;
RValue* VMArgumentArray = nullptr;
bool g_VMTraceCalls = false;
double g_CompareEpsilon = 0.00001;
int32_t g_VMMaxLocals = 0;
bool g_VMBadRefsIgnore = false;
VMPendingResume g_PendingResume;
VMScriptHooks g_VMScriptHooks;
VMNativeFloor g_VMNativeFloor{nullptr, nullptr};
VMHooks g_VMHooks;

namespace vmexec {

void FreeLocals(BRObjectBase* locals)
{
    RemoveFromRememberedSets(locals);
    FreeObject(locals, false);
}


__attribute__((noinline)) void DecodeBuffer(VMExecContext* ctx)
{
    VMBuffer* b = ctx->buffer;
    if (__builtin_expect(!b->handlers, 0)) b->Prepare();
    if (__builtin_expect(b->handlers && b->handlers[b->instructionCount] != FusedTableMark, 0)) {
        // The fast loop's operation bytes compare each handler with the one it had before fusing.
        std::vector<VMHandler> plain(b->handlers, b->handlers + b->instructionCount);
        // Sequences are read from the code as it stands: a trap word planted
        // over a sequence's first instruction would be fused as what it covers
        // is not, and the fast loop would run that once the trap has gone.
        const bool lift = g_VMDebugger.restoreWords && g_VMDebugger.plantWords && VM_BreakpointsArmed();
        if (lift) g_VMDebugger.restoreWords();
        FuseSequences(b);
        AssignFastOps(b, plain.data());
        if (lift) g_VMDebugger.plantWords();
    }
    ctx->handlers = ctx->buffer->handlers;
    ctx->offsetMap = ctx->buffer->offsetMap;
    ctx->nextOffsets = ctx->buffer->nextOffsets;
    ctx->codeBytes = ctx->buffer->bytes;
    ctx->codeSize = ctx->buffer->size;
}

namespace {

void* DoBreak(uint32_t w, void* spv, const uint8_t*, void* ctxv);

void* DoPopNull(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    if (vm::Op(w) == vm::OP_BREAK) return DoBreak(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    switch (vm::Type1(w)) {
    case vm::T_DOUBLE:
    case vm::T_LONG: return sp + 8;
    case vm::T_FLOAT:
    case vm::T_INT:
    case vm::T_BOOL: return sp + 4;
    case vm::T_STRING:
        if (RefString* s = S(sp)) ReleaseString(s);
        return sp + 8;
    case vm::T_VAR: {
        RValue v = V(sp);
        if (v.Kind() == VALUE_UNSET) {
            VMError(Ctx(ctxv), "DoPopNull : Could not find variable");
            return sp + 16;
        }
        FreeValue(&v);
        return sp + 16;
    }
    default: return sp;
    }
}

void* DoDup(uint32_t w, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t t = vm::Type1(w);
    if (t > vm::T_STRING) return sp;
    if (vm::IsDupSwap(w)) {
        if (t != vm::T_INT && t != vm::T_VAR) {
            RaiseError("Argument type %d currently unhandled by DoDup swap mode", int(t));
            return sp;
        }
        const uint32_t size = kEntrySize[t];
        const uint32_t c = vm::DupSwapTop(w);
        const uint32_t m = vm::DupSwapBelow(w);
        if (c == 0 || m == 0) return sp;
        // Top c entries go beneath the m entries below them.
        const size_t topBytes = size_t(c) * size;
        const size_t belowBytes = size_t(m) * size;
        uint8_t small[512];
        uint8_t* tmp = topBytes <= sizeof small ? small : static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(topBytes));
        memcpy(tmp, sp, topBytes);
        memmove(sp, sp + topBytes, belowBytes);
        memcpy(sp + belowBytes, tmp, topBytes);
        if (tmp != small) BR_FREE(tmp);
        return sp;
    }
    const uint32_t n = vm::DupCount(w);
    const uint32_t size = kEntrySize[t];
    uint8_t* out = sp - size_t(n) * size;
    memcpy(out, sp, size_t(n) * size);
    if (t == vm::T_VAR) {
        PushGCRoot(nullptr);
        for (uint32_t i = 0; i < n; ++i) {
            RValue v = V(out + 16 * i);
            if (IsRefKind(v.kind)) {
                RValue c = v;
                CopyValue(&c, &v);
                Put(out + 16 * i, c);
            }
        }
        PopGCRoots(1);
    } else if (t == vm::T_STRING) {
        for (uint32_t i = 0; i < n; ++i) {
            RefString* s = S(out + 8 * i);
            Put(out + 8 * i, s ? RefString::Create(s->text, s->length) : s);
        }
    }
    return out;
}

// ---------------------------------------------------------------- branches

void BadBranch(VMExecContext* ctx, int64_t target)
{
    VMError(ctx, "DoBranch :: branch target %lld outside the code", static_cast<long long>(target));
    ctx->pc = ctx->codeSize;
}

// The branch's own offset comes from where its word lies (the operand
// pointer is just past it).
inline void Branch(uint32_t w, const uint8_t* operand, VMExecContext* ctx)
{
    const int32_t offset = vm::BranchOffset(w);
    const int64_t target = int64_t(operand - 4 - ctx->codeBytes) + 4 * int64_t(offset);
    if (__builtin_expect(!JumpTo(ctx, target), 0)) BadBranch(ctx, target);
}

void* DoBranch(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    Branch(w, operand, Ctx(ctxv));
    return sp;
}

void* DoBranchTrue(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (I32(sp) != 0) Branch(w, operand, Ctx(ctxv));
    return sp + 4;
}

void* DoBranchFalse(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (I32(sp) == 0) Branch(w, operand, Ctx(ctxv));
    return sp + 4;
}

void* DoPushEnv(uint32_t w, void* sp, const uint8_t* op, void* ctxv) { return VM_PushEnv(w, sp, op, Ctx(ctxv)); }

void* DispatchCovered(uint32_t w, void* sp, VMExecContext* ctx);

void* DoBreak(uint32_t w, void* sp, const uint8_t*, void* ctxv)
{
    if (vm::Low16(w) == 0) return VM_Breakpoint(w, sp, Ctx(ctxv), DispatchCovered);
    if (void* next = VM_BreakSubOp(w, sp, Ctx(ctxv))) return next;
    VMError(Ctx(ctxv), "Unhandled break instruction %08x", unsigned(vm::Low16(w)));
    return sp;
}

void* DoPopEnv(uint32_t w, void* sp, const uint8_t* op, void* ctxv) { return VM_PopEnv(w, sp, op, Ctx(ctxv)); }

} // namespace

const VMHandler kHandlers[32] = {
    DoPush,        DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, DoPop,        DoDup,       DoConv,
    DoMul,         DoDiv,       DoRem,        DoMod,         DoAdd,           DoSub,        DoAnd,       DoOr,
    DoXor,         DoNeg,       DoNot,        DoShl,         DoShr,           DoSet,        DoBranch,    DoBranchTrue,
    DoBranchFalse, DoCall,      DoPushEnv,    DoPopEnv,      DoRet,           DoExit,       DoPopNull,   DoPopNull,
};

namespace {

const VMHandlerTable kHandlerTable = [] {
    VMHandlerTable t{};
    for (int i = 0; i < 32; ++i) t.handlers[i] = kHandlers[i];
    t.popLocalFast = DoPopLocalFast;
    t.convIntToValue = DoConvIntToValue;
    t.callScriptDirect = DoCallScriptDirect;
    t.callBuiltinDirect = DoCallBuiltinDirect;
    return t;
}();

// The instruction a breakpoint covered, run through the plain handlers.
void* DispatchCovered(uint32_t w, void* sp, VMExecContext* ctx)
{
    const int32_t pc = ctx->pc;
    ctx->currentPc = pc;
    ctx->pc = pc + 4 + OperandBytes(w);
    CurrentVMContext = ctx;
    return kHandlers[vm::HandlerIndex(w)](w, sp, ctx->codeBytes + pc + 4, ctx);
}

// ---------------------------------------------------------------- loops

// Applies a pending resume for ctx and returns the stack pointer to go on
// from; null when another context is to resume. The stack pointer is passed
// by value so that the loop keeps it in a register rather than in memory.
uint8_t* ApplyResume(VMExecContext* ctx)
{
    if (g_PendingResume.context != ctx) return nullptr;
    VM_WithDropFrames(ctx, g_PendingResume.sp);
    uint8_t* const sp = g_PendingResume.sp - 16;
    Put(sp, g_PendingResume.value);
    memset(&g_PendingResume.value, 0, sizeof g_PendingResume.value);
    g_PendingResume.pending = false;
    VMArgumentCount = g_PendingResume.argCount;
    VMArgumentArray = g_PendingResume.args;
    return sp;
}

// Past the last instruction: a called unit returns 0 to its caller (true,
// going on at the caller's pc and index); the outermost run ends (false).
__attribute__((always_inline)) inline bool ReturnPastEnd(VMExecContext* ctx, uint8_t*& sp, int64_t& pc,
                                                         int64_t& index)
{
    if (VM_InCall(ctx)) {
        sp = PopCallFrame(ctx) - 16;
        PutReal(sp, 0.0);
        pc = ctx->pc;
        index = ctx->index;
        return true;
    }
    ctx->pc = int32_t(pc);
    return false;
}

// Runs one instruction through its handler, the context's pc and index stored
// first, and goes on from the registers when the handler left them as
// predicted. False when a resume belongs to an outer run (sp is then the run's).
__attribute__((always_inline)) inline bool HandlerStep(VMExecContext* ctx, VMHandler h, uint32_t w,
                                                       const uint8_t* operand, int64_t next, uint8_t*& sp,
                                                       int64_t& pc, int64_t& index)
{
    ctx->pc = int32_t(next);
    // Kept as two plain stores: merged, they cost a vector shuffle per step.
    asm("" ::: "memory");
    ctx->index = int32_t(index + 1);
    sp = static_cast<uint8_t*>(h(w, sp, operand, ctx));
    if (__builtin_expect(g_PendingResume.pending, 0)) {
        uint8_t* const resumed = ApplyResume(ctx);
        if (!resumed) return false;
        sp = resumed;
    }
    const int64_t npc = ctx->pc;
    const int64_t nindex = ctx->index;
    int64_t following = index + 1;
    if (__builtin_expect(npc == next && nindex == following, 1)) {
        // Continue from the registers, not from the fields just reloaded:
        // the predicted comparison then keeps the reload off the path to
        // the next instruction (the compiler would otherwise use npc).
        asm("" : "+r"(next), "+r"(following));
        pc = next;
        index = following;
    } else {
        pc = npc;
        index = nindex;
    }
    return true;
}

// How the fast loop goes on after a step that called out: with the next
// instruction, from the context's pc and index (a unit entered or left, a
// jump, a resume), or not at all (a resume belongs to an outer run).
enum class StepGoesOn : uint8_t { Straight, Elsewhere, Outside };

// A built-in call in the loop: HandlerStep with the handler's body inlined,
// for a word whose built-in is live. The locals' slots are read afresh after
// it, as a built-in may run scripts.
__attribute__((always_inline)) inline StepGoesOn BuiltinStep(VMExecContext* ctx, const BuiltinFunctionEntry& e,
                                                             uint32_t w, int64_t next, uint8_t*& sp, int64_t& pc,
                                                             int64_t& index)
{
    ctx->pc = int32_t(next);
    asm("" ::: "memory");
    ctx->index = int32_t(index + 1);
    sp = CallBuiltinOutOfLine(e, vm::ArgCount(w), sp, ctx);
    if (__builtin_expect(g_PendingResume.pending, 0)) {
        uint8_t* const resumed = ApplyResume(ctx);
        if (!resumed) return StepGoesOn::Outside;
        sp = resumed;
        pc = ctx->pc;
        index = ctx->index;
        return StepGoesOn::Elsewhere;
    }
    if (__builtin_expect(ctx->pc == next && ctx->index == index + 1, 1)) {
        pc = next;
        ++index;
        return StepGoesOn::Straight;
    }
    pc = ctx->pc;
    index = ctx->index;
    return StepGoesOn::Elsewhere;
}

// The debug loop; returns the stack pointer when the run ends (or a resume
// belongs to an outer run). Every instruction goes through its plain handler,
// and a stop between steps runs as a breakpoint on the instruction. pc and
// the instruction index are kept in registers: after each handler they are
// compared with what the context holds, so that the common straight-line case
// does not wait on the reload. It is kept out of line so that its registers
// are not shared with the caller's; pc and index are held at full width.
__attribute__((noinline)) uint8_t* RunDebug(VMExecContext* ctx, uint8_t* sp)
{
    int64_t pc = ctx->pc;
    int64_t index = ctx->index;
    for (;;) {
        if (__builtin_expect(pc >= ctx->codeSize, 0)) {
            if (ReturnPastEnd(ctx, sp, pc, index)) continue;
            return sp;
        }
        const uint8_t* code = ctx->codeBytes;
        uint32_t w = U32(code + pc);
        // The operand's address is taken before next is worked out, so that pc
        // dies here and next can take its register without a copy.
        const uint8_t* operand = code + pc + 4;
        asm("" : "+r"(operand));
        if (__builtin_expect(g_VMWatchBudget >= 0, 0) && VM_WatchBudgetSpent(ctx)) {
            pc = ctx->pc;
            index = ctx->index;
            continue;
        }
        // A stop between steps runs as a breakpoint on this instruction.
        if (VM_DebugShouldStop(ctx, pc)) w = kVMStepBreakWord;
        const VMHandler h = kHandlers[vm::HandlerIndex(w)];
        const int64_t next = pc + 4 + OperandBytes(w);
        ctx->currentPc = int32_t(pc);
        if (!HandlerStep(ctx, h, w, operand, next, sp, pc, index)) return sp;
    }
}

// ---------------------------------------------------------------- inline steps of the fast loop
//
// Each is the first case of the handler its operation byte stands for and
// changes nothing unless it completes; false sends the instruction to the
// handler, which then does all of it.

// A member cell known without a map probe (what FindVarById tries first).
inline RValue* QuickCell(BRObjectBase* o, int32_t id)
{
    if (!o) return nullptr;
    if (RValue* c = o->IdSlotCell(id)) return c;
    return o->KnownIdCell(id);
}

// Copy16 for the fast loop's pushes and pops: a barrier per half keeps them
// in general registers as Copy16 does, without the register moves that one
// barrier over both costs there.
__attribute__((always_inline)) inline void Move16(void* dst, const void* src)
{
    uint64_t a;
    uint64_t b;
    memcpy(&a, src, 8);
    memcpy(&b, static_cast<const uint8_t*>(src) + 8, 8);
    asm("" : "+r"(a));
    asm("" : "+r"(b));
    memcpy(dst, &a, 8);
    memcpy(static_cast<uint8_t*>(dst) + 8, &b, 8);
}

// Moves the stack pointer down for a 16-byte push. The barrier makes the
// push's stores go through the new pointer: otherwise the compiler keeps the
// old one in a second register for them, a move per push.
__attribute__((always_inline)) inline void Down16(uint8_t*& sp)
{
    sp -= 16;
    asm("" : "+r"(sp));
}

inline bool PushRealCell(uint8_t*& sp, const RValue* cell)
{
    if (!cell || cell->Kind() != VALUE_REAL) return false;
    Down16(sp);
    Move16(sp, cell);
    return true;
}

// A text pushed takes its reference; anything else is the handler's. A count
// of 1 is the cell's own hold, on this thread: no other holder exists to
// change the count meanwhile, so the pushed copy needs no locked add.
inline bool PushStringCell(uint8_t*& sp, const RValue* cell)
{
    if (!cell || cell->Kind() != VALUE_STRING) return false;
    sp -= 16;
    Move16(sp, cell);
    if (RefString* const s = cell->pRefString) {
        if (s->refCount.load(std::memory_order_relaxed) == 1)
            s->refCount.store(2, std::memory_order_relaxed);
        else
            RetainString(s);
    }
    return true;
}

// An array pushed takes its reference as CopyValue gives it; the stack is no
// collector-managed holder, so there is no barrier to inform.
inline bool PushArrayCell(uint8_t*& sp, const RValue* cell)
{
    if (!cell || cell->Kind() != VALUE_ARRAY) return false;
    sp -= 16;
    Move16(sp, cell);
    if (RefDynamicArrayOfRValue* const a = cell->pArray) {
        a->AddRef();
        a->SetOwnerIfUnset();
    }
    return true;
}

// pop.v.v of a real into a cell a plain copy may overwrite.
inline bool PopRealInto(uint8_t*& sp, RValue* cell)
{
    // Most stores overwrite a real: one test answers for them.
    const uint32_t kind = cell->Kind();
    if (KindAt(sp) != VALUE_REAL ||
        (__builtin_expect(kind != VALUE_REAL, 0) && (IsRefKind(kind) || kind == VALUE_PTR)))
        return false;
    Move16(cell, sp);
    sp += 16;
    return true;
}
inline bool PopRealCell(uint8_t*& sp, RValue* cell) { return cell && PopRealInto(sp, cell); }

// The slot a local reference names. Ids below the slot base wrap to slots
// past any count, as the 32-bit subtraction needs no widening.
inline uint64_t LocalSlotOf(const uint8_t* operand)
{
    return uint32_t(vm::RefId(U32(operand))) - uint32_t(kVariableSlotBase);
}

// The fast loop's switch to another decoded buffer: the registers take its
// tables (the loop's branches find the offset map from the next offsets); the
// context's copies wait for SyncTables. The caller stores the buffer itself.
__attribute__((always_inline)) inline void SwitchTables(const VMBuffer* buffer, const uint8_t*& code,
                                                        const int32_t*& nexts, const void* const*& ops,
                                                        const void* const* steps)
{
    code = buffer->bytes;
    nexts = buffer->nextOffsets;
    ops = steps;
}

// Brings the context's table copies up to its buffer, which the fast loop
// left behind at its switches: done before anything but the loop's own
// steps runs (a handler, a built-in, the end of the run).
__attribute__((always_inline)) inline void SyncTables(VMExecContext* ctx)
{
    const VMBuffer* const buffer = ctx->buffer;
    VMHandler* const handlers = buffer->handlers;
    int32_t* const offsetMap = buffer->offsetMap;
    const int32_t* const nextOffsets = buffer->nextOffsets;
    const uint8_t* const bytes = buffer->bytes;
    const int32_t size = buffer->size;
    ctx->handlers = handlers;
    ctx->offsetMap = offsetMap;
    ctx->nextOffsets = nextOffsets;
    ctx->codeBytes = bytes;
    ctx->codeSize = size;
}

// Reads the locals' fixed slots into the loop's registers; whether slot is one of them.
inline bool TakeLocalSlots(const VMExecContext* ctx, RValue** slots, uint64_t* count, uint64_t slot)
{
    BRObjectBase* const locals = ctx->locals;
    *slots = locals ? locals->m_slots : nullptr;
    *count = *slots ? locals->m_slotCount : 0;
    return slot < *count;
}

// Pushes argument k when it is a real. Every writer of the argument count
// writes the array with it, and a count above 0 comes with an array, so the
// count alone bounds the read.
__attribute__((always_inline)) inline bool PushRealArgument(uint8_t*& sp, uint32_t k, const RValue* args,
                                                           uint32_t count)
{
    if (k >= count) return false;
    const RValue* a = &args[k];
    if (a->Kind() != VALUE_REAL) return false;
    Down16(sp);
    Move16(sp, a);
    return true;
}

template <uint32_t T>
__attribute__((always_inline)) inline bool RealOperand(const uint8_t* p, double* out)
{
    if constexpr (T == vm::T_VAR) {
        if (KindAt(p) != VALUE_REAL) return false;
        *out = D(p);
    } else if constexpr (T == vm::T_DOUBLE) {
        *out = D(p);
    } else {
        *out = I32(p);
    }
    return true;
}

// add, sub, mul, div or mod (OP 0-4) of reals; one side is a value, so the
// result is one. A modulus too close to zero is the handler's error.
template <uint32_t T1, uint32_t T2, int OP>
__attribute__((always_inline)) inline bool RealArith(uint8_t*& sp)
{
    double b;
    double a;
    if (!RealOperand<T1>(sp, &b) || !RealOperand<T2>(sp + kEntrySize[T1], &a)) return false;
    if (OP == 4 && std::fabs(b) < 1e-10) return false;
    const double r = OP == 0 ? a + b : OP == 1 ? a - b : OP == 2 ? a * b : OP == 3 ? a / b : ModReals(a, b);
    sp += kEntrySize[T1] + kEntrySize[T2] - 16;
    PutReal(sp, r);
    return true;
}

// The answer of set of kind KIND (1-6, fixed at decode time) of a (the
// lower entry) against b.
template <int KIND>
__attribute__((always_inline)) inline bool CompareReals(double a, double b)
{
    // Kinds 1 and 5 test b - a, which is -(a - b) exactly, and kinds 3 and 4
    // |a - b|: no test needs -eps worked out.
    const double d = KIND == 1 || KIND == 5 ? b - a : a - b;
    const double eps = g_CompareEpsilon;
    // A difference that is not a number fails every test here, so only a
    // false answer needs the test for one.
    if (KIND == 1 ? d > eps : KIND == 2 ? d <= eps : KIND == 3 ? std::fabs(d) <= eps
        : KIND == 4 ? std::fabs(d) > eps : KIND == 5 ? d <= eps : d > eps)
        return true;
    if (__builtin_expect(d != d, 0)) {
        const double same = std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0) ? 0.0 : a - b;
        return CompareDifference(KIND, same, eps);
    }
    return false;
}

// The answer of set of kind KIND (1-6, fixed at decode time) over reals,
// the operands left in place.
template <uint32_t T1, uint32_t T2, int KIND>
__attribute__((always_inline)) inline bool RealCompare(const uint8_t* sp, bool* answer)
{
    double b;
    double a;
    if (!RealOperand<T1>(sp, &b) || !RealOperand<T2>(sp + kEntrySize[T1], &a)) return false;
    *answer = CompareReals<KIND>(a, b);
    return true;
}

constexpr uint32_t kPairT1_VV = vm::T_VAR, kPairT2_VV = vm::T_VAR;
constexpr uint32_t kPairT1_IV = vm::T_INT, kPairT2_IV = vm::T_VAR;
constexpr uint32_t kPairT1_VI = vm::T_VAR, kPairT2_VI = vm::T_INT;
constexpr uint32_t kPairT1_DV = vm::T_DOUBLE, kPairT2_DV = vm::T_VAR;
constexpr uint32_t kPairT1_VD = vm::T_VAR, kPairT2_VD = vm::T_DOUBLE;

// Whether a call or return step of the fast loop ran since it last handed
// work to anything else: the steps keep the running frame's arguments in
// registers and leave the argument globals and the array owner (the running
// self after any script call or return) to VM_SYNC_FRAME_GLOBALS, which
// writes them before a handler, a built-in or a return the full way runs.
// Until then only the loop's own steps run, and none of them reads the
// globals. The mark lives in memory: a register of its own made the compiler
// keep other values on the machine stack. A loop run inside a handler
// leaves it clear, as its own exits write the globals.
bool s_framesMoved = false;
// The fast loop's count of the locals' fixed slots (0: read them at the next
// local step). A loop run inside a handler changes it, and the loop that
// called the handler sets it to 0 again before its next step.
uint64_t s_localCount = 0;
// The fast loop's local that a call step adds its result into (FOP_CALL_ACC_LOCAL).
RValue* s_accCell = nullptr;

// The fast loop. An instruction with an operation byte runs here in
// registers; one whose plain case does not apply, and every other one, goes
// to its handler. The context's pc and index, and its copies of the decoded
// tables, are brought up to date only before a handler is called: nothing
// reads them while inline steps run, and inline steps neither fail nor throw. Dispatch is threaded (each step jumps
// straight to the next one's code) so that a step costs a few instructions.
__attribute__((noinline)) uint8_t* RunFast(VMExecContext* ctx, uint8_t* sp)
{
#define VM_KIND_LABELS(P, F) &&F##_##P##_1, &&F##_##P##_2, &&F##_##P##_3, &&F##_##P##_4, &&F##_##P##_5, &&F##_##P##_6,
#define VM_PAIR_LABELS(P) \
    &&add_##P, &&sub_##P, &&mul_##P, &&div_##P, &&mod_##P, VM_KIND_LABELS(P, set) VM_KIND_LABELS(P, setBt) VM_KIND_LABELS(P, setBf)
#define VM_CONST_ARITH_LABELS(C) &&add_##C, &&sub_##C,
#define VM_CONST_COMPARE_LABELS(C) VM_KIND_LABELS(C, cmpBt) VM_KIND_LABELS(C, cmpBf)
#define VM_LOCAL_ARITH_LABELS(C) &&localAdd_##C, &&localSub_##C,
#define VM_LOCAL_COMPARE_LABELS(C) VM_KIND_LABELS(C, localCmpBt) VM_KIND_LABELS(C, localCmpBf)
#define VM_LATCH_PLACE_LABELS(U, C) VM_KIND_LABELS(NEXT, latch_##U##_##C) VM_KIND_LABELS(JUMP, latch_##U##_##C)
#define VM_LATCH_LABELS(U) VM_LATCH_PLACE_LABELS(U, IMM) VM_LATCH_PLACE_LABELS(U, K4) VM_LATCH_PLACE_LABELS(U, K8)
#define VM_SELF_ARITH_LABELS(C) &&selfAdd_##C, &&selfSub_##C,
#define VM_ARG_ARITH_LABELS(S) &&argAdd_##S, &&argSub_##S,
#define VM_ARG_COMPARE_LABELS(S) VM_KIND_LABELS(S, argCmpBt) VM_KIND_LABELS(S, argCmpBf)
    static const void* const kSteps[] = {
        &&call,        &&end,         &&pushImm,      &&pushK4,         &&pushK8,     &&pushLocal,
        &&pushGlobal,  &&pushSelf,    &&pushOther,    &&pushArgBuiltin, &&pushArgScope,
        &&pushArgElementBuiltin,      &&pushArgElementScope,            &&popLocal,   &&popGlobal,
        &&popSelf,     &&popOther,    &&dupV,         &&dupI,           &&popzV,      &&popzI,
        &&convIV,      &&convVI,      &&convDV,       &&branch,       &&branchTrue,     &&branchFalse,
        &&callScript,  &&retV,        &&callBuiltin,  &&pushImmArg,   &&pushK4Arg,
        &&pushArg0,    &&pushArg1,    &&pushArg2,     &&pushArg3,     &&pushImmReal, &&pushK4Real,
        &&callArgsLocal, &&callArgsImm, &&callArgsK4,  &&callArgsArg0, &&callArgsArg1, &&callArgsArg2,
        &&callArgsArg3, &&addArg0,    &&addArg1,      &&addArg2,      &&addArg3,     &&subArg0,
        &&subArg1,     &&subArg2,     &&subArg3,     &&addPopLocal, &&subPopLocal,
        &&addRet,      &&pushArg0Ret, &&pushArg1Ret, &&pushArg2Ret, &&pushArg3Ret,
        VM_FAST_CONSTANTS(VM_CONST_ARITH_LABELS)
        VM_FAST_CONSTANTS(VM_CONST_COMPARE_LABELS)
        VM_FAST_CONSTANTS(VM_LOCAL_ARITH_LABELS)
        VM_FAST_CONSTANTS(VM_LOCAL_COMPARE_LABELS)
        VM_FAST_PAIRS(VM_PAIR_LABELS)
        VM_LATCH_LABELS(ADD) VM_LATCH_LABELS(SUB)
        VM_FAST_CONSTANTS(VM_SELF_ARITH_LABELS)
        &&callAccLocal,
        VM_FAST_ARG_SOURCES(VM_ARG_ARITH_LABELS)
        VM_FAST_ARG_SOURCES(VM_ARG_COMPARE_LABELS)
    };
    static_assert(sizeof kSteps / sizeof *kSteps == FOP_COUNT, "a step for every operation");
#undef VM_ARG_ARITH_LABELS
#undef VM_ARG_COMPARE_LABELS
#undef VM_LATCH_LABELS
#undef VM_LATCH_PLACE_LABELS
#undef VM_SELF_ARITH_LABELS
#undef VM_CONST_ARITH_LABELS
#undef VM_CONST_COMPARE_LABELS
#undef VM_LOCAL_ARITH_LABELS
#undef VM_LOCAL_COMPARE_LABELS
#undef VM_PAIR_LABELS
#undef VM_KIND_LABELS
    // Asked without a context: the steps' addresses, by operation byte.
    if (__builtin_expect(!ctx, 0)) return reinterpret_cast<uint8_t*>(const_cast<void**>(kSteps));
    int64_t pc = ctx->pc;
    int64_t index = ctx->index;
    const uint8_t* code;
    const int32_t* nexts;
    // The step of each instruction: the address of its code below.
    const void* const* ops;
    // The fixed slots of the locals object, which only a handler can replace:
    // read from the context at the first local step after a handler.
    // Their count is s_localCount, in memory: the local steps compare with it
    // in place, and the register it took made the compiler keep the
    // instruction offset on the machine stack.
    RValue* localSlots = nullptr;
    uint64_t& localCount = s_localCount;
    localCount = 0;
    // The running frame's arguments: read from the globals after a handler,
    // kept here alone by the call and return steps (s_framesMoved). The
    // steps read the registers, so a call's argument reads wait on no store
    // of the globals.
    const RValue* argArray;
    uint32_t argCount;
    // A call step's pushes so far: the stack pointer below them, the index
    // and offset of the next push (or of the call).
    uint8_t* argSp;
    int64_t argIndex;
    int64_t argAt;
    // The local a call step's sum goes into (FOP_CALL_ACC_LOCAL); null for
    // the other call steps.
    RValue*& accCell = s_accCell;
#define VM_DISPATCH() goto* ops[index]
#define VM_STEP_DONE()          \
    do {                        \
        pc = nexts[index];      \
        ++index;                \
        VM_DISPATCH();          \
    } while (0)
// The context's copies of the tables are behind the registers' after a switch
// of buffer by a call or return step.
#define VM_SYNC_TABLES()                                                  \
    do {                                                                  \
        if (__builtin_expect(ctx->nextOffsets != nexts, 0)) SyncTables(ctx); \
    } while (0)
// A call or return step's mark (s_framesMoved).
#define VM_FRAMES_MOVED() (s_framesMoved = true)
#define VM_SYNC_FRAME_GLOBALS()                                                      \
    do {                                                                             \
        if (s_framesMoved) {                                                         \
            VMArgumentArray = const_cast<RValue*>(argArray);                         \
            VMArgumentCount = int32_t(argCount);                                     \
            ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self)); \
            s_framesMoved = false;                                                   \
        }                                                                            \
    } while (0)
#define VM_WORD() U32(code + pc)
#define VM_OPERAND() (code + pc + 4)

enter:
    if (__builtin_expect(pc >= ctx->codeSize, 0)) {
        if (ReturnPastEnd(ctx, sp, pc, index)) goto enter;
        return sp;
    }
    // A handler may have entered or left a unit: the tables are the context's.
    code = ctx->codeBytes;
    nexts = ctx->nextOffsets;
    ops = VMFastSteps(ctx->handlers);
    localCount = 0;
    argArray = VMArgumentArray;
    argCount = uint32_t(VMArgumentCount);
    s_framesMoved = false;
    VM_DISPATCH();

call: {
    VM_SYNC_TABLES();
    VM_SYNC_FRAME_GLOBALS();
    const uint32_t w = VM_WORD();
    if (!HandlerStep(ctx, ctx->handlers[index], w, VM_OPERAND(), nexts[index], sp, pc, index)) return sp;
    goto enter;
}

callBuiltin: {
    const BuiltinFunctionEntry* const e = LiveBuiltin(U32(VM_OPERAND()));
    if (!e) goto call;
    VM_SYNC_TABLES();
    VM_SYNC_FRAME_GLOBALS();
    switch (BuiltinStep(ctx, *e, VM_WORD(), nexts[index], sp, pc, index)) {
    case StepGoesOn::Straight:
        localCount = 0;
        argArray = VMArgumentArray;
        argCount = uint32_t(VMArgumentCount);
        s_framesMoved = false;
        VM_DISPATCH();
    case StepGoesOn::Elsewhere: goto enter;
    case StepGoesOn::Outside: return sp;
    }
}

end:
    // Only reached past the last instruction: enter ends the run or returns.
    VM_SYNC_TABLES();
    VM_SYNC_FRAME_GLOBALS();
    goto enter;

pushImm:
    sp -= 4;
    Put(sp, vm::Imm16(VM_WORD()));
    VM_STEP_DONE();
pushK4:
    sp -= 4;
    memcpy(sp, VM_OPERAND(), 4);
    VM_STEP_DONE();
pushK8:
    sp -= 8;
    memcpy(sp, VM_OPERAND(), 8);
    VM_STEP_DONE();
pushLocal: {
    const uint64_t slot = LocalSlotOf(VM_OPERAND());
    if (__builtin_expect(slot >= localCount, 0) && !TakeLocalSlots(ctx, &localSlots, &localCount, slot)) goto call;
    // A slot below the count is a cell of the slots: no null to test.
    const RValue* const cell = &localSlots[slot];
    if (cell->Kind() == VALUE_REAL) {
        Down16(sp);
        Move16(sp, cell);
        VM_STEP_DONE();
    }
    if (!PushStringCell(sp, cell) && !PushArrayCell(sp, cell)) goto call;
    VM_STEP_DONE();
}
pushGlobal:
    if (!PushRealCell(sp, QuickCell(g_GlobalObject, vm::RefId(U32(VM_OPERAND()))))) goto call;
    VM_STEP_DONE();
pushSelf:
    if (!PushRealCell(sp, QuickCell(ctx->self, vm::RefId(U32(VM_OPERAND()))))) goto call;
    VM_STEP_DONE();
pushOther:
    if (!PushRealCell(sp, QuickCell(ctx->other, vm::RefId(U32(VM_OPERAND()))))) goto call;
    VM_STEP_DONE();
pushArgBuiltin:
    // Decoding chose this form only for argument0..15.
    if (!PushRealArgument(sp, uint32_t(vm::RefId(U32(VM_OPERAND())) - g_ArgumentBuiltinBase), argArray, argCount))
        goto call;
    VM_STEP_DONE();
pushArgScope:
    if (!PushRealArgument(sp, uint32_t(vm::RefId(U32(VM_OPERAND())) - g_InstanceBuiltinCount - 2), argArray,
                          argCount))
        goto call;
    VM_STEP_DONE();
pushImmReal:
    // The push and its conversion at once: the two steps' net effect.
    Down16(sp);
    PutReal(sp, double(vm::Imm16(VM_WORD())));
    pc = nexts[index + 1];
    index += 2;
    VM_DISPATCH();
pushK4Real:
    Down16(sp);
    PutReal(sp, double(I32(VM_OPERAND())));
    pc = nexts[index + 1];
    index += 2;
    VM_DISPATCH();
pushArg0:
    if (!PushRealArgument(sp, 0, argArray, argCount)) goto call;
    VM_STEP_DONE();
pushArg1:
    if (!PushRealArgument(sp, 1, argArray, argCount)) goto call;
    VM_STEP_DONE();
pushArg2:
    if (!PushRealArgument(sp, 2, argArray, argCount)) goto call;
    VM_STEP_DONE();
pushArg3:
    if (!PushRealArgument(sp, 3, argArray, argCount)) goto call;
    VM_STEP_DONE();
pushImmArg:
    // The index pushed and read at once: the two steps' net effect.
    if (!PushRealArgument(sp, uint32_t(vm::Imm16(VM_WORD())), argArray, argCount)) goto call;
    pc = nexts[index + 1];
    index += 2;
    VM_DISPATCH();
pushK4Arg:
    if (!PushRealArgument(sp, U32(VM_OPERAND()), argArray, argCount)) goto call;
    pc = nexts[index + 1];
    index += 2;
    VM_DISPATCH();
pushArgElementBuiltin: {
    const uint32_t k = uint32_t(I32(sp));
    // The registers are the running frame's arguments: a count above 0
    // comes with an array.
    const RValue* a = k < 16 && k < argCount ? &argArray[k] : nullptr;
    if (!a || a->Kind() != VALUE_REAL) goto call;
    sp -= 12;
    Move16(sp, a);
    VM_STEP_DONE();
}
pushArgElementScope: {
    const uint32_t k = uint32_t(I32(sp));
    const RValue* a = k < argCount ? &argArray[k] : nullptr;
    if (!a || a->Kind() != VALUE_REAL) goto call;
    sp -= 12;
    Move16(sp, a);
    VM_STEP_DONE();
}
popLocal: {
    const uint64_t slot = LocalSlotOf(VM_OPERAND());
    if (__builtin_expect(slot >= localCount, 0) && !TakeLocalSlots(ctx, &localSlots, &localCount, slot)) goto call;
    if (!PopRealInto(sp, &localSlots[slot])) goto call;
    VM_STEP_DONE();
}
popGlobal:
    if (!PopRealCell(sp, QuickCell(g_GlobalObject, vm::RefId(U32(VM_OPERAND()))))) goto call;
    VM_STEP_DONE();
popSelf:
    if (!PopRealCell(sp, QuickCell(ctx->self, vm::RefId(U32(VM_OPERAND()))))) goto call;
    VM_STEP_DONE();
popOther:
    if (!PopRealCell(sp, QuickCell(ctx->other, vm::RefId(U32(VM_OPERAND()))))) goto call;
    VM_STEP_DONE();
dupV:
    if (IsRefKind(U32(sp + 12))) goto call;
    sp -= 16;
    Copy16(sp, sp + 16);
    VM_STEP_DONE();
dupI:
    sp -= 4;
    memcpy(sp, sp + 4, 4);
    VM_STEP_DONE();
popzV: {
    const uint32_t k = KindAt(sp);
    if (k == VALUE_STRING || k == VALUE_ARRAY || k == VALUE_PTR || k == VALUE_UNSET) goto call;
    sp += 16;
    VM_STEP_DONE();
}
popzI:
    sp += 4;
    VM_STEP_DONE();
convIV: {
    const int32_t v = I32(sp);
    sp -= 12;
    PutReal(sp, double(v));
    VM_STEP_DONE();
}
convVI:
    if (KindAt(sp) != VALUE_REAL) goto call;
    Put(sp + 12, TruncToInt32(D(sp)));
    sp += 12;
    VM_STEP_DONE();
convDV: {
    const double d = D(sp);
    sp -= 8;
    PutReal(sp, d);
    VM_STEP_DONE();
}
    // Decoding gave branches these steps only where the target is an
    // instruction or the end of the code (AssignFastOps).
branch: {
    const int64_t target = pc + 4 * int64_t(vm::BranchOffset(VM_WORD()));
    pc = target;
    index = VMOffsetMapOf(nexts)[target >> 2];
    VM_DISPATCH();
}
// bt and bf: the popped condition decides between falling through and the
// branch's target.
#define VM_BRANCH_UNLESS(fallThrough)                                          \
    {                                                                          \
        if (fallThrough) {                                                     \
            sp += 4;                                                           \
            VM_STEP_DONE();                                                    \
        }                                                                      \
        const int64_t target = pc + 4 * int64_t(vm::BranchOffset(VM_WORD())); \
        sp += 4;                                                               \
        pc = target;                                                           \
        index = VMOffsetMapOf(nexts)[target >> 2];                              \
        VM_DISPATCH();                                                         \
    }
branchTrue:
    VM_BRANCH_UNLESS(I32(sp) == 0)
branchFalse:
    VM_BRANCH_UNLESS(I32(sp) != 0)
#undef VM_BRANCH_UNLESS

    // The callee has no locals object and no local steps (a unit that has
    // any takes the full call), so the caller's slots stay in the registers
    // for its return: anything that could replace them is a handler, after
    // which the first local step reads them afresh. The start is inside the
    // code: the end test of enter is not needed.
    // The callee's start is read from its entry after the frame is made: a
    // copy taken before the record's stores would be held across them.
#define VM_ENTER_PLAIN_CALLEE(e, frame, count)                                \
    do {                                                                      \
        VMBuffer* const buffer_ = (e).buffer;                                 \
        sp = (frame);                                                         \
        pc = (e).startPc;                                                     \
        index = (e).startIndex;                                               \
        ctx->buffer = buffer_;                                                \
        argArray = FrameArgs(frame);                                          \
        argCount = uint32_t(count);                                           \
        VM_FRAMES_MOVED();                                                    \
        if (buffer_->steps != ops) SwitchTables(buffer_, code, nexts, ops, buffer_->steps); \
        VM_DISPATCH();                                                        \
    } while (0)
callScript: {
    // The common call, a plain one of a unit that is no leaf with all its
    // arguments, in one compare of the call's eight bytes with the entry's
    // word (the entry is the operand's low byte).
    const ScriptCodeEntry& e = g_ScriptCodeCache[code[pc + 4]];
    if (__builtin_expect(U64(code + pc) != e.plain || sp - ctx->stackBase < int64_t(e.room) || Profile_Active(), 0))
        goto callScriptOther;
    const int32_t argc = vm::ArgCount(VM_WORD());
    uint8_t* const frame = EnterPlainEntry<false>(ctx, CalleeOf(e), argc, sp, int32_t(index + 1), int32_t(argCount));
    VM_ENTER_PLAIN_CALLEE(e, frame, argc);
}
callScriptOther: {
    // The plain call of the handler, which leaves pc and index to the loop.
    const int32_t argc = vm::ArgCount(VM_WORD());
    const ScriptCodeEntry* const e = PlainEntry(ctx, I32(VM_OPERAND()), argc, sp);
    if (!e || Profile_Active()) goto call;
    // A leaf goes apart, which finds its entry again: the other calls keep
    // no entry, argument count or more in registers past their frame's making.
    if (__builtin_expect(e->leafCount != 0, 0)) goto callScriptLeaf;
    uint8_t* const frame = EnterPlainEntry<false>(ctx, CalleeOf(*e), argc, sp, int32_t(index + 1), int32_t(argCount));
    VM_ENTER_PLAIN_CALLEE(*e, frame, argc);
}
callScriptLeaf: {
    // PlainEntry has passed the entry, and the profiler is idle.
    const int32_t argc = vm::ArgCount(VM_WORD());
    const ScriptCodeEntry& e = g_ScriptCodeCache[uint32_t(I32(VM_OPERAND())) & 255];
    if (uint8_t* const after = TryLeafCall(ctx, e, argc, sp, false)) {
        sp = after;
        VM_FRAMES_MOVED();
        VM_STEP_DONE();
    }
    uint8_t* const frame = EnterPlainEntry<false>(ctx, CalleeOf(e), argc, sp, int32_t(index + 1), int32_t(argCount));
    VM_ENTER_PLAIN_CALLEE(e, frame, argc);
}

    // A call and the pushes of its arguments (AssignFastOps): the first push
    // is this step's own, the others are read by their bytes. The pushes go
    // below the stack pointer, which moves only once the call is made; a
    // push that does not complete here runs as its own step, after the ones
    // before it, and a call the plain way cannot make goes to its handler.
    // A local's push as the step's first: callArgsLocal for an argument,
    // callAccLocal for x of x = x + f(...), whose cell the step keeps (ACC).
    // A real is left on the stack for whatever does not complete here, as its
    // own step would leave it.
#define VM_CALL_LOCAL_FIRST_STEP(LABEL, ACC)                                                                         \
    LABEL : {                                                                                                        \
        const uint64_t slot = LocalSlotOf(VM_OPERAND());                                                             \
        if (__builtin_expect(slot >= localCount, 0) && !TakeLocalSlots(ctx, &localSlots, &localCount, slot)) goto call; \
        RValue* const cell = &localSlots[slot];                                                                      \
        if (cell->Kind() != VALUE_REAL) goto pushLocal;                                                              \
        argSp = sp - 16;                                                                                             \
        Move16(argSp, cell);                                                                                         \
        accCell = ACC;                                                                                               \
        argAt = nexts[index];                                                                                        \
        argIndex = index + 1;                                                                                        \
        goto callArgsRest;                                                                                           \
    }
    VM_CALL_LOCAL_FIRST_STEP(callArgsLocal, nullptr)
callArgsImm:
    accCell = nullptr;
    argSp = sp - 16;
    PutReal(argSp, double(vm::Imm16(VM_WORD())));
    argAt = nexts[index + 1];
    argIndex = index + 2;
    goto callArgsRest;
callArgsK4:
    accCell = nullptr;
    argSp = sp - 16;
    PutReal(argSp, double(I32(VM_OPERAND())));
    argAt = nexts[index + 1];
    argIndex = index + 2;
    goto callArgsRest;
#define VM_CALL_ARGS_ARG_STEP(K)                                          \
    callArgsArg##K : argSp = sp;                                          \
    accCell = nullptr;                                                    \
    if (!PushRealArgument(argSp, K, argArray, argCount)) goto pushArg##K; \
    argAt = nexts[index];                                                 \
    argIndex = index + 1;                                                 \
    goto callArgsRest;
    VM_CALL_ARGS_ARG_STEP(0)
    VM_CALL_ARGS_ARG_STEP(1)
    VM_CALL_ARGS_ARG_STEP(2)
    VM_CALL_ARGS_ARG_STEP(3)
#undef VM_CALL_ARGS_ARG_STEP
    VM_CALL_LOCAL_FIRST_STEP(callAccLocal, cell)
#undef VM_CALL_LOCAL_FIRST_STEP
callArgsRest: {
    // The operation bytes say which source each later push is; the call,
    // which every pass reaches once, is tested first.
    for (;;) {
        const uint8_t op = VMFastOpByte(ops, argIndex);
        if (op == FOP_CALL_SCRIPT) break;
        if (op == FOP_PUSH_LOCAL) {
            const uint64_t slot = LocalSlotOf(code + argAt + 4);
            if (__builtin_expect(slot >= localCount, 0) && !TakeLocalSlots(ctx, &localSlots, &localCount, slot))
                goto callArgsStop;
            const RValue* const cell = &localSlots[slot];
            if (cell->Kind() != VALUE_REAL) goto callArgsStop;
            Down16(argSp);
            Move16(argSp, cell);
            argAt = nexts[argIndex];
            ++argIndex;
        } else if (op == FOP_PUSH_IMM_REAL || op == FOP_PUSH_K4_REAL) {
            argSp -= 16;
            PutReal(argSp, op == FOP_PUSH_IMM_REAL ? double(vm::Imm16(U32(code + argAt))) : double(I32(code + argAt + 4)));
            argAt = nexts[argIndex + 1];
            argIndex += 2;
        } else if (uint8_t(op - FOP_PUSH_ARG0) < 4) {
            if (!PushRealArgument(argSp, uint32_t(op - FOP_PUSH_ARG0), argArray, argCount)) goto callArgsStop;
            argAt = nexts[argIndex];
            ++argIndex;
        } else {
            goto callArgsStop;
        }
    }
    // A leaf with all its arguments (the calls such steps mostly make) is
    // found by one compare, as callScript finds other units.
    // A leaf makes no frame, so it needs no room on the stack; one that sums
    // all its arguments in order is summed here, in the order of its adds.
    {
        // The call's word (its argument count in the low half) and the id.
        const uint64_t callWord = U64(code + argAt);
        const ScriptCodeEntry& leaf = g_ScriptCodeCache[uint8_t(callWord >> 32)];
        const uint32_t run = leaf.leafArgRun;
        if (__builtin_expect((callWord | kPlainLeafBit) == leaf.plain && run == uint16_t(callWord), 1) &&
            !Profile_Active()) {
            // Added in the order of the leaf's adds; the usual counts unrolled.
            double value = D(argSp);
            if (__builtin_expect(run == 3, 1)) {
                value = value + D(argSp + 16) + D(argSp + 32);
            } else {
                for (uint32_t j = 1; j < run; ++j) value += D(argSp + 16 * j);
            }
            uint8_t* const below = argSp + 16 * int64_t(run);
            VM_FRAMES_MOVED();
            if (accCell) {
                // x = x + f(...): x is a real that nothing since its push has changed.
                PutReal(reinterpret_cast<uint8_t*>(accCell), D(below) + value);
                sp = below + 16;
                pc = nexts[argIndex + 2];
                index = argIndex + 3;
                VM_DISPATCH();
            }
            sp = below - 16;
            PutReal(sp, value);
            pc = nexts[argIndex];
            index = argIndex + 1;
            VM_DISPATCH();
        }
    }
    // The other calls read the call again: the sum's values held past it
    // took registers the sum needs.
    asm("" : "+r"(argAt));
    const int32_t argc = vm::ArgCount(U32(code + argAt));
    const ScriptCodeEntry& leaf = g_ScriptCodeCache[code[argAt + 4]];
    if (__builtin_expect((U64(code + argAt) | kPlainLeafBit) == leaf.plain, 1) && !Profile_Active()) {
        if (uint8_t* const after = TryLeafCall(ctx, leaf, argc, argSp, true)) {
            sp = after;
            VM_FRAMES_MOVED();
            pc = nexts[argIndex];
            index = argIndex + 1;
            VM_DISPATCH();
        }
    }
    const ScriptCodeEntry* const e = PlainEntry(ctx, I32(code + argAt + 4), argc, argSp);
    if (!e || Profile_Active()) goto callArgsStop;
    // Every source the step reads pushed a real.
    if (uint8_t* const after = TryLeafCall(ctx, *e, argc, argSp, true)) {
        sp = after;
        VM_FRAMES_MOVED();
        pc = nexts[argIndex];
        index = argIndex + 1;
        VM_DISPATCH();
    }
    uint8_t* const frame =
        EnterPlainEntry<false>(ctx, CalleeOf(*e), argc, argSp, int32_t(argIndex + 1), int32_t(argCount));
    VM_ENTER_PLAIN_CALLEE(*e, frame, argc);
}
callArgsStop:
    sp = argSp;
    pc = argAt;
    index = argIndex;
    VM_DISPATCH();
#undef VM_ENTER_PLAIN_CALLEE

    // argumentK pushed and added to the value below; otherwise the push runs
    // as its own step.
#define VM_ARG_ARITH_STEP(NAME, K, OPER)                                       \
    NAME##K : {                                                                \
        if (KindAt(sp) != VALUE_REAL || uint32_t(K) >= argCount) goto pushArg##K; \
        const RValue* const a = &argArray[K];                                  \
        if (a->Kind() != VALUE_REAL) goto pushArg##K;                          \
        PutReal(sp, D(sp) OPER a->val);                                        \
        pc = nexts[index + 1];                                                 \
        index += 2;                                                            \
        VM_DISPATCH();                                                         \
    }
    VM_ARG_ARITH_STEP(addArg, 0, +)
    VM_ARG_ARITH_STEP(addArg, 1, +)
    VM_ARG_ARITH_STEP(addArg, 2, +)
    VM_ARG_ARITH_STEP(addArg, 3, +)
    VM_ARG_ARITH_STEP(subArg, 0, -)
    VM_ARG_ARITH_STEP(subArg, 1, -)
    VM_ARG_ARITH_STEP(subArg, 2, -)
    VM_ARG_ARITH_STEP(subArg, 3, -)
#undef VM_ARG_ARITH_STEP

    // Two reals added (taken one from the other) and the result stored into a
    // local as the pop after them would; otherwise the add runs as its own step.
#define VM_POP_LOCAL_ARITH_STEP(NAME, OPER, PLAIN)                                                          \
    NAME: {                                                                                                 \
        const int64_t popAt = nexts[index];                                                                 \
        const uint64_t slot = LocalSlotOf(code + popAt + 4);                                                \
        if (__builtin_expect(slot >= localCount, 0) && !TakeLocalSlots(ctx, &localSlots, &localCount, slot)) \
            goto PLAIN;                                                                                     \
        RValue* const cell = &localSlots[slot];                                                             \
        const uint32_t kind = cell->Kind();                                                                 \
        if (KindAt(sp) != VALUE_REAL || KindAt(sp + 16) != VALUE_REAL ||                                    \
            (__builtin_expect(kind != VALUE_REAL, 0) && (IsRefKind(kind) || kind == VALUE_PTR)))            \
            goto PLAIN;                                                                                     \
        PutReal(reinterpret_cast<uint8_t*>(cell), D(sp + 16) OPER D(sp));                                   \
        sp += 32;                                                                                           \
        pc = nexts[index + 1];                                                                              \
        index += 2;                                                                                         \
        VM_DISPATCH();                                                                                      \
    }
    VM_POP_LOCAL_ARITH_STEP(addPopLocal, +, add_VV)
    VM_POP_LOCAL_ARITH_STEP(subPopLocal, -, sub_VV)
#undef VM_POP_LOCAL_ARITH_STEP
    // A step whose ret.v follows goes on to it without dispatch.
addRet:
    if (!RealArith<kPairT1_VV, kPairT2_VV, 0>(sp)) goto call;
    pc = nexts[index];
    ++index;
    goto retV;
    // argumentK returned: where it is the last argument it already lies
    // where the return leaves the value, and is not pushed.
#define VM_PUSH_ARG_RET_STEP(K)                                                \
    pushArg##K##Ret : if (__builtin_expect(K + 1 == argCount, 1)) {            \
        if (argArray[K].Kind() != VALUE_REAL) goto call;                       \
        pc = nexts[index];                                                     \
        ++index;                                                               \
        goto retLastArg;                                                       \
    }                                                                          \
    if (!PushRealArgument(sp, K, argArray, argCount)) goto call;               \
    pc = nexts[index];                                                         \
    ++index;                                                                   \
    goto retV;
    VM_PUSH_ARG_RET_STEP(0)
    VM_PUSH_ARG_RET_STEP(1)
    VM_PUSH_ARG_RET_STEP(2)
    VM_PUSH_ARG_RET_STEP(3)
#undef VM_PUSH_ARG_RET_STEP
    // The return from a plain call's frame: LeavePlain with the tests such a
    // frame always passes left out (it has a caller, no self or other to
    // restore), and the caller's tables read straight into the registers.
    // IN_PLACE: the value is the callee's last argument, which was not
    // pushed; a return that goes another way pushes it first (GIVE_WAY).
#define VM_RETURN_STEP(IN_PLACE, GIVE_WAY)                                                   \
    {                                                                                        \
        uint8_t* const f = ctx->frame;                                                       \
        if (__builtin_expect(U32(f) == kVMPlainFrameMarker, 1)) {                            \
            const uint8_t* const calleeArgs = f + sizeof(VMCallFrame);                       \
            const int32_t calleeCount = int32_t(argCount);                                   \
            /* The marker says too that the frame has no try records. */                     \
            if (__builtin_expect(CalleeArgsMayHold(calleeArgs, calleeCount), 0)) {           \
                GIVE_WAY;                                                                    \
                goto call;                                                                   \
            }                                                                                \
            VMBuffer* const buffer = VM_FRAME_GET(f, buffer);                                \
            const void* const* const steps = buffer->steps;                                  \
            if (steps != ops) {                                                              \
                /* The caller ran in this loop, so its tables were fused, and */             \
                /* nothing unfuses a table; a dropped decode leaves none. */                 \
                if (__builtin_expect(!steps, 0)) {                                           \
                    GIVE_WAY;                                                                \
                    goto call;                                                               \
                }                                                                            \
                SwitchTables(buffer, code, nexts, ops, steps);                               \
            }                                                                                \
            /* The frame's call pushed no profiler node (kVMFrameProfiledBit). */            \
            ctx->buffer = buffer;                                                            \
            const int32_t returnIndex = VM_FRAME_GET(f, returnIndex);                        \
            RestoreCaller<true, true>(ctx, f);                                               \
            argArray = FrameArgs(ctx->frame);                                                \
            argCount = uint32_t(VM_FRAME_GET(f, argCount));                                  \
            VM_FRAMES_MOVED();                                                               \
            uint8_t* const end = const_cast<uint8_t*>(calleeArgs) + 16 * int64_t(calleeCount); \
            if (!(IN_PLACE)) Copy16(end - 16, sp);                                           \
            sp = end - 16;                                                                   \
            /* A call that ended its unit returns past the last instruction, whose */        \
            /* step is FOP_END. The caller's locals object is the one whose slots */         \
            /* the registers hold (callScript). */                                           \
            index = returnIndex;                                                             \
            pc = nexts[returnIndex - 1];                                                     \
            VM_DISPATCH();                                                                   \
        }                                                                                    \
        GIVE_WAY;                                                                            \
        goto retFull;                                                                        \
    }
retV:
    VM_RETURN_STEP(false, (void)0)
retLastArg:
    VM_RETURN_STEP(true, (Down16(sp), Move16(sp, &argArray[argCount - 1])))
#undef VM_RETURN_STEP
retFull: {
    VM_SYNC_TABLES();
    VM_SYNC_FRAME_GLOBALS();
    uint8_t* end;
    int32_t returnIndex;
    const PlainReturn how = LeavePlain(ctx, end, returnIndex);
    if (how == PlainReturn::Refused) {
        // The run's first frame has no caller's buffer, so its return is
        // always refused, with nothing changed; it ends the run as the
        // handler would: the value stays on top for Execute to hand over.
        if (!VM_InCall(ctx)) {
            ctx->pc = ctx->codeSize;
            ctx->index = int32_t(index + 1);
            return sp;
        }
        goto call;
    }
    // The value is still below the frame record the return left.
    Copy16(end - 16, sp);
    sp = end - 16;
    // The call ran as an instruction of the caller's buffer, so it is not
    // the first (index 0) and its successor is at most the end.
    index = returnIndex;
    if (how == PlainReturn::OtherTables) {
        const VMBuffer* const buffer = ctx->buffer;
        code = buffer->bytes;
        nexts = buffer->nextOffsets;
        ops = buffer->steps;
    }
    pc = nexts[returnIndex - 1];
    // A call that ended its unit returns past the last instruction.
    if (pc >= ctx->codeSize) goto enter;
    // The caller's locals object is read again at its first local step.
    localCount = 0;
    argArray = VMArgumentArray;
    argCount = uint32_t(VMArgumentCount);
    VM_DISPATCH();
}

    // A set followed by its branch: the branch word is the next one, and the
    // set's result is never pushed.
#define VM_PAIR_STEPS(P)                                                                                   \
    add_##P : if (!RealArith<kPairT1_##P, kPairT2_##P, 0>(sp)) goto call;                                 \
    VM_STEP_DONE();                                                                                        \
    sub_##P : if (!RealArith<kPairT1_##P, kPairT2_##P, 1>(sp)) goto call;                                 \
    VM_STEP_DONE();                                                                                        \
    mul_##P : if (!RealArith<kPairT1_##P, kPairT2_##P, 2>(sp)) goto call;                                 \
    VM_STEP_DONE();                                                                                        \
    div_##P : if (!RealArith<kPairT1_##P, kPairT2_##P, 3>(sp)) goto call;                                 \
    VM_STEP_DONE();                                                                                        \
    mod_##P : if (!RealArith<kPairT1_##P, kPairT2_##P, 4>(sp)) goto call;                                 \
    VM_STEP_DONE();                                                                                        \
    VM_KIND_STEPS(P, 1)                                                                                    \
    VM_KIND_STEPS(P, 2)                                                                                    \
    VM_KIND_STEPS(P, 3)                                                                                    \
    VM_KIND_STEPS(P, 4)                                                                                    \
    VM_KIND_STEPS(P, 5)                                                                                    \
    VM_KIND_STEPS(P, 6)
    // set, and set+bt / set+bf whose branch is taken on the answer TAKEN.
#define VM_KIND_STEPS(P, K)                                                                                \
    set_##P##_##K : {                                                                                      \
        bool answer;                                                                                       \
        if (!RealCompare<kPairT1_##P, kPairT2_##P, K>(sp, &answer)) goto call;                            \
        sp += kEntrySize[kPairT1_##P] + kEntrySize[kPairT2_##P] - 4;                                       \
        Put(sp, int32_t(answer));                                                                          \
        VM_STEP_DONE();                                                                                    \
    }                                                                                                      \
    VM_SET_BRANCH_STEP(P, K, setBt, true)                                                                  \
    VM_SET_BRANCH_STEP(P, K, setBf, false)
#define VM_SET_BRANCH_STEP(P, K, NAME, TAKEN)                                                              \
    NAME##_##P##_##K : {                                                                                   \
        bool answer;                                                                                       \
        if (!RealCompare<kPairT1_##P, kPairT2_##P, K>(sp, &answer)) goto call;                            \
        if (answer == TAKEN) {                                                                             \
            const int64_t target = pc + 4 + 4 * int64_t(vm::BranchOffset(U32(code + pc + 4)));            \
            sp += kEntrySize[kPairT1_##P] + kEntrySize[kPairT2_##P];                                       \
            pc = target;                                                                                   \
            index = VMOffsetMapOf(nexts)[target >> 2];                                                      \
            VM_DISPATCH();                                                                                 \
        }                                                                                                  \
        sp += kEntrySize[kPairT1_##P] + kEntrySize[kPairT2_##P];                                           \
        pc = nexts[index + 1];                                                                             \
        index += 2;                                                                                        \
        VM_DISPATCH();                                                                                     \
    }
    VM_FAST_PAIRS(VM_PAIR_STEPS)

    // A constant K and the step after it, run as one; K is the constant's own
    // (the push's word or operand), the value x below it is on top.
#define VM_CONSTANT_IMM double(vm::Imm16(VM_WORD()))
#define VM_CONSTANT_K4 double(I32(VM_OPERAND()))
#define VM_CONSTANT_K8 D(VM_OPERAND())
#define VM_CONST_STEPS(C)                                                                                  \
    add_##C : if (KindAt(sp) != VALUE_REAL) goto call;                                                     \
    PutReal(sp, D(sp) + VM_CONSTANT_##C);                                                                  \
    pc = nexts[index + 1];                                                                                 \
    index += 2;                                                                                            \
    VM_DISPATCH();                                                                                         \
    sub_##C : if (KindAt(sp) != VALUE_REAL) goto call;                                                     \
    PutReal(sp, D(sp) - VM_CONSTANT_##C);                                                                  \
    pc = nexts[index + 1];                                                                                 \
    index += 2;                                                                                            \
    VM_DISPATCH();                                                                                         \
    VM_CONST_KIND_STEPS(C, 1)                                                                              \
    VM_CONST_KIND_STEPS(C, 2)                                                                              \
    VM_CONST_KIND_STEPS(C, 3)                                                                              \
    VM_CONST_KIND_STEPS(C, 4)                                                                              \
    VM_CONST_KIND_STEPS(C, 5)                                                                              \
    VM_CONST_KIND_STEPS(C, 6)
#define VM_CONST_KIND_STEPS(C, K) VM_CONST_BRANCH_STEP(C, K, cmpBt, true) VM_CONST_BRANCH_STEP(C, K, cmpBf, false)
    // The branch is the third instruction; x is dropped either way.
#define VM_CONST_BRANCH_STEP(C, K, NAME, TAKEN)                                                            \
    NAME##_##C##_##K : {                                                                                   \
        if (KindAt(sp) != VALUE_REAL) goto call;                                                           \
        if (CompareReals<K>(D(sp), VM_CONSTANT_##C) == TAKEN) {                                            \
            const int64_t at = nexts[index + 1];                                                           \
            const int64_t target = at + 4 * int64_t(vm::BranchOffset(U32(code + at)));                    \
            sp += 16;                                                                                      \
            pc = target;                                                                                   \
            index = VMOffsetMapOf(nexts)[target >> 2];                                                      \
            VM_DISPATCH();                                                                                 \
        }                                                                                                  \
        sp += 16;                                                                                          \
        pc = nexts[index + 2];                                                                             \
        index += 3;                                                                                        \
        VM_DISPATCH();                                                                                     \
    }
    VM_FAST_CONSTANTS(VM_CONST_STEPS)

    // A local x read, then a constant K and its step (x stored back as x + K
    // or x - K by the pop after them; x compared with K and the branch),
    // run as one while x is a real. Otherwise the read goes to its handler
    // and the constant's step follows on its own. K is read from the
    // constant's instruction, the second.
#define VM_LOCAL_REAL_CELL()                                                                               \
    const uint64_t slot = LocalSlotOf(VM_OPERAND());                                                      \
    if (__builtin_expect(slot >= localCount, 0) && !TakeLocalSlots(ctx, &localSlots, &localCount, slot))  \
        goto call;                                                                                         \
    uint8_t* const cell = reinterpret_cast<uint8_t*>(&localSlots[slot]);                                   \
    if (KindAt(cell) != VALUE_REAL) goto call;                                                             \
    const int64_t kAt = nexts[index]
#define VM_LOCAL_CONSTANT_IMM double(vm::Imm16(U32(code + kAt)))
#define VM_LOCAL_CONSTANT_K4 double(I32(code + kAt + 4))
#define VM_LOCAL_CONSTANT_K8 D(code + kAt + 4)
#define VM_LOCAL_STEPS(C)                                                                                  \
    localAdd_##C : {                                                                                       \
        VM_LOCAL_REAL_CELL();                                                                              \
        PutReal(cell, D(cell) + VM_LOCAL_CONSTANT_##C);                        \
        pc = nexts[index + 3];                                                                             \
        index += 4;                                                                                        \
        VM_DISPATCH();                                                                                     \
    }                                                                                                      \
    localSub_##C : {                                                                                       \
        VM_LOCAL_REAL_CELL();                                                                              \
        PutReal(cell, D(cell) - VM_LOCAL_CONSTANT_##C);                        \
        pc = nexts[index + 3];                                                                             \
        index += 4;                                                                                        \
        VM_DISPATCH();                                                                                     \
    }                                                                                                      \
    VM_LOCAL_KIND_STEPS(C, 1)                                                                              \
    VM_LOCAL_KIND_STEPS(C, 2)                                                                              \
    VM_LOCAL_KIND_STEPS(C, 3)                                                                              \
    VM_LOCAL_KIND_STEPS(C, 4)                                                                              \
    VM_LOCAL_KIND_STEPS(C, 5)                                                                              \
    VM_LOCAL_KIND_STEPS(C, 6)
#define VM_LOCAL_KIND_STEPS(C, K) \
    VM_LOCAL_BRANCH_STEP(C, K, localCmpBt, true) VM_LOCAL_BRANCH_STEP(C, K, localCmpBf, false)
    // The branch is the fourth instruction.
#define VM_LOCAL_BRANCH_STEP(C, K, NAME, TAKEN)                                                            \
    NAME##_##C##_##K : {                                                                                   \
        VM_LOCAL_REAL_CELL();                                                                              \
        if (CompareReals<K>(D(cell), VM_LOCAL_CONSTANT_##C) == TAKEN) {                                    \
            const int64_t at = nexts[index + 2];                                                           \
            const int64_t target = at + 4 * int64_t(vm::BranchOffset(U32(code + at)));                    \
            pc = target;                                                                                   \
            index = VMOffsetMapOf(nexts)[target >> 2];                                                      \
            VM_DISPATCH();                                                                                 \
        }                                                                                                  \
        pc = nexts[index + 3];                                                                             \
        index += 4;                                                                                        \
        VM_DISPATCH();                                                                                     \
    }
    VM_FAST_CONSTANTS(VM_LOCAL_STEPS)

    // A loop's latch (AssignFastOps): the local's update by the int constant
    // of its second instruction (an immediate or an operand), then the test
    // of the local after it (NEXT, its bt back) or at the target of the b
    // after it (JUMP, its bf out), as the test's own step would run it on
    // the real just stored. The update falls back as its own step does; once
    // it is stored the test cannot fail.
#define VM_LATCH_TEST_AT_NEXT int64_t(index + 4)
#define VM_LATCH_TEST_AT_JUMP                                                                              \
    VMOffsetMapOf(nexts)[(nexts[index + 3] + 4 * int64_t(vm::BranchOffset(U32(code + nexts[index + 3])))) >> 2]
#define VM_LATCH_CONSTANT_IMM double(vm::Imm16(U32(code + cAt)))
#define VM_LATCH_CONSTANT_K4 double(I32(code + cAt + 4))
#define VM_LATCH_CONSTANT_K8 D(code + cAt + 4)
#define VM_LATCH_STEP(U, OPER, C, S, K, TAKEN)                                                             \
    latch_##U##_##C##_##S##_##K : {                                                                        \
        VM_LOCAL_REAL_CELL();                                                                              \
        const uint32_t kw = U32(code + kAt);                                                               \
        const double x = D(cell) OPER (vm::HasOperand(kw) ? double(I32(code + kAt + 4)) : double(vm::Imm16(kw))); \
        PutReal(cell, x);                                                                                  \
        const int64_t test = VM_LATCH_TEST_AT_##S;                                                         \
        const int64_t cAt = nexts[test];                                                                   \
        if (CompareReals<K>(x, VM_LATCH_CONSTANT_##C) == TAKEN) {                                          \
            const int64_t at = nexts[test + 2];                                                            \
            const int64_t target = at + 4 * int64_t(vm::BranchOffset(U32(code + at)));                    \
            pc = target;                                                                                   \
            index = VMOffsetMapOf(nexts)[target >> 2];                                                      \
            VM_DISPATCH();                                                                                 \
        }                                                                                                  \
        pc = nexts[test + 3];                                                                              \
        index = test + 4;                                                                                  \
        VM_DISPATCH();                                                                                     \
    }
#define VM_LATCH_KIND_STEPS(U, OPER, C, K) VM_LATCH_STEP(U, OPER, C, NEXT, K, true) VM_LATCH_STEP(U, OPER, C, JUMP, K, false)
#define VM_LATCH_CONSTANT_STEPS(U, OPER, C)                                                                \
    VM_LATCH_KIND_STEPS(U, OPER, C, 1) VM_LATCH_KIND_STEPS(U, OPER, C, 2) VM_LATCH_KIND_STEPS(U, OPER, C, 3) \
    VM_LATCH_KIND_STEPS(U, OPER, C, 4) VM_LATCH_KIND_STEPS(U, OPER, C, 5) VM_LATCH_KIND_STEPS(U, OPER, C, 6)
#define VM_LATCH_STEPS(U, OPER) \
    VM_LATCH_CONSTANT_STEPS(U, OPER, IMM) VM_LATCH_CONSTANT_STEPS(U, OPER, K4) VM_LATCH_CONSTANT_STEPS(U, OPER, K8)
    VM_LATCH_STEPS(ADD, +)
    VM_LATCH_STEPS(SUB, -)
#undef VM_LATCH_STEPS
#undef VM_LATCH_CONSTANT_STEPS
#undef VM_LATCH_KIND_STEPS
#undef VM_LATCH_STEP
#undef VM_LATCH_CONSTANT_IMM
#undef VM_LATCH_CONSTANT_K4
#undef VM_LATCH_CONSTANT_K8
#undef VM_LATCH_TEST_AT_NEXT
#undef VM_LATCH_TEST_AT_JUMP

    // A member of self read, a constant added or taken, and the result
    // popped into the same member (AssignFastOps): while the member's cell is
    // known without a map probe and holds a real, the four run as one, the
    // pop finding the cell the read found. Otherwise the read goes to its
    // handler and the constant's step follows on its own.
#define VM_SELF_STEP(C, NAME, OPER)                                                                        \
    NAME##_##C : {                                                                                         \
        RValue* const member = QuickCell(ctx->self, vm::RefId(U32(VM_OPERAND())));                         \
        if (!member || member->Kind() != VALUE_REAL) goto call;                                            \
        uint8_t* const cell = reinterpret_cast<uint8_t*>(member);                                          \
        const int64_t kAt = nexts[index];                                                                  \
        PutReal(cell, D(cell) OPER VM_LOCAL_CONSTANT_##C);                                                 \
        pc = nexts[index + 3];                                                                             \
        index += 4;                                                                                        \
        VM_DISPATCH();                                                                                     \
    }
#define VM_SELF_STEPS(C) VM_SELF_STEP(C, selfAdd, +) VM_SELF_STEP(C, selfSub, -)
    VM_FAST_CONSTANTS(VM_SELF_STEPS)
#undef VM_SELF_STEPS
#undef VM_SELF_STEP

    // An argument read and the step of the 4-byte int constant after it
    // (AssignFastOps): while the argument was passed and is a real, x + K or
    // x - K is pushed, or x compared with K and the branch taken, as the two
    // steps would. Otherwise the read runs as its own step, and the
    // constant's follows. Decoding made sure of the instructions' sizes: the
    // read is 8 bytes (argumentK) or 16 (the index and the element read), the
    // constant 8, the operation and the branch 4 each.
#define VM_ARG_REAL(S)                                                                                     \
    const uint32_t k_ = VM_ARG_INDEX_##S;                                                                  \
    if (k_ >= argCount) goto VM_ARG_PLAIN_##S;                                                             \
    const RValue* const a_ = &argArray[k_];                                                                \
    if (a_->Kind() != VALUE_REAL) goto VM_ARG_PLAIN_##S;                                                   \
    const double x = a_->val;                                                                              \
    const int64_t kAt = pc + 8 * VM_ARG_WIDTH_##S;                                                         \
    const double k = double(I32(code + kAt + 4))
#define VM_ARG_INDEX_ARG0 0u
#define VM_ARG_INDEX_ARG1 1u
#define VM_ARG_INDEX_ARG2 2u
#define VM_ARG_INDEX_ARG3 3u
#define VM_ARG_INDEX_ELEMENT0 0u
#define VM_ARG_INDEX_ELEMENT1 1u
#define VM_ARG_INDEX_ELEMENT2 2u
#define VM_ARG_INDEX_ELEMENT3 3u
#define VM_ARG_PLAIN_ARG0 pushArg0
#define VM_ARG_PLAIN_ARG1 pushArg1
#define VM_ARG_PLAIN_ARG2 pushArg2
#define VM_ARG_PLAIN_ARG3 pushArg3
#define VM_ARG_PLAIN_ELEMENT0 pushK4Arg
#define VM_ARG_PLAIN_ELEMENT1 pushK4Arg
#define VM_ARG_PLAIN_ELEMENT2 pushK4Arg
#define VM_ARG_PLAIN_ELEMENT3 pushK4Arg
// The instructions of the read.
#define VM_ARG_WIDTH_ARG0 1
#define VM_ARG_WIDTH_ARG1 1
#define VM_ARG_WIDTH_ARG2 1
#define VM_ARG_WIDTH_ARG3 1
#define VM_ARG_WIDTH_ELEMENT0 2
#define VM_ARG_WIDTH_ELEMENT1 2
#define VM_ARG_WIDTH_ELEMENT2 2
#define VM_ARG_WIDTH_ELEMENT3 2
#define VM_ARG_CONSTANT_STEP(S, NAME, OPER)                                                                \
    NAME##_##S : {                                                                                         \
        VM_ARG_REAL(S);                                                                                    \
        Down16(sp);                                                                                        \
        PutReal(sp, x OPER k);                                                                             \
        pc = kAt + 12;                                                                                     \
        index += VM_ARG_WIDTH_##S + 2;                                                                     \
        VM_DISPATCH();                                                                                     \
    }
#define VM_ARG_BRANCH_STEP(S, K, NAME, TAKEN)                                                              \
    NAME##_##S##_##K : {                                                                                   \
        VM_ARG_REAL(S);                                                                                    \
        if (CompareReals<K>(x, k) == TAKEN) {                                                              \
            const int64_t at = kAt + 12;                                                                   \
            const int64_t target = at + 4 * int64_t(vm::BranchOffset(U32(code + at)));                    \
            pc = target;                                                                                   \
            index = VMOffsetMapOf(nexts)[target >> 2];                                                      \
            VM_DISPATCH();                                                                                 \
        }                                                                                                  \
        pc = kAt + 16;                                                                                     \
        index += VM_ARG_WIDTH_##S + 3;                                                                     \
        VM_DISPATCH();                                                                                     \
    }
#define VM_ARG_KIND_STEPS(S, K) VM_ARG_BRANCH_STEP(S, K, argCmpBt, true) VM_ARG_BRANCH_STEP(S, K, argCmpBf, false)
#define VM_ARG_STEPS(S)                                                                                    \
    VM_ARG_CONSTANT_STEP(S, argAdd, +)                                                                     \
    VM_ARG_CONSTANT_STEP(S, argSub, -)                                                                     \
    VM_ARG_KIND_STEPS(S, 1)                                                                                \
    VM_ARG_KIND_STEPS(S, 2)                                                                                \
    VM_ARG_KIND_STEPS(S, 3)                                                                                \
    VM_ARG_KIND_STEPS(S, 4)                                                                                \
    VM_ARG_KIND_STEPS(S, 5)                                                                                \
    VM_ARG_KIND_STEPS(S, 6)
    VM_FAST_ARG_SOURCES(VM_ARG_STEPS)
#undef VM_ARG_STEPS
#undef VM_ARG_KIND_STEPS
#undef VM_ARG_BRANCH_STEP
#undef VM_ARG_CONSTANT_STEP
#undef VM_ARG_REAL
#undef VM_ARG_INDEX_ARG0
#undef VM_ARG_INDEX_ARG1
#undef VM_ARG_INDEX_ARG2
#undef VM_ARG_INDEX_ARG3
#undef VM_ARG_INDEX_ELEMENT0
#undef VM_ARG_INDEX_ELEMENT1
#undef VM_ARG_INDEX_ELEMENT2
#undef VM_ARG_INDEX_ELEMENT3
#undef VM_ARG_PLAIN_ARG0
#undef VM_ARG_PLAIN_ARG1
#undef VM_ARG_PLAIN_ARG2
#undef VM_ARG_PLAIN_ARG3
#undef VM_ARG_PLAIN_ELEMENT0
#undef VM_ARG_PLAIN_ELEMENT1
#undef VM_ARG_PLAIN_ELEMENT2
#undef VM_ARG_PLAIN_ELEMENT3
#undef VM_ARG_WIDTH_ARG0
#undef VM_ARG_WIDTH_ARG1
#undef VM_ARG_WIDTH_ARG2
#undef VM_ARG_WIDTH_ARG3
#undef VM_ARG_WIDTH_ELEMENT0
#undef VM_ARG_WIDTH_ELEMENT1
#undef VM_ARG_WIDTH_ELEMENT2
#undef VM_ARG_WIDTH_ELEMENT3
#undef VM_LOCAL_STEPS
#undef VM_LOCAL_KIND_STEPS
#undef VM_LOCAL_BRANCH_STEP
#undef VM_LOCAL_REAL_CELL
#undef VM_LOCAL_CONSTANT_IMM
#undef VM_LOCAL_CONSTANT_K4
#undef VM_LOCAL_CONSTANT_K8
#undef VM_CONST_STEPS
#undef VM_CONST_KIND_STEPS
#undef VM_CONST_BRANCH_STEP
#undef VM_CONSTANT_IMM
#undef VM_CONSTANT_K4
#undef VM_CONSTANT_K8
#undef VM_PAIR_STEPS
#undef VM_KIND_STEPS
#undef VM_SET_BRANCH_STEP
#undef VM_DISPATCH
#undef VM_SYNC_TABLES
#undef VM_SYNC_FRAME_GLOBALS
#undef VM_FRAMES_MOVED
#undef VM_STEP_DONE
#undef VM_WORD
#undef VM_OPERAND
}

} // namespace

const void* const* VM_FastStepTargets()
{
    static const void* const* const targets = reinterpret_cast<const void* const*>(RunFast(nullptr, nullptr));
    return targets;
}

namespace {

// Inlined into ExecuteFast and ExecuteDebug, the entries of every run.
template <bool Debug>
__attribute__((always_inline)) inline void Execute(VMExecContext* ctx, RValue* result)
{
    const int32_t savedCount = VMArgumentCount;
    CurrentVMContext = ctx;
    ctx->storesPc = Debug ? 1 : 0;
    uint8_t* sp = ctx->frame;
    for (;;) {
        try {
            if constexpr (Debug) {
                sp = RunDebug(ctx, sp);
            } else {
                sp = RunFast(ctx, sp);
            }
            break;
        } catch (const BRQVLException& e) {
            if (g_VMHooks.throwValue && VM_HasActiveTry()) {
                const char* unit = nullptr;
                int32_t at = -1;
                if (VM_CatchStackPopped(ctx, &unit, &at)) {
                    // The report reads the frames first; then the run ends.
                    try {
                        RaiseError("Unable to resume the try record: code unit %s at offset %d has popped the stack "
                                   "it was hooked on",
                                   unit, at);
                    } catch (...) {
                        VM_ReleaseRun(ctx);
                        throw;
                    }
                    VM_ReleaseRun(ctx);
                    throw;
                }
                // The entries between the throw and the handler's stack are
                // abandoned: release them while the frames still say where they lie.
                VM_ReleaseThrownOver(ctx);
                const RValue thrown = e.ToValue();
                g_VMHooks.throwValue(&thrown);
                if (g_PendingResume.pending) {
                    if (uint8_t* const resumed = ApplyResume(ctx)) {
                        sp = resumed;
                        continue;
                    }
                }
                break;
            }
            // The throw leaves the run, which may be nested in code that goes
            // on (a catch further out, a native caller that keeps the game
            // running): nothing else releases what its stack holds.
            VM_ReleaseRun(ctx);
            throw;
        }
    }
    VMArgumentCount = savedCount;
    // With errors suppressed (a debugger's watch, which runs in the debug
    // loop as everything does while a debugger is attached), an error ends
    // the run where it stands: what lies on top of the stack then is no value.
    if constexpr (Debug) {
        if (g_ErrorsSuppressed && g_ErrorFlag) return;
    }
    if (result && sp + 16 <= ctx->frame) memcpy(result, sp, 16);
}

} // namespace
} // namespace vmexec

// ---------------------------------------------------------------- public entry points

void ExecuteFast(VMExecContext* context, RValue* result) { Execute<false>(context, result); }

void ExecuteDebug(VMExecContext* context, RValue* result, bool freeGivenLocals)
{
    Execute<true>(context, result);
    if (freeGivenLocals && context->localsGiven > 0 && context->locals) {
        FreeLocals(context->locals);
        context->locals = nullptr;
    }
}

namespace {
void RunCode(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result)
{
    VMExec(code, self, other, result, nullptr, VMArgumentCount, VMArgumentArray, nullptr);
}

bool CallForText(const RValue* callee, BRObjectBase* self, RValue* result)
{
    if (callee->Kind() != VALUE_OBJECT || !callee->pObj || callee->pObj->m_objectKind != OBJECT_KIND_FUNCTION) return false;
    RValue c = *callee;
    CallMethodValue(self, self, result, 0, &c, nullptr);
    return true;
}

bool ScriptRunning() { return CurrentVMContext != nullptr; }
} // namespace

void VM_Init()
{
    SetVMHandlerTable(&kHandlerTable);
    SetCodeRunner(RunCode);
    SetScriptRunningQuery(ScriptRunning);
    InstallValueConversions();
    g_ConversionHooks.callToString = CallForText;
}

namespace {
// The interpreter is in place before any code can run.
const bool s_vmInstalled = (VM_Init(), true);
} // namespace
