// The byte stream of saved games: typed little-endian access, where a read past
// the end gives zero and sets the failure flag.
#include "Run/Run_SaveStream.h"

#include <cstring>

#include "Code/Code_Value.h"

namespace {
// Keeps saved-game values in one byte vector, with writes and reads sharing a single position. The
// typed calls pass their raw bytes through Put and Get, while Write and Read choose the width of a
// script value from its buffer type. A failed read sets a flag that later reads leave set, so a
// caller can read a whole record and check Failed() once.
double NumberOf(const RValue* v)
{
    return v->Kind() == VALUE_INT64 ? static_cast<double>(v->v64) : v->Kind() == VALUE_INT32 ? v->v32 : v->val;
}
} // namespace

void SaveStream::Put(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // This inserts rather than overwrites: after a Seek back, the bytes from m_pos on move up.
    // m_pos must not lie past the end here.
    m_bytes.insert(m_bytes.begin() + static_cast<long>(m_pos), b, b + n);
    m_pos += n;
}

bool SaveStream::Get(void* p, size_t n)
{
    // The first test keeps the subtraction from wrapping after a Seek past the end. With 3 bytes
    // left, a 4-byte read gives zero, not a partial value, and uses up those 3 bytes.
    if (m_pos > m_bytes.size() || m_bytes.size() - m_pos < n) {
        memset(p, 0, n);
        m_pos = m_bytes.size();
        m_failed = true;
        return false;
    }
    memcpy(p, m_bytes.data() + m_pos, n);
    m_pos += n;
    return true;
}

void SaveStream::PutS32(int32_t v) { Put(&v, 4); }
void SaveStream::PutU32(uint32_t v) { Put(&v, 4); }
void SaveStream::PutF32(float v) { Put(&v, 4); }
void SaveStream::PutF64(double v) { Put(&v, 8); }

int32_t SaveStream::GetS32()
{
    int32_t v;
    Get(&v, 4);
    return v;
}

uint32_t SaveStream::GetU32()
{
    uint32_t v;
    Get(&v, 4);
    return v;
}

float SaveStream::GetF32()
{
    float v;
    Get(&v, 4);
    return v;
}

double SaveStream::GetF64()
{
    double v;
    Get(&v, 8);
    return v;
}

std::string SaveStream::GetString()
{
    const char* t = ReadString();
    return t ? t : "";
}

void SaveStream::Write(int32_t type, const RValue* value)
{
    const double d = NumberOf(value);
    switch (type) {
    case BUFFER_U32: PutU32(static_cast<uint32_t>(TruncToInt64(d))); break;
    case BUFFER_S32: PutS32(TruncToInt32(d)); break;
    case BUFFER_F64: PutF64(d); break;
    case BUFFER_U64: {
        // An int64 is taken directly, since a double cannot hold every integer above 2^53.
        const int64_t v = value->Kind() == VALUE_INT64 ? value->v64 : TruncToInt64(d);
        Put(&v, 8);
        break;
    }
    default: break;
    }
}

void SaveStream::Read(int32_t type, RValue* value)
{
    switch (type) {
    case BUFFER_U32: SetReal(value, GetU32()); break;
    case BUFFER_S32: SetReal(value, GetS32()); break;
    case BUFFER_F64: SetReal(value, GetF64()); break;
    case BUFFER_U64: {
        int64_t v = 0;
        Get(&v, 8);
        value->v64 = v;
        value->flags = 0;
        value->kind = VALUE_INT64;
        break;
    }
    default: SetReal(value, 0); break;
    }
}

void SaveStream::WriteString(const char* text)
{
    const char* t = text ? text : "";
    Put(t, strlen(t) + 1);
}

const char* SaveStream::ReadString()
{
    if (m_pos >= m_bytes.size()) {
        m_failed = true;
        return nullptr;
    }
    const void* end = memchr(m_bytes.data() + m_pos, 0, m_bytes.size() - m_pos);
    if (!end) {
        m_pos = m_bytes.size();
        m_failed = true;
        return nullptr;
    }
    const size_t n = static_cast<const uint8_t*>(end) - (m_bytes.data() + m_pos);
    // The returned pointer refers to m_text, so the next ReadString replaces the text; GetString
    // hands out a copy.
    m_text.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), n);
    m_pos += n + 1;
    return m_text.c_str();
}
