// The debugger's breakpoint table: places are named by code unit and byte
// offset, never by an address the network sent, and a trap word is written
// only over an instruction boundary of a unit the verifier accepted.
#pragma once
#include <cstdint>
#include <vector>

class CCode;

// The trap word a breakpoint writes over an instruction.
constexpr uint32_t kBreakpointTrapWord = 0xFFFF0000u;
// 255 usable slots, as the debugger expects.
constexpr int32_t kBreakpointSlots = 255;

// A code place as the debugger sees it: the unit's code index plus one in the
// high word, the byte offset in the low word. Zero is no place.
uint64_t VM_CodePlace(const CCode* code, int32_t offset);
// The unit and offset of a place; false when it names no loaded unit.
bool VM_ResolvePlace(uint64_t place, CCode** code, int32_t* offset);

void VM_InitBreakpoints();
// False when the place is not an instruction of a verified unit, or the table
// is full; adding a place twice keeps one slot.
bool VM_AddBreakpoint(uint64_t place, std::vector<uint8_t> condition);
void VM_RemoveBreakpoint(uint64_t place);
// Frees every slot, putting the covered words back first.
void VM_ClearBreakpoints();
int32_t VM_BreakpointCount();
// Writes the trap words (not while lifted for a restart) / the covered words back.
void VM_ArmBreakpoints();
void VM_DisarmBreakpoints();
bool VM_BreakpointsArmed();
// The slot whose trap sits at address; its condition (may be empty).
bool VM_FindBreakpoint(const uint8_t* address, const uint8_t** condition, int32_t* conditionSize);
