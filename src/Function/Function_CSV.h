// Comma-separated text into a new grid: one row per line, one column per
// field of the first line, every field a string. The work behind load_csv.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

// Grid made from the text of length bytes; its handle.
int32_t CreateGridFromCSV(const char* text, int64_t length);
// The file from the save area, else from the bundle, read into a new grid;
// -1 (and no grid) when it is in neither, cannot be read or is empty.
int32_t LoadCSV(const char* name);

void F_LoadCSV(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
