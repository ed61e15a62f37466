#!/usr/bin/env python3
"""Controller mapping strings: a file of N mapping lines (default 10,000,
each for its own device GUID, with every element bound) added through
gamepad_add_hardware_mapping_from_file in a game on the runner executable,
against SDL2 adding the same file (bench_sdl_mappings, through
SDL_GameControllerAddMappingsFromRW). Each program times the add alone:
the game reads get_timer around the call, the peer its own clock.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 5 bench/io/compare_mappings.py --runs 5

Options: --runs N, --n N, --runner, --pack, --peer.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import compare_lua_strings as cs  # noqa: E402

ELEMENTS = ("a:b0,b:b1,x:b2,y:b3,back:b6,guide:b8,start:b7,leftstick:b9,rightstick:b10,leftshoulder:b4,"
            "rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,"
            "righty:a4,lefttrigger:a2,righttrigger:a5,")


def write_mappings(path, n):
    with open(path, "w") as f:
        for i in range(n):
            guid = f"03000000{i:08x}0000{(i * 7919) & 0xffff:04x}000011010000"
            f.write(f"{guid},Pad number {i},{ELEMENTS}platform:Linux,\n")


def game(name):
    """Prints the count added, then the ms the add took (get_timer: µs)."""
    c = cs.Code()
    c.set("t", c.call("get_timer"))
    c.set("r", c.call("gamepad_add_hardware_mapping_from_file", c.string(name)))
    c.set("t", c.call("get_timer") + c.local("t") + "    sub.v.v\n    push.d 1000\n    div.d.v\n")
    c.emit(c.call("show_debug_message", c.local("r")) + "    popz.v\n" + c.local("t"))
    return cs.package(c, 3)


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--n", type=int, default=10000)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--peer", default=os.path.join(build, "bench", "bench_sdl_mappings"))
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = tempfile.mkdtemp(prefix="compare_mappings_")
    try:
        b = cl.RunnerBench(a, workdir)
        ours = b.game("gamepad_add_hardware_mapping_from_file", "mappings", game("maps.txt"))
        write_mappings(os.path.join(workdir, "mappings", "assets", "maps.txt"), a.n)
        peer = b.command("SDL_GameControllerAddMappingsFromRW",
                         [a.peer, os.path.join(workdir, "mappings", "assets", "maps.txt")])
        mine, theirs = [], []
        for r in range(a.runs):
            for prog, times in ((ours, mine), (peer, theirs)) if r % 2 == 0 else ((peer, theirs), (ours, mine)):
                prog.run("wall")
                times.append(cl.last_number(prog.output))
        m, t = statistics.median(mine), statistics.median(theirs)
        print(f"{a.n:,} mapping lines, ms of the add alone, median of {a.runs}")
        print(f"{'runner':>10} {'SDL2':>10} {'ratio':>7}")
        print(f"{m:10.2f} {t:10.2f} {m / t:7.2f}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
