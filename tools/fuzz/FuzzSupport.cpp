#include "fuzz/FuzzSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Animation/Sequence_Services.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/VM_Break.h"
#include "Extension/Extension_Main.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Recording.h"
#include "Graphics/Graphics_Services.h"
#include "IO/IO_Input.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Language/Language.h"
#include "Linux/Linux_MainLoop.h"
#include "Linux/Linux_Startup.h"
#include "Linux/Linux_Window.h"
#include "Linux/Window_Device.h"
#include "Option/Options.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Timing.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_Load.h"
#include "Sound/Audio_Main.h"
#include "Sprite/Sprite_Services.h"
#include "Sprite/Sprite_Main.h"
#include "TimeLine/TimeLine_Main.h"
#include "toolkit/PackageBuilder.h"

// The system's Ogg file reader keeps an 8-byte list of stream serial numbers
// when it refuses some damaged streams, after clearing its handle itself: a
// leak inside that library that no caller can free. Matched on the library
// only, so a leak in our own decoding still fails the run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

// The interpreter's switch to its checked loop (set by a debugger).
extern bool g_VMDebuggerAttached;

namespace fuzz {
namespace {

std::string s_home;

RecordingGraphicsDevice& Recorder()
{
    static RecordingGraphicsDevice s_device;
    return s_device;
}

// After every InitialiseRunner, which installs the runner's own hooks.
void TakeProcessEnds()
{
    g_ErrorReportHooks.exit = [](int status) { throw ProcessEnd{status}; };
}

void RemoveHome() { std::filesystem::remove_all(s_home); }

int64_t s_budget = 0;
int64_t s_left = 0;
// Instructions differ in cost (a caught error builds its report): a phase of
// the pass also ends after this long.
constexpr auto kPhaseTime = std::chrono::seconds(1);
std::chrono::steady_clock::time_point s_deadline;

// Asked before each instruction of the checked loop.
bool CountInstruction()
{
    if (--s_left < 0 || ((s_left & 255) == 0 && std::chrono::steady_clock::now() > s_deadline)) throw ProcessEnd{-1};
    return false;
}

void ArmBudget()
{
    s_left = s_budget;
    s_deadline = std::chrono::steady_clock::now() + kPhaseTime;
    g_VMDebuggerAttached = s_budget > 0;
    g_VMDebugger.linked = s_budget > 0 ? CountInstruction : nullptr;
}

} // namespace

void InstallRunner()
{
    static bool done = false;
    if (done) return;
    done = true;
    // The error lines of millions of inputs are not wanted.
    if (!getenv("RUNNER_FUZZ_VERBOSE") && !freopen("/dev/null", "w", stdout)) abort();
    char scratch[] = "/tmp/runner-fuzz-XXXXXX";
    if (!mkdtemp(scratch)) abort();
    s_home = scratch;
    atexit(RemoveHome);
    setenv("HOME", scratch, 1);
    Run_SetProjectName("Fuzz");
    Run_SetWorkingDirectory("assets/");
    FileAreas_ResetForTests();
    g_Launch.headless = true;
    g_GC.headless = true;
    g_Frame.frameLimiting = false;
    Window_SetDevice(Window_NullDevice());
    Graphics_SetDevice(&Recorder());
    InitialiseRunner();
    TakeProcessEnds();
}

void CollectAll()
{
    g_GC.threaded = false;
    GCCollect(4);
    GCFinishBatch();
    FreeAllPooledObjects();
}

void InitialisePass()
{
    InitialiseRunner();
    TakeProcessEnds();
}

void FreeGameData()
{
    try {
        ShutdownRunner();
    } catch (const ProcessEnd&) {
    }
    // Not part of the runner's shutdown: the next package's readers replace them.
    Extension_FreeAll();
    Options_ForgetConstants();
}

void ForgetPackage()
{
    TimeLineFreeAll();
    Sequence_FreeAll();
    Audio_FreeAssets();
    SpriteInit();
    Room_FreeAll();
    Extension_FreeAll();
    Language_Free();
    Options_ForgetConstants();
    // The texture pages are used in place in the package that goes now.
    Texture_FreeAll();
    Cameras_FreeAll();
    RunnerFreeGameData();
    FreeBuiltins();
}

namespace {
// A step of the pass that may end the process: true when it did.
template <typename F>
bool Ends(F step)
{
    try {
        try {
            step();
        } catch (const BRQVLException& e) {
            ReportUnhandledException(e);
        }
    } catch (const ProcessEnd&) {
        return true;
    }
    return false;
}
} // namespace

void SetInstructionBudget(int64_t instructions) { s_budget = instructions; }

bool StartPass(const std::vector<uint8_t>& package)
{
    InitialisePass();
    ArmBudget();
    // The runner ends with the first fatal error; each pass starts without one.
    g_FatalErrorShown = false;
    g_ErrorOccurred = false;
    g_ErrorFlag = false;
    Recorder().Reset();
    Runner_SetPackageImage(package.data(), package.size());
    bool started = false;
    const bool ended = Ends([&] {
        if (!LoadGameHeader(Runner_PackageImage(), Runner_PackageSize())) return;
        if (!CreateDesktopWindow(g_GameHeader.windowWidth, g_GameHeader.windowHeight, "fuzz")) return;
        Graphics_SetWindowSize(Window_Width(), Window_Height());
        if (!RunnerInitGraphics()) return;
        IO_Init();
        BeginScene();
        ParticleCreateTextures();
        started = DoTheWork() && g_RunningFlag;
    });
    if (ended || !started) {
        EndPass();
        return false;
    }
    return true;
}

bool RunFrames(int frames)
{
    ArmBudget();
    for (int i = 0; i < frames && g_RunningFlag; ++i) {
        if (Ends([] { MainLoop_Tick(); })) {
            g_RunningFlag = false;
            break;
        }
        Recorder().Reset();
    }
    return g_RunningFlag;
}

void EndPass()
{
    ArmBudget();
    // Headless, the collector is off, the teardown's full collection too:
    // here it runs as in a windowed runner, or every pass's objects (a whole
    // script library in script-object mode) would stay and the passes' heaps
    // add up.
    const bool headless = g_GC.headless;
    g_GC.headless = false;
    // Each step on its own: an error in the game's end still lets the areas go.
    Ends(EndGame);
    Ends(PreShutdown);
    Ends(ShutdownRunner);
    g_GC.headless = headless;
    Ends(KillGLWindow);
    Ends(ResetPassState);
    g_RunningFlag = false;
    g_NewRoomRequest = kRoomRequestNone;
    Run_SetProjectName("Fuzz");
    Run_SetWorkingDirectory("assets/");
    Recorder().Reset();
}

std::vector<SeedPackage> SeedPackages(const std::string& prefix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(RUNNER_FUZZ_SEEDS)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".txt") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<SeedPackage> packages;
    for (const std::string& n : names) {
        std::ifstream in(std::string(RUNNER_FUZZ_SEEDS) + "/" + n);
        std::stringstream text;
        text << in.rdbuf();
        SeedPackage seed{n, text.str(), {}};
        std::string error;
        if (!toolkit::BuildFromDescription(seed.text, seed.bytes, error)) {
            fprintf(stderr, "fuzz: seed %s does not build: %s\n", n.c_str(), error.c_str());
            abort();
        }
        packages.push_back(std::move(seed));
    }
    return packages;
}

void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const char* dir = getenv("RUNNER_FUZZ_SEED_OUT");
    if (!dir || !*dir) return;
    std::ofstream out(std::string(dir) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace fuzz

namespace fuzz {
namespace {

// A layer-record word 0xEDnnnnnn is the record's own package offset + n.
constexpr uint32_t kOwn = 0xED000000u;
std::vector<std::vector<uint8_t>> s_layerRecords;

uint32_t F(float f)
{
    uint32_t w;
    memcpy(&w, &f, 4);
    return w;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        out.resize(out.size() + 4);
        memcpy(&out[out.size() - 4], &w, 4);
    }
    return out;
}

} // namespace

void AddArt(toolkit::PackageBuilder& b)
{
    using B = toolkit::PackageBuilder;
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i % 4 == 3) ? ((i / 4) % 3 ? 255 : 0) : i * 7);
    const int page = b.AddTexture(toolkit::EncodePng(16, 16, rgba));
    auto entry = [&](int16_t x, int16_t y, int16_t w, int16_t h) {
        B::TexturePageDef e;
        e.sourceX = x, e.sourceY = y;
        e.sourceWidth = e.targetWidth = e.untrimmedWidth = w;
        e.sourceHeight = e.targetHeight = e.untrimmedHeight = h;
        e.page = static_cast<int16_t>(page);
        return b.AddTexturePage(e);
    };
    const int whole = entry(0, 0, 16, 16), left = entry(0, 0, 8, 8), right = entry(8, 0, 8, 8);

    B::SpriteDef s;
    s.name = "spr_fuzz";
    s.width = s.height = 8;
    s.bboxRight = s.bboxBottom = 7;
    s.collisionKind = 1;
    s.xOrigin = s.yOrigin = 4;
    s.frames = {left, right};
    for (int f = 0; f < 2; ++f) {
        std::vector<uint8_t> mask(64);
        for (int p = 0; p < 64; ++p) mask[p] = static_cast<uint8_t>((p + f) % 3 != 0);
        s.masks.push_back(mask);
    }
    b.AddSprite(s);

    B::BackgroundDef plain;
    plain.name = "bg_plain";
    plain.entry = whole;
    b.AddBackground(plain);
    B::BackgroundDef tiles;
    tiles.name = "bg_tiles";
    tiles.entry = whole;
    tiles.tileVersion = 2;
    tiles.tileWidth = tiles.tileHeight = 4;
    tiles.tileColumns = 4;
    tiles.framesPerTile = 2;
    tiles.tileCount = 4;
    tiles.frameTime = 100000;
    tiles.tileTable = {0, 1, 2, 3, 4, 5, 6, 7};
    b.AddBackground(tiles);
    b.AddEmptyBackgroundSlot();

    B::FontDef font;
    font.name = "fnt_fuzz";
    font.faceName = "Fuzz Sans";
    font.page = whole;
    font.ascenderOffset = 1;
    font.glyphs = {{32, 0, 0, 0, 0, 4, 0, {}},
                   {65, 0, 0, 4, 6, 5, 0, {}},
                   {66, 4, 0, 4, 6, 5, 1, {{65, -1}}},
                   {86, 8, 0, 4, 6, 5, 0, {{65, -2}, {66, 1}}}};
    b.AddFont(font);
    b.AddEmptyFontSlot();
    B::FontDef fractional;
    fractional.name = "fnt_small";
    fractional.faceName = "Fuzz Sans";
    fractional.size = 10.5f;
    fractional.bold = fractional.italic = true;
    fractional.antiAlias = 3;
    fractional.first = 97, fractional.last = 98;
    fractional.page = left;
    fractional.xScale = fractional.yScale = 2;
    fractional.glyphs = {{97, 0, 0, 3, 3, 4, 0, {}}, {98, 3, 0, 3, 3, 4, -1, {{97, 1}}}};
    b.AddFont(fractional);

    B::RoomDef old("rm_slots");
    old.caption = "Slots";
    old.flags = 1;
    B::RoomBackgroundDef slot;
    slot.index = 0;
    slot.hspeed = 1;
    old.backgrounds.push_back(slot);
    slot.index = 1;
    slot.foreground = true;
    slot.stretch = true;
    old.backgrounds.push_back(slot);
    old.views.push_back({});
    B::RoomTileDef tile;
    tile.background = 1;
    tile.width = tile.height = 4;
    tile.id = 10000001;
    old.tiles.push_back(tile);
    b.AddRoom(old);
}

void AddLayeredRoom(toolkit::PackageBuilder& b, const std::string& name, const std::string& creationCode,
                    const std::vector<uint32_t>& instanceIds, bool sequences)
{
    toolkit::PackageBuilder::RoomDef room(name, creationCode);
    room.flags = sequences ? 0x30000 : 0x20000;
    // Ids unique to the room, so that each record's bytes are found once.
    const uint32_t id = 100 + static_cast<uint32_t>(s_layerRecords.size());
    std::vector<uint8_t> instances = Words({0, id, 2, 100, 0, 0, 0, 0, 1, static_cast<uint32_t>(instanceIds.size())});
    for (uint32_t i : instanceIds) {
        const std::vector<uint8_t> w = Words({i});
        instances.insert(instances.end(), w.begin(), w.end());
    }
    room.layerRecords = {
        // Background: visible, foreground, sprite, tiling, stretch, colour, image, speed and its kind.
        Words({0, id + 1, 1, 1000, F(2), 0, F(1), 0, 1, 1, 0, 0, 1, 0, 0, 0xC0FFFFFFu, F(1), F(0.5f), 0}),
        instances,
        // Assets: a tile list at word 12 with its tile at 14, a sprite list at 26 with its sprite at 28.
        Words({0, id + 2, 3, 50, 0, 0, 0, 0, 1, kOwn | 48, kOwn | 104, 0,                          //
               1, kOwn | 56,                                                                      //
               16, 32, 1, 0, 4, 8, 8, 0, 0, F(1), F(2), 0x80FF0000u,                              //
               1, kOwn | 112,                                                                     //
               0, 0, 5, 10, F(1), F(1), 0xFFFFFFFFu, F(1), 0, F(1.5f), F(45)}),
        // Tile map: tile set 1, 3 x 2 cells with flags.
        Words({0, id + 3, 4, 10, 0, 0, 0, 0, 1, 1, 3, 2, 1, 2 | 0x10000000u, 3 | 0x20000000u, 0, 7, 1}),
    };
    if (sequences) room.sequences = {0};
    for (const auto& r : room.layerRecords) s_layerRecords.push_back(r);
    b.AddRoom(room);
}

std::vector<uint8_t> BuildWithLayers(toolkit::PackageBuilder& b)
{
    std::vector<uint8_t> p = b.Build();
    if (p.empty()) {
        fprintf(stderr, "fuzz: seed package does not build: %s\n", b.error().c_str());
        abort();
    }
    for (const std::vector<uint8_t>& r : s_layerRecords) {
        const auto at = std::search(p.begin(), p.end(), r.begin(), r.end());
        if (at == p.end()) abort();
        const auto start = static_cast<uint32_t>(at - p.begin());
        for (uint32_t w = start; w + 4 <= start + r.size(); w += 4) {
            uint32_t v;
            memcpy(&v, &p[w], 4);
            if ((v >> 24) != (kOwn >> 24)) continue;
            v = start + (v & 0xFFFFFFu);
            memcpy(&p[w], &v, 4);
        }
    }
    s_layerRecords.clear();
    return p;
}

} // namespace fuzz
