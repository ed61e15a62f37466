#!/usr/bin/env python3
"""A 256 x 256 tile map on a layer, scrolled through a 1024 x 768 view every
step, played by the runner executable (bench_tilemap_game writes the game),
against a plain C program drawing the same tiles of the same scrolled view
with one GL_QUADS call per frame (bench_gl_tiles), alternating runs
on one Xvfb server at 1024x768 with Mesa's llvmpipe. Prints milliseconds per
frame (median of the runs) and the ratio.

    bench/compare_tilemap.py [--build build] [--display :141] [--runs 5] [--frames 60]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TILES = [16, 8]  # tile sides in pixels


def VisibleQuads(tile):
    # The cells the drawer visits for a view at a scrolled position
    # (left not on a tile edge): one column and one row more than fit.
    return ((1024 + tile) // tile) * ((768 + tile) // tile)


def LastNumber(out):
    for line in reversed(out.splitlines()):
        try:
            return float(line)
        except ValueError:
            pass
    sys.exit("the tile-map game printed no time:\n" + out[-2000:])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":141", help="display number for the private Xvfb")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=60)
    args = ap.parse_args()

    floor = os.path.join(args.build, "bench", "bench_gl_tiles")
    game = os.path.join(args.build, "bench", "bench_tilemap_game")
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
        for tile in TILES:
            d = tempfile.mkdtemp(prefix="tilemap_game_")
            os.makedirs(os.path.join(d, "assets"))
            shutil.copy2(runner, os.path.join(d, "runner"))
            subprocess.run([game, os.path.join(d, "assets", "game.unx"), str(tile), str(args.frames)], check=True)
            installs[tile] = d
        played = {t: [] for t in TILES}
        base = {t: [] for t in TILES}
        for _ in range(args.runs):
            for tile in TILES:
                out = subprocess.run([floor, str(tile), str(args.frames)], env=env,
                                     check=True, capture_output=True, text=True).stdout
                base[tile].append(float(out.split()[-1]))
                d = installs[tile]
                out = subprocess.run([os.path.join(d, "runner"), "-headless"], cwd=d, env=env, check=True,
                                     capture_output=True, text=True).stdout
                played[tile].append(LastNumber(out))
    finally:
        xvfb.terminate()
        xvfb.wait()
        for d in installs.values():
            shutil.rmtree(d, ignore_errors=True)

    print(f"{'workload':<28}{'runner ms':>12}{'floor ms':>12}{'ratio':>8}")
    for tile in TILES:
        r, b = statistics.median(played[tile]), statistics.median(base[tile])
        name = f"{VisibleQuads(tile)} tiles {tile}x{tile}"
        print(f"{name:<28}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
