#!/usr/bin/env python3
"""Server growth: the runner executable's raw TCP echo server
(bench_net_echo_game server 0) serving many clients against serving 8. The C
clients (bench_tcp_clients) each send 64 bytes and wait for the echo ROUNDS
times, all at once. The server pass reads every connection each step, so
with 8 times the clients every step does 8 times the work; the check is the
growth of the time per round trip: at most 1.2 (ten times the work at most
twelve times the time). The socket table has 64 slots and the server takes
one, so "64 clients" is 63 connections served and the 64th refused; the
default measures 63 against 8.

    bench/networking/compare_net_clients.py [--build build] [--display :143] [--runs 3] [--rounds 2000] [--clients 63]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_net import FreePort  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":143")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=2000)
    ap.add_argument("--clients", type=int, default=63)
    args = ap.parse_args()
    game = os.path.join(args.build, "bench", "bench_net_echo_game")
    clients = os.path.join(args.build, "bench", "bench_tcp_clients")
    runner = os.path.join(args.build, "runner")
    for exe in (game, clients, runner):
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")
    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=args.display, LIBGL_ALWAYS_SOFTWARE="1")
    d = tempfile.mkdtemp(prefix="netclients_")
    times = {8: [], args.clients: []}
    try:
        time.sleep(1.0)
        os.makedirs(os.path.join(d, "assets"))
        shutil.copy2(runner, os.path.join(d, "runner"))
        for _ in range(args.runs):
            for n in times:
                port = FreePort()
                subprocess.run([game, os.path.join(d, "assets", "game.unx"), "server", "0", str(port)], check=True)
                game_process = subprocess.Popen([os.path.join(d, "runner"), "-headless"], cwd=d, env=env,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    out = subprocess.run([clients, str(port), str(n), str(args.rounds)], check=True,
                                         capture_output=True, text=True, timeout=600).stdout
                    times[n].append(float(out.split()[-1]))
                finally:
                    game_process.terminate()
                    game_process.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(d, ignore_errors=True)
    per = {n: statistics.median(t) / (n * args.rounds) * 1e6 for n, t in times.items()}
    print(f"{'clients':<10}{'seconds':>10}{'us per round trip':>20}")
    for n, t in times.items():
        print(f"{n:<10}{statistics.median(t):>10.3f}{per[n]:>20.2f}")
    print(f"growth of the time per round trip, {args.clients} against 8 clients: {per[args.clients] / per[8]:.3f}")


if __name__ == "__main__":
    main()
