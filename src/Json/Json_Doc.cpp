// The lenient reader, into a document whose nodes live in one arena per
// reading. It keeps its own stack of at most kJsonMaxDepth levels, so no input
// can deepen the C++ stack; siblings wait on one value stack and move into the
// arena together when their container closes, so a container's items lie side
// by side.
#include "Json/Json_Doc.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/MemoryManager.h"
#include "Platform/Prefetch.h"

namespace {
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 8 * 1024 * 1024;

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

void AppendUtf8(uint32_t cp, std::vector<char>& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool SameName(const JsonNode& a, const JsonNode& b)
{
    return a.size == b.size && JsonSameBytes(a.text, b.text, a.size);
}

// Whether the names of count members (name, value pairs) are those of
// another count members, in order.
bool SameNames(const JsonNode* a, const JsonNode* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!SameName(a[2 * i], b[2 * i])) return false;
    return true;
}

// The first quote, backslash or zero byte at or after p.
#if defined(__SSE2__) && !defined(RUNNER_SANITIZE)
// Sixteen bytes at a time, from aligned blocks: a load never reaches into
// the page after the one holding the text's terminator. (The sanitizer build
// takes the plain loop, since the block around the end lies partly outside
// the text's allocation.)
const char* StringRunEnd(const char* p, char quote)
{
    const __m128i q = _mm_set1_epi8(quote);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i zero = _mm_setzero_si128();
    auto at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{15};
    auto stops = [&](uintptr_t block) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmpeq_epi8(v, zero));
        return static_cast<uint32_t>(_mm_movemask_epi8(hit));
    };
    uint32_t m = stops(at) & (0xFFFFu << (reinterpret_cast<uintptr_t>(p) & 15));
    while (m == 0) {
        at += 16;
        m = stops(at);
    }
    return reinterpret_cast<const char*>(at) + __builtin_ctz(m);
}
#else
const char* StringRunEnd(const char* p, char quote)
{
    while (*p && *p != quote && *p != '\\') ++p;
    return p;
}
#endif

uint32_t NameHash(const JsonNode& n)
{
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < n.size; ++i) h = (h ^ static_cast<unsigned char>(n.text[i])) * 16777619u;
    return h;
}

JsonNode Scalar(JsonType t)
{
    JsonNode n;
    n.type = t;
    n.size = 0;
    n.real = 0;
    return n;
}
} // namespace

JsonDoc::JsonDoc() = default;

JsonDoc::~JsonDoc()
{
    for (Chunk& c : chunks_) BR_FREE(c.bytes);
}

void JsonDoc::Reset()
{
    current_ = 0;
    used_ = 0;
    root_ = Scalar(json_type_null);
    zeroInStrings_ = false;
}

size_t JsonDoc::HeldBytes() const
{
    size_t n = values_.capacity() * sizeof(JsonNode) + text_.capacity() +
               seen_.capacity() * sizeof(uint32_t) + hashes_.capacity() * sizeof(uint32_t);
    for (const Chunk& c : chunks_) n += c.size;
    return n;
}

void JsonDoc::Release()
{
    Reset();
    for (Chunk& c : chunks_) BR_FREE(c.bytes);
    std::vector<Chunk>().swap(chunks_);
    std::vector<JsonNode>().swap(values_);
    std::vector<char>().swap(text_);
    std::vector<uint32_t>().swap(seen_);
    std::vector<uint32_t>().swap(hashes_);
}

void* JsonDoc::Allocate(size_t bytes)
{
    bytes = (bytes + 15) & ~size_t{15};
    while (current_ < chunks_.size()) {
        Chunk& c = chunks_[current_];
        if (c.size - used_ >= bytes) {
            void* p = c.bytes + used_;
            used_ += bytes;
            return p;
        }
        ++current_;
        used_ = 0;
    }
    // Chunks double up to a bound, so a large text costs few blocks and a
    // small one little memory.
    size_t size = chunks_.empty() ? kFirstChunk : std::min(chunks_.back().size * 2, kLargestChunk);
    size = std::max(size, bytes);
    auto* block = static_cast<unsigned char*>(BR_ALLOC_NOCLEAR(size));
    if (!block) throw std::bad_alloc();
    chunks_.push_back(Chunk{block, size});
    current_ = chunks_.size() - 1;
    used_ = bytes;
    return block;
}

class JsonReader {
public:
    JsonReader(JsonDoc& doc, const char* text) : doc_(doc), values_(doc.values_), p_(text) { values_.clear(); }

    JsonError Run()
    {
        const JsonError e = Loop();
        // The next reading clears them.
        if (e != json_success || !rootInValues_) values_.clear();
        if (e != json_success) doc_.Reset();
        return e;
    }

private:
    enum class Expect {
        Value,        // any value
        ArrayFirst,   // "]" or an element (after "[" or ",")
        ArrayNext,    // "," or "]"
        ObjectKey,    // "}" or a key (after "{" or ",")
        ObjectColon,  // ":"
        ObjectNext,   // "," or "}"
    };
    struct Level {
        size_t start;  // first of its items on the value stack
        bool object;
    };

    // Skips white space and comments; a lone "/" is a comment error.
    JsonError SkipBlank()
    {
        // Most tokens follow no blank, or one space.
        if (*p_ == ' ') ++p_;
        if (static_cast<unsigned char>(*p_) > ' ' && *p_ != '/') return json_success;
        for (;;) {
            while (IsSpace(*p_)) ++p_;
            if (*p_ != '/') return json_success;
            if (p_[1] == '*') {
                const char* end = std::strstr(p_ + 2, "*/");
                if (!end) return json_end_of_input;
                p_ = end + 2;
            } else if (p_[1] == '/') {
                const char* end = std::strchr(p_ + 2, '\n');
                if (!end) return json_end_of_input;
                p_ = end + 1;
            } else if (p_[1] == 0) {
                return json_end_of_input;
            } else {
                return json_comment_error;
            }
        }
    }

    JsonError ReadString(JsonNode* out)
    {
        const char quote = *p_++;
        const char* run = p_;
        p_ = StringRunEnd(p_, quote);
        if (*p_ == quote) {
            // No escape: the text is read in place.
            out->type = json_type_string;
            out->size = static_cast<uint32_t>(p_ - run);
            out->text = run;
            ++p_;
            return json_success;
        }
        std::vector<char>& s = doc_.text_;
        s.assign(run, p_);
        for (;;) {
            const char c = *p_;
            if (c == 0) return json_end_of_input;
            ++p_;
            if (c == quote) break;
            const char e = *p_;
            if (e == 0) return json_end_of_input;
            ++p_;
            switch (e) {
            case 'b': s.push_back('\b'); break;
            case 'f': s.push_back('\f'); break;
            case 'n': s.push_back('\n'); break;
            case 'r': s.push_back('\r'); break;
            case 't': s.push_back('\t'); break;
            case '"': case '/': case '\\': s.push_back(e); break;
            case 'u': {
                uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    if (*p_ == 0) return json_end_of_input;
                    if (!IsHex(*p_)) return json_string_error;
                    cp = cp * 16 + static_cast<uint32_t>(HexValue(*p_++));
                }
                if (cp == 0) doc_.zeroInStrings_ = true;
                AppendUtf8(cp, s);
                break;
            }
            default: return json_string_error;
            }
            // Text up to the next quote or escape is taken in one piece.
            const char* more = p_;
            p_ = StringRunEnd(p_, quote);
            s.insert(s.end(), more, p_);
        }
        char* copy = static_cast<char*>(doc_.Allocate(s.size()));
        if (!s.empty()) std::memcpy(copy, s.data(), s.size());
        out->type = json_type_string;
        out->size = static_cast<uint32_t>(s.size());
        out->text = copy;
        return json_success;
    }

    JsonError ReadWord(JsonNode* v)
    {
        const char first = static_cast<char>(*p_ | 0x20);
        const char* word = first == 't' ? "true" : first == 'f' ? "false" : "null";
        for (const char* w = word; *w; ++w, ++p_) {
            if (*p_ == 0) return json_end_of_input;
            if ((*p_ | 0x20) != *w) return first == 'n' ? json_null_error : json_boolean_error;
        }
        if (first == 'n') {
            *v = Scalar(json_type_null);
        } else {
            *v = Scalar(json_type_boolean);
            v->boolean = first == 't';
        }
        return json_success;
    }

    JsonError ReadNumber(JsonNode* v)
    {
        const char* start = p_;
        if (ReadPlainNumber(v)) return json_success;
        p_ = start;
        bool real = false;
        for (;; ++p_) {
            const char c = *p_;
            if ((c >= '0' && c <= '9') || c == '+' || c == '-') continue;
            if (c == '.' || c == 'e' || c == 'E') {
                real = true;
                continue;
            }
            break;
        }
        // from_chars reads what strtod and strtoll read here, with the same
        // rounding, without a copy of the text; what it refuses (out-of-range
        // values among them) takes the C library path, so results stay the same.
        if (real) {
            double d = 0;
            if (std::from_chars(start, p_, d).ec == std::errc()) {
                *v = Double(d);
                return json_success;
            }
        } else {
            long long n = 0;
            if (std::from_chars(start, p_, n).ec == std::errc()) {
                *v = Number(n);
                return json_success;
            }
        }
        const std::string run(start, p_);
        char* end = nullptr;
        if (real) {
            const double d = std::strtod(run.c_str(), &end);
            if (end == run.c_str()) return json_number_error;
            *v = Double(d);
        } else {
            const long long n = std::strtoll(run.c_str(), &end, 10);
            if (end == run.c_str()) return json_number_error;
            *v = Number(n);
        }
        return json_success;
    }

    // The common forms, read in one pass: -?digits and -?digits.digits+, with
    // at most 15 digits in all. Their value, digits m over 10^k with m below
    // 2^53 and k at most 22, is one correctly rounded division of two exact
    // doubles: what from_chars gives. Anything else (more digits, exponents,
    // signs inside) is left for ReadNumber's general path: false, p_ moved.
    bool ReadPlainNumber(JsonNode* v)
    {
        static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (*p_ < '0' || *p_ > '9') return false;
        uint64_t m = 0;
        int digits = 0;
        int fraction = -1;  // digits after the point, -1 without one
        for (;; ++p_) {
            const char c = *p_;
            if (c >= '0' && c <= '9') {
                m = m * 10 + static_cast<uint64_t>(c - '0');
                ++digits;
                if (fraction >= 0) ++fraction;
            } else if (c == '.' && fraction < 0) {
                fraction = 0;
            } else {
                break;
            }
        }
        const char c = *p_;
        if (digits == 0 || digits > 15 || fraction == 0 || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')
            return false;
        if (fraction < 0) {
            *v = Number(negative ? -static_cast<long long>(m) : static_cast<long long>(m));
            return true;
        }
        const double d = static_cast<double>(m) / kTens[fraction];
        *v = Double(negative ? -d : d);
        return true;
    }

    static JsonNode Double(double d)
    {
        JsonNode n = Scalar(json_type_double);
        n.real = d;
        return n;
    }

    static JsonNode Number(long long v)
    {
        if (v < INT32_MIN || v > INT32_MAX) return Double(static_cast<double>(v));
        JsonNode n = Scalar(json_type_int);
        n.integer = static_cast<int32_t>(v);
        return n;
    }

    // Hands a finished value to its container, or ends the reading.
    void Deliver(const JsonNode& v)
    {
        if (depth_ == 0) {
            doc_.root_ = v;
            done_ = true;
            return;
        }
        values_.push_back(v);
        expect_ = levels_[depth_ - 1].object ? Expect::ObjectNext : Expect::ArrayNext;
    }

    // A repeated name keeps its last value, in the place of its last
    // appearance: the member table's rule for an added name that is present.
    size_t DropRepeatedNames(JsonNode* pairs, size_t count)
    {
        if (count < 2) return count;
        size_t kept = 0;
        bool any = false;
        if (count <= kShapeMembers) {
            // Objects of a document mostly repeat a few shapes: names that
            // are, in order, those of the last object of this count found
            // to repeat none repeat none either.
            const JsonNode* shape = cleanShapes_[count - 1];
            if (shape && SameNames(shape, pairs, count)) return count;
            for (size_t i = 0; i + 1 < count && !any; ++i)
                for (size_t j = i + 1; j < count; ++j)
                    if (SameName(pairs[2 * i], pairs[2 * j])) {
                        any = true;
                        break;
                    }
            if (!any) {
                checkedClean_ = true;  // Close keeps the copy of these names
                return count;
            }
            for (size_t i = 0; i < count; ++i) {
                bool later = false;
                for (size_t j = i + 1; j < count && !later; ++j) later = SameName(pairs[2 * i], pairs[2 * j]);
                if (!later) {
                    pairs[2 * kept] = pairs[2 * i];
                    pairs[2 * kept + 1] = pairs[2 * i + 1];
                    ++kept;
                }
            }
            return kept;
        }
        // Walking from the last member, a name already met is an earlier one.
        // The names are hashed first, so that the slot of a name a few places
        // on can be asked for ahead: a large object's table leaves the caches.
        // A slot keeps the hash's high bits above the index, so that a name
        // is read only when those match, not at every slot a probe passes;
        // a slot of 4 bytes keeps the table of a large object half the size.
        size_t slots = 32;
        while (slots < count * 2) slots *= 2;
        int indexBits = 1;  // an index never has them all set
        while ((size_t{1} << indexBits) <= count) ++indexBits;
        const auto indexMask = static_cast<uint32_t>((uint64_t{1} << indexBits) - 1);
        constexpr uint32_t kEmpty = UINT32_MAX;
        std::vector<uint32_t>& seen = doc_.seen_;
        seen.assign(slots, kEmpty);
        std::vector<uint32_t>& hashes = doc_.hashes_;
        hashes.resize(count);
        for (size_t i = 0; i < count; ++i) hashes[i] = NameHash(pairs[2 * i]);
        std::vector<unsigned char> drop(count, 0);
        constexpr size_t kAhead = 16;
        for (size_t i = count; i-- > 0;) {
            if (i >= kAhead) PrefetchLine(&seen[hashes[i - kAhead] & (slots - 1)]);
            const auto tag = static_cast<uint32_t>(uint64_t{hashes[i]} >> indexBits);
            const auto mine = static_cast<uint32_t>(uint64_t{tag} << indexBits | i);
            size_t s = hashes[i] & (slots - 1);
            for (;; s = (s + 1) & (slots - 1)) {
                const uint32_t held = seen[s];
                if (held == kEmpty) {
                    seen[s] = mine;
                    break;
                }
                if ((uint64_t{held} >> indexBits) == tag && SameName(pairs[2 * (held & indexMask)], pairs[2 * i])) {
                    drop[i] = 1;
                    any = true;
                    break;
                }
            }
        }
        if (!any) return count;
        for (size_t i = 0; i < count; ++i) {
            if (drop[i]) continue;
            pairs[2 * kept] = pairs[2 * i];
            pairs[2 * kept + 1] = pairs[2 * i + 1];
            ++kept;
        }
        return kept;
    }

    void Close()
    {
        const Level l = levels_[--depth_];
        JsonNode* first = values_.data() + l.start;
        size_t n = values_.size() - l.start;
        JsonNode c;
        c.type = l.object ? json_type_object : json_type_array;
        checkedClean_ = false;
        if (l.object) n = DropRepeatedNames(first, n / 2) * 2;
        c.size = static_cast<uint32_t>(l.object ? n / 2 : n);
        if (depth_ == 0 && n) {
            // The outermost container keeps its items where they were
            // gathered, as nothing is gathered after it: a large document's
            // items are not copied, nor is fresh memory taken for the copy.
            values_.resize(l.start + n);
            c.items = first;
            rootInValues_ = true;
            Deliver(c);
            return;
        }
        auto* items = static_cast<JsonNode*>(doc_.Allocate(n * sizeof(JsonNode)));
        if (n) std::memcpy(static_cast<void*>(items), first, n * sizeof(JsonNode));
        if (checkedClean_) cleanShapes_[c.size - 1] = items;
        c.items = items;
        values_.resize(l.start);
        Deliver(c);
    }

    JsonError StartValue()
    {
        if (depth_ >= kJsonMaxDepth) return json_depth;
        const char c = *p_;
        JsonNode v;
        JsonError e = json_success;
        switch (c) {
        case '[':
        case '{':
            ++p_;
            levels_[depth_++] = Level{values_.size(), c == '{'};
            expect_ = c == '{' ? Expect::ObjectKey : Expect::ArrayFirst;
            return json_success;
        case '"': case '\'': e = ReadString(&v); break;
        case 't': case 'T': case 'f': case 'F': case 'n': case 'N': e = ReadWord(&v); break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) e = ReadNumber(&v);
            else return json_unexpected_char;
        }
        if (e == json_success) Deliver(v);
        return e;
    }

    JsonError Loop()
    {
        while (!done_) {
            if (JsonError e = SkipBlank(); e != json_success) return e;
            const char c = *p_;
            if (c == 0) return json_end_of_input;
            JsonError e = json_success;
            switch (expect_) {
            case Expect::Value: e = StartValue(); break;
            case Expect::ArrayFirst:
                if (c == ']') {
                    ++p_;
                    Close();
                } else {
                    e = StartValue();
                }
                break;
            case Expect::ArrayNext:
                if (c == ',') expect_ = Expect::ArrayFirst;
                else if (c == ']') Close();
                else return json_array_error;
                ++p_;
                break;
            case Expect::ObjectKey:
                if (c == '}') {
                    ++p_;
                    Close();
                } else if (c == '"' || c == '\'') {
                    JsonNode key;
                    e = ReadString(&key);
                    if (e == json_success) values_.push_back(key);
                    expect_ = Expect::ObjectColon;
                } else {
                    return json_object_key_error;
                }
                break;
            case Expect::ObjectColon:
                if (c != ':') return json_object_key_separator_error;
                ++p_;
                expect_ = Expect::Value;
                break;
            case Expect::ObjectNext:
                if (c == ',') expect_ = Expect::ObjectKey;
                else if (c == '}') Close();
                else return json_object_value_separator_error;
                ++p_;
                break;
            }
            if (e != json_success) return e;
        }
        return json_success;
    }

    JsonDoc& doc_;
    std::vector<JsonNode>& values_;
    // By member count, the members of the last object whose names were
    // compared and found to repeat none.
    static constexpr size_t kShapeMembers = 16;
    const JsonNode* cleanShapes_[kShapeMembers] = {};
    bool checkedClean_ = false;
    bool rootInValues_ = false;
    const char* p_;
    Level levels_[kJsonMaxDepth];
    int depth_ = 0;
    Expect expect_ = Expect::Value;
    bool done_ = false;
};

JsonError JsonDoc::Read(const char* text)
{
    Reset();
    if (!text) return json_end_of_input;
    return JsonReader(*this, text).Run();
}
