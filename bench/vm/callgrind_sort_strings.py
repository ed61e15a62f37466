#!/usr/bin/env python3
"""Machine instructions (and, with --cache-sim, cache misses) per unit of work
of three rows of compare_lua_sort.py and compare_lua_strings.py, counted by
callgrind through the runner executable on the same package shapes, against
Lua 5.4 counted the same way:

  fill      one array_set per element of the generic fill loop (two sizes,
            the difference per element)
  plain     array_sort(a, true): the sorting package less the fill-only
            package of the same size, per element
  function  array_sort with a script comparator: the sorting package less the
            fill-only package of the same size, per comparison the comparator
            answered (each side's comparisons counted apart, since the two
            sorts make different numbers of them) and per element
  pieces    one string_copy piece joined (one round and three, the
            difference per piece)
  naive     one 64-byte piece joined to the growing text (2,048 pieces and
            4,096, the difference per piece; Lua's copies grow with the text)
  repeat    one 1 MiB string_repeat (10 rounds and 30, per round)
  tostring  one string(i / 7) (1,000,000 and 2,000,000, per text)
  format    "x: " + string(i) + ", y: " + string(i) + "!" (100,000 texts
            and 200,000, per text): each join after the first onto the
            one before's result

On our side only the runs of code (VMExec) are counted; Lua's whole program
is, its start-up falling out of the differences. Needs valgrind, lua5.4, an X
server (DISPLAY) and the runner and runner_pack targets built:

    DISPLAY=:127 bench/vm/callgrind_sort_strings.py [--only fill,plain,function,pieces,naive,repeat,tostring,format]
        [--cache-sim] [--branch-sim] [--count 100000] [--jobs 4]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import callgrind_lua as cgl  # noqa: E402
import compare_lua_sort as cls  # noqa: E402
import compare_lua_strings as cs  # noqa: E402

PIECES = 131072
NAIVE = (2048, 4096)
REPEAT = (10, 30)
TOSTRING = (1, 2)
FORMAT = (100000, 200000)


def format_package(count):
    c = cs.Code()
    c.loop("i", count, lambda: c.set("s", c.string("x: ") + c.call("string", c.local("i")) + "    add.v.v\n"
                                      + c.string(", y: ") + "    add.v.v\n" + c.call("string", c.local("i"))
                                      + "    add.v.v\n" + c.string("!") + "    add.v.v\n"))
    c.emit(c.call("string_byte_length", c.local("s")))
    return cs.package(c, 2)


def sort_text(count, order):
    cls.COUNT, cls.ROUNDS = count, 1
    return cls.sort_package(order)


def comparator():
    return cs.Code.call("method", cs.Code.call("method_get_index", cs.Code.number(0)), cs.Code.number(100000))


def lua_sort_text(name, count):
    with open(os.path.join(HERE, "lua", "runner", name)) as f:
        text = f.read()
    return text.replace("local n = 1000000", f"local n = {count}")


def merge_comparisons(count):
    """Comparator calls of array_sort's merge on the generator's numbers."""
    x, a = 1, []
    for _ in range(count):
        x = x * 16807 % 2147483647
        a.append(x)
    calls, width, n = 0, 1, len(a)
    while width < n:
        out = []
        for lo in range(0, n, 2 * width):
            left, right = a[lo:min(lo + width, n)], a[min(lo + width, n):min(lo + 2 * width, n)]
            i = j = 0
            while i < len(left) and j < len(right):
                calls += 1
                if right[j] < left[i]:
                    out.append(right[j])
                    j += 1
                else:
                    out.append(left[i])
                    i += 1
            out += left[i:] + right[j:]
        a, width = out, width * 2
    return calls


def lua_comparisons(lua, count):
    text = lua_sort_text("sort_cmp.lua", count).replace(
        "table.sort(a, function(p, q) return p < q end)",
        "calls = 0\n  table.sort(a, function(p, q) calls = calls + 1 return p < q end)").replace(
        "print(a[n])", "print(calls)")
    p = subprocess.run([lua, "-", "1"], input=text, capture_output=True, text=True, check=True)
    return int(p.stdout.split()[-1])


# Events callgrind counts with each simulation, in the order it prints them.
CACHE_EVENTS = ["Dr", "Dw", "I1mr", "D1mr", "D1mw", "ILmr", "DLmr", "DLmw"]
BRANCH_EVENTS = ["Bc", "Bcm", "Bi", "Bim"]


def collected(argv, cwd, env, toggle, cache, branch):
    """The totals of callgrind's events: Ir, then CACHE_EVENTS with the cache
    simulated (a 1 MB last level, this machine's second level, since the
    shared third level is not the program's alone) and BRANCH_EVENTS with
    branch prediction simulated."""
    with tempfile.NamedTemporaryFile(prefix="cg_", suffix=".out", delete=False) as out:
        path = out.name
    try:
        extra = ([f"--toggle-collect={toggle}"] if toggle else []) + (
            ["--cache-sim=yes", "--LL=1048576,8,64"] if cache else []) + (["--branch-sim=yes"] if branch else [])
        p = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}", *extra, *argv],
                           cwd=cwd, env=env, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"Error: {' '.join(argv)} ended with status {p.returncode}:\n{p.stderr[-1500:]}")
        m = re.search(r"Collected : ([\d ]+)", p.stderr)
        if not m:
            sys.exit(f"Error: no callgrind total for {' '.join(argv)}:\n{p.stderr[-1500:]}")
        return [int(v) for v in m.group(1).split()]
    finally:
        os.remove(path)


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--only", default="fill,function,pieces")
    p.add_argument("--count", type=int, default=100000, help="elements of the sort rows")
    p.add_argument("--cache-sim", action="store_true")
    p.add_argument("--branch-sim", action="store_true")
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    only = a.only.split(",")
    n = a.count
    # (key, label) -> (our package text, Lua program text, Lua arguments)
    runs = {}
    if "fill" in only or "function" in only or "plain" in only:
        for size in (n, 2 * n):
            runs[("fill", size)] = (sort_text(size, None), lua_sort_text("sort_fill.lua", size), ["1"])
    if "plain" in only:
        runs[("plain", n)] = (sort_text(n, "    push.b true\n    conv.b.v\n"), lua_sort_text("sort_plain.lua", n), ["1"])
    if "function" in only:
        runs[("function", n)] = (sort_text(n, comparator()), lua_sort_text("sort_cmp.lua", n), ["1"])
    if "pieces" in only:
        for rounds in (1, 3):
            cs.ROUNDS["pieces"] = rounds
            with open(os.path.join(HERE, "lua", "runner", "str_pieces.lua")) as f:
                runs[("pieces", rounds)] = (cs.pieces_package(), f.read(), [str(rounds)])
    if "naive" in only:
        with open(os.path.join(HERE, "lua", "runner", "str_naive.lua")) as f:
            lua = f.read()
        for count in NAIVE:
            runs[("naive", count)] = (cs.naive_package(count), lua.replace("16384", str(count)), [])
    for key, sizes in (("repeat", REPEAT), ("tostring", TOSTRING)):
        if key in only:
            for rounds in sizes:
                cs.ROUNDS[key] = rounds
                with open(os.path.join(HERE, "lua", "runner", f"str_{key}.lua")) as f:
                    runs[(key, rounds)] = (getattr(cs, f"{key}_package")(), f.read(), [str(rounds)])
    if "format" in only:
        with open(os.path.join(HERE, "lua", "runner", "str_format.lua")) as f:
            lua = f.read()
        for count in FORMAT:
            runs[("format", count)] = (format_package(count), lua, [str(count)])
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1")
    work = tempfile.mkdtemp(prefix="callgrind_sort_strings_")
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"])
    jobs = []
    for (key, size), (text, lua, lua_args) in runs.items():
        d = os.path.join(work, f"{key}_{size}")
        os.makedirs(os.path.join(d, "assets"))
        with open(os.path.join(d, "game.txt"), "w") as f:
            f.write(text)
        subprocess.run([a.pack, os.path.join(d, "game.txt"), os.path.join(d, "assets", "game.unx")], check=True)
        exe = os.path.join(d, "runner")
        try:
            os.link(a.runner, exe)
        except OSError:
            shutil.copy2(a.runner, exe)
        jobs.append(((key, size, "ours"), [exe, "-headless"], d, cgl.RUN_CODE))
        lua_path = os.path.join(d, "peer.lua")
        with open(lua_path, "w") as f:
            f.write(lua)
        jobs.append(((key, size, "lua"), [a.lua, lua_path, *lua_args], d, None))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        counts = dict(zip([j[0] for j in jobs],
                          pool.map(lambda j: collected(j[1], j[2], env, j[3], a.cache_sim, a.branch_sim), jobs)))
    names = ["Ir"] + (CACHE_EVENTS if a.cache_sim else []) + (BRANCH_EVENTS if a.branch_sim else [])
    shown = [i for i, e in enumerate(names) if e in ("Ir", "Dr", "Dw", "D1mr", "D1mw", "DLmr", "DLmw", "Bcm", "Bim")]

    def row(label, unit, side, values):
        cells = " ".join(f"{names[i]} {values[i]:9.2f}" for i in shown)
        print(f"{label:10} {unit:24} {side:5} {cells}")

    def per(key_a, key_b, side, units):
        return [(x - y) / units for x, y in zip(counts[(*key_a, side)], counts[(*key_b, side)])]

    if "fill" in only:
        for side in ("ours", "lua"):
            row("fill", "element", side, per(("fill", 2 * n), ("fill", n), side, n))
    if "plain" in only:
        for side in ("ours", "lua"):
            row("plain", f"element ({n})", side, per(("plain", n), ("fill", n), side, n))
    if "function" in only:
        calls = {"ours": merge_comparisons(n), "lua": lua_comparisons(a.lua, n)}
        for side in ("ours", "lua"):
            row("function", f"comparison ({calls[side]})", side, per(("function", n), ("fill", n), side, calls[side]))
            row("function", f"element ({n})", side, per(("function", n), ("fill", n), side, n))
    if "pieces" in only:
        for side in ("ours", "lua"):
            row("pieces", "piece", side, per(("pieces", 3), ("pieces", 1), side, 2 * PIECES))
    if "naive" in only:
        for side in ("ours", "lua"):
            row("naive", "piece", side, per(("naive", NAIVE[1]), ("naive", NAIVE[0]), side, NAIVE[1] - NAIVE[0]))
    if "repeat" in only:
        for side in ("ours", "lua"):
            row("repeat", "1 MiB text", side, per(("repeat", REPEAT[1]), ("repeat", REPEAT[0]), side, REPEAT[1] - REPEAT[0]))
    if "tostring" in only:
        for side in ("ours", "lua"):
            row("tostring", "text", side,
                per(("tostring", TOSTRING[1]), ("tostring", TOSTRING[0]), side, 1000000 * (TOSTRING[1] - TOSTRING[0])))
    if "format" in only:
        for side in ("ours", "lua"):
            row("format", "text", side, per(("format", FORMAT[1]), ("format", FORMAT[0]), side, FORMAT[1] - FORMAT[0]))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
