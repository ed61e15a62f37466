// Object definitions, instances, events, iteration and scripts through their
// C++ interfaces, on packages made with the toolkit and read by the package
// reader: broken OBJT records, the nesting limit, the event globals after an
// exception, iteration targets, the with-collection order, script lookups and
// scripts stored as streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Function.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Marks.h"
#include "Code/Variable_Table.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Variable_Builtins.h"
#include "IO/CStream.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Services.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using pkgtest::ChunkData;

using toolkit::PackageBuilder;

// Counts the obj_count calls. StartRoom can run events that call it too, so a test that wants an
// exact figure zeroes it again after the room has started.
int s_calls = 0;
void CountCall(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { ++s_calls; }
// A script exception thrown from inside an event.
void Throw(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // A plain real owns nothing that would need freeing. The test that catches it looks at the
    // exception's type, not at this value.
    RValue v;
    SetReal(&v, 7);
    throw BRQVLException(v);
}

// Fixture for tests that need a loaded package. A test describes its objects, rooms, code and
// scripts in a PackageBuilder and hands it to Load, which builds the image and sends it through
// the real package loader. Tests that must damage or patch the image build it into bytes
// themselves and call LoadBytes. Rooms, pending lists and game data are process-wide, so TearDown
// has to undo them before the next test.
class ObjectCore : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // Both sets of builtins go in together: the event builtins are registered only when this
        // call answers true.
        if (pkgtest::RegisterTestBuiltins({{"obj_count", CountCall, 0}, {"obj_throw", Throw, 0}}))
            runtest::RegisterEventBuiltins();
        runtest::ResetGameRuntime();
        s_calls = 0;
        // The depth is a global that counts against the nesting limit, so a test must start from 0
        // to get the full number of levels.
        PerformEventDepth = 0;
    }

    // Runs from the outermost user of the data inwards: rooms, then the pending lists that hold
    // bare instance pointers, then the game data with its object definitions, then the value
    // layer. The error switch is put back here and not in the test that sets it, so it is also
    // restored when an ASSERT leaves that test early.
    void TearDown() override
    {
        g_ErrorsSuppressed = false;
        Room_FreeAll();
        ChangedObjectList.Clear();
        ActivationChangeList.Clear();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // A failed build is reported with the builder's own message but does not stop here; the load
    // is still tried and gives the answer the caller asserts on.
    bool Load(PackageBuilder& b)
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        return LoadBytes();
    }
    // Loads whatever image stands in bytes. The script table is prepared only after a successful
    // load, since the && stops at a false ok.
    bool LoadBytes()
    {
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        // Taken back before the result is looked at, so a refused package does not leave the
        // collector in its loading state.
        GCSetLoading(false);
        return ok && Script_Prepare(0, 0, nullptr);
    }

    // The loader is handed a pointer into this buffer and its size. It is a member, not a local of
    // Load, so that the image stays in place for the length of the test.
    std::vector<uint8_t> bytes;
};


// Patches one offset at a time in an otherwise good image and expects the load to be refused.
TEST_F(ObjectCore, ObjectRecordOffsetsOutsideThePackageAreLoadErrors)
{
    PackageBuilder b;
    b.AddCode("c", "exit.i\n");
    const int a = b.AddObject("obj_a");
    b.AddEvent(a, EventType::Create, 0, "c");
    bytes = b.Build();
    // ChunkData gives the place of the chunk's contents as an index into the image; 0 stands for a
    // chunk that was not found.
    const size_t objt = ChunkData(bytes, "OBJT");
    ASSERT_NE(objt, 0u);
    // Each table and list offset in turn points far outside the image.
    uint32_t record;
    // The table of record offsets starts 4 bytes into the chunk. The offsets count from the start
    // of the image, which is why record can be used below as an index into bytes.
    memcpy(&record, &bytes[objt + 4], 4);
    const std::vector<size_t> places = {objt + 4, record + 0x50};  // the record, the event-type list table
    for (size_t place : places) {
        std::vector<uint8_t> broken = bytes;
        // Sixteen below 0x80000000, so it is still positive as a signed 32-bit number: a test for
        // negative offsets would let it through, and adding 16 or more to it would overflow.
        const uint32_t far = 0x7FFFFFF0u;
        memcpy(&broken[place], &far, 4);
        // LoadBytes reads the member, so the damaged copy is swapped in and the good image waits
        // in broken. The second swap brings it back before the next offset is patched.
        bytes.swap(broken);
        EXPECT_FALSE(LoadBytes()) << "offset at " << place;
        bytes.swap(broken);
        // A refused load may have come part of the way; the next one starts without its rooms.
        Room_FreeAll();
    }
    // The unpatched image must load after the two refusals. This shows that the patched offsets
    // were the cause and that a refused load does not block a later one.
    EXPECT_TRUE(LoadBytes());
    EXPECT_TRUE(Object_Exists(a));
}

// The parent has a Create and a Step event, the child a Step event of its own. After linking, the
// child must answer for both, with owner telling whose code would run.
TEST_F(ObjectCore, LinkingInheritsEventsAndAddsTheInternalObject)
{
    PackageBuilder b;
    b.AddCode("p_create", "exit.i\n");
    b.AddCode("p_step", "exit.i\n");
    b.AddCode("c_step", "exit.i\n");
    const int parent = b.AddObject("obj_parent");
    const int child = b.AddObject("obj_child", parent);
    PackageBuilder::ObjectDef orphan;
    orphan.name = "obj_orphan";
    orphan.parent = 100000;  // no parent pointer, nothing inherited
    const int o = b.AddObject(orphan);
    b.AddEvent(parent, EventType::Create, 0, "p_create");
    b.AddEvent(parent, EventType::Step, kStepNormal, "p_step");
    b.AddEvent(child, EventType::Step, kStepNormal, "c_step");
    ASSERT_TRUE(Load(b));
    const CObject* c = Object_Data(child);
    ASSERT_NE(c, nullptr);
    // The child has no Create event, so the entry found is the parent's; for Step its own entry
    // wins over the inherited one.
    EXPECT_EQ(c->FindEvent(EventType::Create, 0)->owner, parent);
    EXPECT_EQ(c->FindEvent(EventType::Step, kStepNormal)->owner, child);
    EXPECT_TRUE(Object_IsDescendant(c, parent));
    // An object does not count as its own descendant.
    EXPECT_FALSE(Object_IsDescendant(c, child));
    EXPECT_EQ(Object_Data(o)->parent, nullptr);
    EXPECT_FALSE(Object_Data(o)->HasEvent(EventType::Create, 0));
    // The package's objects take 0 to 2, so the internal object added by the load gets 3. Its name
    // ends in that same index, and the object added at run time below follows with 4.
    EXPECT_EQ(Object_InternalIndex(), 3);
    EXPECT_STREQ(Object_GetName(3), "__BRInternalObject__3");
    // An index without an object yields a printable name instead of null, so callers can put it
    // into a message.
    EXPECT_STREQ(Object_GetName(99), "<undefined>");
    EXPECT_EQ(Object_Find("obj_child"), child);
    EXPECT_EQ(Object_Add("obj_new"), 4);
}

// The draw walks leave sprite-less instances undrawn only while no object
// has a draw event, so the count must follow inheritance both ways.
TEST_F(ObjectCore, TheDrawEventCountFollowsOwnAndInheritedDrawEvents)
{
    PackageBuilder b;
    b.AddCode("p_draw", "exit.i\n");
    b.AddCode("c_step", "exit.i\n");
    const int parent = b.AddObject("obj_parent");
    const int child = b.AddObject("obj_child", parent);
    const int plain = b.AddObject("obj_plain");
    b.AddEvent(parent, EventType::Draw, kDrawNormal, "p_draw");
    b.AddEvent(child, EventType::Step, kStepNormal, "c_step");
    b.AddEvent(plain, EventType::Step, kStepNormal, "c_step");
    ASSERT_TRUE(Load(b));  // the definitions of earlier games are gone, their counts with them
    EXPECT_EQ(Object_DrawEventCount(), 2);  // the parent's own, the child's inherited
    // The child loses the draw event it had inherited, because obj_plain has none: 2 - 1 = 1.
    Object_SetParent(child, plain);
    EXPECT_EQ(Object_DrawEventCount(), 1);
    // obj_plain now inherits the draw event, which makes 1 + 1 = 2. The child stands under
    // obj_plain by now and is still not counted: a new parent is linked for the object given, not
    // for those below it.
    Object_SetParent(plain, parent);
    EXPECT_EQ(Object_DrawEventCount(), 2);
    // A parent of -1 means none. The inherited event goes, and the parent's own is the one left.
    Object_SetParent(plain, -1);
    EXPECT_EQ(Object_DrawEventCount(), 1);
}

TEST_F(ObjectCore, AtMostThirtyTwoEventsNest)
{
    PackageBuilder b;
    // Each user event counts itself and performs itself again.
    b.AddCode("again", "call.i obj_count 0\npopz.v\npush.i.e 10\nconv.i.v\npush.i.e 7\nconv.i.v\npush.i.e 0\nconv.i.v\n"
                       "call.i event_perform_object 3\npopz.v\n");
    // The byte code above names this object by the literal 0, so it must stay the first one added.
    // Arguments are pushed last first: 10 is the event's subtype, 7 its type and 0 the object.
    const int a = b.AddObject("obj_a");
    b.AddEvent(a, EventType::Other, kOtherUser0, "again");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    ASSERT_TRUE(Load(b));
    StartRoom(0, true);
    // The room holds a single instance, so the head of the active list is the one placed above.
    CInstance* inst = g_RunRoom->activeHead;
    ASSERT_NE(inst, nullptr);
    g_ErrorsSuppressed = true;  // the 33rd is refused and reported by the error flag
    PerformEvent(inst, inst, a, EventType::Other, kOtherUser0);
    // The call from C++ is level 1 and counts once, and 31 nested calls follow it. The 33rd is
    // refused before its code runs, so it adds nothing.
    EXPECT_EQ(s_calls, 32);
    EXPECT_TRUE(g_ErrorFlag);
    // The refused call must not leave a level behind, or later events would have fewer than 32 to
    // use.
    EXPECT_EQ(PerformEventDepth, 0);
}

// Performing an event overwrites the globals that name the current object, type and number. They
// must return to the caller's values when the event is left by an exception just as when it ends
// normally.
TEST_F(ObjectCore, EventGlobalsComeBackWhenAnExceptionLeavesAnEvent)
{
    PackageBuilder b;
    b.AddCode("throws", "call.i obj_throw 0\npopz.v\n");
    const int a = b.AddObject("obj_a");
    b.AddEvent(a, EventType::Other, kOtherUser0 + 2, "throws");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    ASSERT_TRUE(Load(b));
    StartRoom(0, true);
    CInstance* inst = g_RunRoom->activeHead;
    // These values differ from those of the event performed below in object, type and number, so a
    // global that is not restored cannot pass by chance.
    CurrentEventObject = 5;
    CurrentEventType = EventTypeNumber(EventType::Step);
    CurrentEventNumber = 1;
    EXPECT_THROW(Perform_Event_Object(inst, inst, a, EventType::Other, kOtherUser0 + 2), BRQVLException);
    EXPECT_EQ(CurrentEventObject, 5);
    EXPECT_EQ(CurrentEventType, EventTypeNumber(EventType::Step));
    EXPECT_EQ(CurrentEventNumber, 1);
    // A level that stayed counted after an exception would bring the nesting limit closer with
    // every further throw.
    EXPECT_EQ(PerformEventDepth, 0);
}

// While a room change is requested, events are filtered by type and by whether the instance is
// persistent. The same instance is tried with the flag off and on, and the counter tells whether
// the event's code ran.
TEST_F(ObjectCore, PendingRoomChangesLetOnlyCertainEventsRun)
{
    PackageBuilder b;
    b.AddCode("count", "call.i obj_count 0\npopz.v\n");
    const int a = b.AddObject("obj_a");
    // One shared code entry serves four event types, so that s_calls alone can tell whether the
    // event ran.
    for (EventType type : {EventType::Create, EventType::Step, EventType::Other, EventType::CleanUp}) {
        b.AddEvent(a, type, 0, "count");
    }
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, a, 0, 0);
    ASSERT_TRUE(Load(b));
    StartRoom(0, true);
    // The start of the room may already have run events of this object, as no request was pending
    // then.
    s_calls = 0;
    CInstance* inst = g_RunRoom->activeHead;
    // The package has room 0 alone. The request is not carried out in this test; what matters is
    // that it differs from kRoomRequestNone.
    g_NewRoomRequest = 3;
    // Without the persistent flag, Step and Create are held back and CleanUp runs. With it, Create
    // and Other run, while Step is still held back.
    const struct {
        EventType type;
        bool persistent;
        int runs;
    } cases[] = {{EventType::Step, false, 0},   {EventType::Create, false, 0}, {EventType::CleanUp, false, 1},
                 {EventType::Step, true, 0},    {EventType::Create, true, 1},  {EventType::Other, true, 1}};
    for (const auto& c : cases) {
        s_calls = 0;
        // Changes the one bit and keeps the instance's other flags, which the event code may look
        // at as well.
        inst->i_flags = c.persistent ? (inst->i_flags | INSTANCE_PERSISTENT) : (inst->i_flags & ~INSTANCE_PERSISTENT);
        Perform_Event_Object(inst, inst, a, c.type, 0);
        EXPECT_EQ(s_calls, c.runs) << "type " << EventTypeNumber(c.type) << " persistent " << c.persistent;
    }
    // The request is a global; left standing it would go on holding back events.
    g_NewRoomRequest = kRoomRequestNone;
}

// Four instances of three objects: A and D of obj_base, B of its child, C of the unrelated
// obj_other. The first half walks them with the iterator, the second half collects them the way a
// with statement does.
TEST_F(ObjectCore, IterationTargetsAndTheWithCollection)
{
    PackageBuilder b;
    const int base = b.AddObject("obj_base");
    const int child = b.AddObject("obj_child", base);
    const int other = b.AddObject("obj_other");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    const int idA = b.AddRoomInstance(r, base, 0, 0);
    const int idB = b.AddRoomInstance(r, child, 0, 0);
    const int idC = b.AddRoomInstance(r, other, 0, 0);
    const int idD = b.AddRoomInstance(r, base, 0, 0);
    ASSERT_TRUE(Load(b));
    StartRoom(0, true);
    // Walks a target and lists the ids it meets. Next gives the current instance without moving
    // on, so Advance belongs in the loop's step; null ends the walk.
    auto ids = [](int32_t target, bool withDeactivated) {
        std::vector<int32_t> out;
        InstanceIterator it;
        it.Init(target, nullptr, nullptr, withDeactivated);
        for (BRObjectBase* o; (o = it.Next()) != nullptr; it.Advance()) out.push_back(static_cast<CInstance*>(o)->i_id);
        return out;
    };
    // A parent's walk takes in the child's instance, here in the order in which they were placed
    // and not own instances first.
    EXPECT_EQ(ids(base, false), (std::vector<int32_t>{idA, idB, idD}));
    EXPECT_EQ(ids(child, false), (std::vector<int32_t>{idB}));
    EXPECT_EQ(ids(vm::ScopeNumber(vm::Scope::All), true), (std::vector<int32_t>{idA, idB, idC, idD}));
    EXPECT_EQ(ids(vm::ScopeNumber(vm::Scope::Noone), true), (std::vector<int32_t>{}));
    // 77 is neither an object of this package nor the id of an instance, so the walk is empty and
    // not an error.
    EXPECT_EQ(ids(77, true), (std::vector<int32_t>{}));
    // A number can also be an instance id, which gives that one instance.
    EXPECT_EQ(ids(idC, false), (std::vector<int32_t>{idC}));

    // An instance changed to obj_base this phase is found through the pending list.
    CInstance* c = InstanceHash_Find(idC);
    // Written directly, so the instance stays in the list of obj_other. That leaves the pending
    // list as the way to find it under obj_base, and it comes after the listed ones.
    c->i_objindex = base;
    ChangedObjectList.AppendOnce(c);
    EXPECT_EQ(ids(base, false), (std::vector<int32_t>{idA, idB, idD, idC}));

    // The with collection takes each live instance once, destroyed ones not at all.
    InstanceHash_Find(idB)->SetLifeFlag(INSTANCE_DESTROYED, true);
    ChangedObjectList.AppendOnce(InstanceHash_Find(idA));  // listed twice, taken once
    // Not initialised: just the slots below the returned count may be read, which is why that
    // count is asserted first.
    BRObjectBase* out[8];
    const int32_t n = CollectWithInstances(base, out, 8);
    ASSERT_EQ(n, 3);
    // The order is part of the contract. D, C, A is neither the iterator's order (A, B, D, C) nor
    // that order read backwards, so code that depends on the sequence of a with loop must not swap
    // one for the other.
    EXPECT_EQ(static_cast<CInstance*>(out[0])->i_id, idD);
    EXPECT_EQ(static_cast<CInstance*>(out[1])->i_id, idC);
    EXPECT_EQ(static_cast<CInstance*>(out[2])->i_id, idA);
    // The nodes used while collecting are given back before the call returns.
    EXPECT_EQ(WithInstanceList::Count(), 0);
    // With room for one pointer the total is still 3, so a caller can see from a result above its
    // capacity that the array did not suffice.
    EXPECT_EQ(CollectWithInstances(base, out, 1), 3);  // counted past the capacity
    // C is still listed under obj_other. Its index is set back so that teardown finds the instance
    // and its list in agreement.
    c->i_objindex = other;
    ChangedObjectList.Clear();
}

// A marked pending list answers as the plain search would, after removals,
// after being emptied with or without Reset, and for entries listed twice.
TEST_F(ObjectCore, MarkedPendingListsAnswerAsTheSearchWould)
{
    PackageBuilder b;
    const int obj = b.AddObject("obj");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    std::vector<int> ids;
    for (int k = 0; k < 6; ++k) ids.push_back(b.AddRoomInstance(r, obj, 0, 0));
    ASSERT_TRUE(Load(b));
    StartRoom(0, true);
    std::vector<CInstance*> in;
    for (int id : ids) in.push_back(InstanceHash_Find(id));
    // The mark slot is the sole difference between the two lists. The plain one keeps the default
    // and supplies the answers the marked one is measured against.
    PendingInstanceList marked{.markSlot = 0};
    PendingInstanceList plain;
    // Asks about all six instances, not just those in the list, since a stale mark shows up as a
    // wrong yes for one that has left.
    auto same = [&](const char* when) {
        for (CInstance* i : in) EXPECT_EQ(marked.Contains(i), plain.Contains(i)) << when << " " << i->i_id;
        EXPECT_EQ(marked.count, plain.count) << when;
    };
    // Every change goes through here, so the two lists cannot drift apart by a step applied to one
    // alone.
    auto both = [&](auto op) {
        op(marked);
        op(plain);
    };
    for (int k : {0, 1, 2, 3}) both([&](PendingInstanceList& l) { l.AppendOnce(in[k]); });
    // Already in the list, so nothing is added and the count stays at 4.
    both([&](PendingInstanceList& l) { l.AppendOnce(in[1]); });
    same("appended");
    // From 0, 1, 2, 3 the list becomes 0, 2, 3. Instances 2 and 3 now stand one place lower than
    // when they were appended and must still be found.
    both([&](PendingInstanceList& l) { l.Remove(in[1]); });  // later entries shift down
    same("removed");
    // Instance 3 has moved but is still listed, so this adds nothing. Instance 1 was removed and
    // is taken again by the next line, at the end.
    both([&](PendingInstanceList& l) { l.AppendOnce(in[3]); });
    both([&](PendingInstanceList& l) { l.AppendOnce(in[1]); });
    same("appended again");
    // Setting the count directly leaves the marks of the former entries on their instances. Such a
    // mark must not be taken for membership.
    both([&](PendingInstanceList& l) { l.count = 0; });  // emptied without Reset
    same("emptied");
    // Instance 4 takes the first place, which instance 0 held before the emptying, and instance 2
    // follows it. An old mark must neither make 0 look present nor keep 2 from being added.
    both([&](PendingInstanceList& l) { l.AppendOnce(in[4]); });
    both([&](PendingInstanceList& l) { l.AppendOnce(in[2]); });
    same("after emptying");
    both([&](PendingInstanceList& l) { l.Reset(); });
    same("reset");
    // Append does not look for an existing entry, so the instance ends up listed twice. After one
    // removal the other entry remains, and an answer that relied on a mark dropped with the first
    // would be wrong.
    both([&](PendingInstanceList& l) { l.Append(in[5]); });
    both([&](PendingInstanceList& l) { l.Append(in[5]); });  // the caller's own duplicate
    both([&](PendingInstanceList& l) { l.Remove(in[5]); });
    same("duplicate removed once");
    marked.Clear();
    plain.Clear();
    same("cleared");
}

// A store skips the visit only where the visit would write exactly one
// instance: an id not destroyed, or an object with one live instance and no
// live pending one. Everything else is left to the visit (null).
TEST_F(ObjectCore, TheSoleTargetIsTheOneInstanceAVisitWouldWrite)
{
    PackageBuilder b;
    const int base = b.AddObject("obj_base");
    const int child = b.AddObject("obj_child", base);
    const int other = b.AddObject("obj_other");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    const int idA = b.AddRoomInstance(r, base, 0, 0);
    const int idB = b.AddRoomInstance(r, child, 0, 0);
    const int idC = b.AddRoomInstance(r, other, 0, 0);
    ASSERT_TRUE(Load(b));
    StartRoom(0, true);
    // Records what a visit would really touch, as the yardstick for the sole target. The callback
    // captures nothing and gets its vector through the void pointer; returning true lets the visit
    // go on.
    auto visited = [](int32_t target) {
        std::vector<BRObjectBase*> out;
        Variable_VisitTarget(target, [](BRObjectBase* o, void* at) {
            static_cast<std::vector<BRObjectBase*>*>(at)->push_back(o);
            return true;
        }, &out);
        return out;
    };
    CInstance* a = InstanceHash_Find(idA);
    CInstance* c = InstanceHash_Find(idC);
    EXPECT_EQ(Variable_SoleTarget(idA), a);
    EXPECT_EQ(Variable_SoleTarget(child), InstanceHash_Find(idB));
    EXPECT_EQ(Variable_SoleTarget(other), c);
    EXPECT_EQ(Variable_SoleTarget(base), nullptr);  // its child's instance too
    EXPECT_EQ(visited(base).size(), 2u);
    // An unknown id and an unknown object index both give null, and so does All, which names no
    // single instance.
    EXPECT_EQ(Variable_SoleTarget(idA + 1000), nullptr);
    EXPECT_EQ(Variable_SoleTarget(77), nullptr);
    EXPECT_EQ(Variable_SoleTarget(vm::ScopeNumber(vm::Scope::All)), nullptr);

    // A live instance changed to obj_other this phase is written too.
    a->i_objindex = other;
    // Two live instances would now be written for obj_other: c from its own list and a from the
    // pending one.
    ChangedObjectList.AppendOnce(a);
    EXPECT_EQ(Variable_SoleTarget(other), nullptr);
    EXPECT_EQ(visited(other).size(), 2u);
    // Both halves of the simulated change are undone, because the checks below need obj_other to
    // have one instance again.
    a->i_objindex = base;
    ChangedObjectList.Clear();

    // A deactivated instance: the visit still writes it by id, not by object.
    c->SetLifeFlag(INSTANCE_DEACTIVATED, true);
    // An id reaches a deactivated instance, while a search by object passes over it.
    EXPECT_EQ(Variable_SoleTarget(idC), c);
    EXPECT_EQ(Variable_SoleTarget(other), nullptr);
    c->SetLifeFlag(INSTANCE_DEACTIVATED, false);
    // A destroyed one is written by neither.
    c->SetLifeFlag(INSTANCE_DESTROYED, true);
    EXPECT_EQ(Variable_SoleTarget(idC), nullptr);
    EXPECT_EQ(visited(idC).size(), 0u);
    c->SetLifeFlag(INSTANCE_DESTROYED, false);

    // An id looked up again after its instance left the table finds nothing.
    EXPECT_EQ(InstanceHash_Find(idC), c);
    // Taken out directly after a successful lookup of the same id, so an answer remembered from
    // that lookup would still name the instance.
    InstanceHash_Remove(c);
    EXPECT_EQ(InstanceHash_Find(idC), nullptr);
    EXPECT_EQ(Variable_SoleTarget(idC), nullptr);
    // Back in the table, both to show that an id can be found again and to leave the room's
    // instance as teardown expects it.
    InstanceHash_Add(c);
    EXPECT_EQ(InstanceHash_Find(idC), c);
}

TEST_F(ObjectCore, InstancesTakeTheirObjectsSettingsAndAlarmsStayInRange)
{
    PackageBuilder b;
    // Each setting is given a value of its own so that the instance's flags and depth can be
    // traced back to the definition.
    PackageBuilder::ObjectDef def;
    def.name = "obj_wall";
    def.solid = true;
    def.visible = false;
    def.persistent = true;
    def.depth = -20;
    const int wall = b.AddObject(def);
    ASSERT_TRUE(Load(b));
    // Made without a room, so the test owns the instance and has to free it itself.
    CInstance* i = new CInstance(100001, wall, true, 3, 4);
    EXPECT_TRUE(i->i_flags & INSTANCE_SOLID);
    EXPECT_FALSE(i->i_flags & INSTANCE_VISIBLE);
    EXPECT_TRUE(i->i_flags & INSTANCE_PERSISTENT);
    EXPECT_EQ(i->i_depth, -20.0f);
    // The constructor enters the instance in its object's list; FreeObject takes it out again,
    // which the last line checks.
    EXPECT_EQ(Object_Data(wall)->ownInstances.count, 1);
    // Alarms run from 0 to 11. Writes to 12 and -1 are ignored, and reading those places gives -1,
    // while 11 is the last one that keeps its value.
    i->SetAlarm(12, 5);
    i->SetAlarm(-1, 5);
    i->SetAlarm(11, 5);
    EXPECT_EQ(i->GetAlarm(12), -1);
    EXPECT_EQ(i->GetAlarm(-1), -1);
    EXPECT_EQ(i->GetAlarm(11), 5);
    // Without a valid object the index becomes 0, which here is also the index of obj_wall. The
    // null i_object is what tells the two apart.
    CInstance* none = new CInstance(100002, -1, true, 0, 0);
    EXPECT_EQ(none->i_objindex, 0);
    EXPECT_EQ(none->i_object, nullptr);
    FreeObject(i, false);
    FreeObject(none, false);
    EXPECT_EQ(Object_Data(wall)->ownInstances.count, 0);
}

// With thousands of instances every cache line that the walks of a frame
// touch in each instance is a miss: what they read must share one line, and
// a member read must find its way in the object's first line.
TEST_F(ObjectCore, WhatEachFrameReadsOfAnInstanceSharesTwoCacheLines)
{
    PackageBuilder b;
    b.AddObject("obj_thing");
    ASSERT_TRUE(Load(b));
    CInstance* i = new CInstance(100001, 0, true, 3, 4);
    // Number of the 64-byte line a field starts in, counted from the start of the instance.
    const auto line = [i](const void* field) {
        return (reinterpret_cast<uintptr_t>(field) - reinterpret_cast<uintptr_t>(i)) / 64;
    };
    // Address of a field's last byte. Checking it as well catches a field that starts in the right
    // line but runs over into the next.
    const auto last = [](const auto* field) { return reinterpret_cast<const char*>(field + 1) - 1; };
    // The line numbers above count from the object's start, so they match real cache lines only
    // while the instance itself is aligned to 64 bytes.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(i) % 64, 0u);
    // The walks: the step's preparation with the image animation, motion, the
    // sweep and the draw's walk back.
    const std::vector<const void*> walked = {&i->i_flags,      &i->i_spriteindex,     &i->i_next,       &i->i_x,
                                             &i->i_y,          &i->i_xprevious,       &i->i_yprevious,  &i->i_hspeed,
                                             &i->i_vspeed,     &i->i_friction,        &i->i_gravity,    &i->i_prev,
                                             &i->i_imageindex, last(&i->i_imagespeed)};
    // Adding or moving a field in the instance can push one of these out of the line. The fields
    // are compared with i_flags and not with a fixed line number.
    for (const void* field : walked) EXPECT_EQ(line(field), line(&i->i_flags));
    // An event pass and the member reads of the event's script.
    const BRObjectBase* base = i;
    const std::vector<const void*> perEvent = {&base->m_slots,       &base->m_idCells, &base->m_slotCount,
                                               &base->m_idCellCount, &i->i_objindex,   &i->i_createpass,
                                               last(&i->i_createpass)};
    // These sit in the line directly before the one with the flags.
    for (const void* field : perEvent) EXPECT_EQ(line(field), line(&i->i_flags) - 1);
    FreeObject(i, false);
}

// Changing an object works in two steps: settings and index change at once, the move between the
// objects' lists waits for RelinkAfterChange, so lists being walked in the meantime keep their
// shape.
TEST_F(ObjectCore, AChangedInstanceMovesListsWhenThePhaseEnds)
{
    PackageBuilder b;
    const int from = b.AddObject("obj_from");
    PackageBuilder::ObjectDef def;
    def.name = "obj_to";
    def.solid = true;
    const int to = b.AddObject(def);
    ASSERT_TRUE(Load(b));
    CInstance* i = new CInstance(100001, from, true, 0, 0);
    i->ChangeObject(to);
    EXPECT_TRUE(i->i_flags & INSTANCE_SOLID);
    EXPECT_EQ(Object_Data(from)->ownInstances.count, 1);  // until the phase ends
    EXPECT_EQ(FindFirstLiveInstance(to), i);            // found through the pending list
    // The second step: leaves the old object's list, joins the new one's, and resets i_origobject,
    // so that no move is pending any more.
    i->RelinkAfterChange();
    EXPECT_EQ(Object_Data(from)->ownInstances.count, 0);
    EXPECT_EQ(Object_Data(to)->ownInstances.count, 1);
    EXPECT_EQ(i->i_origobject, nullptr);
    // The pending list holds a bare pointer to i, which is freed at the end of the test.
    ChangedObjectList.Clear();

    // A copy takes the position, alarms and variables; strings are shared.
    CInstance* copy = new CInstance(100002, from, true, 9, 9);
    // The cell takes its own reference in AssignValue; the test's reference is released right
    // after, so from then on the string lives through the cell.
    RValue text = valuetest::Str("shared");
    AssignValue(i->FindOrAllocVar(5), &text);
    FreeValue(&text);
    i->SetAlarm(3, 44);
    i->i_x = 12;
    // The copy was made as an obj_from. Assign also takes over the object, so the copy ends up in
    // the list of obj_to, which then holds two.
    copy->Assign(i, true);
    EXPECT_EQ(copy->i_x, 12.0f);
    EXPECT_EQ(copy->GetAlarm(3), 44);
    EXPECT_EQ(copy->i_objindex, to);
    RValue* cell = copy->FindVar(5);
    ASSERT_NE(cell, nullptr);
    // The pointers are compared, not the texts: the copy refers to the same string instead of
    // duplicating it.
    EXPECT_EQ(cell->pRefString, i->FindVar(5)->pRefString);
    EXPECT_EQ(Object_Data(to)->ownInstances.count, 2);
    FreeObject(copy, false);
    FreeObject(i, false);
}

// Instances keep a table of their member cells by id; byte code reads and
// writes numbers through it. It must always name the cell the member map
// holds, also after the map's cells are replaced, and leave other kinds and
// ids past the table to the general path.
TEST_F(ObjectCore, InstanceMembersReadAndWrittenByIdStayTheMapsCells)
{
    // The first event adds 1 to self.a and sets self.b to other.a + 10. The second copies a to c
    // and then b to a, so a cell can be made to change its kind between number and string.
    PackageBuilder b;
    b.AddCode("bump", "push.v self.$a$\npush.i 1\nadd.i.v\npop.v.v self.$a$\n"
                      "push.v other.$a$\npush.i 10\nadd.i.v\npop.v.v self.$b$\n");
    b.AddCode("move", "push.v self.$a$\npop.v.v self.$c$\npush.v self.$b$\npop.v.v self.$a$\n");
    const int obj = b.AddObject("obj_member");
    b.AddEvent(obj, EventType::Other, kOtherUser0, "bump");
    b.AddEvent(obj, EventType::Other, kOtherUser0 + 1, "move");
    ASSERT_TRUE(Load(b));
    CInstance* i = new CInstance(100001, obj, true, 0, 0);
    CInstance* j = new CInstance(100002, obj, true, 0, 0);
    const int32_t a = FindOrAddVariableSlot("a");
    const int32_t bId = FindOrAddVariableSlot("b");
    // Reads a member as a number; -1.0 stands for a member that is missing or of another kind, a
    // value the numbers here never reach.
    auto num = [](CInstance* inst, int32_t id) {
        const RValue* cell = inst->FindVarById(id);
        return cell && cell->Kind() == VALUE_REAL ? cell->val : -1.0;
    };
    // Compares the addresses of the cells, not their values. Two nulls are equal too, so the value
    // checks are needed beside it.
    auto sameAsMap = [](CInstance* inst, int32_t id) { return inst->FindVarById(id) == inst->FindVar(id); };

    i->AddReal("a", 0, 0);
    j->AddReal("a", 5, 0);
    // With i as self and j as other, a goes 0, 1, 2, 3, b becomes 5 + 10 = 15 on each pass, and j
    // is read but not changed.
    for (int n = 0; n < 3; ++n) PerformEvent(i, j, obj, EventType::Other, kOtherUser0);
    EXPECT_EQ(num(i, a), 3.0);
    EXPECT_EQ(num(i, bId), 15.0);
    EXPECT_EQ(num(j, a), 5.0);

    // A string in the cell: copied and replaced by a number the general way.
    i->AddString("a", "text", 0);
    // c takes the string from a, then a takes 15 from b. The cell of a thus goes from string to
    // number, which must release the string and leave c's reference intact.
    PerformEvent(i, j, obj, EventType::Other, kOtherUser0 + 1);
    const RValue* c = FindVarRefByName(i, "c");
    ASSERT_TRUE(c && c->Kind() == VALUE_STRING);
    EXPECT_STREQ(c->pRefString->text, "text");
    EXPECT_EQ(num(i, a), 15.0);
    i->AddReal("a", 1, 0);
    PerformEvent(i, j, obj, EventType::Other, kOtherUser0);
    EXPECT_EQ(num(i, a), 2.0);

    // A copy frees its cells and takes new ones: the table follows the map.
    PerformEvent(j, i, obj, EventType::Other, kOtherUser0);
    // The event just run gave j its own a and b (5 + 1 = 6 and 2 + 10 = 12), so the copy has cells
    // to replace. A table entry that still named an old cell would show in the comparisons.
    j->Assign(i, false);
    EXPECT_TRUE(sameAsMap(j, a));
    EXPECT_TRUE(sameAsMap(j, bId));
    PerformEvent(j, i, obj, EventType::Other, kOtherUser0);
    // The copied 2 plus 1. i keeps its 2, so the two instances do not write through a shared cell.
    EXPECT_EQ(num(j, a), 3.0);
    EXPECT_EQ(num(i, a), 2.0);
    EXPECT_TRUE(sameAsMap(j, a));

    // Ids past the table live in the map alone (once the instance's own
    // cells are taken).
    i->AddReal("d", 0, 0);
    // With a, b, c, d and e the five cells inside the instance are taken, and the next member has
    // to come from the pool.
    i->AddReal("e", 0, 0);
    // Seven places beyond the last id the table can cover.
    const int32_t far = kVariableSlotBase + int32_t(BRObjectBase::kIdCellLimit) + 7;
    RValue* cell = i->FindOrAllocVarById(far);
    SetReal(cell, 4);
    // The table has no answer for this id, and FindVarById still finds the cell by way of the map.
    EXPECT_EQ(i->KnownIdCell(far), nullptr);
    EXPECT_EQ(i->FindVarById(far), cell);
    EXPECT_EQ(i->m_idCellCount <= BRObjectBase::kIdCellLimit, true);

    FreeObject(j, false);
    FreeObject(i, false);
}

// An instance keeps its first five members inside itself and the rest in
// pool cells. Wherever a member lives, the map and the reads by id name the
// same cell; a removed member's place goes to the next new one; a copy takes
// cells of its own; and the collector's thread frees an instance whose own
// cells hold strings without touching it after it is gone.
TEST_F(ObjectCore, AnInstancesOwnMemberCellsFollowTheMap)
{
    PackageBuilder b;
    b.AddCode("bump", "push.v self.$m6$\npush.i 1\nadd.i.v\npop.v.v self.$m6$\n"
                      "push.v self.$m0$\npush.i 1\nadd.i.v\npop.v.v self.$m0$\n");
    const int obj = b.AddObject("obj_cells");
    b.AddEvent(obj, EventType::Other, kOtherUser0 + 1, "bump");
    ASSERT_TRUE(Load(b));
    CInstance* i = new CInstance(100001, obj, true, 0, 0);
    // Tells whether a cell lies within the memory of the instance itself, by comparing addresses
    // with its start and its end.
    auto inside = [](const CInstance* inst, const RValue* cell) {
        const char* p = reinterpret_cast<const char*>(cell);
        return p >= reinterpret_cast<const char*>(inst) && p < reinterpret_cast<const char*>(inst + 1);
    };
    auto num = [](CInstance* inst, int32_t id) {
        const RValue* cell = inst->FindVarById(id);
        return cell && cell->Kind() == VALUE_REAL ? cell->val : -1.0;
    };
    std::vector<int32_t> ids;
    // Seven members, two more than fit inside. Even ones are numbers equal to k, odd ones strings,
    // so both the inner cells and the pool cells hold values of either kind.
    for (int k = 0; k < 7; ++k) {
        const std::string name = "m" + std::to_string(k);
        if (k % 2) {
            i->AddString(name.c_str(), ("text" + name).c_str(), 0);
        } else {
            i->AddReal(name.c_str(), k, 0);
        }
        ids.push_back(FindOrAddVariableSlot(name.c_str()));
    }
    for (int k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(i->FindVarById(ids[k]), i->FindVar(ids[k]));
        EXPECT_EQ(inside(i, i->FindVar(ids[k])), k < 5);
    }
    // Adds 1 to m6, a pool cell, and to m0, an inner one: 6 + 1 = 7 and 0 + 1 = 1.
    PerformEvent(i, i, obj, EventType::Other, kOtherUser0 + 1);
    EXPECT_EQ(num(i, ids[0]), 1.0);
    EXPECT_EQ(num(i, ids[6]), 7.0);

    // The address is noted before the removal. It may be compared afterwards but no longer read as
    // m1.
    RValue* m1 = i->FindVar(ids[1]);
    // The target -1 stands for self, which is i in the call below.
    RValue args[2] = {valuetest::Real(-1), valuetest::Str("m1")};
    RValue result;
    SetUndefined(&result);
    F_VariableStructRemove(result, i, i, 2, args);
    FreeValue(&args[1]);
    EXPECT_EQ(i->FindVar(ids[1]), nullptr);
    EXPECT_EQ(i->FindVarById(ids[1]), nullptr);
    i->AddReal("m7", 8, 0);
    const int32_t m7 = FindOrAddVariableSlot("m7");
    // m7 is put exactly where m1 was, so the freed place inside the instance is used before
    // another pool cell. A reader that kept the old address would now see the value of m7.
    EXPECT_EQ(i->FindVar(m7), m1);
    EXPECT_EQ(i->FindVarById(m7), m1);
    EXPECT_EQ(num(i, m7), 8.0);

    CInstance* j = new CInstance(100002, obj, true, 0, 0);
    // Gives j a string of its own to lose, so the copy also has to release what it overwrites.
    j->AddString("m3", "replaced", 0);
    j->Assign(i, false);
    // Leaves out ids[1], which was removed from i; the copy must not bring it back.
    for (int32_t id : {ids[0], ids[2], ids[3], ids[4], ids[5], ids[6], m7}) {
        SCOPED_TRACE(id);
        RValue* cell = j->FindVarById(id);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell, j->FindVar(id));
        EXPECT_FALSE(inside(i, cell));
        EXPECT_EQ(cell->Kind(), i->FindVar(id)->Kind());
    }
    EXPECT_STREQ(j->FindVarById(ids[3])->pRefString->text, "textm3");
    EXPECT_EQ(j->FindVarById(ids[1]), nullptr);
    // i goes first on purpose: j's cells and the strings in them have to hold without it.
    FreeObject(i, false);

    // The path the collector's thread takes, called here from the test's own thread. Work that may
    // not be done there is put off into the context, and ProcessDeferredFrees then completes it.
    FreeObjectFromGCThread(j, false, &g_GCDeferralContext);
    ProcessDeferredFrees();
}

TEST_F(ObjectCore, ScriptsAreFoundByNameIdAndCodeIndex)
{
    PackageBuilder b;
    b.AddCode("body", "push.i 1\nconv.i.v\nret.v\n");
    b.AddCode("body2", "push.i 2\nconv.i.v\nret.v\n");
    b.AddScript("qvl_Script_move", "body");
    b.AddScript("jump", "body");
    b.AddScript("jump", "body2");
    ASSERT_TRUE(Load(b));
    // Indices follow the order of adding: 0 is move, 1 and 2 are the two scripts named jump.
    EXPECT_EQ(Script_Count(), 3);
    EXPECT_EQ(Script_Find("jump"), 2);  // the higher of two equal names
    // An id is the index plus kScriptFunctionBase. The name is accepted with or without its
    // qvl_Script_ prefix.
    EXPECT_EQ(Script_FindId("move"), kScriptFunctionBase);
    EXPECT_EQ(Script_FindId("qvl_Script_move"), kScriptFunctionBase);
    EXPECT_EQ(Script_FindId("nothing"), -1);
    // Takes an id or a plain index: 100000 and 0 mean the same script, and 1 is the first jump.
    EXPECT_STREQ(Script_GetShortName(100000), "move");
    EXPECT_STREQ(Script_GetShortName(1), "jump");
    EXPECT_STREQ(Script_GetName(9), "<undefined>");
    // With three scripts 100002 is the last valid id, and the index 3 is one past the end.
    EXPECT_TRUE(Script_Exists(100002));
    EXPECT_FALSE(Script_Exists(3));
    int32_t id = -1;
    EXPECT_TRUE(FindFunctionIndex("jump", &id));
    EXPECT_EQ(id, 100002);

    // Script_Perform consumes the caller's arguments.
    RValue args[3];
    // Strings are used because their release can be seen: a consumed argument is left undefined.
    for (RValue& a : args) a = valuetest::Str("consumed");
    ScriptArguments list{3, args};
    RValue result;
    SetUndefined(&result);
    EXPECT_TRUE(Script_Perform(100002, g_GlobalObject, g_GlobalObject, 3, &result, &list));
    EXPECT_EQ(result.Kind(), VALUE_REAL);
    // The 2 comes from body2, so the id led to the second of the two equal names.
    EXPECT_EQ(result.val, 2.0);
    for (const RValue& a : args) EXPECT_EQ(a.Kind(), VALUE_UNDEFINED);
    // An index without a script is refused with false. With a count of 0 the argument list may be
    // null.
    EXPECT_FALSE(Script_Perform(7, g_GlobalObject, g_GlobalObject, 0, &result, nullptr));
}

// Running a script whose code is empty still succeeds, and the caller hands over its arguments in
// the same way; otherwise their strings would be left for nobody to release.
TEST_F(ObjectCore, AScriptWithoutCodeStillConsumesItsArguments)
{
    PackageBuilder b;
    b.AddCode("nothing", "");
    b.AddScript("blank", "nothing");
    ASSERT_TRUE(Load(b));
    RValue args[2];
    for (RValue& a : args) a = valuetest::Str("consumed");
    ScriptArguments list{2, args};
    RValue result;
    SetUndefined(&result);
    EXPECT_TRUE(Script_Perform(100000, g_GlobalObject, g_GlobalObject, 2, &result, &list));
    for (const RValue& a : args) EXPECT_EQ(a.Kind(), VALUE_UNDEFINED);
}

TEST_F(ObjectCore, AFunctionIsOwnedByTheScriptFileWhoseByteCodeItShares)
{
    PackageBuilder b;
    b.AddCode("file_body", "push.i 1\nconv.i.v\nret.v\n");
    b.AddCode("fn_body", "exit.i\n");
    b.AddCode("orphan_body", "exit.i\n");
    b.AddCode("other_body", "exit.i\n");
    b.AddCode("hidden_body", "push.i 3\nconv.i.v\nret.v\n");
    b.AddScript("qvl_Script_file", "file_body");
    b.AddScript("qvl_Script_fn", "fn_body");
    b.AddScript("qvl_Script_other", "other_body");
    b.AddScript("qvl_Script_orphan", "orphan_body");
    bytes = b.Build();
    // fn_body and orphan_body become functions inside the byte code of
    // file_body and of hidden_body (which no script names): their entries
    // point at that code with a block offset past its start.
    const size_t code = ChunkData(bytes, "CODE");
    ASSERT_NE(code, 0u);
    // Place of a code unit's entry, read from the table of offsets that starts 4 bytes into the
    // chunk. Units are numbered in the order of AddCode: file 0, fn 1, orphan 2, other 3, hidden
    // 4.
    auto entry = [&](uint32_t unit) {
        uint32_t at;
        memcpy(&at, &bytes[code + 4 + 4 * unit], 4);
        return at;
    };
    // Makes a unit's entry point at the host's byte code. The offset at +12 counts from that field
    // itself, so it has to be worked out anew for the other entry. With h = 200, rel = -150 and e
    // = 100 the code lies at 212 - 150 = 62, and the new offset is 62 - 112 = -50.
    auto shareCodeOf = [&](uint32_t unit, uint32_t host) {
        const uint32_t e = entry(unit);
        const uint32_t h = entry(host);
        int32_t rel;
        memcpy(&rel, &bytes[h + 12], 4);
        const int32_t shared = int32_t(h + 12 + rel) - int32_t(e + 12);
        // The offset past the start is what sets a function inside shared code apart from the
        // script that owns it.
        const uint32_t blockOffset = 8;
        memcpy(&bytes[e + 4], &bytes[h + 4], 4);  // the host's length
        memcpy(&bytes[e + 12], &shared, 4);
        memcpy(&bytes[e + 16], &blockOffset, 4);
    };
    shareCodeOf(1, 0);
    shareCodeOf(2, 4);
    // LoadBytes and not Load, which would build the image afresh and lose the patches.
    ASSERT_TRUE(LoadBytes());
    // Scripts are numbered by AddScript, not by code unit: file 0, fn 1, other 2, orphan 3. Hence
    // other is Script_Data(2) although its code is unit 3.
    EXPECT_EQ(Script_FindOwner("qvl_Script_fn"), Script_Data(0));
    EXPECT_EQ(Script_FindOwner("qvl_Script_file"), Script_Data(0));
    EXPECT_EQ(Script_FindOwner("qvl_Script_other"), Script_Data(2));
    // The code it shares belongs to hidden_body, which no script names, so there is no owner; the
    // function does not count as its own.
    EXPECT_EQ(Script_FindOwner("qvl_Script_orphan"), nullptr);
    EXPECT_EQ(Script_FindOwner("nothing"), nullptr);
    EXPECT_EQ(Script_FindOwner(nullptr), nullptr);
}

TEST_F(ObjectCore, ScriptsAreFoundByTheirNativeEntry)
{
    PackageBuilder b;
    b.AddCode("body", "exit.i\n");
    for (const char* name : {"a", "b", "c"}) b.AddScript(name, "body");
    ASSERT_TRUE(Load(b));
    // The addresses of these two serve as distinct entry values. They are compared and not called.
    static int s_entry;
    static int s_other;
    EXPECT_EQ(Script_FindByFunction(&s_entry), nullptr);
    Script_Data(1)->nativeEntry = &s_entry;
    Script_Data(2)->nativeEntry = &s_entry;
    EXPECT_EQ(Script_FindByFunction(&s_entry), Script_Data(1));  // the first of two
    EXPECT_EQ(Script_FindByFunction(&s_other), nullptr);
    EXPECT_EQ(Script_FindByFunction(nullptr), nullptr);  // scripts without an entry are not found by null
}

// Version 400 carries a compressed source text, 800 a code index, and other input is refused. A
// refused load must leave neither a source nor an index behind.
TEST(ScriptStream, LoadsTheSourceBlockOrTheCodeIndexByVersion)
{
    CStream plain;
    plain.WriteString("show_message(1)");
    CStream compressed;
    ASSERT_TRUE(ZCompressStream(&compressed, &plain));
    // Builds an input: version, then the words, then an optional block of raw bytes. The position
    // goes back to 0 because the loader reads from where the stream stands. The caller owns the
    // result.
    auto stream = [](int32_t version, const CStream* tail, const std::vector<int32_t>& words) {
        auto* s = new CStream();
        s->WriteInteger(version);
        for (int32_t w : words) s->WriteInteger(w);
        if (tail) s->Write(tail->GetBuffer(), tail->GetSize());
        s->SetPosition(0);
        return s;
    };
    const struct {
        const char* label;
        CStream* input;
        bool loaded;
        uint32_t codeIndex;
        bool hasSource;
    } cases[] = {
        {"source block", stream(400, &compressed, {}), true, 0, true},
        {"code index", stream(800, nullptr, {42}), true, 42, false},
        {"constructor code index", stream(800, nullptr, {int32_t(0x80000007u)}), true, 0x80000007u, false},
        {"other version", stream(500, nullptr, {42}), false, 0, false},
        {"code index missing", stream(800, nullptr, {}), false, 0, false},
        {"broken block", stream(400, nullptr, {4, 0x12345678}), false, 0, false},
        {"block past the end", stream(400, nullptr, {1000}), false, 0, false},
        {"empty", new CStream(), false, 0, false},
    };
    // One script serves all cases in turn, so their order matters: the unknown version follows a
    // loaded index of 0x80000007 and must bring it back to 0. The name is not in the stream and
    // has to survive each load.
    CScript script;
    script.name = "scr";
    for (const auto& c : cases) {
        // Each load starts from the state the previous one left.
        EXPECT_EQ(script.LoadFromStream(c.input), c.loaded) << c.label;
        EXPECT_EQ(script.codeIndex, c.codeIndex) << c.label;
        // Asserted, since the text is read through this pointer next.
        ASSERT_EQ(script.source != nullptr, c.hasSource) << c.label;
        if (c.hasSource) {
            // The string is handed over to the caller and goes back through MemoryManager, not
            // delete.
            char* text = script.source->ReadString();
            EXPECT_STREQ(text, "show_message(1)");
            MemoryManager::Free(text);
        }
        EXPECT_STREQ(script.name, "scr") << c.label;
        delete c.input;
    }
    EXPECT_FALSE(script.LoadFromStream(nullptr));
}

TEST_F(ObjectCore, TypeNamesOfTargets)
{
    PackageBuilder b;
    const int a = b.AddObject("obj_a");
    ASSERT_TRUE(Load(b));
    CInstance* i = new CInstance(100001, a, true, 0, 0);
    // Entered in the table so that the target 100001 can be found by its id.
    InstanceHash_Add(i);
    BRObjectBase* s = valuetest::NewStruct();
    // A target that is an instance id or an object index gives the object's name, and -1 gives the
    // class name of self. The prefix is dropped only when it matches in full, so the variant with
    // a hyphen stays as it is, and numbered ___struct___ names shrink to struct.
    const struct {
        const char* className;
        int32_t target;
        const char* expected;
    } cases[] = {{nullptr, 100001, "obj_a"},       {nullptr, a, "obj_a"},
                 {"qvl_Script_Point", -1, "Point"}, {"qvl_Script-Point", -1, "qvl_Script-Point"},
                 {"___struct___12", -1, "struct"},  {nullptr, -4, "<unknown_object>"}};
    for (const auto& c : cases) {
        s->m_className = c.className;
        bool notFound = false;
        EXPECT_STREQ(Variable_GetTypeName(s, s, c.target, &notFound), c.expected) << c.target;
        // The flag has to agree with the text: it is set for the unknown target and stays false
        // for the others.
        EXPECT_EQ(notFound, std::string(c.expected) == "<unknown_object>");
    }
    // Out of the table before it is freed, so that the table does not keep a pointer to a dead
    // instance.
    InstanceHash_Remove(i);
    FreeObject(i, false);
}

// The table has one mark for each id from 100000 to 109999. Ids outside it can be asked about and
// marked without harm and never count as marked.
TEST(GlobalMarks, CoverTenThousandIdsFromTheSlotBase)
{
    Variable_InitGlobalMarks();
    EXPECT_FALSE(Variable_IsMarkedGlobal(100005));
    Variable_MarkGlobal(100005, true);
    Variable_MarkGlobal(110000, true);  // past the table: ignored
    EXPECT_TRUE(Variable_IsMarkedGlobal(100005));
    // The ids directly before and after the range, a negative one, and the largest, for which a
    // careless subtraction or comparison would reach outside the table.
    for (int32_t id : {99999, 110000, -5, 0x7FFFFFFF}) EXPECT_FALSE(Variable_IsMarkedGlobal(id)) << id;
    int32_t length = 0;
    EXPECT_NE(Variable_GlobalMarks(&length), nullptr);
    EXPECT_EQ(length, 10000);
    const uint8_t loaded[3] = {0, 0, 1};
    // Entry k belongs to id 100000 + k, so the third byte marks 100002. Loading replaces the
    // earlier marks: 100005 lies past the three bytes and is unmarked afterwards.
    Variable_SetGlobalMarks(loaded, 3);
    EXPECT_TRUE(Variable_IsMarkedGlobal(100002));
    EXPECT_FALSE(Variable_IsMarkedGlobal(100005));
    Variable_FreeGlobalMarks();
    // Asking after the table is freed answers false.
    EXPECT_FALSE(Variable_IsMarkedGlobal(100002));
}

TEST_F(ObjectCore, EventNames)
{
    // The texts are compared exactly, including the leading space and the appended subtype of the
    // Step name. Key numbers become key names (65 is A, 113 is F2, 32 is Space), and Other splits
    // into user events and async events by subtype. Unknown subtypes and types get a placeholder
    // and not null.
    const struct {
        EventType type;
        int subtype;
        const char* name;
    } cases[] = {{EventType::Create, 0, "Create Event"},
                 {EventType::Alarm, 3, "Alarm Event for alarm 3"},
                 {EventType::Step, kStepBegin, " Step Event1"},
                 {EventType::Keyboard, 65, "Keyboard Event for A-key Key"},
                 {EventType::Keyboard, 113, "Keyboard Event for F2 Key"},
                 {EventType::Mouse, kMouseLeave, "Mouse Event for Mouse Leave"},
                 {EventType::Mouse, 20, "Mouse Event for <unknown>"},
                 {EventType::Other, kOtherUser0 + 2, "Other Event: User Defined 2"},
                 {EventType::Other, kAsyncHttp, "Async Event: HTTP"},
                 {EventType::KeyPressed, 32, "Key Press Event for <Space> Key"},
                 {EventType::PreCreate, 0, "PreCreate Event"},
                 {EventType::Trigger, 0, "<Unknown Event>"}};
    for (const auto& c : cases) EXPECT_STREQ(GetEventName(EventTypeNumber(c.type), c.subtype), c.name);
}

} // namespace
