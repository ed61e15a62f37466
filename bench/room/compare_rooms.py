#!/usr/bin/env python3
"""Rooms with many instances, played by the runner executable: creating
10,000 and 100,000 instances at scattered depths in a room's creation code,
the same followed by a switch to an empty room, and the same with every
instance turning its depth over in each of 10 steps. Nothing compares, so the
check is growth within one run: ten times the instances may cost at most
twelve times the time (the depth-ordered list must not make creation or the
switch quadratic). A last workload makes as many layers with layer_create at
scattered depths and destroys them again with layer_destroy, 40 times (enough work at
10,000 to stand above the start-up).

Start-up is subtracted (an empty package); runs alternate and the median of
N is taken. Needs an X server:

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/room/compare_rooms.py --runs 5

Options: --runner PATH (default build/runner), --pack PATH (default
build/tools/runner_pack), --clock cpu|wall, --only create,switch,depth,layers.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "ds"), os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import compare_ds as cds  # noqa: E402
import runner_packages as rp  # noqa: E402

SIZES = (10000, 100000)
LIMIT = 12.0


def _create(n):
    """n instances of object 0 at depth (i * 7919) mod 10007: a scattered
    order, so each insertion lands somewhere inside the list."""
    return cds._loop("i", n, """    push.i 0
    conv.i.v
    push.v local.$i$
    push.d 7919
    mul.d.v
    push.d 10007
    mod.d.v
    push.d 0
    conv.d.v
    push.d 0
    conv.d.v
    call.i instance_create_depth 4
    popz.v
""", "make")


def _package(n, switch):
    text = rp.HEADER + "object obj_a\n"
    if switch:
        text += (f"code main locals=1\n{_create(n)}    push.i 1\n    conv.i.v\n    call.i room_goto 1\n    popz.v\nend\n"
                 f"code arrive\n    push.i {n}\n    conv.i.v\n{rp.FINISH}end\n"
                 "room rm_full creation=main\nroom rm_empty creation=arrive\n")
    else:
        text += f"code main locals=1\n{_create(n)}    push.i {n}\n    conv.i.v\n{rp.FINISH}end\nroom rm_full creation=main\n"
    return text


DEPTH_STEPS = 10


def _depth_package(n):
    """n instances made as in _package, each turning its depth over (a change
    far larger than a layer's reach) in every step; a controller (object 1)
    ends the game after DEPTH_STEPS steps."""
    text = rp.HEADER + "builtin depth\nobject obj_a\nobject obj_ctl\n"
    text += """code a_step
    push.v builtin.$depth$
    push.i -1
    mul.i.v
    pop.v.v builtin.$depth$
end
code ctl_step
    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
"""
    text += f"""    push.i {DEPTH_STEPS}
    set.i.v ge
    bf more
    push.i {n}
    conv.i.v
{rp.FINISH}more:
    exit.i
end
code main locals=1
    push.i 0
    conv.i.v
    pop.v.v global.$steps$
{_create(n)}end
event obj_a 3 0 a_step
event obj_ctl 3 0 ctl_step
room rm_full creation=main speed=0
instance rm_full obj_ctl 0 0
"""
    return text


LAYER_ROUNDS = 40


def _layer_package(n):
    """LAYER_ROUNDS rounds of n layers made by layer_create at scattered
    depths, then destroyed by id, last made first (ids count up from the
    first created). The game prints n plus the layers left, which must be
    none."""
    create = cds._loop("i", n, """    push.v local.$i$
    push.d 7919
    mul.d.v
    push.d 10007
    mod.d.v
    call.i layer_create 1
    pop.v.v local.$last$
""", "make")
    destroy = cds._loop("i", n, """    push.v local.$last$
    push.v local.$i$
    sub.v.v
    call.i layer_destroy 1
    popz.v
""", "drop")
    rounds = cds._loop("r", LAYER_ROUNDS, create + destroy, "round")
    return (rp.HEADER + f"code main locals=3\n{rounds}"
            f"    call.i layer_get_all 0\n    call.i array_length 1\n    push.i {n}\n    add.i.v\n"
            f"{rp.FINISH}end\nroom rm_full creation=main\n")


def main():
    build = os.path.join(os.path.dirname(BENCH), "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default="create,switch,depth,layers")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    workdir = tempfile.mkdtemp(prefix="compare_rooms_")
    try:
        b = cl.RunnerBench(a, workdir)
        empty = b.game("empty package", "empty", rp.EMPTY)
        parts = a.only.split(",")
        makers = {"create": lambda n: _package(n, False), "switch": lambda n: _package(n, True),
                  "depth": _depth_package, "layers": _layer_package}
        games = {}
        for part in parts:
            for n in SIZES:
                games[(part, n)] = b.game(f"{part}_{n}", f"{part}_{n}", makers[part](n), cl.expects(n))
        programs = [empty, *games.values()]
        cl.run_alternating(programs, a.runs, a.clock)
        base = empty.median()
        unit = "cpu ms" if a.clock == "cpu" else "ms"
        print(f"clock: {a.clock}; median of {a.runs} alternating runs; start-up subtracted")
        worst = 0.0
        for part, label in (("create", "create at scattered depths"),
                            ("switch", "create, then switch rooms"),
                            ("depth", f"create, {DEPTH_STEPS} depth steps"),
                            ("layers", f"layer_create, _destroy x{LAYER_ROUNDS}")):
            if part not in parts:
                continue
            t = [max(games[(part, n)].median() - base, 1e-6) for n in SIZES]
            growth = t[1] / t[0]
            worst = max(worst, growth)
            print(f"{label:28} {SIZES[0]:>7}: {t[0] * 1e3:8.1f}  {SIZES[1]:>7}: {t[1] * 1e3:8.1f} ({unit})"
                  f"  growth x{growth:.2f} (limit x{LIMIT:.0f})")
        print(f"worst growth x{worst:.2f}")
        if worst > LIMIT:
            sys.exit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
