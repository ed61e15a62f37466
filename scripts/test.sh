#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs
# every test, runs the fuzz targets a little, then runs the tests of a few
# areas again in the release build (RUNNER_RELEASE_TESTS=0 leaves that out).
# Window tests get a virtual X server when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/install-deps.sh

# The compiler cache hits from any checkout path (CI clones elsewhere).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

BUILD=${RUNNER_TEST_BUILD:-build-ci}
# The benchmarks never run in the sanitizer build, so it does not build them.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_SANITIZE=ON \
  -DRUNNER_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
built=$(date +%s)
echo "Build time: $((built - start)) s"

if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  # The first display number that no server (or stale lock) holds.
  n=97
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
export LIBGL_ALWAYS_SOFTWARE=1
# The GL drivers' own one-time allocations are kept out of the leak verdict;
# a leak in the runner's code still fails its test.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

status=0
# A short run of every fuzz target (clang's libFuzzer), 6 seconds each.
# A failing target's log tail follows its "FAILED" line in fuzz.log.
bash tools/fuzz/run.sh "${RUNNER_FUZZ_SECONDS:-6}" >fuzz.log 2>&1 || { status=1; grep -A60 ': FAILED' fuzz.log; tail -20 fuzz.log; }
grep -E '^(== fuzz_|Done|stat::number_of_executed_units|Fuzz (build|run) time)' fuzz.log || true
fuzzed=$(date +%s)
echo "Fuzz time: $((fuzzed - built)) s"

# Game tests spend part of their time waiting on frames and on the X server:
# two suites more than there are cores keep the cores busy.
ctest --test-dir "$BUILD" --output-on-failure -j "$(($(nproc) + 2))" || status=$?
tested=$(date +%s)
echo "Test time: $((tested - fuzzed)) s"

# A part of the tests again in the release build: the sanitizer build hands
# every allocation to the C heap, so the memory manager's pools, the object
# slabs and the alignment they keep, and the JSON reader's vector scan are
# seen only here, in code as the optimiser leaves it; the object area's game
# tests run whole games on them. The release build compiles the runner and
# the test programs of those areas (unoptimised) and runs them: about a
# fifth of the sanitizer build's compile time, some 4 minutes on two cores.
# RUNNER_RELEASE_TESTS=0 leaves the phase out; RUNNER_RELEASE_AREAS names
# other areas.
finished=$tested
if [ "${RUNNER_RELEASE_TESTS:-1}" != 0 ]; then
  RELEASE=${RUNNER_RELEASE_BUILD:-build-ci-release}
  read -r -a areas <<<"${RUNNER_RELEASE_AREAS:-Platform Object Json}"
  cmake -S . -B "$RELEASE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUNNER_PLAIN_TESTS=ON \
    -DRUNNER_BUILD_BENCH=OFF >/dev/null
  cmake --build "$RELEASE" -j "$(nproc)" --target runner "${areas[@]/#/test_}" || status=1
  released=$(date +%s)
  echo "Release build time: $((released - tested)) s"
  pattern=$(IFS='|'; echo "${areas[*]}")
  ctest --test-dir "$RELEASE" --output-on-failure -j "$(($(nproc) + 2))" -R "^($pattern)\\." || status=1
  finished=$(date +%s)
  echo "Release test time: $((finished - released)) s"
fi

echo "Total time: $((finished - start)) s"
exit $status
