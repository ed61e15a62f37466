#!/usr/bin/env python3
"""font_add of a TrueType file (DejaVu Sans, about 5,400 characters up to
U+FFFF) through the runner executable (bench_font_add_game writes the game),
against a plain C program that loads and renders the same glyphs with
FreeType (bench_freetype_load), alternating runs. Prints milliseconds per
font (median of the runs) and the ratio.

    bench/font/compare_font_add.py [--build build] [--display :143] [--runs 5] [--adds 5] [--size 24]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def LastNumber(out):
    for line in reversed(out.splitlines()):
        try:
            return float(line)
        except ValueError:
            pass
    sys.exit("no time printed:\n" + out[-2000:])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":143", help="display number for the private Xvfb")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--adds", type=int, default=5)
    ap.add_argument("--size", type=int, default=24)
    args = ap.parse_args()
    peer = os.path.join(args.build, "bench", "bench_freetype_load")
    game = os.path.join(args.build, "bench", "bench_font_add_game")
    runner = os.path.join(args.build, "runner")
    for exe in (peer, game, runner):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")
    if not os.path.exists(FONT):
        sys.exit(f"missing {FONT} (fonts-dejavu-core)")

    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=args.display, LIBGL_ALWAYS_SOFTWARE="1")
    d = tempfile.mkdtemp(prefix="font_add_")
    try:
        time.sleep(1.0)
        os.makedirs(os.path.join(d, "assets"))
        shutil.copy2(runner, os.path.join(d, "runner"))
        # Game file names are lower-cased on their way to the bundle area.
        shutil.copy2(FONT, os.path.join(d, "assets", "dejavusans.ttf"))
        subprocess.run([game, os.path.join(d, "assets", "game.unx"), "DejaVuSans.ttf", str(args.size),
                        str(args.adds)], check=True)
        ours, base = [], []
        for _ in range(args.runs):
            out = subprocess.run([peer, FONT, str(args.size), str(args.adds)], check=True, capture_output=True,
                                 text=True).stdout
            base.append(LastNumber(out))
            # Ending the game from its global initialisation gives a non-zero status.
            out = subprocess.run([os.path.join(d, "runner"), "-headless"], cwd=d, env=env,
                                 capture_output=True, text=True).stdout
            ours.append(LastNumber(out))
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(d, ignore_errors=True)
    r, b = statistics.median(ours), statistics.median(base)
    print(f"{'workload':<28}{'runner ms':>12}{'peer ms':>12}{'ratio':>8}")
    print(f"{f'font_add DejaVu Sans {args.size}':<28}{r:>12.2f}{b:>12.2f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
