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

// gesture_log(subtype): the subtype and the keys that tell gestures apart.
void GestureLog(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t map = g_EventDataMap;
    s_seen.push_back(std::to_string(BRGetInt32(args, argc, 0)) + Key(map, "tapcount") + Key(map, "isflick") +
                     Key(map, "diffX") + Key(map, "rawposX"));
}

class Gestures : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"gesture_log", GestureLog, 1}});
        runtest::ResetGameRuntime();
        Timing_SetSource(&kClock);
        Gesture_Reset();
        s_seen.clear();
        IO_Clear();
        IO_UpdateFrame();  // the first fold seeds the event side
        PackageBuilder b;
        const int obj = b.AddObject("obj_touch");
        for (int subtype : {0, 1, 2, 3, 4, 5}) {
            const std::string name = "g" + std::to_string(subtype);
            b.AddCode(name, "push.i.e " + std::to_string(subtype) + "\nconv.i.v\ncall.i gesture_log 1\npopz.v\nexit.i\n");
            b.AddEvent(obj, EventType::Gesture, subtype + 64, name);
        }
        const int room = b.AddRoom({"rm", "", false, 640, 480, 60});
        b.AddRoomInstance(room, obj, 0, 0);
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes));
        PerformEventDepth = 0;
        StartRoom(0, true);
        Object_RebuildEventLists();  // as the game's start does
    }
    void TearDown() override
    {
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

    std::vector<uint8_t> bytes;
    bool fingerDown = false;
};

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
