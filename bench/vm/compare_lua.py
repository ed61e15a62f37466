#!/usr/bin/env python3
"""Compares the interpreter with the reference Lua 5.4 interpreter on the same
workloads, in one run. Ratio = ours / Lua; at most 1.0 means we are as fast or
faster. Needs python3 and lua5.4 only.

Two modes:

1. bench_vm (default): runs the interpreter benchmark bench_vm (each
   workload in the special and the generic shape) and bench/vm/lua/*.lua; the
   best of N runs is taken on both sides.

       bench/vm/compare_lua.py [path/to/bench_vm] [--runs N] [--lua lua5.4]

2. --runner: builds packages with the toolkit (runner_pack) and runs the
   runner executable itself on them, so start-up, decoding and the real
   dispatch path are measured against bench/vm/lua/runner/*.lua. Each program
   ends the game with game_end; the time of an empty package (and of an empty
   Lua program) is subtracted. Runs alternate between all programs and the
   median of N is taken. Parts (--only, comma-separated):
     workloads  the six workloads of bench_vm, and updates of two variables of
                another instance, in two shapes: "special" (the
                forms bench/vm/vm.cpp uses) and "generic" (what a compiler
                emits: push.v/pop.v.v with a scope operand, argument0.. and
                argument[i], loops tested at the top); see runner_packages.py
     objects    10,000 instances whose step event adds to two instance
                variables and calls a script (generic forms), against Lua
                objects doing the same per step; per object-step, raw (the
                1-step run subtracted, so the frames' fixed cost is in it)
                and per-object work (the same room without the instances
                subtracted at both sizes), with the frame's fixed cost and a
                plain GL program's frame (bench_gl_present) beside it
     instances  the objects workload as a compiler of the newer format emits
                it (visible instances without a sprite, no frame pacing): the
                step event's work (the same room without the step event
                subtracted) against Lua, the engine's passes over 10,000
                instances with no events (the room without them subtracted),
                and whole frames against LÖVE 11 (bench/vm/love/objects: the same
                update in love.update, an empty love.draw, the stock loop less
                its 1 ms sleep a frame, and the stock loop as it ships) where
                it is installed; --before PATH
                times the step room's frames on a second runner alongside
     load       a ~100 MB package that is byte code throughout, against a
                plain read of the same file (no Lua): bench_read_file, a
                program that reads the file into memory and exits; the file
                is in the page cache for both. First the load timed inside
                the runner from its own log lines (bench_line_times
                preloaded: header pass, byte-code reader thread, data pass;
                an empty package's subtracted) against the read into 2 MB
                pages timed inside the reader; then both as whole processes,
                each with its run on an empty package or file subtracted,
                with the read into malloc'd memory (4 KB pages) and the copy
                alone (a second read into the same memory) beside them.
                bench/vm/README.md says how to read them

   The runner needs an X server, even with -headless (which it is given so
   that errors end it without a dialog). Without a display at hand:

       Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
       DISPLAY=:127 taskset -c 2-7 bench/vm/compare_lua.py --runner --runs 5

   Options: --runner [PATH] (default build/runner), --pack PATH (default
   build/tools/runner_pack), --read-peer PATH (default
   build/bench/bench_read_file), --line-times PATH (default
   build/bench/libbench_line_times.so), --clock cpu|wall (default cpu: user + system
   time of the process, steadier on a shared machine; wall includes waiting),
   --steps N (steps of the objects part, default 100), --keep DIR (leave the
   built packages there). Software GL is forced (LIBGL_ALWAYS_SOFTWARE=1).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)

# Benchmark name -> Lua program of the same workload.
WORKLOADS = [
    ("BM_Fib27", "fib.lua", "recursive fib(27)"),
    ("BM_LoopSum", "loop.lua", "loop adding 1..20,000,000 into a local"),
    ("BM_StringConcat", "concat.lua", "100,000 string concatenations"),
    ("BM_ArrayFillSum", "array.lua", "fill and sum an array of 1,000,000"),
    ("BM_ScriptCalls", "calls.lua", "1,000,000 calls of a 3-argument script"),
    ("BM_GlobalReadWrite", "global.lua", "10,000,000 global reads and writes"),
]


def ours(binary, runs):
    out = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={runs}"],
        check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"] if "run_name" in b else b["name"]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        seconds = b["real_time"] * scale
        best[name] = min(best.get(name, seconds), seconds)
    return best


def lua(interpreter, program, runs):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([interpreter, os.path.join(HERE, "lua", program)], check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


# ------------------------------------------------------------ runner mode


class Program:
    """One program timed in the alternating rounds: a runner install (a
    directory holding the runner and assets/game.unx) or a Lua script."""

    def __init__(self, label, argv, cwd=None, env=None, expect=None, figures=None):
        self.label, self.argv, self.cwd, self.env, self.expect = label, argv, cwd, env, expect
        self.times = []
        self.clocks = {"cpu": [], "wall": [], "user": []}  # every clock of every run, whichever is chosen
        self.printed = []  # the number each run printed last, if any
        self.output = ""
        self.figures = figures  # reads a run's own figures (a dict) from its output, if given
        self.runs = []  # what figures read of every run

    def run(self, clock):
        start = time.perf_counter()
        p = subprocess.Popen(self.argv, cwd=self.cwd, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        out = p.stdout.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        wall = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit(f"Error: {self.label} ended with status {p.returncode}:\n{out[-2000:]}")
        if self.expect is not None and not self.expect(out):
            sys.exit(f"Error: {self.label} printed an unexpected result:\n{out[-2000:]}")
        self.output = out
        self.printed.append(last_number(out))
        if self.figures:
            self.runs.append(self.figures(out))
        cpu = usage.ru_utime + usage.ru_stime
        self.clocks["cpu"].append(cpu)
        self.clocks["wall"].append(wall)
        self.clocks["user"].append(usage.ru_utime)
        self.times.append(self.clocks[clock][-1])

    def median(self):
        return statistics.median(self.times)


def run_alternating(programs, runs, clock, before=None):
    """Runs every program once a round, in reverse order every other round, so
    that drift in the machine's load falls on all of them alike; before (when
    given) is called ahead of every run, untimed."""
    for r in range(runs):
        for prog in programs if r % 2 == 0 else reversed(programs):
            if before:
                before()
            prog.run(clock)


def memory_warmer(read_peer, workdir, megabytes):
    """A call that has bench_read_file --warm write and free that much memory
    on 2 MB pages: memory freed for a few seconds goes back to the host, and
    whoever takes it next pays for the host's faults (bench/vm/README.md), an
    amount that moves from run to run. Called before each run, it leaves the
    next program memory the host still backs, every program alike."""
    warm_file = os.path.join(workdir, "warm.bin")
    with open(warm_file, "wb") as f:
        f.truncate(megabytes << 20)
    return lambda: subprocess.run([read_peer, warm_file, "--warm"], check=True)


def last_number(out):
    """The last line of the output as a number (the runner prints reals in
    its own format)."""
    for line in reversed(out.strip().splitlines()):
        try:
            return float(line.strip())
        except ValueError:
            continue
    return None


def expects(value):
    if isinstance(value, str):
        return lambda out: value in out.splitlines()
    return lambda out: last_number(out) is not None and abs(last_number(out) - value) <= 1e-9 * max(1, abs(value))


def expects_any(values):
    return lambda out: last_number(out) in values


def compare_table(a, workdir, rows, empty_description, peer=None, before=None):
    """Runs each (key, label, package text, peer program, our expect, peer
    expect) row against the peer in alternating rounds and prints the table,
    the start-up of an empty package and of an empty peer program subtracted;
    returns its rows as (label, runner seconds, peer seconds).
    A peer program is a Lua program of bench/vm/lua/runner, or the path of
    one beside another area's script (or a tuple of it and its arguments,
    such as a round count), unless peer is given
    as (name, argv of its empty program): then each row's peer program is the
    argv of a command, or (argv, argv of its own empty program) for a peer
    whose start-up differs from the others'."""
    b = RunnerBench(a, workdir)
    name, empty_argv = peer or ("Lua", None)
    empty = b.game("empty package", "empty", empty_description)
    peer_empties = {}

    def peer_empty(argv):
        key = tuple(argv) if argv else None
        if key not in peer_empties:
            peer_empties[key] = (b.command(f"empty program {' '.join(map(str, argv))}", argv) if argv
                                 else b.lua("empty Lua program", "empty.lua"))
        return peer_empties[key]

    programs, table = [empty, peer_empty(empty_argv)], []
    for key, label, text, peer_program, ours_ok, peer_ok in rows:
        mine = b.game(key, key, text, ours_ok)
        own_empty = empty_argv
        if peer and isinstance(peer_program, tuple):
            peer_program, own_empty = peer_program
        if peer:
            theirs = b.command(f"{key} ({name})", peer_program, expect=peer_ok)
        elif isinstance(peer_program, tuple):  # (Lua program, its arguments...)
            theirs = b.lua(f"{key} (Lua)", peer_program[0], args=peer_program[1:], expect=peer_ok)
        else:
            theirs = b.lua(f"{key} (Lua)", peer_program, expect=peer_ok)
        base_program = peer_empty(own_empty)
        programs += [mine, theirs] + ([] if base_program in programs else [base_program])
        table.append((label, mine, theirs, base_program))
    run_alternating(programs, a.runs, a.clock, before)
    base = empty.median()
    unit = "cpu ms" if a.clock == "cpu" else "ms"
    print(f"clock: {a.clock}; median of {a.runs} alternating runs; start-up subtracted "
          f"(runner {base * 1e3:.0f} ms, {name} "
          f"{', '.join(f'{p.median() * 1e3:.0f}' for p in peer_empties.values())} ms)")
    print(f"{'workload':42} {'runner':>9} {name.lower():>9} {'ratio':>7}")
    print(f"{'':42} {unit:>9} {unit:>9}")
    results = []
    for label, mine, theirs, peer_base in table:
        ours_t = max(mine.median() - base, 1e-6)
        peer_t = max(theirs.median() - peer_base.median(), 1e-6)
        print(f"{label:42} {ours_t * 1e3:9.1f} {peer_t * 1e3:9.1f} {ours_t / peer_t:7.2f}")
        results.append((label, ours_t, peer_t))
    return results


class RunnerBench:
    def __init__(self, a, workdir):
        self.a, self.workdir = a, workdir
        self.env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", HOME=os.path.join(workdir, "home"))
        os.makedirs(self.env["HOME"], exist_ok=True)

    def install(self, name, description, runner=None):
        """A runner install playing the package the description builds (with
        the given runner executable, else --runner's)."""
        d = os.path.join(self.workdir, name)
        os.makedirs(os.path.join(d, "assets"), exist_ok=True)
        if isinstance(description, str):
            src = os.path.join(d, "game.txt")
            with open(src, "w") as f:
                f.write(description)
        else:
            src = description[0]  # (path of a description file,)
        subprocess.run([self.a.pack, src, os.path.join(d, "assets", "game.unx")], check=True)
        exe = os.path.join(d, "runner")
        if not os.path.exists(exe):
            try:
                os.link(runner or self.a.runner, exe)
            except OSError:
                shutil.copy2(runner or self.a.runner, exe)
        return d

    def game(self, label, name, description, expect=None, runner=None):
        d = self.install(name, description, runner)
        return Program(label, [os.path.join(d, "runner"), "-headless"], cwd=d, env=self.env, expect=expect)

    def timed_game(self, label, name, description, times):
        """A game whose log lines are stamped with times (bench_line_times,
        preloaded; -debugoutput turns on the loader's lines): its runs carry
        the load's own figures (load_figures)."""
        d = self.install(name, description)
        env = dict(self.env, LD_PRELOAD=os.path.abspath(self.a.line_times), LINE_TIMES_FILE=times)
        return Program(label, [os.path.join(d, "runner"), "-headless", "-debugoutput", "-"], cwd=d, env=env,
                       figures=lambda out: load_figures(times))

    def command(self, label, argv, expect=None):
        return Program(label, list(map(str, argv)), env=self.env, expect=expect)

    def lua(self, label, program, args=(), expect=None, jit=False):
        """A program of bench/vm/lua/runner (or the path of one beside another
        area's script) under Lua 5.4, or with `jit` under LuaJIT's
        interpreter (--luajit, its compiler turned off)."""
        interpreter = [self.a.luajit, "-joff"] if jit else [self.a.lua]
        return Program(label, [*interpreter, os.path.join(HERE, "lua", "runner", program), *map(str, args)],
                       expect=expect)


def load_figures(path):
    """The load's own figures in ms from a run's stamped log lines
    (bench/vm/line_times.c): the runner's thread in the header pass (from
    "Reading File" to "Create Window") and in the data pass (from
    "LoadGameData()" to "PrepareGame()"), and the thread started in the
    header pass (the byte-code reader), which runs on while the window is
    made. cpu is all of them; wall is the two passes, the time the load adds
    to the start on the runner's thread."""
    lines, threads = [], []
    with open(path) as f:
        for row in f:
            head, _, text = row.rstrip("\n").partition("|")
            fields = head.split()
            if fields and fields[0] == "L":
                lines.append(([float(x) for x in fields[1:]], text))
            elif fields and fields[0] == "T":
                threads.append([float(x) for x in fields[1:]])

    def at(prefix):
        for values, text in lines:
            if text.startswith(prefix):
                return values
        sys.exit(f"Error: the runner's log has no line {prefix!r} (see {path})")

    # L: wall, process cpu, thread cpu, thread sys, thread faults; T: start, end, cpu, sys, faults.
    r0, r1, d0, d1 = at("Reading File"), at("Create Window"), at("LoadGameData()"), at("PrepareGame()")
    readers = [t for t in threads if r0[0] <= t[0] <= r1[0]]
    fig = {"header": r1[2] - r0[2], "data": d1[2] - d0[2], "reader": sum(t[2] for t in readers),
           "header_wall": r1[0] - r0[0], "data_wall": d1[0] - d0[0], "reader_wall": sum(t[1] - t[0] for t in readers),
           "sys": r1[3] - r0[3] + d1[3] - d0[3] + sum(t[3] for t in readers)}
    fig["cpu"] = fig["header"] + fig["data"] + fig["reader"]
    fig["wall"] = fig["header_wall"] + fig["data_wall"]
    return fig


def read_figures(out):
    """bench_read_file --times: "read CPU_MS WALL_MS" of the read itself."""
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[0] == "read":
            return {"cpu": float(fields[1]), "wall": float(fields[2])}
    sys.exit(f"Error: bench_read_file printed no times:\n{out[-500:]}")


def print_load(load, load_last, empty, read_small, read_huge, read_base, copy, size, clock):
    """The load part's tables. The first is the figure the goal names: the
    load timed inside the runner from its own log lines (load_figures), the
    empty package's figures subtracted within each round, against the read
    into 2 MB pages timed inside bench_read_file the same way; each round's
    ratio, then their median and range, since the machine's load moves both
    sides of a round alike. The second times the whole processes, as seen
    from outside: each program's own start-up (the runner on an empty
    package, the reader on an empty file) is subtracted within the round.
    The runner's start-up (X, the GL context) varies by more than the whole
    load, so that table needs many rounds and is shown for reference. The
    median of the paired differences is shown beside the best run of each
    side (its start-up's best run subtracted)."""
    def spread(values, fmt="9.1f"):
        return f"{statistics.median(values):{fmt}} {min(values):7.1f}-{max(values):<7.1f}"

    print(f"load of a {size / 1e6:.0f} MB byte-code package against a plain read of it, file in the page "
          f"cache, {len(load.times)} alternating rounds; median, range:")
    print("timed inside each program (the runner's log lines, empty package subtracted; the read itself):")
    print(f"{'':34} {'cpu ms':>25} {'wall ms':>25}")
    own = [{k: r[k] - e[k] for k in r} for r, e in zip(load.runs, empty.runs)]
    reads = read_huge.runs
    print(f"{'runner load':34} {spread([o['cpu'] for o in own]):>25} {spread([o['wall'] for o in own]):>25}")
    for key, label in (("header", "  header pass"), ("reader", "  thread: reader"), ("data", "  data pass")):
        print(f"{label:34} {spread([o[key] for o in own]):>25} {spread([o[key + '_wall'] for o in own]):>25}")
    print(f"{'  of which system time':34} {spread([o['sys'] for o in own]):>25}")
    print(f"{'read into 2 MB pages':34} {spread([r['cpu'] for r in reads]):>25} {spread([r['wall'] for r in reads]):>25}")
    ratios = {c: [o[c] / max(r[c], 1e-6) for o, r in zip(own, reads)] for c in ("cpu", "wall")}
    print(f"{'load ratio (each round)':34} {spread(ratios['cpu'], '9.2f'):>25} {spread(ratios['wall'], '9.2f'):>25}")
    print("(cpu: all the load's work, the reader thread's included; wall: what the two passes add on the "
          "runner's thread,\n the reader running while the window is made)")

    def paired(p, q, c):
        return statistics.median(x - y for x, y in zip(p.clocks[c], q.clocks[c]))

    def best(p, q, c):
        return min(p.clocks[c]) - min(q.clocks[c])

    print("whole processes (start-up subtracted):")
    print(f"{'':34} {'median, paired':>26} {'best of each':>26}")
    print(f"{'':34} {'cpu ms':>9} {'wall ms':>9} {'':>7} {'cpu ms':>9} {'wall ms':>9}")
    rows = [("runner load (empty subtracted)", load, empty), ("read into malloc'd 4 KB pages", read_small, read_base),
            ("read into 2 MB pages", read_huge, read_base)]
    for label, p, q in rows:
        print(f"{label:34} {paired(p, q, 'cpu') * 1e3:9.1f} {paired(p, q, 'wall') * 1e3:9.1f} {'':>7} "
              f"{best(p, q, 'cpu') * 1e3:9.1f} {best(p, q, 'wall') * 1e3:9.1f}")
    for label, p, q in rows[1:]:
        ratios = [paired(load, empty, c) / max(paired(p, q, c), 1e-6) for c in ("cpu", "wall")]
        bests = [best(load, empty, c) / max(best(p, q, c), 1e-6) for c in ("cpu", "wall")]
        print(f"load ratio to the {label[5:]:24} {ratios[0]:9.2f} {ratios[1]:9.2f} {'':>7} {bests[0]:9.2f} {bests[1]:9.2f}")
    # Byte code this large is linked as it first runs, not in the load.
    link = [paired(load_last, load, c) for c in ("cpu", "wall")]
    print(f"{'link at the last unit first run':34} {link[0] * 1e3:9.1f} {link[1] * 1e3:9.1f}")
    whole = [paired(load_last, empty, c) / max(paired(read_huge, read_base, c), 1e-6) for c in ("cpu", "wall")]
    print(f"{'load and that link / 2 MB read':34} {whole[0]:9.2f} {whole[1]:9.2f}")
    print("(byte code of a MB or more is linked as its units first run: the last unit links all of it)")
    print(f"the copy alone (no faults, in-process: a floor, not a peer): {statistics.median(copy.printed):.0f} cpu ms")
    print(f"(clock chosen: {clock}; on the read into 4 KB pages see bench/vm/README.md)")


def runner_main(a):
    import runner_packages as rp
    parts = set(a.only.split(","))
    for tool in (a.runner, a.pack) + ((a.read_peer, a.line_times) if "load" in parts else ()):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_lua_")
    os.makedirs(workdir, exist_ok=True)
    try:
        b = RunnerBench(a, workdir)
        empty = b.game("empty package", "empty", rp.EMPTY)
        lua_empty = b.lua("empty Lua program", "empty.lua")
        programs = [empty, lua_empty]
        # LuaJIT's interpreter is the second peer where it is installed.
        jit = bool(a.luajit) and shutil.which(a.luajit) is not None
        jit_empty = b.lua("empty Lua program (LuaJIT)", "empty.lua", jit=True) if jit else None
        programs += [jit_empty] if jit else []
        rows = []
        # The same packages on the runner a change started from (--before),
        # in the same rounds, with its own empty package.
        before_empty = b.game("empty package, --before", "empty_before", rp.EMPTY, runner=a.before) if a.before else None
        programs += [before_empty] if a.before else []
        if "workloads" in parts:
            for key, label, lua_program, value, shapes in rp.WORKLOADS:
                if a.workloads and key not in a.workloads.split(","):
                    continue
                mine = {shape: b.game(f"{key} ({shape})", f"{key}_{shape}", text, expects(value))
                        for shape, text in shapes.items()}
                if a.before:
                    mine.update({f"{shape} before": b.game(f"{key} ({shape}), --before", f"{key}_{shape}_before", text,
                                                          expects(value), runner=a.before)
                                 for shape, text in shapes.items()})
                theirs = b.lua(f"{key} (Lua)", lua_program, expect=expects(value))
                theirs_jit = b.lua(f"{key} (LuaJIT)", lua_program, expect=expects(value), jit=True) if jit else None
                programs += [*mine.values(), theirs] + ([theirs_jit] if jit else [])
                rows.append((label, mine, theirs, theirs_jit))
        if "objects" in parts:
            steps = a.steps
            obj_base = b.game("objects, 1 step", "objects_1", rp.objects_package(1), expects_any({0.0, 1.0}))
            obj_run = b.game(f"objects, {steps + 1} steps", "objects_n", rp.objects_package(steps + 1),
                             expects_any({float(steps), float(steps + 1)}))
            lua_base = b.lua("objects (Lua), 1 step", "objects.lua", [1], expects(1))
            lua_run = b.lua(f"objects (Lua), {steps + 1} steps", "objects.lua", [steps + 1], expects(steps + 1))
            jit_objects = (b.lua("objects (LuaJIT), 1 step", "objects.lua", [1], expects(1), jit=True),
                           b.lua(f"objects (LuaJIT), {steps + 1} steps", "objects.lua", [steps + 1],
                                 expects(steps + 1), jit=True)) if jit else ()
            # The same room without the instances, at both sizes: their
            # difference is the fixed cost of the frames (clear, the draw of
            # an empty room, present), which the raw figure above includes.
            frame_base = b.game("objects, 1 step, no instances", "objects_frames_1",
                                rp.objects_package(1, things=False), expects(0))
            frame_run = b.game(f"objects, {steps + 1} steps, no instances", "objects_frames_n",
                               rp.objects_package(steps + 1, things=False), expects(0))
            # The same rooms with the draw phase off: the step alone, without
            # the software renderer's frame, whose time under load moves by
            # more than the instances' whole work.
            quiet = {(things, n): b.game(f"objects, {n} steps, draw off{'' if things else ', no instances'}",
                                         f"objects_quiet_{int(things)}_{n}",
                                         rp.objects_package(n, things=things, draw=False),
                                         expects_any({0.0, 1.0, float(n - 1), float(n)}))
                     for things in (True, False) for n in (1, steps + 1)}
            programs += [obj_base, obj_run, frame_base, frame_run, *quiet.values(), lua_base, lua_run, *jit_objects]
            gl_floor = None
            if os.path.exists(a.gl_peer):
                # A plain GL program doing per frame what that room needs of the device.
                gl_floor = (Program("GL floor, 1 frame", [a.gl_peer, "1"], env=b.env),
                            Program(f"GL floor, {steps + 1} frames", [a.gl_peer, str(steps + 1)], env=b.env))
                programs += list(gl_floor)
        if "instances" in parts:
            steps = a.steps
            # The compiler's shape: each room at 1 and steps + 1 steps.
            inst = {(ev, n): b.game(f"instances ({ev}), {n} steps", f"instances_{ev}_{n}",
                                    rp.instances_package(n, ev), expects(n))
                    for ev in ("step", "create", "none", "empty") for n in (1, steps + 1)}
            inst_lua = (b.lua("objects (Lua), 1 step", "objects.lua", [1], expects(1)),
                        b.lua(f"objects (Lua), {steps + 1} steps", "objects.lua", [steps + 1], expects(steps + 1)))
            inst_jit = (b.lua("objects (LuaJIT), 1 step", "objects.lua", [1], expects(1), jit=True),
                        b.lua(f"objects (LuaJIT), {steps + 1} steps", "objects.lua", [steps + 1], expects(steps + 1),
                              jit=True)) if jit else ()
            programs += [*inst.values(), *inst_lua, *inst_jit]
            # The step room on another runner (the one a change started from),
            # in the same rounds.
            before = None
            if a.before:
                before = {n: b.game(f"instances (step), {n} steps, --before", f"instances_before_{n}",
                                    rp.instances_package(n, "step"), expects(n), runner=a.before)
                          for n in (1, steps + 1)}
                programs += list(before.values())
            love = None
            if a.love and shutil.which(a.love):
                love_env = dict(b.env, XDG_DATA_HOME=os.path.join(workdir, "love_data"))
                love = {n: Program(f"LÖVE, {n} frames", [a.love, os.path.join(HERE, "love", "objects"), str(n)],
                                   env=love_env, expect=expects(n)) for n in (1, steps + 1)}
                programs += list(love.values())
                love_stock = {n: Program(f"LÖVE's stock loop, {n} frames",
                                         [a.love, os.path.join(HERE, "love", "objects"), str(n), "stock"],
                                         env=love_env, expect=expects(n)) for n in (1, steps + 1)}
                programs += list(love_stock.values())
        load = None
        if "load" in parts:
            desc = os.path.join(workdir, "load.txt")
            rp.write_load_description(desc, a.load_units)
            times = os.path.join(workdir, "line_times.txt")
            load = b.timed_game("100 MB byte-code package", "load", (desc,), times)
            os.remove(desc)
            # The same code, with the game's first code run after all of it:
            # that run links the whole code, which the load left to it.
            rp.write_load_description(desc, a.load_units, run_last=True)
            load_last = b.timed_game("100 MB byte-code package, its last unit run", "load_last", (desc,), times)
            os.remove(desc)
            # Its own empty package, timed the same way (the workloads' one runs plain).
            load_empty = b.timed_game("empty package, timed", "load_empty", rp.EMPTY, times)
            package = os.path.join(workdir, "load", "assets", "game.unx")
            nothing = os.path.join(workdir, "empty.bin")
            open(nothing, "wb").close()
            read_base = Program("plain read of an empty file", [a.read_peer, nothing])
            read_small = Program("plain read, 4 KB pages", [a.read_peer, package])
            read_huge = Program("plain read, 2 MB pages", [a.read_peer, package, "--huge", "--times"],
                                figures=read_figures)
            copy = Program("copy alone", [a.read_peer, package, "--touched"])
            # Freed memory goes back to the host after a few seconds here, and
            # a program that then takes it pays for the host's faults: each
            # program of this part starts right after a program that has
            # touched and freed that memory. The runner's own start-up takes
            # about as much as the package holds before it reads the package
            # (and splits the freed 2 MB pages with its 4 KB ones), so the
            # memory touched is several times the package.
            warm_file = os.path.join(workdir, "warm.bin")
            with open(warm_file, "wb") as f:
                f.truncate(4 * os.path.getsize(package))
            warm = Program("touch and free", [a.read_peer, warm_file, "--warm"])
            programs += [load, load_last, load_empty, read_base, read_huge]
        for r in range(a.runs):
            # The order alternates too, so drift in the machine's load hits both sides.
            for p in programs if r % 2 == 0 else reversed(programs):
                if load is not None and p in (load_empty, load, load_last, read_base, read_huge):
                    warm.run(a.clock)
                p.run(a.clock)
        if load is not None:
            # The reads into 4 KB pages come last: a program that has just
            # freed 100 MB of 4 KB pages leaves the kernel compacting memory
            # for the next one that asks for 2 MB pages, which then reads
            # many times slower than it does otherwise.
            for r in range(a.runs):
                for p in (read_base, read_small, copy):
                    p.run(a.clock)
        base, lua_base_t = empty.median(), lua_empty.median()
        jit_base_t = jit_empty.median() if jit else None
        unit = "cpu ms" if a.clock == "cpu" else "ms"
        print(f"clock: {a.clock}; median of {a.runs} alternating runs; start-up subtracted "
              f"(runner {base * 1e3:.0f} ms, Lua {lua_base_t * 1e3:.0f} ms"
              + (f", LuaJIT {jit_base_t * 1e3:.0f} ms)" if jit else ")"))
        if rows:
            # Ratios against Lua 5.4, then against LuaJIT's interpreter (luajit -joff).
            head = f"{'workload':42} {'special':>9} {'generic':>9} {'lua':>9}" + (f" {'luajit':>9}" if jit else "")
            head += f" {'special':>8} {'generic':>8}" + (f" {'special':>8} {'generic':>8}" if jit else "")
            print(head)
            print(f"{'':42} {unit:>9} {unit:>9} {unit:>9}" + (f" {unit:>9}" if jit else "")
                  + f" {'/ lua':>8} {'/ lua':>8}" + (f" {'/ luajit':>8} {'/ luajit':>8}" if jit else ""))
            worst, worst_jit = 0.0, 0.0
            for label, mine, theirs, theirs_jit in rows:
                lua_t = max(theirs.median() - lua_base_t, 1e-6)
                sp = mine["special"].median() - base
                ge = mine["generic"].median() - base
                worst = max(worst, sp / lua_t, ge / lua_t)
                line = f"{label:42} {sp * 1e3:9.1f} {ge * 1e3:9.1f} {lua_t * 1e3:9.1f}"
                if jit:
                    jit_t = max(theirs_jit.median() - jit_base_t, 1e-6)
                    worst_jit = max(worst_jit, sp / jit_t, ge / jit_t)
                    line += f" {jit_t * 1e3:9.1f}"
                line += f" {sp / lua_t:8.2f} {ge / lua_t:8.2f}"
                if jit:
                    line += f" {sp / jit_t:8.2f} {ge / jit_t:8.2f}"
                print(line)
            print(f"worst ratio {worst:.2f}" + (f", against LuaJIT's interpreter {worst_jit:.2f}" if jit else ""))
            if a.before:
                before_base = before_empty.median()
                print(f"the same with --before (runner start-up {before_base * 1e3:.0f} ms):")
                for label, mine, theirs, theirs_jit in rows:
                    lua_t = max(theirs.median() - lua_base_t, 1e-6)
                    sp = mine["special before"].median() - before_base
                    ge = mine["generic before"].median() - before_base
                    line = f"{label:42} {sp * 1e3:9.1f} {ge * 1e3:9.1f} {lua_t * 1e3:9.1f}"
                    if jit:
                        jit_t = max(theirs_jit.median() - jit_base_t, 1e-6)
                        line += f" {jit_t * 1e3:9.1f}"
                    line += f" {sp / lua_t:8.2f} {ge / lua_t:8.2f}"
                    if jit:
                        line += f" {sp / jit_t:8.2f} {ge / jit_t:8.2f}"
                    print(line)
        if "objects" in parts:
            n = a.steps * rp.OBJECT_COUNT
            ours_ns = (obj_run.median() - obj_base.median()) / n * 1e9
            lua_ns = (lua_run.median() - lua_base.median()) / n * 1e9
            # Differences within each round, as for the load below.
            frames = statistics.median(r - f for r, f in zip(frame_run.times, frame_base.times))
            work = statistics.median((r - b1) - (f - f1) for r, b1, f, f1 in
                                     zip(obj_run.times, obj_base.times, frame_run.times, frame_base.times))
            work_ns = work / n * 1e9
            print(f"{rp.OBJECT_COUNT} instances, {a.steps} steps: {ours_ns:.0f} ns per object-step, "
                  f"Lua {lua_ns:.0f} ns, ratio {ours_ns / lua_ns:.2f} (raw: the 1-step run subtracted)")
            print(f"  per-object work: {work_ns:.0f} ns per object-step, ratio {work_ns / lua_ns:.2f} "
                  f"(the same room without the instances subtracted at both sizes)")
            quiet_work = statistics.median(
                (r - b1) - (f - f1) for r, b1, f, f1 in
                zip(quiet[(True, steps + 1)].times, quiet[(True, 1)].times,
                    quiet[(False, steps + 1)].times, quiet[(False, 1)].times))
            quiet_ns = quiet_work / n * 1e9
            # The machine's load moves both sides alike within a round: the
            # ratio of each round, then their median, holds steadier than
            # the ratio of the medians.
            round_ratios = [((r - b1) - (f - f1)) / max(lr - lb, 1e-9) for r, b1, f, f1, lr, lb in
                            zip(quiet[(True, steps + 1)].times, quiet[(True, 1)].times,
                                quiet[(False, steps + 1)].times, quiet[(False, 1)].times,
                                lua_run.times, lua_base.times)]
            print(f"  step work with the draw phase off: {quiet_ns:.0f} ns per object-step, ratio "
                  f"{quiet_ns / lua_ns:.2f}, median of the rounds' ratios {statistics.median(round_ratios):.2f} "
                  f"(range {min(round_ratios):.2f}-{max(round_ratios):.2f}; the same room without the instances "
                  f"subtracted; no draw walk)")
            if jit:
                jit_ns = (jit_objects[1].median() - jit_objects[0].median()) / n * 1e9
                jit_ratios = [((r - b1) - (f - f1)) / max(lr - lb, 1e-9) for r, b1, f, f1, lr, lb in
                              zip(quiet[(True, steps + 1)].times, quiet[(True, 1)].times,
                                  quiet[(False, steps + 1)].times, quiet[(False, 1)].times,
                                  jit_objects[1].times, jit_objects[0].times)]
                print(f"  LuaJIT's interpreter {jit_ns:.0f} ns per object-step: raw ratio {ours_ns / jit_ns:.2f}, "
                      f"per-object {work_ns / jit_ns:.2f}, draw off {quiet_ns / jit_ns:.2f}, median of the "
                      f"rounds' ratios (draw off) {statistics.median(jit_ratios):.2f}")
            print(f"  a frame of that room without the instances: {frames / a.steps * 1e3:.2f} {unit}")
            if gl_floor:
                floor = statistics.median(f - f1 for f1, f in zip(gl_floor[0].times, gl_floor[1].times))
                print(f"  the same frame in a plain GL program (bench_gl_present: clear, an off-screen target "
                      f"cleared and drawn onto the window, swap): {floor / a.steps * 1e3:.2f} {unit}")
        if "instances" in parts:
            n = a.steps * rp.OBJECT_COUNT

            def grown(ev):  # each round's time of `steps` more steps
                return [r - r1 for r1, r in zip(inst[(ev, 1)].times, inst[(ev, steps + 1)].times)]

            def between(x, y):  # median over the rounds of x less y
                return statistics.median(p - q for p, q in zip(x, y))
            lua_grown = [r - r1 for r1, r in zip(inst_lua[0].times, inst_lua[1].times)]
            lua_ns = statistics.median(lua_grown) / n * 1e9
            work = [p - q for p, q in zip(grown("step"), grown("create"))]
            work_ns = statistics.median(work) / n * 1e9
            ratios = [w / max(lr, 1e-9) for w, lr in zip(work, lua_grown)]
            passes_ns = between(grown("none"), grown("empty")) / n * 1e9
            print(f"instances, compiler's shape ({rp.OBJECT_COUNT} visible instances without a sprite, {a.steps} "
                  f"steps, the draw phase on):")
            print(f"  object work (the room without the step event subtracted): {work_ns:.0f} ns per object-step, "
                  f"Lua {lua_ns:.0f} ns, ratio {work_ns / lua_ns:.2f}, median of the rounds' ratios "
                  f"{statistics.median(ratios):.2f}")
            if jit:
                jit_grown = [r - r1 for r1, r in zip(inst_jit[0].times, inst_jit[1].times)]
                jit_ns = statistics.median(jit_grown) / n * 1e9
                jit_ratios = [w / max(lr, 1e-9) for w, lr in zip(work, jit_grown)]
                print(f"  the same against LuaJIT's interpreter: {jit_ns:.0f} ns, ratio {work_ns / jit_ns:.2f}, "
                      f"median of the rounds' ratios {statistics.median(jit_ratios):.2f}")
            print(f"  engine passes over instances with no events (the room without instances subtracted): "
                  f"{passes_ns:.1f} ns per instance per frame")
            frame_ms = statistics.median(grown("step")) / a.steps * 1e3
            line = f"  whole frames of the step room: {frame_ms:.2f} {unit} a frame"
            love_ms = None
            if love:
                love_ms = statistics.median(
                    r - r1 for r1, r in zip(love[1].times, love[steps + 1].times)) / a.steps * 1e3
                line += f", LÖVE {love_ms:.2f} {unit}, ratio {frame_ms / love_ms:.2f}"
                stock_ms = statistics.median(
                    r - r1 for r1, r in zip(love_stock[1].times, love_stock[steps + 1].times)) / a.steps * 1e3
                line += f"; LÖVE's stock loop (1 ms sleep a frame) {stock_ms:.2f} {unit}, ratio {frame_ms / stock_ms:.2f}"
            print(line)
            if before:
                before_ms = statistics.median(
                    r - r1 for r1, r in zip(before[1].times, before[steps + 1].times)) / a.steps * 1e3
                line = f"  the same with --before: {before_ms:.2f} {unit} a frame"
                if love_ms:
                    line += f", ratio to LÖVE {before_ms / love_ms:.2f}"
                print(line + f"; now / before {frame_ms / before_ms:.2f}")
        if load is not None:
            print_load(load, load_last, load_empty, read_small, read_huge, read_base, copy, os.path.getsize(package),
                       a.clock)
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


def main():
    default_binary = os.path.join(BENCH, "..", "build", "bench", "bench_vm")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("binary", nargs="?", default=default_binary)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--luajit", default="luajit",
                   help="runner mode: LuaJIT, whose interpreter (-joff) is the second peer where it is installed "
                        "(--luajit= leaves it out)")
    build = os.path.join(BENCH, "..", "build")
    p.add_argument("--runner", nargs="?", const=os.path.join(build, "runner"), default=None,
                   help="run packages through this runner executable (default build/runner)")
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--read-peer", default=os.path.join(build, "bench", "bench_read_file"),
                   help="runner mode: the plain file read the load is compared with")
    p.add_argument("--line-times", default=os.path.join(build, "bench", "libbench_line_times.so"),
                   help="runner mode: the library that stamps the runner's log lines (load part)")
    p.add_argument("--only", default="workloads,objects,instances,load", help="runner mode: parts to run")
    p.add_argument("--workloads", help="runner mode: the workloads part's rows to run, by key (fib,calls,...; "
                   "default all)")
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--steps", type=int, default=100, help="runner mode: steps of the objects part")
    p.add_argument("--love", default="love", help="runner mode: the LÖVE 11 executable of the instances part "
                   "(left out when missing)")
    p.add_argument("--before", help="runner mode: another runner executable (the one a change started from) that "
                   "runs the workloads part's packages and the instances part's step room in the same rounds")
    p.add_argument("--gl-peer", default=os.path.join(BENCH, "..", "build", "bench", "bench_gl_present"),
                   help="runner mode: the plain GL frame of the objects part (shown when built)")
    p.add_argument("--load-units", type=int, default=6900, help="runner mode: code units of the ~100 MB load package")
    p.add_argument("--keep", help="runner mode: build the packages in this directory and keep them")
    a = p.parse_args()
    if a.runner:
        sys.path.insert(0, os.path.join(BENCH, "common"))
        runner_main(a)
        return
    if not os.path.exists(a.binary):
        sys.exit(f"Error: no benchmark program at {a.binary} (build the bench_vm target)")
    mine = ours(a.binary, a.runs)
    # Each workload runs in the special shape (NAME) and the generic one (NAMEGeneric).
    print(f"{'workload':44} {'special':>9} {'generic':>9} {'lua':>9} {'special':>8} {'generic':>8}")
    print(f"{'':44} {'ms':>9} {'ms':>9} {'ms':>9} {'ratio':>8} {'ratio':>8}")
    worst = 0.0
    for name, program, label in WORKLOADS:
        theirs = lua(a.lua, program, a.runs)
        cells, ratios = [], []
        for shape in (name, name + "Generic"):
            if shape in mine:
                ratio = mine[shape] / theirs
                worst = max(worst, ratio)
                cells.append(f"{mine[shape] * 1e3:9.1f}")
                ratios.append(f"{ratio:8.2f}")
            else:
                cells.append(f"{'failed':>9}")
                ratios.append(f"{'':>8}")
        print(f"{label:44} {cells[0]} {cells[1]} {theirs * 1e3:9.1f} {ratios[0]} {ratios[1]}")
    print(f"worst ratio {worst:.2f}")


if __name__ == "__main__":
    main()
