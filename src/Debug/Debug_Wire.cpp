// The debugger protocol's reply writer and request reader. A request is
// outside input: every read is checked against what the packet holds, and a
// count is never more than the packet can carry.
#include "Debug/Debug_Wire.h"

#include <cstring>

void DebugWriter::Raw(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

void DebugWriter::Patch32(size_t at, uint32_t v) { memcpy(bytes.data() + at, &v, 4); }

void DebugWriter::String(const char* text)
{
    if (!text) text = "<null>";
    String(text, strlen(text));
}

void DebugWriter::String(const char* text, size_t length)
{
    U32(uint32_t(length + 1));
    Raw(text, length);
    U8(0);
}

bool DebugReader::Take(void* out, size_t n)
{
    if (m_bad || n > m_n - m_at) {
        m_bad = true;
        memset(out, 0, n);
        return false;
    }
    memcpy(out, m_p + m_at, n);
    m_at += n;
    return true;
}

uint32_t DebugReader::U32()
{
    uint32_t v;
    Take(&v, 4);
    return v;
}

uint64_t DebugReader::U64()
{
    uint64_t v;
    Take(&v, 8);
    return v;
}

double DebugReader::F64()
{
    double v;
    Take(&v, 8);
    return v;
}

uint8_t DebugReader::U8()
{
    uint8_t v;
    Take(&v, 1);
    return v;
}

bool DebugReader::String(std::string* out)
{
    const uint32_t n = U32();
    if (m_bad || n > m_n - m_at) {
        m_bad = true;
        out->clear();
        return false;
    }
    // The length counts the terminating zero; the text ends at the first zero.
    const char* p = reinterpret_cast<const char*>(m_p + m_at);
    out->assign(p, strnlen(p, n));
    m_at += n;
    return true;
}

uint32_t DebugReader::Count(size_t entryBytes, bool isSigned)
{
    const uint32_t n = U32();
    if (m_bad) return 0;
    if ((isSigned && int32_t(n) < 0) || (entryBytes > 0 && n > (m_n - m_at) / entryBytes)) {
        m_bad = true;
        return 0;
    }
    return n;
}
