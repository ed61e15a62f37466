// The status and state replies: the link's queued messages, output and
// frame-rate samples with the memory figures and the profiler's part, and
// the game's state, which while paused adds where the code stands.
#include "Debug/Debug_Replies.h"

#include <malloc.h>

#include "Code/VM_Breakpoints.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_LinkState.h"
#include "Debug/Debug_NetworkInterface.h"
#include "Object/Instance.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"

namespace dbglink {

namespace {

// Heap use is the sum of the mapped blocks and the arena blocks in use, because mallinfo2 counts
// the two apart; the free figure covers the arenas only.
void MemoryFigures(uint32_t* used, uint64_t* freeBytes)
{
    const struct mallinfo2 m = mallinfo2();
    *used = uint32_t(m.hblkhd + m.uordblks);
    *freeBytes = uint64_t(m.fordblks);
}

// Sends the queued output and empties the queue, so each piece goes out once, in whichever status
// or paused reply comes first.
void WriteOutputText(DebugWriter& out)
{
    out.String(g_link.output.c_str(), g_link.output.size());
    g_link.output.clear();
}

// The order of the writes is the reply's layout. A clear flag bit still leaves that section's
// short form in place: flags 9 (8 + 1) fills globals and room instances.
void WritePausedState(DebugWriter& out, int32_t flags)
{
    VMExecContext* c = CurrentVMContext;
    if (c) {
        out.U64(VM_CodePlace(c->code, 0));
        out.U32(uint32_t(VM_RunningPc(c)));
        WriteInstanceRef(out, c->self);
        WriteInstanceRef(out, c->other);
        WriteVariables(out, c->locals, (flags & 16) != 0, 0, true);
        // Self may be a struct, so the kind is checked before the cast; the leading 1 or 0 tells
        // whether a record follows.
        if ((flags & 32) && c->self && c->self->m_objectKind == OBJECT_KIND_INSTANCE) {
            out.U32(1);
            WriteInstanceRecord(out, static_cast<CInstance*>(c->self));
        } else {
            out.U32(0);
        }
        WriteCallStack(out, c, (flags & 64) != 0);
    } else {
        // With no running context, all ones stand in for the code place, and no self, other,
        // locals or call stack follow.
        out.U64(0xFFFFFFFFFFFFFFFFull);
    }
    WriteGlobals(out, (flags & 8) != 0);
    WriteOutputText(out);
    WriteDsPoolSizes(out);
    WriteRoomInstances(out, (flags & 1) != 0);
    WriteRenderStates(out, (flags & 2) != 0);
    WriteResourceLists(out, (flags & 4) != 0);
    out.String(g_link.hasPendingError ? g_link.pendingError.c_str() : "");
    g_link.pendingError.clear();
    g_link.hasPendingError = false;
}

} // namespace

void ReplyStatus(DebugReader& in, DebugWriter& out)
{
    const uint32_t echo = in.U32();
    const int32_t flags = in.S32();
    out.U32(g_link.paused ? 1 : 0);
    out.U32(echo);
    if (g_GameHeader.newerFormat) {
        out.U32(uint32_t(g_link.samples.size()));
        for (float f : g_link.samples) out.F32(f);
        out.S32(g_Frame.fps);
        g_link.samples.clear();
    } else {
        // The older format gets one whole average: a sum of 178 over 3 samples gives 59, and no
        // samples give 0 instead of a division by zero.
        out.S32(g_link.sampleCount > 0 ? int32_t(g_link.sampleSum / g_link.sampleCount) : 0);
        g_link.sampleSum = 0;
        g_link.sampleCount = 0;
    }
    uint32_t used;
    uint64_t freeBytes;
    MemoryFigures(&used, &freeBytes);
    out.U32(used);
    out.U64(freeBytes);
    if (g_GameHeader.newerFormat) {
        out.U16(uint16_t(g_link.messages.size()));
        for (const Message& m : g_link.messages) {
            out.U16(uint16_t(m.category));
            out.String(m.text.c_str(), m.text.size());
        }
        g_link.messages.clear();
        g_link.messagesOverflowed = false;
    }
    WriteOutputText(out);
    // A request that did not read properly changes no settings but still gets its reply. Bit 2 is
    // inverted: flags 3 turns the profiler on and frame limiting off.
    if (!in.Bad()) {
        Debug_SetProfilerEnabled((flags & 1) != 0);
        g_link.frameLimiting = (flags & 2) == 0;
        g_Frame.frameLimiting = g_link.frameLimiting;
    }
    Debug_WriteProfilerStatus(out);
}

void ReplyState(DebugReader& in, DebugWriter& out)
{
    const int32_t flags = in.S32();
    out.U32(g_link.paused ? 1 : 0);
    // While running, queued output and a pending error are not sent here and stay queued.
    if (!g_link.paused) {
        WriteGlobals(out, (flags & 8) != 0);
        WriteDsPoolSizes(out);
        WriteRoomInstances(out, (flags & 1) != 0);
    } else {
        uint32_t used;
        uint64_t freeBytes;
        MemoryFigures(&used, &freeBytes);
        out.U32(used);
        out.U64(freeBytes);
        WritePausedState(out, flags);
    }
}

} // namespace dbglink
