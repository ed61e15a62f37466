// The loaded package as the code layer reads it: the bounds-checked view, whose
// failures name the chunk, and the tables code units take from the image.
#include "Code/Code_Package.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

GamePackage g_Package;

void ThrowPackageError(const char* format, ...)
{
    PackageError e;
    va_list args;
    va_start(args, format);
    vsnprintf(e.message, sizeof e.message, format, args);
    va_end(args);
    throw e;
}

void PackageView::SetChunk(const char* tag)
{
    memcpy(m_chunk, tag, 4);
    m_chunk[4] = '\0';
    // Tags from a broken file may hold anything; keep messages printable.
    for (int i = 0; i < 4; ++i) {
        if (m_chunk[i] < 0x20 || m_chunk[i] > 0x7e) m_chunk[i] = '?';
    }
}

void PackageView::OutsideError(uint64_t offset, uint64_t length, const char* what) const
{
    ThrowPackageError("chunk %s: %s at offset %llu (%llu bytes) lies outside the package (%llu bytes)", m_chunk, what,
                      static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                      static_cast<unsigned long long>(m_size));
}

// A range reaching into the part still being read waits for all of that part
// to arrive: only a broken package points there before the link walk.
void PackageView::WaitLate(uint64_t offset) const
{
    if (offset < m_lateTo) Package_ReadThrough(m_lateTo);
}

void PackageView::CheckArray(uint64_t offset, uint64_t count, uint64_t recordSize, const char* what) const
{
    if (recordSize != 0 && count > m_size / recordSize) {
        ThrowPackageError("chunk %s: %s count %llu is larger than the package", m_chunk, what,
                          static_cast<unsigned long long>(count));
    }
    Check(offset, count * recordSize, what);
}

uint8_t PackageView::U8(uint64_t offset) const
{
    Check(offset, 1, "byte");
    return m_data[offset];
}

uint16_t PackageView::U16(uint64_t offset) const
{
    Check(offset, 2, "word");
    return static_cast<uint16_t>(m_data[offset] | (m_data[offset + 1] << 8));
}

uint32_t PackageView::U32(uint64_t offset) const
{
    Check(offset, 4, "word");
    uint32_t v;
    memcpy(&v, m_data + offset, 4);
    return v;
}

float PackageView::F32(uint64_t offset) const
{
    const uint32_t bits = U32(offset);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

void PackageView::PutU32(uint64_t offset, uint32_t value)
{
    Check(offset, 4, "word");
    memcpy(m_data + offset, &value, 4);
}

uint8_t* PackageView::Ptr(uint64_t offset, uint64_t length) const
{
    Check(offset, length, "data");
    return m_data + offset;
}

const char* PackageView::Text(uint32_t offset) const
{
    if (offset == 0) return nullptr;
    Check(offset, 1, "text");
    // Scan what has been read first; read the rest only when no NUL is there.
    const void* end = nullptr;
    if (offset < m_lateFrom) end = memchr(m_data + offset, 0, std::min(m_size, m_lateFrom) - offset);
    if (!end && m_lateFrom != UINT64_MAX && offset < m_lateTo) Package_ReadThrough(m_lateTo);
    if (!end) end = memchr(m_data + offset, 0, m_size - offset);
    if (!end) ThrowPackageError("chunk %s: text at offset %u runs past the end of the package", m_chunk, offset);
    return reinterpret_cast<const char*>(m_data + offset);
}

namespace {
// Without a late reader the whole image is there.
bool ImageIsWhole(uint64_t)
{
    return true;
}
bool (*s_readThrough)(uint64_t) = ImageIsWhole;
} // namespace

void Package_SetLateReader(bool (*readThrough)(uint64_t offset))
{
    s_readThrough = readThrough ? readThrough : ImageIsWhole;
}

void Package_ReadThrough(uint64_t offset)
{
    if (!s_readThrough(offset)) ThrowPackageError("chunk CODE: the package file ends before its byte code");
    // Once all of it is there, the view has nothing more to wait for.
    PackageView& view = g_Package.view;
    if (offset >= view.LateTo()) view.ClearLate();
}

void Package_SetImage(uint8_t* data, uint64_t size)
{
    g_Package = GamePackage{};
    g_Package.view = PackageView(data, size);
}

bool IsInGameData(const void* p)
{
    const uint8_t* b = g_Package.view.Data();
    if (!b || !p) return false;
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return q >= b && q <= b + g_Package.view.Size();
}

const char* Package_String(int32_t index)
{
    if (index < 0 || static_cast<uint32_t>(index) >= g_Package.stringCount) return nullptr;
    const PackageView& v = g_Package.view;
    // The pre-pass checked the table and every record; read without throwing.
    const uint64_t slot = g_Package.stringTable + 4ull * static_cast<uint32_t>(index);
    if (!v.Contains(slot, 4)) return nullptr;
    uint32_t record;
    memcpy(&record, v.Data() + slot, 4);
    if (record == 0 || !v.Contains(record + 4ull, 1)) return nullptr;
    return reinterpret_cast<const char*>(v.Data() + record + 4);
}

uint32_t Package_CodeEntry(uint32_t index)
{
    if (!g_Package.hasCode || index >= g_Package.codeCount) return 0;
    const PackageView& v = g_Package.view;
    const uint64_t slot = g_Package.codeTable + 4ull * index;
    if (!v.Contains(slot, 4)) return 0;
    uint32_t entry;
    memcpy(&entry, v.Data() + slot, 4);
    return entry;
}
