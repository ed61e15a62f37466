// Conversion and text built-ins of the math group. Characters are UTF-8
// sequences whose length the lead byte alone decides; built-ins that rebuild a
// text re-encode every character they copy, string_copy copies bytes as they
// are. Case mapping reads the user's locale through a per-call locale object,
// so the process locale never changes.
#include "Function/String_Builtins.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>
#include <wctype.h>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Platform/MemoryManager.h"
#include "Support/Utf8.h"

static_assert(kMaxBuiltinText == kMaxStringBytes, "built-ins return texts as long as any string");

namespace {

// A result text under construction. Growth past kMaxBuiltinText is refused
// once and remembered, so a runaway replace or repeat ends in an error.
class TextOut {
public:
    void Bytes(const char* p, size_t n)
    {
        if (m_tooLong) return;
        if (static_cast<int64_t>(m_text.size() + n) > kMaxBuiltinText) {
            m_tooLong = true;
            return;
        }
        m_text.append(p, n);
    }
    void Char(uint32_t c)
    {
        char work[4];
        char* end = work;
        Utf8EncodeNext(end, c);
        Bytes(work, static_cast<size_t>(end - work));
    }
    void Reserve(size_t n) { m_text.reserve(n); }
    bool TooLong() const { return m_tooLong; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    bool m_tooLong = false;
};

void ReturnBytes(RValue& result, const char* p, size_t n)
{
    if (FreeValueReleases(result.kind)) FreeValue(&result);
    result.pRefString = RefString::Create(p, static_cast<int32_t>(n));
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// A string value over a memory-manager block that already holds the text.
void AdoptText(RValue& result, char* text, int64_t length)
{
    FreeValue(&result);
    result.pRefString = RefString::Adopt(text, static_cast<int32_t>(length));
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void ReturnText(RValue& result, const TextOut& out)
{
    if (out.TooLong()) {
        RaiseError("%s : result is too long", g_CurrentBuiltinName);
        return;
    }
    ReturnBytes(result, out.Text().data(), out.Text().size());
}

void ReturnText(RValue& result, const char* text) { ReturnBytes(result, text, strlen(text)); }

// The argument itself, for built-ins that convert whole values; null (after
// the readers' message) when it was not passed.
const RValue* ValueArg(int32_t argc, RValue* args, int32_t i)
{
    if (i < argc) return &args[i];
    RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
    return nullptr;
}

// Start of the character at 0-based position p, or null when the text has
// fewer characters.
const char* CharAt(const char* s, int64_t p)
{
    for (; p > 0 && *s; --p) Utf8DecodeNext(s);
    return *s ? s : nullptr;
}

// Where the last character seek in a long string ended, so that loops over
// one text (string_copy pieces, string_char_at over every position) do not
// walk from the start each time. The cache holds a reference to the record,
// so the text (immutable while shared) can neither change nor be freed and
// its address reused. Built-ins run on the main thread only.
struct SeekCache {
    RefString* record = nullptr;
    bool ascii = false;
    int64_t bytes = 0;        // up to the first zero byte
    int64_t index = 0;        // characters before `at`
    const char* at = nullptr;
};
SeekCache s_seek;
constexpr int32_t kSeekCacheMinBytes = 256;

bool AllAscii(const char* s, int32_t n)
{
    uint8_t any = 0;
    for (int32_t i = 0; i < n; ++i) any |= static_cast<uint8_t>(s[i]);
    return (any & 0x80) == 0;
}

// Start of character p (0-based) of the text argument, or its terminator
// when it has fewer characters.
const char* SeekChar(const RValue* arg, const char* text, int64_t p)
{
    RefString* r = arg && arg->Kind() == VALUE_STRING ? arg->pRefString : nullptr;
    if (!r || r->text != text || r->length < kSeekCacheMinBytes) {
        for (; p > 0 && *text; --p) Utf8DecodeNext(text);
        return text;
    }
    if (s_seek.record != r) {
        if (s_seek.record) ReleaseString(s_seek.record);
        RetainString(r);
        const int32_t bytes = StrNLen(r->text, r->length);
        s_seek = {r, AllAscii(r->text, bytes), bytes, 0, r->text};
    }
    if (s_seek.ascii) return text + std::min(p, s_seek.bytes);
    const char* at = text;
    int64_t index = 0;
    if (p >= s_seek.index) {
        at = s_seek.at;
        index = s_seek.index;
    }
    for (; index < p && *at; ++index) Utf8DecodeNext(at);
    s_seek.index = index;
    s_seek.at = at;
    return at;
}

// Copies the characters of [from, to) re-encoded.
void CopyChars(TextOut& out, const char* from, const char* to)
{
    while (from < to && *from) out.Char(Utf8DecodeNext(from));
}

// Byte offsets of every character start, for the backward searches.
std::vector<const char*> CharStarts(const char* s)
{
    std::vector<const char*> starts;
    while (*s) {
        starts.push_back(s);
        Utf8DecodeNext(s);
    }
    return starts;
}

bool MatchesAt(const char* at, const char* sub, int subChars) { return Utf8CompareN(at, sub, subChars) == 0; }

// First match at or after the cursor, counting positions from `position`.
int32_t SearchForward(const char* p, const char* sub, int subChars, int64_t position)
{
    for (; *p; ++position) {
        if (MatchesAt(p, sub, subChars)) return static_cast<int32_t>(position);
        Utf8DecodeNext(p);
    }
    return 0;
}

void ReturnCount(RValue& result, int64_t n) { SetReal(&result, static_cast<double>(n)); }

enum class Keep { Letters, Digits, Both };

void KeepOnly(RValue& result, int32_t argc, RValue* args, Keep keep)
{
    const char* s = BRGetString(args, argc, 0);
    TextOut out;
    while (*s) {
        const uint32_t c = Utf8DecodeNext(s);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if ((keep != Keep::Digits && letter) || (keep != Keep::Letters && digit)) out.Char(c);
    }
    ReturnText(result, out);
}

void MapCase(RValue& result, int32_t argc, RValue* args, bool toUpper)
{
    const char* s = BRGetString(args, argc, 0);
    locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!locale) locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!locale) {
        ReturnText(result, s);
        return;
    }
    TextOut out;
    while (*s) {
        uint32_t c = Utf8DecodeNext(s);
        const auto wc = static_cast<wint_t>(c);
        if (toUpper && iswlower_l(wc, locale)) c = static_cast<uint32_t>(towupper_l(wc, locale));
        else if (!toUpper && iswupper_l(wc, locale)) c = static_cast<uint32_t>(towlower_l(wc, locale));
        out.Char(c);
    }
    freelocale(locale);
    ReturnText(result, out);
}

void Replace(RValue& result, int32_t argc, RValue* args, bool all)
{
    const char* s = BRGetString(args, argc, 0);
    const char* sub = BRGetString(args, argc, 1);
    const char* with = BRGetString(args, argc, 2);
    if (!*sub) {
        ReturnText(result, s);
        return;
    }
    const size_t subBytes = strlen(sub);
    const size_t withBytes = strlen(with);
    TextOut out;
    if (all && withBytes > subBytes) {
        // Count the matches first: a result past the longest text is refused
        // before anything of that size is built.
        int64_t matches = 0;
        for (const char* p = s; *p;) {
            if (strncmp(p, sub, subBytes) == 0) {
                ++matches;
                p += subBytes;
            } else {
                Utf8DecodeNext(p);
            }
        }
        const int64_t projected = static_cast<int64_t>(strlen(s)) + matches * static_cast<int64_t>(withBytes - subBytes);
        if (projected > kMaxBuiltinText) {
            RaiseError("%s : result is too long", g_CurrentBuiltinName);
            return;
        }
        out.Reserve(static_cast<size_t>(projected));
    }
    while (*s && !out.TooLong()) {
        // strncmp stops at the end of s, so a short tail is never over-read.
        if (strncmp(s, sub, subBytes) == 0) {
            out.Bytes(with, withBytes);
            s += subBytes;
            if (!all) {
                out.Bytes(s, strlen(s));
                break;
            }
            continue;
        }
        out.Char(Utf8DecodeNext(s));
    }
    ReturnText(result, out);
}

} // namespace

void F_Real(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = ValueArg(argc, args, 0);
    if (!v) return;
    const double d = v->Kind() == VALUE_REAL ? v->val : ValueToReal(v);
    SetReal(&result, d);
}

void F_Bool(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = ValueArg(argc, args, 0);
    if (!v) return;
    const bool b = ValueToBool(v);
    result.val = b ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void F_String(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = ValueArg(argc, args, 0);
    if (!v) return;
    if (v->Kind() == VALUE_STRING && v->pRefString && v->pRefString->text) {
        // The text of a string is the string: share it.
        AssignValue(&result, v);
        result.flags = 0;
        return;
    }
    int32_t capacity = 256;
    char* start = static_cast<char*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(capacity)));
    char* cursor = start;
    *cursor = '\0';
    try {
        ValueToString(&cursor, &start, &capacity, v);
    } catch (...) {
        // A toString threw to a catch further out.
        MemoryManager::Free(start);
        throw;
    }
    // The buffer becomes the string's text as it is: no second copy.
    AdoptText(result, start, cursor - start);
}

void F_Int64(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = ValueArg(argc, args, 0);
    if (!v) return;
    const int64_t n = ValueToInt64(v);
    result.v64 = n;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

void F_Ptr(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = ValueArg(argc, args, 0);
    if (!v) return;
    const int64_t p = ValueToPtr(v);
    result.v64 = p;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void F_StringFormat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc >= 1 && args[0].kind == VALUE_STRING) {
        ReturnText(result, BRGetString(args, argc, 0));
        return;
    }
    const double x = BRGetReal(args, argc, 0);
    const int32_t total = BRGetInt32(args, argc, 1);
    const int32_t decimals = BRGetInt32(args, argc, 2);
    const int64_t d = std::max(decimals, 0);
    const int64_t width = int64_t(std::max(total, 0)) + d + (decimals > 0 ? 1 : 0);
    // printf builds the whole field in memory; a width or a precision of
    // billions would be an allocation of that size.
    constexpr int64_t kMaxField = 1 << 24;
    if (width > kMaxField || d > kMaxField) {
        RaiseError("string_format : result is too long");
        return;
    }
    char format[32];
    snprintf(format, sizeof format, "%%%d.%df", static_cast<int>(width), static_cast<int>(d));
    const int n = snprintf(nullptr, 0, format, x);
    if (n < 0) {
        ReturnText(result, "");
        return;
    }
    std::string text(static_cast<size_t>(n) + 1, '\0');
    snprintf(text.data(), text.size(), format, x);
    ReturnBytes(result, text.data(), static_cast<size_t>(n));
}

void F_Chr(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t n = BRGetInt32(args, argc, 0);
    char work[4];
    size_t length;
    if (n <= 127) {
        work[0] = static_cast<char>(n & 0x7F);
        length = work[0] ? 1 : 0;
    } else if (n > 0xFFFF) {
        const uint32_t c = static_cast<uint32_t>(n) & 0x1FFFFF;
        work[0] = static_cast<char>(0xF0 | (c >> 18));
        work[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        work[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        work[3] = static_cast<char>(0x80 | (c & 0x3F));
        length = 4;
    } else {
        char* end = work;
        Utf8EncodeNext(end, static_cast<uint32_t>(n));
        length = static_cast<size_t>(end - work);
    }
    ReturnBytes(result, work, length);
}

void F_AnsiChar(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char c = static_cast<char>(BRGetInt32(args, argc, 0) & 0xFF);
    ReturnBytes(result, &c, c ? 1 : 0);
}

void F_Ord(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    ReturnCount(result, *s ? Utf8DecodeNext(s) : 0);
}

void F_StringLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ReturnCount(result, Utf8Length(BRGetString(args, argc, 0)));
}

void F_StringByteLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ReturnCount(result, static_cast<int64_t>(strlen(BRGetString(args, argc, 0))));
}

void F_StringPos(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* sub = BRGetString(args, argc, 0);
    const char* s = BRGetString(args, argc, 1);
    ReturnCount(result, *s && *sub ? SearchForward(s, sub, Utf8Length(sub), 1) : 0);
}

void F_StringPosExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* sub = BRGetString(args, argc, 0);
    const char* s = BRGetString(args, argc, 1);
    const int32_t start = BRGetInt32(args, argc, 2);
    if (!*s || !*sub || start < 0) {
        ReturnCount(result, 0);
        return;
    }
    int64_t skipped = 0;
    for (; skipped < start && *s; ++skipped) Utf8DecodeNext(s);
    ReturnCount(result, SearchForward(s, sub, Utf8Length(sub), skipped + 1));
}

void F_StringLastPos(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* sub = BRGetString(args, argc, 0);
    const char* s = BRGetString(args, argc, 1);
    int64_t found = 0;
    if (*s && *sub) {
        const int subChars = Utf8Length(sub);
        const std::vector<const char*> starts = CharStarts(s);
        for (size_t i = starts.size(); i-- > 0;) {
            if (MatchesAt(starts[i], sub, subChars)) {
                found = static_cast<int64_t>(i) + 1;
                break;
            }
        }
    }
    ReturnCount(result, found);
}

void F_StringLastPosExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* sub = BRGetString(args, argc, 0);
    const char* s = BRGetString(args, argc, 1);
    const int32_t start = BRGetInt32(args, argc, 2);
    int64_t found = 0;
    if (*s && *sub && start >= 1) {
        const int subChars = Utf8Length(sub);
        const std::vector<const char*> starts = CharStarts(s);
        const int64_t last = static_cast<int64_t>(starts.size()) - subChars + 1;
        for (int64_t p = std::min<int64_t>(start, last); p >= 1; --p) {
            if (MatchesAt(starts[static_cast<size_t>(p - 1)], sub, subChars)) {
                found = p;
                break;
            }
        }
    }
    ReturnCount(result, found);
}

void F_StringCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* sub = BRGetString(args, argc, 0);
    const char* s = BRGetString(args, argc, 1);
    int64_t count = 0;
    if (*s && *sub) {
        const int subChars = Utf8Length(sub);
        const char* p = s;
        while (*p) {
            const char* q = p;
            while (*q && !MatchesAt(q, sub, subChars)) Utf8DecodeNext(q);
            if (!*q) break;
            ++count;
            // The next search starts one byte on, so matches may overlap; it
            // resumes at a character start, or a match of a multi-byte
            // character would be the last one found.
            p = q + 1;
            while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
        }
    }
    ReturnCount(result, count);
}

void F_StringCopy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A piece of the long text of single-byte characters the seek cache
    // holds (the loop that cuts one text into pieces): characters are bytes,
    // so the piece is found with no further call.
    if (argc >= 3 && args[0].Kind() == VALUE_STRING && args[0].pRefString == s_seek.record && s_seek.ascii &&
        s_seek.record && s_seek.record->text && args[1].Kind() == VALUE_REAL && args[2].Kind() == VALUE_REAL) {
        const double i = args[1].val, n = args[2].val;
        if (i > -2147483649.0 && i < 2147483648.0 && n > -2147483649.0 && n < 2147483648.0) {
            const int64_t from = std::min<int64_t>(std::max(static_cast<int32_t>(i), 1) - 1, s_seek.bytes);
            const int64_t count = std::min<int64_t>(std::max(static_cast<int32_t>(n), 0), s_seek.bytes - from);
            ReturnBytes(result, s_seek.record->text + from, static_cast<size_t>(count));
            return;
        }
    }
    const char* text = BRGetString(args, argc, 0);
    const int64_t index = std::max(BRGetInt32(args, argc, 1), 1);
    const int64_t count = std::max(BRGetInt32(args, argc, 2), 0);
    const RValue* arg = argc > 0 ? &args[0] : nullptr;
    const char* s = SeekChar(arg, text, index - 1);
    const char* from = s;
    if (s_seek.ascii && arg && arg->Kind() == VALUE_STRING && s_seek.record == arg->pRefString &&
        s_seek.record->text == text) {
        // A text of single-byte characters: count characters are count bytes.
        s += std::min(count, s_seek.bytes - (s - text));
        ReturnBytes(result, from, static_cast<size_t>(s - from));
        return;
    }
    for (int64_t i = 0; i < count && *s; ++i) {
        const char* next = s;
        if (Utf8DecodeNext(next) == 0) break;  // an over-long encoding of NUL ends the text
        s = next;
    }
    ReturnBytes(result, from, static_cast<size_t>(s - from));
}

void F_StringCharAt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    const int64_t p = std::max<int64_t>(int64_t(BRGetInt32(args, argc, 1)) - 1, 0);
    const char* at = SeekChar(argc > 0 ? &args[0] : nullptr, s, p);
    if (!*at) at = nullptr;
    TextOut out;
    if (at) out.Char(Utf8DecodeNext(at));
    ReturnText(result, out);
}

void F_StringOrdAt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    const int64_t p = std::max<int64_t>(int64_t(BRGetInt32(args, argc, 1)) - 1, 0);
    const char* at = SeekChar(argc > 0 ? &args[0] : nullptr, s, p);
    if (!*at) at = nullptr;
    ReturnCount(result, at ? int64_t(Utf8DecodeNext(at)) : -1);
}

void F_StringByteAt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    const int64_t length = static_cast<int64_t>(strlen(s));
    int64_t p = std::max<int64_t>(int64_t(BRGetInt32(args, argc, 1)) - 1, 0);
    p = std::min(p, length - 1);
    // The empty text has no last byte to give: 0.
    ReturnCount(result, p < 0 ? 0 : static_cast<uint8_t>(s[p]));
}

void F_StringSetByteAt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    const int32_t index = BRGetInt32(args, argc, 1);
    const int32_t byte = BRGetInt32(args, argc, 2);
    const size_t length = strlen(s);
    if (index < 1 || static_cast<size_t>(index) > length) {
        RaiseError("string_set_byte_at : index beyond end of string");
        return;
    }
    std::string copy(s, length);
    copy[static_cast<size_t>(index) - 1] = static_cast<char>(byte & 0xFF);
    // A zero byte ends the text there.
    ReturnBytes(result, copy.data(), strlen(copy.c_str()));
}

void F_StringDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    const int32_t index = BRGetInt32(args, argc, 1);
    const int32_t count = BRGetInt32(args, argc, 2);
    const int32_t length = Utf8Length(s);
    if (count < 1 || index < 1 || index > length) {
        ReturnText(result, s);
        return;
    }
    const int64_t removed = std::min<int64_t>(count, int64_t(length) - index + 1);
    const char* cut = CharAt(s, index - 1);
    const char* rest = cut;
    for (int64_t i = 0; i < removed && *rest; ++i) Utf8DecodeNext(rest);
    TextOut out;
    CopyChars(out, s, cut);
    CopyChars(out, rest, rest + strlen(rest));
    ReturnText(result, out);
}

void F_StringInsert(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* sub = BRGetString(args, argc, 0);
    const char* s = BRGetString(args, argc, 1);
    const int32_t index = BRGetInt32(args, argc, 2);
    const int64_t keep = index < 1 ? 0 : int64_t(index) - 1;
    const char* split = s;
    for (int64_t i = 0; i < keep && *split; ++i) Utf8DecodeNext(split);
    TextOut out;
    CopyChars(out, s, split);
    out.Bytes(sub, strlen(sub));
    CopyChars(out, split, split + strlen(split));
    ReturnText(result, out);
}

void F_StringLower(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    MapCase(result, argc, args, false);
}

void F_StringUpper(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    MapCase(result, argc, args, true);
}

void F_StringRepeat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* s = BRGetString(args, argc, 0);
    const int32_t n = BRGetInt32(args, argc, 1);
    const int64_t length = static_cast<int64_t>(strlen(s));
    if (n < 1 || length == 0) {
        ReturnText(result, "");
        return;
    }
    if (length * n > kMaxBuiltinText) {
        RaiseError("string_repeat : result is too long");
        return;
    }
    const size_t total = static_cast<size_t>(length * n);
    // One block for the record and its text, the terminator already written.
    RefString* const record = RefString::Allocate(static_cast<int32_t>(total));
    char* const text = record->text;
    memcpy(text, s, static_cast<size_t>(length));
    // Doubling copies: log2(n) memcpy calls instead of n.
    size_t filled = static_cast<size_t>(length);
    while (filled < total) {
        const size_t step = std::min(filled, total - filled);
        memcpy(text + filled, text, step);
        filled += step;
    }
    FreeValue(&result);
    result.pRefString = record;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void F_StringLetters(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    KeepOnly(result, argc, args, Keep::Letters);
}

void F_StringDigits(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    KeepOnly(result, argc, args, Keep::Digits);
}

void F_StringLettersDigits(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    KeepOnly(result, argc, args, Keep::Both);
}

void F_StringReplace(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Replace(result, argc, args, false);
}

void F_StringReplaceAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Replace(result, argc, args, true);
}

void F_StringHashToNewline(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const RValue* v = ValueArg(argc, args, 0);
    if (!v) return;
    RValue text;
    SetUndefined(&text);
    const char* s;
    if (v->Kind() == VALUE_STRING) {
        s = v->pRefString && v->pRefString->text ? v->pRefString->text : "";
    } else {
        F_String(text, self, other, argc, args);
        s = text.Kind() == VALUE_STRING && text.pRefString->text ? text.pRefString->text : "";
    }
    TextOut out;
    bool escaped = false;
    while (*s) {
        const uint32_t c = Utf8DecodeNext(s);
        if (c == '\\') {
            out.Char(c);
            escaped = true;
        } else if (c == '#' && !escaped) {
            out.Bytes("\r\n", 2);
        } else {
            out.Char(c);
            escaped = false;
        }
    }
    FreeValue(&text);
    ReturnText(result, out);
}
