#!/usr/bin/env python3
"""The object library of script-object mode through the runner executable
against Duktape 2.7 (Debian's duktape package, its `duk` command), in one run
(the machinery of compare_lua.py's --runner mode: start-up of an empty
package and of an empty script subtracted, alternating runs, median of N).
The packages carry the script-object flag and run byte code in the forms a
compiler emits for the same JavaScript the peer runs (a method call reads the
member off a copy of its receiver with push.v -9.<name> and calls it with
callv; a[i] and o[key] are push.v -10):

  fill       a = new Array(1e6) filled from the Park-Miller generator: the floor
             under the two sort rows
  push       a = [] and a.push(x) of the same 1,000,000 numbers
  sort       a.sort() of the 1,000,000 numbers (string order, as the standard says)
  sortfn     a.sort(function (x, y) { return x - y })
  split      s.split(/,/g) of a 1 MB text of 100,000 pieces (x10)
  join       the 100,001 pieces joined again (x10)
  replace    s.replace(/,/g, ";") over the same text (x10)
  parse      JSON.parse of a 1 MB document (x5)
  stringify  JSON.stringify of it (x5)
  props      o["k" + i] = i, then the sum of o["k" + i], for 1,000,000 keys

    Xvfb :127 -screen 0 1280x1024x24 -nolisten tcp &
    DISPLAY=:127 taskset -c 2-7 bench/javascript/compare_duktape.py --runs 3

Options: --runner PATH, --pack PATH, --duk PATH, --runs N, --clock cpu|wall,
--only NAMES, --keep DIR.
"""
import argparse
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

COUNT = 1000000
MODULUS = 2147483647
PIECES = 100000
PIECE = "abcdefghi,"
STRING_ROUNDS = 10
JSON_ROUNDS = 5
RECORD = '{"id":12345,"name":"abcdefgh","tags":["x","y"],"v":1.5},'
RECORDS = 1000000 // len(RECORD)
HEADER = rp.HEADER.replace("speed=0", "speed=0 flags=32768")
EMPTY = HEADER + "code main\n    call.i game_end 0\n    popz.v\nend\nroom rm creation=main\n"
CMP = "    push.v arg.$argument0$\n    push.v arg.$argument1$\n    sub.v.v\n    ret.v\n"

C = cs.Code
# The addition of script-object mode (operand bit 8: the mode's conversions,
# so a text and a number concatenate).
JS_ADD = "    add.v.v 256\n"


def text(s):
    """A string constant; the assembler takes the text between the outer quotes as it stands."""
    return '    push.s "' + s + '"\n    conv.s.v\n'


def new(ctor, *args):
    """new ctor(args): the constructor is the last value pushed."""
    return "".join(reversed(args)) + f"    push.v chain.${ctor}$\n    call.i @@new@@ {len(args) + 1}\n"


def method(obj, name, *args):
    """obj.name(args): arguments last first, then this, duplicated, the member
    read off the copy (push.v -9.<name>), then callv."""
    return "".join(reversed(args)) + obj + f"    dup.v 0\n    push.v stacktop.${name}$\n    call.v {len(args)}\n"


def prop(obj, name):
    """obj.name: the member read off the value (push.v -9.<name>)."""
    return obj + f"    push.v stacktop.${name}$\n"


def member(obj, key):
    """obj[key]: the member a key names (push.v -10)."""
    return key + obj + "    push.v member.$x$\n"


def store(c, obj, key, value):
    c.emit(value + key + obj + "    pop.v.v member.$x$\n")


def package(c, locals_count, scripts=""):
    return HEADER + scripts + f"code main locals={locals_count}\n{c.text}{rp.FINISH}end\nroom rm creation=main\n"


def sort_package(kind):
    c = C()
    c.set("a", new("Array", C.number(COUNT)) if kind != "push" else "    call.i @@NewArray@@ 0\n")
    c.set("x", C.number(1))

    def fill():
        c.set("x", C.local("x") + f"    push.d 16807\n    mul.d.v\n    push.d {MODULUS}\n    mod.d.v\n")
        if kind == "push":
            c.emit(method(C.local("a"), "push", C.local("x")) + "    popz.v\n")
        else:
            store(c, C.local("a"), C.local("i"), C.local("x"))

    c.loop("i", COUNT, fill)
    scripts = ""
    if kind == "sort":
        c.emit(method(C.local("a"), "sort") + "    popz.v\n")
    elif kind == "sortfn":
        scripts = f"code cmp_body args=2\n{CMP}end\nscript scr_cmp cmp_body\n"
        cmp = "    push.i 100000\n    conv.i.v\n    call.i @@script_ref@@ 1\n"
        c.emit(method(C.local("a"), "sort", cmp) + "    popz.v\n")
    c.emit(member(C.local("a"), C.number(COUNT - 1)))
    return package(c, 4, scripts)


def string_package(kind):
    c = C()
    c.set("s", new("String", C.call("string_repeat", text(PIECE), C.number(PIECES))))
    c.set("re", new("RegExp", text(","), text("g")))
    c.set("r", C.number(0))
    if kind == "join":
        c.set("parts", method(C.local("s"), "split", C.local("re")))
    body = {
        "split": lambda: c.set("r", prop(method(C.local("s"), "split", C.local("re")), "length")),
        "join": lambda: c.set("r", prop(method(C.local("parts"), "join", text("-")), "length")),
        "replace": lambda: c.set("r", prop(method(C.local("s"), "replace", C.local("re"), text(";")), "length")),
    }[kind]
    c.loop("k", STRING_ROUNDS, body)
    c.emit(C.local("r"))
    return package(c, 6)


def json_package(kind):
    c = C()
    doc = text("[") + C.call("string_repeat", text(RECORD), C.number(RECORDS)) + JS_ADD + text("{}]") + JS_ADD
    c.set("doc", doc)
    c.set("r", C.number(0))
    parse = method("    push.v chain.$JSON$\n", "parse", C.local("doc"))
    if kind == "stringify":
        c.set("o", parse)
        c.loop("k", JSON_ROUNDS, lambda: c.set("r", prop(method(
            "    push.v chain.$JSON$\n", "stringify", C.local("o")), "length")))
    else:
        c.loop("k", JSON_ROUNDS, lambda: c.set("r", prop(parse, "length")))
    c.emit(C.local("r"))
    return package(c, 5)


def props_package():
    c = C()
    c.set("o", "    call.i @@NewObject@@ 0\n")
    key = text("k") + C.local("i") + JS_ADD
    c.loop("i", COUNT, lambda: store(c, C.local("o"), key, C.local("i")))
    c.set("sum", C.number(0))
    c.loop("i", COUNT, lambda: c.set("sum", C.local("sum") + member(C.local("o"), key) + JS_ADD))
    c.emit(C.local("sum"))
    return package(c, 4)


# The same work for Duktape.
JS_FILL = f"""var a = new Array({COUNT}); var x = 1;
for (var i = 0; i < {COUNT}; i++) {{ x = x * 16807 % {MODULUS}; a[i] = x; }}
"""
JS = {
    "fill": JS_FILL + f"print(a[{COUNT - 1}]);\n",
    "push": f"""var a = []; var x = 1;
for (var i = 0; i < {COUNT}; i++) {{ x = x * 16807 % {MODULUS}; a.push(x); }}
print(a[{COUNT - 1}]);
""",
    "sort": JS_FILL + f"a.sort(); print(a[{COUNT - 1}]);\n",
    "sortfn": JS_FILL + f"a.sort(function (p, q) {{ return p - q; }}); print(a[{COUNT - 1}]);\n",
}
JS_TEXT = f"var s = new Array({PIECES + 1}).join('{PIECE}'); var re = new RegExp(',', 'g'); var r = 0;\n"
JS["split"] = JS_TEXT + f"for (var k = 0; k < {STRING_ROUNDS}; k++) r = s.split(re).length; print(r);\n"
JS["join"] = JS_TEXT + f"var parts = s.split(re);\nfor (var k = 0; k < {STRING_ROUNDS}; k++) " \
                       "r = parts.join('-').length; print(r);\n"
JS["replace"] = JS_TEXT + f"for (var k = 0; k < {STRING_ROUNDS}; k++) r = s.replace(re, ';').length; print(r);\n"
JS_DOC = f"var doc = '[' + new Array({RECORDS + 1}).join('{RECORD}') + '{{}}]'; var r = 0;\n"
JS["parse"] = JS_DOC + f"for (var k = 0; k < {JSON_ROUNDS}; k++) r = JSON.parse(doc).length; print(r);\n"
JS["stringify"] = JS_DOC + f"var o = JSON.parse(doc);\nfor (var k = 0; k < {JSON_ROUNDS}; k++) " \
                           "r = JSON.stringify(o).length; print(r);\n"
JS["props"] = f"""var o = {{}};
for (var i = 0; i < {COUNT}; i++) o['k' + i] = i;
var sum = 0;
for (var i = 0; i < {COUNT}; i++) sum += o['k' + i];
print(sum);
"""


def main():
    build = os.path.join(BENCH, "..", "build")
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--runner", default=os.path.join(build, "runner"))
    p.add_argument("--pack", default=os.path.join(build, "tools", "runner_pack"))
    p.add_argument("--duk", default=shutil.which("duk") or "duk")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--clock", choices=("cpu", "wall"), default="cpu")
    p.add_argument("--only", default="fill,push,sort,sortfn,split,join,replace,parse,stringify,props")
    p.add_argument("--keep")
    a = p.parse_args()
    for tool in (a.runner, a.pack, a.duk):
        if not os.path.exists(tool):
            sys.exit(f"Error: no {tool} (build the runner and runner_pack targets; apt-get install duktape)")
    if not os.environ.get("DISPLAY"):
        sys.exit("Error: the runner needs an X server: set DISPLAY")
    values, x = [], 1
    for _ in range(COUNT):
        x = x * 16807 % MODULUS
        values.append(x)
    anything = lambda out: cl.last_number(out) is not None  # noqa: E731
    expected = {
        "fill": cl.expects(values[-1]), "push": cl.expects(values[-1]),
        "sort": cl.expects(int(max(values, key=str))),
        "sortfn": cl.expects(max(values)), "split": cl.expects(PIECES + 1), "join": cl.expects(PIECES * len(PIECE)),
        "replace": cl.expects(PIECES * len(PIECE)), "parse": cl.expects(RECORDS + 1), "stringify": anything,
        "props": cl.expects(COUNT * (COUNT - 1) / 2),
    }
    del values
    packages = {
        "fill": sort_package("fill"), "push": sort_package("push"), "sort": sort_package("sort"),
        "sortfn": sort_package("sortfn"),
        "split": string_package("split"), "join": string_package("join"), "replace": string_package("replace"),
        "parse": json_package("parse"), "stringify": json_package("stringify"), "props": props_package(),
    }
    labels = {
        "fill": "fill 1,000,000 numbers (floor of the sorts)", "push": "push of 1,000,000 numbers",
        "sort": "Array sort of 1,000,000 numbers",
        "sortfn": "Array sort with a comparator", "split": f"split with a RegExp, 1 MB (x{STRING_ROUNDS})",
        "join": f"join of 100,001 pieces (x{STRING_ROUNDS})",
        "replace": f"replace with a RegExp, 1 MB (x{STRING_ROUNDS})",
        "parse": f"JSON.parse of 1 MB (x{JSON_ROUNDS})", "stringify": f"JSON.stringify of 1 MB (x{JSON_ROUNDS})",
        "props": "object get/put of 1,000,000 keys",
    }
    workdir = a.keep or tempfile.mkdtemp(prefix="compare_duktape_")
    os.makedirs(workdir, exist_ok=True)
    try:
        empty_js = os.path.join(workdir, "empty.js")
        with open(empty_js, "w") as f:
            f.write("")
        rows = []
        for key in a.only.split(","):
            js = os.path.join(workdir, f"{key}.js")
            with open(js, "w") as f:
                f.write(JS[key])
            ok = expected[key]
            rows.append((key, labels[key], packages[key], [a.duk, js], ok, ok))
        cl.compare_table(a, workdir, rows, EMPTY, peer=("Duktape", [a.duk, empty_js]))
    finally:
        if not a.keep:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
