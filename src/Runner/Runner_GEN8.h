// The general settings chunk (GEN8; GEN7 and GENL in older packages): its
// reader fills the header values (Run/Run_GameHeader.h) once in the header
// pre-pass and again in the full pass, and hands the full pass's values to
// the areas that take them.
#pragma once
#include <cstdint>

class PackageView;

// Launch switch "-inawindow": the fullscreen bit of the info flags is cleared.
extern bool g_StartInAWindow;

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
