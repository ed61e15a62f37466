// The command reader: every packet from the debugger is routed by its
// command; pause, run, step, restart, breakpoints and quit change the link's
// state, and the others answer in a framed reply (several at once in a batch).
// Nothing a packet carries is used as an address: code places are checked unit
// and offset pairs, structs and arrays are handles, instances, structures and
// buffers are ids looked up in their tables.
#include "Debug/Debug_NetworkInterface.h"

#include <utility>
#include <vector>

#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_GameData.h"
#include "Debug/Debug_LinkState.h"
#include "Debug/Debug_Replies.h"
#include "Networking/Network_Framing.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"

namespace dbglink {
namespace {

// Serves a single data command as well as each entry of a batch. Control commands such as pause or
// step have no case here, so inside a batch they are only logged; ProcessDebugPacket handles them
// when they arrive alone. Each reply function reads its own arguments from in, which leaves the
// reader at the next batch entry.
void ReadCommand(uint32_t command, DebugReader& in, DebugWriter& out)
{
    switch (command) {
    case kDbgStatus: ReplyStatus(in, out); return;
    case kDbgInstances: ReplyInstances(in, out); return;
    case kDbgStructs: ReplyStructs(in, out); return;
    case kDbgWatches: ReplyWatches(in, out); return;
    case kDbgState: ReplyState(in, out); return;
    case kDbgArrays: ReplyArrays(in, out); return;
    case kDbgDsPages: ReplyDsPages(in, out); return;
    case kDbgPing: out.U32(0xFFFFFFFFu); return;
    case kDbgBuffers: ReplyBuffers(in, out); return;
    case kDbgSetValue: ReplySetValue(in, out); return;
    case kDbgTexturePixels: ReplyTexturePixels(in, out); return;
    default: g_LogConsole.Output("Debug_ReadCommand: unknown command %d\n", int(command)); return;
    }
}

void SendReply(uint32_t command, const uint8_t* packet, size_t length, std::vector<uint8_t>* reply)
{
    DebugWriter out;
    out.U32(kDebugMagic);
    // Holds the place of the length at offset 4 until the whole reply has been written.
    out.U32(0);
    out.U32(command);
    // The caller has made sure that length covers the header, so the subtraction cannot wrap.
    DebugReader in(packet + kDebugHeaderBytes, length - kDebugHeaderBytes);
    if (command == kDbgBatch) {
        const uint32_t n = in.Count(4, true);
        out.U32(n);
        for (uint32_t i = 0; i < n && !in.Bad(); ++i) {
            const uint32_t sub = in.U32();
            // Batch answers carry no length of their own; the echoed command tells the debugger
            // how to read what follows.
            out.U32(sub);
            ReadCommand(sub, in, out);
        }
    } else {
        ReadCommand(command, in, out);
    }
    // The length includes the three header words: 8 bytes of answer give 20.
    out.Patch32(4, uint32_t(out.Pos()));
    *reply = std::move(out.bytes);
}

void SetBreakpoints(const uint8_t* packet, size_t length)
{
    DebugReader in(packet + kDebugHeaderBytes, length - kDebugHeaderBytes);
    const uint32_t n = in.Count(12, false);
    // Set before the entries are read, so an empty list also counts as received.
    g_link.breakpointsReceived = true;
    for (uint32_t i = 0; i < n && !in.Bad(); ++i) {
        const uint64_t place = in.U64();
        const uint32_t enable = in.U32();
        std::vector<uint8_t> condition;
        // In this format a byte count and the condition's bytes follow every entry, also one that
        // removes a breakpoint. They must be read in either case, or the next entry would start in
        // the wrong place.
        if (g_GameHeader.newerFormat) {
            const uint32_t size = in.Count(1, false);
            if (in.Bad()) break;
            condition.resize(size);
            for (uint32_t b = 0; b < size; ++b) condition[b] = in.U8();
        }
        if (enable) VM_AddBreakpoint(place, std::move(condition));
        else VM_RemoveBreakpoint(place);
    }
    // Done once after the whole list, so the mode follows the final set of breakpoints.
    UpdateInterpreterMode();
}

void Step(const uint8_t* packet, size_t length)
{
    DebugReader in(packet + kDebugHeaderBytes, length - kDebugHeaderBytes);
    const int32_t kind = in.S32();
    // The place where execution stands now is recorded as the start of the step. It has to be
    // written before the atomic store of mode below, so that a thread which sees the new mode also
    // sees this place.
    if (VMExecContext* c = CurrentVMContext) {
        VM_DebugLocation(c, VM_RunningPc(c), &g_VMStep.lastSource, &g_VMStep.lastLine, &g_VMStep.lastDepth);
    } else {
        // No code is running, so the step starts from no source and a line number that no real
        // line has.
        g_VMStep.lastSource = nullptr;
        g_VMStep.lastLine = -1;
        g_VMStep.lastDepth = 0;
    }
    g_link.paused = false;
    // The handles given out during the pause end with it, since running code may change what they
    // stand for.
    g_link.handles.clear();
    // Any negative kind becomes -1, while 0 and above pass unchanged.
    g_VMStep.mode.store(kind < 0 ? -1 : kind);
    UpdateInterpreterMode();
}

} // namespace
} // namespace dbglink

void ProcessDebugPacket(const uint8_t* packet, size_t length, std::vector<uint8_t>* reply)
{
    using namespace dbglink;
    // The reply stays empty for a rejected packet and for commands that have no answer, such as
    // pause or quit.
    reply->clear();
    if (length < kDebugHeaderBytes || ReadLE32(packet) != kDebugMagic || ReadLE32(packet + 4) != kDebugHeaderMark)
        return;
    // The packet's own length word may not reach past what arrived.
    const uint32_t declared = ReadLE32(packet + 8);
    // Of 100 bytes that arrived, a declared 80 cuts the packet to 80 and a declared 200 leaves it
    // at 100. A value below the header size is ignored, which keeps the later header subtraction
    // from wrapping.
    if (declared >= kDebugHeaderBytes && declared < length) length = declared;
    const uint32_t command = ReadLE32(packet + 12);
    switch (command) {
    case kDbgGameData: Debug_SendGameData(reply); return;
    case kDbgPause:
        Debug_SetProfilerPaused(true);
        Debug_SetPausedState(true);
        return;
    case kDbgRun:
        Debug_SetProfilerPaused(false);
        Debug_SetPausedState(false);
        return;
    case kDbgStep: Step(packet, length); return;
    case kDbgBreakpoints: SetBreakpoints(packet, length); return;
    case kDbgRestart:
        g_link.restartPending = true;
        // The breakpoints are disarmed before a paused game is released below; otherwise it could
        // stop at one again before the restart happens.
        VM_DisarmBreakpoints();
        g_NewRoomRequest = kRoomRequestRestart;
        Debug_AddMessage(2, "Game restarted");
        if (g_link.paused) Debug_SetPausedState(false);
        return;
    case kDbgPing: {
        DebugWriter out;
        out.U32(kDebugMagic);
        // Four words of 4 bytes, the same layout SendReply produces, but built without reading the
        // packet's body.
        out.U32(16);
        out.U32(kDbgPing);
        out.U32(0xFFFFFFFFu);
        *reply = std::move(out.bytes);
        return;
    }
    case kDbgQuit:
        g_link.quitRequested = true;
        g_LogConsole.Output("Got Debugger quit command\n");
        return;
    case kDbgSideFile: Debug_SendBRDebug(reply); return;
    case kDbgStatus:
    case kDbgInstances:
    case kDbgStructs:
    case kDbgWatches:
    case kDbgState:
    case kDbgArrays:
    case kDbgDsPages:
    case kDbgBuffers:
    case kDbgSetValue:
    case kDbgTexturePixels:
    case kDbgBatch: SendReply(command, packet, length, reply); return;
    default: g_LogConsole.Output("ProcessDebugPacket called with unknown command %d\n", int(command)); return;
    }
}
