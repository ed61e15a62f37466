// Writes the runner side of the text benchmark (bench/font/compare_text.py): a
// game whose draw event draws COUNT strings of LENGTH characters with a
// package font of 8 x 8 glyphs (each glyph a 10 x 10 quad with its border)
// in a 1024 x 768 window, then prints the mean milliseconds per frame of
// FRAMES frames (after one to warm up) and ends.
// Usage: bench_text_game OUTPUT COUNT LENGTH FRAMES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"

namespace {

std::string Int(long long n) { return "push.i " + std::to_string(n) + "\nconv.i.v\n"; }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT COUNT LENGTH FRAMES\n", argv[0]);
        return 2;
    }
    const int count = atoi(argv[2]), length = atoi(argv[3]), frames = atoi(argv[4]);
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");
    // A 128 x 128 page of 16 x 16 cells, 8 x 8 glyphs for codes 32..127.
    std::vector<uint8_t> rgba(128 * 128 * 4);
    for (int i = 0; i < 128 * 128; ++i) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = uint8_t((i * 37) % 7 < 3 ? 255 : 0);
    }
    toolkit::PackageBuilder::TexturePageDef e;
    e.page = static_cast<int16_t>(b.AddTexture(toolkit::EncodePng(128, 128, rgba)));
    e.sourceWidth = e.targetWidth = e.untrimmedWidth = 128;
    e.sourceHeight = e.targetHeight = e.untrimmedHeight = 128;
    toolkit::PackageBuilder::FontDef font;
    font.name = "fnt_bench";
    font.faceName = "Bench";
    font.page = b.AddTexturePage(e);
    for (int c = 32; c < 128; ++c) {
        const int cell = c - 32;
        font.glyphs.push_back({static_cast<uint16_t>(c), static_cast<int16_t>((cell % 8) * 16 + 4),
                               static_cast<int16_t>((cell / 8) * 16 + 4), 8, 8, 8, 0, {}});
    }
    b.AddFont(font);
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>('A' + (i * 7) % 58);

    b.AddCode("rm_code", Int(0) + "pop.v.v global.$f$\n" + Int(0) + "pop.v.v global.$t0$\n" + Int(0) +
                             "call.i draw_set_font 1\npopz.v\n");
    // Frame 1 starts the clock; frame FRAMES + 1 reads it and ends the game.
    std::string draw = benchgame::FrameClockStart();
    draw += Int(0) + "pop.v.v local.$i$\n";
    draw += "line:\n";
    draw += "push.s \"" + text + "\"\nconv.s.v\n";
    draw += "push.l.v local.$i$\n" + Int(53) + "mul.v.v\n" + Int(768 - 10) + "mod.v.v\n";
    draw += "push.l.v local.$i$\n" + Int(37) + "mul.v.v\n" + Int(1024 - 8 * length) + "mod.v.v\n";
    draw += "call.i draw_text 3\npopz.v\n";
    draw += "push.l.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n";
    draw += "push.l.v local.$i$\npush.i " + std::to_string(count) + "\nset.i.v lt\nbt line\n";
    draw += benchgame::FrameClockStop(frames);
    b.AddCode("text_draw", draw, 1);
    const int obj = b.AddObject("obj_text");
    b.AddEvent(obj, EventType::Draw, 0, "text_draw");
    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = 1024;
    room.height = 768;
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);
    return benchgame::WritePackage(b, argv[1]);
}
