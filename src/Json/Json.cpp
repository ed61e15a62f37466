// The JSON value, its member table, the printer and the reader.
// The reader keeps its own stack of at most kJsonMaxDepth levels, so no input
// can deepen the C++ stack; the printer recurses only as deep as the value.
#include "Json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
JsonMember* const kFreed = reinterpret_cast<JsonMember*>(uintptr_t{1});

JsonObject* NewOf(JsonType t)
{
    auto* o = new JsonObject;
    o->type = t;
    return o;
}

void Release(JsonObject* o)
{
    switch (o->type) {
    case json_type_object: delete o->u.object; break;
    case json_type_array:
        for (JsonObject* e : *o->u.array) JsonObject_Put(e);
        delete o->u.array;
        break;
    case json_type_string: delete o->u.string; break;
    default: break;
    }
    delete o->printBuffer;
    delete o;
}

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

// --- member table -----------------------------------------------------------

JsonMemberTable::JsonMemberTable() : slots_(16, nullptr) {}

JsonMemberTable::~JsonMemberTable()
{
    for (JsonMember* m = head_; m;) {
        JsonMember* next = m->next;
        JsonObject_Put(m->value);
        delete m;
        m = next;
    }
}

uint32_t JsonMemberTable::Hash(const std::string& key)
{
    uint32_t h = 0;
    for (char c : key) h = h * 129u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) + 0x9E370001u;
    return h;
}

size_t JsonMemberTable::SlotOf(const std::string& key) const
{
    const size_t n = slots_.size();
    size_t i = Hash(key) % n;
    for (size_t probes = 0; probes < n; ++probes, i = (i + 1) % n) {
        JsonMember* m = slots_[i];
        if (!m) return std::string::npos;
        if (m != kFreed && m->key == key) return i;
    }
    return std::string::npos;
}

void JsonMemberTable::Insert(JsonMember* m)
{
    const size_t n = slots_.size();
    size_t i = Hash(m->key) % n;
    while (slots_[i] && slots_[i] != kFreed) i = (i + 1) % n;
    slots_[i] = m;
}

void JsonMemberTable::Grow()
{
    slots_.assign(slots_.size() * 2, nullptr);
    for (JsonMember* m = head_; m; m = m->next) Insert(m);
}

JsonMember* JsonMemberTable::Find(const std::string& key) const
{
    const size_t i = SlotOf(key);
    return i == std::string::npos ? nullptr : slots_[i];
}

bool JsonMemberTable::Delete(const std::string& key)
{
    const size_t i = SlotOf(key);
    if (i == std::string::npos) return false;
    JsonMember* m = slots_[i];
    slots_[i] = kFreed;
    (m->prev ? m->prev->next : head_) = m->next;
    (m->next ? m->next->prev : tail_) = m->prev;
    JsonObject_Put(m->value);
    delete m;
    --count_;
    return true;
}

void JsonMemberTable::Add(const std::string& key, JsonObject* value)
{
    Delete(key);
    if (count_ + 1 > static_cast<int32_t>(0.66 * static_cast<double>(slots_.size()))) Grow();
    auto* m = new JsonMember;
    m->key = key;
    m->value = value;
    m->prev = tail_;
    (tail_ ? tail_->next : head_) = m;
    tail_ = m;
    ++count_;
    Insert(m);
}

// --- values -----------------------------------------------------------------

JsonObject* JsonObject_NewObject()
{
    JsonObject* o = NewOf(json_type_object);
    o->u.object = new JsonMemberTable;
    return o;
}

JsonObject* JsonObject_NewBoolean(int32_t b)
{
    JsonObject* o = NewOf(json_type_boolean);
    o->u.boolean = b ? 1 : 0;
    return o;
}

JsonObject* JsonObject_NewInt(int32_t i)
{
    JsonObject* o = NewOf(json_type_int);
    o->u.integer = i;
    return o;
}

JsonObject* JsonObject_NewDouble(double d)
{
    JsonObject* o = NewOf(json_type_double);
    o->u.real = d;
    return o;
}

JsonObject* JsonObject_NewString(const char* s)
{
    return JsonObject_NewStringLen(s ? s : "", s ? std::strlen(s) : 0);
}

JsonObject* JsonObject_NewStringLen(const char* s, size_t len)
{
    JsonObject* o = NewOf(json_type_string);
    o->u.string = new std::string(s, len);
    return o;
}

JsonObject* JsonObject_NewArray()
{
    JsonObject* o = NewOf(json_type_array);
    o->u.array = new std::vector<JsonObject*>;
    o->u.array->reserve(32);
    return o;
}

JsonObject* JsonObject_NewNull()
{
    return NewOf(json_type_null);
}

JsonObject* JsonObject_Get(JsonObject* o)
{
    if (o) ++o->refs;
    return o;
}

void JsonObject_Put(JsonObject* o)
{
    if (o && --o->refs == 0) Release(o);
}

JsonType JsonObject_GetType(const JsonObject* o)
{
    return o->type;
}

bool JsonObject_IsType(const JsonObject* o, JsonType t)
{
    return o ? o->type == t : t == json_type_null;
}

bool JsonObject_GetBoolean(JsonObject* o)
{
    if (!o) return false;
    switch (o->type) {
    case json_type_boolean: return o->u.boolean != 0;
    case json_type_double: return o->u.real != 0.0;
    case json_type_int: return o->u.integer != 0;
    case json_type_string: return !o->u.string->empty();
    default: return false;
    }
}

int32_t JsonObject_GetInt(JsonObject* o)
{
    if (!o) return 0;
    switch (o->type) {
    case json_type_boolean: return o->u.boolean;
    case json_type_int: return o->u.integer;
    case json_type_double: {
        const double d = o->u.real;
        // Truncation of a value outside int32 is undefined in C++; clamp it.
        if (!(d > -2147483649.0)) return d != d ? 0 : INT32_MIN;
        if (!(d < 2147483648.0)) return INT32_MAX;
        return static_cast<int32_t>(d);
    }
    case json_type_string: {
        int v = 0;
        return std::sscanf(o->u.string->c_str(), "%d", &v) == 1 ? v : 0;
    }
    default: return 0;
    }
}

double JsonObject_GetDouble(JsonObject* o)
{
    if (!o) return 0.0;
    switch (o->type) {
    case json_type_boolean: return o->u.boolean;
    case json_type_int: return o->u.integer;
    case json_type_double: return o->u.real;
    case json_type_string: {
        double v = 0;
        return std::sscanf(o->u.string->c_str(), "%lg", &v) == 1 ? v : 0.0;
    }
    default: return 0.0;
    }
}

const char* JsonObject_GetString(JsonObject* o)
{
    if (!o) return nullptr;
    if (o->type == json_type_string) return o->u.string->c_str();
    return JsonObject_ToString(o);
}

JsonMemberTable* JsonObject_GetObject(JsonObject* o)
{
    return o && o->type == json_type_object ? o->u.object : nullptr;
}

void JsonObject_ObjectAdd(JsonObject* o, const char* key, JsonObject* value)
{
    if (JsonMemberTable* t = JsonObject_GetObject(o)) t->Add(key, value);
    else JsonObject_Put(value);
}

JsonObject* JsonObject_ObjectGet(JsonObject* o, const char* key)
{
    JsonMemberTable* t = JsonObject_GetObject(o);
    JsonMember* m = t ? t->Find(key) : nullptr;
    return m ? m->value : nullptr;
}

void JsonObject_ObjectDelete(JsonObject* o, const char* key)
{
    if (JsonMemberTable* t = JsonObject_GetObject(o)) t->Delete(key);
}

std::vector<JsonObject*>* JsonObject_GetArray(JsonObject* o)
{
    return o && o->type == json_type_array ? o->u.array : nullptr;
}

int32_t JsonArray_Length(JsonObject* o)
{
    auto* a = JsonObject_GetArray(o);
    return a ? static_cast<int32_t>(a->size()) : 0;
}

JsonObject* JsonArray_GetAt(JsonObject* o, int32_t index)
{
    auto* a = JsonObject_GetArray(o);
    if (!a || index < 0 || static_cast<size_t>(index) >= a->size()) return nullptr;
    return (*a)[static_cast<size_t>(index)];
}

void JsonArray_Add(JsonObject* o, JsonObject* value)
{
    if (auto* a = JsonObject_GetArray(o)) a->push_back(value);
    else JsonObject_Put(value);
}

void JsonArray_PutAt(JsonObject* o, int32_t index, JsonObject* value)
{
    auto* a = JsonObject_GetArray(o);
    if (!a || index < 0) {
        JsonObject_Put(value);
        return;
    }
    const auto i = static_cast<size_t>(index);
    if (i >= a->size()) {
        if (i >= a->capacity()) a->reserve(std::max(a->capacity() * 2, i + 1));
        a->resize(i + 1, nullptr);
    }
    JsonObject_Put((*a)[i]);
    (*a)[i] = value;
}

// --- printer ----------------------------------------------------------------

namespace {
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '/' || c == '\\'; }

void PrintString(const std::string& s, std::string& out)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        // Runs that need no escape are appended whole.
        const char* run = p;
        while (p < end && !NeedsEscape(static_cast<unsigned char>(*p))) ++p;
        out.append(run, static_cast<size_t>(p - run));
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '/': out += "\\/"; break;
        case '\\': out += "\\\\"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
}

void PrintDouble(double d, std::string& out)
{
    if (std::isnan(d)) {
        out += "\"nan\"";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "\"infinity\"" : "\"-infinity\"";
        return;
    }
    // The general form with a precision is the "%.32g" text of the C locale,
    // without the cost of printf's arbitrary-precision path.
    char scratch[128];
    const std::to_chars_result r = std::to_chars(scratch, scratch + sizeof scratch, d, std::chars_format::general, 32);
    if (r.ec != std::errc()) return;
    const auto n = static_cast<size_t>(r.ptr - scratch);
    out.append(scratch, n);
    if (!std::memchr(scratch, '.', n)) out += ".0";
}
} // namespace

void JsonPrint(const JsonObject* o, std::string& out)
{
    if (!o) {
        out += "null";
        return;
    }
    switch (o->type) {
    case json_type_null: out += "null"; break;
    case json_type_boolean: out += o->u.boolean ? "true" : "false"; break;
    case json_type_int: out += std::to_string(o->u.integer); break;
    case json_type_double: PrintDouble(o->u.real, out); break;
    case json_type_string: PrintString(*o->u.string, out); break;
    case json_type_object: {
        out += '{';
        for (JsonMember* m = o->u.object->Head(); m; m = m->next) {
            if (m != o->u.object->Head()) out += ',';
            out += ' ';
            PrintString(m->key, out);
            out += ": ";
            JsonPrint(m->value, out);
        }
        out += " }";
        break;
    }
    case json_type_array: {
        out += '[';
        bool first = true;
        for (const JsonObject* e : *o->u.array) {
            out += first ? " " : ", ";
            first = false;
            JsonPrint(e, out);
        }
        out += " ]";
        break;
    }
    }
}

const char* JsonObject_ToString(JsonObject* o)
{
    if (!o) return "null";
    if (!o->printBuffer) o->printBuffer = new std::string;
    o->printBuffer->clear();
    JsonPrint(o, *o->printBuffer);
    return o->printBuffer->c_str();
}

// --- reader -----------------------------------------------------------------

namespace {
enum class Expect {
    Value,          // any value
    ArrayFirst,     // "]" or an element (after "[" or ",")
    ArrayNext,      // "," or "]"
    ObjectKey,      // "}" or a key (after "{" or ",")
    ObjectColon,    // ":"
    ObjectNext,     // "," or "}"
};

struct Level {
    JsonObject* container;
    std::string key;
};

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    if (c <= '9') return c - '0';
    return (c | 0x20) - 'a' + 10;
}

void AppendUtf8(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Reader {
public:
    explicit Reader(const char* text) : p_(text) {}

    JsonError Run(JsonObject** out)
    {
        JsonError e = Loop();
        if (e != json_success) {
            for (Level& l : stack_) JsonObject_Put(l.container);
            stack_.clear();
            JsonObject_Put(result_);
            result_ = nullptr;
        }
        *out = result_;
        return e;
    }

private:
    // Skips white space and comments; a lone "/" is a comment error.
    JsonError SkipBlank()
    {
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

    JsonError ReadString(std::string& s)
    {
        const char quote = *p_++;
        for (;;) {
            // Text up to the next quote or escape is appended in one piece.
            const char* run = p_;
            while (*p_ && *p_ != quote && *p_ != '\\') ++p_;
            s.append(run, static_cast<size_t>(p_ - run));
            const char c = *p_;
            if (c == 0) return json_end_of_input;
            ++p_;
            if (c == quote) return json_success;
            const char e = *p_;
            if (e == 0) return json_end_of_input;
            ++p_;
            switch (e) {
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case '"': case '/': case '\\': s += e; break;
            case 'u': {
                uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    if (*p_ == 0) return json_end_of_input;
                    if (!IsHex(*p_)) return json_string_error;
                    cp = cp * 16 + static_cast<uint32_t>(HexValue(*p_++));
                }
                AppendUtf8(cp, s);
                break;
            }
            default: return json_string_error;
            }
        }
    }

    JsonError ReadWord(JsonObject** v)
    {
        const char first = static_cast<char>(*p_ | 0x20);
        const char* word = first == 't' ? "true" : first == 'f' ? "false" : "null";
        for (const char* w = word; *w; ++w, ++p_) {
            if (*p_ == 0) return json_end_of_input;
            if ((*p_ | 0x20) != *w) return first == 'n' ? json_null_error : json_boolean_error;
        }
        *v = first == 'n' ? nullptr : JsonObject_NewBoolean(first == 't');
        return json_success;
    }

    JsonError ReadNumber(JsonObject** v)
    {
        const char* start = p_;
        bool real = false;
        while (*p_ && std::strchr("0123456789.+-eE", *p_)) {
            real |= *p_ == '.' || *p_ == 'e' || *p_ == 'E';
            ++p_;
        }
        // from_chars reads what strtod and strtoll read here, with the same
        // rounding, without a copy of the text; what it refuses (out-of-range
        // values among them) takes the C library path, so results stay the same.
        if (real) {
            double d = 0;
            if (std::from_chars(start, p_, d).ec == std::errc()) {
                *v = JsonObject_NewDouble(d);
                return json_success;
            }
        } else {
            long long n = 0;
            if (std::from_chars(start, p_, n).ec == std::errc()) {
                *v = NewNumber(n);
                return json_success;
            }
        }
        const std::string run(start, p_);
        char* end = nullptr;
        if (real) {
            const double d = std::strtod(run.c_str(), &end);
            if (end == run.c_str()) return json_number_error;
            *v = JsonObject_NewDouble(d);
        } else {
            const long long n = std::strtoll(run.c_str(), &end, 10);
            if (end == run.c_str()) return json_number_error;
            *v = NewNumber(n);
        }
        return json_success;
    }

    static JsonObject* NewNumber(long long n)
    {
        return n >= INT32_MIN && n <= INT32_MAX ? JsonObject_NewInt(static_cast<int32_t>(n))
                                                : JsonObject_NewDouble(static_cast<double>(n));
    }

    // Hands a finished value to its container, or ends the reading.
    void Deliver(JsonObject* v)
    {
        if (stack_.empty()) {
            result_ = v;
            done_ = true;
            return;
        }
        Level& top = stack_.back();
        if (top.container->type == json_type_array) {
            JsonArray_Add(top.container, v);
            expect_ = Expect::ArrayNext;
        } else {
            top.container->u.object->Add(top.key, v);
            expect_ = Expect::ObjectNext;
        }
    }

    void Close()
    {
        JsonObject* c = stack_.back().container;
        stack_.pop_back();
        Deliver(c);
    }

    JsonError StartValue()
    {
        if (stack_.size() >= kJsonMaxDepth) return json_depth;
        const char c = *p_;
        JsonObject* v = nullptr;
        JsonError e = json_success;
        switch (c) {
        case '[':
            ++p_;
            stack_.push_back({JsonObject_NewArray(), {}});
            expect_ = Expect::ArrayFirst;
            return json_success;
        case '{':
            ++p_;
            stack_.push_back({JsonObject_NewObject(), {}});
            expect_ = Expect::ObjectKey;
            return json_success;
        case '"': case '\'': {
            std::string s;
            e = ReadString(s);
            if (e == json_success) v = JsonObject_NewStringLen(s.data(), s.size());
            break;
        }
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
                    stack_.back().key.clear();
                    e = ReadString(stack_.back().key);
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

    const char* p_;
    std::vector<Level> stack_;
    Expect expect_ = Expect::Value;
    JsonObject* result_ = nullptr;
    bool done_ = false;
};
} // namespace

JsonError JsonParse(const char* text, JsonObject** out)
{
    *out = nullptr;
    if (!text) return json_end_of_input;
    return Reader(text).Run(out);
}
