#!/usr/bin/env python3
"""Vector sprites played by the runner executable (bench_vector_game writes
the games): COUNT instances of a 64x64 vector badge (a gradient disc, a
solid disc and a stroked rim, about 130 triangles) drawn by the room's
default drawing, against as many instances of a plain 64x64 bitmap sprite,
and the vector badge at 10 against 100 instances (growth; goal at most 12),
alternating runs on one Xvfb server with Mesa's llvmpipe. Prints
milliseconds per frame (median of the runs) and the ratios.

    bench/sprite/compare_vectors.py [--build build] [--display :143] [--runs 5] [--frames 60] [--count 1000]
"""
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402


def main():
    args = gg.parse_args(__doc__, ":143", 60, [("--count", dict(type=int, default=1000))])
    game = os.path.join(args.build, "bench", "bench_vector_game")
    runner = os.path.join(args.build, "runner")
    gg.require(game, runner)
    cases = [("bitmap", args.count), ("vector", args.count), ("vector", 10), ("vector", 100)]
    installs = gg.Installs(runner, "vector_game_")
    try:
        with gg.private_xvfb(args.display) as env:
            games = {c: installs.add([game, c[0], str(c[1]), str(args.frames)]) for c in cases}
            played = {c: [] for c in cases}
            for _ in range(args.runs):
                for c in cases:
                    played[c].append(gg.play(games[c], env))
    finally:
        installs.remove()
    ms = {c: statistics.median(played[c]) for c in cases}
    print(f"{'workload':<36}{'ms/frame':>10}")
    for c in cases:
        print(f"{f'{c[1]} {c[0]} sprites 64x64':<36}{ms[c]:>10.3f}")
    print(f"vector / bitmap at {args.count}: {ms[('vector', args.count)] / ms[('bitmap', args.count)]:.2f}")
    print(f"vector growth 100/10: {ms[('vector', 100)] / ms[('vector', 10)]:.2f} (goal at most 12)")


if __name__ == "__main__":
    main()
