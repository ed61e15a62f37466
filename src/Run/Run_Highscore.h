// The table of the ten best scores of the game and its file "hiscore.dat" in
// the save area; the highscore built-ins read and change it.
#pragma once
#include <cstdint>

constexpr int32_t kHighscoreEntries = 10;

void Highscore_Init();
void Highscore_Clear();
// Enters the score below every equal or better one; nothing when it beats none.
void Highscore_Add(const char* name, int32_t score);
// Entry n from 1 to 10: its name (null for no name or n outside) and score (0 outside).
const char* Highscore_GetName(int32_t n);
int32_t Highscore_GetValue(int32_t n);
void Highscore_Load();
// Writes the file when the table changed; a failed write keeps it marked changed.
void Highscore_Save();
bool Highscore_Changed();
// The file's bytes for the current table (what Highscore_Save writes).
void Highscore_Serialise(char** data, int32_t* size);
// Frees the names (process end).
void Highscore_Free();
