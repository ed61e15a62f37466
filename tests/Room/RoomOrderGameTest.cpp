// Games on the real runner that walk the room order with room_goto_next and
// room_goto_previous, up to the error at either end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

struct Walk {
    const char* name;
    const char* step;     // the built-in each room calls
    const char* error;
};

class RoomOrderWalk : public runtest::DisplayTest, public testing::WithParamInterface<Walk> {};

TEST_P(RoomOrderWalk, VisitsEveryRoomInOrderThenStopsAtTheEnd)
{
    const Walk& w = GetParam();
    toolkit::PackageBuilder b;
    const std::string go = std::string("call.i ") + w.step + " 0\npopz.v\n";
    for (const char* n : {"rm_a", "rm_b", "rm_c"}) {
        b.AddCode(std::string(n) + "_code", runtest::Say(std::string("in ") + n) + go);
        b.AddRoom({n, std::string(n) + "_code"});
    }
    const bool forward = std::string(w.step) == "room_goto_next";
    // The order is not the index order; the walk starts at its first room.
    b.header.roomOrder = forward ? std::vector<uint32_t>{2, 0, 1} : std::vector<uint32_t>{1, 0, 2};
    runtest::Install install;
    const runtest::RunResult r = runtest::PlayHeadless(install, b);
    if (forward) {
        runtest::ExpectInOrder(r.out, {"in rm_c", "in rm_a", "in rm_b", w.error});
    } else {
        // room_goto_previous in the first room is the error at once.
        runtest::ExpectInOrder(r.out, {"in rm_b", w.error});
        EXPECT_EQ(r.out.find("in rm_a"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RoomOrderWalk,
                         testing::Values(Walk{"Next", "room_goto_next", "Moving to next room after the last room."},
                                         Walk{"Previous", "room_goto_previous",
                                              "Moving to previous room before the first room."}),
                         [](const testing::TestParamInfo<Walk>& i) { return std::string(i.param.name); });

} // namespace
