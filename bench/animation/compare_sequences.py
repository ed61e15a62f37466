#!/usr/bin/env python3
"""Sequence evaluation played by the runner executable: INSTANCES sequence
elements each evaluating 20 real and colour tracks every step
(bench_sequence_game writes the games), headless, against the same number of
heads interpolating the same keyframes in Lua 5.4 (bench/animation/sequences.lua).
Prints milliseconds per step (median of the runs) for 0, 100 and 1,000
instances, the growth from 100 to 1,000 (at most 12x) and the ratio to Lua at
1,000 with the empty room's step subtracted (goal at or below 1.0).

    bench/animation/compare_sequences.py [--build build-rel] [--runs 5] [--frames 600]
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

SIZES = [0, 100, 1000]


def main():
    args = gg.parse_args(__doc__, ":0", 600, extra=(("--lua", {"default": "lua5.4"}),))
    game = os.path.join(args.build, "bench", "bench_sequence_game")
    runner = os.path.join(args.build, "runner")
    gg.require(game, runner)
    lua = os.path.join(HERE, "sequences.lua")
    env = dict(os.environ)
    installs = gg.Installs(runner, "sequence_game_")
    try:
        games = {n: installs.add([game, str(n), str(args.frames)]) for n in SIZES}
        played = {n: [] for n in SIZES}
        peer = {n: [] for n in SIZES[1:]}
        for _ in range(args.runs):
            for n in SIZES:
                played[n].append(gg.play(games[n], env))
                if n:
                    out = subprocess.run([args.lua, lua, str(n), str(args.frames)], check=True,
                                         capture_output=True, text=True).stdout
                    peer[n].append(float(out.split()[-1]))
    finally:
        installs.remove()

    r = {n: statistics.median(played[n]) for n in SIZES}
    l = {n: statistics.median(peer[n]) for n in SIZES[1:]}
    print(f"{'instances':<12}{'runner ms':>12}{'work ms':>12}{'lua ms':>12}{'ratio':>8}")
    for n in SIZES:
        work = r[n] - r[0]
        if n:
            print(f"{n:<12}{r[n]:>12.3f}{work:>12.3f}{l[n]:>12.3f}{work / l[n]:>8.3f}")
        else:
            print(f"{n:<12}{r[n]:>12.3f}")
    print(f"growth 100 -> 1000 (work): {(r[1000] - r[0]) / (r[100] - r[0]):.2f}x")


if __name__ == "__main__":
    main()
