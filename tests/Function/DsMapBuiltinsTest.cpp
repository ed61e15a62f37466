// The map built-ins called as the interpreter calls them: results, marks of
// owned structures and their destruction, error texts, keys of several kinds
// and the text form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "Base/Crc32.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DsMap_Builtins.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsLock.h"
#include "Support/Support_DsMap.h"

namespace {

using valuetest::Int32;
using valuetest::Real;
using valuetest::Str;

// The value-layer fixture's teardown collects what the maps' results left,
// so no later test finds them in the object table.
class DsMapBuiltins : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        Crc32InitTable();
        g_ErrorsSuppressed = false;
    }
    void TearDown() override
    {
        for (int32_t h : m_maps) DestroyDsMapSlot(h);
        ValueLayerTest::TearDown();
    }

    static RValue Call(BuiltinFunction f, std::initializer_list<RValue> list)
    {
        return valuetest::CallBuiltin(f, list);
    }
    static std::string ErrorOf(BuiltinFunction f, std::initializer_list<RValue> list)
    {
        return valuetest::BuiltinErrorOf(f, list);
    }
    int32_t NewMap()
    {
        const int32_t h = static_cast<int32_t>(Call(F_DsMapCreate, {}).val);
        m_maps.push_back(h);
        return h;
    }
    static double Num(BuiltinFunction f, std::initializer_list<RValue> list) { return Call(f, list).val; }
    static bool Exists(int32_t map) { return DsExists(map, static_cast<int32_t>(DsType::Map)); }

    std::vector<int32_t> m_maps;
};

TEST_F(DsMapBuiltins, ResultsOfTheStoringForms)
{
    const int32_t m = NewMap();
    EXPECT_EQ(Num(F_DsMapAdd, {Real(m), Str("a"), Real(1)}), 1);
    EXPECT_EQ(Num(F_DsMapAdd, {Real(m), Str("a"), Real(2)}), 0);
    EXPECT_EQ(Num(F_DsMapFindValue, {Real(m), Str("a")}), 1);
    EXPECT_EQ(Num(F_DsMapSetPost, {Real(m), Str("a"), Real(3)}), 1);   // the value before
    EXPECT_EQ(Num(F_DsMapSetPost, {Real(m), Str("b"), Real(4)}), 4);   // absent: the new one
    EXPECT_EQ(Num(F_DsMapSetPre, {Real(m), Str("a"), Real(5)}), 5);
    EXPECT_EQ(Num(F_DsMapReplace, {Real(m), Str("a"), Real(6)}), 1);
    EXPECT_EQ(Num(F_DsMapReplace, {Real(m), Str("c"), Real(7)}), 0);  // absent: added
    EXPECT_EQ(Num(F_DsMapSize, {Real(m)}), 3);
    EXPECT_EQ(Num(F_DsMapExists, {Real(m), Str("c")}), 1);
    Call(F_DsMapDelete, {Real(m), Str("c")});
    EXPECT_EQ(Num(F_DsMapExists, {Real(m), Str("c")}), 0);
    EXPECT_EQ(Call(F_DsMapFindValue, {Real(m), Str("c")}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    Call(F_DsMapClear, {Real(m)});
    EXPECT_EQ(Num(F_DsMapEmpty, {Real(m)}), 1);
}

// The reals 5 and 5.000000001 hash apart and are two keys; the int32 5 hashes
// as the real 5 and compares equal to it.
TEST_F(DsMapBuiltins, KeysOfNumberKinds)
{
    const int32_t m = NewMap();
    EXPECT_EQ(Num(F_DsMapAdd, {Real(m), Real(5), Str("five")}), 1);
    EXPECT_EQ(Num(F_DsMapAdd, {Real(m), Real(5.000000001), Str("near")}), 1);
    EXPECT_EQ(Num(F_DsMapAdd, {Real(m), Int32(5), Str("int")}), 0);
    RValue v = Call(F_DsMapFindValue, {Real(m), Int32(5)});
    EXPECT_STREQ(valuetest::Text(v), "five");
    FreeValue(&v);
    // The walk compares without hashes: the string "5" finds the real key.
    EXPECT_EQ(Call(F_DsMapFindNext, {Real(m), Str("nope")}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));
    RValue first = Call(F_DsMapFindFirst, {Real(m)});
    RValue last = Call(F_DsMapFindLast, {Real(m)});
    RValue next = Call(F_DsMapFindNext, {Real(m), Str(first.val == 5 ? "5" : "5.000000001")});
    EXPECT_EQ(next.val, last.val);
}

TEST_F(DsMapBuiltins, OwnedMapsAreMarkedAndGoWithTheirOwner)
{
    const int32_t owner = NewMap(), child = NewMap(), grandchild = NewMap();
    EXPECT_EQ(Num(F_DsMapAddMap, {Real(owner), Str("c"), Real(child)}), 1);
    EXPECT_EQ(Num(F_DsMapAddMap, {Real(child), Str("g"), Real(grandchild)}), 1);
    RValue v = Call(F_DsMapFindValue, {Real(owner), Str("c")});
    EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_REAL));  // the plain handle
    EXPECT_EQ(v.val, child);
    EXPECT_EQ(Call(F_DsMapIsMap, {Real(owner), Str("c")}).kind, static_cast<uint32_t>(VALUE_BOOL));
    EXPECT_EQ(Num(F_DsMapIsMap, {Real(owner), Str("c")}), 1);
    EXPECT_EQ(Num(F_DsMapIsList, {Real(owner), Str("c")}), 0);
    EXPECT_EQ(Call(F_DsMapIsMap, {Real(owner), Str("x")}).Kind(), static_cast<uint32_t>(VALUE_UNDEFINED));

    // Delete and replace never destroy what the old value owned.
    Call(F_DsMapDelete, {Real(child), Str("g")});
    EXPECT_TRUE(Exists(grandchild));
    Call(F_DsMapReplaceMap, {Real(child), Str("g"), Real(grandchild)});
    Call(F_DsMapClear, {Real(owner)});
    EXPECT_TRUE(Exists(owner));
    EXPECT_FALSE(Exists(child));
    EXPECT_FALSE(Exists(grandchild));
}

TEST_F(DsMapBuiltins, SelfAndMutualOwnershipDestroyEachMapOnce)
{
    const int32_t self = NewMap();
    Call(F_DsMapAddMap, {Real(self), Str("me"), Real(self)});
    Call(F_DsMapClear, {Real(self)});
    EXPECT_TRUE(Exists(self));
    EXPECT_EQ(Num(F_DsMapSize, {Real(self)}), 0);
    Call(F_DsMapAddMap, {Real(self), Str("me"), Real(self)});
    Call(F_DsMapDestroy, {Real(self)});
    EXPECT_FALSE(Exists(self));

    const int32_t x = NewMap(), y = NewMap();
    Call(F_DsMapAddMap, {Real(x), Str("y"), Real(y)});
    Call(F_DsMapAddMap, {Real(y), Str("x"), Real(x)});
    Call(F_DsMapDestroy, {Real(x)});
    EXPECT_FALSE(Exists(x));
    EXPECT_FALSE(Exists(y));
}

// The owned map is destroyed elsewhere and its handle reused by an unrelated
// map: the owner's old mark must not reach the newcomer.
TEST_F(DsMapBuiltins, AReusedHandleIsNotDestroyedThroughAnOldMark)
{
    const int32_t owner = NewMap(), child = NewMap();
    Call(F_DsMapAddMap, {Real(owner), Str("c"), Real(child)});
    Call(F_DsMapDestroy, {Real(child)});
    const int32_t newcomer = NewMap();
    ASSERT_EQ(newcomer, child);
    Call(F_DsMapDestroy, {Real(owner)});
    EXPECT_TRUE(Exists(newcomer));
}

TEST_F(DsMapBuiltins, CopySharesMarksAndCopyOntoItselfKeepsTheEntries)
{
    const int32_t a = NewMap(), b = NewMap(), child = NewMap();
    Call(F_DsMapAdd, {Real(a), Str("k"), Real(1)});
    Call(F_DsMapAddMap, {Real(a), Str("c"), Real(child)});
    Call(F_DsMapCopy, {Real(b), Real(a)});
    EXPECT_EQ(Num(F_DsMapIsMap, {Real(b), Str("c")}), 1);
    Call(F_DsMapCopy, {Real(a), Real(a)});
    EXPECT_EQ(Num(F_DsMapSize, {Real(a)}), 2);
    EXPECT_EQ(Num(F_DsMapIsMap, {Real(a), Str("c")}), 1);
    EXPECT_TRUE(Exists(child));
}

TEST_F(DsMapBuiltins, ErrorTexts)
{
    const int32_t m = NewMap(), freed = NewMap();
    Call(F_DsMapDestroy, {Real(freed)});
    const std::string bad = "Data structure with index does not exist.";
    struct {
        const char* what;
        BuiltinFunction f;
        std::vector<RValue> args;
        std::string error;  // empty: none
    } cases[] = {
        {"size of a free slot", F_DsMapSize, {Real(freed)}, bad},
        {"size of -1", F_DsMapSize, {Real(-1)}, bad},
        {"clear of a free slot", F_DsMapClear, {Real(freed)}, bad},
        {"destroy of a free slot", F_DsMapDestroy, {Real(freed)}, ""},
        {"destroy past the count", F_DsMapDestroy, {Real(100000)}, bad},
        {"copy from a free slot", F_DsMapCopy, {Real(m), Real(freed)}, bad},
        {"add_map of a free slot", F_DsMapAddMap, {Real(m), Str("k"), Real(freed)}, "Invalid map index for value"},
        {"add_map of an int32", F_DsMapAddMap, {Real(m), Str("k"), Int32(m)}, "Invalid map index for value"},
        {"add_list of no list", F_DsMapAddList, {Real(m), Str("k"), Real(0)}, "Invalid list index for value"},
        {"replace_map of itself", F_DsMapReplaceMap, {Real(m), Str("k"), Real(m)}, "Unable to use same map for replace"},
        {"replace_list of no list", F_DsMapReplaceList, {Real(m), Str("k"), Int32(0)}, "Invalid list index for value"},
        {"keys into a number", F_DsMapKeysToArray, {Real(m), Real(3)}, "expected array got"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RValue> args = c.args;
        std::string error;
        try {
            RValue r;
            SetUndefined(&r);
            c.f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
            FreeValue(&r);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    for (auto& c : cases)
        for (RValue& a : c.args) FreeValue(&a);
    // An int32 handle is refused by add_map but taken by replace_map.
    const int32_t other = NewMap();
    EXPECT_EQ(ErrorOf(F_DsMapReplaceMap, {Real(m), Str("k"), Int32(other)}), "");
    EXPECT_EQ(Num(F_DsMapIsMap, {Real(m), Str("k")}), 1);
    // Illegal key kinds for set.
    RValue vec3;
    vec3.v64 = 0;
    vec3.flags = 0;
    vec3.kind = VALUE_VEC3;
    EXPECT_NE(ErrorOf(F_DsMapSet, {Real(m), vec3, Real(1)}).find("Illegal key type for ds_map"), std::string::npos);
}

TEST_F(DsMapBuiltins, KeysAndValuesToArrays)
{
    const int32_t m = NewMap();
    Call(F_DsMapAdd, {Real(m), Str("k488"), Real(2)});  // bucket 200
    Call(F_DsMapAdd, {Real(m), Str("k56"), Real(1)});   // bucket 3
    RValue keys = Call(F_DsMapKeysToArray, {Real(m)});
    ASSERT_EQ(keys.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(keys.pArray->m_length, 2);
    EXPECT_STREQ(valuetest::Text(keys.pArray->m_elements[0]), "k56");
    EXPECT_STREQ(valuetest::Text(keys.pArray->m_elements[1]), "k488");
    // Into a given array: after its elements.
    RValue values = Call(F_DsMapValuesToArray, {Real(m), keys});
    ASSERT_EQ(values.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(values.pArray->m_length, 4);
    EXPECT_EQ(values.pArray->m_elements[2].val, 1);
    EXPECT_EQ(values.pArray->m_elements[3].val, 2);
    FreeValue(&values);
}

TEST_F(DsMapBuiltins, WrittenTextReadsBackWithoutMarks)
{
    const int32_t m = NewMap(), child = NewMap(), back = NewMap();
    Call(F_DsMapAddMap, {Real(m), Str("c"), Real(child)});
    RValue text = Call(F_DsMapWrite, {Real(m)});
    ASSERT_EQ(text.Kind(), static_cast<uint32_t>(VALUE_STRING));
    Call(F_DsMapRead, {Real(back), text});
    EXPECT_EQ(Num(F_DsMapFindValue, {Real(back), Str("c")}), child);
    EXPECT_EQ(Num(F_DsMapIsMap, {Real(back), Str("c")}), 0);
    Call(F_DsMapRead, {Real(back), Str("9401000000000000"), Real(1)});  // tag 404, third argument ignored
    EXPECT_EQ(Num(F_DsMapSize, {Real(back)}), 0);
    EXPECT_TRUE(Exists(child));  // the read map owned nothing
}

TEST_F(DsMapBuiltins, ABucketCountArgumentNeverBreaksTheTable)
{
    for (double buckets : {0.0, -1.0, 3.0, 1e12}) {
        SCOPED_TRACE(buckets);
        const int32_t m = static_cast<int32_t>(Call(F_DsMapCreate, {Real(buckets)}).val);
        m_maps.push_back(m);
        for (int i = 0; i < 20; ++i) Call(F_DsMapSet, {Real(m), Real(i), Real(i)});
        EXPECT_EQ(Num(F_DsMapSize, {Real(m)}), 20);
        EXPECT_EQ(Num(F_DsMapFindValue, {Real(m), Real(19)}), 19);
    }
}

// A result as a line: its kind word and what it holds.
std::string Shown(RValue v)
{
    std::string s = std::to_string(v.kind) + ":";
    if (v.Kind() == VALUE_STRING) s += valuetest::Text(v);
    else if (v.Kind() == VALUE_REAL || v.Kind() == VALUE_BOOL) s += std::to_string(v.val);
    else if (v.Kind() == VALUE_INT32) s += std::to_string(v.v32);
    FreeValue(&v);
    return s;
}

// On the primary thread with nothing held, stores and look-ups that the dense
// form answers run under an inline hold; held already, the same calls go the
// general way. Both must give the same results, the hold must end after each
// call (also when one raises), and a result that held a string releases it.
TEST_F(DsMapBuiltins, TheInlineWayAnswersAsTheGeneralWay)
{
    DsLock* const lock = DsMutex();
    if (!lock->BindPrimary()) GTEST_SKIP() << "the process-wide barrier is not available";
    std::vector<std::string> texts;
    // Through the fast entries first, as the fused loop calls them: each
    // either answers (leaving nothing held) or changes nothing.
    bool viaFast = false;
    int taken = 0;
    auto fastThenBody = [&](BuiltinFunction f, BuiltinFastFunction fast, std::initializer_list<RValue> list) {
        if (viaFast) {
            std::vector<RValue> args(list);
            std::vector<const RValue*> in;
            for (const RValue& a : args) in.push_back(&a);
            const bool held = lock->HeldByThisThread();
            const RValue r = fast(in.data(), int32_t(in.size()));
            EXPECT_EQ(lock->HeldByThisThread(), held);
            if (r.kind != kBuiltinFastDeclined) {
                // The map took its own reference to a text key.
                for (RValue& a : args) FreeValue(&a);
                ++taken;
                return r;
            }
        }
        return Call(f, list);
    };
    auto Set = [&](std::initializer_list<RValue> list) { return fastThenBody(F_DsMapSet, FastDsMapSet, list); };
    auto Find = [&](std::initializer_list<RValue> list) {
        return fastThenBody(F_DsMapFindValue, FastDsMapFindValue, list);
    };
    auto play = [&] {
        std::vector<std::string> seen;
        const int32_t dense = NewMap(), sparse = NewMap(), owning = NewMap(), fromOne = NewMap();
        // 0 .. 39 in order crosses the dense array's growth at 16 and 32.
        for (int k = 0; k < 40; ++k) Set({Real(dense), Real(k), Real(k * 10)});
        Set({Real(dense), Real(5), Real(-5)});
        Set({Real(dense), Real(40), Int32(400)});
        // The dense form keeps an unset value too; its kind lies past those
        // that copy out as they are stored.
        RValue unset;
        unset.v64 = 0;
        unset.flags = 0;
        unset.kind = VALUE_UNSET;
        Set({Real(dense), Real(41), unset});
        for (int k = 0; k < 3; ++k) Set({Real(sparse), Real(k), Real(k)});
        Set({Real(sparse), Real(70), Real(7)});
        // Text keys, new and again, in a map of numbers, also one that reads as a number.
        Set({Real(sparse), Str("k"), Real(8)});
        Set({Real(sparse), Str("7"), Real(77)});
        Set({Real(sparse), Str("k"), Real(9)});
        Set({Real(owning), Real(0), Str("text")});
        Set({Real(owning), Real(1), Real(1)});
        // Keys from 1 live in the direct index once the map is indexed.
        for (int k = 1; k < 40; ++k) Set({Real(fromOne), Real(k), k == 7 ? Str("seven") : Real(k)});
        Set({Real(fromOne), Real(39), Real(-39)});
        Set({Real(fromOne), Real(70), Real(70)});
        const RValue keys[] = {Real(0),  Real(5),   Real(39),   Real(40), Real(41),
                               Real(-1), Real(1.5), Real(-0.0), Int32(7), Real(1e10), Real(70)};
        for (const int32_t m : {dense, sparse, owning, fromOne}) {
            seen.push_back(Shown(Call(F_DsMapSize, {Real(m)})));
            for (const RValue& k : keys) seen.push_back(Shown(Find({Real(m), k})));
            seen.push_back(Shown(Find({Real(m), Str("7")})));
            RValue args[2] = {Real(m), Real(1)};
            RValue result = Str("held");
            F_DsMapFindValue(result, nullptr, nullptr, 2, args);
            seen.push_back(Shown(result));
            // The text holds the walk order: both ways must have made the same.
            texts.push_back(Shown(Call(F_DsMapWrite, {Real(m)})));
        }
        if (viaFast) {
            // A bad handle is the body's error to raise.
            const RValue args[3] = {Real(-1), Real(0), Real(1)};
            const RValue* in[3] = {&args[0], &args[1], &args[2]};
            EXPECT_EQ(FastDsMapSet(in, 3).kind, kBuiltinFastDeclined);
            EXPECT_EQ(FastDsMapFindValue(in, 2).kind, kBuiltinFastDeclined);
        }
        seen.push_back(ErrorOf(F_DsMapSet, {Real(-1), Real(0), Real(1)}));
        seen.push_back(ErrorOf(F_DsMapFindValue, {Real(-1), Real(0)}));
        RValue bad;
        bad.v64 = 0;
        bad.flags = 0;
        bad.kind = VALUE_NULL;
        seen.push_back(ErrorOf(F_DsMapSet, {Real(dense), bad, Real(1)}));
        return seen;
    };
    const std::vector<std::string> inlined = play();
    EXPECT_FALSE(lock->HeldByThisThread());
    std::vector<std::string> general;
    {
        DsLockHold hold(lock);
        general = play();
    }
    EXPECT_FALSE(lock->HeldByThisThread());
    EXPECT_EQ(inlined, general);
    // Held already, the fast entries take nothing.
    viaFast = true;
    {
        DsLockHold hold(lock);
        EXPECT_EQ(play(), general);
        EXPECT_EQ(taken, 0);
    }
    texts.resize(8);
    const std::vector<std::string> fast = play();
    viaFast = false;
    EXPECT_GT(taken, 80);
    EXPECT_EQ(fast, general);
    // Text keys are the fast entries' too; the map keeps its own reference.
    const int32_t textKeyed = NewMap();
    RValue args[3] = {Real(textKeyed), Str("key"), Real(3)};
    const RValue* in[3] = {&args[0], &args[1], &args[2]};
    EXPECT_EQ(FastDsMapSet(in, 3).kind, VALUE_UNDEFINED);
    const RValue found = FastDsMapFindValue(in, 2);
    FreeValue(&args[1]);
    EXPECT_EQ(Shown(found), "0:3.000000");
    EXPECT_EQ(Shown(Call(F_DsMapFindValue, {Real(textKeyed), Str("key")})), "0:3.000000");
    ASSERT_EQ(texts.size(), 12u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(texts[i], texts[i + 4]) << i;
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(texts[i + 8], texts[i + 4]) << i;
    ASSERT_EQ(inlined.size(), 59u);
    EXPECT_EQ(inlined[0], "0:42.000000");  // the dense map's size
    EXPECT_EQ(inlined[2], "0:-5.000000");  // key 5, overwritten
    EXPECT_EQ(inlined[4], "7:400");        // key 40, an int32 value
    EXPECT_EQ(inlined[5], std::to_string(VALUE_UNSET) + ":");  // key 41: unset
    EXPECT_EQ(inlined[9], "0:70.000000");  // the int32 key 7
    EXPECT_EQ(inlined[42], "0:40.000000");  // the map from 1: its size,
    EXPECT_EQ(inlined[43], "5:");           // no key 0,
    EXPECT_EQ(inlined[44], "0:5.000000");
    EXPECT_EQ(inlined[45], "0:-39.000000");
    EXPECT_EQ(inlined[53], "0:70.000000");
    EXPECT_EQ(inlined[51], "1:seven");      // a string value by the int32 key 7
    EXPECT_EQ(inlined[56], "Data structure with index does not exist.");
    EXPECT_EQ(inlined[58], "Illegal key type for ds_map");
}

} // namespace

// The results of lookUps under the inline hold (nothing held), checked
// against its results with the lock held, where every call goes the
// general way.
namespace {
template <class LookUps> std::vector<std::string> InlinedAsTheGeneralWay(DsLock* lock, LookUps lookUps)
{
    const std::vector<std::string> inlined = lookUps();
    EXPECT_FALSE(lock->HeldByThisThread());
    std::vector<std::string> general;
    {
        DsLockHold hold(lock);
        general = lookUps();
    }
    EXPECT_EQ(inlined, general);
    return inlined;
}
} // namespace

// Number keys spread over 2^32 merge the map's indexes, and real keys are then
// looked up by the hash index alone: under the inline hold and through the
// fast entry, that look-up must answer as the general way does (the hold
// taken already) for keys present, absent, NaN and -0, and for a key of a
// stored key's hash but other bits, which only the comparison under the
// precision can settle (1.5 with the checksum's polynomial xored into its
// low bits shares the hash of 1.5).
TEST_F(DsMapBuiltins, LookUpsByTheHashIndexAloneAnswerAsTheGeneralWay)
{
    DsLock* const lock = DsMutex();
    if (!lock->BindPrimary()) GTEST_SKIP() << "the process-wide barrier is not available";
    const int32_t m = NewMap();
    auto spread = [](int i) { return Real(std::fmod(i * 2654435761.0, 4294967296.0)); };
    for (int i = 0; i < 300; ++i) Call(F_DsMapSet, {Real(m), spread(i), Real(i)});
    const RValue stored[] = {Real(1.5), Real(std::nan("")), Real(-0.0), Real(4e9)};
    for (size_t i = 0; i < std::size(stored); ++i) Call(F_DsMapSet, {Real(m), stored[i], Real(1000.0 + i)});
    const RValue sameHash = Real(std::bit_cast<double>(std::bit_cast<uint64_t>(1.5) ^ 0x1DB710641u));
    ASSERT_EQ(CDS_Map::KeyHash(&sameHash), CDS_Map::KeyHash(&stored[0]));
    std::vector<RValue> probes = {sameHash, Real(std::nan("")), Real(-0.0), Real(0.0), Real(4e9), Real(1.5)};
    for (int i = 0; i < 400; i += 7) probes.push_back(spread(i));  // the last ones absent
    auto lookUps = [&] {
        std::vector<std::string> seen;
        for (const double precision : {0.00000001, 0.001}) {
            DsSetPrecision(precision);
            for (const RValue& k : probes) {
                seen.push_back(Shown(Call(F_DsMapFindValue, {Real(m), k})));
                const RValue args[2] = {Real(m), k};
                const RValue* in[2] = {&args[0], &args[1]};
                const RValue r = FastDsMapFindValue(in, 2);
                seen.push_back(r.kind == kBuiltinFastDeclined ? seen.back() : Shown(r));
            }
        }
        DsSetPrecision(0.00000001);
        return seen;
    };
    const std::vector<std::string> inlined = InlinedAsTheGeneralWay(lock, lookUps);
    const size_t n = probes.size() * 2;
    ASSERT_EQ(inlined.size(), 2 * n);
    EXPECT_EQ(inlined[0], "5:");                // other bits, apart at the fine precision
    EXPECT_EQ(inlined[n], "0:1000.000000");     // and the stored 1.5 at the coarse one
    EXPECT_EQ(inlined[1], inlined[0]);          // the fast entry agrees
    EXPECT_EQ(inlined[n + 1], inlined[n]);
    EXPECT_EQ(inlined[4], "0:1002.000000");     // -0 is its own key
    EXPECT_EQ(inlined[8], "0:1003.000000");
    EXPECT_EQ(inlined[12], "0:0.000000");       // the first spread key, 0
    EXPECT_EQ(inlined[n - 2], "5:");            // an absent spread key
}

// Text keys are looked up by the hash index alone under the inline hold when
// no direct key could equal them: the fast entry must answer as the general
// way does for the stored record itself, for another record of the same
// text, for absent text, for text of a stored text's hash ("t928096" and
// "t11200040" share theirs), for text that reads as a number beside the
// direct keys 0..3, and for a text value, which the body copies out.
TEST_F(DsMapBuiltins, TextLookUpsByTheHashIndexAloneAnswerAsTheGeneralWay)
{
    DsLock* const lock = DsMutex();
    if (!lock->BindPrimary()) GTEST_SKIP() << "the process-wide barrier is not available";
    auto ref = [](const RValue& v) {
        RValue copy;
        SetUndefined(&copy);
        AssignValue(&copy, &v);
        return copy;
    };
    const RValue stored = Str("k7");
    for (int directKeys : {0, 4}) {
        SCOPED_TRACE(directKeys);
        const int32_t m = NewMap();
        for (int i = 0; i < directKeys; ++i) Call(F_DsMapSet, {Real(m), Real(i), Real(100 + i)});
        for (int i = 0; i < 40; ++i) {
            const std::string key = "k" + std::to_string(i);
            Call(F_DsMapSet, {Real(m), i == 7 ? ref(stored) : Str(key.c_str()), Real(i)});
        }
        Call(F_DsMapSet, {Real(m), Str("t928096"), Real(500)});
        Call(F_DsMapSet, {Real(m), Str("name"), Str("seven")});
        Call(F_DsMapSet, {Real(m), Real(1.5), Real(600)});
        auto lookUps = [&] {
            std::vector<std::string> seen;
            const RValue probes[] = {ref(stored), Str("k7"), Str("k39"), Str("k40"), Str("t928096"),
                                     Str("t11200040"), Str("2"), Str("inf"), Str("name"), Str("")};
            for (const RValue& k : probes) {
                seen.push_back(Shown(Call(F_DsMapFindValue, {Real(m), ref(k)})));
                const RValue args[2] = {Real(m), k};
                const RValue* in[2] = {&args[0], &args[1]};
                const RValue r = FastDsMapFindValue(in, 2);
                seen.push_back(r.kind == kBuiltinFastDeclined ? seen.back() : Shown(r));
            }
            for (RValue k : probes) FreeValue(&k);
            return seen;
        };
        for (bool both : {false, true}) {
            if (both) Call(F_DsMapSet, {Real(m), Str("t11200040"), Real(700)});
            const std::vector<std::string> inlined = InlinedAsTheGeneralWay(lock, lookUps);
            const std::vector<std::string> expected = {
                "0:7.000000", "0:7.000000", "0:39.000000", "5:", "0:500.000000",
                both ? "0:700.000000" : "5:", "5:", "5:", "1:seven", "5:"};
            ASSERT_EQ(inlined.size(), 2 * expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(inlined[2 * i], expected[i]) << i;
                EXPECT_EQ(inlined[2 * i + 1], expected[i]) << i;  // the fast entry agrees
            }
        }
    }
    RValue last = stored;
    FreeValue(&last);
}
