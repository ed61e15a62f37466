#!/usr/bin/env python3
"""Skeletal sprites played by the runner executable (bench_skeleton_game
writes the games): instances of a 50-bone skeleton mixing two animations,
animated and drawn each frame, 10 against 100 instances, alternating runs on
one Xvfb server with Mesa's llvmpipe. Prints milliseconds per frame (median
of the runs) and the growth (goal: at most 12 for ten times the skeletons).
The pose computation alone against a plain C++ loop is bench_skeleton_pose.

    bench/sprite/compare_skeletons.py [--build build] [--display :142] [--runs 5] [--frames 60]
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

COUNTS = [10, 100]


def main():
    args = gg.parse_args(__doc__, ":142", 60)
    game = os.path.join(args.build, "bench", "bench_skeleton_game")
    runner = os.path.join(args.build, "runner")
    gg.require(game, runner)
    installs = gg.Installs(runner, "skeleton_game_")
    try:
        with gg.private_xvfb(args.display) as env:
            games = {n: installs.add([game, str(n), str(args.frames)]) for n in COUNTS}
            played = {n: [] for n in COUNTS}
            for _ in range(args.runs):
                for n in COUNTS:
                    played[n].append(gg.play(games[n], env))
    finally:
        installs.remove()
    ms = {n: statistics.median(played[n]) for n in COUNTS}
    print(f"{'workload':<36}{'ms/frame':>10}")
    for n in COUNTS:
        print(f"{f'{n} skeletons of 50 bones, mixed':<36}{ms[n]:>10.3f}")
    print(f"growth 100/10: {ms[100] / ms[10]:.2f} (goal at most 12)")


if __name__ == "__main__":
    main()
