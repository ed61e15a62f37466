// Instance and room commands, activation and the geometry tests through the
// game group of built-ins, in process on packages made with the toolkit:
// creation, copy, change and destruction with their events, room order
// requests, the game-end code, the activation sets and the room's lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Package.h"
#include "Run/Run_Timing.h"
#include "support/GameText.h"
#include "support/LeakCheck.h"
#include "support/ScratchArea.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Activation.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Room/Room_Command.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Support/Linux/Timing.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Real;
using runtest::Str;
using toolkit::PackageBuilder;
using Log = std::vector<std::string>;

Log s_log;
std::vector<double> s_values;
// cmd_value(v): notes a number a script computed.
void CmdValue(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { s_values.push_back(BRGetReal(args, argc, 0)); }
// cmd_log(tag): notes the tag with the event that ran it and self's id.
void CmdLog(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t id = self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self)->i_id : 0;
    s_log.push_back(std::string(BRGetString(args, argc, 0)) + " " + std::to_string(id));
}

// Sprite 0: a 16 x 16 box with its origin at the top left.
SpriteGeometry s_box{0, 0, 15, 15, 0, 0, 1, false, false, 0};
const SpriteGeometry* Geometry(int32_t index) { return index == 0 ? &s_box : nullptr; }

std::string LogCode(const std::string& tag) { return Do(Call("cmd_log", {Str(tag)})); }

class InstanceCommand : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        if (pkgtest::RegisterTestBuiltins({{"cmd_log", CmdLog, 1}, {"cmd_value", CmdValue, 1}})) {
            RegisterGameFunctions();
            RegisterLayerFunctions();
        }
        runtest::ResetGameRuntime();
        g_SpriteGeometryHooks.geometry = Geometry;
        s_log.clear();
        s_values.clear();
    }

    void TearDown() override
    {
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
        Room_FreeAll();
        ChangedObjectList.Clear();
        ActivationChangeList.Clear();
        DepthChangedList.Clear();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    // An object whose events log their names.
    int Object(const std::string& name, int parent = -1, int sprite = -1)
    {
        PackageBuilder::ObjectDef d;
        d.name = name;
        d.parent = parent;
        d.sprite = sprite;
        const int o = b.AddObject(d);
        const std::pair<EventType, const char*> events[] = {{EventType::PreCreate, "precreate"},
                                                           {EventType::Create, "create"},
                                                           {EventType::Destroy, "destroy"},
                                                           {EventType::CleanUp, "cleanup"}};
        for (const auto& [type, tag] : events) {
            const std::string code = name + "_" + tag;
            b.AddCode(code, LogCode(std::string(tag) + " " + name));
            b.AddEvent(o, type, 0, code);
        }
        return o;
    }

    void Start(int room = 0)
    {
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(room, true);
        s_log.clear();
        s_values.clear();
    }

    // Runs a code unit of the package with inst as self; the error text, or
    // the empty text when it ran through.
    std::string Run(const std::string& name, BRObjectBase* self)
    {
        CCode unit(static_cast<uint32_t>(codes.at(name)), 0);
        RValue result;
        SetUndefined(&result);
        std::string error;
        try {
            Code_Execute(self, self, &unit, &result, false);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        FreeValue(&result);
        return error;
    }
    void Code(const std::string& name, const std::string& text) { codes[name] = b.AddCode(name, text); }

    std::vector<CInstance*> Active() const
    {
        std::vector<CInstance*> out;
        for (CInstance* i = g_RunRoom->activeHead; i; i = i->i_next) out.push_back(i);
        return out;
    }
    std::vector<CInstance*> Deactivated() const
    {
        std::vector<CInstance*> out;
        for (CInstance* i = g_RunRoom->deactivatedHead; i; i = i->i_next) out.push_back(i);
        return out;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    std::map<std::string, int> codes;
};

// cmd_value(fn(args...))
std::string Note(const std::string& fn, const std::vector<std::string>& args) { return Do(Call("cmd_value", {Call(fn, args)})); }

TEST_F(InstanceCommand, CreationRunsItsEventsAndRefusesWhatDoesNotExist)
{
    const int o = Object("obj");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    Code("by_depth", Note("instance_create_depth", {Int(5), Int(6), Int(-3), Int(o)}));
    Code("missing", Do(Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(99)})));
    Code("layer_name", Do(Call("instance_create_layer", {Int(0), Int(0), Str("Walls"), Int(o)})));
    Code("layer_id", Note("instance_create_layer", {Int(0), Int(0), Int(12), Int(o)}));
    Start();
    CInstance* self = g_RunRoom->activeHead;
    EXPECT_EQ(Run("by_depth", self), "");
    const std::string id = std::to_string(g_LastInstanceId);
    EXPECT_EQ(s_log, (Log{"precreate obj " + id, "create obj " + id}));
    EXPECT_EQ(s_values, (std::vector<double>{double(g_LastInstanceId)}));
    CInstance* made = InstanceHash_Find(g_LastInstanceId);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->i_depth, -3);
    EXPECT_EQ(made->i_x, 5);
    EXPECT_TRUE(made->i_flags & INSTANCE_CREATED);
    EXPECT_EQ(g_RunRoom->activeHead, made) << "the deepest first";
    EXPECT_EQ(Run("missing", self), "Creating instance for non-existing object: 99");
    // No layer exists: the name form raises, the id form only answers -4.
    // The pushed name stays on the value stack when the built-in raises.
    EXPECT_EQ(runtest::IgnoredByLeakCheck([&] { return Run("layer_name", self); }),
              "instance_create_layer :: specified layer \"Walls\" does not exist");
    s_values.clear();
    EXPECT_EQ(Run("layer_id", self), "");
    EXPECT_EQ(s_values, (std::vector<double>{-4}));
}

// A variables struct given at creation is held by the instance: marked, and
// kept alive by it through full collections.
TEST_F(InstanceCommand, CreationKeepsItsVariablesStructAlive)
{
    const int o = Object("obj");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    Start();
    BRObjectBase* vars = valuetest::NewStruct();
    CInstance* made = InstanceCreateDepth(o, 0, false, 1, 2, vars);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->i_flags & INSTANCE_CREATION_VARIABLES, INSTANCE_CREATION_VARIABLES);
    EXPECT_EQ(made->i_sequence, vars);
    CInstance* plain = InstanceCreateDepth(o, 0, false, 1, 2);
    EXPECT_EQ(plain->i_flags & INSTANCE_CREATION_VARIABLES, 0u);
    GCCollectFull();
    GCCollectFull();
    EXPECT_TRUE(Alive(vars));
}

// Removal from the room's lists: whichever list holds the instance loses
// it, and so does the id table, so no lookup reaches a released instance.
TEST_F(InstanceCommand, RemovingFromTheListsLeavesNoTableHoldingTheInstance)
{
    const int o = Object("obj");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int i = 0; i < 3; ++i) b.AddRoomInstance(r, o, i, 0);
    Start();
    std::vector<CInstance*> start = Active();
    ASSERT_EQ(start.size(), 3u);
    start[2]->SetDeactivated(true);
    g_RunRoom->UpdateActiveLists();
    ASSERT_EQ(Deactivated().size(), 1u);
    const int32_t activeId = start[0]->i_id, offId = start[2]->i_id;
    g_RunRoom->RemoveFromLists(start[0]);
    g_RunRoom->RemoveFromLists(start[2]);
    EXPECT_EQ(Active(), (std::vector<CInstance*>{start[1]}));
    EXPECT_EQ(g_RunRoom->instanceCount, 1);
    EXPECT_TRUE(Deactivated().empty());
    EXPECT_EQ(g_RunRoom->deactivatedCount, 0);
    EXPECT_EQ(InstanceHash_Find(activeId), nullptr);
    EXPECT_EQ(InstanceHash_Find(offId), nullptr);
    EXPECT_EQ(Object_Data(o)->ownInstances.count, 1);
    g_RunRoom->RemoveFromLists(nullptr);
    EXPECT_EQ(g_RunRoom->instanceCount, 1);
}

TEST_F(InstanceCommand, TheActiveListDumpNamesEachInstanceAndStopsAtAThousand)
{
    const int o = Object("obj");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    Start();
    for (int i = 0; i < 1000; ++i) InstanceCreateDepth(o, 2.5f, false, 0, 0);
    LogCapture log;
    g_RunRoom->DumpActiveList();
    const std::string text = log.Text();
    ASSERT_EQ(text.rfind("Dump active list\n", 0), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1001);
    const std::string first = text.substr(17, text.find('\n', 17) - 17);
    EXPECT_EQ(first.rfind("0x", 0), 0u);
    EXPECT_NE(first.find("\t0.000000\tobj"), std::string::npos) << first;
}

TEST_F(InstanceCommand, DestroyRunsItsEventsOnceAndWithoutPerfOnlyCleanUp)
{
    const int o = Object("obj");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, o, 0, 0);
    b.AddRoomInstance(r, o, 10, 0);
    Code("self", Do(Call("instance_destroy", {})));
    Code("all_quiet", Do(Call("instance_destroy", {Int(o), "push.b false\nconv.b.v\n"})));
    Start();
    CInstance* first = g_RunRoom->activeHead;
    CInstance* second = first->i_next;
    const std::string a = std::to_string(first->i_id), c = std::to_string(second->i_id);
    EXPECT_EQ(Run("self", first), "");
    EXPECT_EQ(Run("self", first), "");
    InstanceDestroy(first);
    EXPECT_EQ(s_log, (Log{"destroy obj " + a, "cleanup obj " + a}));
    EXPECT_TRUE(first->i_flags & INSTANCE_DESTROYED);
    s_log.clear();
    EXPECT_EQ(Run("all_quiet", first), "");
    EXPECT_EQ(s_log, (Log{"cleanup obj " + c}));
    EXPECT_TRUE(second->i_flags & INSTANCE_DESTROYED);
    // Not an instance: the global object.
    std::string error;
    try {
        InstanceDestroy(g_GlobalObject);
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    EXPECT_EQ(error, "not an instance");
}

TEST_F(InstanceCommand, ChangeRunsTheOldAndNewEventsAndLeavesNoDanglingEntries)
{
    const int from = Object("from");
    const int to = Object("to");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, from, 0, 0);
    Code("same", Do(Call("instance_change", {Int(from), "push.b true\nconv.b.v\n"})));
    Code("change", Do(Call("instance_change", {Int(to), "push.b true\nconv.b.v\n"})));
    Code("missing", Do(Call("instance_change", {Int(77), "push.b true\nconv.b.v\n"})));
    Start();
    CInstance* inst = g_RunRoom->activeHead;
    const std::string id = std::to_string(inst->i_id);
    EXPECT_EQ(Run("same", inst), "");
    EXPECT_TRUE(s_log.empty());
    EXPECT_EQ(Run("missing", inst), "Asking to change into non-existing object: 77");
    EXPECT_EQ(Run("change", inst), "");
    EXPECT_EQ(s_log, (Log{"destroy from " + id, "cleanup from " + id, "precreate to " + id, "create to " + id}));
    // Destroyed in the phase of its change, it must leave the old object's
    // lists before the room frees it: the relink will not run.
    InstanceDestroy(inst);
    ProcessDeferred();
    g_RunRoom->RemoveDestroyedInstances();
    EXPECT_EQ(Object_Data(from)->ownInstances.count, 0);
    EXPECT_EQ(Object_Data(from)->allInstances.count, 0);
    EXPECT_EQ(Object_Data(to)->ownInstances.count, 0);
    EXPECT_EQ(g_RunRoom->activeHead, nullptr);
}

// When the phase ends, an instance whose object changed goes after the
// others of its depth in the active list; one on the deactivated list stays
// off the active list.
TEST_F(InstanceCommand, ChangedInstancesMoveBehindTheirDepthWhenThePhaseEnds)
{
    const int from = Object("from");
    const int to = Object("to");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 4; ++k) b.AddRoomInstance(r, from, 10.0 * k, 0);
    Code("change", Do(Call("instance_change", {Int(to), "push.b false\nconv.b.v\n"})));
    Start();
    const std::vector<CInstance*> before = Active();
    ASSERT_EQ(before.size(), 4u);
    ChangeActivation(before[3], true);
    ProcessDeferred();
    EXPECT_EQ(Run("change", before[0]), "");
    EXPECT_EQ(Run("change", before[3]), "");
    ProcessDeferred();
    EXPECT_EQ(Active(), (std::vector<CInstance*>{before[1], before[2], before[0]}));
    EXPECT_EQ(Deactivated(), (std::vector<CInstance*>{before[3]}));
    // The deactivated one joins its new object's lists when it is reactivated.
    EXPECT_EQ(Object_Data(to)->ownInstances.count, 1);
}

// An error raised by room creation code names the running room.
TEST_F(InstanceCommand, RoomCreationCodeErrorsNameTheRunningRoom)
{
    b.AddRoom({"rm_first", "", false, 640, 480, 30});
    Start();
    const int32_t savedType = CurrentEventType;
    CurrentEventType = kRoomCodeEventType;
    std::string text;
    try {
        RaiseError("bad %d", 7);
    } catch (const BRQVLException& e) {
        text = e.longMessage;
    }
    CurrentEventType = savedType;
    EXPECT_EQ(text, "FATAL ERROR in Room Creation Code for room rm_first\n\n\nbad 7\n");
}

TEST_F(InstanceCommand, CopyTakesSelfsVariablesAndPositionUnderANewId)
{
    const int o = Object("obj");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 30, 40);
    Code("set", "push.i 42\nconv.i.v\npop.v.v self.$hp$\n");
    Code("copy_quiet", Note("instance_copy", {"push.b false\nconv.b.v\n"}));
    Code("copy_perf", Note("instance_copy", {"push.b true\nconv.b.v\n"}));
    Code("read", "push.v self.$hp$\n" + Do(Call("cmd_value", {"push.v self.$hp$\n"})));
    Start();
    CInstance* self = g_RunRoom->activeHead;
    EXPECT_EQ(Run("set", self), "");
    EXPECT_EQ(Run("copy_quiet", self), "");
    ASSERT_EQ(s_values.size(), 1u);
    CInstance* copy = InstanceHash_Find(static_cast<int32_t>(s_values[0]));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, self);
    EXPECT_EQ(copy->i_id, g_LastInstanceId);
    EXPECT_EQ(copy->i_x, 30);
    EXPECT_EQ(copy->i_y, 40);
    EXPECT_TRUE(s_log.empty()) << "no events without perf";
    s_values.clear();
    EXPECT_EQ(Run("read", copy), "");
    EXPECT_EQ(s_values, (std::vector<double>{42}));
    EXPECT_EQ(Active().size(), 2u);
    EXPECT_EQ(Run("copy_perf", self), "");
    const std::string id = std::to_string(g_LastInstanceId);
    EXPECT_EQ(s_log, (Log{"precreate obj " + id, "create obj " + id}));
}

// A copy made while self's change of object waits for the phase's end is an
// instance of the object self is now, counted as one for good.
TEST_F(InstanceCommand, ACopyOfAnInstanceWithAPendingChangeJoinsTheRoomAsSelfIsNow)
{
    const int from = Object("from");
    const int to = Object("to");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), from, 0, 0);
    const std::string quietly = "push.b false\nconv.b.v\n";
    Code("change_copy", Do(Call("instance_change", {Int(to), quietly})) + Note("instance_copy", {quietly}));
    Code("count", Note("instance_number", {Int(to)}));
    Start();
    g_LastInstanceId = static_cast<int32_t>(b.LastInstanceId());
    CInstance* self = g_RunRoom->activeHead;
    EXPECT_EQ(Run("change_copy", self), "");
    ASSERT_EQ(s_values.size(), 1u);
    CInstance* copy = InstanceHash_Find(static_cast<int32_t>(s_values[0]));
    ASSERT_NE(copy, nullptr);
    s_values.clear();
    EXPECT_EQ(Run("count", self), "");
    ProcessDeferred();
    EXPECT_EQ(Run("count", self), "");
    EXPECT_EQ(s_values, (std::vector<double>{2, 2}));
    EXPECT_EQ(Object_Data(to)->ownInstances.count, 2);
    // Deactivated and back, the copy is still one of its object's.
    ChangeActivation(copy, true);
    ProcessDeferred();
    ChangeActivation(copy, false);
    ProcessDeferred();
    s_values.clear();
    EXPECT_EQ(Run("count", self), "");
    EXPECT_EQ(s_values, (std::vector<double>{2}));
}

// The clean-ups a room's end runs (a room left, the game ended under a
// persistent instance) reach the instances the room held then: one that its
// clean-up makes, here another of its own object, is not cleaned up by that
// walk in turn, which would otherwise go on for as long as each makes one.
TEST_F(InstanceCommand, TheCleanUpsOfARoomsEndLeaveOutWhatTheyMake)
{
    const struct {
        const char* name;
        bool persistent, gameEnd;
    } rows[] = {
        {"room left", false, false},
        {"game ended", false, true},
        {"persistent at game end", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        b = PackageBuilder();
        codes.clear();
        PackageBuilder::ObjectDef d;
        d.name = "obj_spawner";
        d.persistent = row.persistent;
        const int o = b.AddObject(d);
        // Bounded, so that the fault shows as a count instead of a hang.
        Code("spawn", LogCode("cleanup") + Call("instance_number", {Int(o)}) + "push.i.e 20\nset.i.v lt\nbf skip\n" +
                          Do(Call("instance_create_depth", {Int(0), Int(0), Int(0), Int(o)})) + "skip:\n");
        b.AddEvent(o, EventType::CleanUp, 0, "spawn");
        b.AddRoomInstance(b.AddRoom({"rm_a", "", false, 640, 480, 30}), o, 0, 0);
        b.AddRoom({"rm_b", "", false, 640, 480, 30});
        Start();
        if (row.gameEnd) {
            g_NewRoomRequest = kRoomRequestGameEnd;
            g_GameRoomHooks.endGame();
        } else {
            g_NewRoomRequest = 1;
            SwitchRoom(1);
        }
        EXPECT_EQ(s_log.size(), 1u);
        Room_FreeAll();
        g_NewRoomRequest = kRoomRequestNone;
        RunnerFreeGameData();
    }
}

// A change of object ends the old object with its destroy and clean-up
// events; a destroy of self asked for in them (with events or without) ends
// the instance there: each event runs once, and no new object is taken on.
TEST_F(InstanceCommand, AChangeWhoseEndingEventsDestroySelfRunsEachOnceAndChangesNothing)
{
    const std::string destroy = Do(Call("instance_destroy", {})), quietly = Do(Call("instance_destroy", {Int(-1), Int(0)}));
    const struct {
        const char* name;
        std::string onDestroy, onCleanUp;
    } rows[] = {
        {"in its destroy event", destroy, ""},
        {"in its clean-up event", "", destroy},
        {"without events, in its destroy event", quietly, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        b = PackageBuilder();
        codes.clear();
        const int from = b.AddObject("from");
        const int to = Object("to");
        b.AddCode("from_destroy", LogCode("destroy") + row.onDestroy);
        b.AddCode("from_cleanup", LogCode("cleanup") + row.onCleanUp);
        b.AddEvent(from, EventType::Destroy, 0, "from_destroy");
        b.AddEvent(from, EventType::CleanUp, 0, "from_cleanup");
        b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), from, 0, 0);
        Code("change", Do(Call("instance_change", {Int(to), "push.b true\nconv.b.v\n"})));
        Start();
        CInstance* self = g_RunRoom->activeHead;
        const std::string id = std::to_string(self->i_id);
        EXPECT_EQ(Run("change", self), "");
        EXPECT_EQ(s_log, (Log{"destroy " + id, "cleanup " + id}));
        EXPECT_TRUE(self->i_flags & INSTANCE_DESTROYED);
        EXPECT_EQ(self->i_objindex, from);
        ProcessDeferred();
        g_RunRoom->RemoveDestroyedInstances();
        EXPECT_EQ(g_RunRoom->activeHead, nullptr);
        Room_FreeAll();
        RunnerFreeGameData();
    }
}

TEST_F(InstanceCommand, RoomOrderRequestsStopAtBothEnds)
{
    const int o = Object("obj");
    b.header.roomOrder = {2, 0, 1};
    for (const char* n : {"rm_b", "rm_c", "rm_a"}) b.AddRoomInstance(b.AddRoom({n, "", false, 640, 480, 30}), o, 0, 0);
    Code("prev", Do(Call("room_goto_previous", {})));
    Code("next", Do(Call("room_goto_next", {})));
    Code("restart", Do(Call("room_restart", {})));
    Code("neighbours", Note("room_previous", {Int(2)}) + Note("room_previous", {Int(0)}) + Note("room_next", {Int(0)}) +
                           Note("room_next", {Int(1)}) + Note("room_next", {Int(9)}));
    Start(2);
    CInstance* self = g_RunRoom->activeHead;
    EXPECT_EQ(Run("neighbours", self), "");
    EXPECT_EQ(s_values, (std::vector<double>{-1, 2, 1, -1, -1}));
    EXPECT_EQ(Run("prev", self), "Moving to previous room before the first room.");
    g_NewRoomRequest = kRoomRequestNone;
    EXPECT_EQ(Run("next", self), "");
    EXPECT_EQ(g_NewRoomRequest, 0);
    EXPECT_EQ(Run("restart", self), "");
    EXPECT_EQ(g_NewRoomRequest, 2);
    SwitchRoom(1);
    self = g_RunRoom->activeHead;
    EXPECT_EQ(Run("next", self), "Moving to next room after the last room.");
    g_NewRoomRequest = kRoomRequestNone;
    EXPECT_EQ(Run("prev", self), "");
    EXPECT_EQ(g_NewRoomRequest, 0);
}

TEST_F(InstanceCommand, GameEndRunsTheGameEndCodeAtOnceAndOnlyOnce)
{
    const int o = Object("obj");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    // The game-end code itself calls game_end: that call does nothing.
    b.AddCode("at_end", LogCode("end code") + Do(Call("game_end", {})) + LogCode("end code done"));
    b.AddGameEnd("at_end");
    Code("end", Do(Call("game_end", {Int(3)})) + LogCode("after game_end"));
    Start();
    CInstance* self = g_RunRoom->activeHead;
    // While a debugger restart is pending, game_end does nothing at all.
    g_DebuggerRestartPending = true;
    EXPECT_EQ(Run("end", self), "");
    g_DebuggerRestartPending = false;
    EXPECT_EQ(s_log, (Log{"after game_end " + std::to_string(self->i_id)}));
    EXPECT_NE(g_NewRoomRequest, kRoomRequestGameEnd);
    s_log.clear();
    EXPECT_EQ(Run("end", self), "");
    EXPECT_EQ(s_log, (Log{"end code 0", "end code done 0", "after game_end " + std::to_string(self->i_id)}));
    EXPECT_EQ(g_NewRoomRequest, kRoomRequestGameEnd);
    EXPECT_FALSE(GameEndInProgress());
    s_log.clear();
    EXPECT_EQ(Run("end", self), "");
    EXPECT_EQ(s_log, (Log{"after game_end " + std::to_string(self->i_id)}));
}

TEST_F(InstanceCommand, GeometryTests)
{
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), Object("obj"), 0, 0);
    const struct {
        const char* fn;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1},
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},  // corners are not reordered
        {"point_in_rectangle", {10, 0, 0, 0, 10, 10}, 1},
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},   // the first vertex
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},   // mid-point of the far edge
        {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},   // an edge at the first vertex
        {"point_in_triangle", {1, 1, 0, 0, 5, 5, 10, 10}, 0},   // degenerate
        {"point_in_circle", {3, 4, 0, 0, 5}, 1},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, 2},   // a shared edge
        {"rectangle_in_rectangle", {0, 4, 30, 6, 10, 0, 12, 20}, 2},    // bars crossing
        {"rectangle_in_rectangle", {0, 0, 10, 10, 11, 0, 20, 10}, 0},
        {"rectangle_in_rectangle", {10, 10, 0, 0, 20, 20, -5, -5}, 1},  // normalised
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle_in_triangle", {-1, -1, 2, 2, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle_in_triangle", {4, 4, 20, 20, 0, 0, 10, 0, 0, 10}, 2},  // over the far edge, no corner in
        {"rectangle_in_triangle", {6, 6, 20, 20, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle_in_triangle", {10, 0, 20, 5, 0, 0, 10, 0, 0, 10}, 0},  // touching counts as apart
        {"rectangle_in_circle", {0, 0, 10, 10, 5, 5, 100}, 1},
        {"rectangle_in_circle", {0, 0, 10, 10, 20, 5, 10}, 2},
        {"rectangle_in_circle", {0, 0, 10, 10, 30, 5, 10}, 0},
        {"transition_exists", {0}, -1},
        {"scheduler_resolution_get", {}, -1},
    };
    std::string text;
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (double a : c.args) args.push_back(Real(runtest::Num(a)));
        text += Note(c.fn, args);
    }
    Code("all", text);
    Start();
    EXPECT_EQ(Run("all", g_RunRoom->activeHead), "");
    ASSERT_EQ(s_values.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(s_values[k], cases[k].expected) << "case " << k << ": " << cases[k].fn;
    }
}

std::string Bool(bool v) { return std::string("push.b ") + (v ? "true" : "false") + "\nconv.b.v\n"; }

TEST_F(InstanceCommand, DeactivatedInstancesLeaveTheActiveListWhenThePhaseEnds)
{
    const int o = Object("obj");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(r, o, 10 * k, 0);
    Code("all_but_me", Do(Call("instance_deactivate_all", {Bool(true)})));
    Code("activate_all", Do(Call("instance_activate_all", {})));
    Start();
    const std::vector<CInstance*> start = Active();
    CInstance* self = start[0];
    EXPECT_EQ(Run("all_but_me", self), "");
    // The flags change at once, the lists when the phase ends.
    EXPECT_EQ(Active(), start);
    EXPECT_TRUE(self->Live());
    EXPECT_TRUE(start[1]->i_flags & INSTANCE_DEACTIVATED);
    int32_t n = 0;
    CInstance* const* set = GetActiveInstances(nullptr, &n);
    EXPECT_EQ(std::vector<CInstance*>(set, set + n), (std::vector<CInstance*>{self}));
    set = GetDeactivatedInstances(nullptr, &n);
    EXPECT_EQ(std::vector<CInstance*>(set, set + n), (std::vector<CInstance*>{start[1], start[2]}));
    ProcessDeferred();
    EXPECT_EQ(Active(), (std::vector<CInstance*>{self}));
    EXPECT_EQ(Deactivated(), (std::vector<CInstance*>{start[1], start[2]}));
    EXPECT_EQ(Object_Data(o)->ownInstances.count, 1);
    EXPECT_EQ(InstanceHash_Find(start[2]->i_id), start[2]) << "still found by id";
    EXPECT_EQ(Run("activate_all", self), "");
    ProcessDeferred();
    // Back at their depth, behind the instances of equal depth.
    EXPECT_EQ(Active(), start);
    EXPECT_TRUE(Deactivated().empty());
    EXPECT_EQ(Object_Data(o)->ownInstances.count, 3);
    // An instance created after the sets were last built is still reached.
    GetActiveInstances(nullptr, &n);
    CInstance* late = InstanceCreateDepth(o, 0, false, 0, 0);
    EXPECT_EQ(Run("all_but_me", self), "");
    EXPECT_TRUE(late->i_flags & INSTANCE_DEACTIVATED);
}

// A pass learns whether it may run an instance from one field beside its
// creation pass: every way the destroyed and deactivated flags change must
// move that field with them.
TEST_F(InstanceCommand, EventPassesRunTheInstancesThatAreLiveAsTheFlagsChange)
{
    const int o = Object("obj");
    b.AddCode("obj_step", LogCode("step"));
    b.AddEvent(o, EventType::Step, 0, "obj_step");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 4; ++k) b.AddRoomInstance(r, o, 10 * k, 0);
    Start();
    const std::vector<CInstance*> in = Active();
    const auto stepped = [] {
        s_log.clear();
        DoStep(kStepNormal);
        Log ran;
        for (const std::string& line : s_log) {
            if (line.rfind("step ", 0) == 0) ran.push_back(line.substr(5));
        }
        return ran;
    };
    const auto ids = [&](std::initializer_list<int> ks) {
        Log out;
        for (int k : ks) out.push_back(std::to_string(in[k]->i_id));
        return out;
    };
    EXPECT_EQ(stepped(), ids({0, 1, 2, 3}));
    in[1]->SetDeactivated(true);
    InstanceDestroy(in[2]);
    EXPECT_EQ(stepped(), ids({0, 3}));
    // A copy takes the other's flags (and id): deactivated, then live again.
    in[3]->Assign(in[1], true);
    EXPECT_EQ(stepped(), ids({0}));
    in[1]->SetDeactivated(false);
    in[3]->Assign(in[0], true);
    EXPECT_EQ(stepped(), ids({0, 1, 0}));
    for (CInstance* i : in) EXPECT_EQ(i->PassGateOpen(g_EventPassCounter), i->Live()) << i->i_id;
}

TEST_F(InstanceCommand, RegionsDeactivateByBoxAndActivateSpriteLessInstancesByPosition)
{
    const int boxed = Object("boxed", -1, 0);
    const int bare = Object("bare");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, boxed, -10, -10);  // overlaps the square's corner
    b.AddRoomInstance(r, boxed, 100, 50);   // touches its right edge
    b.AddRoomInstance(r, boxed, 200, 0);    // apart
    b.AddRoomInstance(r, bare, 50, 50);
    b.AddRoomInstance(r, bare, 150, 50);
    Code("inside", Do(Call("instance_deactivate_region", {Int(0), Int(0), Int(100), Int(100), Bool(true), Bool(false)})));
    Code("outside", Do(Call("instance_deactivate_region", {Int(0), Int(0), Int(100), Int(100), Bool(false), Bool(false)})));
    Code("reactivate", Do(Call("instance_activate_region", {Int(0), Int(0), Int(100), Int(100), Bool(true)})));
    Code("deactivate_all", Do(Call("instance_deactivate_all", {Bool(false)})));
    Code("activate_all", Do(Call("instance_activate_all", {})));
    Start();
    const std::vector<CInstance*> all = Active();
    auto deactivated = [&] {
        std::vector<int> out;
        for (size_t k = 0; k < all.size(); ++k) {
            if (all[k]->i_flags & INSTANCE_DEACTIVATED) out.push_back(static_cast<int>(k));
        }
        ProcessDeferred();
        return out;
    };
    const struct {
        const char* first;
        const char* then;
        std::vector<int> expected;
    } cases[] = {
        {"inside", nullptr, {0, 1, 3}},  // an edge touch counts as overlapping
        {"outside", nullptr, {2, 4}},
        {"deactivate_all", "reactivate", {2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Run(c.first, all[0]), "");
        if (c.then) {
            ProcessDeferred();
            EXPECT_EQ(Run(c.then, all[0]), "");
        }
        EXPECT_EQ(deactivated(), c.expected);
        EXPECT_EQ(Run("activate_all", all[0]), "");
        EXPECT_TRUE(deactivated().empty());
    }
}

TEST_F(InstanceCommand, ActivationByObjectReachesChildrenAndInstanceIds)
{
    const int parent = Object("parent");
    const int child = Object("child", parent);
    const int other = Object("other");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, parent, 0, 0);
    b.AddRoomInstance(r, child, 0, 0);
    b.AddRoomInstance(r, other, 0, 0);
    Code("off_parent", Do(Call("instance_deactivate_object", {Int(parent)})));
    Code("off_other", Do(Call("instance_deactivate_object", {Int(other)})));
    Code("on_parent", Do(Call("instance_activate_object", {Int(parent)})));
    Start();
    const std::vector<CInstance*> all = Active();
    EXPECT_EQ(Run("off_parent", all[2]), "");
    EXPECT_EQ(ActivationChangeList.count, 2);
    EXPECT_TRUE(all[1]->i_flags & INSTANCE_DEACTIVATED) << "the child goes with its parent";
    EXPECT_EQ(Run("off_other", all[2]), "");
    ProcessDeferred();
    EXPECT_TRUE(Active().empty());
    EXPECT_EQ(Run("on_parent", nullptr), "");
    ProcessDeferred();
    EXPECT_EQ(Active(), (std::vector<CInstance*>{all[0], all[1]}));
    // By id: the instance itself, deactivated or not.
    InstanceActivateObject(nullptr, nullptr, all[2]->i_id);
    ProcessDeferred();
    EXPECT_EQ(Active(), all);
}

// The cached sets never hand out an instance that its room has released.
TEST_F(InstanceCommand, TheActivationSetsForgetReleasedInstances)
{
    const int o = Object("obj");
    const int r0 = b.AddRoom({"rm0", "", false, 640, 480, 30});
    const int r1 = b.AddRoom({"rm1", "", false, 640, 480, 30});
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(r0, o, k, 0);
    b.AddRoomInstance(r1, o, 0, 0);
    Start();
    CInstance* first = g_RunRoom->activeHead;
    ChangeActivation(first->i_next, true);
    ProcessDeferred();
    int32_t n = 0;
    GetActiveInstances(nullptr, &n);
    EXPECT_EQ(n, 2);
    GetDeactivatedInstances(nullptr, &n);
    EXPECT_EQ(n, 1);
    InstanceDestroy(first);
    g_RunRoom->RemoveDestroyedInstances();
    CInstance* const* set = GetActiveInstances(nullptr, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(set[0], g_RunRoom->activeHead);
    // The room goes with its deactivated instance; the sets follow the new room.
    SwitchRoom(r1);
    EXPECT_EQ(InstanceHash_Count(), 1);
    set = GetActiveInstances(nullptr, &n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(set[0], g_RunRoom->activeHead);
    GetDeactivatedInstances(nullptr, &n);
    EXPECT_EQ(n, 0);
}

std::vector<int64_t> s_slept;
int64_t FakeMicros() { return 0; }
void FakeSleep(int64_t micros) { s_slept.push_back(micros); }

// The length is worked out in 64 bits: a long sleep is capped by the clock,
// never wrapped into a short or negative one.
TEST_F(InstanceCommand, SleepLengthsDoNotWrap)
{
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), Object("obj"), 0, 0);
    Code("sleeps", Do(Call("sleep", {Int(5)})) + Do(Call("sleep", {Int(2147484)})) + Do(Call("sleep", {Int(-5)})) +
                       Do(Call("sleep", {Int(0)})));
    Start();
    static const TimingSource fake{FakeMicros, FakeSleep};
    Timing_SetSource(&fake);
    s_slept.clear();
    const std::string error = Run("sleeps", g_RunRoom->activeHead);
    Timing_SetSource(nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s_slept, (std::vector<int64_t>{5000, 3000000}));
}

TEST_F(InstanceCommand, PositionCommandsActOnTheInstancesCoveringThePoint)
{
    const int o = Object("obj", -1, 0);
    const int to = Object("to");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, o, 0, 0);
    b.AddRoomInstance(r, o, 100, 0);
    b.AddRoomInstance(r, o, 200, 0);
    Code("destroy", Do(Call("position_destroy", {Int(5), Int(5)})));
    Code("change", Do(Call("position_change", {Int(105), Int(5), Int(to), Bool(false)})));
    Code("missing", Do(Call("position_change", {Int(205), Int(5), Int(55), Bool(false)})));
    Start();
    const std::vector<CInstance*> all = Active();
    EXPECT_EQ(Run("destroy", all[2]), "");
    EXPECT_EQ(s_log, (Log{"destroy obj " + std::to_string(all[0]->i_id), "cleanup obj " + std::to_string(all[0]->i_id)}));
    s_log.clear();
    EXPECT_EQ(Run("change", all[2]), "");
    EXPECT_TRUE(s_log.empty()) << "no events without perf";
    EXPECT_EQ(all[1]->i_objindex, to);
    EXPECT_EQ(all[2]->i_objindex, o);
    EXPECT_EQ(Run("missing", all[2]), "Asking to change into non-existing object: 55");
    EXPECT_EQ(all[2]->i_objindex, o);
}

// Object changes and activation changes meet in the same phase: every
// instance ends in exactly the object lists its state calls for.
TEST_F(InstanceCommand, ObjectAndActivationChangesTogetherKeepOneListEntry)
{
    const int from = Object("from");
    const int to = Object("to");
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), from, 0, 0);
    Start();
    CInstance* inst = g_RunRoom->activeHead;
    const struct {
        const char* name;
        const char* steps;  // c: change object, d / a: deactivate / activate, '|': phase end
        int fromCount, toCount;
    } cases[] = {
        {"change, off and on in one phase", "cda|", 0, 1},
        {"off; then change and on", "d|ca|", 0, 1},
        {"off; then change", "d|c|", 0, 0},
        {"change and off; then on", "cd|a|", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* p = c.steps; *p; ++p) {
            switch (*p) {
            case 'c': inst->ChangeObject(inst->i_objindex == from ? to : from); break;
            case 'd': ChangeActivation(inst, true); break;
            case 'a': ChangeActivation(inst, false); break;
            default: ProcessDeferred(); break;
            }
        }
        EXPECT_EQ(Object_Data(from)->ownInstances.count, c.fromCount);
        EXPECT_EQ(Object_Data(to)->ownInstances.count, c.toCount);
        // Back to the start for the next case.
        ChangeActivation(inst, false);
        ProcessDeferred();
        if (inst->i_objindex != from) inst->ChangeObject(from);
        ProcessDeferred();
        ASSERT_EQ(Object_Data(from)->ownInstances.count, 1);
        ASSERT_EQ(Object_Data(to)->ownInstances.count, 0);
    }
}

} // namespace

namespace {

// A persistent room keeps its deactivated instances while another room runs:
// out of reach by id there, back in the id table (still deactivated) on
// return. Instances that end with a room run their clean-up event.
TEST_F(InstanceCommand, APersistentRoomKeepsItsDeactivatedInstancesToItself)
{
    const int o = Object("obj");
    const int kept = b.AddRoom({"rm_kept", "", true, 640, 480, 30});
    const int other = b.AddRoom({"rm_other", "", false, 640, 480, 30});
    const int offId = 100001, onId = 100002, otherId = 100003;
    b.AddRoomInstance(kept, o, 0, 0, "", "", offId);
    b.AddRoomInstance(kept, o, 0, 0, "", "", onId);
    b.AddRoomInstance(other, o, 0, 0, "", "", otherId);
    Code("activate_off", Do(Call("instance_activate_object", {Int(offId)})));
    Code("activate_all", Do(Call("instance_activate_all", {})));
    Start(kept);
    CInstance* off = InstanceHash_Find(offId);
    ASSERT_NE(off, nullptr);
    ChangeActivation(off, true);
    ProcessDeferred();
    ASSERT_EQ(Deactivated(), (std::vector<CInstance*>{off}));
    EXPECT_EQ(g_RunRoom->deactivatedCount, 1);
    EXPECT_EQ(g_RunRoom->deactivatedTail, off);

    SwitchRoom(other);
    EXPECT_EQ(InstanceHash_Find(offId), nullptr);
    EXPECT_EQ(InstanceHash_Find(onId), nullptr);
    EXPECT_EQ(Object_Data(o)->ownInstances.count, 1);
    EXPECT_EQ(Run("activate_off", Active()[0]), "");
    ProcessDeferred();
    s_log.clear();

    SwitchRoom(kept);
    // Only the instance that ended with the other room cleaned up.
    EXPECT_EQ(s_log, (Log{"cleanup obj " + std::to_string(otherId)}));
    EXPECT_EQ(Deactivated(), (std::vector<CInstance*>{off}));
    EXPECT_TRUE(off->i_flags & INSTANCE_DEACTIVATED);
    EXPECT_EQ(InstanceHash_Find(offId), off);
    EXPECT_EQ(Object_Data(o)->ownInstances.count, 1);
    EXPECT_EQ(Run("activate_all", InstanceHash_Find(onId)), "");
    ProcessDeferred();
    EXPECT_EQ(Active().size(), 2u);
    EXPECT_EQ(Object_Data(o)->ownInstances.count, 2);
    EXPECT_EQ(g_RunRoom->deactivatedCount, 0);
    EXPECT_EQ(g_RunRoom->deactivatedTail, nullptr);

    // A destroyed instance leaves whichever list holds it.
    ChangeActivation(off, true);
    ProcessDeferred();
    off->SetLifeFlag(INSTANCE_DESTROYED, true);
    g_RunRoom->RemoveDestroyedInstances();
    EXPECT_TRUE(Deactivated().empty());
    EXPECT_EQ(g_RunRoom->deactivatedCount, 0);
    EXPECT_EQ(InstanceHash_Find(offId), nullptr);
    EXPECT_EQ(g_RunRoom->instanceCount, 1);
}

} // namespace
