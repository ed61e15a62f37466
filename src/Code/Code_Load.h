// Loading the code chunks of a package: the CODE entry table and the STRG
// string table kept by the header pre-pass, linking of variable (VARI) and
// function (FUNC) references into the byte code (in one sweep, or the
// variables ahead while a package file's byte code comes in), and the
// renumbering of the opcodes of older byte code. Every offset is checked
// through the view.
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
// After the header pass (new format): links the variables read so far on a
// thread of their own while the byte code still comes in; waitFor(offset)
// returns once the image holds every byte below offset (false: never), and
// may be called from that thread. The data pass then links the functions
// alone and reports the variables' errors where it would have linked them.
void Code_LinkVariablesAhead(PackageView& view, bool (*waitFor)(uint64_t offset));
// Waits for that thread (before anything else reads the image or the file).
void Code_FinishLinkAhead();
// Older byte code: opcodes rewritten to the current numbering in place.
void CODE_Remap(PackageView& view, uint32_t chunkOffset, uint32_t length);
// Forget which places were linked (a new package starts); waits for the
// thread that links ahead.
void Code_ResetLinkState();
// New opcode byte for an older one (low 5 bits renumbered, top 3 bits kept).
uint32_t RemapOldInstruction(uint32_t word);
