"""Package descriptions (tools/README.md) of the workloads compare_lua.py runs
through the runner executable.

Each of the six interpreter workloads of bench_vm, and the instance-variable
workload (an instance's variables named through self, or through its object
index and instance id), comes in two shapes:
- "special": the forms bench/vm/vm.cpp uses (push.l.v / push.g.v, the argument
  scope, loops tested at the bottom, scripts marked as having no locals);
- "generic": what a compiler emits: push.v / pop.v.v with a scope operand,
  arguments read as the built-in variables argument0.. and argument[i], calls
  whose arguments arrive that way, loops tested at the top (bf out, b back).

A workload's code runs as the room's creation code, prints its result with
show_debug_message and ends the game with game_end.
"""

HEADER = ("header version=17 project=Bench speed=0\n"
          "builtin argument " + " ".join(f"argument{k}" for k in range(16)) + "\n")

# Prints the value on the stack and ends the game.
FINISH = """    call.i show_debug_message 1
    popz.v
    call.i game_end 0
    popz.v
"""

# Scripts marked as having no locals (bench/vm/vm.cpp sets the flag by hand).
NO_LOCALS = 1 << 15


def _package(scripts, main, locals_count):
    """scripts: [(name, code text, argument count, flags)]; main: the workload,
    leaving its result on the stack."""
    text = HEADER
    for name, body, argc, flags in scripts:
        text += f"code {name}_body args={argc | flags}\n{body}end\nscript {name} {name}_body\n"
    text += f"code main locals={locals_count}\n{main}{FINISH}end\n"
    text += "room rm creation=main\n"
    return text


EMPTY = HEADER + "code main\n    call.i game_end 0\n    popz.v\nend\nroom rm creation=main\n"

# ---------------------------------------------------------------- special shape

SPECIAL_FIB = """    push.v arg.$argument0$
    push.i 2
    set.i.v lt
    bf recurse
    push.v arg.$argument0$
    ret.v
recurse:
    push.v arg.$argument0$
    push.i 1
    sub.i.v
    call.i fib 1
    push.v arg.$argument0$
    push.i 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
"""

SPECIAL_LOOP = """    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 1
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v local.$s$
    push.l.v local.$i$
    add.v.v
    pop.v.v local.$s$
    push.l.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    push.l.v local.$i$
    push.d 20000000
    set.d.v le
    bt loop
    push.l.v local.$s$
"""

# s = s + i * 3 for i = 1..50,000,000: the product is pushed after s, as
# x = x + a * b compiles.
SPECIAL_PRODUCTS = SPECIAL_LOOP.replace("""    push.l.v local.$i$
    add.v.v
""", """    push.l.v local.$i$
    push.i 3
    mul.i.v
    add.v.v
""", 1).replace("20000000", "50000000")

SPECIAL_CONCAT = """    push.s ""
    conv.s.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v local.$s$
    push.s "x"
    add.s.v
    pop.v.v local.$s$
    push.l.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    push.l.v local.$i$
    push.d 100000
    set.d.v lt
    bt loop
    push.l.v local.$s$
"""

SPECIAL_ARRAY = """    push.i 0
    conv.i.v
    pop.v.v local.$i$
fill:
    push.l.v local.$i$
    push.l.v local.$i$
    conv.v.i
    pop.v.v local.$a$ array
    push.l.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    push.l.v local.$i$
    push.d 1000000
    set.d.v lt
    bt fill
    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
sum:
    push.l.v local.$s$
    push.l.v local.$i$
    conv.v.i
    push.v local.$a$ array
    add.v.v
    pop.v.v local.$s$
    push.l.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    push.l.v local.$i$
    push.d 1000000
    set.d.v lt
    bt sum
    push.l.v local.$s$
"""

SPECIAL_ADD3 = """    push.v arg.$argument0$
    push.v arg.$argument1$
    add.v.v
    push.v arg.$argument2$
    add.v.v
    ret.v
"""

SPECIAL_CALLS = """    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v local.$s$
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    push.l.v local.$i$
    call.i add3 3
    add.v.v
    pop.v.v local.$s$
    push.l.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    push.l.v local.$i$
    push.d 50000000
    set.d.v lt
    bt loop
    push.l.v local.$s$
"""

SPECIAL_GLOBAL = """    push.i 0
    conv.i.v
    pop.v.v global.$g$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.g.v global.$g$
    push.i 1
    add.i.v
    pop.v.v global.$g$
    push.l.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    push.l.v local.$i$
    push.d 10000000
    set.d.v lt
    bt loop
    push.g.v global.$g$
"""

# ---------------------------------------------------------------- generic shape

# fib(n) reading its argument both ways a compiler writes it.
GENERIC_FIB = """    push.i 0
    push.v builtin.$argument$ array
    push.i 2
    set.i.v lt
    bf recurse
    push.v builtin.$argument0$
    ret.v
recurse:
    push.i 0
    push.v builtin.$argument$ array
    push.i 1
    sub.i.v
    call.i fib 1
    push.v builtin.$argument0$
    push.i 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
"""

GENERIC_LOOP = """    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 1
    conv.i.v
    pop.v.v local.$i$
top:
    push.v local.$i$
    push.i 20000000
    set.i.v le
    bf out
    push.v local.$s$
    push.v local.$i$
    add.v.v
    pop.v.v local.$s$
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
    push.v local.$s$
"""

GENERIC_PRODUCTS = GENERIC_LOOP.replace("""    push.v local.$i$
    add.v.v
""", """    push.v local.$i$
    push.i 3
    mul.i.v
    add.v.v
""", 1).replace("20000000", "50000000")

def _zero(var):
    return f"    push.i 0\n    conv.i.v\n    pop.v.v local.${var}$\n"


def _count(push, var, limit, body, label, out):
    """var = 0; while (var < limit) { body; var++ }: a loop tested at the top,
    as compilers write it, its test going to `out`."""
    return _zero(var) + f"""{label}:
    {push} local.${var}$
    push.i {limit}
    set.i.v lt
    bf {out}
{body}    {push} local.${var}$
    push.i 1
    add.i.v
    pop.v.v local.${var}$
    b {label}
"""


# j steps through 0..999 by 7919; the even ones are added into s: an if in
# the loop's body, a test of an expression and a forward branch.
def _branches(push):
    return _zero("s") + _zero("j") + _count(push, "i", 50000000, f"""    {push} local.$j$
    push.i 7919
    add.i.v
    push.i 1000
    mod.i.v
    pop.v.v local.$j$
    {push} local.$j$
    push.i 2
    mod.i.v
    push.i 0
    set.i.v eq
    bf skip
    {push} local.$s$
    {push} local.$j$
    add.v.v
    pop.v.v local.$s$
skip:
""", "top", "out") + f"""out:
    {push} local.$s$
"""


SPECIAL_BRANCHES = _branches("push.l.v")
GENERIC_BRANCHES = _branches("push.v")

# s = s + i for i = 0..3, in a loop entered 5,000,000 times from an outer
# loop: what entering a short loop costs.
_ADD_I = """    {push} local.$s$
    {push} local.$i$
    add.v.v
    pop.v.v local.$s$
"""


def _nested(push):
    inner = _count(push, "i", 4, _ADD_I.format(push=push), "top", "out") + "out:\n"
    return _zero("s") + _count(push, "r", 5000000, inner, "outer", "done") + f"""done:
    {push} local.$s$
"""


SPECIAL_NESTED = _nested("push.l.v")
GENERIC_NESTED = _nested("push.v")


# a holds 0 .. 999; 20,000 rounds of a loop tested against its length, as
# compilers write for (i = 0; i < array_length(a); i++) s += a[i].
def _lengths(push):
    fill = _zero("i") + f"""fill:
    {push} local.$i$
    {push} local.$i$
    conv.v.i
    pop.v.v local.$a$ array
    {push} local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    {push} local.$i$
    push.i 1000
    set.i.v lt
    bt fill
"""
    inner = _zero("i") + f"""top:
    {push} local.$i$
    {push} local.$a$
    call.i array_length 1
    set.v.v lt
    bf out
    {push} local.$s$
    {push} local.$i$
    conv.v.i
    push.v local.$a$ array
    add.v.v
    pop.v.v local.$s$
    {push} local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
"""
    return fill + _zero("s") + _count(push, "r", 20000, inner, "outer", "done") + f"""done:
    {push} local.$s$
"""


SPECIAL_LENGTHS = _lengths("push.l.v")
GENERIC_LENGTHS = _lengths("push.v")

GENERIC_CONCAT = """    push.s ""
    conv.s.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
top:
    push.v local.$i$
    push.i 100000
    set.i.v lt
    bf out
    push.v local.$s$
    push.s "x"
    add.s.v
    pop.v.v local.$s$
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
    push.v local.$s$
"""

GENERIC_ARRAY = """    push.i 0
    conv.i.v
    pop.v.v local.$i$
fill:
    push.v local.$i$
    push.i 1000000
    set.i.v lt
    bf filled
    push.v local.$i$
    push.v local.$i$
    conv.v.i
    pop.v.v local.$a$ array
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b fill
filled:
    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
sum:
    push.v local.$i$
    push.i 1000000
    set.i.v lt
    bf out
    push.v local.$s$
    push.v local.$i$
    conv.v.i
    push.v local.$a$ array
    add.v.v
    pop.v.v local.$s$
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b sum
out:
    push.v local.$s$
"""

GENERIC_ADD3 = """    push.v builtin.$argument0$
    push.v builtin.$argument1$
    add.v.v
    push.v builtin.$argument2$
    add.v.v
    ret.v
"""

GENERIC_CALLS = """    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
top:
    push.v local.$i$
    push.i 50000000
    set.i.v lt
    bf out
    push.v local.$s$
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    push.v local.$i$
    call.i add3 3
    add.v.v
    pop.v.v local.$s$
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
    push.v local.$s$
"""

GENERIC_GLOBAL = """    push.i 0
    conv.i.v
    pop.v.v global.$g$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
top:
    push.v local.$i$
    push.i 10000000
    set.i.v lt
    bf out
    push.v global.$g$
    push.i 1
    add.i.v
    pop.v.v global.$g$
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
    push.v global.$g$
"""

FIB_MAIN = "    push.i 37\n    conv.i.v\n    call.i fib 1\n"

# Instance variables of one instance, named through self ("special") and, as a
# compiler writes another instance's variables, through its object index and
# its instance id ("generic").
def _instance_loop(a, b):
    return f"""    push.i 0
    conv.i.v
    pop.v.v local.$i$
top:
    push.v local.$i$
    push.i 5000000
    set.i.v lt
    bf out
    push.v {a}
    push.i 1
    add.i.v
    pop.v.v {a}
    push.v {b}
    push.i 2
    add.i.v
    pop.v.v {b}
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
    push.v {a}
    push.v {b}
    add.v.v
"""


def _instance_package(a, b):
    """The loop runs as the creation code of the only instance (id 100001) of
    object 0, whose create event sets both variables to 0."""
    return (HEADER + "object obj_thing visible=0\n"
            "code thing_create\n    push.i 0\n    conv.i.v\n    pop.v.v self.$a$\n"
            "    push.i 0\n    conv.i.v\n    pop.v.v self.$b$\nend\n"
            "event obj_thing 0 0 thing_create\n"
            f"code main locals=1\n{_instance_loop(a, b)}{FINISH}end\n"
            "room rm speed=0\ninstance rm obj_thing 0 0 creation=main id=100001\n")


# (key, label, Lua program, expected result (the last line printed),
#  {shape: package description})
WORKLOADS = [
    ("fib", "recursive fib(37)", "fib.lua", 24157817, {
        "special": _package([("fib", SPECIAL_FIB, 1, NO_LOCALS)], FIB_MAIN, 0),
        "generic": _package([("fib", GENERIC_FIB, 1, 0)], FIB_MAIN, 0)}),
    ("loop", "loop adding 1..20,000,000 into a local", "loop.lua", 200000010000000, {
        "special": _package([], SPECIAL_LOOP, 2),
        "generic": _package([], GENERIC_LOOP, 2)}),
    ("products", "loop adding i * 3 for i = 1..50,000,000 into a local", "products.lua", 3750000075000000, {
        "special": _package([], SPECIAL_PRODUCTS, 2),
        "generic": _package([], GENERIC_PRODUCTS, 2)}),
    ("branches", "loop adding the even ones of 50,000,000 scattered values", "branches.lua", 12475000000, {
        "special": _package([], SPECIAL_BRANCHES, 3),
        "generic": _package([], GENERIC_BRANCHES, 3)}),
    ("nested", "an inner loop of 4 passes entered 5,000,000 times", "nested.lua", 30000000, {
        "special": _package([], SPECIAL_NESTED, 3),
        "generic": _package([], GENERIC_NESTED, 3)}),
    ("lengths", "20,000 loops over an array of 1,000 tested against its length", "lengths.lua", 9990000000, {
        "special": _package([], SPECIAL_LENGTHS, 4),
        "generic": _package([], GENERIC_LENGTHS, 4)}),
    ("concat", "100,000 string concatenations", "concat.lua", "x" * 100000, {
        "special": _package([], SPECIAL_CONCAT, 2),
        "generic": _package([], GENERIC_CONCAT, 2)}),
    ("array", "fill and sum an array of 1,000,000", "array.lua", 499999500000, {
        "special": _package([], SPECIAL_ARRAY, 3),
        "generic": _package([], GENERIC_ARRAY, 3)}),
    ("calls", "50,000,000 calls of a 3-argument script", "calls.lua", 1249999975000000 + 150000000, {
        "special": _package([("add3", SPECIAL_ADD3, 3, NO_LOCALS)], SPECIAL_CALLS, 2),
        "generic": _package([("add3", GENERIC_ADD3, 3, 0)], GENERIC_CALLS, 2)}),
    ("global", "10,000,000 global reads and writes", "global.lua", 10000000, {
        "special": _package([], SPECIAL_GLOBAL, 1),
        "generic": _package([], GENERIC_GLOBAL, 1)}),
    ("instance", "5,000,000 updates of two instance variables", "instance.lua", 15000000, {
        "special": _instance_package("self.$a$", "self.$b$"),
        "generic": _instance_package("0.$a$", "1.$b$ base")}),
]

# ---------------------------------------------------------------- instances

OBJECT_COUNT = 10000


# The object work both instance benchmarks time: two self variables and a
# one-argument script call per step.
THING_CODE = """code touch_body args=1
    push.v builtin.$argument0$
    push.i 1
    add.i.v
    ret.v
end
script scr_touch touch_body
code thing_create
    push.i 0
    conv.i.v
    pop.v.v self.$a$
    push.i 0
    conv.i.v
    pop.v.v self.$b$
end
code thing_step
    push.v self.$a$
    push.i 1
    add.i.v
    pop.v.v self.$a$
    push.v self.$b$
    push.i 2
    add.i.v
    pop.v.v self.$b$
    push.v self.$a$
    call.i scr_touch 1
    popz.v
end
"""


def objects_package(steps, things=True, draw=True):
    """OBJECT_COUNT instances whose step event adds to two instance variables
    and calls a script, in the generic forms; a controller ends the game at
    the end of step `steps` and prints the first instance's counter. Without
    `things` the room has the controller alone (it prints 0): the same frames
    with no per-object work, the fixed cost of a frame. Without `draw` the
    controller turns the draw phase off (draw_enable_drawevent), so a frame
    is the step alone: no software rendering to share the clock with."""
    text = HEADER
    text += "object obj_ctl visible=0\nobject obj_thing visible=0\n"
    text += THING_CODE + """code ctl_create
    push.i 0
    conv.i.v
    pop.v.v global.$steps$
""" + ("" if draw else """    push.i 0
    conv.i.v
    call.i draw_enable_drawevent 1
    popz.v
""") + """end
"""
    result = "    push.v 1.$a$\n" if things else "    push.i 0\n    conv.i.v\n"
    text += f"""code ctl_step
    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i {steps}
    set.i.v ge
    bf more
{result}{FINISH}more:
    exit.i
end
"""
    text += ("event obj_ctl 0 0 ctl_create\nevent obj_ctl 3 0 ctl_step\n"
             "event obj_thing 0 0 thing_create\nevent obj_thing 3 0 thing_step\n")
    text += "room rm width=640 height=480 speed=0\n"
    text += "instance rm obj_ctl 0 0\n"
    if things:
        text += "".join(f"instance rm obj_thing {k % 640} {k // 640}\n" for k in range(OBJECT_COUNT))
    return text


def instances_package(steps, events="step"):
    """The objects workload in the shape a compiler of the newer format
    emits: a package of major version 2 (no frame pacing at game speed 0),
    visible objects without a sprite, the instances in the room's record.
    events: "step" (a create event setting a and b, a step event adding to
    both and calling a one-argument script), "create" (the same room without
    the step event: what the step event alone costs is the difference),
    "none" (instances with no event at all: the engine's own passes over
    them) or "empty" (the controller alone). The controller prints the steps
    it counted and ends the game at the end of step `steps`."""
    text = HEADER.replace("speed=0", "speed=0 major=2")
    text += "object obj_ctl visible=0\nobject obj_thing\n"
    text += THING_CODE + """code ctl_create
    push.i 0
    conv.i.v
    pop.v.v global.$steps$
end
"""
    text += f"""code ctl_step
    push.v global.$steps$
    push.i 1
    add.i.v
    pop.v.v global.$steps$
    push.v global.$steps$
    push.i {steps}
    set.i.v ge
    bf more
    push.v global.$steps$
{FINISH}more:
    exit.i
end
"""
    text += "event obj_ctl 0 0 ctl_create\nevent obj_ctl 3 0 ctl_step\n"
    if events in ("step", "create"):
        text += "event obj_thing 0 0 thing_create\n"
    if events == "step":
        text += "event obj_thing 3 0 thing_step\n"
    text += "room rm width=640 height=480 speed=0\ninstance rm obj_ctl 0 0\n"
    if events != "empty":
        text += "".join(f"instance rm obj_thing {k % 640} {k // 640}\n" for k in range(OBJECT_COUNT))
    return text


# ---------------------------------------------------------------- loading


def _load_unit(salt):
    """About 2000 instructions touching 64 variables and two functions (the
    unit bench/vm/package.cpp repeats)."""
    t = ""
    for i in range(250):
        v = (i * 7 + salt) % 64
        t += (f"    push.v $v{v}$\n    push.v global.$g{(v + 3) % 64}$\n    add.v.v\n"
              f"    pop.v.v $v{(v + 1) % 64}$\n    push.d 1.500000\n    call.i string 1\n"
              "    call.i show_debug_message 1\n    popz.v\n")
    return t


def write_load_description(path, units, run_last=False):
    """A package that is byte code throughout: `units` copies of the unit
    above (about 15 KB of byte code each) besides an empty game. run_last:
    the game first runs a unit that lies after all of them, so that its first
    run links the whole code."""
    body = _load_unit(0)
    with open(path, "w") as f:
        if run_last:
            f.write(HEADER + "code main\n    call.i tail 0\n    popz.v\n    call.i game_end 0\n    popz.v\nend\n"
                    "room rm creation=main\n")
        else:
            f.write(EMPTY)
        for u in range(units):
            f.write(f"code unit{u}\n{body}end\n")
        if run_last:
            f.write("code tail_body\n    push.i 1\n    conv.i.v\n    ret.v\nend\nscript tail tail_body\n")
