#!/usr/bin/env python3
"""10,000 animated 64x64 sprites per frame played by the runner executable
(bench_sprite_game writes the games), in two shapes: instances drawn by the
room's default drawing ("default") and one draw event of draw_sprite calls
("call"), against a plain C program drawing as many textured 64x64 quads with
one GL_QUADS call per frame (bench_gl_quads), alternating runs on one Xvfb
server at 1024x768 with Mesa's llvmpipe. Prints milliseconds per frame
(median of the runs) and the ratios (goal: at most 1.05).

    bench/compare_sprites.py [--build build] [--display :141] [--runs 5] [--frames 30] [--count 10000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SHAPES = ["default", "call"]


def LastNumber(out):
    """The game prints its milliseconds per frame as the last number it says."""
    for line in reversed(out.splitlines()):
        try:
            return float(line)
        except ValueError:
            pass
    sys.exit("the sprite game printed no time:\n" + out[-2000:])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":141", help="display number for the private Xvfb")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=30)
    ap.add_argument("--count", type=int, default=10000)
    args = ap.parse_args()

    floor = os.path.join(args.build, "bench", "bench_gl_quads")
    game = os.path.join(args.build, "bench", "bench_sprite_game")
    runner = os.path.join(args.build, "runner")
    for exe in (floor, game, runner):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")

    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=args.display, LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe")
    installs = {}
    try:
        time.sleep(1.0)
        for shape in SHAPES:
            d = tempfile.mkdtemp(prefix="sprite_game_")
            os.makedirs(os.path.join(d, "assets"))
            shutil.copy2(runner, os.path.join(d, "runner"))
            subprocess.run([game, os.path.join(d, "assets", "game.unx"), shape, str(args.count), str(args.frames)],
                           check=True)
            installs[shape] = d
        played = {s: [] for s in SHAPES}
        base = []
        for _ in range(args.runs):
            out = subprocess.run([floor, str(args.count), "64", str(args.frames)], env=env,
                                 check=True, capture_output=True, text=True).stdout
            base.append(float(out.split()[-1]))
            for shape in SHAPES:
                d = installs[shape]
                out = subprocess.run([os.path.join(d, "runner"), "-headless"], cwd=d, env=env, check=True,
                                     capture_output=True, text=True).stdout
                played[shape].append(LastNumber(out))
    finally:
        xvfb.terminate()
        xvfb.wait()
        for d in installs.values():
            shutil.rmtree(d, ignore_errors=True)

    b = statistics.median(base)
    print(f"{'workload':<32}{'runner ms':>12}{'floor ms':>12}{'ratio':>8}")
    for shape in SHAPES:
        r = statistics.median(played[shape])
        print(f"{f'{args.count} sprites 64x64, {shape}':<32}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
