// The with statement: pushenv resolves its target into a with frame on the
// value stack and makes the first instance self; popenv moves to the next
// instance or restores the outer self and other.
#pragma once
#include <cstddef>
#include <cstdint>

class BRObjectBase;
struct VMExecContext;

// Collects the live instances of a target (-3 all, an object index with its
// descendants, an instance id) in visit-collection order; writes up to
// capacity of them and returns the full count. Installed by the instances.
using WithCollector = int32_t (*)(int32_t target, BRObjectBase** out, int32_t capacity);
extern WithCollector g_WithCollector;

void* VM_PushEnv(uint32_t w, void* sp, const uint8_t* operand, VMExecContext* ctx);
void* VM_PopEnv(uint32_t w, void* sp, const uint8_t* operand, VMExecContext* ctx);

// Frees the visit lists of the with blocks of a context that lie below a
// stack position (a throw resuming above them, or the run ending: null).
void VM_WithDropFrames(VMExecContext* ctx, const uint8_t* keepFrom);
// The visit lists held by open with blocks of all contexts: a run that ends
// while none is open has none to drop.
extern size_t g_VMWithOpenLists;

// The bytes of the with frame that ends (towards the stack top) at frameEnd.
int32_t VM_WithFrameBytes(const uint8_t* frameEnd);
