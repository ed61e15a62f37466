// The array built-ins and kind predicates called in-process: counts at the
// edges, copies inside one array, two-dimensional stores, and sorts whose
// comparator fails, contradicts itself or changes the array being sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Array_Builtins.h"
#include "Function/Function_Services.h"
#include "Function/Kind_Builtins.h"
#include "Function/Method_Builtins.h"

using namespace valuetest;

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

// Stands for the array under test in an argument list.
constexpr double kTheArray = -0.0625e300;

RValue MakeArray(const std::vector<double>& items)
{
    RValue v = Arr(NewArray());
    for (size_t i = 0; i < items.size(); ++i) {
        RValue e = Real(items[i]);
        ArraySetElement(&v, &e, nullptr, static_cast<int32_t>(i));
    }
    return v;
}

std::vector<double> Contents(const RValue& v)
{
    std::vector<double> out;
    if (v.Kind() != VALUE_ARRAY || !v.pArray) return out;
    for (int32_t i = 0; i < v.pArray->m_length; ++i) {
        const RValue& e = v.pArray->m_elements[i];
        out.push_back(e.Kind() == VALUE_REAL ? e.val : NAN);
    }
    return out;
}

// Calls fn with the arguments (kTheArray: the array itself) and returns the
// error text, empty when none; result receives the built-in's result.
std::string Call(const char* name, Builtin fn, RValue& array, const std::vector<double>& args, RValue* result = nullptr)
{
    std::vector<RValue> values;
    for (double d : args) values.push_back(d == kTheArray ? array : Real(d));
    RValue r = Undef();
    std::string error;
    g_CurrentBuiltinName = name;
    try {
        fn(r, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    if (result) *result = r;
    else FreeValue(&r);
    EXPECT_FALSE(g_ArrayIndexError.pending) << name << " left an index error pending";
    return error;
}

class ArrayBuiltins : public ValueLayerTest {};

struct EditCase {
    const char* name;
    Builtin fn;
    std::vector<double> before;
    std::vector<double> args;  // kTheArray marks where the array goes
    std::vector<double> after;
    const char* error;  // "" when the call succeeds
};

TEST_F(ArrayBuiltins, EditsAtTheEdges)
{
    constexpr double A = kTheArray;
    constexpr double kHuge = 2147483647.0;
    const std::vector<double> five = {1, 2, 3, 4, 5};
    const EditCase cases[] = {
        {"array_insert", F_ArrayInsert, {1, 2}, {A, 10, 7}, {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 7}, ""},
        {"array_insert", F_ArrayInsert, {1, 2, 3}, {A, 1, 8, 9}, {1, 8, 9, 2, 3}, ""},
        {"array_insert", F_ArrayInsert, {1, 2}, {A, 2, 9}, {1, 2, 9}, ""},
        {"array_insert", F_ArrayInsert, {1}, {A, -1, 5}, {1}, "array_insert :: base index cannot be negative"},
        {"array_insert", F_ArrayInsert, {1}, {A, kHuge, 5}, {1}, "array_insert :: array is too long"},
        {"array_delete", F_ArrayDelete, five, {A, 1, 100}, {1}, ""},
        {"array_delete", F_ArrayDelete, five, {A, 1, 2}, {1, 4, 5}, ""},
        {"array_delete", F_ArrayDelete, five, {A, 5, 1}, five, ""},
        {"array_delete", F_ArrayDelete, five, {A, 1, kHuge}, {1}, ""},
        {"array_delete", F_ArrayDelete, five, {A, 6, 1}, five, "array_delete :: index is not within the array bounds"},
        {"array_delete", F_ArrayDelete, five, {A, -1, 1}, five, "array_delete :: base index cannot be negative"},
        {"array_delete", F_ArrayDelete, five, {A, 1, -2}, five, "array_delete :: count cannot be negative"},
        {"array_resize", F_ArrayResize, {1, 2, 3}, {A, 1}, {1}, ""},
        {"array_resize", F_ArrayResize, {1, 2, 3}, {A, 5}, {1, 2, 3, 0, 0}, ""},
        {"array_resize", F_ArrayResize, {1, 2, 3}, {A, -1}, {1, 2, 3}, "array_resize :: size -1 is out of range"},
        {"array_resize", F_ArrayResize, {1}, {A, kHuge}, {1}, "array_resize :: size 2147483647 is out of range"},
        {"array_push", F_ArrayPush, {1}, {A, 2, 3}, {1, 2, 3}, ""},
        {"array_pop", F_ArrayPop, {1, 2}, {A}, {1}, ""},
        {"array_pop", F_ArrayPop, {}, {A}, {}, ""},
        // Copies within one array, to higher and to lower indexes and past the end.
        {"array_copy", F_ArrayCopy, five, {A, 1, A, 0, 4}, {1, 1, 2, 3, 4}, ""},
        {"array_copy", F_ArrayCopy, five, {A, 0, A, 1, 4}, {2, 3, 4, 5, 5}, ""},
        {"array_copy", F_ArrayCopy, five, {A, 4, A, 0, 3}, {1, 2, 3, 4, 1, 2, 3}, ""},
        {"array_copy", F_ArrayCopy, five, {A, 0, A, 3, kHuge}, {4, 5, 3, 4, 5}, ""},
        {"array_copy", F_ArrayCopy, five, {A, 0, A, 0, -3}, five, ""},
        {"array_copy", F_ArrayCopy, five, {A, -2, A, 0, 3}, {3, 2, 3, 4, 5}, ""},
        {"array_copy", F_ArrayCopy, five, {A, kHuge, A, 0, 2}, five, "array_copy :: Index [2147483648] out of range"},
        {"array_set", F_ArraySet, {1, 2}, {A, 2, 9}, {1, 2, 9}, ""},
        // Indexes inside the array truncate toward zero, as outside it.
        {"array_set", F_ArraySet, {1, 2}, {A, 1.99, 9}, {1, 9}, ""},
        {"array_set", F_ArraySet, {1, 2}, {A, -0.5, 9}, {9, 2}, ""},
        {"array_set", F_ArraySet, {1, 2}, {A, 2.5, 9}, {1, 2, 9}, ""},
        // Five elements leave room for a sixth in the block, not for a seventh.
        {"array_set", F_ArraySet, five, {A, 5, 9}, {1, 2, 3, 4, 5, 9}, ""},
        {"array_set", F_ArraySet, five, {A, 6, 9}, {1, 2, 3, 4, 5, 0, 9}, ""},
        {"array_set", F_ArraySet, {1, 2}, {A, -1, 9}, {1, 2}, "array_set :: variable Index [-1] out of range [2]"},
        {"array_set", F_ArraySet, {1, 2}, {A, kHuge, 9}, {1, 2},
         "array_set :: variable Index [2147483647] out of range [2]"},
        // The index is what the number reader makes of the real: the low 32
        // bits of its truncation to 64 bits, where not-a-number and the out
        // of range truncate to the smallest integer (low bits 0).
        {"array_set", F_ArraySet, {1, 2}, {A, 4294967297.0, 9}, {1, 9}, ""},
        {"array_set", F_ArraySet, {1, 2}, {A, NAN, 9}, {9, 2}, ""},
        {"array_set", F_ArraySet, {1, 2}, {A, -4294967295.0, 9}, {1, 9}, ""},
        // -2^31, and 2^31 that the reader wraps to it, is an index like any
        // other out of range, not the whole value.
        {"array_set", F_ArraySet, {1, 2}, {A, 2147483648.0, 9}, {1, 2},
         "array_set :: variable Index [-2147483648] out of range [2]"},
        {"array_set_post", F_ArraySetPost, {1, 2}, {A, -2147483648.0, 9}, {1, 2},
         "array_set_post :: variable Index [-2147483648] out of range [2]"},
        {"array_set_post", F_ArraySetPost, {1, 2}, {A, 2, 9}, {1, 2},
         "array_set_post :: variable Index [2] out of range [2]"},
        {"array_set_post", F_ArraySetPost, {1, 2}, {A, 1, 9}, {1, 9}, ""},
        {"array_sort", F_ArraySort, {3, 1, 2, 1}, {A, 1}, {1, 1, 2, 3}, ""},
        {"array_sort", F_ArraySort, {3, 1, 2, 1}, {A, 0}, {3, 2, 1, 1}, ""},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + ::testing::PrintToString(c.args));
        RValue a = MakeArray(c.before);
        EXPECT_EQ(Call(c.name, c.fn, a, c.args), c.error);
        EXPECT_EQ(Contents(a), c.after);
        FreeValue(&a);
    }
}

TEST_F(ArrayBuiltins, ReadsTruncateTheIndexAndReportTheRange)
{
    const struct {
        double index;
        double want;  // the element read, or NaN when the read fails with error
        const char* error;
    } cases[] = {
        {0, 10, ""},
        {2, 30, ""},
        {1.99, 20, ""},
        {-0.5, 10, ""},
        {4294967297.0, 20, ""},
        {3, NAN, "array_get :: Index [3] out of range [3]"},
        {-1, NAN, "array_get :: Index [-1] out of range [3]"},
        {NAN, 10, ""},
        {1e300, 10, ""},
        {-4294967294.0, 30, ""},
        {2147483648.0, NAN, "array_get :: Index [-2147483648] out of range [3]"},
        {-2147483648.0, NAN, "array_get :: Index [-2147483648] out of range [3]"},
    };
    RValue a = MakeArray({10, 20, 30});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        RValue r = Undef();
        EXPECT_EQ(Call("array_get", F_ArrayGet, a, {kTheArray, c.index}, &r), c.error);
        if (!std::isnan(c.want)) {
            ASSERT_EQ(r.Kind(), VALUE_REAL);
            EXPECT_EQ(r.val, c.want);
        }
        FreeValue(&r);
    }
    FreeValue(&a);
}

TEST_F(ArrayBuiltins, ReadingAndStoringTextsKeepsTheirCounts)
{
    // A text element read out is one more holder of the text; a text stored
    // over a number, and a number over a text, leave every count right.
    RValue a = MakeArray({1, 2});
    RValue text = Str("abc");
    RefString* s = text.pRefString;
    const int32_t base = s->refCount.load();
    std::vector<RValue> args = {a, Real(0), text};
    g_CurrentBuiltinName = "array_set";
    RValue r = Undef();
    F_ArraySet(r, nullptr, nullptr, 3, args.data());
    EXPECT_EQ(s->refCount.load(), base + 1);
    args.resize(2);
    g_CurrentBuiltinName = "array_get";
    F_ArrayGet(r, nullptr, nullptr, 2, args.data());
    ASSERT_EQ(r.Kind(), VALUE_STRING);
    EXPECT_EQ(r.pRefString, s);
    EXPECT_EQ(s->refCount.load(), base + 2);
    // A read into a result that holds the text releases it first.
    F_ArrayGet(r, nullptr, nullptr, 2, args.data());
    EXPECT_EQ(s->refCount.load(), base + 2);
    args[1] = Real(1);
    F_ArrayGet(r, nullptr, nullptr, 2, args.data());
    EXPECT_EQ(r.Kind(), VALUE_REAL);
    EXPECT_EQ(s->refCount.load(), base + 1);
    args = {a, Real(0), Real(5)};
    g_CurrentBuiltinName = "array_set";
    F_ArraySet(r, nullptr, nullptr, 3, args.data());
    EXPECT_EQ(s->refCount.load(), base);
    EXPECT_EQ(Contents(a), (std::vector<double>{5, 2}));
    FreeValue(&text);
    FreeValue(&a);
}

TEST_F(ArrayBuiltins, StoresInsideAnImmutableArrayAreRefused)
{
    RValue a = MakeArray({1, 2});
    a.pArray->m_arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    EXPECT_EQ(Call("array_set", F_ArraySet, a, {kTheArray, 1, 9}), "Unable to write to immutable array");
    EXPECT_EQ(Call("array_set_pre", F_ArraySetPre, a, {kTheArray, 0, 9}), "Unable to write to immutable array");
    EXPECT_EQ(Contents(a), (std::vector<double>{1, 2}));
    FreeValue(&a);
}

TEST_F(ArrayBuiltins, CreateFillsAndRefusesHugeCounts)
{
    RValue none = Undef();
    RValue r;
    EXPECT_EQ(Call("array_create", F_ArrayCreate, none, {3}, &r), "");
    EXPECT_EQ(Contents(r), (std::vector<double>{0, 0, 0}));
    FreeValue(&r);
    EXPECT_EQ(Call("array_create", F_ArrayCreate, none, {2, 7}, &r), "");
    EXPECT_EQ(Contents(r), (std::vector<double>{7, 7}));
    FreeValue(&r);
    EXPECT_EQ(Call("array_create", F_ArrayCreate, none, {0, 5}, &r), "");
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_ARRAY));
    EXPECT_TRUE(Contents(r).empty());
    FreeValue(&r);
    EXPECT_EQ(Call("array_create", F_ArrayCreate, none, {2147483647.0}), "array_create :: size 2147483647 is too large");
}

TEST_F(ArrayBuiltins, TwoDimensionalStoresMakeRowsAndReportRanges)
{
    RValue a = MakeArray({});
    EXPECT_EQ(Call("array_set_2D", F_ArraySet2D, a, {kTheArray, 2, 1, 9}), "");
    ASSERT_EQ(a.pArray->m_length, 3);
    EXPECT_EQ(Contents(a.pArray->m_elements[2]), (std::vector<double>{0, 9}));
    RValue r;
    EXPECT_EQ(Call("array_get_2D", F_ArrayGet2D, a, {kTheArray, 2, 1}, &r), "");
    EXPECT_EQ(r.val, 9.0);
    EXPECT_EQ(Call("array_get_2D", F_ArrayGet2D, a, {kTheArray, 2, 5}),
              "array_get_2d :: variable Index [5] out of range [2]");
    EXPECT_EQ(Call("array_get_2D", F_ArrayGet2D, a, {kTheArray, 0, 0}),
              "array_get_2D :: first referenced entry is not an array");
    // The post form stores first, then reports the index it did not find.
    EXPECT_EQ(Call("array_set_2D_post", F_ArraySet2DPost, a, {kTheArray, 2, 3, 4}),
              "array_set_2d_post :: variable Index [3] out of range [2]");
    EXPECT_EQ(Contents(a.pArray->m_elements[2]), (std::vector<double>{0, 9, 0, 4}));
    EXPECT_EQ(Call("array_set_2D", F_ArraySet2D, a, {kTheArray, -1, 0, 4}),
              "array_set_2d :: variable Index [-1] out of range [3]");
    EXPECT_EQ(Call("array_set_2D", F_ArraySet2D, a, {kTheArray, 1, 0}), "array_set_2d :: takes 4 arguments");
    FreeValue(&a);
}

TEST_F(ArrayBuiltins, EqualityIsDeepWithinEpsilonAndStopsOnSelfReference)
{
    RValue x = MakeArray({1, 0});
    RValue y = MakeArray({1, 0});
    RValue inner1 = MakeArray({2, 3});
    RValue inner2 = MakeArray({2, 3 + 1e-10});
    ArraySetElement(&x, &inner1, nullptr, 1);
    ArraySetElement(&y, &inner2, nullptr, 1);
    FreeValue(&inner1);
    FreeValue(&inner2);
    RValue r;
    RValue args[2] = {x, y};
    g_CurrentBuiltinName = "array_equals";
    F_ArrayEquals(r, nullptr, nullptr, 2, args);
    EXPECT_EQ(r.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.val, 1.0);

    // Arrays that hold themselves compare to an error, not a stack overflow.
    ArraySetElement(&x, &x, nullptr, 0);
    ArraySetElement(&y, &y, nullptr, 0);
    std::string error;
    try {
        F_ArrayEquals(r, nullptr, nullptr, 2, args);
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    EXPECT_EQ(error, "array_equals :: arrays are nested too deeply");
    FreeValue(&x);
    FreeValue(&y);
}

// ---------------------------------------------------------------- sorting with a comparator

RValue* s_sorted = nullptr;  // the array the comparators below may meddle with
int s_calls = 0;

void Ascending(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    ++s_calls;
    SetReal(&result, args[0].val - args[1].val);
}
void ThrowsOnTheFifthCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    if (++s_calls == 5) RaiseError("comparator failed");
    SetReal(&result, args[0].val - args[1].val);
}
void Contradicts(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, (++s_calls % 3) - 1.0);
}
void EmptiesTheArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    if (++s_calls == 3) s_sorted->pArray->Resize(0);
    SetReal(&result, args[0].val - args[1].val);
}
void GrowsTheArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    if (++s_calls == 3) s_sorted->pArray->Resize(s_sorted->pArray->m_length + 24);
    SetReal(&result, args[0].val - args[1].val);
}

// Lengths whose sorted values end in either buffer of the merge, below and
// above the block it sorts within the cache.
constexpr int kSortLengths[] = {20, 40, 8192 + 100, 2 * 8192 + 100};

TEST_F(ArrayBuiltins, SortWithAComparatorNeverLosesOrDuplicatesElements)
{
    for (const int length : {40, 2 * 8192 + 100}) {
        SCOPED_TRACE(length);
        std::vector<double> input;
        for (int i = 0; i < length; ++i) input.push_back(double((i * 17) % 23));
        std::vector<double> sorted = input;
        std::sort(sorted.begin(), sorted.end());

        struct Case {
            const char* what;
            Builtin comparator;
            const char* error;
            std::vector<double> expected;  // empty: any permutation of the input
            size_t length;
        } cases[] = {
            {"consistent", Ascending, "", sorted, input.size()},
            {"throwing", ThrowsOnTheFifthCall, "comparator failed", input, input.size()},
            {"contradicting", Contradicts, "", {}, input.size()},
            {"emptying", EmptiesTheArray, "", {}, 0},
            {"growing", GrowsTheArray, "", {}, input.size() + 24},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            RValue a = MakeArray(input);
            s_sorted = &a;
            s_calls = 0;
            BRObjectBase* f = MakeNativeFunctionObject(c.comparator, 2, false);
            RValue method = Obj(f);
            PushGCRoot(f);
            std::vector<RValue> args = {a, method};
            std::string error;
            RValue r = Undef();
            try {
                F_ArraySort(r, nullptr, nullptr, 2, args.data());
            } catch (const BRQVLException& e) {
                error = e.message;
            }
            PopGCRoots(1);
            EXPECT_EQ(error, c.error);
            std::vector<double> got = Contents(a);
            ASSERT_EQ(got.size(), c.length);
            if (!c.expected.empty()) {
                EXPECT_EQ(got, c.expected);
            } else if (c.length == input.size()) {
                std::sort(got.begin(), got.end());
                EXPECT_EQ(got, sorted);
            }
            FreeValue(&a);
        }
    }
}

int s_throwAt = 0;  // the comparison that throws; 0: none
void ComparesTextsAndThrows(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    if (++s_calls == s_throwAt) RaiseError("comparator failed");
    SetReal(&result, strcmp(args[0].pRefString->text, args[1].pRefString->text));
}

// A comparator that throws in any pass, after the pass has overwritten part
// of a buffer, leaves each of the array's strings held once: released once
// with the sort's copies (the sanitizer sees a second release or a loss) and
// still in the array as it was.
TEST_F(ArrayBuiltins, AComparatorThrowingInAnyPassReleasesEachValueOnce)
{
    // A block and 100 more: the merge's 13 passes within each block end in the
    // spare buffer, and the one pass across the blocks writes the array's own.
    const int length = 8192 + 100;
    std::vector<std::string> texts;
    for (int i = 0; i < length; ++i) texts.push_back(std::to_string((i * 7919) % 10007));
    auto run = [&](int count, int throwAt) {
        RValue a = Arr(NewArray());
        for (int i = 0; i < count; ++i) {
            RValue e = Str(texts[size_t(i)].c_str());
            ArraySetElement(&a, &e, nullptr, i);
            FreeValue(&e);
        }
        BRObjectBase* f = MakeNativeFunctionObject(ComparesTextsAndThrows, 2, false);
        PushGCRoot(f);
        RValue args[2] = {a, Obj(f)};
        s_calls = 0;
        s_throwAt = throwAt;
        std::string error;
        RValue r = Undef();
        try {
            F_ArraySort(r, nullptr, nullptr, 2, args);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        PopGCRoots(1);
        std::vector<std::string> got;
        for (int32_t i = 0; i < a.pArray->m_length; ++i) got.emplace_back(a.pArray->m_elements[i].pRefString->text);
        FreeValue(&a);
        return std::make_pair(error, got);
    };
    // The comparisons within the first block are those of its values alone.
    run(8192, 0);
    const int firstBlock = s_calls;
    const auto [none, sorted] = run(length, 0);
    ASSERT_EQ(none, "");
    ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    const int calls = s_calls;
    // The first pass of the first block; its second pass; the second pass of
    // the last block (its first takes 50 comparisons); the pass across blocks.
    for (const int throwAt : {5, 4096 + 100, firstBlock + 60, calls - 10}) {
        SCOPED_TRACE(throwAt);
        const auto [error, got] = run(length, throwAt);
        EXPECT_EQ(error, "comparator failed");
        EXPECT_EQ(got, texts);
    }
}

double s_answer = 0;
void Answers(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, s_answer); }

// The comparator's real answer orders by its truncation to an integer, with
// the machine's answer (the smallest integer) for NaN and values past the range.
TEST_F(ArrayBuiltins, AComparatorsAnswerOrdersByItsTruncation)
{
    const struct {
        double answer;
        bool swapped;
    } cases[] = {
        {-0.99, false}, {0.0, false},        {1.0, false},          {2147483647.5, false},
        {-1.0, true},   {-1e300, true},       {-2147483649.0, true}, {2147483648.0, true},
        {1e300, true},  {std::nan(""), true},
    };
    BRObjectBase* f = MakeNativeFunctionObject(Answers, 2, false);
    PushGCRoot(f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        s_answer = c.answer;
        RValue a = MakeArray({1, 2});
        std::vector<RValue> args = {a, Obj(f)};
        RValue r = Undef();
        F_ArraySort(r, nullptr, nullptr, 2, args.data());
        EXPECT_EQ(Contents(a), c.swapped ? std::vector<double>({2, 1}) : std::vector<double>({1, 2}));
        FreeValue(&a);
    }
    PopGCRoots(1);
}

void ByText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, strcmp(Text(args[0]), Text(args[1])));
}

TEST_F(ArrayBuiltins, SortedTextsKeepOneReferenceEach)
{
    for (const int length : kSortLengths) {
        SCOPED_TRACE(length);
        RValue a = Arr(NewArray());
        std::vector<std::string> expected;
        for (int i = 0; i < length; ++i) {
            const std::string text = std::to_string((i * 7919) % length);
            RValue e = Str(text.c_str());
            ArraySetElement(&a, &e, nullptr, i);
            FreeValue(&e);
            expected.push_back(text);
        }
        std::sort(expected.begin(), expected.end());
        BRObjectBase* f = MakeNativeFunctionObject(ByText, 2, false);
        PushGCRoot(f);
        std::vector<RValue> args = {a, Obj(f)};
        RValue r = Undef();
        F_ArraySort(r, nullptr, nullptr, 2, args.data());
        PopGCRoots(1);
        ASSERT_EQ(a.pArray->m_length, length);
        int wrong = 0;
        for (int i = 0; i < length; ++i) {
            const RValue& e = a.pArray->m_elements[i];
            wrong += e.Kind() != VALUE_STRING || Text(e) != expected[size_t(i)] || e.pRefString->refCount != 1;
        }
        EXPECT_EQ(wrong, 0);
        FreeValue(&a);
    }
}

// A collection inside the comparator, after it emptied the array: the values
// are then held by the sort alone, half of them (within a pass) only in the
// buffer being read.
RValue* s_rows = nullptr;
std::vector<RefDynamicArrayOfRValue*>* s_rowObjects = nullptr;
int s_rowsLost = 0;

void CollectsWhileSorting(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    ++s_calls;
    if (s_calls == 3) s_rows->pArray->Resize(0);
    if (s_calls == 3 || s_calls == 5000 || s_calls % 50000 == 0) {
        GCCollect(4);
        std::vector<const BRObjectBase*> live(g_GCTable.objects, g_GCTable.objects + g_GCTable.capacity);
        std::sort(live.begin(), live.end());
        for (RefDynamicArrayOfRValue* row : *s_rowObjects)
            s_rowsLost += !std::binary_search(live.begin(), live.end(), row);
    }
    SetReal(&result, args[0].pArray->m_elements[0].val - args[1].pArray->m_elements[0].val);
}

class ArraySortCollection : public ObjectContainerTest {};

TEST_F(ArraySortCollection, ValuesHeldOnlyByTheSortSurviveACollection)
{
    const int length = 2 * 8192 + 100;
    RValue a = Arr(NewArray());
    g_GlobalObject->AddValue("sorted", &a, 0);
    std::vector<RefDynamicArrayOfRValue*> rows;
    for (int i = 0; i < length; ++i) {
        RValue row = Arr(NewArray());
        RValue key = Real((i * 7919) % length);
        ArraySetElement(&row, &key, nullptr, 0);
        ArraySetElement(&a, &row, nullptr, i);
        rows.push_back(row.pArray);
        FreeValue(&row);
    }
    BRObjectBase* f = MakeNativeFunctionObject(CollectsWhileSorting, 2, false);
    g_GlobalObject->AddObject("comparator", f, 0);
    s_rows = &a;
    s_rowObjects = &rows;
    s_calls = 0;
    s_rowsLost = 0;
    std::vector<RValue> args = {a, Obj(f)};
    RValue r = Undef();
    F_ArraySort(r, nullptr, nullptr, 2, args.data());
    EXPECT_GT(s_calls, 100000);
    EXPECT_EQ(s_rowsLost, 0);
    EXPECT_EQ(a.pArray->m_length, 0);
    FreeValue(&a);
}

TEST_F(ArrayBuiltins, KindPredicates)
{
    RValue tagged = Real(1.0);
    tagged.kind |= 0x1000000;  // bits above the kind
    std::vector<double> sixteen(16, 1.0);
    RValue m16 = MakeArray(sixteen);
    RValue m15 = MakeArray(std::vector<double>(15, 1.0));
    RValue m16s = MakeArray(sixteen);
    RValue text = Str("abc");
    ArraySetElement(&m16s, &text, nullptr, 3);
    RValue nanText = Str("nan");
    RValue undef = Undef();
    BRObjectBase* f = MakeNativeFunctionObject(Ascending, 2, false);
    PushGCRoot(f);
    RValue method = Obj(f);
    struct Case {
        const char* name;
        Builtin fn;
        RValue* arg;
        double expected;
    } cases[] = {
        {"is_real", F_IsReal, &tagged, 0},         {"is_numeric", F_IsNumeric, &tagged, 1},
        {"is_matrix", F_IsMatrix, &m16, 1},        {"is_matrix", F_IsMatrix, &m15, 0},
        {"is_matrix", F_IsMatrix, &m16s, 0},       {"is_nan", F_IsNan, &text, 0},
        {"is_nan", F_IsNan, &undef, 0},            {"is_infinity", F_IsInfinity, &text, 0},
        {"is_struct", F_IsStruct, &method, 1},     {"is_method", F_IsMethod, &method, 1},
        {"is_method", F_IsMethod, &m16, 0},        {"is_array", F_IsArray, &m16, 1},
        {"is_undefined", F_IsUndefined, &undef, 1}, {"is_string", F_IsString, &nanText, 1},
    };
    g_ErrorFlag = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RValue r = Undef();
        g_CurrentBuiltinName = c.name;
        c.fn(r, nullptr, nullptr, 1, c.arg);
        EXPECT_EQ(r.val, c.expected);
    }
    EXPECT_FALSE(g_ErrorFlag) << "a silent read left the error flag set";
    PopGCRoots(1);
    for (RValue* v : {&m16, &m15, &m16s, &text, &nanText}) FreeValue(v);
}

} // namespace

namespace {
TEST_F(ArrayBuiltins, MethodIndexOfASharedCallbackIsTheLaterName)
{
    FreeBuiltins();
    RegisterMathFunctions();
    int32_t first = -1, second = -1;
    ASSERT_TRUE(FindFunctionIndex("array_length", &first));
    ASSERT_TRUE(FindFunctionIndex("array_length_1d", &second));
    ASSERT_LT(first, second);
    BRObjectBase* f = MakeNativeFunctionObject(F_ArrayLength, 1, false);
    RValue method = Obj(f);
    RValue r = Undef();
    F_MethodGetIndex(r, nullptr, nullptr, 1, &method);
    EXPECT_EQ(r.val, double(second));
    RValue notCallable = Real(3);
    r = Undef();
    F_MethodGetIndex(r, nullptr, nullptr, 1, &notCallable);
    EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
    FreeBuiltins();
}
} // namespace

namespace {
// A built-in index is answered with that built-in's function object, bound to
// nothing whatever the target; method_get_index leads back to the index.
TEST_F(ArrayBuiltins, MethodOfABuiltinIndexIsItsFunctionObject)
{
    FreeBuiltins();
    RegisterMathFunctions();
    int32_t id = -1;
    ASSERT_TRUE(FindFunctionIndex("array_pop", &id));
    BRObjectBase* target = NewStruct();
    PushGCRoot(target);
    RValue args[2] = {Obj(target), Real(id)};
    RValue r = Undef();
    g_CurrentBuiltinName = "method";
    F_Method(r, nullptr, nullptr, 2, args);
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_OBJECT));
    ASSERT_EQ(r.pObj->m_objectKind, OBJECT_KIND_FUNCTION);
    const auto* f = static_cast<const CScriptRef*>(r.pObj);
    EXPECT_EQ(f->m_callback, F_ArrayPop);
    EXPECT_NE(f->m_boundSelf.Kind(), uint32_t(VALUE_OBJECT));
    RValue index = Undef();
    F_MethodGetIndex(index, nullptr, nullptr, 1, &r);
    EXPECT_EQ(index.val, double(id));
    RValue self = Real(1);
    F_MethodGetSelf(self, nullptr, nullptr, 1, &r);
    EXPECT_EQ(self.Kind(), uint32_t(VALUE_REAL)) << "a built-in's function object has no self";

    std::string error;
    try {
        F_Method(r, nullptr, nullptr, 1, args);
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    EXPECT_NE(error.find("method argument 2 missing"), std::string::npos) << error;
    PopGCRoots(1);
    FreeBuiltins();
}
} // namespace

namespace {

// Plain-number arrays take a sort of their own: it must order exactly as the
// general sort does, near-ties within the epsilon, NaN and infinities too.
TEST_F(ArrayBuiltins, PlainNumbersSortExactlyAsTheGeneralSort)
{
    // Finite keys take a path of their own again: sets with and without the
    // non-finite values, huge keys whose differences overflow among them.
    auto keys = [](bool nonFinite) {
        std::vector<double> items;
        uint32_t x = 12345;
        for (int i = 0; i < 3000; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t r = (x >> 8) % 100;
            if (r == 0) items.push_back(nonFinite ? NAN : 1e308);
            else if (r == 1) items.push_back(nonFinite ? INFINITY : -1e308);
            else if (r == 2) items.push_back(nonFinite ? -INFINITY : 0.0);
            // Steps of a third of the epsilon make chains of near-ties.
            else items.push_back(static_cast<double>((x >> 12) % 40) * 1e-5 + static_cast<double>(r % 3) * 3e-6);
        }
        return items;
    };
    auto bits = [](const std::vector<double>& v) {
        std::vector<uint64_t> out;
        for (double d : v) out.push_back(std::bit_cast<uint64_t>(d));
        return out;
    };
    for (bool nonFinite : {true, false}) {
        const std::vector<double> items = keys(nonFinite);
        for (double order : {1.0, 0.0}) {
            SCOPED_TRACE(testing::Message() << "non-finite " << nonFinite << ", order " << order);
            RValue plain = MakeArray(items);
            RValue general = MakeArray(items);
            general.pArray->m_elements[0].flags ^= 1;  // one odd element: the general sort
            EXPECT_EQ(Call("array_sort", F_ArraySort, plain, {kTheArray, order}), "");
            EXPECT_EQ(Call("array_sort", F_ArraySort, general, {kTheArray, order}), "");
            EXPECT_EQ(bits(Contents(plain)), bits(Contents(general)));
            FreeValue(&plain);
            FreeValue(&general);
        }
    }
}

} // namespace
