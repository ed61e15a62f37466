// Writes the runner side of the vector sprite benchmark
// (bench/sprite/compare_vectors.py): COUNT instances showing a 64 x 64 sprite,
// drawn by the room's default drawing, in a 1024 x 768 window. KIND
// "vector": a vector sprite as an authoring tool exports a round badge --
// a disc of 32 triangles filled with a radial gradient, a solid inner disc
// and a stroked rim of 64 triangles, each part with its fringe edges.
// KIND "bitmap": a plain bitmap sprite of the same size. A controller prints
// the mean milliseconds per frame of FRAMES frames and ends.
// Usage: bench_vector_game OUTPUT vector|bitmap COUNT FRAMES
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FrameClock.h"
#include "Object/Object_EventType.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/VectorPayload.h"

namespace {

constexpr int kSide = 64;
constexpr float kUnits = 20;  // vector units a pixel

// A disc of segments triangles about (c, c), with its outline as fringe.
toolkit::VectorPart Disc(float c, float r, int segments, int32_t fill)
{
    toolkit::VectorPart p;
    p.fill = fill;
    p.points = {c, c};
    for (int i = 0; i < segments; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
        p.points.push_back(c + r * std::cos(a));
        p.points.push_back(c + r * std::sin(a));
    }
    p.fillOffsets = {0, 0};
    for (int i = 0; i < segments; ++i) {
        const uint32_t a = 1 + static_cast<uint32_t>(i), b = 1 + static_cast<uint32_t>((i + 1) % segments);
        p.triangles.insert(p.triangles.end(), {0, a, b});
        p.edges.insert(p.edges.end(), {a, b});
        p.fillFringe.insert(p.fillFringe.end(), {a, b});
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
        p.fillOffsets.push_back(std::cos(angle));
        p.fillOffsets.push_back(std::sin(angle));
    }
    return p;
}

// A ring between r - w and r as segments quads of two triangles.
toolkit::VectorPart Rim(float c, float r, float w, int segments, int32_t line)
{
    toolkit::VectorPart p;
    p.line = line;
    for (int i = 0; i < segments; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(segments);
        for (float radius : {r, r - w}) {
            p.linePoints.push_back(c + radius * std::cos(a));
            p.linePoints.push_back(c + radius * std::sin(a));
            p.lineOffsets.push_back(std::cos(a) * (radius == r ? 1.0f : -1.0f));
            p.lineOffsets.push_back(std::sin(a) * (radius == r ? 1.0f : -1.0f));
        }
    }
    for (int i = 0; i < segments; ++i) {
        const uint32_t o0 = static_cast<uint32_t>(2 * i), i0 = o0 + 1;
        const uint32_t o1 = static_cast<uint32_t>(2 * ((i + 1) % segments)), i1 = o1 + 1;
        p.lineTriangles.insert(p.lineTriangles.end(), {o0, o1, i1, o0, i1, i0});
        p.lineFringe.insert(p.lineFringe.end(), {o0, o1, i0, i1});
    }
    return p;
}

toolkit::VectorData Badge()
{
    const float side = kSide * kUnits, c = side / 2;
    toolkit::VectorData d;
    toolkit::VectorItem badge;
    badge.id = 1;
    badge.bounds[1] = badge.bounds[3] = side;
    toolkit::VectorSubshape s;
    toolkit::VectorFill radial, solid;
    radial.type = 2;
    radial.gradientKind = 1;
    radial.stops = {{0, 0xFFFFFFFFu}, {160, 0xFF40A0FFu}, {255, 0xFF2040C0u}};
    radial.matrix.a = radial.matrix.d = 32768.0f / side;
    radial.matrix.tx = radial.matrix.ty = -16384;
    solid.colour = 0xFF30D0F0u;
    s.fills = {radial, solid};
    s.lineColours = {0xFF202020u};
    s.parts = {Disc(c, c - 2 * kUnits, 32, 0), Disc(c, c / 3, 32, 1), Rim(c, c, 3 * kUnits, 64, 0)};
    badge.subshapes = {s};
    d.items = {badge};
    d.bounds[1] = d.bounds[3] = side;
    toolkit::VectorFrame f;
    f.bounds[1] = f.bounds[3] = side;
    f.objects = {toolkit::VectorObject{}};
    d.frames = {f};
    return d;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s OUTPUT vector|bitmap COUNT FRAMES\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[2];
    const int count = atoi(argv[3]), frames = atoi(argv[4]);
    if ((kind != "vector" && kind != "bitmap") || count < 1 || frames < 1) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    toolkit::PackageBuilder b;
    b.header.windowWidth = 1024;
    b.header.windowHeight = 768;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");

    toolkit::PackageBuilder::SpriteDef sprite;
    sprite.name = "spr_badge";
    sprite.width = sprite.height = kSide;
    sprite.bboxRight = sprite.bboxBottom = kSide - 1;
    sprite.xOrigin = sprite.yOrigin = kSide / 2;
    if (kind == "vector") {
        sprite.extended = true;
        sprite.kind = 1;
        sprite.vectorRecordVersion = 7;
        sprite.vectorData = toolkit::VectorDataWords(Badge());
    } else {
        std::vector<uint8_t> rgba(kSide * kSide * 4);
        for (int i = 0; i < kSide * kSide; ++i) {
            rgba[i * 4] = uint8_t(i * 7), rgba[i * 4 + 1] = uint8_t(i * 13), rgba[i * 4 + 2] = uint8_t(i * 29);
            rgba[i * 4 + 3] = 255;
        }
        toolkit::PackageBuilder::TexturePageDef e;
        e.page = static_cast<int16_t>(b.AddTexture(toolkit::EncodePng(kSide, kSide, rgba)));
        e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = kSide;
        e.untrimmedWidth = e.untrimmedHeight = kSide;
        sprite.frames = {b.AddTexturePage(e)};
    }
    const int spr = b.AddSprite(sprite);

    b.AddCode("rm_code", "push.i 0\nconv.i.v\npop.v.v global.$f$\npush.i 0\nconv.i.v\npop.v.v global.$t0$\n");
    b.AddCode("timing_draw", benchgame::FrameClockStart() + benchgame::FrameClockStop(frames));
    toolkit::PackageBuilder::ObjectDef controller;
    controller.name = "obj_clock";
    controller.depth = 100;
    const int clock = b.AddObject(controller);
    b.AddEvent(clock, EventType::Draw, kDrawNormal, "timing_draw");
    toolkit::PackageBuilder::ObjectDef shown;
    shown.name = "obj_badge";
    shown.sprite = spr;
    const int obj = b.AddObject(shown);

    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.width = 1024;
    room.height = 768;
    room.colour = 0;
    const int rm = b.AddRoom(room);
    b.AddRoomInstance(rm, clock, 0, 0);
    uint32_t seed = 12345u;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int x = static_cast<int>((seed >> 8) % 960) + 32;
        seed = seed * 1103515245u + 12345u;
        const int y = static_cast<int>((seed >> 8) % 704) + 32;
        b.AddRoomInstance(rm, obj, x, y);
    }
    return benchgame::WritePackage(b, argv[1]);
}
