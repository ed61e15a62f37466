#!/usr/bin/env python3
"""Text building and number text through the runner executable against Lua 5.4,
in one run (the machinery of compare_lua.py's --runner mode: start-up of an
empty package subtracted, alternating runs, median of N).

  repeat    a 1 MiB text made by one string_repeat of a 64-byte piece,
            ROUNDS["repeat"] times, against string.rep
  pieces    131,072 string_copy pieces of 8 bytes of a 1 MiB text joined again
            (three levels of concatenation: 64, 64 and 32 pieces),
            ROUNDS["pieces"] times, against string.sub pieces and table.concat
  naive     naive concatenation of 16,384 pieces of 64 bytes against naive ..
  tostring  1,000,000 string(i / 7), ROUNDS["tostring"] times, against
            tostring(i / 7)

The round counts make each workload's work several times the runner's
start-up (about 0.5 s), on both sides alike: the Lua program takes the same
count as its argument. Naive concatenation needs none: Lua's copies make it
quadratic there, and one round already costs it many seconds.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/vm/compare_lua_strings.py --runs 3

Options: --runner PATH, --pack PATH, --lua, --runs N, --clock cpu|wall,
--only repeat,pieces,naive,tostring, --keep DIR.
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
import runner_packages as rp  # noqa: E402

PIECE = "0123456789abcdef" * 4
ROUNDS = {"repeat": 1000, "pieces": 80, "tostring": 10}


class Code:
    """Byte code of the main unit, built from a few statement shapes."""

    def __init__(self):
        self.text = ""
        self.labels = 0

    def emit(self, s):
        self.text += s

    @staticmethod
    def local(name):
        return f"    push.l.v local.${name}$\n"

    @staticmethod
    def string(s):
        return f'    push.s "{s}"\n    conv.s.v\n'

    @staticmethod
    def number(d):
        return f"    push.d {d}\n    conv.d.v\n"

    @staticmethod
    def call(fn, *args):
        """Arguments go on the stack last first."""
        return "".join(reversed(args)) + f"    call.i {fn} {len(args)}\n"

    def set(self, name, value):
        self.emit(value + f"    pop.v.v local.${name}$\n")

    def loop(self, var, count, body):
        """for var = 0 .. count - 1: body() emits the statements."""
        self.labels += 1
        label = f"loop{self.labels}"
        self.set(var, "    push.i 0\n    conv.i.v\n")
        self.emit(f"{label}:\n")
        body()
        self.emit(self.local(var) + "    push.i 1\n    add.i.v\n" + f"    pop.v.v local.${var}$\n")
        self.emit(self.local(var) + f"    push.d {count}\n    set.d.v lt\n    bt {label}\n")


def package(code, locals_count):
    return rp.HEADER + f"code main locals={locals_count}\n{code.text}{rp.FINISH}end\nroom rm creation=main\n"


def repeat_package():
    c = Code()
    c.loop("i", ROUNDS["repeat"], lambda: c.set("s", c.call("string_repeat", c.string(PIECE), c.number(16384))))
    c.emit(c.call("string_byte_length", c.local("s")))
    return package(c, 2)


def pieces_package():
    c = Code()
    c.set("t", c.call("string_repeat", c.string(PIECE), c.number(16384)))

    def index():
        # ((k * 64 + j) * 64 + i) * 8 + 1
        return (c.local("k") + "    push.d 64\n    mul.d.v\n" + c.local("j") + "    add.v.v\n"
                + "    push.d 64\n    mul.d.v\n" + c.local("i") + "    add.v.v\n"
                + "    push.d 8\n    mul.d.v\n    push.d 1\n    add.d.v\n")

    def inner():
        c.set("s1", c.local("s1") + c.call("string_copy", c.local("t"), index(), c.number(8)) + "    add.v.v\n")

    def middle():
        c.set("s1", c.string(""))
        c.loop("i", 64, inner)
        c.set("s2", c.local("s2") + c.local("s1") + "    add.v.v\n")

    def outer():
        c.set("s2", c.string(""))
        c.loop("j", 64, middle)
        c.set("s3", c.local("s3") + c.local("s2") + "    add.v.v\n")

    def whole():
        c.set("s3", c.string(""))
        c.loop("k", 32, outer)

    c.loop("r", ROUNDS["pieces"], whole)
    c.emit(c.call("string_byte_length", c.local("s3")))
    return package(c, 8)


def naive_package(pieces):
    c = Code()
    c.set("s", c.string(""))
    c.loop("i", pieces, lambda: c.set("s", c.local("s") + c.string(PIECE) + "    add.v.v\n"))
    c.emit(c.call("string_byte_length", c.local("s")))
    return package(c, 2)


def tostring_package():
    c = Code()
    c.loop("r", ROUNDS["tostring"],
           lambda: c.loop("i", 1000000, lambda: c.set("s", c.call("string", c.local("i") + "    push.d 7\n    div.d.v\n"))))
    c.emit(c.local("s"))
    return package(c, 3)


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default="repeat,pieces,naive,tostring")
    p.add_argument("--keep")
    a = p.parse_args()
    for tool in (a.runner, a.pack):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    parts = a.only.split(",")
    mib = cl.expects(1048576)
    workloads = {
        "repeat": (f"1 MiB by one string_repeat (x{ROUNDS['repeat']})", repeat_package(),
                   ("str_repeat.lua", ROUNDS["repeat"]), mib, mib),
        "pieces": (f"131,072 string_copy pieces joined (x{ROUNDS['pieces']})", pieces_package(),
                   ("str_pieces.lua", ROUNDS["pieces"]), mib, mib),
        "naive": ("naive concatenation of 64-byte pieces", naive_package(16384), "str_naive.lua", mib, mib),
        "tostring": (f"1,000,000 string(x) of reals (x{ROUNDS['tostring']})", tostring_package(),
                     ("str_tostring.lua", ROUNDS["tostring"]), cl.expects("142857"), cl.expects("142857.0")),
    }
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_lua_strings_")
    os.makedirs(workdir, exist_ok=True)
    try:
        cl.compare_table(a, workdir, [(key, *workloads[key]) for key in parts], rp.EMPTY)
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
