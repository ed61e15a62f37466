// The global-marker table: one byte per variable id from 100,000 telling
// that built-in-scope reads and writes of that id go to the global object.
// Saved games write it and a loaded game replaces it.
#pragma once
#include <cstdint>

// A 10,000-byte table, all clear (after the game data was read).
void Variable_InitGlobalMarks();
bool Variable_IsMarkedGlobal(int32_t id);
void Variable_MarkGlobal(int32_t id, bool marked);
// The table for save games: its bytes and length.
const uint8_t* Variable_GlobalMarks(int32_t* length);
// Replaces the table (a loaded game); length bytes are copied.
void Variable_SetGlobalMarks(const uint8_t* bytes, int32_t length);
void Variable_FreeGlobalMarks();
