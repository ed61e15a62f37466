// The movers and planners through their C++ interface and their built-ins,
// on packages made with the toolkit and 16 x 16 box sprites: contact, outside,
// bounce, wrap, random placement, snapping and distances; grid searches on a
// small maze; linear and potential steps and paths; argument errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/GameRuntime.h"
#include "support/GameText.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Object/Object_Passes.h"
#include "Path/Path_Main.h"
#include "Object/Object_Moves.h"
#include "Object/Object_MotionPlanning.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Command.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Function/DsGrid_Builtins.h"
#include "Support/Random.h"
#include "Support/Support_DsGrid.h"
#include "toolkit/PackageBuilder.h"
#include "support/PackageTestSupport.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Real;
using toolkit::PackageBuilder;

std::vector<double> s_values;
// note(v): a number a script computed.
void Note(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { s_values.push_back(BRGetReal(args, argc, 0)); }

// Sprite 0: a 16 x 16 box with its origin at the top left.
SpriteGeometry s_box{0, 0, 15, 15, 0, 0, 1, false, false, 0};
const SpriteGeometry* Geometry(int32_t index) { return index == 0 ? &s_box : nullptr; }

class Motion : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        if (pkgtest::RegisterTestBuiltins({{"note", Note, 1}})) {
            RegisterGameFunctions();
            if (FindBuiltinIndex("ds_grid_create") < 0) RegisterBuiltin("ds_grid_create", F_DsGridCreate, 2);
            if (FindBuiltinIndex("ds_grid_get") < 0) RegisterBuiltin("ds_grid_get", F_DsGridGet, 3);
        }
        runtest::ResetGameRuntime();
        g_SpriteGeometryHooks.geometry = Geometry;
        g_PotentialSettings = PotentialSettings{};
        s_values.clear();
        room = b.AddRoom({"rm", "", false, 640, 480, 30});
        wall = Object("obj_wall", true);
        mover = Object("obj_mover", false);
        thing = Object("obj_thing", false);
    }

    void TearDown() override
    {
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
        MotionGrid_FreeAll();
        PathFreeAll();
        Room_FreeAll();
        RunnerFreeGameData();
        ValueLayerTest::TearDown();
    }

    int Object(const std::string& name, bool solid, int sprite = 0)
    {
        PackageBuilder::ObjectDef d;
        d.name = name;
        d.solid = solid;
        d.sprite = sprite;
        return b.AddObject(d);
    }
    void Place(int object, int x, int y) { b.AddRoomInstance(room, object, x, y); }

    // Loads the package and starts the room; the mover (placed first).
    CInstance* Start()
    {
        bytes = b.Build();
        EXPECT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        EXPECT_TRUE(ok && Script_Prepare(0, 0, nullptr) && Room_Prepare());
        Object_RebuildEventLists();
        StartRoom(0, true);
        for (CInstance* i = g_RunRoom ? g_RunRoom->activeHead : nullptr; i; i = i->i_next) {
            if (i->i_objindex == mover) return i;
        }
        return nullptr;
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
    // Adds a code unit before Start; its text is its key.
    void Code(const std::string& text) { codes[text] = b.AddCode("code" + std::to_string(codes.size()), text); }

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    std::map<std::string, int> codes;
    int room = 0, wall = 0, mover = 0, thing = 0;
};

std::string Noted(const std::string& call) { return Do(Call("note", {call})); }

TEST_F(Motion, ContactStopsBeforeTheFirstBlockedStepAndOutsideLeavesAtOnce)
{
    Place(mover, 0, 0);
    Place(wall, 100, 0);
    Place(thing, 0, 40);
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    // Boxes 16 wide: at x = 85 the mover's right column 100 meets the wall.
    MoveContact(m, 0, 0, false);
    EXPECT_EQ(m->i_x, 84);
    MoveContact(m, 0, 0, false);  // touching, not overlapping: still free, and no step is
    EXPECT_EQ(m->i_x, 84);
    m->SetPosition(0, 0);
    MoveContact(m, 0, 10, false);
    EXPECT_EQ(m->i_x, 10);
    // Not solid: only the all form stops at it.
    m->SetPosition(0, 0);
    MoveContact(m, 270, 100, false);
    EXPECT_EQ(m->i_y, 100);
    m->SetPosition(0, 0);
    MoveContact(m, 270, 100, true);
    EXPECT_EQ(m->i_y, 24);
    // Starting inside a solid: contact does not move; outside leaves by the
    // shortest way in the direction given, and stops as soon as it is free.
    m->SetPosition(95, 0);
    MoveContact(m, 0, 0, false);
    EXPECT_EQ(m->i_x, 95);
    MoveOutside(m, 180, 0, false);
    EXPECT_FLOAT_EQ(m->i_x, 84);
    m->SetPosition(95, 0);
    MoveOutside(m, 180, 5, false);  // the distance caps the steps
    EXPECT_FLOAT_EQ(m->i_x, 90);
    m->SetPosition(0, 30);
    MoveOutside(m, 90, 0, true);
    EXPECT_FLOAT_EQ(m->i_y, 24);
}

TEST_F(Motion, BounceReversesTheBlockedComponents)
{
    Place(mover, 0, 0);
    Place(wall, 100, 200);  // right of (80, 200)
    Place(wall, 300, 100);  // a corner at (300, 100) and (280, 120)
    Place(wall, 280, 120);
    Place(wall, 500, 100);  // only diagonal to (480, 80)
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    const struct {
        float x, y, h, v;
        bool advanced;
        float wantH, wantV;
    } cases[] = {
        {80, 200, 5, 0, false, -5, 0},     // wall right: hspeed only
        {284, 104, 5, 5, false, -5, -5},   // corner: both
        {480, 80, 5, 5, false, -5, -5},    // only the diagonal blocked: both
        {10, 10, 5, 5, false, 5, 5},       // free: nothing
        {10, 10, 5, 5, true, 5, 5},        // advanced in free space: nothing
    };
    for (const auto& c : cases) {
        m->SetPosition(c.x, c.y);
        m->i_xprevious = c.x, m->i_yprevious = c.y;
        m->SetHSpeed(c.h);
        m->SetVSpeed(c.v);
        MoveBounce(m, c.advanced, false);
        EXPECT_FLOAT_EQ(m->i_hspeed, c.wantH) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(m->i_vspeed, c.wantV) << c.x << "," << c.y;
        EXPECT_EQ(m->i_x, c.x);
    }
    // Inside the wall: back to the previous position first. Advanced, moving
    // right at speed 10 into the wall: turning either way leaves it, so the
    // new direction is a + b + 180 - base = -10 + 10 + 180 - 0.
    m->SetPosition(90, 200);
    m->i_xprevious = 70, m->i_yprevious = 200;
    m->SetDirection(0);
    m->SetSpeed(10);
    MoveBounce(m, true, false);
    EXPECT_EQ(m->i_x, 70);
    EXPECT_FLOAT_EQ(m->i_direction, 180);
}

TEST_F(Motion, WrapRandomPlacementSnappingAndDistances)
{
    Place(mover, 0, 0);
    Place(wall, 64, 0);
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    m->SetPosition(641, 10);
    MoveWrap(m, true, true, 0);
    EXPECT_EQ(m->i_x, 1);
    EXPECT_EQ(m->i_y, 10);
    m->SetPosition(-30, -30);
    MoveWrap(m, true, false, 20);  // x below -margin: + 640 + 40; y not asked
    EXPECT_EQ(m->i_x, 650);
    EXPECT_EQ(m->i_y, -30);

    // The box leaves 624 x 464 places; every landing is on the 32 grid,
    // inside the room and off the wall.
    SeedRandom(7);
    for (int k = 0; k < 50; ++k) {
        MoveRandom(m, 32, 32);
        EXPECT_EQ(static_cast<int>(m->i_x) % 32, 0);
        EXPECT_EQ(static_cast<int>(m->i_y) % 32, 0);
        EXPECT_TRUE(m->i_x >= 0 && m->i_x <= 624 && m->i_y >= 0 && m->i_y <= 464) << m->i_x << "," << m->i_y;
        EXPECT_FALSE(m->i_x >= 49 && m->i_x <= 79 && m->i_y <= 15) << m->i_x;
    }

    const struct {
        float x;
        double hsnap, vsnap;
        bool want;
    } snaps[] = {{32.0004f, 16, 0, true}, {32.01f, 16, 0, false}, {33, 0, 0, true}, {33, 0, 16, true}, {-48, 16, 16, true}};
    for (const auto& s : snaps) {
        m->SetPosition(s.x, 0);
        EXPECT_EQ(PlaceSnapped(m, s.hsnap, s.vsnap), s.want) << s.x;
    }
    m->SetPosition(23, 41);
    MoveSnap(m, 16, 0);
    EXPECT_EQ(m->i_x, 16);
    EXPECT_EQ(m->i_y, 41);

    // Box 0..15: the edge pixel is at distance 0.
    m->SetPosition(0, 0);
    EXPECT_EQ(DistanceToPoint(m, 15, 15), 0);
    EXPECT_EQ(DistanceToPoint(m, 18, 19), 5);
    EXPECT_EQ(DistanceToObject(m, nullptr, wall), 49);  // from column 15 to 64
    EXPECT_EQ(DistanceToObject(m, nullptr, thing), 1000000);
    m->SetPosition(60, 0);
    EXPECT_EQ(DistanceToObject(m, nullptr, wall), 0);
}

TEST_F(Motion, RandomPlacementInAFullRoomOrAnExactFitStaysPut)
{
    b = PackageBuilder{};
    room = b.AddRoom({"rm", "", false, 15, 15, 30});
    mover = Object("obj_mover", false);
    wall = Object("obj_wall", true);
    Place(mover, 0, 0);
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    // The box leaves no room to move: both ranges are 0, every draw is 0,
    // so the only place is (0, 0).
    m->SetPosition(5, 5);
    MoveRandom(m, 0, 0);
    EXPECT_EQ(m->i_x, 0);
    EXPECT_EQ(m->i_y, 0);
    ASSERT_NE(InstanceCreateDepth(wall, 0, false, 0, 0), nullptr);
    m->SetPosition(3, 3);
    MoveRandom(m, 0, 0);  // the one place is taken
    EXPECT_EQ(m->i_x, 3);
}

TEST_F(Motion, MoversRefuseASelfThatIsNotAnInstance)
{
    BRObjectBase* notInstance = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    std::string error;
    try {
        EXPECT_EQ(MotionSelf(notInstance), nullptr);
    } catch (const BRQVLException& e) {
        error = e.message;
    }
    EXPECT_EQ(error, "current self is not an instance");
}

// The maze (# forbidden), cells 10 x 10 from (100, 50):
//   S . # . .
//   . . # . G
//   . # # . .
//   . . . . #
const char* const kMaze[] = {"..#..", "..#..", ".##..", "....#"};

CGrid* Maze(int32_t& id)
{
    id = MPGrid_Create(100, 50, 5, 4, 10, 10);
    CGrid* g = MPGrid_Get(id);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 5; ++i)
            if (kMaze[j][i] == '#') g->Cell(i, j) = -1;
    return g;
}

std::vector<std::pair<float, float>> Points(const CPath& p)
{
    std::vector<std::pair<float, float>> out;
    for (int k = 0; k < p.PointCount(); ++k) out.emplace_back(p.GetPoint(k).x, p.GetPoint(k).y);
    return out;
}

using Route = std::vector<std::pair<float, float>>;

TEST_F(Motion, GridSearchFindsTheShortestRouteThroughTheMaze)
{
    int32_t id;
    CGrid* g = Maze(id);
    CPath* path = PathData(PathAdd());
    const std::vector<int32_t> before = g->cells;
    // Orthogonal: down the left column, along the bottom row, up to G.
    // Centres are (105 + 10i, 55 + 10j); the ends are the points given.
    ASSERT_TRUE(g->FindPath(path, 101, 52, 147, 63, false));
    EXPECT_EQ(Points(*path), (Route{{101, 52}, {105, 65}, {105, 75}, {105, 85}, {115, 85}, {125, 85}, {135, 85},
                                    {135, 75}, {135, 65}, {147, 63}}));
    EXPECT_EQ(path->Kind(), 0);
    EXPECT_FALSE(path->Closed());
    EXPECT_EQ(g->cells, before);  // only 0 and -1 again
    // Diagonal: only the last step is diagonal; (0, 2) to (1, 3) and (2, 3)
    // to (3, 2) would cut past the forbidden (1, 2) and (2, 2).
    ASSERT_TRUE(g->FindPath(path, 101, 52, 147, 63, true));
    EXPECT_EQ(Points(*path), (Route{{101, 52}, {105, 65}, {105, 75}, {105, 85}, {115, 85}, {125, 85}, {135, 85},
                                    {135, 75}, {147, 63}}));
    EXPECT_EQ(g->cells, before);
    // Start and goal in one cell: the two points.
    ASSERT_TRUE(g->FindPath(path, 141, 61, 148, 68, true));
    EXPECT_EQ(Points(*path), (Route{{141, 61}, {148, 68}}));

    // Refusals leave the path and the cells as they were.
    const Route kept = Points(*path);
    const struct {
        int32_t xs, ys, xg, yg;
    } bad[] = {{99, 52, 147, 63}, {101, 52, 150, 63}, {101, 52, 147, 90}, {125, 55, 147, 63}, {101, 52, 145, 85}};
    for (const auto& c : bad) {
        EXPECT_FALSE(g->FindPath(path, c.xs, c.ys, c.xg, c.yg, true)) << c.xs << "," << c.xg;
        EXPECT_EQ(g->cells, before);
        EXPECT_EQ(Points(*path), kept);
    }
    // A goal walled in: the search runs dry and resets the cells.
    g->Cell(3, 0) = g->Cell(3, 1) = -1;
    g->Cell(4, 2) = g->Cell(3, 2) = -1;
    const std::vector<int32_t> walled = g->cells;
    EXPECT_FALSE(g->FindPath(path, 101, 52, 147, 63, true));
    EXPECT_EQ(g->cells, walled);
    EXPECT_FALSE(g->FindPath(nullptr, 101, 52, 141, 61, true));
}

TEST_F(Motion, GridRectanglesInstancesAndTheTable)
{
    const int32_t a = MPGrid_Create(100, 50, 5, 4, 10, 10);
    const int32_t bId = MPGrid_Create(0, 0, 2, 2, 8, 8);
    EXPECT_EQ(MPGrid_CountUsed(), 2);
    CGrid* g = MPGrid_Get(a);
    // Corners in reverse order forbid the same cells.
    g->SetRectangle(125, 75, 111, 61, -1);
    std::vector<int32_t> reversed = g->cells;
    g->ClearAll();
    g->SetRectangle(111, 61, 125, 75, -1);
    EXPECT_EQ(g->cells, reversed);
    EXPECT_EQ(g->Cell(1, 1), -1);
    EXPECT_EQ(g->Cell(2, 2), -1);
    EXPECT_EQ(g->Cell(3, 2), 0);
    // Just left of the grid: the truncating division still reaches column 0.
    g->ClearAll();
    g->SetRectangle(92, 50, 95, 50, -1);
    EXPECT_EQ(g->Cell(0, 0), -1);
    g->ClearAll();
    g->SetRectangle(80, 50, 89, 50, -1);  // a whole cell left: nothing
    EXPECT_EQ(std::count(g->cells.begin(), g->cells.end(), -1), 0);

    // Destroyed slots are reused; bad ids are ignored.
    MPGrid_Destroy(a);
    EXPECT_EQ(MPGrid_Get(a), nullptr);
    EXPECT_EQ(MPGrid_CountUsed(), 1);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), a);
    MPGrid_Destroy(-1);
    MPGrid_Destroy(99);
    EXPECT_NE(MPGrid_Get(bId), nullptr);
}

TEST_F(Motion, GridBuiltinsAndTheirErrors)
{
    Place(mover, 0, 0);
    Place(wall, 20, 20);
    auto g = [](const std::string& fn, std::vector<std::string> args) {
        args.insert(args.begin(), runtest::Var("g"));
        return Call(fn, args);
    };
    const std::string script =
        runtest::Set("g", Call("mp_grid_create", {Int(0), Int(0), Int(4), Int(4), Int(16), Int(16)})) +
        Do(g("mp_grid_add_instances", {Int(wall), Int(0)})) + Noted(g("mp_grid_get_cell", {Int(1), Int(1)})) +
        Noted(g("mp_grid_get_cell", {Int(2), Int(2)})) + Noted(g("mp_grid_get_cell", {Int(0), Int(0)})) +
        Noted(g("mp_grid_get_cell", {Int(4), Int(0)})) + Do(g("mp_grid_clear_cell", {Int(1), Int(1)})) +
        Do(g("mp_grid_add_cell", {Int(3), Int(0)})) + Noted(g("mp_grid_get_cell", {Int(1), Int(1)})) +
        Noted(g("mp_grid_get_cell", {Int(3), Int(0)})) + Do(g("mp_grid_clear_all", {})) +
        Noted(g("mp_grid_get_cell", {Int(3), Int(0)})) + Noted(Call("mp_grid_get_cell", {Int(7), Int(0), Int(0)})) +
        Noted(Call("mp_grid_path", {Int(7), Int(0), Int(0), Int(0), Int(20), Int(20), Int(0)}));
    Code(script);
    const std::string missingPath = Do(g("mp_grid_path", {Int(5), Int(0), Int(0), Int(20), Int(20), Int(0)}));
    Code(missingPath);
    const std::string oneArg = Do(Call("mp_grid_to_ds_grid", {Int(0)}));
    Code(oneArg);
    const std::string badDs = Do(Call("mp_grid_to_ds_grid", {Int(0), Int(5)}));
    Code(badDs);
    // Copied into a ds_grid of the same size: -1 and 0 as the cells hold.
    const std::string copy = runtest::Set("d", Call("ds_grid_create", {Int(4), Int(4)})) +
                             Do(g("mp_grid_add_cell", {Int(2), Int(3)})) +
                             Do(Call("mp_grid_to_ds_grid", {runtest::Var("g"), runtest::Var("d")})) +
                             Noted(Call("ds_grid_get", {runtest::Var("d"), Int(2), Int(3)})) +
                             Noted(Call("ds_grid_get", {runtest::Var("d"), Int(3), Int(2)}));
    Code(copy);
    const std::string mismatch = runtest::Set("e", Call("ds_grid_create", {Int(3), Int(4)})) +
                                 Do(Call("mp_grid_to_ds_grid", {runtest::Var("g"), runtest::Var("e")}));
    Code(mismatch);
    const std::string zeroCell = Do(Call("mp_grid_create", {Int(0), Int(0), Int(4), Int(4), Int(0), Int(16)}));
    Code(zeroCell);
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    PathAdd();  // path 0
    ASSERT_EQ(Run(script, m), "");
    // The wall's box 20..35 covers cells 1 and 2 on both axes.
    EXPECT_EQ(s_values, (std::vector<double>{-1, -1, 0, -1, 0, -1, 0, -1, 0}));
    EXPECT_EQ(Run(missingPath, m), "Trying to assign to a non-existing path.");
    EXPECT_NE(Run(oneArg, m).find("argument"), std::string::npos) << Run(oneArg, m);
    EXPECT_EQ(Run(badDs, m), "Invalid source or destination grid");
    EXPECT_NE(Run(zeroCell, m), "");
    s_values.clear();
    ASSERT_EQ(Run(copy, m), "");
    EXPECT_EQ(s_values, (std::vector<double>{-1, 0}));
    EXPECT_EQ(Run(mismatch, m), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    for (int32_t h = 0; h < g_DsGridPool.Count(); ++h) g_DsGridPool.Destroy(h);
}

TEST_F(Motion, LinearStepsStopShortOfObstaclesAndPathsRecordTheRoute)
{
    Place(mover, 0, 0);
    Place(wall, 40, 0);
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    // Steps of 10 to the right: the third would overlap the wall at 40.
    EXPECT_FALSE(LinearStep(m, vm::ScopeNumber(vm::Scope::All), false, 100, 0, 10));
    EXPECT_EQ(m->i_x, 10);
    EXPECT_FALSE(LinearStep(m, vm::ScopeNumber(vm::Scope::All), false, 100, 0, 10));
    EXPECT_FALSE(LinearStep(m, vm::ScopeNumber(vm::Scope::All), false, 100, 0, 10));
    EXPECT_EQ(m->i_x, 20);
    // A blocked goal within one step answers 1 without moving.
    EXPECT_TRUE(LinearStep(m, vm::ScopeNumber(vm::Scope::All), false, 28, 0, 10));
    EXPECT_EQ(m->i_x, 20);
    // The object form keeps clear of that object only.
    EXPECT_TRUE(LinearStep(m, thing, false, 28, 0, 10));
    EXPECT_EQ(m->i_x, 28);
    EXPECT_FLOAT_EQ(m->i_direction, 0);
    EXPECT_TRUE(LinearStep(m, thing, false, 28, 0, 10));  // at the goal

    CPath* path = PathData(PathAdd());
    m->SetPosition(0, 100);
    m->SetDirection(45);
    ASSERT_TRUE(LinearPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 25, 100, 10));
    EXPECT_EQ(Points(*path), (Route{{0, 100}, {10, 100}, {20, 100}, {25, 100}}));
    EXPECT_EQ(m->i_x, 0);  // put back
    EXPECT_FLOAT_EQ(m->i_direction, 45);
    m->SetPosition(0, 0);
    EXPECT_FALSE(LinearPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 100, 0, 10));
    EXPECT_EQ(m->i_x, 0);
    EXPECT_FALSE(LinearPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 100, 0, 0));
}

TEST_F(Motion, PotentialStepsTurnAsideAndPathsGiveUp)
{
    Place(mover, 0, 0);
    Place(wall, 60, 0);
    CInstance* m = Start();
    ASSERT_NE(m, nullptr);
    // Heading at the wall: every look-ahead within 30 degrees is blocked, so
    // the first step turns on the spot by maxrot; the next finds 50 degrees
    // (40 still meets the wall's top row).
    m->SetPosition(30, 0);
    m->SetDirection(0);
    EXPECT_FALSE(PotentialStep(m, vm::ScopeNumber(vm::Scope::All), false, 200, 0, 8));
    EXPECT_EQ(m->i_x, 30);
    EXPECT_FLOAT_EQ(m->i_direction, 30);
    EXPECT_FALSE(PotentialStep(m, vm::ScopeNumber(vm::Scope::All), false, 200, 0, 8));
    EXPECT_FLOAT_EQ(m->i_direction, 50);
    EXPECT_LT(m->i_y, -6);

    // Boxed in with no turning on the spot: nothing moves, and the path gives
    // up after 100 rounds without progress.
    g_PotentialSettings.onSpot = false;
    g_PotentialSettings.maxRotation = 1;
    m->SetPosition(44, 0);
    m->SetDirection(0);
    CPath* path = PathData(PathAdd());
    EXPECT_FALSE(PotentialPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 200, 0, 4, 10));
    EXPECT_EQ(path->PointCount(), 1 + 101);
    EXPECT_EQ(m->i_x, 44);
    // Free way: straight there, the goal within the last step.
    g_PotentialSettings = PotentialSettings{};
    m->SetPosition(0, 200);
    EXPECT_TRUE(PotentialPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 30, 200, 10, 2));
    EXPECT_EQ(Points(*path), (Route{{0, 200}, {10, 200}, {20, 200}, {30, 200}}));
    // Round the wall at (60, 0) with factor 1: the detour outgrows the
    // straight distance long before 100 rounds could stall.
    m->SetPosition(0, 0);
    m->SetDirection(0);
    EXPECT_FALSE(PotentialPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 120, 0, 4, 1));
    EXPECT_LT(path->PointCount(), 60);
    EXPECT_GT(path->GetLength(), 120);
    m->SetPosition(0, 200);
    // A factor below 1 or a step of 0 fails at once.
    EXPECT_FALSE(PotentialPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 30, 200, 10, 0.5f));
    EXPECT_FALSE(PotentialPath(m, path, vm::ScopeNumber(vm::Scope::All), false, 30, 200, 0, 2));
}

TEST_F(Motion, PotentialSettingsHaveAFloorOfOne)
{
    Place(mover, 0, 0);
    const std::string code = Do(Call("mp_potential_settings", {Int(0), Int(0), Int(0), Int(0)}));
    Code(code);
    CInstance* m = Start();
    ASSERT_EQ(Run(code, m), "");
    EXPECT_EQ(g_PotentialSettings.maxRotation, 1);
    EXPECT_EQ(g_PotentialSettings.rotationStep, 1);
    EXPECT_EQ(g_PotentialSettings.ahead, 1);
    EXPECT_FALSE(g_PotentialSettings.onSpot);
}

} // namespace
