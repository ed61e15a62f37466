// Releasing the values a caught throw leaves behind on the value stack.
#pragma once
#include <cstdint>

struct VMExecContext;

// A throw out of the running instruction of ctx is about to be handed to the
// handler search: releases the entries of the frames it leaves (up to the
// first frame holding a try record) and those of that frame below the try
// record's stack, and the arguments of a script call whose frame was not
// made yet (VMExecContext::pendingArgCount). The other operands of the
// instruction that threw (which it may have taken already) are left.
void VM_ReleaseThrownOver(VMExecContext* ctx);

// A throw no handler of ctx takes is about to leave its run: releases every
// entry of every frame (as VM_ReleaseThrownOver would with no try record)
// and leaves the frames above the first as their returns would, releasing
// their arguments and the locals they own. The first frame's arguments and
// locals stay for the entry that made the run.
void VM_ReleaseRun(VMExecContext* ctx);

// True when ctx is running a call.i of built-in id with argc arguments: the
// call the verifier followed, not one made for it by another built-in.
bool VM_RunningDirectCall(const VMExecContext* ctx, int32_t id, int32_t argc);

// True when the throw being handled would resume a try record whose stack
// the code has popped since it was hooked (see kTryStackPopped); *unit and
// *pc then name the instruction the catching frame was running.
bool VM_CatchStackPopped(VMExecContext* ctx, const char** unit, int32_t* pc);
