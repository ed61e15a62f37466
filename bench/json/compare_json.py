#!/usr/bin/env python3
"""JSON through the runner executable against Python's json module (its C
accelerator), in one run (compare_lua.py's table loop: start-up of an empty
package and of an empty Python program subtracted, alternating runs, median
of N). Each document is one line; each workload reads it once and works on it
R times.

Documents (--docs):
  records  ~3.5 MB: an object holding an array of 30,000 records (numbers,
           strings, a small array, a nested object, a boolean); R = 5
  save     ~1 MB: a game's save data, a few header fields and 2,744
           instances of mixed fields (ids, names, coordinates, a null or an
           id, a list of item records, a nested object, flags, a text with
           escapes in every fifth); R = 40
  keys     ~3.6 MB: one object of 200,000 keys ("k0": 0 ...); R = 10

Workloads (--only):
  decode     json_decode into a map (destroyed again)   against json.loads
  encode     json_decode then json_encode               against loads, dumps
  parse      json_parse into structs and arrays         against json.loads
  stringify  json_parse then json_stringify             against loads, dumps

Each workload runs in one loop of the room's creation code, as a compiler
emits it; the collector runs between steps, so everything that the rounds
leave behind stays until the game ends. --per-step works on one document per
step instead, for R steps (R = 40 for every document, or --rounds), with the
draw phase off and the same count of idle steps subtracted: what each step
left behind is reclaimed, as in a game.

--growth adds each document at a tenth of its records, worked on 10 R times,
and prints the growth from it to the whole document per document read and
per byte read (the tenth of `keys` is 1/11.3 of its bytes: its names are
shorter): linear work grows 10 times; the goal is at most 12.

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/json/compare_json.py --runs 3

--base PATH times a second runner executable (an earlier build) in the same
alternating rounds and adds its column and its ratio to Python: on a loaded
machine, figures of two separate runs do not compare.

Options: --runner PATH, --pack PATH, --python, --runs N, --rounds R (all
documents), --docs records,save,keys, --clock cpu|wall|user (user: the
process's user time alone, without the kernel's clearing of fresh pages,
which on a virtual machine moves from run to run),
--only decode,encode,parse,stringify, --growth, --per-step, --keep DIR,
--base PATH, --warm-memory MB (before every run of either side, untimed,
bench_read_file --warm writes and frees that much memory on 2 MB pages: the
fresh pages a program takes then cost the kernel's clearing alone, not also
what the host of a virtual machine charges for backing them; see
compare_lua.memory_warmer), --read-peer PATH (default
build/bench/bench_read_file).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(BENCH, "vm"), os.path.join(BENCH, "common")]
import compare_lua as cl  # noqa: E402
import compare_lua_strings as cs  # noqa: E402
import runner_packages as rp  # noqa: E402

PEER = os.path.join(HERE, "json_python.py")


def records_document(records):
    items = [{"id": i, "name": f"item {i}", "tags": ["red", "green", "blue"], "price": i * 1.25,
              "active": i % 2 == 0, "pos": {"x": i * 0.5, "y": -i}} for i in range(records)]
    return json.dumps({"title": "bench", "count": records, "items": items})


def save_document(records):
    kinds = ["enemy", "npc", "chest", "door", "pickup", "trap", "spawner"]
    things = ["sword", "shield", "potion", "arrow", "key", "gold coin", "scroll", "gem"]
    instances = []
    for i in range(records):
        kind = kinds[i % len(kinds)]
        instances.append({
            "id": 100000 + i, "object": f"obj_{kind}", "name": f"{kind.title()} {i}", "layer": "Instances",
            "x": (i * 37.5) % 4096, "y": (i * 91.25) % 2048, "depth": -(i % 300),
            "hp": i % 100, "hp_max": 100, "speed": i / 7, "alive": i % 3 != 0,
            "target": None if i % 4 else 100000 + (i * 7) % records,
            "inventory": [{"item": things[(i + k) % len(things)], "count": (i * (k + 1)) % 99 + 1}
                          for k in range(i % 4)],
            "stats": {"str": i % 18 + 3, "dex": (i * 5) % 18 + 3, "luck": (i % 11) * 0.1},
            "flags": [i % 2 == 0, i % 5 == 0, False],
            "note": f"Met the player at dawn \"near the well\"\nand said: {i}" if i % 5 == 0 else "",
        })
    return json.dumps({"version": 3, "room": "rm_forest_4", "seed": 123456789, "time_played": 7261.5,
                       "player": {"name": "Ada", "x": 320.5, "y": 200, "hp": 87, "gold": 1234},
                       "instances": instances})


def keys_document(keys):
    return json.dumps({f"k{i}": i for i in range(keys)})


# name: (builder, size, rounds, members of the top level)
DOCUMENTS = {
    "records": (records_document, 30000, 5, lambda n: 3),
    "save": (save_document, 2744, 40, lambda n: 6),
    "keys": (keys_document, 200000, 10, lambda n: n),
}


def json_package(doc, decode, encode, destroy, rounds):
    """Reads the document from the save area, then R times: v := decode(text),
    the result := encode(v) when encoding, else the member count of v; destroy
    frees a map. Prints the last result."""
    c = cs.Code()
    c.set("f", c.call("file_text_open_read", c.string(doc)))
    c.set("t", c.call("file_text_read_string", c.local("f")))
    c.emit(c.call("file_text_close", c.local("f")) + "    popz.v\n")

    def body():
        c.set("v", c.call(decode, c.local("t")))
        if encode:
            c.set("r", c.call("string_byte_length", c.call(encode, c.local("v"))))
        else:
            c.set("r", c.call("ds_map_size" if destroy else "variable_struct_names_count", c.local("v")))
        if destroy:
            c.emit(c.call("ds_map_destroy", c.local("v")) + "    popz.v\n")

    c.loop("i", rounds, body)
    c.emit(c.local("r"))
    return cs.package(c, 5)


def step_package(doc, decode, encode, destroy, steps):
    """The same work, one document per step for `steps` steps, the draw phase
    turned off: the collector runs between the steps, as in a game, so what
    one step left behind is reclaimed. Without decode, the same steps idle."""
    c = cs.Code()
    if decode:
        c.set("t", "    push.v global.$t$\n")
        c.set("v", c.call(decode, c.local("t")))
        if encode:
            c.set("r", c.call("string_byte_length", c.call(encode, c.local("v"))))
        else:
            c.set("r", c.call("ds_map_size" if destroy else "variable_struct_names_count", c.local("v")))
        if destroy:
            c.emit(c.call("ds_map_destroy", c.local("v")) + "    popz.v\n")
        c.emit(c.local("r") + "    pop.v.v global.$r$\n")
    create = cs.Code()
    if doc:
        create.set("f", create.call("file_text_open_read", create.string(doc)))
        create.emit(create.call("file_text_read_string", create.local("f")) + "    pop.v.v global.$t$\n")
        create.emit(create.call("file_text_close", create.local("f")) + "    popz.v\n")
    create.emit("    push.i 0\n    conv.i.v\n    pop.v.v global.$steps$\n")
    create.emit("    push.i 0\n    conv.i.v\n    pop.v.v global.$r$\n")
    create.emit("    push.i 0\n    conv.i.v\n    call.i draw_enable_drawevent 1\n    popz.v\n")
    return (rp.HEADER + "object obj_ctl visible=0\n"
            + f"code ctl_create locals=1\n{create.text}end\n"
            + f"code ctl_step locals=3\n{c.text}"
            + f"""    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i {steps}
    set.i.v ge
    bf more
    push.v global.$r$
{rp.FINISH}more:
    exit.i
end
event obj_ctl 0 0 ctl_create
event obj_ctl 3 0 ctl_step
room rm width=640 height=480 speed=0
instance rm obj_ctl 0 0
""")


def compare_with_base(a, workdir, rows, empty_description, warmer=None):
    """compare_table's rounds with a third program per row: the same package
    on the --base runner. Returns (label, runner s, Python s) as it does."""
    b = cl.RunnerBench(a, workdir)
    empty = b.game("empty package", "empty", empty_description)
    base_empty = b.game("empty package (base)", "empty_base", empty_description, runner=a.base)
    python_empty = b.command("empty Python program", [a.python, "-c", "import json"])
    programs, table = [empty, base_empty, python_empty], []
    for key, label, text, peer_program, ours_ok, peer_ok in rows:
        mine = b.game(key, key, text, ours_ok)
        base = b.game(f"{key} (base)", f"{key}_base", text, ours_ok, runner=a.base)
        theirs = b.command(f"{key} (Python)", peer_program, expect=peer_ok)
        programs += [mine, base, theirs]
        table.append((label, mine, base, theirs))
    cl.run_alternating(programs, a.runs, a.clock, warmer)
    unit = {"cpu": "cpu ms", "user": "user ms"}.get(a.clock, "ms")
    print(f"clock: {a.clock}; median of {a.runs} alternating runs; start-up subtracted "
          f"(runner {empty.median() * 1e3:.0f} ms, base {base_empty.median() * 1e3:.0f} ms, "
          f"Python {python_empty.median() * 1e3:.0f} ms)")
    print(f"{'workload':42} {'runner':>9} {'base':>9} {'python':>9} {'ratio':>7} {'base r.':>7}")
    print(f"{'':42} {unit:>9} {unit:>9} {unit:>9}")
    results = []
    for label, mine, base, theirs in table:
        ours_t = max(mine.median() - empty.median(), 1e-6)
        base_t = max(base.median() - base_empty.median(), 1e-6)
        peer_t = max(theirs.median() - python_empty.median(), 1e-6)
        print(f"{label:42} {ours_t * 1e3:9.1f} {base_t * 1e3:9.1f} {peer_t * 1e3:9.1f} "
              f"{ours_t / peer_t:7.2f} {base_t / peer_t:7.2f}")
        results.append((label, ours_t, peer_t))
    return results


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--rounds", type=int)
    p.add_argument("--docs", default="records,save,keys")
    p.add_argument("--clock", choices=("cpu", "wall", "user"), default="cpu")
    p.add_argument("--only", default="decode,encode,parse,stringify")
    p.add_argument("--growth", action="store_true")
    p.add_argument("--per-step", action="store_true")
    p.add_argument("--keep")
    p.add_argument("--base")
    p.add_argument("--warm-memory", type=int, default=0, metavar="MB")
    p.add_argument("--read-peer", default=os.path.join(build, "bench", "bench_read_file"))
    a = p.parse_args()
    for tool in (a.runner, a.pack) + ((a.base,) if a.base else ()) + ((a.read_peer,) if a.warm_memory else ()):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets, and bench_read_file for --warm-memory)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_json_")
    # The games read the documents from their save area (the bench's HOME,
    # project "Bench"); the peer reads the same files.
    save = os.path.join(workdir, "home", ".config", "Bench")
    os.makedirs(save, exist_ok=True)
    if a.growth and a.per_step:
        sys.exit("Error: --growth and --per-step do not mix (the idle steps subtracted are one count)")
    rows = []
    lengths = {}
    for name in a.docs.split(","):
        build_doc, size, rounds, members = DOCUMENTS[name]
        rounds = a.rounds or (40 if a.per_step else rounds)
        scales = [(f"{name}/10", size // 10, rounds * 10), (name, size, rounds)] if a.growth else [(name, size, rounds)]
        for label, n, R in scales:
            file_name = label.replace("/", "_") + ".json"
            doc = os.path.join(save, file_name)
            with open(doc, "w", encoding="utf-8") as f:
                f.write(build_doc(n) + "\n")
            length = os.path.getsize(doc)
            lengths[label] = length
            print(f"{label}: {length:,} bytes, {R} rounds per run")
            count = cl.expects(members(n))
            printed = lambda out, length=length: (cl.last_number(out) or 0) > length / 2  # noqa: E731
            workloads = {
                "decode": ("json_decode", ("json_decode", None, True), "decode", count),
                "encode": ("json_decode + json_encode", ("json_decode", "json_encode", True), "round", printed),
                "parse": ("json_parse", ("json_parse", None, False), "decode", count),
                "stringify": ("json_parse + json_stringify", ("json_parse", "json_stringify", False), "round", printed),
            }
            for key in a.only.split(","):
                title, shape, mode, ok = workloads[key]
                make = step_package if a.per_step else json_package
                rows.append((f"{label.replace('/', '_')}_{key}", f"{label} {title} x{R}",
                             make(file_name, *shape, R), [a.python, PEER, mode, doc, R], ok, ok))
    try:
        # Per step, the idle steps of the same count are subtracted (one count
        # for all documents: --rounds, default 40).
        empty = step_package(None, None, None, False, a.rounds or 40) if a.per_step else rp.EMPTY
        warmer = cl.memory_warmer(a.read_peer, workdir, a.warm_memory) if a.warm_memory else None
        if a.base:
            results = compare_with_base(a, workdir, rows, empty, warmer)
        else:
            results = cl.compare_table(a, workdir, rows, empty, peer=("Python", [a.python, "-c", "import json"]),
                                       before=warmer)
        if a.growth:
            times = {label: (ours, peer) for label, ours, peer in results}
            # The tenth holds a tenth of the records, not always of the bytes
            # (the keys' names grow longer): per byte, linear is 10 times the
            # time for 10 times the bytes.
            print("\ngrowth from a tenth of the document to the whole (linear: 10), per document read and per byte")
            print(f"{'workload':42} {'runner':>9} {'python':>9} {'runner/B':>9} {'python/B':>9}")
            for label, ours, peer in results:
                small = label.split(" ", 1)
                if "/10" not in small[0]:
                    continue
                doc = small[0].split("/")[0]
                title = small[1].rsplit(" x", 1)[0]
                big = next(l for l in times if l.startswith(f"{doc} {title} x"))
                # The tenth was read 10 times as often.
                g_ours, g_peer = 10 * times[big][0] / ours, 10 * times[big][1] / peer
                bytes_ratio = lengths[doc] / lengths[f"{doc}/10"]
                print(f"{doc + ' ' + title:42} {g_ours:9.1f} {g_peer:9.1f} "
                      f"{10 * g_ours / bytes_ratio:9.1f} {10 * g_peer / bytes_ratio:9.1f}")
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
