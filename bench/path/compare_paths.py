#!/usr/bin/env python3
"""Path following through the runner executable against Lua 5.4 evaluating
the same curves, in one run. 1,000 instances follow ten open smooth paths of
100 points each (precision 4, from the package's PATH chunk) with the restart
end action, at speeds 1 to 7; a controller ends the game after --steps steps
with the draw phase off. Lua (bench/path/paths.lua) builds the same
polylines and moves 1,000 walkers the same way.

    runner: (walkers on their paths, N steps) - (the same walkers standing, N steps)
    Lua:    (N steps) - (0 steps: the paths built, the walkers made)

so each side's figure is the per-step path work. Ratio = runner / Lua; at
most 1.0 is the goal. Needs an X server (see compare_lua.py --help):

    DISPLAY=:127 taskset -c 2-7 bench/path/compare_paths.py --runner build-rel/runner \\
        --pack build-rel/tools/runner_pack --runs 5
"""
import argparse
import math
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import runner_packages as rp  # noqa: E402

WALKERS = 1000
PATHS = 10
POINTS = 100
PRECISION = 4


def quarter(v):
    """Rounded to a quarter: exact in single precision, so the package's
    floats and Lua's doubles hold the same points."""
    return round(v * 4) / 4


def path_points(k):
    pts = []
    for j in range(POINTS):
        a = 2 * math.pi * j / POINTS
        x = quarter(320 + 250 * math.cos(a * (1 + k % 3)) + 20 * math.sin(j * 0.7 + k))
        y = quarter(240 + 200 * math.sin(a) + 15 * math.cos(j * 1.3 + k))
        pts.append((x, y, float(50 + (j * 37 + k * 11) % 100)))
    return pts


def package(steps, started):
    text = ("header version=17 project=Paths speed=0\nbuiltin x\n")
    for k in range(PATHS):
        text += f"path pth_{k} kind=1 closed=0 precision={PRECISION} " + " ".join(
            f"{x},{y},{s}" for x, y, s in path_points(k)) + "\n"
    text += "object obj_ctl visible=0\nobject obj_walker visible=0\n"
    # path_start(x mod 10, 1 + x mod 7, restart, absolute): arguments pushed last first.
    walk = """    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.v builtin.$x$
    push.i 7
    mod.i.v
    push.i 1
    add.i.v
    push.v builtin.$x$
    push.i 10
    mod.i.v
    call.i path_start 4
    popz.v
""" if started else "    exit.i\n"
    text += f"code walker_create\n{walk}end\n"
    text += """code ctl_create
    push.i 0
    conv.i.v
    pop.v.v global.$steps$
    push.i 0
    conv.i.v
    call.i draw_enable_drawevent 1
    popz.v
end
"""
    text += f"""code ctl_step
    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i {steps}
    set.i.v ge
    bf more
    push.v 1.$x$
{rp.FINISH}more:
    exit.i
end
"""
    text += ("event obj_ctl 0 0 ctl_create\nevent obj_ctl 3 2 ctl_step\n"
             "event obj_walker 0 0 walker_create\n")
    text += "room rm width=640 height=480 speed=0\ninstance rm obj_ctl 0 0\n"
    text += "".join(f"instance rm obj_walker {k} 0\n" for k in range(WALKERS))
    return text


def lua_data(path):
    with open(path, "w") as f:
        f.write(f"return {{walkers = {WALKERS}, precision = {PRECISION}, paths = {{\n")
        for k in range(PATHS):
            f.write("{" + ", ".join(f"{{{x!r}, {y!r}, {s!r}}}" for x, y, s in path_points(k)) + "},\n")
        f.write("}}\n")


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--steps", type=int, default=1000)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--keep", help="build the packages in this directory and keep them")
    a = p.parse_args()
    for tool in (a.runner, a.pack):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_paths_")
    os.makedirs(workdir, exist_ok=True)
    b = cl.RunnerBench(a, workdir)
    data = os.path.join(workdir, "paths_data.lua")
    lua_data(data)
    program = os.path.join(HERE, "paths.lua")
    ours = b.game(f"walkers, {a.steps} steps", "walk", package(a.steps, True))
    ours_base = b.game(f"walkers standing, {a.steps} steps", "stand", package(a.steps, False))
    theirs = b.command(f"Lua, {a.steps} steps", [a.lua, program, data, a.steps])
    theirs_base = b.command("Lua, 0 steps", [a.lua, program, data, 0])
    programs = [ours, ours_base, theirs, theirs_base]
    cl.run_alternating(programs, a.runs, a.clock)
    mine = max(ours.median() - ours_base.median(), 1e-6)
    peer = max(theirs.median() - theirs_base.median(), 1e-6)
    unit = "cpu ms" if a.clock == "cpu" else "ms"
    walker_steps = WALKERS * a.steps
    print(f"clock: {a.clock}; median of {a.runs} alternating runs; {WALKERS} walkers x {a.steps} steps on "
          f"{PATHS} smooth paths of {POINTS} points")
    for prog in programs:
        print(f"  {prog.label:36} {prog.median() * 1e3:9.1f} {unit}  (printed {prog.printed[-1]})")
    print(f"{'path following':36} {'runner':>9} {'lua':>9} {'ratio':>7}")
    print(f"{'':36} {unit:>9} {unit:>9}")
    print(f"{'per run':36} {mine * 1e3:9.1f} {peer * 1e3:9.1f} {mine / peer:7.2f}")
    print(f"{'per walker-step (ns)':36} {mine / walker_steps * 1e9:9.1f} {peer / walker_steps * 1e9:9.1f}")


if __name__ == "__main__":
    main()
