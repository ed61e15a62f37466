#!/usr/bin/env python3
"""10,000 animated 64x64 sprites per frame played by the runner executable
(bench_sprite_game writes the games), in two shapes: instances drawn by the
room's default drawing ("default") and one draw event of draw_sprite calls
("call"), against a plain C program drawing as many textured 64x64 quads with
one GL_QUADS call per frame (bench_gl_quads), alternating runs on one Xvfb
server at 1024x768 with Mesa's llvmpipe. Prints milliseconds per frame
(median of the runs) and the ratios (goal: at most 1.05).

    bench/sprite/compare_sprites.py [--build build] [--display :141] [--runs 5] [--frames 30] [--count 10000]
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

SHAPES = ["default", "call"]


def main():
    args = gg.parse_args(__doc__, ":141", 30, [("--count", dict(type=int, default=10000))])
    floor = os.path.join(args.build, "bench", "bench_gl_quads")
    game = os.path.join(args.build, "bench", "bench_sprite_game")
    runner = os.path.join(args.build, "runner")
    gg.require(floor, game, runner)

    installs = gg.Installs(runner, "sprite_game_")
    try:
        with gg.private_xvfb(args.display) as env:
            games = {shape: installs.add([game, shape, str(args.count), str(args.frames)]) for shape in SHAPES}
            played = {s: [] for s in SHAPES}
            base = []
            for _ in range(args.runs):
                out = subprocess.run([floor, str(args.count), "64", str(args.frames)], env=env,
                                     check=True, capture_output=True, text=True).stdout
                base.append(float(out.split()[-1]))
                for shape in SHAPES:
                    played[shape].append(gg.play(games[shape], env))
    finally:
        installs.remove()

    b = statistics.median(base)
    print(f"{'workload':<32}{'runner ms':>12}{'floor ms':>12}{'ratio':>8}")
    for shape in SHAPES:
        r = statistics.median(played[shape])
        print(f"{f'{args.count} sprites 64x64, {shape}':<32}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
