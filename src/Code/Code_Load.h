// Loading the code chunks of a package: the CODE entry table and the STRG
// string table kept by the header pre-pass, linking of variable (VARI) and
// function (FUNC) references into the byte code (in one sweep at load, or,
// for large code, as its units first run), and the renumbering of the
// opcodes of older byte code. Every offset is checked through the view.
#pragma once
#include <cstdint>

class PackageView;

// Header pre-pass: CODE count and entry table, every entry checked.
void Code_Load(PackageView& view, uint32_t chunkOffset, uint32_t length);
// Header pre-pass: STRG count and record table, every record checked.
void STRG_Load(PackageView& view, uint32_t chunkOffset, uint32_t length);
// Reads the variables; false for a chunk of 31 bytes or less (new format),
// whose tables are then made empty. scriptObjectMode: GEN8 bit 15. Their
// places are linked with the functions' (FUNC_Load or Code_LinkPending).
bool VARI_Load(PackageView& view, uint32_t chunkOffset, uint32_t length, bool scriptObjectMode);
// Links the functions and the variables in one sweep of the byte code, then
// reads the local names that follow (new format).
bool FUNC_Load(PackageView& view, uint32_t chunkOffset, uint32_t length);
// Links variables still waiting (a package without functions); the data pass
// ends with it.
void Code_LinkPending(PackageView& view);
// Large byte code is linked as it first runs. Before a unit runs: links the
// places of the package's byte code that lie below bytes + size; null when
// they are linked (or the bytes are not the package's byte code), else why
// they cannot be: a broken chain found on the way, the same text as a load
// error. Callable from any thread.
const char* Code_LinkForRun(const uint8_t* bytes, int64_t size);
// Links all that still waits; the same result.
const char* Code_LinkRest();
// Older byte code: opcodes rewritten to the current numbering in place.
void CODE_Remap(PackageView& view, uint32_t chunkOffset, uint32_t length);
// Forget which places were linked, and what waits (a new package starts).
void Code_ResetLinkState();
// New opcode byte for an older one (low 5 bits renumbered, top 3 bits kept).
uint32_t RemapOldInstruction(uint32_t word);
