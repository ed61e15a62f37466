// The query built-ins in process where a game cannot reach them: before any
// room, with a self that is not an instance, and with fewer arguments than
// their bodies read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Room/Collision_Builtins.h"
#include "Room/Room_Collision.h"
#include "Room/Room_Services.h"

namespace {

struct Outcome {
    double number = 0;
    std::string error;
};

Outcome Call(const char* name, BuiltinFunction fn, BRObjectBase* self, const std::vector<double>& args)
{
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) SetReal(&values[i], args[i]);
    RValue result;
    SetUndefined(&result);
    Outcome out;
    g_CurrentBuiltinName = name;
    try {
        fn(result, self, nullptr, static_cast<int32_t>(values.size()), values.data());
    } catch (const BRQVLException& e) {
        out.error = e.message;
    }
    out.number = result.val;
    return out;
}

TEST(CollisionQueries, WithoutARoomOrAnInstanceSelfTheyAnswerOrReportAnError)
{
    ASSERT_EQ(g_RunRoom, nullptr);
    // Before the first room there is no tree: place_free finds nothing to meet.
    delete g_InstanceTree;
    g_InstanceTree = nullptr;
    CInstance* self = new CInstance(100001, -1, false, 10, 10);
    EXPECT_EQ(Call("place_free", F_PlaceFree, self, {10, 10}).number, 1);
    EXPECT_EQ(Call("place_empty", F_PlaceEmpty, self, {10, 10}).number, 1);
    EXPECT_EQ(Call("place_empty", F_PlaceEmpty, self, {10, 10, 3}).number, 1);
    EXPECT_EQ(Call("instance_place", F_InstancePlace, self, {10, 10, -3}).number, -4);
    EXPECT_EQ(Call("instance_number", F_InstanceNumber, self, {-3}).number, 0);
    EXPECT_EQ(Call("instance_number", F_InstanceNumber, self, {-1}).number, 1);
    EXPECT_EQ(Call("instance_id_get", F_InstanceIdGet, self, {0}).number, -4);
    FreeObject(self, false);

    const struct {
        const char* name;
        BuiltinFunction fn;
        std::vector<double> args;
        const char* error;
    } errors[] = {
        {"place_free", F_PlaceFree, {0, 0}, "current self is not an instance"},
        {"place_meeting", F_PlaceMeeting, {0, 0, -3}, "current self is not an instance"},
        {"instance_place", F_InstancePlace, {0, 0, -3}, "current self is not an instance"},
        // Declared with four arguments, the body reads a fifth ("ordered").
        {"instance_position_list", F_InstancePositionList, {0, 0, -3, 0}, "instance_position_list argument 5 missing"},
        {"collision_point", F_CollisionPoint, {0, 0, -3, 0}, "collision_point argument 5 missing"},
    };
    for (const auto& c : errors) EXPECT_EQ(Call(c.name, c.fn, nullptr, c.args).error, c.error) << c.name;
}

} // namespace
