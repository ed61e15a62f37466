// Value comparison, the byte form of values and the text frame shared by the
// data structures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "IO/CStream.h"
#include "Support/Support_Data_Structures.h"

namespace {
// Checks how values compare, how they are written to and read from a stream in several layouts,
// the hexadecimal text frame around such a stream, and how a handle pool reuses its slots. Small
// builders make values by hand; one helper turns a written stream into text and another feeds bare
// hex, without a frame tag, to the reader. A framed round trip begins with a tag, writes after it,
// then opens the text to learn the layout before reading. The pool is checked against a simple
// model stepped alongside it.
RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}
// No conversion takes place: the payload goes into v64 as it is, and the kind alone says how it is
// to be read.
RValue Typed(uint32_t kind, int64_t payload)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
RValue Bool(bool b)
{
    // Starts from a real so that the payload is the double 1.0 or 0.0, then changes only the kind.
    RValue v = Real(b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}
// The result holds a string, so whoever receives it must release it with FreeValue.
RValue Text(const char* t)
{
    RValue v;
    InitValueString(&v, t);
    return v;
}
RValue Undefined()
{
    RValue v;
    SetUndefined(&v);
    return v;
}

struct CompareCase {
    const char* name;
    RValue a, b;
    double epsilon;
    int32_t expected;
};

TEST(DataStructureValues, CompareValuesFollowsTheKindPairRules)
{
    RValue nullText;
    // A string value made from a null pointer, unlike Text(""), which has a real empty text. The
    // comparison must treat the two as equal in either order.
    nullText.pRefString = RefString::Create(nullptr);
    nullText.flags = 0;
    nullText.kind = VALUE_STRING;
    const double inf = INFINITY;
    // The precision counts between numbers: 1 and 1.6 differ by more than 0.5 and give -1, while 1
    // and 1.4 give 0. Against a string it is ignored, so 1 and "1.000000001" give -1 although the
    // same two numbers pass as equal at 1e-8. A number and undefined give -2 in both orders, but a
    // string against undefined gives 1.
    const CompareCase cases[] = {
        {"numbers within precision", Real(1), Real(1.000000001), 1e-8, 0},
        {"numbers outside precision", Real(1), Real(1.6), 0.5, -1},
        {"numbers inside a wide precision", Real(1), Real(1.4), 0.5, 0},
        {"equal infinities", Real(inf), Real(inf), 1e-8, 0},
        {"NaN difference is below", Real(NAN), Real(1), 1e-8, -1},
        {"number against string converts", Real(10), Text("10"), 1e-8, 0},
        {"string against number converts", Text("2"), Real(3), 1e-8, -1},
        {"number against text that does not convert", Real(1), Text("abc"), 1e-8, 1},
        {"number against string is exact", Real(1), Text("1.000000001"), 1e-8, -1},
        {"strings are byte-wise", Text("10.0"), Text("10"), 1e-8, 1},
        {"strings below", Text("a"), Text("b"), 1e-8, -1},
        {"missing text against empty", nullText, Text(""), 1e-8, 0},
        {"empty against missing text", Text(""), nullText, 1e-8, 0},
        {"missing text against text", Text("x"), nullText, 1e-8, 1},
        {"string against int64", Text("5"), Typed(VALUE_INT64, 7), 1e-8, -1},
        {"int32 against string that does not convert", Typed(VALUE_INT32, 1), Text("q"), 1e-8, 1},
        {"string true against bool true", Text("TRUE"), Bool(true), 1e-8, 0},
        {"int32 against int64", Typed(VALUE_INT32, 3), Typed(VALUE_INT64, 2), 1e-8, 1},
        {"number against int64", Real(2.5), Typed(VALUE_INT64, 2), 0.1, 1},
        {"bool against number", Bool(true), Real(1), 1e-8, 0},
        {"undefined pair", Undefined(), Undefined(), 1e-8, 0},
        {"undefined against number", Undefined(), Real(0), 1e-8, -2},
        {"number against undefined", Real(0), Undefined(), 1e-8, -2},
        {"string against undefined", Text("a"), Undefined(), 1e-8, 1},
        {"number against other kinds", Real(0), Typed(VALUE_PTR, 0), 1e-8, -1},
    };
    for (const CompareCase& c : cases) EXPECT_EQ(CompareValues(&c.a, &c.b, c.epsilon), c.expected) << c.name;
    // The cases hold plain copies: nullText's string is released once.
    for (CompareCase c : cases)
        for (RValue* v : {&c.a, &c.b})
            if (!(v->Kind() == VALUE_STRING && v->pRefString == nullText.pRefString)) FreeValue(v);
    // Three cases share this one string, which is why the loop above recognises it by its pointer
    // and skips it.
    FreeValue(&nullText);
}

// Unset is not the same as undefined: undefined operands get a result in the table above, an unset
// one throws.
TEST(DataStructureValues, ComparingUnsetValuesIsAnError)
{
    RValue unset;
    SetUnset(&unset);
    RValue one = Real(1);
    EXPECT_THROW(CompareValues(&unset, &one, 1e-8), BRQVLException);
}

TEST(DataStructureValues, PrecisionIsStoredAsAbsoluteValue)
{
    // The precision is shared by the whole process, so it is put back for later tests. EXPECT
    // rather than ASSERT lets the restoring line run even when the check fails.
    const double saved = DsPrecision();
    DsSetPrecision(-0.5);
    EXPECT_EQ(DsPrecision(), 0.5);
    DsSetPrecision(saved);
}

// The text must be copied into the std::string before FreeValue, which gives up the value's hold
// on it.
std::string Hex(CStream& s)
{
    RValue out;
    SetUndefined(&out);
    DsFinishText(&s, &out);
    std::string t = out.pRefString->text;
    FreeValue(&out);
    return t;
}

// The hex carries no frame tag, so the caller names the layout. The caller also owns the returned
// value and must free it.
RValue ReadHex(const char* hex, DsLayout layout, bool* ok)
{
    CStream s;
    s.ConvertFromHexString(hex);
    RValue v;
    SetUndefined(&v);
    *ok = ReadValue(&v, &s, layout);
    return v;
}

TEST(DataStructureValues, NestedArraysSurviveTheLayout3RoundTrip)
{
    // Builds [1.5, ["hi"]]. Each array is attached by setting the pointer and the kind by hand.
    RValue outer;
    SetUndefined(&outer);
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(2);
    outer.pArray = a;
    outer.kind = VALUE_ARRAY;
    SetReal(&a->m_elements[0], 1.5);
    RefDynamicArrayOfRValue* inner = NewArray();
    inner->Resize(1);
    InitValueString(&inner->m_elements[0], "hi");
    a->m_elements[1].pArray = inner;
    a->m_elements[1].flags = 0;
    a->m_elements[1].kind = VALUE_ARRAY;

    CStream s;
    DsBeginText(&s, 103);
    WriteValue(&s, &outer);
    const std::string hex = Hex(s);
    CStream r;
    // The base 100 is taken off the tag, so 103 gives layout 3. Opening also moves past the tag,
    // leaving r at the value that ReadValue takes next.
    ASSERT_EQ(DsOpenText(&r, hex.c_str(), 100, false), 3);
    RValue back;
    SetUndefined(&back);
    ASSERT_TRUE(ReadValue(&back, &r, DS_LAYOUT_3));
    ASSERT_EQ(back.Kind(), VALUE_ARRAY);
    ASSERT_EQ(back.pArray->m_length, 2);
    EXPECT_EQ(back.pArray->m_elements[0].val, 1.5);
    const RValue& nested = back.pArray->m_elements[1];
    ASSERT_EQ(nested.Kind(), VALUE_ARRAY);
    EXPECT_STREQ(nested.pArray->m_elements[0].pRefString->text, "hi");
}

TEST(DataStructureValues, TextFrameIsUppercaseHexAndTagsSelectTheLayout)
{
    CStream s;
    DsBeginText(&s, 103);
    s.WriteInteger(0);
    // 103 is 0x67, stored low byte first as 67000000; the integer 0 adds the other eight digits.
    EXPECT_EQ(Hex(s), "6700000000000000");

    CStream r;
    // 0x65 is 101, hence layout 1. 0x66 is 102, which would be 2, but the last argument selects
    // the legacy layout. 0xCB is 203, outside the range for base 100, and "67zz" is not hex; both
    // give -1.
    EXPECT_EQ(DsOpenText(&r, "65000000", 100, false), 1);
    EXPECT_EQ(DsOpenText(&r, "66000000", 100, true), DS_LAYOUT_LEGACY);
    EXPECT_EQ(DsOpenText(&r, "CB000000", 100, false), -1);  // a queue's tag
    EXPECT_EQ(DsOpenText(&r, "67zz", 100, false), -1);
}

TEST(DataStructureValues, Layout2ArrayWithOneRowReadsFlat)
{
    // kind 2, n 1, m 2, then two numbers
    bool ok = false;
    // Each number is a kind word 0 and a little-endian double, here 1.0 and 2.0. The single row
    // becomes the array itself, with length 2, not an array holding another array.
    RValue v = ReadHex("02000000" "01000000" "02000000"
                       "00000000" "000000000000F03F"
                       "00000000" "0000000000000040",
                       DS_LAYOUT_2, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(v.Kind(), VALUE_ARRAY);
    ASSERT_EQ(v.pArray->m_length, 2);
    EXPECT_EQ(v.pArray->m_elements[1].val, 2.0);
}

TEST(DataStructureValues, ReadingMalformedValuesFailsWithoutHarm)
{
    struct Case {
        const char* name;
        const char* hex;
        bool ok;
        uint32_t kind;
    };
    std::string deep;
    // Each repetition is an array header, kind 2 and count 1, so every array holds the next, 200
    // deep. The string must outlive the table, which keeps only its c_str().
    for (int i = 0; i < 200; ++i) deep += "0200000001000000";
    const Case cases[] = {
        {"huge array count", "02000000FFFFFF7F", false, VALUE_UNDEFINED},
        {"negative array count", "02000000FFFFFFFF", false, VALUE_UNDEFINED},
        {"arrays nested too deep", deep.c_str(), false, VALUE_UNDEFINED},
        {"pointer kind becomes an int64", "030000000800000000000000", true, VALUE_INT64},
        {"ownership marks are dropped", "00000040000000000000F03F", true, VALUE_REAL},
        {"unsupported kind reads as undefined", "06000000", true, VALUE_UNDEFINED},
        {"past the end numbers read as 0", "00000000", true, VALUE_REAL},
    };
    for (const Case& c : cases) {
        bool ok = false;
        RValue v = ReadHex(c.hex, DS_LAYOUT_3, &ok);
        EXPECT_EQ(ok, c.ok) << c.name;
        // Compares the raw kind field, so a mark such as the 0x40000000 bit left in it would fail
        // the case.
        EXPECT_EQ(v.kind, c.kind) << c.name;
        FreeValue(&v);
    }
}

TEST(DataStructureValues, LegacyValuesReadAsTheirText)
{
    bool ok = false;
    // kind word, a double, then the string "ab"
    RValue v = ReadHex("00000000" "0000000000000000" "02000000" "6162", DS_LAYOUT_LEGACY, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(v.Kind(), VALUE_STRING);
    EXPECT_STREQ(v.pRefString->text, "ab");
    FreeValue(&v);
}

TEST(DataStructureValues, AnArrayHoldingItselfIsWrittenToAFiniteDepth)
{
    RValue self;
    SetUndefined(&self);
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(1);
    self.pArray = a;
    self.kind = VALUE_ARRAY;
    // The only element points back at its own array, so a writer without a depth limit would
    // recurse until the stack ran out.
    a->m_elements[0].pArray = a;
    a->m_elements[0].flags = 0;
    a->m_elements[0].kind = VALUE_ARRAY;
    CStream s;
    WriteValue(&s, &self);
    // A level costs a kind and a count, 8 bytes, so this bound allows fewer than 512 levels.
    EXPECT_LT(s.GetSize(), 4096);
    // Breaks the cycle once the writing is done, so the array no longer refers to itself.
    a->m_elements[0].kind = VALUE_UNDEFINED;
}
} // namespace

namespace {

// A local pool of plain ints, checked against a scan from slot 0 after every
// step of a fixed mix of creations, destroys and releases.
TEST(DsPoolSlots, EveryCreationTakesTheLowestFreeSlot)
{
    // Like the runner's own pools it keeps its slot table to the end of the
    // process (pools free no table), so it is made once and stays reachable.
    static DsPool<int>& pool = *new DsPool<int>();
    // The model: one flag per slot ever handed out. It grows but never shrinks, as a released slot
    // stays in the table.
    std::vector<bool> taken;
    uint32_t state = 12345;
    for (int step = 0; step < 5000; ++step) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on each run. The
        // low bits of such a generator repeat quickly, hence the shift below.
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 8;
        // Creates about two times in three. An empty model must create, since the other branch
        // divides by its size.
        if (r % 3 != 0 || taken.empty()) {
            int32_t expected = 0;
            while (expected < static_cast<int32_t>(taken.size()) && taken[expected]) ++expected;
            const int32_t handle = pool.Create(step);
            ASSERT_EQ(handle, expected) << step;
            // A handle equal to the size means no slot was free and the table grew by one.
            if (handle == static_cast<int32_t>(taken.size())) taken.push_back(true);
            taken[handle] = true;
        } else {
            // r is a multiple of 3 here, so it is divided by 3 before picking a slot: r 12 with 5
            // slots gives 4, and being even it goes to Destroy.
            const auto handle = static_cast<int32_t>(r / 3 % taken.size());
            if (!taken[handle]) continue;
            if (r & 1) {
                delete pool.Find(handle);
                // Release gives back only the slot, so the object is found and deleted first,
                // while the handle still leads to it.
                pool.Release(handle);
            } else {
                pool.Destroy(handle);
            }
            taken[handle] = false;
        }
    }
    // Count covers the whole slot table, free slots included, so it equals the model's size and
    // not the number of live objects.
    EXPECT_EQ(pool.Count(), static_cast<int32_t>(taken.size()));
    for (int32_t i = 0; i < pool.Count(); ++i) pool.Destroy(i);
}

} // namespace
