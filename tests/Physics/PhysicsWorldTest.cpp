// The physics world in a toolkit-built room run in process: bodies falling
// under the world's step in place of motion, the angle they give back,
// fixture ids, the fixture errors, collision categories and events with their
// contact data, joints of every kind and the body built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/GameRuntime.h"
#include "support/GameText.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Code/ValueLayerFixture.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Physics/Physics_Joint.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Services.h"
#include "Room/Room_Step.h"
#include "Room/Room_Switch.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "toolkit/PackageBuilder.h"

namespace {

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
        runtest::ResetGameRuntime();
        b.header.gameSpeed = 60;
        for (const char* v : {"x", "y", "image_angle", "phy_rotation", "phy_linear_velocity_x", "phy_position_x",
                              "phy_collision_points", "phy_collision_x", "phy_col_normal_y", "phy_mass"})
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

} // namespace
