// Value text, the number/bool/pointer conversions with their messages, the
// string parsers, and the byte form of values in a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_ScriptRef.h"
#include "ValueLayerFixture.h"

namespace {

using valuetest::Arr;
using valuetest::Obj;
using valuetest::Real;
using valuetest::Str;

// ValueToString grows a buffer through start, cursor and capacity, and the text's length is cursor
// - start, so no terminator is needed. A value that writes nothing can leave start null, which
// gives the empty string. The buffer belongs to the caller and is freed here once it has been
// copied.
std::string Text(const RValue& v)
{
    char* start = nullptr;
    char* cursor = nullptr;
    int32_t capacity = 0;
    ValueToString(&cursor, &start, &capacity, &v);
    std::string s = start ? std::string(start, size_t(cursor - start)) : "";
    MemoryManager::Free(start);
    return s;
}

// Takes a plain function pointer, so a lambda passed here cannot capture and has to build its
// values inside its own body. An empty result means nothing was thrown; an exception of another
// type passes through to the test.
std::string ErrorOf(void (*f)())
{
    try {
        f();
    } catch (const BRQVLException& e) {
        return e.message;
    }
    return "";
}

// Builds a value from raw bits, with no allocation and no reference taken, so the payload must
// already have the form the kind expects: zero for a null pointer, the bits of a double for a
// bool, the low 32 bits for an int32 (-5 goes in as 0xFFFFFFFB).
RValue Kind(uint32_t kind, int64_t payload = 0)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}

class Conversions : public valuetest::ValueLayerTest {};

TEST_F(Conversions, NumberAndScalarText)
{
    // Small whole reals print without decimals and the rest with two, and -0.0 loses its sign.
    // -1.005 gives "-1.00" because the nearest double lies slightly closer to zero than -1.005.
    // 1e20 is whole but beyond the int64 range, and it takes the two-decimal form.
    const struct {
        RValue v;
        const char* text;
    } rows[] = {
        {Real(3.0), "3"},
        {Real(-0.0), "0"},
        {Real(2.5), "2.50"},
        {Real(-1.005), "-1.00"},
        {Real(1e20), "100000000000000000000.00"},
        {Real(NAN), "NaN"},
        {Real(INFINITY), "inf"},
        {Kind(VALUE_INT32, uint32_t(-5)), "-5"},
        {Kind(VALUE_INT64, INT64_MIN), "-9223372036854775808"},
        {Kind(VALUE_BOOL, std::bit_cast<int64_t>(1.0)), "1"},
        {Kind(VALUE_BOOL, 0), "0"},
        {Kind(VALUE_UNDEFINED), "undefined"},
        {Kind(VALUE_PTR, 0), "null"},
        {Kind(VALUE_OBJECT, 0), "null"},
        {Kind(VALUE_VEC3), ""},
        {Kind(VALUE_STRING, 0), ""},
    };
    for (const auto& r : rows) EXPECT_EQ(Text(r.v), r.text) << r.text;
    RValue s = Str("top level");
    EXPECT_EQ(Text(s), "top level");
    FreeValue(&s);
    EXPECT_EQ(ErrorOf([] { Text(Kind(VALUE_UNSET)); }), "STRING argument is unset");
}

TEST_F(Conversions, ContainersQuoteStringsAndCatchCycles)
{
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(2);
    a->m_elements[0] = Str("ab");
    SetReal(&a->m_elements[1], 1);
    RValue av = Arr(a);
    // Strings are quoted inside an array, while the same kind of value at top level is written
    // bare.
    EXPECT_EQ(Text(av), "[ \"ab\",1 ]");

    // The same array twice side by side is written twice; a cycle is cut.
    RefDynamicArrayOfRValue* outer = NewArray();
    // Each slot that stores an array needs its own reference, hence one AddRef before each store,
    // including the slot where outer holds itself.
    outer->Resize(3);
    a->AddRef();
    outer->m_elements[0] = Arr(a);
    a->AddRef();
    outer->m_elements[1] = Arr(a);
    outer->AddRef();
    outer->m_elements[2] = Arr(outer);
    RValue ov = Arr(outer);
    EXPECT_EQ(Text(ov), "[ [ \"ab\",1 ],[ \"ab\",1 ],\"Warning: recursive array found\" ]");
    // Through another array.
    RefDynamicArrayOfRValue* inner = NewArray();
    // Writing starts at inner this time, so outer is written out once in full and the cut falls
    // where outer meets itself again, one bracket deeper than before.
    inner->Resize(1);
    outer->AddRef();
    inner->m_elements[0] = Arr(outer);
    RValue iv = Arr(inner);
    EXPECT_EQ(Text(iv), "[ [ [ \"ab\",1 ],[ \"ab\",1 ],\"Warning: recursive array found\" ] ]");
}

// Has the native callback signature. The result may already hold a value, so it is released before
// the string is put in.
void ToStringMethod(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    FreeValue(&result);
    InitValueString(&result, self->m_className ? self->m_className : "?");
}

TEST_F(Conversions, StructsWriteTheirToStringResult)
{
    InstallValueConversions();
    // The hooks are globals shared with the other tests. A destructor resets them even when the
    // test leaves early through an exception.
    struct Restore {
        ~Restore()
        {
            g_ConversionHooks = ConversionHooks{};
            g_ValueLayerHooks.valueToString = nullptr;
        }
    } restore;
    // A stand-in for the interpreter's call of a callable value.
    g_ConversionHooks.callToString = [](const RValue* callee, BRObjectBase* self, RValue* result) {
        // pObj is used without a look at the kind, so this hook relies on being given object
        // values. The real 5 stored as toString below has to be turned away before the call gets
        // here, or its bits would be followed as a pointer.
        auto* f = static_cast<CScriptRef*>(callee->pObj);
        if (!f->m_callback) return false;
        f->m_callback(*result, self, self, 0, nullptr);
        return true;
    };
    BRObjectBase* o = valuetest::NewStruct();
    o->m_className = "Point";
    RValue ov = Obj(o);
    EXPECT_EQ(Text(ov), "");  // no toString member
    o->AddReal("toString", 5, 0);
    EXPECT_EQ(Text(ov), "");  // not callable
    // Takes the place of the real stored under the same name above, so the same struct now has
    // something callable.
    o->AddObject("toString", MakeNativeFunctionObject(ToStringMethod, 0, false), 0);
    EXPECT_EQ(Text(ov), "Point");
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(1);
    a->m_elements[0] = ov;
    RValue av = Arr(a);
    // Text that comes from toString stays unquoted inside an array, unlike a string element.
    EXPECT_EQ(Text(av), "[ Point ]");
}

TEST_F(Conversions, NumberConversionsAndTheirMessages)
{
    // 3e9 is above the int32 maximum of 2147483647. The result is INT32_MIN, neither clamped to
    // the maximum nor wrapped to -1294967296.
    RValue big = Real(3e9);
    EXPECT_EQ(ValueToInt32(&big), INT32_MIN);
    // Conversion cuts toward zero: -2.9 becomes -2, where rounding down would give -3.
    RValue neg = Real(-2.9);
    EXPECT_EQ(ValueToInt32(&neg), -2);
    EXPECT_EQ(ValueToInt64(&neg), -2);
    // Text becomes a pointer by reading it as hexadecimal, with no prefix needed: "ff" is 255.
    RValue hex = Str("ff");
    EXPECT_EQ(ValueToPtr(&hex), 255);
    FreeValue(&hex);
    // An int64 narrows by keeping its low 32 bits, unlike a real out of range. Here those bits are
    // all ones, so the int32 is -1, while the real holds the full 8589934591 exactly.
    RValue i64 = Kind(VALUE_INT64, 0x1FFFFFFFFll);
    EXPECT_EQ(ValueToInt32(&i64), -1);
    EXPECT_EQ(ValueToReal(&i64), 8589934591.0);
    // Exactly 0.5 still counts as false.
    RValue half = Real(0.5);
    EXPECT_FALSE(ValueToBool(&half));
    RValue undef = Kind(VALUE_UNDEFINED);
    EXPECT_FALSE(ValueToBool(&undef));
    // A string value with a null payload converts to 0 without an error, whereas text that is no
    // number raises one.
    RValue nothing = Kind(VALUE_STRING, 0);
    EXPECT_EQ(ValueToReal(&nothing), 0.0);

    EXPECT_EQ(ErrorOf([] {
                  RValue s = Str("abc");
                  struct F {
                      RValue* s;
                      // ValueToReal throws here, so a FreeValue placed after it would be skipped.
                      // The destructor releases the string while the exception unwinds.
                      ~F() { FreeValue(s); }
                  } f{&s};
                  ValueToReal(&s);
              }),
              "unable to convert string \"abc\" to number");
    EXPECT_EQ(ErrorOf([] {
                  RValue v = Kind(VALUE_UNDEFINED);
                  ValueToReal(&v);
              }),
              "REAL argument is undefined");
    EXPECT_EQ(ErrorOf([] {
                  RValue v = Kind(VALUE_UNSET);
                  ValueToInt64(&v);
              }),
              "I64 argument is unset");
    EXPECT_EQ(ErrorOf([] {
                  RValue v = Kind(VALUE_PTR, 1);
                  ValueToBool(&v);
              }),
              "bool argument is ptr");
    EXPECT_EQ(ErrorOf([] {
                  RValue v = Kind(VALUE_VEC4);
                  ValueToInt32(&v);
              }),
              "I32 argument incorrect type 8");

    // Suppressed: the flag is set and the parser's value comes back.
    g_ErrorsSuppressed = true;
    // Cleared first, so that a set flag afterwards can come from this conversion alone.
    g_ErrorFlag = false;
    RValue partial = Str("abc");
    EXPECT_EQ(ValueToReal(&partial), 0.0);
    EXPECT_TRUE(g_ErrorFlag);
    FreeValue(&partial);
    // Both globals outlive the test. Left suppressed, later conversions would not throw and
    // ErrorOf would return an empty string.
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
}

// Each converter's refusal of each kind it cannot take, with its own text.
TEST_F(Conversions, EveryConverterNamesTheKindItRefuses)
{
    struct Case {
        const char* converter;
        void (*convert)(const RValue*);
        uint32_t kind;
        const char* text;
    };
    // The converters return different types. Wrapping each in a lambda that drops the result lets
    // them share one function pointer type in the table.
    auto real = [](const RValue* v) { ValueToReal(v); };
    auto i32 = [](const RValue* v) { ValueToInt32(v); };
    auto i64 = [](const RValue* v) { ValueToInt64(v); };
    auto ptr = [](const RValue* v) { ValueToPtr(v); };
    auto boolean = [](const RValue* v) { ValueToBool(v); };
    auto hash = [](const RValue* v) { ValueToHash(v); };
    // The wording is pinned exactly, uneven parts included: the 64-bit converter says INT64 for an
    // array but I64 for the other kinds.
    const Case cases[] = {
        {"real", real, VALUE_ARRAY, "REAL argument is array"},
        {"real", real, VALUE_UNSET, "REAL argument is unset"},
        {"real", real, VALUE_VEC4, "REAL argument incorrect type 8"},
        {"i32", i32, VALUE_ARRAY, "I32 argument is array"},
        {"i32", i32, VALUE_UNDEFINED, "I32 argument is undefined"},
        {"i32", i32, VALUE_UNSET, "I32 argument is unset"},
        {"i64", i64, VALUE_ARRAY, "INT64 argument is array"},
        {"i64", i64, VALUE_UNDEFINED, "I64 argument is undefined"},
        {"i64", i64, VALUE_VEC4, "I64 argument incorrect type 8"},
        {"ptr", ptr, VALUE_ARRAY, "PTR argument is array"},
        {"ptr", ptr, VALUE_UNDEFINED, "PTR argument is undefined"},
        {"ptr", ptr, VALUE_UNSET, "PTR argument is unset"},
        {"ptr", ptr, VALUE_VEC4, "PTR argument incorrect type 8"},
        {"bool", boolean, VALUE_ARRAY, "bool argument is array"},
        {"bool", boolean, VALUE_UNSET, "bool argument is unset"},
        {"bool", boolean, VALUE_VEC4, "bool argument incorrect type 8"},
        {"hash", hash, VALUE_UNSET, "HASH argument is unset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.converter) + " of kind " + std::to_string(c.kind));
        const RValue v = Kind(c.kind);
        std::string error;
        // ErrorOf does not fit here, because a lambda that captured c and v would not convert to
        // its plain function pointer.
        try {
            c.convert(&v);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.text);
    }
}

TEST_F(Conversions, Parsers)
{
    bool b = false;
    // The leading space is skipped, and numeric text goes by its value: 0.7 is true.
    EXPECT_TRUE(StrToBool(" 0.7", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(StrToBool("TRUE", &b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(StrToBool("False", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(StrToBool("yes", &b));
    int32_t i = 0;
    // Parsing stops at the first character that is no digit and succeeds with what it has, 42.
    // With no leading digit at all it fails.
    EXPECT_TRUE(StrToInt32("42abc", &i));
    EXPECT_EQ(i, 42);
    EXPECT_FALSE(StrToInt32("abc", &i));
    bool failed = false;
    // With false as the second argument a failure is reported through the flag alone; with true,
    // as in the "maybe" case below, it throws.
    EXPECT_EQ(StringToInt64("x", false, &failed), 0);
    EXPECT_TRUE(failed);
    // The flag is still true from the call before, so this also shows that a successful parse
    // clears it.
    EXPECT_EQ(StringToReal("2.5e1", true, &failed), 25.0);
    EXPECT_FALSE(failed);
    EXPECT_EQ(ErrorOf([] {
                  bool f;
                  StringToBool("maybe", true, &f);
              }),
              "unable to convert string \"maybe\" to bool");
}

// A growable byte buffer with the typed reads and writes values use.
class ByteBuffer : public IBuffer {
public:
    void Write(int32_t type, const RValue* v) override
    {
        // The 32-bit and F64 forms are taken from the real in val, but U64 copies the raw 64 bits,
        // so large integers lose no precision on the way through a double.
        switch (type) {
        case BUFFER_U32: Put(uint32_t(v->val)); break;
        case BUFFER_S32: Put(int32_t(v->val)); break;
        case BUFFER_F64: Put(v->val); break;
        case BUFFER_U64: Put(v->v64); break;
        default: break;
        }
    }
    void Read(int32_t type, RValue* v) override
    {
        switch (type) {
        case BUFFER_S32: SetReal(v, Get<int32_t>()); break;
        case BUFFER_F64: SetReal(v, Get<double>()); break;
        case BUFFER_U64:
            v->v64 = Get<int64_t>();
            v->flags = 0;
            v->kind = VALUE_INT64;
            break;
        // A type with no case here gives 0 and leaves pos where it is.
        default: SetReal(v, 0); break;
        }
    }
    void WriteString(const char* t) override
    {
        const std::string s = t ? t : "";
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    const char* ReadString() override
    {
        // Null marks the end of the buffer, which keeps it apart from an empty string. The
        // returned pointer refers to the text member and holds until the next ReadString.
        if (pos >= bytes.size()) return nullptr;
        text.clear();
        while (pos < bytes.size() && bytes[pos]) text.push_back(char(bytes[pos++]));
        // Steps over the terminator. After a last string without one, pos ends one past the size,
        // which is why Exhausted compares with >= and not ==.
        ++pos;
        return text.c_str();
    }
    bool Exhausted() const override { return pos >= bytes.size(); }

    template <typename T>
    void Put(T v)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    template <typename T>
    T Get()
    {
        T v{};
        // A read that runs past the end copies nothing and gives zero, yet pos still moves on.
        // With 2 bytes left, Get<int32_t> returns 0 and leaves pos 2 beyond the end, so Exhausted
        // turns true and a reading loop can stop.
        if (pos + sizeof v <= bytes.size()) memcpy(&v, bytes.data() + pos, sizeof v);
        pos += sizeof v;
        return v;
    }

    std::vector<uint8_t> bytes;
    size_t pos = 0;
    std::string text;
};

// At the end of the buffer: a count that matches the elements present reads
// them all, one more stops after them.
TEST_F(Conversions, BufferArrayCountStopsAtTheEnd)
{
    // The buffer is 32 bytes in both rounds: 8 for the tag and count, then two elements of 4 + 8.
    // With a count of 3 the third element would start at byte 32, the end, so the array comes back
    // with length 2.
    for (const int32_t count : {2, 3}) {
        SCOPED_TRACE(count);
        ByteBuffer edge;
        edge.Put(uint32_t(VALUE_ARRAY));
        edge.Put(count);
        for (int i = 0; i < 2; ++i) {
            edge.Put(uint32_t(VALUE_REAL));
            edge.Put(1.5);
        }
        RValue got;
        ReadValueFromBuffer(&got, &edge);
        ASSERT_EQ(got.Kind(), VALUE_ARRAY);
        EXPECT_EQ(got.pArray->m_length, 2);
        FreeValue(&got);
    }
}

TEST_F(Conversions, BufferRoundTrip)
{
    RefDynamicArrayOfRValue* inner = NewArray();
    inner->Resize(2);
    inner->m_elements[0] = Str("deep");
    inner->m_elements[1] = Kind(VALUE_INT32, 7);
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(5);
    SetReal(&a->m_elements[0], 1.25);
    a->m_elements[1] = Kind(VALUE_INT64, -3);
    // The slot in a takes a reference of its own to inner.
    inner->AddRef();
    a->m_elements[2] = Arr(inner);
    a->m_elements[3] = Kind(VALUE_OBJECT, 0);
    a->m_elements[4] = Kind(VALUE_UNDEFINED);
    RValue av = Arr(a);
    ByteBuffer buffer;
    WriteValueToBuffer(&av, &buffer);
    RValue back;
    ReadValueFromBuffer(&back, &buffer);
    ASSERT_EQ(back.Kind(), VALUE_ARRAY);
    RefDynamicArrayOfRValue* b = back.pArray;
    ASSERT_EQ(b->m_length, 5);
    EXPECT_EQ(b->m_elements[0].val, 1.25);
    EXPECT_EQ(b->m_elements[1].Kind(), VALUE_INT64);
    EXPECT_EQ(b->m_elements[1].v64, -3);
    ASSERT_EQ(b->m_elements[2].Kind(), VALUE_ARRAY);
    EXPECT_EQ(b->m_elements[2].pArray->m_length, 2);
    EXPECT_STREQ(b->m_elements[2].pArray->m_elements[0].pRefString->text, "deep");
    EXPECT_EQ(b->m_elements[2].pArray->m_elements[1].Kind(), VALUE_INT32);
    EXPECT_EQ(b->m_elements[2].pArray->m_elements[1].v32, 7);
    // A struct has no payload in the stream: it loads as undefined, not as a null object.
    EXPECT_EQ(b->m_elements[3].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(b->m_elements[4].Kind(), VALUE_UNDEFINED);
    FreeValue(&back);

    // A damaged length stops at the end of the buffer instead of allocating it.
    ByteBuffer damaged;
    damaged.Put(uint32_t(VALUE_ARRAY));
    // Claims two billion elements where the stream holds one, so the loaded length has to come
    // from the data and not from this count.
    damaged.Put(int32_t(2000000000));
    damaged.Put(uint32_t(VALUE_REAL));
    damaged.Put(4.5);
    RValue cut;
    ReadValueFromBuffer(&cut, &damaged);
    ASSERT_EQ(cut.Kind(), VALUE_ARRAY);
    EXPECT_EQ(cut.pArray->m_length, 1);
    FreeValue(&cut);
}

// Arrays nested `levels` deep as the stream holds them, the innermost empty.
ByteBuffer NestedArrays(int levels)
{
    // Each level is a 4-byte tag and a 4-byte count, with the element following directly and no
    // end mark. Two levels give ARRAY 1 ARRAY 0, 16 bytes in all.
    ByteBuffer b;
    for (int i = 0; i < levels; ++i) {
        b.Put(uint32_t(VALUE_ARRAY));
        b.Put(int32_t(i + 1 < levels ? 1 : 0));
    }
    return b;
}

// How many arrays nest in v, and the kind of what the deepest one holds.
int ArrayDepth(const RValue& v, uint32_t* below)
{
    // Follows element 0 at each level, so it suits chains with one element per array. An empty
    // array ends the walk and is itself counted, with below set to VALUE_ARRAY; a value that is no
    // array gives depth 0.
    int depth = 0;
    const RValue* at = &v;
    while (at->Kind() == VALUE_ARRAY) {
        ++depth;
        if (at->pArray->m_length == 0) {
            *below = VALUE_ARRAY;
            return depth;
        }
        at = &at->pArray->m_elements[0];
    }
    *below = at->Kind();
    return depth;
}

TEST_F(Conversions, BufferNestingStopsAtDepth64)
{
    uint32_t below = 0;
    ByteBuffer deepest = NestedArrays(64);
    RValue read64;
    ReadValueFromBuffer(&read64, &deepest);
    EXPECT_EQ(ArrayDepth(read64, &below), 64);
    EXPECT_EQ(below, VALUE_ARRAY);  // the innermost array came back whole

    // One level past the limit: the 64 outer arrays load, and in place of the 65th the innermost
    // of them holds undefined. read64 is kept unfreed, because the writing half below uses it.
    ByteBuffer tooDeep = NestedArrays(65);
    RValue read65;
    ReadValueFromBuffer(&read65, &tooDeep);
    EXPECT_EQ(ArrayDepth(read65, &below), 64);
    EXPECT_EQ(below, VALUE_UNDEFINED);
    FreeValue(&read65);

    // Writing: 64 arrays go out whole, the 65th is written as undefined.
    ByteBuffer written64;
    WriteValueToBuffer(&read64, &written64);
    // The expected bytes are put together by hand in NestedArrays, so this checks the written
    // layout itself and not merely that the reader accepts it.
    EXPECT_EQ(written64.bytes, NestedArrays(64).bytes);
    RefDynamicArrayOfRValue* outer = NewArray();
    outer->AddRef();
    outer->Resize(1);
    // read64 hands its reference to outer, with no AddRef, so it must not be freed on its own;
    // releasing deeper at the end covers both.
    outer->m_elements[0] = read64;
    RValue deeper = Arr(outer);
    ByteBuffer written65;
    WriteValueToBuffer(&deeper, &written65);
    RValue back;
    ReadValueFromBuffer(&back, &written65);
    EXPECT_EQ(ArrayDepth(back, &below), 64);
    EXPECT_EQ(below, VALUE_UNDEFINED);
    EXPECT_TRUE(written65.Exhausted());  // nothing left behind the undefined
    FreeValue(&back);
    FreeValue(&deeper);
}

} // namespace
