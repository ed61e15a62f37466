#!/usr/bin/env python3
"""Instructions per instance_create_depth + instance_destroy pair, counted by
callgrind through the runner executable: a room's creation code makes an
instance and destroys it again, N times, for an object with a create and a
destroy event ("events") and for one without ("bare"). Each count is the
difference of the runs with 12,000 and 2,000 pairs over 10,000 pairs, whole
run, the runner's own functions only (the renderer and libraries vary from
run to run).

    DISPLAY=:127 bench/room/callgrind_create.py [--runner build/runner]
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
sys.path[:0] = [HERE, os.path.join(BENCH, "ds"), os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import callgrind_objects as co  # noqa: E402
import compare_ds as cds  # noqa: E402
import runner_packages as rp  # noqa: E402

SIZES = (2000, 12000)

PAIR = """    push.d 0
    conv.d.v
    push.d 0
    conv.d.v
    push.d 0
    conv.d.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    call.i instance_destroy 1
    popz.v
"""


def _package(n, events):
    text = rp.HEADER + "object obj_thing visible=0\n"
    if events:
        text += ("code thing_create\n    push.i 0\n    conv.i.v\n    pop.v.v self.$a$\nend\n"
                 "code thing_destroy\n    push.i 1\n    conv.i.v\n    pop.v.v self.$a$\nend\n"
                 "event obj_thing 0 0 thing_create\nevent obj_thing 1 0 thing_destroy\n")
    text += f"code main locals=1\n{cds._loop('i', n, PAIR, 'pair')}    push.i {n}\n    conv.i.v\n{rp.FINISH}end\n"
    return text + "room rm creation=main\n"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.path.join(BENCH, "..", "build")
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--jobs", type=int, default=4)
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    work = tempfile.mkdtemp(prefix="callgrind_create_")
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", MESA_SHADER_CACHE_DISABLE="true", LP_NUM_THREADS="0",
               HOME=os.path.join(work, "home"))
    os.makedirs(env["HOME"])
    jobs = []
    for events in (True, False):
        for n in SIZES:
            d = os.path.join(work, f"events{int(events)}_{n}")
            os.makedirs(os.path.join(d, "assets"))
            with open(os.path.join(d, "game.txt"), "w") as f:
                f.write(_package(n, events))
            subprocess.run([a.pack, os.path.join(d, "game.txt"), os.path.join(d, "assets", "game.unx")], check=True)
            shutil.copy2(a.runner, os.path.join(d, "runner"))
            jobs.append(((events, n), d))

    def run(job):
        key, d = job
        out = os.path.join(d, "callgrind.out")
        r = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "./runner", "-headless"],
                           cwd=d, env=env, capture_output=True, text=True)
        if r.returncode != 0 or str(key[1]) not in r.stdout + r.stderr:
            sys.exit(f"Error: the runner ended with status {r.returncode}:\n{r.stderr[-1500:]}")
        return key, co.own_costs(out, "runner")["Ir"]

    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        counts = dict(pool.map(run, jobs))
    print("instructions per create + destroy pair, runner's own functions")
    for events in (True, False):
        per = (counts[(events, SIZES[1])] - counts[(events, SIZES[0])]) / (SIZES[1] - SIZES[0])
        print(f"{'events' if events else 'bare':7} {per:8.0f}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
