// Games on the real runner (Xvfb, Mesa's software renderer) whose rooms
// hold every kind of drawn content, read back in the GUI event: background
// layers tiled and stretched, tile maps with mirrored, flipped and turned
// tiles, sprite and tile elements, instances drawn by their own sprite,
// draw_tile and draw_tilemap, and legacy rooms' background slots and tiles
// merged with instances by depth.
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

// draw_getpixel values (0xBBGGRR).
constexpr long long kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kYellow = 0x00FFFF,
                    kRoomColour = 0xC0C0C0;

constexpr uint32_t kMirror = 0x10000000, kFlip = 0x20000000, kRotate = 0x40000000;

void PutPixel(std::vector<uint8_t>& rgba, int width, int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
}

// An 8x8 picture in quadrants at (x0, 0): red, green on top; blue, white below.
void Quadrants(std::vector<uint8_t>& rgba, int width, int x0)
{
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool right = x >= 4, bottom = y >= 4;
            PutPixel(rgba, width, x0 + x, y, (!bottom && !right) || (bottom && right) ? 255 : 0, right ? 255 : 0,
                     bottom ? 255 : 0);
        }
    }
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

uint32_t F(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

std::string Pixel(int x, int y) { return Print(Call("draw_getpixel", {Int(x), Int(y)})); }

struct Expected {
    std::string tag;
    int x, y;
    long long colour;
};

// Says each tag and prints its pixel.
std::string ReadPixels(const std::vector<Expected>& table)
{
    std::string code;
    for (const Expected& e : table) code += Say("px " + e.tag) + Pixel(e.x, e.y);
    return code;
}

void ExpectPixels(const std::string& out, const std::vector<Expected>& table)
{
    for (const Expected& e : table) {
        const std::string key = "px " + e.tag + "\n";
        const size_t at = out.find(key);
        ASSERT_NE(at, std::string::npos) << e.tag << "\n" << out;
        EXPECT_EQ(std::stoll(out.substr(at + key.size())), e.colour) << e.tag;
    }
}

// Sprites spr_quad (origin 0) and spr_centred (origin 4) on the quadrant
// picture; background bg_quads on it, and tile set ts_tiles of three 8x8
// tiles (magenta, quadrants, yellow) with two frames per tile:
// tile 0 [0, 2], tile 1 [1, 1], tile 2 [2, 2].
struct Art {
    PackageBuilder b;
    int quad = 0, centred = 0, bgQuads = 0, tiles = 0, trimmedTiles = 0;

    explicit Art(uint32_t majorVersion)
    {
        b.header.majorVersion = majorVersion;
        std::vector<uint8_t> picture(8 * 8 * 4);
        Quadrants(picture, 8, 0);
        const int16_t page = static_cast<int16_t>(b.AddTexture(toolkit::EncodePng(8, 8, picture)));
        std::vector<uint8_t> strip(24 * 8 * 4);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                PutPixel(strip, 24, x, y, 255, 0, 255);
                PutPixel(strip, 24, 16 + x, y, 255, 255, 0);
            }
        }
        Quadrants(strip, 24, 8);
        const int16_t stripPage = static_cast<int16_t>(b.AddTexture(toolkit::EncodePng(24, 8, strip)));
        auto entry = [&](int16_t pg, int16_t w, int16_t h) {
            PackageBuilder::TexturePageDef e;
            e.sourceWidth = e.targetWidth = e.untrimmedWidth = w;
            e.sourceHeight = e.targetHeight = e.untrimmedHeight = h;
            e.page = pg;
            return b.AddTexturePage(e);
        };
        const int whole = entry(page, 8, 8);
        const int stripEntry = entry(stripPage, 24, 8);
        auto sprite = [&](const char* name, int origin) {
            PackageBuilder::SpriteDef s;
            s.name = name;
            s.width = s.height = 8;
            s.bboxRight = s.bboxBottom = 7;
            s.xOrigin = s.yOrigin = origin;
            s.frames = {whole};
            return b.AddSprite(s);
        };
        quad = sprite("spr_quad", 0);
        centred = sprite("spr_centred", 4);
        PackageBuilder::BackgroundDef bg;
        bg.name = "bg_quads";
        bg.entry = whole;
        bgQuads = b.AddBackground(bg);
        PackageBuilder::BackgroundDef ts;
        ts.name = "ts_tiles";
        ts.entry = stripEntry;
        ts.tileVersion = 2;
        ts.tileWidth = ts.tileHeight = 8;
        ts.tileColumns = 3;
        ts.framesPerTile = 2;
        ts.tileCount = 3;
        ts.tileTable = {0, 2, 1, 1, 2, 2};
        tiles = b.AddBackground(ts);
        // The same strip as the top half of a 24 x 16 frame: a trimmed image,
        // whose tiles are parts of the frame scaled by 8 / 16 vertically.
        PackageBuilder::TexturePageDef half;
        half.sourceWidth = half.targetWidth = half.untrimmedWidth = 24;
        half.sourceHeight = half.targetHeight = 8;
        half.untrimmedHeight = 16;
        half.page = stripPage;
        ts.name = "ts_trimmed";
        ts.entry = b.AddTexturePage(half);
        trimmedTiles = b.AddBackground(ts);
    }
};

RunResult Play(PackageBuilder& b)
{
    Install install;
    return PlayDrawingGame(install, b, "");
}

int ObjectWith(PackageBuilder& b, const std::string& name, int sprite, int depth,
               const std::vector<std::pair<int, std::string>>& drawEvents)
{
    PackageBuilder::ObjectDef d;
    d.name = name;
    d.sprite = sprite;
    d.depth = depth;
    const int obj = b.AddObject(d);
    for (const auto& [subtype, code] : drawEvents) {
        const std::string unit = name + "_draw_" + std::to_string(subtype);
        b.AddCode(unit, code);
        b.AddEvent(obj, EventType::Draw, subtype, unit);
    }
    return obj;
}

class LayerDrawGame : public runtest::DisplayTest {};

// Layers from the greatest depth: a stretched background (1000), a tiled row
// ignoring its sprite's origin (500), a tile map at offset (16, 16) (100),
// sprite and tile elements made by the room's code (50), and instances (0):
// one drawn by its own sprite, one drawing tiles and a tile map itself.
TEST_F(LayerDrawGame, EveryElementKindIsDrawnInLayerDepthOrder)
{
    Art art(2);
    PackageBuilder& b = art.b;
    b.DeclareBuiltin("image_xscale");
    const int shown = ObjectWith(b, "obj_shown", art.quad, 0, {});
    b.AddCode("shown_create", "push.i.e 2\nconv.i.v\npop.v.v self.$image_xscale$\n");
    b.AddEvent(shown, EventType::Create, 0, "shown_create");

    const std::string ts = Int(art.tiles);
    std::string draw;
    draw += Do(Call("draw_tile", {ts, Int(1 | kMirror), Int(0), Int(560), Int(20)}));
    // Frame -1 reads the entry before tile 1's first: tile 0's second, yellow.
    draw += Do(Call("draw_tile", {ts, Int(1), Int(-1), Int(580), Int(20)}));
    // The map lies on a hidden layer: drawn only here, at (560, 40).
    draw += Do(Call("draw_tilemap", {Var("map"), Int(560), Int(40)}));
    // A trimmed set draws part by part: a tile is the top 4 rows of its
    // cell, drawn twice as high; mirrored about the cell it fills.
    draw += Do(Call("draw_tile", {Int(art.trimmedTiles), Int(1), Int(0), Int(600), Int(60)}));
    draw += Do(Call("draw_tile", {Int(art.trimmedTiles), Int(1 | kMirror), Int(0), Int(620), Int(60)}));
    draw += Do(Call("draw_tile", {ts, Int(3), Int(0), Int(0), Int(0)}));
    draw += Do(Call("draw_tile", {Int(99), Int(1), Int(0), Int(0), Int(0)}));
    draw += Do(Call("draw_tilemap", {Int(99999), Int(0), Int(0)}));

    const std::vector<Expected> table = {
        // The stretched background fills the room: quadrants of 320 x 240.
        {"stretched green", 600, 20, kGreen}, {"stretched blue", 20, 400, kBlue},
        {"stretched white", 600, 400, kWhite},
        // The tiled row at (3, 200), the sprite's origin not applied.
        {"row red", 4, 201, kRed}, {"row green", 8, 201, kGreen}, {"row blue", 4, 205, kBlue},
        {"row below", 8, 209, kRed},
        // Tile map cells: plain (its top-left under the tile element), mirrored,
        // flipped, turned a quarter clockwise.
        {"tile element", 17, 17, kWhite}, {"plain green", 21, 17, kGreen},
        {"mirrored left", 25, 17, kGreen}, {"mirrored right", 29, 17, kRed},
        {"flipped top", 33, 17, kBlue}, {"flipped bottom", 33, 21, kRed},
        {"turned tl", 41, 17, kBlue}, {"turned tr", 45, 17, kRed},
        {"turned br", 45, 21, kGreen}, {"turned bl", 41, 21, kWhite},
        // Second row: empty, tile 2, an index past the set, tile 1.
        {"empty cell", 22, 30, kRed}, {"tile two", 27, 27, kYellow},
        {"index past set", 35, 27, kRed}, {"last cell", 45, 29, kWhite},
        // Sprite element at (400, 100), scale 4, turned 90 degrees.
        {"sprite red", 405, 95, kRed}, {"sprite green", 405, 75, kGreen},
        {"sprite blue", 425, 95, kBlue},
        // The instance without a draw event, twice as wide.
        {"instance red", 503, 303, kRed}, {"instance green", 513, 303, kGreen},
        {"instance blue", 503, 306, kBlue},
        // Drawn by the script: a mirrored tile, frame -1, the map at (560, 40).
        {"draw_tile mirrored", 561, 21, kGreen}, {"draw_tile frame", 581, 21, kYellow},
        {"draw_tilemap plain", 561, 41, kRed}, {"draw_tilemap turned", 585, 41, kBlue},
        {"trimmed top", 601, 61, kRed}, {"trimmed stretched", 601, 66, kRed},
        {"trimmed right", 605, 61, kGreen}, {"trimmed mirrored", 621, 61, kGreen},
        {"trimmed mirrored right", 625, 66, kRed},
    };
    const int control = ObjectWith(b, "obj_control", -1, 0,
                                   {{kDrawNormal, draw}, {kDrawGui, ReadPixels(table) + Do(Call("game_end", {}))}});

    std::string room = Do(Call("instance_create_layer", {Int(0), Int(0), Int(10), Int(control)}));
    room += Do(Call("instance_create_layer", {Int(500), Int(300), Int(10), Int(shown)}));
    room += Set("assets", Call("layer_create", {Int(50), Str("assets")}));
    room += Set("spr", Call("layer_sprite_create", {Var("assets"), Int(400), Int(100), Int(art.quad)}));
    room += Do(Call("layer_sprite_xscale", {Var("spr"), Int(4)}));
    room += Do(Call("layer_sprite_yscale", {Var("spr"), Int(4)}));
    room += Do(Call("layer_sprite_angle", {Var("spr"), Int(90)}));
    room += Do(Call("layer_sprite_create", {Var("assets"), Int(300), Int(300), Int(99)}));
    room += Do(Call("layer_tile_create",
                    {Var("assets"), Int(16), Int(16), Int(art.quad), Int(4), Int(4), Int(4), Int(4)}));
    room += Set("hidden", Call("layer_create", {Int(60), Str("hidden")}));
    room += Do(Call("layer_set_visible", {Var("hidden"), Int(0)}));
    room += Set("map", Call("layer_tilemap_create", {Var("hidden"), Int(0), Int(0), ts, Int(4), Int(1)}));
    room += Do(Call("tilemap_set", {Var("map"), Int(1), Int(0), Int(0)}));
    room += Do(Call("tilemap_set", {Var("map"), Int(1 | kRotate), Int(3), Int(0)}));
    b.AddCode("rm_code", room);
    PackageBuilder::RoomDef def{"rm", "rm_code"};
    def.flags = 0x20000;
    const uint32_t one = 1;
    def.layerRecords = {
        Words({0, 10, 2, 0, 0, 0, 0, 0, one, 0}),
        // name, id, kind 4, depth, x, y, speeds, visible, tile set, 4 x 2 cells.
        Words({0, 20, 4, 100, F(16), F(16), 0, 0, one, uint32_t(art.tiles), 4, 2, 1, 1 | kMirror, 1 | kFlip,
               1 | kRotate, 0, 2, 5, 1}),
        // Background elements: visible, foreground, sprite, tiling, stretch,
        // colour 0xAABBGGRR, image, speed and its kind.
        Words({0, 30, 1, 1000, 0, 0, 0, 0, one, one, 0, uint32_t(art.quad), 0, 0, one, 0xFFFFFFFFu, 0, 0, 0}),
        Words({0, 40, 1, 500, F(3), F(200), 0, 0, one, one, 0, uint32_t(art.centred), one, 0, 0, 0xFFFFFFFFu, 0, 0,
               0}),
    };
    b.AddRoom(def);
    const RunResult r = Play(b);
    ExpectPixels(r.out, table);
    ExpectInOrder(r.out, {"draw_tile() - tile index outside tile set count\n",
                          "draw_tile() - couldn't find specified tilemap\n",
                          "draw_tilemap() - couldn't find specified tilemap\n"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// A room without layers: a slot drawn once, a tiled slot, then instances and
// tiles merged by depth, then a foreground slot over them all. Slots and
// tiles naming no background draw nothing.
TEST_F(LayerDrawGame, LegacyRoomsDrawSlotsAndTilesAroundInstancesByDepth)
{
    Art art(1);
    PackageBuilder& b = art.b;
    const int sprite = ObjectWith(b, "obj_sprite", art.quad, 0, {});
    const std::vector<Expected> table = {
        {"single", 601, 1, kRed}, {"single edge", 609, 1, kRoomColour},
        {"tiled red", 4, 301, kRed}, {"tiled green", 8, 301, kGreen}, {"tiled below", 8, 309, kRoomColour},
        // The instance at (200, 96) and the foreground row at y 100.
        {"instance", 201, 97, kRed}, {"foreground over instance", 205, 101, kGreen},
        // Tile at depth 10, the instance at (308, 208), a tile at depth -10.
        {"back tile", 302, 202, kWhite}, {"instance over tile", 309, 209, kRed},
        {"front tile", 313, 213, kGreen}, {"instance beside", 310, 213, kBlue},
    };
    const int control =
        ObjectWith(b, "obj_control", -1, -100, {{kDrawGui, ReadPixels(table) + Do(Call("game_end", {}))}});
    PackageBuilder::RoomDef def{"rm"};
    PackageBuilder::RoomBackgroundDef single;
    single.index = art.bgQuads;
    single.x = 600;
    single.tileH = single.tileV = false;
    PackageBuilder::RoomBackgroundDef row;
    row.index = art.bgQuads;
    row.x = 3, row.y = 300;
    row.tileV = false;
    PackageBuilder::RoomBackgroundDef front = row;
    front.foreground = true;
    front.x = 0, front.y = 100;
    PackageBuilder::RoomBackgroundDef missing;
    missing.index = 99;
    def.backgrounds = {single, row, front, missing};
    PackageBuilder::RoomTileDef back;
    back.background = art.bgQuads;
    back.x = 300, back.y = 200;
    back.left = back.top = 4;
    back.width = back.height = 4;
    back.xscale = back.yscale = 4;
    back.depth = 10;
    PackageBuilder::RoomTileDef frontTile;
    frontTile.background = art.bgQuads;
    frontTile.x = 312, frontTile.y = 212;
    frontTile.left = 4;
    frontTile.width = frontTile.height = 4;
    frontTile.depth = -10;
    frontTile.id = 1;
    PackageBuilder::RoomTileDef nowhere = frontTile;
    nowhere.background = 99;
    nowhere.id = 2;
    def.tiles = {back, frontTile, nowhere};
    const int room = b.AddRoom(def);
    b.AddRoomInstance(room, control, 0, 0);
    b.AddRoomInstance(room, sprite, 200, 96);
    b.AddRoomInstance(room, sprite, 308, 208);
    const RunResult r = Play(b);
    ExpectPixels(r.out, table);
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
