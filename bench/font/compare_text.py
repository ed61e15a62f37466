#!/usr/bin/env python3
"""Text per frame through the runner executable playing a game whose draw
event draws COUNT strings of LENGTH characters with a package font
(bench_text_game writes it), against a plain C program drawing the same
number of 10 x 10 glyph quads with one GL_QUADS call (bench_gl_quads),
alternating runs on one Xvfb server at 1024x768 with Mesa's llvmpipe. Prints
milliseconds per frame (median of the runs) and the ratio.

    bench/font/compare_text.py [--build build] [--display :142] [--runs 5] [--frames 20]
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

WORKLOADS = [  # (strings, characters per string)
    (2000, 40),
    (250, 40),
]
GLYPH_QUAD = 10  # an 8 x 8 glyph with its one-pixel border


def main():
    args = gg.parse_args(__doc__, ":142", 20)
    floor = os.path.join(args.build, "bench", "bench_gl_quads")
    game = os.path.join(args.build, "bench", "bench_text_game")
    runner = os.path.join(args.build, "runner")
    gg.require(floor, game, runner)

    installs = gg.Installs(runner, "text_game_")
    try:
        with gg.private_xvfb(args.display) as env:
            games = {w: installs.add([game, str(w[0]), str(w[1]), str(args.frames)]) for w in WORKLOADS}
            played = {w: [] for w in WORKLOADS}
            base = {w: [] for w in WORKLOADS}
            for _ in range(args.runs):
                for w in WORKLOADS:
                    out = subprocess.run([floor, str(w[0] * w[1]), str(GLYPH_QUAD), str(args.frames)], env=env,
                                         check=True, capture_output=True, text=True).stdout
                    base[w].append(float(out.split()[-1]))
                    played[w].append(gg.play(games[w], env))
    finally:
        installs.remove()

    print(f"{'workload':<28}{'runner ms':>12}{'floor ms':>12}{'ratio':>8}")
    for w in WORKLOADS:
        r, b = statistics.median(played[w]), statistics.median(base[w])
        print(f"{f'{w[0]} strings x {w[1]} chars':<28}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
