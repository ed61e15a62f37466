// Sprites made while a game runs on the real runner (Xvfb, Mesa), read back
// by drawing: image files from the bundle and the save area, surfaces, a
// package sprite's copy, merges, collision masks that change what
// place_meeting sees, and images downloaded from a local HTTP server.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RoomPlay.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Print;
using runtest::Say;
using runtest::Set;
using runtest::Str;
using runtest::Var;
using toolkit::PackageBuilder;

constexpr long long kBlack = 0, kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

// w x h pixels from a colour function (r, g, b, a bytes).
std::vector<uint8_t> Png(int w, int h, uint32_t (*at)(int x, int y))
{
    std::vector<uint8_t> px;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = at(x, y);
            px.insert(px.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    }
    return toolkit::EncodePng(w, h, px);
}

// Four 4 x 4 frames side by side: red, green, blue, white.
std::vector<uint8_t> Strip()
{
    return Png(16, 4, [](int x, int) -> uint32_t {
        const uint32_t colours[] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0xFFFFFFFF};
        return colours[x / 4];
    });
}

std::string Pixel(const std::string& tag, int x, int y)
{
    return Say("px " + tag) + Print(Call("draw_getpixel", {Int(x), Int(y)}));
}

long long PixelOf(const std::string& out, const std::string& tag)
{
    const std::string key = "px " + tag + "\n";
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size()));
}

// Prints "tag=value" on one line.
std::string Show(const std::string& tag, const std::string& value)
{
    return Print(Str(tag + "=") + Call("string", {value}) + "add.v.v\n");
}

// Where the line "tag=value" first stands in out (npos when missing).
size_t LineAt(const std::string& out, const std::string& line)
{
    if (out.compare(0, line.size() + 1, line + "\n") == 0) return 0;
    const size_t at = out.find("\n" + line + "\n");
    return at == std::string::npos ? at : at + 1;
}

void ExpectShown(const std::string& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) EXPECT_NE(LineAt(out, line), std::string::npos) << line << "\n" << out;
}

struct Expected {
    std::string tag;
    int x, y;
    long long colour;
};

std::string Pixels(const std::vector<Expected>& table)
{
    std::string code;
    for (const Expected& e : table) code += Pixel(e.tag, e.x, e.y);
    return code;
}

void ExpectPixels(const std::string& out, const std::vector<Expected>& table)
{
    for (const Expected& e : table) EXPECT_EQ(PixelOf(out, e.tag), e.colour) << e.tag << "\n" << out;
}

// One instance of obj_draw runs draw in its step; init runs first as the
// global initialisation. Closes once "sprites drawn" was printed.
runtest::RunResult Play(const runtest::Install& install, PackageBuilder& b, const std::string& init,
                        const std::string& draw)
{
    b.AddCode("g_init", init);
    b.AddGlobalInit("g_init");
    b.AddCode("c_draw", draw);
    runtest::RoomPlay play;
    play.events = {{EventType::Step, kStepNormal, "c_draw"}};
    play.object = "obj_draw";
    play.until = "sprites drawn";
    play.timeoutMs = 60000;
    return runtest::PlayRoom(install, b, play);
}

class SpriteRuntimeGame : public runtest::DisplayTest {};

TEST_F(SpriteRuntimeGame, ImagesFromTheBundleAndTheSaveAreaDrawFrameByFrame)
{
    runtest::Install install;
    install.WriteAsset("strip.png", Strip());
    install.WriteAsset("broken.png", {'n', 'o', 'p', 'e'});
    // The save area's copy of a name wins over the bundle's.
    install.WriteAsset("mine.png", Png(2, 2, [](int, int) -> uint32_t { return 0xFF0000FF; }));
    const std::string save = install.home() + "/.config/Game/";
    ASSERT_EQ(system(("mkdir -p '" + save + "'").c_str()), 0);
    {
        const std::vector<uint8_t> blue = Png(6, 6, [](int, int) -> uint32_t { return 0x0000FFFF; });
        std::ofstream(save + "mine.png", std::ios::binary).write(reinterpret_cast<const char*>(blue.data()),
                                                                  static_cast<std::streamsize>(blue.size()));
    }
    // A red square on green, the green taken out when removeback is set.
    install.WriteAsset("keyed.png", Png(8, 8, [](int x, int y) -> uint32_t {
                           return x >= 2 && x < 6 && y >= 2 && y < 6 ? 0xFF0000FF : 0x00FF00FF;
                       }));
    PackageBuilder b;
    std::string init;
    init += Set("strip", Call("sprite_add", {Str("strip.png"), Int(4), Int(0), Int(0), Int(0), Int(0)}));
    init += Set("whole", Call("sprite_add", {Str("strip.png"), Int(0), Int(0), Int(0), Int(0), Int(0)}));
    init += Set("mine", Call("sprite_add", {Str("mine.png"), Int(1), Int(0), Int(0), Int(0), Int(0)}));
    init += Set("keyed", Call("sprite_add", {Str("keyed.png"), Int(1), Int(1), Int(0), Int(4), Int(4)}));
    init += Set("opaque", Call("sprite_add", {Str("keyed.png"), Int(1), Int(0), Int(0), Int(0), Int(0)}));
    for (const std::string what : {"strip", "whole", "mine"}) {
        init += Show(what + " frames", Call("sprite_get_number", {Var(what)})) +
                Show(what + " width", Call("sprite_get_width", {Var(what)})) +
                Show(what + " height", Call("sprite_get_height", {Var(what)}));
    }
    // Failures give -1 and the slot back, so the next sprite takes it.
    for (const std::string bad : {"missing.png", "broken.png", "../assets/strip.png"}) {
        init += Show("bad " + bad, Call("sprite_add", {Str(bad), Int(1), Int(0), Int(0), Int(0), Int(0)}));
    }
    init += Show("next", Call("sprite_add", {Str("strip.png"), Int(2), Int(0), Int(0), Int(0), Int(0)}));
    init += Show("keyed offset", Call("sprite_get_xoffset", {Var("keyed")}));

    std::string draw = Do(Call("draw_clear", {Int(kBlack)}));
    for (int f = 0; f < 4; ++f) draw += Do(Call("draw_sprite", {Var("strip"), Int(f), Int(10 + 10 * f), Int(10)}));
    draw += Do(Call("draw_sprite", {Var("whole"), Int(0), Int(10), Int(30)}));
    draw += Do(Call("draw_sprite", {Var("mine"), Int(0), Int(60), Int(30)}));
    const std::vector<Expected> table = {
        {"frame 0", 11, 11, kRed},     {"frame 1", 21, 11, kGreen},  {"frame 2", 31, 11, kBlue},
        {"frame 3", 41, 11, kWhite},   {"after 3", 45, 11, kBlack},  {"whole left", 11, 31, kRed},
        {"whole right", 25, 33, kWhite}, {"saved", 65, 35, kBlue},
    };
    draw += Pixels(table);
    // The key colour shows the background through; without the key it is drawn.
    draw += Do(Call("draw_clear", {Int(kBlue)}));
    draw += Do(Call("draw_sprite", {Var("keyed"), Int(0), Int(104), Int(104)}));
    draw += Do(Call("draw_sprite", {Var("opaque"), Int(0), Int(120), Int(100)}));
    const std::vector<Expected> keyed = {
        {"keyed square", 102, 102, kRed}, {"keyed hole", 100, 100, kBlue}, {"opaque edge", 120, 100, kGreen},
    };
    draw += Pixels(keyed);
    const runtest::RunResult r = Play(install, b, init, draw + Say("sprites drawn"));
    ExpectShown(r.out, {"strip frames=4", "strip width=4", "strip height=4", "whole frames=1", "whole width=16",
                        "whole height=4", "mine frames=1", "mine width=6", "mine height=6", "bad missing.png=-1",
                        "bad broken.png=-1", "bad ../assets/strip.png=-1", "next=5", "keyed offset=4"});
    ExpectPixels(r.out, table);
    ExpectPixels(r.out, keyed);
}

TEST_F(SpriteRuntimeGame, SurfacesCopiesAndMergesBecomeFrames)
{
    runtest::Install install;
    PackageBuilder b;
    // A package sprite: 8 x 8 in quadrants red, green / blue, white.
    std::vector<uint8_t> quad;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint32_t c = y < 4 ? (x < 4 ? 0xFF0000FF : 0x00FF00FF) : (x < 4 ? 0x0000FFFF : 0xFFFFFFFF);
            quad.insert(quad.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), 255});
        }
    }
    const int page = b.AddTexture(toolkit::EncodePng(8, 8, quad));
    PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 8;
    e.page = static_cast<int16_t>(page);
    PackageBuilder::SpriteDef s;
    s.name = "spr_quad";
    s.width = s.height = 8;
    s.bboxRight = s.bboxBottom = 7;
    s.frames = {b.AddTexturePage(e)};
    const int pkg = b.AddSprite(s);

    auto fill = [](const std::string& surface, long long colour) {
        return Do(Call("surface_set_target", {Var(surface)})) + Do(Call("draw_clear", {Int(colour)})) +
               Do(Call("surface_reset_target", {}));
    };
    // All in the first step only (a window and its device exist by then).
    std::string d = "push.v global.$made$\npush.i.e 0\nset.i.v eq\nbf made\n";
    d += "push.i.e 1\npop.v.i global.$made$\n";
    d += Set("sa", Call("surface_create", {Int(8), Int(8)})) + fill("sa", kGreen);
    d += Set("sb", Call("surface_create", {Int(8), Int(8)})) + fill("sb", kRed);
    d += Set("spr", Call("sprite_create_from_surface",
                         {Var("sa"), Int(0), Int(0), Int(8), Int(8), Int(0), Int(0), Int(0), Int(0)}));
    d += Do(Call("sprite_add_from_surface", {Var("spr"), Var("sb"), Int(0), Int(0), Int(8), Int(8), Int(0), Int(0)}));
    d += Set("dup", Call("sprite_duplicate", {Int(pkg)}));
    d += Do(Call("sprite_merge", {Var("spr"), Var("dup")}));
    // A surface that does not exist still gives a new, empty sprite.
    d += Set("none", Call("sprite_create_from_surface",
                          {Int(999), Int(0), Int(0), Int(8), Int(8), Int(0), Int(0), Int(0), Int(0)}));
    d += Show("frames", Call("sprite_get_number", {Var("spr")})) + Show("width", Call("sprite_get_width", {Var("spr")})) +
         Show("empty frames", Call("sprite_get_number", {Var("none")}));
    d += Do(Call("draw_clear", {Int(kBlack)}));
    for (int f = 0; f < 3; ++f) d += Do(Call("draw_sprite", {Var("spr"), Int(f), Int(10 + 20 * f), Int(10)}));
    d += Do(Call("draw_sprite", {Var("dup"), Int(0), Int(100), Int(10)}));
    const std::vector<Expected> table = {
        {"surface frame", 12, 12, kGreen}, {"added frame", 32, 12, kRed},   {"merged red", 51, 11, kRed},
        {"merged white", 56, 16, kWhite},  {"copy green", 106, 11, kGreen}, {"copy blue", 101, 16, kBlue},
    };
    d += Pixels(table);
    // Deleted after its pixels were read.
    d += Show("delete", Call("sprite_delete", {Var("spr")})) + Show("again", Call("sprite_delete", {Var("spr")})) +
         Show("deleted width", Call("sprite_get_width", {Var("spr")})) +
         Show("deleted exists", Call("sprite_exists", {Var("spr")}));
    d += Say("sprites drawn") + "made:\n";
    const runtest::RunResult r = Play(install, b, "push.i.e 0\npop.v.i global.$made$\n", d);
    ExpectShown(r.out, {"frames=3", "width=8", "empty frames=0", "delete=1", "again=-1", "deleted width=-1",
                        "deleted exists=0"});
    ExpectPixels(r.out, table);
}

TEST_F(SpriteRuntimeGame, CollisionMasksChangeWhatPlaceMeetingSees)
{
    runtest::Install install;
    // 16 x 16, only the top-left 4 x 4 opaque: its automatic box is 0..3.
    install.WriteAsset("corner.png", Png(16, 16, [](int x, int y) -> uint32_t {
                           return x < 4 && y < 4 ? 0xFFFFFFFF : 0x00000000;
                       }));
    PackageBuilder b;
    b.DeclareBuiltin("sprite_index");
    // Background removed: the clear pixels leave the box, and sprite_add's
    // sprites are not precise.
    b.AddCode("g_init", Set("spr", Call("sprite_add", {Str("corner.png"), Int(1), Int(1), Int(0), Int(0), Int(0)})));
    b.AddGlobalInit("g_init");
    b.AddCode("c_wear", Var("spr") + "pop.v.v self.$sprite_index$\n");
    const int target = b.AddObject("obj_target");
    b.AddEvent(target, EventType::Create, 0, "c_wear");
    auto meeting = [&](const std::string& tag, int x, int y) {
        return Show(tag, Call("place_meeting", {Int(x), Int(y), Int(target)}));
    };
    auto mask = [&](int shape) {
        return Do(Call("sprite_collision_mask",
                       {Var("spr"), Int(1), Int(1), Int(0), Int(0), Int(0), Int(0), Int(shape), Int(0)}));
    };
    std::string step;
    step += meeting("corner only", 110, 110);
    step += mask(1) + meeting("rectangle far", 110, 110) + meeting("rectangle corner", 114, 114);
    step += mask(2) + meeting("ellipse corner", 114, 114) + meeting("ellipse near", 104, 104);
    step += Say("masks done");
    b.AddCode("c_step", step);
    const int mover = b.AddObject("obj_mover");
    b.AddEvent(mover, EventType::Create, 0, "c_wear");
    b.AddEvent(mover, EventType::Step, kStepNormal, "c_step");
    const int room = b.AddRoom({"rm"});
    b.AddRoomInstance(room, target, 100, 100);
    b.AddRoomInstance(room, mover, 0, 0);
    const runtest::RunResult r = runtest::PlayDrawingGame(install, b, "masks done", 60000);
    ExpectShown(r.out, {"corner only=0", "rectangle far=1", "rectangle corner=1", "ellipse corner=0",
                        "ellipse near=1"});
}

// value stored in member of the struct in global var.
std::string SetMember(const std::string& var, const std::string& member, const std::string& value)
{
    return value + Var(var) + "pop.v.v stacktop.$" + member + "$\n";
}
std::string Member(const std::string& var, const std::string& member)
{
    return Var(var) + "push.v stacktop.$" + member + "$\n";
}

// A 6 x 6 panel, a red border two pixels wide round a centre of a green and
// a blue column, added as sprite spr with its nine-slice ns of 2-pixel
// borders turned on.
std::string BorderedPanel(runtest::Install& install)
{
    install.WriteAsset("panel.png", Png(6, 6, [](int x, int y) -> uint32_t {
                           if (x < 2 || y < 2 || x > 3 || y > 3) return 0xFF0000FF;
                           return x == 2 ? 0x00FF00FF : 0x0000FFFF;
                       }));
    std::string init = Set("spr", Call("sprite_add", {Str("panel.png"), Int(1), Int(0), Int(0), Int(0), Int(0)}));
    init += Set("ns", Call("sprite_get_nineslice", {Var("spr")}));
    for (const char* side : {"left", "top", "right", "bottom"}) init += SetMember("ns", side, Int(2));
    return init + SetMember("ns", "enabled", Int(1));
}

TEST_F(SpriteRuntimeGame, NineSlicesKeepTheirBordersAndTileTheirCells)
{
    runtest::Install install;
    PackageBuilder b;
    std::string init = BorderedPanel(install);
    init += Show("left", Member("ns", "left")) + Show("enabled", Member("ns", "enabled"));
    init += Show("modes", Call("array_length", {Member("ns", "tilemode")}));
    // The same object every time.
    init += Show("same", Var("ns") + Call("sprite_get_nineslice", {Var("spr")}) + "set.v.v eq\nconv.b.v\n");
    // A copy carries its own settings; -1 takes them away; other values are refused.
    init += Set("copy", Call("sprite_duplicate", {Var("spr")}));
    init += Set("bare", Call("sprite_duplicate", {Var("spr")}));
    init += Do(Call("sprite_set_nineslice", {Var("bare"), Int(-1)}));
    init += Do(Call("sprite_set_nineslice", {Var("bare"), Int(5)}));
    init += Set("fresh", Call("sprite_nineslice_create", {})) + Show("fresh", Member("fresh", "enabled"));
    // The sprite described as a struct, its nine-slice among the members.
    init += Set("info", Call("sprite_get_info", {Var("spr")}));
    init += Show("info width", Member("info", "width")) + Show("info name", Member("info", "name")) +
            Show("info frames", Call("array_length", {Member("info", "frames")})) +
            Show("info slice", Member("info", "nineslice") + Var("ns") + "set.v.v eq\nconv.b.v\n");
    // A frame's texture value is an entry: its sizes answer 1.
    init += Show("entry width", Call("texture_get_width", {Call("sprite_get_texture", {Var("spr"), Int(0)})}));

    auto modes = [](int mode) { return SetMember("ns", "tilemode", Call("array_create", {Int(5), Int(mode)})); };
    auto panel = [](int x) {
        return Do(Call("draw_sprite_stretched", {Var("spr"), Int(0), Int(x), Int(10), Int(20), Int(20)}));
    };
    std::string d = Do(Call("draw_clear", {Int(kBlack)}));
    d += modes(0) + panel(10) + modes(1) + panel(40) + modes(2) + panel(70) + modes(4) + panel(100);
    d += SetMember("ns", "enabled", Int(0)) + panel(130) + SetMember("ns", "enabled", Int(1));
    d += Do(Call("draw_sprite_stretched", {Var("copy"), Int(0), Int(160), Int(10), Int(20), Int(20)}));
    d += Do(Call("draw_sprite_stretched", {Var("bare"), Int(0), Int(190), Int(10), Int(20), Int(20)}));
    const std::vector<Expected> table = {
        // Corners and edges keep two pixels; the centre stretches to 16.
        {"corner", 11, 11, kRed},         {"top edge", 20, 11, kRed},        {"right edge", 28, 20, kRed},
        {"stretched left", 13, 20, kGreen}, {"stretched right", 26, 20, kBlue},
        // Repeat lays 2-pixel copies; mirror flips every other one.
        {"repeat 0", 42, 20, kGreen},     {"repeat 1", 43, 20, kBlue},       {"repeat 2", 44, 20, kGreen},
        {"mirror 0", 72, 20, kGreen},     {"mirror 2", 74, 20, kBlue},       {"mirror 3", 75, 20, kGreen},
        // Hidden cells leave the background; corners always show.
        {"hidden centre", 110, 20, kBlack}, {"hidden edge", 110, 11, kBlack}, {"hidden corner", 101, 11, kRed},
        // Disabled: the plain stretch scales the border too.
        {"plain", 134, 20, kRed},       {"copy", 163, 20, kGreen},         {"bare", 193, 20, kRed},
    };
    d += Pixels(table) + Say("sprites drawn");
    const runtest::RunResult r = Play(install, b, init, d);
    ExpectShown(r.out, {"left=2", "enabled=1", "modes=5", "same=1", "fresh=0", "info width=6", "info name=__newsprite0", "info frames=1",
                        "info slice=1", "entry width=1",
                        "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object"});
    ExpectPixels(r.out, table);
}

// try { call } catch (e) { print tag + ": " + e.message }
std::string Caught(const std::string& tag, const std::string& call)
{
    return runtest::Caught(tag, Do(call), Print(Str(tag + ": ") + Member("e", "message") + "add.v.v\n"));
}

// The part, corner, general and tiled forms refuse a sprite whose nine-slice
// drawing is on; with it off they draw it as any other.
TEST_F(SpriteRuntimeGame, NineSliceSpritesAreRefusedByThePartAndTiledForms)
{
    runtest::Install install;
    install.WriteAsset("panel.png", Png(6, 6, [](int, int) -> uint32_t { return 0xFF0000FF; }));
    PackageBuilder b;
    b.header.infoFlags = 1u << 15;  // script-object mode: errors can be caught
    std::string init = Set("spr", Call("sprite_add", {Str("panel.png"), Int(1), Int(0), Int(0), Int(0), Int(0)}));
    init += Set("ns", Call("sprite_get_nineslice", {Var("spr")})) + SetMember("ns", "enabled", Int(1));
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"part", Call("draw_sprite_part", {Var("spr"), Int(0), Int(0), Int(0), Int(2), Int(2), Int(5), Int(5)})},
        {"part_ext", Call("draw_sprite_part_ext", {Var("spr"), Int(0), Int(0), Int(0), Int(2), Int(2), Int(5), Int(5),
                                                   Int(1), Int(1), Int(kWhite), Int(1)})},
        {"pos", Call("draw_sprite_pos", {Var("spr"), Int(0), Int(0), Int(0), Int(6), Int(0), Int(6), Int(6), Int(0),
                                         Int(6), Int(1)})},
        {"general", Call("draw_sprite_general", {Var("spr"), Int(0), Int(0), Int(0), Int(2), Int(2), Int(5), Int(5),
                                                 Int(1), Int(1), Int(0), Int(kWhite), Int(kWhite), Int(kWhite),
                                                 Int(kWhite), Int(1)})},
        {"tiled", Call("draw_sprite_tiled", {Var("spr"), Int(0), Int(0), Int(0)})},
        {"tiled_ext", Call("draw_sprite_tiled_ext", {Var("spr"), Int(0), Int(0), Int(0), Int(1), Int(1), Int(kWhite),
                                                     Int(1)})},
    };
    std::string step;
    for (const auto& [tag, call] : calls) step += Caught(tag, call);
    step += SetMember("ns", "enabled", Int(0)) + Caught("part_off", calls[0].second) + Say("part drawn");
    step += SetMember("ns", "enabled", Int(1)) + Say("sprites drawn");
    const runtest::RunResult r = Play(install, b, init, step);
    const std::string refused = ": This function can't be used to draw sprites that have nine-slice drawing enabled";
    std::vector<std::string> lines;
    for (const auto& [tag, call] : calls) lines.push_back(tag + refused + "\n");
    lines.push_back("part drawn\n");
    runtest::ExpectInOrder(r.out, lines);
    EXPECT_EQ(r.out.find("part_off:"), std::string::npos) << r.out;
}

// A repeated cell lays at most 1 << 20 tiles (the edge itself is held in
// process): a script's size past that leaves the cell out rather than
// building tiles without end.
TEST_F(SpriteRuntimeGame, NineSliceCellsOfTooManyTilesAreLeftOut)
{
    runtest::Install install;
    PackageBuilder b;
    std::string init = BorderedPanel(install);
    init += SetMember("ns", "tilemode", Call("array_create", {Int(5), Int(1)}));
    struct Case {
        std::string size;   // the panel's side
        long long centre;   // at (100, 100), inside the centre cell
        long long edge;     // at (100, 1), inside the top edge
    };
    const Case cases[] = {
        {"2054", kBlack, kRed},  // 1025 x 1025 centre tiles: the centre is left out, the edges are not
        {"10000000", kBlack, kBlack},
    };
    std::string d;
    for (const Case& c : cases) {
        d += Do(Call("draw_clear", {Int(kBlack)}));
        d += Do(Call("draw_sprite_stretched", {Var("spr"), Int(0), Int(0), Int(0), runtest::Real(c.size),
                                               runtest::Real(c.size)}));
        d += Pixel(c.size + " centre", 100, 100) + Pixel(c.size + " edge", 100, 1) + Pixel(c.size + " corner", 1, 1);
    }
    d += Say("sprites drawn");
    const runtest::RunResult r = Play(install, b, init, d);
    ASSERT_FALSE(r.timedOut);
    for (const Case& c : cases) {
        EXPECT_EQ(PixelOf(r.out, c.size + " centre"), c.centre) << c.size << "\n" << r.out;
        EXPECT_EQ(PixelOf(r.out, c.size + " edge"), c.edge) << c.size;
        EXPECT_EQ(PixelOf(r.out, c.size + " corner"), kRed) << c.size;
    }
}

// python3's file server on a free loopback port, serving dir while alive.
class FileServer {
public:
    explicit FileServer(const std::string& dir)
    {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                   dir.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        m_out = fdopen(out[0], "r");
        // "Serving HTTP on 127.0.0.1 port N (...)".
        char line[512];
        while (m_out && fgets(line, sizeof line, m_out)) {
            if (sscanf(line, "Serving HTTP on %*s port %d", &m_port) == 1) break;
        }
    }
    ~FileServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out) fclose(m_out);
    }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    int m_port = 0;
};

TEST_F(SpriteRuntimeGame, ImagesFromAUrlArriveInTheirEvent)
{
    ScratchDir served;
    const std::vector<uint8_t> strip = Strip();
    served.Put("strip.png", std::string(strip.begin(), strip.end()));
    served.Put("text.png", "this is no image");
    FileServer server(served.Path());
    ASSERT_GT(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

    runtest::Install install;
    PackageBuilder b;
    b.DeclareBuiltin("async_load");
    std::string init;
    for (const std::string name : {"strip.png", "missing.png", "text.png"}) {
        init += Show("add " + name, Call("sprite_add", {Str(base + name), Int(4), Int(0), Int(0), Int(0), Int(0)}));
    }
    // The index exists, with no frames, before the download arrives.
    init += Show("frames before", Call("sprite_get_number", {Int(0)}));
    init += "push.i.e 0\npop.v.i global.$done$\n";
    b.AddCode("g_init", init);
    b.AddGlobalInit("g_init");
    std::string event = "push.v builtin.$async_load$\npop.v.v global.$m$\n";
    const std::string m = Var("m");
    // One line per event: id, HTTP status, status, file, frames and width.
    const std::string id = Call("ds_map_find_value", {m, Str("id")});
    const std::string sep = Str(" ") + "add.v.v\n";
    event += Print(Str("event ") + Call("string", {id}) + "add.v.v\n" + sep +
                   Call("string", {Call("ds_map_find_value", {m, Str("http_status")})}) + "add.v.v\n" + sep +
                   Call("string", {Call("ds_map_find_value", {m, Str("status")})}) + "add.v.v\n" + sep +
                   Call("string_replace", {Call("ds_map_find_value", {m, Str("filename")}), Str(base), Str("")}) +
                   "add.v.v\n" + sep + Call("string", {Call("sprite_get_number", {id})}) + "add.v.v\n" + sep +
                   Call("string", {Call("sprite_get_width", {id})}) + "add.v.v\n");
    event += "push.v global.$done$\npush.i.e 1\nadd.i.v\npop.v.v global.$done$\n";
    event += "push.v global.$done$\npush.i.e 3\nset.i.v eq\nbf skip\n" + Say("all loaded") + "skip:\n";
    b.AddCode("on_loaded", event);
    runtest::RoomPlay play;
    play.events = {{EventType::Other, 60, "on_loaded"}};
    play.object = "obj_wait";
    play.until = "all loaded";
    play.timeoutMs = 60000;
    const runtest::RunResult r = runtest::PlayRoom(install, b, play);
    ExpectShown(r.out, {"add strip.png=0", "add missing.png=1", "add text.png=2", "frames before=0"});
    // Requests run one at a time, in the order made; a 404 has a body (status
    // 0) and leaves the sprite empty; the decoder's complaint comes before
    // the event of the download it refused.
    const size_t first = LineAt(r.out, "event 0 200 0 strip.png 4 4");
    const size_t second = LineAt(r.out, "event 1 404 0 missing.png 0 1");
    const size_t refused = LineAt(r.out, "Failed to decode data in Sprite_Add " + base + "text.png");
    const size_t third = LineAt(r.out, "event 2 200 0 text.png 0 1");
    ASSERT_NE(third, std::string::npos) << r.out;
    EXPECT_LT(first, second) << r.out;
    EXPECT_LT(second, refused) << r.out;
    EXPECT_LT(refused, third) << r.out;
}

} // namespace
