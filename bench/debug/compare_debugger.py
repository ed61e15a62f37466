#!/usr/bin/env python3
"""What a connected debugger costs a game that sets no breakpoint.

The instance workload of the interpreter benchmarks (runner_packages.py
instances_package: 10,000 instances whose step events add to their
variables and call a script) runs through the runner executable twice per
round, alternating: once plain, once started for debugging ("NewDebugger=1"
in options.ini) with tools/debugger_client.py's client logged in and asking
for the status every 100 ms, as a development environment does. The time is
that of the main loop (from "Entering main loop." to the process's end), so
the start-up wait for the debugger is not counted. Goal: at most 2 % slower.

    DISPLAY=:NN taskset -c 2-7 bench/debug/compare_debugger.py --runner build-rel/runner \\
        --pack build-rel/tools/runner_pack --runs 7 --steps 300
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "networking"), os.path.join(BENCH, "common")]
sys.path.insert(0, os.path.join(BENCH, "..", "tools"))
import runner_packages  # noqa: E402
import debugger_client  # noqa: E402
from compare_net import FreePort  # noqa: E402


def install(workdir, name, description, pack, runner, options=None):
    d = os.path.join(workdir, name)
    os.makedirs(os.path.join(d, "assets"), exist_ok=True)
    src = os.path.join(d, "game.txt")
    with open(src, "w") as f:
        f.write(description)
    subprocess.run([pack, src, os.path.join(d, "assets", "game.unx")], check=True)
    if options:
        with open(os.path.join(d, "assets", "options.ini"), "w") as f:
            f.write(options)
    exe = os.path.join(d, "runner")
    shutil.copy2(runner, exe)
    return d


def attach(port, stop):
    """Logs in, ends the start-up wait and polls the status until stop."""
    c = debugger_client.DebuggerClient(port)
    c.login()
    c.breakpoints([])
    try:
        while not stop.is_set():
            c.ask(1, struct.pack("<Ii", 0, 0))
            stop.wait(0.1)
    except (OSError, debugger_client.Bad):
        pass  # the game ended between two questions
    c.sock.close()


def run(d, env, port=None):
    p = subprocess.Popen([os.path.join(d, "runner"), "-headless"], cwd=d, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    stop = threading.Event()
    client = None
    if port:
        client = threading.Thread(target=attach, args=(port, stop), daemon=True)
        client.start()
    start = None
    for line in p.stdout:
        if start is None and "Entering main loop." in line:
            start = time.perf_counter()
    _, status, usage = os.wait4(p.pid, 0)
    end = time.perf_counter()
    stop.set()
    if client:
        client.join(5)
    if start is None or status != 0:
        raise SystemExit(f"{d}: the game did not run (status {status})")
    return end - start, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", default="build-rel/runner")
    ap.add_argument("--pack", default="build-rel/tools/runner_pack")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--steps", type=int, default=300)
    a = ap.parse_args()
    workdir = tempfile.mkdtemp(prefix="bench-dbg-")
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", HOME=os.path.join(workdir, "home"))
    os.makedirs(env["HOME"], exist_ok=True)
    port = FreePort()
    text = runner_packages.instances_package(a.steps)
    plain = install(workdir, "plain", text, a.pack, a.runner)
    debugged = install(workdir, "debugged", text.replace("header ", f"header port={port} ", 1), a.pack, a.runner,
                       "[Linux]\nNewDebugger=1\n")
    times = {"plain": [], "debugger connected": []}
    for _ in range(a.runs):
        times["plain"].append(run(plain, env))
        times["debugger connected"].append(run(debugged, env, port))
    print(f"instances workload, {a.steps} steps, median of {a.runs} alternating runs: "
          "main-loop wall time, and the process's CPU time (start-up included, alike in both)")
    base = [statistics.median(t[k] for t in times["plain"]) for k in (0, 1)]
    for label, ts in times.items():
        wall = statistics.median(t[0] for t in ts)
        cpu = statistics.median(t[1] for t in ts)
        print(f"{label:22} wall {wall * 1e3:8.1f} ms ratio {wall / base[0]:.3f}   "
              f"cpu {cpu * 1e3:8.1f} ms ratio {cpu / base[1]:.3f}")
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
