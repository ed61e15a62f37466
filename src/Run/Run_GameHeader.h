// The package header's values as the areas read them (the general settings
// chunk: identity, window, byte-code version and format flags, counters, room
// order and game speed). The runner core's loader fills them; nothing else
// writes them.
#pragma once
#include <cstdint>

// Bits of the header's info flags that the window reads.
constexpr uint32_t kInfoFullscreen = 0x1;         // start in fullscreen
constexpr uint32_t kInfoVSync = 0x2;              // vertical sync
constexpr uint32_t kInfoResizable = 0x40;         // the player may resize the window
constexpr uint32_t kInfoFullscreenSwitch = 0x80;  // F11 switches fullscreen

// The project name is the file areas' setting (IO/Run_Settings.h): it names
// the save area.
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

// Fresh header values (before a package is read), the project name emptied.
void GameHeader_Reset();
