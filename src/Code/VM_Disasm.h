// Reading byte code back: the disassembler (one text line per instruction)
// and the debug line information that maps a code offset to a source line.
#pragma once
#include <cstdint>

class tagIConsole;
class VMBuffer;

const char* OpcodeName(uint8_t opcode, uint32_t word);
uint32_t VMOperandSize(uint32_t type);

// Writes one line for the instruction at offset; returns the next offset.
uint32_t DisassembleInstruction(const char* name, const uint8_t* bytes, uint32_t offset, tagIConsole* console);
// As above but never reads at or past size: a cut-off operand is reported.
uint32_t DisassembleInstructionInBuffer(const uint8_t* bytes, uint32_t size, uint32_t offset, tagIConsole* console);
void DumpCode(const char* name, const VMBuffer* buffer, tagIConsole* console);
// The debugger's string table for ".ds" operands; null: the index is shown.
void SetDebuggerStringLookup(const char* (*lookup)(int32_t index));

// Debug positions: pairs {code offset, source position in code points}.
struct DebugInfoEntry {
    int32_t codeOffset;
    int32_t sourcePosition;
};
const DebugInfoEntry* DebugInfo_FindEntry(const VMBuffer* table, int32_t pc);
// Line number of the entry in source; -1 without an entry. *name receives a
// heap copy of the line's directive name (free with MemoryManager::Free).
int32_t DebugInfo_GetLine(const DebugInfoEntry* entry, const char* source, char** name);
// Text of the entry's source line, in a shared buffer overwritten by the next call.
const char* DebugInfo_GetSourceLine(const DebugInfoEntry* entry, const char* source);
