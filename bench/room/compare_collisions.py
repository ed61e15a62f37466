#!/usr/bin/env python3
"""The collision pass played by the runner executable: N movers (16 x 16) and
N / 10 solid walls (32 x 32) scattered over a room whose side grows with
sqrt(N), so the density stays that of 10,000 movers in 4096 x 4096. Each
mover moves by its speed every step; a collision event with the walls counts
the hits and the solid response puts the mover back. N = 1,000 and 10,000.

Each N runs twice, for STEPS_SHORT and STEPS_LONG[N] steps; the difference
is the time of the extra steps, so loading and room start cancel out. Both
N take the same steps: movers pile up at walls as steps go by, so the hits
per step, and the work, depend on the step count. The peer is a Lua 5.4
program doing the same work on a uniform grid (bench/room/collisions.lua:
move, re-file every box, test each mover's neighbourhood, put it back when
it meets a wall), timed the same way. The check is the
ratio to the peer at each N (at most 1.0); the growth from 1,000 to 10,000
is printed next to the peer's own, which the caches shape as well.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/room/compare_collisions.py --runs 5

Options: --runner PATH (default build/runner), --pack PATH (default
build/tools/runner_pack), --lua PATH (default lua5.4), --clock cpu|wall.
"""
import argparse
import math
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import runner_packages as rp  # noqa: E402

SIZES = (1000, 10000)
STEPS_SHORT = 10
STEPS_LONG = {1000: 1010, 10000: 1010}
RATIO_LIMIT = 1.0


def side(n):
    return int(4096 * math.sqrt(n / 10000.0))


def positions(n, count, salt):
    """The same scattered places the Lua peer computes."""
    s = side(n)
    return [((k * 7919 + salt) % s, (k * 104729 + salt * 31) % s) for k in range(count)]


def package(n, steps):
    text = rp.HEADER + "builtin x y hspeed vspeed\n"
    text += "sprite spr_m 16 16\nsprite spr_w 32 32\n"
    text += "object obj_ctl visible=0\nobject obj_m visible=0 sprite=spr_m\nobject obj_w visible=0 solid=1 sprite=spr_w\n"
    text += """code m_create
    push.v builtin.$x$
    push.d 5
    mod.d.v
    push.d 2
    sub.d.v
    pop.v.v builtin.$hspeed$
    push.v builtin.$y$
    push.d 5
    mod.d.v
    push.d 2
    sub.d.v
    pop.v.v builtin.$vspeed$
end
code m_hit
    push.v global.$hits$
    push.i 1
    add.i.v
    pop.v.v global.$hits$
end
code ctl_create
    push.i 0
    conv.i.v
    pop.v.v global.$steps$
    push.i 0
    conv.i.v
    pop.v.v global.$hits$
end
"""
    text += f"""code ctl_end
    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i {steps}
    set.i.v ge
    bf more
    push.v global.$hits$
{rp.FINISH}more:
    exit.i
end
"""
    text += ("event obj_ctl 0 0 ctl_create\nevent obj_ctl 3 2 ctl_end\n"
             "event obj_m 0 0 m_create\nevent obj_m 4 2 m_hit\n")
    text += f"room rm width={side(n)} height={side(n)} speed=0\ninstance rm obj_ctl 0 0\n"
    text += "".join(f"instance rm obj_m {x} {y}\n" for x, y in positions(n, n, 0))
    text += "".join(f"instance rm obj_w {x} {y}\n" for x, y in positions(n, n // 10, 5))
    return text


def main():
    build = os.path.join(os.path.dirname(BENCH), "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    workdir = tempfile.mkdtemp(prefix="compare_collisions_")
    try:
        b = cl.RunnerBench(a, workdir)
        ours, peer = {}, {}
        for n in SIZES:
            for steps in (STEPS_SHORT, STEPS_LONG[n]):
                key = f"n{n}_s{steps}"
                ours[(n, steps)] = b.game(f"runner {key}", key, package(n, steps))
                peer[(n, steps)] = b.lua(f"Lua {key}", os.path.join(HERE, "collisions.lua"), (n, steps))
        programs = [*ours.values(), *peer.values()]
        cl.run_alternating(programs, a.runs, a.clock)
        for prog in programs:
            print(f"{prog.label:24} median {prog.median() * 1e3:9.1f} ms of {', '.join(f'{t * 1e3:.0f}' for t in prog.times)}")
        for n in SIZES:
            hits = ours[(n, STEPS_LONG[n])].printed[-1], peer[(n, STEPS_LONG[n])].printed[-1]
            print(f"n={n}: hits counted by the runner {hits[0]:.0f}, by the peer {hits[1]:.0f}")
        unit = "cpu ms" if a.clock == "cpu" else "ms"
        print(f"clock: {a.clock}; median of {a.runs} alternating runs; per step over the extra steps")
        per = {}
        for label, table in (("runner", ours), ("Lua grid", peer)):
            per[label] = [max(table[(n, STEPS_LONG[n])].median() - table[(n, STEPS_SHORT)].median(), 1e-9) /
                          (STEPS_LONG[n] - STEPS_SHORT) for n in SIZES]
            t = per[label]
            print(f"{label:9} {SIZES[0]:>6}: {t[0] * 1e3:8.3f}  {SIZES[1]:>6}: {t[1] * 1e3:8.3f} ({unit}/step)"
                  f"  growth x{t[1] / t[0]:.2f}")
        worst = 0.0
        for k, n in enumerate(SIZES):
            ratio = per["runner"][k] / per["Lua grid"][k]
            worst = max(worst, ratio)
            print(f"ratio runner / Lua grid at {n}: {ratio:.2f} (limit {RATIO_LIMIT:.1f})")
        if worst > RATIO_LIMIT:
            sys.exit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
