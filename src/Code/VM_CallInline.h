// Private to the interpreter units: the plain script call and return, shared
// by their handlers (VM_Call.cpp) and the fast loop's inline call and return
// steps (VM_Exec.cpp), so that both make and leave the same frame records.
#pragma once
#include <cstdint>

#include "Code/VM_ExecInline.h"
#include "Code/VM_Stack.h"

namespace vmexec {

// What the hooks answered for a script id, valid while the table's
// generation stands: a call then skips the two indirect look-ups. Once the
// unit has run verified and decoded, the entry also holds what the plain call
// needs from it, worked out once: none of it changes after that.
struct alignas(64) ScriptCodeEntry {
    int32_t id;
    uint32_t generation;       // 0: empty
    uint32_t plainGeneration;  // the generation once the fields below hold; else 0
    int32_t argsCount;
    int64_t room;              // stack bytes the call needs below the arguments
    int32_t startPc;
    int32_t startIndex;
    CScript* script;
    CCode* code;
    VMBuffer* buffer;
};
extern ScriptCodeEntry g_ScriptCodeCache[256];
extern uint32_t g_ScriptTableGeneration;

// The plain call of a script id: cached as plain, all its arguments given,
// room on the stack, no tracing. It calls nothing; null when the call must
// go the full way, with nothing changed. It pushes the frame record below
// the arguments and switches the context to the callee, as EnterCode does
// for such a unit; pc, index and the buffer's tables other than the
// handlers are left to the caller (the fast loop keeps pc and index in
// registers until it next calls a handler).
__attribute__((always_inline)) inline uint8_t* EnterPlainCall(VMExecContext* ctx, int32_t id, int32_t argc,
                                                              uint8_t* args, int32_t returnIndex,
                                                              const ScriptCodeEntry** entry)
{
    const ScriptCodeEntry& e = g_ScriptCodeCache[uint32_t(id) & 255];
    if (__builtin_expect(e.id != id || e.plainGeneration != g_ScriptTableGeneration || g_VMTraceCalls ||
                             argc < e.argsCount || args - ctx->stackBase < e.room,
                         0))
        return nullptr;
    VMBuffer* const buffer = e.buffer;
    uint8_t* top = Top(ctx);
    uint8_t* frame = args - sizeof(VMCallFrame);
    VM_FRAME_SET(frame, marker, kVMPlainFrameMarker);
    VM_FRAME_SET(frame, returnIndex, returnIndex);
    VM_FRAME_SET(frame, argCount, ctx->argCount);
    // A running context always has its first frame at least.
    VM_FRAME_SET(frame, previousFrame, int32_t(top - ctx->frame));
    VM_FRAME_SET(frame, localsGiven, ctx->localsGiven);
    VM_FRAME_SET(frame, argDistance, int32_t(top - reinterpret_cast<uint8_t*>(ctx->args)));
    VM_FRAME_SET(frame, self, ctx->self);
    VM_FRAME_SET(frame, other, ctx->other);
    VM_FRAME_SET(frame, code, ctx->code);
    VM_FRAME_SET(frame, buffer, ctx->buffer);
    VM_FRAME_SET(frame, tryRecords, static_cast<VMTryRecord*>(nullptr));
    VM_FRAME_SET(frame, locals, ctx->locals);

    ctx->code = e.code;
    ctx->buffer = buffer;
    ctx->frame = frame;
    ctx->args = reinterpret_cast<RValue*>(args);
    ctx->argCount = argc;
    ctx->handlers = buffer->handlers;
    VMArgumentCount = argc;
    VMArgumentArray = ctx->args;
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    ctx->locals = nullptr;
    ctx->localsGiven = 1;
    ++ctx->depth;
    *entry = &e;
    return frame;
}

// The rest of the switch to the callee's buffer (its tables but the handlers).
__attribute__((always_inline)) inline void TakePlainCallTables(VMExecContext* ctx, const VMBuffer* buffer)
{
    ctx->offsetMap = buffer->offsetMap;
    ctx->nextOffsets = buffer->nextOffsets;
    ctx->codeBytes = buffer->bytes;
    ctx->codeSize = buffer->size;
}

// The caller's state from its frame record; returns the stack top.
// A frame with a caller buffer (any but the first of a run) always has a
// previous frame: `called` skips the test.
template <bool called = false>
__attribute__((always_inline)) inline uint8_t* RestoreCaller(VMExecContext* ctx, const uint8_t* f)
{
    ctx->self = VM_FRAME_GET(f, self);
    ctx->other = VM_FRAME_GET(f, other);
    ctx->code = VM_FRAME_GET(f, code);
    uint8_t* top = Top(ctx);
    const int32_t previous = VM_FRAME_GET(f, previousFrame);
    ctx->frame = called || previous >= 0 ? top - previous : nullptr;
    ctx->locals = VM_FRAME_GET(f, locals);
    ctx->localsGiven = VM_FRAME_GET(f, localsGiven);
    return top;
}

constexpr uint32_t kHoldingKinds = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR) | (1u << VALUE_OBJECT);

// String, array, pointer and struct values hold something to release.
inline bool HoldsSomething(const uint8_t* value)
{
    const uint32_t kind = U32(value + 12) & KIND_MASK;
    return kind < 32 && ((kHoldingKinds >> kind) & 1);
}

// HoldsSomething as bit 0, without a branch: the plain return tests all its
// arguments with one. A kind of 32 or more may answer yes; that return then
// goes the full way, which tests exactly.
inline uint32_t HoldBit(const uint8_t* value)
{
    return kHoldingKinds >> (U32(value + 12) & 31);
}

// HoldBit of every argument ORed together; the short counts of most calls
// are unrolled.
inline uint32_t HeldBits(const uint8_t* args, int32_t count)
{
    uint32_t held = 0;
    switch (count) {
    case 4: held |= HoldBit(args + 48); [[fallthrough]];
    case 3: held |= HoldBit(args + 32); [[fallthrough]];
    case 2: held |= HoldBit(args + 16); [[fallthrough]];
    case 1: held |= HoldBit(args); [[fallthrough]];
    case 0: return held;
    default:
        for (const uint8_t* p = args, *end = args + 16 * int64_t(count); p < end; p += 16) held |= HoldBit(p);
        return held;
    }
}

// The common return: nothing to free (no owned locals, try records or
// arguments that hold anything), no method prototype to restore. It calls
// nothing; false when the return must go the full way, with nothing changed.
// On success `end` is the address just past the callee's arguments.
__attribute__((always_inline)) inline bool TryLeaveCodePlain(VMExecContext* ctx, uint8_t*& end)
{
    uint8_t* f = ctx->frame;
    VMBuffer* const buffer = VM_FRAME_GET(f, buffer);
    uint8_t* const calleeArgs = reinterpret_cast<uint8_t*>(ctx->args);
    uint8_t* const argsEnd = calleeArgs + 16 * ctx->argCount;
    const uint32_t held = HeldBits(calleeArgs, ctx->argCount);
    const int32_t returnIndex = VM_FRAME_GET(f, returnIndex);
    const uint32_t marker = U32(f);
    bool plain;
    if (__builtin_expect(marker == kVMPlainFrameMarker, 1)) {
        // The plain call's callee has a caller buffer, a return index, no
        // locals object and no method prototype.
        plain = !VM_FRAME_GET(f, tryRecords) && !(held & 1);
    } else {
        plain = marker == kVMFrameMarker && buffer && returnIndex > 0 && !(ctx->localsGiven == 0 && ctx->locals) &&
                !VM_FRAME_GET(f, tryRecords) && !((ctx->code->flags & kCodeMethod) && ctx->self) && !(held & 1);
    }
    if (__builtin_expect(!plain, 0)) return false;
    // Back into the callee's own buffer (recursion) the decoded tables stay;
    // another buffer must have been decoded already.
    VMHandler* const handlers = buffer->handlers;
    const bool sameTables =
        buffer == ctx->buffer && handlers == ctx->handlers && buffer->offsetMap == ctx->offsetMap;
    if (!sameTables) {
        if (__builtin_expect(!handlers || handlers[buffer->instructionCount] != FusedTableMark, 0)) return false;
        ctx->handlers = handlers;
        ctx->offsetMap = buffer->offsetMap;
        ctx->nextOffsets = buffer->nextOffsets;
        ctx->codeBytes = buffer->bytes;
        ctx->codeSize = buffer->size;
        ctx->buffer = buffer;
    }
    --ctx->depth;
    uint8_t* top = RestoreCaller<true>(ctx, f);
    // The call ran as an instruction of this buffer, so it is not the first
    // (index 0) and its successor is at most the end.
    ctx->index = returnIndex;
    ctx->pc = ctx->nextOffsets[returnIndex - 1];
    ctx->args = reinterpret_cast<RValue*>(top - VM_FRAME_GET(f, argDistance));
    ctx->argCount = VM_FRAME_GET(f, argCount);
    VMArgumentArray = ctx->args;
    VMArgumentCount = ctx->argCount;
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    end = argsEnd;
    return true;
}


} // namespace vmexec
