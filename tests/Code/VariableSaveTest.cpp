// The global-variable record of save games (round trip, marker table, short
// and foreign records, values that must not come back as pointers or objects,
// self-containing arrays) and the debug text of values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Marks.h"
#include "Code/Variable_Save.h"
#include "Platform/Console.h"
#include "ValueLayerFixture.h"

namespace {
using namespace valuetest;

// Little-endian typed bytes as the buffer service lays them out.
class SaveBuffer : public IBuffer {
public:
    // The 32-bit and F64 types take the number from `val`, but U64 takes the raw `v64`, so a
    // 64-bit integer isn't rounded through a double. Other types write nothing.
    void Write(int32_t type, const RValue* v) override
    {
        switch (type) {
        case BUFFER_U32: Put<uint32_t>(static_cast<uint32_t>(v->val)); break;
        case BUFFER_S32: Put<int32_t>(static_cast<int32_t>(v->val)); break;
        case BUFFER_F64: Put<double>(v->val); break;
        case BUFFER_U64: Put<int64_t>(v->v64); break;
        default: break;
        }
    }
    void Read(int32_t type, RValue* v) override
    {
        // U32 shares the signed read, so a stored 0xFFFFFFFF comes back as the real -1.
        switch (type) {
        case BUFFER_S32: case BUFFER_U32: SetReal(v, Get<int32_t>()); break;
        case BUFFER_F64: SetReal(v, Get<double>()); break;
        case BUFFER_U64:
            v->v64 = Get<int64_t>();
            v->flags = 0;
            v->kind = VALUE_INT64;
            break;
        default: SetReal(v, 0); break;
        }
    }
    void WriteString(const char* t) override
    {
        const std::string s = t ? t : "";
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    }
    // The pointer refers to `m_text`, so the next call overwrites the text. With no terminating
    // zero left it returns null and keeps `pos` where it was.
    const char* ReadString() override
    {
        const auto end = std::find(bytes.begin() + static_cast<long>(pos), bytes.end(), 0);
        if (end == bytes.end()) return nullptr;
        m_text.assign(bytes.begin() + static_cast<long>(pos), end);
        pos = static_cast<size_t>(end - bytes.begin()) + 1;
        return m_text.c_str();
    }
    bool Exhausted() const override { return pos >= bytes.size(); }

    template <typename T>
    void Put(T v)
    {
        uint8_t b[sizeof(T)];
        memcpy(b, &v, sizeof v);
        bytes.insert(bytes.end(), b, b + sizeof v);
    }
    template <typename T>
    T Get()
    {
        T v{};
        // A read that would run past the end yields zero, yet `pos` still moves on. Exhausted()
        // therefore compares with >= rather than ==.
        if (pos + sizeof v <= bytes.size()) memcpy(&v, &bytes[pos], sizeof v);
        pos += sizeof v;
        return v;
    }

    std::vector<uint8_t> bytes;
    size_t pos = 0;

private:
    std::string m_text;
};

// Collects printed text across calls, since one value may be printed in several pieces. Each call
// adds at most 511 characters.
class Capture : public tagIConsole {
public:
    void Output(const char* format, ...) override
    {
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
    std::string text;
};

class VariableSave : public ValueLayerTest {
protected:
    void SetUp() override
    {
        // The base set-up replaces the whole collector state, so it has to run before MakeGlobal()
        // allocates. The 3 below is the number of globals, which every full record in these tests
        // must match.
        ValueLayerTest::SetUp();
        MakeGlobal();
        InitVariableNameTables(3, 0);
        Variable_InitGlobalMarks();
    }
    void TearDown() override
    {
        Variable_FreeGlobalMarks();
        InitVariableNameTables(0, 0);
        // Runs last because it clears the global object, collects, and expects no object to be
        // left.
        ValueLayerTest::TearDown();
    }
    static RValue* Global(int32_t i) { return g_GlobalObject->FindOrAllocVar(kVariableSlotBase + i); }
    // Takes over the caller's reference: a new string goes from count 1 to 2 in AssignValue and
    // back to 1 in FreeValue, leaving the global as its holder.
    static void SetGlobal(int32_t i, RValue v)
    {
        AssignValue(Global(i), &v);
        FreeValue(&v);
    }
};

TEST_F(VariableSave, RoundTripGivesTheSameBytes)
{
    SetGlobal(0, Real(2.5));
    SetGlobal(1, Str("name"));
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(2);
    a->m_elements[0] = Real(1);
    a->m_elements[1] = Str("x");
    SetGlobal(2, Arr(a));
    Variable_MarkGlobal(kVariableSlotBase + 1, true);

    SaveBuffer first;
    Variable_SaveGlobals(&first);
    // Values and mark are changed after saving, so the checks below pass only if the load really
    // restores them.
    SetGlobal(0, Real(0));
    SetGlobal(1, Real(0));
    Variable_MarkGlobal(kVariableSlotBase + 1, false);
    ASSERT_TRUE(Variable_LoadGlobals(&first));
    EXPECT_TRUE(first.Exhausted());
    EXPECT_EQ(Global(0)->val, 2.5);
    EXPECT_STREQ(Text(*Global(1)), "name");
    ASSERT_EQ(Global(2)->Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    EXPECT_EQ(Global(2)->pArray->m_length, 2);
    EXPECT_TRUE(Variable_IsMarkedGlobal(kVariableSlotBase + 1));

    SaveBuffer second;
    Variable_SaveGlobals(&second);
    // Loading moves `pos` but leaves `bytes` intact, so the first record can still be compared
    // whole.
    EXPECT_EQ(first.bytes, second.bytes);

    // Layout: count 3, kind word + payload per value, marker count, markers.
    SaveBuffer head;
    head.bytes = first.bytes;
    EXPECT_EQ(head.Get<int32_t>(), 3);
    EXPECT_EQ(head.Get<uint32_t>(), 0u);
    EXPECT_EQ(head.Get<double>(), 2.5);
}

TEST_F(VariableSave, EmptyMarkerTableAndNoGlobals)
{
    InitVariableNameTables(0, 0);
    Variable_FreeGlobalMarks();
    SaveBuffer b;
    Variable_SaveGlobals(&b);
    EXPECT_EQ(b.bytes.size(), 8u);  // count 0, marker count 0
    Variable_InitGlobalMarks();
    ASSERT_TRUE(Variable_LoadGlobals(&b));
    // Starts at -1 so that the 0 expected below must come from the call.
    int32_t length = -1;
    Variable_GlobalMarks(&length);
    EXPECT_EQ(length, 0);
}

TEST_F(VariableSave, ShortRecordsLeaveTheGlobalsAsTheyWere)
{
    SetGlobal(0, Real(7));
    SetGlobal(1, Real(8));
    SaveBuffer full;
    Variable_SaveGlobals(&full);
    SetGlobal(0, Real(70));
    // The cuts leave nothing; the count alone; the count, the first real (4 + 4 + 8 = 16 bytes)
    // and the second value's kind word; and everything but the last marker. Global 0 is 70 now but
    // 7 in the record, so a load that stored values before noticing the short end would show.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{20}, full.bytes.size() - 4}) {
        SCOPED_TRACE(cut);
        SaveBuffer part;
        part.bytes.assign(full.bytes.begin(), full.bytes.begin() + static_cast<long>(cut));
        EXPECT_FALSE(Variable_LoadGlobals(&part));
        EXPECT_EQ(Global(0)->val, 70.0);
    }
    // A negative marker count.
    SaveBuffer bad;
    // Drops the 10000 four-byte markers and the four-byte count before them, so the values stay
    // complete and -5 lands where the marker count belongs.
    bad.bytes.assign(full.bytes.begin(), full.bytes.end() - 4 * 10000 - 4);
    bad.Put<int32_t>(-5);
    EXPECT_FALSE(Variable_LoadGlobals(&bad));
    EXPECT_EQ(Global(0)->val, 70.0);
}

TEST_F(VariableSave, ADifferentGlobalCountIsAnError)
{
    SaveBuffer b;
    // The tables were set up for three globals.
    b.Put<int32_t>(2);
    EXPECT_THROW(Variable_LoadGlobals(&b), BRQVLException);
}

TEST_F(VariableSave, PointersObjectsAndDeepArraysFromDisk)
{
    SaveBuffer b;
    b.Put<int32_t>(3);
    b.Put<uint32_t>(VALUE_PTR);
    b.Put<int64_t>(0x12345678);
    // An object is given a kind word without payload, so the nested arrays start right after it as
    // the third value.
    b.Put<uint32_t>(VALUE_OBJECT);
    // 200 nested arrays of one element each.
    for (int i = 0; i < 200; ++i) {
        b.Put<uint32_t>(VALUE_ARRAY);
        b.Put<int32_t>(1);
    }
    b.Put<uint32_t>(VALUE_REAL);
    b.Put<double>(1);
    b.Put<int32_t>(0);
    // What follows the cut-off nesting is read as the rest of the record; the
    // load must end without a crash, whatever it decides.
    Variable_LoadGlobals(&b);
    // Either another kind or a null pointer is accepted; what must not return is the address
    // 0x12345678 from the record.
    EXPECT_TRUE(Global(0)->Kind() != VALUE_PTR || Global(0)->ptr == nullptr);
    EXPECT_NE(Global(1)->Kind(), static_cast<uint32_t>(VALUE_OBJECT));
}

TEST_F(VariableSave, SelfContainingArrayIsWrittenToALimit)
{
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(1);
    SetGlobal(0, Arr(a));
    RValue* cell = Global(0);
    // The array's count is now 2: one for the global, one for its own element.
    AssignValue(&a->m_elements[0], cell);  // the array holds itself
    SaveBuffer b;
    Variable_SaveGlobals(&b);
    EXPECT_LT(b.bytes.size(), 4u * 10000 + 4096u);  // the marker table, then a bounded array
    // SetUndefined overwrites the element without releasing what it held, so the count is lowered
    // by hand. This breaks the cycle and leaves the global's reference as the last one.
    SetUndefined(&a->m_elements[0]);
    a->m_refCount--;
}

TEST(ValueDebugText, Kinds)
{
    struct Case {
        RValue value;
        const char* text;
    };
    RValue i64;
    i64.v64 = -5000000000;
    i64.flags = 0;
    i64.kind = VALUE_INT64;
    RValue i32;
    i32.v32 = -7;
    i32.flags = 0;
    i32.kind = VALUE_INT32;
    RValue t;
    SetReal(&t, 0.5);
    // A bool keeps its payload as a double. 0.5 must print as true, which a conversion to an
    // integer first would turn into false.
    t.kind = VALUE_BOOL;
    RValue f = t;
    f.val = 0;
    RValue vec;
    SetReal(&vec, 0);
    vec.kind = 4;
    RValue it;
    SetUndefined(&it);
    it.kind = VALUE_ITERATOR;
    RValue unset;
    SetUnset(&unset);
    RValue high;
    SetReal(&high, 0);
    // The low bits are those of a real, whose kind is 0, but the expected text shows that printing
    // goes by the whole kind word.
    high.kind = 0x1000000;
    const Case cases[] = {
        {Real(3.0), "3"},      {Real(2.5), "2.500000"}, {Real(-0.0), "0"},       {i64, "-5000000000"},
        {i32, "-7"},           {t, "true"},             {f, "false"},            {Undef(), "undefined"},
        {vec, "UNKNOWN TYPE!!!"}, {it, "iterator"},     {unset, "unset"},        {high, "UNKNOWN TYPE!!!"},
    };
    for (const Case& c : cases) {
        Capture out;
        Value_ToDebugString(&out, &c.value);
        EXPECT_EQ(out.text, c.text);
    }
}

TEST_F(VariableSave, ArrayDebugText)
{
    RefDynamicArrayOfRValue* a = NewArray();
    a->m_refCount = 1;
    a->Resize(2);
    a->m_elements[0] = Real(1);
    a->m_elements[1] = Str("s");
    RValue v = Arr(a);
    Capture out;
    Value_ToDebugString(&out, &v);
    EXPECT_EQ(out.text, "{ 1 ,\"s\" }");

    RefDynamicArrayOfRValue* zeros = NewArray();
    zeros->m_refCount = 1;
    zeros->Resize(40);
    for (int i = 0; i < 40; ++i) zeros->m_elements[i] = Real(0);
    RValue z = Arr(zeros);
    Capture many;
    Value_ToDebugString(&many, &z);
    std::string expected = "{ 0";
    // With the leading "{ 0" this makes 30 zeros, so 30 of the 40 elements are printed before the
    // dots.
    for (int i = 1; i < 30; ++i) expected += " ,0";
    expected += " ...  }";
    EXPECT_EQ(many.text, expected);
    // Brings the count to 0; the array itself stays until the collection in TearDown().
    FreeValue(&v);
    FreeValue(&z);
}

} // namespace
