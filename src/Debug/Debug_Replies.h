// The replies to the debugger's commands, family by family: each Reply reads
// its request from in and appends its answer to out, and the Write pieces are
// what several replies share. Only the debug area calls them.
#pragma once
#include <cstdint>

#include "Debug/Debug_Wire.h"

class BRObjectBase;
class CInstance;
struct RValue;
struct VMExecContext;

namespace dbglink {

// Values, variables, instances, structs, arrays, watches and the call stack
// (Debug_ValueReplies.cpp). Objects get handles that hold while the game
// stays paused; no address leaves the runner.
uint64_t HandleOf(BRObjectBase* object);
BRObjectBase* ObjectOfHandle(uint64_t handle);
void WriteValue(DebugWriter& out, const RValue* v);
void WriteInstanceRef(DebugWriter& out, BRObjectBase* object);
void WriteVariables(DebugWriter& out, BRObjectBase* object, bool include, int32_t offset, bool withUnset);
void WriteGlobals(DebugWriter& out, bool include);
void WriteInstanceRecord(DebugWriter& out, CInstance* inst);
void WriteRoomInstances(DebugWriter& out, bool include);
void WriteCallStack(DebugWriter& out, VMExecContext* inner, bool include);
void ReplyInstances(DebugReader& in, DebugWriter& out);
void ReplyStructs(DebugReader& in, DebugWriter& out);
void ReplyWatches(DebugReader& in, DebugWriter& out);
void ReplyArrays(DebugReader& in, DebugWriter& out);

// Data structures and buffers (Debug_DataReplies.cpp).
void WriteDsPoolSizes(DebugWriter& out);
void ReplyDsPages(DebugReader& in, DebugWriter& out);
void ReplyBuffers(DebugReader& in, DebugWriter& out);
void ReplySetValue(DebugReader& in, DebugWriter& out);

// Graphics state (Debug_GraphicsReplies.cpp).
void WriteRenderStates(DebugWriter& out, bool include);
void WriteResourceLists(DebugWriter& out, bool include);
void ReplyTexturePixels(DebugReader& in, DebugWriter& out);

// The game's status and its whole state, paused or running
// (Debug_StateReplies.cpp).
void ReplyStatus(DebugReader& in, DebugWriter& out);
void ReplyState(DebugReader& in, DebugWriter& out);

} // namespace dbglink
