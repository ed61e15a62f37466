// Event trace: "NAME" and "EVNT" records appended to a trace file. No writer
// is opened in normal runs, so every emit returns at once.
#pragma once
#include <cstdint>

struct TraceWriter {
    uint8_t* buffer = nullptr;
    int32_t buffered = 0;
    char* path = nullptr;
    int32_t capacity = 0;

    void Append(const void* bytes, int32_t length);
    void Flush();
};

void TraceEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));
int TraceFindName(const char* name);
// True when the name was new and has just been registered.
bool TraceNameId(const char* name, int* id);
void TraceAddName(const char* name);

// Opens (capacity > 0: buffered) or closes (path null) the trace writer.
void TraceOpen(const char* path, int32_t capacity);
void TraceClose();
