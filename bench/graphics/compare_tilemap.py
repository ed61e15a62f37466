#!/usr/bin/env python3
"""A 256 x 256 tile map on a layer, scrolled through a 1024 x 768 view every
step, played by the runner executable (bench_tilemap_game writes the game),
against a plain C program drawing the same tiles of the same scrolled view
with one GL_QUADS call per frame (bench_gl_tiles), alternating runs
on one Xvfb server at 1024x768 with Mesa's llvmpipe. Prints milliseconds per
frame (median of the runs) and the ratio.

    bench/graphics/compare_tilemap.py [--build build] [--display :141] [--runs 5] [--frames 60]
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

TILES = [16, 8]  # tile sides in pixels


def VisibleQuads(tile):
    # The cells the drawer visits for a view at a scrolled position
    # (left not on a tile edge): one column and one row more than fit.
    return ((1024 + tile) // tile) * ((768 + tile) // tile)


def main():
    args = gg.parse_args(__doc__, ":141", 60)
    floor = os.path.join(args.build, "bench", "bench_gl_tiles")
    game = os.path.join(args.build, "bench", "bench_tilemap_game")
    runner = os.path.join(args.build, "runner")
    gg.require(floor, game, runner)

    installs = gg.Installs(runner, "tilemap_game_")
    try:
        with gg.private_xvfb(args.display) as env:
            games = {tile: installs.add([game, str(tile), str(args.frames)]) for tile in TILES}
            played = {t: [] for t in TILES}
            base = {t: [] for t in TILES}
            for _ in range(args.runs):
                for tile in TILES:
                    out = subprocess.run([floor, str(tile), str(args.frames)], env=env,
                                         check=True, capture_output=True, text=True).stdout
                    base[tile].append(float(out.split()[-1]))
                    played[tile].append(gg.play(games[tile], env))
    finally:
        installs.remove()

    print(f"{'workload':<28}{'runner ms':>12}{'floor ms':>12}{'ratio':>8}")
    for tile in TILES:
        r, b = statistics.median(played[tile]), statistics.median(base[tile])
        name = f"{VisibleQuads(tile)} tiles {tile}x{tile}"
        print(f"{name:<28}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
