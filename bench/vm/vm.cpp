// The interpreter on six workloads, the same ones bench/vm/lua/*.lua run on the
// reference interpreter (bench/vm/compare_lua.py runs both and prints ratios):
// recursive fib(27), a loop adding 1..20,000,000 into a local, 100,000 string
// concatenations, filling and summing an array of 1,000,000 numbers,
// 1,000,000 calls of a three-argument script, and 10,000,000 reads and writes
// of a global variable. Each program is toolkit-assembled byte code, in two
// shapes: the forms the interpreter has its own handlers for, and (the
// ...Generic benchmarks) the forms a compiler emits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Run/Run_Package.h"
#include "Runner/Runner_Load.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Returns n itself below 2, otherwise fib(n-1) + fib(n-2). The first call's result waits on the
// stack while the second call runs, and add.v.v then takes both.
const char* const kFib = R"(
    push.v arg.$argument0$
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
)";

// conv.i.v turns the integer into a value, the form in which a call takes its arguments; the count
// after the name says how many to take.
const char* const kFibMain = "push.i 27\nconv.i.v\ncall.i fib 1\nret.v\n";

// s = 0; for (i = 1; i <= 20000000; i += 1) s += i;
const char* const kLoop = R"(
    push.i 0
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
    ret.v
)";

// s = ""; repeat (100000) s += "x"; return string_length(s)
const char* const kConcat = R"(
    push.s ""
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
    call.i vm_length 1
    ret.v
)";

// for (i = 0; i < 1000000; i += 1) a[i] = i; for (...) s += a[i];
const char* const kArray = R"(
    push.i 0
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
    ret.v
)";

// Adds the first two arguments, then the third. Called with (i, 1, 2) it returns i + 3.
const char* const kAdd3 = R"(
    push.v arg.$argument0$
    push.v arg.$argument1$
    add.v.v
    push.v arg.$argument2$
    add.v.v
    ret.v
)";

// s = 0; for (i = 0; i < 1000000; i += 1) s += add3(i, 1, 2);
const char* const kCalls = R"(
    push.i 0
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
    push.d 1000000
    set.d.v lt
    bt loop
    push.l.v local.$s$
    ret.v
)";

// g = 0; for (i = 0; i < 10000000; i += 1) g = g + 1;
const char* const kGlobal = R"(
    push.i 0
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
    ret.v
)";

// ---------------------------------------------------------------- generic shapes
// The same six workloads in the forms a compiler emits: push.v / pop.v.v with
// a scope operand, arguments read as the built-in variables argument0.. and
// argument[i], loops tested at the top (bf out ... b back), scripts not marked
// as having no locals.

const char* const kFibGeneric = R"(
    push.i 0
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
    call.i fib_g 1
    push.v builtin.$argument0$
    push.i 2
    sub.i.v
    call.i fib_g 1
    add.v.v
    ret.v
)";

// Differs from kFibMain only in calling fib_g, so that the recursion stays in the generic body
// throughout.
const char* const kFibGenericMain = "push.i 27\nconv.i.v\ncall.i fib_g 1\nret.v\n";

// The test comes before the body and "le" keeps the limit in the sum: i runs from 1 to 20,000,000,
// and the pass that finds 20,000,001 leaves for "out".
const char* const kLoopGeneric = R"(
    push.i 0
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
    ret.v
)";

// The loop tests i before appending, so it makes exactly 100,000 appends of one character. The
// final vm_length call turns the string into a number, because RunUnit accepts only a real as the
// result.
const char* const kConcatGeneric = R"(
    push.s ""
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
    call.i vm_length 1
    ret.v
)";

// A store pushes the value first and the index on top of it, and conv.v.i makes that index an
// integer. A read needs only the index, and s is pushed before it so that add.v.v finds the total
// and the element together. The counter is set back to 0 between the two loops.
const char* const kArrayGeneric = R"(
    push.i 0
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
    ret.v
)";

// The same sum as kAdd3, but the arguments are named in the builtin scope, for which Setup
// registers the GetArgumentK getters.
const char* const kAdd3Generic = R"(
    push.v builtin.$argument0$
    push.v builtin.$argument1$
    add.v.v
    push.v builtin.$argument2$
    add.v.v
    ret.v
)";

// Arguments are pushed last one first: 2, then 1, then i, which makes i argument0. The total s is
// pushed before them, so it lies under the call's result when add.v.v runs. The order cannot be
// checked by the result, as add3_g gives i + 3 whichever way round they arrive.
const char* const kCallsGeneric = R"(
    push.i 0
    conv.i.v
    pop.v.v local.$s$
    push.i 0
    conv.i.v
    pop.v.v local.$i$
top:
    push.v local.$i$
    push.i 1000000
    set.i.v lt
    bf out
    push.v local.$s$
    push.i 2
    conv.i.v
    push.i 1
    conv.i.v
    push.v local.$i$
    call.i add3_g 3
    add.v.v
    pop.v.v local.$s$
    push.v local.$i$
    push.i 1
    add.i.v
    pop.v.v local.$i$
    b top
out:
    push.v local.$s$
    ret.v
)";

// Only g is global; the counter stays local, so each pass makes one read and one write of the
// global beside the loop's own work.
const char* const kGlobalGeneric = R"(
    push.i 0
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
    ret.v
)";

// The argument built-ins as the runner has them: argumentK is argument k of
// the running code, argument[i] the argument the index names.
RValue* ArgumentAt(int32_t k) { return k >= 0 && k < VMArgumentCount && VMArgumentArray ? &VMArgumentArray[k] : nullptr; }
// The argument number is a template parameter because a getter is registered as a plain function
// pointer and has nowhere else to keep it; the index passed in is ignored.
template <int K>
bool GetArgumentK(BRObjectBase*, int32_t, RValue* r)
{
    // The comma runs AssignValue first and then returns true whatever it did. An argument that was
    // not passed takes the next line instead and reads as undefined, also with true.
    if (RValue* a = ArgumentAt(K)) return AssignValue(r, a), true;
    return SetUndefined(r), true;
}
// The index comes from the running byte code, so ArgumentAt tests it at both ends: with one
// argument passed, argument[0] is that argument, while argument[1] and argument[-1] read as
// undefined.
bool GetArgumentIndexed(BRObjectBase*, int32_t index, RValue* r)
{
    if (RValue* a = ArgumentAt(index)) return AssignValue(r, a), true;
    return SetUndefined(r), true;
}
// The fold expands to one BuiltinVariable_Add per number in the sequence, in rising order, pairing
// the name "argument0" with GetArgumentK<0> and so on.
template <int... K>
void AddArgumentBuiltins(std::integer_sequence<int, K...>)
{
    (BuiltinVariable_Add(("argument" + std::to_string(K)).c_str(), GetArgumentK<K>, nullptr), ...);
}

// Gives 0 when the argument is missing, is not a string or has no string behind it. Otherwise it
// reads the stored length without scanning the text, so it adds next to nothing to the
// concatenation time.
void Length(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, argc > 0 && args[0].Kind() == VALUE_STRING && args[0].pRefString ? args[0].pRefString->length : 0);
}

// A script's number is its position here and in s_scriptCodes, so both lists must keep one order:
// fib is 0, add3 is 1, fib_g is 2 and add3_g is 3.
std::vector<std::string> s_scriptNames;
// Borrowed pointers; the units belong to s_units.
std::vector<CCode*> s_scriptCodes;
// Owns the loaded units until the process ends. Holding them by pointer keeps each address fixed
// while the vector grows, which s_scriptCodes and Unit's callers depend on.
std::vector<std::unique_ptr<CCode>> s_units;
BRObjectBase* s_self = nullptr;

// Turns a script name into its number, so "add3" gives 1. A name that is no script, such as
// vm_length, gives -1.
int32_t FindScript(const char* name)
{
    for (size_t i = 0; i < s_scriptNames.size(); ++i)
        if (s_scriptNames[i] == name) return int32_t(i);
    return -1;
}

// Accepts the SCPT chunk without reading it, since the script table here is the pair of vectors
// above.
bool ReadScripts(PackageView&, uint32_t, uint32_t) { return true; }

// Prepares everything the runs share, once per process. The order matters: names, lookups and
// built-in variables are in place before the package loads, the script table is filled from the
// loaded units, and the objects the programs run on come last.
void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    RegisterBuiltin("vm_length", Length, 1);
    RegisterChunkReader("SCPT", ReadScripts);
    SetScriptLookup(FindScript);
    VM_Init();
    g_GC.threaded = g_GC.threadedSetting = false;
    GCInitGenerations();
    GCNumberGenerations();
    GCResetGenerations();
    // No CScript object exists here: this hook passes off a CCode pointer as a CScript pointer and
    // the next hook casts it back. The two must therefore change together, and the pointer must
    // not be used as a real CScript in between. A number outside the table gives null.
    g_VMScriptHooks.data = [](int32_t i) -> CScript* {
        return i >= 0 && size_t(i) < s_scriptCodes.size() ? reinterpret_cast<CScript*>(s_scriptCodes[size_t(i)]) : nullptr;
    };
    g_VMScriptHooks.code = [](CScript* s) { return reinterpret_cast<CCode*>(s); };
    // While s_scriptCodes is empty this is false for every number; the table is filled only after
    // the load.
    g_VMScriptHooks.exists = [](int32_t i) { return i >= 0 && size_t(i) < s_scriptCodes.size(); };
    VM_ScriptTableChanged();

    toolkit::PackageBuilder b;
    // The names that the generic sources use in the builtin scope are declared before the code
    // that mentions them is added.
    for (int i = 0; i < 4; ++i) b.DeclareBuiltin("argument" + std::to_string(i));
    b.DeclareBuiltin("argument");
    // Script bodies that use only their arguments need no locals object.
    b.AddCode("fib_body", kFib, 0, 1 | (4 << 13));
    // The low bits hold the argument count and 4 << 13 (32768) is the mark for needing no locals
    // object, so this value is 32771. The generic body below passes the bare 3.
    b.AddCode("add3_body", kAdd3, 0, 3 | (4 << 13));
    // The generic bodies are not marked, as a compiler leaves them.
    b.AddCode("fib_g_body", kFibGeneric, 0, 1);
    b.AddCode("add3_g_body", kAdd3Generic, 0, 3);
    b.AddScript("fib", "fib_body");
    b.AddScript("add3", "add3_body");
    b.AddScript("fib_g", "fib_g_body");
    b.AddScript("add3_g", "add3_g_body");
    // Must be set before the load and must follow the order of the AddScript calls, because
    // FindScript returns positions in this list.
    s_scriptNames = {"fib", "add3", "fib_g", "add3_g"};
    b.AddCode("fib_main", kFibMain, 0);
    // The third argument is the number of locals the source names: s and i make 2 here, the array
    // program adds a for 3, and the global program has only i.
    b.AddCode("loop", kLoop, 2);
    b.AddCode("concat", kConcat, 2);
    b.AddCode("array", kArray, 3);
    b.AddCode("calls", kCalls, 2);
    b.AddCode("global", kGlobal, 1);
    b.AddCode("fib_main_g", kFibGenericMain, 0);
    b.AddCode("loop_g", kLoopGeneric, 2);
    b.AddCode("concat_g", kConcatGeneric, 2);
    b.AddCode("array_g", kArrayGeneric, 3);
    b.AddCode("calls_g", kCallsGeneric, 2);
    b.AddCode("global_g", kGlobalGeneric, 1);
    const std::vector<uint8_t> bytes = b.Build();
    if (bytes.empty()) {
        fprintf(stderr, "Error: %s\n", b.error().c_str());
        exit(1);
    }
    // The argument built-ins scripts read.
    BuiltinVariable_Free();
    Variable_BuiltIn_Init();
    BuiltinVariable_StartGlobals();
    BuiltinVariable_Add("argument_count", nullptr, nullptr);
    BuiltinVariable_Add("argument", GetArgumentIndexed, nullptr);
    // Registers argument0 to argument15; the sources here read no further than argument2.
    AddArgumentBuiltins(std::make_integer_sequence<int, 16>());
    Runner_SetPackageImage(bytes.data(), bytes.size());
    if (!Runner_LoadPackage()) {
        fprintf(stderr, "Error: the benchmark package does not load\n");
        exit(1);
    }
    // The unit count is not asked for: the loop ends at the first index whose CCode has no code.
    // The sixteen AddCode calls above give indexes 0 to 15, and the empty unit made for 16 is
    // dropped.
    for (uint32_t i = 0;; ++i) {
        auto u = std::make_unique<CCode>(i, 0);
        if (!u->code) break;
        // Raised to the largest count among the units before any of them runs.
        g_VMMaxLocals = std::max(g_VMMaxLocals, u->localsCount);
        s_units.push_back(std::move(u));
    }
    // Relies on the four script bodies being the first code added, which makes them units 0 to 3
    // in the order of s_scriptNames. Code added ahead of them would shift these numbers and bind
    // the scripts to the wrong bodies.
    s_scriptCodes = {s_units[0].get(), s_units[1].get(), s_units[2].get(), s_units[3].get()};
    // Needed a second time because the first call saw an empty table.
    VM_ScriptTableChanged();
    // Loading mode places both objects in generation 4, the one whose remembered set they join
    // below.
    GCSetLoading(true);
    g_GlobalObject = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    s_self = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GCSetLoading(false);
    // Both stay alive through the collections between runs.
    AddToRememberedSet(&g_GCGenerations[4], g_GlobalObject);
    AddToRememberedSet(&g_GCGenerations[4], s_self);
}

// Compares the text of the names, not the pointers, and skips units without a name. The names
// given to RunUnit have to match those given to AddCode.
CCode* Unit(const char* name)
{
    for (auto& u : s_units)
        if (u->name && std::string(u->name) == name) return u.get();
    return nullptr;
}

// Runs one unit per iteration and checks its result each time. Setup comes before the timed loop,
// so building and loading the package are not measured. The exact comparison is sound because the
// expected values are whole numbers below 2^53, which a double holds exactly.
void RunUnit(benchmark::State& state, const char* name, double expected)
{
    Setup();
    CCode* unit = Unit(name);
    for (auto _ : state) {
        RValue r;
        SetUndefined(&r);
        // s_self serves as both self and other, and the unit is started with no arguments.
        VMExec(unit, s_self, s_self, &r, nullptr, 0, nullptr, nullptr);
        if (r.Kind() != VALUE_REAL || r.val != expected) {
            state.SkipWithError("wrong result");
            break;
        }
        // The garbage of a run is collected between runs, as the runner does after a step.
        state.PauseTiming();
        // A full collection, kept between PauseTiming and ResumeTiming so that its cost stays out
        // of the result and no run inherits the strings or arrays of the one before.
        GCCollect(4);
        GCFinishBatch();
        state.ResumeTiming();
    }
}

void BM_Fib27(benchmark::State& s) { RunUnit(s, "fib_main", 196418.0); }
// 20,000,000 * 20,000,001 / 2.
void BM_LoopSum(benchmark::State& s) { RunUnit(s, "loop", 200000010000000.0); }
void BM_StringConcat(benchmark::State& s) { RunUnit(s, "concat", 100000.0); }
// The sum of 0 to 999,999, which is 999,999 * 1,000,000 / 2.
void BM_ArrayFillSum(benchmark::State& s) { RunUnit(s, "array", 499999500000.0); }
// Each call returns i + 3, so the sum of the counters grows by 3 * 1,000,000.
void BM_ScriptCalls(benchmark::State& s) { RunUnit(s, "calls", 499999500000.0 + 3000000.0); }
// The program sets g to 0 at its start, so the value left by an earlier run does not add to the
// count.
void BM_GlobalReadWrite(benchmark::State& s) { RunUnit(s, "global", 10000000.0); }
// The generic programs must reach the same results as their counterparts above, which keeps the
// two sets of times comparable.
void BM_Fib27Generic(benchmark::State& s) { RunUnit(s, "fib_main_g", 196418.0); }
void BM_LoopSumGeneric(benchmark::State& s) { RunUnit(s, "loop_g", 200000010000000.0); }
void BM_StringConcatGeneric(benchmark::State& s) { RunUnit(s, "concat_g", 100000.0); }
void BM_ArrayFillSumGeneric(benchmark::State& s) { RunUnit(s, "array_g", 499999500000.0); }
void BM_ScriptCallsGeneric(benchmark::State& s) { RunUnit(s, "calls_g", 499999500000.0 + 3000000.0); }
void BM_GlobalReadWriteGeneric(benchmark::State& s) { RunUnit(s, "global_g", 10000000.0); }

// No iteration count is fixed here, so the library repeats each program until it has enough time
// for a steady figure.
BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayFillSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fib27Generic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopSumGeneric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringConcatGeneric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayFillSumGeneric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallsGeneric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalReadWriteGeneric)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
