#!/usr/bin/env python3
"""The collision pass of the runner executable against Box2D's dynamic tree.

A controller's create event makes N movers (N = 5,000 and 20,000) in a
4096 x 4096 room with instance_create_depth, at (k * 7919 mod 4096,
k * 104729 mod 4096). Each mover's create event gives it a size from its place
(a 16 x 16 sprite scaled by 0.5, 1.5, 2.5 or 3.5 on each axis: 8 to 56
pixels) and a speed (-1.5 to 1.5 on each axis, never 0), so every mover moves
every step. The movers have a collision event with their own object that
counts the hits: each overlapping pair raises two events each step.

The control package is the same game without the collision event, so no
instance takes part in the pass: the collision phase per step is
(game, long - short) - (control, long - short) over the extra steps, which
cancels loading, creation and the movement itself.

The peer (bench_tree_pairs, bench/room/tree_pairs.cpp) holds the same boxes
in b2DynamicTree and each step moves every proxy by its speed and queries
it, counting each overlapping pair once; timed the same way (its short run
subtracted). Both print their count: hits / 2 against the peer's pairs
(scaled boxes round to whole pixels in the runner, so they differ a little).
The check is the ratio to the peer at each N (at most 1.0).

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/room/compare_collision_pass.py --runs 5

Options: --runner PATH (default build/runner), --pack PATH (default
build/tools/runner_pack), --peer PATH (default build/bench/bench_tree_pairs),
--clock cpu|wall, --sizes 5000,20000.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "ds"), os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_ds as cds  # noqa: E402
import compare_lua as cl  # noqa: E402
import runner_packages as rp  # noqa: E402

STEPS_SHORT = 10
STEPS_LONG = {5000: 410, 20000: 110}
RATIO_LIMIT = 1.0


def _axis(v, scale, speed):
    """scale = 0.5 + (v mod 4); speed = (v mod 4) - 1.5."""
    return f"""    push.v builtin.${v}$
    push.d 4
    mod.d.v
    push.d 0.5
    add.d.v
    pop.v.v builtin.${scale}$
    push.v builtin.${v}$
    push.d 4
    mod.d.v
    push.d 1.5
    sub.d.v
    pop.v.v builtin.${speed}$
"""


def package(n, steps, collide):
    text = rp.HEADER + "builtin x y hspeed vspeed image_xscale image_yscale\n"
    text += "sprite spr_m 16 16\n"
    text += "object obj_ctl visible=0\nobject obj_m visible=0 sprite=spr_m\n"
    text += "code m_create\n" + _axis("x", "image_xscale", "hspeed") + _axis("y", "image_yscale", "vspeed") + "end\n"
    text += """code m_hit
    push.v global.$hits$
    push.i 1
    add.i.v
    pop.v.v global.$hits$
end
"""
    make = cds._loop("k", n, """    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.v local.$k$
    push.d 104729
    mul.d.v
    push.d 4096
    mod.d.v
    push.v local.$k$
    push.d 7919
    mul.d.v
    push.d 4096
    mod.d.v
    call.i instance_create_depth 4
    popz.v
""", "make")
    text += f"""code ctl_create locals=1
    push.i 0
    conv.i.v
    pop.v.v global.$steps$
    push.i 0
    conv.i.v
    pop.v.v global.$hits$
{make}end
code ctl_end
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
    text += "event obj_ctl 0 0 ctl_create\nevent obj_ctl 3 2 ctl_end\nevent obj_m 0 0 m_create\n"
    if collide:
        text += "event obj_m 4 1 m_hit\n"
    text += "room rm width=4096 height=4096 speed=0\ninstance rm obj_ctl 0 0\n"
    return text


def main():
    build = os.path.join(os.path.dirname(BENCH), "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--peer", default=os.path.join(build, "bench", "bench_tree_pairs"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--sizes", default="5000,20000")
    a = p.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    workdir = tempfile.mkdtemp(prefix="compare_collision_pass_")
    try:
        b = cl.RunnerBench(a, workdir)
        games, controls, peers = {}, {}, {}
        for n in sizes:
            long_steps = STEPS_LONG.get(n, 110)
            for steps in (STEPS_SHORT, long_steps):
                key = f"n{n}_s{steps}"
                games[(n, steps)] = b.game(f"runner {key}", key, package(n, steps, True))
                controls[(n, steps)] = b.game(f"control {key}", f"ctl_{key}", package(n, steps, False))
                peers[(n, steps)] = b.command(f"b2DynamicTree {key}", [a.peer, n, steps])
        programs = [*games.values(), *controls.values(), *peers.values()]
        cl.run_alternating(programs, a.runs, a.clock)
        for prog in programs:
            print(f"{prog.label:28} median {prog.median() * 1e3:9.1f} ms of {', '.join(f'{t * 1e3:.0f}' for t in prog.times)}")
        unit = "cpu ms" if a.clock == "cpu" else "ms"
        print(f"clock: {a.clock}; median of {a.runs} alternating runs; per step over the extra steps")
        worst = 0.0
        for n in sizes:
            s, l = STEPS_SHORT, STEPS_LONG.get(n, 110)

            def extra(table):
                return (table[(n, l)].median() - table[(n, s)].median()) / (l - s)

            ours = max(extra(games) - extra(controls), 1e-9)
            peer = max(extra(peers), 1e-9)
            hits = games[(n, l)].printed[-1] - games[(n, s)].printed[-1]
            pairs = peers[(n, l)].printed[-1] - peers[(n, s)].printed[-1]
            ratio = ours / peer
            worst = max(worst, ratio)
            print(f"n={n}: collision phase {ours * 1e3:8.3f}, b2DynamicTree {peer * 1e3:8.3f} ({unit}/step); "
                  f"pairs per step {hits / 2 / (l - s):.0f} against {pairs / (l - s):.0f}; "
                  f"ratio {ratio:.2f} (limit {RATIO_LIMIT:.1f})")
        if worst > RATIO_LIMIT:
            sys.exit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
