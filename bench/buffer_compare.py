#!/usr/bin/env python3
"""Writes and reads N (default 10,000,000) u32 values with buffer_write and
buffer_read through the runner executable, against Lua 5.4's string.pack and
string.unpack of the same values, timed in alternating rounds in the same run
(start-up of an empty package and of an empty Lua program subtracted).

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/buffer_compare.py --runs 5
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_lua as cl  # noqa: E402
import runner_packages as rp  # noqa: E402


def buffer_package(n):
    """Room creation code: a grow buffer, n buffer_u32 writes of i, a seek to
    the start and n reads summed; prints the sum and ends the game."""
    def call(fn, args):
        return "".join(reversed(args)) + f"    call.i {fn} {len(args)}\n"
    b = "    push.l.v local.$b$\n"
    u32 = "    push.i 5\n    conv.i.v\n"
    i = "    push.l.v local.$i$\n"
    main = (call("buffer_create", ["    push.i 4\n    conv.i.v\n", "    push.i 1\n    conv.i.v\n",
                                   "    push.i 1\n    conv.i.v\n"]) +
            "    pop.v.v local.$b$\n    push.i 0\n    conv.i.v\n    pop.v.v local.$i$\n"
            "wloop:\n" + call("buffer_write", [b, u32, i]) + "    popz.v\n"
            "    push.l.v local.$i$\n    push.i 1\n    add.i.v\n    pop.v.v local.$i$\n"
            f"    push.l.v local.$i$\n    push.i {n}\n    set.i.v lt\n    bt wloop\n" +
            call("buffer_seek", [b, "    push.i 0\n    conv.i.v\n", "    push.i 0\n    conv.i.v\n"]) + "    popz.v\n"
            "    push.i 0\n    conv.i.v\n    pop.v.v local.$s$\n    push.i 0\n    conv.i.v\n    pop.v.v local.$i$\n"
            "rloop:\n    push.l.v local.$s$\n" + call("buffer_read", [b, u32]) + "    add.v.v\n    pop.v.v local.$s$\n"
            "    push.l.v local.$i$\n    push.i 1\n    add.i.v\n    pop.v.v local.$i$\n"
            f"    push.l.v local.$i$\n    push.i {n}\n    set.i.v lt\n    bt rloop\n"
            "    push.l.v local.$s$\n")
    return rp._package([], main, 4)


def main():
    build = os.path.join(HERE, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--n", type=int, default=10000000)
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = tempfile.mkdtemp(prefix="buffer_compare_")
    try:
        b = cl.RunnerBench(a, workdir)
        total = a.n * (a.n - 1) // 2
        empty = b.game("empty package", "empty", rp.EMPTY)
        lua_empty = b.lua("empty Lua program", "empty.lua")
        ours = b.game("buffer_write/buffer_read u32", "buffer_u32", buffer_package(a.n), cl.expects(total))
        theirs = b.lua("string.pack/unpack <I4 (Lua)", "buffer_u32.lua", [a.n], cl.expects(total))
        programs = [empty, lua_empty, ours, theirs]
        for _ in range(a.runs):
            for prog in programs:
                prog.run(a.clock)
        mine = ours.median() - empty.median()
        peer = theirs.median() - lua_empty.median()
        print(f"{'workload':40} {'ours ms':>9} {'lua ms':>9} {'ratio':>7}")
        print(f"{f'{a.n:,} u32 written and read':40} {mine * 1e3:9.1f} {peer * 1e3:9.1f} {mine / peer:7.2f}")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
