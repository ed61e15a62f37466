// Private to the interpreter units (VM_Exec, VM_Entry, VM_Call, VM_Variable, VM_Fuse):
// the inline helpers their hot paths share, the flags of code units, and the
// handlers and tables one unit defines for the others.
#pragma once
#include <algorithm>
#include <cstdint>

#include "Code/Code_Array.h"
#include "Code/Code_Main.h"
#include "Code/Code_NumberKernel.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"

class CScript;

namespace vmexec {

constexpr int32_t kArgumentsFlag = 0x1;
constexpr uint32_t kCodeKeepLocals = 0x2;
constexpr uint32_t kCodeNoLocals = 0x4;
// Cell of an "Arguments" object that holds its elements object.
constexpr int32_t kArgumentsElementsCell = 1;
// Enclosing-locals chains are short; a longer one is a damaged link.
constexpr int32_t kMaxScopeDepth = 100000;
// A call word counts its arguments in 16 bits; padding and bound arguments stay within that.
constexpr int32_t kMaxCallArguments = 0xFFFF;
constexpr uint32_t kCodeMethod = 0x80000000u;
// Set once the verifier has passed the unit.
constexpr uint32_t kCodeVerified = 0x40000000u;
constexpr int32_t kNoIndex = ARRAY_INDEX_NONE;

inline VMExecContext* Ctx(void* c) { return static_cast<VMExecContext*>(c); }
inline uint8_t* Top(const VMExecContext* c) { return c->stackBase + c->stackSize; }
inline int32_t MaxLocals(const CCode* code) { return std::max(g_VMMaxLocals, code->localsCount); }

// Moves pc to a new offset together with its instruction index.
inline void SetPc(VMExecContext* ctx, int32_t target)
{
    ctx->pc = target;
    ctx->index = target < ctx->codeSize ? ctx->offsetMap[target >> 2] : 0;
}

inline bool ValidTarget(const VMExecContext* ctx, int64_t target)
{
    if (target < 0 || target > ctx->codeSize || (target & 3) != 0) return false;
    return target == ctx->codeSize || ctx->offsetMap[target >> 2] >= 0;
}

// ValidTarget and SetPc at once, with one look-up of the instruction index;
// false (nothing moved) for a target ValidTarget refuses.
inline bool JumpTo(VMExecContext* ctx, int64_t target)
{
    if (target < 0 || target > ctx->codeSize || (target & 3) != 0) return false;
    int32_t index = 0;
    if (target < ctx->codeSize) {
        index = ctx->offsetMap[target >> 2];
        if (index < 0) return false;
    }
    ctx->pc = int32_t(target);
    ctx->index = index;
    return true;
}

// ---------------------------------------------------------------- VM_Fuse.cpp
// Gives frequent sequences of a decoded buffer their fused handlers and
// marks the table (FusedTableMark after the last entry).
void FuseSequences(VMBuffer* buffer);
// The entry past a table's last instruction once its sequences are fused.
void* FusedTableMark(uint32_t, void* sp, const uint8_t*, void*);
// A fused handler that the fast loop runs as inline steps instead: a set
// with the branch after it (Set: nothing after it, SetBt, SetBf), or a run of
// two to four plain instructions (constants, pushes, real arithmetic, pops,
// comparisons) whose first one then runs as it would unfused (Steps).
enum class PairFusion : uint8_t { None, Set, SetBt, SetBf, Steps };
PairFusion PairFusionOf(VMHandler h);
// Gives each instruction of a fused buffer its fast-loop step, by its operation byte
// (VM_FastOps.cpp); `plain` holds the handlers the buffer had before fusing.
void AssignFastOps(VMBuffer* buffer, const VMHandler* plain);
// Gives instruction i (not the last) the step AssignFastOps would have given
// it under its current handler, when that is a local's push, alone or joined
// with the constant comparison after it; else the handler's call. For a fused
// loop that hands its first instruction back to the comparison it fused.
void ReassignFastOp(VMHandler* handlers, const uint8_t* code, const int32_t* nextOffsets, int32_t i);
// The fast loop's steps by operation byte (VM_FastOps.h).
const void* const* VM_FastStepTargets();
// Decodes and fuses the running buffer and takes its tables (VM_Exec.cpp).
void DecodeBuffer(VMExecContext* ctx);

// Takes the running buffer's decoded tables.
inline void PrepareBuffer(VMExecContext* ctx)
{
    const VMBuffer* b = ctx->buffer;
    VMHandler* const handlers = b->handlers;
    if (__builtin_expect(!handlers || handlers[b->instructionCount] != FusedTableMark, 0)) {
        DecodeBuffer(ctx);
        return;
    }
    ctx->handlers = handlers;
    ctx->offsetMap = b->offsetMap;
    ctx->nextOffsets = b->nextOffsets;
    ctx->codeBytes = b->bytes;
    ctx->codeSize = b->size;
}

// The same after a call or a return from the buffer `previous`: staying in it
// (recursion, a return into the same code) finds the tables in place. They
// are compared too, as a debugger may have dropped the decode meanwhile.
inline void PrepareBufferAfter(VMExecContext* ctx, const VMBuffer* previous)
{
    const VMBuffer* b = ctx->buffer;
    if (__builtin_expect(b == previous && b->handlers == ctx->handlers && b->offsetMap == ctx->offsetMap, 1)) return;
    PrepareBuffer(ctx);
}

// Instruction index of a unit's start offset in the prepared buffer; -1 when
// no instruction starts there (the unit then runs nothing). The offset comes
// from the package: it is compared unsigned so that a huge one is refused too.
inline int32_t StartIndex(const VMExecContext* ctx, uint32_t start)
{
    if (int64_t(start) >= int64_t(ctx->codeSize) || (start & 3) != 0) return -1;
    return ctx->offsetMap[start >> 2];
}

// The cell of a slot: the fixed slot array first, else the member map, which
// is keyed by the variable id as everywhere else in the value layer.
inline RValue* FindCell(BRObjectBase* o, int32_t slot)
{
    return o->FindVarById(slot + kVariableSlotBase);
}
inline RValue* FindOrAllocCell(BRObjectBase* o, int32_t slot)
{
    return o->FindOrAllocVarById(slot + kVariableSlotBase);
}

// Kinds a fused store may write a real over: numbers, undefined and unset.
inline bool PlainNumberKind(uint32_t kindWord)
{
    constexpr uint32_t kBits =
        (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) | (1u << VALUE_BOOL) | (1u << VALUE_UNDEFINED);
    static_assert(VALUE_REAL < 32 && VALUE_INT32 < 32 && VALUE_INT64 < 32 && VALUE_BOOL < 32 && VALUE_UNDEFINED < 32);
    const uint32_t k = kindWord & KIND_MASK;
    return k < 32 ? ((kBits >> k) & 1) != 0 : k == VALUE_UNSET;
}

// The instance number of a reference with the instance in the word: an
// object index or, with the base bit, an instance id; below zero a scope.
inline int32_t WordInstance(uint32_t w, uint32_t bits)
{
    return vm::Imm16(w) + ((bits & vm::kRefInstanceBase) ? vm::kInstanceIdBase : 0);
}

// Operand sizes by type nibble as nibbles of one constant: a shift instead of a load.
constexpr uint64_t kOperandNibbles = 0x0000000044448448ull;  // type 0 in the lowest nibble
inline int32_t OperandBytes(uint32_t w)
{
    return vm::HasOperand(w) ? int32_t((kOperandNibbles >> (vm::Type1(w) * 4)) & 0xF) : 0;
}

// ---------------------------------------------------------------- VM_Exec.cpp
// The plain handler table, indexed by vm::HandlerIndex.
extern const VMHandler kHandlers[32];
void FreeLocals(BRObjectBase* locals);

// ---------------------------------------------------------------- VM_Entry.cpp
// VMExec on values the caller keeps: the run copies them in and releases its
// copies when it ends, however it ends.
void VMExecCopied(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                  RValue* const* args);

// ---------------------------------------------------------------- VM_Variable.cpp
void* DoPush(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoPushLocal(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoPushGlobal(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoPushBuiltin(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoPushImmediate(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoPop(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoPopLocalFast(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
// The built-in variable id of argument0, argument1..15 following it; -1 when
// the table has no such run. Set at decode time, so that handlers map those
// ids straight onto the argument array.
extern int32_t g_ArgumentBuiltinBase;
// Reads the ids of the argument built-ins for the pre-decoded forms below;
// called before a buffer's handlers are chosen.
void PrepareVariableForms();
// The handler of the pre-decoded form of a push of a constant operand, of a
// push or pop of a variable named in the word, or of popz.v (see
// VM_Variable.cpp), or null when the general one serves. The instruction lies wholly inside the code.
VMHandler VariableFormHandler(uint32_t w, const uint8_t* operand);
// Which of those forms a handler is, for the fast loop's inline steps (each
// runs the handler's first case only and leaves the rest to the handler).
enum class VariableForm : uint8_t {
    None,
    Constant4,
    Constant8,
    DropPlain,
    PushLocal,
    PushGlobal,
    PushSelf,
    PushOther,
    PopGlobal,
    PopSelf,
    PopOther,
    ArgumentBuiltin,         // builtin.argumentK
    ArgumentScope,           // the argument scope's argumentK
    ArgumentElementBuiltin,  // builtin.argument[index]
    ArgumentElementScope,
};
VariableForm VariableFormOf(VMHandler h);
// Whether that form reads an argument without index (argument0.. or the
// argument scope's argumentK); the number is then that of ArgumentNumber.
bool IsArgumentRead(uint32_t w, const uint8_t* operand);
inline uint32_t ArgumentNumber(uint32_t w, uint32_t bits, int32_t instanceBuiltinCount)
{
    const int32_t id = vm::RefId(bits);
    if (vm::Scope(vm::Imm16(w)) == vm::Scope::Builtin) {
        const uint32_t k = uint32_t(id - g_ArgumentBuiltinBase);
        return k < 16 ? k : UINT32_MAX;
    }
    return uint32_t(id - instanceBuiltinCount - 2);
}
// The instance an instance number names (objects, instance ids, all); null
// when there is none, which the next failing read reports.
BRObjectBase* FindInstance(int32_t target, VMExecContext* ctx);
// Failures that script-object mode throws as TypeError or ReferenceError
// objects; other games get the run-time error with the same text.
void ScopeError(VMExecContext* ctx, bool reference, const char* format, ...) __attribute__((format(printf, 3, 4)));
// In script-object mode slot 0 of a function's locals holds its "Arguments" object.
void StoreArgumentsObject(BRObjectBase* locals, BRObjectBase* argumentsObject);

// ---------------------------------------------------------------- VM_Call.cpp
void* DoCall(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoRet(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoExit(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoCallScriptDirect(uint32_t w, void* sp, const uint8_t* operand, void* ctx);
void* DoCallBuiltinDirect(uint32_t w, void* sp, const uint8_t* operand, void* ctx);

// ---------------------------------------------------------------- Code_NumberKernel.cpp
// The handler of a call.i whose built-in has a number kernel for its argument
// count, or null; it also readies NumberKernelAt for that id.
VMHandler NumberCallHandler(uint32_t w, const uint8_t* operand);
// Kernels by function id, filled as calls are decoded. Each slot keeps the
// body it was found for, so that a body replaced later is called in full.
struct NumberKernelSlot {
    BuiltinFunction function = nullptr;
    NumberKernel kernels[kMaxKernelArgs] = {};  // by argument count - 1
    NumberFunction1 f1 = nullptr;
    NumberFunction2 f2 = nullptr;
};
extern NumberKernelSlot* g_NumberKernelSlots;
extern uint32_t g_NumberKernelSlotCount;
// The slot of built-in id when its body is still the one it was filled for.
inline const NumberKernelSlot* NumberKernelSlotAt(uint32_t id)
{
    if (id >= g_NumberKernelSlotCount || id >= uint32_t(g_BuiltinFunctionCount)) return nullptr;
    const NumberKernelSlot& s = g_NumberKernelSlots[id];
    return s.function == g_BuiltinFunctions[id].function ? &s : nullptr;
}
inline NumberKernel NumberKernelAt(uint32_t id, int32_t argc)
{
    const NumberKernelSlot* s = NumberKernelSlotAt(id);
    return s && argc >= 1 && argc <= kMaxKernelArgs ? s->kernels[argc - 1] : nullptr;
}
// Frees the try records a frame still holds.
void FreeTryRecords(uint8_t* frame);
// Whether a unit's code may use a locals object (its scopes, its calls,
// the package's marks); units that cannot run without one (kCodeNoLocals).
bool CodeNeedsLocals(const CCode* code);

} // namespace vmexec
