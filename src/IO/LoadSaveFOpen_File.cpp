// Memory-backed file handles: a file is read whole into a buffer, worked on
// there, and written back to the save area in one piece when closed.
#include "IO/LoadSaveFOpen_File.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Buffer/IBuffer.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"

namespace {

// Gives stdio-like access to a file through a growable buffer in memory. LoadSave_fopen fills the
// buffer through NewHandle and decides from the mode letters whether the handle gets a path and
// writeBack; LoadSave_fclose saves only a handle that has both. Reads, writes and seeks in between
// share the buffer's single position. The functions that take a handle need a live one, except
// LoadSave_fclose, which answers false for null.
LoadSaveFile* NewHandle(const void* bytes, int32_t length)
{
    auto* file = new LoadSaveFile;
    file->buffer = new Buffers::Buffer_Standard(length, Buffers::kBufferGrow, 1);
    if (length > 0) memcpy(file->buffer->m_pData, bytes, static_cast<size_t>(length));
    // The memcpy bypasses the buffer's own write calls, so the used size is set by hand; closing
    // saves exactly that many bytes.
    file->buffer->m_UsedSize = length;
    return file;
}

} // namespace

LoadSaveFile* LoadSave_fopen(const char* name, const char* mode)
{
    if (!name || !mode) return nullptr;
    const bool text = strchr(mode, 't') != nullptr;
    const bool read = strchr(mode, 'r') != nullptr;
    const bool write = strchr(mode, 'w') != nullptr;
    const bool append = strchr(mode, 'a') != nullptr;
    const bool plus = strchr(mode, '+') != nullptr;

    LoadSaveFile* file = nullptr;
    // Appending loads the old content too, because closing rewrites the whole file. "w" alone
    // reads nothing and so starts empty.
    if (read || append) {
        int32_t size = 0;
        char* bytes = ReadBundleFile(name, &size);
        if (!bytes) bytes = ReadSaveFile(name, &size);
        if (bytes) {
            file = NewHandle(bytes, size);
            MemoryManager::Free(bytes);
            const uint8_t* d = file->buffer->m_pData;
            // A UTF-8 byte order mark is stepped over, not removed: it stays in the buffer and is
            // written back with the rest.
            if (text && size > 2 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) file->buffer->m_Position = 3;
            if (append) file->buffer->m_Position = size;
        }
    }
    // "r+" comes here as well: a file that was found keeps its content, a missing one becomes an
    // empty handle. Plain "r" on a missing file ends with null.
    if (append || write || plus) {
        if (!file) file = NewHandle(nullptr, 0);
        const size_t n = strlen(name) + 1;
        // The name is needed again at closing time, so the handle owns a copy, which
        // LoadSave_fclose deletes.
        file->path = new char[n];
        memcpy(file->path, name, n);
        file->writeBack = true;
    }
    if (file) file->text = text;
    return file;
}

LoadSaveFile* LoadSave_fopenMemory(const void* bytes, int32_t length)
{
    return NewHandle(bytes, length < 0 ? 0 : length);
}

bool LoadSave_fclose(LoadSaveFile* file)
{
    if (!file) return false;
    bool ok = true;
    if (file->writeBack && file->path) {
        // A handle that holds nothing still empties the file it names.
        ok = file->buffer->Save(file->path, 0, file->buffer->m_UsedSize);
    }
    delete[] file->path;
    delete file->buffer;
    delete file;
    return ok;
}

int32_t LoadSave_ftell(LoadSaveFile* file) { return static_cast<int32_t>(file->buffer->m_Position); }

int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int32_t origin)
{
    // An origin outside the known range leaves the position alone, and the caller gets the current
    // one back.
    if (origin >= Buffers::kSeekStart && origin <= Buffers::kSeekEnd) file->buffer->Seek(origin, offset);
    return LoadSave_ftell(file);
}

bool LoadSave_feof(LoadSaveFile* file) { return file->buffer->m_Position >= file->buffer->m_Size; }

bool LoadSave_feoln(LoadSaveFile* file)
{
    // The end of the data counts as the end of a line; testing it first also keeps the index below
    // from running past the last byte.
    if (LoadSave_feof(file)) return true;
    const uint8_t c = file->buffer->m_pData[file->buffer->m_Position];
    return c == '\r' || c == '\n';
}

int32_t LoadSave_fgetc(LoadSaveFile* file)
{
    Buffers::IBuffer* b = file->buffer;
    if (b->m_Position < 0) b->m_Position = 0;
    if (b->m_Position >= b->m_Size) {
        // A failed read still advances: in a 3-byte file the position is 3 after the last byte and
        // 4 after the first -1.
        ++b->m_Position;
        return -1;
    }
    return b->m_pData[b->m_Position++];
}

namespace {

// The unread bytes up to the first stop byte found by find (null when none);
// the position moves to `taken` bytes past that byte, or one past the end.
template <class Find>
std::string_view ReadUpTo(LoadSaveFile* file, Find find, int64_t taken)
{
    Buffers::IBuffer* b = file->buffer;
    if (b->m_Position < 0) b->m_Position = 0;
    if (b->m_Position >= b->m_Size) {
        ++b->m_Position;
        return {};
    }
    // The result is a view of the buffer's own bytes, not a copy: use it before the handle is
    // written to or closed.
    const char* start = reinterpret_cast<const char*>(b->m_pData + b->m_Position);
    const size_t left = static_cast<size_t>(b->m_Size - b->m_Position);
    const char* stop = find(start, left);
    if (!stop) {
        // Running out without a stop byte leaves the same position as a failed read at the end,
        // size + 1.
        b->m_Position = int64_t{b->m_Size} + 1;
        return {start, left};
    }
    b->m_Position += (stop - start) + taken;
    return {start, static_cast<size_t>(stop - start + taken)};
}

} // namespace

std::string_view LoadSave_freadToLineEnd(LoadSaveFile* file)
{
    return ReadUpTo(
        file,
        [](const char* p, size_t n) {
            const auto* lf = static_cast<const char*>(std::memchr(p, '\n', n));
            // The search for '\r' ends at the '\n' already found, so the earlier of the two wins.
            // "ab\r\ncd" gives "ab" and leaves the position on the '\r'; calling again there
            // returns an empty view without moving.
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', lf ? static_cast<size_t>(lf - p) : n));
            return cr ? cr : lf;
        },
        0);
}

std::string_view LoadSave_freadLine(LoadSaveFile* file)
{
    // The break belongs to the result: "ab\r\ncd" gives "ab\r\n" and moves to 4, then "cd" and
    // moves to 7, one past the end.
    return ReadUpTo(file, [](const char* p, size_t n) { return static_cast<const char*>(std::memchr(p, '\n', n)); }, 1);
}

// Returns the bytes the number took, without the white space skipped before it. 0 means no number:
// at the end of the data *out is untouched, otherwise it is set to 0.
int32_t LoadSave_freadReal(LoadSaveFile* file, double* out)
{
    Buffers::IBuffer* b = file->buffer;
    if (b->m_Position < 0) b->m_Position = 0;
    while (b->m_Position < b->m_Size && isspace(b->m_pData[b->m_Position])) ++b->m_Position;
    if (b->m_Position >= b->m_Size) return 0;
    // A number holds no white space: a terminated copy up to the next one
    // keeps strtod inside the file's bytes.
    const char* start = reinterpret_cast<const char*>(b->m_pData + b->m_Position);
    size_t n = 0;
    const size_t left = static_cast<size_t>(b->m_Size - b->m_Position);
    while (n < left && start[n] != '\0' && !isspace(static_cast<unsigned char>(start[n]))) ++n;
    const std::string word(start, n);
    char* end = nullptr;
    const double value = strtod(word.c_str(), &end);
    const auto used = static_cast<int32_t>(end - word.c_str());
    *out = value;
    // Only what strtod accepted is consumed: "  12abc" returns 2 and leaves the position at 4, on
    // the 'a'.
    b->m_Position += used;
    return used;
}

int32_t LoadSave_fread(void* dest, int32_t elementSize, int32_t count, LoadSaveFile* file)
{
    return file->buffer->ReadBytes(dest, elementSize, count);
}

int32_t LoadSave_fwrite(const void* bytes, int32_t elementSize, int32_t count, LoadSaveFile* file)
{
    return file->buffer->WriteBytes(bytes, elementSize, count);
}

int32_t LoadSave_fputs(LoadSaveFile* file, const char* text)
{
    if (!text) return 0;
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A lone '\n' gains a '\r' and an existing pair is kept: "a\nb\r\n" is written as
        // "a\r\nb\r\n", 6 bytes for 5.
        if (*p == '\n' && (p == text || p[-1] != '\r')) out += '\r';
        out += *p;
    }
    if (out.empty()) return 0;
    return file->buffer->WriteBytes(out.data(), 1, static_cast<int32_t>(out.size()));
}
