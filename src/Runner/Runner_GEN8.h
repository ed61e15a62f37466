// The general settings chunk (GEN8; GEN7 and GENL in older packages): the
// header values the runner keeps, read once by the header pre-pass and again
// by the full pass.
#pragma once
#include <cstdint>

class PackageView;

// Bits of the header's info flags that the window reads.
constexpr uint32_t kInfoFullscreen = 0x1;         // start in fullscreen
constexpr uint32_t kInfoVSync = 0x2;              // vertical sync
constexpr uint32_t kInfoResizable = 0x40;         // the player may resize the window
constexpr uint32_t kInfoFullscreenSwitch = 0x80;  // F11 switches fullscreen

struct GameHeader {
    bool debuggerDisabled = false;
    uint8_t debugByte = 0;
    int32_t bytecodeVersion = 0;
    bool newerFormat = false;      // major version (word 11) above 1
    bool newCodeFormat = false;    // byte-code version above 14
    int32_t formatNumber = 800;    // 700 for GEN7 / GENL
    int32_t windowWidth = 800;
    int32_t windowHeight = 480;
    uint32_t infoFlags = 2;
    bool scriptObjectMode = false;
    bool steamMode = false;
    uint32_t gameId = 0;
    char configName[256] = "Default";
    char projectName[256] = "";
    char displayName[256] = "Made with Quorvel: Studio";
    const char* fileName = nullptr;  // inside the package image
    int32_t debugPort = 6502;
    uint32_t steamAppId = 0;
    uint32_t majorVersion = 0;
    // Full pass.
    uint32_t instanceIdCounter = 0;
    uint32_t tileIdCounter = 0;
    uint8_t guid[16] = {};
    uint32_t word18 = 0;
    uint8_t reserved19[16] = {};
    uint64_t value23 = 0;
    uint64_t value26 = 0;
    uint64_t value28 = 0;
    uint32_t roomOrderCount = 0;
    uint32_t roomOrderOffset = 0;  // package offset of the first room index
    float gameSpeed = 0.0f;
    bool hasGameSpeed = false;
    const uint8_t* chunk = nullptr;
};
extern GameHeader g_GameHeader;
// Launch switch "-inawindow": the fullscreen bit of the info flags is cleared.
extern bool g_StartInAWindow;

// Fresh header values (before a package is read).
void GameHeader_Reset();
// Header pre-pass: identity, window, byte-code version and format flags.
void GEN8_ReadHeader(PackageView& view, uint32_t chunk, uint32_t length);
// Full pass: counters, window again, room order and game speed.
bool GEN8_Load(PackageView& view, uint32_t chunk, uint32_t length);

// Consumers of the full pass, installed by their areas; each defaults to
// doing nothing, and a null one given to SetGEN8Hooks keeps that default.
struct GEN8Hooks {
    void (*setIdCounters)(uint32_t instanceIds, uint32_t tileIds) = [](uint32_t, uint32_t) {};
    void (*roomOrderLoad)(const uint8_t* chunk, int32_t bytecodeVersion) = [](const uint8_t*, int32_t) {};
    void (*scriptRuntimeInit)() = [] {};
    // A package without script-object mode after one with it.
    void (*scriptRuntimeReset)() = [] {};
    void (*setFPS)(double fps) = [](double) {};
};
void SetGEN8Hooks(const GEN8Hooks& hooks);
