#!/usr/bin/env python3
"""Buffers through the runner executable against a peer, timed in alternating
rounds in the same run (start-up of an empty package and of the peer's empty
program subtracted):

  u32       N (default 10,000,000) u32 values written with buffer_write and
            read with buffer_read, against Lua 5.4's string.pack and
            string.unpack of the same values
  md5       buffer_load then buffer_md5 of a 100 MB file, against md5sum
  compress  buffer_load then buffer_compress of the same file, against
            Python's zlib.compress at level 6 of the file read whole
  load      buffer_load of a 200 MB file, against cat > /dev/null

The files hold text of a small alphabet (about half compressible) and lie in
the games' save area.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/buffer_compare.py --runs 5

Options: --runs N, --n N, --mb M (the md5 and compress file; load reads 2 M),
--only u32,md5,compress,load, --lua, --python, --runner, --pack, --clock.
"""
import argparse
import hashlib
import os
import random
import shutil
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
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


def file_workloads(a, workdir):
    save = os.path.join(workdir, "home", ".config", "Bench")
    os.makedirs(save, exist_ok=True)
    small, large = os.path.join(save, "small.bin"), os.path.join(save, "large.bin")
    write_data(small, a.mb)
    write_data(large, 2 * a.mb)
    with open(small, "rb") as f:
        data = f.read()
    md5 = hashlib.md5(data).hexdigest()
    packed = len(zlib.compress(data, 6))
    del data
    sh_empty = ["sh", "-c", ":"]
    compress_peer = [a.python, "-c", "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                     "print(len(zlib.compress(d, 6)))", small]
    workloads = {
        "md5": (f"buffer_md5 of {a.mb} MB",
                file_package("small.bin", lambda c, b: c.call("buffer_md5", b, c.number(0), size_of(c, b))),
                (["md5sum", small], sh_empty), cl.expects(md5),
                lambda out: out.split()[:1] == [md5]),
        "compress": (f"buffer_compress of {a.mb} MB",
                     file_package("small.bin", lambda c, b: size_of(c, c.call("buffer_compress", b, c.number(0),
                                                                              size_of(c, b)))),
                     (compress_peer, [a.python, "-c", "import sys, zlib"]), cl.expects(packed), cl.expects(packed)),
        "load": (f"buffer_load of {2 * a.mb} MB",
                 file_package("large.bin", size_of), (["sh", "-c", f"cat '{large}' > /dev/null"], sh_empty),
                 cl.expects(2 * a.mb << 20), None),
    }
    return [(key, label, text, peer, ours_ok, peer_ok)
            for key in a.only.split(",") if key in workloads
            for label, text, peer, ours_ok, peer_ok in [workloads[key]]]


def u32_table(a, workdir):
    b = cl.RunnerBench(a, workdir)
    total = a.n * (a.n - 1) // 2
    empty = b.game("empty package", "empty", rp.EMPTY)
    lua_empty = b.lua("empty Lua program", "empty.lua")
    ours = b.game("buffer_write/buffer_read u32", "buffer_u32", buffer_package(a.n), cl.expects(total))
    theirs = b.lua("string.pack/unpack <I4 (Lua)", "buffer_u32.lua", [a.n], cl.expects(total))
    programs = [empty, lua_empty, ours, theirs]
    for _ in range(a.runs):
        for prog in programs:
            prog.run(a.clock)
    mine = ours.median() - empty.median()
    peer = theirs.median() - lua_empty.median()
    print(f"{'workload':40} {'ours ms':>9} {'lua ms':>9} {'ratio':>7}")
    print(f"{f'{a.n:,} u32 written and read':40} {mine * 1e3:9.1f} {peer * 1e3:9.1f} {mine / peer:7.2f}")


def main():
    build = os.path.join(HERE, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--n", type=int, default=10000000)
    p.add_argument("--mb", type=int, default=100)
    p.add_argument("--only", default="u32,md5,compress,load")
    p.add_argument("--lua", default="lua5.4")
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = tempfile.mkdtemp(prefix="buffer_compare_")
    try:
        if "u32" in a.only.split(","):
            u32_table(a, workdir)
        rows = file_workloads(a, workdir)
        if rows:
            cl.compare_table(a, workdir, rows, rp.EMPTY, peer=("peer", ["sh", "-c", ":"]))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
