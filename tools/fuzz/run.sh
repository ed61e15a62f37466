#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while (seconds,
# default 30): the package reader from a corpus seeded with toolkit-made
# packages, the byte-code decoder and verifier and the buffer operations
# from empty corpora.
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
cmake --build "$BUILD" --target fuzz_package fuzz_bytecode fuzz_buffer runner_pack -j "$(nproc)"
corpus="$BUILD/fuzz-corpus"
mkdir -p "$corpus"
"$BUILD/tools/runner_pack" tools/fuzz/seed.txt "$corpus/seed.unx"
"$BUILD/tools/runner_pack" tools/demo/game.txt "$corpus/demo.unx"
cd "$BUILD"
./tools/fuzz_package -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus"
mkdir -p fuzz-corpus-bytecode
./tools/fuzz_bytecode -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus-bytecode"
mkdir -p fuzz-corpus-buffer
./tools/fuzz_buffer -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus-buffer"
