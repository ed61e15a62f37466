// Private to the interpreter units: the plain script call and return, shared
// by their handlers (VM_Call.cpp) and the fast loop's inline call and return
// steps (VM_Exec.cpp), so that both make and leave the same frame records.
#pragma once
#include <cstdint>

#include "Code/Code_Profile.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"

namespace vmexec {

// A callee whose code, from its start to its return, only works out one real
// from its arguments and constants with +, -, * and / (return argument0 +
// argument1 * 2): a leaf. Called with reals it cannot fail, and its call
// leaves nothing behind but the result and the array owner its return sets,
// so the fast loop's call steps work the result out in place, without a
// frame (TryLeafCall). Its steps in postfix order, each LeafOp << 4 and an
// argument index or a constant's slot, and LEAF_DONE after them.
enum LeafOp : uint8_t { LEAF_ARG, LEAF_CONST, LEAF_ADD, LEAF_SUB, LEAF_MUL, LEAF_DIV, LEAF_DONE };
constexpr int kLeafSteps = 12;
constexpr int kLeafConstants = 4;
constexpr int kLeafArguments = 16;

// What the hooks answered for a script id, valid while the table's
// generation stands: a call then skips the two indirect look-ups. Once the
// unit has run verified and decoded, the entry also holds what the plain call
// needs from it, worked out once: none of it changes after that.
struct alignas(64) ScriptCodeEntry {
    // The plain call's test in one word (PlainWord): the eight bytes of a
    // call.i of the unit with exactly the arguments it takes, its word then
    // its operand, the id (0: none; no script id is 0). A leaf's word has
    // kPlainLeafBit set, which no call's word has. A change of the table
    // clears it (VM_ScriptTableChanged), so no generation need be compared.
    uint64_t plain;
    int32_t id;
    uint32_t generation;  // 0: empty
    int32_t startPc;
    int32_t startIndex;
    uint32_t profileKey;  // the unit's profiler node key (ProfileKey)
    // A leaf's step count, LEAF_DONE's included (0: the unit is no leaf),
    // and one past the highest argument index its steps read.
    uint8_t leafCount;
    uint8_t leafArgs;
    // A leaf that adds or takes its terms one after another from the first
    // (argument0 + argument1 - 1): the count of its terms, which leafTerms
    // holds as their push steps, and bit j set where term j is taken away;
    // 0 for any other leaf.
    uint8_t leafSum;
    uint8_t leafTaken;
    // A sum whose terms are argument0, argument1 ... in order, all added
    // (argument0 + argument1 + argument2): its term count; 0 for any other.
    uint8_t leafArgRun;
    // The stack bytes the plain call needs below the arguments.
    uint16_t room;
    CScript* script;
    CCode* code;
    VMBuffer* buffer;
    uint8_t leafSteps[kLeafSteps];
    uint8_t leafTerms[kLeafSteps];
    double leafConstants[kLeafConstants];
};
static_assert(sizeof(ScriptCodeEntry) == 128, "two lines an entry");
static_assert(offsetof(ScriptCodeEntry, leafSteps) <= 64, "the plain call reads only the entry's first line");
// The plain word: the argument count in bits 0-15 and the rest of a call.i
// word above it, the id in bits 32-63 (a unit that takes more than 65,535
// arguments takes the full call). So a call whose eight bytes equal the word
// is a plain call of a unit that is no leaf, with all its arguments.
constexpr uint32_t kPlainCallWord = uint32_t(vm::OP_CALL) << 24 | uint32_t(vm::T_INT) << 16;
constexpr uint64_t kPlainLeafBit = uint64_t(1) << 23;
constexpr uint64_t PlainWord(int32_t id, uint32_t argsCount, bool leaf)
{
    return uint64_t(kPlainCallWord | argsCount) | uint64_t(uint32_t(id)) << 32 | (leaf ? kPlainLeafBit : 0);
}
static_assert((kPlainCallWord & kPlainLeafBit) == 0, "no call.i word has the leaf bit");
extern ScriptCodeEntry g_ScriptCodeCache[256];
extern uint32_t g_ScriptTableGeneration;

// The entry of a script id when a call of it may be made the plain way:
// cached as plain (never while tracing), all its arguments given, room on the
// stack; null when the call must go the full way.
__attribute__((always_inline)) inline const ScriptCodeEntry* PlainEntry(const VMExecContext* ctx, int32_t id,
                                                                        int32_t argc, const uint8_t* args)
{
    const ScriptCodeEntry& e = g_ScriptCodeCache[uint32_t(id) & 255];
    const uint64_t plain = e.plain;
    if (__builtin_expect(uint32_t(plain >> 32) != uint32_t(id) || uint32_t(argc) < uint32_t(plain & 0xFFFF) ||
                             args - ctx->stackBase < int64_t(e.room),
                         0))
        return nullptr;
    return &e;
}

// What the plain call takes from a callee's entry, read before the frame
// record is written: the compiler cannot tell the record's stores from the
// entry, and would read the entry again after them.
struct PlainCallee {
    CCode* code;
    VMBuffer* buffer;
    int32_t startPc;
    int32_t startIndex;
    uint32_t profileKey;
};
__attribute__((always_inline)) inline PlainCallee CalleeOf(const ScriptCodeEntry& e)
{
    return PlainCallee{e.code, e.buffer, e.startPc, e.startIndex, e.profileKey};
}

// The plain call of a script whose entry PlainEntry gave. It calls nothing
// (but the profiler's push while it runs). It pushes the frame record below
// the arguments and switches the context to the callee, as EnterCode does
// for such a unit; pc, index and the buffer's tables are left to the caller
// (TakePlainCallTables; the fast loop keeps pc and index in registers until
// it next calls a handler, and keeps the tables when the callee shares them).
// callerCount is VMArgumentCount, which the fast loop keeps in a register.
// The fast loop's call steps (`handler` false) send a call made while the
// profiler runs to the handler, and keep the running frame's arguments in
// registers: they leave the argument globals and the array owner to the
// loop, which writes them before anything else runs (VM_SYNC_FRAME_GLOBALS).
// With no call on their path they hold nothing across one, and keep every
// value in registers.
template <bool handler = true>
__attribute__((always_inline)) inline uint8_t* EnterPlainEntry(VMExecContext* ctx, const PlainCallee& callee,
                                                               int32_t argc, uint8_t* args, int32_t returnIndex,
                                                               int32_t callerCount)
{
    uint8_t* frame = args - sizeof(VMCallFrame);
    // Read before the record is written: its stores could alias the context.
    BRObjectBase* const self = ctx->self;
    CCode* const callerCode = ctx->code;
    VMBuffer* const callerBuffer = ctx->buffer;
    uint8_t* const callerFrame = ctx->frame;
    // A frame whose node the profiler pushed says so: only its return pops.
    const bool profiled = handler && Profile_Active();
    // The callee leaves self and other as they are (no with blocks, no calls
    // of values; the callees it calls restore them), so they are not kept.
    // It has no locals object and nothing that reads one (no local scopes,
    // no built-in that captures the scope): the context keeps the caller's
    // locals through it, and the record keeps none.
    VM_FRAME_SET(frame, marker, profiled ? kVMProfiledFrameMarker : kVMPlainFrameMarker);
    VM_FRAME_SET(frame, returnIndex, returnIndex);
    VM_FRAME_SET(frame, argCount, callerCount);
    // A running context always has its first frame at least.
    VM_FRAME_SET(frame, previousFrame, int32_t(callerFrame - frame));
    VM_FRAME_SET(frame, code, callerCode);
    VM_FRAME_SET(frame, buffer, callerBuffer);

    ctx->code = callee.code;
    ctx->frame = frame;
    if constexpr (handler) {
        VMArgumentCount = argc;
        VMArgumentArray = reinterpret_cast<RValue*>(args);
        ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
        // Every return of a profiled frame pops it: it always goes the full
        // way (LeaveCodeFully).
        if (__builtin_expect(profiled, 0)) Profile_PushKeyActive(callee.profileKey);
    }
    return frame;
}

// PlainEntry and EnterPlainEntry at once: null when the call must go the
// full way, with nothing changed.
__attribute__((always_inline)) inline uint8_t* EnterPlainCall(VMExecContext* ctx, int32_t id, int32_t argc,
                                                              uint8_t* args, int32_t returnIndex,
                                                              int32_t callerCount, const ScriptCodeEntry** entry)
{
    const ScriptCodeEntry* const e = PlainEntry(ctx, id, argc, args);
    if (!e) return nullptr;
    *entry = e;
    return EnterPlainEntry(ctx, CalleeOf(*e), argc, args, returnIndex, callerCount);
}

// A leaf's value from its arguments, which are reals (at least leafArgs of them).
double RunLeaf(const ScriptCodeEntry& e, const uint8_t* args);

// The kind words of a call's arguments ORed together. Up to three are read
// without a loop, after a test of their count (the fewer first; reading
// three and masking by the count cost a branch each).
__attribute__((always_inline)) inline uint32_t ArgKinds(const uint8_t* args, int32_t count)
{
    if (count == 1) return vmstack::U32(args + 12);
    if (count == 2) return vmstack::U32(args + 12) | vmstack::U32(args + 28);
    if (count == 3) return vmstack::U32(args + 12) | vmstack::U32(args + 28) | vmstack::U32(args + 44);
    uint32_t kinds = 0;
    for (int32_t i = 0; i < count; ++i) kinds |= vmstack::U32(args + 16 * i + 12);
    return kinds;
}

// The call of a leaf as the fast loop makes it: where the plain call would
// enter a leaf (e), its arguments all reals (argsReal: the caller knows they
// are) and the profiler idle (the caller has found it so: a profiled call
// counts its node, so the call steps hand it to the handler), the leaf's
// value takes the place a return leaves it in; the array owner a return
// sets (the caller's self, which a plain callee keeps) is left to the loop,
// as after its plain calls. The stack pointer after the call; null, with
// nothing changed, when the call is to be made.
__attribute__((always_inline)) inline uint8_t* TryLeafCall(const VMExecContext* ctx, const ScriptCodeEntry& e,
                                                           int32_t argc, uint8_t* args, bool argsReal)
{
    if (__builtin_expect(e.leafCount == 0, 1) || uint32_t(argc) < e.leafArgs) return nullptr;
    if (!argsReal && (ArgKinds(args, argc) & KIND_MASK) != VALUE_REAL) return nullptr;
    double value;
    if (const uint32_t run = e.leafArgRun) {
        // Added in the order the steps add them: the same sum, rounded alike.
        value = vmstack::D(args);
        for (uint32_t j = 1; j < run; ++j) value += vmstack::D(args + 16 * j);
    } else if (e.leafSum) {
        // The terms in the order the steps add them: the same sum, rounded alike.
        const auto term = [&](int j) {
            const uint32_t t = e.leafTerms[j];
            return t >> 4 == LEAF_ARG ? vmstack::D(args + 16 * (t & 15u)) : e.leafConstants[t & 15u];
        };
        value = term(0);
        for (int j = 1; j < e.leafSum; ++j) value = (e.leafTaken >> j) & 1 ? value - term(j) : value + term(j);
    } else {
        value = RunLeaf(e, args);
    }
    uint8_t* const result = args + 16 * int64_t(argc) - 16;
    vmstack::PutReal(result, value);
    return result;
}

// Whether the context's decoded tables are already those of a buffer (a
// recursive call or return, units that share their buffer, or buffers over
// the same bytes, which share their decoded tables). A handler table belongs
// to one decoding, made with its offset tables over the same bytes, so the
// handlers answer for all of them; the buffer is then taken as it is.
__attribute__((always_inline)) inline bool TakesTablesOf(VMExecContext* ctx, VMBuffer* buffer)
{
    if (buffer->handlers != ctx->handlers) return false;
    ctx->buffer = buffer;
    return true;
}

// The switch of the context to a decoded buffer.
__attribute__((always_inline)) inline void TakePlainCallTables(VMExecContext* ctx, VMBuffer* buffer)
{
    ctx->buffer = buffer;
    ctx->handlers = buffer->handlers;
    ctx->offsetMap = buffer->offsetMap;
    ctx->nextOffsets = buffer->nextOffsets;
    ctx->codeBytes = buffer->bytes;
    ctx->codeSize = buffer->size;
}

// The caller's state from its frame record.
// A frame with a caller buffer (any but the first of a run) always has a
// previous frame: `called` skips the test. A plain call's record keeps no
// self, other or locals (`plain`): its callee never changed them.
template <bool called = false, bool plain = false>
__attribute__((always_inline)) inline void RestoreCaller(VMExecContext* ctx, const uint8_t* f)
{
    if (!plain) {
        ctx->self = VM_FRAME_GET(f, self);
        ctx->other = VM_FRAME_GET(f, other);
        ctx->locals = VM_FRAME_GET(f, locals);
        ctx->localsGiven = VM_FRAME_GET(f, localsGiven);
    }
    ctx->code = VM_FRAME_GET(f, code);
    const int32_t previous = VM_FRAME_GET(f, previousFrame);
    ctx->frame = called || previous >= 0 ? const_cast<uint8_t*>(f) + previous : nullptr;
}

constexpr uint32_t kHoldingKinds = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR) | (1u << VALUE_OBJECT);

// String, array, pointer and struct values hold something to release.
inline bool HoldsSomething(const uint8_t* value)
{
    const uint32_t kind = vmstack::U32(value + 12) & KIND_MASK;
    return kind < 32 && ((kHoldingKinds >> kind) & 1);
}

// HoldsSomething as bit 0, without a branch: the plain return tests all its
// arguments with one. A kind of 32 or more may answer yes; that return then
// goes the full way, which tests exactly.
inline uint32_t HoldBit(const uint8_t* value)
{
    return kHoldingKinds >> (vmstack::U32(value + 12) & 31);
}

// HoldBit of every argument ORed together.
inline uint32_t HeldBits(const uint8_t* args, int32_t count)
{
    uint32_t held = 0;
    for (const uint8_t* p = args, *end = args + 16 * int64_t(count); p < end; p += 16) held |= HoldBit(p);
    return held;
}

// Whether any argument may hold something. Most arguments are reals (kind
// 0): their kind words ORed together answer for all of them at once.
inline bool MayHoldSomething(const uint8_t* args, int32_t count)
{
    uint32_t kinds = 0;
    const uint8_t* p = args;
    const uint8_t* const end = args + 16 * int64_t(count);
    // Two at a time: a call has a few arguments, and the loop's own steps
    // would cost more than the reads.
    for (; end - p >= 32; p += 32) kinds |= vmstack::U32(p + 12) | vmstack::U32(p + 28);
    if (p < end) kinds |= vmstack::U32(p + 12);
    return __builtin_expect((kinds & KIND_MASK) != VALUE_REAL, 0) && (HeldBits(args, count) & 1);
}

// MayHoldSomething for the arguments of a frame that has a caller.
__attribute__((always_inline)) inline bool CalleeArgsMayHold(const uint8_t* args, int32_t count)
{
    return __builtin_expect((ArgKinds(args, count) & KIND_MASK) != VALUE_REAL, 0) && (HeldBits(args, count) & 1);
}

// How the common return went.
enum class PlainReturn {
    Refused,      // it must go the full way; nothing changed
    SameTables,   // back in a unit whose decoded tables the context kept
    OtherTables,  // the context took the caller's buffer's tables
};

// The common return: nothing to free (no owned locals, try records or
// arguments that hold anything), no method prototype to restore. It calls
// nothing. On success `end` is the address just past the callee's arguments
// and `returnIndex` the caller's instruction index to go on at, which the
// fast loop keeps in a register; the context's pc and index are not written.
__attribute__((always_inline)) inline PlainReturn LeavePlain(VMExecContext* ctx, uint8_t*& end, int32_t& returnIndex)
{
    uint8_t* f = ctx->frame;
    const uint32_t marker = vmstack::U32(f);
    VMBuffer* const buffer = VM_FRAME_GET(f, buffer);
    uint8_t* const calleeArgs = f + sizeof(VMCallFrame);
    const int32_t calleeCount = VMArgumentCount;
    returnIndex = VM_FRAME_GET(f, returnIndex);
    if (__builtin_expect(MayHoldSomething(calleeArgs, calleeCount), 0)) return PlainReturn::Refused;
    // The plain call's callee has a caller buffer, a return index, no locals
    // object and no method prototype, and kept self and other; a frame of the
    // full call is tested for each. A frame with try records has neither
    // marker (kVMFrameTryBit), nor does one whose node the profiler pushed
    // (kVMFrameProfiledBit): the full return pops that.
    if (__builtin_expect(marker != kVMPlainFrameMarker, 0)) {
        // A full call's frame returns the full way while the profiler runs,
        // which closes its node.
        if (marker != kVMFrameMarker || !buffer || returnIndex <= 0 || (ctx->localsGiven == 0 && ctx->locals) ||
            ((ctx->code->flags & kCodeMethod) && ctx->self) || Profile_Active())
            return PlainReturn::Refused;
        ctx->self = VM_FRAME_GET(f, self);
        ctx->other = VM_FRAME_GET(f, other);
        ctx->locals = VM_FRAME_GET(f, locals);
        ctx->localsGiven = VM_FRAME_GET(f, localsGiven);
    }
    // Back into the callee's own buffer (recursion) the decoded tables stay;
    // another buffer must have been decoded already.
    PlainReturn how = PlainReturn::SameTables;
    if (!TakesTablesOf(ctx, buffer)) {
        VMHandler* const handlers = buffer->handlers;
        if (__builtin_expect(!handlers || handlers[buffer->instructionCount] != FusedTableMark, 0))
            return PlainReturn::Refused;
        TakePlainCallTables(ctx, buffer);
        how = PlainReturn::OtherTables;
    }
    RestoreCaller<true, true>(ctx, f);
    VMArgumentArray = FrameArgs(ctx->frame);
    VMArgumentCount = VM_FRAME_GET(f, argCount);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    end = calleeArgs + 16 * int64_t(calleeCount);
    return how;
}

// LeavePlain for the handlers: the context's pc and index are set.
__attribute__((always_inline)) inline bool TryLeaveCodePlain(VMExecContext* ctx, uint8_t*& end)
{
    int32_t returnIndex;
    if (__builtin_expect(LeavePlain(ctx, end, returnIndex) == PlainReturn::Refused, 0)) return false;
    // The call ran as an instruction of this buffer, so it is not the first
    // (index 0) and its successor is at most the end.
    ctx->index = returnIndex;
    ctx->pc = ctx->nextOffsets[returnIndex - 1];
    return true;
}


} // namespace vmexec
