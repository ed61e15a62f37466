#!/usr/bin/env python3
"""JSON through the runner executable against Python's json module (its C
accelerator), in one run (compare_lua.py's table loop: start-up of an empty
package and of an empty Python program subtracted, alternating runs, median
of N). The document is one line of about 3.5 MB: an object holding an array
of 30,000 records (numbers, strings, a small array, a nested object, a
boolean). Each workload reads it once and works on it R (default 5) times.

  decode     json_decode into a map (destroyed again)   against json.loads
  encode     json_decode then json_encode               against loads, dumps
  parse      json_parse into structs and arrays         against json.loads
  stringify  json_parse then json_stringify             against loads, dumps

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/compare_json.py --runs 3

Options: --runner PATH, --pack PATH, --python, --runs N, --rounds R,
--records N, --clock cpu|wall, --only decode,encode,parse,stringify, --keep DIR.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_lua as cl  # noqa: E402
import compare_lua_strings as cs  # noqa: E402
import runner_packages as rp  # noqa: E402

DOC = "doc.json"
PEER = os.path.join(HERE, "peer", "json_python.py")


def document(records):
    items = [{"id": i, "name": f"item {i}", "tags": ["red", "green", "blue"], "price": i * 1.25,
              "active": i % 2 == 0, "pos": {"x": i * 0.5, "y": -i}} for i in range(records)]
    return json.dumps({"title": "bench", "count": records, "items": items})


def json_package(decode, encode, destroy, rounds):
    """Reads the document from the save area, then R times: v := decode(text),
    the result := encode(v) when encoding, else the member count of v; destroy
    frees a map. Prints the last result."""
    c = cs.Code()
    c.set("f", c.call("file_text_open_read", c.string(DOC)))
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


def main():
    build = os.path.join(HERE, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--python", default=sys.executable)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--records", type=int, default=30000)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default="decode,encode,parse,stringify")
    p.add_argument("--keep")
    a = p.parse_args()
    for tool in (a.runner, a.pack):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_json_")
    # The games read the document from their save area (the bench's HOME,
    # project "Bench"); the peer reads the same file.
    save = os.path.join(workdir, "home", ".config", "Bench")
    os.makedirs(save, exist_ok=True)
    doc = os.path.join(save, DOC)
    with open(doc, "w", encoding="utf-8") as f:
        f.write(document(a.records) + "\n")
    size = os.path.getsize(doc)
    members = cl.expects(3)
    printed = lambda out: (cl.last_number(out) or 0) > size / 2  # noqa: E731
    R = a.rounds
    workloads = {
        "decode": ("json_decode", json_package("json_decode", None, True, R), "decode", members),
        "encode": ("json_decode + json_encode", json_package("json_decode", "json_encode", True, R), "round", printed),
        "parse": ("json_parse", json_package("json_parse", None, False, R), "decode", members),
        "stringify": ("json_parse + json_stringify", json_package("json_parse", "json_stringify", False, R),
                      "round", printed),
    }
    try:
        print(f"document: {size:,} bytes, {a.rounds} rounds per run")
        cl.compare_table(a, workdir, [
            (key, f"{label} x{R}", text, [a.python, PEER, mode, doc, R], ok, ok)
            for key in a.only.split(",")
            for label, text, mode, ok in [workloads[key]]
        ], rp.EMPTY, peer=("Python", [a.python, "-c", "import json"]))
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
