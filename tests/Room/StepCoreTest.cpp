// The step's passes and an instance's geometry through their C++ interfaces,
// on packages made with the toolkit: keyboard and mouse events from an input
// state set here, outside-room and boundary events, image animation, depth
// changes applied between phases, the speed setters with friction and
// gravity, bounding boxes and the oriented-box tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Surface.h"
#include "IO/IO_Input.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Run/Run_Timing.h"
#include "Room/Room_Command.h"
#include "Room/Room_Services.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_Step.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"

namespace {

using toolkit::PackageBuilder;

std::vector<std::string> s_log;
void LogEvent(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    s_log.push_back(std::to_string(CurrentEventType) + ":" + std::to_string(CurrentEventNumber));
    (void)self;
}

// note_pass(): notes self's id with the running event's object and nesting;
// its first call changes the object of the instance s_changeLater.
CInstance* s_changeLater = nullptr;
int32_t s_changeTo = -1;
void NotePass(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    s_log.push_back(std::to_string(static_cast<CInstance*>(self)->i_id) + " by " + std::to_string(CurrentEventObject) +
                    " at " + std::to_string(PerformEventDepth));
    if (s_changeLater) std::exchange(s_changeLater, nullptr)->ChangeObject(s_changeTo);
}

// Sprite 0: a 16 x 16 box with its origin in the middle; sprite 1: the same
// with 4 frames, a rotated-rectangle test and a precise mask.
SpriteGeometry s_sprites[2];
const SpriteGeometry* Geometry(int32_t index) { return index >= 0 && index < 2 ? &s_sprites[index] : nullptr; }

using Log = std::vector<std::string>;

// Path 0: a straight line from (0, 0) to (100, 0) at full speed.
double LineLength(int32_t path) { return path == 0 ? 100 : 0; }
void LinePoint(int32_t, double t, double* x, double* y, double* speed)
{
    *x = 100 * t;
    *y = 0;
    *speed = 100;
}

// Time line 0: moments at 0, 2 and 5; moment 1 can jump to 10.
const double kMoments[] = {0, 2, 5};
bool s_jump = false;
int32_t MomentCount(int32_t timeline) { return timeline == 0 ? 3 : 0; }
double MomentTime(int32_t, int32_t k) { return kMoments[k]; }
void PerformMoment(CInstance* inst, int32_t, int32_t k)
{
    s_log.push_back("moment " + std::to_string(k));
    if (k == 1 && s_jump) inst->PathState()->timelinePosition = 10;
}

class StepCore : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        if (pkgtest::RegisterTestBuiltins({{"log_event", LogEvent, 0}, {"note_pass", NotePass, 0}})) {
            runtest::RegisterEventBuiltins();
        }
        s_changeLater = nullptr;
        runtest::ResetGameRuntime();
        PerformEventDepth = 0;
        s_log.clear();
        IO_Clear();
        s_sprites[0] = SpriteGeometry{0, 0, 15, 15, 8, 8, 1, false, false, 0};
        s_sprites[1] = SpriteGeometry{0, 0, 15, 15, 8, 8, 4, true, true, 0};
        g_SpriteGeometryHooks.geometry = Geometry;
        g_PathHooks = PathHooks{LineLength, LinePoint};
        g_TimelineHooks = TimelineHooks{MomentCount, MomentTime, PerformMoment};
        s_jump = false;
        b.AddCode("log", "call.i log_event 0\npopz.v\n");
    }

    void TearDown() override
    {
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
        g_PathHooks = PathHooks{};
        g_TimelineHooks = TimelineHooks{};
        runtest::FreeGame();
        ValueLayerTest::TearDown();
    }

    int Object(const std::string& name, int sprite, const std::vector<std::pair<EventType, int>>& events)
    {
        PackageBuilder::ObjectDef d;
        d.name = name;
        d.sprite = sprite;
        const int o = b.AddObject(d);
        for (const auto& [type, subtype] : events) b.AddEvent(o, type, subtype, "log");
        return o;
    }

    // Loads the package and starts its first room; the first instance.
    CInstance* Start()
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        EXPECT_TRUE(ok && Script_Prepare(0, 0, nullptr));
        Object_RebuildEventLists();
        StartRoom(0, true);
        s_log.clear();
        return g_RunRoom ? g_RunRoom->activeHead : nullptr;
    }

    Log Keyboard()
    {
        s_log.clear();
        IO_Start_Step();
        HandleKeyboard();
        return s_log;
    }
    Log Mouse(int x, int y)
    {
        s_log.clear();
        IO_Start_Step();
        HandleMouse(x, y);
        return s_log;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
};

TEST_F(StepCore, KeyboardEventsFollowHeldPressedAndReleasedKeys)
{
    const int o = Object("obj_k", -1,
                         {{EventType::Keyboard, 65},
                          {EventType::KeyPressed, 65},
                          {EventType::KeyReleased, 65},
                          {EventType::Keyboard, 0},
                          {EventType::Keyboard, 1},
                          {EventType::KeyPressed, 0},
                          {EventType::KeyPressed, 1},
                          {EventType::KeyReleased, 0},
                          {EventType::KeyReleased, 1}});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    ASSERT_NE(Start(), nullptr);
    // Nothing held: the three "no key" events still run.
    EXPECT_EQ(Keyboard(), (Log{"5:0", "9:0", "10:0"}));
    // Pressed and released between two steps: the release cancels the
    // pending press, so the step sees a release only.
    KeyDownCode(65);
    KeyUpCode(65);
    EXPECT_EQ(Keyboard(), (Log{"10:65", "5:0", "9:0", "10:1"}));
    // Held over two steps: the press only in the first.
    KeyDownCode(65);
    EXPECT_EQ(Keyboard(), (Log{"5:65", "9:65", "5:1", "9:1", "10:0"}));
    EXPECT_EQ(Keyboard(), (Log{"5:65", "5:1", "9:0", "10:0"}));
    KeyUpCode(65);
    EXPECT_EQ(Keyboard(), (Log{"10:65", "5:0", "9:0", "10:1"}));
    // Keys below 8 are never dispatched and count for nothing.
    KeyDownCode(5);
    EXPECT_EQ(Keyboard(), (Log{"5:0", "9:0", "10:0"}));
    // The window's key symbols reach the same virtual keys.
    IO_KeyDown('a', 0, 'a');
    EXPECT_EQ(Keyboard(), (Log{"5:65", "9:65", "5:1", "9:1", "10:0"}));
}

// The runner loads one package per process; a test program loads hundreds,
// and every load registers the built-in groups. Ids that grew with each load
// would reach the script range, where a test's own built-in is called as a
// script.
TEST_F(StepCore, LoadingAgainKeepsEveryBuiltinId)
{
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), Object("obj", -1, {{EventType::Step, 0}}), 0, 0);
    ASSERT_NE(Start(), nullptr);
    const int32_t count = g_BuiltinFunctionCount;
    const int32_t own = FindBuiltinIndex("log_event");
    const int32_t group = FindBuiltinIndex("game_restart");
    ASSERT_GE(group, 0);
    for (int load = 0; load < 3; ++load) {
        runtest::FreeGame();
        runtest::ResetGameRuntime();
        ASSERT_NE(Start(), nullptr);
    }
    EXPECT_EQ(g_BuiltinFunctionCount, count);
    EXPECT_EQ(FindBuiltinIndex("log_event"), own);
    EXPECT_EQ(FindBuiltinIndex("game_restart"), group);
}

TEST_F(StepCore, MouseButtonEventsHitTestTheInstanceUnderThePointer)
{
    const int o = Object("obj_m", 0,
                         {{EventType::Mouse, kMouseLeftButton},
                          {EventType::Mouse, kMouseRightButton},
                          {EventType::Mouse, kMouseNoButton},
                          {EventType::Mouse, kMouseLeftPress},
                          {EventType::Mouse, kMouseGlobalPress},
                          {EventType::Mouse, kMouseGlobalLeftButton},
                          {EventType::Mouse, kMouseGlobalLeftButton + 1},
                          {EventType::Mouse, kMouseGlobalLeftPress},
                          {EventType::Mouse, kMouseLeftRelease},
                          {EventType::Mouse, kMouseGlobalRelease},
                          {EventType::Mouse, kMouseGlobalLeftRelease},
                          {EventType::Mouse, kMouseWheelDown}});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 100, 100);
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(Mouse(100, 100), (Log{"6:3"}));
    EXPECT_EQ(Mouse(300, 300), (Log{}));
    // A click in a package of the newer format: pressed before held.
    IO_MouseButtonDown(1);
    EXPECT_EQ(Mouse(100, 100), (Log{"6:4", "6:12", "6:53", "6:0", "6:50"}));
    // Left and right held, away from the instance: only the global events.
    IO_MouseButtonDown(2);
    Mouse(300, 300);
    EXPECT_EQ(Mouse(300, 300), (Log{"6:50", "6:51"}));
    EXPECT_EQ(Mouse(100, 100), (Log{"6:0", "6:50", "6:1", "6:51"}));
    IO_MouseButtonUp(1);
    IO_MouseButtonUp(2);
    EXPECT_EQ(Mouse(100, 100), (Log{"6:3", "6:7", "6:13", "6:56", "6:13"}));
    IO_MouseButtonDown(5);  // a notch of the wheel down
    IO_MouseButtonUp(5);
    EXPECT_EQ(Mouse(300, 300), (Log{"6:61"}));
}

TEST_F(StepCore, MouseEnterAndLeaveFireOnTheStepsThePointerCrossesTheEdge)
{
    const int leaver = Object("obj_leave", 0, {{EventType::Mouse, kMouseLeave}});
    const int both = Object("obj_both", 0, {{EventType::Mouse, kMouseEnter}, {EventType::Mouse, kMouseLeave}});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, leaver, 100, 100);
    b.AddRoomInstance(r, both, 300, 100);
    ASSERT_NE(Start(), nullptr);
    // Away from both since creation: no leave event.
    EXPECT_EQ(Mouse(500, 500), (Log{}));
    EXPECT_EQ(Mouse(500, 500), (Log{}));
    EXPECT_EQ(Mouse(100, 100), (Log{}));
    // Entering one and leaving the other: the enter pass runs first.
    EXPECT_EQ(Mouse(300, 100), (Log{"6:10", "6:11"}));
    EXPECT_EQ(Mouse(300, 101), (Log{}));
    EXPECT_EQ(Mouse(500, 500), (Log{"6:11"}));
}

TEST_F(StepCore, AsynchronousEventsRunForTheirSubtypesEvenWithARoomChangePending)
{
    const int o = Object("obj_async", -1,
                         {{EventType::Other, kAsyncHttp}, {EventType::Other, 65}, {EventType::Other, kAsyncBroadcast}});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    ASSERT_NE(Start(), nullptr);
    g_NewRoomRequest = 0;
    for (int subtype : {int{kAsyncHttp}, 65, int{kAsyncBroadcast}, int{kOtherAnimationEvent}}) DoAsyncEvent(subtype);
    g_NewRoomRequest = kRoomRequestNone;
    EXPECT_EQ(s_log, (Log{"7:62"}));
}

TEST_F(StepCore, OutsideRoomFiresOnceAndBoundaryOnEveryStep)
{
    const int o = Object("obj_edge", -1, {{EventType::Other, kOtherOutsideRoom}, {EventType::Other, kOtherBoundary}});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 10, 10);
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    auto edges = [&](float x) {
        s_log.clear();
        inst->SetPosition(x, 10);
        DoOtherEvents();
        return s_log;
    };
    EXPECT_EQ(edges(10), (Log{}));
    EXPECT_EQ(edges(640), (Log{}));  // on the edge is inside
    EXPECT_EQ(edges(-5), (Log{"7:0", "7:1"}));
    EXPECT_EQ(edges(-6), (Log{"7:1"}));
    EXPECT_EQ(edges(5), (Log{}));
    EXPECT_EQ(edges(700), (Log{"7:0", "7:1"}));
}

bool SquareCamera(int32_t camera, double A[2], double B[2], double C[2])
{
    if (camera != 3) return false;
    A[0] = 50, A[1] = 0, B[0] = 0, B[1] = 50, C[0] = 50, C[1] = 50;
    return true;
}

TEST_F(StepCore, OutsideViewAndBoundaryViewFollowTheViewArea)
{
    b.header.majorVersion = 1;  // views by their own rectangle
    const std::vector<std::pair<EventType, int>> viewEvents = {{EventType::Other, kOtherOutsideView0},
                                                               {EventType::Other, kOtherBoundaryView0}};
    const int pt = Object("obj_pt", -1, viewEvents);
    const int box = Object("obj_box", 0, viewEvents);
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, pt, 50, 50);
    b.AddRoomInstance(r, box, 50, 50);
    CInstance* p = Start();
    ASSERT_NE(p, nullptr);
    CInstance* q = p->i_next;
    g_RunRoom->viewsEnabled = true;
    RoomView& v = g_RunRoom->views[0];
    v.visible = true;
    v.xview = v.yview = 0;
    v.wview = v.hview = 100;
    auto at = [&](CInstance* who, float x, float y) {
        p->SetPosition(-1000, -1000);
        q->SetPosition(-1000, -1000);
        who->SetPosition(x, y);
        // The other instance is parked where its events are not asked for.
        (who == p ? q : p)->SetLifeFlag(INSTANCE_DEACTIVATED, true);
        s_log.clear();
        DoOtherEvents();
        (who == p ? q : p)->SetLifeFlag(INSTANCE_DEACTIVATED, false);
        return s_log;
    };
    const struct {
        bool isBox;
        float x, y;
        Log events;
    } upright[] = {
        {false, 50, 50, {}},          {false, 100, 50, {}},       {false, 150, 50, {"7:40"}},
        {true, 50, 50, {}},           {true, 100, 50, {"7:50"}},  {true, 150, 50, {"7:40"}},
    };
    for (const auto& c : upright) EXPECT_EQ(at(c.isBox ? q : p, c.x, c.y), c.events) << c.x << "," << c.isBox;
    // Turned 45 degrees: a diamond whose bounding rectangle still covers (5, 5).
    v.angle = 45;
    const struct {
        bool isBox;
        float x, y;
        Log events;
    } turned[] = {
        {false, 50, 50, {}}, {false, 5, 5, {"7:40"}}, {true, 50, 50, {}}, {true, 8, 8, {"7:50"}}, {true, 2, 2, {"7:40"}},
    };
    for (const auto& c : turned) EXPECT_EQ(at(c.isBox ? q : p, c.x, c.y), c.events) << c.x << "," << c.isBox;
    v.visible = false;
    EXPECT_EQ(at(p, 500, 500), (Log{}));
}

TEST_F(StepCore, NewerPackagesTakeTheViewAreaFromTheCamera)
{
    const int pt = Object("obj_pt", -1, {{EventType::Other, kOtherOutsideView0 + 1}});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), pt, 50, 50);
    CInstance* p = Start();
    ASSERT_NE(p, nullptr);
    g_RunRoom->viewsEnabled = true;
    g_RunRoom->views[1].visible = true;
    g_RunRoom->views[1].camera = 3;
    const RoomCameraHooks saved = g_RoomCameraHooks;
    g_RoomCameraHooks.cameraVectors = SquareCamera;
    DoOtherEvents();
    EXPECT_EQ(s_log, (Log{}));
    p->SetPosition(150, 50);
    DoOtherEvents();
    EXPECT_EQ(s_log, (Log{"7:41"}));
    g_RoomCameraHooks = saved;
}

TEST_F(StepCore, ImageAnimationWrapsAndReportsTheAnimationEnd)
{
    const int o = Object("obj_anim", 1, {{EventType::Other, kOtherAnimationEnd}});
    const int still = Object("obj_still", -1, {{EventType::Other, kOtherAnimationEnd}});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, o, 0, 0);
    b.AddRoomInstance(r, still, 0, 0);
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    CInstance* spriteless = inst->i_next;
    inst->i_imagespeed = -1;
    UpdateImageAnimation(inst);
    EXPECT_EQ(inst->i_imageindex, 3);
    EXPECT_EQ(s_log, (Log{"7:7"}));
    inst->i_imagespeed = 0.5f;
    UpdateImageAnimation(inst);
    UpdateImageAnimation(inst);
    EXPECT_EQ(inst->i_imageindex, 0);
    EXPECT_EQ(s_log, (Log{"7:7", "7:7"}));
    // Without a sprite there are no frames to wrap.
    s_log.clear();
    UpdateImageAnimation(spriteless);
    EXPECT_EQ(s_log, (Log{}));
}

// A one-image sprite ends its animation every step: the step runs the event
// for the object that has it and for the child that inherits it, in the
// active list's order, and an object without it wraps its index all the same.
TEST_F(StepCore, EachStepEndsTheAnimationOfObjectsWithTheEventOwnOrInherited)
{
    b.AddCode("note", "call.i note_pass 0\npopz.v\n");
    PackageBuilder::ObjectDef d;
    d.name = "obj_parent";
    d.sprite = 0;
    const int parent = b.AddObject(d);
    b.AddEvent(parent, EventType::Other, kOtherAnimationEnd, "note");
    d.name = "obj_child";
    d.parent = parent;
    const int child = b.AddObject(d);
    d.name = "obj_none";
    d.parent = -1;
    d.sprite = 1;
    const int none = b.AddObject(d);
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, child, 0, 0);
    b.AddRoomInstance(r, none, 0, 0);
    b.AddRoomInstance(r, parent, 0, 0);
    CInstance* first = Start();
    ASSERT_NE(first, nullptr);
    CInstance* wraps = first->i_next;
    ASSERT_EQ(wraps->i_objindex, none);
    CInstance* last = wraps->i_next;
    wraps->i_imagespeed = 1.5f;
    const std::string ran = " by " + std::to_string(parent) + " at 1";
    const Log step{std::to_string(first->i_id) + ran, std::to_string(last->i_id) + ran};
    for (const float index : {1.5f, 3.0f, 0.5f, 2.0f}) {
        s_log.clear();
        RunStep();
        EXPECT_EQ(s_log, step);
        EXPECT_EQ(wraps->i_imageindex, index);
        EXPECT_EQ(first->i_imageindex, 0);
        EXPECT_EQ(last->i_imageindex, 0);
    }
}

TEST_F(StepCore, NewerPackagesAnimateAtTheSpritesPlaybackSpeed)
{
    const int o = Object("obj_anim", 1, {});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    s_sprites[1].playbackSpeed = 2;
    UpdateImageAnimation(inst);
    EXPECT_EQ(inst->i_imageindex, 2);
    // Frames per second: a share of them each step at the frame rate.
    s_sprites[1].playbackSpeed = 15;
    s_sprites[1].perGameFrame = false;
    Timing_SetFPS(&g_FrameTimer, 60);
    inst->i_imagespeed = 2;
    UpdateImageAnimation(inst);
    EXPECT_EQ(inst->i_imageindex, 2.5f);
}

TEST_F(StepCore, DepthChangesReorderTheRoomWhenThePhaseEnds)
{
    const int o = Object("obj_d", -1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(r, o, k, 0);
    CInstance* first = Start();
    ASSERT_NE(first, nullptr);
    CInstance* second = first->i_next;
    CInstance* third = second->i_next;
    first->i_depth = 5;
    DepthChangedList.AppendOnce(first);
    third->i_depth = -5;
    DepthChangedList.AppendOnce(third);
    EXPECT_EQ(g_RunRoom->activeHead, first);
    ProcessDeferred();
    EXPECT_EQ(DepthChangedList.count, 0);
    // Depth order: deepest first; equal depths keep their order.
    EXPECT_EQ(g_RunRoom->activeHead, third);
    EXPECT_EQ(third->i_next, second);
    EXPECT_EQ(second->i_next, first);
    EXPECT_EQ(g_RunRoom->activeTail, first);
    // A destroyed instance leaves the list before it is applied.
    second->i_depth = 9;
    DepthChangedList.AppendOnce(second);
    RemoveFromDeferredLists(second);
    EXPECT_EQ(DepthChangedList.count, 0);
}

TEST_F(StepCore, AnObjectChangeMovesTheInstanceBetweenObjectListsWhenThePhaseEnds)
{
    const int from = Object("obj_from", -1, {});
    const int to = Object("obj_to", -1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, from, 0, 0);
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    inst->ChangeObject(to);
    EXPECT_EQ(inst->i_objindex, to);
    // Iteration over the old object still meets it until the phase ends.
    EXPECT_EQ(Object_Data(from)->ownInstances.count, 1);
    ProcessDeferred();
    EXPECT_EQ(ChangedObjectList.count, 0);
    EXPECT_EQ(inst->i_flags & INSTANCE_OBJECT_CHANGED, 0u);
    EXPECT_EQ(Object_Data(from)->ownInstances.count, 0);
    EXPECT_EQ(Object_Data(to)->ownInstances.count, 1);
    EXPECT_EQ(Object_Data(to)->ownInstances.head->inst, inst);
}

// A step pass runs each instance's own event, with its self, in list order:
// an instance whose object changed earlier in the pass runs its new object's
// event, code with locals of its own runs beside code without, and the pass
// leaves no run behind.
TEST_F(StepCore, AStepPassRunsEachInstancesEventAsItsObjectIsNow)
{
    b.AddCode("note", "call.i note_pass 0\npopz.v\n");
    b.AddCode("note_locals", "push.i 1\nconv.i.v\npop.v.v local.$t$\ncall.i note_pass 0\npopz.v\n", 1);
    PackageBuilder::ObjectDef d;
    d.name = "obj_a";
    const int a = b.AddObject(d);
    d.name = "obj_b";
    const int other = b.AddObject(d);
    b.AddEvent(a, EventType::Step, kStepNormal, "note");
    b.AddEvent(other, EventType::Step, kStepNormal, "note_locals");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(r, a, 0, 0);
    b.AddRoomInstance(r, other, 0, 0);
    CInstance* first = Start();
    ASSERT_NE(first, nullptr);
    const std::string one = std::to_string(first->i_id), two = std::to_string(first->i_id + 1),
                      three = std::to_string(first->i_id + 2), four = std::to_string(first->i_id + 3);
    s_changeLater = first->i_next;
    s_changeTo = other;
    const std::string byA = " by " + std::to_string(a) + " at 1", byB = " by " + std::to_string(other) + " at 1";
    DoStep(kStepNormal);
    EXPECT_EQ(s_log, (Log{one + byA, two + byB, three + byA, four + byB}));
    EXPECT_EQ(CurrentVMContext, nullptr);
    EXPECT_EQ(PerformEventDepth, 0);
    // Once the phase ended the changed instance is one of obj_b's.
    ProcessDeferred();
    s_log.clear();
    DoStep(kStepNormal);
    EXPECT_EQ(s_log, (Log{one + byA, three + byA, four + byB, two + byB}));
}

// Byte code of fn(args...) with its result dropped.
std::string CallCode(const std::string& fn, const std::vector<int>& args = {})
{
    std::string s;
    for (size_t k = args.size(); k-- > 0;) s += "push.i " + std::to_string(args[k]) + "\nconv.i.v\n";
    return s + "call.i " + fn + " " + std::to_string(args.size()) + "\npopz.v\n";
}

// note_pass(), then, for the instance standing at x 1 only (once: it moves to
// x 0), what `acts` does.
std::string NoteThenOnce(const std::string& acts)
{
    return "call.i note_pass 0\npopz.v\npush.v builtin.$x$\npush.i.e 1\nset.i.v eq\nbf done\npush.i.e 0\n"
           "pop.v.i builtin.$x$\n" + acts + "done:\n";
}

// The instances of one object run one after another with the event settled
// once for them: an instance that an earlier one's event destroyed or
// deactivated in the same pass is left out, one it made waits for the next
// pass (behind the others of its object), and the pass gives the event
// globals and the depth back as it found them.
TEST_F(StepCore, AnObjectsInstancesInAPassSeeWhatEarlierEventsOfThePassDid)
{
    b.DeclareBuiltin("x");
    PackageBuilder::ObjectDef d;
    d.name = "obj_a";
    const int a = b.AddObject(d);
    b.AddCode("act", NoteThenOnce(CallCode("instance_destroy", {100003}) +
                                  CallCode("instance_deactivate_object", {100004}) +
                                  CallCode("instance_create_depth", {0, 0, 0, a})));
    b.AddEvent(a, EventType::Step, kStepNormal, "act");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 1; k <= 5; ++k) b.AddRoomInstance(r, a, k == 1 ? 1 : 0, 0, "", "", 100000 + k);
    ASSERT_NE(Start(), nullptr);
    CurrentEventObject = 7;
    CurrentEventType = EventTypeNumber(EventType::Alarm);
    CurrentEventNumber = 3;
    const std::string by = " by " + std::to_string(a) + " at 1";
    DoStep(kStepNormal);
    EXPECT_EQ(s_log, (Log{"100001" + by, "100002" + by, "100005" + by}));
    EXPECT_EQ(CurrentEventObject, 7);
    EXPECT_EQ(CurrentEventType, EventTypeNumber(EventType::Alarm));
    EXPECT_EQ(CurrentEventNumber, 3);
    EXPECT_EQ(PerformEventDepth, 0);
    EXPECT_EQ(CurrentVMContext, nullptr);
    ProcessDeferred();
    s_log.clear();
    DoStep(kStepNormal);
    ASSERT_EQ(s_log.size(), 4u);
    EXPECT_EQ(s_log[2], "100005" + by);
    EXPECT_EQ(s_log[3].substr(s_log[3].find(' ')), by);
    EXPECT_NE(s_log[3].substr(0, 6), "100004");
}

// An inherited event runs as its owner's, within a row of the child's
// instances as alone; event_inherited from a child's own event nests one
// deeper.
TEST_F(StepCore, InheritedStepEventsRunAsTheirOwnersInARow)
{
    b.AddCode("note", "call.i note_pass 0\npopz.v\n");
    b.AddCode("inherit", "call.i event_inherited 0\npopz.v\ncall.i note_pass 0\npopz.v\n");
    PackageBuilder::ObjectDef d;
    d.name = "obj_parent";
    const int parent = b.AddObject(d);
    d.parent = parent;
    d.name = "obj_heir";
    const int heir = b.AddObject(d);
    d.name = "obj_own";
    const int own = b.AddObject(d);
    b.AddEvent(parent, EventType::Step, kStepNormal, "note");
    b.AddEvent(own, EventType::Step, kStepNormal, "inherit");
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, own, 0, 0, "", "", 100001);
    b.AddRoomInstance(r, heir, 0, 0, "", "", 100002);
    b.AddRoomInstance(r, heir, 0, 0, "", "", 100003);
    ASSERT_NE(Start(), nullptr);
    const std::string byParent = " by " + std::to_string(parent);
    DoStep(kStepNormal);
    EXPECT_EQ(s_log, (Log{"100002" + byParent + " at 1", "100003" + byParent + " at 1", "100001" + byParent + " at 2",
                          "100001 by " + std::to_string(own) + " at 1"}));
    EXPECT_EQ(PerformEventDepth, 0);
}

// What an event of the pass changes for the instances after it: its object's
// event emptied (they run nothing), the event lists rebuilt by a new parent
// (the walk goes on in the new lists), a room change asked for (the rest,
// none persistent, wait).
TEST_F(StepCore, APassFollowsEventsListsAndRoomChangesMadeDuringIt)
{
    b.DeclareBuiltin("x");
    const struct {
        const char* name;
        std::string acts;
        size_t runs;  // of the 3 notes a pass of 2 + 1 instances makes
    } rows[] = {
        {"event emptied", CallCode("object_event_clear", {0, EventTypeNumber(EventType::Step), kStepNormal}), 2},
        {"lists rebuilt", CallCode("object_set_parent", {2, -1}), 3},
        {"room change", CallCode("room_goto", {1}), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        runtest::FreeGame();
        runtest::ResetGameRuntime();
        b = PackageBuilder();
        b.DeclareBuiltin("x");
        b.AddCode("act", NoteThenOnce(row.acts));
        b.AddCode("note", "call.i note_pass 0\npopz.v\n");
        const int a = b.AddObject("obj_a");
        const int other = b.AddObject("obj_b");
        b.AddObject("obj_loose");
        b.AddEvent(a, EventType::Step, kStepNormal, "act");
        b.AddEvent(other, EventType::Step, kStepNormal, "note");
        const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
        b.AddRoom({"rm_next", "", false, 640, 480, 30});
        b.AddRoomInstance(r, a, 1, 0, "", "", 100001);
        b.AddRoomInstance(r, a, 0, 0, "", "", 100002);
        b.AddRoomInstance(r, other, 0, 0, "", "", 100003);
        ASSERT_NE(Start(), nullptr);
        DoStep(kStepNormal);
        const Log all{"100001 by 0 at 1", "100002 by 0 at 1", "100003 by 1 at 1"};
        const Log expected = row.runs == 2 ? Log{all[0], all[2]} : Log(all.begin(), all.begin() + row.runs);
        EXPECT_EQ(s_log, expected);
        EXPECT_EQ(PerformEventDepth, 0);
    }
}

// An event that gives an object ahead in the pass's list the event or takes
// it away shifts the rebuilt list under the walk: each object's instances
// still run once, neither again nor left out.
TEST_F(StepCore, APassRunsEachObjectOnceWhenTheListShiftsUnderIt)
{
    const struct {
        const char* name;
        std::string acts;
    } rows[] = {
        {"an earlier object given the event", CallCode("object_set_parent", {1, 0})},
        {"an earlier object deleted", CallCode("object_delete", {0})},
    };
    // The step pass bounds the walk by the list it started with, the others
    // read the list's end again.
    const std::pair<const char*, void (*)()> passes[] = {
        {"step", [] { DoStep(kStepNormal); }},
        {"rereading", [] { PerformEventOnEach(EventType::Step, kStepNormal); }},
    };
    for (const auto& row : rows) {
        for (const auto& [passName, pass] : passes) {
            SCOPED_TRACE(std::string(row.name) + ", " + passName);
            runtest::FreeGame();
            runtest::ResetGameRuntime();
            b = PackageBuilder();
            b.DeclareBuiltin("x");
            b.AddCode("act", NoteThenOnce(row.acts));
            b.AddCode("note", "call.i note_pass 0\npopz.v\n");
            const int first = b.AddObject("obj_first");
            b.AddObject("obj_loose");
            const int a = b.AddObject("obj_a");
            const int other = b.AddObject("obj_b");
            b.AddEvent(first, EventType::Step, kStepNormal, "note");
            b.AddEvent(a, EventType::Step, kStepNormal, "act");
            b.AddEvent(other, EventType::Step, kStepNormal, "note");
            const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
            b.AddRoomInstance(r, a, 1, 0, "", "", 100001);
            b.AddRoomInstance(r, a, 0, 0, "", "", 100002);
            b.AddRoomInstance(r, other, 0, 0, "", "", 100003);
            ASSERT_NE(Start(), nullptr);
            pass();
            EXPECT_EQ(s_log, (Log{"100001 by 2 at 1", "100002 by 2 at 1", "100003 by 3 at 1"}));
            EXPECT_EQ(PerformEventDepth, 0);
        }
    }
}

TEST_F(StepCore, ADepthWrittenByAScriptIsAppliedWhenThePhaseEnds)
{
    b.DeclareBuiltin("depth");
    b.AddCode("deeper", "push.i.e 10\npop.v.i builtin.$depth$\npush.i.e 10\npop.v.i builtin.$depth$\n"
                        "call.i log_event 0\npopz.v\n");
    PackageBuilder::ObjectDef d;
    d.name = "obj_sink";
    const int sink = b.AddObject(d);
    b.AddEvent(sink, EventType::Step, kStepBegin, "deeper");
    const int o = Object("obj_stay", -1, {{EventType::Step, kStepBegin}});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, sink, 0, 0);
    b.AddRoomInstance(r, o, 0, 0);
    CInstance* first = Start();
    ASSERT_NE(first, nullptr);
    CInstance* second = first->i_next;
    RunStep();
    EXPECT_EQ(s_log, (Log{"3:1", "3:1"}));
    EXPECT_EQ(first->i_depth, 10);
    EXPECT_EQ(g_RunRoom->activeHead, second);
    EXPECT_EQ(g_RunRoom->activeTail, first);
    EXPECT_EQ(DepthChangedList.count, 0);
}

// The step's sweep runs only after a destroy: one destroyed after a sweep
// still leaves at the end of the next step.
TEST_F(StepCore, EveryDestroyedInstanceLeavesTheRoomAtTheEndOfItsStep)
{
    const int o = Object("obj_gone", -1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(r, o, 0, 0);
    CInstance* first = Start();
    ASSERT_NE(first, nullptr);
    CInstance* second = first->i_next;
    CInstance* third = second->i_next;
    const auto count = [] {
        int n = 0;
        for (CInstance* i = g_RunRoom->activeHead; i; i = i->i_next) ++n;
        return n;
    };
    RunStep();
    EXPECT_EQ(count(), 3);
    InstanceDestroy(first);
    RunStep();
    EXPECT_EQ(count(), 2);
    InstanceDestroy(second);
    RunStep();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(g_RunRoom->activeHead, third);
}

TEST_F(StepCore, SpeedDirectionFrictionAndGravityStayConsistent)
{
    const int o = Object("obj_move", -1, {});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 100, 100);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    i->SetDirection(90);
    i->SetSpeed(3);
    EXPECT_EQ(i->i_hspeed, 0.0f);  // near-integers snap
    EXPECT_EQ(i->i_vspeed, -3.0f);
    i->SetDirection(-90);
    EXPECT_EQ(i->i_direction, 270.0f);
    EXPECT_EQ(i->i_vspeed, 3.0f);
    i->SetHSpeed(-4);
    EXPECT_EQ(i->i_speed, 5.0f);
    EXPECT_NEAR(i->i_direction, 180 + 36.8699, 1e-3);
    i->SetVSpeed(0);
    EXPECT_EQ(i->i_direction, 180.0f);
    EXPECT_EQ(i->i_speed, 4.0f);
    // Friction larger than the speed stops the instance.
    i->i_friction = 5;
    i->ApplyFrictionGravity();
    EXPECT_EQ(i->i_speed, 0.0f);
    EXPECT_EQ(i->i_hspeed, 0.0f);
    // Gravity pulls down from rest; the motion phase moves by the speeds.
    i->i_friction = 0;
    i->i_gravity = 0.5f;
    i->i_gravitydir = 270;
    DoMotionOrPhysicsStep(false);
    EXPECT_EQ(i->i_vspeed, 0.5f);
    EXPECT_EQ(i->i_direction, 270.0f);
    EXPECT_EQ(i->i_y, 100.5f);
    DoMotionOrPhysicsStep(false);
    EXPECT_EQ(i->i_speed, 1.0f);
    EXPECT_EQ(i->i_y, 101.5f);
    EXPECT_EQ(i->i_x, 100.0f);
}

// The motion phase leaves out its walk once every instance stood at rest:
// whatever sets one moving afterwards must bring the walk back.
TEST_F(StepCore, MotionResumesAfterAStepAtRest)
{
    const int o = Object("obj_rest", -1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, o, 100, 100);
    b.AddRoomInstance(r, o, 300, 100);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    const int32_t gravity = BuiltinVariable_Find("gravity");
    ASSERT_GE(gravity, 0);
    const auto setGravity = [&](double g) {
        RValue v;
        SetReal(&v, g);
        g_BuiltinVariables[gravity].setter(i, 0, &v);
    };
    const struct {
        const char* what;
        std::function<void()> before, wake;
        float x, y;
    } cases[] = {
        {"hspeed", [] {}, [&] { i->SetHSpeed(2); }, 102, 100},
        {"speed", [] {}, [&] { i->SetDirection(270); i->SetSpeed(4); }, 100, 104},
        {"added motion", [] {}, [&] { i->AddMotion(0, 5); }, 105, 100},
        {"gravity", [] {}, [&] { setGravity(1); }, 100, 101},
        {"activation", [&] { i->SetDeactivated(true); i->SetHSpeed(3); }, [&] { i->SetDeactivated(false); }, 103, 100},
        {"new instance", [] {}, [&] { g_RunRoom->CreateInstance(o, 0, 0)->SetHSpeed(0); i->i_hspeed = 7; }, 107, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        i->SetHSpeed(0);
        i->SetVSpeed(0);
        setGravity(0);
        i->SetPosition(100, 100);
        c.before();
        DoMotionOrPhysicsStep(false);
        DoMotionOrPhysicsStep(false);
        EXPECT_EQ(i->i_x, 100);
        c.wake();
        DoMotionOrPhysicsStep(false);
        EXPECT_EQ(i->i_x, c.x);
        EXPECT_EQ(i->i_y, c.y);
    }
}

TEST_F(StepCore, BoundingBoxesComeFromTheCollisionSprite)
{
    const int o = Object("obj_box", 0, {});
    const int none = Object("obj_none", -1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, o, 100, 50);
    b.AddRoomInstance(r, none, 0, 0);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    auto box = [](CInstance* in) {
        in->Compute_BoundingBox(false);
        return std::vector<int32_t>(in->i_bbox, in->i_bbox + 4);
    };
    EXPECT_EQ(box(i), (std::vector<int32_t>{92, 42, 107, 57}));
    i->i_imagescalex = -1;  // mirrored: still ordered
    EXPECT_EQ(box(i), (std::vector<int32_t>{92, 42, 107, 57}));
    i->i_imagescalex = 2;
    EXPECT_EQ(box(i), (std::vector<int32_t>{84, 42, 115, 57}));
    i->i_imagescalex = 1;
    i->i_imageangle = 90;
    EXPECT_EQ(box(i), (std::vector<int32_t>{92, 42, 107, 57}));
    // A sprite change marks the box stale and restarts an index past its frames.
    i->i_imageindex = 2.5f;
    i->SetSpriteIndex(1);
    EXPECT_EQ(i->i_imageindex, 2.5f);
    i->SetSpriteIndex(0);
    EXPECT_EQ(i->i_imageindex, 0);
    EXPECT_NE(i->i_flags & INSTANCE_BBOX_DIRTY, 0u);
    CInstance* point = i->i_next;
    point->SetPosition(12.7f, -3.5f);
    EXPECT_EQ(box(point), (std::vector<int32_t>{12, -3, 12, -3}));
    EXPECT_FALSE(point->CollisionPoint(false, 12, -3));  // no sprite: nothing to hit
    // A position no box can hold (NaN, or past the integers, from a script or
    // a saved game) gives the smallest integer for the sides it moves.
    point->SetPosition(std::nanf(""), 3e9f);
    EXPECT_EQ(box(point), (std::vector<int32_t>{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}));
    i->i_imageangle = 0;
    i->SetPosition(std::nanf(""), 50);
    EXPECT_EQ(box(i), (std::vector<int32_t>{INT32_MIN, 42, INT32_MIN, 57}));
}

TEST_F(StepCore, InstanceIdsWrapPastTheLargestInteger)
{
    // The counter may come from a saved game or the package header.
    const int o = Object("obj_a", -1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, o, 0, 0);
    ASSERT_NE(Start(), nullptr);
    const int32_t saved = g_LastInstanceId;
    g_LastInstanceId = INT32_MAX - 1;
    EXPECT_EQ(g_RunRoom->CreateInstance(o, 0, 0, 0)->i_id, INT32_MAX);
    EXPECT_EQ(g_RunRoom->CreateInstance(o, 0, 0, 0)->i_id, INT32_MIN);
    g_LastInstanceId = saved;
}

TEST_F(StepCore, OrientedBoxesThatOnlyTouchDoNotCollide)
{
    OrientedBox a{{0, 10, 10, 0}, {0, 0, 10, 10}};
    OrientedBox touching{{10, 20, 20, 10}, {0, 0, 10, 10}};
    OrientedBox overlapping{{9.9, 20, 20, 9.9}, {0, 0, 10, 10}};
    // A diamond whose corner rests on a's right edge, and one a hair inside.
    OrientedBox diamond{{15, 20, 15, 10}, {0, 5, 10, 5}};
    OrientedBox deeper{{14.9, 19.9, 14.9, 9.9}, {0, 5, 10, 5}};
    EXPECT_FALSE(OBB_Overlaps(a, touching));
    EXPECT_TRUE(OBB_Overlaps(a, overlapping));
    EXPECT_FALSE(OBB_Overlaps(a, diamond));
    EXPECT_TRUE(OBB_Overlaps(a, deeper));
    EXPECT_TRUE(OBB_ContainsPoint(a, 5, 5));
    EXPECT_FALSE(OBB_ContainsPoint(a, 10, 5));  // on the edge
    EXPECT_TRUE(OBB_OverlapsSegment(a, -5, -5, 15, 15));
    EXPECT_FALSE(OBB_OverlapsSegment(a, 11, 0, 20, 10));
    EXPECT_TRUE(OBB_OverlapsEllipse(a, 12, 5, 3, 3));
    EXPECT_FALSE(OBB_OverlapsEllipse(a, 13, 5, 3, 3));  // touching circle
}

TEST_F(StepCore, CollisionTestsUseTheBoxThenTheRotatedRectangle)
{
    const int plain = Object("obj_plain", 0, {});
    const int rotated = Object("obj_rot", 1, {});
    const int r = b.AddRoom({"rm", "", false, 640, 480, 30});
    b.AddRoomInstance(r, plain, 100, 100);
    b.AddRoomInstance(r, rotated, 200, 100);
    CInstance* p = Start();
    ASSERT_NE(p, nullptr);
    CInstance* q = p->i_next;
    EXPECT_TRUE(p->CollisionPoint(true, 92, 92));
    EXPECT_FALSE(p->CollisionPoint(true, 108, 100));  // right + 1
    EXPECT_TRUE(p->CollisionRectangle(false, 50, 50, 92, 92));
    EXPECT_FALSE(p->CollisionRectangle(false, 50, 50, 91, 91));
    EXPECT_TRUE(p->CollisionLine(false, 0, 0, 200, 200));
    EXPECT_FALSE(p->CollisionLine(false, 0, 80, 200, 80));
    EXPECT_TRUE(p->CollisionEllipse(false, 80, 80, 100, 100));
    // An ellipse up-left of the box (92..107) whose outline passes exactly
    // through the box's corner (92, 92): (3/5)^2 + (8/10)^2 is 1 in doubles.
    // Centre (89, 84), half-axes 5 and 10; one to the left, it misses.
    EXPECT_TRUE(p->CollisionEllipse(false, 84, 74, 94, 94));
    EXPECT_FALSE(p->CollisionEllipse(false, 83, 74, 93, 94));
    EXPECT_FALSE(p->CollisionEllipse(false, 84, 73, 94, 93));
    // Rotated 45 degrees, the box's corner region is empty.
    q->i_imageangle = 45;
    q->Compute_BoundingBox(false);
    EXPECT_TRUE(q->CollisionPoint(false, 200, 100));
    EXPECT_FALSE(q->CollisionPoint(false, q->i_bbox[0] + 1, q->i_bbox[1] + 1));
    // Side by side, overlapping boxes collide; moved apart they do not.
    q->SetPosition(110, 100);
    EXPECT_TRUE(p->CollisionInstance(q, false, true));
    q->SetPosition(130, 100);
    EXPECT_FALSE(p->CollisionInstance(q, false, true));
    p->SetLifeFlag(INSTANCE_DESTROYED, true);
    EXPECT_FALSE(p->CollisionPoint(false, 100, 100));
}

TEST_F(StepCore, TimelinesRunTheMomentsTheirPositionPasses)
{
    const int o = Object("obj_tl", -1, {});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    PathTimelineState* st = i->PathState();
    auto steps = [&](int n) {
        s_log.clear();
        for (int k = 0; k < n; ++k) DoTimelines();
        return s_log;
    };
    st->timelineIndex = 0;
    EXPECT_EQ(steps(1), (Log{}));  // not running
    i->i_flags |= INSTANCE_TIMELINE_RUNNING | INSTANCE_TIMELINE_LOOP;
    EXPECT_EQ(steps(1), (Log{"moment 0"}));
    EXPECT_EQ(steps(5), (Log{"moment 1", "moment 2"}));
    // Past the last moment a looping time line restarts at 0 in the same step.
    EXPECT_EQ(st->timelinePosition, 0);
    EXPECT_EQ(steps(1), (Log{"moment 0"}));
    // Speed 0 performs what lies between the previous and the current position.
    st->timelineSpeed = 0;
    st->timelinePrevious = 0;
    st->timelinePosition = 3;
    EXPECT_EQ(steps(1), (Log{"moment 0", "moment 1"}));
    EXPECT_EQ(steps(1), (Log{}));
    // Backward, from the last moment at or below the position down.
    st->timelineSpeed = -3;
    st->timelinePosition = 5;
    EXPECT_EQ(steps(1), (Log{"moment 2"}));
    EXPECT_EQ(steps(1), (Log{"moment 1", "moment 0"}));
    EXPECT_EQ(st->timelinePosition, 5);  // below 0: looped to the last moment
    // A moment that moves the position keeps its move.
    st->timelineSpeed = 1;
    st->timelinePosition = 2;
    s_jump = true;
    EXPECT_EQ(steps(1), (Log{"moment 1"}));
    EXPECT_EQ(st->timelinePosition, 0);  // 10 is past the last moment: looped
    i->i_flags &= ~INSTANCE_TIMELINE_LOOP;
    st->timelinePosition = 2;
    steps(1);
    EXPECT_EQ(st->timelinePosition, 10);
    EXPECT_EQ(st->timelinePrevious, 2);
}

TEST_F(StepCore, PathsMoveTheInstanceAndApplyTheirEndActions)
{
    const int o = Object("obj_path", -1, {{EventType::Other, kOtherEndOfPath}});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 50, 50);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    const struct {
        int action;
        float x;           // after the step that reaches the end
        int index;         // path index then
        float position;
        float xNext;       // after one more step
    } cases[] = {
        {0, 100, -1, 1, 100},   // stop
        {1, 0, 0, 0, 25},       // restart
        {2, 100, 0, 0, 125},    // continue from the end
        {3, 100, 0, 1, 75},     // reverse
        {9, 100, -1, 1, 100},   // any other: stop at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        StartPath(i, 0, false, c.action, 25, 1, 0);
        EXPECT_EQ(i->i_x, 0);
        s_log.clear();
        for (int k = 0; k < 3; ++k) DoMotionOrPhysicsStep(false);
        EXPECT_EQ(i->i_x, 75);
        EXPECT_EQ(s_log, (Log{}));
        DoMotionOrPhysicsStep(false);
        EXPECT_EQ(s_log, (Log{"7:8"}));
        EXPECT_EQ(i->i_x, c.x);
        EXPECT_EQ(i->i_pathstate->pathIndex, c.index);
        EXPECT_EQ(i->i_pathstate->pathPosition, c.position);
        EXPECT_EQ(i->i_speed, 0);
        DoMotionOrPhysicsStep(false);
        EXPECT_EQ(i->i_x, c.xNext);
    }
    // A copy follows the path of its own state (the copied flags do not claim one).
    StartPath(i, 0, false, 0, 25, 1, 0);
    CInstance* copy = g_RunRoom->CreateInstance(o, 50, 50);
    ASSERT_NE(copy, nullptr);
    copy->Assign(i, false);
    ASSERT_NE(copy->i_pathstate, i->i_pathstate);
    DoMotionOrPhysicsStep(false);
    EXPECT_EQ(copy->i_x, 25);
    EXPECT_EQ(i->i_x, 25);
    // Relative paths start where the instance stands; "path_end" leaves it there.
    i->SetPosition(50, 50);
    StartPath(i, 0, true, 0, 25, 2, 90);
    DoMotionOrPhysicsStep(false);
    EXPECT_EQ(i->i_y, 50 - 25);  // turned a quarter, twice the size, half the speed
    EXPECT_NEAR(i->i_x, 50, 1e-4);
    StartPath(i, -1, false, 0, 0, 1, 0);
    DoMotionOrPhysicsStep(false);
    EXPECT_EQ(i->i_pathstate->pathIndex, -1);
    EXPECT_EQ(i->i_y, 25);
    // A path that does not exist, or a negative scale, puts it on no path.
    StartPath(i, 3, false, 0, 4, 1, 0);
    EXPECT_EQ(i->i_pathstate->pathIndex, -1);
    StartPath(i, 0, false, 0, 4, -1, 0);
    EXPECT_EQ(i->i_pathstate->pathIndex, -1);
}

// The room's own refusals of values a script hands it, with their texts; the
// values just inside each limit are taken.
TEST_F(StepCore, RoomValuesOutsideTheirLimitsAreScriptErrors)
{
    for (const char* n : {"room_speed", "argument1"}) b.DeclareBuiltin(n);
    const int speedZero = b.AddCode("speed_0", "push.d 0\npop.v.d builtin.$room_speed$\n");
    const int speedHalf = b.AddCode("speed_half", "push.d 0.5\npop.v.d builtin.$room_speed$\n");
    const int speedOne = b.AddCode("speed_1", "push.d 1\npop.v.d builtin.$room_speed$\n");
    const int writeArgument = b.AddCode("write_arg", "push.d 1\npop.v.d builtin.$argument1$\n");
    const int o = Object("obj", -1, {});
    b.AddRoomInstance(b.AddRoom({"rm", "", false, 640, 480, 30}), o, 0, 0);
    CInstance* inst = Start();
    ASSERT_NE(inst, nullptr);
    auto run = [inst](int index) {
        return [inst, index] {
            CCode unit(index, 0);
            RValue result;
            SetUndefined(&result);
            Code_Execute(inst, inst, &unit, &result, false);
            FreeValue(&result);
        };
    };
    const int32_t rooms = RoomTableSize();
    const int32_t objects = Object_Count();
    const struct {
        const char* name;
        std::function<void()> act;
        std::string text;  // empty: taken
    } cases[] = {
        {"room speed 0", run(speedZero), "Trying to set the room speed to a value <= 0."},
        {"room speed 0.5, rounding to 0", run(speedHalf), "Trying to set the room speed to a value <= 0."},
        {"room speed 1", run(speedOne), ""},
        {"an argument not passed, written", run(writeArgument), "illegal access of argument, argument is not provided to script"},
        {"the last room", [] { RoomGoto(0); }, ""},
        {"one room past the table", [rooms] { RoomGoto(rooms); }, "Unexisting room number: " + std::to_string(rooms)},
        {"an object one past the table", [objects] { InstanceCreateDepth(objects, 0, true, 0, 0); },
         "Creating instance for non-existing object: " + std::to_string(objects)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        try {
            c.act();
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_EQ(error, c.text);
        g_NewRoomRequest = kRoomRequestNone;
    }
}

} // namespace
