// Games on the real runner (Xvfb, Mesa's software renderer) whose draw
// events run in the step: their order in one frame, the order of instances
// by depth, instances on hidden layers, a view drawn into its port, the GUI
// in window space, background layers, legacy view following, and the switch
// that stops them. Each game ends itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;
using toolkit::PackageBuilder;

RunResult PlayUntilItEnds(PackageBuilder& b)
{
    Install install;
    return PlayDrawingGame(install, b, "");
}

// An object at a depth whose events say what they are.
int EventObject(PackageBuilder& b, const std::string& name, int depth,
                const std::vector<std::pair<int, std::string>>& events)
{
    PackageBuilder::ObjectDef d;
    d.name = name;
    d.depth = depth;
    const int obj = b.AddObject(d);
    for (const auto& [subtype, code] : events) {
        const std::string unit = name + "_draw_" + std::to_string(subtype);
        b.AddCode(unit, code);
        b.AddEvent(obj, EventType::Draw, subtype, unit);
    }
    return obj;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        memcpy(&out[at], &w, 4);
        at += 4;
    }
    return out;
}

class RoomDrawGame : public runtest::DisplayTest {};

TEST_F(RoomDrawGame, DrawEventsRunInTheirOrderAndInstancesFromTheGreatestDepth)
{
    PackageBuilder b;
    const int control = EventObject(b, "control", 0,
                                    {{kDrawPre, Say("pre")},
                                     {kDrawBegin, Say("begin")},
                                     {kDrawEnd, Say("end")},
                                     {kDrawPost, Say("post")},
                                     {kDrawGuiBegin, Say("gui begin")},
                                     {kDrawGui, Say("gui")},
                                     {kDrawGuiEnd, Say("gui end") + Do(Call("game_end", {}))}});
    // Created front first, so that list order alone would give the wrong answer.
    const int front = EventObject(b, "front", -10, {{kDrawNormal, Say("draw front")}});
    const int middle = EventObject(b, "middle", 0, {{kDrawNormal, Say("draw middle")}});
    const int back = EventObject(b, "back", 10, {{kDrawNormal, Say("draw back")}});
    PackageBuilder::ObjectDef hidden;
    hidden.name = "hidden";
    hidden.visible = false;
    const int invisible = b.AddObject(hidden);
    b.AddCode("hidden_draw", Say("draw hidden"));
    b.AddEvent(invisible, EventType::Draw, kDrawNormal, "hidden_draw");
    const int room = b.AddRoom(PackageBuilder::RoomDef{"rm"});
    for (int obj : {front, middle, invisible, back, control}) b.AddRoomInstance(room, obj, 0, 0);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"pre\n", "begin\n", "draw back\n", "draw middle\n", "draw front\n", "end\n", "post\n",
                          "gui begin\n", "gui\n", "gui end\n"});
    EXPECT_EQ(r.out.find("draw hidden"), std::string::npos) << r.out;
    // One frame: each event ran once.
    EXPECT_EQ(r.out.find("draw back\n", r.out.find("draw back\n") + 1), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// In a room with layers an event that one instance has runs on it when its
// layer is visible, and not at all when its layer is hidden.
TEST_F(RoomDrawGame, InstancesOnHiddenLayersRunNoDrawEvents)
{
    PackageBuilder b;
    const int shown = EventObject(b, "obj_shown", 0,
                                  {{kDrawPre, Say("pre shown")},
                                   {kDrawGuiEnd, Say("gui end shown") + Do(Call("game_end", {}))}});
    const int hidden = EventObject(b, "obj_hidden", 0, {{kDrawGuiBegin, Say("gui begin hidden")}});
    const std::string create = Do(Call("instance_create_layer", {Int(0), Int(0), Int(10), Int(shown)})) +
                               Do(Call("instance_create_layer", {Int(0), Int(0), Int(11), Int(hidden)}));
    b.AddCode("rm_code", create);
    PackageBuilder::RoomDef def{"rm", "rm_code"};
    def.flags = 0x20000;
    // id, kind 2 (instances), depth, offsets and speeds, visible, no ids.
    def.layerRecords = {
        Words({0, 10, 2, 0, 0, 0, 0, 0, 1, 0}),
        Words({0, 11, 2, 100, 0, 0, 0, 0, 0, 0}),
    };
    b.AddRoom(def);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"pre shown\n", "gui end shown\n"});
    EXPECT_EQ(r.out.find("hidden\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// A layer whose instances drew nothing is walked again from its start once
// anything that could change that changes: an instance shown, changed into
// a visible object, or a visible one created on the layer. The hidden
// instance's alarm does it after two frames that drew nothing.
TEST_F(RoomDrawGame, HiddenInstancesOnALayerDrawOnceTheyAreShown)
{
    const struct {
        const char* name;
        std::string show;
        const char* drawn;  // once a frame for each of the two hidden instances
    } cases[] = {
        {"visible set", "push.i 1\nconv.i.v\npop.v.v builtin.$visible$\n", "draw hidden\n"},
        {"object changed", Do(Call("instance_change", {Int(1), Int(0)})), "draw seen\n"},
        // In front of the hidden ones, where a walk starting behind them misses it.
        {"instance created", Do(Call("instance_create_layer", {Int(0), Int(0), Int(10), Int(1)})), "draw seen\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        b.DeclareBuiltin("visible");
        b.DeclareBuiltin("alarm");
        PackageBuilder::ObjectDef hidden;
        hidden.name = "obj_hidden";
        hidden.visible = false;
        const int ghost = b.AddObject(hidden);
        const int seen = EventObject(b, "obj_seen", 0, {{kDrawNormal, Say("draw seen")}});
        ASSERT_EQ(seen, 1);
        const int control = EventObject(
            b, "obj_control", 0,
            {{kDrawGui, Say("frame") + "push.v global.$frames$\npush.i 1\nadd.i.v\npop.v.v global.$frames$\n" +
                            "push.v global.$frames$\npush.i 5\nset.i.v ge\nbf more\n" + Do(Call("game_end", {})) +
                            "more:\n"}});
        b.AddCode("hidden_create", "push.i 2\nconv.i.v\npush.i 0\npop.v.v builtin.$alarm$ array\n");
        b.AddEvent(ghost, EventType::Create, 0, "hidden_create");
        b.AddCode("hidden_alarm", Say("shown") + c.show);
        b.AddEvent(ghost, EventType::Alarm, 0, "hidden_alarm");
        b.AddCode("hidden_draw", Say("draw hidden"));
        b.AddEvent(ghost, EventType::Draw, kDrawNormal, "hidden_draw");
        b.AddCode("rm_code", Set("frames", Int(0)) +
                                 Do(Call("instance_create_layer", {Int(0), Int(0), Int(10), Int(ghost)})) +
                                 Do(Call("instance_create_layer", {Int(0), Int(0), Int(10), Int(ghost)})) +
                                 Do(Call("instance_create_layer", {Int(0), Int(0), Int(11), Int(control)})));
        PackageBuilder::RoomDef def{"rm", "rm_code"};
        def.flags = 0x20000;
        def.layerRecords = {
            Words({0, 10, 2, 0, 0, 0, 0, 0, 1, 0}),
            Words({0, 11, 2, 100, 0, 0, 0, 0, 1, 0}),
        };
        b.AddRoom(def);
        const RunResult r = PlayUntilItEnds(b);
        ASSERT_EQ(r.status, 0) << r.out;
        const size_t shown = r.out.find("shown\n");
        ASSERT_NE(shown, std::string::npos) << r.out;
        // Frames drew nothing before the alarm, and every frame from its on draws both.
        EXPECT_LT(r.out.find("frame\n"), shown) << r.out;
        for (const char* line : {"draw hidden\n", "draw seen\n"}) EXPECT_EQ(r.out.find(line), r.out.find(line, shown)) << r.out;
        const auto count = [&](const std::string& line) {
            size_t n = 0;
            for (size_t at = r.out.find(line, shown); at != std::string::npos; at = r.out.find(line, at + 1)) ++n;
            return n;
        };
        EXPECT_GE(count("frame\n"), 2u) << r.out;
        EXPECT_EQ(count(c.drawn), 2 * count("frame\n")) << r.out;
    }
}

// View 0 shows room (100, 50)-(300, 200) in the port (20, 30) of 400 x 300.
// The window is the ports' bounding size, 420 x 330; ports are scaled so that
// their bounding box (width 400, height 300) fills it (1.05 and 1.1): the port
// lands at (21, 33) with viewport 420 x 330, the view drawn 2.1 x 2.2 times its
// size. A 50 x 50 red square at room (100, 50) covers window (21, 33)-
// (126, 143); the rest of the port has the room colour (green). The room is
// drawn into the application surface, which replaces the window: outside the
// port nothing was drawn on it, so the window shows black there. Read back
// in the GUI event, after the surface is on the window.
TEST_F(RoomDrawGame, AViewDrawsItsPartOfTheRoomIntoItsPort)
{
    PackageBuilder b;
    const auto pixel = [](int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); };
    const int obj = EventObject(
        b, "painter", 0,
        {{kDrawNormal, Do(Call("draw_set_colour", {Int(0x0000FF)})) +
                           Do(Call("draw_rectangle", {Int(100), Int(50), Int(149), Int(99), Int(0)}))},
         {kDrawGui, Say("pixels") + pixel(34, 50) + pixel(120, 140) + pixel(195, 100) + pixel(100, 160) +
                         pixel(10, 100) + pixel(100, 20) + Do(Call("game_end", {}))}});
    PackageBuilder::RoomDef def{"rm"};
    def.flags = 0x1;  // views enabled
    def.colour = 0x00FF00;
    PackageBuilder::RoomViewDef view;
    view.x = 100, view.y = 50, view.width = 200, view.height = 150;
    view.portX = 20, view.portY = 30, view.portWidth = 400, view.portHeight = 300;
    def.views = {view};
    // A compiler sizes the window to the first room's ports, so the window
    // needs no resize before the first frame.
    b.header.windowWidth = 420, b.header.windowHeight = 330;
    b.AddRoomInstance(b.AddRoom(def), obj, 0, 0);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"pixels\n", "255\n", "255\n", "65280\n", "65280\n", "0\n", "0\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// The view shows room (300, 200) at the window's corner; the GUI events draw
// in window space whatever the view shows, and after the views.
TEST_F(RoomDrawGame, TheGuiDrawsInWindowSpaceOverAScrolledView)
{
    PackageBuilder b;
    const auto pixel = [](int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); };
    const auto square = [](int colour, int x, int y) {
        return Do(Call("draw_set_colour", {Int(colour)})) +
               Do(Call("draw_rectangle", {Int(x), Int(y), Int(x + 9), Int(y + 9), Int(0)}));
    };
    const int obj = EventObject(
        b, "painter", 0,
        {{kDrawNormal, square(0xFF0000, 300, 200) + square(0xFF0000, 20, 20)},
         {kDrawGui, square(0x0000FF, 20, 20)},
         {kDrawGuiEnd, Say("pixels") + pixel(5, 5) + pixel(25, 25) + Do(Call("game_end", {}))}});
    PackageBuilder::RoomDef def{"rm"};
    def.flags = 0x1;
    def.width = 2000;
    def.height = 2000;
    PackageBuilder::RoomViewDef view;
    view.x = 300, view.y = 200;
    def.views = {view};
    b.AddRoomInstance(b.AddRoom(def), obj, 0, 0);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"pixels\n", "16711680\n", "255\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// With drawing switched off the step runs on but no draw event does.
TEST_F(RoomDrawGame, DrawEventsStopWhileDrawingIsSwitchedOff)
{
    PackageBuilder b;
    const int obj = EventObject(b, "obj", 0, {{kDrawNormal, Say("drawn")}, {kDrawGui, Say("gui drawn")}});
    b.AddCode("obj_create", Do(Call("draw_enable_drawevent", {Int(0)})) + "push.i.e 0\npop.v.i self.$n$\n");
    b.AddEvent(obj, EventType::Create, 0, "obj_create");
    b.AddCode("obj_step", "push.v self.$n$\npush.i 1\nadd.i.v\npop.v.v self.$n$\npush.v self.$n$\npush.i 3\n"
                          "set.i.v eq\nbf going\n" +
                              Say("three steps") + Do(Call("game_end", {})) + "going:\n");
    b.AddEvent(obj, EventType::Step, kStepNormal, "obj_step");
    b.AddRoomInstance(b.AddRoom(PackageBuilder::RoomDef{"rm"}), obj, 0, 0);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"three steps\n"});
    EXPECT_EQ(r.out.find("drawn"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// A background layer without a sprite fills the window with its colour; a
// hidden one draws nothing, though it lies above.
TEST_F(RoomDrawGame, BackgroundLayersWithoutASpriteFillTheWindow)
{
    PackageBuilder b;
    const auto pixel = [](int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); };
    const std::string post = Say("pixels") + pixel(5, 5) + pixel(600, 400) + Do(Call("game_end", {}));
    const int obj = EventObject(b, "obj", 0, {{kDrawGui, post}});
    b.AddCode("rm_code", Do(Call("instance_create_layer", {Int(0), Int(0), Int(12), Int(obj)})));
    PackageBuilder::RoomDef def{"rm", "rm_code"};
    def.flags = 0x20000;
    // id, kind 1, depth, offsets and speeds, layer visible; then the element:
    // visible, foreground, sprite, tiling, stretch, colour 0xAABBGGRR, image,
    // speed and its kind.
    def.layerRecords = {
        Words({0, 12, 2, 0, 0, 0, 0, 0, 1, 0}),
        Words({0, 11, 1, 50, 0, 0, 0, 0, 0, 1, 0, uint32_t(-1), 0, 0, 0, 0xFF00FF00u, 0, 0, 0}),
        Words({0, 10, 1, 100, 0, 0, 0, 0, 1, 1, 0, uint32_t(-1), 0, 0, 0, 0xFF0000FFu, 0, 0, 0}),
    };
    b.AddRoom(def);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"pixels\n", "255\n", "255\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// Older packages: view 0 follows the object's instance at (1000, 1000) until
// it is 32 pixels inside the view's right and bottom edges, so its square is
// drawn at window (608, 448).
TEST_F(RoomDrawGame, OlderPackagesViewsFollowTheirObject)
{
    PackageBuilder b;
    b.header.majorVersion = 1;
    const auto pixel = [](int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); };
    const std::string square = Do(Call("draw_set_colour", {Int(0xFF0000)})) +
                               Do(Call("draw_rectangle", {Int(1000), Int(1000), Int(1009), Int(1009), Int(0)}));
    const int obj = EventObject(
        b, "followed", 0,
        {{kDrawNormal, square},
         {kDrawGui, Say("pixels") + pixel(610, 450) + pixel(600, 440) + Do(Call("game_end", {}))}});
    PackageBuilder::RoomDef def{"rm"};
    def.flags = 0x1;
    def.width = def.height = 2000;
    PackageBuilder::RoomViewDef view;
    view.object = obj;
    def.views = {view};
    b.AddRoomInstance(b.AddRoom(def), obj, 1000, 1000);
    const RunResult r = PlayUntilItEnds(b);
    ExpectInOrder(r.out, {"pixels\n", "16711680\n", "12632256\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// Surfaces in the frame: a view with a surface draws into that surface,
// not onto the window; a draw event that leaves a target set stops the
// frame with the unbalanced-stack error.
TEST_F(RoomDrawGame, AViewWithASurfaceDrawsIntoItAndAnUnbalancedStackIsAnError)
{
    PackageBuilder b;
    const auto surfacePixel = [](int x, int y) {
        return Print(Call("surface_getpixel", {Call("view_get_surface_id", {Int(0)}), Int(x), Int(y)}));
    };
    const int painter = EventObject(
        b, "painter", 0,
        {{kDrawNormal, Do(Call("draw_set_colour", {Int(0x0000FF)})) +
                           Do(Call("draw_rectangle", {Int(0), Int(0), Int(9), Int(9), Int(0)}))},
         {kDrawGui, Say("pixels") + surfacePixel(5, 5) + surfacePixel(30, 30) +
                        Print(Call("draw_getpixel", {Int(5), Int(5)})) +
                        Do(Call("surface_set_target", {Int(0)}))}});
    b.AddCode("rm_code", Do(Call("view_set_surface_id", {Int(0), Call("surface_create", {Int(64), Int(64)})})));
    PackageBuilder::RoomDef def{"rm", "rm_code"};
    def.flags = 0x1;
    def.colour = 0x00FF00;
    PackageBuilder::RoomViewDef view;
    view.width = view.height = 64;
    view.portWidth = view.portHeight = 64;
    def.views = {view};
    b.header.windowWidth = b.header.windowHeight = 64;
    b.AddRoomInstance(b.AddRoom(def), painter, 0, 0);
    const RunResult r = PlayUntilItEnds(b);
    // The view's surface holds the square over the room colour; the window
    // shows neither.
    ExpectInOrder(r.out, {"pixels\n", "255\n", "65280\n", "0\n",
                          "Unbalanced surface stack. You MUST use surface_reset_target() for each set."});
}

// Layers 10, 11 and 12 are walked back to front in every draw walk (12 after
// 11 also when they share a depth, as it was loaded first), each layer's
// begin script before its instances and its end script after them; a walk
// that ends early shows as "begin 10" of the next walk.
// A script or a draw event that destroys a layer takes it out of the walk
// at once: none of its scripts run after it is gone, and the layers behind
// it are still walked. One that moves the layer to another depth leaves the
// walk going on from the layer's old place: the walk neither goes back over
// layers already walked nor skips those it had still to walk, and a layer
// moved ahead of it is not walked again at its new depth (the next walk
// follows at once).
TEST_F(RoomDrawGame, ALayerDestroyedOrMovedInTheDrawWalkLeavesTheWalkGoingOn)
{
    const struct {
        const char* name;
        std::string begin11;  // layer 11's begin script
        std::string draw11;   // the draw event of an instance on layer 11
        std::string mark;  // printed just before the layer goes
        int depth12;
        std::string next;  // the line that follows the mark in the same walk
        std::vector<std::string> never;
    } cases[] = {
        {"begin script destroys its own layer", Say("begin 11") + Do(Call("layer_destroy", {Int(11)})), "",
         "begin 11\n", 0, "begin 12\n", {"end 11\n"}},
        {"... and the next layer has its depth", Say("begin 11") + Do(Call("layer_destroy", {Int(11)})), "",
         "begin 11\n", 50, "begin 12\n", {"end 11\n"}},
        {"begin script destroys the next layer", Say("begin 11") + Do(Call("layer_destroy", {Int(12)})), "",
         "begin 11\n", 0, "end 11\n", {"begin 12\n"}},
        {"draw event destroys its own layer", Say("begin 11"), Say("wrecked") + Do(Call("layer_destroy", {Int(11)})),
         "wrecked\n", 0, "begin 12\n", {"end 11\n"}},
        {"begin script moves its own layer behind", Say("begin 11") + Do(Call("layer_depth", {Int(11), Int(200)})), "",
         "end 11\n", 0, "begin 12\nbegin 11\n", {}},
        {"begin script moves its own layer to the front",
         Say("begin 11") + Do(Call("layer_depth", {Int(11), Int(-50)})), "", "end 11\n", 0, "begin 12\nbegin 10\n", {}},
        {"begin script moves a layer walked already to the front",
         Say("begin 11") + Do(Call("layer_depth", {Int(10), Int(-50)})), "", "begin 11\n", 0,
         "end 11\nbegin 12\nbegin 11\n", {}},
        {"draw event moves its own layer behind", Say("begin 11"),
         Say("moved") + Do(Call("layer_depth", {Int(11), Int(200)})), "moved\nend 11\n", 0, "begin 12\nbegin 11\n", {}},
        {"draw event moves its own layer to the front", Say("begin 11"),
         Say("moved") + Do(Call("layer_depth", {Int(11), Int(-50)})), "moved\nend 11\n", 0, "begin 12\nbegin 10\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        const int control = EventObject(b, "control", 0, {{kDrawGuiEnd, Say("frame") + Do(Call("game_end", {}))}});
        std::vector<std::pair<int, std::string>> wreckerEvents;
        if (!c.draw11.empty()) wreckerEvents.push_back({kDrawNormal, c.draw11});
        const int wrecker = EventObject(b, "wrecker", 0, wreckerEvents);
        b.AddCode("begin11_body", c.begin11);
        b.AddCode("end11_body", Say("end 11"));
        b.AddCode("begin12_body", Say("begin 12"));
        b.AddCode("begin10_body", Say("begin 10"));
        const int begin11 = b.AddScript("scr_begin11", "begin11_body");
        const int end11 = b.AddScript("scr_end11", "end11_body");
        const int begin12 = b.AddScript("scr_begin12", "begin12_body");
        const int begin10 = b.AddScript("scr_begin10", "begin10_body");
        b.AddCode("rm_code", Do(Call("layer_script_begin", {Int(11), Int(begin11)})) +
                                 Do(Call("layer_script_end", {Int(11), Int(end11)})) +
                                 Do(Call("layer_script_begin", {Int(12), Int(begin12)})) +
                                 Do(Call("layer_script_begin", {Int(10), Int(begin10)})));
        PackageBuilder::RoomDef def{"rm", "rm_code"};
        def.flags = 0x20000;
        // id, kind 2 (instances), depth, offsets and speeds, visible, the ids.
        def.layerRecords = {
            Words({0, 12, 2, uint32_t(c.depth12), 0, 0, 0, 0, 1, 0}),
            Words({0, 10, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
            Words({0, 11, 2, 50, 0, 0, 0, 0, 1, 1, 100002}),
        };
        const int room = b.AddRoom(def);
        b.AddRoomInstance(room, control, 0, 0, "", "", 100001);
        b.AddRoomInstance(room, wrecker, 0, 0, "", "", 100002);
        const RunResult r = PlayUntilItEnds(b);
        ASSERT_EQ(r.status, 0) << r.out;
        const size_t mark = r.out.find(c.mark);
        ASSERT_NE(mark, std::string::npos) << r.out;
        EXPECT_EQ(r.out.compare(mark + c.mark.size(), c.next.size(), c.next), 0) << r.out;
        for (const std::string& line : c.never) EXPECT_EQ(r.out.find(line, mark), std::string::npos) << line << r.out;
        EXPECT_NE(r.out.find("frame\n", mark), std::string::npos) << r.out;
    }
}

// Instances a, b and c of their own objects stand on layer 20 in that order,
// the control on layer 10 before them and an empty layer 21 after them; a's
// event says "draw a" and then makes the change. The frame's lines from the
// first "draw a" on are checked against frame.
void ExpectTheFrameOfThreeOnALayer(int event, const std::string& change, const char* frame)
{
    PackageBuilder b;
    const int control = EventObject(b, "control", 0, {{kDrawGuiEnd, Say("frame") + Do(Call("game_end", {}))}});
    const int objects[] = {
        EventObject(b, "obj_a", 0, {{event, Say("draw a") + change}}),
        EventObject(b, "obj_b", 0, {{event, Say("draw b")}}),
        EventObject(b, "obj_c", 0, {{event, Say("draw c")}}),
    };
    PackageBuilder::RoomDef def{"rm"};
    def.flags = 0x20000;
    def.layerRecords = {
        Words({0, 10, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 20, 2, 50, 0, 0, 0, 0, 1, 3, 100002, 100003, 100004}),
        Words({0, 21, 2, 0, 0, 0, 0, 0, 1, 0}),
    };
    const int room = b.AddRoom(def);
    b.AddRoomInstance(room, control, 0, 0, "", "", 100001);
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(room, objects[k], 0, 0, "", "", 100002 + k);
    const RunResult r = PlayUntilItEnds(b);
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t first = r.out.find("draw a\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(first, strlen(frame)), frame) << r.out;
}

// a's draw event moves an instance to layer 21. The walk of layer 20 goes on
// with what is still on it, and the moved instance draws on 21 (a draw event,
// and the draw begin event that walks the layers otherwise).
TEST_F(RoomDrawGame, AnInstanceMovedToAnotherLayerByADrawEventLeavesTheWalkOfItsOldLayer)
{
    const struct {
        const char* name;
        int moved;
        int event;
        const char* frame;
    } cases[] = {
        {"the next one moves", 100003, kDrawNormal, "draw a\ndraw c\ndraw b\nframe\n"},
        {"the drawn one moves", 100002, kDrawNormal, "draw a\ndraw b\ndraw c\ndraw a\nframe\n"},
        {"the next one moves in the draw begin event", 100003, kDrawBegin, "draw a\ndraw c\ndraw b\nframe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTheFrameOfThreeOnALayer(c.event, Do(Call("layer_add_instance", {Int(21), Int(c.moved)})), c.frame);
    }
}

// a's event deactivates b. The change of lists waits for the next step, so
// b's element still stands between a and c: the walk passes over b and still
// reaches c, where it stopped at b and left the rest of the layer undrawn.
TEST_F(RoomDrawGame, AnInstanceDeactivatedByADrawEventIsPassedOverAndTheLayerWalkGoesOn)
{
    const struct {
        const char* name;
        int event;
        std::string change;
        const char* frame;
    } cases[] = {
        {"draw event", kDrawNormal, Do(Call("instance_deactivate_object", {Int(100003)})), "draw a\ndraw c\nframe\n"},
        {"draw begin event", kDrawBegin, Do(Call("instance_deactivate_object", {Int(100003)})),
         "draw a\ndraw c\nframe\n"},
        {"deactivated and activated again", kDrawNormal,
         Do(Call("instance_deactivate_object", {Int(100003)})) + Do(Call("instance_activate_object", {Int(100003)})),
         "draw a\ndraw b\ndraw c\nframe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTheFrameOfThreeOnALayer(c.event, c.change, c.frame);
    }
}

// x, deactivated by its create event, stands alone on layer 25; a's draw
// event activates x and moves its element to layer 30, drawn after a's layer,
// where d and e stand. x stays in the deactivated list until the lists are
// brought up to date, so its element goes behind d's and e's: the walk of
// layer 30 still draws them, where it stopped at x in front of them.
TEST_F(RoomDrawGame, AnInstanceActivatedAndMovedToAnotherLayerInTheSameStepLeavesThatLayerDrawn)
{
    const struct {
        const char* name;
        std::string activate;
    } cases[] = {
        {"activated first", Do(Call("instance_activate_object", {Int(100003)}))},
        {"still deactivated", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageBuilder b;
        const int control = EventObject(b, "control", 0, {{kDrawGuiEnd, Say("frame") + Do(Call("game_end", {}))}});
        const std::string element = Call("array_get", {Call("layer_get_all_elements", {Int(25)}), Int(0)});
        const std::string move = Do(Call("layer_element_move", {element, Int(30)}));
        const int a = EventObject(b, "obj_a", 0, {{kDrawNormal, Say("draw a") + c.activate + move}});
        const int x = EventObject(b, "obj_x", 0, {});
        b.AddCode("x_create", Do(Call("instance_deactivate_object", {Int(100003)})));
        b.AddEvent(x, EventType::Create, 0, "x_create");
        const int d = EventObject(b, "obj_d", 0, {{kDrawNormal, Say("draw d")}});
        const int e = EventObject(b, "obj_e", 0, {{kDrawNormal, Say("draw e")}});
        PackageBuilder::RoomDef def{"rm"};
        def.flags = 0x20000;
        def.layerRecords = {
            Words({0, 10, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
            Words({0, 20, 2, 60, 0, 0, 0, 0, 1, 1, 100002}),
            Words({0, 25, 2, 55, 0, 0, 0, 0, 1, 1, 100003}),
            Words({0, 30, 2, 50, 0, 0, 0, 0, 1, 2, 100004, 100005}),
        };
        const int room = b.AddRoom(def);
        const int objects[] = {control, a, x, d, e};
        for (int k = 0; k < 5; ++k) b.AddRoomInstance(room, objects[k], 0, 0, "", "", 100001 + k);
        const RunResult r = PlayUntilItEnds(b);
        ASSERT_EQ(r.status, 0) << r.out;
        const size_t first = r.out.find("draw a\n");
        ASSERT_NE(first, std::string::npos) << r.out;
        const std::string frame = "draw a\ndraw d\ndraw e\nframe\n";
        EXPECT_EQ(r.out.substr(first, frame.size()), frame) << r.out;
    }
}

// Instances a, b and c stand on layer 20; a's step event deactivates b and
// then puts a sprite element on the layer. The element goes behind every
// active instance's element, c's among them, where it went in front of c
// and hid c from the walks of the draw events that pass instance elements
// only (draw begin, draw end and the GUI events) for as long as it stood.
TEST_F(RoomDrawGame, AnElementMadeAfterADeactivationInTheSameStepKeepsTheLaterInstancesInTheDrawEventWalks)
{
    PackageBuilder b;
    const int control = EventObject(b, "control", 0, {{kDrawGuiEnd, Say("frame") + Do(Call("game_end", {}))}});
    const int objects[] = {
        EventObject(b, "obj_a", 0, {{kDrawGui, Say("gui a")}}),
        EventObject(b, "obj_b", 0, {{kDrawGui, Say("gui b")}}),
        EventObject(b, "obj_c", 0, {{kDrawGui, Say("gui c")}}),
    };
    b.AddCode("a_step", Do(Call("instance_deactivate_object", {Int(100003)})) +
                            Do(Call("layer_sprite_create", {Int(20), Int(0), Int(0), Int(-1)})));
    b.AddEvent(objects[0], EventType::Step, kStepNormal, "a_step");
    PackageBuilder::RoomDef def{"rm"};
    def.flags = 0x20000;
    def.layerRecords = {
        Words({0, 10, 2, 100, 0, 0, 0, 0, 1, 1, 100001}),
        Words({0, 20, 2, 50, 0, 0, 0, 0, 1, 3, 100002, 100003, 100004}),
    };
    const int room = b.AddRoom(def);
    b.AddRoomInstance(room, control, 0, 0, "", "", 100001);
    for (int k = 0; k < 3; ++k) b.AddRoomInstance(room, objects[k], 0, 0, "", "", 100002 + k);
    const RunResult r = PlayUntilItEnds(b);
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t first = r.out.find("gui a\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(first, strlen("gui a\ngui c\nframe\n")), "gui a\ngui c\nframe\n") << r.out;
}

} // namespace
