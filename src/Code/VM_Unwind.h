// Releasing the values a caught throw leaves behind on the value stack.
#pragma once

struct VMExecContext;

// A throw out of the running instruction of ctx is about to be handed to the
// handler search: releases the entries of the frames it leaves (up to the
// first frame holding a try record) and those of that frame below the try
// record's stack. Entries past a with block's frame, and the operands of the
// instruction that threw (which it may have taken already), are left.
void VM_ReleaseThrownOver(VMExecContext* ctx);
