// Private to the interpreter units: the call of a built-in from byte code,
// inline so that the call handlers and the fast loop's built-in step share
// one body (the loop then calls the built-in with no handler in between).
#pragma once
#include <cstdint>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Code/Code_GCThread.h"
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

// Releases the arguments and puts the result where the deepest one was.
__attribute__((always_inline)) inline uint8_t* FinishNativeCall(uint8_t* sp, uint8_t* args, int32_t argc,
                                                                const RValue& result)
{
    for (int32_t i = 0; i < argc; ++i) {
        if (__builtin_expect(!FreeValueReleases(vmstack::U32(args + 16 * i + 12)), 1)) continue;
        RValue a = vmstack::V(args + 16 * i);
        FreeValue(&a);
    }
    uint8_t* out = argc > 0 ? sp + 16 * (argc - 1) : sp - 16;
    vmstack::Put(out, result);
    return out;
}

// What a built-in call changes for its duration, put back however it ends:
// a built-in that runs scripts runs built-ins of theirs, so the outer call's
// name and stack pointer come back, throw or not. The holder floor keeps the
// caller's holder from taking the write barriers of copies the built-in makes.
class BuiltinCallScope {
public:
    __attribute__((always_inline)) BuiltinCallScope(const char* name, uint8_t* sp, uint8_t* args, VMExecContext* ctx)
        : m_name(g_CurrentBuiltinName), m_callSp(g_VMBuiltinCallSp), m_floor(g_VMNativeFloor), m_ctx(ctx),
          m_holderFloor(g_GCHolders.floor)
    {
        g_CurrentBuiltinName = name;
        g_VMBuiltinCallSp = sp;
        // The aligned arguments may lie 4 bytes below sp.
        g_VMNativeFloor = VMNativeFloor{ctx, args};
        g_GCHolders.floor = g_GCHolders.count;
    }
    __attribute__((always_inline)) ~BuiltinCallScope()
    {
        g_GCHolders.floor = m_holderFloor;
        g_CurrentBuiltinName = m_name;
        g_VMBuiltinCallSp = m_callSp;
        CurrentVMContext = m_ctx;
        g_VMNativeFloor = m_floor;
        ResetScratchAreaIfUsed();
    }
    BuiltinCallScope(const BuiltinCallScope&) = delete;
    BuiltinCallScope& operator=(const BuiltinCallScope&) = delete;

private:
    const char* m_name;
    uint8_t* m_callSp;
    VMNativeFloor m_floor;
    VMExecContext* m_ctx;
    int32_t m_holderFloor;
};

// Calls a registered built-in (e names a live entry) on the argc values at sp
// and returns the stack pointer with its result pushed; sp itself while a
// resume is pending (the throw machinery then owns the stack).
__attribute__((always_inline)) inline uint8_t* CallBuiltinEntry(const BuiltinFunctionEntry& e, int32_t argc,
                                                                uint8_t* sp, VMExecContext* ctx)
{
    RValue result;
    SetUndefined(&result);
    uint8_t* const args = AlignedArguments(sp, argc);
    {
        BuiltinCallScope scope(e.name, sp, args, ctx);
        e.function(result, ctx->self, ctx->other, argc, reinterpret_cast<RValue*>(args));
    }
    if (__builtin_expect(g_PendingResume.pending, 0)) return sp;
    return FinishNativeCall(sp, args, argc, result);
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
