// The JSON value, its member table and the printer, and the value tree of a
// reading (the reader itself is Json_Doc.cpp's). The printer recurses only as
// deep as the value.
#include "Json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Json/Json_Doc.h"

namespace {
// Values here are reference counted, and a container holds one reference to a child, so dropping
// the last reference to a root releases the tree below it. An object's members sit both in a
// linked list, which sets the printing order, and in a slot table, which finds them by hash.
// Printing walks a value and appends to a string that the caller passes down. Parsing first fills
// a JsonDoc and then copies its nodes into values, so the result outlives that document. The
// counts are plain integers, so threads that share a value need a lock of their own.
JsonMember* const kFreed = reinterpret_cast<JsonMember*>(uintptr_t{1});

// The one reference a new value starts with is the caller's. An array's vector must be set before
// the value can be released, since Release walks it unchecked.
JsonObject* NewOf(JsonType t)
{
    auto* o = new JsonObject;
    o->type = t;
    return o;
}

// Runs when the count reaches 0. It recurses through JsonObject_Put for children, and a value that
// contains itself would not get here, as its own reference keeps the count up.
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
} // namespace

// --- member table -----------------------------------------------------------

JsonMemberTable::JsonMemberTable() : slots_(16, nullptr) {}

// The list reaches a member once, so it alone drives the freeing; the slots just point at the same
// members.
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
    // The cast through signed char makes bytes from 0x80 up count as negative on any platform, so
    // the slot order does not depend on the sign of char. The key "a" (0x61) gives 0x9E370062,
    // which is slot 2 of 16.
    for (char c : key) h = h * 129u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))) + 0x9E370001u;
    return h;
}

size_t JsonMemberTable::SlotOf(const std::string& key) const
{
    const size_t n = slots_.size();
    size_t i = Hash(key) % n;
    // The probe count is needed because removals can leave a table with no empty slot, just
    // members and freed marks; without it a search for an absent key would not end.
    for (size_t probes = 0; probes < n; ++probes, i = (i + 1) % n) {
        JsonMember* m = slots_[i];
        // Insert would have used this empty slot, so the key cannot lie further on.
        if (!m) return std::string::npos;
        // The mark is not a real address, so it must be ruled out before the key is read.
        if (m != kFreed && m->key == key) return i;
    }
    return std::string::npos;
}

// Compares no keys: the caller makes sure the key is absent and that a slot is free. A freed slot
// is reused just like an empty one.
void JsonMemberTable::Insert(JsonMember* m)
{
    const size_t n = slots_.size();
    size_t i = Hash(m->key) % n;
    while (slots_[i] && slots_[i] != kFreed) i = (i + 1) % n;
    slots_[i] = m;
}

// Starting from blank slots also sheds the freed marks. The members themselves stay where they
// are, so pointers from Find remain valid.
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
    // A mark rather than null keeps later keys of the same run reachable. In 16 slots "a" and "q"
    // both hash to slot 2, so "q" lands in slot 3; with slot 2 set to null, a search for "q" would
    // stop there.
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
    // With 16 slots the limit is 10.56, cut to 10, so the eleventh member doubles the table to 32.
    // Freed marks are not counted.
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

// Copies len bytes, zero bytes included, whereas JsonObject_NewString stops at the first zero.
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

// Makes a real value of type null. A parsed null is a null pointer instead; both print as "null"
// and both pass JsonObject_IsType.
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

// Needs a non-null pointer, unlike JsonObject_IsType.
JsonType JsonObject_GetType(const JsonObject* o)
{
    return o->type;
}

bool JsonObject_IsType(const JsonObject* o, JsonType t)
{
    return o ? o->type == t : t == json_type_null;
}

// A string is true when it has any text, so "false" and "0" are true; objects and arrays are false
// even with contents.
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
        // The bounds below lie one past the int32 limits, so fractions next to a limit still
        // truncate: 2147483647.5 gives 2147483647. NaN fails the first comparison and yields 0.
        const double d = o->u.real;
        // Truncation of a value outside int32 is undefined in C++; clamp it.
        if (!(d > -2147483649.0)) return d != d ? 0 : INT32_MIN;
        if (!(d < 2147483648.0)) return INT32_MAX;
        return static_cast<int32_t>(d);
    }
    case json_type_string: {
        int v = 0;
        // Reads a leading number and ignores what follows: "12abc" gives 12, "3.9" gives 3 and
        // "abc" gives 0.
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
    // This text lives in the value's print buffer, so the next printing of the same value
    // overwrites it.
    return JsonObject_ToString(o);
}

JsonMemberTable* JsonObject_GetObject(JsonObject* o)
{
    return o && o->type == json_type_object ? o->u.object : nullptr;
}

// The caller's reference to value is used up either way: when o is not an object, the value is
// released instead of leaking.
void JsonObject_ObjectAdd(JsonObject* o, const char* key, JsonObject* value)
{
    if (JsonMemberTable* t = JsonObject_GetObject(o)) t->Add(key, value);
    else JsonObject_Put(value);
}

// The result is borrowed, with no reference added. Null means a missing key or a member whose
// value is null; the table's Find tells them apart.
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
    // Writing past the end fills the gap with null pointers: index 5 in an array of 2 makes the
    // length 6, with 2 to 4 null.
    if (i >= a->size()) {
        // Doubling spares a copy per call when elements are added by rising index. From capacity
        // 32, index 32 reserves 64 and index 100 reserves 101.
        if (i >= a->capacity()) a->reserve(std::max(a->capacity() * 2, i + 1));
        a->resize(i + 1, nullptr);
    }
    // Drops the array's reference to the old element; a slot just added holds null, which is
    // ignored.
    JsonObject_Put((*a)[i]);
    (*a)[i] = value;
}

// --- printer ----------------------------------------------------------------

namespace {
// Taking the byte as unsigned matters: as a negative char, UTF-8 bytes from 0x80 up would pass for
// control characters. They are copied unchanged.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '/' || c == '\\'; }

void PrintString(const std::string& s, std::string& out)
{
    JsonPrintString(s.data(), s.size(), out);
}
} // namespace

void JsonPrintString(const char* s, size_t length, std::string& out)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const char* p = s;
    const char* const end = p + length;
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

void JsonPrintInt(int32_t i, std::string& out)
{
    // The longest text, "-2147483648", has 11 characters, so the conversion cannot run out of
    // room.
    char text[16];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, i);
    out.append(text, static_cast<size_t>(r.ptr - text));
}

void JsonPrintDouble(double d, std::string& out)
{
    // JSON has no number for these, so they are written as quoted strings and read back as
    // strings.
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
    // At this precision the binary value shows: 0.1 prints as 0.10000000000000000555111512312578.
    const std::to_chars_result r = std::to_chars(scratch, scratch + sizeof scratch, d, std::chars_format::general, 32);
    if (r.ec != std::errc()) return;
    const auto n = static_cast<size_t>(r.ptr - scratch);
    out.append(scratch, n);
    // The value 3 prints as "3.0", so the reader makes a double of it again and not an int.
    if (!std::memchr(scratch, '.', n)) out += ".0";
}

void JsonPrint(const JsonObject* o, std::string& out)
{
    if (!o) {
        out += "null";
        return;
    }
    switch (o->type) {
    case json_type_null: out += "null"; break;
    case json_type_boolean: out += o->u.boolean ? "true" : "false"; break;
    case json_type_int: JsonPrintInt(o->u.integer, out); break;
    case json_type_double: JsonPrintDouble(o->u.real, out); break;
    case json_type_string: PrintString(*o->u.string, out); break;
    case json_type_object: {
        out += '{';
        // Gives { "a": 1, "b": 2 } for two members and { } for none.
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
    // Clearing keeps the capacity for the next printing. Children append straight to this buffer,
    // so their own print buffers stay untouched.
    o->printBuffer->clear();
    JsonPrint(o, *o->printBuffer);
    return o->printBuffer->c_str();
}

// --- reader -----------------------------------------------------------------

namespace {
// Returns a new reference, which the container being built takes over. A null node becomes a null
// pointer, and the reader's depth limit bounds the recursion.
JsonObject* TreeOf(const JsonNode& n)
{
    switch (n.type) {
    case json_type_boolean: return JsonObject_NewBoolean(n.boolean);
    case json_type_int: return JsonObject_NewInt(n.integer);
    case json_type_double: return JsonObject_NewDouble(n.real);
    case json_type_string: return JsonObject_NewStringLen(n.text, n.size);
    case json_type_array: {
        JsonObject* a = JsonObject_NewArray();
        for (uint32_t i = 0; i < n.size; ++i) a->u.array->push_back(TreeOf(n.items[i]));
        return a;
    }
    case json_type_object: {
        JsonObject* o = JsonObject_NewObject();
        for (uint32_t i = 0; i < n.size; ++i) {
            // An object's items alternate name and value, and size counts the pairs: member 1 has
            // its name at item 2 and its value at item 3.
            const JsonNode& name = n.items[2 * i];
            o->u.object->Add(std::string(name.text, name.size), TreeOf(n.items[2 * i + 1]));
        }
        return o;
    }
    default: return nullptr;
    }
}
} // namespace

JsonError JsonParse(const char* text, JsonObject** out)
{
    *out = nullptr;
    JsonDoc doc;
    const JsonError e = doc.Read(text);
    // The tree must be built before doc goes out of scope. Strings are copied by length, as a
    // node's text may point into the input, where no zero ends it.
    if (e == json_success) *out = TreeOf(doc.Root());
    return e;
}
