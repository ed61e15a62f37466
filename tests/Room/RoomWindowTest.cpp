// The back buffer sized to the running room: its visible views' ports, or
// the room itself, cut to the display, and no resize when nothing changes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Room/Room_Services.h"
#include "Room/Room_Window.h"

namespace {

int32_t s_render[2];
int32_t s_display[2];
std::vector<std::pair<int32_t, int32_t>> s_resized;

class RoomWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_render[0] = 640, s_render[1] = 480;
        s_display[0] = 1280, s_display[1] = 1024;
        s_resized.clear();
        RoomDisplayHooks hooks;
        // The hooks capture nothing and read the statics when called, so a test can change the
        // sizes after SetUp.
        hooks.displaySize = [](int32_t* w, int32_t* h) { *w = s_display[0], *h = s_display[1]; };
        hooks.renderSize = [](int32_t* w, int32_t* h) { *w = s_render[0], *h = s_render[1]; };
        hooks.resizeBackBuffer = [](int32_t w, int32_t h) { s_resized.emplace_back(w, h); };
        Room_SetDisplayHooks(hooks);
        g_RunRoom = &room;
    }
    void TearDown() override
    {
        // The room dies with the fixture, so the global pointer must not outlive it.
        g_RunRoom = nullptr;
        Room_SetDisplayHooks(RoomDisplayHooks{});
    }
    CRoom room;
};

TEST_F(RoomWindow, TheRoomSizeOrTheVisiblePortsSizeTheBackBuffer)
{
    using Size = std::pair<int32_t, int32_t>;
    struct Case {
        const char* what;
        bool views;
        std::vector<RoomView> visible;  // placed in slots 0, 1, ...
        Size expected;
    };
    RoomView a, b;
    a.visible = b.visible = true;
    a.xport = a.yport = 0, a.wport = 320, a.hport = 240;
    // The right edge is 400 + 100 = 500 and the bottom 10 + 50 = 60, so the width comes from b and
    // the height, 240, from a.
    b.xport = 400, b.yport = 10, b.wport = 100, b.hport = 50;
    RoomView hidden;
    hidden.wport = hidden.hport = 5000;
    const Case cases[] = {
        {"no views: the room", false, {a}, {1000, 700}},
        {"one visible view", true, {a}, {320, 240}},
        {"the furthest edges of several", true, {a, b}, {500, 240}},
        {"no visible view: 8 by 8", true, {hidden}, {8, 8}},
    };
    room.width = 1000, room.height = 700;
    for (const Case& c : cases) {
        room.viewsEnabled = c.views;
        // Slots past the listed views are reset, so no view from an earlier case remains.
        for (int i = 0; i < kRoomSlots; ++i) room.views[i] = i < static_cast<int>(c.visible.size()) ? c.visible[i] : RoomView{};
        s_resized.clear();
        Room_ResizeWindow();
        // Stops here if nothing was recorded, since the next line reads the first entry.
        ASSERT_EQ(s_resized.size(), 1u) << c.what;
        EXPECT_EQ(s_resized[0], c.expected) << c.what;
    }
}

TEST_F(RoomWindow, TheDisplayCutsTheSizeAndAnEqualSizeIsLeftAlone)
{
    room.width = 4000, room.height = 300;
    Room_ResizeWindow();
    ASSERT_EQ(s_resized.size(), 1u);
    EXPECT_EQ(s_resized[0], (std::pair<int32_t, int32_t>{1280, 300}));
    s_resized.clear();
    // The render size now equals the cut size, not the room's 4000 by 300, so the comparison must
    // come after the cut.
    s_render[0] = 1280, s_render[1] = 300;
    Room_ResizeWindow();
    EXPECT_TRUE(s_resized.empty());
    // Ports that overflow 32 bits stay within range.
    room.viewsEnabled = true;
    room.views[0].visible = true;
    room.views[0].xport = INT32_MAX, room.views[0].wport = INT32_MAX;
    // A display size of zero sets no limit; otherwise the width could not stay at INT32_MAX.
    s_display[0] = 0, s_display[1] = 0;
    Room_ResizeWindow();
    ASSERT_EQ(s_resized.size(), 1u);
    EXPECT_EQ(s_resized[0].first, INT32_MAX);
    // Without a running room the call does nothing.
    g_RunRoom = nullptr;
    s_resized.clear();
    Room_ResizeWindow();
    EXPECT_TRUE(s_resized.empty());
}

} // namespace
