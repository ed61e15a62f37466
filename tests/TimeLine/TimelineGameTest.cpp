// Games made with the toolkit and run by the real runner: an instance that
// runs a timeline sees its moments' code at the right steps, in order, with
// looping and speed; timelines made at run time with script moments; and an
// error inside a moment reported with its step and timeline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::CountOf;
using runtest::ExpectInOrder;
using runtest::Install;
using runtest::RunOptions;
using runtest::RunResult;
using runtest::Say;
using runtest::SayVar;
using toolkit::PackageBuilder;

// builtin.name = value (an instance's built-in variable).
std::string SetBuiltin(const std::string& name, const std::string& value)
{
    return "push.d " + value + "\npop.v.d builtin.$" + name + "$\n";
}
// Prints the text and the step number on two lines.
std::string SayAtStep(const std::string& text) { return Say(text) + SayVar("global.$n$"); }

class TimelineGame : public runtest::DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        for (const char* n : {"timeline_index", "timeline_running", "timeline_loop", "timeline_speed",
                              "timeline_position"})
            b.DeclareBuiltin(n);
    }

    // A room whose controller counts steps in global.n from 1 at each begin
    // step (before the timeline pass) and ends the game after the given step.
    int AddRoomWithController(int steps)
    {
        const int r = b.AddRoom({"rm", "", false, 640, 480, 60});
        const int c = b.AddObject("obj_ctrl");
        b.AddCode("c_create", "push.i.e 0\npop.v.i global.$n$\n");
        b.AddCode("c_begin", "push.v global.$n$\npush.i.e 1\nadd.i.v\npop.v.v global.$n$\n");
        b.AddCode("c_end", "push.v global.$n$\npush.i.e " + std::to_string(steps) +
                               "\nset.i.v eq\nbf done\ncall.i game_end 0\npopz.v\ndone:\n");
        b.AddEvent(c, EventType::Create, 0, "c_create");
        b.AddEvent(c, EventType::Step, kStepBegin, "c_begin");
        b.AddEvent(c, EventType::Step, kStepEnd, "c_end");
        b.AddRoomInstance(r, c, 0, 0);
        return r;
    }
    // An object whose create event runs createCode, placed in room r.
    void AddRunner(int r, const std::string& name, const std::string& createCode)
    {
        const int o = b.AddObject(name);
        b.AddCode(name + "_create", createCode);
        b.AddEvent(o, EventType::Create, 0, name + "_create");
        b.AddRoomInstance(r, o, 0, 0);
    }

    RunResult Run(bool headless = false)
    {
        const std::vector<uint8_t> package = b.Build();
        EXPECT_FALSE(package.empty()) << b.error();
        install.WriteAsset("game.unx", package);
        RunOptions o;
        o.timeoutMs = 15000;
        return install.Run(headless ? std::vector<std::string>{"-headless"} : std::vector<std::string>{}, o);
    }

    PackageBuilder b;
    Install install;
};

TEST_F(TimelineGame, MomentsRunAtTheirStepsInOrderAndALoopingTimelineStartsAgain)
{
    b.AddCode("m_a", SayAtStep("moment a"));
    b.AddCode("m_b", SayAtStep("moment b"));
    b.AddCode("m_c", SayAtStep("moment c"));
    b.AddTimeline("tl_walk", {{0, "m_a"}, {2, "m_b"}, {5, "m_c"}});
    const int r = AddRoomWithController(13);
    AddRunner(r, "obj_walker",
              SetBuiltin("timeline_index", "0") + SetBuiltin("timeline_running", "1") +
                  SetBuiltin("timeline_loop", "1"));
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // Position 0 at step 1; past the last moment (5) the position goes back
    // to 0, so the timeline repeats every six steps.
    ExpectInOrder(out.out, {"moment a\n1\n", "moment b\n3\n", "moment c\n6\n", "moment a\n7\n", "moment b\n9\n",
                            "moment c\n12\n", "moment a\n13\n"});
    EXPECT_EQ(CountOf(out.out, "moment a\n"), 3) << out.out;
    EXPECT_EQ(CountOf(out.out, "moment c\n"), 2) << out.out;
}

TEST_F(TimelineGame, SpeedRunsEveryMomentItPassesAndAStoppedOrEndedTimelineRunsNoMore)
{
    b.AddCode("m_0", SayAtStep("moment f0"));
    b.AddCode("m_1", SayAtStep("moment f1"));
    b.AddCode("m_2", SayAtStep("moment f2"));
    b.AddCode("m_3", SayAtStep("moment f3"));
    b.AddCode("m_stop", SayAtStep("moment stop") + SetBuiltin("timeline_running", "0"));
    b.AddTimeline("tl_fast", {{0, "m_0"}, {1, "m_1"}, {2, "m_2"}, {3, "m_3"}});
    b.AddTimeline("tl_stop", {{1, "m_stop"}, {2, "m_2"}});
    const int r = AddRoomWithController(6);
    AddRunner(r, "obj_fast",
              SetBuiltin("timeline_index", "0") + SetBuiltin("timeline_running", "1") +
                  SetBuiltin("timeline_speed", "2"));
    // Starts between moments, and stops itself in its first moment.
    AddRunner(r, "obj_stop",
              SetBuiltin("timeline_index", "1") + SetBuiltin("timeline_running", "1") +
                  SetBuiltin("timeline_position", "0.5"));
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    // Two moments a step, in increasing order; nothing after the last one.
    ExpectInOrder(out.out, {"moment f0\n1\n", "moment f1\n1\n", "moment f2\n2\n", "moment f3\n2\n"});
    EXPECT_EQ(CountOf(out.out, "moment f0\n"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "moment f3\n"), 1) << out.out;
    EXPECT_NE(out.out.find("moment stop\n1\n"), std::string::npos) << out.out;
    EXPECT_EQ(CountOf(out.out, "moment f2\n"), 1) << out.out;  // tl_stop never reached its moment 2
}

TEST_F(TimelineGame, ATimelineMadeAtRunTimeRunsItsScriptMoments)
{
    b.AddCode("scr_hello_body", SayAtStep("script hello"));
    b.AddScript("scr_hello", "scr_hello_body");
    b.AddCode("scr_bye_body", SayAtStep("script bye"));
    b.AddScript("scr_bye", "scr_bye_body");
    b.AddTimeline("tl_package", {});
    const int r = AddRoomWithController(5);
    // t = timeline_add(); moments 3 (scr_bye) and 1 (scr_hello) added out of
    // order; a third at 2 replaced and then cleared.
    const std::string addScript = "call.i timeline_moment_add_script 3\npopz.v\n";
    AddRunner(r, "obj_maker",
              "call.i timeline_add 0\npop.v.v self.$t$\n"
              "push.i 100001\nconv.i.v\npush.i.e 3\nconv.i.v\npush.v self.$t$\n" + addScript +
                  "push.i 100000\nconv.i.v\npush.i.e 2\nconv.i.v\npush.v self.$t$\n" + addScript +
                  "push.i 100000\nconv.i.v\npush.i.e 1\nconv.i.v\npush.v self.$t$\n" + addScript +
                  "push.i 100001\nconv.i.v\npush.i.e 2\nconv.i.v\npush.v self.$t$\n" + addScript +
                  "push.i.e 2\nconv.i.v\npush.v self.$t$\ncall.i timeline_moment_clear 2\npopz.v\n"
                  "push.v self.$t$\ncall.i timeline_get_name 1\ncall.i show_debug_message 1\npopz.v\n"
                  "push.v self.$t$\ncall.i timeline_size 1\ncall.i show_debug_message 1\npopz.v\n"
                  "push.v self.$t$\ncall.i timeline_max_moment 1\ncall.i show_debug_message 1\npopz.v\n"
                  "push.i.e 9\nconv.i.v\ncall.i timeline_size 1\ncall.i show_debug_message 1\npopz.v\n"
                  "push.v self.$t$\npop.v.v builtin.$timeline_index$\n" +
                  SetBuiltin("timeline_running", "1"));
    const RunResult out = Run();
    EXPECT_EQ(out.status, 0) << out.out;
    ExpectInOrder(out.out, {"__newtimeline1\n2\n3\n-1\n", "script hello\n2\n", "script bye\n4\n"});
    EXPECT_EQ(CountOf(out.out, "script hello\n"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "script bye\n"), 1) << out.out;
}

TEST_F(TimelineGame, AMomentThatAddsOrClearsMomentsLeavesEachOtherMomentOfTheStepToRunOnce)
{
    // Each row: a timeline whose first moment run in step 1 adds a moment
    // before it or clears itself, the rest of the step's walk still to come.
    struct Row {
        const char* name;
        std::vector<int> steps;
        const char* position;
        const char* speed;
        const char* change;  // step, timeline, then the call
    };
    const std::string addScript = "push.i 100000\nconv.i.v\npush.i.e 0\nconv.i.v\npush.i.e %d\nconv.i.v\n"
                                  "call.i timeline_moment_add_script 3\npopz.v\n";
    const std::string clearFirst = "push.i.e 0\nconv.i.v\npush.i.e %d\nconv.i.v\ncall.i timeline_moment_clear 2\npopz.v\n";
    const Row rows[] = {
        {"cleared", {0, 1, 2}, "0", "3", "clear"},  // its moments shift down under the walk
        {"grown", {1, 2}, "1", "2", "add"},         // its moments shift up under the walk
        {"back", {1, 2, 3}, "3", "-3", "add"},      // shifted up under a backward walk
    };
    b.AddCode("scr_added_body", Say("added moment"));
    b.AddScript("scr_added", "scr_added_body");
    const int r = AddRoomWithController(3);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        std::vector<PackageBuilder::Moment> moments;
        for (size_t k = 0; k < row.steps.size(); ++k) {
            const std::string code = std::string(row.name) + "_" + std::to_string(row.steps[k]);
            std::string body = Say(code);
            // The first moment the walk meets makes the change.
            const bool first = std::string(row.speed)[0] == '-' ? k + 1 == row.steps.size() : k == 0;
            if (first) {
                char text[256];
                snprintf(text, sizeof text, (std::string(row.change) == "add" ? addScript : clearFirst).c_str(),
                         static_cast<int>(i));
                body += text;
            }
            b.AddCode(code, body);
            moments.push_back({row.steps[k], code});
        }
        b.AddTimeline(std::string("tl_") + row.name, moments);
        AddRunner(r, std::string("obj_") + row.name,
                  SetBuiltin("timeline_index", std::to_string(i)) + SetBuiltin("timeline_running", "1") +
                      SetBuiltin("timeline_position", row.position) + SetBuiltin("timeline_speed", row.speed));
    }
    const RunResult out = Run(true);
    EXPECT_EQ(out.status, 0) << out.out;
    for (const Row& row : rows) {
        for (int step : row.steps) {
            const std::string said = std::string(row.name) + "_" + std::to_string(step) + "\n";
            EXPECT_EQ(CountOf(out.out, said), 1) << said << out.out;
        }
    }
    ExpectInOrder(out.out, {"back_3\n", "back_2\n", "back_1\n"});
    // A moment added behind a walk waits for a later step: only the backward
    // walk reaches it, at position 0 in step 2.
    EXPECT_EQ(CountOf(out.out, "added moment\n"), 1) << out.out;
}

TEST_F(TimelineGame, AnInstanceThatAMomentDestroysRunsNoMoreMomentsThatStep)
{
    b.AddCode("m_gone", Say("moment gone") + "call.i instance_destroy 0\npopz.v\n");
    b.AddCode("m_after", Say("moment after"));
    b.AddTimeline("tl_gone", {{0, "m_gone"}, {1, "m_after"}});
    const int r = AddRoomWithController(3);
    AddRunner(r, "obj_gone",
              SetBuiltin("timeline_index", "0") + SetBuiltin("timeline_running", "1") +
                  SetBuiltin("timeline_speed", "2"));
    const RunResult out = Run(true);
    EXPECT_EQ(out.status, 0) << out.out;
    EXPECT_EQ(CountOf(out.out, "moment gone\n"), 1) << out.out;
    EXPECT_EQ(CountOf(out.out, "moment after\n"), 0) << out.out;
}

TEST_F(TimelineGame, AnErrorInAMomentNamesTheStepAndTheTimeline)
{
    b.AddCode("m_bad", "push.v self.$never_set$\npopz.v\n");
    b.AddTimeline("tl_quiet", {});
    b.AddTimeline("tl_broken", {{2, "m_bad"}});
    const int r = AddRoomWithController(10);
    AddRunner(r, "obj_broken", SetBuiltin("timeline_index", "1") + SetBuiltin("timeline_running", "1"));
    const RunResult out = Run(true);
    EXPECT_NE(out.out.find("at time step2\nof time line tl_broken:"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("not set before reading it."), std::string::npos) << out.out;
}

} // namespace
