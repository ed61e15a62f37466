#!/usr/bin/env python3
"""The GIF colour quantiser (bench_gif_quantise: learn a 256-colour palette
for a 640 x 480 frame and map every pixel) against ImageMagick's convert
quantising the same frame to 256 colours. Ratio = ours / peer; at most 1.0
means we are as fast or faster. Runs alternate; medians of N.

    taskset -c 2-7 bench/graphics/compare_gif.py --runs 5

convert is timed as a process on the frame written as a PPM, its start-up
(converting a 1 x 1 image) subtracted; ours is the benchmark's time per
iteration.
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


def convert_ms(convert, src, out):
    start = time.perf_counter()
    subprocess.run([convert, src, "-colors", "256", out], check=True)
    return (time.perf_counter() - start) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", default="build/bench/bench_gif_quantise")
    ap.add_argument("--convert", default=shutil.which("convert"))
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    if not a.convert:
        sys.exit("ImageMagick's convert is needed")
    with tempfile.TemporaryDirectory() as tmp:
        frame, tiny = os.path.join(tmp, "frame.ppm"), os.path.join(tmp, "tiny.ppm")
        subprocess.run([a.bench, "--frame", frame], check=True)
        with open(tiny, "wb") as f:
            f.write(b"P6\n1 1\n255\n\x10\x20\x30")
        ours, peer = [], []
        for _ in range(a.runs):
            r = subprocess.run([a.bench, "--benchmark_format=json", "--benchmark_min_time=1"],
                               check=True, capture_output=True, text=True)
            ours.append(json.loads(r.stdout)["benchmarks"][0]["real_time"])
            empty = convert_ms(a.convert, tiny, os.path.join(tmp, "tiny.gif"))
            peer.append(convert_ms(a.convert, frame, os.path.join(tmp, "frame.gif")) - empty)
    o, p = statistics.median(ours), statistics.median(peer)
    print(f"quantise 640x480: ours {o:.1f} ms, convert {p:.1f} ms, ratio {o / p:.2f}")


if __name__ == "__main__":
    main()
