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
times and as many seconds rendered as the runner's game lasted. Prints the
medians and the ratio (goal at most 1.0).

    bench/compare_audio.py [--build build-rel] [--runs 5] [--frames 6000] [--display :144]
"""
import os
import resource
import statistics
import subprocess
import tempfile
import time

import gl_games as gg

VOICES = 128


def cpu_ms(command, cwd, env):
    """Runs command; its CPU (user + system) and wall milliseconds."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, cwd=cwd, env=env, check=True, capture_output=True)
    wall = 1000.0 * (time.monotonic() - start)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return 1000.0 * ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)), wall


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
                    cpu, wall = cpu_ms([os.path.join(install, "runner"), "-headless"], install, env)
                    played[n].append(cpu)
                # The voices' game ran last: the peer renders as long as it lasted.
                out = subprocess.run([peer, str(VOICES), str(args.frames), f"{wall / 1000.0:.3f}"], check=True,
                                     capture_output=True, text=True, env=env).stdout
                peers.append(float(out.split()[-1]))
    finally:
        installs.remove()
        os.unlink(conf.name)

    control, full, lib = (statistics.median(played[0]), statistics.median(played[VOICES]),
                          statistics.median(peers))
    work = full - control
    rounds = sorted((played[VOICES][i] - played[0][i]) / peers[i] for i in range(args.runs))
    print(f"{'':<34}{'cpu ms':>10}")
    print(f"{'runner, no voices':<34}{control:>10.1f}")
    print(f"{'runner, 128 voices':<34}{full:>10.1f}")
    print(f"{'runner, the voices':<34}{work:>10.1f}")
    print(f"{'system OpenAL, loopback':<34}{lib:>10.1f}")
    print(f"ratio of medians {work / lib:.3f}; rounds' ratios {', '.join(f'{r:.3f}' for r in rounds)}")
    # Other load only adds time: the least of each side is the steadier figure.
    least = (min(played[VOICES]) - min(played[0])) / min(peers)
    print(f"ratio of the least times {least:.3f}")


if __name__ == "__main__":
    main()
