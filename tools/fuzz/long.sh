#!/usr/bin/env bash
# The long fuzzing run: every target for 10 minutes (or the seconds given),
# keeping the corpora of earlier runs. Prints each target's inputs run and
# coverage at the end; a finding leaves its input as build-fuzz/fuzz-NAME-*.
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
log=${RUNNER_FUZZ_LOG:-fuzz-long.log}
bash tools/fuzz/run.sh "$seconds" >"$log" 2>&1
status=$?
grep -E '^(== fuzz_|Done|stat::number_of_executed_units|stat::peak_rss_mb|Fuzz (build|run) time)|(INITED|DONE) +cov' "$log" || true
grep -E 'ERROR|SUMMARY|Test unit written' "$log" || true
exit $status
