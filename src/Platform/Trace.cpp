// The event trace file and its records; with no trace open, every emit
// returns at once.
#include "Platform/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/StrHashMap.h"

namespace {
// Hands out ids for names, counting from 0, and appends tagged records to a trace file while a
// writer is open. TraceEvent and TraceAddName go through AppendRecord to TraceWriter::Append,
// which gathers bytes in the buffer until WriteFile adds them to the file. The name table does not
// depend on the writer: ids are given with no trace open and outlive TraceClose.
StrHashMap s_names;
int32_t s_nextId = 0;
TraceWriter* s_writer = nullptr;
char s_format[512];

void WriteFile(const char* path, const void* bytes, size_t length)
{
    FILE* f = fopen(path, "ab");
    if (!f) return;
    fwrite(bytes, 1, length, f);
    fclose(f);
}

// A record is the tag, the payload length and the payload without a terminator: "EVNT" with 5
// characters takes 4 + 4 + 5 = 13 bytes. The caller checks s_writer first.
void AppendRecord(const char tag[4], const void* payload, uint32_t length)
{
    uint8_t head[8];
    memcpy(head, tag, 4);
    memcpy(head + 4, &length, 4);  // little-endian host
    s_writer->Append(head, 8);
    s_writer->Append(payload, static_cast<int32_t>(length));
}

char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC(n));
    memcpy(copy, text, n);
    return copy;
}
} // namespace

void TraceWriter::Flush()
{
    if (buffered > 0) WriteFile(path, buffer, size_t(buffered));
    buffered = 0;
}

void TraceWriter::Append(const void* bytes, int32_t length)
{
    if (length <= 0) return;
    if (capacity <= 0) {
        WriteFile(path, bytes, size_t(length));
        return;
    }
    // Flushing first also keeps the file in order when the new bytes bypass the buffer below. With
    // capacity 16, 10 buffered and 6 arriving, the 10 are written out.
    if (buffered + length >= capacity) Flush();
    // More than the buffer holds goes straight to the file.
    if (length >= capacity) {
        WriteFile(path, bytes, size_t(length));
        return;
    }
    memcpy(buffer + buffered, bytes, size_t(length));
    buffered += length;
}

void TraceOpen(const char* path, int32_t capacity)
{
    TraceClose();
    if (!path) return;
    s_writer = new TraceWriter;
    s_writer->path = CopyText(path);
    s_writer->capacity = capacity;
    if (capacity > 0) s_writer->buffer = static_cast<uint8_t*>(BR_ALLOC(size_t(capacity)));
}

void TraceClose()
{
    if (!s_writer) return;
    s_writer->Flush();
    MemoryManager::Free(s_writer->buffer);
    MemoryManager::Free(s_writer->path);
    delete s_writer;
    s_writer = nullptr;
}

void TraceEvent(const char* format, ...)
{
    if (!s_writer) return;
    va_list args;
    va_start(args, format);
    vsnprintf(s_format, sizeof s_format, format, args);
    va_end(args);
    // Text past 511 characters was cut, so the length is measured from the buffer.
    AppendRecord("EVNT", s_format, static_cast<uint32_t>(strlen(s_format)));
}

int TraceFindName(const char* name)
{
    int32_t id;
    return s_names.Find(name, &id) ? id : -1;
}

bool TraceNameId(const char* name, int* id)
{
    int32_t found;
    if (s_names.Find(name, &found)) {
        *id = found;
        return false;
    }
    if (!s_names.entries) s_names.Create(8);
    *id = s_nextId++;
    // The map keeps the pointer it is given, so it gets its own copy.
    s_names.Insert(CopyText(name), *id);
    return true;
}

void TraceAddName(const char* name)
{
    int id;
    if (TraceNameId(name, &id) && s_writer) {
        AppendRecord("NAME", name, static_cast<uint32_t>(strlen(name)));
    }
}
