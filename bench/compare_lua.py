#!/usr/bin/env python3
"""Runs the interpreter benchmark (bench_vm) and the same six workloads on the
reference Lua 5.4 interpreter in one run, and prints the time of each side and
the ratio (ours / Lua; at most 1.0 means we are as fast or faster).

Usage: bench/compare_lua.py [path/to/bench_vm] [--runs N] [--lua lua5.4]
The best of N runs is taken on both sides.
"""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Benchmark name -> Lua program of the same workload.
WORKLOADS = [
    ("BM_Fib27", "fib.lua", "recursive fib(27)"),
    ("BM_LoopSum", "loop.lua", "loop adding 1..20,000,000 into a local"),
    ("BM_StringConcat", "concat.lua", "100,000 string concatenations"),
    ("BM_ArrayFillSum", "array.lua", "fill and sum an array of 1,000,000"),
    ("BM_ScriptCalls", "calls.lua", "1,000,000 calls of a 3-argument script"),
    ("BM_GlobalReadWrite", "global.lua", "10,000,000 global reads and writes"),
]


def ours(binary, runs):
    out = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={runs}"],
        check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        seconds = b["real_time"] * scale
        best[name] = min(best.get(name, seconds), seconds)
    return best


def lua(interpreter, program, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([interpreter, os.path.join(HERE, "lua", program)], check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    default_binary = os.path.join(HERE, "..", "build", "bench", "bench_vm")
    p = argparse.ArgumentParser()
    p.add_argument("binary", nargs="?", default=default_binary)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--lua", default="lua5.4")
    a = p.parse_args()
    if not os.path.exists(a.binary):
        sys.exit(f"Error: no benchmark program at {a.binary} (build the bench_vm target)")
    mine = ours(a.binary, a.runs)
    print(f"{'workload':44} {'ours ms':>9} {'lua ms':>9} {'ratio':>7}")
    worst = 0.0
    for name, program, label in WORKLOADS:
        if name not in mine:
            print(f"{label:44} {'failed':>9}")
            continue
        theirs = lua(a.lua, program, a.runs)
        ratio = mine[name] / theirs
        worst = max(worst, ratio)
        print(f"{label:44} {mine[name] * 1e3:9.1f} {theirs * 1e3:9.1f} {ratio:7.2f}")
    print(f"worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
