// Instances following paths read from toolkit-made packages, in process with
// the room's whole step: every end action, absolute and relative starts,
// path_scale and path_orientation, the speed factors of a smooth path, the
// routes of the motion planners walked to their goals, and a path deleted
// under its follower.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "support/GameText.h"
#include "support/PackageTestSupport.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Passes.h"
#include "Path/Path_Main.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Num;
using runtest::Real;
using toolkit::PackageBuilder;

int s_ends = 0;
void NoteEnd(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { ++s_ends; }

// Path 0 "pth_line": straight and open from (0, 0) to (100, 0). Path 1
// "pth_curve": smooth, open, its speed factor falling from 100 to 25 and
// rising to 200.
const std::vector<PackageBuilder::PathDef::Point> kCurve = {
    {0, 0, 100}, {200, 0, 25}, {200, 200, 200}, {0, 200, 100}};

class PathFollow : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        pkgtest::RegisterTestBuiltins({{"note_end", NoteEnd, 0}});
        runtest::ResetGameRuntime();
        s_ends = 0;
        for (const char* n : {"path_scale", "path_orientation", "path_index", "path_position", "path_speed"})
            b.DeclareBuiltin(n);
        PackageBuilder::PathDef line;
        line.name = "pth_line";
        line.closed = false;
        line.points = {{0, 0, 100}, {100, 0, 100}};
        b.AddPath(line);
        PackageBuilder::PathDef curve;
        curve.name = "pth_curve";
        curve.kind = 1;
        curve.closed = false;
        curve.points = kCurve;
        b.AddPath(curve);
        room = b.AddRoom({"rm", "", false, 640, 480, 30});
        walker = b.AddObject("obj_walker");
        b.AddCode("end_of_path", "call.i note_end 0\npopz.v\n");
        b.AddEvent(walker, EventType::Other, kOtherEndOfPath, "end_of_path");
        b.AddRoomInstance(room, walker, 300, 300);
    }

    void TearDown() override
    {
        MotionGrid_FreeAll();
        runtest::FreeGame();
        PathFreeAll();
        ValueLayerTest::TearDown();
    }

    // Adds a code unit before Start; its text is its key.
    void Code(const std::string& text) { codes[text] = b.AddCode("code" + std::to_string(codes.size()), text); }

    CInstance* Start()
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        std::string log;
        EXPECT_TRUE(runtest::LoadAndPrepare(bytes, &log)) << log;
        Object_RebuildEventLists();
        StartRoom(0, true);
        return g_RunRoom ? g_RunRoom->activeHead : nullptr;
    }

    // Runs code with inst as self; the error text, or "" when it ran through.
    std::string Run(const std::string& text, CInstance* self)
    {
        CCode unit(static_cast<uint32_t>(codes.at(text)), 0);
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

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    std::map<std::string, int> codes;
    int room = 0, walker = 0;
};

std::string PathStart(int path, double speed, int action, bool absolute)
{
    return Do(Call("path_start", {Int(path), Real(Num(speed)), Int(action), Int(absolute ? 1 : 0)}));
}

std::string SetBuiltin(const std::string& name, double value) { return "push.d " + Num(value) + "\npop.v.d builtin.$" + name + "$\n"; }

TEST_F(PathFollow, EveryEndActionAppliesWhenTheEndIsReached)
{
    const struct {
        int action;
        float x;        // after the step that reaches the end
        int index;      // path index then
        float position;
        float xNext;    // after one more step
    } cases[] = {
        {0, 100, -1, 1, 100},  // stop
        {1, 0, 0, 0, 25},      // restart
        {2, 100, 0, 0, 125},   // continue from the end
        {3, 100, 0, 1, 75},    // reverse
        {7, 100, -1, 1, 100},  // any other: stop at the end
    };
    for (const auto& c : cases) Code(PathStart(0, 25, c.action, true));
    Code(PathStart(0, -50, 0, true));
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_EQ(Run(PathStart(0, 25, c.action, true), i), "");
        EXPECT_EQ(i->i_x, 0);  // absolute: moved to the path's start
        EXPECT_EQ(i->i_y, 0);
        s_ends = 0;
        for (int k = 1; k <= 3; ++k) {
            RunStep();
            EXPECT_EQ(i->i_x, 25 * k);
        }
        EXPECT_EQ(s_ends, 0);
        RunStep();
        EXPECT_EQ(s_ends, 1);
        EXPECT_EQ(i->i_x, c.x);
        EXPECT_EQ(i->i_pathstate->pathIndex, c.index);
        EXPECT_EQ(i->i_pathstate->pathPosition, c.position);
        RunStep();
        EXPECT_EQ(i->i_x, c.xNext);
    }
    // A negative speed starts at the end and runs back.
    ASSERT_EQ(Run(PathStart(0, -50, 0, true), i), "");
    EXPECT_EQ(i->i_x, 100);
    RunStep();
    EXPECT_EQ(i->i_x, 50);
}

TEST_F(PathFollow, RelativeStartsScaleAndTurnThePath)
{
    const std::string start = PathStart(0, 10, 0, false);
    const std::string scaled = SetBuiltin("path_scale", 2) + SetBuiltin("path_orientation", 90);
    Code(start);
    Code(scaled);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(Run(start, i), "");
    EXPECT_EQ(i->i_x, 300);
    RunStep();
    EXPECT_EQ(i->i_x, 310);
    EXPECT_EQ(i->i_y, 300);
    // Twice the size at the same speed takes twice the steps; a quarter
    // turn counter-clockwise makes "right" into "up" (y runs down).
    ASSERT_EQ(Run(scaled, i), "");
    RunStep();
    // Position 0.1 + 0.05: (15, 0) of the path, turned and doubled, from where it started.
    EXPECT_NEAR(i->i_x, 300, 1e-4);
    EXPECT_NEAR(i->i_y, 300 - 30, 1e-4);
    int steps = 2;
    while (i->i_pathstate->pathIndex >= 0 && steps < 40) {
        RunStep();
        ++steps;
    }
    EXPECT_EQ(steps, 19);
    EXPECT_NEAR(i->i_x, 300, 1e-3);
    EXPECT_NEAR(i->i_y, 300 - 200, 1e-3);
    EXPECT_EQ(s_ends, 1);
}

TEST_F(PathFollow, ASmoothPathIsWalkedAtItsPointsSpeedFactors)
{
    const std::string start = PathStart(1, 8, 0, true);
    Code(start);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    const CPath* curve = PathData(1);
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(Run(start, i), "");
    // Each step moves the fraction on by speed x factor / 100 / length,
    // the factor read where the instance stands.
    float expected = 0;
    int steps = 0;
    while (i->i_pathstate->pathIndex == 1 && steps < 1000) {
        const double factor = curve->GetSpeed(expected);
        expected = std::min(1.0f, expected + static_cast<float>(factor / 100.0 * 8 / curve->GetLength()));
        RunStep();
        ++steps;
        ASSERT_EQ(i->i_pathstate->pathPosition, expected) << steps;
        const PathPosition at = curve->GetPosition(expected);
        EXPECT_NEAR(i->i_x, at.x, 1e-3) << steps;
        EXPECT_NEAR(i->i_y, at.y, 1e-3) << steps;
    }
    EXPECT_EQ(s_ends, 1);
    EXPECT_EQ(i->i_x, 0);
    EXPECT_EQ(i->i_y, 200);
    // Slower where the factor is low: more steps than at a constant 100.
    EXPECT_GT(steps, curve->GetLength() / 8);
}

TEST_F(PathFollow, PlannedRoutesAreWalkedToTheGoal)
{
    // A 10 x 10 grid of 20-pixel cells with a wall across column 3 but its
    // last row.
    std::string grid = Do(Call("mp_grid_create", {Int(0), Int(0), Int(10), Int(10), Int(20), Int(20)}));
    grid += Do(Call("mp_grid_add_rectangle", {Int(0), Int(60), Int(0), Int(79), Int(179)}));
    grid += "call.i path_add 0\npop.v.v self.$p$\n";
    grid += Do(Call("mp_grid_path", {Int(0), "push.v self.$p$\n", Int(10), Int(10), Int(150), Int(30), Int(0)}));
    grid += Do(Call("path_start", {"push.v self.$p$\n", Int(5), Int(0), Int(1)}));
    const std::string linear = "call.i path_add 0\npop.v.v self.$p$\n" +
                               Do(Call("mp_linear_path", {"push.v self.$p$\n", Int(400), Int(20), Int(7), Int(0)})) +
                               Do(Call("path_start", {"push.v self.$p$\n", Int(6), Int(0), Int(1)}));
    const std::string potential =
        "call.i path_add 0\npop.v.v self.$p$\n" +
        Do(Call("mp_potential_path", {"push.v self.$p$\n", Int(20), Int(420), Int(4), Int(2), Int(0)})) +
        Do(Call("path_start", {"push.v self.$p$\n", Int(3), Int(0), Int(1)}));
    for (const std::string& c : {grid, linear, potential}) Code(c);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    const struct {
        const char* name;
        const std::string& code;
        float x, y;  // the goal
    } cases[] = {{"grid", grid, 150, 30}, {"linear", linear, 400, 20}, {"potential", potential, 20, 420}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s_ends = 0;
        ASSERT_EQ(Run(c.code, i), "");
        const int32_t path = i->i_pathstate->pathIndex;
        ASSERT_TRUE(PathExists(path));
        EXPECT_GE(PathData(path)->PointCount(), 2);
        int steps = 0;
        while (i->i_pathstate->pathIndex >= 0 && steps < 2000) {
            RunStep();
            ++steps;
        }
        EXPECT_EQ(s_ends, 1);
        EXPECT_NEAR(i->i_x, c.x, 1e-3);
        EXPECT_NEAR(i->i_y, c.y, 1e-3);
    }
}

TEST_F(PathFollow, AStoppedWalkerOnAPathOfNoSizeKeepsANumberForItsPosition)
{
    const std::string start = PathStart(0, 10, 0, true);
    const std::string stop = SetBuiltin("path_speed", 0) + SetBuiltin("path_scale", 0);
    Code(start);
    Code(stop);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(Run(start, i), "");
    RunStep();
    ASSERT_EQ(Run(stop, i), "");
    RunStep();
    // Zero speed over zero scale moves nothing: not a fraction that is no number.
    EXPECT_EQ(i->i_pathstate->pathPosition, 0.1f);
    EXPECT_EQ(i->i_x, 0);
    EXPECT_EQ(i->i_y, 0);
}

TEST_F(PathFollow, APathDeletedUnderItsFollowerLeavesItStanding)
{
    const std::string start = PathStart(0, 10, 1, true);
    const std::string remove = Do(Call("path_delete", {Int(0)}));
    Code(start);
    Code(remove);
    CInstance* i = Start();
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(Run(start, i), "");
    RunStep();
    EXPECT_EQ(i->i_x, 10);
    ASSERT_EQ(Run(remove, i), "");
    for (int k = 0; k < 3; ++k) RunStep();
    EXPECT_EQ(i->i_x, 10);
    EXPECT_EQ(s_ends, 0);
    // Starting it again is refused: no path to follow.
    ASSERT_EQ(Run(start, i), "");
    EXPECT_EQ(i->i_pathstate->pathIndex, -1);
}

} // namespace
