// The step's preparation walk, left out while it has nothing but previous
// positions, sprite-less image indexes and the animations of one-image
// sprites without an animation end event to set: each sequence runs once
// with the walk left out where it may be and once with it on every step,
// and what scripts read of positions and image indexes, and the events that
// ran, must come out bit for bit the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "Code/Code_Function.h"
#include "Code/Variable_Table.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics_Surface.h"
#include "IO/IO_Input.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Activation.h"
#include "Room/Room_SaveState.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Room/Room_Command.h"
#include "Runner/Runner_SaveGame.h"
#include "Run/Run_SaveStream.h"
#include "Run/Run_Timing.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"
#include "Run/Run_SaveGameHooks.h"

namespace {

using toolkit::PackageBuilder;
using Trace = std::vector<std::string>;

// Filled by LogEvent and PerformMoment, emptied at the end of Start and appended to the trace by
// Run. Entries carry no step number, so their order and content are what gets compared.
Trace s_log;
// Reads the event type and number that are current at the call, so one piece of package code can
// serve both the animation end and the collision events.
void LogEvent(RValue&, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    s_log.push_back("event of " + std::to_string(static_cast<CInstance*>(self)->i_objindex) + " " +
                    std::to_string(CurrentEventType) + ":" + std::to_string(CurrentEventNumber));
}

// Sprite 0: one 16 x 16 frame, origin in the middle; sprite 1: four frames;
// sprite 2: one frame played at 15 frames a second.
SpriteGeometry s_sprites[3];
// Index -1, the sprite of obj_plain, gives null like any other index outside the table.
const SpriteGeometry* Geometry(int32_t index) { return index >= 0 && index < 3 ? &s_sprites[index] : nullptr; }

// Time line 0: moments at steps 0, 2 and 5.
const double kMoments[] = {0, 2, 5};
int32_t MomentCount(int32_t timeline) { return timeline == 0 ? 3 : 0; }
// Ignores the time line and does not check k, which has to stay below the count MomentCount gives.
double MomentTime(int32_t, int32_t k) { return kMoments[k]; }
void PerformMoment(CInstance* inst, int32_t, int32_t k)
{
    s_log.push_back("moment of " + std::to_string(inst->i_objindex) + " " + std::to_string(k));
}

// Goes through the builtin getter, as a script would, and not through the instance's fields, so
// whatever left-out steps still owe has to show up in the value returned.
double Get(CInstance* inst, const char* name)
{
    const int32_t v = BuiltinVariable_Find(name);
    EXPECT_GE(v, 0) << name;
    RValue r;
    SetReal(&r, 0);
    g_BuiltinVariables[v].getter(inst, 0, &r);
    return r.val;
}

void Set(CInstance* inst, const char* name, double value)
{
    const int32_t v = BuiltinVariable_Find(name);
    // ASSERT_GE returns from this void function at once, before an unknown name's negative index
    // reaches the table.
    ASSERT_GE(v, 0) << name;
    RValue r;
    SetReal(&r, value);
    g_BuiltinVariables[v].setter(inst, 0, &r);
}

// The objects of the package, and the first instance of each in room 0.
struct World {
    int plain = -1, anim = -1, wall = -1, mover = -1, quiet = -1;
    // Searches the active list afresh on each call, so it still finds the right instance after a
    // load or a room switch has replaced pointers. A deactivated instance is not found and gives
    // null.
    CInstance* Of(int object) const
    {
        for (CInstance* i = g_RunRoom ? g_RunRoom->activeHead : nullptr; i; i = i->i_next) {
            if (i->i_objindex == object) return i;
        }
        return nullptr;
    }
};

struct Case {
    const char* what;
    int steps;
    // Counted from 0 and compared after the case's own change for that step, so a look at step 4
    // sees what was written at step 4. Run adds a last look at the end, so an empty list still
    // compares the final state.
    std::vector<int> looks;  // steps after which every instance is read
    std::function<void(World&, int step)> after;  // runs after each step
};

class StepPrep : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        // One case changes the frame rate of this global timer, so TearDown puts the old value
        // back for later tests.
        savedFps = g_FrameTimer.fps;
        if (pkgtest::RegisterTestBuiltins({{"log_event", LogEvent, 0}})) runtest::RegisterEventBuiltins();
        s_sprites[0] = SpriteGeometry{0, 0, 15, 15, 8, 8, 1, false, false, 0};
        s_sprites[1] = SpriteGeometry{0, 0, 15, 15, 8, 8, 4, false, false, 0};
        s_sprites[2] = SpriteGeometry{0, 0, 15, 15, 8, 8, 1, false, false, 0, 15, false};
        b.AddCode("log", "call.i log_event 0\npopz.v\n");
        // Objects get the logging animation end event unless ends is false. That event decides
        // whether the walk may be left out for a moving one-image sprite, as its wraps would
        // otherwise have to fire something.
        const auto object = [&](const char* name, int sprite, bool solid, bool ends = true) {
            PackageBuilder::ObjectDef d;
            d.name = name;
            d.sprite = sprite;
            d.solid = solid;
            const int o = b.AddObject(d);
            if (ends) b.AddEvent(o, EventType::Other, kOtherAnimationEnd, "log");
            return o;
        };
        w.plain = object("obj_plain", -1, false);
        w.anim = object("obj_anim", 1, false);
        w.wall = object("obj_wall", 0, true);
        w.mover = object("obj_mover", 0, false);
        // The collision event is keyed by the other object's index, so obj_wall has to be added
        // first.
        b.AddEvent(w.mover, EventType::Collision, w.wall, "log");
        // A one-image sprite and no animation end event.
        w.quiet = object("obj_quiet", 0, false, false);
        // Room 0 is persistent, which the cases that switch to room 1 and back depend on to find
        // its instances again.
        const int r = b.AddRoom({"rm", "", true, 640, 480, 30});
        b.AddRoom({"rm_other", "", false, 640, 480, 30});
        b.AddRoomInstance(r, w.plain, 10, 20);
        b.AddRoomInstance(r, w.anim, 30, 40);
        b.AddRoomInstance(r, w.wall, 200, 100);
        b.AddRoomInstance(r, w.mover, 150, 100);
        b.AddRoomInstance(r, w.quiet, 60, 70);
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
    }

    void TearDown() override
    {
        g_PrepAlwaysWalk = false;
        Timing_SetFPS(&g_FrameTimer, savedFps);
        // Run has already ended its own game, but the second test relies on this call. It comes
        // before the hooks are cleared, so they are still in place while the game is freed.
        End();
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
        g_TimelineHooks = TimelineHooks{};
        ValueLayerTest::TearDown();
    }

    void Start()
    {
        runtest::ResetGameRuntime();
        g_SpriteGeometryHooks.geometry = Geometry;
        g_TimelineHooks = TimelineHooks{MomentCount, MomentTime, PerformMoment};
        Room_InstallSaveState();
        ClearQueuedLoad();
        IO_Clear();
        ASSERT_TRUE(runtest::LoadAndPrepare(bytes));
        Object_RebuildEventLists();
        StartRoom(0, true);
        ASSERT_NE(g_RunRoom, nullptr);
        // Drops whatever was logged while loading and starting the room, so both logs begin with
        // the first step.
        s_log.clear();
    }

    void End()
    {
        // A load queued by one run must not be carried out in the next.
        ClearQueuedLoad();
        SetSaveGameServices(SaveGameServices{});
        runtest::FreeGame();
    }

    // Every instance of the running room as scripts read it, bits and all.
    static void Look(int step, Trace* out)
    {
        // The deactivated list is read too, or the deactivation case would lose its instance from
        // the trace for the steps it is away.
        for (CInstance* list : {g_RunRoom->activeHead, g_RunRoom->deactivatedHead}) {
            for (CInstance* i = list; i; i = i->i_next) {
                char line[256];
                // %a writes the exact value in hexadecimal, so a difference in the last bit shows,
                // and so does -0.0 against 0.0, which an == on doubles would call equal.
                std::snprintf(line, sizeof line, "%d: of %d at %a,%a from %a,%a image %a%s", step, i->i_objindex, Get(i, "x"),
                              Get(i, "y"), Get(i, "xprevious"), Get(i, "yprevious"), Get(i, "image_index"),
                              i->Live() ? "" : " (not live)");
                out->push_back(line);
            }
        }
    }

    // Sprites stand still unless a case sets them going.
    void StartStill()
    {
        Start();
        // A running four-frame sprite, or a running one-image sprite with the end event, would
        // need the walk on every step and nothing would be left out. obj_plain has no sprite and
        // is not touched.
        for (int o : {w.anim, w.wall, w.mover, w.quiet}) Set(w.Of(o), "image_speed", 0);
    }

    // The sequence's trace, and how many walks were left out.
    Trace Run(const Case& c, bool eager, uint64_t* leftOut)
    {
        Trace trace;
        StartStill();
        g_PrepAlwaysWalk = eager;
        // The counter keeps running from one run to the next, so a run's share is the difference.
        const uint64_t skips = g_PrepSkips;
        for (int step = 0; step < c.steps; ++step) {
            RunStep();
            c.after(w, step);
            for (int look : c.looks) {
                if (look == step) Look(step, &trace);
            }
        }
        // Labelled one past the last step, though no further step has run.
        Look(c.steps, &trace);
        *leftOut = g_PrepSkips - skips;
        trace.insert(trace.end(), s_log.begin(), s_log.end());
        End();
        return trace;
    }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    World w;
    double savedFps = 0;
};

TEST_F(StepPrep, LeftOutWalksComeOutAsTheWalkOnEveryStep)
{
    // Shared by the cases through reference captures. Each case that uses saved or kept fills it
    // at an earlier step of the same run, so nothing is carried over from another case.
    std::vector<uint8_t> saved;
    CInstance* kept = nullptr;
    const Case cases[] = {
        {"x written between left-out steps, then xprevious read", 10, {4, 5},
         [](World& w, int step) {
             // The look at step 4 should read x 50 with xprevious still 10, and the look at step 5
             // should have both at 50.
             if (step == 4) Set(w.Of(w.plain), "x", 50);
             // The sign of the zero has to reach yprevious as well.
             if (step == 6) Set(w.Of(w.plain), "y", -0.0);
         }},
        {"sprite-less image speed 0.3 over many steps", 60, {30},
         [](World& w, int step) {
             // 0.3 has no exact float form, so adding it 59 times and multiplying once can differ
             // in the last bits.
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
         }},
        {"deactivated for some steps, then activated", 20, {8, 12},
         [&](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
             // Of searches active instances, so the pointer is kept here for the write at step 6.
             if (step == 4) kept = w.Of(w.plain), InstanceDeactivateObject(nullptr, nullptr, w.plain);
             if (step == 6) Set(kept, "x", 70);
             if (step == 12) InstanceActivateObject(nullptr, nullptr, w.plain);
         }},
        {"destroyed after its position changed", 10, {7},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
             if (step == 6) Set(w.Of(w.plain), "x", 80);
             if (step == 7) InstanceDestroy(w.Of(w.plain));
         }},
        {"created while walks are left out", 16, {5, 9},
         [](World& w, int step) {
             // The new instance must not be charged with steps left out before it existed.
             if (step == 5) g_RunRoom->CreateInstance(w.plain, 5, 6);
         }},
        {"a sprite given mid-run", 20, {10, 11},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.5);
             // Ten steps of 0.5 have passed by now, an index of 5, which is already beyond the
             // four frames of the new sprite.
             if (step == 10) Set(w.Of(w.plain), "sprite_index", 1);
         }},
        // Past twice the frames: one wrap leaves it out of them still.
        {"a standing sprite's index set past its frames", 8, {3, 4},
         [](World& w, int step) {
             // One wrap takes 9.5 to 5.5 and a second to 1.5, so there is still work to do on a
             // later step although the speed is 0.
             if (step == 3) Set(w.Of(w.anim), "image_index", 9.5);
         }},
        {"a time line started", 12, {},
         [](World& w, int step) {
             // The index makes the state the walk reads; running is a flag of its own.
             if (step == 1) Set(w.Of(w.plain), "timeline_index", 0);
             if (step == 4) Set(w.Of(w.plain), "timeline_running", 1);
         }},
        {"saved and loaded mid-run", 20, {6, 12},
         [&](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
             if (step == 6) {
                 SaveStream s;
                 // Nothing has read the index since step 0 and this step's look comes later, so
                 // the save itself has to write the value with the left-out steps counted in.
                 SaveGameToStream(&s);
                 saved = s.Bytes();
             }
             if (step == 9) Set(w.Of(w.plain), "x", 33);
             if (step == 12) {
                 // Takes the instance back to step 6 and undoes the x of 33. A failed ASSERT here
                 // leaves the lambda, not the run.
                 ASSERT_TRUE(QueueLoadFromBytes(saved));
                 ASSERT_TRUE(ProcessQueuedLoad());
             }
         }},
        {"copied", 16, {7},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
             if (step == 7) InstanceCopy(w.Of(w.plain), false);
         }},
        {"moved back to its previous position by a collision", 15, {3, 7},
         [](World& w, int step) {
             // From 150 at 5 a step the mover would stand at 190 in step 8, covering 182 to 197
             // against the wall's 192 to 207, so the collision falls well within the 15 steps.
             if (step == 0) Set(w.Of(w.mover), "hspeed", 5);
         }},
        {"moved back after standing where a solid came to it", 10, {},
         [](World& w, int step) {
             if (step == 2) Set(w.Of(w.mover), "x", 170);
             // The mover covers 162 to 177 and the wall now 167 to 182. Having stood at 170 since
             // step 2, the mover must be put back to 170, not to the 150 it had before.
             if (step == 5) Set(w.Of(w.wall), "x", 175);
         }},
        {"a persistent room left and entered again", 16, {5},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
             if (step == 5) SwitchRoom(1);
             if (step == 10) SwitchRoom(0);
         }},
        // The away room's instances, made idle by a load, saved again and
        // read after a second load and the return.
        {"saved while its persistent room is away", 22, {},
         [&](World& w, int step) {
             if (step == 0) Set(w.Of(w.plain), "image_speed", 0.3);
             if (step == 3) SwitchRoom(1);
             // The second save is made from instances that came out of the first load and have not
             // been in the running room since.
             if (step == 8 || step == 14) {
                 SaveStream s;
                 SaveGameToStream(&s);
                 saved = s.Bytes();
             }
             if (step == 10 || step == 15) {
                 ASSERT_TRUE(QueueLoadFromBytes(saved));
                 ASSERT_TRUE(ProcessQueuedLoad());
             }
             if (step == 17) SwitchRoom(0);
         }},
        // The one-image sprite without the end event: its walk is left out
        // and the catch-up repeats its steps.
        {"a one-image sprite at image speed 0.5, read at odd and even steps", 14, {3, 4, 9},
         [](World& w, int step) {
             // The index goes 0.5, 1 wrapped to 0, 0.5 and so on, so a catch-up that is off by one
             // step shows at once.
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.5);
         }},
        {"a one-image sprite read once after many steps", 300, {},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.1);
         }},
        {"a one-image sprite's image speed set between left-out steps", 24, {6, 11},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.3);
             // The steps before this belong to the old speed and must be settled with it. The new
             // one runs the index below 0, and 2.5 later passes the single frame more than once in
             // a step.
             if (step == 5) Set(w.Of(w.quiet), "image_speed", -0.7);
             if (step == 10) Set(w.Of(w.quiet), "image_speed", 2.5);
             if (step == 16) Set(w.Of(w.quiet), "image_index", 0.75);
         }},
        {"a one-image sprite changed to four frames and back", 24, {5, 9, 14},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.5);
             if (step == 4) Set(w.Of(w.quiet), "sprite_index", 1);
             if (step == 13) Set(w.Of(w.quiet), "sprite_index", 0);
         }},
        {"a one-image sprite's object given a parent with the end event", 16, {9},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.5);
             // The end event is now inherited, so wraps have to be logged from the next step on,
             // until the parent is taken away again at step 11.
             if (step == 5) Object_SetParent(w.quiet, w.anim);
             if (step == 11) Object_SetParent(w.quiet, -1);
         }},
        {"a one-image sprite changed into an object with the end event", 14, {8},
         [](World& w, int step) {
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.5);
             if (step == 6) InstanceChange(w.Of(w.quiet), w.wall, false);
         }},
        {"a one-image sprite at frames a second, the frame rate changed", 20, {7, 12},
         [](World& w, int step) {
             if (step == 0) Timing_SetFPS(&g_FrameTimer, 60);
             if (step == 0) Set(w.Of(w.quiet), "sprite_index", 2);
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 1.25);
             // At 60 steps a second the index moves 15 / 60 * 1.25 = 0.3125 a step, at 45 about
             // 0.4167. Steps already left out must be counted at the old rate.
             if (step == 6) Timing_SetFPS(&g_FrameTimer, 45);
         }},
        {"a one-image sprite saved, copied and loaded", 20, {8, 13},
         [&](World& w, int step) {
             if (step == 0) Set(w.Of(w.quiet), "image_speed", 0.3);
             if (step == 5) {
                 SaveStream s;
                 SaveGameToStream(&s);
                 saved = s.Bytes();
             }
             if (step == 7) InstanceCopy(w.Of(w.quiet), false);
             if (step == 12) {
                 // The save dates from before the copy, so the look at step 13 should show a
                 // single obj_quiet again.
                 ASSERT_TRUE(QueueLoadFromBytes(saved));
                 ASSERT_TRUE(ProcessQueuedLoad());
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t lazySkips = 0, eagerSkips = 0;
        const Trace eager = Run(c, true, &eagerSkips);
        const Trace lazy = Run(c, false, &lazySkips);
        // The reference run has to walk on every step, or the two traces could agree on the same
        // mistake.
        EXPECT_EQ(eagerSkips, 0u);
        // Otherwise the case shows nothing.
        EXPECT_GT(lazySkips, 0u);
        EXPECT_EQ(lazy, eager);
    }
}

// The one piece of arithmetic the catch-up repeats: a sprite-less index moves
// by one rounded float addition a step, never by a product.
TEST_F(StepPrep, ALeftOutIndexIsTheSumOfItsSteps)
{
    StartStill();
    CInstance* plain = w.Of(w.plain);
    // Set before the first step, so all 1000 steps add to the index. The cases above set theirs
    // after step 0 and get one addition fewer.
    Set(plain, "image_speed", 0.1);
    const uint64_t skips = g_PrepSkips;
    float sum = 0;
    for (int step = 0; step < 1000; ++step) {
        RunStep();
        sum += 0.1f;
    }
    // Leaves room for a few walks, while making sure nearly all of the sum comes from the
    // catch-up.
    EXPECT_GT(g_PrepSkips - skips, 990u);
    EXPECT_EQ(static_cast<float>(Get(plain, "image_index")), sum);
    // Shows that the check above can tell the two apart: the repeated float additions end near
    // 99.999, the product at 100.
    EXPECT_NE(sum, 1000 * 0.1f);
}

} // namespace
