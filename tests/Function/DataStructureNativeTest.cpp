// The native map, list and queue operations that producers of event data and
// native extensions use, and the destruction of every structure at shutdown.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "Base/Crc32.h"
#include "Code/ValueLayerFixture.h"
#include "Function/DataStructure_Native.h"
#include "Function/Function_Services.h"
#include "IO/LoadSaveFOpen.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"

namespace {

// A handle is a slot number within one type, so a map and a list can share a number; the type has
// to go with the question.
bool MapLives(int32_t h) { return DsExists(h, static_cast<int32_t>(DsType::Map)); }
bool ListLives(int32_t h) { return DsExists(h, static_cast<int32_t>(DsType::List)); }

// Returns a pointer into the map's own entry, or null when the key is absent. It is good only
// while that entry lives, and the map must exist, since the result of GetDsMap is used unchecked.
const RValue* ValueOf(int32_t map, const char* key)
{
    RValue k = valuetest::Str(key);
    CDS_MapEntry* e = GetDsMap(map)->Find(&k);
    // The key was needed for the lookup only; the entry found belongs to the map.
    FreeValue(&k);
    return e ? &e->value : nullptr;
}

class DsNative : public ::testing::Test {
protected:
    void SetUp() override
    {
        valuetest::ValueLayerTest::ResetCollector();
        Crc32InitTable();
        // The list and queue operations go through their built-ins.
        static const bool registered = (RegisterDataStructureFunctions(), true);
        (void)registered;
    }
};

TEST_F(DsNative, CreateDsMapTakesTextOrRealAndKeepsTheFirstOfARepeatedKey)
{
    const int32_t empty = CreateDsMap(0);
    ASSERT_TRUE(MapLives(empty));
    EXPECT_EQ(GetDsMap(empty)->Size(), 0);
    // Each entry is a key, a real and a text, and a null text means the real is taken. Giving the
    // null a type keeps all the triples alike.
    const char* none = nullptr;
    const int32_t m = CreateDsMap(3, "a", 1.0, none, "a", 2.0, none, "s", 9.0, "text");
    // Three triples but two keys: the second a is dropped and 1.0 stays. For s the text wins over
    // the 9.0 beside it.
    ASSERT_EQ(GetDsMap(m)->Size(), 2);
    EXPECT_EQ(ValueOf(m, "a")->val, 1.0);
    EXPECT_STREQ(ValueOf(m, "s")->pRefString->text, "text");

    DsMapAddInt(m, "i", 3);
    DsMapAddInt64(m, "l", 3);
    // A plain int is stored as a real, while a 64-bit one keeps its own kind.
    EXPECT_EQ(ValueOf(m, "i")->kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(ValueOf(m, "l")->kind, static_cast<uint32_t>(VALUE_INT64));
    // The result says whether the key is there, not whether something was written: 1 comes back
    // although the 5 is ignored.
    EXPECT_EQ(DsMapAddRealIfExists(m, "a", 5), 1);  // present: kept
    EXPECT_EQ(ValueOf(m, "a")->val, 1.0);
    EXPECT_EQ(DsMapAddStringIfExists(m, nullptr, "x"), 0);

    DsMapDestroy(m);
    DsMapDestroy(empty);
    EXPECT_EQ(GetDsMap(m), nullptr);
    EXPECT_EQ(GetDsMap(-1), nullptr);
    EXPECT_EQ(DsMapAddRealIfExists(m, "a", 1), 0);  // a free slot
    EXPECT_FALSE(DsMapAddRealDirect(m, "a", 1));     // reported, nothing added
    // A handle far beyond the slots in use has to be refused like a freed one.
    EXPECT_FALSE(DsMapAddStringDirect(1 << 20, "a", "b"));
}

TEST_F(DsNative, OwnedListsAndMapsGoWithTheirOwner)
{
    const int32_t map = DsMapCreate(), list = DsListCreate();
    // Adding the list this way makes the map its owner, so destroying the map is enough to end
    // both.
    DsMapAddList(map, "list", list);
    DsMapDestroy(map);
    EXPECT_FALSE(ListLives(list));

    const int32_t owner = DsListCreate(), child = DsMapCreate();
    DsListAddMap(owner, child);
    DsListAddString(owner, "s");
    EXPECT_EQ(DsListSize(owner), 2);
    // The owned map can still be read as a plain number, its handle; asking for the same entry as
    // a string gives null.
    EXPECT_EQ(DsListGetReal(owner, 0), child);
    EXPECT_STREQ(DsListGetString(owner, 1), "s");
    EXPECT_EQ(DsListGetString(owner, 0), nullptr);
    DsListDestroy(owner);
    EXPECT_FALSE(MapLives(child));
}

TEST_F(DsNative, ConcurrentProducersGetDifferentHandles)
{
    // One vector per thread, so the producers share nothing here but the map pool under test.
    std::vector<int32_t> handles[4];
    std::vector<std::thread> threads;
    for (auto& h : handles)
        threads.emplace_back([&h] {
            for (int i = 0; i < 200; ++i) h.push_back(CreateDsMap(1, "k", 1.0, static_cast<const char*>(nullptr)));
        });
    // All threads must have finished before their vectors are read.
    for (std::thread& t : threads) t.join();
    std::set<int32_t> all;
    for (auto& h : handles) all.insert(h.begin(), h.end());
    // Four threads with 200 maps each make 800 handles. One handed out twice would collapse in the
    // set and lower the count.
    EXPECT_EQ(all.size(), 800u);
    for (int32_t h : all) DsMapDestroy(h);
}

TEST_F(DsNative, QueuesCarryRealsTextsAndPointers)
{
    const int32_t q = DsQueueCreate();
    int marker = 0;
    // Pairs of real and text: the null text queues 1.0, and "two" is queued in place of its 0.0.
    // The pointer form below follows the same rule, which makes three entries.
    DsQueueEnqueueRealsOrStrings(q, 2, 1.0, static_cast<const char*>(nullptr), 0.0, "two");
    DsQueueEnqueueRealsOrPointers(q, 1, 0.0, static_cast<void*>(&marker));
    EXPECT_EQ(DsQueueSize(q), 3);
    RValue v;
    // v is handed to the first dequeue before anything has filled it, so it is made a valid value
    // first.
    SetUndefined(&v);
    DsQueueDequeue(q, &v);
    EXPECT_EQ(v.val, 1.0);
    DsQueueDequeue(q, &v);
    EXPECT_STREQ(v.pRefString->text, "two");
    DsQueueDequeue(q, &v);
    EXPECT_EQ(v.Kind(), static_cast<uint32_t>(VALUE_PTR));
    EXPECT_EQ(v.ptr, &marker);
    FreeValue(&v);
    // A handle that names no queue counts as empty.
    EXPECT_EQ(DsQueueSize(-1), 0);
    DsQueueClear(q);
    EXPECT_EQ(DsQueueSize(q), 0);
}

TEST_F(DsNative, ShutdownDestroysEveryStructure)
{
    // The list is owned by the map, so shutdown can reach it both through its owner and through
    // its own pool, and must end with each count at zero either way.
    const int32_t owner = DsMapCreate();
    DsMapAddList(owner, "l", DsListCreate());
    CreateDsMap(1, "k", 1.0, static_cast<const char*>(nullptr));
    DsQueueCreate();
    // The global names a map that is about to go. It has to be back at -1 afterwards, or it would
    // point at a slot that a later map could take.
    g_AsyncLoadMap = owner;
    DestroyAllDataStructures();
    for (DsType t : {DsType::Map, DsType::List, DsType::Stack, DsType::Queue, DsType::Priority})
        EXPECT_EQ(DsLiveCount(t), 0) << static_cast<int>(t);
    EXPECT_EQ(g_AsyncLoadMap, -1);
}

} // namespace
