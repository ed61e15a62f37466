// Private to the interpreter units: the call of a built-in from byte code,
// inline so that the call handlers and the fast loop's built-in step share
// one body (the loop then calls the built-in with no handler in between).
#pragma once
#include <cstdint>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Profile.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Stack.h"

namespace vmexec {

// Built-ins read their arguments as RValue arrays: give them an aligned area.
inline uint8_t* AlignedArguments(uint8_t* args, int32_t argc)
{
    if (__builtin_expect((reinterpret_cast<uintptr_t>(args) & 7) == 0 || argc == 0, 1)) return args;
    uint8_t* moved = args - 4;
    memmove(moved, args, size_t(argc) * 16);
    return moved;
}

// Releases the argument at a after its call.
__attribute__((always_inline)) inline void ReleaseNativeArgument(uint8_t* a)
{
    const uint32_t kind = vmstack::U32(a + 12);
    if (__builtin_expect(!FreeValueReleases(kind), 1)) return;
    RValue v = vmstack::V(a);
    // An array, the usual held argument, is released here as FreeValue would.
    if ((kind & KIND_MASK) == VALUE_ARRAY) {
        if (v.pArray) {
            v.pArray->Release();
            v.pArray->SetOwnerIfUnset();
        }
        return;
    }
    FreeValue(&v);
}

// Releases the arguments (they end at out, or 4 bytes below it when they
// were moved down).
__attribute__((always_inline)) inline void ReleaseArguments(uint8_t* args, uint8_t* out)
{
    for (uint8_t* a = args; a <= out; a += 16) ReleaseNativeArgument(a);
}

// Releases the arguments and puts the result at out, where the deepest one was.
__attribute__((always_inline)) inline uint8_t* FinishNativeCall(uint8_t* args, uint8_t* out, const RValue& result)
{
    ReleaseArguments(args, out);
    vmstack::Put(out, result);
    return out;
}

// The slot a native call's result takes: where the deepest of its argc
// arguments at sp was, or a new one for a call without arguments.
inline uint8_t* NativeResultSlot(uint8_t* sp, int32_t argc) { return sp + 16 * argc - 16; }

// A loop that calls built-ins from its own steps sets the name and the
// native floor's stack pointer for each call, but what is the same for all
// its calls only once: the floor's context and the holder floor. It puts back
// the values it found only once, as it ends however it ends: nothing reads
// them between its calls, and each call's own nested runs put back what they
// change.
class BuiltinRunScope {
public:
    __attribute__((always_inline)) explicit BuiltinRunScope(VMExecContext* ctx)
        : m_name(g_CurrentBuiltinName), m_floor(g_VMNativeFloor), m_holderFloor(g_GCHolders.floor)
    {
        g_VMNativeFloor.context = ctx;
        g_GCHolders.floor = g_GCHolders.count;
    }
    __attribute__((always_inline)) ~BuiltinRunScope()
    {
        g_GCHolders.floor = m_holderFloor;
        g_CurrentBuiltinName = m_name;
        g_VMNativeFloor = m_floor;
    }
    BuiltinRunScope(const BuiltinRunScope&) = delete;
    BuiltinRunScope& operator=(const BuiltinRunScope&) = delete;

private:
    const char* m_name;
    VMNativeFloor m_floor;
    int32_t m_holderFloor;
};

// The rest of BuiltinCallScope, for each call of such a loop. While the
// profiler runs, the call is timed as the built-in's node.
class BuiltinCallInRunScope {
public:
    __attribute__((always_inline)) BuiltinCallInRunScope(const BuiltinFunctionEntry& e, uint8_t* sp,
                                                         VMExecContext* ctx)
        : m_ctx(ctx)
    {
        g_CurrentBuiltinName = e.name;
        g_VMNativeFloor.sp = sp;
        if (__builtin_expect(Profile_Active(), 0))
            m_profileParent = Profile_PushActive(ProfileKind::Builtin, int32_t(&e - g_BuiltinFunctions));
    }
    __attribute__((always_inline)) ~BuiltinCallInRunScope()
    {
        if (__builtin_expect(m_profileParent >= 0, 0) && Profile_Active()) Profile_PopToActive(m_profileParent);
        CurrentVMContext = m_ctx;
        ResetScratchAreaIfUsed();
    }
    BuiltinCallInRunScope(const BuiltinCallInRunScope&) = delete;
    BuiltinCallInRunScope& operator=(const BuiltinCallInRunScope&) = delete;

private:
    VMExecContext* m_ctx;
    int32_t m_profileParent = -1;
};

// What a built-in call changes for its duration, put back however it ends:
// a built-in that runs scripts runs built-ins of theirs, so the outer call's
// name and stack pointer come back, throw or not. The holder floor keeps the
// caller's holder from taking the write barriers of copies the built-in makes.
class BuiltinCallScope {
public:
    __attribute__((always_inline)) BuiltinCallScope(const BuiltinFunctionEntry& e, uint8_t* sp, VMExecContext* ctx)
        : m_run(ctx), m_call(e, sp, ctx)
    {
    }

private:
    // Declared first, so put back last.
    BuiltinRunScope m_run;
    BuiltinCallInRunScope m_call;
};

// Calls a registered built-in (e names a live entry) on the argc values at sp,
// inside a Scope, and returns the stack pointer with its result pushed, or
// onResume while a resume is pending (the throw machinery then owns the stack).
template <class Scope>
__attribute__((always_inline)) inline uint8_t* CallBuiltinIn(const BuiltinFunctionEntry& e, int32_t argc, uint8_t* sp,
                                                             VMExecContext* ctx, uint8_t* onResume)
{
    RValue result;
    SetUndefined(&result);
    uint8_t* const args = AlignedArguments(sp, argc);
    {
        Scope scope(e, sp, ctx);
        e.function(result, ctx->self, ctx->other, argc, reinterpret_cast<RValue*>(args));
    }
    if (__builtin_expect(g_PendingResume.pending, 0)) return onResume;
    return FinishNativeCall(args, NativeResultSlot(sp, argc), result);
}

// A plain call step's call: sp itself while a resume is pending.
__attribute__((always_inline)) inline uint8_t* CallBuiltinEntry(const BuiltinFunctionEntry& e, int32_t argc,
                                                                uint8_t* sp, VMExecContext* ctx)
{
    return CallBuiltinIn<BuiltinCallScope>(e, argc, sp, ctx, sp);
}

// CallBuiltinEntry kept out of line, for the fast loop: inlined there, the
// values the call keeps would take the registers the loop's dispatch needs.
__attribute__((noinline)) uint8_t* CallBuiltinOutOfLine(const BuiltinFunctionEntry& e, int32_t argc, uint8_t* sp,
                                                        VMExecContext* ctx);

// The live entry of a built-in id, or null (the call handler reports it).
inline const BuiltinFunctionEntry* LiveBuiltin(uint32_t id)
{
    if (__builtin_expect(id >= uint32_t(g_BuiltinFunctionCount), 0)) return nullptr;
    const BuiltinFunctionEntry* e = &g_BuiltinFunctions[id];
    return __builtin_expect(e->function != nullptr, 1) ? e : nullptr;
}

} // namespace vmexec
