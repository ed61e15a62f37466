// The sub-operations of the break instruction other than the breakpoint:
// the array index check, the steps of multi-dimensional array access, the
// array owner token, the static-initialisation marker and the saved array
// holder.
#pragma once
#include <cstdint>

struct VMExecContext;
class RefDynamicArrayOfRValue;

// The new stack pointer, or null when the word is not one of these
// sub-operations (the caller reports it).
void* VM_BreakSubOp(uint32_t word, void* sp, VMExecContext* ctx);

// The holder "savearef" keeps for "restorearef" (tests, debugger).
RefDynamicArrayOfRValue* VM_SavedArrayHolder();
