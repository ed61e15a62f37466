#!/usr/bin/env python3
"""The audio engine played by the runner executable: 128 looping voices on 32
emitters with inverse-distance falloff, every emitter moved each step, for
STEPS steps with no frame limit (bench_audio_game writes the games),
headless, with the system OpenAL library on its null back-end as the output,
which the runner's device thread feeds in real time. The runner's CPU time
less that of the same game with no voices (the emitters still move) is the
engine's work of the steps and the mixing of its voices for as long as the
game ran; the peer, bench_openal_emitters, is the system OpenAL library doing
the same work through its loopback device: the same 128 sources moved STEPS
times and as many seconds rendered as the runner's game lasted. The runner's
time is that of its threads apart from the software renderer's (which draws
the same in both games and moves the most between runs), read from /proc
while it runs. Prints the medians and the ratio (goal at most 1.0).

    bench/sound/compare_audio.py [--build build-rel] [--runs 5] [--frames 6000] [--display :144]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "common")]
import gl_games as gg  # noqa: E402

VOICES = 128


TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    """{tid: (name, CPU ms)} of the process's threads now."""
    times = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        times[int(tid)] = (name, (int(fields[11]) + int(fields[12])) * TICK_MS)
    return times


def cpu_ms(command, cwd, env):
    """Runs command; the CPU milliseconds of its main thread and of its other
    threads apart from the software renderer's (the device's and the system
    library's: the mixing), and the wall milliseconds. The threads are read
    every 10 ms while it runs."""
    start = time.monotonic()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    last = {}
    while proc.poll() is None:
        try:
            last.update(thread_times(proc.pid))
        except OSError:
            pass
        time.sleep(0.01)
    wall = 1000.0 * (time.monotonic() - start)
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed ({proc.returncode})")
    main = last.get(proc.pid, ("", 0.0))[1]
    audio = sum(ms for tid, (name, ms) in last.items() if tid != proc.pid and not name.startswith("llvmpipe"))
    return main, audio, wall


def main():
    args = gg.parse_args(__doc__, ":144", 6000)
    game = os.path.join(args.build, "bench", "bench_audio_game")
    peer = os.path.join(args.build, "bench", "bench_openal_emitters")
    runner = os.path.join(args.build, "runner")
    gg.require(game, peer, runner)
    conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    conf.write("[general]\ndrivers = null\nchannels = stereo\nsample-type = int16\nfrequency = 48000\n")
    conf.close()
    installs = gg.Installs(runner, "audio_game_")
    try:
        with gg.private_xvfb(args.display) as xenv:
            env = dict(xenv, ALSOFT_CONF=conf.name)
            games = {n: installs.add([game, str(n), str(args.frames)]) for n in (0, VOICES)}
            played = {n: [] for n in games}
            peers = []
            for _ in range(args.runs):
                wall = 0.0
                for n, install in games.items():
                    main, audio, wall = cpu_ms([os.path.join(install, "runner"), "-headless"], install, env)
                    played[n].append((main, audio, wall))
                # The voices' game ran last: the peer renders as long as it lasted.
                out = subprocess.run([peer, str(VOICES), str(args.frames), f"{wall / 1000.0:.3f}"], check=True,
                                     capture_output=True, text=True, env=env).stdout
                peers.append(float(out.split()[-1]))
    finally:
        installs.remove()
        os.unlink(conf.name)

    lib = statistics.median(peers)

    def median(n, part):
        return statistics.median(p[part] for p in played[n])

    # The device threads work in real time: the control's share is scaled to
    # the voices' game's length before it is subtracted.
    def mixing(i):
        return played[VOICES][i][1] - played[0][i][1] * played[VOICES][i][2] / played[0][i][2]

    def main_thread(i):
        return played[VOICES][i][0] - played[0][i][0]

    print(f"{'cpu ms (medians)':<28}{'main thread':>14}{'audio threads':>16}{'wall':>10}")
    for n in games:
        print(f"{f'runner, {n} voices':<28}{median(n, 0):>14.1f}{median(n, 1):>16.1f}{median(n, 2):>10.0f}")
    runs = range(args.runs)
    main = statistics.median(main_thread(i) for i in runs)
    mix = statistics.median(mixing(i) for i in runs)
    print(f"{'runner, the voices':<28}{main:>14.1f}{mix:>16.1f}")
    print(f"{'system OpenAL, loopback':<28}{lib:>30.1f}")
    both = sorted((main_thread(i) + mixing(i)) / peers[i] for i in runs)
    alone = sorted(mixing(i) / peers[i] for i in runs)
    print(f"ratio, both: {statistics.median(both):.3f} (rounds {', '.join(f'{r:.2f}' for r in both)})")
    print(f"ratio, audio threads alone: {statistics.median(alone):.3f} (rounds {', '.join(f'{r:.2f}' for r in alone)})")

if __name__ == "__main__":
    main()
