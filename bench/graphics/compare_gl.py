#!/usr/bin/env python3
"""Textured quads per frame through the vertex batch and the device (bench_gl_device)
and through the runner executable playing a game whose draw event draws them
(bench_quad_game writes it), against a plain C program drawing the same quads
with one GL_QUADS call (bench_gl_quads), alternating runs on one Xvfb server
at 1024x768 with Mesa's llvmpipe. Prints milliseconds per frame (median of
the runs) and the ratios.

    bench/graphics/compare_gl.py [--build build] [--display :141] [--runs 5] [--frames 30]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORKLOADS = [  # (quads, side in pixels); 0 quads: a 1920x1080 surface onto the window
    (10000, 64),
    (50000, 8),
    (0, 1920),
]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":141", help="display number for the private Xvfb")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=30)
    args = ap.parse_args()

    device = os.path.join(args.build, "bench", "bench_gl_device")
    floor = os.path.join(args.build, "bench", "bench_gl_quads")
    game = os.path.join(args.build, "bench", "bench_quad_game")
    runner = os.path.join(args.build, "runner")
    for exe in (device, floor, game, runner):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")

    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=args.display, LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe")
    installs = {}
    try:
        time.sleep(1.0)
        # One runner install per workload: the runner beside assets/game.unx.
        for w in WORKLOADS:
            if w[0] == 0:
                continue
            d = tempfile.mkdtemp(prefix="quad_game_")
            os.makedirs(os.path.join(d, "assets"))
            shutil.copy2(runner, os.path.join(d, "runner"))
            subprocess.run([game, os.path.join(d, "assets", "game.unx"), str(w[0]), str(w[1]), str(args.frames)],
                           check=True)
            installs[w] = d
        ours = {w: [] for w in WORKLOADS}
        played = {w: [] for w in WORKLOADS}
        base = {w: [] for w in WORKLOADS}
        for _ in range(args.runs):
            # The device logs to standard output; the figures go to a file.
            with tempfile.NamedTemporaryFile(suffix=".json") as report:
                subprocess.run([device, f"--benchmark_out={report.name}", "--benchmark_out_format=json"], env=env,
                               check=True, capture_output=True)
                results = json.load(open(report.name))["benchmarks"]
            for b in results:
                if b["name"].startswith("BM_SurfaceToWindow"):
                    ours[(0, 1920)].append(b["real_time"])
                    continue
                quads, side = (int(x) for x in b["name"].split("/")[1:3])
                ours[(quads, side)].append(b["real_time"])
            for w in WORKLOADS:
                command = [floor, str(w[0]), str(w[1]), str(args.frames)]
                if w[0] == 0:
                    command = [floor, "1", "0", str(args.frames), "1920", "1080"]
                out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout
                base[w].append(float(out.split()[-1]))
                if w not in installs:
                    continue
                d = installs[w]
                out = subprocess.run([os.path.join(d, "runner"), "-headless"], cwd=d, env=env, check=True,
                                     capture_output=True, text=True).stdout
                played[w].append(LastNumber(out))
    finally:
        xvfb.terminate()
        xvfb.wait()
        for d in installs.values():
            shutil.rmtree(d, ignore_errors=True)

    print(f"{'workload':<24}{'device ms':>12}{'runner ms':>12}{'floor ms':>12}{'device':>8}{'runner':>8}")
    for w in WORKLOADS:
        a, b = statistics.median(ours[w]), statistics.median(base[w])
        name = "surface 1920x1080" if w[0] == 0 else f"{w[0]} quads {w[1]}x{w[1]}"
        if not played[w]:  # no runner game for this workload
            print(f"{name:<24}{a:>12.2f}{'-':>12}{b:>12.2f}{a / b:>8.3f}{'-':>8}")
            continue
        r = statistics.median(played[w])
        print(f"{name:<24}{a:>12.2f}{r:>12.2f}{b:>12.2f}{a / b:>8.3f}{r / b:>8.3f}")


def LastNumber(out):
    """The game prints its milliseconds per frame as the last number it says."""
    for line in reversed(out.splitlines()):
        try:
            return float(line)
        except ValueError:
            pass
    sys.exit("the quad game printed no time:\n" + out[-2000:])


if __name__ == "__main__":
    main()
