#!/usr/bin/env python3
"""Framed 64 KB packets one way over loopback TCP for SECONDS: a C sender to
the runner executable's framed server (bench_net_game writes the game; the
runner cuts every packet and posts its data event), against the same sender
to a C receiver doing plain recv of the same bytes. Alternating runs; prints
megabytes per second (median) and the ratio (goal: at least 0.8). Further
runner executables (--runner, repeatable) are measured in the same runs, so
that two builds compare against one peer.

A stream socket takes in at most its hold limit (64 MB) a step, so at the
game's 60 steps a second the runner cannot pass about 4,000 MB/s; the plain
receiver also reads into one 64 KB buffer that stays in the cache, where the
runner reads each packet into the fresh block its buffer is made from.

    bench/networking/compare_net.py [--build build] [--display :143] [--runs 3] [--seconds 2] [--runner PATH ...]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def FreePort():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":143")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--runner", action="append", default=[])
    args = ap.parse_args()
    peer = os.path.join(args.build, "bench", "bench_tcp_stream")
    game = os.path.join(args.build, "bench", "bench_net_game")
    runners = args.runner or [os.path.join(args.build, "runner")]
    for exe in [peer, game] + runners:
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")
    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=args.display, LIBGL_ALWAYS_SOFTWARE="1")
    d = tempfile.mkdtemp(prefix="net_")
    ours, base = [[] for _ in runners], []
    try:
        time.sleep(1.0)
        os.makedirs(os.path.join(d, "assets"))
        for _ in range(args.runs):
            port = FreePort()
            receiver = subprocess.Popen([peer, "recv", str(port)], stdout=subprocess.PIPE, text=True)
            receiver.stdout.readline()
            out = subprocess.run([peer, "send", str(port), str(args.seconds), "0"], check=True,
                                 capture_output=True, text=True).stdout
            base.append(float(out.split()[-1]))
            receiver.wait()

            for which, runner in enumerate(runners):
                shutil.copy2(runner, os.path.join(d, "runner"))
                port = FreePort()
                subprocess.run([game, os.path.join(d, "assets", "game.unx"), str(port)], check=True)
                game_process = subprocess.Popen([os.path.join(d, "runner"), "-headless"], cwd=d, env=env,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    out = subprocess.run([peer, "send", str(port), str(args.seconds), "1"], check=True,
                                         capture_output=True, text=True, timeout=60).stdout
                    ours[which].append(float(out.split()[-1]))
                finally:
                    game_process.terminate()
                    game_process.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(d, ignore_errors=True)
    b = statistics.median(base)
    print(f"{'workload':<34}{'runner MB/s':>12}{'peer MB/s':>12}{'ratio':>8}")
    for runner, measured in zip(runners, ours):
        r = statistics.median(measured)
        label = "framed 64 KB packets, one way" if len(runners) == 1 else os.path.basename(runner)
        print(f"{label:<34}{r:>12.1f}{b:>12.1f}{r / b:>8.3f}")


if __name__ == "__main__":
    main()
