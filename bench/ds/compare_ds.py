#!/usr/bin/env python3
"""Data-structure workloads played by the runner executable against a peer
measured in the same run (Lua 5.4 tables, Python's heapq). Ratio = ours /
peer; at most 1.0 means we are as fast or faster. Each workload is a row of
WORKLOADS: its package code (room creation code, generic compiler shape,
printing its result), its peer program (given the round count) and how many
rounds both play; both must print the same result.

Start-up is subtracted on both sides (an empty package, an empty peer
program); runs alternate and the median of N is taken. Needs an X server:

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/ds/compare_ds.py --runs 5

Options: --runner PATH (default build/runner), --pack PATH (default
build/tools/runner_pack), --lua, --python, --clock cpu|wall, --only KEYS,
--base-runner PATH (a second runner, such as the one before a change, played
in the same alternating runs: its ratio is printed beside ours), --net (the
keyed map rows also play their set-up alone, the keys made and a get's one
fill, on both sides, and subtract it: the figures are then of the timed
operation alone, as a program that reads its clock around it would give).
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
import runner_packages as rp  # noqa: E402

N = 1000000


def _loop(counter, limit, body, label):
    """A loop as a compiler writes it: tested at the top."""
    return f"""    push.i 0
    conv.i.v
    pop.v.v local.${counter}$
{label}_top:
    push.v local.${counter}$
    push.i {limit}
    set.i.v lt
    bf {label}_out
{body}    push.v local.${counter}$
    push.i 1
    add.i.v
    pop.v.v local.${counter}$
    b {label}_top
{label}_out:
"""


def _package(main, locals_count):
    return rp.HEADER + f"code main locals={locals_count}\n{main}{rp.FINISH}end\nroom rm creation=main\n"


def _list_main(n):
    return ("""    call.i ds_list_create 0
    pop.v.v local.$l$
""" + _loop("i", n, """    push.v local.$i$
    push.v local.$l$
    call.i ds_list_add 2
    popz.v
""", "fill") + """    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.d 0
    conv.d.v
    pop.v.v local.$j$
""" + _loop("i", n, f"""    push.v local.$j$
    push.d 7919
    add.d.v
    push.d {n}
    mod.d.v
    pop.v.v local.$j$
    push.v local.$s$
    push.v local.$j$
    push.v local.$l$
    call.i ds_list_find_value 2
    add.v.v
    pop.v.v local.$s$
""", "read"))


def _priority_main(n):
    return ("""    call.i ds_priority_create 0
    pop.v.v local.$p$
""" + _loop("i", n, """    push.v local.$i$
    push.d 7919
    mul.d.v
    push.d 1000003
    mod.d.v
    push.v local.$i$
    push.v local.$p$
    call.i ds_priority_add 3
    popz.v
""", "fill") + """    push.i 0
    conv.i.v
    pop.v.v local.$s$
""" + _loop("i", n, """    push.v local.$s$
    push.v local.$p$
    call.i ds_priority_delete_min 1
    add.v.v
    pop.v.v local.$s$
""", "take"))


def _random_reads(n, body_key):
    """s = sum over n reads at j = (j + 7919) mod n, a permutation of 0..n-1."""
    return """    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.d 0
    conv.d.v
    pop.v.v local.$j$
""" + _loop("i", n, f"""    push.v local.$j$
    push.d 7919
    add.d.v
    push.d {n}
    mod.d.v
    pop.v.v local.$j$
    push.v local.$s$
{body_key}    push.v local.$m$
    call.i ds_map_find_value 2
    add.v.v
    pop.v.v local.$s$
""", "read")


def _ordered_reads(n, body_key):
    """s = sum over n reads in key order, as a plain for loop reads."""
    return """    push.i 0
    conv.i.v
    pop.v.v local.$s$
""" + _loop("j", n, f"""    push.v local.$s$
{body_key}    push.v local.$m$
    call.i ds_map_find_value 2
    add.v.v
    pop.v.v local.$s$
""", "read")


def _map_number_main(n):
    return ("""    call.i ds_map_create 0
    pop.v.v local.$m$
""" + _loop("i", n, """    push.v local.$i$
    push.v local.$i$
    push.v local.$m$
    call.i ds_map_set 3
    popz.v
""", "fill") + _random_reads(n, "    push.v local.$j$\n"))


# The keys "k000000" .. "k999999", built from a table of digit strings with
# six nested loops on both sides (at every size), then set and read as above.
_DIGITS = "".join(f"""    push.s "{k}"
    conv.s.v
    push.i {k}
    conv.i.v
    conv.v.i
    pop.v.v local.$d$ array
""" for k in range(10))
_KEY = ("""    push.s "k"
    conv.s.v
""" + "".join(f"""    push.v local.${v}$
    conv.v.i
    push.v local.$d$ array
    add.v.v
""" for v in "abcefg") + """    push.v local.$n$
    conv.v.i
    pop.v.v local.$keys$ array
    push.v local.$n$
    push.i 1
    add.i.v
    pop.v.v local.$n$
""")


def _nested_keys():
    body = _KEY
    for v in reversed("abcefg"):
        body = _loop(v, 10, body, f"key_{v}")
    return _DIGITS + """    push.i 0
    conv.i.v
    pop.v.v local.$n$
""" + body


def _map_string_main(n):
    return ("""    call.i ds_map_create 0
    pop.v.v local.$m$
""" + _loop("i", n, """    push.v local.$i$
    push.v local.$i$
    conv.v.i
    push.v local.$keys$ array
    push.v local.$m$
    call.i ds_map_set 3
    popz.v
""", "fill") + _random_reads(n, """    push.v local.$j$
    conv.v.i
    push.v local.$keys$ array
"""))


def _loops_main(n):
    """The list workload's loops with the calls taken out: what the
    interpreter alone costs there, so the list's own share can be read off."""
    return _list_main(n).replace("""    push.v local.$i$
    push.v local.$l$
    call.i ds_list_add 2
    popz.v
""", "").replace("""    push.v local.$j$
    push.v local.$l$
    call.i ds_list_find_value 2
""", """    push.v local.$j$
""")


# The map rows by key shape (bench/ds/map_keys.lua is their peer): the
# index pushed by idx (a line of code) becomes the key of that shape.
def _key_int(idx):  # 1 .. n
    return idx + "    push.i 1\n    add.i.v\n"


def _key_sparse(idx):  # i * 2654435761 mod 2^32: whole numbers spread over 2^32
    return idx + "    push.d 2654435761\n    mul.d.v\n    push.d 4294967296\n    mod.d.v\n"


def _key_mixed(idx):  # keys[i]: the number i when i is even, "k" + string(i) when odd
    return idx + "    conv.v.i\n    push.v local.$keys$ array\n"


_MIXED_KEYS = _loop("i", "{n}", """    push.v local.$i$
    push.d 2
    mod.d.v
    push.i 0
    set.i.v eq
    bf mk_odd
    push.v local.$i$
    b mk_store
mk_odd:
    push.s "k"
    conv.s.v
    push.v local.$i$
    call.i string 1
    add.v.v
mk_store:
    push.v local.$i$
    conv.v.i
    pop.v.v local.$keys$ array
""", "mk")

# keys[i] = "k" + string(i + 1): the texts "k1" .. "k<n>", made once before the
# rounds as a script makes them.
_TEXT_KEYS = _loop("i", "{n}", """    push.s "k"
    conv.s.v
    push.v local.$i$
    push.i 1
    add.i.v
    call.i string 1
    add.v.v
    push.v local.$i$
    conv.v.i
    pop.v.v local.$keys$ array
""", "tk")

# keys[i] = the sparse key of i, worked out once before the rounds: the same
# keys with the key arithmetic out of the timed loops.
_SPREAD_KEYS = _loop("i", "{n}", """    push.v local.$i$
    push.d 2654435761
    mul.d.v
    push.d 4294967296
    mod.d.v
    push.v local.$i$
    conv.v.i
    pop.v.v local.$keys$ array
""", "sk")

_KEYS = {"int": _key_int, "sparse": _key_sparse, "mixed": _key_mixed, "spread": _key_mixed, "text": _key_mixed}


def _keyed_map(kind, op):
    """A package of n keys of the shape kind: op "set" fills a new map per
    round and gives the last key's value (n - 1), "get" fills one map and
    reads every key at scattered places per round, "inorder" the same
    reading the keys in the order they were set, "setget" fills and reads
    at scattered places per round (the sum of the reads, sum_of(n))."""
    key = _KEYS[kind]
    at_i = "    push.v local.$i$\n"

    def make(n, rounds=1):
        fill = "    call.i ds_map_create 0\n    pop.v.v local.$m$\n" + _loop("i", n, at_i + key(at_i) + """    push.v local.$m$
    call.i ds_map_set 3
    popz.v
""", "fill")
        destroy = "    push.v local.$m$\n    call.i ds_map_destroy 1\n    popz.v\n"
        reads = _random_reads(n, key("    push.v local.$j$\n"))
        prologue = {"mixed": _MIXED_KEYS, "spread": _SPREAD_KEYS, "text": _TEXT_KEYS}.get(kind, "").replace("{n}", str(n))
        if op == "set":
            last = f"    push.d {n - 1}\n    conv.d.v\n    pop.v.v local.$last$\n"
            body = fill + last + key("    push.v local.$last$\n") + """    push.v local.$m$
    call.i ds_map_find_value 2
    pop.v.v local.$s$
""" + destroy
        elif op in ("get", "inorder"):
            prologue += fill
            body = reads if op == "get" else _ordered_reads(n, key("    push.v local.$j$\n"))
        else:
            body = fill + reads + destroy
        # rounds 0: the set-up alone (the keys, and the fill of a get), the
        # part --net subtracts.
        main = prologue + (_loop("r", rounds, body, "round") if rounds > 1 else body if rounds else
                                "    push.i 0\n    conv.i.v\n    pop.v.v local.$s$\n")
        return _package(main + "    push.v local.$s$\n", 8)
    return make


def _keyed_rows():
    rows = []
    shapes = {"int": "keys 1..n", "sparse": "keys i*2654435761 mod 2^32", "mixed": "keys i | \"k\"+i",
              "spread": "keys[i] = i*2654435761 mod 2^32", "text": "keys[i] = \"k\"+string(i+1)"}
    ops = {"set": "set", "get": "get (one fill)", "inorder": "get in key order", "setget": "set+get"}
    # Rounds bring Lua's side to about a second (measured on one core); the
    # reads of a million keys take ten, so that with --net the fill they
    # follow (whose page faults vary by hundreds of ms) is not most of them.
    rounds = {("int", "set"): (500, 30), ("int", "get"): (400, 25), ("int", "setget"): (300, 10),
              ("sparse", "set"): (30, 3), ("sparse", "get"): (150, 10), ("sparse", "setget"): (25, 2),
              ("mixed", "set"): (20, 2), ("mixed", "get"): (30, 2), ("mixed", "setget"): (16, 2),
              ("spread", "set"): (30, 3), ("spread", "get"): (150, 3), ("spread", "setget"): (25, 2),
              ("text", "set"): (20, 2), ("text", "get"): (30, 10), ("text", "setget"): (16, 2),
              ("sparse", "inorder"): (150, 10), ("text", "inorder"): (30, 10)}
    # A small map read many times: all of it in the first cache levels, so
    # the row shows the look-up's own work rather than its memory.
    small = {("sparse", "get"): 15000, ("spread", "get"): 15000}
    for kind in ("int", "mixed", "sparse", "spread", "text"):
        for op in ("set", "get", "inorder", "setget"):
            if (kind, op) not in rounds:
                continue
            sizes = ((1000, small[(kind, op)]),) if (kind, op) in small else ()
            for n, r in sizes + tuple(zip((100000, 1000000), rounds[(kind, op)])):
                size = {1000: "1k", 100000: "100k"}.get(n, "1M")
                rows.append((f"map_{kind}_{op}_{size}", f"map {shapes[kind]}, {ops[op]}, {size}", _keyed_map(kind, op),
                             ("lua", ("ds/map_keys.lua", kind, op, "{n}")), r, n, n - 1 if op == "set" else sum_of(n)))
    return rows


def _workload(body, locals_count, destroy=None, prologue=""):
    """The package of a workload of n elements played `rounds` times (its
    structure destroyed at the end of each round), printing the last round's
    sum; body(n) leaves the sum in local s."""
    def make(n, rounds=1):
        main = body(n)
        if rounds > 1:
            main = _loop("r", rounds, main + (f"""    push.v local.${destroy[1]}$
    call.i {destroy[0]} 1
    popz.v
""" if destroy else ""), "round")
        return _package(prologue + main + "    push.v local.$s$\n", locals_count + (rounds > 1))
    return make


def sum_of(n):
    return n * (n - 1) // 2


# key, label, make(n, rounds) -> package text, peer ("lua"|"python", program
# taking the round count as its argument), rounds played by compare_ds.
# Each round has N elements; rounds bring a row's work to a second or more on
# both sides, since the runner's start-up varies by about 100 ms from run to
# run.
# The result is the last round's sum, sum_of(N).
WORKLOADS = [
    ("list", "1,000,000 ds_list_add, then random reads", _workload(_list_main, 4, ("ds_list_destroy", "l")),
     ("lua", "ds/list.lua"), 24),
    ("priority", "1,000,000 ds_priority_add, then delete_min", _workload(_priority_main, 3),
     ("python", "ds/priority.py"), 1),
    ("map_number", "1,000,000 ds_map_set by number, then random reads",
     _workload(_map_number_main, 5, ("ds_map_destroy", "m")), ("lua", "ds/map_number.lua"), 30),
    ("map_string", "1,000,000 ds_map_set by string, then random reads",
     _workload(_map_string_main, 14, ("ds_map_destroy", "m"), _nested_keys()), ("lua", "ds/map_string.lua"), 1),
    ("loops", "the list workload's loops alone (floor)", _workload(_loops_main, 4), ("lua", "ds/list_loops.lua"), 24),
]
# Rows of their own size and result: (..., rounds, n, result).
WORKLOADS += _keyed_rows()


def row_fields(row):
    """key, label, make, peer, program argv (relative to bench/, "{n}" for
    the size), rounds, n, result of a WORKLOADS row."""
    key, label, make, (peer, program), rounds = row[:5]
    n, result = row[5:] if len(row) > 5 else (N, sum_of(N))
    argv = list(program) if isinstance(program, tuple) else [program]
    return key, label, make, peer, argv, rounds, n, result


def _paired(program, setup):
    return statistics.median(t - u for t, u in zip(program.times, setup.times))


def main():
    build = os.path.join(os.path.dirname(BENCH), "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default=",".join(w[0] for w in WORKLOADS))
    p.add_argument("--base-runner", default=None)
    p.add_argument("--net", action="store_true")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    workdir = tempfile.mkdtemp(prefix="compare_ds_")
    try:
        b = cl.RunnerBench(a, workdir)
        empty = b.game("empty package", "empty", rp.EMPTY)
        base_empty = b.game("empty package (base)", "empty_base", rp.EMPTY, runner=a.base_runner) \
            if a.base_runner else None
        peers_empty = {
            "lua": cl.Program("empty Lua program", [a.lua, "-e", ""]),
            "python": cl.Program("empty Python program", [a.python, "-c", "pass"]),
        }
        programs = [empty, *peers_empty.values()] + ([base_empty] if base_empty else [])
        rows = []
        keys = set(a.only.split(","))
        for row in WORKLOADS:
            key, label, make, peer, argv, rounds, n, result = row_fields(row)
            if key not in keys:
                continue
            expect = cl.expects(result)
            label = f"{label} (x{rounds})" if rounds > 1 else label
            package = make(n, rounds)
            mine = b.game(key, key, package, expect)
            before = b.game(f"{key} (base)", f"{key}_base", package, expect, runner=a.base_runner) \
                if a.base_runner else None
            interpreter = a.lua if peer == "lua" else a.python
            args = [os.path.join(BENCH, argv[0])] + [x.replace("{n}", str(n)) for x in argv[1:]]
            theirs = cl.Program(f"{key} ({peer})", [interpreter, *args, str(rounds)], expect=expect)
            programs += [mine, theirs] + ([before] if before else [])
            setup = None
            if a.net and key.startswith("map_") and len(argv) > 1:  # a keyed row: its set-up alone
                setup = (b.game(f"{key} set-up", f"{key}_setup", make(n, 0)),
                         cl.Program(f"{key} set-up ({peer})", [interpreter, *args, "0"]),
                         b.game(f"{key} set-up (base)", f"{key}_setup_base", make(n, 0), runner=a.base_runner)
                         if a.base_runner else None)
                programs += [p for p in setup if p]
            rows.append((key, label, peer, mine, theirs, before, setup))
        cl.run_alternating(programs, a.runs, a.clock)
        base = empty.median()
        unit = "cpu ms" if a.clock == "cpu" else "ms"
        print(f"clock: {a.clock}; median of {a.runs} alternating runs; "
              f"{'the keyed rows set-up' if a.net else 'start-up'} subtracted")
        extra = f" {'base':>9} {'ratio':>6}" if base_empty else ""
        print(f"{'workload':56} {'ours':>9} {'peer':>9} {'':7} {'ratio':>6}{extra}")
        worst = 0.0
        for key, label, peer, mine, theirs, before, setup in rows:
            ours = mine.median() - base
            peer_t = max(theirs.median() - peers_empty[peer].median(), 1e-6)
            if setup:  # the median of each round's difference
                ours = _paired(mine, setup[0])
                peer_t = max(_paired(theirs, setup[1]), 1e-6)
            if key != "loops":  # the floor is a reading aid, not a goal
                worst = max(worst, ours / peer_t)
            extra = ""
            if before:
                base_t = _paired(before, setup[2]) if setup else before.median() - base_empty.median()
                extra = f" {base_t * 1e3:9.1f} {base_t / peer_t:6.2f}"
            print(f"{label:56} {ours * 1e3:9.1f} {peer_t * 1e3:9.1f} {peer:7} {ours / peer_t:6.2f}{extra}  ({unit})")
        print(f"worst ratio {worst:.2f} (the floor row not counted)")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
