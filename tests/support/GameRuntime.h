// Puts the in-process game runtime back to a clean start for unit tests that
// load a package and run events without the runner process. It runs on the
// null window and the recording graphics device, so it needs no display.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class RecordingGraphicsDevice;

namespace runtest {

// The runner's hooks installed (Runner_InstallHooks, as the runner's start
// does, except that a package load's built-in groups take the place of the
// previous load's) and the interpreter initialised, built-in variables registered
// afresh, error flags and the room request cleared; the null window and the
// recording graphics device (emptied) selected.
void ResetGameRuntime();

// Registers the four event_* built-ins, for tests that build a registry of
// their own.
void RegisterEventBuiltins();

// Loads bytes as the package (they must outlive it) with the collector in
// loading mode and prepares its scripts; the load's log goes to log.
bool LoadAndPrepare(const std::vector<uint8_t>& bytes, std::string* log = nullptr);

// Ends a game run in process: the application surface and surface textures a
// step's draw made, every room, the deferred instance lists and the package.
void FreeGame();

// The recording device that ResetGameRuntime selects.
RecordingGraphicsDevice& RecordedGraphics();

} // namespace runtest
