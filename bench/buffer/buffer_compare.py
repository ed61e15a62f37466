#!/usr/bin/env python3
"""Buffers through the runner executable against a peer, timed in alternating
rounds in the same run (start-up of an empty package and of the peer's empty
program subtracted):

  u32       N (default 10,000,000) u32 values written with buffer_write and
            read with buffer_read, against Lua 5.4's string.pack and
            string.unpack of the same values
  compress  buffer_load then buffer_compress of a 100 MB file, against
            Python's zlib.compress at level 6 of the file read whole

and, timed inside each program (the wall time of the work alone, read from
current_time in the game and from time.perf_counter in Python):

  load      buffer_load of a 200 MB file, against Python's
            open(f, 'rb').read() and a C read() into a fresh malloc'd block
            (bench_read_file --times): each keeps the whole file in fresh
            memory, as the buffer does
  md5       buffer_md5 of a 100 MB buffer already loaded, against
            hashlib.md5 of a bytes object already read; both hash twice and
            time the second
  sha1      buffer_sha1 of it, against hashlib.sha1
  strmd5    md5_string_utf8 of the same bytes as one string (made before
            the clock starts), against coreutils md5sum of the file (the
            whole process, timed from Python around it)
  strsha1   sha1_string_utf8 of it, against coreutils sha1sum

Every program of the timed table starts right after `bench_read_file --warm`
has touched and freed memory (see bench/vm/README.md: memory freed for a while
goes back to the host, and whoever takes it next pays for that).

The files hold text of a small alphabet (about half compressible) and lie in
the games' save area.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/buffer/buffer_compare.py --runs 5

Options: --runs N, --n N, --mb M (the md5, sha1 and compress file; load reads
2 M), --only u32,md5,sha1,strmd5,strsha1,compress,load, --lua, --python, --runner, --pack,
--read-peer, --clock (of the whole-process tables).
"""
import argparse
import hashlib
import os
import random
import shutil
import statistics
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import compare_lua_strings as cs  # noqa: E402
import runner_packages as rp  # noqa: E402


def buffer_package(n):
    """Room creation code: a grow buffer, n buffer_u32 writes of i, a seek to
    the start and n reads summed; prints the sum and ends the game."""
    def call(fn, args):
        return "".join(reversed(args)) + f"    call.i {fn} {len(args)}\n"
    b = "    push.l.v local.$b$\n"
    u32 = "    push.i 5\n    conv.i.v\n"
    i = "    push.l.v local.$i$\n"
    main = (call("buffer_create", ["    push.i 4\n    conv.i.v\n", "    push.i 1\n    conv.i.v\n",
                                   "    push.i 1\n    conv.i.v\n"]) +
            "    pop.v.v local.$b$\n    push.i 0\n    conv.i.v\n    pop.v.v local.$i$\n"
            "wloop:\n" + call("buffer_write", [b, u32, i]) + "    popz.v\n"
            "    push.l.v local.$i$\n    push.i 1\n    add.i.v\n    pop.v.v local.$i$\n"
            f"    push.l.v local.$i$\n    push.i {n}\n    set.i.v lt\n    bt wloop\n" +
            call("buffer_seek", [b, "    push.i 0\n    conv.i.v\n", "    push.i 0\n    conv.i.v\n"]) + "    popz.v\n"
            "    push.i 0\n    conv.i.v\n    pop.v.v local.$s$\n    push.i 0\n    conv.i.v\n    pop.v.v local.$i$\n"
            "rloop:\n    push.l.v local.$s$\n" + call("buffer_read", [b, u32]) + "    add.v.v\n    pop.v.v local.$s$\n"
            "    push.l.v local.$i$\n    push.i 1\n    add.i.v\n    pop.v.v local.$i$\n"
            f"    push.l.v local.$i$\n    push.i {n}\n    set.i.v lt\n    bt rloop\n"
            "    push.l.v local.$s$\n")
    return rp._package([], main, 4)


def file_package(name, work):
    """b := buffer_load(name); prints what work(c, b) leaves on the stack."""
    c = cs.Code()
    c.set("b", c.call("buffer_load", c.string(name)))
    c.emit(work(c, c.local("b")))
    return cs.package(c, 2)


NOW = "    push.v builtin.$current_time$\n"


def timed_package(name, work, load_timed):
    """Prints what work(c, b) leaves on the stack, then the ms it took: b is
    buffer_load(name), loaded and worked on once before the clock starts
    unless load_timed (work then gets the loaded buffer and the load is timed
    with it)."""
    c = cs.Code()
    if not load_timed:
        c.set("b", c.call("buffer_load", c.string(name)))
        c.set("r", work(c, c.local("b")))
    c.set("t", NOW)
    if load_timed:
        c.set("b", c.call("buffer_load", c.string(name)))
    c.set("r", work(c, c.local("b")))
    c.set("t", NOW + c.local("t") + "    sub.v.v\n")
    c.emit(c.call("show_debug_message", c.local("r")) + "    popz.v\n" + c.local("t"))
    text = cs.package(c, 3)
    return text.replace("builtin argument", "builtin current_time argument", 1)


def string_hash_package(name, fn):
    """s := the whole file as one string, hashed once untimed; prints the
    digest of a second, timed fn(s), then the ms it took."""
    c = cs.Code()
    c.set("b", c.call("buffer_load", c.string(name)))
    c.set("s", c.call("buffer_peek", c.local("b"), c.number(0), c.number(13)))
    c.set("r", c.call(fn, c.local("s")))
    c.set("t", NOW)
    c.set("r", c.call(fn, c.local("s")))
    c.set("t", NOW + c.local("t") + "    sub.v.v\n")
    c.emit(c.call("show_debug_message", c.local("r")) + "    popz.v\n" + c.local("t"))
    text = cs.package(c, 3)
    return text.replace("builtin argument", "builtin current_time argument", 1)


def coreutils_timed(python, tool, path):
    """The coreutils tool over the file as a whole process, timed around it:
    prints its digest, then the ms."""
    return [python, "-c", "import subprocess, sys, time\n"
            "t = time.perf_counter()\n"
            "out = subprocess.run(sys.argv[1:], capture_output=True, text=True, check=True).stdout\n"
            "t = time.perf_counter() - t\n"
            "print(out.split()[0])\nprint(t * 1e3)\n", tool, path]


def size_of(c, b):
    return c.call("buffer_get_size", b)


def write_data(path, mb):
    """mb MiB of text from an 18-letter alphabet: one MiB block of random
    choices, varied per copy so that no long repeat helps a compressor."""
    block = bytearray(random.Random(7).choices(b"abcdefghij klmnop\n", k=1 << 20))
    with open(path, "wb") as f:
        for i in range(mb):
            block[i % len(block)] = 65 + i % 26
            f.write(block)


def python_timed(python, path, work):
    """Python reading path into d whole and doing work (an expression of d)
    once, then timing it again alone: prints its value, then the ms. The
    first pass over fresh 4 KB pages costs several times the hash here (see
    bench/vm/README.md), which is not what the row compares."""
    return [python, "-c", "import hashlib, sys, time\n"
            "d = open(sys.argv[1], 'rb').read()\n"
            f"r = {work}\n"
            "t = time.perf_counter()\n"
            f"r = {work}\n"
            "t = time.perf_counter() - t\n"
            "print(r)\nprint(t * 1e3)\n", path]


def python_timed_read(python, path):
    return [python, "-c", "import sys, time\n"
            "t = time.perf_counter()\n"
            "d = open(sys.argv[1], 'rb').read()\n"
            "t = time.perf_counter() - t\n"
            "print(len(d))\nprint(t * 1e3)\n", path]


def printed_result(out):
    """The line before the last number printed (the ms): what the timed work
    gave. The runner's own log lines may follow both."""
    lines = [line.strip() for line in out.strip().splitlines()]
    for i in range(len(lines) - 1, 0, -1):
        try:
            float(lines[i])
        except ValueError:
            continue
        return lines[i - 1]
    return None


def read_peer_ms(out):
    """bench_read_file --times prints "read CPU_MS WALL_MS"; the wall figure
    is the one the other programs time."""
    for line in out.splitlines():
        if line.startswith("read "):
            return float(line.split()[2])
    sys.exit(f"Error: bench_read_file printed no times:\n{out[-500:]}")


def make_files(a, workdir):
    save = os.path.join(workdir, "home", ".config", "Bench")
    os.makedirs(save, exist_ok=True)
    small, large = os.path.join(save, "small.bin"), os.path.join(save, "large.bin")
    write_data(small, a.mb)
    write_data(large, 2 * a.mb)
    return small, large


def file_workloads(a, small):
    with open(small, "rb") as f:
        data = f.read()
    packed = len(zlib.compress(data, 6))
    del data
    compress_peer = [a.python, "-c", "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                     "print(len(zlib.compress(d, 6)))", small]
    workloads = {
        "compress": (f"buffer_compress of {a.mb} MB",
                     file_package("small.bin", lambda c, b: size_of(c, c.call("buffer_compress", b, c.number(0),
                                                                              size_of(c, b)))),
                     (compress_peer, [a.python, "-c", "import sys, zlib"]), cl.expects(packed), cl.expects(packed)),
    }
    return [(key, label, text, peer, ours_ok, peer_ok)
            for key in a.only.split(",") if key in workloads
            for label, text, peer, ours_ok, peer_ok in [workloads[key]]]


def timed_table(a, workdir, small, large):
    """The load and the digests, each program timing the work alone; every
    run follows a --warm run of bench_read_file over 4 times the file."""
    with open(small, "rb") as f:
        data = f.read()
    digests = {"md5": hashlib.md5(data).hexdigest(), "sha1": hashlib.sha1(data).hexdigest()}
    del data
    warm = cl.memory_warmer(a.read_peer, workdir, 8 * a.mb)
    b = cl.RunnerBench(a, workdir)
    rows = []  # (label, our program, [(peer name, program, ms reader)])
    keys = [k for k in a.only.split(",") if k in ("load", "md5", "sha1", "strmd5", "strsha1")]
    for key in keys:
        if key == "load":
            size = 2 * a.mb << 20
            ok = lambda out, size=size: printed_result(out) in (str(size), f"{size}.0")
            ours = b.game(key, key, timed_package("large.bin", size_of, True), ok)
            peers = [("python", b.command("load (Python)", python_timed_read(a.python, large), ok), cl.last_number),
                     ("C read", b.command("load (C read)", [a.read_peer, large, "--times"]), read_peer_ms)]
            rows.append((f"buffer_load of {2 * a.mb} MB", ours, peers))
        elif key.startswith("str"):
            hash_name = key[3:]
            ok = lambda out, d=digests[hash_name]: printed_result(out) == d
            fn = f"{hash_name}_string_utf8"
            ours = b.game(key, key, string_hash_package("small.bin", fn), ok)
            peer = b.command(f"{hash_name}sum", coreutils_timed(a.python, f"{hash_name}sum", small), ok)
            rows.append((f"{fn} of {a.mb} MB", ours, [(f"{hash_name}sum", peer, cl.last_number)]))
        else:
            ok = lambda out, d=digests[key]: printed_result(out) == d
            fn = f"buffer_{key}"
            ours = b.game(key, key, timed_package("small.bin", lambda c, v, fn=fn: c.call(fn, v, c.number(0),
                                                                                            size_of(c, v)), False), ok)
            peer = b.command(f"{key} (Python)", python_timed(a.python, small, f"hashlib.{key}(d).hexdigest()"), ok)
            rows.append((f"buffer_{key} of {a.mb} MB", ours, [("python", peer, cl.last_number)]))
    if not rows:
        return
    programs = ([(ours, cl.last_number) for _, ours, _ in rows] +
                [(p, reader) for _, _, peers in rows for _, p, reader in peers])
    times = {id(p): [] for p, _ in programs}
    for r in range(a.runs):
        for prog, reader in programs if r % 2 == 0 else reversed(programs):
            warm()
            prog.run("wall")
            times[id(prog)].append(reader(prog.output))
    print(f"timed inside each program: wall ms of the work alone, median of {a.runs} alternating runs")
    print(f"{'workload':30} {'peer':8} {'runner':>9} {'peer':>9} {'ratio':>7} {'rounds: median (range)':>24}")
    for label, ours, peers in rows:
        mine = times[id(ours)]
        for name, prog, _ in peers:
            theirs = times[id(prog)]
            ratios = sorted(m / max(t, 1e-3) for m, t in zip(mine, theirs))
            m, t = statistics.median(mine), statistics.median(theirs)
            print(f"{label:30} {name:8} {m:9.1f} {t:9.1f} {m / max(t, 1e-3):7.2f} "
                  f"{statistics.median(ratios):10.2f} ({ratios[0]:.2f}-{ratios[-1]:.2f})")


def u32_table(a, workdir):
    b = cl.RunnerBench(a, workdir)
    total = a.n * (a.n - 1) // 2
    empty = b.game("empty package", "empty", rp.EMPTY)
    lua_empty = b.lua("empty Lua program", "empty.lua")
    ours = b.game("buffer_write/buffer_read u32", "buffer_u32", buffer_package(a.n), cl.expects(total))
    theirs = b.lua("string.pack/unpack <I4 (Lua)", os.path.join(HERE, "buffer_u32.lua"), [a.n], cl.expects(total))
    programs = [empty, lua_empty, ours, theirs]
    for _ in range(a.runs):
        for prog in programs:
            prog.run(a.clock)
    mine = ours.median() - empty.median()
    peer = theirs.median() - lua_empty.median()
    print(f"{'workload':40} {'ours ms':>9} {'lua ms':>9} {'ratio':>7}")
    print(f"{f'{a.n:,} u32 written and read':40} {mine * 1e3:9.1f} {peer * 1e3:9.1f} {mine / peer:7.2f}")


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--n", type=int, default=10000000)
    p.add_argument("--mb", type=int, default=100)
    p.add_argument("--only", default="u32,md5,sha1,strmd5,strsha1,compress,load")
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--read-peer", default=os.path.join(build, "bench", "bench_read_file"))
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = tempfile.mkdtemp(prefix="buffer_compare_")
    try:
        if "u32" in a.only.split(","):
            u32_table(a, workdir)
        small, large = make_files(a, workdir)
        rows = file_workloads(a, small)
        if rows:
            cl.compare_table(a, workdir, rows, rp.EMPTY, peer=("peer", ["sh", "-c", ":"]))
        timed_table(a, workdir, small, large)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
