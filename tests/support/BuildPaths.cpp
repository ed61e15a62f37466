// The build's paths, given to this unit alone (see BuildPaths.h).
#include "support/BuildPaths.h"

#ifndef RUNNER_PACK_EXE_PATH
#define RUNNER_PACK_EXE_PATH ""
#endif

namespace runtest {
const char* RunnerExePath() { return RUNNER_EXE_PATH; }
const char* SourceDirPath() { return RUNNER_SOURCE_DIR_PATH; }
const char* LeakProbeExePath() { return LEAK_PROBE_EXE_PATH; }
const char* RunnerPackExePath() { return RUNNER_PACK_EXE_PATH; }
const char* NativeTestLibPath() { return NATIVE_TEST_LIB_PATH; }
const char* FakeSteamLibPath() { return FAKE_STEAM_LIB_PATH; }
const char* FakeSteamPartialLibPath() { return FAKE_STEAM_PARTIAL_LIB_PATH; }
}  // namespace runtest
