#!/usr/bin/env bash
# Measures the README's test command as CI meets it: a fresh clone of this
# checkout's HEAD in a scratch folder (with ../shared beside it), a fresh
# HOME, an empty compiler cache, pinned to two cores. Prints each phase.
#
#   scripts/ci-budget.sh [--cores LIST] [--warm-cache]
#
# --cores LIST   the cores to pin to (taskset syntax; default 0,1)
# --warm-cache   use this user's compiler cache instead of an empty one: the
#                figure for CI on a developer's machine after a session
set -euo pipefail
cd "$(dirname "$0")/.."
cores=0,1
warm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --warm-cache) warm=1; shift ;;
    *) echo "usage: $0 [--cores LIST] [--warm-cache]" >&2; exit 2 ;;
  esac
done

src=$PWD
scratch=$(mktemp -d /tmp/ci-budget.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
git clone -q --no-hardlinks "$src" "$scratch/checkout"
if [ -d "$src/../shared" ]; then cp -r "$src/../shared" "$scratch/shared"; fi
mkdir -p "$scratch/home"
# The fresh HOME would hide this user's cache: name the one to use.
if [ $warm = 1 ]; then cache_env=(CCACHE_DIR="$(ccache -k cache_dir)"); else cache_env=(CCACHE_DIR="$scratch/ccache"); fi

echo "ci-budget: $(git rev-parse --short HEAD) on cores $cores ($(taskset -c "$cores" nproc) in all)," \
  "$([ $warm = 1 ] && echo "warm cache" || echo "empty cache")"
start=$(date +%s)
set +e
# nproc inside the pinned run counts only the cores it may use.
env -i PATH="$PATH" HOME="$scratch/home" CI=true LANG=C.UTF-8 "${cache_env[@]}" \
  taskset -c "$cores" bash "$scratch/checkout/.ci/run" </dev/null >"$scratch/ci.log" 2>&1
status=$?
set -e
end=$(date +%s)
grep -E '^(Build time|Fuzz build time|Fuzz run time|Fuzz time|Test time|Release build time|Release test time|Total time):|tests passed|tests failed' "$scratch/ci.log" || true
if [ $status -ne 0 ]; then
  echo "ci-budget: .ci/run FAILED (status $status); the last lines:"
  tail -40 "$scratch/ci.log"
fi
echo "ci-budget: whole run $((end - start)) s ($(((end - start) / 60)) min $(((end - start) % 60)) s)"
cp "$scratch/ci.log" "$src/ci-budget.log" 2>/dev/null || true
cp "$scratch/checkout/fuzz.log" "$src/ci-budget-fuzz.log" 2>/dev/null || true
exit $status
