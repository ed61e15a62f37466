// Releasing what a caught throw abandons on the value stack. Entries are
// packed without type marks, so their shapes come from the verifier's record
// of the instruction each frame was running: the frames the throw leaves
// lose all their entries, the catching frame those below its try record.
#include "Code/VM_Unwind.h"

#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Code/VM_Verify.h"
#include "Code/VM_With.h"

namespace {

using namespace vmstack;

void ReleaseEntry(uint32_t type, uint8_t* at)
{
    if (type == vm::T_VAR) {
        RValue v = V(at);
        FreeValue(&v);
        PutUndefined(at);
    } else if (type == vm::T_STRING) {
        if (RefString* s = S(at)) ReleaseString(s);
        Put(at, static_cast<RefString*>(nullptr));
    }
}

// Releases the entries of the frame record at `frame` that lie below
// keepFrom (null: all), the frame running the instruction at pc. With-block
// frames hold no values; their sizes are read as the walk passes them.
void ReleaseFrame(VMBuffer* buffer, uint32_t entry, int32_t pc, uint8_t* frame, const uint8_t* keepFrom)
{
    VMUnwindRecord r;
    if (!VM_UnwindRecord(buffer, entry, pc, &r)) return;
    const int32_t argFrom = r.units - r.argUnits;
    uint8_t* at = frame;  // the end of the next entry, towards the top
    bool argsMoved = false;
    for (int32_t u = 0; u < r.units;) {
        if (u == argFrom && r.argUnits > 0) {
            // The built-in moved its arguments down when they were not aligned.
            argsMoved = ((reinterpret_cast<uintptr_t>(at) - 4u * uint32_t(r.argUnits)) & 7) != 0;
            if (argsMoved) at -= 4;
        }
        const uint8_t tag = r.tags[u];
        if (tag == kUnwindWithTag) {
            at -= VM_WithFrameBytes(at);
            ++u;
            continue;
        }
        if (tag == kUnwindGarbageTag) {
            at -= 4;
            ++u;
            continue;
        }
        const uint32_t type = tag / 4;
        const int32_t n = int32_t(kEntrySize[type & 0xF] / 4);
        if (n == 0 || int32_t(tag % 4) != n - 1 || u + n > r.units) return;
        at -= 4 * n;
        if (!keepFrom || at + 4 * n <= keepFrom) ReleaseEntry(type, at);
        u += n;
    }
}

} // namespace

namespace {
// The instruction the top frame of ctx is running (the fast loop keeps the
// index one past it), or -1: a frame still at its entry has run nothing (the
// throw came while it was being entered) and holds no entries yet.
int32_t TopFramePc(const VMExecContext* ctx)
{
    int32_t pc = -1;
    if (ctx->storesPc) {
        pc = ctx->currentPc;
    } else if (ctx->index > 0 && ctx->nextOffsets) {
        pc = VM_RunningPc(ctx);
    }
    if (ctx->code && ctx->pc == int32_t(ctx->code->blockOffset)) pc = -1;
    return pc;
}
} // namespace

// Visits the frames from the running one outwards, up to and including the
// first that holds a try record (toTry) or to the first frame; visit returns
// true to stop earlier.
template <typename Visit>
void WalkFrames(VMExecContext* ctx, bool toTry, Visit visit)
{
    uint8_t* frame = ctx->frame;
    if (!frame) return;
    VMBuffer* buffer = ctx->buffer;
    CCode* code = ctx->code;
    int32_t pc = TopFramePc(ctx);
    for (int32_t depth = VM_FrameDepth(ctx);; --depth) {
        CheckFrameMarker(frame);
        const VMCallFrame f = LoadFrame(frame);
        if (visit(frame, f, code, buffer, pc)) return;
        if ((toTry && FrameTryRecords(f)) || depth <= 0 || !f.buffer || f.previousFrame < 0) return;
        // The caller runs the call that made this frame.
        code = f.code;
        buffer = f.buffer;
        pc = code ? VM_InstructionBefore(buffer, code->blockOffset, FrameReturnPc(f)) : -1;
        frame += f.previousFrame;
    }
}

bool VM_CatchStackPopped(VMExecContext* ctx, const char** unit, int32_t* pcOut)
{
    bool popped = false;
    WalkFrames(ctx, true, [&](uint8_t*, const VMCallFrame& f, CCode* code, VMBuffer* buffer, int32_t pc) {
        if (!FrameTryRecords(f)) return false;
        if (!code || !buffer || !buffer->stackScopes || pc < 0 || pc + 4 > buffer->size) return true;
        if (!(buffer->stackScopes[pc / 4] & kTryStackPopped)) return true;
        *unit = code->name ? code->name : "<unnamed>";
        *pcOut = pc;
        popped = true;
        return true;
    });
    return popped;
}

namespace {
// A call's arguments that no frame holds yet: the call's instruction took
// them, so no record names them either.
void ReleasePendingArguments(VMExecContext* ctx)
{
    if (ctx->pendingArgCount <= 0) return;
    uint8_t* const args = vmexec::Top(ctx) - ctx->pendingArgDistance;
    for (int32_t i = 0; i < ctx->pendingArgCount; ++i) ReleaseEntry(vm::T_VAR, args + 16 * i);
    ctx->pendingArgCount = 0;
}
} // namespace

void VM_ReleaseThrownOver(VMExecContext* ctx)
{
    uint8_t* const top = vmexec::Top(ctx);
    ReleasePendingArguments(ctx);
    WalkFrames(ctx, true, [&](uint8_t* frame, const VMCallFrame& f, CCode* code, VMBuffer* buffer, int32_t pc) {
        // The handler search stops at the first frame holding a try record.
        const VMTryRecord* t = FrameTryRecords(f);
        const uint8_t* keepFrom = t ? top - t->stackPosition : nullptr;
        if (code && buffer && pc >= 0) ReleaseFrame(buffer, code->blockOffset, pc, frame, keepFrom);
        return false;
    });
}

void VM_ReleaseRun(VMExecContext* ctx)
{
    // A run an error already ended counts its frames from where it stopped;
    // all of them go now.
    ctx->depthBase = 0;
    ReleasePendingArguments(ctx);
    WalkFrames(ctx, false, [&](uint8_t* frame, const VMCallFrame&, CCode* code, VMBuffer* buffer, int32_t pc) {
        if (code && buffer && pc >= 0) ReleaseFrame(buffer, code->blockOffset, pc, frame, nullptr);
        return false;
    });
    // Each frame above the first holds its arguments and may own its locals,
    // which its return would have released; the first frame's are the entry's.
    while (ctx->frame && VM_FRAME_GET(ctx->frame, previousFrame) >= 0) PopCallFrame(ctx);
}

bool VM_RunningDirectCall(const VMExecContext* ctx, int32_t id, int32_t argc)
{
    if (!ctx || !ctx->codeBytes) return false;
    const int32_t pc = VM_RunningPc(ctx);
    if (pc < 0 || int64_t(pc) + 8 > ctx->codeSize) return false;
    const uint32_t w = U32(ctx->codeBytes + pc);
    return vm::HandlerIndex(w) == vm::OpIndex(vm::OP_CALL) && vm::Type1(w) == vm::T_INT && vm::HasOperand(w) &&
           I32(ctx->codeBytes + pc + 4) == id && vm::ArgCount(w) == argc;
}
