// Writes the runner side of the tile-map benchmark (bench/graphics/compare_tilemap.py):
// a 256 x 256 tile map of TILE x TILE tiles on a layer, seen through a
// 1024 x 768 view that scrolls every step, in a 1024 x 768 window. Prints the
// mean milliseconds per frame of FRAMES frames (after one to warm up) and ends.
// Usage: bench_tilemap_game OUTPUT TILE FRAMES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }

void Put(std::vector<uint8_t>& out, uint32_t w)
{
    const size_t at = out.size();
    out.resize(at + 4);
    memcpy(&out[at], &w, 4);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT TILE FRAMES\n", argv[0]);
        return 2;
    }
    const int tile = atoi(argv[2]), frames = atoi(argv[3]);
    if (tile < 1 || 64 % tile != 0) {
        fprintf(stderr, "TILE must divide 64\n");
        return 2;
    }
    constexpr int kCells = 256;
    const int side = kCells * tile;
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (int i = 0; i < 64 * 64; ++i) {
        rgba[i * 4] = uint8_t(i * 7), rgba[i * 4 + 1] = uint8_t(i * 13), rgba[i * 4 + 2] = uint8_t(i * 29);
        rgba[i * 4 + 3] = 255;
    }
    const int page = b.AddTexture(toolkit::EncodePng(64, 64, rgba));
    toolkit::PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = 64;
    e.sourceHeight = e.targetHeight = e.untrimmedHeight = 64;
    e.page = static_cast<int16_t>(page);
    const int columns = 64 / tile, tiles = columns * columns;
    toolkit::PackageBuilder::BackgroundDef ts;
    ts.name = "ts_bench";
    ts.entry = b.AddTexturePage(e);
    ts.tileVersion = 2;
    ts.tileWidth = ts.tileHeight = tile;
    ts.tileColumns = columns;
    ts.framesPerTile = 1;
    ts.tileCount = tiles;
    for (int i = 0; i < tiles; ++i) ts.tileTable.push_back(static_cast<uint32_t>(i));
    const int tileSet = b.AddBackground(ts);

    b.AddCode("rm_code", Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n");
    // Each step moves the view on, wrapping inside the room.
    std::string step = "push.g.v global.$f$\n" + Int(5) + "mul.v.v\n" + Int(side - 768) + "mod.v.v\n";
    step += "push.g.v global.$f$\n" + Int(7) + "mul.v.v\n" + Int(side - 1024) + "mod.v.v\n";
    step += Int(0) + "call.i view_get_camera 1\ncall.i camera_set_view_pos 3\npopz.v\n";
    b.AddCode("scroll_step", step);
    // Frame 1 starts the clock; frame FRAMES + 1 reads it and ends the game.
    std::string draw = benchgame::FrameClockStart();
    draw += benchgame::FrameClockStop(frames);
    b.AddCode("scroll_draw", draw);
    const int obj = b.AddObject("obj_scroll");
    b.AddEvent(obj, EventType::Step, kStepNormal, "scroll_step");
    b.AddEvent(obj, EventType::Draw, kDrawNormal, "scroll_draw");

    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = room.height = side;
    room.flags = 0x20000 | 0x1;  // layers, views enabled
    toolkit::PackageBuilder::RoomViewDef view;
    view.width = view.portWidth = 1024;
    view.height = view.portHeight = 768;
    room.views = {view};
    std::vector<uint8_t> instances;
    for (uint32_t w : {0u, 1u, 2u, 0u, 0u, 0u, 0u, 0u, 1u, 0u}) Put(instances, w);
    // name, id, kind 4, depth, offsets, speeds, visible, tile set, size, cells.
    std::vector<uint8_t> map;
    for (uint32_t w : {0u, 2u, 4u, 100u, 0u, 0u, 0u, 0u, 1u, uint32_t(tileSet), uint32_t(kCells), uint32_t(kCells)}) {
        Put(map, w);
    }
    for (int y = 0; y < kCells; ++y) {
        for (int x = 0; x < kCells; ++x) Put(map, 1 + static_cast<uint32_t>(x * 7 + y * 3) % (tiles - 1));
    }
    room.layerRecords = {instances, map};
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    return benchgame::WritePackage(b, argv[1]);
}
