/*
 * Exercises script objects and the storage beneath them: member maps and how they grow, prototype
 * reads and writes, reference counts of shared strings, freeing and recycling, and the slab
 * allocator. Most cases build structs through the fixture, add members by name, then look directly
 * at the map, cells and counters to see what changed. Names turn into integer ids, ids key an
 * object's map, and the map leads to the value cell. Several cases depend on what an earlier free
 * left in a pool or free list, so the order of frees and allocations inside them matters.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Code/Code_Variable.h"
#include "ValueLayerFixture.h"

using namespace valuetest;

namespace {
class ObjectTest : public ValueLayerTest {};

// Gives a distinct name for each i, so Name(6) is "objtest_member_6". Several tests share these
// names, and therefore the ids behind them.
std::string Name(int i) { return "objtest_member_" + std::to_string(i); }

TEST_F(ObjectTest, MemberMapStartsAtEightAndDoubles)
{
    BRObjectBase* o = NewStruct();
    EXPECT_EQ(o->m_vars, nullptr);
    const struct {
        int members;
        int capacity;
    } cases[] = {{1, 8}, {5, 8}, {6, 16}, {10, 16}, {11, 32}, {20, 32}, {21, 64}};
    // Carries over from case to case, so a single object grows throughout: going from 6 to 10
    // members adds just numbers 6 to 9.
    int added = 0;
    for (const auto& c : cases) {
        for (; added < c.members; ++added) o->AddReal(Name(added).c_str(), added, 0);
        ASSERT_NE(o->m_vars, nullptr);
        EXPECT_EQ(o->m_vars->capacity, c.capacity) << c.members;
        EXPECT_EQ(o->m_vars->count, c.members);
    }
    // The map has doubled three times by now, 8 to 16 to 32 to 64, and each of the 21 members must
    // still be reachable with its own value.
    for (int i = 0; i < added; ++i) EXPECT_EQ(FindVarRefByName(o, Name(i).c_str())->val, double(i));
}

// Keys in a map's walk order.
std::vector<int32_t> WalkOrder(const IntHashMap* m)
{
    std::vector<int32_t> keys;
    m->ForEach([&](int32_t k, RValue*) { keys.push_back(k); });
    return keys;
}

TEST_F(ObjectTest, MapGrownWithinItsRoomWalksAsOneGrownByInsert)
{
    // Counts across the growth points (5/6, 10/11, 19/20, 38/39, 76/77 ...),
    // key sets of several spreads, and rooms that are just enough, larger
    // and too small. Some of these sets, put straight into a table of the
    // final size, come out in another order: growth must be replayed.
    int straightDiffers = 0;
    // The key arithmetic is unsigned so that it wraps in a defined way. With the largest spread, i
    // = 1 gives 2654535761, which becomes the negative key -1640431535, so negative keys are
    // covered too.
    for (uint32_t spread : {1u, 7u, 64u, 2654435761u}) {
        for (int32_t n = 0; n <= 200; ++n) {
            std::vector<int32_t> keys;
            for (int32_t i = 0; i < n; ++i)
                keys.push_back(static_cast<int32_t>(100000u + static_cast<uint32_t>(i) * spread));
            // Made-up addresses, 16 for the first key and 3200 for the 200th. The + 1 keeps the
            // first from being null. Nothing may follow them, so the maps must treat values as
            // plain pointers, even in Delete.
            auto value = [](int32_t i) { return reinterpret_cast<RValue*>(uintptr_t(16 * (i + 1))); };
            IntHashMap* grown = IntHashMap::New(8);
            for (int32_t i = 0; i < n; ++i) grown->Insert(keys[i], value(i));
            // The predicted capacity has to match what real inserts produce; the loop below
            // derives its rooms from it.
            const int32_t capacity = IntHashMap::GrownCapacity(8, n);
            ASSERT_EQ(capacity, grown->capacity) << n;

            // With a capacity of 64 the rooms are 64, 128 and 32. The floor of 8 keeps the small
            // room from falling below the starting capacity, so a capacity of 8 gives 8, 16 and 8.
            for (int32_t room : {capacity, capacity * 2, std::max(8, capacity / 2)}) {
                IntHashMap* within = IntHashMap::NewWithRoom(8, room);
                for (int32_t i = 0; i < n; ++i) within->InsertWithin(keys[i], value(i), room);
                // The capacity reports the size reached by growth, not the room set aside: 64
                // stays 64 even in a room of 128.
                EXPECT_EQ(within->capacity, capacity);
                EXPECT_EQ(WalkOrder(within), WalkOrder(grown))
                    << "spread " << spread << ", " << n << " keys, room " << room;
                EXPECT_EQ(within->count, n);
                for (int32_t i = 0; i < n; ++i) {
                    RValue** v = within->Find(keys[i]);
                    ASSERT_NE(v, nullptr);
                    EXPECT_EQ(*v, value(i));
                }
                IntHashMap::Delete(within);
            }

            // The control case: this table has its final size from the start, so its keys are
            // placed without any of the moves that growth causes.
            IntHashMap* straight = IntHashMap::New(capacity);
            for (int32_t i = 0; i < n; ++i) straight->Insert(keys[i], value(i));
            if (WalkOrder(straight) != WalkOrder(grown)) ++straightDiffers;
            IntHashMap::Delete(straight);
            IntHashMap::Delete(grown);
        }
    }
    EXPECT_GT(straightDiffers, 0) << "no key set reaches the case the replay is for";
}

TEST_F(ObjectTest, MembersAddedInOneGoWalkAsMembersAddedOneByOne)
{
    for (int32_t n : {0, 3, 5, 6, 10, 11, 19, 20, 39, 77, 150}) {
        BRObjectBase* one = NewStruct();
        BRObjectBase* reserved = NewStruct();
        // The returned room must be handed to each AddAbsentMember call below. It is at least 8
        // even when no members are asked for.
        const int32_t room = reserved->ReserveMembers(n);
        ASSERT_GE(room, 8);
        for (int32_t i = 0; i < n; ++i) {
            one->AddReal(Name(i).c_str(), i, 0);
            // The new cell is filled in by hand, value and kind both. The names are distinct,
            // which keeps the promise that the member is absent.
            RValue* cell = reserved->AddAbsentMember(FindOrAddVariableSlot(Name(i).c_str()), room);
            cell->val = i;
            cell->kind = VALUE_REAL;
        }
        // With no members added, the object filled one by one has no map to compare with, while
        // reserving has already created one.
        if (n == 0) {
            EXPECT_EQ(reserved->m_vars->count, 0);
        } else {
            EXPECT_EQ(reserved->m_vars->capacity, one->m_vars->capacity) << n;
            EXPECT_EQ(WalkOrder(reserved->m_vars), WalkOrder(one->m_vars)) << n;
        }
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(FindVarRefByName(reserved, Name(i).c_str())->val, double(i));
        FreeObject(one, false);
        FreeObject(reserved, false);
    }
    // An object that already holds a member is not reserved for.
    BRObjectBase* held = NewStruct();
    held->AddReal("objtest_k", 1, 0);
    // A result of 0 says that nothing was reserved: the map stays at 8 although 20 members were
    // asked for.
    EXPECT_EQ(held->ReserveMembers(20), 0);
    EXPECT_EQ(held->m_vars->capacity, 8);
    FreeObject(held, false);
}

TEST_F(ObjectTest, HashMapRemoveAndShrinkKeepEveryOtherKey)
{
    PtrHashMap* m = PtrHashMap::New(8);
    std::vector<BRObjectBase*> objs;
    // The addresses serve as keys alone, 64 bytes apart, and must not be dereferenced.
    for (int i = 0; i < 200; ++i) objs.push_back(reinterpret_cast<BRObjectBase*>(uintptr_t(0x10000 + i * 64)));
    for (auto* p : objs) PtrHashMap_Insert(m, p);
    // Inserting a pointer that is already present leaves the count at 200.
    PtrHashMap_Insert(m, objs[3]);
    EXPECT_EQ(m->count, 200);
    for (int i = 0; i < 200; i += 2) EXPECT_TRUE(PointerMapDelete(m, objs[i]));
    EXPECT_FALSE(PointerMapDelete(m, objs[0]));
    // Half the keys are gone, so 100 remain. They need more room than the 8 passed here, and 128
    // falls short of 166.
    m->Shrink(8);
    EXPECT_EQ(m->capacity, 256);  // smallest power of two not below 100 * 5/3
    for (int i = 0; i < 200; ++i) EXPECT_EQ(m->Find(objs[i]) != nullptr, i % 2 == 1) << i;
    PtrHashMap::Delete(m);
}

TEST_F(ObjectTest, ReadsCreateMembersOnTheObjectNotThePrototype)
{
    BRObjectBase* proto = NewStruct();
    BRObjectBase* protoProto = NewStruct();
    proto->m_prototype = protoProto;
    proto->AddReal("objtest_inherited", 3.0, 0);
    protoProto->AddReal("objtest_deep", 4.0, 0);
    BRObjectBase* o = NewStruct();
    o->m_prototype = proto;

    const int32_t inherited = FindOrAddVariableSlot("objtest_inherited");
    const int32_t deep = FindOrAddVariableSlot("objtest_deep");
    const int32_t missing = FindOrAddVariableSlot("objtest_missing");
    // The very cell of the prototype comes back, not a copy, so writing through a cell obtained
    // for reading would change the prototype.
    EXPECT_EQ(o->GetCellForRead(inherited), proto->FindVar(inherited));
    RValue* d = o->GetCellForRead(deep);  // one level only
    EXPECT_NE(d, protoProto->FindVar(deep));
    EXPECT_EQ(d->Kind(), uint32_t(VALUE_UNSET));
    RValue* m = o->GetCellForRead(missing);
    EXPECT_EQ(m->Kind(), uint32_t(VALUE_UNSET));
    // Reading a missing member has a side effect: the unset cell is now a member of the object
    // itself.
    EXPECT_EQ(o->FindVar(missing), m);
    EXPECT_EQ(proto->m_vars->Find(missing), nullptr);
}

TEST_F(ObjectTest, WriteGivesOwnCopyOfPrototypeMember)
{
    BRObjectBase* proto = NewStruct();
    proto->AddString("objtest_name", "shared", RVALUE_FLAG_WRITABLE);
    BRObjectBase* o = NewStruct();
    o->m_prototype = proto;
    const int32_t id = FindOrAddVariableSlot("objtest_name");
    // Asking for a cell to write copies the inherited one onto the object first. The string itself
    // is shared, which raises its count to 2, and the flags come along.
    RValue* cell = o->GetCellForWrite(id);
    RValue* protoCell = proto->FindVar(id);
    ASSERT_NE(cell, protoCell);
    EXPECT_EQ(cell->pRefString, protoCell->pRefString);
    EXPECT_EQ(protoCell->pRefString->refCount, 2);
    EXPECT_EQ(cell->flags, uint32_t(RVALUE_FLAG_WRITABLE));
    RValue s = Str("own");
    // Replacing the object's copy gives up its share of the old string, so the prototype's count
    // falls from 2 to 1 and its text is untouched.
    AssignValue(cell, &s);
    FreeValue(&s);
    EXPECT_STREQ(Text(*protoCell), "shared");
    EXPECT_EQ(protoCell->pRefString->refCount, 1);
}

TEST_F(ObjectTest, SettersIgnoredWhenNotExtensible)
{
    BRObjectBase* o = NewStruct();
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    o->AddReal("objtest_a", 1, 0);
    o->AddString("objtest_b", "x", 0);
    RValue v = Real(2);
    o->AddValue("objtest_c", &v, 0);
    // Both forms of "no members" are accepted: no map at all, or an empty one.
    EXPECT_TRUE(o->m_vars == nullptr || o->m_vars->count == 0);
    EXPECT_FALSE(o->HasVariable("objtest_a"));
}

TEST_F(ObjectTest, SettersReplaceAndRelease)
{
    BRObjectBase* o = NewStruct();
    RValue s = Str("value");
    o->AddValue("objtest_v", &s, RVALUE_FLAG_ENUMERABLE);
    // One reference belongs to the local value and one to the member.
    EXPECT_EQ(s.pRefString->refCount, 2);
    // Setting the same name again releases the string held before, and the cell changes kind from
    // string to bool.
    o->AddBool("objtest_v", true, 0);
    EXPECT_EQ(s.pRefString->refCount, 1);
    RValue* cell = FindVarRefByName(o, "objtest_v");
    EXPECT_EQ(cell->Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(cell->val, 1.0);
    EXPECT_TRUE(o->HasVariable("objtest_v"));
    EXPECT_EQ(FindVarRefByName(o, "objtest_never_named_anywhere"), nullptr);
    FreeValue(&s);
}

TEST_F(ObjectTest, CopyVarsSharesValues)
{
    BRObjectBase* src = NewStruct();
    src->AddString("objtest_s", "abc", 0);
    src->AddReal("objtest_r", 2.0, RVALUE_FLAG_ENUMERABLE);
    BRObjectBase* dst = NewStruct();
    // The two objects get cells of their own with equal flags, but the string is shared and
    // counted twice.
    dst->CopyVars(src);
    EXPECT_EQ(dst->m_vars->count, 2);
    EXPECT_EQ(FindVarRefByName(dst, "objtest_s")->pRefString, FindVarRefByName(src, "objtest_s")->pRefString);
    EXPECT_EQ(FindVarRefByName(dst, "objtest_s")->pRefString->refCount, 2);
    EXPECT_EQ(FindVarRefByName(dst, "objtest_r")->flags, uint32_t(RVALUE_FLAG_ENUMERABLE));
}

TEST_F(ObjectTest, FreedStructIsRecycledClean)
{
    BRObjectBase* o = NewStruct();
    o->AddReal("objtest_x", 1, 0);
    o->m_className = "Thing";
    o->m_prototype = NewStruct();
    FreeObject(o, false);
    // The object can still be read after being freed because a struct goes onto a free list, where
    // the next NewStruct picks it up.
    EXPECT_EQ(o->m_tableSlot, -1);
    EXPECT_EQ(FreeListHead(OBJECT_KIND_STRUCT), o);
    BRObjectBase* again = NewStruct();
    EXPECT_EQ(again, o);
    EXPECT_EQ(again->m_className, nullptr);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_TRUE(again->m_vars == nullptr || again->m_vars->count == 0);
    EXPECT_TRUE(Alive(again));
    // The flags must be back at exactly their initial value, with nothing left over from the
    // earlier use.
    EXPECT_EQ(again->m_flags, OBJECT_FLAG_EXTENSIBLE);
}

TEST_F(ObjectTest, FreeingAnyKindClearsItsWeakReferences)
{
    BRObjectBase* targets[] = {NewStruct(), NewArray(), new CScriptRef(0, VALUE_UNSET),
                               NewPropertyObject(nullptr, nullptr, nullptr), new GCObjectContainer};
    for (BRObjectBase* t : targets) {
        CWeakRef* w = new CWeakRef;
        SetWeakRefTarget(w, t);
        // The link is recorded on both sides. Freeing the target has to find the weak reference
        // from the target's side in order to null it.
        t->AddWeakRef(w);
        FreeObject(t, false);
        EXPECT_EQ(w->m_target, nullptr) << t->m_objectKind;
    }
}

// At namespace scope because the hook below captures nothing.
int g_disposeCalls = 0;

TEST_F(ObjectTest, DisposeRunsOnceOnImmediateFree)
{
    g_ScriptObjectHooks.callDispose = [](BRObjectBase*) {
        ++g_disposeCalls;
        return true;
    };
    g_disposeCalls = 0;
    FreeObject(NewStruct(), false);
    FreeObject(NewArray(), false);  // only plain structs have dispose
    EXPECT_EQ(g_disposeCalls, 1);
}

TEST_F(ObjectTest, CellPoolBytesFollowMembers)
{
    // Make sure the pool has a chunk with room, so no new chunk is carved.
    RValue* warm = PoolAlloc16();
    PushCellToList(warm, nullptr);
    // The names get their ids before the first reading, so that just the object and its members
    // lie between the two.
    for (int i = 0; i < 1000; ++i) FindOrAddVariableSlot(Name(i).c_str());
    ASSERT_GT(VariableCellPool.m_freeCount, 2000);
    const int64_t before = CellPoolFreeBytes();
    BRObjectBase* o = NewStruct();
    for (int i = 0; i < 1000; ++i) o->AddReal(Name(i).c_str(), i, 0);
    // 1000 members at 16 bytes a cell make 16000.
    EXPECT_EQ(before - CellPoolFreeBytes(), 16000);
    FreeObject(o, false);
    EXPECT_EQ(CellPoolFreeBytes(), before);
}

TEST_F(ObjectTest, FreeVarsKeepsAnEightEntryMap)
{
    BRObjectBase* o = NewStruct();
    o->AddReal("objtest_k", 1, 0);
    IntHashMap* map = o->m_vars;
    o->FreeVars(true, nullptr);
    EXPECT_EQ(o->m_vars, map);
    EXPECT_EQ(map->count, 0);
    // Nine members exceed the five that fit in a map of 8, so this map has grown to 16 before it
    // is emptied.
    for (int i = 0; i < 9; ++i) o->AddReal(Name(i).c_str(), i, 0);
    o->FreeVars(true, nullptr);
    EXPECT_EQ(o->m_vars, nullptr);  // grown maps are not kept
}

TEST_F(ObjectTest, SlabBlocksAreDistinctAcrossChunksAndComeBackAfterUse)
{
    static ObjectSlab slab(208);  // static: its chunks stay reachable, as the process's slabs' do
    // Two full chunks and seven blocks more, so a third chunk has to be started.
    const size_t n = ObjectSlab::kBlocksPerChunk * 2 + 7;
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < n; ++i) {
        auto* b = static_cast<unsigned char*>(slab.Take());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        // Each block is filled from end to end with its index modulo 256, overwriting whatever the
        // slab may have kept there while the block was free.
        std::fill(b, b + 208, static_cast<unsigned char>(i));
        blocks.push_back(b);
    }
    std::vector<unsigned char*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    // In address order, neighbours at least 208 bytes apart cannot overlap.
    for (size_t i = 1; i < n; ++i) ASSERT_GE(sorted[i] - sorted[i - 1], 208) << i;
    // No block was written through another.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(blocks[i][207], static_cast<unsigned char>(i)) << i;
    for (unsigned char* b : blocks) slab.Give(b);
    // As many blocks are taken as were given back, so each one must come from the first set and
    // not from a new chunk.
    for (size_t i = 0; i < n; ++i) {
        void* again = slab.Take();
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), again)) << i;
    }
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) slab.Give(*it);
}

TEST_F(ObjectTest, SlabHandsNoBlockToTwoThreadsAtOnce)
{
    static ObjectSlab slab(160);
    std::atomic<int> clashes{0};
    auto work = [&](unsigned char mark) {
        std::vector<unsigned char*> held;
        for (int round = 0; round < 200; ++round) {
            for (int i = 0; i < 64; ++i) {
                auto* b = static_cast<unsigned char*>(slab.Take());
                // The first 8 bytes are left out of both the marking and the check below.
                std::fill(b + 8, b + 160, mark);
                held.push_back(b);
            }
            for (unsigned char* b : held) {
                // Each thread has its own mark, so a foreign byte means that the other thread held
                // the same block at the same time.
                if (std::any_of(b + 8, b + 160, [mark](unsigned char c) { return c != mark; })) ++clashes;
                slab.Give(b);
            }
            held.clear();
        }
    };
    std::thread other(work, 0x5A);
    // The test's own thread runs the same loop alongside the other, and the join comes before the
    // count is read.
    work(0xA5);
    other.join();
    EXPECT_EQ(clashes.load(), 0);
}

TEST_F(ObjectTest, ObjectsOfEverySizeStartZeroFilled)
{
    // A block given back dirty comes out of new cleared, whichever pool serves its size.
    for (size_t size : {size_t(160), size_t(200), size_t(208), size_t(320)}) {
        // Calling the operators directly keeps constructors out of it, so zero bytes can come from
        // operator new alone. The 0xAB fill makes any stale byte show.
        void* p = BRObjectBase::operator new(size);
        std::memset(p, 0xAB, size);
        BRObjectBase::operator delete(p, size);
        auto* q = static_cast<unsigned char*>(BRObjectBase::operator new(size));
        EXPECT_TRUE(std::all_of(q, q + size, [](unsigned char c) { return c == 0; })) << size;
        BRObjectBase::operator delete(q, size);
    }
}
} // namespace
