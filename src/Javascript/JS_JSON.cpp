// The JSON object of script-object mode. parse reads the text straight into
// script values (objects, Array objects, numbers; true and false as the
// numbers 1 and 0, null as a null pointer, "@i64@...$i64$" as a 64-bit
// integer), with a depth limit; stringify writes the text of the JSON model's
// printer (src/Json) from the own members of objects and the elements of
// Array objects, leaving out function members and unset ones.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Json/Json.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Values.h"

namespace {

// Deepest nesting parse accepts; deeper text is malformed input, not a stack overflow.
constexpr int kMaxParseDepth = 512;

// Cursor over text that it does not own, so the buffer must outlive the parser. The readers start
// at pos and leave it just past what they took. A false result ends the whole parse, and the
// caller then frees what was built so far.
struct Parser {
    const char* text;
    size_t length;
    size_t pos = 0;
    bool failed = false;

    // The four characters accepted here are the whole set. Another control character between
    // tokens stays at pos and fails in whichever reader meets it.
    void SkipWhite()
    {
        while (pos < length && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
    }

    // Member ids of the keys met so far: a document repeats its keys.
    std::unordered_map<std::string, int32_t> ids{};
    // Turns a key into its variable slot id. Once 4096 keys are cached, further new ones are still
    // looked up but no longer remembered, which bounds the cache for a text with endless different
    // keys. The key holds no zero byte, since ReadString drops or rejects them, so c_str() passes
    // it whole.
    int32_t KeyId(const std::string& key)
    {
        auto it = ids.find(key);
        if (it != ids.end()) return it->second;
        const int32_t id = FindOrAddVariableSlot(key.c_str());
        if (ids.size() < 4096) ids.emplace(key, id);
        return id;
    }

    bool Fail()
    {
        failed = true;
        return false;
    }

    // Gives 0 to 15, or -1 for a character that is no hex digit; 'b' gives 11.
    static int Hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits and moves pos past them on success alone, so a caller can still step
    // back or fail at the old place. "00e9" builds up as 0, 0, 14, then 14 * 16 + 9 = 233.
    bool ReadHex4(uint32_t* v)
    {
        if (pos + 4 > length) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(text[pos + size_t(i)]);
            if (h < 0) return false;
            *v = *v * 16 + uint32_t(h);
        }
        pos += 4;
        return true;
    }

    // Appends the code point as one to four UTF-8 bytes. 0x20AC takes the three-byte branch: 0xE0
    // | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC. A surrogate half without its partner also lands
    // in that branch.
    static void Encode(std::string* out, uint32_t cp)
    {
        if (cp < 0x80) {
            out->push_back(char(cp));
        } else if (cp < 0x800) {
            out->push_back(char(0xC0 | (cp >> 6)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(char(0xE0 | (cp >> 12)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (cp >> 18)));
            out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // Expects pos on the opening quote and leaves it after the closing one. Plain runs are copied
    // in one piece and escapes are decoded one at a time, so out can be shorter than the source
    // text.
    bool ReadString(std::string* out)
    {
        ++pos;  // the opening quote
        out->clear();
        for (;;) {
            const size_t start = pos;
            // The unsigned cast matters: with a signed char, UTF-8 bytes from 0x80 up would
            // compare below 0x20 and stop the run as if they were control characters.
            while (pos < length && text[pos] != '"' && text[pos] != '\\' && static_cast<unsigned char>(text[pos]) >= 0x20)
                ++pos;
            out->append(text + start, pos - start);
            if (pos >= length) return Fail();
            const char c = text[pos];
            if (c == '"') {
                ++pos;
                return true;
            }
            // The run stopped at neither a quote nor a backslash, so this is a raw control
            // character, which has to be written as an escape inside a string.
            if (c != '\\') return Fail();
            if (++pos >= length) return Fail();
            const char e = text[pos++];
            switch (e) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                uint32_t u;
                if (!ReadHex4(&u)) return Fail();
                if (u >= 0xD800 && u <= 0xDBFF && pos + 6 <= length && text[pos] == '\\' && text[pos + 1] == 'u') {
                    const size_t save = pos;
                    pos += 2;
                    uint32_t low;
                    if (ReadHex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // The second escape is no low half. Going back to its backslash lets the
                        // outer loop read it as a character of its own.
                        pos = save;
                    }
                }
                // A zero would end the script's text: it is left out.
                if (u != 0) Encode(out, u);
                break;
            }
            default: return Fail();
            }
        }
    }

    // Checks the number's form by hand and converts the slice afterwards, because the conversion
    // alone would not enforce JSON's rules. ".5", "+1" and "1." fail here. "01" stops after the 0,
    // and the leftover 1 is then refused by whoever called.
    bool ReadNumber(RValue* out)
    {
        const size_t start = pos;
        if (pos < length && text[pos] == '-') ++pos;
        if (pos >= length) return Fail();
        if (text[pos] == '0') {
            ++pos;
        } else if (text[pos] >= '1' && text[pos] <= '9') {
            while (pos < length && text[pos] >= '0' && text[pos] <= '9') ++pos;
        } else {
            return Fail();
        }
        if (pos < length && text[pos] == '.') {
            ++pos;
            if (pos >= length || text[pos] < '0' || text[pos] > '9') return Fail();
            while (pos < length && text[pos] >= '0' && text[pos] <= '9') ++pos;
        }
        if (pos < length && (text[pos] == 'e' || text[pos] == 'E')) {
            ++pos;
            if (pos < length && (text[pos] == '+' || text[pos] == '-')) ++pos;
            if (pos >= length || text[pos] < '0' || text[pos] > '9') return Fail();
            while (pos < length && text[pos] >= '0' && text[pos] <= '9') ++pos;
        }
        double d = 0;
        // from_chars takes an explicit end and ignores the locale, so the decimal point is a dot
        // on every system.
        const std::from_chars_result r = std::from_chars(text + start, text + pos, d);
        // Out of the double's range: the standard's infinity or zero, as strtod gives them.
        if (r.ec == std::errc::result_out_of_range) d = strtod(std::string(text + start, pos - start).c_str(), nullptr);
        SetReal(out, d);
        return true;
    }

    // Compares the word's letters and nothing after them: "truex" passes here, and the x is
    // refused by the code that expects a comma, a closing bracket or the end.
    bool Literal(const char* word)
    {
        const size_t n = strlen(word);
        if (pos + n > length || memcmp(text + pos, word, n) != 0) return Fail();
        pos += n;
        return true;
    }

    // Reads one value into out (owned); the objects it makes stay rooted by
    // the caller's holders while the rest is read.
    bool ReadValue(RValue* out, int depth)
    {
        SkipWhite();
        if (pos >= length) return Fail();
        // The outermost value has depth 0 and depth 512 still passes. So 513 nested empty arrays
        // are read, while one more level, or a number inside the innermost, fails.
        if (depth > kMaxParseDepth) return Fail();
        const char c = text[pos];
        if (c == '{') {
            ++pos;
            // The object goes into out before its members are read. On a later failure the caller
            // therefore finds the partly filled object there and can free it.
            BRObjectBase* o = JS_NewPlainObject();
            *out = JS_ObjectValue(o);
            GCHolderScope holder(o);
            SkipWhite();
            if (pos < length && text[pos] == '}') {
                ++pos;
                return true;
            }
            std::string key;
            for (;;) {
                SkipWhite();
                if (pos >= length || text[pos] != '"' || !ReadString(&key)) return Fail();
                SkipWhite();
                if (pos >= length || text[pos] != ':') return Fail();
                ++pos;
                RValue v;
                SetUndefined(&v);
                if (!ReadValue(&v, depth + 1)) {
                    FreeValue(&v);
                    return false;
                }
                // A repeated key finds the same cell, so the last value wins and the earlier one
                // is freed first. The cell then takes over v as it is, which is why v is not freed
                // on this path.
                RValue* cell = o->FindOrAllocVarById(KeyId(key));
                FreeValue(cell);
                *cell = v;
                cell->flags = kAttrAll;
                // The collector must be told that o now refers to another object; numbers and
                // strings need no such notice.
                if (v.Kind() == VALUE_OBJECT && v.pObj) GCWriteBarrier(o, v.pObj);
                SkipWhite();
                if (pos < length && text[pos] == ',') {
                    // The loop goes back to expecting a quoted key, so a comma before the closing
                    // brace, as in {"a":1,}, is an error.
                    ++pos;
                    continue;
                }
                if (pos < length && text[pos] == '}') {
                    ++pos;
                    return true;
                }
                return Fail();
            }
        }
        if (c == '[') {
            ++pos;
            // Starts with length 0, since the element count is known only at the closing bracket;
            // JSArray_StoreElement is given rising indices from 0.
            JSArray_Create(out, 0);
            GCHolderScope holder(out->pObj);
            BRObjectBase* store = JSArray_StoreOf(out->pObj);
            uint32_t n = 0;
            SkipWhite();
            if (pos < length && text[pos] == ']') {
                ++pos;
                return true;
            }
            for (;;) {
                RValue v;
                SetUndefined(&v);
                if (!ReadValue(&v, depth + 1)) {
                    FreeValue(&v);
                    return false;
                }
                JSArray_StoreElement(store, n++, &v);
                // Unlike an object member, whose cell takes v over, an element is freed here after
                // it was stored.
                FreeValue(&v);
                SkipWhite();
                if (pos < length && text[pos] == ',') {
                    ++pos;
                    // Another value must follow. In [1,] the bracket reaches ReadNumber as the
                    // start of a value and fails there.
                    continue;
                }
                if (pos < length && text[pos] == ']') {
                    ++pos;
                    return true;
                }
                return Fail();
            }
        }
        if (c == '"') {
            std::string s;
            if (!ReadString(&s)) return false;
            unsigned long long v = 0;
            // Eleven is the five-character prefix, the five-character suffix and at least one
            // digit between them. "@i64@ff$i64$" becomes the integer 255, and sscanf stops at the
            // dollar sign. Text that does not fit the pattern stays an ordinary string.
            if (s.size() >= 11 && s.compare(0, 5, "@i64@") == 0 && s.compare(s.size() - 5, 5, "$i64$") == 0 &&
                std::sscanf(s.c_str(), "@i64@%llx", &v) == 1) {
                out->v64 = int64_t(v);
                out->flags = 0;
                out->kind = VALUE_INT64;
                return true;
            }
            out->pRefString = RefString::Create(s.data(), int32_t(s.size()));
            out->flags = 0;
            out->kind = VALUE_STRING;
            return true;
        }
        if (c == 't') {
            if (!Literal("true")) return false;
            SetReal(out, 1);
            return true;
        }
        if (c == 'f') {
            if (!Literal("false")) return false;
            SetReal(out, 0);
            return true;
        }
        if (c == 'n') {
            if (!Literal("null")) return false;
            // Writer::Value has no case for this kind and falls through to its "null", so a parsed
            // null is written back as null.
            out->ptr = nullptr;
            out->flags = 0;
            out->kind = VALUE_PTR;
            return true;
        }
        // Whatever starts none of the other values is tried as a number, so a stray character is
        // reported as malformed from there.
        return ReadNumber(out);
    }
};

void Parse(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string text;
    const int s = JS_TextOf(JS_Arg(argc, args, 0), &text);
    // An exception is already on its way, so result is left untouched and no second error is
    // raised on top of it.
    if (s == JS_UNWIND) return;
    if (s != JS_OK) JS_ThrowTypeError("Could not convert JSON.parse argument to string before parsing");
    Parser p{text.c_str(), text.size()};
    RValue v;
    SetUndefined(&v);
    const bool ok = p.ReadValue(&v, 0);
    if (!ok) {
        // v may hold a partly built object or array. The lines after this block count on the throw
        // not coming back.
        FreeValue(&v);
        JS_ThrowSyntaxError("JSON.parse - error parsing input data");
    }
    GCHolderScope holder(v.Kind() == VALUE_OBJECT ? v.pObj : nullptr);
    p.SkipWhite();
    // One value is the whole document. For "1 2" the number ends at 1, the space is skipped, and
    // the message names position 2, counted from 0.
    if (p.pos < p.length) {
        FreeValue(&v);
        char message[96];
        snprintf(message, sizeof message, "JSON.parse - unexpected non-whitespace character at pos %d of input",
                 int(p.pos));
        JS_ThrowSyntaxError(message);
    }
    FreeValue(&result);
    // Ownership moves from v to result, so v must not be freed afterwards.
    result = v;
}

// Builds the text by recursion. visiting lists the containers open on the current path, not those
// seen earlier: an object used by two siblings is written twice, while one that contains itself is
// written as null at the inner place.
struct Writer {
    std::string out;
    std::vector<BRObjectBase*> visiting;

    bool Visiting(BRObjectBase* o) const
    {
        for (BRObjectBase* v : visiting)
            if (v == o) return true;
        return false;
    }

    // A case that wrote something returns. A case that breaks, like a kind without a case, ends in
    // the "null" at the bottom, so there is one token for each value and the commas stay right.
    void Value(const RValue* v)
    {
        switch (v->Kind()) {
        case VALUE_REAL: JsonPrintDouble(v->val, out); return;
        case VALUE_STRING: {
            const RefString* s = v->pRefString;
            JsonPrintString(s && s->text ? s->text : "", s ? size_t(s->length) : 0, out);
            return;
        }
        case VALUE_INT32: JsonPrintInt(v->v32, out); return;
        case VALUE_INT64: {
            char t[40];
            // Written as a string because Parser reads numbers as doubles, which would lose digits
            // beyond 53 bits. The unsigned hex form keeps the sign bits: -1 becomes sixteen f
            // digits and is read back as -1.
            snprintf(t, sizeof t, "@i64@%llx$i64$", static_cast<unsigned long long>(v->v64));
            JsonPrintString(t, strlen(t), out);
            return;
        }
        case VALUE_BOOL: out += v->val != 0 ? "true" : "false"; return;
        case VALUE_ARRAY: {
            RefDynamicArrayOfRValue* a = v->pArray;
            // A null array, one nested too deep or one already open on this path is replaced by
            // null. The depth test also bounds the recursion.
            if (!a || visiting.size() >= size_t(kJsonMaxDepth) || Visiting(a)) break;
            visiting.push_back(a);
            out += '[';
            for (int32_t i = 0; i < a->m_length; ++i) {
                if (i) out += ',';
                Value(&a->m_elements[i]);
            }
            out += ']';
            visiting.pop_back();
            return;
        }
        case VALUE_OBJECT: {
            BRObjectBase* o = v->pObj;
            if (!o || visiting.size() >= size_t(kJsonMaxDepth) || Visiting(o)) break;
            visiting.push_back(o);
            if (JSArray_IsArray(o)) Elements(o);
            else Members(o);
            visiting.pop_back();
            return;
        }
        default: break;
        }
        out += "null";
    }

    void Elements(BRObjectBase* a)
    {
        out += '[';
        BRObjectBase* store = JSArray_StoreOf(a);
        // Slots are written up to the slot count, holes included: an unset slot comes out as null,
        // which keeps the later elements at their index. Without a store the result is [].
        for (uint32_t i = 0; store && i < store->m_slotCount; ++i) {
            if (i) out += ',';
            Value(&store->m_slots[i]);
        }
        out += ']';
    }

    // Members come out in the order of the map's table, so the order in which a script set them is
    // not kept.
    void Members(BRObjectBase* o)
    {
        out += '{';
        bool first = true;
        if (IntHashMap* map = o->m_vars) {
            for (int32_t i = 0; i < map->capacity; ++i) {
                const auto& e = map->entries[i];
                if (e.hash <= 0 || !e.value || e.key < kVariableSlotBase) continue;
                const RValue* cell = e.value;
                if (cell->Kind() == VALUE_UNSET) continue;
                if (cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_FUNCTION)
                    continue;
                const char* name = VariableName(e.key);
                // Names that start with "[[" are internal cells, such as "[[BoundArgs]]" of a
                // bound function, and are not script data.
                if (!name || (name[0] == '[' && name[1] == '[')) continue;
                if (!first) out += ',';
                // Cleared after the skips above, so a left-out first member does not leave a
                // leading comma.
                first = false;
                JsonPrintString(name, strlen(name), out);
                out += ':';
                if (IsAccessorProperty(cell)) {
                    // The getter is not called, so no script code runs for an accessor and the
                    // object cannot change during the walk over its map.
                    out += "null";
                    continue;
                }
                Value(cell);
            }
        }
        out += '}';
    }
};

// A missing argument arrives as undefined and gives the text null. Arguments after the first are
// ignored.
void Stringify(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Writer w;
    w.Value(JS_Arg(argc, args, 0));
    JS_SetStringResult(result, w.out);
}

} // namespace

// Has to run after g_JSObjectPrototype is set, as the JSON object inherits from it. The holder
// keeps the object alive until the global object refers to it.
void JS_InitJSON()
{
    BRObjectBase* json = JS_NewPrototypeObject("JSON", g_JSObjectPrototype);
    GCHolderScope holder(json);
    JS_AddMethod(json, "parse", Parse, 0);
    JS_AddMethod(json, "stringify", Stringify, 0);
    g_GlobalObject->AddObject("JSON", json, kAttrNone);
}
