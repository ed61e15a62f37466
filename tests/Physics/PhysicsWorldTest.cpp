// The physics world in a toolkit-built room run in process: bodies falling
// under the world's step in place of motion, the angle they give back,
// fixture ids, the fixture errors, collision categories and events with their
// contact data, joints of every kind and the body built-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/GameRuntime.h"
#include "support/GameText.h"
#include "support/PackageTestSupport.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Code/ValueLayerFixture.h"
#include "Debug/Profiler.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexBatch.h"
#include "Physics/Physics_Joint.h"
#include "Physics/Physics_Services.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"

namespace {

// note_contact(): what the collision event being raised shows of its contact.
struct Contact {
    int self, other, points;
    float x, y, nx, ny;
    float lastY, lastNy;  // the last point's y and its report's normal
    bool pastEnd;         // whether a point past the last one was found
};
std::vector<Contact> s_contacts;
void NoteContact(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t, RValue*)
{
    auto* me = static_cast<CInstance*>(self);
    Contact c{me->i_objindex, static_cast<CInstance*>(other)->i_objindex, 0, 0, 0, 0, 0, 0, 0, false};
    CPhysicsWorld* w = Physics_RunWorld();
    c.points = w->GetContactPointCount(me);
    w->GetCollisionPoint(me, 0, &c.x, &c.y);
    w->GetCollisionNormal(me, 0, &c.nx, &c.ny);
    float unused = 0;
    w->GetCollisionPoint(me, c.points - 1, &unused, &c.lastY);
    w->GetCollisionNormal(me, c.points - 1, &unused, &c.lastNy);
    c.pastEnd = w->GetCollisionPoint(me, c.points, &unused, &unused);
    s_contacts.push_back(c);
}

// note_value(v): the numbers a script hands back.
std::vector<double> s_values;
void NoteValue(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    s_values.push_back(argc > 0 ? args[0].val : -1e9);
}

// flag_error(): an error raised while errors are suppressed, which sets the
// error flag and returns.
void FlagError(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RaiseError("flagged by the test"); }

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Real;
using runtest::Set;
using runtest::Var;
using toolkit::PackageBuilder;

class PhysicsWorld : public valuetest::ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        if (pkgtest::RegisterTestBuiltins({{"note_contact", NoteContact, 0}, {"note_value", NoteValue, 1}, {"flag_error", FlagError, 0}})) runtest::RegisterEventBuiltins();
        runtest::ResetGameRuntime();
        s_contacts.clear();
        s_values.clear();
        b.AddCode("note", "call.i note_contact 0\npopz.v\n");
        b.header.gameSpeed = 60;
        for (const char* v : {"x", "y", "image_angle", "phy_rotation", "phy_linear_velocity_x", "phy_position_x",
                              "phy_collision_points", "phy_collision_x", "phy_col_normal_y", "phy_mass", "phy_linear_damping",
                              "phy_speed_x", "phy_fixed_rotation"})
            b.DeclareBuiltin(v);
    }
    void TearDown() override
    {
        runtest::FreeGame();
        ValueLayerTest::TearDown();
    }

    // A room of 60 steps a second with gravity (0, 10) at 0.1 metres a pixel.
    int Room(bool physics = true)
    {
        PackageBuilder::RoomDef r{"rm", "", false, 640, 480, 60};
        r.physics = physics;
        r.gravityX = 0;
        r.gravityY = 10;
        r.pixelsToMetres = 0.1f;
        return room = b.AddRoom(r);
    }

    // Adds a code unit before Start; its text is its key.
    void Code(const std::string& text)
    {
        if (!codes.count(text)) codes[text] = b.AddCode("c" + std::to_string(codes.size()), text);
    }

    void Start()
    {
        bytes = b.Build();
        ASSERT_FALSE(bytes.empty()) << b.error();
        Runner_SetPackageImage(bytes.data(), bytes.size());
        GCSetLoading(true);
        const bool ok = Runner_LoadPackage();
        GCSetLoading(false);
        ASSERT_TRUE(ok && Script_Prepare(0, 0, nullptr) && Room_Prepare());
        Object_RebuildEventLists();
        StartRoom(0, true);
        ASSERT_NE(g_RunRoom, nullptr);
    }

    CInstance* Nth(int object, int n = 0)
    {
        for (CInstance* i = g_RunRoom->activeHead; i; i = i->i_next) {
            if (i->i_objindex == object && n-- == 0) return i;
        }
        return nullptr;
    }

    // Runs code with self; the error text, or "" when it ran through.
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

    void Steps(int n)
    {
        for (int k = 0; k < n; ++k) RunStep();
    }

    static CPhysicsObject* Body(CInstance* i) { return static_cast<CPhysicsObject*>(i->i_physics); }

    // Starts a room with box's instance at (100, boxY) above ground's at
    // (100, 200), each bound to a 16 x 16 body: dynamic, and static.
    void StartBoxAboveGround(int box, int ground, int boxY);

    PackageBuilder b;
    std::vector<uint8_t> bytes;
    std::map<std::string, int> codes;
    int room = 0;
};

// A fixture of the given shape code bound to self.
std::string BindBox(int half, double density)
{
    return Set("f", Call("physics_fixture_create", {})) +
           Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(half), Int(half)})) +
           Do(Call("physics_fixture_set_density", {Var("f"), Real(std::to_string(density))})) +
           Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
}

void PhysicsWorld::StartBoxAboveGround(int box, int ground, int boxY)
{
    Room();
    b.AddRoomInstance(room, box, 100, boxY);
    b.AddRoomInstance(room, ground, 100, 200);
    const std::string dynamic = BindBox(8, 1);
    const std::string fixed = BindBox(8, 0);
    Code(dynamic);
    Code(fixed);
    Start();
    ASSERT_EQ(Run(dynamic, Nth(box)), "");
    ASSERT_EQ(Run(fixed, Nth(ground)), "");
}

TEST_F(PhysicsWorld, ABodyFallsAsTheStepGivesAndImageAngleFollowsIt)
{
    const int ball = b.AddObject("obj_ball");
    const int post = b.AddObject("obj_post");
    Room();
    b.AddRoomInstance(room, ball, 100, 100);
    b.AddRoomInstance(room, post, 300, 100);
    const std::string dynamic = BindBox(8, 1);
    const std::string fixed = BindBox(8, 0) + "push.d 90\npop.v.d self.$phy_rotation$\n";
    Code(dynamic);
    Code(fixed);
    Start();
    CInstance* a = Nth(ball);
    CInstance* p = Nth(post);
    ASSERT_TRUE(a && p);
    ASSERT_EQ(Run(dynamic, a), "");
    ASSERT_EQ(Run(fixed, p), "");
    ASSERT_NE(Body(a), nullptr);
    EXPECT_EQ(Body(a)->body->GetType(), b2_dynamicBody);
    EXPECT_EQ(Body(p)->body->GetType(), b2_staticBody);
    // Gravity 10 m/s^2 for one second in 60 steps: 10 * (1/60)^2 * 60 * 61 / 2
    // metres, 50.83 pixels at 0.1 metres a pixel.
    Steps(60);
    EXPECT_NEAR(a->i_y - 100, 50.8333, 0.005);
    EXPECT_FLOAT_EQ(a->i_x, 100);
    // The post's body turned +pi/2: image_angle -90, and it did not move.
    EXPECT_NEAR(p->i_imageangle, -90, 1e-4);
    EXPECT_FLOAT_EQ(p->i_y, 100);
}


TEST_F(PhysicsWorld, FixtureIdsCountUpAndShapeErrorsReadAsWritten)
{
    const int o = b.AddObject("obj_shape");
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    const std::string ids = Set("f1", Call("physics_fixture_create", {})) +
                            Do(Call("physics_fixture_delete", {Var("f1")})) +
                            Set("f2", Call("physics_fixture_create", {}));
    // Clockwise on screen, then a point that makes the outline concave.
    const std::string concave = Set("p", Call("physics_fixture_create", {})) +
                                Do(Call("physics_fixture_set_polygon_shape", {Var("p")})) +
                                Do(Call("physics_fixture_add_point", {Var("p"), Int(0), Int(0)})) +
                                Do(Call("physics_fixture_add_point", {Var("p"), Int(10), Int(10)})) +
                                Do(Call("physics_fixture_add_point", {Var("p"), Int(10), Int(0)}));
    const std::string circlePoint = Set("c", Call("physics_fixture_create", {})) +
                                    Do(Call("physics_fixture_set_circle_shape", {Var("c"), Int(4)})) +
                                    Do(Call("physics_fixture_add_point", {Var("c"), Int(0), Int(0)}));
    const std::string twoPoints = Set("t", Call("physics_fixture_create", {})) +
                                  Do(Call("physics_fixture_set_polygon_shape", {Var("t")})) +
                                  Do(Call("physics_fixture_add_point", {Var("t"), Int(0), Int(0)})) +
                                  Do(Call("physics_fixture_add_point", {Var("t"), Int(10), Int(0)})) +
                                  Do(Call("physics_fixture_bind", {Var("t"), Int(-1)}));
    const std::string noShape = Set("n", Call("physics_fixture_create", {})) +
                                Do(Call("physics_fixture_bind", {Var("n"), Int(-1)}));
    const std::string unknown = Do(Call("physics_fixture_set_density", {Int(99999), Int(1)}));
    for (const std::string* c : {&ids, &concave, &circlePoint, &twoPoints, &noShape, &unknown}) Code(*c);
    Start();
    CInstance* i = Nth(o);
    ASSERT_EQ(Run(ids, i), "");
    CPhysicsFixture* latest = nullptr;
    for (int id = 1; id < 1000 && !latest; ++id) {
        if (CPhysicsFixture::Find(id)) latest = CPhysicsFixture::Find(id);
    }
    ASSERT_NE(latest, nullptr);
    // f1 is gone and f2 took the next id, not f1's.
    EXPECT_EQ(CPhysicsFixture::Find(latest->id - 1), nullptr);
    const struct {
        const std::string* code;
        const char* error;
    } cases[] = {
        {&concave, "is concave or ordered anti-clockwise"},
        {&circlePoint, "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"},
        {&twoPoints, "Too few vertices in polygon shape fixture for obj_shape"},
        {&noShape, "No fixture shape data present for obj_shape"},
        {&unknown, "The physics fixture does not exist"},
    };
    for (const auto& c : cases) EXPECT_NE(Run(*c.code, i).find(c.error), std::string::npos) << c.error;
    // The concave text names the fixture.
    const std::string text = Run(concave, i);
    const int id = latest->id;
    EXPECT_NE(text.find("ERROR: The polygon shape for fixture "), std::string::npos) << text;
    EXPECT_EQ(i->i_physics, nullptr);
    (void)id;
}

// A polygon takes eight points; the ninth is refused and the eight stay.
TEST_F(PhysicsWorld, APolygonTakesEightPointsAndRefusesTheNinth)
{
    const int o = b.AddObject("obj_poly");
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    b.AddRoomInstance(room, o, 300, 100);
    // An octagon of radius 10, clockwise on screen; the ninth point bulges
    // out between the last and the first, so the outline stays convex.
    const int octagon[8][2] = {{10, 0}, {7, 7}, {0, 10}, {-7, 7}, {-10, 0}, {-7, -7}, {0, -10}, {7, -7}};
    std::string eight = Set("p", Call("physics_fixture_create", {})) +
                        Do(Call("physics_fixture_set_polygon_shape", {Var("p")}));
    for (const auto& pt : octagon) eight += Do(Call("physics_fixture_add_point", {Var("p"), Int(pt[0]), Int(pt[1])}));
    const std::string ninth = Do(Call("physics_fixture_add_point", {Var("p"), Int(9), Int(-4)}));
    const std::string bind = Do(Call("physics_fixture_bind", {Var("p"), Int(-1)}));
    for (const std::string& c : {eight, ninth, bind}) Code(c);
    Start();
    const auto vertices = [&](CInstance* i) {
        const b2Fixture* f = Body(i) ? Body(i)->body->GetFixtureList() : nullptr;
        return f ? static_cast<const b2PolygonShape*>(f->GetShape())->m_count : -1;
    };
    CInstance* first = Nth(o, 0);
    ASSERT_EQ(Run(eight, first), "");
    ASSERT_EQ(Run(bind, first), "");
    EXPECT_EQ(vertices(first), 8);
    CInstance* second = Nth(o, 1);
    ASSERT_EQ(Run(eight, second), "");
    EXPECT_EQ(Run(ninth, second),
              "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
    ASSERT_EQ(Run(bind, second), "");
    EXPECT_EQ(vertices(second), 8);
}

TEST_F(PhysicsWorld, ThirtyThreeCategoryOwnersAreOneTooMany)
{
    Room();
    std::vector<int> objects;
    for (int k = 0; k < 33; ++k) {
        objects.push_back(b.AddObject("obj_" + std::to_string(k)));
        // Each collides with itself, so each owns a category.
        b.AddEvent(objects.back(), EventType::Collision, objects.back(), "note");
        b.AddRoomInstance(room, objects.back(), 20 * k, 100);
    }
    const std::string bind = BindBox(4, 1);
    Code(bind);
    Start();
    for (int k = 0; k < 32; ++k) ASSERT_EQ(Run(bind, Nth(objects[k])), "") << k;
    EXPECT_EQ(Run(bind, Nth(objects[32])),
              "Unable to assign a collision category for object obj_32.\nConsider using parenting to reduce collision "
              "overheads where possible.");
    CPhysicsWorld* w = Physics_RunWorld();
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(w->slots[k].category, 1u << k);
        EXPECT_EQ(w->slots[k].mask, 1u << k) << "only itself";
    }
}

TEST_F(PhysicsWorld, CollisionEventsCarryContactPointsAndNormals)
{
    const int box = b.AddObject("obj_box");
    const int ground = b.AddObject("obj_ground");
    const int ghost = b.AddObject("obj_ghost");
    b.AddEvent(box, EventType::Collision, ground, "note");
    Room();
    b.AddRoomInstance(room, box, 100, 100);
    b.AddRoomInstance(room, ground, 100, 200);
    b.AddRoomInstance(room, ghost, 300, 100);
    b.AddRoomInstance(room, ground, 300, 200);
    const std::string dynamic = BindBox(8, 1);
    const std::string fixed = BindBox(8, 0);
    Code(dynamic);
    Code(fixed);
    Start();
    ASSERT_EQ(Run(dynamic, Nth(box)), "");
    ASSERT_EQ(Run(dynamic, Nth(ghost)), "");
    ASSERT_EQ(Run(fixed, Nth(ground, 0)), "");
    ASSERT_EQ(Run(fixed, Nth(ground, 1)), "");
    for (int k = 0; k < 120 && s_contacts.empty(); ++k) RunStep();
    ASSERT_FALSE(s_contacts.empty());
    // The box lands on the ground's top face (y 192 at its centre of 200).
    const Contact& c = s_contacts.front();
    EXPECT_EQ(c.self, box);
    EXPECT_EQ(c.other, ground);
    EXPECT_EQ(c.points, 2);
    EXPECT_NEAR(c.y, 192, 0.5);
    EXPECT_GE(c.x, 91.5f);
    EXPECT_LE(c.x, 108.5f);
    EXPECT_NEAR(std::fabs(c.ny), 1, 1e-4);
    EXPECT_NEAR(c.nx, 0, 1e-3);
    // Outside an event nothing is found.
    float x = 0, y = 0;
    EXPECT_EQ(Physics_RunWorld()->GetContactPointCount(Nth(box)), 0);
    EXPECT_FALSE(Physics_RunWorld()->GetCollisionPoint(Nth(box), 0, &x, &y));
    // The ghost has no collision event with the ground: it falls through.
    Steps(60);
    EXPECT_GT(Nth(ghost)->i_y, 260);
    EXPECT_LT(Nth(box)->i_y, 193);
}

// Each side's event notes its contact and removes the other side's fixture:
// once the first has run, the pair no longer touches, so the second event of
// the same contact is not raised (nor reads the freed fixture).
TEST_F(PhysicsWorld, AFixtureRemovedByTheFirstEventEndsItsContactsSecondEvent)
{
    const int box = b.AddObject("obj_box");
    const int ground = b.AddObject("obj_ground");
    b.AddCode("hit_box", "call.i note_contact 0\npopz.v\n" + Do(Call("physics_remove_fixture", {Int(ground), Int(0)})));
    b.AddCode("hit_ground", "call.i note_contact 0\npopz.v\n" + Do(Call("physics_remove_fixture", {Int(box), Int(0)})));
    b.AddEvent(box, EventType::Collision, ground, "hit_box");
    b.AddEvent(ground, EventType::Collision, box, "hit_ground");
    ASSERT_NO_FATAL_FAILURE(StartBoxAboveGround(box, ground, 100));
    for (int k = 0; k < 120 && s_contacts.empty(); ++k) RunStep();
    ASSERT_EQ(s_contacts.size(), 1u);
    EXPECT_EQ(s_contacts[0].points, 2);
    Steps(5);
    EXPECT_EQ(s_contacts.size(), 1u);
}

// Many pairs touching in one step each get their own record, found again by
// their pair on every sub-step: a row of boxes on one ground raises one event
// per box a frame, each with the points of its own box. A hundred pairs
// outgrow the pair index more than once within the step.
TEST_F(PhysicsWorld, EveryPairOfAStepHasItsOwnRecord)
{
    const int box = b.AddObject("obj_box");
    const int ground = b.AddObject("obj_ground");
    b.AddEvent(box, EventType::Collision, ground, "note");
    Room();
    constexpr int kBoxes = 100;
    for (int k = 0; k < kBoxes; ++k) b.AddRoomInstance(room, box, 20 + 30 * k, 184);
    b.AddRoomInstance(room, ground, 1500, 200);
    const std::string dynamic = BindBox(8, 1);
    const std::string wide = Set("f", Call("physics_fixture_create", {})) +
                             Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(1500), Int(8)})) +
                             Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
    Code(dynamic);
    Code(wide);
    Code("push.i 120\nconv.i.v\ncall.i physics_world_update_speed 1\npopz.v\n");
    Start();
    for (int k = 0; k < kBoxes; ++k) ASSERT_EQ(Run(dynamic, Nth(box, k)), "");
    ASSERT_EQ(Run(wide, Nth(ground)), "");
    // Two sub-steps a frame: each pair reports twice and keeps one record.
    ASSERT_EQ(Run("push.i 120\nconv.i.v\ncall.i physics_world_update_speed 1\npopz.v\n", Nth(ground)), "");
    Steps(10);
    s_contacts.clear();
    RunStep();
    ASSERT_EQ(s_contacts.size(), static_cast<size_t>(kBoxes));
    std::map<int, int> seen;
    for (const Contact& c : s_contacts) {
        EXPECT_EQ(c.points, 4) << "two reports of two points";
        EXPECT_NEAR(c.y, 192, 0.5);
        // The last point is the second report's, on the same face.
        EXPECT_NEAR(c.lastY, 192, 0.5);
        EXPECT_NEAR(std::fabs(c.lastNy), 1, 1e-4);
        EXPECT_FALSE(c.pastEnd);
        ++seen[static_cast<int>(std::lround((c.x - 20) / 30))];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kBoxes));
}

// Collision events whose code only exits are left out of the dispatch pair by
// pair: beside them on the same ground, instances of another object with real
// code for the same other object, and the ground's own event with one object
// and none with the other, run every step of their contact.
TEST_F(PhysicsWorld, OnlyExitCollisionEventsLeaveTheirNeighboursRunning)
{
    const int box = b.AddObject("obj_box");    // only exits: collides, nothing runs
    const int ball = b.AddObject("obj_ball");  // notes, with the same other object
    const int ground = b.AddObject("obj_ground");
    b.AddCode("idle", "exit.i\n");
    b.AddEvent(box, EventType::Collision, ground, "idle");
    b.AddEvent(ball, EventType::Collision, ground, "note");
    b.AddEvent(ground, EventType::Collision, box, "note");  // none with the ball
    Room();
    for (int k = 0; k < 4; ++k) b.AddRoomInstance(room, k % 2 ? ball : box, 100 + 40 * k, 184);
    b.AddRoomInstance(room, ground, 300, 200);
    const std::string dynamic = BindBox(8, 1);
    const std::string wide = Set("f", Call("physics_fixture_create", {})) +
                             Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(300), Int(8)})) +
                             Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
    Code(dynamic);
    Code(wide);
    Start();
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(Run(dynamic, Nth(box, k)), "");
        ASSERT_EQ(Run(dynamic, Nth(ball, k)), "");
    }
    ASSERT_EQ(Run(wide, Nth(ground)), "");
    Steps(3);
    s_contacts.clear();
    Steps(5);
    std::map<std::pair<int, int>, int> runs;
    for (const Contact& c : s_contacts) ++runs[{c.self, c.other}];
    const std::map<std::pair<int, int>, int> want{{{ball, ground}, 10}, {{ground, box}, 10}};
    EXPECT_EQ(runs, want);
}

// While the profiler runs, collision events whose code only exits are run and
// counted as the real code beside them is: one run each step of the contact.
TEST_F(PhysicsWorld, OnlyExitCollisionEventsAreCountedWhileProfiled)
{
    const int box = b.AddObject("obj_box");
    const int ground = b.AddObject("obj_ground");
    b.AddCode("idle", "exit.i\n");
    b.AddEvent(box, EventType::Collision, ground, "idle");
    b.AddEvent(ground, EventType::Collision, box, "note");
    ASSERT_NO_FATAL_FAILURE(StartBoxAboveGround(box, ground, 184));
    Steps(3);  // unprofiled: the code is flagged, the pair touches
    s_contacts.clear();
    g_Profiler.Init(nullptr, 0);
    g_Profiler.SetEnabled(true);
    for (int frame = 0; frame < 3; ++frame) {
        g_Profiler.StartFrame();
        g_Profiler.BeginFrame();
        RunStep();
        g_Profiler.EndStep();
        g_Profiler.EndFrame();
    }
    auto calls = [](const char* name) {
        uint32_t n = 0;
        for (const CCode* c = g_CodeListHead; c; c = c->next) {
            if (!c->name || strcmp(c->name, name) != 0) continue;
            for (const Profiler::Node& node : g_Profiler.Nodes()) {
                if (node.key == ((uint32_t(ProfileKind::Code) << 28) | uint32_t(c->index))) n += node.calls;
            }
        }
        return n;
    };
    EXPECT_EQ(s_contacts.size(), 3u);
    EXPECT_EQ(calls("idle"), 3u);
    g_Profiler.Free();
}

// A run that ends with the error flag set has the next run of code that only
// exits made, which ends the flag: the box's event (its fixture was made
// first, so its side of the pair runs first) flags a suppressed error, and
// the ground's event, which only exits, runs after it within the same pair.
TEST_F(PhysicsWorld, AnErrorFlaggedByACollisionEventIsEndedByTheNextOnlyExitRun)
{
    const int box = b.AddObject("obj_box");
    const int ground = b.AddObject("obj_ground");
    b.AddCode("idle", "exit.i\n");
    b.AddCode("flag", Do(Call("note_value", {Real("1")})) + Do(Call("flag_error", {})));
    b.AddEvent(box, EventType::Collision, ground, "flag");
    b.AddEvent(ground, EventType::Collision, box, "idle");
    ASSERT_NO_FATAL_FAILURE(StartBoxAboveGround(box, ground, 184));
    struct Suppressed {
        Suppressed() { g_ErrorsSuppressed = true; }
        ~Suppressed() { g_ErrorsSuppressed = g_ErrorFlag = false; }
    } suppressed;
    for (int step = 0; step < 4; ++step) {
        s_values.clear();
        RunStep();
        ASSERT_EQ(s_values.size(), 1u) << "step " << step;
        EXPECT_FALSE(g_ErrorFlag) << "step " << step;
    }
}

// An event can change another pair's events within the same dispatch: the
// ground's event with a kid flips the kid object's parent between none and
// one with an event with the ground. Each kid's own run follows the parent as
// that run finds it, in whichever order the pair's two events run: each
// flip to the parent (1) is followed by the next kid's run (2) and each flip
// back (0) by none.
TEST_F(PhysicsWorld, AParentChangedByACollisionEventHoldsForTheNextPairsOfTheStep)
{
    const int parent = b.AddObject("obj_parent");
    const int kid = b.AddObject("obj_kid");
    const int ground = b.AddObject("obj_ground");
    b.AddCode("kid_hit", Do(Call("note_value", {Real("2")})));
    b.AddCode("flip", Call("object_get_parent", {Int(kid)}) + "push.i " + std::to_string(parent) +
                          "\nset.i.v eq\nbf adopt\n" + Do(Call("object_set_parent", {Int(kid), Int(-1)})) +
                          Do(Call("note_value", {Real("0")})) + "exit.i\nadopt:\n" +
                          Do(Call("object_set_parent", {Int(kid), Int(parent)})) + Do(Call("note_value", {Real("1")})));
    b.AddEvent(parent, EventType::Collision, ground, "kid_hit");
    b.AddEvent(ground, EventType::Collision, kid, "flip");
    Room();
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(room, kid, 100 + 40 * k, 184);
    b.AddRoomInstance(room, ground, 300, 200);
    const std::string dynamic = BindBox(8, 1);
    const std::string wide = Set("f", Call("physics_fixture_create", {})) +
                             Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(300), Int(8)})) +
                             Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
    Code(dynamic);
    Code(wide);
    Start();
    for (int k = 0; k < 3; ++k) ASSERT_EQ(Run(dynamic, Nth(kid, k)), "");
    ASSERT_EQ(Run(wide, Nth(ground)), "");
    Steps(6);
    ASSERT_GE(s_values.size(), 12u) << "three kids' pairs touching for several steps";
    for (size_t k = 0; k < s_values.size(); ++k) EXPECT_EQ(s_values[k], static_cast<double>((k + 1) % 3)) << k;
}

// The pair index outgrows its first size in the first step of contacts and
// is kept from step to step; the pairs of later steps, fewer and in other
// places, find only their own records in it.
TEST_F(PhysicsWorld, PairsOfLaterStepsFindOnlyTheirOwnRecords)
{
    const int box = b.AddObject("obj_box");
    const int ground = b.AddObject("obj_ground");
    b.AddEvent(box, EventType::Collision, ground, "note");
    Room();
    constexpr int kBoxes = 40, kGone = 25;
    for (int k = 0; k < kBoxes; ++k) b.AddRoomInstance(room, box, 20 + 15 * k, 184);
    b.AddRoomInstance(room, ground, 600, 200);
    const std::string dynamic = BindBox(6, 1);
    const std::string wide = Set("f", Call("physics_fixture_create", {})) +
                             Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(600), Int(8)})) +
                             Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
    const std::string destroy = Do(Call("instance_destroy", {}));
    Code(dynamic);
    Code(wide);
    Code(destroy);
    Start();
    for (int k = 0; k < kBoxes; ++k) ASSERT_EQ(Run(dynamic, Nth(box, k)), "");
    ASSERT_EQ(Run(wide, Nth(ground)), "");
    Steps(20);
    ASSERT_EQ(s_contacts.size() % kBoxes, 0u);
    ASSERT_GE(s_contacts.size(), static_cast<size_t>(kBoxes));
    std::vector<CInstance*> gone;
    for (int k = 0; k < kGone; ++k) gone.push_back(Nth(box, k * kBoxes / kGone));
    for (CInstance* inst : gone) ASSERT_EQ(Run(destroy, inst), "");
    for (int step = 0; step < 3; ++step) {
        s_contacts.clear();
        RunStep();
        std::map<int, int> seen;
        for (const Contact& c : s_contacts) {
            EXPECT_EQ(c.points, 2);
            ++seen[static_cast<int>(std::lround((c.x - 20) / 15))];
        }
        EXPECT_EQ(s_contacts.size(), static_cast<size_t>(kBoxes - kGone)) << "step " << step;
        EXPECT_EQ(seen.size(), static_cast<size_t>(kBoxes - kGone)) << "step " << step;
    }
}

TEST_F(PhysicsWorld, ImpulsesVelocitiesAndDampingReachTheBody)
{
    const int o = b.AddObject("obj_body");
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    const std::string setup = BindBox(8, 1) + Do(Call("physics_world_gravity", {Int(0), Int(0)}));
    // Impulse 1 at the centre of a 1.6 m box of density 1 (mass 2.56 kg):
    // 1 / 2.56 m/s, 3.90625 pixels a second at 0.1 m a pixel.
    const std::string impulse = Do(Call("physics_apply_impulse", {Int(100), Int(100), Int(1), Int(0)}));
    const std::string velocity = "push.d 50\npop.v.d self.$phy_linear_velocity_x$\n";
    const std::string staticVelocity = BindBox(8, 0) + velocity;
    Code(setup);
    Code(impulse);
    Code(velocity);
    Start();
    CInstance* i = Nth(o);
    ASSERT_EQ(Run(setup, i), "");
    ASSERT_EQ(Run(impulse, i), "");
    b2Body* body = Body(i)->body;
    EXPECT_NEAR(body->GetLinearVelocity().x / 0.1f, 1 / 2.56 / 0.1 * 1.0, 1e-3);
    ASSERT_EQ(Run(velocity, i), "");
    EXPECT_NEAR(body->GetLinearVelocity().x, 5, 1e-5);
    // One frame at 50 pixels a second.
    const float x0 = i->i_x;
    RunStep();
    EXPECT_NEAR(i->i_x - x0, 50.0 / 60, 1e-3);
}

TEST_F(PhysicsWorld, JointsOfEveryKindAreMadeReadChangedAndGoWithTheirBodies)
{
    // Joint arguments name an object's first instance by the object's index.
    const int oa = b.AddObject("obj_a"), oc = b.AddObject("obj_c"), od = b.AddObject("obj_d");
    Room();
    b.AddRoomInstance(room, oa, 100, 100);
    b.AddRoomInstance(room, oc, 140, 100);
    b.AddRoomInstance(room, od, 180, 100);
    const std::string bind = BindBox(8, 1);
    Code(bind);
    const std::string ia = Int(oa), ic = Int(oc), id = Int(od);
    const std::vector<std::pair<std::string, std::string>> makers = {
        {"distance", Call("physics_joint_distance_create", {ia, ic, Int(100), Int(100), Int(140), Int(100), Int(0)})},
        {"rope", Call("physics_joint_rope_create", {ia, ic, Int(100), Int(100), Int(140), Int(100), Int(60), Int(0)})},
        {"revolute", Call("physics_joint_revolute_create", {ia, ic, Int(120), Int(100), Int(-45), Int(45), Int(1), Int(0),
                                                            Int(0), Int(0), Int(0)})},
        {"prismatic", Call("physics_joint_prismatic_create", {ia, id, Int(120), Int(100), Int(1), Int(0), Int(-10), Int(10),
                                                              Int(1), Int(0), Int(0), Int(0), Int(0)})},
        {"pulley", Call("physics_joint_pulley_create", {ia, ic, Int(100), Int(50), Int(140), Int(50), Int(0), Int(0), Int(0),
                                                        Int(0), Int(1), Int(0)})},
        {"wheel", Call("physics_joint_wheel_create", {ia, id, Int(120), Int(100), Int(0), Int(1), Int(0), Int(0), Int(0),
                                                      Int(4), Real("0.7"), Int(0)})},
        {"weld", Call("physics_joint_weld_create", {ic, id, Int(160), Int(100), Int(90), Int(0), Int(0), Int(0)})},
        {"friction", Call("physics_joint_friction_create", {ia, id, Int(120), Int(100), Int(3), Int(2), Int(0)})},
    };
    for (const auto& m : makers) Code(Set("j_" + m.first, m.second));
    const std::string gear = Set("g", Call("physics_joint_gear_create", {ic, id, Var("j_revolute"), Var("j_prismatic"), Int(1)}));
    const std::string badGear = Set("g", Call("physics_joint_gear_create", {ic, id, Var("j_revolute"), Var("j_distance"), Int(1)}));
    const std::string selfGear = Set("g", Call("physics_joint_gear_create", {ic, ic, Var("j_revolute"), Var("j_prismatic"), Int(1)}));
    const std::string del = Do(Call("physics_joint_delete", {Var("j_revolute")}));
    const std::string read = Do(Call("physics_joint_get_value", {Var("j_revolute"), Int(0)}));
    const std::string destroy = Do(Call("instance_destroy", {}));
    for (const std::string* c : {&gear, &badGear, &selfGear, &del, &read, &destroy}) Code(*c);
    Start();
    CInstance* a = Nth(oa);
    CInstance* c = Nth(oc);
    CInstance* d = Nth(od);
    for (CInstance* i : {a, c, d}) ASSERT_EQ(Run(bind, i), "");
    std::map<std::string, int> ids;
    for (const auto& [name, call] : makers) {
        ASSERT_EQ(Run(Set("j_" + name, call), a), "") << name;
        b2Joint* last = nullptr;
        for (b2Joint* j = Physics_RunWorld()->world.GetJointList(); j; j = j->GetNext()) {
            if (!last || PhysicsJoint_FindByJoint(j)->id > PhysicsJoint_FindByJoint(last)->id) last = j;
        }
        ASSERT_NE(last, nullptr) << name;
        ids[name] = PhysicsJoint_FindByJoint(last)->id;
    }
    // Ids are consecutive.
    EXPECT_EQ(ids["friction"] - ids["distance"], 7);
    PhysicsJoint* rev = PhysicsJoint_Find(ids["revolute"]);
    EXPECT_NEAR(PhysicsJoint_GetValue(rev, 19), -45, 1e-4);
    EXPECT_NEAR(PhysicsJoint_GetValue(rev, 20), 45, 1e-4);
    PhysicsJoint* dist = PhysicsJoint_Find(ids["distance"]);
    EXPECT_NEAR(PhysicsJoint_GetValue(dist, 15), 40, 1e-3);
    PhysicsJoint_SetValue(dist, 15, 120);
    EXPECT_NEAR(PhysicsJoint_GetValue(dist, 15), 120, 1e-3);
    EXPECT_EQ(PhysicsJoint_GetValue(dist, 7), 0);
    PhysicsJoint* rope = PhysicsJoint_Find(ids["rope"]);
    EXPECT_NEAR(PhysicsJoint_GetValue(rope, 22), 60, 1e-3);
    PhysicsJoint* wheel = PhysicsJoint_Find(ids["wheel"]);
    EXPECT_NEAR(PhysicsJoint_GetValue(wheel, 18), 4, 1e-6);
    EXPECT_NEAR(PhysicsJoint_GetValue(wheel, 17), 0.7, 1e-6);
    PhysicsJoint* weld = PhysicsJoint_Find(ids["weld"]);
    EXPECT_NEAR(PhysicsJoint_GetValue(weld, 8), -kPhysicsPi / 2, 1e-6);
    PhysicsJoint* fric = PhysicsJoint_Find(ids["friction"]);
    EXPECT_NEAR(PhysicsJoint_GetValue(fric, 24), 3, 1e-6);
    EXPECT_NEAR(PhysicsJoint_GetValue(fric, 23), 2, 1e-6);
    // A gear between two revolute-or-prismatic joints; not with a distance one.
    const size_t before = Physics_RunWorld()->world.GetJointCount();
    ASSERT_EQ(Run(badGear, a), "");
    EXPECT_EQ(Physics_RunWorld()->world.GetJointCount(), before);
    // Like every joint, a gear joins two different instances.
    EXPECT_NE(Run(selfGear, a).find("A joint needs two different instances"), std::string::npos);
    EXPECT_EQ(Physics_RunWorld()->world.GetJointCount(), before);
    ASSERT_EQ(Run(gear, a), "");
    ASSERT_EQ(Physics_RunWorld()->world.GetJointCount(), before + 1);
    const int gearId = ids["friction"] + 1;
    ASSERT_NE(PhysicsJoint_Find(gearId), nullptr);
    // Deleting the revolute joint takes the gear built on it.
    ASSERT_EQ(Run(del, a), "");
    EXPECT_EQ(PhysicsJoint_Find(ids["revolute"]), nullptr);
    EXPECT_EQ(PhysicsJoint_Find(gearId), nullptr);
    Steps(2);
    // A deleted id is an error for the built-ins.
    EXPECT_NE(Run(read, a).find("A joint does not exist"), std::string::npos);
    // The body going takes its joints: c is in the distance, rope, pulley
    // and weld joints.
    ASSERT_EQ(Run(destroy, c), "");
    Steps(1);
    for (const char* name : {"distance", "rope", "pulley", "weld"}) EXPECT_EQ(PhysicsJoint_Find(ids[name]), nullptr) << name;
    for (const char* name : {"prismatic", "wheel", "friction"}) EXPECT_NE(PhysicsJoint_Find(ids[name]), nullptr) << name;
    Steps(2);
}

} // namespace

namespace {

TEST_F(PhysicsWorld, ParticlesAndGroupsAreMadeReadBackAndDeleted)
{
    const int o = b.AddObject("obj_fluid");
    Room();
    b.AddRoomInstance(room, o, 0, 0);
    const std::string make = Set("buf", Call("buffer_create", {Int(64), Int(1), Int(1)})) +
                             Do(Call("physics_particle_create", {Int(0), Int(100), Int(100), Int(0), Int(0), Int(0x0000FF), Int(1), Int(7)})) +
                             Do(Call("physics_particle_create", {Int(0), Int(110), Int(100), Int(0), Int(0), Int(0x00FF00), Real("0.5"), Int(0)})) +
                             Do(Call("physics_particle_create", {Int(0), Int(120), Int(100), Int(0), Int(0), Int(0xFF0000), Int(0), Int(0)})) +
                             Do(Call("physics_particle_get_data", {Var("buf"), Int(2 | 8)})) +
                             // Out of range: nothing happens.
                             Do(Call("physics_particle_delete", {Int(99)})) + Do(Call("physics_particle_delete", {Int(-1)})) +
                             Do(Call("physics_particle_get_data_particle", {Int(99), Var("buf"), Int(2)}));
    const std::string group = Do(Call("physics_particle_group_begin", {Int(0), Int(0), Int(300), Int(300), Int(0), Int(0), Int(0),
                                                                      Int(0), Int(0xFFFFFF), Int(1), Int(1), Int(0)})) +
                              Do(Call("physics_particle_group_box", {Int(20), Int(20)})) +
                              Set("g", Call("physics_particle_group_end", {}));
    const std::string wipe = Do(Call("physics_particle_delete_region_box", {Int(300), Int(300), Int(40), Int(40)}));
    const std::string badBuffer = Do(Call("physics_particle_get_data", {Int(12345), Int(2)}));
    const std::string badList = Do(Call("physics_particle_delete_region_poly", {Int(12345)}));
    for (const std::string* c : {&make, &group, &wipe, &badBuffer, &badList}) Code(*c);
    Start();
    CInstance* i = Nth(o);
    ASSERT_EQ(Run(make, i), "");
    CPhysicsWorld* w = Physics_RunWorld();
    ASSERT_EQ(w->particles.Count(), 3);
    Buffers::IBuffer* buffer = nullptr;
    for (int k = 0; k < 64 && !buffer; ++k) buffer = GetBuffer(k);
    ASSERT_NE(buffer, nullptr);
    // Three records of x, y and colour: 36 bytes, the position left at 0.
    EXPECT_EQ(buffer->m_UsedSize, 36);
    EXPECT_EQ(buffer->m_Position, 0);
    float xy[2];
    uint32_t argb;
    memcpy(xy, buffer->m_pData + 12, 8);
    memcpy(&argb, buffer->m_pData + 20, 4);
    EXPECT_NEAR(xy[0], 110, 1e-3);
    EXPECT_NEAR(xy[1], 100, 1e-3);
    EXPECT_EQ(argb, 0x7F00FF00u);
    EXPECT_NE(Run(badBuffer, i).find("Illegal Buffer Index"), std::string::npos);
    EXPECT_NE(Run(badList, i).find("Data structure with index does not exist."), std::string::npos);

    ASSERT_EQ(Run(group, i), "");
    const PhysicsParticleSystem::Group* g = w->particles.GroupAt(0);
    ASSERT_NE(g, nullptr);
    // Half extents of 2 m on a lattice of 1.5 m (particles of radius 1 m).
    EXPECT_EQ(g->count, 9);
    const float before = w->particles.GroupCentre(*g).y;
    RunStep();
    EXPECT_GT(w->particles.GroupCentre(*w->particles.GroupAt(0)).y, before) << "falls under gravity";
    // Every particle of the group gone: the group goes and its slot is free.
    ASSERT_EQ(Run(wipe, i), "");
    RunStep();
    EXPECT_EQ(w->particles.GroupAt(0), nullptr);
    EXPECT_EQ(w->particles.Count(), 3);
    ASSERT_EQ(Run(group, i), "");
    EXPECT_NE(w->particles.GroupAt(0), nullptr) << "slot 0 again";
}

} // namespace

namespace {

TEST_F(PhysicsWorld, ObjectRecordsGiveTheirInstancesBodies)
{
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 16;
    e.untrimmedWidth = e.untrimmedHeight = 16;
    b.AddTexturePage(e);
    PackageBuilder::SpriteDef sd;
    sd.name = "spr_box";
    sd.width = sd.height = 16;
    sd.bboxRight = sd.bboxBottom = 15;
    sd.frames = {0};
    const int sprite = b.AddSprite(sd);
    PackageBuilder::ObjectDef box;
    box.name = "obj_box";
    box.sprite = sprite;
    box.physics = true;
    box.shape = 1;
    box.density = 1;
    box.linearDamping = 0;
    box.points = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    const int o = b.AddObject(box);
    PackageBuilder::ObjectDef empty = box;
    empty.name = "obj_empty";
    empty.points.clear();
    const int none = b.AddObject(empty);
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    b.AddRoomInstance(room, none, 200, 100);
    Start();
    CInstance* i = Nth(o);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(Body(i), nullptr);
    EXPECT_EQ(Body(i)->body->GetType(), b2_dynamicBody);
    EXPECT_NEAR(Body(i)->body->GetMass(), 1.6f * 1.6f, 1e-3);
    EXPECT_EQ(Nth(none)->i_physics, nullptr) << "no points: no body";
    Steps(60);
    EXPECT_NEAR(i->i_y - 100, 50.8333, 0.005);
}

// The world marks the instances it moves, and a query files the marked ones
// in the tree in the order they were last marked, which decides the order a
// list query finds them in (the order written down is the one every build
// gave; one that left an instance already listed where it stood gives another).
TEST_F(PhysicsWorld, AQueryFindsMovedInstancesInTheOrderTheyWereLastMarked)
{
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 16;
    e.untrimmedWidth = e.untrimmedHeight = 16;
    b.AddTexturePage(e);
    PackageBuilder::SpriteDef sd;
    sd.name = "spr_box";
    sd.width = sd.height = 16;
    sd.bboxRight = sd.bboxBottom = 15;
    sd.frames = {0};
    PackageBuilder::ObjectDef box;
    box.name = "obj_box";
    box.sprite = b.AddSprite(sd);
    box.physics = true;
    box.shape = 1;
    box.density = 1;
    box.points = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    const int o = b.AddObject(box);
    b.AddEvent(o, EventType::Collision, o, "note");  // takes part in collisions: on the check list too
    b.DeclareBuiltin("image_xscale");
    Room();
    for (int k = 0; k < 5; ++k) b.AddRoomInstance(room, o, 100 + 40 * k, 100);
    const std::string mark = "push.i.e 1\nconv.i.v\npop.v.v self.$image_xscale$\n";
    std::string query = Set("l", Call("ds_list_create", {})) +
                        Do(Call("collision_rectangle_list",
                                {Int(0), Int(0), Int(640), Int(480), Int(o), Int(0), Int(0), Var("l"), Int(0)}));
    for (int k = 0; k < 5; ++k) {
        query += "push.i.e " + std::to_string(k) + "\nconv.i.v\n" + Var("l") +
                 "call.i ds_list_find_value 2\npush.v stacktop.$x$\ncall.i note_value 1\npopz.v\n";
    }
    Code(mark);
    Code(query);
    Start();
    Steps(10);
    ASSERT_EQ(Run(mark, Nth(o, 3)), "");
    Steps(1);
    ASSERT_EQ(Run(mark, Nth(o, 1)), "");
    ASSERT_EQ(Run(mark, Nth(o, 3)), "");
    ASSERT_EQ(Run(query, Nth(o, 0)), "");
    EXPECT_EQ(s_values, (std::vector<double>{140, 220, 100, 180, 260}));
}

} // namespace

namespace {

TEST_F(PhysicsWorld, DebugDrawingGoesThroughTheBatch)
{
    const int o = b.AddObject("obj_shown");
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    const std::string bind = BindBox(8, 1);
    const std::string shapes = Do(Call("physics_world_draw_debug", {Int(1)})) + Do(Call("draw_flush", {}));
    const std::string nothing = Do(Call("physics_world_draw_debug", {Int(16 | 32)})) + Do(Call("draw_flush", {}));
    const std::string own = Do(Call("physics_draw_debug", {})) + Do(Call("draw_flush", {}));
    for (const std::string* c : {&bind, &shapes, &nothing, &own}) Code(*c);
    Start();
    CInstance* i = Nth(o);
    ASSERT_EQ(Run(bind, i), "");
    ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
    auto drawn = [&](const std::string& code) {
        runtest::RecordedGraphics().calls.clear();
        EXPECT_EQ(Run(code, i), "");
        size_t bytes = 0;
        for (const RecordedCall* c : runtest::RecordedGraphics().CallsOf(RecordedCall::Kind::DrawBatch)) bytes += c->vertices.size();
        return bytes;
    };
    EXPECT_GT(drawn(shapes), 0u);
    EXPECT_EQ(drawn(nothing), 0u);
    EXPECT_GT(drawn(own), 0u);
    GraphicsShutdown();
}


// Particles drawn with a sprite frame trimmed to 4 x 4 at (2, 3) in its 8 x 8
// frame, origin (4, 4): a quad per selected particle at the particle's place.
TEST_F(PhysicsWorld, ParticlesDrawAsQuadsOfTheSpriteFrame)
{
    const int page = b.AddTexture(toolkit::EncodePng(8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)));
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = 4;
    e.targetX = 2, e.targetY = 3, e.targetWidth = e.targetHeight = 4;
    e.untrimmedWidth = e.untrimmedHeight = 8;
    e.page = static_cast<int16_t>(page);
    PackageBuilder::SpriteDef sd;
    sd.name = "spr_drop";
    sd.width = sd.height = 8;
    sd.xOrigin = sd.yOrigin = 4;
    sd.frames = {b.AddTexturePage(e)};
    const int sprite = b.AddSprite(sd);
    const int o = b.AddObject("obj_fluid");
    Room();
    b.AddRoomInstance(room, o, 0, 0);
    // Flags 0 in category 7 (red, opaque), flags 0 without one (green, half),
    // and a wall particle (flags 4) without one.
    const std::string make =
        Do(Call("physics_particle_create", {Int(0), Int(100), Int(50), Int(0), Int(0), Int(0x0000FF), Int(1), Int(7)})) +
        Do(Call("physics_particle_create", {Int(0), Int(200), Int(60), Int(0), Int(0), Int(0x00FF00), Real("0.5"), Int(0)})) +
        Do(Call("physics_particle_create", {Int(4), Int(300), Int(70), Int(0), Int(0), Int(0xFF0000), Int(1), Int(0)}));
    auto draw = [&](int mask, int category, int spr) {
        return Do(Call("physics_particle_draw", {Int(mask), Int(category), Int(spr), Int(-3)})) + Do(Call("draw_flush", {}));
    };
    const std::string plain = draw(0, 0, sprite), walls = draw(4, 0, sprite), seven = draw(0, 7, sprite),
                      noSprite = draw(0, 0, 99);
    const std::string turned = Do(Call("physics_particle_draw_ext", {Int(4), Int(0), Int(sprite), Int(0), Int(2), Int(1),
                                                                     Int(90), Int(0x123456), Real("0.5")})) +
                               Do(Call("draw_flush", {}));
    // Particles 0.15 m apart (radius 0.1 m) filling 90 x 90 pixels: more
    // quads than one batch request holds.
    const std::string many = Do(Call("physics_particle_set_radius", {Real("1")})) +
                             Do(Call("physics_particle_group_begin", {Int(0), Int(0), Int(320), Int(240), Int(0), Int(0), Int(0),
                                                                      Int(0), Int(0xFFFFFF), Int(1), Int(1), Int(0)})) +
                             Do(Call("physics_particle_group_box", {Int(45), Int(45)})) +
                             Do(Call("physics_particle_group_end", {}));
    for (const std::string* c : {&make, &plain, &walls, &seven, &noSprite, &turned, &many}) Code(*c);
    Start();
    CInstance* i = Nth(o);
    ASSERT_EQ(Run(make, i), "");
    ASSERT_TRUE(Graphics_CreateDevice(640, 480, 0));
    auto drawn = [&](const std::string& code) {
        runtest::RecordedGraphics().calls.clear();
        EXPECT_EQ(Run(code, i), "");
        std::vector<VertexPCT> v;
        for (const RecordedCall* c : runtest::RecordedGraphics().CallsOf(RecordedCall::Kind::DrawBatch)) {
            const size_t at = v.size();
            v.resize(at + c->vertices.size() / sizeof(VertexPCT));
            memcpy(v.data() + at, c->vertices.data(), c->vertices.size());
        }
        return v;
    };
    // Type mask 0: the two particles of flags 0, in the frame's own size.
    std::vector<VertexPCT> v = drawn(plain);
    ASSERT_EQ(v.size(), 12u);
    const float corners[6][2] = {{0, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 4}, {0, 0}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(v[k].x, 98 + corners[k][0], 1e-3) << k;
        EXPECT_NEAR(v[k].y, 49 + corners[k][1], 1e-3) << k;
        EXPECT_NEAR(v[k].u, corners[k][0] / 8, 1e-6);
        EXPECT_NEAR(v[k].v, corners[k][1] / 8, 1e-6);
        EXPECT_EQ(v[k].colour, 0xFF0000FFu);
        EXPECT_EQ(v[6 + k].colour, 0x7F00FF00u);
    }
    EXPECT_NEAR(v[6].x, 198, 1e-3);
    v = drawn(walls);
    ASSERT_EQ(v.size(), 18u) << "flags 0 and the wall";
    EXPECT_NEAR(v[12].x, 298, 1e-3);
    v = drawn(seven);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].x, 98, 1e-3);
    EXPECT_TRUE(drawn(noSprite).empty());
    // Scaled (2, 1) and turned 90 degrees: the corner (-4, -1) goes to
    // (-1, 4), counter-clockwise on screen; one colour at alpha 0.5.
    v = drawn(turned);
    ASSERT_EQ(v.size(), 18u);
    EXPECT_NEAR(v[0].x, 100 - 1, 1e-3);
    EXPECT_NEAR(v[0].y, 50 + 4, 1e-3);
    EXPECT_NEAR(v[1].x, 100 - 1, 1e-3);
    EXPECT_NEAR(v[1].y, 50 - 4, 1e-3);
    EXPECT_EQ(v[0].colour, 0x7F123456u);
    // Thousands of quads arrive whole, over several requests.
    ASSERT_EQ(Run(many, i), "");
    const int32_t count = Physics_RunWorld()->particles.Count();
    ASSERT_GT(count - 3, GetMaxBatchVertices() / 6);
    EXPECT_EQ(drawn(turned).size(), static_cast<size_t>(count) * 6);
    GraphicsShutdown();
}


// Particles meet bodies: a block of particles falls onto a static ground and
// stays on it; a particle thrown sideways at a dynamic box in a world without
// gravity stops at its face and sets the box moving.
TEST_F(PhysicsWorld, ParticlesRestOnBodiesAndPushThem)
{
    const int ground = b.AddObject("obj_ground");
    const int box = b.AddObject("obj_box");
    Room();
    b.AddRoomInstance(room, ground, 300, 300);
    b.AddRoomInstance(room, box, 500, 100);
    const std::string wide = Set("f", Call("physics_fixture_create", {})) +
                             Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(600), Int(10)})) +
                             Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
    const std::string dynamic = BindBox(8, 1);
    // Radius 2 pixels; a block of 40 x 20 pixels whose bottom is 40 pixels
    // above the ground's top (y 290).
    const std::string block = Do(Call("physics_particle_set_radius", {Int(2)})) +
                              Do(Call("physics_particle_group_begin", {Int(0), Int(0), Int(300), Int(240), Int(0), Int(0), Int(0),
                                                                       Int(0), Int(0xFFFFFF), Int(1), Int(1), Int(0)})) +
                              Do(Call("physics_particle_group_box", {Int(20), Int(10)})) +
                              Set("g", Call("physics_particle_group_end", {}));
    const std::string thrown = Do(Call("physics_world_gravity", {Int(0), Int(0)})) +
                               Set("p", Call("physics_particle_create", {Int(0), Int(400), Int(100), Int(300), Int(0), Int(0xFFFFFF), Int(1), Int(0)}));
    for (const std::string* c : {&wide, &dynamic, &block, &thrown}) Code(*c);
    Start();
    ASSERT_EQ(Run(wide, Nth(ground)), "");
    ASSERT_EQ(Run(dynamic, Nth(box)), "");
    ASSERT_EQ(Run(block, Nth(ground)), "");
    CPhysicsWorld* w = Physics_RunWorld();
    PhysicsParticleSystem& p = w->particles;
    const int32_t n = p.Count();
    ASSERT_GT(n, 20);
    Steps(120);
    ASSERT_EQ(p.Count(), n);
    float lowest = 0;
    for (int32_t i = 0; i < n; ++i) lowest = std::max(lowest, p.pos[i].y / w->scale);
    EXPECT_LE(lowest, 290 - 2 + 0.5f) << "no particle sinks into the ground";
    EXPECT_GT(lowest, 280) << "the block came down";

    // The box is dynamic and the particles only push it: put back in the air
    // with gravity off, the thrown particle hits its left face (x 492).
    ASSERT_EQ(Run(thrown, Nth(ground)), "");
    b2Body* boxBody = Body(Nth(box))->body;
    boxBody->SetTransform(b2Vec2(500 * w->scale, 100 * w->scale), 0);
    boxBody->SetLinearVelocity(b2Vec2(0, 0));
    boxBody->SetAngularVelocity(0);
    const int32_t thrownIndex = p.Count() - 1;
    for (int k = 0; k < 60 && Body(Nth(box))->body->GetLinearVelocity().x <= 0; ++k) RunStep();
    EXPECT_GT(Body(Nth(box))->body->GetLinearVelocity().x, 0);
    EXPECT_LE(p.pos[thrownIndex].x / w->scale, 492 - 2 + 0.5f);
    EXPECT_LT(p.vel[thrownIndex].x, 30 * w->scale) << "the particle gave up its speed into the face";
}

// A rigid group keeps its shape while it turns, and its transform follows:
// position and angle move with the group's own velocity and spin. A group
// without the flag keeps the transform it was made with.
TEST_F(PhysicsWorld, RigidGroupsMoveAsOneAndCarryTheirTransform)
{
    const int o = b.AddObject("obj_fluid");
    Room();
    b.AddRoomInstance(room, o, 0, 0);
    auto group = [](int groupFlags, int x) {
        // Velocity 60 pixels a second to the right, 90 degrees a second.
        return Do(Call("physics_particle_group_begin", {Int(0), Int(groupFlags), Int(x), Int(200), Int(0), Int(60), Int(0),
                                                        Int(90), Int(0xFFFFFF), Int(1), Int(1), Int(0)})) +
               Do(Call("physics_particle_group_box", {Int(30), Int(15)})) + Set("g", Call("physics_particle_group_end", {}));
    };
    const std::string make = Do(Call("physics_world_gravity", {Int(0), Int(0)})) + group(2, 100) + group(0, 400);
    std::string read;
    for (const char* fn : {"physics_particle_group_get_x", "physics_particle_group_get_angle", "physics_particle_group_get_ang_vel"}) {
        for (int g : {0, 1}) read += Do(Call("note_value", {Call(fn, {Int(g)})}));
    }
    Code(make);
    Code(read);
    Start();
    ASSERT_EQ(Run(make, Nth(o)), "");
    CPhysicsWorld* w = Physics_RunWorld();
    const PhysicsParticleSystem& p = w->particles;
    const PhysicsParticleSystem::Group& rigid = *p.GroupAt(0);
    ASSERT_GT(rigid.count, 4);
    const int32_t a = rigid.first, z = rigid.first + rigid.count - 1;
    const float span = (p.pos[z] - p.pos[a]).Length();
    Steps(60);  // one second
    EXPECT_NEAR((p.pos[z] - p.pos[a]).Length(), span, span * 0.02f) << "the rigid group keeps its shape";
    ASSERT_EQ(Run(read, Nth(o)), "");
    ASSERT_EQ(s_values.size(), 6u);
    EXPECT_NEAR(s_values[0], 160, 2);
    EXPECT_NEAR(s_values[1], 400, 1e-3);
    EXPECT_NEAR(s_values[2], 90, 3);
    EXPECT_EQ(s_values[3], 0);
    EXPECT_NEAR(s_values[4], 90, 3);
}


// A paused world still lets path followers move: a static body is carried
// with its instance, while a dynamic body neither falls nor follows, and its
// instance keeps the path's position (no sync while paused).
TEST_F(PhysicsWorld, PathFollowersMoveInAPausedWorld)
{
    PackageBuilder::PathDef line;
    line.name = "pth_line";
    line.closed = false;
    line.points = {{100, 100, 100}, {300, 100, 100}};
    const int path = b.AddPath(line);
    const int fixedObj = b.AddObject("obj_fixed");
    const int fallingObj = b.AddObject("obj_falling");
    Room();
    b.AddRoomInstance(room, fixedObj, 100, 100);
    b.AddRoomInstance(room, fallingObj, 100, 200);
    const std::string follow = Do(Call("path_start", {Int(path), Int(2), Int(0), Int(1)}));
    const std::string pause = Do(Call("physics_pause_enable", {Int(1)}));
    const std::string fixed = BindBox(8, 0) + follow, falling = BindBox(8, 1) + follow;
    for (const std::string* c : {&fixed, &falling, &pause}) Code(*c);
    Start();
    CInstance* f = Nth(fixedObj);
    CInstance* d = Nth(fallingObj);
    ASSERT_EQ(Run(fixed, f), "");
    ASSERT_EQ(Run(falling, d), "");
    ASSERT_EQ(Run(pause, f), "");
    const float s = Physics_RunWorld()->scale;
    const b2Vec2 dynamicAt = Body(d)->body->GetPosition();
    Steps(10);
    EXPECT_NEAR(f->i_x, 120, 1e-3);
    EXPECT_NEAR(Body(f)->body->GetPosition().x, 120 * s, 1e-4) << "the static body goes with its instance";
    EXPECT_NEAR(d->i_x, 120, 1e-3) << "the path moves the instance";
    EXPECT_NEAR(d->i_y, 100, 1e-3);
    EXPECT_EQ(Body(d)->body->GetPosition(), dynamicAt) << "paused: no fall, and the path does not move a dynamic body";
}

// phy_position_*previous is where the body was when the last step began:
// it holds through the events after the step, a move made meanwhile is
// where the next step begins, and a paused world keeps it.
TEST_F(PhysicsWorld, PreviousPositionIsWhereTheLastStepBegan)
{
    const int ball = b.AddObject("obj_ball");
    Room();
    b.AddRoomInstance(room, ball, 100, 100);
    for (const char* v : {"phy_position_y", "phy_position_xprevious", "phy_position_yprevious"}) b.DeclareBuiltin(v);
    const std::string bind = BindBox(8, 1);
    const std::string read = "push.v self.$phy_position_xprevious$\ncall.i note_value 1\npopz.v\n"
                             "push.v self.$phy_position_yprevious$\ncall.i note_value 1\npopz.v\n";
    const std::string move = "push.d 50\npop.v.d self.$phy_position_y$\n";
    const std::string pause = Do(Call("physics_pause_enable", {Int(1)}));
    for (const std::string* c : {&bind, &read, &move, &pause}) Code(*c);
    Start();
    CInstance* a = Nth(ball);
    ASSERT_TRUE(a);
    ASSERT_EQ(Run(bind, a), "");
    const auto previousY = [&] {
        s_values.clear();
        EXPECT_EQ(Run(read, a), "");
        EXPECT_EQ(s_values.size(), 2u);
        EXPECT_NEAR(s_values.empty() ? 0 : s_values[0], 100, 1e-4);
        return s_values.size() == 2 ? s_values[1] : -1;
    };
    EXPECT_NEAR(previousY(), 100, 1e-4) << "a new body: where it was made";
    Steps(1);
    EXPECT_NEAR(previousY(), 100, 1e-4);
    const double y1 = a->i_y;
    EXPECT_GT(y1, 100.01);
    Steps(1);
    EXPECT_NEAR(previousY(), y1, 1e-4) << "where the first step ended";
    const double y2 = a->i_y;
    ASSERT_EQ(Run(move, a), "");
    EXPECT_NEAR(previousY(), y1, 1e-4) << "a move leaves it until the next step";
    Steps(1);
    EXPECT_NEAR(previousY(), 50, 1e-4) << "the next step began where the move put the body, not at " << y2;
    ASSERT_EQ(Run(pause, a), "");
    Steps(2);
    EXPECT_NEAR(previousY(), 50, 1e-4);
}

// An instance destroyed before the world steps (here in its begin step)
// takes its body out of that step: the ball it held up falls freely.
TEST_F(PhysicsWorld, ABodyOfAnInstanceDestroyedBeforeTheStepTakesNoPartInIt)
{
    const int ball = b.AddObject("obj_ball");
    const int floor = b.AddObject("obj_floor");
    Room();
    b.AddRoomInstance(room, ball, 100, 100);
    b.AddRoomInstance(room, floor, 100, 112);
    const std::string dynamic = BindBox(8, 1), fixed = BindBox(8, 0);
    for (const std::string* c : {&dynamic, &fixed}) Code(*c);
    b.AddCode("go", Do(Call("instance_destroy", {})));
    b.AddEvent(floor, EventType::Step, kStepBegin, "go");
    b.AddEvent(ball, EventType::Collision, floor, "note");  // without an event the pair would pass through
    Start();
    CInstance* a = Nth(ball);
    CInstance* f = Nth(floor);
    ASSERT_TRUE(a && f);
    ASSERT_EQ(Run(dynamic, a), "");
    ASSERT_EQ(Run(fixed, f), "");
    Steps(1);
    // One step of free fall: 10 m/s^2 * (1/60 s)^2 = 1/360 m, 0.2778 pixels.
    EXPECT_NEAR(a->i_y, 100 + 10.0 / 360, 1e-3);
    EXPECT_TRUE(s_contacts.empty());
}

} // namespace

namespace {

// note_value(...) of each variable of self, in order.
std::string NoteVars(std::initializer_list<const char*> vars)
{
    std::string code;
    for (const char* v : vars) code += std::string("push.v self.$") + v + "$\ncall.i note_value 1\npopz.v\n";
    return code;
}

// A box fixture bound to self with its body made asleep: it hangs where it
// is until something wakes it.
std::string BindSleepingBox(int half)
{
    return Set("f", Call("physics_fixture_create", {})) +
           Do(Call("physics_fixture_set_box_shape", {Var("f"), Int(half), Int(half)})) +
           Do(Call("physics_fixture_set_density", {Var("f"), Int(1)})) +
           Do(Call("physics_fixture_set_awake", {Var("f"), Int(0)})) + Do(Call("physics_fixture_bind", {Var("f"), Int(-1)}));
}

// A write to a body at rest, and what the next step makes of it: a plain
// position or angle of the instance is put back where the body is, the
// body's own setters move it. The body has rested for some steps: a box
// made asleep at (100, 100), hanging in the air, or a static post at
// (300, 100), which never wakes.
struct RestingWrite {
    const char* name;
    bool post;          // else the sleeping box
    const char* write;  // byte code, self the body's instance
    // After one step (NAN: as before the write).
    float x, y, angle, xprevious;
    bool asleep;  // phy_sleeping of the box after the step
};

const RestingWrite kRestingWrites[] = {
    {"BoxX", false, "push.d 140\npop.v.d self.$x$\n", NAN, NAN, NAN, 140, true},
    {"BoxY", false, "push.d 20\npop.v.d self.$y$\n", NAN, NAN, NAN, NAN, true},
    {"BoxImageAngle", false, "push.d 30\npop.v.d self.$image_angle$\n", NAN, NAN, NAN, NAN, true},
    {"PostX", true, "push.d 340\npop.v.d self.$x$\n", NAN, NAN, NAN, 340, true},
    {"PostImageAngle", true, "push.d 30\npop.v.d self.$image_angle$\n", NAN, NAN, NAN, NAN, true},
    // Moved by the body's setters: the box wakes (and begins to fall), the post does not.
    {"BoxPhyPositionX", false, "push.d 140\npop.v.d self.$phy_position_x$\n", 140, NAN, NAN, NAN, false},
    {"PostPhyPositionX", true, "push.d 340\npop.v.d self.$phy_position_x$\n", 340, NAN, NAN, NAN, true},
    {"PostPhyRotation", true, "push.d 30\npop.v.d self.$phy_rotation$\n", NAN, NAN, -30, NAN, true},
};

class RestingWrites : public PhysicsWorld, public ::testing::WithParamInterface<RestingWrite> {};

TEST_P(RestingWrites, ArePutBackOrMoveTheBodyAsTheirKindSays)
{
    const RestingWrite& w = GetParam();
    const int boxObj = b.AddObject("obj_box");
    const int postObj = b.AddObject("obj_post");
    Room();
    b.AddRoomInstance(room, boxObj, 100, 100);
    b.AddRoomInstance(room, postObj, 300, 100);
    for (const char* v : {"xprevious", "phy_sleeping"}) b.DeclareBuiltin(v);
    const std::string asleep = BindSleepingBox(8), fixed = BindBox(8, 0);
    const std::string read = NoteVars({"x", "y", "image_angle", "xprevious"});
    const std::string sleeping = NoteVars({"phy_sleeping"});
    const std::string write = w.write;
    for (const std::string* c : {&asleep, &fixed, &read, &sleeping, &write}) Code(*c);
    Start();
    CInstance* box = Nth(boxObj);
    CInstance* post = Nth(postObj);
    ASSERT_TRUE(box && post);
    ASSERT_EQ(Run(asleep, box), "");
    ASSERT_EQ(Run(fixed, post), "");
    CInstance* self = w.post ? post : box;
    const auto readBack = [&](const std::string& code, size_t n) {
        s_values.clear();
        EXPECT_EQ(Run(code, self == post && &code == &sleeping ? box : self), "");
        return s_values.size() == n ? s_values : std::vector<double>(n, -1e9);
    };
    Steps(3);
    const std::vector<double> before = readBack(read, 4);
    ASSERT_EQ(readBack(sleeping, 1)[0], 1) << "the box sleeps before the write";
    ASSERT_EQ(Run(write, self), "");
    Steps(1);
    const std::vector<double> after = readBack(read, 4);
    const auto want = [](float expected, double was) { return std::isnan(expected) ? was : static_cast<double>(expected); };
    EXPECT_NEAR(after[0], want(w.x, before[0]), 1e-3) << "x";
    if (w.asleep) EXPECT_NEAR(after[1], want(w.y, before[1]), 1e-3) << "y";
    EXPECT_NEAR(after[2], want(w.angle, before[2]), 1e-3) << "image_angle";
    EXPECT_NEAR(after[3], want(w.xprevious, before[0]), 1e-3) << "xprevious: the x the step began with";
    EXPECT_EQ(readBack(sleeping, 1)[0], w.asleep ? 1 : 0) << "phy_sleeping of the box";
    // A second step leaves what the first made.
    Steps(1);
    const std::vector<double> later = readBack(read, 4);
    EXPECT_NEAR(later[0], after[0], 1e-3);
    EXPECT_NEAR(later[2], after[2], 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Table, RestingWrites, ::testing::ValuesIn(kRestingWrites),
                         [](const ::testing::TestParamInfo<RestingWrite>& info) { return std::string(info.param.name); });

// Bodies asleep since the last step that wake in this one have their
// instances follow them: one pushed by an impulse, and one struck by a
// neighbour (without gravity, so only the strike moves it).
TEST_F(PhysicsWorld, ABodyWokenByAnImpulseOrANeighbourTakesItsInstanceAlong)
{
    const int pushedObj = b.AddObject("obj_pushed");
    const int struckObj = b.AddObject("obj_struck");
    const int moverObj = b.AddObject("obj_mover");
    Room();
    b.AddRoomInstance(room, pushedObj, 100, 300);
    b.AddRoomInstance(room, struckObj, 300, 100);
    b.AddRoomInstance(room, moverObj, 200, 100);
    b.AddEvent(moverObj, EventType::Collision, struckObj, "note");
    for (const char* v : {"phy_position_y", "phy_sleeping"}) b.DeclareBuiltin(v);
    const std::string asleep = BindSleepingBox(8), mover = BindBox(8, 1);
    const std::string still = Do(Call("physics_world_gravity", {Int(0), Int(0)}));
    // 2.56 kg: 7.68 N s gives 3 m/s, 30 pixels a second, to the right.
    const std::string push = Do(Call("physics_apply_impulse", {"push.v self.$x$\n", "push.v self.$y$\n", Real("7.68"), Int(0)}));
    const std::string go = "push.d 600\npop.v.d self.$phy_linear_velocity_x$\n";
    const std::string read = NoteVars({"x", "y", "phy_position_x", "phy_position_y", "phy_sleeping"});
    for (const std::string* c : {&asleep, &mover, &still, &push, &go, &read}) Code(*c);
    Start();
    CInstance* pushed = Nth(pushedObj);
    CInstance* struck = Nth(struckObj);
    CInstance* moving = Nth(moverObj);
    ASSERT_TRUE(pushed && struck && moving);
    ASSERT_EQ(Run(still, pushed), "");
    ASSERT_EQ(Run(asleep, pushed), "");
    ASSERT_EQ(Run(asleep, struck), "");
    ASSERT_EQ(Run(mover, moving), "");
    Steps(3);
    const auto readBack = [&](CInstance* inst) {
        s_values.clear();
        EXPECT_EQ(Run(read, inst), "");
        return s_values.size() == 5 ? s_values : std::vector<double>(5, -1e9);
    };
    ASSERT_EQ(readBack(pushed)[4], 1);
    ASSERT_EQ(readBack(struck)[4], 1);
    ASSERT_EQ(Run(push, pushed), "");
    ASSERT_EQ(Run(go, moving), "");
    // The mover closes the 84 pixels between the boxes at 10 a step.
    bool struckMoved = false;
    for (int step = 1; step <= 20; ++step) {
        Steps(1);
        SCOPED_TRACE("step " + std::to_string(step));
        for (CInstance* inst : {pushed, struck}) {
            const std::vector<double> v = readBack(inst);
            EXPECT_EQ(v[0], v[2]) << "x is where the body is";
            EXPECT_EQ(v[1], v[3]) << "y is where the body is";
        }
        EXPECT_NEAR(pushed->i_x, 100 + 0.5 * step, 1e-3) << "half a pixel a step";
        struckMoved = struckMoved || struck->i_x > 300.01;
    }
    EXPECT_TRUE(struckMoved) << "the strike moved the struck box";
    EXPECT_FALSE(s_contacts.empty());
}

// A body that falls asleep stops where its last step left it: that step's
// move reaches its instance, and phy_position_xprevious reads where that
// step began, then where the body rests, for as long as it sleeps. Without
// gravity a box drifting at 0.005 m/s (under the engine's sleep tolerance
// of 0.01 m/s) sleeps after half a second, still drifting.
TEST_F(PhysicsWorld, ABodyFallingAsleepKeepsItsLastPositionAndItsPreviousOne)
{
    const int boxObj = b.AddObject("obj_box");
    Room();
    b.AddRoomInstance(room, boxObj, 100, 100);
    for (const char* v : {"phy_position_xprevious", "phy_sleeping"}) b.DeclareBuiltin(v);
    const std::string bind = Do(Call("physics_world_gravity", {Int(0), Int(0)})) + BindBox(8, 1) +
                             "push.d 0.05\npop.v.d self.$phy_linear_velocity_x$\n";
    const std::string read = NoteVars({"x", "phy_position_x", "phy_position_xprevious", "phy_sleeping"});
    for (const std::string* c : {&bind, &read}) Code(*c);
    Start();
    CInstance* box = Nth(boxObj);
    ASSERT_TRUE(box);
    ASSERT_EQ(Run(bind, box), "");
    const auto readBack = [&] {
        s_values.clear();
        EXPECT_EQ(Run(read, box), "");
        return s_values.size() == 4 ? s_values : std::vector<double>(4, -1e9);
    };
    std::vector<double> last = readBack();
    int asleepAt = 0;
    for (int step = 1; step <= 40 && !asleepAt; ++step) {
        Steps(1);
        const std::vector<double> now = readBack();
        // 0.05 pixels a second: 1/1200 of a pixel a step.
        EXPECT_NEAR(now[0] - last[0], 1.0 / 1200, 1e-5) << "step " << step;
        if (now[3] == 1) asleepAt = step;
        last = now;
    }
    ASSERT_GE(asleepAt, 30) << "half a second at 60 steps a second";
    ASSERT_LE(asleepAt, 32);
    const double rest = last[1];
    EXPECT_EQ(last[0], rest) << "the last step's move reached the instance";
    EXPECT_NEAR(last[2], rest - 1.0 / 1200, 1e-5) << "previous: where the last step began";
    for (int step = 1; step <= 4; ++step) {
        Steps(1);
        const std::vector<double> now = readBack();
        SCOPED_TRACE("asleep for " + std::to_string(step) + " steps");
        EXPECT_EQ(now[3], 1);
        EXPECT_EQ(now[0], rest);
        EXPECT_EQ(now[1], rest);
        EXPECT_EQ(now[2], rest) << "previous: where it rests";
    }
}

// A 16 x 16 sprite of one image.
int OneImageSprite(PackageBuilder& b)
{
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = 16;
    e.untrimmedWidth = e.untrimmedHeight = 16;
    PackageBuilder::SpriteDef sd;
    sd.name = "spr_one";
    sd.width = sd.height = 16;
    sd.bboxRight = sd.bboxBottom = 15;
    sd.frames = {b.AddTexturePage(e)};
    return b.AddSprite(sd);
}

// What scripts read of moving bodies' instances comes out bit for bit the
// same whether the step's preparation is left out (the sync catches each
// instance up before it moves it) or walked every step: a box with a
// one-image sprite whose animation a catch-up repeats, a sprite-less box,
// and a sprite-less box asleep for steps, then pushed (several steps
// behind when it moves).
TEST_F(PhysicsWorld, MovedInstancesReadAsIfTheStepsPreparationHadRun)
{
    PackageBuilder::ObjectDef one;
    one.name = "obj_one";
    one.sprite = OneImageSprite(b);
    const int animObj = b.AddObject(one);
    const int plainObj = b.AddObject("obj_plain");
    const int sleeperObj = b.AddObject("obj_sleeper");
    Room();
    b.AddRoomInstance(room, animObj, 100, 100);
    b.AddRoomInstance(room, plainObj, 200, 100);
    b.AddRoomInstance(room, sleeperObj, 300, 100);
    for (const char* v : {"xprevious", "yprevious", "image_index", "image_speed"}) b.DeclareBuiltin(v);
    const std::string moving = BindBox(8, 1) + "push.d 0.3\npop.v.d self.$image_speed$\n";
    const std::string asleep = BindSleepingBox(8) + "push.d 0.7\npop.v.d self.$image_speed$\n";
    const std::string push = Do(Call("physics_apply_impulse", {"push.v self.$x$\n", "push.v self.$y$\n", Int(0), Int(-2)}));
    const std::string read = NoteVars({"x", "y", "xprevious", "yprevious", "image_index"});
    for (const std::string* c : {&moving, &asleep, &push, &read}) Code(*c);
    struct WalkAlways {
        ~WalkAlways() { g_PrepAlwaysWalk = false; }
    } restore;
    const auto trace = [&](bool eager, uint64_t* leftOut) {
        std::vector<double> out;
        Start();
        g_PrepAlwaysWalk = eager;
        CInstance* anim = Nth(animObj);
        CInstance* plain = Nth(plainObj);
        CInstance* sleeper = Nth(sleeperObj);
        EXPECT_TRUE(anim && plain && sleeper);
        if (!anim || !plain || !sleeper) return out;
        EXPECT_EQ(Run(moving, anim), "");
        EXPECT_EQ(Run(moving, plain), "");
        EXPECT_EQ(Run(asleep, sleeper), "");
        const uint64_t skips = g_PrepSkips;
        // The sleeper is not read from the 3rd step to its push after the
        // 8th, so that nothing but the sync catches it up.
        for (int step = 1; step <= 30; ++step) {
            Steps(1);
            s_values.clear();
            for (CInstance* inst : {anim, plain, sleeper}) {
                if (inst != sleeper || step < 3 || step > 8) {
                    EXPECT_EQ(Run(read, inst), "");
                }
            }
            out.insert(out.end(), s_values.begin(), s_values.end());
            if (step == 8) {
                EXPECT_EQ(Run(push, sleeper), "");
            }
        }
        *leftOut = g_PrepSkips - skips;
        g_PrepAlwaysWalk = false;
        runtest::FreeGame();
        return out;
    };
    uint64_t leftOut = 0, walkedLeftOut = 0;
    const std::vector<double> lazy = trace(false, &leftOut);
    const std::vector<double> walked = trace(true, &walkedLeftOut);
    EXPECT_GE(leftOut, 25u) << "the walk is left out";
    EXPECT_EQ(walkedLeftOut, 0u);
    ASSERT_EQ(lazy.size(), walked.size());
    ASSERT_EQ(lazy.size(), 5u * (3 * 30 - 6));
    for (size_t k = 0; k < lazy.size(); ++k) {
        EXPECT_EQ(std::bit_cast<uint64_t>(lazy[k]), std::bit_cast<uint64_t>(walked[k]))
            << "value " << k % 5 << " of read " << k / 5 << ": " << lazy[k] << " against " << walked[k];
    }
    EXPECT_NE(walked[walked.size() - 4], walked[walked.size() - 2]) << "y against yprevious: the pushed sleeper moves";
}

// An object record's circle centred off the instance's origin puts the body
// there: the instance goes round the body's centre as the body turns, a
// centre off in y alone as much as one off in x (the offset in x is then
// -0).
struct OffCentre {
    const char* name;
    float x, y;  // the circle's centre from the instance's origin
};

const OffCentre kOffCentres[] = {{"BelowOnly", 0, 8}, {"RightOnly", 8, 0}, {"LeftAndBelow", -6, 4}};

class OffCentreBodies : public PhysicsWorld, public ::testing::WithParamInterface<OffCentre> {};

TEST_P(OffCentreBodies, TakeTheirInstancesRoundAsTheyTurn)
{
    const OffCentre& c = GetParam();
    PackageBuilder::ObjectDef wheel;
    wheel.name = "obj_wheel";
    wheel.sprite = OneImageSprite(b);
    wheel.physics = true;
    wheel.shape = 0;
    wheel.density = 1;
    wheel.points = {{c.x, c.y}, {8, 0}};
    const int o = b.AddObject(wheel);
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    b.DeclareBuiltin("phy_angular_velocity");
    const std::string spin =
        Do(Call("physics_world_gravity", {Int(0), Int(0)})) + "push.d 90\npop.v.d self.$phy_angular_velocity$\n";
    Code(spin);
    Start();
    CInstance* inst = Nth(o);
    ASSERT_TRUE(inst && Body(inst));
    ASSERT_EQ(Run(spin, inst), "");
    Steps(40);
    const b2Body* body = Body(inst)->body;
    const float a = body->GetAngle(), k = 1.0f / Physics_RunWorld()->scale;
    ASSERT_GT(std::fabs(a), 0.5f) << "the body turned";
    const float ox = -c.x, oy = -c.y;
    EXPECT_NEAR(inst->i_x, body->GetPosition().x * k + (ox * std::cos(a) - oy * std::sin(a)), 1e-3);
    EXPECT_NEAR(inst->i_y, body->GetPosition().y * k + (ox * std::sin(a) + oy * std::cos(a)), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Table, OffCentreBodies, ::testing::ValuesIn(kOffCentres),
                         [](const ::testing::TestParamInfo<OffCentre>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Debug mode's assertion errors last for the process once on: this suite
// puts the state back after each case.
class PhysicsAssert : public PhysicsWorld {
protected:
    void TearDown() override
    {
        Physics_ResetAssertErrors();
        PhysicsWorld::TearDown();
    }
};

// A pulley of ratio 0 is a failed engine check: silently no joint, or in
// debug mode an error of the failed expression and the context text.
TEST_F(PhysicsAssert, AFailedEngineCheckIsSilentButInDebugModeAnErrorWithItsContext)
{
    const int o = b.AddObject("obj_hung");
    const int o2 = b.AddObject("obj_other");
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    b.AddRoomInstance(room, o2, 140, 100);
    const std::string bind = BindBox(8, 1);
    const std::string pulley =
        Do(Call("note_value", {Call("physics_joint_pulley_create", {Int(o), Int(o2), Int(100), Int(50), Int(140),
                                                                    Int(50), Int(0), Int(0), Int(0), Int(0), Int(0), Int(0)})}));
    Code(bind);
    Code(pulley);
    Start();
    ASSERT_EQ(Run(bind, Nth(o, 0)), "");
    ASSERT_EQ(Run(bind, Nth(o2)), "");
    Physics_SetAssertContext("ignored before debug mode");
    EXPECT_EQ(Run(pulley, Nth(o)), "");
    ASSERT_EQ(s_values.size(), 1u);
    EXPECT_EQ(s_values[0], -1);
    Physics_EnableAssertErrors();
    auto raised = [&] {
        const std::string e = Run(pulley, Nth(o));
        const size_t at = e.find("ratio > b2_epsilon ");
        return at == std::string::npos ? "none: " + e : e.substr(at, e.find_first_not_of('c', at + 19) - at);
    };
    EXPECT_EQ(raised(), "ratio > b2_epsilon ");
    Physics_SetAssertContext(std::string(600, 'c').c_str());
    EXPECT_EQ(raised(), "ratio > b2_epsilon " + std::string(511, 'c'));
    Physics_EnableAssertErrors();
    EXPECT_EQ(raised(), "ratio > b2_epsilon ") << "switching on again empties the context";
}

} // namespace

namespace {

// Particle data as physics_particle_get_data writes it with data flags 31:
// flags, position, velocity, colour (alpha, red, green, blue from the top
// byte down) and category, in pixels.
struct ParticleRecord {
    uint32_t flags;
    float x, y, vx, vy;
    uint32_t argb;
    int32_t category;
};
static_assert(sizeof(ParticleRecord) == 28);

// A static box bound to an instance of its own, in pixels.
struct SceneBody {
    float x, y, halfWidth, halfHeight;
};

// One scene of the particle table: its bodies, the particles its code makes
// (run once, with the room's gravity or none), the steps it runs, and what
// must hold of the particle data read before and after them.
struct ParticleScene {
    const char* name;
    bool gravity;
    double radius;  // pixels
    std::vector<SceneBody> bodies;
    std::string make;
    int steps;
    std::function<void(const std::vector<ParticleRecord>& before, const std::vector<ParticleRecord>& after)> check;
};

void PrintTo(const ParticleScene& scene, std::ostream* os) { *os << scene.name; }

std::string R(double d) { return Real(runtest::Num(d)); }

// A box group: flags, group flags, centre, half extents, velocity (pixels a
// second), spin (degrees a second), colour (0xBBGGRR), category, strength.
std::string GroupBox(uint32_t flags, uint32_t groupFlags, double x, double y, double hw, double hh, double vx = 0, double vy = 0,
                     int colour = 0xFFFFFF, int category = 0, double strength = 1)
{
    return Do(Call("physics_particle_group_begin", {Int(flags), Int(groupFlags), R(x), R(y), Int(0), R(vx), R(vy), Int(0),
                                                    Int(colour), Int(1), R(strength), Int(category)})) +
           Do(Call("physics_particle_group_box", {R(hw), R(hh)})) + Do(Call("physics_particle_group_end", {}));
}

std::string SpinningDisc(uint32_t flags, double x, double y, double radius, double degreesPerSecond)
{
    return Do(Call("physics_particle_group_begin", {Int(flags), Int(0), R(x), R(y), Int(0), Int(0), Int(0), R(degreesPerSecond),
                                                    Int(0xFFFFFF), Int(1), Int(1), Int(0)})) +
           Do(Call("physics_particle_group_circle", {R(radius)})) + Do(Call("physics_particle_group_end", {}));
}

// A vertical line of 21 single particles at x, spaced gap apart about y.
std::string ParticleLine(uint32_t flags, double x, double y, double gap)
{
    std::string code;
    for (int k = -10; k <= 10; ++k) code += Do(Call("physics_particle_create", {Int(flags), R(x), R(y + k * gap), Int(0), Int(0), Int(0xFFFFFF), Int(1), Int(0)}));
    return code;
}

// Measures of a scene, from the data alone ------------------------------------------------

double MeanY(const std::vector<ParticleRecord>& p)
{
    double sum = 0;
    for (const ParticleRecord& r : p) sum += r.y;
    return sum / static_cast<double>(p.size());
}

// Root mean square distance of each particle from where the first set puts
// it, after the best turn and shift of the whole.
double ShapeError(const std::vector<ParticleRecord>& from, const std::vector<ParticleRecord>& to)
{
    const size_t n = from.size();
    double ax = 0, ay = 0, bx = 0, by = 0;
    for (size_t i = 0; i < n; ++i) ax += from[i].x, ay += from[i].y, bx += to[i].x, by += to[i].y;
    ax /= n, ay /= n, bx /= n, by /= n;
    double c = 0, s = 0;
    for (size_t i = 0; i < n; ++i) {
        const double px = from[i].x - ax, py = from[i].y - ay, qx = to[i].x - bx, qy = to[i].y - by;
        c += px * qx + py * qy;
        s += px * qy - py * qx;
    }
    const double a = std::atan2(s, c), cs = std::cos(a), sn = std::sin(a);
    double e = 0;
    for (size_t i = 0; i < n; ++i) {
        const double px = from[i].x - ax, py = from[i].y - ay;
        const double dx = cs * px - sn * py - (to[i].x - bx), dy = sn * px + cs * py - (to[i].y - by);
        e += dx * dx + dy * dy;
    }
    return std::sqrt(e / n);
}

// Root mean square of the velocities about their mean.
double VelocitySpread(const std::vector<ParticleRecord>& p)
{
    double mx = 0, my = 0;
    for (const ParticleRecord& r : p) mx += r.vx, my += r.vy;
    mx /= p.size(), my /= p.size();
    double s = 0;
    for (const ParticleRecord& r : p) s += (r.vx - mx) * (r.vx - mx) + (r.vy - my) * (r.vy - my);
    return std::sqrt(s / p.size());
}

// Groups of particles linked by distances below link.
int Clusters(const std::vector<ParticleRecord>& p, double link)
{
    std::vector<size_t> parent(p.size());
    for (size_t i = 0; i < p.size(); ++i) parent[i] = i;
    auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t i = 0; i < p.size(); ++i) {
        for (size_t j = i + 1; j < p.size(); ++j) {
            if (std::hypot(p[i].x - p[j].x, p[i].y - p[j].y) < link) parent[root(i)] = root(j);
        }
    }
    int n = 0;
    for (size_t i = 0; i < p.size(); ++i) n += root(i) == i;
    return n;
}

// Particles with more neighbours (closer than reach) of the other category
// than of their own.
int Mixed(const std::vector<ParticleRecord>& p, double reach)
{
    int mixed = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        int own = 0, other = 0;
        for (size_t j = 0; j < p.size(); ++j) {
            if (j != i && std::hypot(p[i].x - p[j].x, p[i].y - p[j].y) < reach) (p[j].category == p[i].category ? own : other)++;
        }
        mixed += other > own;
    }
    return mixed;
}

double GapBetween(const std::vector<ParticleRecord>& p, int a, int b)
{
    double gap = 1e30;
    for (const ParticleRecord& r : p) {
        for (const ParticleRecord& s : p) {
            if (r.category == a && s.category == b) gap = std::min<double>(gap, std::hypot(r.x - s.x, r.y - s.y));
        }
    }
    return gap;
}

// Red channel of the Part's colour word.
int Red(const ParticleRecord& r) { return static_cast<int>((r.argb >> 16) & 0xFF); }

class ParticleScenes : public PhysicsWorld, public ::testing::WithParamInterface<ParticleScene> {
protected:
    // Reads the particle data through the byte code; the records in the
    // order of the particles.
    std::vector<ParticleRecord> Read(const std::string& code, CInstance* self)
    {
        s_values.clear();
        EXPECT_EQ(Run(code, self), "");
        if (s_values.size() != 2) return {};
        Buffers::IBuffer* buffer = GetBuffer(static_cast<int32_t>(s_values[1]));
        const size_t n = static_cast<size_t>(s_values[0]);
        if (!buffer || static_cast<size_t>(buffer->m_UsedSize) < n * sizeof(ParticleRecord)) return {};
        EXPECT_EQ(buffer->m_Position, 0) << "the data leaves the buffer where it was";
        std::vector<ParticleRecord> out(n);
        memcpy(out.data(), buffer->m_pData, n * sizeof(ParticleRecord));
        return out;
    }
};

TEST_P(ParticleScenes, BehaveAsTheirFlagsSay)
{
    const ParticleScene& scene = GetParam();
    const int fluid = b.AddObject("obj_fluid");
    const int wall = b.AddObject("obj_wall");
    Room();
    b.AddRoomInstance(room, fluid, 0, 0);
    for (const SceneBody& body : scene.bodies) b.AddRoomInstance(room, wall, body.x, body.y);
    std::vector<std::string> binds;
    for (const SceneBody& body : scene.bodies) {
        binds.push_back(Set("f", Call("physics_fixture_create", {})) +
                        Do(Call("physics_fixture_set_box_shape", {Var("f"), R(body.halfWidth), R(body.halfHeight)})) +
                        Do(Call("physics_fixture_bind", {Var("f"), Int(-1)})));
        Code(binds.back());
    }
    const std::string make = Set("buf", Call("buffer_create", {Int(1024), Int(1), Int(1)})) +
                             (scene.gravity ? "" : Do(Call("physics_world_gravity", {Int(0), Int(0)}))) +
                             Do(Call("physics_particle_set_radius", {R(scene.radius)})) + scene.make;
    const std::string read =
        Do(Call("note_value", {Call("physics_particle_count", {})})) + Do(Call("note_value", {Var("buf")})) +
        Do(Call("physics_particle_get_data", {Var("buf"), Int(31)}));
    Code(make);
    Code(read);
    Start();
    for (size_t k = 0; k < binds.size(); ++k) ASSERT_EQ(Run(binds[k], Nth(wall, static_cast<int>(k))), "");
    CInstance* self = Nth(fluid);
    ASSERT_EQ(Run(make, self), "");
    const std::vector<ParticleRecord> before = Read(read, self);
    ASSERT_FALSE(before.empty());
    Steps(scene.steps);
    const std::vector<ParticleRecord> after = Read(read, self);
    ASSERT_EQ(after.size(), before.size()) << "no particle is lost";
    scene.check(before, after);
}

// The room: 0.1 m a pixel, gravity (0, 10) m/s^2, 60 steps a second. Every
// scene's measure is taken from the particle data read back.
const ParticleScene kParticleScenes[] = {
    // Water (and water under static pressure) in a box 40 pixels wide with
    // its floor at y 400 settles to the height its volume gives: particles
    // made a lattice stride (0.75 diameters) apart fill stride^2 each, and
    // the layer next to the floor sits a radius off it, which adds half a
    // radius to twice the mean height.
    {"WaterColumnSettlesToItsVolumesHeight", true, 2.5,
     {{300, 405, 60, 5}, {275, 300, 5, 100}, {325, 300, 5, 100}},
     GroupBox(0, 0, 300, 355, 19.9, 40), 300,
     [](const auto& before, const auto& after) {
         const double stride = 0.75 * 5, expected = before.size() * stride * stride / 40 + 0.5 * 2.5;
         EXPECT_NEAR(2 * (400 - MeanY(after)), expected, 0.05 * expected);
         EXPECT_LT(VelocitySpread(after), 3) << "at rest";
     }},
    {"StaticPressureColumnSettlesToItsVolumesHeight", true, 2.5,
     {{300, 405, 60, 5}, {275, 300, 5, 100}, {325, 300, 5, 100}},
     GroupBox(1 << 11, 0, 300, 355, 19.9, 40), 300,
     [](const auto& before, const auto& after) {
         const double stride = 0.75 * 5, expected = before.size() * stride * stride / 40 + 0.5 * 2.5;
         EXPECT_NEAR(2 * (400 - MeanY(after)), expected, 0.05 * expected);
     }},
    // A box 20 x 10 pixels dropped 25 pixels onto the ground: elastic and
    // spring groups land in their own shape, water and an elastic group of
    // strength 0 spread.
    {"ElasticBoxLandsInItsShape", true, 1.5, {{300, 405, 200, 5}}, GroupBox(1 << 4, 0, 300, 370, 10, 5), 180,
     [](const auto& before, const auto& after) { EXPECT_LT(ShapeError(before, after), 0.06 * 10); }},
    {"SpringBoxLandsInItsShape", true, 1.5, {{300, 405, 200, 5}}, GroupBox(1 << 3, 0, 300, 370, 10, 5), 180,
     [](const auto& before, const auto& after) { EXPECT_LT(ShapeError(before, after), 0.06 * 10); }},
    {"WaterBoxSpreads", true, 1.5, {{300, 405, 200, 5}}, GroupBox(0, 0, 300, 370, 10, 5), 180,
     [](const auto& before, const auto& after) { EXPECT_GT(ShapeError(before, after), 0.5 * 10); }},
    {"ElasticBoxOfStrengthZeroSpreads", true, 1.5, {{300, 405, 200, 5}},
     GroupBox(1 << 4, 0, 300, 370, 10, 5, 0, 0, 0xFFFFFF, 0, 0), 180,
     [](const auto& before, const auto& after) { EXPECT_GT(ShapeError(before, after), 0.5 * 10); }},
    // Two layers sliding past each other at 10 pixels a second each way:
    // viscous fluid trades their speeds, water barely.
    {"ViscousLayersLoseTheirVelocitySpread", false, 1.5, {},
     GroupBox(1 << 5, 0, 300, 200, 30, 3, 10) + GroupBox(1 << 5, 0, 300, 206.75, 30, 3, -10), 60,
     [](const auto& before, const auto& after) {
         EXPECT_NEAR(VelocitySpread(before), 10, 1e-3);
         EXPECT_LT(VelocitySpread(after), 0.7 * VelocitySpread(before));
     }},
    {"WaterLayersKeepTheirVelocitySpread", false, 1.5, {},
     GroupBox(0, 0, 300, 200, 30, 3, 10) + GroupBox(0, 0, 300, 206.75, 30, 3, -10), 60,
     [](const auto& before, const auto& after) { EXPECT_GT(VelocitySpread(after), 0.9 * VelocitySpread(before)); }},
    // A column 10 x 40 pixels let go on the ground: powder heaps with its
    // sides at an angle, water runs flat.
    {"PowderPilesAtAnAngle", true, 1.5, {{300, 405, 200, 5}}, GroupBox(1 << 6, 0, 300, 380, 5, 20), 300,
     [](const auto&, const auto& after) {
         double top = 1e9, left = 1e9, right = -1e9;
         for (const ParticleRecord& r : after) top = std::min<double>(top, r.y), left = std::min<double>(left, r.x), right = std::max<double>(right, r.x);
         EXPECT_GT(std::atan2(400 - top, (right - left) / 2) * 180 / M_PI, 12);
     }},
    {"WaterRunsFlat", true, 1.5, {{300, 405, 200, 5}}, GroupBox(0, 0, 300, 380, 5, 20), 300,
     [](const auto&, const auto& after) {
         double top = 1e9, left = 1e9, right = -1e9;
         for (const ParticleRecord& r : after) top = std::min<double>(top, r.y), left = std::min<double>(left, r.x), right = std::max<double>(right, r.x);
         EXPECT_LT(std::atan2(400 - top, (right - left) / 2) * 180 / M_PI, 3);
     }},
    // A disc of radius 10 pixels spinning at 2 radians a second: surface
    // tension holds a tensile drop together; water and powder, which do not
    // stick, fly apart.
    {"TensileDropStaysOneCluster", false, 1.5, {}, SpinningDisc(1 << 7, 300, 200, 10, 2 * 180 / M_PI), 180,
     [](const auto&, const auto& after) { EXPECT_EQ(Clusters(after, 3), 1); }},
    {"WaterDropFliesApart", false, 1.5, {}, SpinningDisc(0, 300, 200, 10, 2 * 180 / M_PI), 180,
     [](const auto&, const auto& after) { EXPECT_GT(Clusters(after, 3), static_cast<int>(after.size() / 2)); }},
    {"PowderDropDoesNotStick", false, 1.5, {}, SpinningDisc(1 << 6, 300, 200, 10, 2 * 180 / M_PI), 180,
     [](const auto&, const auto& after) { EXPECT_GT(Clusters(after, 3), static_cast<int>(after.size() / 2)); }},
    // A red and a blue block side by side in a box: colour-mixing particles
    // move to the mean red, which stays exactly what it was; others keep
    // their colours.
    {"ColoursMixTowardsTheirMean", true, 1.5, {{300, 405, 200, 5}, {284, 380, 5, 30}, {316, 380, 5, 30}},
     GroupBox(1 << 8, 0, 294.5, 394, 5, 6, 0, 0, 0x0000FF) + GroupBox(1 << 8, 0, 305.5, 394, 5, 6, 0, 0, 0xFF0000), 180,
     [](const auto& before, const auto& after) {
         long redBefore = 0, redAfter = 0;
         for (const ParticleRecord& r : before) redBefore += Red(r);
         for (const ParticleRecord& r : after) redAfter += Red(r);
         EXPECT_EQ(redAfter, redBefore) << "mixing moves colour, it makes none";
         const double mean = static_cast<double>(redBefore) / before.size();
         for (const ParticleRecord& r : after) EXPECT_LT(std::fabs(Red(r) - mean), 0.2 * 127.5);
     }},
    {"ColoursStayWithoutMixing", true, 1.5, {{300, 405, 200, 5}, {284, 380, 5, 30}, {316, 380, 5, 30}},
     GroupBox(0, 0, 294.5, 394, 5, 6, 0, 0, 0x0000FF) + GroupBox(0, 0, 305.5, 394, 5, 6, 0, 0, 0xFF0000), 180,
     [](const auto& before, const auto& after) {
         for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].argb, before[i].argb);
     }},
    // A stream (category 2) at 150 pixels a second against a line of wall
    // particles 0.95 diameters apart at x 300: barrier particles stop every
    // one of it, plain walls let much of it through.
    {"BarrierLineStopsAStream", false, 1.5, {},
     ParticleLine((1 << 10) | (1 << 2), 300, 200, 2.85) + GroupBox(0, 0, 285, 200, 6, 6, 150, 0, 0xFFFFFF, 2), 120,
     [](const auto&, const auto& after) {
         int past = 0;
         for (const ParticleRecord& r : after) past += r.category == 2 && r.x > 300;
         EXPECT_EQ(past, 0);
     }},
    {"WallLineLetsAStreamThrough", false, 1.5, {},
     ParticleLine(1 << 2, 300, 200, 2.85) + GroupBox(0, 0, 285, 200, 6, 6, 150, 0, 0xFFFFFF, 2), 120,
     [](const auto&, const auto& after) {
         int stream = 0, past = 0;
         for (const ParticleRecord& r : after) stream += r.category == 2, past += r.category == 2 && r.x > 300;
         EXPECT_GT(past, stream / 5);
     }},
    // Two blocks meeting head on at 60 pixels a second each: with one group
    // solid no particle ends among the other group's; water groups mingle.
    {"SolidGroupIsNotEntered", false, 1.5, {},
     GroupBox(0, 1, 288, 200, 8, 8, 60, 0, 0xFFFFFF, 1) + GroupBox(0, 0, 312, 201, 8, 8, -60, 0, 0xFFFFFF, 2), 90,
     [](const auto&, const auto& after) { EXPECT_EQ(Mixed(after, 3), 0); }},
    {"WaterGroupsMingle", false, 1.5, {},
     GroupBox(0, 0, 288, 200, 8, 8, 60, 0, 0xFFFFFF, 1) + GroupBox(0, 0, 312, 201, 8, 8, -60, 0, 0xFFFFFF, 2), 90,
     [](const auto&, const auto& after) { EXPECT_GT(Mixed(after, 3), 0); }},
    // Two blocks at rest, a stride apart: a repulsive one pushes the other
    // beyond reach; plain water stays in touch.
    {"RepulsiveGroupPushesTheOtherAway", false, 1.5, {},
     GroupBox(0, 0, 295, 200, 4.5, 4.5, 0, 0, 0xFFFFFF, 1) + GroupBox(1 << 13, 0, 304, 200, 4.5, 4.5, 0, 0, 0xFFFFFF, 2), 60,
     [](const auto&, const auto& after) { EXPECT_GT(GapBetween(after, 1, 2), 3); }},
    {"WaterGroupsAtRestStayInTouch", false, 1.5, {},
     GroupBox(0, 0, 295, 200, 4.5, 4.5, 0, 0, 0xFFFFFF, 1) + GroupBox(0, 0, 304, 200, 4.5, 4.5, 0, 0, 0xFFFFFF, 2), 60,
     [](const auto&, const auto& after) { EXPECT_LT(GapBetween(after, 1, 2), 3); }},
    // Two spring blocks drifting apart at 5 pixels a second each: a reactive
    // one bonds with the other where they touch and holds it.
    {"ReactiveParticlesBondWithWhatTheyTouch", false, 1.5, {},
     GroupBox(1 << 3, 0, 295, 200, 4.5, 4.5, -5, 0, 0xFFFFFF, 1) + GroupBox((1 << 3) | (1 << 12), 0, 304, 200, 4.5, 4.5, 5, 0, 0xFFFFFF, 2), 120,
     [](const auto& before, const auto& after) {
         EXPECT_LT(GapBetween(after, 1, 2), 3);
         for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].flags, before[i].flags & ~(1u << 12)) << "the bond is made once";
     }},
    {"JoinedSpringGroupsHoldTogether", false, 1.5, {},
     GroupBox(1 << 3, 0, 295, 200, 4.5, 4.5, -5, 0, 0xFFFFFF, 1) + GroupBox(1 << 3, 0, 304, 200, 4.5, 4.5, 5, 0, 0xFFFFFF, 2) +
         Do(Call("physics_particle_group_join", {Int(0), Int(1)})),
     120, [](const auto&, const auto& after) { EXPECT_LT(GapBetween(after, 1, 2), 3); }},
    {"SpringGroupsDriftApart", false, 1.5, {},
     GroupBox(1 << 3, 0, 295, 200, 4.5, 4.5, -5, 0, 0xFFFFFF, 1) + GroupBox(1 << 3, 0, 304, 200, 4.5, 4.5, 5, 0, 0xFFFFFF, 2), 120,
     [](const auto&, const auto& after) { EXPECT_GT(GapBetween(after, 1, 2), 3); }},
};

INSTANTIATE_TEST_SUITE_P(Table, ParticleScenes, ::testing::ValuesIn(kParticleScenes),
                         [](const ::testing::TestParamInfo<ParticleScene>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Group flags: a group that may be empty keeps its slot when its particles
// go, another is gone; a group marked to be destroyed ends at the next step
// and leaves its particles without a group.
TEST_F(PhysicsWorld, EmptiedAndMarkedGroupsGoUnlessTheyMayBeEmpty)
{
    const int o = b.AddObject("obj_fluid");
    Room();
    b.AddRoomInstance(room, o, 0, 0);
    const std::string make = Do(Call("physics_world_gravity", {Int(0), Int(0)})) +
                             Do(Call("note_value", {Call("physics_particle_group_end", {})})) +  // no shape yet: no group
                             GroupBox(0, 1 << 2, 100, 100, 10, 10) + GroupBox(0, 0, 200, 100, 10, 10) +
                             GroupBox(0, 0, 300, 100, 10, 10) +
                             Do(Call("physics_particle_delete_region_box", {Int(150), Int(100), Int(80), Int(20)})) +
                             Do(Call("note_value", {Call("physics_particle_count", {})}));
    const std::string mark = Do(Call("physics_particle_set_group_flags", {Int(2), Int(1 << 3)}));
    std::string readText = Do(Call("note_value", {Call("physics_particle_count", {})}));
    for (int g : {0, 1, 2}) {
        readText += Do(Call("note_value", {Call("physics_particle_get_group_flags", {Int(g)})})) +
                    Do(Call("note_value", {Call("physics_particle_group_count", {Int(g)})}));
    }
    const std::string read = readText;
    const std::string again = Do(Call("note_value", {Call("physics_particle_group_end", {})}));
    for (const std::string* c : {&make, &mark, &read, &again}) Code(*c);
    Start();
    CInstance* self = Nth(o);
    ASSERT_EQ(Run(make, self), "");
    ASSERT_EQ(s_values.size(), 2u);
    EXPECT_EQ(s_values[0], -1);
    const double total = s_values[1];  // all three groups, the first two marked gone
    s_values.clear();
    RunStep();
    ASSERT_EQ(Run(read, self), "");
    const double third = s_values[0];
    EXPECT_GT(third, 0);
    EXPECT_EQ(total, third * 3) << "three groups of one shape";
    EXPECT_EQ(std::vector<double>(s_values.begin() + 1, s_values.end()), (std::vector<double>{4, 0, 0, 0, 0, third}));
    s_values.clear();
    ASSERT_EQ(Run(mark, self), "");
    ASSERT_EQ(Run(read, self), "");
    EXPECT_EQ(s_values[5], 8) << "marked, until the step";
    s_values.clear();
    RunStep();
    ASSERT_EQ(Run(read, self), "");
    EXPECT_EQ(s_values, (std::vector<double>{third, 4, 0, 0, 0, 0, 0})) << "the group ends, its particles stay";
    s_values.clear();
    ASSERT_EQ(Run(again, self), "");
    EXPECT_EQ(s_values, std::vector<double>{1}) << "the lowest free slot";
}

// The particle system's settings read back as set, and the step follows
// them: the maximum count at its edge, gravity scale, density in the mass,
// and damping, without which two lone particles pass through each other.
TEST_F(PhysicsWorld, ParticleSettingsReadBackAndTheStepFollowsThem)
{
    const int o = b.AddObject("obj_fluid");
    Room();
    b.AddRoomInstance(room, o, 0, 0);
    std::string readText;
    for (const char* fn : {"physics_particle_get_radius", "physics_particle_get_density", "physics_particle_get_damping",
                           "physics_particle_get_gravity_scale", "physics_particle_get_max_count"})
        readText += Do(Call("note_value", {Call(fn, {})}));
    const std::string read = readText;
    auto create = [](int x, int y, int vx) {
        return Call("physics_particle_create", {Int(0), Int(x), Int(y), Int(vx), Int(0), Int(0xFFFFFF), Int(1), Int(0)});
    };
    const std::string most = Do(Call("physics_particle_set_max_count", {Int(2)})) + read +
                             Do(Call("note_value", {create(100, 100, 0)})) + Do(Call("note_value", {create(200, 100, 0)})) +
                             Do(Call("note_value", {create(300, 100, 0)})) + Do(Call("physics_particle_set_max_count", {Int(0)}));
    const std::string falling = Set("buf", Call("buffer_create", {Int(64), Int(1), Int(1)})) +
                                Do(Call("physics_particle_set_gravity_scale", {Real("0.5")})) +
                                Do(Call("physics_particle_get_data_particle", {Int(0), Var("buf"), Int(2)})) +
                                Do(Call("note_value", {Var("buf")}));
    const std::string heavy = Do(Call("physics_particle_set_density", {Int(2)})) + Do(Call("physics_particle_set_damping", {Int(0)})) +
                              Do(Call("physics_particle_set_radius", {Int(5)})) + read +
                              GroupBox(0, 0, 400, 300, 10, 10) +
                              Do(Call("note_value", {Call("physics_particle_group_count", {Int(0)})})) +
                              Do(Call("note_value", {Call("physics_particle_group_get_mass", {Int(0)})}));
    for (const std::string* c : {&read, &most, &falling, &heavy}) Code(*c);
    Start();
    CInstance* self = Nth(o);
    ASSERT_EQ(Run(read, self), "");
    EXPECT_EQ(s_values, (std::vector<double>{10, 1, 1, 1, 0})) << "a radius of 1 m at 0.1 m a pixel";
    s_values.clear();
    ASSERT_EQ(Run(most, self), "");
    EXPECT_EQ(std::vector<double>(s_values.begin() + 5, s_values.end()), (std::vector<double>{0, 1, -1}));
    // Half gravity for 30 steps of 1/60 s: each step adds g dt to the speed
    // and then moves by it, 5 dt^2 (1 + 2 + ... + 30) m down.
    ASSERT_EQ(Run(falling, self), "");
    Steps(30);
    ASSERT_EQ(Run(falling, self), "");
    Buffers::IBuffer* buffer = GetBuffer(static_cast<int32_t>(s_values.back()));
    ASSERT_NE(buffer, nullptr);
    float xy[2];
    memcpy(xy, buffer->m_pData, 8);
    EXPECT_NEAR(xy[1] - 100, 5.0 / 3600 * 465 * 10, 1e-3);
    s_values.clear();
    ASSERT_EQ(Run(heavy, self), "");
    ASSERT_EQ(s_values.size(), 7u);
    EXPECT_EQ(std::vector<double>(s_values.begin(), s_values.begin() + 5), (std::vector<double>{5, 2, 0, 0.5, 0}));
    // Particles of radius 0.5 m sit 0.75 m apart, each of mass density x 0.75^2.
    EXPECT_NEAR(s_values[6], s_values[5] * 2 * 0.75 * 0.75, 1e-4);
}

// Damping takes the speed of a meeting: two lone particles thrown at each
// other come apart slower with it than without, where only their short
// push acts between them and gives back most of what it took.
TEST_F(PhysicsWorld, DampingTakesTheSpeedOfAMeeting)
{
    const int o = b.AddObject("obj_fluid");
    Room();
    b.AddRoomInstance(room, o, 0, 0);
    auto pair = [](int damping) {
        return Do(Call("physics_world_gravity", {Int(0), Int(0)})) + Do(Call("physics_particle_set_damping", {Int(damping)})) +
               Do(Call("physics_particle_create", {Int(0), Int(100), Int(100), Int(10), Int(0), Int(0xFFFFFF), Int(1), Int(0)})) +
               Do(Call("physics_particle_create", {Int(0), Int(140), Int(100), Int(-10), Int(0), Int(0xFFFFFF), Int(1), Int(0)}));
    };
    const std::string read = Set("buf", Call("buffer_create", {Int(64), Int(1), Int(1)})) + Do(Call("note_value", {Var("buf")})) +
                             Do(Call("physics_particle_get_data", {Var("buf"), Int(2 | 4)}));
    const std::string damped = pair(1), free = pair(0);
    for (const std::string* c : {&read, &damped, &free}) Code(*c);
    for (const std::string* c : {&damped, &free}) {
        Start();
        ASSERT_EQ(Run(*c, Nth(o)), "");
        Steps(180);
        s_values.clear();
        ASSERT_EQ(Run(read, Nth(o)), "");
        ASSERT_EQ(s_values.size(), 1u);
        float p[8];  // x, y, vx, vy of each
        memcpy(p, GetBuffer(static_cast<int32_t>(s_values[0]))->m_pData, sizeof p);
        EXPECT_LT(p[0], p[4]) << "they meet and part, neither passing the other";
        EXPECT_NEAR(p[2], -p[6], 1e-3) << "equal and opposite";
        if (c == &damped) {
            EXPECT_GT(p[2], -5) << "most of the speed gone";
        } else {
            EXPECT_LT(p[2], -8) << "most of the speed given back";
        }
        runtest::FreeGame();
    }
}

} // namespace

namespace {

// A call given a number that is not finite, or one out of the engine's
// range, made by the first of two boxes 300 pixels apart (their objects o and
// o2) or, when bodiless, by an instance between them without a body yet, and
// the start of the error it must raise ("" for a value clamped, which raises
// none). Without the check, the engine stops the runner on most of them.
struct NonFinite {
    const char* name;
    std::function<std::string(int o, int o2)> code;
    const char* error;
    bool bodiless = false;
    bool bodyLeft = false;  // of the bodiless instance, by the code before the refused call
};

class NonFiniteValues : public PhysicsWorld, public ::testing::WithParamInterface<NonFinite> {};

const std::string kNaN = Real("nan");

// A fixture f of the given shape code and density bound to self, the code
// between setting its shape and binding it.
std::string BindShape(const std::string& shape, const std::string& between = "", double density = 1,
                      const std::string& bind = "")
{
    return Set("f", Call("physics_fixture_create", {})) + shape +
           Do(Call("physics_fixture_set_density", {Var("f"), Real(runtest::Num(density))})) + between +
           (bind.empty() ? Do(Call("physics_fixture_bind", {Var("f"), Int(-1)})) : bind);
}
// A circle of one pixel bound 10^4 pixels out from self's origin.
std::string FarCircle(double density)
{
    return Set("c", Call("physics_fixture_create", {})) + Do(Call("physics_fixture_set_circle_shape", {Var("c"), Int(1)})) +
           Do(Call("physics_fixture_set_density", {Var("c"), Real(runtest::Num(density))})) +
           Do(Call("physics_fixture_bind_ext", {Var("c"), Int(-1), Real("10000"), Int(0)}));
}
std::string BoxShape(const std::string& half)
{
    return Do(Call("physics_fixture_set_box_shape", {Var("f"), Real(half), Real(half)}));
}
// A polygon whose second point lies within the engine's welding distance of
// the first (0.2 mm at 0.1 metres a pixel): three points enclosing area, of
// which it keeps two.
std::string WeldedPolygon(const std::string& begin, const std::string& add, const std::string& to = "")
{
    std::string code = begin;
    for (const auto& [x, y] : {std::pair{"0", "0"}, {"0.02", "0"}, {"0", "10"}}) {
        std::vector<std::string> args{Real(x), Real(y)};
        if (!to.empty()) args.insert(args.begin(), Var(to));
        code += Do(Call(add, args));
    }
    return code;
}

const NonFinite kNonFinites[] = {
    {"ApplyForce", [](int, int) { return Do(Call("physics_apply_force", {Int(100), Int(100), kNaN, Int(0)})); },
     "physics_apply_force() argument 3 is not a finite number"},
    {"ApplyImpulseAtInfinity", [](int, int) { return Do(Call("physics_apply_impulse", {Real("inf"), Int(100), Int(1), Int(0)})); },
     "physics_apply_impulse() argument 1"},
    {"ApplyLocalForce", [](int, int) { return Do(Call("physics_apply_local_force", {Int(0), Int(0), Int(0), Real("-inf")})); },
     "physics_apply_local_force() argument 4"},
    {"ApplyLocalImpulse", [](int, int) { return Do(Call("physics_apply_local_impulse", {Int(0), kNaN, Int(1), Int(0)})); },
     "physics_apply_local_impulse() argument 2"},
    // A real past a float's range is as infinite to the engine.
    {"ApplyTorque", [](int, int) { return Do(Call("physics_apply_torque", {Real("1e300")})); }, "physics_apply_torque() argument 1"},
    {"ApplyAngularImpulse", [](int, int) { return Do(Call("physics_apply_angular_impulse", {kNaN})); },
     "physics_apply_angular_impulse() argument 1"},
    {"SetDensity", [](int, int) { return Do(Call("physics_set_density", {Int(0), kNaN})); }, "physics_set_density() argument 2"},
    {"Gravity", [](int, int) { return Do(Call("physics_world_gravity", {kNaN, Int(10)})); }, "physics_world_gravity() argument 1"},
    // A joint's bad anchor reaches the other box too.
    {"DistanceJointAnchor",
     [](int o, int o2) {
         return Do(Call("physics_joint_distance_create", {Int(o), Int(o2), kNaN, Int(100), Int(400), Int(100), Int(0)}));
     },
     "physics_joint_distance_create() argument 3"},
    {"GearRatio",
     [](int o, int o2) {
         return Set("j1", Call("physics_joint_revolute_create",
                               {Int(o), Int(o2), Int(250), Int(100), Int(0), Int(10), Int(0), Int(0), Int(0), Int(0), Int(0)})) +
                Set("j2", Call("physics_joint_prismatic_create", {Int(o), Int(o2), Int(250), Int(100), Int(1), Int(0), Int(0),
                                                                  Int(10), Int(0), Int(0), Int(0), Int(0), Int(0)})) +
                Do(Call("physics_joint_gear_create", {Int(o), Int(o2), Var("j1"), Var("j2"), kNaN}));
     },
     "physics_joint_gear_create() argument 5"},
    // Every length divides by the scale on its way back to pixels.
    {"WorldScaleZero", [](int, int) { return Do(Call("physics_world_create", {Int(0)})); },
     "physics_world_create() The scale must be a positive number"},
    {"WorldScaleNegative", [](int, int) { return Do(Call("physics_world_create", {Int(-1)})); }, "physics_world_create() The scale"},
    {"WorldScaleNaN", [](int, int) { return Do(Call("physics_world_create", {kNaN})); }, "physics_world_create() The scale"},
    // The engine's own checks of a fixture's material and of a body's
    // setting end the runner.
    // A second box 0.6 pixels off the first's centre, made lighter than
    // nothing: the body's mass lies off its centre further than its
    // inertia about its origin allows.
    {"SetDensityNegative",
     [](int, int) {
         return BindShape(BoxShape("4")) + Set("g", Call("physics_fixture_bind_ext", {Var("f"), Int(-1), Real("0.6"), Int(0)})) +
                Do(Call("physics_set_density", {Var("g"), Real("-0.9")}));
     },
     "", true},
    {"LinearDampingNegative", [](int, int) { return "push.d -60\npop.v.d self.$phy_linear_damping$\n"; }, ""},
    {"SpeedPastAFloatOnceScaled", [](int, int) { return "push.d 1e38\npop.v.d self.$phy_speed_x$\n"; },
     "Can not set phy_speed_x to a value that is not a finite number"},
    {"MassCentreInfinite", [](int, int) { return Do(Call("physics_mass_properties", {Int(1), Real("1e300"), Int(0), Int(1)})); },
     "physics_mass_properties() argument 2"},
    {"BindExtOffsetNaN",
     [](int, int) { return BindShape(BoxShape("4"), "", 1, Do(Call("physics_fixture_bind_ext", {Var("f"), Int(-1), kNaN, Int(0)}))); },
     "physics_fixture_bind_ext() argument 3"},
    // A box of 0.1 pixels 10^8 pixels out: its corners round onto each other.
    {"BindExtFarBeyondASmallBox",
     [](int, int) { return BindShape(BoxShape("0.1"), "", 1, Do(Call("physics_fixture_bind_ext", {Var("f"), Int(-1), Real("1e8"), Int(0)}))); },
     "The fixture shape cannot be placed and weighed"},
    {"FrictionJointForceInfinite",
     [](int o, int o2) {
         return Set("j", Call("physics_joint_friction_create", {Int(o), Int(o2), Int(250), Int(100), Int(1), Int(1), Int(0)})) +
                Do(Call("physics_joint_set_value", {Var("j"), Int(24), Real("inf")}));
     },
     "physics_joint_set_value() argument 3"},
    {"RevoluteMotorSpeedNaN",
     [](int o, int o2) {
         return Set("j", Call("physics_joint_revolute_create",
                              {Int(o), Int(o2), Int(250), Int(100), Int(0), Int(0), Int(0), Int(10), Int(0), Int(1), Int(0)})) +
                Do(Call("physics_joint_set_value", {Var("j"), Int(7), kNaN}));
     },
     "physics_joint_set_value() argument 3"},
    // Fixtures bound to an instance without a body: the body's own settings
    // and the shape as the engine weighs it.
    {"FixtureLinearDampingNegative",
     [](int, int) { return BindShape(BoxShape("4"), Do(Call("physics_fixture_set_linear_damping", {Var("f"), Int(-1)}))); }, "", true},
    {"FixtureAngularDampingInfinite",
     [](int, int) { return BindShape(BoxShape("4"), Do(Call("physics_fixture_set_angular_damping", {Var("f"), Real("inf")}))); },
     "physics_fixture_set_angular_damping() argument 2", true},
    {"FixtureDensityInfinite", [](int, int) { return BindShape(BoxShape("4"), "", 1e300); },
     "physics_fixture_set_density() argument 2", true},
    {"FixtureRestitutionNaN",
     [](int, int) { return BindShape(BoxShape("4"), Do(Call("physics_fixture_set_restitution", {Var("f"), kNaN}))); },
     "physics_fixture_set_restitution() argument 2", true},
    {"FixtureFrictionInfinite",
     [](int, int) { return BindShape(BoxShape("4"), Do(Call("physics_fixture_set_friction", {Var("f"), Real("inf")}))); },
     "physics_fixture_set_friction() argument 2", true},
    {"BoxOfNoArea", [](int, int) { return BindShape(BoxShape("0.001")); }, "The fixture shape size must be a positive number", true},
    {"CircleTooHeavy",
     [](int, int) { return BindShape(Do(Call("physics_fixture_set_circle_shape", {Var("f"), Real("1e30")}))); },
     "The fixture shape cannot be placed and weighed", true},
    {"EdgeAtNaN",
     [](int, int) {
         return BindShape(Do(Call("physics_fixture_set_edge_shape", {Var("f"), Int(0), Int(0), kNaN, Int(0)})), "", 0);
     },
     "The fixture point must be a finite number", true},
    {"PolygonWelded",
     [](int, int) {
         return BindShape(WeldedPolygon(Do(Call("physics_fixture_set_polygon_shape", {Var("f")})), "physics_fixture_add_point", "f"));
     },
     "Too few vertices in polygon shape fixture for obj_c", true},
    {"InstanceAtNaN", [](int, int) { return "push.d nan\npop.v.d self.$x$\n" + BindShape(BoxShape("4")); },
     "Cannot bind a fixture to obj_c at a position", true},
    {"InstanceTurnedInfinitely", [](int, int) { return "push.d inf\npop.v.d self.$image_angle$\n" + BindShape(BoxShape("4")); },
     "Cannot bind a fixture to obj_c at a position", true},
    // The particle layer hands its polygons to the engine too.
    {"ParticleGroupPolygonWelded",
     [](int, int) {
         return WeldedPolygon(Do(Call("physics_particle_group_begin", {Int(0), Int(0), Int(250), Int(300), Int(0), Int(0), Int(0),
                                                                       Int(0), Int(0), Int(1), Int(1), Int(0)})) +
                                  Do(Call("physics_particle_group_polygon", {})),
                              "physics_particle_group_add_point") +
                Do(Call("physics_particle_group_end", {}));
     },
     "", true},
    {"ParticleRegionPolygonWelded",
     [](int, int) {
         return Set("l", Call("ds_list_create", {})) +
                WeldedPolygon("", "ds_list_add", "l") +
                Do(Call("physics_particle_delete_region_poly", {Var("l")}));
     },
     "", true},
    // A circle of one pixel 10^4 pixels out: its inertia about the body's
    // centre rounds away.
    {"BindExtFarBeyondASmallCircle",
     [](int, int) {
         return BindShape(Do(Call("physics_fixture_set_circle_shape", {Var("f"), Int(1)})), "", 1,
                          Do(Call("physics_fixture_bind_ext", {Var("f"), Int(-1), Real("10000"), Int(0)})));
     },
     "The fixture shape cannot be placed and weighed", true},
    // The same circle beside the first box, and the box then removed.
    {"RemoveFixtureLeavingAFarCircle",
     [](int, int) {
         return FarCircle(1) + Do(Call("physics_remove_fixture", {Int(-1), Int(0)}));
     },
     "physics_remove_fixture: The body left without the fixture could not turn"},
    // The circle at no density beside a box of none, then weighed alone.
    {"SetDensityLeavingAFarCircle",
     [](int, int) {
         return BindShape(BoxShape("4")) + FarCircle(0) + Do(Call("physics_set_density", {Int(0), Int(0)})) +
                Do(Call("physics_set_density", {Int(1), Int(1)}));
     },
     "physics_set_density: The body could not turn with the fixture at that density", true, true},
    // The circle beside a box of a body that does not turn, the box removed,
    // and then the body let turn.
    {"FreeToTurnAboutAFarCircle",
     [](int, int) {
         return BindShape(BoxShape("4")) + "push.d 1\npop.v.d self.$phy_fixed_rotation$\n" + FarCircle(1) +
                Do(Call("physics_remove_fixture", {Int(-1), Int(0)})) + "push.d 0\npop.v.d self.$phy_fixed_rotation$\n";
     },
     "Can not set phy_fixed_rotation: the body could not turn", true, true},
    // A loop closed by repeating its first point, under the third
    // instance's box: the ground's chain.
    {"ChainLoopClosedTwice",
     [](int o, int) {
         std::string code = Set("f", Call("physics_fixture_create", {})) + Do(Call("physics_fixture_set_chain_shape", {Var("f"), Int(1)}));
         for (const auto& [x, y] : {std::pair{-20, -11}, {20, -11}, {20, -9}, {-20, -9}, {-20, -11}})
             code += Do(Call("physics_fixture_add_point", {Var("f"), Int(x), Int(y)}));
         return code + Do(Call("physics_fixture_bind", {Var("f"), Int(o + 3)}));
     },
     "Chain shape fixture for obj_ground has points too close together", true},
    {"ChainFarOut",
     [](int, int) {
         std::string code = Set("f", Call("physics_fixture_create", {})) + Do(Call("physics_fixture_set_chain_shape", {Var("f"), Int(0)}));
         for (const auto& [x, y] : {std::pair{0, 0}, {1, 0}, {2, 0}}) code += Do(Call("physics_fixture_add_point", {Var("f"), Int(x), Int(y)}));
         return code + Do(Call("physics_fixture_bind_ext", {Var("f"), Int(-1), Real("1e8"), Int(0)}));
     },
     "The fixture shape cannot be placed and weighed", true},
};

TEST_P(NonFiniteValues, AreRefusedAndLeaveEveryBodyWhereItWas)
{
    const NonFinite& c = GetParam();
    const int o = b.AddObject("obj_a");
    const int o2 = b.AddObject("obj_b");
    const int o3 = b.AddObject("obj_c");
    Room();
    b.AddRoomInstance(room, o, 100, 100);
    b.AddRoomInstance(room, o2, 400, 100);
    b.AddRoomInstance(room, o3, 250, 100);
    // A ground that the third instance's body lands on (a collision event
    // makes the two collide).
    const int ground = b.AddObject("obj_ground");
    b.AddEvent(o3, EventType::Collision, ground, "note");
    b.AddRoomInstance(room, ground, 250, 116);
    const std::string bind = BindBox(8, 1);
    const std::string fixed = BindBox(8, 0);
    const std::string bad = c.code(o, o2);
    Code(bind);
    Code(fixed);
    Code(bad);
    Start();
    ASSERT_EQ(Run(bind, Nth(o)), "");
    ASSERT_EQ(Run(bind, Nth(o2)), "");
    ASSERT_EQ(Run(fixed, Nth(ground)), "");
    const std::string error = Run(bad, c.bodiless ? Nth(o3) : Nth(o));
    if (*c.error) {
        EXPECT_NE(error.find(c.error), std::string::npos) << "wanted: " << c.error << "\ngot: " << error;
        if (c.bodiless) EXPECT_EQ(Nth(o3)->i_physics != nullptr, c.bodyLeft);
    } else {
        EXPECT_EQ(error, "");
    }
    // Long enough for a body of the third to land and rest on the ground.
    Steps(30);
    if (CInstance* i = Nth(o3); i->i_physics) {
        EXPECT_TRUE(std::isfinite(i->i_x) && std::isfinite(i->i_y) && std::isfinite(i->i_imageangle))
            << i->i_x << ", " << i->i_y << ", " << i->i_imageangle;
    }
    // Both boxes fell freely, neither turned, the first as far as the second.
    for (CInstance* i : {Nth(o), Nth(o2)}) {
        EXPECT_TRUE(std::isfinite(i->i_x) && std::isfinite(i->i_y) && std::isfinite(i->i_imageangle))
            << i->i_x << ", " << i->i_y << ", " << i->i_imageangle;
        EXPECT_GT(i->i_y, 100);
    }
    EXPECT_FLOAT_EQ(Nth(o)->i_y, Nth(o2)->i_y);
    EXPECT_FLOAT_EQ(Nth(o)->i_x, 100);
}

INSTANTIATE_TEST_SUITE_P(Table, NonFiniteValues, ::testing::ValuesIn(kNonFinites),
                         [](const ::testing::TestParamInfo<NonFinite>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Sixty frames a second at an update speed of 60 x (2^24 + 4): each frame
// cut into 2^24 + 4 sub-steps, where the time left less one rounds back to
// itself. The frame ends, after every one of them (an empty world keeps
// them cheap).
TEST_F(PhysicsWorld, AFrameOfMoreSubStepsThanAFloatCountsStillEnds)
{
    Room();
    const std::string speed = Do(Call("physics_world_update_speed", {Int(1006633200)}));
    Code(speed);
    Start();
    ASSERT_EQ(Run(speed, nullptr), "");
    ASSERT_EQ(Physics_RunWorld()->updateSpeed, 1006633200);
    RunStep();
}

} // namespace

namespace {

// Collision events whose code changes what the dispatch holds: the pair's
// instances, fixtures and joint, the bodies, the world's settings and the
// room. Two boxes joined to each other land on two grounds in the same step
// (two records); each side's event runs its row's code and then notes its
// contact. The dispatch and the steps after it run through, and a side that
// the other destroyed has no event of its own.
TEST_F(PhysicsWorld, CollisionEventsThatChangeTheirPairOrTheWorldLeaveTheDispatchSound)
{
    struct Row {
        const char* name;
        std::string boxCode, groundCode;
    };
    const std::string destroyOther = Do(Call("instance_destroy", {Int(-2)}));
    const std::string readJoint = Do(Call("physics_joint_get_value", {Var("j"), Int(0)}));
    const std::vector<Row> rows = {
        {"destroy self", Do(Call("instance_destroy", {})), ""},
        {"destroy each other", destroyOther, destroyOther},
        {"destroy other, read the joint", destroyOther + readJoint, ""},
        {"delete the joint", Do(Call("physics_joint_delete", {Var("j")})), ""},
        {"remove own fixture", Do(Call("physics_remove_fixture", {Int(-1), Int(0)})), ""},
        {"remove both fixtures", Do(Call("physics_remove_fixture", {Int(-1), Int(0)})) +
                                     Do(Call("physics_remove_fixture", {Int(-2), Int(0)})), ""},
        {"bind another fixture", BindBox(4, 1), BindBox(4, 0)},
        {"disable the body", "push.i 0\nconv.i.v\npop.v.v self.$phy_active$\n", ""},
        {"move the body", "push.i 500\nconv.i.v\npop.v.v self.$phy_position_x$\n", ""},
        {"world settings", Do(Call("physics_world_create", {Real("0.2")})) +
                               Do(Call("physics_world_update_speed", {Int(30)})) +
                               Do(Call("physics_world_gravity", {Int(0), Int(-10)})) +
                               Do(Call("physics_pause_enable", {Int(1)})), ""},
        {"change room", Do(Call("room_goto", {Int(1)})), ""},
        {"restart room", Do(Call("room_restart", {})), ""},
        {"change object", Do(Call("instance_change", {Int(2), Int(1)})), ""},
        {"deactivate other", Do(Call("instance_deactivate_object", {Int(1)})), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        b = PackageBuilder();
        codes.clear();
        SetUp();
        b.DeclareBuiltin("phy_active");
        const int box = b.AddObject("obj_box");
        const int ground = b.AddObject("obj_ground");
        b.AddObject("obj_other");
        b.AddCode("hit_box", row.boxCode + "call.i note_contact 0\npopz.v\n");
        b.AddCode("hit_ground", row.groundCode + "call.i note_contact 0\npopz.v\n");
        b.AddEvent(box, EventType::Collision, ground, "hit_box");
        b.AddEvent(ground, EventType::Collision, box, "hit_ground");
        Room();
        b.AddRoomInstance(room, box, 100, 100);
        b.AddRoomInstance(room, ground, 100, 200);
        b.AddRoomInstance(room, box, 300, 100);
        b.AddRoomInstance(room, ground, 300, 200);
        Room(false);
        const std::string dynamic = BindBox(8, 1), fixed = BindBox(8, 0);
        const std::string joint =
            Set("j", Call("physics_joint_distance_create", {Call("instance_find", {Int(box), Int(0)}), Call("instance_find", {Int(box), Int(1)}),
                                                            Int(100), Int(100), Int(300), Int(100), Int(1)}));
        for (const std::string* c : {&dynamic, &fixed, &joint}) Code(*c);
        ASSERT_NO_FATAL_FAILURE(Start());
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(Run(dynamic, Nth(box, k)), "");
            ASSERT_EQ(Run(fixed, Nth(ground, k)), "");
        }
        ASSERT_EQ(Run(joint, Nth(box)), "");
        for (int k = 0; k < 150 && s_contacts.empty(); ++k) RunStep();
        ASSERT_FALSE(s_contacts.empty());
        if (row.groundCode == destroyOther) {
            EXPECT_EQ(s_contacts.size(), 2u) << "one event of each pair";
        }
        for (int k = 0; k < 10; ++k) {
            RunStep();
            if (g_NewRoomRequest >= 0) SwitchRoom(g_NewRoomRequest);
            g_NewRoomRequest = kRoomRequestNone;
            ASSERT_NE(g_RunRoom, nullptr);
        }
    }
}

} // namespace

namespace {

// A persistent instance leaves its body with the room it leaves, joints and
// all, whether that room goes or is kept: one of an object with physics
// settings takes a body in each room with a world, from its object, and
// falls there; one whose body a script bound has none. The room it left,
// kept, goes on with the bodies that stayed.
TEST_F(PhysicsWorld, PersistentInstancesTakeTheirBodiesFromTheRoomTheyEnter)
{
    for (const bool keptRoom : {false, true}) {
        SCOPED_TRACE(keptRoom ? "left a persistent room" : "left a room that goes");
        TearDown();
        b = PackageBuilder();
        codes.clear();
        SetUp();
        const int sprite = OneImageSprite(b);
        PackageBuilder::ObjectDef box;
        box.name = "obj_box";
        box.sprite = sprite;
        box.persistent = true;
        box.physics = true;
        box.density = 1;
        box.points = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
        const int boxObj = b.AddObject(box);
        PackageBuilder::ObjectDef bound;
        bound.name = "obj_bound";
        bound.persistent = true;
        const int boundObj = b.AddObject(bound);
        const int stayObj = b.AddObject("obj_stay");
        PackageBuilder::RoomDef first{"rm0", "", keptRoom, 640, 480, 60};
        first.physics = true;
        first.gravityY = 10;
        first.pixelsToMetres = 0.1f;
        room = b.AddRoom(first);
        b.AddRoomInstance(room, boxObj, 100, 100);
        b.AddRoomInstance(room, boundObj, 200, 100);
        b.AddRoomInstance(room, stayObj, 300, 100);
        Room();
        Room(false);
        const std::string dynamic = BindBox(8, 1);
        const std::string joint = Set("global.j", Call("physics_joint_distance_create",
                                                       {Call("instance_find", {Int(boundObj), Int(0)}),
                                                        Call("instance_find", {Int(stayObj), Int(0)}), Int(200), Int(100), Int(300), Int(100), Int(0)}));
        const std::string read = Do(Call("physics_joint_get_value", {Var("global.j"), Int(0)}));
        for (const std::string* c : {&dynamic, &joint, &read}) Code(*c);
        ASSERT_NO_FATAL_FAILURE(Start());
        CInstance* boxInst = Nth(boxObj);
        CInstance* boundInst = Nth(boundObj);
        CInstance* stayInst = Nth(stayObj);
        ASSERT_EQ(Run(dynamic, boundInst), "");
        ASSERT_EQ(Run(dynamic, stayInst), "");
        ASSERT_EQ(Run(joint, boundInst), "");
        Steps(3);

        SwitchRoom(1);
        ASSERT_EQ(Nth(boxObj), boxInst);
        ASSERT_NE(Body(boxInst), nullptr);
        EXPECT_EQ(Body(boxInst)->world, Physics_RunWorld());
        EXPECT_EQ(Body(boundInst), nullptr);
        EXPECT_EQ(Run(read, boxInst), "A joint does not exist");
        const float y = boxInst->i_y;
        Steps(10);
        EXPECT_GT(boxInst->i_y, y + 1) << "the body falls in this room's world";

        SwitchRoom(2);
        EXPECT_EQ(Body(boxInst), nullptr) << "a room without a world gives none";
        Steps(2);

        if (!keptRoom) continue;
        SwitchRoom(0);
        ASSERT_NE(Body(boxInst), nullptr);
        EXPECT_EQ(Body(boxInst)->world, Physics_RunWorld());
        ASSERT_NE(Body(stayInst), nullptr);
        EXPECT_EQ(Body(stayInst)->world, Physics_RunWorld());
        Steps(5);
    }
}

} // namespace

namespace {

// instance_change gives an instance the body of the object it becomes: the
// old body goes with its joints (a joint id then reads as gone), and an
// object with physics settings makes a new one, of its own shape, in the
// room's world; one without leaves the instance none.
TEST_F(PhysicsWorld, AChangedInstanceTakesTheBodyOfItsNewObject)
{
    const int sprite = OneImageSprite(b);
    PackageBuilder::ObjectDef small;
    small.name = "obj_small";
    small.sprite = sprite;
    small.physics = true;
    small.density = 1;
    small.points = {{-4, -4}, {4, -4}, {4, 4}, {-4, 4}};
    const int smallObj = b.AddObject(small);
    PackageBuilder::ObjectDef large = small;
    large.name = "obj_large";
    large.points = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    const int largeObj = b.AddObject(large);
    PackageBuilder::ObjectDef plain;
    plain.name = "obj_plain";
    plain.sprite = sprite;
    const int plainObj = b.AddObject(plain);
    Room();
    b.AddRoomInstance(room, smallObj, 100, 100);
    b.AddRoomInstance(room, smallObj, 200, 100);
    b.AddRoomInstance(room, smallObj, 300, 100);
    // Each changed instance is joined to the third first.
    const std::string anchor = Set("global.anchor", Call("instance_find", {Int(smallObj), Int(2)}));
    const std::string joint = Set("global.j", Call("physics_joint_distance_create",
                                                   {Int(-1), Var("global.anchor"), Int(100), Int(100), Int(300), Int(100), Int(0)}));
    const std::string read = Do(Call("physics_joint_get_value", {Var("global.j"), Int(0)}));
    const std::string toLarge = joint + Do(Call("instance_change", {Int(largeObj), Int(0)}));
    const std::string toPlain = joint + Do(Call("instance_change", {Int(plainObj), Int(1)}));
    for (const std::string* c : {&anchor, &read, &toLarge, &toPlain}) Code(*c);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(Run(anchor, nullptr), "");
    CInstance* grows = Nth(smallObj, 0);
    CInstance* loses = Nth(smallObj, 1);
    ASSERT_NE(Body(grows), nullptr);
    const float smallMass = Body(grows)->body->GetMass();

    ASSERT_EQ(Run(toLarge, grows), "");
    ASSERT_NE(Body(grows), nullptr);
    EXPECT_NEAR(Body(grows)->body->GetMass(), 4 * smallMass, 1e-4) << "the new object's shape";
    EXPECT_EQ(Run(read, grows), "A joint does not exist");
    ASSERT_EQ(Run(toPlain, loses), "");
    EXPECT_EQ(Body(loses), nullptr);
    EXPECT_EQ(Run(read, loses), "A joint does not exist");

    const float y = grows->i_y, plainY = loses->i_y;
    Steps(10);
    EXPECT_GT(grows->i_y, y + 1);
    EXPECT_EQ(loses->i_y, plainY);
}

} // namespace
