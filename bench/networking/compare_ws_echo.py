#!/usr/bin/env python3
"""WebSocket echo round trips over loopback: COUNT round trips of 32 bytes
(default 10,000) with python3-websockets peers (bench/networking/ws_peer.py):

  runner client   the runner executable's raw type-6 client against the
                  python echo server (bench_net_echo_game client)
  runner server   the python client against the runner's raw type-6 echo
                  server (bench_net_echo_game server 6)
  python pair     the python client against the python server: the peer

Each runs RUNS times, alternating; prints round trips per second (median) and
each runner case's ratio to the python pair in the same run. The game runs
without a frame limit, so every round trip costs one step of the runner.
Further runner executables (--runner, repeatable) are measured in the same
runs, so that two builds compare against one peer.

Without a GPU that step is mostly the software rasterizer's: it wakes a
thread per core for every frame (a clear and a swap), and on a virtual
machine each wake is an exit to the host. --lp-threads N sets the
rasterizer's thread count (LP_NUM_THREADS) for the runner alone; 0 draws on
the runner's own thread, which shows what the round trip costs when the
frame is cheap, as it is on a GPU.

    bench/networking/compare_ws_echo.py [--build build] [--display :143] [--runs 3] [--count 10000] [--runner PATH ...]
                             [--lp-threads N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"  # the one with python3-websockets
HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "ws_peer.py")


def start_server():
    server = subprocess.Popen([PYTHON, PEER, "server"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return server, int(server.stdout.readline().split()[1])


def python_client(port, count):
    out = subprocess.run([PYTHON, PEER, "client", str(port), str(count)], check=True, capture_output=True,
                         text=True, timeout=600).stdout
    return float(out.split()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=":143")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--runner", action="append", default=[])
    ap.add_argument("--lp-threads", type=int)
    args = ap.parse_args()
    game = os.path.join(args.build, "bench", "bench_net_echo_game")
    runners = args.runner or [os.path.join(args.build, "runner")]
    for exe in [game] + runners:
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")
    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=args.display, LIBGL_ALWAYS_SOFTWARE="1")
    if args.lp_threads is not None:
        env["LP_NUM_THREADS"] = str(args.lp_threads)
    d = tempfile.mkdtemp(prefix="wsecho_")
    pair = []
    client, server = [[] for _ in runners], [[] for _ in runners]
    try:
        time.sleep(1.0)
        os.makedirs(os.path.join(d, "assets"))
        package = os.path.join(d, "assets", "game.unx")
        for _, which in ((r, w) for r in range(args.runs) for w in range(len(runners))):
            shutil.copy2(runners[which], os.path.join(d, "runner"))
            peer, port = start_server()
            try:
                # Every runner meets a server that has just served the python
                # client, as the first one does.
                pair.append(python_client(port, args.count))
                # The runner as client: it prints the microseconds its round
                # trips took after "echo done".
                subprocess.run([game, package, "client", str(port), str(args.count)], check=True)
                out = subprocess.run([os.path.join(d, "runner"), "-headless"], cwd=d, env=env, capture_output=True,
                                     text=True, timeout=600).stdout.splitlines()
                client[which].append(float(out[out.index("echo done") + 1]) / 1e6)
            finally:
                peer.terminate()
                peer.wait()

            s = __import__("socket").socket()
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            s.close()
            subprocess.run([game, package, "server", "6", str(port)], check=True)
            game_process = subprocess.Popen([os.path.join(d, "runner"), "-headless"], cwd=d, env=env,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                server[which].append(python_client(port, args.count))
            finally:
                game_process.terminate()
                game_process.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(d, ignore_errors=True)
    reference = args.count / statistics.median(pair)
    print(f"{'workload':<40}{'round trips/s':>14}{'python pair':>13}{'ratio':>8}")
    for which, runner in enumerate(runners):
        for label, times in (("runner client, python server", client[which]),
                             ("python client, runner server", server[which])):
            if len(runners) > 1:
                label = f"{os.path.basename(runner)}: {label}"
            rate = args.count / statistics.median(times)
            print(f"{label:<40}{rate:>14.0f}{reference:>13.0f}{rate / reference:>8.3f}")


if __name__ == "__main__":
    main()
