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
cmake --build "$BUILD" --target fuzz_package fuzz_bytecode fuzz_ds_text fuzz_grid fuzz_buffer fuzz_json runner_pack -j "$(nproc)"
corpus="$BUILD/fuzz-corpus"
mkdir -p "$corpus"
"$BUILD/tools/runner_pack" tools/fuzz/seed.txt "$corpus/seed.unx"
"$BUILD/tools/runner_pack" tools/demo/game.txt "$corpus/demo.unx"
# The public JSON corpus beside the checkout (a worktree is one level deeper) seeds the JSON reader.
json_seeds=""
for d in ../shared/corpora/JSONTestSuite/test_parsing ../../shared/corpora/JSONTestSuite/test_parsing; do
  if [ -d "$d" ]; then json_seeds="$(cd "$d" && pwd)"; break; fi
done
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
mkdir -p fuzz-corpus-grid
# Seeds: a 1 x 2 grid text with a number and a string, and a CSV file with a quoted field.
printf '\x00\x5b\x02\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf8\x3f\x01\x00\x00\x00\x01\x00\x00\x00\x61' >fuzz-corpus-grid/text
printf '\x01name,score\r\n"a, ""b""",12\n\n' >fuzz-corpus-grid/csv
./tools/fuzz_grid -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus-grid"
mkdir -p fuzz-corpus-buffer
./tools/fuzz_buffer -max_total_time="$seconds" -print_final_stats=1 "fuzz-corpus-buffer"
mkdir -p fuzz-corpus-json
printf '{"a":[1,2.5,"x\\u00e9",true,null],\x27b\x27:{},}' >fuzz-corpus-json/seed
./tools/fuzz_json -max_total_time="$seconds" -print_final_stats=1 fuzz-corpus-json $json_seeds
