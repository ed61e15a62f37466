// The script map through its C++ interface: the walk order of the buckets,
// lookups and deletes with and without the hash index, keys of several kinds,
// copying, the bucket count a script asks for, and the text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Base/Crc32.h"
#include "Code/Code_Error.h"
#include "Code/ValueLayerFixture.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"
#include "Support/Support_Data_Structures.h"
#include "support/TimeLimit.h"

namespace {

using valuetest::Real;
using valuetest::Str;
using valuetest::Undef;

std::string KeyText(const CDS_MapEntry* e)
{
    if (!e) return "<none>";
    if (e->key.Kind() == VALUE_STRING) return valuetest::Text(e->key) ? valuetest::Text(e->key) : "";
    if (e->key.Kind() == VALUE_REAL) return std::to_string(e->key.val);
    return "<kind " + std::to_string(e->key.Kind()) + ">";
}

class DsMap : public ::testing::Test {
protected:
    void SetUp() override { Crc32InitTable(); }

    // Adds string keys with the real values 0, 1, 2, ...
    static void AddKeys(CDS_Map& m, const std::vector<std::string>& keys)
    {
        for (size_t i = 0; i < keys.size(); ++i) {
            RValue k = Str(keys[i].c_str()), v = Real(static_cast<double>(i));
            m.Add(&k, &v);
            FreeValue(&k);
        }
    }
    static std::vector<std::string> Walk(CDS_Map& m)
    {
        std::vector<std::string> out;
        m.ForEach([&](CDS_MapEntry* e) {
            out.push_back(KeyText(e));
            return true;
        });
        return out;
    }
    // The walk by FindFirst and FindNext, as scripts iterate.
    static std::vector<std::string> WalkByNext(CDS_Map& m)
    {
        std::vector<std::string> out;
        for (CDS_MapEntry* e = m.FindFirst(); e && out.size() <= static_cast<size_t>(m.Size()); e = m.FindNext(&e->key))
            out.push_back(KeyText(e));
        return out;
    }
    static bool Has(CDS_Map& m, const char* key)
    {
        RValue k = Str(key);
        const bool found = m.Find(&k) != nullptr;
        FreeValue(&k);
        return found;
    }
    static void Delete(CDS_Map& m, const char* key)
    {
        RValue k = Str(key);
        m.Delete(&k);
        FreeValue(&k);
    }
};

// A fill of keys known to be absent (a decoded object's names) links its
// nodes only at its end: the walk, the look-ups and what later changes see
// must be those of the same keys added one by one, for few keys and for
// enough to take the bucket table and the hash index, in every bucket count.
TEST_F(DsMap, AFillOfAbsentKeysWalksAsTheSameKeysAddedOneByOne)
{
    for (int32_t buckets : {1, 4, 256, 1 << 16}) {
        for (int count : {0, 1, 2, 9, 33, 64, 65, 300}) {
            SCOPED_TRACE(std::to_string(count) + " keys in " + std::to_string(buckets) + " buckets");
            std::vector<std::string> keys;
            for (int i = 0; i < count; ++i) keys.push_back("n" + std::to_string(i * 7919 % 1000));
            CDS_Map added(buckets), filled(buckets);
            AddKeys(added, keys);
            ASSERT_TRUE(filled.StartAbsentFill());
            for (size_t i = 0; i < keys.size(); ++i) {
                RValue k = Str(keys[i].c_str()), v = Real(static_cast<double>(i));
                filled.AppendAbsent(&k, &v);
                FreeValue(&k);
            }
            filled.EndAbsentFill();
            EXPECT_EQ(Walk(filled), Walk(added));
            EXPECT_EQ(WalkByNext(filled), WalkByNext(added));
            for (const std::string& key : keys) EXPECT_TRUE(Has(filled, key.c_str())) << key;
            // Later changes take their places as in the map added to.
            for (CDS_Map* m : {&added, &filled}) {
                AddKeys(*m, {"late", "n3", "x9"});
                if (count > 1) Delete(*m, keys[1].c_str());
            }
            EXPECT_EQ(Walk(filled), Walk(added));
        }
    }
}

// Hashes (CRC-32 without the final inversion) from Python's zlib: k56 and
// k316 fall into bucket 3, k488 and k525 into bucket 200.
TEST_F(DsMap, WalkGoesThroughTheBucketsUpwardAndEachChainInInsertionOrder)
{
    CDS_Map m;
    AddKeys(m, {"k488", "k56", "k525", "k316"});
    const std::vector<std::string> expected = {"k56", "k316", "k488", "k525"};
    EXPECT_EQ(Walk(m), expected);
    EXPECT_EQ(WalkByNext(m), expected);
    EXPECT_EQ(KeyText(m.FindLast()), "k525");
    RValue k = Str("k488"), absent = Str("nope");
    EXPECT_EQ(KeyText(m.FindPrevious(&k)), "k316");
    EXPECT_EQ(KeyText(m.FindNext(&k)), "k525");
    EXPECT_EQ(m.FindNext(&absent), nullptr);
    FreeValue(&k);
    FreeValue(&absent);
    absent = Str("k56");
    EXPECT_EQ(m.FindPrevious(&absent), nullptr);
    FreeValue(&absent);
    absent = Str("k525");
    EXPECT_EQ(m.FindNext(&absent), nullptr);
    FreeValue(&absent);

    CDS_Map empty;
    EXPECT_EQ(empty.FindFirst(), nullptr);
    EXPECT_EQ(empty.FindLast(), nullptr);
}

// "l5dmvs" and "pz8lbs" have the same CRC-32 (0x1CE8605A, from Python's zlib):
// deleting one must leave the other, in a small map (chains searched) and in
// a large one (hash index).
// Number keys hash by the CRC-32 (without the final inversion) of the double's
// bytes; every number kind as the double it stands for. Fixed values from
// Python's zlib, then random bit patterns against the byte-wise checksum,
// also with their low four bytes zero, as those of whole numbers below 2^21
// are (they take fewer look-ups).
TEST_F(DsMap, NumberKeysHashByTheChecksumOfTheirDoubleInEveryKind)
{
    const struct {
        double d;
        uint32_t hash;
    } fixed[] = {{0.0, 0x9add2096u}, {1.0, 0x3807ec16u}, {-0.0, 0x7765a3b6u},
                 {17.5, 0xcb697d34u}, {1e300, 0xee98469du}, {2147483648.0, 0xc578a27cu}};
    for (const auto& f : fixed) {
        RValue k = Real(f.d);
        EXPECT_EQ(CDS_Map::KeyHash(&k), f.hash) << f.d;
    }
    RValue i32 = Undef(), i64 = Undef(), b = Real(1.0);
    i32.v32 = 17, i32.kind = VALUE_INT32;
    i64.v64 = int64_t{1} << 31, i64.kind = VALUE_INT64;
    b.kind = VALUE_BOOL;
    RValue r17 = Real(17.0), r2p31 = Real(2147483648.0);
    EXPECT_EQ(CDS_Map::KeyHash(&i32), CDS_Map::KeyHash(&r17));
    EXPECT_EQ(CDS_Map::KeyHash(&i64), CDS_Map::KeyHash(&r2p31));
    EXPECT_EQ(CDS_Map::KeyHash(&b), 0x3807ec16u);
    std::mt19937_64 random(19);
    for (const uint64_t kept : {~uint64_t{0}, ~uint64_t{0xFFFFFFFF}})
        for (int i = 0; i < 20000; ++i) {
            RValue k = Undef();
            k.v64 = static_cast<int64_t>(random() & kept);
            k.kind = VALUE_REAL;
            ASSERT_EQ(CDS_Map::KeyHash(&k), Crc32Buffer(&k.v64, 8)) << std::hex << k.v64;
        }
}

// Text keys hash by the checksum of their text up to its first zero byte,
// whatever their length, their bytes, or a recorded length that runs past
// a zero byte inside.
TEST_F(DsMap, TextKeysHashByTheChecksumOfTheirTextUpToItsEnd)
{
    std::mt19937 random(5);
    for (int length = 0; length < 40; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string text;
            for (int i = 0; i < length; ++i) text += static_cast<char>(1 + random() % 255);
            RValue k = Str(text.c_str());
            ASSERT_EQ(CDS_Map::KeyHash(&k), Crc32String(text.c_str())) << length;
            FreeValue(&k);
        }
    }
    const char inner[] = "abcdefghij\0klmnopqrstuvwxyz";
    for (int32_t recorded : {11, 12, 13, 15, 17, 20, 27}) {
        RValue k;
        k.pRefString = RefString::Create(inner, recorded);
        k.flags = 0;
        k.kind = VALUE_STRING;
        EXPECT_EQ(CDS_Map::KeyHash(&k), Crc32String("abcdefghij")) << recorded;
        FreeValue(&k);
    }
    RValue none = Str(nullptr);
    EXPECT_EQ(CDS_Map::KeyHash(&none), Crc32String(nullptr));
    FreeValue(&none);
}

TEST_F(DsMap, DeleteRemovesTheEqualKeyNotTheFirstWithItsHash)
{
    for (int filler : {0, 40}) {
        SCOPED_TRACE(filler);
        CDS_Map m;
        std::vector<std::string> keys = {"l5dmvs", "pz8lbs"};
        for (int i = 0; i < filler; ++i) keys.push_back("f" + std::to_string(i));
        AddKeys(m, keys);
        Delete(m, "pz8lbs");
        EXPECT_TRUE(Has(m, "l5dmvs"));
        EXPECT_FALSE(Has(m, "pz8lbs"));
        Delete(m, "pz8lbs");  // absent, same hash as a present key
        EXPECT_TRUE(Has(m, "l5dmvs"));
        EXPECT_EQ(m.Size(), filler + 1);
    }
}

// Keys of one checksum that compare equal once the precision widens: stored
// apart (the precision exact), each lookup must then answer with the one set
// first, as the chain search would, also where the index's growth or a
// delete has placed a later one earlier in the probe. Reals whose bits differ
// by the polynomial (0x1DB710641, reflected) shifted share the checksum.
TEST_F(DsMap, AmongKeysOfOneHashThatCompareEqualTheFirstSetIsFound)
{
    constexpr uint64_t kSameHash[] = {0, 0x1DB710641u, 0x1DB710641u << 1, 0x1DB710641u << 2};
    std::mt19937_64 rng(41);
    CDS_Map m;
    struct Family {
        uint64_t bits;
        double first;  // the value set with the member set first
    };
    std::vector<Family> families;
    std::set<uint64_t> bases;
    int deleted = 0;
    DsSetPrecision(0.0);
    for (int f = 0; f < 3000; ++f) {
        // 1.x with the low 35 bits clear, so that members differ by under 1e-5.
        const uint64_t bits = 0x3FF0000000000000u | (rng() & 0x000FFFF800000000u);
        if (!bases.insert(bits).second) continue;
        std::vector<uint64_t> order(std::begin(kSameHash), std::end(kSameHash));
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i = 0; i < order.size(); ++i) {
            RValue k = Real(std::bit_cast<double>(bits ^ order[i])), v = Real(f * 10.0 + static_cast<double>(i));
            m.Set(&k, &v, nullptr);
        }
        families.push_back({bits, f * 10.0});
        if (f % 7 == 3) {
            // The first member goes; the second set is then the earliest.
            RValue k = Real(std::bit_cast<double>(bits ^ order[0]));
            m.Delete(&k);
            families.back().first += 1.0;
            ++deleted;
        }
    }
    ASSERT_EQ(m.Size(), static_cast<int32_t>(families.size()) * 4 - deleted);
    DsSetPrecision(0.0001);
    for (const Family& family : families) {
        for (uint64_t d : kSameHash) {
            RValue k = Real(std::bit_cast<double>(family.bits ^ d));
            const RValue* v = m.FindValue(&k);
            ASSERT_NE(v, nullptr) << std::hex << family.bits;
            ASSERT_EQ(v->val, family.first) << std::hex << family.bits << " " << d;
        }
    }
    DsSetPrecision(0.00000001);
}

// Random adds, sets and deletes against a model, for maps that hover around
// the size where the index and bucket table appear and for large ones, with
// bucket counts of every shape: lookups must agree, and the walk (forwards
// and backwards) must be buckets upward, each in the order its keys were
// last inserted (a set on a present key keeps its place).
TEST_F(DsMap, MapsAgreeWithAModelThroughAddsSetsAndDeletes)
{
    struct Case {
        int32_t buckets;
        uint32_t keys;
        int steps;
    };
    // 34 keys keep the map about the size where it takes its bucket table.
    for (const Case& c : {Case{256, 3000, 30000}, Case{256, 12, 4000}, Case{100, 40, 4000}, Case{65536, 500, 6000},
                          Case{1, 30, 2000}, Case{256, 34, 4000}}) {
        SCOPED_TRACE(testing::Message() << c.buckets << " buckets, " << c.keys << " keys");
        CDS_Map m(c.buckets);
        struct Entry {
            double value;
            int seq;
        };
        std::map<std::string, Entry> model;
        std::mt19937 rng(7);
        for (int step = 0; step < c.steps; ++step) {
            const std::string key = "key" + std::to_string(rng() % c.keys);
            RValue k = Str(key.c_str()), v = Real(step);
            switch (rng() % 3) {
            case 0: EXPECT_EQ(m.Add(&k, &v), model.emplace(key, Entry{double(step), step}).second); break;
            case 1:
                m.Set(&k, &v, nullptr);
                if (!model.emplace(key, Entry{double(step), step}).second) model[key].value = step;
                break;
            default:
                m.Delete(&k);
                model.erase(key);
                break;
            }
            FreeValue(&k);
        }
        ASSERT_EQ(m.Size(), static_cast<int32_t>(model.size()));
        std::vector<std::pair<std::pair<uint32_t, int>, std::string>> order;
        for (const auto& [key, e] : model) {
            RValue k = Str(key.c_str());
            CDS_MapEntry* found = m.Find(&k);
            FreeValue(&k);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(found->value.val, e.value) << key;
            order.push_back({{Crc32String(key.c_str()) & static_cast<uint32_t>(c.buckets - 1), e.seq}, key});
        }
        std::sort(order.begin(), order.end());
        std::vector<std::string> expected;
        for (const auto& o : order) expected.push_back(o.second);
        EXPECT_EQ(Walk(m), expected);
        EXPECT_EQ(WalkByNext(m), expected);
        std::vector<std::string> backwards;
        for (CDS_MapEntry* e = m.FindLast(); e && backwards.size() <= expected.size(); e = m.FindPrevious(&e->key))
            backwards.push_back(KeyText(e));
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, expected);
    }
}

// Number keys of every shape (whole numbers dense and sparse, negative,
// fractional, huge, -0), mixed with strings (some that read as numbers),
// through adds, sets, replaces and deletes against a model: lookups, also
// by the same number as an int64, int32 or bool, must agree, and the walk
// must be buckets upward, each in insertion order. Then the same under a
// precision of 1.5, and after further changes once the map has had to give
// up its whole-number index.
TEST_F(DsMap, NumberKeysAgreeWithAModelInEveryShape)
{
    struct Key {
        bool text;
        double number;
        std::string s;
    };
    auto numbers = [](std::initializer_list<double> list) {
        std::vector<Key> keys;
        for (double d : list) keys.push_back({false, d, ""});
        return keys;
    };
    std::vector<Key> dense, mixed, top, apart;
    for (int i = 0; i < 3000; ++i) dense.push_back({false, double(i), ""});
    for (int i = 0; i < 200; ++i) mixed.push_back({false, double(i), ""});
    for (int i = 1; i < 40; ++i) {
        mixed.push_back({false, 1000.0 * i, ""});
        mixed.push_back({false, -double(i), ""});
        mixed.push_back({false, i + 0.5, ""});
        mixed.push_back({true, 0, "k" + std::to_string(i)});
    }
    for (const Key& k : numbers({-0.0, 2147483647.0, 2147483648.0, 1099511627776.0, 1e15, 1e300, -1e300, 0.25}))
        mixed.push_back(k);
    for (const char* t : {"17", " 3", "-0", "1e2", "inf", "nan", "0x10", ".5", "INF", "NaN", "nano", "id", "i", "n"})
        mixed.push_back({true, 0, t});
    for (int i = 0; i < 600; ++i) top.push_back({false, double(100000 - i), ""});
    // Keys that can never equal a whole number 0, 1, 2 ... beside such numbers.
    for (int i = 0; i < 300; ++i) apart.push_back({false, double(i), ""});
    for (int i = 1; i < 40; ++i) {
        apart.push_back({false, -double(i), ""});
        apart.push_back({true, 0, "k" + std::to_string(i)});
    }
    for (const Key& k : numbers({2147483648.0, 1099511627776.0, 1e300, -1e300})) apart.push_back(k);
    for (const char* t : {"inf", "nan", "x1"}) apart.push_back({true, 0, t});

    struct Case {
        const char* name;
        const std::vector<Key>* keys;
        int32_t buckets;
        int steps;
        bool topDown;  // fill from the largest key first
        bool int64Sets;  // some sets store a number as an int64 key
    };
    for (const Case& c :
         {Case{"dense", &dense, 256, 40000, false, false}, Case{"dense, 1 bucket", &dense, 1, 6000, false, false},
          Case{"apart", &apart, 256, 20000, false, false}, Case{"mixed", &mixed, 256, 20000, false, true},
          Case{"mixed, 65536", &mixed, 65536, 8000, false, true}, Case{"top down", &top, 256, 3000, true, false},
          Case{"dense, int64 sets", &dense, 256, 6000, false, true}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Key>& keys = *c.keys;
        CDS_Map m(c.buckets);
        struct Entry {
            double value;
            int seq;
            uint32_t kind;
        };
        std::map<size_t, Entry> model;  // by index into keys
        auto make = [&](size_t i) {
            const Key& k = keys[i];
            return k.text ? Str(k.s.c_str()) : Real(k.number);
        };
        auto hashOf = [&](size_t i) {
            const Key& k = keys[i];
            return k.text ? Crc32String(k.s.c_str()) : Crc32Buffer(&k.number, 8);
        };
        std::mt19937 rng(11);
        int seq = 0;
        auto step = [&](size_t i, int op) {
            RValue k = make(i), v = Real(seq);
            switch (op) {
            case 0: EXPECT_EQ(m.Add(&k, &v), model.emplace(i, Entry{double(seq), seq, k.kind}).second); break;
            case 1: {
                // The same number as an int64 now and then: the stored key takes that form.
                const Key& key = keys[i];
                if (!key.text && key.number == std::floor(key.number) && std::fabs(key.number) < 1e15 && c.int64Sets &&
                    rng() % 8 == 0) {
                    FreeValue(&k);
                    k.v64 = static_cast<int64_t>(key.number);
                    k.flags = 0;
                    k.kind = VALUE_INT64;
                }
                m.Set(&k, &v, nullptr);
                auto [it, added] = model.emplace(i, Entry{double(seq), seq, k.kind});
                if (!added) it->second.value = seq, it->second.kind = k.kind;
                break;
            }
            case 2: EXPECT_EQ(m.Replace(&k, &v), !model.emplace(i, Entry{double(seq), seq, k.kind}).second);
                model[i].value = seq;
                break;
            default:
                m.Delete(&k);
                model.erase(i);
                break;
            }
            FreeValue(&k);
            ++seq;
        };
        auto lookupsAgree = [&] {
            for (size_t i = 0; i < keys.size(); ++i) {
                RValue k = make(i);
                CDS_MapEntry* e = m.Find(&k);
                FreeValue(&k);
                auto it = model.find(i);
                ASSERT_EQ(e != nullptr, it != model.end()) << i;
                if (e) {
                    EXPECT_EQ(e->value.val, it->second.value) << i;
                }
                const Key& key = keys[i];
                if (key.text || key.number != std::floor(key.number) || std::fabs(key.number) > 1e15 || std::signbit(key.number))
                    continue;
                // Numbers that compare equal to it within the precision but
                // hash apart are other keys, never stored here.
                for (double near : {key.number - 1e-9, key.number + 1e-9}) {
                    RValue n = Real(near);
                    if (std::fabs(key.number) < 1e6) {
                        EXPECT_EQ(m.Find(&n), nullptr) << near;
                    }
                }
                // The same number in the other kinds finds the same entry.
                RValue other;
                other.flags = 0;
                other.v64 = static_cast<int64_t>(key.number);
                other.kind = VALUE_INT64;
                EXPECT_EQ(m.Find(&other), e) << "int64 " << key.number;
                if (std::fabs(key.number) < (1 << 24)) {
                    other.v64 = 0;
                    other.v32 = static_cast<int32_t>(key.number);
                    other.kind = VALUE_INT32;
                    EXPECT_EQ(m.Find(&other), e) << "int32 " << key.number;
                }
                if (key.number == 1) {
                    other = Real(1);
                    other.kind = VALUE_BOOL;
                    EXPECT_EQ(m.Find(&other), e) << "true";
                }
            }
        };
        auto walkAgrees = [&] {
            ASSERT_EQ(m.Size(), static_cast<int32_t>(model.size()));
            std::vector<std::pair<std::pair<uint32_t, int>, std::string>> order;
            auto describe = [](const RValue& k) {
                if (k.Kind() == VALUE_STRING) return "s:" + std::string(valuetest::Text(k));
                const double d = k.Kind() == VALUE_INT64 ? static_cast<double>(k.v64) : k.val;
                uint64_t bits;
                memcpy(&bits, &d, 8);
                return std::to_string(k.Kind()) + ":" + std::to_string(bits);
            };
            for (const auto& [i, e] : model) {
                RValue k = make(i);
                if (e.kind == VALUE_INT64) {
                    k.v64 = static_cast<int64_t>(keys[i].number);
                    k.kind = VALUE_INT64;
                }
                order.push_back({{hashOf(i) & static_cast<uint32_t>(c.buckets - 1), e.seq}, describe(k)});
                FreeValue(&k);
            }
            std::sort(order.begin(), order.end());
            std::vector<std::string> expected, walked, backwards;
            for (const auto& o : order) expected.push_back(o.second);
            m.ForEach([&](CDS_MapEntry* e) {
                walked.push_back(describe(e->key));
                return true;
            });
            EXPECT_EQ(walked, expected);
            // Stepping back compares keys without their hashes, so -0 and 0,
            // or "17" and 17, stand for each other there: only for maps
            // without such pairs.
            if (c.keys == &mixed) return;
            for (CDS_MapEntry* e = m.FindLast(); e && backwards.size() <= expected.size(); e = m.FindPrevious(&e->key))
                backwards.push_back(describe(e->key));
            std::reverse(backwards.begin(), backwards.end());
            EXPECT_EQ(backwards, expected);
        };

        if (c.topDown)
            for (size_t i = 0; i < keys.size(); ++i) step(i, 1);
        for (int n = 0; n < c.steps; ++n) step(rng() % keys.size(), static_cast<int>(rng() % 4));
        lookupsAgree();
        walkAgrees();
        DsSetPrecision(1.5);
        lookupsAgree();
        DsSetPrecision(0.00000001);
        for (int n = 0; n < c.steps / 4; ++n) step(rng() % keys.size(), static_cast<int>(rng() % 4));
        lookupsAgree();
        walkAgrees();
    }
}

// Whole numbers set in rising order take the whole-number index's own append
// while it has room and the value holds nothing; past each growth of that
// index and of the node slabs, after a freed node, with values that own text,
// and between keys that can never equal such a number (NaN, negatives, 2^31,
// text), the walk must be the one the general append gives, every key found,
// and a -0 afterwards a key of its own beside 0.
TEST_F(DsMap, WholeNumbersSetInOrderWalkAsTheGeneralAppendPlacesThem)
{
    CDS_Map m;
    struct Entry {
        uint32_t bucket;
        int seq;
        std::string key, value;
    };
    std::vector<Entry> model;
    int seq = 0;
    auto describe = [](const RValue& k) {
        if (k.Kind() == VALUE_STRING) return "s:" + std::string(valuetest::Text(k));
        uint64_t bits;
        memcpy(&bits, &k.val, 8);
        return "r:" + std::to_string(bits);
    };
    auto set = [&](RValue k, RValue v) {
        m.Set(&k, &v, nullptr);
        const uint32_t hash = k.Kind() == VALUE_STRING ? Crc32String(valuetest::Text(k)) : Crc32Buffer(&k.val, 8);
        model.push_back({hash & 255, seq++, describe(k), describe(v)});
        FreeValue(&k);
        FreeValue(&v);
    };
    const double nan = std::nan("");
    for (int i = 0; i < 1100; ++i) {
        // Values that own text every so often, around the boundaries 64, 128 ...
        set(Real(i), i % 64 == 63 || i % 64 == 0 || i % 37 == 0 ? Str(("v" + std::to_string(i)).c_str()) : Real(-i));
        if (i == 10) set(Real(nan), Real(1));
        if (i == 100) set(Real(-3), Real(2));
        if (i == 200) set(Real(2147483648.0), Real(3));
        if (i == 300) set(Str("k"), Real(4));
        if (i == 500) {
            // A freed node is taken by the next key.
            RValue gone = Real(-3);
            m.Delete(&gone);
            model.erase(std::find_if(model.begin(), model.end(), [&](const Entry& e) { return e.key == describe(gone); }));
        }
    }
    auto agree = [&](const char* stage) {
        SCOPED_TRACE(stage);
        ASSERT_EQ(m.Size(), static_cast<int32_t>(model.size()));
        std::vector<Entry> sorted = model;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Entry& a, const Entry& b) { return a.bucket != b.bucket ? a.bucket < b.bucket : a.seq < b.seq; });
        std::vector<std::string> expected, walked;
        for (const Entry& e : sorted) expected.push_back(e.key + "=" + e.value);
        m.ForEach([&](CDS_MapEntry* e) {
            walked.push_back(describe(e->key) + "=" + describe(e->value));
            return true;
        });
        EXPECT_EQ(walked, expected);
        for (int i = 0; i < 1100; ++i) {
            RValue k = Real(i);
            const CDS_MapEntry* e = m.Find(&k);
            ASSERT_NE(e, nullptr) << i;
            EXPECT_EQ(describe(e->key), describe(k)) << i;
        }
        RValue n = Real(nan), beyond = Real(1100);
        EXPECT_EQ(m.Find(&n), nullptr);  // NaN equals nothing, itself included
        EXPECT_EQ(m.Find(&beyond), nullptr);
    };
    agree("filled in order");
    set(Real(-0.0), Real(5));
    agree("with -0 beside 0");
    RValue zero = Real(0), minusZero = Real(-0.0);
    ASSERT_NE(m.Find(&minusZero), nullptr);
    EXPECT_EQ(m.Find(&minusZero)->value.val, 5);
    EXPECT_NE(m.Find(&minusZero), m.Find(&zero));
}

// Number keys appended in a row join the walk order only when something
// needs it. Each operation that reads or changes the order, done between runs
// of such appends, must find (and leave) the order that placing every key at
// its insertion gives: buckets upward, each in insertion order.
TEST_F(DsMap, WalksAndChangesBetweenRunsOfNumberAppendsSeeTheInsertionOrder)
{
    struct Entry {
        uint32_t bucket;
        int seq;
        std::string key;
    };
    struct Model {
        std::vector<Entry> entries;
        int seq = 0;
        std::vector<std::string> Order() const
        {
            std::vector<Entry> sorted = entries;
            std::sort(sorted.begin(), sorted.end(),
                      [](const Entry& a, const Entry& b) { return a.bucket != b.bucket ? a.bucket < b.bucket : a.seq < b.seq; });
            std::vector<std::string> out;
            for (const Entry& e : sorted) out.push_back(e.key);
            return out;
        }
        void Added(double d) { entries.push_back({Crc32Buffer(&d, 8) & 255, seq++, std::to_string(d)}); }
    };
    // Key i of the fill, in shapes that take each way of the map: 0, 1, 2 ...
    // (the dense form, then the direct index), 1, 2, 3 ..., whole numbers
    // spread over 2^32 and negative ones (the hash index).
    double (*const shapes[])(int) = {
        [](int i) { return double(i); },
        [](int i) { return double(i + 1); },
        [](int i) { return double((int64_t{i} * 2654435761) % 4294967296); },
        [](int i) { return -7.0 * i - 1; },
    };
    double (*key)(int) = shapes[0];
    auto fill = [&](CDS_Map& m, Model& model, int from, int to) {
        for (int i = from; i < to; ++i) {
            RValue k = Real(key(i)), v = Real(-i);
            m.Set(&k, &v, nullptr);
            model.Added(key(i));
        }
    };
    auto positionOf = [](const Model& model, const std::string& key) {
        const std::vector<std::string> order = model.Order();
        return std::find(order.begin(), order.end(), key) - order.begin();
    };
    struct Case {
        const char* name;
        std::function<void(CDS_Map&, Model&, int)> op;  // int: the keys set so far
    };
    const Case cases[] = {
        {"first and last",
         [](CDS_Map& m, Model& model, int) {
             EXPECT_EQ(KeyText(m.FindFirst()), model.Order().front());
             EXPECT_EQ(KeyText(m.FindLast()), model.Order().back());
         }},
        {"next and previous",
         [&](CDS_Map& m, Model& model, int n) {
             RValue k = Real(key(n / 2));
             const auto at = positionOf(model, std::to_string(key(n / 2)));
             const std::vector<std::string> order = model.Order();
             EXPECT_EQ(KeyText(m.FindNext(&k)), at + 1 < std::ssize(order) ? order[at + 1] : "<none>");
             EXPECT_EQ(KeyText(m.FindPrevious(&k)), at > 0 ? order[at - 1] : "<none>");
         }},
        {"text", [&](CDS_Map& m, Model& model, int) {
             CDS_Map back;
             char* text = m.WriteToString();
             ASSERT_TRUE(back.ReadFromString(text));
             MemoryManager::Free(text);
             EXPECT_EQ(Walk(back), model.Order());
         }},
        {"copy", [&](CDS_Map& m, Model& model, int) {
             CDS_Map copy;
             copy.Copy(&m);
             EXPECT_EQ(Walk(copy), model.Order());
         }},
        {"string key", [](CDS_Map& m, Model& model, int n) {
             const std::string key = "k" + std::to_string(n);
             RValue k = Str(key.c_str()), v = Real(1);
             m.Set(&k, &v, nullptr);
             FreeValue(&k);
             model.entries.push_back({Crc32String(key.c_str()) & 255, model.seq++, key});
         }},
        {"delete", [&](CDS_Map& m, Model& model, int n) {
             RValue k = Real(key(n - 3));
             m.Delete(&k);
             const std::string text = std::to_string(key(n - 3));
             model.entries.erase(std::find_if(model.entries.begin(), model.entries.end(),
                                              [&](const Entry& e) { return e.key == text; }));
         }},
        {"value that owns text", [&](CDS_Map& m, Model&, int n) {
             RValue k = Real(key(n - 5)), v = Str("text");
             m.Set(&k, &v, nullptr);
             FreeValue(&v);
         }},
        {"other kind of the same number", [&](CDS_Map& m, Model& model, int n) {
             RValue k;
             k.flags = 0;
             k.v64 = static_cast<int64_t>(key(n - 7));
             k.kind = VALUE_INT64;
             RValue v = Real(2);
             m.Set(&k, &v, nullptr);  // the stored key takes the int64 form in its place
             const std::string text = std::to_string(key(n - 7));
             std::find_if(model.entries.begin(), model.entries.end(), [&](const Entry& e) { return e.key == text; })->key =
                 "<kind " + std::to_string(VALUE_INT64) + ">";
         }},
        {"look-ups and overwrites of stored keys", [&](CDS_Map& m, Model&, int n) {
             RValue k = Real(key(n / 3)), v = Real(7), wide;
             wide.flags = 0;
             wide.v64 = static_cast<int64_t>(key(n / 2));
             wide.kind = VALUE_INT64;
             ASSERT_NE(m.FindValue(&wide), nullptr);
             EXPECT_EQ(m.FindValue(&wide)->val, -(n / 2));
             m.Set(&k, &v, nullptr);
             EXPECT_FALSE(m.Add(&k, &v));
             EXPECT_TRUE(m.Replace(&k, &v));
             EXPECT_EQ(m.FindValue(&k)->val, 7);
         }},
        {"coarse precision", [&](CDS_Map& m, Model&, int n) {
             DsSetPrecision(1.5);
             RValue k = Real(key(n - 1));
             EXPECT_NE(m.Find(&k), nullptr);
             DsSetPrecision(0.00000001);
         }},
    };
    for (size_t shape = 0; shape < std::size(shapes); ++shape)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", shape " + std::to_string(shape));
        key = shapes[shape];
        CDS_Map m;
        Model model;
        fill(m, model, 0, 300);
        c.op(m, model, 300);
        fill(m, model, 300, 700);
        c.op(m, model, 700);
        fill(m, model, 700, 1000);
        EXPECT_EQ(Walk(m), model.Order());
        EXPECT_EQ(WalkByNext(m), model.Order());
    }
}

// A map filled with b, b+1, b+2 ... in order and plain values keeps those
// values alone until something needs more, and one of other whole-number
// keys (the same out of order, or with a large one after them) keeps them in
// a table of its own. Random operations on such maps of several
// sizes (below and above the size that builds the indexes) must give what a
// map that never had that form gives: every lookup of keys in other forms
// (int64, int32, bool, text, near reals, -0, NaN, a text and a real made to
// hash as 17), sizes, previous values, and at the end the walk both ways and
// the text.
TEST_F(DsMap, MapsOfWholeNumberKeysAnswerAsMapsBuiltEntryByEntry)
{
    const char collidingText[] = "17  \xbbhh\x87";
    const uint64_t collidingBits = 0x40310001db710641u;  // 17.00002833852182, within 1e-4 of 17
    double collidingReal;
    memcpy(&collidingReal, &collidingBits, 8);
    auto describe = [](const RValue* v) -> std::string {
        if (!v) return "<none>";
        if (v->Kind() == VALUE_STRING) return "s:" + std::string(valuetest::Text(*v));
        const double d = v->Kind() == VALUE_INT64 ? static_cast<double>(v->v64) : v->val;
        uint64_t bits;
        memcpy(&bits, &d, 8);
        return std::to_string(v->Kind()) + ":" + std::to_string(bits);
    };
    auto other = [](uint32_t kind, int64_t n) {
        RValue v;
        v.flags = 0;
        v.kind = kind;
        v.v64 = 0;
        if (kind == VALUE_INT32) v.v32 = static_cast<int32_t>(n);
        else if (kind == VALUE_BOOL) v.val = n ? 1.0 : 0.0;
        else v.v64 = n;
        return v;
    };
    // Probes: keys of every form, released at the end.
    std::vector<RValue> probes;
    for (int i = -1; i < 22; ++i) probes.push_back(Real(i));
    for (double d : {-0.0, 0.5, 16.999999999, 17.0000001, 2147483648.0, 1099511627776.0, 1099511627776.5,
                     std::nan(""), collidingReal})
        probes.push_back(Real(d));
    for (int i : {0, 3, 17, 20}) {
        probes.push_back(other(VALUE_INT64, i));
        probes.push_back(other(VALUE_INT32, i));
    }
    probes.push_back(other(VALUE_BOOL, 1));
    for (const char* t : {"3", " 17", "17.5", "x", "-0", collidingText}) probes.push_back(Str(t));
    probes.push_back(Undef());

    std::mt19937 rng(23);
    enum Shape { kInOrder, kShuffled, kLargeAfter };
    for (Shape shape : {kInOrder, kShuffled, kLargeAfter})
    for (int base : {0, 1, 4})
    for (int size : {0, 1, 5, 9, 20}) {
        for (int round = 0; round < 60; ++round) {
            SCOPED_TRACE("shape " + std::to_string(shape) + ", base " + std::to_string(base) + ", size " +
                         std::to_string(size) + ", round " + std::to_string(round));
            CDS_Map dense, plain;
            {
                // A key set and deleted first keeps the second map out of the form.
                RValue k = Str("gone"), v = Real(0);
                plain.Set(&k, &v, nullptr);
                plain.Delete(&k);
                FreeValue(&k);
            }
            std::vector<double> fill;
            for (int i = base; i < base + size; ++i) fill.push_back(i);
            if (shape == kShuffled) std::shuffle(fill.begin(), fill.end(), rng);
            if (shape == kLargeAfter) fill.push_back(1099511627776.0);
            for (double key : fill) {
                RValue k = Real(key), v = Real(100 + key);
                dense.Set(&k, &v, nullptr);
                plain.Set(&k, &v, nullptr);
            }
            auto agree = [&] {
                ASSERT_EQ(dense.Size(), plain.Size());
                for (const RValue& p : probes) {
                    EXPECT_EQ(describe(dense.FindValue(&p)), describe(plain.FindValue(&p))) << describe(&p);
                    EXPECT_EQ(dense.Exists(&p), plain.Exists(&p)) << describe(&p);
                }
            };
            agree();
            for (int step = 0; step < 6; ++step) {
                const int op = static_cast<int>(rng() % 10);
                const int key = static_cast<int>(rng() % (size + 3));
                RValue k = Real(key), v = rng() % 4 ? Real(static_cast<double>(rng() % 1000)) : Str("text");
                RValue before1 = Undef(), before2 = Undef();
                switch (op) {
                case 0:
                case 1:
                    dense.Set(&k, &v, &before1);
                    plain.Set(&k, &v, &before2);
                    EXPECT_EQ(describe(&before1), describe(&before2));
                    break;
                case 2: EXPECT_EQ(dense.Add(&k, &v), plain.Add(&k, &v)); break;
                case 3: EXPECT_EQ(dense.Replace(&k, &v), plain.Replace(&k, &v)); break;
                case 4:
                    dense.Delete(&k);
                    plain.Delete(&k);
                    break;
                case 5: {
                    // Another form of a stored number, or a key of another kind.
                    RValue o = rng() % 2 ? other(VALUE_INT64, key) : Str("k");
                    dense.Set(&o, &v, nullptr);
                    plain.Set(&o, &v, nullptr);
                    FreeValue(&o);
                    break;
                }
                case 6: {
                    DsSetPrecision(rng() % 2 ? 1.5 : 0.0001);
                    agree();
                    DsSetPrecision(0.00000001);
                    break;
                }
                case 7: {
                    CDS_Map copy;
                    copy.Copy(&dense);
                    EXPECT_EQ(Walk(copy), Walk(plain));
                    break;
                }
                case 8: EXPECT_EQ(KeyText(dense.FindFirst()), KeyText(plain.FindFirst())); break;
                default:
                    if (rng() % 4 == 0) {
                        dense.Clear();
                        plain.Clear();
                    }
                    break;
                }
                FreeValue(&k);
                FreeValue(&v);
                FreeValue(&before1);
                FreeValue(&before2);
                agree();
            }
            EXPECT_EQ(WalkByNext(dense), WalkByNext(plain));
            char* a = dense.WriteToString();
            char* b = plain.WriteToString();
            EXPECT_STREQ(a, b);
            MemoryManager::Free(a);
            MemoryManager::Free(b);
        }
    }
    for (RValue& p : probes) FreeValue(&p);
}

// Whole-number keys that share their remainder by the table's prime (8191
// for the 8192 slots of 6,000 keys), keys scattered over 2^32 and negative
// keys are each found (also by the look-up that answers without a call),
// their neighbours are not, and the walk is that of a map built entry by
// entry.
TEST_F(DsMap, ScatteredAndCollidingWholeNumberKeysAnswerAsMapsBuiltEntryByEntry)
{
    constexpr int kKeys = 6000;
    for (const double step : {8191.0, 2654435761.0, -3.0}) {
        SCOPED_TRACE(step);
        auto keyOf = [step](int i) { return step > 1e9 ? std::fmod(i * step, 4294967296.0) : i * step; };
        CDS_Map flat, plain;
        {
            RValue k = Str("gone"), v = Real(0);
            plain.Set(&k, &v, nullptr);
            plain.Delete(&k);
            FreeValue(&k);
        }
        for (int i = 0; i < kKeys; ++i) {
            RValue k = Real(keyOf(i)), v = Real(i);
            flat.Set(&k, &v, nullptr);
            plain.Set(&k, &v, nullptr);
        }
        ASSERT_EQ(flat.Size(), kKeys);
        for (int i = 0; i < kKeys; ++i) {
            RValue k = Real(keyOf(i)), nearby = Real(keyOf(i) + 0.5);
            const RValue* v = nullptr;
            ASSERT_TRUE(flat.FindIndexed(&k, &v)) << i;
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(v->val, i);
            const RValue* found = flat.FindValue(&k);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(found->val, i);
            EXPECT_EQ(flat.FindValue(&nearby), nullptr) << i;
        }
        char* a = flat.WriteToString();
        char* b = plain.WriteToString();
        EXPECT_STREQ(a, b);
        MemoryManager::Free(a);
        MemoryManager::Free(b);
        EXPECT_EQ(WalkByNext(flat), WalkByNext(plain));
    }
}

// Keys that are multiples of the prime of the table the map grows into
// (262,139 for 2^18 slots, reached at the 104,858th key) all share a home
// there: the growth itself must turn the map to mixed homes, or every
// look-up after the fill walks a chain of 100,000 slots.
TEST_F(DsMap, KeysThatAGrowthGathersIntoOneChainStayQuickToFind)
{
    constexpr int kKeys = 104858;
    constexpr double kPrime = 262139;
    CDS_Map m;
    for (int i = 1; i <= kKeys; ++i) {
        RValue k = Real(i * kPrime), v = Real(i);
        m.Set(&k, &v, nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= kKeys; ++i) {
            RValue k = Real(i * kPrime), nearby = Real(i * kPrime + 1);
            const RValue* v = m.FindValue(&k);
            ASSERT_NE(v, nullptr) << i;
            EXPECT_EQ(v->val, i);
            EXPECT_EQ(m.FindValue(&nearby), nullptr) << i;
        }
    }
    // About 1.6 * 10^10 chain steps (9 s here) without the change; a tenth
    // of a second with it, over a second in the sanitizer build on a loaded
    // two-core machine: the limit scales with the build and the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, runtest::TimeLimit(2000));
}

// Enough entries that nodes lie in the slabs after the doubling ones (past
// 786,424 nodes, and past 2^20), found through the hash index or the
// whole-number index by their node numbers; deleted nodes are reused for new
// keys wherever they lie, and the walk still visits each entry once, bucket
// by bucket.
TEST_F(DsMap, LargeMapsFindEveryKeyAfterDeletesAndReuse)
{
    struct Case {
        const char* name;
        int32_t count;
        double offset;  // keys are i + offset
    };
    for (const Case& c : {Case{"fractions", 800000, 0.5}, Case{"whole numbers", 1100000, 0.0}}) {
        SCOPED_TRACE(c.name);
        constexpr int32_t kReused = 1000;
        CDS_Map m;
        for (int32_t i = 0; i < c.count; ++i) {
            RValue k = Real(i + c.offset), v = Real(i);
            ASSERT_TRUE(m.Add(&k, &v));
        }
        for (int32_t i = 0; i < c.count; i += 3) {
            RValue k = Real(i + c.offset);
            m.Delete(&k);
        }
        for (int32_t i = 0; i < 3 * kReused; i += 3) {
            RValue k = Real(i + c.offset), v = Real(-i);
            ASSERT_TRUE(m.Add(&k, &v));
        }
        int32_t present = 0;
        for (int32_t i = 0; i < c.count; ++i) {
            RValue k = Real(i + c.offset);
            const CDS_MapEntry* e = m.Find(&k);
            if (i % 3 != 0) {
                ASSERT_TRUE(e) << i;
                ASSERT_EQ(e->value.val, i);
            } else if (i < 3 * kReused) {
                ASSERT_TRUE(e) << i;
                ASSERT_EQ(e->value.val, -i);
            } else {
                ASSERT_FALSE(e) << i;
                continue;
            }
            ASSERT_EQ(e->key.val, i + c.offset);
            ++present;
        }
        EXPECT_EQ(m.Size(), present);
        int32_t walked = 0;
        uint32_t lastBucket = 0;
        std::vector<bool> seen(c.count);
        m.ForEach([&](CDS_MapEntry* e) {
            const uint32_t bucket = Crc32Buffer(&e->key.val, 8) & 255;
            EXPECT_LE(lastBucket, bucket);
            lastBucket = bucket;
            const auto i = static_cast<int32_t>(e->key.val - c.offset);
            EXPECT_FALSE(seen[i]) << i;
            seen[i] = true;
            return ++walked <= present;
        });
        EXPECT_EQ(walked, present);
    }
}

// Whole-number keys filled in order sit in node k for key k, which lookups
// try first: after deletes, reuse of freed nodes by other keys, refills out
// of order, values turning from numbers to strings and back, and a key
// stored in another form, every lookup and Add must still agree with a model.
TEST_F(DsMap, WholeNumberKeysFilledInOrderStayFoundThroughReuseAndNewForms)
{
    CDS_Map m;
    std::map<int64_t, std::string> model;  // "r<number>" or "s<text>"
    auto valueOf = [](const std::string& v) { return v[0] == 'r' ? Real(std::stod(v.substr(1))) : Str(v.c_str() + 1); };
    auto describe = [](const RValue& v) {
        return v.Kind() == VALUE_STRING ? "s" + std::string(valuetest::Text(v)) : "r" + std::to_string(v.val);
    };
    enum Op { kSet, kAdd, kReplace, kDelete };
    auto apply = [&](Op op, int64_t key, const std::string& value) {
        RValue k = Real(static_cast<double>(key)), v = valueOf(value);
        const bool present = model.count(key) != 0;
        switch (op) {
        case kSet: m.Set(&k, &v, nullptr); model[key] = describe(v); break;
        case kAdd:
            EXPECT_EQ(m.Add(&k, &v), !present) << key;
            if (!present) model[key] = describe(v);
            break;
        case kReplace: EXPECT_EQ(m.Replace(&k, &v), present) << key; model[key] = describe(v); break;
        case kDelete: m.Delete(&k); model.erase(key); break;
        }
        FreeValue(&v);
    };
    auto agree = [&](const char* stage) {
        SCOPED_TRACE(stage);
        ASSERT_EQ(m.Size(), static_cast<int32_t>(model.size()));
        for (int64_t key = 0; key < 6000; ++key) {
            RValue k = Real(static_cast<double>(key));
            CDS_MapEntry* e = m.Find(&k);
            auto it = model.find(key);
            ASSERT_EQ(e != nullptr, it != model.end()) << key;
            if (e) {
                ASSERT_EQ(describe(e->value), it->second) << key;
            }
        }
    };
    for (int64_t key = 0; key < 3000; ++key) apply(kSet, key, "r" + std::to_string(key));
    agree("filled in order");
    for (int64_t key = 0; key < 1000; key += 2) apply(kDelete, key, "");
    for (int64_t key = 5000; key < 5400; ++key) apply(kAdd, key, "snew" + std::to_string(key));  // into freed nodes
    for (int64_t key = 998; key >= 0; key -= 2) apply(kAdd, key, "r-1");
    agree("deleted, reused and refilled out of order");
    for (int64_t key = 1; key < 3000; key += 7) apply(kSet, key, "sname" + std::to_string(key));
    for (int64_t key = 1; key < 3000; key += 14) apply(kSet, key, "r7");
    for (int64_t key = 3; key < 3000; key += 11) apply(kReplace, key, key % 2 ? "sother" : "r11");
    for (int64_t key = 2990; key < 3010; ++key) apply(kReplace, key, "r12");
    for (int64_t key = 0; key < 6000; key += 97) apply(kAdd, key, "r13");
    agree("values changed in place");
    // The same key as an int64: the map stops trusting its whole-number index.
    RValue wide;
    wide.v64 = 5;
    wide.flags = 0;
    wide.kind = VALUE_INT64;
    RValue v = Real(55);
    m.Set(&wide, &v, nullptr);
    model[5] = "r55.000000";
    for (int64_t key = 100; key < 200; ++key) apply(kDelete, key, "");
    agree("after a key took another form");
}

// A large map of keys 0, 1, 2 ... leaves its block, when released, to the
// next such map that grows that far. Whichever map took it owns it alone:
// one filled beside it must grow into a block of its own, and a map that
// gives up that form (a text key) keeps its values as it passes the block on.
TEST_F(DsMap, MapsFilledInOrderOneAfterAnotherKeepTheirOwnValues)
{
    DsMutexHold hold;  // the kept block passes between maps only under it
    constexpr int kCount = 20000;
    auto fill = [](CDS_Map& m, double offset) {
        for (int i = 0; i < kCount; ++i) {
            RValue k = Real(i), v = Real(i + offset);
            m.Set(&k, &v, nullptr);
        }
    };
    auto holds = [](CDS_Map& m, double offset) -> testing::AssertionResult {
        if (m.Size() != kCount) return testing::AssertionFailure() << "size " << m.Size();
        for (int i = 0; i < kCount; ++i) {
            RValue k = Real(i);
            const RValue* v = m.FindValue(&k);
            if (!v || v->Kind() != VALUE_REAL || v->val != i + offset)
                return testing::AssertionFailure() << "key " << i << ": " << (v ? v->val : -1.0);
        }
        return testing::AssertionSuccess();
    };
    {
        CDS_Map first;
        fill(first, 0.5);
        EXPECT_TRUE(holds(first, 0.5));
    }
    CDS_Map second, third;
    fill(second, 0.25);
    fill(third, 0.75);
    EXPECT_TRUE(holds(second, 0.25));
    EXPECT_TRUE(holds(third, 0.75));

    RValue text = Str("name"), one = Real(1);
    second.Set(&text, &one, nullptr);
    FreeValue(&text);
    {
        CDS_Map fourth;
        fill(fourth, 0.125);
        EXPECT_TRUE(holds(fourth, 0.125));
        third.Clear();
        fill(third, 0.375);
    }
    EXPECT_EQ(second.Size(), kCount + 1);
    for (int i = 0; i < kCount; ++i) {
        RValue k = Real(i);
        const RValue* v = second.FindValue(&k);
        ASSERT_TRUE(v && v->val == i + 0.25) << i;
    }
    EXPECT_TRUE(holds(third, 0.375));
}

// Keys 0 .. n-1 set in order walk bucket by bucket (each in insertion order)
// on either side of each growth of their block, whether the map grew block
// by block or took over a larger one that an earlier map released.
TEST_F(DsMap, MapsFilledInOrderWalkTheSameOnEitherSideOfEachGrowth)
{
    DsMutexHold hold;
    for (const bool spare : {false, true}) {
        for (const int n : {15, 16, 17, 4095, 4096, 4097, 32767, 32768, 32769}) {
            SCOPED_TRACE(std::to_string(n) + (spare ? " after a larger map was released" : ""));
            if (spare) {
                CDS_Map earlier;
                for (int i = 0; i < 40000; ++i) {
                    RValue k = Real(i);
                    earlier.Set(&k, &k, nullptr);
                }
            }
            CDS_Map m;
            std::vector<std::pair<uint32_t, int>> expected;  // (bucket, key)
            for (int i = 0; i < n; ++i) {
                RValue k = Real(i), v = Real(-i);
                m.Set(&k, &v, nullptr);
                expected.push_back({Crc32Buffer(&k.val, 8) & 255, i});
            }
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<int> want, walked;
            for (const auto& e : expected) want.push_back(e.second);
            m.ForEach([&](CDS_MapEntry* e) {
                EXPECT_EQ(e->value.val, -e->key.val);
                walked.push_back(static_cast<int>(e->key.val));
                return true;
            });
            EXPECT_EQ(walked, want);
        }
    }
}

// A text that reads as 17 and a real within 1e-4 of it, both made to have
// the hash of 17 (CRC-32 checked with Python's zlib): each is the same key
// as 17, in a map large enough to index its whole numbers directly.
TEST_F(DsMap, KeysOfOtherFormsWithTheHashOfAWholeNumberAreThatKey)
{
    const char collidingText[] = "17  \xbbhh\x87";
    const uint64_t collidingBits = 0x40310001db710641u;  // 17.00002833852182
    double collidingReal;
    memcpy(&collidingReal, &collidingBits, 8);
    auto fill = [](CDS_Map& m) {
        for (int i = 0; i < 100; ++i) {
            RValue k = Real(i), v = Real(i);
            m.Add(&k, &v);
        }
    };
    RValue seventeen = Real(17), text = Str(collidingText), real = Real(collidingReal), other = Real(-1);
    {
        CDS_Map m;
        fill(m);
        EXPECT_EQ(m.Find(&text), m.Find(&seventeen));
        EXPECT_EQ(m.Find(&real), nullptr);  // within the precision only at 1e-4
        DsSetPrecision(0.0001);
        EXPECT_EQ(m.Find(&real), m.Find(&seventeen));
        DsSetPrecision(0.00000001);
        EXPECT_FALSE(m.Add(&text, &other));
        // A set by the text takes its form for the stored key; it is still
        // found, walked and deleted as 17.
        m.Set(&text, &other, nullptr);
        ASSERT_NE(m.Find(&seventeen), nullptr);
        EXPECT_EQ(m.Find(&seventeen)->key.Kind(), VALUE_STRING);
        EXPECT_EQ(m.Find(&seventeen)->value.val, -1);
        int walked = 0;
        m.ForEach([&](CDS_MapEntry*) { return ++walked, true; });
        EXPECT_EQ(walked, 100);
        m.Delete(&seventeen);
        EXPECT_EQ(m.Size(), 99);
        EXPECT_EQ(m.Find(&text), nullptr);
    }
    {
        // Stored as text first, the key is found by the number.
        CDS_Map m;
        fill(m);
        m.Delete(&seventeen);
        EXPECT_TRUE(m.Add(&text, &other));
        ASSERT_NE(m.Find(&seventeen), nullptr);
        EXPECT_EQ(m.Find(&seventeen)->value.val, -1);
        EXPECT_FALSE(m.Add(&seventeen, &seventeen));
        m.Delete(&seventeen);
        EXPECT_EQ(m.Size(), 99);
    }
    FreeValue(&text);
}

TEST_F(DsMap, AddKeepsTheFirstValueSetAndReplaceOverwrite)
{
    CDS_Map m;
    RValue k = Str("a"), one = Real(1), two = Real(2), three = Real(3), prev = Undef();
    EXPECT_TRUE(m.Add(&k, &one));
    EXPECT_FALSE(m.Add(&k, &two));
    EXPECT_EQ(m.Find(&k)->value.val, 1);
    m.Set(&k, &two, &prev);
    EXPECT_EQ(prev.val, 1);  // the value before
    EXPECT_TRUE(m.Replace(&k, &three));
    EXPECT_EQ(m.Find(&k)->value.val, 3);
    RValue b = Str("b");
    EXPECT_FALSE(m.Replace(&b, &one));  // absent: added
    m.Set(&k, &k, nullptr);  // the key as its own value
    EXPECT_STREQ(valuetest::Text(m.Find(&k)->value), "a");
    FreeValue(&k);
    FreeValue(&b);
}

TEST_F(DsMap, SetRefusesKeysOfOtherKindsThatAddAccepts)
{
    CDS_Map m;
    RValue vec3;
    vec3.v64 = 0;
    vec3.flags = 0;
    vec3.kind = VALUE_VEC3;
    RValue one = Real(1);
    try {
        m.Set(&vec3, &one, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_NE(std::string(e.message).find("Illegal key type for ds_map"), std::string::npos) << e.message;
    }
    EXPECT_EQ(m.Size(), 0);
    EXPECT_TRUE(m.Add(&vec3, &one));
}

TEST_F(DsMap, CopyTakesEveryEntryWithItsMarksAndCopyOntoItselfChangesNothing)
{
    CDS_Map a, b(16);
    AddKeys(a, {"x", "y", "z"});
    RValue k = Str("owned"), marked = Real(4);
    marked.kind |= 0x80000000u;
    a.Add(&k, &marked);
    AddKeys(b, {"old"});
    b.Copy(&a);
    EXPECT_EQ(b.Size(), 4);
    EXPECT_FALSE(Has(b, "old"));
    EXPECT_EQ(b.Find(&k)->value.kind, 0x80000000u);
    a.Copy(&a);
    EXPECT_EQ(a.Size(), 4);
    EXPECT_EQ(a.Find(&k)->value.kind, 0x80000000u);
    // Marks only share: the copies own nothing that a clear would destroy here.
    a.ReleaseEntries();
    b.ReleaseEntries();
    FreeValue(&k);
}

// A bucket count from a script: nonsense gives the default, a huge one the
// maximum, one that is not a power of two still works.
TEST_F(DsMap, AnyBucketCountGivesAWorkingTable)
{
    const struct {
        int32_t asked, buckets;
    } cases[] = {{0, 256}, {-5, 256}, {1, 1}, {100, 100}, {INT32_MAX, kDsMapMaxBuckets}, {INT32_MIN, 256}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        CDS_Map m(c.asked);
        EXPECT_EQ(m.BucketCount(), c.buckets);
        std::vector<std::string> keys;
        for (int i = 0; i < 50; ++i) keys.push_back("k" + std::to_string(i));
        AddKeys(m, keys);
        EXPECT_EQ(m.Size(), 50);
        EXPECT_EQ(WalkByNext(m).size(), 50u);
        for (const std::string& key : keys) EXPECT_TRUE(Has(m, key.c_str()));
    }
}

// ---------------------------------------------------------------- text form

std::string Written(const CDS_Map& m)
{
    char* t = m.WriteToString();
    std::string s = t ? t : "";
    MemoryManager::Free(t);
    return s;
}

TEST_F(DsMap, TextIsTheTagCountAndEntriesInHex)
{
    CDS_Map m;
    EXPECT_EQ(Written(m), "9301000000000000");
    RValue k = Str("a"), v = Real(1);
    v.kind |= 0x40000000u;  // marks are not written
    m.Add(&k, &v);
    // 403, count 1, key: kind 1, length 1, "a"; value: kind 0, 1.0 little-endian.
    const std::string text = "93010000" "01000000" "01000000" "01000000" "61" "00000000" "000000000000F03F";
    EXPECT_EQ(Written(m), text);
    m.ReleaseEntries();

    CDS_Map back;
    EXPECT_TRUE(back.ReadFromString(text.c_str()));
    ASSERT_EQ(back.Size(), 1);
    EXPECT_EQ(back.Find(&k)->value.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(back.Find(&k)->value.val, 1.0);
    FreeValue(&k);
}

TEST_F(DsMap, ReadingEmptiesTheMapAndRefusesOtherTexts)
{
    const struct {
        const char* text;
        bool ok;
        int32_t size;
    } cases[] = {
        {nullptr, false, 0},
        {"", false, 0},
        {"9", false, 0},
        {"9401000000000000", false, 0},  // tag 404
        {"8F01000000000000", false, 0},  // tag 399
        {"9101000000000000", true, 0},   // tag 401, no entries
        {"93010000FFFFFF7F", false, 0},  // a count far beyond the data
        // The second entry cut off: past the end, values read as the number 0.
        {"930100000200000001000000010000006100000000000000000000F03F", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        CDS_Map m;
        AddKeys(m, {"old"});
        EXPECT_EQ(m.ReadFromString(c.text), c.ok);
        EXPECT_EQ(m.Size(), c.size);
        EXPECT_FALSE(Has(m, "old"));
    }
}

// The legacy form: flag (bit 0 string key, bit 1 string value), ":", the key,
// a separator, the value, a separator; numbers as big-endian doubles.
TEST_F(DsMap, LegacyTextReadsStringAndNumberFields)
{
    CDS_Map m;
    EXPECT_TRUE(m.ReadFromString("1:61,3FF0000000000000:3:6262,6363:0:4000,40"));
    ASSERT_EQ(m.Size(), 3);
    RValue a = Str("a"), bb = Str("bb"), two = Real(2);
    EXPECT_EQ(m.Find(&a)->value.val, 1.0);
    EXPECT_STREQ(valuetest::Text(m.Find(&bb)->value), "cc");
    ASSERT_NE(m.Find(&two), nullptr);  // missing low bytes are zero
    EXPECT_EQ(m.Find(&two)->value.val, 2.0);
    FreeValue(&a);
    FreeValue(&bb);
    // Malformed legacy text ends without reading past it.
    // (A flag as the last character once made the reader step past the end.)
    for (const char* bad : {"1:", "3:zz", "0:,,,,", "2:41:::", "1:61,40,3"}) {
        CDS_Map n;
        EXPECT_TRUE(n.ReadFromString(bad)) << bad;
    }
}

// Mutated map texts and random legacy texts: the reader refuses or reads
// them, and the map stays whole (its walk and its size agree).
TEST_F(DsMap, DamagedTextsLeaveAWholeMap)
{
    CDS_Map source;
    AddKeys(source, {"alpha", "beta", "gamma"});
    RValue k = Real(7), v = Str("seven");
    source.Add(&k, &v);
    FreeValue(&v);
    const std::string good = Written(source);
    source.ReleaseEntries();
    std::mt19937 rng(11);
    const char digits[] = "0123456789ABCDEF:,";
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        if (round % 3 == 2) {
            text.assign(1 + rng() % 40, '0');
            for (char& c : text) c = digits[rng() % 18];
            text[1] = ':';
        } else {
            for (int flips = 1 + rng() % 4; flips-- > 0;) text[rng() % text.size()] = digits[rng() % 16];
            if (round % 3 == 1) text.resize(rng() % text.size());
        }
        CDS_Map m;
        m.ReadFromString(text.c_str());
        EXPECT_EQ(static_cast<int32_t>(Walk(m).size()), m.Size()) << text;
    }
}

// ---------------------------------------------------------------- collector

class DsMapProxy : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        // What other tests of this program left behind goes first.
        GCCollect(4);
        GCFinishBatch();
        ValueLayerTest::SetUp();
        Crc32InitTable();
        MakeGlobal();
        GCSetLoading(true);
        g_ObjectContainer = new GCObjectContainer;
        GCSetLoading(false);
        g_GlobalObject->AddObject("ObjectContainer", g_ObjectContainer, 0);
    }
};

TEST_F(DsMapProxy, AMapKeepsArraysAliveThroughKeysAndValuesUntilCleared)
{
    const int32_t handle = AllocMapSlot();
    CDS_Map* m = GetDsMap(handle);
    RValue k = Str("n"), one = Real(1);
    m->Add(&k, &one);
    FreeValue(&k);
    EXPECT_EQ(m->m_proxy, nullptr) << "numbers and strings need no proxy";

    RefDynamicArrayOfRValue* asValue = NewArray();
    RefDynamicArrayOfRValue* asKey = NewArray();
    RValue v = valuetest::Arr(asValue), key = valuetest::Arr(asKey);
    k = Str("v");
    m->Set(&k, &v, nullptr);
    m->Add(&key, &one);
    FreeValue(&k);
    FreeValue(&v);
    FreeValue(&key);
    ASSERT_NE(m->m_proxy, nullptr);
    EXPECT_EQ(m->m_proxy->m_type, static_cast<int32_t>(DsType::Map));
    GCCollectFull();
    EXPECT_TRUE(Alive(asValue));
    EXPECT_TRUE(Alive(asKey));

    // A copy has its own proxy; clearing the original keeps the arrays alive.
    const int32_t copyHandle = AllocMapSlot();
    CDS_Map* copy = GetDsMap(copyHandle);
    copy->Copy(m);
    ASSERT_NE(copy->m_proxy, nullptr);
    EXPECT_NE(copy->m_proxy, m->m_proxy);
    DS_GCProxy* proxy = m->m_proxy;
    m->Clear();
    EXPECT_EQ(m->m_proxy, nullptr);
    EXPECT_EQ(proxy->m_type, -1);
    GCCollectFull();
    EXPECT_TRUE(Alive(asValue));

    // Freed objects are not looked at: their table slots no longer name them.
    const int32_t valueSlot = asValue->m_tableSlot, keySlot = asKey->m_tableSlot;
    DestroyDsMapSlot(copyHandle);
    GCCollectFull();
    EXPECT_NE(g_GCTable.objects[valueSlot], asValue);
    EXPECT_NE(g_GCTable.objects[keySlot], asKey);
    DestroyDsMapSlot(handle);
}

// A clear reaches owned maps and lists, through a cycle and a structure
// owned twice, and releases every entry once: the shared text is back to the
// reference the test holds, and the cleared holder takes new entries.
TEST_F(DsMapProxy, ClearAndDestroyReleaseEveryEntryOnceThroughOwnedStructures)
{
    RValue shared = Str("shared text");
    const RefString* text = shared.pRefString;
    const int32_t outer = AllocMapSlot(), inner = AllocMapSlot(), list = DsListCreate();
    auto valueOf = [&](int32_t handle, uint32_t mark) {
        RValue v = Real(handle);
        DsSetOwnerMark(&v, mark);
        return v;
    };
    auto put = [&](int32_t map, const std::string& key, const RValue& value) {
        RValue k = Str(key.c_str());
        GetDsMap(map)->Add(&k, &value);
        FreeValue(&k);
    };
    for (int i = 0; i < 20; ++i) put(outer, "o" + std::to_string(i), shared);
    put(outer, "inner", valueOf(inner, DS_MARK_MAP));
    put(outer, "list", valueOf(list, DS_MARK_LIST));
    for (int i = 0; i < 4; ++i) put(inner, "i" + std::to_string(i), shared);
    put(inner, "back", valueOf(outer, DS_MARK_MAP));
    CDS_List* l = DsListGet(list);
    for (int i = 0; i < 3; ++i) l->Add(&shared);
    const RValue innerAgain = valueOf(inner, DS_MARK_MAP);
    l->Add(&innerAgain);
    ASSERT_EQ(text->refCount, 28);

    GetDsMap(outer)->Clear();
    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(GetDsMap(inner), nullptr);
    EXPECT_FALSE(DsExists(list, static_cast<int32_t>(DsType::List)));
    CDS_Map* m = GetDsMap(outer);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Size(), 0);

    for (int i = 0; i < 10; ++i) put(outer, "n" + std::to_string(i), shared);
    EXPECT_EQ(m->Size(), 10);
    RValue n9 = Str("n9");
    EXPECT_NE(m->Find(&n9), nullptr);
    FreeValue(&n9);
    EXPECT_EQ(text->refCount, 11);
    DestroyDsMapSlot(outer);
    EXPECT_EQ(text->refCount, 1);
    FreeValue(&shared);
}

// A destruction reaches every structure once whatever order it takes: a
// cycle between two owned maps, a chain deeper than the holder's children,
// and a holder whose entries span several slabs with deleted ones among them.
TEST_F(DsMapProxy, DestroyReachesChainsAndCyclesBelowTheHolderOnce)
{
    RValue shared = Str("shared text");
    const RefString* text = shared.pRefString;
    auto valueOf = [&](int32_t handle, uint32_t mark) {
        RValue v = Real(handle);
        DsSetOwnerMark(&v, mark);
        return v;
    };
    auto put = [&](int32_t map, const std::string& key, const RValue& value) {
        RValue k = Str(key.c_str());
        GetDsMap(map)->Add(&k, &value);
        FreeValue(&k);
    };
    const int32_t holder = AllocMapSlot();
    std::vector<int32_t> owned;
    for (int i = 0; i < 600; ++i) {
        put(holder, "s" + std::to_string(i), shared);
        if (i % 50 != 0) continue;
        // holder -> a <-> b, b -> list -> c
        const int32_t a = AllocMapSlot(), b = AllocMapSlot(), c = AllocMapSlot(), list = DsListCreate();
        put(holder, "a" + std::to_string(i), valueOf(a, DS_MARK_MAP));
        put(a, "b", valueOf(b, DS_MARK_MAP));
        put(a, "t", shared);
        put(b, "a", valueOf(a, DS_MARK_MAP));
        put(b, "list", valueOf(list, DS_MARK_LIST));
        DsListGet(list)->Add(&shared);
        const RValue cValue = valueOf(c, DS_MARK_MAP);
        DsListGet(list)->Add(&cValue);
        put(c, "t", shared);
        owned.insert(owned.end(), {a, b, c});
        owned.push_back(-1 - list);
    }
    for (int i = 1; i < 600; i += 3) {
        RValue k = Str(("s" + std::to_string(i)).c_str());
        GetDsMap(holder)->Delete(&k);
        FreeValue(&k);
    }
    ASSERT_GT(text->refCount, 400);

    DestroyDsMapSlot(holder);
    EXPECT_EQ(GetDsMap(holder), nullptr);
    for (int32_t h : owned) {
        if (h >= 0) EXPECT_EQ(GetDsMap(h), nullptr) << h;
        else EXPECT_FALSE(DsExists(-1 - h, static_cast<int32_t>(DsType::List))) << -1 - h;
    }
    EXPECT_EQ(text->refCount, 1);
    FreeValue(&shared);
}

} // namespace
