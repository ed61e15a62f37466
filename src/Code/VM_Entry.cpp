// Entries from native code into the interpreter: runs of a unit for the
// runner and for built-ins (VMExec), repeated calls of one method (sort
// comparators, callbacks), event passes, and the value-stack pool they run on.
#include "Code/VM_Exec.h"
#include "Code/VM_CallInline.h"
#include "Code/VM_EventRun.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_ScriptMethod.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Scratch.h"
#include "Code/VM_Stack.h"
#include "Code/VM_Unwind.h"
#include "Code/VM_Verify.h"
#include "Code/VM_With.h"
#include "Platform/Bucket.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

using namespace vmstack;
using namespace vmexec;

namespace vmexec {
namespace {

using StackPool = CBucket<32768u, 1048576u, false>;
StackPool s_stackPool;
bool s_poolRegistered = false;

uint8_t* TakeStack()
{
    if (!s_poolRegistered) {
        MemoryManager::SetVMStackPool(&s_stackPool);
        s_poolRegistered = true;
    }
    return static_cast<uint8_t*>(s_stackPool.Alloc());
}

void ReleaseStack(uint8_t* base)
{
    if (!s_stackPool.FreeBlock(base)) MemoryManager::Free(base);
}

// The lowest quarter of this thread's native stack, which a run from native
// code may not start in: it stays free for one more level of built-in and
// run and for the unwinding of the error. A size of 1 at address 0 when the
// bounds are unknown lets every run start.
struct NativeStackGuard {
    uintptr_t low = 0;
    uintptr_t size = 0;  // 0 until found
};

__attribute__((noinline)) NativeStackGuard FindNativeStackGuard()
{
    NativeStackGuard guard{0, 1};
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return guard;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size >= 4) {
        guard = {reinterpret_cast<uintptr_t>(low), size / 4};
    }
    pthread_attr_destroy(&attr);
    return guard;
}

thread_local NativeStackGuard t_nativeStackGuard;

// Whether a run started here from native code (a built-in running a script,
// which may run the built-in again) would leave too little native stack:
// each such level takes native frames that the script value stack's limit
// does not count. Outside the thread's stack bounds (unknown ones) it is
// never short.
__attribute__((always_inline)) inline bool NativeStackShort()
{
    NativeStackGuard guard = t_nativeStackGuard;
    if (__builtin_expect(guard.size == 0, 0)) guard = t_nativeStackGuard = FindNativeStackGuard();
#if defined(__x86_64__)
    // The stack pointer itself: a sanitizer may put locals in frames of its own.
    uintptr_t at;
    asm("mov %%rsp, %0" : "=r"(at));
#else
    char probe;
    asm("" : : "r"(&probe));  // a real stack address, not one folded away
    const uintptr_t at = reinterpret_cast<uintptr_t>(&probe);
#endif
    return at - guard.low < guard.size;
}

constexpr char kNativeStackShortText[] =
    "Stack overflow - scripts run from built-ins are nested too deeply; check for infinite recursion";

} // namespace
} // namespace vmexec

bool g_VMDebuggerAttached = false;

namespace vmexec {
namespace {

// Where a run's arguments come from and where they go when it ends.
// An array lent by the caller: copied in, and copied back at the end, so
// that the caller releases what the script left there.
struct LentArguments {
    static constexpr bool kMayBorrowStack = false;
    RValue* values;
    bool Given() const { return values != nullptr; }
    void CopyIn(uint8_t* area, int32_t argc) const
    {
        if (argc > 0) memcpy(area, values, size_t(argc) * 16);
    }
    void Finish(uint8_t* area, int32_t argc, int32_t, bool copyBack) const
    {
        if (copyBack && argc > 0 && values) memcpy(values, area, size_t(argc) * 16);
    }
};

// Values the caller keeps: the run takes copies and releases what its
// argument entries hold at the end, however it ends.
struct CopiedArguments {
    // Method calls from native code (comparators, callbacks) are the frequent
    // nested runs: they go on below the calling built-in's arguments.
    static constexpr bool kMayBorrowStack = true;
    RValue* const* values;
    bool Given() const { return true; }
    __attribute__((always_inline)) void CopyIn(uint8_t* area, int32_t argc) const
    {
        // Plain numbers (a comparator's usual arguments) copy as they are;
        // the collector root is taken only for values that share a payload.
        uint32_t shared = 0;
        uint32_t owned = 0;
        for (int32_t i = 0; i < argc; ++i) {
            const RValue* v = values[i];
            Copy16(area + 16 * i, v);
            shared |= IsRefKind(v->kind) ? 1u : 0u;
            owned |= v->flags;
        }
        // The caller keeps what it owns: the run's release must not destroy it.
        if (__builtin_expect(owned & RVALUE_FLAG_OWNED, 0)) {
            for (int32_t i = 0; i < argc; ++i) {
                const uint32_t flags = values[i]->flags & ~RVALUE_FLAG_OWNED;
                memcpy(area + 16 * i + offsetof(RValue, flags), &flags, sizeof flags);
            }
        }
        if (!shared) return;
        CopyShared(area, argc);
    }
    // Values that share a payload take a count each, under a collector root.
    __attribute__((noinline)) void CopyShared(uint8_t* area, int32_t argc) const
    {
        PushGCRoot(nullptr);
        for (int32_t i = 0; i < argc; ++i) {
            RValue c = V(area + 16 * i);
            if (!IsRefKind(c.kind)) continue;
            CopyValue(&c, values[i]);
            Put(area + 16 * i, c);
        }
        PopGCRoots(1);
    }
    void Finish(uint8_t* area, int32_t, int32_t n, bool) const
    {
        for (int32_t i = 0; i < n; ++i) {
            uint8_t* p = area + 16 * i;
            if (FreeValueReleases(KindAt(p))) Release(p);
        }
    }
};

// A context lent its stack to the run above it owns none of it: the block is
// released by whoever took it.
inline bool BorrowedStack(const VMExecContext* ctx)
{
    return ctx->outer && ctx->outer->stackBase == ctx->stackBase;
}

// What a run replaces and gives back at its end, so that a run from native
// code leaves its caller as it found it.
struct SavedArguments {
    int32_t count;
    RValue* array;
    int64_t ownerToken;
    ScratchMark scratch;
};

// The outer context, the argument globals and the array owner a run
// replaced, given back at its usual end; a run nested in a built-in gives the
// caller back its owner, a run on its own leaves the owner its code set.
__attribute__((always_inline)) inline void GiveBackOuter(VMExecContext& ctx, const SavedArguments& saved)
{
    CurrentVMContext = ctx.outer;
    if (ctx.outer) ctx.outer->inner = nullptr;
    VMArgumentCount = saved.count;
    VMArgumentArray = saved.array;
    if (ctx.outer) ArrayOwnerToken = saved.ownerToken;
}

// What each run gives back when it ends, however it ends: the with blocks
// and try records it left, the argument area, the outer context and the
// argument globals and array owner it replaced.
template <class Arguments>
__attribute__((always_inline)) inline void LeaveRun(VMExecContext& ctx, const Arguments& args, int32_t argc,
                                                    int32_t n, const SavedArguments& saved, bool copyBack)
{
    if (__builtin_expect(g_VMWithOpenLists != 0, 0)) VM_WithDropFrames(&ctx, nullptr);
    // Frames a throw left behind, and the first frame, still hold their try records.
    uint8_t* const stackTop = ctx.stackBase + ctx.stackSize;
    for (uint8_t* f = ctx.frame; f;) {
        if (__builtin_expect(!IsFrameMarker(vmstack::U32(f)), 0)) CheckFrameMarker(f);
        if (FrameTryRecords(f)) FreeTryRecords(f);
        const int32_t previous = VM_FRAME_GET(f, previousFrame);
        f = previous >= 0 ? f + previous : nullptr;
    }
    CurrentVMContext = ctx.outer;
    if (ctx.outer) ctx.outer->inner = nullptr;
    // The argument area moved with a grown stack.
    args.Finish(stackTop - 16 - 16 * int64_t(n), argc, n, copyBack);
    VMArgumentCount = saved.count;
    VMArgumentArray = saved.array;
    // A run nested in a built-in gives the caller back its owner; a run on
    // its own leaves the owner its code set (the setowner instruction).
    if (ctx.outer) ArrayOwnerToken = saved.ownerToken;
}

// The end of a run, however it ends: what LeaveRun gives back, then the
// scratch hold, the stack it took and its locals.
template <class Arguments>
__attribute__((noinline)) void EndRun(VMExecContext& ctx, const Arguments& args, int32_t argc, int32_t n,
                                      SavedArguments saved, BRObjectBase* ownLocals, bool copyBack)
{
    LeaveRun(ctx, args, argc, n, saved, copyBack);
    ScratchRelease(saved.scratch);
    if (!BorrowedStack(&ctx)) ReleaseStack(ctx.stackBase);
    if (ownLocals) FreeLocals(ownLocals);
}

// The record below a run's arguments: no caller to return to.
constexpr VMCallFrame kFirstFrame = [] {
    VMCallFrame f{};
    f.marker = kVMFrameMarker;
    f.previousFrame = -1;
    return f;
}();

// Sets the first frame below argArea's n arguments and the context's run
// fields, and makes the context the current one.
__attribute__((always_inline)) inline void ArmFirstFrameFields(VMExecContext& ctx, CCode* code, BRObjectBase* self,
                                                               BRObjectBase* other, uint8_t* argArea, int32_t n)
{
    uint8_t* const frame = argArea - sizeof(VMCallFrame);
    StoreFrame(frame, kFirstFrame);
    VM_FRAME_SET(frame, argCount, n);
    ctx.inner = nullptr;
    ctx.pendingArgCount = 0;
    ctx.pendingArgDistance = 0;
    ctx.storesPc = 0;
    ctx.currentPc = 0;
    ctx.code = code;
    ctx.buffer = code->code;
    ctx.self = self;
    ctx.other = other;
    ctx.frame = frame;
    ctx.depthBase = 0;
    if (ctx.outer) ctx.outer->inner = &ctx;
    CurrentVMContext = &ctx;
}

// Arms a context whose stack, outer context and locals are set for a run of
// code from its first frame, below argArea's n arguments, and makes it the
// current one. previousBuffer: the buffer the context was last prepared on,
// whose decoded tables are then kept.
__attribute__((always_inline)) inline void ArmFirstFrame(VMExecContext& ctx, CCode* code, BRObjectBase* self,
                                                         BRObjectBase* other, uint8_t* argArea, int32_t n,
                                                         const VMBuffer* previousBuffer)
{
    ArmFirstFrameFields(ctx, code, self, other, argArea, n);
    // Room for the unit's own entries (deep expressions, long argument lists).
    while (ctx.frame - ctx.stackBase < int64_t(code->stackRoom) + 256) {
        if (!GrowVMStack(&ctx, ctx.frame)) break;
    }
    PrepareBufferAfter(&ctx, previousBuffer);
    const int32_t startIndex = StartIndex(&ctx, code->blockOffset);
    if (startIndex >= 0) {
        ctx.pc = int32_t(code->blockOffset);
        ctx.index = startIndex;
    } else {
        ctx.pc = ctx.codeSize;  // nothing to run at that offset
        ctx.index = 0;
    }
}

// Inlined into both entries, so that each is one function (profiles count
// runs of code by VMExec).
template <class Arguments>
__attribute__((always_inline)) inline void RunUnit(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals, int32_t argc,
             const Arguments& args, BRObjectBase* argumentsObject)
{
    if (!code || !code->code) return;
    // Byte code is outside input: a unit runs only once the verifier passed it.
    if (__builtin_expect(!(code->flags & kCodeVerified), 0) && !VM_CheckUnit(code)) return;
    if (g_VMTraceCalls) g_LogConsole.Output("script = %s\n", code->name ? code->name : "");
    if (argc < 0) argc = 0;
    const int32_t n = std::max(argc, code->argsCount);
    // Arguments past what one stack holds are refused rather than written outside it.
    const int64_t argBytes = int64_t(n) * 16 + 16;
    if (argBytes + int64_t(sizeof(VMCallFrame)) + 1024 > kVMStackSize) {
        RaiseError("VMExec :: too many arguments (%d)", n);
        return;
    }
    // A script run by a built-in goes on below the built-in's arguments when
    // there is room: its caller's stack is idle until the built-in returns.
    VMExecContext* const outer = CurrentVMContext;
    if (outer && __builtin_expect(NativeStackShort(), 0)) {
        RaiseError("%s", kNativeStackShortText);
        return;
    }
    uint8_t* base;
    int32_t size;
    const VMNativeFloor floor = g_VMNativeFloor;
    if (Arguments::kMayBorrowStack && outer && floor.context == outer && !g_VMDebuggerAttached && floor.sp > outer->stackBase &&
        floor.sp <= Top(outer) &&
        floor.sp - outer->stackBase >= argBytes + int64_t(sizeof(VMCallFrame)) + int64_t(code->stackRoom) + 1024) {
        base = outer->stackBase;
        size = int32_t((floor.sp - base) & ~int64_t(15));
    } else {
        base = TakeStack();
        if (!base) return;
        size = kVMStackSize;
    }
    uint8_t* top = base + size;
    uint8_t* argArea = top - argBytes;
    if (args.Given()) args.CopyIn(argArea, argc);
    for (int32_t i = (args.Given() ? argc : 0); i < n; ++i) PutUndefined(argArea + 16 * i);
    const SavedArguments saved{VMArgumentCount, VMArgumentArray, ArrayOwnerToken, ScratchHold()};
    VMArgumentCount = n;
    VMArgumentArray = reinterpret_cast<RValue*>(argArea);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));

    // Every run enters here (each event of each instance): the context is
    // filled field by field rather than cleared first.
    static_assert(sizeof(VMExecContext) == 144, "a new context field must be filled here or in ArmFirstFrame");
    VMExecContext ctx;
    ctx.locals = nullptr;
    ctx.localsGiven = 0;
    ctx.handlers = nullptr;
    ctx.offsetMap = nullptr;
    ctx.nextOffsets = nullptr;
    ctx.codeBytes = nullptr;
    ctx.codeSize = 0;
    ctx.stackBase = base;
    ctx.stackSize = size;
    ctx.outer = outer;
    ArmFirstFrame(ctx, code, self, other, argArea, n, nullptr);
    if (locals) {
        ctx.locals = locals;
        ctx.localsGiven = 1;
    } else if (code->flags & kCodeNoLocals) {
        ctx.localsGiven = 1;
    } else {
        ctx.locals = NewLocalsObject(MaxLocals(code));
        ctx.localsGiven = 0;
    }
    if (argumentsObject && ctx.locals) StoreArgumentsObject(ctx.locals, argumentsObject);
    // Code that may capture its locals leaves them to the collector.
    BRObjectBase* const ownLocals = ctx.localsGiven == 0 && !(code->flags & kCodeKeepLocals) ? ctx.locals : nullptr;

    try {
        if (g_VMDebuggerAttached) {
            ExecuteDebug(&ctx, result, false);
        } else {
            ExecuteFast(&ctx, result);
        }
    } catch (...) {
        EndRun(ctx, args, argc, n, saved, ownLocals, true);
        throw;
    }
    EndRun(ctx, args, argc, n, saved, ownLocals, !g_PendingResume.pending);
}

} // namespace

void VMExecCopied(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                  RValue* const* args)
{
    RunUnit(code, self, other, result, nullptr, argc, CopiedArguments{args}, nullptr);
}

} // namespace vmexec

bool VM_NativeStackShort() { return NativeStackShort(); }

void VMExec(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals, int32_t argc,
            RValue* args, BRObjectBase* argumentsObject)
{
    RunUnit(code, self, other, result, locals, argc, LentArguments{args}, argumentsObject);
}

// ---------------------------------------------------------------- repeated calls from native code

VMRepeatedCall::VMRepeatedCall(CCode* code, BRObjectBase* self, BRObjectBase* other, int32_t argc)
    : m_code(code), m_self(self), m_other(other), m_argc(argc < 0 ? 0 : argc)
{
}

VMRepeatedCall::~VMRepeatedCall()
{
    if (m_state == State::Open) Close();
}

// What RunUnit decides once per run: the checks of the unit, the stack, the
// scratch hold. False: each call runs on its own.
bool VMRepeatedCall::Open()
{
    m_state = State::Closed;
    CCode* const code = m_code;
    if (!code || !code->code || g_VMDebuggerAttached) return false;
    if (!(code->flags & kCodeVerified) && !VM_CheckUnit(code)) return false;
    m_count = std::max(m_argc, code->argsCount);
    m_pair = m_argc == 2 && m_count == 2;
    const int64_t argBytes = int64_t(m_count) * 16 + 16;
    if (argBytes + int64_t(sizeof(VMCallFrame)) + 1024 > kVMStackSize) return false;
    VMExecContext* const outer = CurrentVMContext;
    // The general path reports it.
    if (outer && NativeStackShort()) return false;
    const VMNativeFloor floor = g_VMNativeFloor;
    uint8_t* base;
    int32_t size;
    if (outer && floor.context == outer && floor.sp > outer->stackBase && floor.sp <= Top(outer) &&
        floor.sp - outer->stackBase >= argBytes + int64_t(sizeof(VMCallFrame)) + int64_t(code->stackRoom) + 1024) {
        base = outer->stackBase;
        size = int32_t((floor.sp - base) & ~int64_t(15));
    } else {
        base = TakeStack();
        if (!base) return false;
        size = kVMStackSize;
    }
    m_ctx = VMExecContext{};
    m_ctx.stackBase = base;
    m_ctx.stackSize = size;
    m_ctx.outer = outer;
    m_outerScratch = ScratchHold();
    m_state = State::Open;
    return true;
}

void VMRepeatedCall::Close()
{
    ScratchRelease(m_outerScratch);
    if (!BorrowedStack(&m_ctx)) ReleaseStack(m_ctx.stackBase);
    m_state = State::Closed;
}

namespace {
// Whether the entries hold only reals (kind 0), which leave nothing to release.
__attribute__((always_inline)) inline bool OnlyReals(const uint8_t* area, int32_t n)
{
    if (n == 2) return ((U32(area + 12) | U32(area + 28)) & KIND_MASK) == VALUE_REAL;
    uint32_t kinds = 0;
    for (int32_t i = 0; i < n; ++i) kinds |= U32(area + 16 * i + 12);
    return (kinds & KIND_MASK) == VALUE_REAL;
}

// A repeated run's first, and any after the buffer's tables were replaced:
// room on the stack for the unit, the unit's tables and where it starts in
// them. A grown stack only moves the first frame further from its base, so
// later runs have the room too.
void PrepareRepeatedStart(VMExecContext& ctx, const CCode* code, int32_t* startPc, int32_t* startIndex)
{
    while (ctx.frame - ctx.stackBase < int64_t(code->stackRoom) + 256) {
        if (!GrowVMStack(&ctx, ctx.frame)) break;
    }
    PrepareBuffer(&ctx);
    const int32_t index = StartIndex(&ctx, code->blockOffset);
    *startPc = index >= 0 ? int32_t(code->blockOffset) : ctx.codeSize;  // nothing to run at that offset
    *startIndex = index >= 0 ? index : 0;
}
} // namespace

// The first call, and any after the buffer's tables were replaced.
__attribute__((noinline)) void VMRepeatedCall::Prepare()
{
    PrepareRepeatedStart(m_ctx, m_code, &m_startPc, &m_startIndex);
}

void VMRepeatedCall::Call(RValue* result, RValue** args)
{
    if (__builtin_expect(m_state != State::Open, 0) && (m_state == State::Closed || !Open())) {
        CallResolvedScriptMethod(m_code, m_self, m_other, result, m_argc, args);
        return;
    }
    VMExecContext& ctx = m_ctx;
    // The built-in's own state is what the run started from; anything else
    // (a debugger attached meanwhile) takes the general path from now on.
    if (__builtin_expect(CurrentVMContext != ctx.outer || g_VMDebuggerAttached, 0)) {
        Close();
        CallResolvedScriptMethod(m_code, m_self, m_other, result, m_argc, args);
        return;
    }
    if (HoldsSomething(reinterpret_cast<const uint8_t*>(result))) FreeValue(result);
    SetUndefined(result);
    CCode* const code = m_code;
    if (g_VMTraceCalls) g_LogConsole.Output("script = %s\n", code->name ? code->name : "");
    const int32_t argc = m_argc;
    const int32_t n = m_count;
    // A stack grown by an earlier call is kept, its arguments at its top.
    uint8_t* const argArea = ctx.stackBase + ctx.stackSize - (int64_t(n) * 16 + 16);
    const CopiedArguments copied{args};
    // The usual pair of plain numbers (no payload, no owned bit) copies as it is.
    uint64_t lo0 = 0, hi0 = 0, lo1 = 0, hi1 = 0;
    const bool pair = m_pair;
    if (pair) {
        Load16(args[0], &lo0, &hi0);
        Load16(args[1], &lo1, &hi1);
    }
    constexpr uint64_t kPlainMask = (uint64_t(KIND_MASK) << 32) | RVALUE_FLAG_OWNED;
    static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12, "flags, then kind, above the payload");
    if (__builtin_expect(pair && ((hi0 | hi1) & kPlainMask) == 0, 1)) {
        memcpy(argArea, &lo0, 8);
        memcpy(argArea + 8, &hi0, 8);
        memcpy(argArea + 16, &lo1, 8);
        memcpy(argArea + 24, &hi1, 8);
    } else {
        copied.CopyIn(argArea, argc);
        for (int32_t i = argc; i < n; ++i) PutUndefined(argArea + 16 * i);
    }
    const SavedArguments saved{VMArgumentCount, VMArgumentArray, ArrayOwnerToken, g_ScratchFloor};
    VMArgumentCount = n;
    VMArgumentArray = reinterpret_cast<RValue*>(argArea);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(m_self));
    // What ArmFirstFrame arms, less what stays from the call before: the
    // stack's room and, while the buffer keeps its tables, where the unit starts.
    VMBuffer* const buffer = code->code;
    const bool prepared = ctx.buffer == buffer && buffer->handlers == ctx.handlers && buffer->offsetMap == ctx.offsetMap;
    ArmFirstFrameFields(ctx, code, m_self, m_other, argArea, n);
    if (__builtin_expect(!prepared, 0)) Prepare();
    ctx.pc = m_startPc;
    ctx.index = m_startIndex;
    ctx.locals = nullptr;
    ctx.localsGiven = 1;
    if (!(code->flags & kCodeNoLocals)) {
        ctx.locals = NewLocalsObject(MaxLocals(code));
        ctx.localsGiven = 0;
    }
    BRObjectBase* const ownLocals = ctx.localsGiven == 0 && !(code->flags & kCodeKeepLocals) ? ctx.locals : nullptr;
    try {
        ExecuteFast(&ctx, result);
    } catch (...) {
        LeaveRun(ctx, copied, argc, n, saved, true);
        Close();
        if (ownLocals) FreeLocals(ownLocals);
        throw;
    }
    // The usual end: the run returned from its first frame, which holds no
    // try record, and its argument entries hold numbers.
    if (__builtin_expect(g_VMWithOpenLists != 0, 0)) VM_WithDropFrames(&ctx, nullptr);
    // The argument area moved with a grown stack.
    uint8_t* const entries = ctx.stackBase + ctx.stackSize - (int64_t(n) * 16 + 16);
    if (__builtin_expect(ctx.frame == entries - sizeof(VMCallFrame) && !FrameTryRecords(ctx.frame) &&
                             OnlyReals(entries, n),
                         1)) {
        GiveBackOuter(ctx, saved);
    } else {
        LeaveRun(ctx, copied, argc, n, saved, true);
    }
    // Texts the run reserved go; the built-in's own stay.
    ScratchBackToHold();
    if (ownLocals) FreeLocals(ownLocals);
    if (__builtin_expect(g_PendingResume.pending, 0)) Close();
}

int32_t g_VMStackLimit = kVMStackLimit;

uint8_t* GrowVMStack(VMExecContext* ctx, uint8_t* sp)
{
    const int32_t oldSize = ctx->stackSize;
    if (oldSize >= g_VMStackLimit) {
        VMErrorShortStack(ctx, "Stack overflow - the script value stack reached its limit of %d MB; check for infinite "
                               "recursion",
                          g_VMStackLimit >> 20);
        return nullptr;
    }
    // Doubling copies each byte a bounded number of times, so deep recursion
    // costs linear time. The new room is left as it comes: nothing reads a
    // stack below its pointer.
    const int32_t newSize = int32_t(std::min<int64_t>(int64_t(oldSize) * 2, g_VMStackLimit));
    const int32_t added = newSize - oldSize;
    uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(newSize), "Files/Code/VM_Exec", __LINE__, false));
    memcpy(block + added, ctx->stackBase, size_t(oldSize));
    const ptrdiff_t delta = (block + added) - ctx->stackBase;
    if (!BorrowedStack(ctx)) ReleaseStack(ctx->stackBase);
    ctx->stackBase = block;
    ctx->stackSize = newSize;
    ctx->frame += delta;
    VMArgumentArray = FrameArgs(ctx->frame);
    return sp + delta;
}

VMStackPoolStats VMStackPool_Stats()
{
    int32_t blocks = 0;
    for (const uint8_t* c = static_cast<const uint8_t*>(s_stackPool.m_chunks); c; c = *reinterpret_cast<const uint8_t* const*>(c))
        ++blocks;
    return VMStackPoolStats{s_stackPool.m_freeCount, s_stackPool.m_usedCount, blocks};
}

// ---------------------------------------------------------------- event passes

VMEventRun::~VMEventRun()
{
    if (m_state == State::Open) Close();
}

bool VMEventRun::Open()
{
    m_state = State::Closed;
    // The general path reports a native stack too short.
    if (g_VMDebuggerAttached || (CurrentVMContext && NativeStackShort())) return false;
    uint8_t* const base = TakeStack();
    if (!base) return false;
    m_ctx = VMExecContext{};
    m_ctx.stackBase = base;
    m_ctx.stackSize = kVMStackSize;
    m_ctx.outer = CurrentVMContext;
    m_outerScratch = ScratchHold();
    m_state = State::Open;
    return true;
}

void VMEventRun::Close()
{
    ScratchRelease(m_outerScratch);
    ReleaseStack(m_ctx.stackBase);
    m_state = State::Closed;
}

// The entries a run's arguments take below its first frame: a unit with no
// arguments (as event code has) needs one; a count past what one stack holds
// is left to VMExec, which refuses it.
constexpr int32_t kEventRunMaxArgs = 64;

// The first run of a unit, and any after its buffer's tables were replaced
// (ArmFirstFrame's work after the fields).
__attribute__((noinline)) void VMEventRun::Prepare(CCode* code)
{
    PrepareRepeatedStart(m_ctx, code, &m_startPc, &m_startIndex);
    m_prepared = code;
}

void VMEventRun::Run(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals)
{
    VMExecContext& ctx = m_ctx;
    // The usual run of a pass, what RunGeneral does for it with what it
    // decides already decided: the unit prepared last (verified, its start
    // known), its buffer's tables as the last run left them, the pass's
    // caller still current, locals given, no argument entries, nothing
    // tracing or debugging.
    if (__builtin_expect(!(m_state == State::Open && code == m_prepared && locals && code->argsCount == 0 &&
                           CurrentVMContext == ctx.outer && !g_VMDebuggerAttached && !g_VMTraceCalls &&
                           ctx.buffer == code->code && ctx.buffer->handlers == ctx.handlers &&
                           ctx.buffer->offsetMap == ctx.offsetMap),
                         0)) {
        RunGeneral(code, self, other, result, locals);
        return;
    }
    uint8_t* const argArea = ctx.stackBase + ctx.stackSize - 16;
    const SavedArguments saved{VMArgumentCount, VMArgumentArray, ArrayOwnerToken, g_ScratchFloor};
    VMArgumentCount = 0;
    VMArgumentArray = reinterpret_cast<RValue*>(argArea);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
    ArmFirstFrameFields(ctx, code, self, other, argArea, 0);
    ctx.pc = m_startPc;
    ctx.index = m_startIndex;
    ctx.locals = locals;
    ctx.localsGiven = 1;
    const LentArguments none{nullptr};
    try {
        ExecuteFast(&ctx, result);
    } catch (...) {
        LeaveRun(ctx, none, 0, 0, saved, true);
        Close();
        throw;
    }
    if (__builtin_expect(g_VMWithOpenLists != 0, 0)) VM_WithDropFrames(&ctx, nullptr);
    uint8_t* const first = ctx.stackBase + ctx.stackSize - 16 - sizeof(VMCallFrame);
    if (__builtin_expect(ctx.frame == first && vmstack::U32(first) == kVMFrameMarker, 1)) {
        GiveBackOuter(ctx, saved);
    } else {
        LeaveRun(ctx, none, 0, 0, saved, true);
    }
    ScratchBackToHold();
    if (__builtin_expect(g_PendingResume.pending, 0)) Close();
}

__attribute__((noinline)) void VMEventRun::RunGeneral(CCode* code, BRObjectBase* self, BRObjectBase* other,
                                                      RValue* result, BRObjectBase* locals)
{
    if (__builtin_expect(m_state != State::Open, 0) && (m_state == State::Closed || !Open())) {
        VMExec(code, self, other, result, locals, 0, nullptr, nullptr);
        return;
    }
    VMExecContext& ctx = m_ctx;
    if (__builtin_expect(CurrentVMContext != ctx.outer || g_VMDebuggerAttached, 0)) {
        Close();
        VMExec(code, self, other, result, locals, 0, nullptr, nullptr);
        return;
    }
    // What RunUnit checks of a unit before it runs it; VMExec reports what it
    // refuses. The unit prepared last passed them already, and keeps them.
    if (__builtin_expect(code != m_prepared, 0) &&
        (!code || !code->code || !(code->flags & kCodeVerified) ||
         static_cast<uint32_t>(code->argsCount) > uint32_t(kEventRunMaxArgs))) {
        VMExec(code, self, other, result, locals, 0, nullptr, nullptr);
        return;
    }
    if (g_VMTraceCalls) g_LogConsole.Output("script = %s\n", code->name ? code->name : "");
    const int32_t n = code->argsCount;
    // A stack grown by an earlier run is kept, its arguments at its top.
    uint8_t* const argArea = ctx.stackBase + ctx.stackSize - (int64_t(n) * 16 + 16);
    for (int32_t i = 0; i < n; ++i) PutUndefined(argArea + 16 * i);
    const SavedArguments saved{VMArgumentCount, VMArgumentArray, ArrayOwnerToken, g_ScratchFloor};
    VMArgumentCount = n;
    VMArgumentArray = reinterpret_cast<RValue*>(argArea);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
    // The previous run of the same unit left the context on its prepared
    // buffer, where the unit starts where it did then.
    VMBuffer* const buffer = code->code;
    const bool prepared = code == m_prepared && ctx.buffer == buffer && buffer->handlers == ctx.handlers &&
                          buffer->offsetMap == ctx.offsetMap;
    ArmFirstFrameFields(ctx, code, self, other, argArea, n);
    if (__builtin_expect(!prepared, 0)) Prepare(code);
    ctx.pc = m_startPc;
    ctx.index = m_startIndex;
    ctx.locals = locals;
    ctx.localsGiven = 1;
    if (!locals && !(code->flags & kCodeNoLocals)) {
        ctx.locals = NewLocalsObject(MaxLocals(code));
        ctx.localsGiven = 0;
    }
    BRObjectBase* const ownLocals = ctx.localsGiven == 0 && !(code->flags & kCodeKeepLocals) ? ctx.locals : nullptr;
    const LentArguments none{nullptr};
    try {
        ExecuteFast(&ctx, result);
    } catch (...) {
        LeaveRun(ctx, none, 0, n, saved, true);
        Close();
        if (ownLocals) FreeLocals(ownLocals);
        throw;
    }
    // The usual end: the run returned from its first frame, which holds no
    // try record; the arguments are none of the run's to give back.
    if (__builtin_expect(g_VMWithOpenLists != 0, 0)) VM_WithDropFrames(&ctx, nullptr);
    uint8_t* const first = ctx.stackBase + ctx.stackSize - (int64_t(n) * 16 + 16) - sizeof(VMCallFrame);
    if (__builtin_expect(ctx.frame == first && vmstack::U32(first) == kVMFrameMarker, 1)) {
        GiveBackOuter(ctx, saved);
    } else {
        LeaveRun(ctx, none, 0, n, saved, true);
    }
    // Texts the run reserved go, as at the end of a run of its own.
    ScratchBackToHold();
    if (ownLocals) FreeLocals(ownLocals);
    if (__builtin_expect(g_PendingResume.pending, 0)) Close();
}

