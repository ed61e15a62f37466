#!/usr/bin/env python3
"""The particle step played by the runner executable: water in a box, 1,000
against 10,000 particles, and against a plain C++ loop over the same
neighbour pairs (bench/physics/particle_pairs.cpp, built with -O2).

Water: a lattice group of about COLUMNS x ROWS particles (radius 1 m, 10
pixels at 0.1 m a pixel; a lattice stride of 15 pixels) whose bottom row
rests a radius above the floor of a box of three static bodies, the walls a
stride from its sides, gravity (0, 10). The world runs UPDATES engine steps a frame at
FRAME_RATE frames a second (an update speed of FRAME_RATE x UPDATES), so
that the particles' work stands well above the frame's own cost. Each size
runs STEPS_SHORT and STEPS_LONG frames; the difference is the time of the
extra frames, so loading and group creation cancel out. A
frame that ends early waits for the next in naps and a last spin, about the
same each frame, in the water's games and in the empty box's alike. The
runner's frame costs the same with or without particles: the same box
without water, timed the same way, is the floor subtracted from both.
llvmpipe draws on the runner's own thread (LP_NUM_THREADS=0), so that the
process's CPU time holds no helper threads' spinning.

Checks: growth, (10,000 per step - floor) / (1,000 per step - floor), at
most GROWTH_LIMIT; and per particle, (runner per step - floor) / particles
against the peer's step over the pairs of the water the runner's long game
left (its positions saved by the game with physics_particle_get_data and
buffer_save), at most RATIO_LIMIT. The peer sorts the particles into cells,
finds the pairs closer than a diameter, sums weights and pushes the pairs
by their pressure: the part of the step every particle pays, written plainly.

With --callgrind the same checks are made on machine instructions counted
by callgrind, which the machine's load does not move: in the runner only
those of the particle step (PhysicsParticleSystem::Step), so no floor is
needed, over CALLGRIND_FRAMES; in the peer, all of them, the difference of
two step counts.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2 bench/physics/compare_physics_particles.py --runs 5
    DISPLAY=:127 bench/physics/compare_physics_particles.py --callgrind

Options: --runner PATH (default build/runner), --pack PATH (default
build/tools/runner_pack), --peer PATH (default: built into the work
directory with g++), --clock cpu|wall, --callgrind.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import callgrind_lua as cg  # noqa: E402
import compare_lua as cl  # noqa: E402
import runner_packages as rp  # noqa: E402

ROWS = 20
COLUMNS = (50, 500)  # 1,000 and 10,000 particles
STRIDE = 15  # pixels: 0.75 diameters of a 10-pixel radius
STEPS_SHORT = 20
STEPS_LONG = 220
UPDATES = 40  # engine steps a frame
GROWTH_LIMIT = 12.0
RATIO_LIMIT = 3.0
SCALE, RADIUS = 0.1, 1.0  # metres a pixel, particle radius in metres
CALLGRIND_FRAMES = (4, 8)
PARTICLE_STEP = "PhysicsParticleSystem::Step(float, b2World&)"

# 60 frames a second. The package is of the older format, whose frame rate
# (the physics step's too) is the room's speed: a game of the newer format
# takes it from the frames measured, so that a frame slower than 1/60 s
# would run more engine steps, and each run would simulate a different time.
FRAME_RATE = 60
HEADER = rp.HEADER.replace("speed=0", f"speed={FRAME_RATE} major=1").replace("project=Bench", "project=Particles")
assert f"speed={FRAME_RATE} major=1" in HEADER and "project=Particles" in HEADER


def push(v):
    return f"    push.i {v}\n    conv.i.v\n"


def call(name, args):
    return "".join(push(v) for v in reversed(args)) + f"    call.i {name} {len(args)}\n    popz.v\n"


def package(columns, steps, water=True):
    """The box for a block of columns x ROWS particles, with the water or
    without; the long game of water saves the positions it ends with."""
    hw, hh = columns * STRIDE // 2, ROWS * STRIDE // 2
    floor_top = hh + 10
    inner = hw + STRIDE
    setup = call("physics_world_update_speed", [FRAME_RATE * UPDATES]) + call("physics_world_update_iterations", [8])
    if water:
        setup += call("physics_particle_group_begin", [0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0])
        setup += call("physics_particle_group_box", [hw, hh])
        setup += "    call.i physics_particle_group_end 0\n    popz.v\n"
    save = ""
    if water and steps == STEPS_LONG:
        # buffer_create(count * 8, fixed, 1), the positions, buffer_save.
        save = (push(1) + push(0) + "    call.i physics_particle_count 0\n    push.i 8\n    mul.i.v\n"
                "    call.i buffer_create 3\n    pop.v.v global.$buf$\n"
                + push(2) + "    push.v global.$buf$\n    call.i physics_particle_get_data 2\n    popz.v\n"
                f"    push.s \"water{columns}.bin\"\n    conv.s.v\n    push.v global.$buf$\n"
                "    call.i buffer_save 2\n    popz.v\n")
    text = HEADER + "sprite spr_b 16 16\nobject obj_ctl visible=0\n"
    text += (f"object obj_floor visible=0 sprite=spr_b physics=1 density=0 "
             f"point=-{inner + 100},-8 point={inner + 100},-8 point={inner + 100},8 point=-{inner + 100},8\n")
    text += "object obj_wall visible=0 sprite=spr_b physics=1 density=0 point=-8,-400 point=8,-400 point=8,400 point=-8,400\n"
    text += f"""code ctl_create
{setup}    push.i 0
    conv.i.v
    pop.v.v global.$steps$
end
code ctl_end
    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i {steps}
    set.i.v ge
    bf more
{save}    call.i physics_particle_count 0
{rp.FINISH}more:
    exit.i
end
event obj_ctl 0 0 ctl_create
event obj_ctl 3 2 ctl_end
"""
    text += f"room rm width=320 height=240 speed={FRAME_RATE} physics=1\ninstance rm obj_ctl 0 0\n"
    text += f"instance rm obj_floor 0 {floor_top + 8}\n"
    text += f"instance rm obj_wall {-(inner + 8)} 0\ninstance rm obj_wall {inner + 8} 0\n"
    return text


def report(count, step, peer_step, note=""):
    """Prints growth and per-particle ratios of per-step costs (any unit);
    true when both hold."""
    small, large = COLUMNS
    growth = step[large] / step[small]
    print(f"water: {count[small]:.0f} -> {count[large]:.0f} particles, step x{growth:.2f} (limit {GROWTH_LIMIT}){note}")
    worst = 0
    for c in COLUMNS:
        ratio = step[c] / peer_step[c]
        worst = max(worst, ratio)
        print(f"{count[c]:.0f} particles: runner {step[c] / count[c]:.4g}, plain pair loop {peer_step[c] / count[c]:.4g} "
              f"a particle a step; ratio {ratio:.2f} (limit {RATIO_LIMIT})")
    return growth <= GROWTH_LIMIT and worst <= RATIO_LIMIT


def counted(b, peer_exe, positions_of, count):
    """The checks on callgrind's instruction counts."""
    step, peer_step = {}, {}
    for c in COLUMNS:
        d = {f: b.install(f"cg_water{c}_{f}", package(c, f)) for f in CALLGRIND_FRAMES}
        total = {f: cg.collected([os.path.join(d[f], "runner"), "-headless"], cwd=d[f], env=b.env, toggle=PARTICLE_STEP)
                 for f in CALLGRIND_FRAMES}
        short, long = CALLGRIND_FRAMES
        step[c] = (total[long] - total[short]) / ((long - short) * UPDATES)
        peer_steps = (short * UPDATES, long * UPDATES)
        peer_total = {s: cg.collected([peer_exe, positions_of(c), str(SCALE), str(RADIUS), str(s)]) for s in peer_steps}
        peer_step[c] = (peer_total[peer_steps[1]] - peer_total[peer_steps[0]]) / (peer_steps[1] - peer_steps[0])
        print(f"{count[c]:.0f} particles: particle step {step[c]:.0f}, plain pair loop {peer_step[c]:.0f} instructions a step")
    return report(count, step, peer_step, " in instructions")


def main():
    build = os.path.join(os.path.dirname(BENCH), "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--peer", default="")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--callgrind", action="store_true")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    workdir = tempfile.mkdtemp(prefix="compare_particles_")
    try:
        peer_exe = a.peer
        if not peer_exe:
            peer_exe = os.path.join(workdir, "particle_pairs")
            subprocess.run(["g++", "-O2", "-std=c++20", os.path.join(HERE, "particle_pairs.cpp"), "-o", peer_exe],
                           check=True)
        b = cl.RunnerBench(a, workdir)
        b.env["LP_NUM_THREADS"] = "0"
        save_area = os.path.join(b.env["HOME"], ".config", "Particles")
        if a.callgrind:
            # The long game saves the positions the peer reads.
            count = {}
            for c in COLUMNS:
                prog = b.game(f"runner water {c * ROWS}", f"water{c}_{STEPS_LONG}", package(c, STEPS_LONG))
                prog.run(a.clock)
                count[c] = prog.printed[-1]
            if not counted(b, peer_exe, lambda c: os.path.join(save_area, f"water{c}.bin"), count):
                sys.exit(1)
            return
        water = {(c, s): b.game(f"runner water {c * ROWS} {s}", f"water{c}_{s}", package(c, s))
                 for c in COLUMNS for s in (STEPS_SHORT, STEPS_LONG)}
        floor = {(c, s): b.game(f"runner empty box {c} {s}", f"floor{c}_{s}", package(c, s, water=False))
                 for c in COLUMNS for s in (STEPS_SHORT, STEPS_LONG)}
        # The peer reads what the long games leave: one untimed run each first.
        for c in COLUMNS:
            water[(c, STEPS_LONG)].run(a.clock)
            water[(c, STEPS_LONG)].times.clear()
            for clock in water[(c, STEPS_LONG)].clocks.values():
                clock.clear()
        positions = {c: os.path.join(save_area, f"water{c}.bin") for c in COLUMNS}
        for c in COLUMNS:
            if not os.path.exists(positions[c]):
                sys.exit(f"Error: the water game left no positions in {positions[c]}")
        # As many steps as the runner's frames run.
        peer = {(c, s): b.command(f"plain pair loop {c * ROWS} {s}", [peer_exe, positions[c], SCALE, RADIUS, s * UPDATES])
                for c in COLUMNS for s in (STEPS_SHORT, STEPS_LONG)}
        programs = [*water.values(), *floor.values(), *peer.values()]
        cl.run_alternating(programs, a.runs, a.clock)
        for prog in programs:
            print(f"{prog.label:36} median {prog.median() * 1e3:9.1f} ms")

        def per(t):
            """Time of one engine step: the runs' difference over the steps they ran."""
            return max(t[STEPS_LONG].median() - t[STEPS_SHORT].median(), 1e-9) / ((STEPS_LONG - STEPS_SHORT) * UPDATES)

        count, step, peer_step = {}, {}, {}
        for c in COLUMNS:
            count[c] = water[(c, STEPS_LONG)].printed[-1]
            step[c] = max(per({s: water[(c, s)] for s in (STEPS_SHORT, STEPS_LONG)}) -
                          per({s: floor[(c, s)] for s in (STEPS_SHORT, STEPS_LONG)}), 1e-9)
            peer_step[c] = per({s: peer[(c, s)] for s in (STEPS_SHORT, STEPS_LONG)})
            print(f"{count[c]:.0f} particles: runner {step[c] * 1e3:.3f} ms a step beyond the frame's "
                  f"{per({s: floor[(c, s)] for s in (STEPS_SHORT, STEPS_LONG)}) * 1e3:.3f}")
        if not report(count, step, peer_step, " in CPU time" if a.clock == "cpu" else " in wall time"):
            sys.exit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
