// Memory-backed file handles: opening reads the whole file (bundle area
// first, then the save area) into a grow buffer; reads, writes and seeks work
// on that buffer, and closing a writable handle writes it back to the save
// area in one piece.
#pragma once
#include <cstdint>
#include <string_view>

namespace Buffers {
class IBuffer;
}

struct LoadSaveFile {
    Buffers::IBuffer* buffer = nullptr;  // grow buffer, alignment 1
    bool text = false;                   // the mode contained "t"
    char* path = nullptr;                // write-back name, set when writable
    bool writeBack = false;
};

// Mode letters "r", "w", "a", "+" and "t" anywhere in the text. Null when
// only reading and the file is in neither area.
LoadSaveFile* LoadSave_fopen(const char* name, const char* mode);
// A handle over a copy of the bytes, position 0, never written back.
LoadSaveFile* LoadSave_fopenMemory(const void* bytes, int32_t length);
// Writes back when writable, then frees the handle. False when the write-back
// failed (refused name, no save area, short write); the handle is freed anyway.
bool LoadSave_fclose(LoadSaveFile* file);
int32_t LoadSave_ftell(LoadSaveFile* file);
// Origin 0 from the start, 1 relative, 2 back from the end; others change
// nothing. Returns the position.
int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int32_t origin);
bool LoadSave_feof(LoadSaveFile* file);
// True at or beyond the end, or on a carriage return or line feed.
bool LoadSave_feoln(LoadSaveFile* file);
// The byte (0..255) and the position advanced; at or beyond the end -1, and
// the position still moves one further.
int32_t LoadSave_fgetc(LoadSaveFile* file);
// What fgetc calls return up to the first carriage return or line feed,
// which stays unread (as fgetc and a step back leave it); without one, the
// rest, and the position then one past the end as fgetc's read there leaves
// it. The bytes are the buffer's own: valid until the file changes.
std::string_view LoadSave_freadToLineEnd(LoadSaveFile* file);
// The same up to and with the first line feed, which is read.
std::string_view LoadSave_freadLine(LoadSaveFile* file);
// Skips white space and reads a number; the count of characters consumed,
// 0 at the end or when no number stands there.
int32_t LoadSave_freadReal(LoadSaveFile* file, double* out);
int32_t LoadSave_fread(void* dest, int32_t elementSize, int32_t count, LoadSaveFile* file);
int32_t LoadSave_fwrite(const void* bytes, int32_t elementSize, int32_t count, LoadSaveFile* file);
// Writes the text with every line feed not preceded by a carriage return
// turned into CR LF; returns the number of bytes written.
int32_t LoadSave_fputs(LoadSaveFile* file, const char* text);
