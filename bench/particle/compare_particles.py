#!/usr/bin/env python3
"""Particles played by the runner executable (bench_particle_game writes the
games) against a plain C program with the same particles, the same
per-particle update and one GL draw of the same quads (bench_gl_particles),
alternating runs on one Xvfb server at 1024x768 with Mesa's llvmpipe.
Shapes: "frame", every particle updated and drawn each frame (goal: at most
1.2 x the peer), and "update", the update alone (goal: at most 1.5 x the plain
C loop); and the growth from the smaller count to the larger (goal: at most
12 x for ten times the particles). Prints milliseconds (median of the runs).

    bench/particle/compare_particles.py [--build build] [--display :142] [--runs 5] [--frames 30]
                               [--counts 5000 50000] [--updates 200]
"""
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

SHAPES = ["frame", "update"]


def main():
    args = gg.parse_args(__doc__, ":142", 30, [("--counts", dict(type=int, nargs=2, default=[5000, 50000])),
                                               ("--updates", dict(type=int, default=200))])
    peer = os.path.join(args.build, "bench", "bench_gl_particles")
    game = os.path.join(args.build, "bench", "bench_particle_game")
    runner = os.path.join(args.build, "runner")
    gg.require(peer, game, runner)

    rounds = {"frame": args.frames, "update": args.updates}
    installs = gg.Installs(runner, "particle_game_")
    runs = {(s, n): ([], []) for s in SHAPES for n in args.counts}
    try:
        with gg.private_xvfb(args.display) as env:
            games = {(s, n): installs.add([game, s, str(n), str(rounds[s])]) for s in SHAPES for n in args.counts}
            for _ in range(args.runs):
                for (s, n), (played, base) in runs.items():
                    out = subprocess.run([peer, str(n), str(rounds[s]), s], env=env, check=True,
                                         capture_output=True, text=True).stdout
                    base.append(float(out.split()[-1]))
                    played.append(gg.play(games[(s, n)], env))
    finally:
        installs.remove()

    medians = {k: (statistics.median(p), statistics.median(b)) for k, (p, b) in runs.items()}
    print(f"{'workload':<30}{'runner ms':>12}{'peer ms':>12}{'ratio':>8}")
    for (s, n), (r, b) in medians.items():
        print(f"{f'{n} particles, {s}':<30}{r:>12.3f}{b:>12.3f}{r / b:>8.3f}")
    small, large = args.counts
    for s in SHAPES:
        r = medians[(s, large)][0] / medians[(s, small)][0]
        print(f"growth {small} -> {large}, {s}: runner {r:.2f} x, "
              f"peer {medians[(s, large)][1] / medians[(s, small)][1]:.2f} x")


if __name__ == "__main__":
    main()
