#!/usr/bin/env bash
# Builds the fuzz targets with clang and the sanitizers and runs each for a
# while (seconds per target, default 15: the 23 targets on two cores take
# about 175 s of the CI budget), each from a corpus that the target
# seeds itself with inputs made by the toolkit and the runner's own writers
# (or that starts from the few kept under tools/fuzz/corpus/NAME).
# Exits non-zero when a fuzzer finds a crash, a leak, undefined behaviour or
# a hang. RUNNER_FUZZ_TARGETS narrows the run to some of the names below;
# RUNNER_FUZZ_JOBS targets run at once (default: one per core), so the
# phase takes about seconds x targets / cores.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-15}
BUILD=${RUNNER_FUZZ_BUILD:-build-fuzz}

# One line per target: name, then extra libFuzzer options (the run target
# sets its own sanitizer options in its source).
TARGETS=(
  "package"
  "bytecode  -max_len=65536"
  "run       -max_len=513 -len_control=0 -rss_limit_mb=3072"
  "save"
  "hiscore"
  "ini"
  "brdebug"
  "ds_text"
  "grid"
  "buffer"
  "json"
  "secure_map"
  "zip       -max_len=65536"
  "image     -max_len=65536"
  "recording -max_len=20584"
  "http         -max_len=4096"
  "truetype     -max_len=8192"
  "splash       -max_len=65536"
  "text_file    -max_len=4096"
  "command_line -max_len=4096"
  "sprite_strip -max_len=8192"
  "gamepad_mapping -max_len=4096"
  "achievement_cache -max_len=4096"
  "wav          -max_len=4096"
  "ogg          -max_len=16384"
  "regexp       -max_len=4096"
  "jsparse      -max_len=65536"
  "net_packet   -max_len=8192"
  "debugger     -max_len=4096"
  "ws_frame     -max_len=8192"
  "reliable_udp -max_len=4096"
  "skeleton     -max_len=8192"
)

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; skipped"
  exit 0
fi
names=()
for t in "${TARGETS[@]}"; do names+=("${t%% *}"); done
if [ -n "${RUNNER_FUZZ_TARGETS:-}" ]; then read -r -a names <<<"$RUNNER_FUZZ_TARGETS"; fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUNNER_SANITIZE=ON -DRUNNER_FUZZ=ON -DRUNNER_BUILD_TESTS=OFF -DRUNNER_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 >/dev/null
start=$(date +%s)
cmake --build "$BUILD" --target "${names[@]/#/fuzz_}" -j "$(nproc)"
built=$(date +%s)

root=$PWD
cd "$BUILD"
jobs=${RUNNER_FUZZ_JOBS:-$(nproc)}
pids=()
for t in "${TARGETS[@]}"; do
  read -r name options <<<"$t"
  [[ " ${names[*]} " == *" $name "* ]] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  corpus="fuzz-corpus/$name"
  mkdir -p "$corpus"
  # Targets that do not write their own seeds keep a few under tools/fuzz/corpus.
  if [ -d "$root/tools/fuzz/corpus/$name" ]; then cp "$root/tools/fuzz/corpus/$name"/* "$corpus"/; fi
  # -timeout: an input that runs this long is a hang.
  # shellcheck disable=SC2086
  RUNNER_FUZZ_SEED_OUT="$corpus" "./tools/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="fuzz-$name-" $options "$corpus" >"fuzz-$name.log" 2>&1 &
  pids+=("$name:$!")
done
status=0
for p in "${pids[@]}"; do
  name=${p%%:*}
  if wait "${p#*:}"; then result=ok; else result=FAILED; status=1; fi
  echo "== fuzz_$name: $result"
  if [ $result = ok ]; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|(INITED|DONE) +cov' "fuzz-$name.log" | tail -5
  else
    tail -60 "fuzz-$name.log"
  fi
done
echo "Fuzz build time: $((built - start)) s"
echo "Fuzz run time: $(($(date +%s) - built)) s"
exit $status
