#!/usr/bin/env python3
"""The physics step played by the runner executable, against Box2D driven
directly (bench/physics/box2d_boxes.cpp, built with -O2).

Boxes: 1,000 dynamic 16 x 16 boxes from their object records in rows of 100
above a static ground, gravity (0, 10) at 0.1 m a pixel, steps of 1/60 s,
8 velocity and 8 position iterations (the runner has one count for both, so
the peer runs the same), one engine step a frame on both sides. The boxes
have collision events with each other and with the ground, so that both
sides collide the same pairs (without an event the runner's filter lets a
pair pass through) and the runner records and raises contacts. Each side runs STEPS_SHORT and STEPS_LONG
steps; the difference is the time of the extra steps, so loading, body
creation and room start cancel out. The runner's frame costs the same with
or without bodies (the software renderer's clear and present): the same room
with its world and no boxes, timed the same way, is that floor. The check:
(runner - floor) / peer per step at most RATIO_LIMIT, each taken as the
median over rounds of that round's differences (the floor's frame of about
2 ms is several times the step, and its medians apart from the runner's
moved the ratio by tens of percent); the ratio of the medians, and with the
floor left in, are printed beside it. Both sides print the boxes' summed y at
the end, and the sums must agree: the same scene, simulated the same way.
A second ratio is printed against the peer paced at 60 steps a second as the
runner's frames are: after a frame's wait the world's data has left the
caches on a busy machine, for the runner and a paced peer alike.

Particles: one particle group of about 1,000 and of about 10,000 particles
falling in a world without bodies, timed the same way; the check is the
growth per step, at most GROWTH_LIMIT.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/physics/compare_physics.py --runs 5

The floor's frame is several times the engine's step and varies by more
than the runner's own work, so `--samples N` also runs the boxes game N
times under `perf record` and gives the runner's own work as a share of the
engine's time in the same process, by samples: the engine (libbox2d and the
sine and cosine it calls) against the world's step, sync, contact records
and collision dispatch, the tree's marks of moved instances, and the
instances' animation with the step's preparation walk and its catch-ups
(frame work that any room of 1,000 instances with a sprite does, printed
apart).

The frame's wait ends busy: the last millisecond is spent reading the clock.
How long a frame spins depends on where its work leaves the wait's last
nap, which differs between the boxes and the floor by up to a millisecond a
frame, more than the step itself: the CPU clock's ratio then moves by tens
of percent from run to run, or from one build to the next, whatever the
step costs. The default clock, `work`, takes each run's user CPU time
outside that wait instead, from perf samples (the clock reads and the waits'
own functions left out), the peers' alike: a paced peer's CPU time would
also hold the kernel's time of its sleeps. The samples also split the time:
the engine's in the runner against the paced peer's (what the rest of the
frame costs the engine in the caches), the runner's own work of the step,
and the rest of its frame beyond the floor's (what the step costs the frame).
`--clock cpu` is the process's CPU time throughout.

Options: --runner PATH (default build/runner), --pack PATH (default
build/tools/runner_pack), --peer PATH (default: built into the work
directory with g++), --clock work|cpu|wall, --base-runner PATH (a second runner,
such as the one before a change, whose boxes and floor are played in the
same alternating runs: its ratio is printed beside ours), --only
boxes|particles (the default plays both).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import runner_packages as rp  # noqa: E402

BOXES = 1000
STEPS_SHORT = 10
STEPS_LONG = 610
RATIO_LIMIT = 1.03
PARTICLE_SIDES = (32, 100)  # lattice cells a side: about 1,000 and 10,000
GROWTH_LIMIT = 12.0


# 60 frames a second: the step simulates 1 / frame rate, and a game of
# speed 0 would take its frame rate from the measured frame time, so each
# run would simulate a different time (boxes that never land). The frames
# wait, but the clock is the process's CPU time.
HEADER = rp.HEADER.replace("speed=0", "speed=60")
assert HEADER != rp.HEADER


# The sum of the boxes' y, as the peer prints it: the same scene simulated the
# same way ends with the same sum.
BOX_SUM = """    push.i 0
    conv.i.v
    pop.v.v global.$sum$
    push.i.e 1
    pushenv sum_end
sum_body:
    push.v global.$sum$
    push.v self.$y$
    add.v.v
    pop.v.v global.$sum$
sum_end:
    popenv sum_body
    push.v global.$sum$
"""
SUM_TOLERANCE = 0.5  # pixels over all boxes: each y is a float scaled a little differently


def controller(steps, setup, result="    call.i physics_particle_count 0\n"):
    return f"""code ctl_create
    push.i 60
    conv.i.v
    call.i physics_world_update_speed 1
    popz.v
    push.i 8
    conv.i.v
    call.i physics_world_update_iterations 1
    popz.v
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
{result}{rp.FINISH}more:
    exit.i
end
event obj_ctl 0 0 ctl_create
event obj_ctl 3 2 ctl_end
"""


# The room is small (its size is the back buffer's, which the software
# renderer clears every frame); bodies live outside it.
def boxes_package(steps):
    text = HEADER + "builtin y\nsprite spr_b 16 16\nobject obj_ctl visible=0\n"
    text += "object obj_box visible=0 sprite=spr_b physics=1 density=1 point=-8,-8 point=8,-8 point=8,8 point=-8,8\n"
    text += ("object obj_ground visible=0 sprite=spr_b physics=1 density=0 "
             "point=-2000,-8 point=2000,-8 point=2000,8 point=-2000,8\n")
    text += "code hit\n    exit.i\nend\nevent obj_box 4 1 hit\nevent obj_box 4 2 hit\n"
    text += controller(steps, "", BOX_SUM)
    text += "room rm width=320 height=240 speed=60 physics=1\ninstance rm obj_ctl 0 0\ninstance rm obj_ground 2000 1000\n"
    text += "".join(f"instance rm obj_box {40 + (k % 100) * 36} {900 - (k // 100) * 20}\n" for k in range(BOXES))
    return text


def floor_package(steps):
    text = HEADER + "object obj_ctl visible=0\n" + controller(steps, "")
    return text + "room rm width=320 height=240 speed=60 physics=1\ninstance rm obj_ctl 0 0\n"


def particles_package(side, steps):
    # The default particle radius is 1 m, 10 pixels: the lattice is 15 pixels.
    half = side * 15 // 2
    push = lambda v: f"    push.i {v}\n    conv.i.v\n"  # noqa: E731
    setup = "".join(push(v) for v in reversed((0, 0, 2000, 2000, 0, 0, 0, 0, 0xFFFFFF, 1, 1, 0)))
    setup += "    call.i physics_particle_group_begin 12\n    popz.v\n"
    setup += push(0) + push(half) + push(half) + "    call.i physics_particle_group_box 3\n    popz.v\n"
    setup += "    call.i physics_particle_group_end 0\n    popz.v\n"
    text = HEADER + "object obj_ctl visible=0\n" + controller(steps, setup)
    text += "room rm width=320 height=240 speed=60 physics=1\ninstance rm obj_ctl 0 0\n"
    return text


def main():
    build = os.path.join(os.path.dirname(BENCH), "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--peer", default="")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--clock", choices=("work", "cpu", "wall"), default="work")
    p.add_argument("--base-runner", default=None)
    p.add_argument("--only", choices=("boxes", "particles"), default=None)
    p.add_argument("--samples", type=int, default=0)
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY (see --help for Xvfb)")
    if a.clock == "work" and not shutil.which("perf"):
        sys.exit("Error: --clock work takes perf samples, and perf was not found: install it, or use --clock cpu")
    workdir = tempfile.mkdtemp(prefix="compare_physics_")
    try:
        peer_exe = a.peer
        if not peer_exe:
            peer_exe = os.path.join(workdir, "box2d_boxes")
            subprocess.run(["g++", "-O2", "-std=c++20", os.path.join(HERE, "box2d_boxes.cpp"), "-lbox2d",
                            "-o", peer_exe], check=True)
        b = cl.RunnerBench(a, workdir)
        if a.clock == "work":
            b = WorkBench(b, workdir)
        ours = {s: b.game(f"runner boxes {s}", f"boxes{s}", boxes_package(s)) for s in (STEPS_SHORT, STEPS_LONG)}
        floor = {s: b.game(f"runner empty world {s}", f"floor{s}", floor_package(s)) for s in (STEPS_SHORT, STEPS_LONG)}
        peer = {s: b.command(f"Box2D boxes {s}", [peer_exe, BOXES, s]) for s in (STEPS_SHORT, STEPS_LONG)}
        paced = {s: b.command(f"Box2D boxes paced {s}", [peer_exe, BOXES, s, "paced"])
                 for s in (STEPS_SHORT, STEPS_LONG)}
        base, base_floor = {}, {}
        if a.base_runner:
            base = {s: b.game(f"base runner boxes {s}", f"base_boxes{s}", boxes_package(s), runner=a.base_runner)
                    for s in (STEPS_SHORT, STEPS_LONG)}
            base_floor = {s: b.game(f"base runner empty world {s}", f"base_floor{s}", floor_package(s),
                                    runner=a.base_runner) for s in (STEPS_SHORT, STEPS_LONG)}
        parts = {} if a.only == "boxes" else {
            (n, s): b.game(f"runner particles {n}x{n} {s}", f"particles{n}_{s}", particles_package(n, s))
            for n in PARTICLE_SIDES for s in (STEPS_SHORT, STEPS_LONG)}
        programs = [*parts.values()] if a.only == "particles" else [
            *ours.values(), *floor.values(), *peer.values(), *paced.values(), *base.values(), *base_floor.values(),
            *parts.values()]
        if a.samples:
            sample_shares(ours[STEPS_LONG], a.samples, workdir,
                          base[STEPS_LONG] if a.base_runner else None)
        cl.run_alternating(programs, a.runs, "cpu" if a.clock == "work" else a.clock)
        for prog in programs:
            print(f"{prog.label:32} median {prog.median() * 1e3:9.1f} ms")
        per = lambda t: max(t[STEPS_LONG].median() - t[STEPS_SHORT].median(), 1e-9) / (STEPS_LONG - STEPS_SHORT)  # noqa: E731
        ratio = growth = 0.0
        if a.only != "particles":
            ratio = report_boxes(ours, floor, peer, paced, base, base_floor, per)
        if a.only != "boxes":
            growth = report_particles(parts, per)
        if ratio > RATIO_LIMIT or growth > GROWTH_LIMIT:
            sys.exit(1)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


# The frame's wait in the runner: its clock reads, naps and spin.
WAIT = re.compile(r"^(\(anonymous namespace\)::System(Read|Sleep)Micros|Timing_Sleep|Frame_Wait|"
                  r"(\(anonymous namespace\)::)?NetworkIdleWait|clock_gettime|clock_nanosleep|__nanosleep|usleep)")


def work_parts(data):
    """User CPU seconds of a perf record outside the frame's wait, by part:
    the engine's (libbox2d and the sine and cosine it takes from libm), the
    runner's own work of the step (OWN_WORK but the animation) and the rest."""
    out = subprocess.run(["perf", "report", "-i", data, "--stdio", "-F", "period,dso,sym", "--sort", "dso,sym",
                          "-g", "none"], capture_output=True, text=True, check=True).stdout
    parts = dict.fromkeys(("engine", "own", "rest"), 0.0)
    for line in out.splitlines():
        m = re.match(r"\s*(\d+)\s+(\S+)\s+\[\.\]\s+(.*)", line)
        if not m:
            continue
        dso, sym = m.group(2), m.group(3).strip()
        if dso == "[vdso]" or WAIT.search(sym):
            continue
        if dso.startswith("libbox2d") or (dso.startswith("libm") and "sincos" in sym):
            part = "engine"
        elif dso == "runner" and any(p.search(sym) for k, p in OWN_WORK.items() if k != "animation"):
            part = "own"
        else:
            part = "rest"
        parts[part] += int(m.group(1)) / 1e9
    return parts


class WorkProgram(cl.Program):
    """A program timed by its user CPU outside the frame's wait, and that time
    by part (work_parts) in `parts`, a list a part. At 4,000 samples a second
    the sampling leaves the step's time as it is; at 20,000 it doubled the
    engine's time in this virtual machine."""

    def __init__(self, prog, data):
        super().__init__(prog.label, prog.argv, prog.cwd, prog.env, prog.expect, prog.figures)
        self.data = data
        self.parts = {"engine": [], "own": [], "rest": []}

    def run(self, clock):
        argv = self.argv
        self.argv = ["perf", "record", "-q", "-e", "cpu-clock:u", "-F", "4000", "-o", self.data, *argv]
        try:
            super().run("cpu")
        finally:
            self.argv = argv
        parts = work_parts(self.data)
        for key, seconds in parts.items():
            self.parts[key].append(seconds)
        self.times[-1] = sum(parts.values())


class WorkBench:
    """The bench whose runner games and peers are WorkPrograms: every side
    counted by the same samples of user time (a paced peer's CPU time would
    also hold the kernel's time of its sleeps, which the runner's wait
    leaves out)."""

    def __init__(self, bench, workdir):
        self.bench, self.workdir = bench, workdir

    def game(self, label, name, description, expect=None, runner=None):
        prog = self.bench.game(label, name, description, expect, runner)
        return WorkProgram(prog, os.path.join(self.workdir, f"{name}.perf"))

    def command(self, label, argv, expect=None):
        name = re.sub(r"\W+", "_", label)
        return WorkProgram(self.bench.command(label, argv, expect), os.path.join(self.workdir, f"{name}.perf"))

    def __getattr__(self, name):
        return getattr(self.bench, name)


# The runner's own work in the boxes game by its symbols; the engine is
# libbox2d and the sine and cosine it takes from libm.
OWN_WORK = {
    "world": re.compile(r"^CPhysicsWorld::(?!RefreshFilters|BindFixture|SetupCollision|~)"),
    "dispatch": re.compile(r"^(EventPass::Perform|FindObjectEvent|VMExec|vmexec::|ExecuteFast)"),
    "tree marks": re.compile(r"^MarkInstanceMoved"),
    # Perform_Event is the animation's end event, asked at the wraps of a
    # one-image sprite; collisions go through EventPass::Perform. The step's
    # preparation walk is RunStep's own, and what it leaves out is caught up
    # by CatchUpPrepSlow (from the sync, for the instances it moves).
    "animation": re.compile(r"^(UpdateImageAnimation|AnimateInstanceSprite|\(anonymous namespace\)::(Geometry|AnimateImage)|"
                            r"CInstance::GetImageNumber|SpriteData|Timing_GetFPS|Perform_Event|RunStep|CatchUpPrepSlow)"),
}


def sample_shares(game, runs, workdir, base=None):
    """Prints each run's work of the runner's own as percent of the engine's
    time, by perf samples (base: a second runner's game, run alternately)."""
    for k in range(runs):
        for label, prog in (("runner", game), ("base", base)):
            if not prog:
                continue
            data = os.path.join(workdir, f"samples_{label}.data")
            subprocess.run(["perf", "record", "-q", "-F", "10000", "-o", data, *prog.argv], cwd=prog.cwd, env=prog.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            out = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "dso,sym", "-g", "none",
                                  "--percent-limit", "0"], capture_output=True, text=True, check=True).stdout
            engine, own = 0.0, dict.fromkeys(OWN_WORK, 0.0)
            for line in out.splitlines():
                m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[\.\]\s+(.*)", line)
                if not m:
                    continue
                pct, dso, sym = float(m.group(1)), m.group(2), m.group(3).strip()
                if dso.startswith("libbox2d") or (dso.startswith("libm") and "sincos" in sym):
                    engine += pct
                elif dso == "runner":
                    for key, pattern in OWN_WORK.items():
                        if pattern.search(sym):
                            own[key] += pct
                            break
            step = sum(v for key, v in own.items() if key != "animation")
            print(f"{label} run {k + 1}: of the engine's time, the runner's own {step / engine * 100:.1f} % (" +
                  ", ".join(f"{key} {v / engine * 100:.1f}" for key, v in own.items()) + ")")


def paired(long_short, floor=None, part=None):
    """Seconds a step: the median over rounds of each round's long run less
    its short one (less the floor's the same round, when given); the runs of
    one round ran side by side, so the machine's drift falls on both. With
    `part`, of that part of the work clock's time alone."""
    def steps(t):
        long, short = (t[s].parts[part] if part else t[s].times for s in (STEPS_LONG, STEPS_SHORT))
        return [a - b for a, b in zip(long, short)]
    work = steps(long_short)
    if floor:
        work = [w - f for w, f in zip(work, steps(floor))]
    return statistics.median(work) / (STEPS_LONG - STEPS_SHORT)


def report_boxes(ours, floor, peer, paced, base, base_floor, per):
    for s in (STEPS_SHORT, STEPS_LONG):
        for runner in (ours, base) if base else (ours,):
            got, want = runner[s].printed[-1], peer[s].printed[-1]
            print(f"boxes' summed y after {s} steps: runner {got}, Box2D {want}")
            if got is None or want is None or abs(got - want) > SUM_TOLERANCE:
                sys.exit("Error: the runner's boxes did not end where Box2D's did: not the same scene")
    ratio = max(paired(ours, floor), 1e-9) / paired(peer)
    print(f"boxes: runner {per(ours) * 1e3:.3f} (frame floor {per(floor) * 1e3:.3f}), Box2D {per(peer) * 1e3:.3f} "
          f"ms/step; ratio {max(per(ours) - per(floor), 1e-9) / per(peer):.2f}, {per(ours) / per(peer):.2f} with the "
          f"floor; paired by round: runner less floor {paired(ours, floor) * 1e3:.3f}, Box2D {paired(peer) * 1e3:.3f} "
          f"ms/step, ratio {ratio:.2f} (limit {RATIO_LIMIT})")
    print(f"boxes against Box2D paced at 60 steps a second like the runner's frames: {per(paced) * 1e3:.3f} "
          f"ms/step, ratio {max(per(ours) - per(floor), 1e-9) / per(paced):.2f}; paired by round: ratio "
          f"{max(paired(ours, floor), 1e-9) / paired(paced):.2f}")
    if isinstance(ours[STEPS_LONG], WorkProgram):
        us = lambda t, part, floor=None: paired(t, floor, part) * 1e6  # noqa: E731
        engine, paced_engine, own = us(ours, "engine", floor), us(paced, "engine"), us(ours, "own", floor)
        print(f"boxes by part, us/step paired by round: the engine in the runner {engine:.0f}, in the paced peer "
              f"{paced_engine:.0f} ({engine / max(paced_engine, 1e-9):.2f}), unpaced {us(peer, 'engine'):.0f}; the "
              f"runner's own work of the step {own:.0f} ({own / max(engine, 1e-9) * 100:.1f} % of its engine's); "
              f"the rest of its frame beyond the floor's {us(ours, 'rest', floor):.0f}")
    if base:
        print(f"base runner: {per(base) * 1e3:.3f} (frame floor {per(base_floor) * 1e3:.3f}) ms/step; ratio "
              f"{max(per(base) - per(base_floor), 1e-9) / per(peer):.2f}, against the paced peer "
              f"{max(per(base) - per(base_floor), 1e-9) / per(paced):.2f}; paired by round: less floor "
              f"{paired(base, base_floor) * 1e3:.3f} ms/step, ratio {paired(base, base_floor) / paired(peer):.2f}")
    return ratio


def report_particles(parts, per):
    small, large = ({s: parts[(n, s)] for s in (STEPS_SHORT, STEPS_LONG)} for n in PARTICLE_SIDES)
    counts = [parts[(n, STEPS_LONG)].printed[-1] for n in PARTICLE_SIDES]
    growth = per(large) / per(small)
    print(f"particles: {counts[0]:.0f} -> {counts[1]:.0f}, {per(small) * 1e3:.3f} -> {per(large) * 1e3:.3f} "
          f"ms/step, growth x{growth:.2f} (limit {GROWTH_LIMIT})")
    return growth


if __name__ == "__main__":
    main()
