#!/usr/bin/env python3
"""Instructions and cache misses per object-step of the objects workload
(runner_packages.objects_package: 10,000 instances with a step event), with
the draw phase on and off, counted by callgrind through the runner
executable. Each count is the difference of 31 and 11 steps, less the same
difference for the room without the instances, over 200,000 object-steps;
RunStep() is counted (the step, the frame's walks and the draw), and only
the runner's own functions (the renderer and the libraries left out: Mesa's
shader compile and drawing vary from run to run). The cache is simulated
with a 1 MB last level; Mesa renders on the runner's thread
(LP_NUM_THREADS=0), so its drawing evicts the instances' lines between
frames as it does in a real frame.

    DISPLAY=:127 bench/vm/callgrind_objects.py [--runner build/runner] [--draw on,off]
"""
import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import runner_packages as rp  # noqa: E402

SIZES = (11, 31)


def own_costs(path, program):
    """Self costs of the functions of one ELF object in a callgrind file."""
    names, ob, events, skip = {}, None, None, False
    sums = collections.defaultdict(lambda: None)
    with open(path) as f:
        for line in f:
            if line.startswith("events:"):
                events = line.split()[1:]
            elif line.startswith(("ob=", "cob=")):
                m = re.match(r"c?ob=\((\d+)\)(?: (.*))?", line.strip())
                if m and m.group(2):
                    names[m.group(1)] = m.group(2)
                if line.startswith("ob="):
                    ob = names.get(m.group(1)) if m else line.strip()[3:]
            elif line.startswith("calls="):
                skip = True  # the next cost line is the call's inclusive cost
            elif line[:1].isdigit() or line[:1] in "+-*":
                if skip:
                    skip = False
                    continue
                if ob and os.path.basename(ob) == program:
                    values = [int(x) for x in line.split()[1:]]
                    s = sums[ob] or [0] * len(events)
                    for i, v in enumerate(values):
                        s[i] += v
                    sums[ob] = s
    total = [0] * len(events)
    for s in sums.values():
        for i, v in enumerate(s):
            total[i] += v
    return dict(zip(events, total))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.path.join(BENCH, "..", "build")
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--draw", default="on,off")
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    draws = [d == "on" for d in a.draw.split(",")]
    work = tempfile.mkdtemp(prefix="callgrind_objects_")
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", MESA_SHADER_CACHE_DISABLE="true", LP_NUM_THREADS="0",
               HOME=os.path.join(work, "home"))
    os.makedirs(env["HOME"])
    jobs = []
    for draw in draws:
        for things in (True, False):
            for n in SIZES:
                d = os.path.join(work, f"draw{int(draw)}_things{int(things)}_{n}")
                os.makedirs(os.path.join(d, "assets"))
                with open(os.path.join(d, "game.txt"), "w") as f:
                    f.write(rp.objects_package(n, things=things, draw=draw))
                subprocess.run([a.pack, os.path.join(d, "game.txt"), os.path.join(d, "assets", "game.unx")],
                               check=True)
                shutil.copy2(a.runner, os.path.join(d, "runner"))
                jobs.append(((draw, things, n), d))

    def run(job):
        key, d = job
        out = os.path.join(d, "callgrind.out")
        r = subprocess.run(["valgrind", "--tool=callgrind", "--cache-sim=yes", "--LL=1048576,16,64",
                            f"--callgrind-out-file={out}", "--toggle-collect=RunStep()", "./runner", "-headless"],
                           cwd=d, env=env, capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"Error: the runner ended with status {r.returncode}:\n{r.stderr[-1500:]}")
        return key, own_costs(out, "runner")

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        counts = dict(pool.map(run, jobs))
    units = (SIZES[1] - SIZES[0]) * rp.OBJECT_COUNT
    print(f"{'draw':5} {'instr':>7} {'D1 read misses':>15} {'LL read misses':>15}   per object-step, runner's own functions")
    for draw in draws:
        c = {k[1:]: v for k, v in counts.items() if k[0] == draw}
        per = {e: ((c[(True, SIZES[1])][e] - c[(True, SIZES[0])][e]) -
                   (c[(False, SIZES[1])][e] - c[(False, SIZES[0])][e])) / units for e in c[(True, SIZES[1])]}
        print(f"{'on' if draw else 'off':5} {per['Ir']:7.0f} {per['D1mr']:15.2f} {per['DLmr']:15.2f}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
