#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while (seconds,
# default 30): the package reader from a corpus seeded with toolkit-made
# packages, the byte-code decoder and verifier from an empty corpus.
# Exits non-zero when the fuzzer finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
BUILD=${RUNNER_FUZZ_BUILD:-build-fuzz}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed; skipped"
  exit 0
fi
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUNNER_SANITIZE=ON -DRUNNER_FUZZ=ON -DRUNNER_BUILD_TESTS=OFF -DRUNNER_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$BUILD" --target fuzz_package fuzz_bytecode fuzz_ds_text runner_pack -j "$(nproc)"
corpus="$BUILD/fuzz-corpus"
mkdir -p "$corpus"
"$BUILD/tools/runner_pack" tools/fuzz/seed.txt "$corpus/seed.unx"
"$BUILD/tools/runner_pack" tools/demo/game.txt "$corpus/demo.unx"
cd "$BUILD"
./tools/fuzz_package -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus"
mkdir -p fuzz-corpus-bytecode
./tools/fuzz_bytecode -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus-bytecode"
mkdir -p fuzz-corpus-ds
# Seeds: an empty stack, a queue with one number, a list with a string and a nested array.
printf '\x00\x67\x00\x00\x00\x00\x00\x00\x00' >fuzz-corpus-ds/stack
printf '\x01\xcb\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1c\x40' >fuzz-corpus-ds/queue
printf '\x02\x2f\x01\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x61\x02\x00\x00\x00\x01\x00\x00\x00\x05\x00\x00\x00' >fuzz-corpus-ds/list
./tools/fuzz_ds_text -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus-ds"
