// libFuzzer target: any bytes as a game package through both load passes,
// with every chunk reader the runner registers, then each code unit decoded
// and verified as before its first run. A clean result or a clear error is
// the only outcome; anything else is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/VM_Verify.h"
#include "fuzz/FuzzSupport.h"
#include "Path/Path_Main.h"
#include "Runner/Runner_Load.h"
#include "toolkit/PackageBuilder.h"
#include "toolkit/SequenceWriter.h"
#include "toolkit/VectorPayload.h"

namespace {

// Chunks written as given place package offsets as 0xEEnnnnnn: the offset of
// the chunk's data + n.
void PlaceChunkOffsets(std::vector<uint8_t>& p)
{
    for (size_t at = 8; at + 8 <= p.size();) {
        uint32_t length;
        memcpy(&length, &p[at + 4], 4);
        const size_t data = at + 8;
        for (size_t w = data; w + 4 <= data + length && w + 4 <= p.size(); w += 4) {
            uint32_t v;
            memcpy(&v, &p[w], 4);
            if ((v >> 24) != 0xEE) continue;
            v = uint32_t(data) + (v & 0xFFFFFFu);
            memcpy(&p[w], &v, 4);
        }
        at = data + length;
    }
}

// Paths of every shape the PATH reader builds: straight and smooth, open and
// closed, the precisions at both ends, no points, one point, an empty slot.
void WritePathSeeds()
{
    toolkit::PackageBuilder b;
    b.header.projectName = "FuzzPaths";
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    using Path = toolkit::PackageBuilder::PathDef;
    const std::vector<Path::Point> points = {{0, 0, 100}, {64, 8, 50}, {96, 96, 200}, {8, 120, 100}};
    const int32_t kinds[] = {0, 1};
    for (int32_t kind : kinds) {
        for (const bool closed : {false, true}) {
            for (const int32_t precision : {0, 8}) {
                Path p;
                p.name = "pth_" + std::to_string(kind) + std::to_string(closed) + std::to_string(precision);
                p.kind = kind;
                p.closed = closed;
                p.precision = precision;
                p.points = points;
                b.AddPath(p);
            }
        }
    }
    Path none;
    none.name = "pth_none";
    b.AddPath(none);
    b.AddEmptyPathSlot();
    Path one;
    one.name = "pth_one";
    one.kind = 1;
    one.points = {{5, 5, 100}};
    b.AddPath(one);
    const std::vector<uint8_t> p = b.Build();
    Runner_SetPackageImage(p.data(), p.size());
    if (!Runner_LoadPackage()) {
        fprintf(stderr, "fuzz: the path seed does not load\n");
        abort();
    }
    fuzz::ForgetPackage();
    fuzz::WriteSeed("paths.unx", p);
}

// Packages with art and rooms of every kind: the newer format with layered
// rooms, and the older one (integer font sizes, backgrounds without tile
// sets). Each must load, or the seed would stop short of those readers.
void WriteArtSeeds()
{
    for (const bool newer : {true, false}) {
        toolkit::PackageBuilder b;
        b.header.projectName = newer ? "FuzzArt" : "FuzzArtOld";
        b.header.majorVersion = newer ? 2 : 1;
        b.header.bytecodeVersion = newer ? 17 : 16;
        b.AddCode("main", "exit.i\n");
        b.AddGlobalInit("main");
        fuzz::AddArt(b);
        if (newer) {
            fuzz::AddLayeredRoom(b, "rm_layers", "", {}, false);
            fuzz::AddLayeredRoom(b, "rm_sequences", "", {}, true);
        }
        const std::vector<uint8_t> p = fuzz::BuildWithLayers(b);
        Runner_SetPackageImage(p.data(), p.size());
        if (!Runner_LoadPackage()) {
            fprintf(stderr, "fuzz: the art seed %s does not load\n", b.header.projectName.c_str());
            abort();
        }
        fuzz::ForgetPackage();
        fuzz::WriteSeed(std::string("art-") + (newer ? "new" : "old") + ".unx", p);
    }
}

// Vector sprites through every branch of their reader: the old header and
// a format 8 record with its entry list; solid, linear, radial and bitmap
// fills; bitmaps as PNG, palette and raw pixels; fringes, lines, clip
// masks, absent objects and run-length collision masks.
void WriteVectorSpriteSeed()
{
    toolkit::PackageBuilder b;
    b.header.projectName = "FuzzVector";
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    toolkit::PackageBuilder::TexturePageDef e;
    e.sourceWidth = e.sourceHeight = e.targetWidth = e.targetHeight = e.untrimmedWidth = e.untrimmedHeight = 2;
    const int entry = b.AddTexturePage(e);

    auto shapes = [](uint32_t version, bool bitmaps) {
        toolkit::VectorData d;
        d.version = version;
        d.versionWord = version != 4;
        toolkit::VectorItem png, palette, raw;
        png.type = palette.type = raw.type = 2;
        png.id = 10, palette.id = 11, raw.id = 12;
        png.bitmapKind = 3, palette.bitmapKind = 5, raw.bitmapKind = 6;
        png.width = palette.width = raw.width = 2;
        png.height = palette.height = raw.height = 2;
        png.image = toolkit::EncodePng(2, 2, std::vector<uint8_t>(16, 0x80));
        palette.image = {0, 1, 0, 0, 1, 0, 0, 0};
        palette.third = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF};
        raw.image = std::vector<uint8_t>(16, 0x40);
        if (bitmaps) d.items = {png, palette, raw};
        else d.items = {raw};  // a texture-page entry in format 8
        toolkit::VectorFill solid, linear, radial, bitmap;
        linear.type = radial.type = 2;
        radial.gradientKind = 1;
        linear.stops = {{0, 0xFF0000FFu}, {128, 0x80FFFFFFu}, {255, 0xFFFF0000u}};
        radial.stops = {{40, 0xFF00FF00u}};
        linear.matrix.a = radial.matrix.d = 200;
        bitmap.type = 3;
        bitmap.bitmapId = bitmaps ? 11 : 12;
        bitmap.bitmapKind = 1;
        toolkit::VectorFill unknown;
        unknown.type = 9;
        toolkit::VectorItem shape;
        shape.id = 1;
        shape.bounds[1] = shape.bounds[3] = 160;
        toolkit::VectorSubshape sub;
        sub.fills = {solid, linear, radial, bitmap, unknown};
        sub.lineColours = {0xFF00FFFFu};
        for (int32_t f = 0; f < 5; ++f) sub.parts.push_back(toolkit::VectorRectangle(0, 0, 160, 160, f, true));
        toolkit::VectorPart line;
        line.line = 0;
        line.linePoints = {0, 0, 160, 0, 160, 20, 0, 20};
        line.lineTriangles = {0, 1, 2, 0, 2, 3};
        line.lineFringe = {0, 1, 2, 3};
        line.lineOffsets = {0, -1, 0, -1, 0, 1, 0, 1};
        sub.parts.push_back(line);
        shape.subshapes = {sub, sub};
        d.items.push_back(shape);
        const int32_t shapeIndex = static_cast<int32_t>(d.items.size()) - 1;
        d.bounds[1] = d.bounds[3] = 160;
        toolkit::VectorFrame frame;
        frame.bounds[1] = frame.bounds[3] = 160;
        toolkit::VectorObject mask, inside, absent, after;
        mask.item = inside.item = absent.item = after.item = shapeIndex;
        mask.depth = 1, mask.clipDepth = 3;
        inside.depth = 2;
        inside.multiply[0] = -256, inside.add[1] = 40;
        absent.present = false;
        after.depth = 4;
        frame.objects = {mask, inside, absent, after};
        d.frames = {frame, frame};
        d.maskWidth = d.maskHeight = 8;
        const std::vector<uint8_t> solidMask(64, 1);
        d.masks = {toolkit::VectorMaskRuns(solidMask), {0x85, 0x03, 0xFF}};
        return d;
    };
    for (const uint32_t version : {4u, 6u, 7u, 8u}) {
        toolkit::PackageBuilder::SpriteDef s;
        s.name = "spr_vector" + std::to_string(version);
        s.extended = true;
        s.kind = 1;
        s.collisionKind = version == 8 ? 1 : 0;
        s.vectorRecordVersion = version;
        if (version >= 8) s.frames = {entry, -1};
        s.vectorData = toolkit::VectorDataWords(shapes(version, version < 8));
        b.AddSprite(s);
    }
    const std::vector<uint8_t> p = b.Build();
    Runner_SetPackageImage(p.data(), p.size());
    if (!Runner_LoadPackage()) {
        fprintf(stderr, "fuzz: the vector sprite seed does not load\n");
        abort();
    }
    fuzz::ForgetPackage();
    fuzz::WriteSeed("vector-sprites.unx", p);
}

// Shaders with attribute names, both extension block versions with blobs,
// an empty slot and one without text: the SHDR reader's every path.
void WriteShaderSeed()
{
    toolkit::PackageBuilder b;
    b.header.projectName = "FuzzShaders";
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    toolkit::PackageBuilder::ShaderDef s;
    s.name = "sh_one";
    s.vertex = "attribute vec3 in_Position;\nuniform mat4 qv_Matrices[5];\nvoid main() {}\n";
    s.fragment = "uniform sampler2D qv_BaseTexture;\nuniform vec4 u_Tint;\nvoid main() {}\n";
    s.esVertex = s.vertex;
    s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    b.AddShader(s);
    b.AddEmptyShaderSlot();
    s.name = "sh_two";
    s.extensionVersion = 1;
    s.blobs = {{1, 2, 3, 4}, {5}};
    b.AddShader(s);
    s.name = "sh_three";
    s.extensionVersion = 2;
    s.blobs = {{1}, {}, {2, 2}, {}, {7}, {8}};
    b.AddShader(s);
    b.AddShader({"sh_empty", 2, "", "", "", "", {}, 0, {}});
    const std::vector<uint8_t> p = b.Build();
    Runner_SetPackageImage(p.data(), p.size());
    if (!Runner_LoadPackage()) {
        fprintf(stderr, "fuzz: the shader seed does not load\n");
        abort();
    }
    fuzz::ForgetPackage();
    fuzz::WriteSeed("shaders.unx", p);
}

// A package whose SEQN holds a track of every kind (keys, tags, own and
// embedded curves, sub-tracks, event keyframes) and whose ACRV holds curves
// of the three channel types; a sprite carries the same sequence, and a
// room's sequence list names it.
void WriteSequenceSeed()
{
    using namespace toolkit;
    PackageBuilder b;
    b.header.projectName = "FuzzSequences";
    b.header.majorVersion = 2;
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    b.AddScript("scr_main", "main");
    // The last channel asks for the most iterations a package may.
    const CurveDef curve{"curve", {CurveChannelDef{"a", 1, 4, {{0, 0}, {0.5f, 1}, {1, 0}}},
                                   CurveChannelDef{"b", 2, 2, {{0, 0, 0, 0, 0.2f, 0.5f}, {1, 1, -0.2f, 0, 0, 0}}},
                                   CurveChannelDef{"c", 2, 1024, {{0, 0}, {1, 1}}}}};
    auto key = [](int32_t channel, int32_t value) {
        KeyDef k;
        k.channel = channel;
        k.value = value;
        k.text = "text";
        k.events = {"message"};
        return k;
    };
    auto keyframes = [&](bool curves) {
        KeyDef k = key(0, 1);
        if (curves) k.embeddedCurve = curve;
        KeyDef indexed = key(1, 2);
        indexed.curveIndex = 0;
        return std::vector<KeyframeDef>{{0, 10, false, false, {k, indexed}}, {10, 5, true, false, {key(0, 3)}}};
    };
    SequenceDef s;
    s.name = "seq";
    s.messageKeyframes = keyframes(false);
    s.momentKeyframes = {{5, 0, false, false, {key(0, 0)}}};
    s.momentKeyframes[0].keys[0].text = "scr_main";
    s.eventFunctions = {{3, "scr_main"}};
    for (const char* kind : {"RealTrack", "GraphicTrack", "InstanceTrack", "ColourTrack", "SpriteFramesTrack",
                             "SequenceTrack", "AudioTrack", "GroupTrack", "ClipMaskTrack", "StringTrack",
                             "BoolTrack"}) {
        TrackDef t{kind, kind};
        t.tagWords = {1, 2};
        t.keyframes = keyframes(std::string(kind) == "RealTrack" || std::string(kind) == "ColourTrack");
        t.ownCurves = {curve};
        TrackDef sub{"RealTrack", "position", 14};
        sub.keyframes = keyframes(true);
        t.subTracks = {sub, TrackDef{"ClipMask_Mask", "mask"}};
        s.tracks.push_back(t);
    }
    TrackDef linked{"GraphicTrack", "linked"};
    linked.tagWords = {0, 0};
    s.tracks.push_back(linked);
    AddSequences(b, {s});
    AddCurves(b, {curve});
    // The same record as a sprite's own sequence, and a room's sequence list.
    PackageBuilder::SpriteDef sprite;
    sprite.name = "spr_seq";
    sprite.extended = true;
    sprite.recordVersion = 3;
    sprite.sequence = std::make_shared<SequenceDef>(s);
    b.AddSprite(sprite);
    PackageBuilder::RoomDef room("rm");
    room.flags = 0x30000;
    room.sequences = {0, 3, -1};
    b.AddRoom(room);
    const std::vector<uint8_t> p = b.Build();
    Runner_SetPackageImage(p.data(), p.size());
    if (!Runner_LoadPackage()) {
        fprintf(stderr, "fuzz: the sequence seed does not load\n");
        abort();
    }
    fuzz::ForgetPackage();
    fuzz::WriteSeed("sequences.unx", p);
}

// Sounds of every kind with an empty slot, two audio groups and the embedded
// list with an unused entry: the SOND, AGRP and AUDO readers' every path.
void WriteSoundSeed()
{
    toolkit::PackageBuilder b;
    b.header.projectName = "FuzzSounds";
    b.AddCode("main", "exit.i\n");
    b.AddGlobalInit("main");
    std::vector<uint8_t> optn(144, 0);
    optn[8] = 1;  // audio on, so that AGRP is read
    b.AddRawChunk("OPTN", optn);
    b.AddAudioGroup("audiogroup_default");
    b.AddAudioGroup("music");
    b.AddAudio(toolkit::EncodeWav(std::vector<int16_t>(64, 100), 1, 22050));
    b.AddAudio(toolkit::EncodeWav(std::vector<int16_t>(64, -100), 2, 44100));
    b.AddAudio({'O', 'g', 'g', 'S', 0, 0, 0, 0});
    b.AddSound({"snd_plain", "plain.wav", 101, 1.0f, 0, 0});
    b.AddEmptySoundSlot();
    b.AddSound({"snd_stereo", "stereo.wav", 0, 0.5f, 0, 1});
    b.AddSound({"snd_stream", "stream.ogg", 100, 1.0f, 0, 0});
    b.AddSound({"snd_ogg", "", 102, 1.0f, 0, 2});
    b.AddSound({"snd_decoded", "", 103, 1.0f, 0, 2});
    b.AddSound({"snd_music", "music.wav", 101, 1.0f, 1, 0});
    b.AddSound({"snd_nodata", "", 101, 1.0f, 0, 9});
    const std::vector<uint8_t> p = b.Build();
    Runner_SetPackageImage(p.data(), p.size());
    if (!Runner_LoadPackage()) {
        fprintf(stderr, "fuzz: the sound seed does not load\n");
        abort();
    }
    fuzz::ForgetPackage();
    fuzz::WriteSeed("sounds.unx", p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    // Both byte-code generations with every chunk kind.
    for (const char* prefix : {"pkg-", "run-"}) {
        int n = 0;
        for (fuzz::SeedPackage& p : fuzz::SeedPackages(prefix)) {
            PlaceChunkOffsets(p.bytes);
            fuzz::WriteSeed(prefix + std::to_string(n++) + ".unx", p.bytes);
        }
    }
    WritePathSeeds();
    WriteArtSeeds();
    WriteShaderSeed();
    WriteVectorSpriteSeed();
    WriteSequenceSeed();
    WriteSoundSeed();
    return 0;
}

// Odd-sized inputs are read from a file, as the runner reads a package: the
// byte code then arrives while the loader links it.
static bool ReadFromFile(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("package", MFD_CLOEXEC);
    if (fd < 0) return false;
    bool read = write(fd, data, size) == static_cast<ssize_t>(size);
    if (read) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        read = Runner_ReadPackageFile(path.c_str());
    }
    close(fd);
    return read;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size % 2 == 0 || !ReadFromFile(data, size)) Runner_SetPackageImage(data, size);
    bool loaded = false;
    try {
        loaded = Runner_LoadPackage();
    } catch (const BRQVLException&) {
        // An unknown function name is reported through the run-time error path.
    } catch (const fuzz::ProcessEnd&) {
    }
    if (loaded) {
        // A refused unit raises its load error: suppressed, it only returns false.
        g_ErrorsSuppressed = true;
        for (uint32_t i = 0; i < g_Package.codeCount; ++i) {
            CCode unit(i, 0);
            if (!unit.code || !unit.code->bytes) continue;
            if (VM_CheckUnit(&unit)) unit.code->Prepare();
        }
        g_ErrorsSuppressed = false;
        g_ErrorFlag = false;
        // Paths are built when first used.
        for (int32_t i = 0; i < PathCount(); ++i) {
            if (const CPath* path = PathData(i)) path->GetPosition(0.5);
        }
    }
    fuzz::ForgetPackage();
    return 0;
}
