// Languages of the package's LANG chunk: the text keys, each language's name,
// region and translated texts, and the current language.
#pragma once
#include <cstdint>

class PackageView;

bool LANG_Load(PackageView& view, uint32_t offset, uint32_t length);
void Language_Select(const char* name, const char* region);
// Copies (memory manager) of the current name and region, or null for both.
void Language_GetCurrent(char** name, char** region);
void Language_Free();
int32_t Language_Count();
int32_t Language_KeyCount();
int32_t Language_CurrentIndex();
// Text of key k in language l (null when out of range or none).
const char* Language_Text(int32_t language, int32_t key);
const char* Language_Key(int32_t key);
void Language_RegisterChunkReader();
