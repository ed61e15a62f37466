#!/usr/bin/env python3
"""Machine instructions per unit of work, counted by callgrind, through the
runner executable on the packages of runner_packages.py, against Lua 5.4
counted the same way. Counts do not move with the machine's load, so they
show small changes that timing on a shared machine hides.

Each workload runs at two sizes; the difference of the two totals divided by
the difference in units of work drops start-up, decoding and verification
out. LuaJIT's interpreter (luajit -joff) is counted the same way where it is
installed (--luajit= leaves it out). Needs valgrind, lua5.4, an X server
(DISPLAY) and the runner and runner_pack targets built:

    DISPLAY=:127 bench/vm/callgrind_lua.py [--only fib,calls,...] [--jobs 4]

The runner is best built RelWithDebInfo or Release; the figures are
instructions, not time.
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
import runner_packages as rp  # noqa: E402


def shapes_of(key):
    for k, _label, lua, _value, shapes in rp.WORKLOADS:
        if k == key:
            return lua, shapes
    raise KeyError(key)


def resize(text, number, n):
    """The text with the whole number `number` replaced by n everywhere."""
    out, count = re.subn(rf"(?<![\d.]){number}(?![\d.])", str(n), text)
    if not count:
        raise ValueError(f"{number} not found")
    return out


def lua_text(name):
    with open(os.path.join(HERE, "lua", "runner", name)) as f:
        return f.read()


def fib_calls(n):
    a, b = 0, 1
    for _ in range(n + 1):
        a, b = b, a + b
    return 2 * a - 1  # calls of fib(n): 2 F(n+1) - 1


def sized_workload(key, number, sizes, units=lambda n: n, lua_number=None):
    lua, shapes = shapes_of(key)

    def make(n):
        packages = {shape: resize(text, number, n) for shape, text in shapes.items()}
        ln = n if lua_number is None else lua_number(n)
        return packages, resize(lua_text(lua), number if lua_number is None else lua_number(int(number)), ln)
    return key, sizes, units, make


def fib_workload():
    lua, shapes = shapes_of("fib")

    def make(n):
        packages = {shape: text.replace("    push.i 37\n    conv.i.v\n    call.i fib 1\n",
                                        f"    push.i {n}\n    conv.i.v\n    call.i fib 1\n")
                    for shape, text in shapes.items()}
        return packages, lua_text(lua).replace("fib(37)", f"fib({n})")
    return "fib", (16, 19), fib_calls, make


def objects_workload():
    def make(steps):
        return ({"generic": rp.objects_package(steps)},
                ("LUA_ARGS", str(steps)))
    return "objects", (2, 4), lambda s: s * rp.OBJECT_COUNT, make


WORKLOADS = [
    fib_workload(),
    sized_workload("loop", 20000000, (100000, 300000)),
    sized_workload("products", 50000000, (100000, 300000)),
    sized_workload("branches", 50000000, (100000, 300000)),
    sized_workload("nested", 5000000, (100000, 300000)),
    sized_workload("lengths", 20000, (100, 300), units=lambda n: n * 1000),
    sized_workload("array", 1000000, (50000, 150000)),
    sized_workload("calls", 50000000, (20000, 60000), lua_number=lambda n: n - 1),
    sized_workload("global", 10000000, (100000, 300000)),
    sized_workload("instance", 5000000, (50000, 150000)),
    objects_workload(),
]
UNITS = {"fib": "call", "loop": "iteration", "products": "iteration", "branches": "iteration", "nested": "inner loop", "lengths": "element", "array": "element (fill and sum)", "calls": "iteration",
         "global": "iteration", "instance": "iteration", "objects": "object-step"}


# Start-up of the runner (the window, the GL driver, frame timing) varies from
# run to run by more than the work measured, so only the code runs are counted:
# the run of each piece of code, or the step pass of the objects workload.
RUN_CODE = "VMExec(CCode*, BRObjectBase*, BRObjectBase*, RValue*, BRObjectBase*, int, RValue*, BRObjectBase*)"
STEP_PASS = "DoStep(int)"


def collected(argv, cwd=None, env=None, toggle=None, memory=False):
    """Instructions, or with `memory` the data reads plus writes."""
    with tempfile.NamedTemporaryFile(prefix="cg_", suffix=".out", delete=False) as out:
        path = out.name
    try:
        extra = [f"--toggle-collect={toggle}"] if toggle else []
        if memory:
            extra.append("--cache-sim=yes")
        p = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}", *extra, *argv], cwd=cwd,
                           env=env, capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit(f"Error: {' '.join(argv)} ended with status {p.returncode}:\n{p.stdout[-1500:]}{p.stderr[-1500:]}")
        m = re.search(r"Collected : ([\d ]+)", p.stderr)
        if not m:
            sys.exit(f"Error: no callgrind total for {' '.join(argv)}:\n{p.stderr[-1500:]}")
        events = [int(x) for x in m.group(1).split()]
        # With the cache simulation the events are Ir Dr Dw I1mr ...
        return events[1] + events[2] if memory else events[0]
    finally:
        os.remove(path)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.path.join(BENCH, "..", "build")
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--luajit", default="luajit", help="LuaJIT, whose interpreter (-joff) is counted too where it "
                   "is installed")
    p.add_argument("--only", default=",".join(w[0] for w in WORKLOADS))
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--memory", action="store_true",
                   help="count data reads plus writes (cache simulation) instead of instructions")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    only = set(a.only.split(","))
    peers = [("lua", [a.lua])] + ([("luajit", [a.luajit, "-joff"])] if a.luajit and shutil.which(a.luajit) else [])
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1")
    work = tempfile.mkdtemp(prefix="callgrind_lua_")
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"])
    jobs = []  # (key, shape, n, argv, cwd, function counted)
    for key, sizes, units, make in WORKLOADS:
        if key not in only:
            continue
        for n in sizes:
            packages, lua = make(n)
            for shape, text in packages.items():
                d = os.path.join(work, f"{key}_{shape}_{n}")
                os.makedirs(os.path.join(d, "assets"))
                with open(os.path.join(d, "game.txt"), "w") as f:
                    f.write(text)
                subprocess.run([a.pack, os.path.join(d, "game.txt"), os.path.join(d, "assets", "game.unx")],
                               check=True)
                # The runner finds its package beside itself (assets/game.unx).
                exe = os.path.join(d, "runner")
                try:
                    os.link(a.runner, exe)
                except OSError:
                    shutil.copy2(a.runner, exe)
                jobs.append((key, shape, n, [exe, "-headless"], d, STEP_PASS if key == "objects" else RUN_CODE))
            if isinstance(lua, tuple):  # the program takes its size as an argument
                program = [os.path.join(HERE, "lua", "runner", f"{key}.lua"), lua[1]]
            else:
                path = os.path.join(work, f"{key}_{n}.lua")
                with open(path, "w") as f:
                    f.write(lua)
                program = [path]
            for peer, interpreter in peers:
                jobs.append((key, peer, n, interpreter + program, None, None))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        counts = dict(zip([j[:3] for j in jobs], pool.map(lambda j: collected(j[3], j[4], env, j[5], a.memory), jobs)))
    names = [peer for peer, _ in peers]
    what = "mem" if a.memory else "instr"
    print(f"{'workload':10} {'unit':24} {'special':>9} {'generic':>9} "
          + " ".join(f"{peer:>9}" for peer in names)
          + "".join(f" {'special':>8} {'generic':>8}" for _ in names))
    print(f"{'':10} {'':24} {what:>9} {what:>9} " + " ".join(f"{what:>9}" for _ in names)
          + "".join(f" {'/ ' + peer:>8} {'/ ' + peer:>8}" for peer in names))
    for key, (n1, n2), units, _ in WORKLOADS:
        if key not in only:
            continue
        du = units(n2) - units(n1)
        per = {s: (counts[(key, s, n2)] - counts[(key, s, n1)]) / du
               for s in ("special", "generic", *names) if (key, s, n1) in counts}
        cells = [f"{per[s]:9.0f}" if s in per else f"{'-':>9}" for s in ("special", "generic", *names)]
        ratios = [f"{per[s] / per[peer]:8.2f}" if s in per else f"{'-':>8}"
                  for peer in names for s in ("special", "generic")]
        print(f"{key:10} {UNITS[key]:24} {' '.join(cells)} {' '.join(ratios)}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
