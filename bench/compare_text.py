#!/usr/bin/env python3
"""Text per frame through the runner executable playing a game whose draw
event draws COUNT strings of LENGTH characters with a package font
(bench_text_game writes it), against a plain C program drawing the same
number of 10 x 10 glyph quads with one GL_QUADS call (bench_gl_quads),
alternating runs on one Xvfb server at 1024x768 with Mesa's llvmpipe. Prints
milliseconds per frame (median of the runs) and the ratio.

    bench/compare_text.py [--build build] [--display :142] [--runs 5] [--frames 20]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORKLOADS = [  # (strings, characters per string)
    (2000, 40),
    (250, 40),
]
GLYPH_QUAD = 10  # an 8 x 8 glyph with its one-pixel border


def LastNumber(out):
    for line in reversed(out.splitlines()):
        try:
            return float(line)
        except ValueError:
            pass
    sys.exit("the text game printed no time:\n" + out[-2000:])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":142", help="display number for the private Xvfb")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=20)
    args = ap.parse_args()

    floor = os.path.join(args.build, "bench", "bench_gl_quads")
    game = os.path.join(args.build, "bench", "bench_text_game")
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
        for w in WORKLOADS:
            d = tempfile.mkdtemp(prefix="text_game_")
            os.makedirs(os.path.join(d, "assets"))
            shutil.copy2(runner, os.path.join(d, "runner"))
            subprocess.run([game, os.path.join(d, "assets", "game.unx"), str(w[0]), str(w[1]), str(args.frames)],
                           check=True)
            installs[w] = d
        played = {w: [] for w in WORKLOADS}
        base = {w: [] for w in WORKLOADS}
        for _ in range(args.runs):
            for w in WORKLOADS:
                out = subprocess.run([floor, str(w[0] * w[1]), str(GLYPH_QUAD), str(args.frames)], env=env,
                                     check=True, capture_output=True, text=True).stdout
                base[w].append(float(out.split()[-1]))
                d = installs[w]
                out = subprocess.run([os.path.join(d, "runner"), "-headless"], cwd=d, env=env, check=True,
                                     capture_output=True, text=True).stdout
                played[w].append(LastNumber(out))
    finally:
        xvfb.terminate()
        xvfb.wait()
        for d in installs.values():
            shutil.rmtree(d, ignore_errors=True)

    print(f"{'workload':<28}{'runner ms':>12}{'floor ms':>12}{'ratio':>8}")
    for w in WORKLOADS:
        r, b = statistics.median(played[w]), statistics.median(base[w])
        print(f"{f'{w[0]} strings x {w[1]} chars':<28}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
