#!/usr/bin/env python3
"""array_sort through the runner executable against Lua 5.4's table.sort, in
one run (the machinery of compare_lua.py's --runner mode: start-up of an empty
package subtracted, alternating runs, median of N). Both sides fill 1,000,000
numbers of the Park-Miller generator (x = x * 16807 mod 2^31 - 1, exact in
doubles) and print the largest after the sort, ROUNDS times over (the same
array filled again each round), so that each row's work is several times the
runner's start-up (about 0.5 s); the Lua programs take the same count.

  fill      the fill alone: the floor under the sort rows
  plain     array_sort(a, true) against table.sort(a)
  function  array_sort with a script comparator (argument0 - argument1)
            against table.sort with a comparator function

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/vm/compare_lua_sort.py --runs 3

Options: --runner PATH, --pack PATH, --lua, --runs N, --clock cpu|wall,
--only fill,plain,function, --keep DIR.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import compare_lua_strings as cs  # noqa: E402
import runner_packages as rp  # noqa: E402

COUNT = 1000000
ROUNDS = 4
MODULUS = 2147483647

COMPARATOR = """    push.v arg.$argument0$
    push.v arg.$argument1$
    sub.v.v
    ret.v
"""


def sort_package(order):
    """order: None (no sort), or the byte code of array_sort's second argument."""
    c = cs.Code()
    c.set("a", c.call("array_create", c.number(COUNT)))

    def fill():
        c.set("x", c.local("x") + f"    push.d 16807\n    mul.d.v\n    push.d {MODULUS}\n    mod.d.v\n")
        c.emit(c.call("array_set", c.local("a"), c.local("i"), c.local("x")) + "    popz.v\n")

    def round_():
        c.set("x", c.number(1))
        c.loop("i", COUNT, fill)
        if order is not None:
            c.emit(c.call("array_sort", c.local("a"), order) + "    popz.v\n")

    c.loop("r", ROUNDS, round_)
    c.emit(c.call("array_get", c.local("a"), c.number(COUNT - 1)))
    text = rp.HEADER + f"code cmp_body args=2\n{COMPARATOR}end\nscript scr_cmp cmp_body\n"
    return text + f"code main locals=5\n{c.text}{rp.FINISH}end\nroom rm creation=main\n"


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default="fill,plain,function")
    p.add_argument("--keep")
    a = p.parse_args()
    for tool in (a.runner, a.pack):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    x, last, largest = 1, 0, 0
    for _ in range(COUNT):
        x = x * 16807 % MODULUS
        last, largest = x, max(largest, x)
    method = cs.Code.call("method", cs.Code.call("method_get_index", cs.Code.number(0)), cs.Code.number(100000))
    workloads = {
        "fill": (f"fill 1,000,000 numbers (floor, x{ROUNDS})", sort_package(None), "sort_fill.lua", last),
        "plain": (f"array_sort of 1,000,000 numbers (x{ROUNDS})", sort_package("    push.b true\n    conv.b.v\n"),
                  "sort_plain.lua", largest),
        "function": (f"array_sort with a script comparator (x{ROUNDS})", sort_package(method), "sort_cmp.lua",
                     largest),
    }
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_lua_sort_")
    os.makedirs(workdir, exist_ok=True)
    try:
        cl.compare_table(a, workdir, [
            (key, label, text, (lua_program, ROUNDS), cl.expects(value), cl.expects(value))
            for key in a.only.split(",")
            for label, text, lua_program, value in [workloads[key]]
        ], rp.EMPTY)
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
