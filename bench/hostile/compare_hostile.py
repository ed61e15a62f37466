#!/usr/bin/env python3
"""Large or malicious inputs played once by two runner executables (the one
built here and a peer, such as a build of an earlier commit), alternating
runs on one Xvfb server: wall time and peak resident memory of the whole run
(/usr/bin/time), and the milliseconds the game itself printed for the part
it times. bench_hostile_game writes the games.

    bench/hostile/compare_hostile.py --peer OTHER/runner [--build build] [--display :143] [--runs 5]
        [--cases bones:100000,slots:50000,shaders:2000,hash:400,particles:1000000000]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402


def run(install, env):
    out = subprocess.run(["/usr/bin/time", "-f", "TIME %e %M", os.path.join(install, "runner"), "-headless"],
                         cwd=install, env=env, capture_output=True, text=True, timeout=900)
    m = re.search(r"TIME ([\d.]+) (\d+)", out.stderr)
    if not m:
        sys.exit("no figures:\n" + out.stderr[-2000:])
    said = [line for line in out.stdout.splitlines() if re.fullmatch(r"[\d.e+-]+", line.strip())]
    return float(m.group(1)), int(m.group(2)) / 1024.0, said, out.stdout


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build")
    p.add_argument("--peer", required=True)
    p.add_argument("--display", default=":143")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--cases", default="bones:100000,slots:50000,shaders:2000,hash:400,particles:1000000000")
    args = p.parse_args()
    game = os.path.join(args.build, "bench", "bench_hostile_game")
    runner = os.path.join(args.build, "runner")
    gg.require(game, runner, args.peer)
    mine, peer = gg.Installs(runner, "hostile_"), gg.Installs(args.peer, "hostile_peer_")
    try:
        with gg.private_xvfb(args.display) as env:
            env = dict(env, LIBGL_ALWAYS_SOFTWARE="1")
            print(f"{'case':<22}{'runner':>8}{'s':>9}{'MiB':>9}  printed (ms or count)")
            for case in args.cases.split(","):
                kind, n = case.split(":")
                installs = {"here": mine.add([game, kind, n]), "peer": peer.add([game, kind, n])}
                seen = {k: [] for k in installs}
                for _ in range(args.runs):
                    for k, d in installs.items():
                        seen[k].append(run(d, env))
                for k, runs in seen.items():
                    secs = statistics.median(r[0] for r in runs)
                    mib = statistics.median(r[1] for r in runs)
                    printed = runs[len(runs) // 2][2]
                    print(f"{case:<22}{k:>8}{secs:>9.2f}{mib:>9.0f}  {' '.join(printed)}", flush=True)
                    errors = [line for line in runs[0][3].splitlines() if "rror" in line or "held" in line]
                    if errors:
                        print(f"{'':<22}{'':>8}  {errors[0][:110]}")
    finally:
        mine.remove()
        peer.remove()


if __name__ == "__main__":
    main()
