// Calls and returns of the interpreter: the call handlers (built-ins,
// scripts, extensions, method values), the frame records they push and pop,
// and the calls of script values from native code.
#include "Code/VM_BuiltinCall.h"
#include "Code/VM_CallInline.h"
#include "Code/VM_FastOps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Code/VM_ScriptMethod.h"
#include "Code/VM_Stack.h"
#include "Code/VM_Verify.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

using namespace vmstack;
using vm::Scope;

namespace vmexec {
namespace {

// A call passing fewer arguments than its built-in takes. Bodies read the
// arguments their count promises without checking it, and byte code is
// outside input: past the passed ones they would read other stack entries as
// values. They read undefined there instead (and still see the count
// passed, as bodies with optional arguments test it).
uint8_t* CallBuiltinPadded(const BuiltinFunctionEntry& e, int32_t argc, uint8_t* sp, VMExecContext* ctx)
{
    constexpr int32_t kMostTaken = 32;
    RValue padded[kMostTaken];
    if (e.argc > kMostTaken) {
        RaiseError("%s argument %d missing", e.name, argc + 1);
        return sp;
    }
    memcpy(padded, sp, size_t(argc) * sizeof(RValue));
    for (int32_t i = argc; i < e.argc; ++i) SetUndefined(&padded[i]);
    RValue result;
    SetUndefined(&result);
    {
        BuiltinCallScope scope(e, sp, ctx);
        e.function(result, ctx->self, ctx->other, argc, padded);
    }
    if (__builtin_expect(g_PendingResume.pending, 0)) return sp;
    // What the body left in the arguments is what the stack releases.
    memcpy(sp, padded, size_t(argc) * sizeof(RValue));
    for (int32_t i = argc; i < e.argc; ++i) FreeAndUndefine(&padded[i]);
    return FinishNativeCall(sp, NativeResultSlot(sp, argc), result);
}

uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMExecContext* ctx)
{
    const BuiltinFunctionEntry* e = LiveBuiltin(uint32_t(id));
    if (!e) {
        VMError(ctx, "DoCall :: function id %d is not a built-in function", id);
        return sp;
    }
    if (__builtin_expect(argc < e->argc, 0)) return CallBuiltinPadded(*e, argc, sp, ctx);
    return CallBuiltinEntry(*e, argc, sp, ctx);
}

CScript* ScriptByIndex(int32_t index)
{
    return g_VMScriptHooks.data(index);
}

uint8_t* CallById(int32_t id, int32_t argc, uint8_t* sp, VMExecContext* ctx)
{
    if (id < kScriptFunctionBase) return CallBuiltin(id, argc, sp, ctx);
    if (id == kScriptFromArgumentId) {
        if (argc < 1) {
            VMError(ctx, "call to non-existent script\n");
            return sp;
        }
        RValue first = V(sp);
        int32_t scriptId = BRGetInt32(&first, 0);
        if (scriptId >= kScriptFunctionBase) scriptId -= kScriptFunctionBase;
        FreeValue(&first);
        return CallScript(ScriptByIndex(scriptId), argc - 1, sp + 16, ctx, nullptr, nullptr);
    }
    if (id <= kExtensionFunctionBase) return CallScript(ScriptByIndex(id - kScriptFunctionBase), argc, sp, ctx, nullptr, nullptr);
    if (!g_VMHooks.callExtension) {
        VMError(ctx, "DoCall :: extension function %d is not available", id - kExtensionFunctionBase);
        return sp;
    }
    RValue result;
    SetUndefined(&result);
    uint8_t* args = AlignedArguments(sp, argc);
    g_VMHooks.callExtension(id - kExtensionFunctionBase, argc, reinterpret_cast<RValue*>(args), &result);
    CurrentVMContext = ctx;
    return FinishNativeCall(args, NativeResultSlot(sp, argc), result);
}

} // namespace

uint8_t* CallBuiltinOutOfLine(const BuiltinFunctionEntry& e, int32_t argc, uint8_t* sp, VMExecContext* ctx)
{
    return CallBuiltinEntry(e, argc, sp, ctx);
}

void* DoCallBuiltinDirect(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    return CallBuiltin(I32(operand), vm::ArgCount(w), static_cast<uint8_t*>(sp), Ctx(ctxv));
}

namespace {

uint8_t* EnterCode(CScript* script, CCode* code, int32_t argc, uint8_t* args, VMExecContext* ctx, BRObjectBase* locals,
                   BRObjectBase* argumentsObject);
uint8_t* LeaveCode(VMExecContext* ctx);
uint8_t* LeaveCodeFully(VMExecContext* ctx);

} // namespace

ScriptCodeEntry g_ScriptCodeCache[256];
uint32_t g_ScriptTableGeneration = 1;

namespace {
// Whether an entry of the cache may have its plain word set.
bool s_plainMarked = false;
} // namespace

namespace {

// Whether code in the buffer may change self or other: with blocks and calls
// of values (which run a callee on another self). Every instruction the
// interpreter can decode is walked, so a shared buffer answers for all its units.
bool BufferMayChangeSelf(const VMBuffer* b)
{
    const uint32_t n = b->size > 0 ? uint32_t(b->size) : 0;
    for (uint32_t o = 0; o + 4 <= n; o += vm::InstructionSize(U32(b->bytes + o))) {
        const uint32_t w = U32(b->bytes + o);
        switch (vm::HandlerIndex(w)) {
        case vm::OpIndex(vm::OP_PUSHENV):
        case vm::OpIndex(vm::OP_POPENV): return true;
        case vm::OpIndex(vm::OP_CALL):  // call.i and callv share the index
            if (vm::Type1(w) != vm::T_INT) return true;
            break;
        default: break;
        }
    }
    return false;
}

// Whether a leaf's steps are a term, then term and add or sub after term
// (t0 t1 + t2 - ...): then its sum form (leafSum).
void NoteLeafSum(ScriptCodeEntry& e)
{
    const auto isTerm = [](uint8_t step) { return step >> 4 == LEAF_ARG || step >> 4 == LEAF_CONST; };
    if (!isTerm(e.leafSteps[0])) return;
    int terms = 1;
    e.leafTerms[0] = e.leafSteps[0];
    uint8_t taken = 0;
    int i = 1;
    for (; i + 1 < e.leafCount && isTerm(e.leafSteps[i]); i += 2) {
        const LeafOp op = LeafOp(e.leafSteps[i + 1] >> 4);
        if (op != LEAF_ADD && op != LEAF_SUB) return;
        if (op == LEAF_SUB) taken |= uint8_t(1u << terms);
        e.leafTerms[terms++] = e.leafSteps[i];
    }
    if (LeafOp(e.leafSteps[i] >> 4) != LEAF_DONE || terms > 8) return;
    e.leafTaken = taken;
    e.leafSum = uint8_t(terms);
    for (int j = 0; j < terms; ++j)
        if (e.leafTerms[j] != (LEAF_ARG << 4 | j)) return;
    if (taken == 0) e.leafArgRun = uint8_t(terms);
}

// Reads a leaf (LeafOp) from the fast loop's steps of a unit's code, from its
// start to its ret.v: argument and constant pushes and the +, -, * and /
// steps of reals, as the fast loop would run them (each pair step only where
// its plain case is the one the loop runs: classic arithmetic of values,
// ints or doubles). Anything else leaves the unit no leaf (leafCount 0).
void NoteLeaf(ScriptCodeEntry& e, const VMBuffer* buffer, int32_t start)
{
    e.leafCount = 0;
    e.leafArgs = 0;
    e.leafSum = 0;
    e.leafTaken = 0;
    e.leafArgRun = 0;
    const void* const* const steps = buffer->steps;
    const uint8_t* const code = buffer->bytes;
    const int32_t* const nexts = buffer->nextOffsets;
    const int32_t count = buffer->instructionCount;
    if (!steps || !code || !nexts) return;
    // What each entry of the leaf's stack holds: a value, or an int or a
    // double constant (pushed as itself, to be taken by a pair step).
    enum Held : uint8_t { HELD_VALUE, HELD_INT, HELD_DOUBLE };
    Held held[kLeafSteps];
    int depth = 0;
    int n = 0;
    int constants = 0;
    int args = 0;
    const auto put = [&](LeafOp op, int x) {
        if (n == kLeafSteps) return false;
        e.leafSteps[n++] = uint8_t(op << 4 | x);
        return true;
    };
    const auto argument = [&](int k) {
        if (k < 0 || k >= kLeafArguments || depth == kLeafSteps || !put(LEAF_ARG, k)) return false;
        args = std::max(args, k + 1);
        held[depth++] = HELD_VALUE;
        return true;
    };
    const auto constant = [&](double k, Held as) {
        if (constants == kLeafConstants || depth == kLeafSteps || !put(LEAF_CONST, constants)) return false;
        e.leafConstants[constants++] = k;
        held[depth++] = as;
        return true;
    };
    // A pair step on the top two entries: t1 the top's type, t2 the one below.
    const auto pair = [&](LeafOp op, Held top, Held below) {
        if (depth < 2 || held[depth - 1] != top || held[depth - 2] != below || !put(op, 0)) return false;
        held[--depth - 1] = HELD_VALUE;
        return true;
    };
    for (int32_t i = start; i < count;) {
        const uint8_t op = VMFastOpByte(steps, i);
        const int64_t at = i == 0 ? 0 : nexts[i - 1];
        const uint32_t w = U32(code + at);
        const uint8_t* const operand = code + at + 4;
        bool ok;
        int width = 1;
        if (op >= FOP_PUSH_ARG0 && op <= FOP_PUSH_ARG3) {
            ok = argument(op - FOP_PUSH_ARG0);
        } else if (op >= FOP_PUSH_ARG0_RET && op <= FOP_PUSH_ARG3_RET) {
            ok = argument(op - FOP_PUSH_ARG0_RET);
        } else if (op == FOP_ADD_VV_RET) {
            ok = pair(LEAF_ADD, HELD_VALUE, HELD_VALUE);
        } else if (op == FOP_PUSH_IMM_ARG || op == FOP_PUSH_K4_ARG) {
            ok = argument(op == FOP_PUSH_IMM_ARG ? vm::Imm16(w) : I32(operand));
            width = 2;
        } else if (op == FOP_PUSH_IMM_REAL || op == FOP_PUSH_K4_REAL) {
            ok = constant(op == FOP_PUSH_IMM_REAL ? double(vm::Imm16(w)) : double(I32(operand)), HELD_VALUE);
            width = 2;
        } else if (op == FOP_PUSH_IMM || (op == FOP_PUSH_K4 && vm::Type1(w) == vm::T_INT)) {
            ok = constant(op == FOP_PUSH_IMM ? double(vm::Imm16(w)) : double(I32(operand)), HELD_INT);
        } else if (op == FOP_PUSH_K8 && vm::Type1(w) == vm::T_DOUBLE) {
            ok = constant(D(operand), HELD_DOUBLE);
        } else if (op == FOP_CONV_DV) {
            ok = depth > 0 && held[depth - 1] == HELD_DOUBLE;
            if (ok) held[depth - 1] = HELD_VALUE;
        } else if ((op >= FOP_ADD_ARG0 && op <= FOP_ADD_ARG3) || (op >= FOP_SUB_ARG0 && op <= FOP_SUB_ARG3)) {
            const bool add = op <= FOP_ADD_ARG3;
            ok = argument(op - (add ? FOP_ADD_ARG0 : FOP_SUB_ARG0)) &&
                 pair(add ? LEAF_ADD : LEAF_SUB, HELD_VALUE, HELD_VALUE);
            width = 2;
        } else if (op >= FOP_ADD_IMM && op <= FOP_SUB_K8) {
            // A constant and the add or sub after it; rows IMM, K4, K8, add before sub.
            const int form = (op - FOP_ADD_IMM) / 2;
            const double k = form == 0 ? double(vm::Imm16(w)) : form == 1 ? double(I32(operand)) : D(operand);
            const Held as = form == 2 ? HELD_DOUBLE : HELD_INT;
            ok = constant(k, as) && pair((op - FOP_ADD_IMM) % 2 == 0 ? LEAF_ADD : LEAF_SUB, as, HELD_VALUE);
            width = 2;
        } else if (op >= FOP_ADD_VV && op < FOP_PAIRS_END && (op - FOP_ADD_VV) % (FOP_ADD_IV - FOP_ADD_VV) < 4) {
            // The pair rows VV, IV, VI, DV, VD (t1 then t2), each add, sub, mul, div first.
            static constexpr Held kTop[] = {HELD_VALUE, HELD_INT, HELD_VALUE, HELD_DOUBLE, HELD_VALUE};
            static constexpr Held kBelow[] = {HELD_VALUE, HELD_VALUE, HELD_INT, HELD_VALUE, HELD_DOUBLE};
            const int row = (op - FOP_ADD_VV) / (FOP_ADD_IV - FOP_ADD_VV);
            const int which = (op - FOP_ADD_VV) % (FOP_ADD_IV - FOP_ADD_VV);
            ok = pair(LeafOp(LEAF_ADD + which), kTop[row], kBelow[row]);
        } else if (op == FOP_RET_V) {
            if (depth == 1 && held[0] == HELD_VALUE && put(LEAF_DONE, 0)) {
                e.leafArgs = uint8_t(args);
                e.leafCount = uint8_t(n);
                NoteLeafSum(e);
            }
            return;
        } else {
            return;
        }
        if (!ok) return;
        i += width;
    }
}

// Fills the plain-call fields when the unit can take that call: verified, no
// locals object, not method code, no code that changes self or other, its
// buffer decoded and fused, a start offset where an instruction begins, and
// no tracing (VM_SetTraceCalls drops the marks when it turns on).
void NotePlainCall(ScriptCodeEntry& e)
{
    // A traced call goes the full way.
    if (g_VMTraceCalls) return;
    const CCode* code = e.code;
    VMBuffer* buffer = code->code;
    if ((code->flags & (kCodeVerified | kCodeNoLocals | kCodeMethod)) != (kCodeVerified | kCodeNoLocals) || !buffer)
        return;
    if (!buffer->handlers || buffer->handlers[buffer->instructionCount] != FusedTableMark) return;
    if (!buffer->bytes || BufferMayChangeSelf(buffer)) return;
    const uint32_t start = code->blockOffset;
    if (int64_t(start) >= int64_t(buffer->size) || (start & 3) != 0) return;
    const int32_t startIndex = buffer->offsetMap[start >> 2];
    if (startIndex < 0) return;
    const int64_t room = code->stackRoom + int64_t(sizeof(VMCallFrame));
    const int32_t argsCount = std::max(code->argsCount, 0);
    if (room > 0xFFFF || argsCount > 0xFFFF) return;
    e.startPc = int32_t(start);
    e.startIndex = startIndex;
    e.profileKey = ProfileKey(ProfileKind::Code, code->index);
    e.buffer = buffer;
    NoteLeaf(e, buffer, startIndex);
    e.room = uint16_t(room);
    e.plain = PlainWord(e.id, uint32_t(argsCount), e.leafCount != 0);
    s_plainMarked = true;
}

} // namespace

namespace {

// A script call by id, all the way: the cache filled, padding, room, the
// verifier, tracing, method code and locals.
__attribute__((noinline)) void* DoCallScriptDirectFully(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const int32_t argc = vm::ArgCount(w);
    uint8_t* args = static_cast<uint8_t*>(sp);
    const int32_t id = I32(operand);
    ScriptCodeEntry& e = g_ScriptCodeCache[uint32_t(id) & 255];
    if (__builtin_expect(e.id != id || e.generation != g_ScriptTableGeneration, 0)) {
        CScript* script = ScriptByIndex(id - kScriptFunctionBase);
        CCode* code = script ? g_VMScriptHooks.code(script) : nullptr;
        // A missing script or one without byte code takes the general path and its error.
        if (__builtin_expect(!code || !code->code, 0)) return CallScript(script, argc, args, ctx, nullptr, nullptr);
        e = ScriptCodeEntry{};
        e.id = id;
        e.generation = g_ScriptTableGeneration;
        e.script = script;
        e.code = code;
    }
    uint8_t* frame = EnterCode(e.script, e.code, argc, args, ctx, nullptr, nullptr);
    // Entering verified and decoded the unit: from now on it may take the plain call.
    if (uint32_t(e.plain >> 32) != uint32_t(e.id)) NotePlainCall(e);
    return frame;
}

} // namespace

// Threaded, the top entry in a register: each step costs a few instructions.
double RunLeaf(const ScriptCodeEntry& e, const uint8_t* args)
{
    static const void* const kSteps[] = {&&arg, &&constant, &&add, &&sub, &&mul, &&div, &&done};
    static_assert(LEAF_DONE == 6, "a label per step");
    double stack[kLeafSteps];
    // The entries below the top; the first push stores the unset top below
    // the stack's first entry, where nothing reads it.
    double* below = stack;
    double top = 0;
    const uint8_t* step = e.leafSteps;
    uint32_t x;
#define LEAF_NEXT()                 \
    do {                            \
        x = *step & 15u;            \
        goto* kSteps[*step++ >> 4]; \
    } while (0)
    LEAF_NEXT();
arg:
    *below++ = top;
    top = D(args + 16 * x);
    LEAF_NEXT();
constant:
    *below++ = top;
    top = e.leafConstants[x];
    LEAF_NEXT();
add:
    top = *--below + top;
    LEAF_NEXT();
sub:
    top = *--below - top;
    LEAF_NEXT();
mul:
    top = *--below * top;
    LEAF_NEXT();
div:
    top = *--below / top;
    LEAF_NEXT();
done:
    return top;
#undef LEAF_NEXT
}

// The common script call calls nothing, so it saves no registers; anything
// else is handed whole to the full path before the context is touched.
void* DoCallScriptDirect(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const ScriptCodeEntry* e;
    uint8_t* const frame =
        EnterPlainCall(ctx, I32(operand), vm::ArgCount(w), static_cast<uint8_t*>(sp), ctx->index,
                       VMArgumentCount, &e);
    if (__builtin_expect(!frame, 0)) return DoCallScriptDirectFully(w, sp, operand, ctxv);
    TakePlainCallTables(ctx, e->buffer);
    ctx->pc = e->startPc;
    ctx->index = e->startIndex;
    return frame;
}

namespace {

// Marks the arguments of a call that grows the stack before its frame is
// made: a throw out of the growth leaves them to VM_ReleaseThrownOver. Not a
// scope guard: the mark must outlive the throw, so each return clears it.
void MarkPendingArguments(VMExecContext* ctx, const uint8_t* args, int32_t count)
{
    ctx->pendingArgCount = count;
    ctx->pendingArgDistance = int32_t(Top(ctx) - args);
}

BRObjectBase* ResolveSelf(const RValue& selfValue, VMExecContext* ctx)
{
    if (selfValue.Kind() == VALUE_OBJECT) return selfValue.pObj;
    if (selfValue.Kind() == VALUE_PTR) return static_cast<BRObjectBase*>(selfValue.ptr);
    if (g_VMHooks.primitiveSelf) {
        // Script-object mode: a method called on a string, number or bool runs
        // on its wrapper, except the -1 and -2 that compiled code passes for a
        // call without a receiver.
        const uint32_t k = selfValue.Kind();
        const bool number = k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
        if (k == VALUE_STRING || k == VALUE_BOOL) return g_VMHooks.primitiveSelf(&selfValue);
        if (number) {
            const double d = ValueToReal(&selfValue);
            if (d != -1.0 && d != -2.0) return g_VMHooks.primitiveSelf(&selfValue);
        }
    }
    const int32_t target = ValueToInt32(&selfValue);
    BRObjectBase* o = Scope(target) == Scope::Self    ? ctx->self
                      : Scope(target) == Scope::Other ? ctx->other
                                                      : FindInstance(target, ctx);
    if (!o) RaiseError("Unable to get object for index %d\n", target);
    return o;
}

// The id of a member name, looked up again only when the names change.
struct CachedName {
    const char* name;
    uint32_t generation = 0;
    int32_t id = -1;
    int32_t Id()
    {
        const uint32_t g = VariableNamesGeneration();
        if (g != generation) {
            generation = g;
            id = LookupVariableSlot(name);
        }
        return id;
    }
};
CachedName s_lengthName{"length"};
CachedName s_boundArgsName{"[[BoundArgs]]"};

// A member of a method object ("length", "[[BoundArgs]]").
const RValue* MethodMember(CScriptRef* method, CachedName& name)
{
    if (!method->m_vars && !method->m_slots) return nullptr;
    const int32_t id = name.Id();
    return id >= 0 ? method->FindVarById(id) : nullptr;
}

// Makes room for `extra` more values below the `count` arguments; a grown
// stack moves the call's stack pointer along with them. Null: the stack is
// at its limit (the error was raised and suppressed).
uint8_t* ReserveBelow(VMExecContext* ctx, uint8_t* args, int32_t count, int32_t extra, uint8_t** sp)
{
    const int64_t needed = 1024 + int64_t(sizeof(VMCallFrame)) + 16 * int64_t(extra);
    if (args - ctx->stackBase >= needed) return args;
    MarkPendingArguments(ctx, args, count);
    while (args - ctx->stackBase < needed) {
        uint8_t* moved = GrowVMStack(ctx, args);
        if (!moved) {
            ctx->pendingArgCount = 0;
            return nullptr;
        }
        *sp += moved - args;
        args = moved;
    }
    ctx->pendingArgCount = 0;
    return args;
}

// A bound method's bound arguments become the first arguments: they take the
// callee and self entries and the stack above them.
uint8_t* PrependBoundArguments(CScriptRef* method, VMExecContext* ctx, uint8_t* args, int32_t* count, uint8_t** sp)
{
    const RValue* bound = MethodMember(method, s_boundArgsName);
    if (!bound || bound->Kind() != VALUE_ARRAY || !bound->pArray) return args;
    RefDynamicArrayOfRValue* a = bound->pArray;
    const int32_t b = std::min(a->m_length, kMaxCallArguments - *count);
    if (b <= 0) return args;
    args = ReserveBelow(ctx, args, *count, b, sp);
    if (!args) return nullptr;
    uint8_t* first = args - 16 * b;
    for (int32_t i = 0; i < b; ++i) {
        RValue v;
        SetUndefined(&v);
        AssignValue(&v, &a->m_elements[i]);
        Put(first + 16 * i, v);
    }
    *count += b;
    return first;
}

// Missing arguments up to n read as undefined: the arguments move down and
// the undefined ones take the entries they left, so the topmost entry, where
// the result goes, stays where it was.
uint8_t* PadArguments(int32_t n, VMExecContext* ctx, uint8_t* args, int32_t* count, uint8_t** sp)
{
    if (n <= *count) return args;
    const int32_t extra = n - *count;
    args = ReserveBelow(ctx, args, *count, extra, sp);
    if (!args) return nullptr;
    uint8_t* moved = args - 16 * extra;
    memmove(moved, args, size_t(*count) * 16);
    for (int32_t k = *count; k < n; ++k) PutUndefined(moved + 16 * k);
    *count = n;
    return moved;
}

// Missing arguments up to the method's "length" read as undefined.
uint8_t* PadToLength(CScriptRef* method, VMExecContext* ctx, uint8_t* args, int32_t* count, uint8_t** sp)
{
    return PadArguments(MethodLength(method), ctx, args, count, sp);
}

BRObjectBase* MakeArgumentsFor(BRObjectBase* method, const uint8_t* args, int32_t count)
{
    // The stack packs values on 4-byte boundaries; the builder reads whole values.
    std::vector<RValue> values(static_cast<size_t>(count));
    if (count > 0) memcpy(values.data(), args, size_t(count) * 16);
    RValue out;
    SetUndefined(&out);
    g_VMHooks.makeArguments(&out, method, count, values.data());
    return out.Kind() == VALUE_OBJECT ? out.pObj : nullptr;
}

// A callv that fails releases the callee, self (unless already taken) and
// the arguments it was given.
void ReleaseCallOperands(uint8_t* sp, int32_t argc, bool withSelf)
{
    for (int32_t i = 0; i < argc + 2; ++i) {
        if (i == 1 && !withSelf) continue;
        uint8_t* p = sp + 16 * i;
        RValue v = V(p);
        FreeValue(&v);
        PutUndefined(p);
    }
}

uint8_t* CallValue(uint32_t w, uint8_t* sp, VMExecContext* ctx)
{
    const int32_t argc = vm::ArgCount(w);
    RValue callee = V(sp);
    RValue selfValue = V(sp + 16);
    uint8_t* args = sp + 32;
    const uint32_t kind = callee.Kind();
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t index = ValueToInt32(&callee);
        const bool builtin = index >= 0 && index < g_BuiltinFunctionCount;
        const bool script = index >= kScriptFunctionBase && g_VMScriptHooks.exists(index - kScriptFunctionBase);
        if (!builtin && !script) {
            ReleaseCallOperands(sp, argc, true);
            RaiseError("attempting to call invalid function with script index %d", index);
            return sp;
        }
        BRObjectBase* self = ResolveSelf(selfValue, ctx);
        FreeValue(&selfValue);
        if (builtin) {
            BRObjectBase* saved = ctx->self;
            ctx->self = self;
            uint8_t* out = CallBuiltin(index, argc, args, ctx);
            ctx->self = saved;
            if (argc == 0) {
                Put(sp + 16, V(out));
                return sp + 16;
            }
            return out;
        }
        uint8_t* frame = CallScript(ScriptByIndex(index - kScriptFunctionBase), argc, args, ctx, nullptr, nullptr);
        if (VM_InCall(ctx)) ctx->self = self;
        return frame;
    }
    if (kind == VALUE_OBJECT && callee.pObj && callee.pObj->m_objectKind == OBJECT_KIND_FUNCTION) {
        auto* method = static_cast<CScriptRef*>(callee.pObj);
        const bool boundSelf = method->m_boundSelf.Kind() == VALUE_OBJECT;
        BRObjectBase* self = boundSelf ? method->m_boundSelf.pObj : ResolveSelf(selfValue, ctx);
        FreeValue(&selfValue);
        int32_t count = argc;
        if (boundSelf && (method->m_script || method->m_callback))
            args = PrependBoundArguments(method, ctx, args, &count, &sp);
        if (!args) return sp;  // the stack is at its limit; the run ends
        if (method->m_script) {
            CCode* code = g_VMScriptHooks.code(method->m_script);
            args = PadToLength(method, ctx, args, &count, &sp);
            if (!args) return sp;
            BRObjectBase* locals = nullptr;
            if (code && !(code->flags & kCodeNoLocals)) {
                locals = NewLocalsObject(MaxLocals(code));
                if (method->m_capturedScope.Kind() == VALUE_OBJECT) locals->m_prototype = method->m_capturedScope.pObj;
            }
            GCHolderScope keepLocals(locals);
            BRObjectBase* argumentsObject = nullptr;
            if (code && (code->flags & kArgumentsFlag) && g_VMHooks.makeArguments)
                argumentsObject = MakeArgumentsFor(method, args, count);
            GCHolderScope keepArguments(argumentsObject);
            // A call that made its frame moved the context's frame down to it;
            // one that did not either left it or ended the run.
            const uint8_t* const before = ctx->frame;
            uint8_t* frame = CallScript(method->m_script, count, args, ctx, locals, argumentsObject);
            const bool entered = ctx->frame != before && VM_InCall(ctx);
            if (entered && ctx->locals == locals) {
                if (locals && !(code->flags & kCodeKeepLocals)) ctx->localsGiven = 0;
            } else if (locals) {
                // Not entered, or the code proved at its first run to need none.
                FreeLocals(locals);
            }
            if (entered) ctx->self = self;
            return frame;
        }
        if (method->m_callback) {
            // The body reads the arguments its built-in takes; it still sees
            // the count passed, as in a call by id.
            const int32_t passed = count;
            if (__builtin_expect(count < method->m_callbackTakes, 0)) {
                args = PadArguments(method->m_callbackTakes, ctx, args, &count, &sp);
                if (!args) return sp;
            }
            RValue result;
            SetUndefined(&result);
            uint8_t* a = AlignedArguments(args, count);
            // A throw out of the body (a library method's error) leaves the
            // arguments to VM_ReleaseThrownOver: a callv's operands are no
            // entries of the frame's unwind record.
            MarkPendingArguments(ctx, a, count);
            {
                GCHolderScope holder(nullptr);
                method->m_callback(result, self, ctx->other, passed, reinterpret_cast<RValue*>(a));
            }
            ctx->pendingArgCount = 0;
            CurrentVMContext = ctx;
            if (g_PendingResume.pending) return sp;
            for (int32_t i = 0; i < count; ++i) {
                RValue v = V(a + 16 * i);
                FreeValue(&v);
            }
            uint8_t* out = count > 0 ? args + 16 * (count - 1) : sp + 16;
            Put(out, result);
            return out;
        }
        ReleaseCallOperands(sp, argc, false);
        ScopeError(ctx, false, "Invalid callv target #1");
        return sp;
    }
    if (kind == VALUE_UNSET) {
        ReleaseCallOperands(sp, argc, true);
        ScopeError(ctx, true, "Invalid callv target");
        return sp;
    }
    if (g_VMBadRefsIgnore) {
        FreeValue(&callee);
        return sp + 16;
    }
    ReleaseCallOperands(sp, argc, true);
    ScopeError(ctx, false, "Invalid callv target #2");
    return sp;
}

} // namespace

void* DoCall(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t1 = vm::Type1(w);
    if (t1 == vm::T_INT) return CallById(I32(operand), vm::ArgCount(w), sp, ctx);
    if (t1 == vm::T_VAR) return CallValue(w, sp, ctx);
    VMError(ctx, "DoCall :: Execution Engine type error");
    return sp;
}


namespace {

// The return of the value on top, all the way: the caller's value is written
// after the frame went, so the entry is held across the call.
__attribute__((noinline)) void* DoRetFully(uint32_t w, void* spv, const uint8_t*, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t = vm::Type1(w);
    // The entry is held in registers while the frame goes; the frame record
    // lies above any entry, so reading 16 bytes never leaves the stack.
    const uint32_t size = t == vm::T_IMM ? 16 : kEntrySize[t];
    uint64_t lo;
    uint64_t hi;
    if (t == vm::T_IMM) {
        lo = 0;
        hi = uint64_t(VALUE_UNDEFINED) << 32;
    } else {
        Load16(sp, &lo, &hi);
    }
    uint8_t* out = LeaveCodeFully(ctx) - 16;
    switch (size) {
    case 16:
        memcpy(out, &lo, 8);
        memcpy(out + 8, &hi, 8);
        break;
    case 8: memcpy(out, &lo, 8); break;
    case 4: memcpy(out, &lo, 4); break;
    default: break;
    }
    return out;
}

} // namespace

// The plain return calls nothing, so it saves no registers; anything else is
// handed whole to DoRetFully before the frame is touched.
void* DoRet(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t = vm::Type1(w);
    if (!VM_InCall(ctx)) {
        if (t == vm::T_IMM) {
            sp -= 16;
            PutUndefined(sp);
        }
        ctx->pc = ctx->codeSize;
        return sp;
    }
    uint8_t* end;
    if (__builtin_expect(!TryLeaveCodePlain(ctx, end), 0)) return DoRetFully(w, spv, operand, ctxv);
    // Leaving the frame only rewrote the context, not the stack: the entry
    // below the frame record is still there to copy.
    uint8_t* out = end - 16;
    if (__builtin_expect(t == vm::T_VAR, 1)) {
        Copy16(out, sp);
        return out;
    }
    if (t == vm::T_IMM) {
        PutUndefined(out);
        return out;
    }
    switch (kEntrySize[t]) {
    case 16: {
        uint64_t lo;
        uint64_t hi;
        Load16(sp, &lo, &hi);
        memcpy(out, &lo, 8);
        memcpy(out + 8, &hi, 8);
        break;
    }
    case 8: memcpy(out, sp, 8); break;
    case 4: memcpy(out, sp, 4); break;
    default: break;
    }
    return out;
}


void* DoExit(uint32_t, void* spv, const uint8_t*, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    if (!VM_InCall(ctx)) {
        ctx->pc = ctx->codeSize;
        return spv;
    }
    uint8_t* out = LeaveCode(ctx) - 16;
    PutUndefined(out);
    return out;
}

namespace {

// The rarer parts of a call, kept out of the inlined path.
__attribute__((noinline)) void TraceCall(CScript* script, const CCode*)
{
    const char* name = g_VMScriptHooks.name(script);
    g_LogConsole.Output("script call = %s\n", name ? name : "");
}

// Makes room for the frame record and the missing arguments, then moves the
// arguments down over the room the missing ones take. Null: the stack is at
// its limit (the error was raised and suppressed).
__attribute__((noinline)) uint8_t* MakeCallRoom(VMExecContext* ctx, uint8_t* args, int32_t argc, int32_t n,
                                                 int32_t room)
{
    const int64_t needed = room + 16 * int64_t(n - argc) + int64_t(sizeof(VMCallFrame));
    if (args - ctx->stackBase < needed) {
        MarkPendingArguments(ctx, args, argc);
        do {
            args = GrowVMStack(ctx, args);
        } while (args && args - ctx->stackBase < needed);
        ctx->pendingArgCount = 0;
        if (!args) return nullptr;
    }
    if (n > argc) {
        uint8_t* moved = args - 16 * (n - argc);
        memmove(moved, args, size_t(argc) * 16);
        args = moved;
        for (int32_t k = argc; k < n; ++k) PutUndefined(args + 16 * k);
    }
    return args;
}

__attribute__((noinline)) void SetMethodPrototype(VMExecContext* ctx, CCode* code)
{
    ctx->self->m_prototype = code->GetMethodPrototype();
}

__attribute__((noinline)) void SetCalleeLocals(VMExecContext* ctx, CCode* code, BRObjectBase* locals,
                                               BRObjectBase* argumentsObject)
{
    if (locals) {
        ctx->locals = locals;
        ctx->localsGiven = 1;
        if (argumentsObject) StoreArgumentsObject(locals, argumentsObject);
    } else {
        ctx->locals = NewLocalsObject(MaxLocals(code));
        // Code that may capture its locals leaves them to the collector.
        ctx->localsGiven = (code->flags & kCodeKeepLocals) ? 1 : 0;
    }
}

// Pushes the frame record below the arguments and switches the context to a
// code unit that has byte code; returns the frame record.
__attribute__((always_inline)) inline uint8_t* EnterCode(CScript* script, CCode* code, int32_t argc, uint8_t* args,
                                                         VMExecContext* ctx, BRObjectBase* locals,
                                                         BRObjectBase* argumentsObject)
{
    if (__builtin_expect(g_VMTraceCalls, 0)) TraceCall(script, code);
    // Byte code is outside input: a unit runs only once the verifier passed it.
    if (__builtin_expect(!(code->flags & kCodeVerified), 0) && !VM_CheckUnit(code)) {
        ctx->pc = ctx->codeSize;
        VM_EndFrames(ctx);
        return args;
    }
    const int32_t n = std::max(argc, code->argsCount);
    // The common case: no padding, and room for the frame and then some.
    if (__builtin_expect(n > argc || args - ctx->stackBase < code->stackRoom + int64_t(sizeof(VMCallFrame)), 0)) {
        uint8_t* room = MakeCallRoom(ctx, args, argc, n, code->stackRoom);
        if (!room) return args;  // the run ends after this instruction
        args = room;
    }
    uint8_t* frame = args - sizeof(VMCallFrame);
    VMBuffer* const callerBuffer = ctx->buffer;
    VM_FRAME_SET(frame, marker, kVMFrameMarker);
    VM_FRAME_SET(frame, returnIndex, ctx->storesPc ? ~ctx->pc : ctx->index);
    VM_FRAME_SET(frame, argCount, VMArgumentCount);
    VM_FRAME_SET(frame, previousFrame, ctx->frame ? int32_t(ctx->frame - frame) : -1);
    VM_FRAME_SET(frame, localsGiven, ctx->localsGiven);
    VM_FRAME_SET(frame, self, ctx->self);
    VM_FRAME_SET(frame, other, ctx->other);
    VM_FRAME_SET(frame, code, ctx->code);
    VM_FRAME_SET(frame, buffer, callerBuffer);
    VM_FRAME_SET(frame, locals, ctx->locals);

    ctx->code = code;
    ctx->buffer = code->code;
    ctx->frame = frame;
    const uint32_t flags = code->flags;
    // The return restores the prototype whenever the callee is method code.
    if (__builtin_expect(flags & kCodeMethod, 0))
        VM_FRAME_SET(frame, savedPrototype, ctx->self ? ctx->self->m_prototype : nullptr);
    if (__builtin_expect((flags & kCodeMethod) && ctx->self, 0)) SetMethodPrototype(ctx, code);
    PrepareBufferAfter(ctx, callerBuffer);
    const int32_t startIndex = StartIndex(ctx, code->blockOffset);
    if (__builtin_expect(startIndex >= 0, 1)) {
        ctx->pc = int32_t(code->blockOffset);
        ctx->index = startIndex;
    } else {
        ctx->pc = ctx->codeSize;
    }
    VMArgumentCount = n;
    VMArgumentArray = reinterpret_cast<RValue*>(args);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    if (flags & kCodeNoLocals) {
        ctx->locals = nullptr;
        ctx->localsGiven = 1;
    } else {
        SetCalleeLocals(ctx, code, locals, argumentsObject);
    }
    // Popped by LeaveCodeFully: while the profiler runs no full frame takes
    // the plain return.
    Profile_Push(ProfileKind::Code, code->index);
    return frame;
}

__attribute__((noinline)) void ReleaseArgument(uint8_t* p)
{
    RValue v = V(p);
    FreeValue(&v);
    PutUndefined(p);
}



__attribute__((always_inline)) inline uint8_t* LeaveCode(VMExecContext* ctx)
{
    uint8_t* end;
    return __builtin_expect(TryLeaveCodePlain(ctx, end), 1) ? end : LeaveCodeFully(ctx);
}

// Returns to the caller frame; the address just past the callee's arguments.
__attribute__((noinline)) uint8_t* LeaveCodeFully(VMExecContext* ctx)
{
    uint8_t* f = ctx->frame;
    if (__builtin_expect(!IsFrameMarker(U32(f)), 0)) FatalInternalError("call frame record damaged");
    VMBuffer* const buffer = VM_FRAME_GET(f, buffer);
    if (__builtin_expect(!buffer, 0)) return f + sizeof(VMCallFrame);
    if (__builtin_expect((ctx->code->flags & kCodeMethod) && ctx->self, 0))
        ctx->self->m_prototype = VM_FRAME_GET(f, savedPrototype);
    uint8_t* calleeArgs = f + sizeof(VMCallFrame);
    const int32_t calleeCount = VMArgumentCount;
    // A plain call's callee runs on its caller's locals.
    const bool plain = !(U32(f) & 1u);
    // A full call pushed its node while the profiler ran, a plain one only
    // where its marker says so.
    if (!plain || (U32(f) & kVMFrameProfiledBit)) Profile_Pop();
    if (!plain && ctx->localsGiven == 0 && ctx->locals) FreeLocals(ctx->locals);
    const VMBuffer* const calleeBuffer = ctx->buffer;
    ctx->buffer = buffer;
    if (plain) {
        RestoreCaller<true, true>(ctx, f);
    } else {
        RestoreCaller(ctx, f);
    }
    PrepareBufferAfter(ctx, calleeBuffer);
    const int32_t returnIndex = VM_FRAME_GET(f, returnIndex);
    if (__builtin_expect(returnIndex > 0 && returnIndex <= ctx->buffer->instructionCount, 1)) {
        ctx->index = returnIndex;
        ctx->pc = ctx->nextOffsets[returnIndex - 1];
    } else {
        // The debug loop's frames hold the offset (its planted words may
        // have shifted the decoded indices).
        const int32_t returnPc = returnIndex < 0 ? ~returnIndex : ctx->codeSize;
        ctx->pc = returnPc;
        ctx->index = returnPc < ctx->codeSize ? ctx->offsetMap[returnPc >> 2] : 0;
    }
    if (__builtin_expect(FrameTryRecords(f) != nullptr, 0)) FreeTryRecords(f);
    for (int32_t i = 0; i < calleeCount; ++i) {
        uint8_t* p = calleeArgs + 16 * i;
        if (HoldsSomething(p)) ReleaseArgument(p);
    }
    VMArgumentArray = FrameArgs(ctx->frame);
    VMArgumentCount = VM_FRAME_GET(f, argCount);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    return calleeArgs + 16 * calleeCount;
}

} // namespace

void FreeTryRecords(uint8_t* frame)
{
    // Every record still linked belongs to this frame: nested try blocks left
    // by a return or a throw are freed with it.
    for (VMTryRecord* t = FrameTryRecords(frame); t;) {
        VMTryRecord* next = t->next;
        MemoryManager::Free(t);
        t = next;
    }
    VM_FRAME_SET(frame, tryRecords, static_cast<VMTryRecord*>(nullptr));
}

bool CodeNeedsLocals(const CCode* code)
{
    if (code->flags & (kArgumentsFlag | kCodeKeepLocals)) return true;
    const VMBuffer* b = code->code;
    if (!b || !b->bytes) return false;
    const uint32_t n = b->size > 0 ? uint32_t(b->size) : 0;
    // Every instruction the interpreter can decode in the buffer, walked as
    // the decoder walks it: a shared buffer answers for all its units at once.
    for (uint32_t o = 0; o + 4 <= n; o += vm::InstructionSize(U32(b->bytes + o))) {
        const uint32_t w = U32(b->bytes + o);
        switch (vm::HandlerIndex(w)) {
        case vm::OpIndex(vm::OP_PUSHLOC): return true;
        case vm::OpIndex(vm::OP_PUSH):
        case vm::OpIndex(vm::OP_PUSHGLB):
        case vm::OpIndex(vm::OP_PUSHBLTN):
        case vm::OpIndex(vm::OP_POP):
            switch (Scope(vm::Imm16(w))) {
            case Scope::Local:
            case Scope::LocalOrSelf:
            case Scope::Enclosing:
            case Scope::ArgumentN: return true;
            default: break;
            }
            break;
        case vm::OpIndex(vm::OP_CALL): {
            // A call of a value may reach anything; the script-object helpers
            // make functions that capture the caller's locals.
            if (vm::Type1(w) != vm::T_INT || !vm::HasOperand(w) || o + 8 > n) return true;
            const int32_t id = I32(b->bytes + o + 4);
            if (id >= 0 && id < g_BuiltinFunctionCount && g_BuiltinFunctions[id].name[0] == '@' &&
                g_BuiltinFunctions[id].name[1] == '@')
                return true;
            break;
        }
        default: break;
        }
    }
    return false;
}

} // namespace vmexec

using namespace vmexec;

// ---------------------------------------------------------------- public entry points

void VM_ScriptTableChanged()
{
    // Skips 0, the mark of an empty entry, when the count wraps.
    if (++g_ScriptTableGeneration == 0) g_ScriptTableGeneration = 1;
    // Loading changes the table once per script before anything has run.
    if (!s_plainMarked) return;
    for (ScriptCodeEntry& e : g_ScriptCodeCache) e.plain = 0;
    s_plainMarked = false;
}

void VM_SetTraceCalls(bool on)
{
    g_VMTraceCalls = on;
    VM_ScriptTableChanged();
}

int32_t MethodLength(BRObjectBase* function)
{
    const RValue* length = MethodMember(static_cast<CScriptRef*>(function), s_lengthName);
    if (!length || length->Kind() == VALUE_UNSET) return 0;
    return std::clamp(ValueToInt32(length), 0, kMaxCallArguments);
}

void CheckFrameMarker(const uint8_t* frame)
{
    if (!IsFrameMarker(U32(frame))) FatalInternalError("call frame record damaged");
}

void SetFrameTryRecords(uint8_t* frame, VMTryRecord* records)
{
    VM_FRAME_SET(frame, tryRecords, records);
    VM_FRAME_SET(frame, marker, VM_FRAME_GET(frame, marker) | kVMFrameTryBit);
}

uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx, BRObjectBase* locals,
                    BRObjectBase* argumentsObject)
{
    if (!script) {
        VMError(ctx, "call to non-existent script\n");
        return args;
    }
    CCode* code = g_VMScriptHooks.code(script);
    if (!code || !code->code) {
        // A script without code answers undefined in place of its arguments.
        for (int32_t i = 0; i < argc; ++i) {
            RValue v = V(args + 16 * i);
            FreeValue(&v);
        }
        args += 16 * int64_t(argc) - 16;
        PutUndefined(args);
        return args;
    }
    return EnterCode(script, code, argc, args, ctx, locals, argumentsObject);
}

uint8_t* PopCallFrame(VMExecContext* ctx) { return LeaveCodeFully(ctx); }

bool VM_HasActiveTry()
{
    for (VMExecContext* c = CurrentVMContext; c; c = c->outer) {
        const uint8_t* f = c->frame;
        int32_t depth = VM_FrameDepth(c);
        if (!f) continue;
        CheckFrameMarker(f);
        VMCallFrame fr = LoadFrame(f);
        while (depth > 0 && !FrameTryRecords(fr) && fr.previousFrame >= 0) {
            f += fr.previousFrame;
            CheckFrameMarker(f);
            fr = LoadFrame(f);
            --depth;
        }
        const VMTryRecord* t = FrameTryRecords(fr);
        if (t && (t->catchOffset != -1 || t->finallyOffset != -1)) return true;
    }
    return false;
}

void VMCallScriptIndex(int32_t scriptIndex, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                       RValue* args)
{
    CScript* script = ScriptByIndex(scriptIndex);
    CCode* code = script ? g_VMScriptHooks.code(script) : nullptr;
    if (!code) {
        RaiseError("attempting to call invalid function with script index %d", scriptIndex + kScriptFunctionBase);
        return;
    }
    VMExec(code, self, other, result, nullptr, argc, args, nullptr);
}

bool ResolveScriptMethod(const RValue* callee, BRObjectBase** self, CCode** code)
{
    if (callee->Kind() != VALUE_OBJECT || !callee->pObj || callee->pObj->m_objectKind != OBJECT_KIND_FUNCTION) return false;
    auto* method = static_cast<CScriptRef*>(callee->pObj);
    if (!method->m_script || method->m_callback || g_VMHooks.callScriptFunction) return false;
    CCode* const found = g_VMScriptHooks.code(method->m_script);
    if (!found) return false;
    if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.pObj) *self = method->m_boundSelf.pObj;
    *code = found;
    return true;
}

void CallResolvedScriptMethod(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                              RValue** args)
{
    if (HoldsSomething(reinterpret_cast<const uint8_t*>(result))) FreeValue(result);
    SetUndefined(result);
    VMExecCopied(code, self, other, result, argc, args);
}

void CallMethodValue(BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc, RValue* callee, RValue** args)
{
    const uint32_t kind = callee->Kind();
    if (HoldsSomething(reinterpret_cast<const uint8_t*>(result))) FreeValue(result);
    SetUndefined(result);
    // A script method (a comparator, a callback) takes its arguments straight
    // into its stack, without the intermediate copy the other callees read.
    if (kind == VALUE_OBJECT && callee->pObj && callee->pObj->m_objectKind == OBJECT_KIND_FUNCTION) {
        auto* method = static_cast<CScriptRef*>(callee->pObj);
        if (method->m_script && !method->m_callback && !g_VMHooks.callScriptFunction) {
            if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.pObj) self = method->m_boundSelf.pObj;
            CCode* code = g_VMScriptHooks.code(method->m_script);
            if (code) VMExecCopied(code, self, other, result, argc, args);
            return;
        }
    }
    // A built-in reads the arguments it takes whether or not they were passed:
    // the missing ones are undefined, as in a call by id.
    int32_t taken = argc;
    if (kind == VALUE_OBJECT && callee->pObj && callee->pObj->m_objectKind == OBJECT_KIND_FUNCTION)
        taken = std::max(argc, static_cast<CScriptRef*>(callee->pObj)->m_callbackTakes);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t index = ValueToInt32(callee);
        const bool builtin = index >= 0 && index < g_BuiltinFunctionCount && g_BuiltinFunctions[index].function;
        if (builtin) taken = std::max(argc, g_BuiltinFunctions[index].argc);
        if (!builtin && index >= kScriptFunctionBase && g_VMScriptHooks.exists(index - kScriptFunctionBase)) {
            CScript* script = ScriptByIndex(index - kScriptFunctionBase);
            CCode* code = script ? g_VMScriptHooks.code(script) : nullptr;
            if (!code) {
                RaiseError("attempting to call invalid function with script index %d", index);
                return;
            }
            VMExecCopied(code, self, other, result, argc, args);
            return;
        }
    }
    // Arguments travel as one contiguous copy.
    RValue small[8];
    RValue* copy = taken <= 8 ? small : static_cast<RValue*>(BR_ALLOC(sizeof(RValue) * size_t(taken)));
    for (int32_t i = argc; i < taken; ++i) SetUndefined(&copy[i]);
    struct Release {
        RValue* copy;
        RValue* small;
        int32_t n;
        ~Release()
        {
            for (int32_t i = 0; i < n; ++i)
                if (HoldsSomething(reinterpret_cast<const uint8_t*>(&copy[i]))) FreeValue(&copy[i]);
            if (copy != small) BR_FREE(copy);
        }
    } release{copy, small, taken};
    // Plain numbers (a comparator's usual arguments) copy as they are; the
    // collector root is taken only for values that share a payload.
    uint32_t shared = 0;
    for (int32_t i = 0; i < argc; ++i) {
        copy[i].kind = args[i]->kind;
        // The caller keeps what it owns: the copy's release must not destroy it.
        copy[i].flags = args[i]->flags & ~RVALUE_FLAG_OWNED;
        copy[i].v64 = args[i]->v64;
        shared |= IsRefKind(copy[i].kind) ? 1u : 0u;
    }
    if (shared) {
        PushGCRoot(nullptr);
        for (int32_t i = 0; i < argc; ++i) CopyValue(&copy[i], args[i]);
        PopGCRoots(1);
    }
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t index = ValueToInt32(callee);
        if (index >= 0 && index < g_BuiltinFunctionCount && g_BuiltinFunctions[index].function) {
            GCHolderScope holder(nullptr);
            // Argument errors and the not-built report name the built-in called here.
            struct RestoreName {
                const char* name;
                ~RestoreName() { g_CurrentBuiltinName = name; }
            } restoreName{g_CurrentBuiltinName};
            g_CurrentBuiltinName = g_BuiltinFunctions[index].name;
            ProfileScope timed(ProfileKind::Builtin, index);
            g_BuiltinFunctions[index].function(*result, self, other, argc, copy);
            return;
        }
        if (index >= kScriptFunctionBase && g_VMScriptHooks.exists(index - kScriptFunctionBase)) {
            VMCallScriptIndex(index - kScriptFunctionBase, self, other, result, argc, copy);
            return;
        }
        RaiseError("attempting to call invalid function with script index %d", index);
        return;
    }
    if (kind != VALUE_OBJECT || !callee->pObj || callee->pObj->m_objectKind != OBJECT_KIND_FUNCTION) {
        RaiseError("argument is not a method, unable to call");
        return;
    }
    auto* method = static_cast<CScriptRef*>(callee->pObj);
    if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.pObj) self = method->m_boundSelf.pObj;
    if (method->m_callback) {
        GCHolderScope holder(nullptr);
        method->m_callback(*result, self, other, argc, copy);
        return;
    }
    if (method->m_script && g_VMHooks.callScriptFunction) {
        g_VMHooks.callScriptFunction(self, other, result, method, argc, copy);
        return;
    }
    if (method->m_script) {
        CCode* code = g_VMScriptHooks.code(method->m_script);
        if (code) VMExec(code, self, other, result, nullptr, argc, copy, nullptr);
    }
}
