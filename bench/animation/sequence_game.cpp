// Writes the runner side of the sequence benchmark (bench/animation/compare_sequences.py):
// INSTANCES sequence elements on one layer, each playing the same looping
// sequence whose graphic track holds 20 parameter tracks (10 real, 10 colour,
// three interpolated keyframes each), so every step evaluates
// INSTANCES x 20 tracks. A controller's step event prints the mean
// milliseconds per step of STEPS steps (after one to warm up) and ends the
// game; with INSTANCES 0 it measures the step's fixed cost.
// Usage: bench_sequence_game OUTPUT INSTANCES STEPS
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Object/Object_EventType.h"
#include "common/FrameClock.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/SequenceWriter.h"

namespace {

constexpr uint32_t kOwn = 0xED000000u;  // an offset inside the layer record, placed after the build

void Put(std::vector<uint8_t>& out, uint32_t w)
{
    const size_t at = out.size();
    out.resize(at + 4);
    memcpy(&out[at], &w, 4);
}
uint32_t F(float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return v;
}

// The keyframes the Lua peer interpolates too (bench/animation/sequences.lua).
toolkit::TrackDef ParameterTrack(int k)
{
    const bool colour = k % 2 == 1;
    // Real tracks drive position, scale and rotation; colour tracks blend.
    const int subTypes[] = {14, 15, 8};
    toolkit::TrackDef t(colour ? "ColourTrack" : "RealTrack", "p" + std::to_string(k),
                        colour ? (k % 4 == 1 ? 10 : 9) : subTypes[(k / 2) % 3]);
    t.interpolation = 1;
    const float frames[] = {0, 20, 45};
    for (int i = 0; i < 3; ++i) {
        toolkit::KeyframeDef kf;
        kf.frame = frames[i];
        kf.length = 1;
        for (int channel = 0; channel < (colour ? 1 : 2); ++channel) {
            toolkit::KeyDef key;
            key.channel = channel;
            key.real = static_cast<float>(k + i * 10 + channel);
            key.colour = 0xFF000000u | static_cast<uint32_t>(i * 0x404040 + k);
            kf.keys.push_back(key);
        }
        t.keyframes.push_back(kf);
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT INSTANCES STEPS\n", argv[0]);
        return 2;
    }
    const int instances = atoi(argv[2]), steps = atoi(argv[3]);
    toolkit::PackageBuilder b;
    b.header.majorVersion = 2;
    b.header.bytecodeVersion = 17;
    b.header.gameSpeed = 0;  // no frame limit
    b.DeclareBuiltin("current_time");

    toolkit::SequenceDef s;
    s.name = "seq_bench";
    s.loopmode = 1;
    s.length = 60;
    s.playbackSpeedType = 1;  // frames per step: the same work at any frame rate
    s.playbackSpeed = 1;
    toolkit::TrackDef graphic("GraphicTrack", "graphic");
    for (int k = 0; k < 20; ++k) graphic.subTracks.push_back(ParameterTrack(k));
    s.tracks = {graphic};
    toolkit::AddSequences(b, {s});

    b.AddCode("rm_code", "push.i 0\nconv.i.v\npop.v.v global.$f$\npush.i 0\nconv.i.v\npop.v.v global.$t0$\n");
    b.AddCode("clock_step", benchgame::FrameClockStart() + benchgame::FrameClockStop(steps));
    const int obj = b.AddObject("obj_clock");
    b.AddEvent(obj, EventType::Step, kStepEnd, "clock_step");

    toolkit::PackageBuilder::RoomDef room{"rm", "rm_code"};
    room.flags = 0x20000;
    std::vector<uint8_t> layer;
    for (uint32_t w : {0u, 90001u, 3u, 0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u, kOwn | 48u}) Put(layer, w);
    Put(layer, static_cast<uint32_t>(instances));
    const uint32_t first = 52 + 4 * static_cast<uint32_t>(instances);
    for (int i = 0; i < instances; ++i) Put(layer, kOwn | (first + 44u * static_cast<uint32_t>(i)));
    for (int i = 0; i < instances; ++i) {
        // name, sequence, x, y, scales, colour, speed, its kind, head, angle
        for (uint32_t w : {0u, 0u, static_cast<uint32_t>(i % 40 * 16), static_cast<uint32_t>(i / 40 * 16), F(1), F(1),
                           0xFFFFFFFFu, F(1), 0u, F(static_cast<float>(i % 60)), F(0)}) {
            Put(layer, w);
        }
    }
    std::vector<uint8_t> instanceLayer;
    for (uint32_t w : {0u, 90002u, 2u, 10u, 0u, 0u, 0u, 0u, 1u, 0u}) Put(instanceLayer, w);
    room.layerRecords = {layer, instanceLayer};
    b.AddRoomInstance(b.AddRoom(room), obj, 0, 0);

    std::vector<uint8_t> package = b.Build();
    if (package.empty()) {
        fprintf(stderr, "%s\n", b.error().c_str());
        return 1;
    }
    const auto at = std::search(package.begin(), package.end(), layer.begin(), layer.begin() + 12);
    if (at == package.end()) return 1;
    const uint32_t start = static_cast<uint32_t>(at - package.begin());
    for (uint32_t w = start; w + 4 <= start + layer.size(); w += 4) {
        uint32_t v;
        memcpy(&v, &package[w], 4);
        if ((v & 0xFF000000u) != kOwn) continue;
        v = start + (v & 0xFFFFFFu);
        memcpy(&package[w], &v, 4);
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f) return 1;
    const bool ok = fwrite(package.data(), 1, package.size(), f) == package.size();
    return fclose(f) == 0 && ok ? 0 : 1;
}
