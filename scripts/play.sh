#!/usr/bin/env bash
# Installs what is missing, builds the runner and the demo game, and plays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUNNER_BUILD_BENCH=OFF >/dev/null
cmake --build build --target runner -j "$(nproc)"
if cmake --build build --target help | grep -q demo_game; then
  cmake --build build --target demo_game -j "$(nproc)"
fi
exec ./build/runner "$@"
