#!/usr/bin/env python3
"""User vertex buffers on the runner executable (bench_vbuf_game writes the
games), alternating runs on one Xvfb server at 1024x768 with Mesa's llvmpipe:

- frozen: a frozen buffer of 33,333 8-pixel triangles (99,999 vertices)
  submitted every frame, against a plain C program drawing the same vertices
  from one static GL buffer object with one glDrawArrays per frame
  (bench_gl_vbo). Goal: at most 1.05.
- build: the same buffer built with vertex_position and vertex_colour calls
  every frame, less the frame's own cost (the "idle" game), against a Lua 5.4
  loop filling a table with the same numbers (bench/graphics/vbuf_fill.lua, CPU
  time). Goal: at most 1.0.

Prints milliseconds per frame (median of the runs) and the ratios.

    bench/graphics/compare_vbuf.py [--build build] [--display :143] [--runs 5] [--frames 30] [--triangles 33333]
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

MODES = ["frozen", "build", "idle"]


def main():
    args = gg.parse_args(__doc__, ":143", 30, [("--triangles", dict(type=int, default=33333))])
    floor = os.path.join(args.build, "bench", "bench_gl_vbo")
    game = os.path.join(args.build, "bench", "bench_vbuf_game")
    runner = os.path.join(args.build, "runner")
    lua_script = os.path.join(HERE, "vbuf_fill.lua")
    gg.require(floor, game, runner)

    installs = gg.Installs(runner, "vbuf_game_")
    try:
        with gg.private_xvfb(args.display) as env:
            games = {m: installs.add([game, m, str(args.triangles), str(args.frames)]) for m in MODES}
            played = {m: [] for m in MODES}
            base, lua = [], []
            for _ in range(args.runs):
                out = subprocess.run([floor, str(args.triangles), str(args.frames)], env=env, check=True,
                                     capture_output=True, text=True).stdout
                base.append(float(out.split()[-1]))
                out = subprocess.run(["lua5.4", lua_script, str(args.triangles), str(args.frames)], check=True,
                                     capture_output=True, text=True).stdout
                lua.append(float(out.split()[-1]))
                for m in MODES:
                    played[m].append(gg.play(games[m], env))
    finally:
        installs.remove()

    frozen, idle = statistics.median(played["frozen"]), statistics.median(played["idle"])
    build = statistics.median([b - i for b, i in zip(played["build"], played["idle"])])
    floor_ms, lua_ms = statistics.median(base), statistics.median(lua)
    print(f"{'workload':<44}{'runner ms':>12}{'peer ms':>12}{'ratio':>8}")
    print(f"{'frozen submit, 99,999 vertices / C VBO':<44}{frozen:>12.2f}{floor_ms:>12.2f}{frozen / floor_ms:>8.3f}")
    print(f"{'build with vertex_* (less idle) / Lua':<44}{build:>12.2f}{lua_ms:>12.2f}{build / lua_ms:>8.3f}")
    print(f"(idle frame: {idle:.2f} ms)")


if __name__ == "__main__":
    main()
