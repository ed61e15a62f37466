#!/usr/bin/env python3
"""Number built-ins through the runner executable against Lua 5.4's math
library, in one run (the machinery of compare_lua.py's --runner mode:
start-up of an empty package subtracted, alternating runs, median of N).
Each row makes 100,000,000 calls, so that the work is several times the
runner's start-up (about 300 ms) that is subtracted from it.

  sin    sin(i) against math.sin(i)
  sqrt   sqrt(i) against math.sqrt(i)
  power  power(i, 1.5) against i ^ 1.5
  max    max(i, 0.5) against math.max(i, 0.5)

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/vm/compare_lua_math.py --runs 3

Options: --runner PATH, --pack PATH, --lua, --runs N, --clock cpu|wall,
--only sin,sqrt,power,max, --keep DIR.
"""
import argparse
import math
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

CALLS = 100000000


def calls_package(fn, scale, *extra):
    """The last result is printed as round(s * scale): the runner's text of a
    real keeps two decimals only."""
    c = cs.Code()
    c.loop("i", CALLS, lambda: c.set("s", c.call(fn, c.local("i"), *[c.number(x) for x in extra])))
    c.emit(c.call("round", c.local("s") + f"    push.d {scale}\n    mul.d.v\n"))
    return cs.package(c, 2)


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default="sin,sqrt,power,max")
    p.add_argument("--keep")
    a = p.parse_args()
    for tool in (a.runner, a.pack):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    last = CALLS - 1
    workloads = {
        "sin": ("100,000,000 sin", calls_package("sin", 1e9), "math_sin.lua", math.sin(last), 1e9),
        "sqrt": ("100,000,000 sqrt", calls_package("sqrt", 1e6), "math_sqrt.lua", math.sqrt(last), 1e6),
        "power": ("100,000,000 power", calls_package("power", 1, 1.5), "math_power.lua", math.pow(last, 1.5), 1),
        "max": ("100,000,000 max", calls_package("max", 1, 0.5), "math_max.lua", max(last, 0.5), 1),
    }
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_lua_math_")
    os.makedirs(workdir, exist_ok=True)
    try:
        cl.compare_table(a, workdir, [
            (key, label, text, lua_program, cl.expects(round(value * scale)), cl.expects(value))
            for key in a.only.split(",")
            for label, text, lua_program, value, scale in [workloads[key]]
        ], rp.EMPTY)
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
