#include <atomic>
#include <cstring>
#include <thread>

#include "Code/Code_StringAppend.h"
#include "ValueLayerFixture.h"

using namespace valuetest;

namespace {
class ValueTest : public ValueLayerTest {};

TEST_F(ValueTest, LayoutIsSixteenBytesWithKindInLowBits)
{
    static_assert(sizeof(RValue) == 16);
    RValue v{};
    v.kind = 0xAB000000u | VALUE_STRING;
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_STRING));
    EXPECT_TRUE(IsRefKind(v.kind));
    v.kind = 0x01000000u | VALUE_REAL;
    EXPECT_FALSE(IsRefKind(v.kind));
    // Flags sit after the payload, the kind word last.
    EXPECT_EQ(offsetof(RValue, flags), 8u);
    EXPECT_EQ(offsetof(RValue, kind), 12u);
}

TEST_F(ValueTest, StringCopySharesRecordAndReleasesOnce)
{
    RValue a = Str("hello");
    RValue b = Undef();
    AssignValue(&b, &a);
    EXPECT_EQ(a.pRefString, b.pRefString);
    EXPECT_EQ(a.pRefString->refCount, 2);
    EXPECT_EQ(a.pRefString->length, 5);
    FreeAndUndefine(&a);
    EXPECT_EQ(b.pRefString->refCount, 1);
    EXPECT_STREQ(Text(b), "hello");
    FreeAndUndefine(&b);  // the sanitizer build catches a double or missed free
    EXPECT_EQ(b.Kind(), uint32_t(VALUE_UNDEFINED));
}

TEST_F(ValueTest, TextsOfEverySmallLengthAreMadeAndAppendedByteForByte)
{
    // Every length up to past the short copies, with zero bytes inside, made
    // and then appended onto a record that grows through every small block.
    std::string source;
    for (int i = 0; i < 40; ++i) source += char(i % 5 == 2 ? 0 : 'a' + i);
    std::string want;
    RefString* grown = RefString::Create("", 0);
    for (int32_t n = 0; n <= 40; ++n) {
        SCOPED_TRACE(n);
        RefString* s = RefString::Create(source.data(), n);
        ASSERT_EQ(s->length, n);
        EXPECT_EQ(std::string(s->text, size_t(n) + 1), source.substr(0, size_t(n)) + '\0');
        grown = AppendToOwnedString(grown, s->text, n);
        ASSERT_NE(grown, nullptr);
        want += source.substr(0, size_t(n));
        ASSERT_EQ(grown->length, int32_t(want.size()));
        EXPECT_EQ(std::string(grown->text, want.size() + 1), want + '\0');
        EXPECT_EQ(grown->refCount, 1);
        ReleaseString(s);
    }
    ReleaseString(grown);
}

// Maps may be filled on other threads, so one string can be copied and
// released on two threads at once: no count may be lost either way (the
// thread-sanitizer build also flags a count that is not taken atomically).
TEST_F(ValueTest, StringCopiedAndReleasedOnTwoThreadsKeepsItsCount)
{
    RValue s = Str("shared between threads");
    std::atomic<int> ready{0};
    auto churn = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 1000000; ++i) {
            RValue copy = Undef();
            AssignValue(&copy, &s);
            FreeValue(&copy);
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(s.pRefString->refCount, 1);
    EXPECT_STREQ(Text(s), "shared between threads");
    FreeValue(&s);
}

TEST_F(ValueTest, NullStringCopiesWithoutRecord)
{
    RValue a;
    a.pRefString = nullptr;
    a.flags = 0;
    a.kind = VALUE_STRING;
    RValue b = Real(3.0);
    AssignValue(&b, &a);
    EXPECT_EQ(b.Kind(), uint32_t(VALUE_STRING));
    EXPECT_EQ(b.pRefString, nullptr);
    FreeValue(&b);
    FreeValue(&a);
}

TEST_F(ValueTest, AssignOverStringReleasesIt)
{
    RValue keep = Str("x");
    RValue dest = Undef();
    AssignValue(&dest, &keep);
    RValue n = Real(7.5);
    AssignValue(&dest, &n);
    EXPECT_EQ(keep.pRefString->refCount, 1);
    EXPECT_EQ(dest.val, 7.5);
    AssignValue(&keep, &keep);  // self-assignment is a no-op
    EXPECT_EQ(keep.pRefString->refCount, 1);
    FreeValue(&keep);
}

TEST_F(ValueTest, ArrayCountsAndOwnerToken)
{
    RefDynamicArrayOfRValue* arr = NewArray();
    RValue a = Arr(arr);
    ArrayOwnerToken = 77;
    RValue b = Undef();
    AssignValue(&b, &a);
    EXPECT_EQ(arr->m_refCount, 2);
    EXPECT_EQ(arr->m_owner, 77);  // copying an ownerless array takes the token

    ArrayOwnerToken = 5;
    FreeAndUndefine(&b);
    EXPECT_EQ(arr->m_refCount, 1);
    EXPECT_EQ(arr->m_owner, 77);  // an owned array keeps its owner

    RefDynamicArrayOfRValue* lone = NewArray();
    RValue c = Arr(lone);
    FreeValue(&c);
    EXPECT_EQ(lone->m_refCount, 0);
    EXPECT_EQ(lone->m_owner, 5);  // released last holder of an ownerless array
    EXPECT_TRUE(Alive(lone));     // arrays are left to the collector
    FreeValue(&a);
}

TEST_F(ValueTest, StructCopyReportsHolderToBarrier)
{
    GCSetLoading(true);
    BRObjectBase* old = NewStruct();  // generation 4
    GCSetLoading(false);
    BRObjectBase* young = NewStruct();
    RValue src = Obj(young);
    RValue dest = Undef();

    AssignValue(&dest, &src);  // empty holder stack: no barrier work
    EXPECT_EQ(g_GCGenerations[0].remembered->count, 0);

    PushGCRoot(old);
    AssignValue(&dest, &src);
    PopGCRoots(1);
    EXPECT_NE(g_GCGenerations[0].remembered->Find(young), nullptr);
    for (int g = 1; g <= 3; ++g) EXPECT_NE(g_GCGenerations[g].remembered->Find(old), nullptr) << g;
}

TEST_F(ValueTest, CopyValueLeavesOtherKindsAloneAssignCopiesPayload)
{
    const uint32_t kinds[] = {VALUE_REAL, VALUE_BOOL, VALUE_INT32, VALUE_INT64, VALUE_PTR, VALUE_UNDEFINED,
                              VALUE_NULL, VALUE_VEC3, VALUE_VEC4, VALUE_VEC44, VALUE_ITERATOR};
    for (uint32_t k : kinds) {
        RValue src;
        src.v64 = 0x1122334455667788;
        src.flags = 0x5;
        src.kind = k;
        RValue dest;
        dest.v64 = 42;
        dest.flags = 0;
        dest.kind = VALUE_INT64;
        CopyValue(&dest, &src);
        EXPECT_EQ(dest.v64, 42) << k;
        AssignValue(&dest, &src);
        EXPECT_EQ(dest.v64, 0x1122334455667788) << k;
        EXPECT_EQ(dest.flags, 0x5u) << k;
        EXPECT_EQ(dest.kind, k) << k;
    }
}

struct Probe : OwnedPointee {
    explicit Probe(int* c) : counter(c) {}
    ~Probe() override { ++*counter; }
    int* counter;
};

TEST_F(ValueTest, OwnedPointerDestroyedOnlyWithFlag)
{
    int destroyed = 0;
    Probe* p = new Probe(&destroyed);
    RValue v;
    v.ptr = p;
    v.flags = 0;
    v.kind = VALUE_PTR;
    FreeValue(&v);
    EXPECT_EQ(destroyed, 0);
    v.flags = RVALUE_FLAG_OWNED;
    FreeValue(&v);
    EXPECT_EQ(destroyed, 1);
}

// The owner mark travels with copies (a member read out, an assigned value):
// whichever copy goes first destroys the pointee, and only once.
TEST_F(ValueTest, CopiesOfAnOwnedPointerDestroyItOnce)
{
    int destroyed = 0;
    RValue owner;
    owner.ptr = static_cast<OwnedPointee*>(new Probe(&destroyed));
    owner.flags = RVALUE_FLAG_OWNED;
    owner.kind = VALUE_PTR;
    RValue assigned;
    SetUndefined(&assigned);
    AssignValue(&assigned, &owner);
    RValue raw = owner;
    FreeValue(&raw);
    EXPECT_EQ(destroyed, 1);
    FreeValue(&assigned);
    FreeValue(&owner);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ValueTest, HolderStackPopsPastEmpty)
{
    EXPECT_EQ(TopGCRoot(), nullptr);
    BRObjectBase* a = NewStruct();
    PushGCRoot(a);
    PushGCRoot(a);
    PopGCRoots(5);
    EXPECT_EQ(GCRootCount(), 0);
    EXPECT_EQ(TopGCRoot(), nullptr);
}
} // namespace
