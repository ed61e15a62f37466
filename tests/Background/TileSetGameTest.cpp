// A game on the real runner with a tile set and a tile-map layer: the tile
// map takes its tile size and tile count from the tile set, and the tile-set
// built-ins and the asset lookups by name see the background table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/GameText.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using namespace runtest;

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

class TileSetGame : public runtest::DisplayTest {};

TEST_F(TileSetGame, TileMapsAndTileSetBuiltinsSeeTheBackgroundTable)
{
    toolkit::PackageBuilder b;
    b.header.majorVersion = 2;
    // The tile set's image is the top half of a 48 x 40 page (its UVs come in
    // single precision, so the right edge prints as 1.00).
    const int page = b.AddTexture(toolkit::EncodePng(48, 40, std::vector<uint8_t>(48 * 40 * 4, 255)));
    toolkit::PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = 48;
    e.sourceHeight = e.targetHeight = e.untrimmedHeight = 20;
    e.page = static_cast<int16_t>(page);
    toolkit::PackageBuilder::BackgroundDef t;
    t.name = "bg_tiles";
    t.entry = b.AddTexturePage(e);
    t.tileVersion = 2;
    t.tileWidth = 8, t.tileHeight = 6, t.borderX = t.borderY = 1, t.tileColumns = 3;
    t.framesPerTile = 1, t.tileCount = 3;
    t.frameTime = 100000;
    t.tileTable = {0, 1, 2};
    b.AddBackground(t);
    b.AddEmptyBackgroundSlot();
    toolkit::PackageBuilder::BackgroundDef sky;
    sky.name = "bg_sky";
    b.AddBackground(sky);

    // The layer's only element, the tile map, has id 0.
    const std::string map = Int(0);
    const std::string code =
        Print(Call("tilemap_get_tileset", {map})) +
        Print(Call("tilemap_get_tile_width", {map})) + Print(Call("tilemap_get_tile_height", {map})) +
        Print(Call("tilemap_get_at_pixel", {map, Int(9), Int(1)})) +
        Do(Call("tilemap_set", {map, Int(3), Int(0), Int(0)})) + Say("set past the tile count") +
        Do(Call("tilemap_set", {map, Int(2), Int(0), Int(0)})) + Print(Call("tilemap_get", {map, Int(0), Int(0)})) +
        Print(Call("tileset_get_name", {Int(0)})) + Print(Call("tileset_get_name", {Int(1)})) +
        Print(Call("tileset_get_name", {Int(-1)})) + Print(Call("tileset_get_uvs", {Int(2)})) +
        Print(Call("tileset_get_uvs", {Int(0)})) +
        Print(Call("tileset_get_texture", {Int(2)})) + Print(Call("asset_get_index", {Str("bg_sky")})) +
        Print(Call("asset_get_type", {Str("bg_tiles")})) + Say("done") + Do(Call("game_end", {}));
    b.AddCode("rm_code", code);
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    // A 2 x 1 tile map of tile set 0 holding tiles 1 and 2.
    room.layerRecords = {Words({0, 20, 4, 50, 0, 0, 0, 0, 1, 0, 2, 1, 1, 2})};
    b.AddRoom(room);
    Install install;
    const RunResult r = PlayHeadless(install, b);
    ExpectInOrder(r.out, {"0", "8", "6", "2", "tilemap_set() - tile index outside tile set size",
                          "set past the tile count", "2",
                          "bg_tiles", "<undefined>", "<undefined>", "[ 0,0,1,1,0,0,1,1 ]", "[ 0,0,1.00,0.50,0,0,1,1 ]", "-1", "2", "4",
                          "done"});
}

} // namespace
