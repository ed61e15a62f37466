#!/usr/bin/env python3
"""Machine instructions per unit of work of compare_ds.py's workloads, counted
by callgrind through the runner executable, against their peer (Lua 5.4 or
Python) counted the same way. A unit is one store and one read (ds_map_set
and ds_map_find_value, ds_list_add and ds_list_find_value, ds_priority_add
and ds_priority_delete_min).

Each workload plays one round at two sizes (its element count replaced on
both sides); the difference of the two totals divided by the difference in
units drops start-up and fixed set-up out (the string keys are built at full
size in both). Only the runner's code runs are counted. Needs valgrind, an X server
and the runner and runner_pack targets built:

    DISPLAY=:127 bench/ds/callgrind_ds.py [--only map_number,map_string,list,priority,loops] [--jobs 4]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import callgrind_lua as cg  # noqa: E402
import compare_ds as cds  # noqa: E402

SIZES = (200000, 400000)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.path.join(BENCH, "..", "build")
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--only", default=",".join(w[0] for w in cds.WORKLOADS))
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    only = set(a.only.split(","))
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1")
    work = tempfile.mkdtemp(prefix="callgrind_ds_")
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"])
    jobs = []  # (key, side, n, argv, cwd, function counted)
    rows = []
    for row in cds.WORKLOADS:
        key, label, make, peer, argv, _rounds, _n, _result = cds.row_fields(row)
        if key not in only:
            continue
        rows.append((key, label, peer))
        program = argv[0]
        with open(os.path.join(BENCH, program)) as f:
            peer_text = f.read()
        for n in SIZES:
            d = os.path.join(work, f"{key}_{n}")
            os.makedirs(os.path.join(d, "assets"))
            with open(os.path.join(d, "game.txt"), "w") as f:
                f.write(make(n))
            subprocess.run([a.pack, os.path.join(d, "game.txt"), os.path.join(d, "assets", "game.unx")], check=True)
            exe = os.path.join(d, "runner")
            try:
                os.link(a.runner, exe)
            except OSError:
                shutil.copy2(a.runner, exe)
            jobs.append((key, "ours", n, [exe, "-headless"], d, cg.RUN_CODE))
            if len(argv) > 1:  # the program takes its size as an argument
                peer_argv = [os.path.join(BENCH, program)] + [x.replace("{n}", str(n)) for x in argv[1:]]
            else:
                path = os.path.join(work, f"{key}_{n}{os.path.splitext(program)[1]}")
                with open(path, "w") as f:
                    f.write(cg.resize(peer_text, cds.N, n))
                peer_argv = [path]
            jobs.append((key, "peer", n, [a.lua if peer == "lua" else a.python, *peer_argv, "1"], None, None))
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        counts = dict(zip([j[:3] for j in jobs], pool.map(lambda j: cg.collected(j[3], j[4], env, j[5]), jobs)))
    n1, n2 = SIZES
    print(f"instructions per unit (store + read), sizes {n1} and {n2}")
    print(f"{'workload':50} {'ours':>9} {'peer':>9} {'':7} {'ratio':>6}")
    for key, label, peer in rows:
        ours = (counts[(key, "ours", n2)] - counts[(key, "ours", n1)]) / (n2 - n1)
        theirs = (counts[(key, "peer", n2)] - counts[(key, "peer", n1)]) / (n2 - n1)
        print(f"{label:50} {ours:9.0f} {theirs:9.0f} {peer:7} {ours / theirs:6.2f}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
