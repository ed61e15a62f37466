// Where the build put the programs the tests run, and the source tree. The
// paths are compiled into one unit (BuildPaths.cpp), not into every test's
// flags, so the other test units are the same text in any checkout and the
// compiler cache serves a fresh clone elsewhere.
#pragma once

namespace runtest {
const char* RunnerExePath();
const char* SourceDirPath();
const char* LeakProbeExePath();
const char* RunnerPackExePath();
const char* NativeTestLibPath();
// The stand-in storefront library, whole and without some entry points.
const char* FakeSteamLibPath();
const char* FakeSteamPartialLibPath();
}  // namespace runtest

#define RUNNER_EXE (::runtest::RunnerExePath())
#define RUNNER_SOURCE_DIR (::runtest::SourceDirPath())
#define LEAK_PROBE_EXE (::runtest::LeakProbeExePath())
#define RUNNER_PACK_EXE (::runtest::RunnerPackExePath())
#define RUNNER_TEST_NATIVE_LIB (::runtest::NativeTestLibPath())
