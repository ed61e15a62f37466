// Touch gestures recognised from the input state step by step, in process:
// a clock the test drives, button 1 and the pointer of device 0 as the
// finger, and an object whose global gesture events log what they received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/ValueLayerFixture.h"
#include "IO/IO_Input.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Gestures.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Support/Linux/Timing.h"
#include "Support/Support_DsMap.h"
#include "support/GameRuntime.h"
#include "support/GameText.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

using toolkit::PackageBuilder;

int64_t s_now = 1000000;
const TimingSource kClock{[] { return s_now; }, [](int64_t) {}};
std::vector<std::string> s_seen;

std::string Key(int32_t map, const char* key)
{
    RValue k = valuetest::Str(key);
    CDS_MapEntry* e = GetDsMap(map) ? GetDsMap(map)->Find(&k) : nullptr;
    FreeValue(&k);
    if (!e) return "";
    return std::string(" ") + key + "=" + std::to_string(static_cast<int>(e->value.val));
}

// A real-valued key to four decimals.
std::string RealKey(int32_t map, const char* key)
{
    RValue k = valuetest::Str(key);
    CDS_MapEntry* e = GetDsMap(map) ? GetDsMap(map)->Find(&k) : nullptr;
    FreeValue(&k);
    if (!e) return "";
    char text[64];
    snprintf(text, sizeof text, " %s=%.4f", key, e->value.val);
    return text;
}

// gesture_log(subtype): the subtype and the keys that tell gestures apart.
void GestureLog(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t map = g_EventDataMap;
    const int32_t subtype = BRGetInt32(args, argc, 0);
    if (subtype < 6) {
        s_seen.push_back(std::to_string(subtype) + Key(map, "tapcount") + Key(map, "isflick") + Key(map, "diffX") +
                         Key(map, "rawposX"));
        return;
    }
    s_seen.push_back(std::to_string(subtype) + RealKey(map, "relativescale") + RealKey(map, "absolutescale") +
                     RealKey(map, "rawmidpointX") + RealKey(map, "relativeangle") + RealKey(map, "absoluteangle") +
                     RealKey(map, "rawpivotX") + RealKey(map, "rawpivotY"));
}

// gesture_note(value): the value as text, "undefined" when it is.
void GestureNote(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    if (args[0].Kind() == VALUE_UNDEFINED) s_seen.push_back("undefined");
    else s_seen.push_back(std::to_string(BRGetInt32(args, argc, 0)));
}

// Two fingers of a touch screen, devices 0 and 1.
struct Finger {
    bool down = false;
    int32_t x = 0, y = 0;
};
Finger s_fingers[2];
const GestureTouchSource kTwoFingers{
    [](int32_t device) { return device >= 0 && device < 2 && s_fingers[device].down; },
    [](int32_t device, int32_t* x, int32_t* y) {
        const bool known = device >= 0 && device < 2;
        *x = known ? s_fingers[device].x : 0;
        *y = known ? s_fingers[device].y : 0;
    }};

class Gestures : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"gesture_log", GestureLog, 1}, {"gesture_note", GestureNote, 1}});
        runtest::ResetGameRuntime();
        Timing_SetSource(&kClock);
        Gesture_Reset();
        s_seen.clear();
        IO_Clear();
        IO_UpdateFrame();  // the first fold seeds the event side
        PackageBuilder b;
        const int obj = b.AddObject("obj_touch");
        for (int subtype = 0; subtype <= 12; ++subtype) {
            const std::string name = "g" + std::to_string(subtype);
            b.AddCode(name, "push.i.e " + std::to_string(subtype) + "\nconv.i.v\ncall.i gesture_log 1\npopz.v\nexit.i\n");
            b.AddEvent(obj, EventType::Gesture, subtype + 64, name);
        }
        Start(b, obj);
    }
    // Plays b's game: its first room holds one instance of obj.
    void Start(PackageBuilder& b, int obj)
    {
        const int room = b.AddRoom({"rm", "", false, 640, 480, 60});
        b.AddRoomInstance(room, obj, 0, 0);
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes));
        PerformEventDepth = 0;
        StartRoom(0, true);
        Object_RebuildEventLists();  // as the game's start does
    }
    // Ends the game SetUp started, for a test that plays one of its own.
    void EndGame()
    {
        Gesture_Reset();
        Room_FreeAll();
        RunnerFreeGameData();
        runtest::ResetGameRuntime();
    }
    void TearDown() override
    {
        Gesture_SetTouchSource(nullptr);
        Gesture_Reset();
        IO_Clear();
        IO_UpdateFrame();
        Timing_SetSource(nullptr);
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }
    // One step: the finger's state folded in, then recognition, 16 ms later.
    void Step(bool down, int x, int y, int64_t micros = 16000)
    {
        s_now += micros;
        IO_SetMousePosition(x, y);
        if (down != fingerDown) {
            if (down) IO_MouseButtonDown(1);
            else IO_MouseButtonUp(1);
            fingerDown = down;
        }
        IO_UpdateFrame();
        Gesture_Process();
    }

    // One step of two fingers (up where null), 16 ms later; the events of
    // the two-finger gestures seen in it.
    std::vector<std::string> Fingers(const Finger& a, const Finger& b, int64_t micros = 16000)
    {
        s_fingers[0] = a;
        s_fingers[1] = b;
        s_now += micros;
        s_seen.clear();
        Gesture_Process();
        std::vector<std::string> twoFinger;
        for (const std::string& e : s_seen) {
            if (std::stoi(e) >= 6) twoFinger.push_back(e);
        }
        return twoFinger;
    }

    std::vector<uint8_t> bytes;
    bool fingerDown = false;
};

using Seen = std::vector<std::string>;

TEST_F(Gestures, QuickTapsCountUpAndTheSecondIsADoubleTap)
{


    Step(true, 100, 100);
    Step(false, 100, 100);
    Step(false, 100, 100);
    // A tap starts from (0, 0) as its previous position.
    EXPECT_EQ(s_seen, (std::vector<std::string>{"0 tapcount=1 diffX=100 rawposX=100"}));
    s_seen.clear();
    Step(true, 102, 101);
    Step(false, 102, 101);
    EXPECT_EQ(s_seen, (std::vector<std::string>{"0 tapcount=2 diffX=2 rawposX=102", "1 diffX=0 rawposX=102"}));
}

// A second touch at exactly the double-tap time (0.1 s) after the first tap
// is its second tap; a microsecond later it is a tap of its own.
TEST_F(Gestures, ASecondTouchAtTheDoubleTapTimeStillCounts)
{
    const struct {
        int64_t after;
        Seen seen;
    } cases[] = {
        {100000, {"0 tapcount=2 diffX=2 rawposX=102", "1 diffX=0 rawposX=102"}},
        {100001, {"0 tapcount=1 diffX=102 rawposX=102"}},
    };
    for (const auto& c : cases) {
        Step(true, 100, 100);
        Step(false, 100, 100);
        ASSERT_EQ(s_seen, Seen{"0 tapcount=1 diffX=100 rawposX=100"}) << c.after;
        s_seen.clear();
        Step(true, 102, 101, c.after);
        Step(false, 102, 101);
        EXPECT_EQ(s_seen, c.seen) << c.after;
        Step(false, 0, 0, 1000000);  // every gesture ends
        s_seen.clear();
    }
}

// Two fingers drawn apart along a line pinch out, then back in: the scales
// are distances in the ratio of the last step and of the pinch's start
// (220 pixels apart), about the midpoint where the pinch began.
TEST_F(Gestures, TwoFingersMovingApartAndTogetherPinch)
{
    Gesture_SetTouchSource(&kTwoFingers);
    EXPECT_EQ(Fingers({true, 100, 100}, {true, 300, 100}), Seen{});
    EXPECT_EQ(Fingers({true, 90, 100}, {true, 310, 100}), Seen{}) << "10 pixels each way: a pinch is seen";
    EXPECT_EQ(Fingers({true, 90, 100}, {true, 310, 100}),
              Seen{"6 relativescale=1.0000 absolutescale=1.0000 rawmidpointX=200.0000"});
    // 260 pixels apart: 260 / 220 on both counts.
    EXPECT_EQ(Fingers({true, 70, 100}, {true, 330, 100}),
              Seen{"8 relativescale=1.1818 absolutescale=1.1818 rawmidpointX=200.0000"});
    // 240: 240 / 260 since the last step, 240 / 220 since the start.
    EXPECT_EQ(Fingers({true, 80, 100}, {true, 320, 100}),
              Seen{"7 relativescale=0.9231 absolutescale=1.0909 rawmidpointX=200.0000"});
    EXPECT_EQ(Fingers({true, 80, 100}, {false, 320, 100}),
              Seen{"9 relativescale=1.0000 absolutescale=1.0000 rawmidpointX=200.0000"});
}

// One finger held, the other swung about it: the line between them turns
// from pointing along +x (90 degrees, 0 being along +y) to 45 degrees, which
// starts a rotation once the fingers have been down for the rotate time;
// the next swing, to along +y, turns it by -45.
TEST_F(Gestures, OneFingerSwungAboutTheOtherRotates)
{
    Gesture_SetTouchSource(&kTwoFingers);
    const Finger held{true, 100, 200};
    EXPECT_EQ(Fingers(held, {true, 300, 200}), Seen{});
    EXPECT_EQ(Fingers(held, {true, 300, 200}, 200000), Seen{});
    EXPECT_EQ(Fingers(held, {true, 200, 300}), Seen{});
    EXPECT_EQ(Fingers(held, {true, 200, 300}),
              Seen{"10 relativeangle=0.0000 absoluteangle=0.0000 rawpivotX=150.0000 rawpivotY=250.0000"});
    EXPECT_EQ(Fingers(held, {true, 100, 300}),
              Seen{"11 relativeangle=-45.0000 absoluteangle=-45.0000 rawpivotX=150.0000 rawpivotY=250.0000"});
    EXPECT_EQ(Fingers({false, 100, 200}, {true, 100, 300}),
              Seen{"12 relativeangle=0.0000 absoluteangle=-45.0000 rawpivotX=150.0000 rawpivotY=250.0000"});
}

TEST_F(Gestures, AHeldFingerDragsAndAFastReleaseFlicks)
{
    Step(true, 100, 100);
    Step(true, 100, 100, 200000);  // held past the drag time
    Step(true, 100, 100);          // the drag's first update
    ASSERT_EQ(s_seen, (std::vector<std::string>{"2 diffX=0 rawposX=100"}));
    Step(true, 100, 100);  // no movement, no event
    Step(true, 200, 100);
    Step(false, 200, 100);
    EXPECT_EQ(s_seen, (std::vector<std::string>{"2 diffX=0 rawposX=100", "3 diffX=100 rawposX=200",
                                               "4 isflick=1 diffX=100 rawposX=200", "5 diffX=100 rawposX=200"}));
}

TEST_F(Gestures, ASlowReleaseIsNoFlick)
{
    Step(true, 100, 100);
    Step(true, 100, 100, 200000);
    Step(true, 100, 100);
    Step(true, 101, 100, 1000000);  // one pixel in a second
    Step(false, 101, 100, 1000000);
    ASSERT_FALSE(s_seen.empty());
    EXPECT_EQ(s_seen.back(), "4 isflick=0 diffX=1 rawposX=101");
}

// A tap's event reads its map as event_data; the map lives until the next
// step. A handler that destroys it and makes a map of its own, which takes
// the freed slot, keeps that map: the next step frees only the tap's map.
TEST_F(Gestures, ATapsMapIsEventDataAndAMapMadeInItsPlaceSurvives)
{
    const std::string data = "push.v builtin.$event_data$\n";
    auto note = [](const std::string& value) { return runtest::Do(runtest::Call("gesture_note", {value})); };
    const std::string replace = runtest::Do(runtest::Call("ds_map_destroy", {data})) +
                                runtest::Set("kept", runtest::Call("ds_map_create", {})) +
                                runtest::Do(runtest::Call("ds_map_add", {runtest::Var("kept"), runtest::Str("k"),
                                                                         runtest::Int(7)}));
    const struct {
        const char* tag;
        bool replace;
        Seen seen;  // each tap: its count, then the kept map's "k"
    } cases[] = {
        {"read", false, {"1", "0", "1", "0"}},
        {"replaced", true, {"1", "0", "1", "7"}},
    };
    for (const auto& c : cases) {
        EndGame();
        PackageBuilder b;
        const int obj = b.AddObject("obj_tapped");
        b.DeclareBuiltin("event_data");
        b.AddCode("create", runtest::Set("kept", runtest::Call("ds_map_create", {})) +
                                runtest::Do(runtest::Call("ds_map_add", {runtest::Var("kept"), runtest::Str("k"),
                                                                         runtest::Int(0)})));
        b.AddEvent(obj, EventType::Create, 0, "create");
        b.AddCode("tap", note(runtest::Call("ds_map_find_value", {data, runtest::Str("tapcount")})) +
                             note(runtest::Call("ds_map_find_value", {runtest::Var("kept"), runtest::Str("k")})) +
                             (c.replace ? replace : ""));
        b.AddEvent(obj, EventType::Gesture, 64, "tap");
        Start(b, obj);
        s_seen.clear();
        for (int tap = 0; tap < 2; ++tap) {
            Step(true, 100, 100, 1000000);
            Step(false, 100, 100);
            Step(false, 100, 100, 1000000);  // past the double-tap time: the tap is told
        }
        EXPECT_EQ(s_seen, c.seen) << c.tag;
    }
}

TEST(GestureSettings, GettersGiveWhatSettersStored)
{
    const GestureSettings saved = g_GestureSettings;
    RValue r, arg;
    SetReal(&arg, 0.2500004);
    F_GestureDragTime(r, nullptr, nullptr, 1, &arg);
    F_GestureGetDragTime(r, nullptr, nullptr, 0, nullptr);
    EXPECT_DOUBLE_EQ(r.val, 0.25);  // whole microseconds
    SetReal(&arg, 0);
    F_GestureTapCount(r, nullptr, nullptr, 1, &arg);
    F_GestureGetTapCount(r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r.val, 0);
    SetReal(&arg, 30);
    F_GesturePinchAngleAway(r, nullptr, nullptr, 1, &arg);
    F_GestureGetPinchAngleAway(r, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(r.val, 30);
    g_GestureSettings = saved;
}

} // namespace
