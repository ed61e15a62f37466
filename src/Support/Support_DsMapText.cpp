// The map's text form: the tagged form it writes and reads, and the older
// hexadecimal form it still reads. Text is outside input, read loosely where
// the older form always was and checked against what the text can hold.
#include "Support/Support_DsMap.h"

#include <cstring>

#include "IO/CStream.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

namespace {

int LegacyHexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // the legacy form is read loosely: a stray character counts as 0
}

bool IsLegacySeparator(char c) { return c == ',' || c == ':' || c == '\0'; }

} // namespace

char* CDS_Map::WriteToString() const
{
    CStream s(64);
    DsBeginText(&s, 403);
    s.WriteInteger(m_count);
    ForEach([&s](CDS_MapEntry* e) {
        WriteValue(&s, &e->key);
        WriteValue(&s, &e->value);
        return true;
    });
    return s.ConvertToHexString();
}

namespace {

// One legacy field: hexadecimal pairs up to the next separator. Returns the
// position of that separator.
const char* LegacyField(const char* p, bool isString, RValue* out)
{
    const char* end = p;
    while (!IsLegacySeparator(*end)) ++end;
    const size_t digits = static_cast<size_t>(end - p);
    if (isString) {
        char* text = static_cast<char*>(BR_ALLOC_NOCLEAR(digits / 2 + 1));
        for (size_t i = 0; i + 1 < digits; i += 2) text[i / 2] = static_cast<char>(LegacyHexDigit(p[i]) << 4 | LegacyHexDigit(p[i + 1]));
        text[digits / 2] = '\0';
        out->pRefString = RefString::Create(text);
        out->flags = 0;
        out->kind = VALUE_STRING;
        BR_FREE(text);
    } else {
        // The double's bytes from the most significant down; missing low bytes stay 0.
        uint64_t bits = 0;
        for (size_t i = 0; i + 1 < digits && i < 16; i += 2)
            bits |= static_cast<uint64_t>(LegacyHexDigit(p[i]) << 4 | LegacyHexDigit(p[i + 1])) << (56 - 4 * i);
        double d;
        memcpy(&d, &bits, 8);
        SetReal(out, d);
    }
    return end;
}

} // namespace

bool CDS_Map::ReadFromString(const char* text)
{
    Clear();
    if (!text || !text[0] || !text[1]) return false;
    if (text[1] == ':') {
        const char* p = text;
        while (*p) {
            const unsigned flag = static_cast<unsigned char>(*p++);
            if (*p) ++p;  // its ":" (never past the end of a cut text)
            RValue k, v;
            SetUndefined(&k);
            SetUndefined(&v);
            p = LegacyField(p, flag & 1, &k);
            if (*p) p = LegacyField(p + 1, flag & 2, &v);
            Append(KeyHash(&k), &k, &v);
            FreeValue(&k);
            FreeValue(&v);
            if (!*p) break;
            ++p;
        }
        return true;
    }
    CStream s;
    const int32_t layout = DsOpenText(&s, text, 400, false);
    if (layout < 0) return false;
    const int32_t count = s.ReadInteger();
    // Outside input: a count the data cannot hold, or a malformed value,
    // leaves the map empty.
    if (count < 0 || !DsCountFits(&s, 2 * static_cast<int64_t>(count))) return false;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        RValue k, v;
        SetUndefined(&k);
        SetUndefined(&v);
        ok = ReadValue(&k, &s, static_cast<DsLayout>(layout)) && ReadValue(&v, &s, static_cast<DsLayout>(layout));
        if (ok) Add(&k, &v);
        FreeValue(&k);
        FreeValue(&v);
    }
    if (!ok) FreeAll();
    return ok;
}
