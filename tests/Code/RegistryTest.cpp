// The built-in registry (ids, lookup order) and the argument readers with
// their exact messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"

namespace {

// These two do nothing; the tests tell them apart by address.
void Fn(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
void Other(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

// Lookup stubs answer with an index in their own range or -1 for an unknown name. The registry
// adds a base to it: script 7 becomes id 100007 and extension 3 becomes 500003.
int32_t ScriptNamedTwin(const char* name) { return strcmp(name, "reg_twin") == 0 ? 7 : -1; }
int32_t ExtensionNamedExt(const char* name) { return strcmp(name, "reg_ext") == 0 ? 3 : -1; }
// Answers -100 for an unknown extension, the same value BuiltinArgCount gives for an id that does
// not exist.
int32_t ExtensionArgs(int32_t e) { return e == 3 ? 4 : -100; }

// The registry lives as long as the process: each run of a test registers
// names no earlier run has.
std::string FreshName(const std::string& stem)
{
    // Shared by all stems, so the number differs even between two names made in one test.
    static int s_runs = 0;
    return stem + "_" + std::to_string(++s_runs);
}

TEST(Registry, RegistrationOrderFixesIdsAndTheFirstOfTwinNamesWins)
{
    // Ids are handed out in order from the current count, so the three registrations below take
    // base, base + 1 and base + 2.
    const int32_t base = g_BuiltinFunctionCount;
    const std::string a = FreshName("reg_a"), b = FreshName("reg_b");
    RegisterBuiltin(a.c_str(), Fn, 2);
    RegisterBuiltin(b.c_str(), Fn, -1);
    // The twin still gets an entry and an id of its own, reachable by index, but a lookup by name
    // stops at the first.
    RegisterBuiltin(a.c_str(), Other, 5);
    int32_t id;
    ASSERT_TRUE(FindFunctionIndex(a.c_str(), &id));
    EXPECT_EQ(id, base);
    ASSERT_TRUE(FindFunctionIndex(b.c_str(), &id));
    EXPECT_EQ(id, base + 1);
    // Only the stem changes case: substr(5) drops "reg_a" and keeps the run number. A failed
    // lookup also sets the id to -1.
    EXPECT_FALSE(FindFunctionIndex(("REG_A" + a.substr(5)).c_str(), &id));  // names are case-sensitive
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(FindFunctionIndex("", &id));
    EXPECT_FALSE(FindFunctionIndex(nullptr, &id));

    // Swaps the function alone; the id, the name and the argument count of 2 stay as registered.
    ReplaceBuiltin(a.c_str(), Other);
    BuiltinFunction f = nullptr;
    const char* name = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(base, &name, &f, &argc);
    EXPECT_EQ(f, &Other);
    EXPECT_STREQ(name, a.c_str());
    EXPECT_EQ(argc, 2);
    // Outputs that are not wanted may be null.
    GetBuiltinFunction(base + 2, nullptr, &f, nullptr);
    EXPECT_EQ(f, &Other);  // registered with Other already
    // Set to a different function first, so that an unwanted write by the next call would show.
    f = Fn;
    GetBuiltinFunction(-1, &name, &f, &argc);  // a bad index changes nothing
    EXPECT_EQ(f, &Fn);

    // Two special results are kept apart here: -1 is what b was registered with and what script
    // ids give, while -100 means there is no such id. The count itself is already one past the
    // last valid id.
    EXPECT_EQ(BuiltinArgCount(base + 1), -1);
    EXPECT_EQ(BuiltinArgCount(kScriptFunctionBase), -1);
    EXPECT_EQ(BuiltinArgCount(kScriptFromArgumentId), -1);
    EXPECT_EQ(BuiltinArgCount(-1), -100);
    EXPECT_EQ(BuiltinArgCount(g_BuiltinFunctionCount), -100);
}

TEST(Registry, LongNamesAreCutTo63Characters)
{
    const std::string longName = FreshName("long") + std::string(80, 'x');
    RegisterBuiltin(longName.c_str(), Fn, 0);
    EXPECT_EQ(strlen(g_BuiltinFunctions[g_BuiltinFunctionCount - 1].name), 63u);
    // The package names it whole and still links to it.
    int32_t id;
    // The stored name is shorter than the one asked for, so the lookup has to allow for the cut.
    ASSERT_TRUE(FindFunctionIndex(longName.c_str(), &id));
    EXPECT_EQ(id, g_BuiltinFunctionCount - 1);
}

TEST(Registry, ScriptsThenExtensionsThenBuiltins)
{
    // Fixed names, because the stubs match them exactly. A repeated run merely adds twins, and
    // these lookups are answered before the builtins are reached.
    RegisterBuiltin("reg_twin", Fn, 0);
    RegisterBuiltin("reg_ext", Fn, 0);
    SetScriptLookup(ScriptNamedTwin);
    SetExtensionLookup(ExtensionNamedExt, ExtensionArgs);
    int32_t id;
    ASSERT_TRUE(FindFunctionIndex("reg_twin", &id));
    EXPECT_EQ(id, 100007);
    ASSERT_TRUE(FindFunctionIndex("reg_ext", &id));
    EXPECT_EQ(id, 500003);
    EXPECT_EQ(BuiltinArgCount(500003), 4);
    // The lookups are global, so they are removed again to keep later tests from resolving names
    // through these stubs.
    SetScriptLookup(nullptr);
    SetExtensionLookup(nullptr, nullptr);
}

// ---- argument readers ----

RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

// Writes the payload as raw 64 bits. A bool keeps its value as a real, which is why the callers
// set val to 1.0 afterwards instead of passing a payload.
RValue Kind(uint32_t kind, int64_t payload = 0)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}

// Owns one string value and releases it at the end of the scope. Its address serves as an argument
// array with one element.
struct StringValue {
    explicit StringValue(const char* text)
    {
        value.pRefString = RefString::Create(text);
        value.flags = 0;
        value.kind = VALUE_STRING;
    }
    ~StringValue() { FreeValue(&value); }
    RValue value;
};

// Turns a thrown script error into its message. A call that does not throw yields "(no error)", so
// a missing error fails the comparison with readable text.
std::string ErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const BRQVLException& e) {
        return e.message;
    }
    return "(no error)";
}

class Readers : public testing::Test {
protected:
    void SetUp() override { g_CurrentBuiltinName = "test_fn"; }
    void TearDown() override
    {
        g_CurrentBuiltinName = "";
        // Texts that BRGetString made from numbers last until this reset, so a test must not keep
        // them beyond its own end.
        ResetScratchArea();
    }
};

TEST_F(Readers, NumbersConvertAsTheProcessorTruncates)
{
    // 4294967301 is 2^32 + 5, so a 32-bit read keeps the low half, 5. The int64 argument holds the
    // same number and has to agree.
    RValue a[] = {Real(4294967301.0), Real(-1.5), Real(2.7), Kind(VALUE_INT64, 0x100000005ll), Kind(VALUE_BOOL)};
    a[4].val = 1.0;
    EXPECT_EQ(BRGetInt32(a, 0), 5);
    EXPECT_EQ(BRGetInt32(a, 1), -1);
    EXPECT_EQ(BRGetUint32(a, 1), 4294967295u);
    EXPECT_EQ(BRGetInt32(a, 2), 2);
    EXPECT_EQ(BRGetInt32(a, 3), 5);
    EXPECT_EQ(BRGetInt64(a, 3), 0x100000005ll);
    EXPECT_DOUBLE_EQ(BRGetReal(a, 3), 4294967301.0);
    EXPECT_EQ(BRGetInt32(a, 4), 1);
    EXPECT_TRUE(BRGetBool(a, 2));
    // Truth is not the same as being non-zero: -1.5 reads as false.
    EXPECT_FALSE(BRGetBool(a, 1));
    RValue huge[] = {Real(1e300), Real(std::nan(""))};
    // A real too large for 64 bits gives the smallest int64. The 0 for NaN below fits the same
    // rule, since the low 32 bits of that value are all zero.
    EXPECT_EQ(BRGetInt64(huge, 0), INT64_MIN);
    EXPECT_EQ(BRGetInt32(huge, 1), 0);
}

// The inline reader of the bodies takes reals without the full reader's
// call: it must give the full reader's answer on every edge of the ranges.
TEST_F(Readers, TheInlineIntegerReaderAgreesWithTheFullOne)
{
    // Values on both sides of the 32-bit and 64-bit limits, with fractions that truncate back into
    // range. 9223372036854775807.0 rounds up to 2^63 as a double and so lies just outside int64,
    // while -2^63 is exact and still fits.
    const double reals[] = {0.0,           -0.0,          2.7,           -2.7,          2147483647.0,
                            2147483647.9,  2147483648.0,  -2147483648.0, -2147483648.9, -2147483649.0,
                            4294967301.0,  -4294967301.5, 9.2e18,        9223372036854775807.0,
                            -9223372036854775808.0,      1e300,         -1e300,        INFINITY,
                            -INFINITY,     std::nan("")};
    for (double d : reals) {
        SCOPED_TRACE(d);
        RValue a[] = {Real(d)};
        // With three arguments the second is the argument count and the third the index; with two,
        // the second is the index.
        EXPECT_EQ(BRGetInt32(a, 1, 0), BRGetInt32(a, 0));
        EXPECT_EQ(RealToInt32Bits(d), BRGetInt32(a, 0));
    }
}

TEST_F(Readers, DigitStringsConvertOthersAreRefused)
{
    StringValue twelve("12");
    StringValue abc("abc");
    StringValue oneX("1x");
    StringValue minus3("-3");
    StringValue hex("0x1F");
    EXPECT_EQ(BRGetInt32(&twelve.value, 0), 12);
    // Two different refusals: "abc" is reported as the wrong type, while "1x" is reported as a
    // conversion that failed, with the text quoted.
    EXPECT_EQ(ErrorOf([&] { BRGetInt32(&abc.value, 0); }),
              "test_fn argument 1 incorrect type (string) expecting a Number (BRGI32)");
    EXPECT_EQ(ErrorOf([&] { BRGetInt32(&oneX.value, 0); }),
              "test_fn argument 1 unable to convert to integer from provided string (1x), result is nan");
    EXPECT_FLOAT_EQ(BRGetFloat(&minus3.value, 0), -3.0f);
    // The readers differ on signs: the same "-3" that BRGetFloat accepts is refused by BRGetReal.
    EXPECT_EQ(ErrorOf([&] { BRGetReal(&minus3.value, 0); }),
              "test_fn argument 1 incorrect type (string) expecting a Number (BRGR)");
    EXPECT_EQ(BRGetInt64(&hex.value, 0), 31);
    // Beyond the range of doubles the text still reads as a number.
    StringValue huge("1e999");
    StringValue tiny("1e-999");
    EXPECT_EQ(BRGetReal(&huge.value, 0), INFINITY);
    EXPECT_EQ(BRGetReal(&tiny.value, 0), 0.0);
}

TEST_F(Readers, MessagesNameTheBuiltinPositionAndKind)
{
    // Messages count arguments from one, so index 1 is reported as argument 2. The tag in brackets
    // names the reader, and the int64 and pointer readers have none.
    RValue a[] = {Real(0), Kind(VALUE_PTR, 0x1234), Kind(VALUE_UNDEFINED), Kind(VALUE_ARRAY)};
    EXPECT_FALSE(BRGetBool(a, 2));  // undefined is false without an error
    EXPECT_EQ(ErrorOf([&] { BRGetBool(a, 1); }), "test_fn argument 2 incorrect type (ptr) expecting a Boolean (BRGB)");
    EXPECT_EQ(ErrorOf([&] { BRGetUint32(a, 2); }),
              "test_fn argument 3 incorrect type (undefined) expecting a Number (BRGU32)");
    EXPECT_EQ(ErrorOf([&] { BRGetInt64(a, 3); }), "test_fn argument 4 incorrect type (array) expecting a Number");
    EXPECT_EQ(ErrorOf([&] { BRGetString(a, 1); }), "test_fn argument 2 incorrect type (ptr) expecting a String (BRGS)");
    EXPECT_EQ(ErrorOf([&] { GetArgPtr(a, 0); }), "test_fn argument 1 incorrect type (number) expecting a Pointer");
    EXPECT_EQ(ErrorOf([&] { BRGetPtrOrInt(a, 2); }),
              "test_fn argument 3 incorrect type (undefined) expecting a Number or Pointer");
    EXPECT_EQ(GetArgPtr(a, 1), reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(BRGetPtrOrInt(a, 1), 0x1234);
}

TEST_F(Readers, SuppressedErrorsGiveTheFallbacks)
{
    RValue a[] = {Kind(VALUE_ARRAY)};
    // With errors suppressed a reader does not throw. It raises g_ErrorFlag and returns its
    // fallback: -1, an empty text or 0.0.
    g_ErrorsSuppressed = true;
    g_ErrorFlag = false;
    EXPECT_EQ(BRGetPtrOrInt(a, 0), -1);
    EXPECT_STREQ(BRGetString(a, 0), "");
    EXPECT_EQ(BRGetReal(a, 0), 0.0);
    EXPECT_TRUE(g_ErrorFlag);
    // Both globals are put back, since the other tests in this group rely on errors being thrown.
    g_ErrorsSuppressed = false;
    g_ErrorFlag = false;
}

TEST_F(Readers, AnArgumentBeyondTheCountIsRefused)
{
    RValue a[] = {Real(1)};
    EXPECT_EQ(BRGetReal(a, 1, 0), 1.0);
    EXPECT_EQ(ErrorOf([&] { BRGetReal(a, 1, 1); }), "test_fn argument 2 missing");
    // With a count of 0 even index 0 is beyond the arguments, although the array does hold a
    // value.
    EXPECT_EQ(ErrorOf([&] { BRGetString(a, 0, 0); }), "test_fn argument 1 missing");
}

TEST_F(Readers, StringsOfNumbersStayValidUntilTheReset)
{
    // Whole numbers print without decimals, 0.5 prints with two, and negative zero loses its sign.
    RValue a[] = {Real(3.0), Real(0.5), Kind(VALUE_BOOL), Kind(VALUE_INT32, -7), Real(-0.0)};
    a[2].val = 1.0;
    const char* three = BRGetString(a, 0);
    // Many texts in one call: earlier ones must survive the area growing.
    std::vector<const char*> more;
    for (int i = 0; i < 500; ++i) more.push_back(BRGetString(a, 1));
    EXPECT_STREQ(three, "3");
    EXPECT_STREQ(more.front(), "0.50");
    EXPECT_STREQ(more.back(), "0.50");
    EXPECT_STREQ(BRGetString(a, 2), "1");
    EXPECT_STREQ(BRGetString(a, 3), "-7");
    EXPECT_STREQ(BRGetString(a, 4), "0");
}

TEST(KindNames, EveryKind)
{
    // The position in this list is the kind's number, so the order must follow the kind constants.
    // A kind outside these 15, such as VALUE_UNSET, is named "unknown".
    const char* expected[] = {"number", "string", "array", "ptr", "vec3", "undefined", "struct", "int32",
                              "vec4", "vec44", "int64", "accessor", "null", "bool", "iterator"};
    for (uint32_t k = 0; k < 15; ++k) {
        RValue v = Kind(k);
        EXPECT_STREQ(KindName(&v), expected[k]) << k;
    }
    RValue unset = Kind(VALUE_UNSET);
    EXPECT_STREQ(KindName(&unset), "unknown");
}

} // namespace
