// The movers through their C++ interface, on packages made with the toolkit
// and 16 x 16 box sprites: contact, outside, bounce, wrap, random placement,
// snapping and distances.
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
#include "Room/Room_Motion.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Run/Run_Command.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Support/Random.h"
#include "toolkit/PackageBuilder.h"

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
        static bool registered = false;
        if (!registered) {
            registered = true;
            RegisterBuiltin("note", Note, 1);
            RegisterGameFunctions();
        }
        runtest::ResetGameRuntime();
        g_SpriteGeometryHooks.geometry = Geometry;
        s_values.clear();
        room = b.AddRoom({"rm", "", false, 640, 480, 30});
        wall = Object("obj_wall", true);
        mover = Object("obj_mover", false);
        thing = Object("obj_thing", false);
    }

    void TearDown() override
    {
        g_SpriteGeometryHooks = SpriteGeometryHooks{};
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

} // namespace
