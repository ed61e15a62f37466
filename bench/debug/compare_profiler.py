#!/usr/bin/env python3
"""The profiler's cost on the interpreter's instance workload (runner_packages
instances_package: 10,000 instances whose step event adds to two instance
variables and calls a script, the newer format's shape), in one run:

    profiler on   the runner with "-profiledump FILE 0" (every script call,
                  built-in call, event and engine section counted, and timed
                  on every call while its node is cold, on a random sample of
                  calls once it is hot; the file written at the end)
    profiler off  the same runner without it
    before        another runner (--before PATH), if given: an earlier build,
                  off and, when it has the option, on

Each runs the same package; the time of an empty package on the same runner is
subtracted. Runs alternate between all programs and the median of N is taken
(--stat min: the least, steadier when other work loads the machine).

With --instructions each runs once under callgrind instead, counting the
instructions executed inside the step (RunStep) alone: a figure that other
work on the machine does not move, for costs too small to see in its noise
(a few instructions a call). Slow: use --steps 100 or so.
Ratios: on / off (the profiler's cost while collecting), the same for the
other runner, and off / before (the cost while not collecting: one branch per
timed call, when the other runner was built without the profiler).

    DISPLAY=:127 taskset -c 2-7 bench/debug/compare_profiler.py --runner build-rel/runner \\
        --pack build-rel/tools/runner_pack [--before /path/to/old/runner] [--runs 7]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]

from compare_lua import Program, RunnerBench, run_alternating  # noqa: E402
from runner_packages import instances_package  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runner", default="build/runner")
    p.add_argument("--pack", default="build/tools/runner_pack")
    p.add_argument("--before", help="another runner: an earlier build")
    p.add_argument("--before-on", action="store_true", help="time the other runner with the profiler on too")
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--steps", type=int, default=200)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--stat", choices=("median", "min"), default="median",
                   help="min: the least of the runs, which other load on a shared machine only raises")
    p.add_argument("--instructions", action="store_true",
                   help="count the step's instructions under callgrind instead of timing")
    a = p.parse_args()
    a.runner = os.path.abspath(a.runner)
    a.pack = os.path.abspath(a.pack)
    with tempfile.TemporaryDirectory() as workdir:
        runners = [("current", a.runner)] + ([("before", os.path.abspath(a.before))] if a.before else [])
        games, empties = {}, {}
        for name, runner in runners:
            a.runner = runner
            b = RunnerBench(a, os.path.join(workdir, name))
            empties[name] = b.game(f"empty ({name})", "empty", instances_package(a.steps, events="empty"))
            d = b.install("work", instances_package(a.steps))
            exe = os.path.join(d, "runner")
            games[name] = Program(f"off ({name})", [exe, "-headless"], cwd=d, env=b.env)
            if name == "current" or a.before_on:
                on = "on" if name == "current" else "on (before)"
                dump = os.path.join(workdir, f"profile-{name}.txt")
                games[on] = Program(on, [exe, "-headless", "-profiledump", dump, "0"], cwd=d, env=b.env)
                empties[on] = empties[name]
        if a.instructions:
            report_instructions(games, workdir, a.steps)
            return
        programs = list(games.values()) + list({id(e): e for e in empties.values()}.values())
        run_alternating(programs, a.runs, a.clock)
        stat = (lambda prog: min(prog.times)) if a.stat == "min" else (lambda prog: prog.median())
        work = {k: max(stat(g) - stat(empties[k]), 1e-6) for k, g in games.items()}
        unit = "cpu ms" if a.clock == "cpu" else "ms"
        print(f"instances workload, {a.steps} steps; clock: {a.clock}; {a.stat} of {a.runs} alternating runs; "
              f"empty package subtracted")
        for k in games:
            print(f"  {games[k].label:16} {work[k] * 1e3:9.1f} {unit}")
        print_ratios(work, 3)


def print_ratios(figures, digits):
    """The ratios the goal is read from, of times or of instruction counts."""
    print(f"profiler on / off:      {figures['on'] / figures['current']:.{digits}f}")
    if "on (before)" in figures:
        print(f"before: on / off:       {figures['on (before)'] / figures['before']:.{digits}f}")
    if "before" in figures:
        print(f"off / before profiler:  {figures['current'] / figures['before']:.{digits}f}")


def report_instructions(games, workdir, steps):
    counts = {}
    for k, prog in games.items():
        out = os.path.join(workdir, f"callgrind-{len(counts)}.out")
        r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                            "--toggle-collect=RunStep*"] + prog.argv,
                           cwd=prog.cwd, env=prog.env, capture_output=True, text=True)
        m = re.search(r"Collected : (\d+)", r.stderr)
        if r.returncode != 0 or not m:
            sys.exit(f"Error: {prog.label} under callgrind:\n{r.stderr[-2000:]}")
        counts[k] = int(m.group(1))
    print(f"instances workload, {steps} steps; instructions inside the step (callgrind)")
    for k in games:
        print(f"  {games[k].label:16} {counts[k]:14,d}")
    print_ratios(counts, 4)


if __name__ == "__main__":
    main()
