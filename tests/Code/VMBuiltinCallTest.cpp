// Built-in calls from byte code, through the fast loop's own step and through
// the call handlers: what a built-in sees while it runs (its name, its
// arguments aligned, its stack pointer, no holder), what is put back however
// it ends, argument release and where the result lands.
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_NumberKernel.h"
#include "Function/Array_Builtins.h"
#include "Function/DsMap_Builtins.h"
#include "Support/Support_DsLock.h"
#include "VMFixture.h"
#include "support/LeakCheck.h"

extern bool g_VMDebuggerAttached;

using vmtest::Num;
using vmtest::VMTest;

namespace {

// What vm_probe saw at its last call.
struct Seen {
    std::string name;
    bool spIsArguments = false;  // the call's stack pointer at the arguments, or 4 bytes above them
    bool aligned = false;
    bool noHolder = false;
    int32_t argc = -1;
};
Seen s_seen;

// vm_probe(args...): notes what it sees, takes some scratch, and returns
// 100 * argc + the sum of its real arguments; a string argument "throw"
// raises an error instead.
void Probe(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const auto* at = reinterpret_cast<const uint8_t*>(args);
    s_seen.name = g_CurrentBuiltinName;
    s_seen.spIsArguments = g_VMNativeFloor.sp == at || g_VMNativeFloor.sp == at + 4;
    s_seen.aligned = (reinterpret_cast<uintptr_t>(args) & 7) == 0;
    s_seen.noHolder = TopGCRoot() == nullptr;
    s_seen.argc = argc;
    ScratchReserve(32);
    double sum = 100.0 * argc;
    for (int32_t i = 0; i < argc; ++i) {
        if (args[i].Kind() == VALUE_REAL) sum += args[i].val;
        if (args[i].Kind() == VALUE_STRING && std::string(args[i].pRefString->text) == "throw")
            RaiseErrorText("probe throws");
    }
    SetReal(&result, sum);
}

// vm_probe_twice(callee, x): calls the script value callee(x) from native
// code, so that the callee's built-in calls nest inside this one; returns
// what the callee returned.
void ProbeTwice(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const RValue before[2] = {args[0], args[1]};
    RValue* rest[1] = {&args[1]};
    CallMethodValue(self, other, &result, argc - 1, &args[0], rest);
    // The nested calls put back this call's name and stack pointer, and the
    // stack the callee borrowed lay below this call's arguments.
    if (std::string(g_CurrentBuiltinName) != "vm_probe_twice") RaiseErrorText("outer name lost");
    if (memcmp(before, args, sizeof before) != 0) RaiseErrorText("outer arguments overwritten");
}

// vm_probe_below(x): x, or an error once x reaches 3.
void ProbeBelow(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    if (BRGetReal(args, 0) >= 3) RaiseErrorText("probe reached 3");
    SetReal(&result, args[0].val);
}

// vm_nothing(): leaves its result undefined.
void Nothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

// vm_probe_two(a, b), registered as taking two: reads both without testing
// its count, as many bodies do; returns 100 * argc, plus 1 when b is undefined.
void ProbeTwo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 100.0 * argc + (args[1].Kind() == VALUE_UNDEFINED ? 1 : 0));
}

// vm_text(x): a new text "made".
void Text(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { InitValueString(&result, "made"); }

// vm_into_argument(x): x, after storing s_stored into its argument, as a
// script it runs may assign to its own; the call must release it.
RefString* s_stored = nullptr;
void IntoArgument(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, BRGetReal(args, 0));
    RetainString(s_stored);
    args[0].pRefString = s_stored;
    args[0].flags = 0;
    args[0].kind = VALUE_STRING;
}

// vm_epsilon(e): sets the comparison tolerance to e.
void Epsilon(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_CompareEpsilon = BRGetReal(args, 0); }

// vm_split(a, b): a body with a fast entry. Both give a bool true for a in
// [3, 4) and a * 10 + b for other reals; the fast entry takes reals only and
// refuses a = 6 too, and the body gives 7 for anything else.
int s_splitFastCalls = 0;
int s_splitFastTaken = 0;
RValue SplitFast(const RValue* const* args, int32_t argc)
{
    ++s_splitFastCalls;
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = kBuiltinFastDeclined;
    if (argc != 2 || args[0]->Kind() != VALUE_REAL || args[1]->Kind() != VALUE_REAL || args[0]->val == 6) return result;
    ++s_splitFastTaken;
    const double a = args[0]->val;
    if (a >= 3 && a < 4) {
        SetReal(&result, 1);
        result.kind = VALUE_BOOL;
    } else {
        SetReal(&result, a * 10 + args[1]->val);
    }
    return result;
}
void Split(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    if (args[0].Kind() != VALUE_REAL || args[1].Kind() != VALUE_REAL) {
        SetReal(&result, 7);
        return;
    }
    const RValue* in[2] = {&args[0], &args[1]};
    result = SplitFast(in, 2);
    --s_splitFastCalls;
    if (result.kind != kBuiltinFastDeclined) --s_splitFastTaken;
    else SetReal(&result, args[0].val * 10 + args[1].val);
}

// The map built-ins' fast entries, counted.
int s_mapFastTaken = 0;
RValue CountedMapSet(const RValue* const* args, int32_t argc)
{
    const RValue r = FastDsMapSet(args, argc);
    s_mapFastTaken += r.kind != kBuiltinFastDeclined;
    return r;
}
RValue CountedMapFind(const RValue* const* args, int32_t argc)
{
    const RValue r = FastDsMapFindValue(args, argc);
    s_mapFastTaken += r.kind != kBuiltinFastDeclined;
    return r;
}

class VMBuiltinCall : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        pkgtest::InstallTestRegistry();
        pkgtest::RegisterTestBuiltins(
            {{"vm_probe", Probe, -1}, {"vm_probe_twice", ProbeTwice, 2}, {"vm_probe_two", ProbeTwo, 2}, {"vm_probe_below", ProbeBelow, 1},
             {"vm_nothing", Nothing, 0}, {"vm_text", Text, 1}, {"vm_into_argument", IntoArgument, 1},
             {"vm_epsilon", Epsilon, 1}, {"vm_split", Split, 2, BuiltinWhen::Unconditional, SplitFast}});
        pkgtest::RegisterTestBuiltins({{"ds_map_create", F_DsMapCreate, -1},
                                       {"ds_map_set", F_DsMapSet, 3, BuiltinWhen::Unconditional, CountedMapSet},
                                       {"ds_map_find_value", F_DsMapFindValue, 2, BuiltinWhen::Unconditional, CountedMapFind},
                                       {"ds_map_write", F_DsMapWrite, 1},
                                       {"ds_map_destroy", F_DsMapDestroy, 1}});
        s_seen = Seen{};
    }

    // The state a built-in call changes, as it is between runs.
    void ExpectPutBack(const char* nameBefore, int32_t rootsBefore)
    {
        EXPECT_EQ(g_VMNativeFloor.sp, nullptr);
        EXPECT_STREQ(g_CurrentBuiltinName, nameBefore);
        EXPECT_EQ(GCRootCount(), rootsBefore);
        EXPECT_EQ(g_VMNativeFloor.context, nullptr);
        EXPECT_FALSE(g_ScratchReserved);
    }

    // What main (with `locals` locals and the given arguments) comes to as the
    // fast loop runs it, having checked that the plain handlers of the debug
    // loop come to the same, and each again with what the first run left in
    // the decoded code. inner(x) = vm_probe(x), inner_loop() loops over
    // vm_probe, and skip(x) sets the global i to x + 2.
    std::string FastAgreesWithPlain(const std::string& main, int locals, const std::vector<double>& given = {})
    {
        const double epsilonBefore = g_CompareEpsilon;
        const char* const nameBefore = g_CurrentBuiltinName;
        std::string outcome[2];
        for (int plain = 0; plain < 2; ++plain) {
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("inner_body", "push.v arg.$argument0$\ncall.i vm_probe 1\nret.v\n", 0, 1);
            b.AddCode("inner_loop_body", CountingLoop("push.v local.$i$\ncall.i vm_probe 1\npop.v.v local.$s$\n"), 4);
            b.AddCode("skip_body", "push.v arg.$argument0$\npush.i 2\nadd.i.v\npop.v.v global.$i$\npush.i 0\n"
                                   "conv.i.v\nret.v\n", 0, 1);
            b.AddCode("main", main, locals, int(given.size()));
            Load(b, {{"inner", "inner_body"}, {"inner_loop", "inner_loop_body"}, {"skip", "skip_body"}});
            g_VMDebuggerAttached = plain != 0;
            for (int run = 0; run < 2; ++run) {
                std::vector<RValue> args(given.size());
                for (size_t i = 0; i < given.size(); ++i) SetReal(&args[i], given[i]);
                const std::string o = RunOutcome("main", args);
                if (run == 0) outcome[plain] = o;
                EXPECT_EQ(o, outcome[plain]);
                g_CompareEpsilon = epsilonBefore;
            }
            g_VMDebuggerAttached = false;
            ExpectPutBack(nameBefore, GCRootCount());
        }
        EXPECT_EQ(outcome[0], outcome[1]);
        return outcome[0];
    }

    // A counting loop as a compiler writes it (tested at the top), s and t
    // locals set first (t to 0, or to what `t` pushes) and s returned; body
    // is the update between test and count.
    static std::string CountingLoop(const std::string& body, const std::string& t = "push.i 0\nconv.i.v\n",
                                    int count = 10)
    {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\n" + t + "pop.v.v local.$t$\n"
               "push.i 0\nconv.i.v\npop.v.v local.$i$\n"
               "top:\npush.v local.$i$\npush.i " + std::to_string(count) + "\nset.i.v lt\nbf out\n" + body +
               "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\npush.v local.$s$\nret.v\n";
    }
};

TEST_F(VMBuiltinCall, TheBuiltInSeesItsCallAndEveryRunPutsBackWhatItChanged)
{
    struct Case {
        const char* what;
        std::string code;
        const char* outcome;
        // An error no script catches ends the game: what the run left on its
        // stack (here the string) is not released. The pooled stack keeps a
        // pointer to it until a later run writes over it, so only a program
        // that goes on running shows the leak.
        bool leaves = false;
    };
    const Case cases[] = {
        {"values", "push.d 2.5\nconv.d.v\npush.i 4\nconv.i.v\ncall.i vm_probe 2\nret.v\n", "real 206.500000"},
        {"no arguments", "call.i vm_probe 0\nret.v\n", "real 0.000000"},
        // An int entry under the arguments leaves them 4 bytes off: they are moved down.
        {"arguments over an int", "push.i 5\npush.d 1.5\nconv.d.v\ncall.i vm_probe 1\nconv.v.i\nadd.i.i\nconv.i.v\nret.v\n",
         "real 106.000000"},
        {"a string argument", "push.s \"abc\"\nconv.s.v\npush.i 1\nconv.i.v\ncall.i vm_probe 2\nret.v\n",
         "real 201.000000"},
        {"an error", "push.s \"throw\"\nconv.s.v\ncall.i vm_probe 1\nret.v\n", "error probe throws", true},
    };
    // A holder of the caller's: copies the built-in makes are not stored into it.
    GCHolderScope holder(self);
    const char* const nameBefore = g_CurrentBuiltinName;
    const int32_t rootsBefore = GCRootCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One(c.code);
        s_seen = Seen{};
        EXPECT_EQ(c.leaves ? runtest::IgnoredByLeakCheck([&] { return RunOutcome("main"); }) : RunOutcome("main"),
                  c.outcome);
        EXPECT_EQ(s_seen.name, "vm_probe");
        EXPECT_TRUE(s_seen.spIsArguments);
        EXPECT_TRUE(s_seen.aligned);
        EXPECT_TRUE(s_seen.noHolder);
        ExpectPutBack(nameBefore, rootsBefore);
        EXPECT_EQ(TopGCRoot(), self);
    }
}

TEST_F(VMBuiltinCall, NestedCallsPutBackTheOuterCall)
{
    // main: vm_probe_twice(inner, 3) + 1, where inner(x) = vm_probe(x).
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("inner_body", "push.v arg.$argument0$\ncall.i vm_probe 1\nret.v\n", 0, 1);
    b.AddCode("main_real", "push.d 3\nconv.d.v\npush.i 100000\nconv.i.v\ncall.i vm_probe_twice 2\npush.i 1\nadd.i.v\nret.v\n");
    // The same with an int under the arguments, which moves them down 4 bytes.
    b.AddCode("main_moved", "push.i 7\npush.d 3\nconv.d.v\npush.i 100000\nconv.i.v\ncall.i vm_probe_twice 2\n"
                            "add.v.i\nret.v\n");
    Load(b, {{"inner", "inner_body"}});
    const char* const nameBefore = g_CurrentBuiltinName;
    const int32_t rootsBefore = GCRootCount();
    EXPECT_EQ(RunOutcome("main_real"), "real 104.000000");
    EXPECT_EQ(s_seen.name, "vm_probe");
    ExpectPutBack(nameBefore, rootsBefore);
    // The loop goes on normally afterwards.
    EXPECT_EQ(RunOutcome("main_real"), "real 104.000000");
    EXPECT_EQ(RunOutcome("main_moved"), "real 110.000000");
    ExpectPutBack(nameBefore, rootsBefore);
}

TEST_F(VMBuiltinCall, ArgumentsABuiltInTakesButIsNotPassedReadAsUndefined)
{
    // The entry above the one argument is a string the body would otherwise
    // read as its second; vm_probe then takes both results and releases them.
    struct Case {
        const char* what;
        const char* argument;
        const char* outcome;
    };
    const Case cases[] = {
        {"a number", "push.d 5\nconv.d.v\n", "real 301.000000"},
        {"a string, released once", "push.s \"abc\"\nconv.s.v\n", "real 301.000000"},
        {"both", "push.d 5\nconv.d.v\npush.d 6\nconv.d.v\n", "real 400.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool both = std::string(c.what) == "both";
        One(std::string("push.s \"under\"\nconv.s.v\n") + c.argument + "call.i vm_probe_two " + (both ? "2" : "1") +
            "\ncall.i vm_probe 2\nret.v\n");
        EXPECT_EQ(RunOutcome("main"), c.outcome);
        ExpectPutBack("", GCRootCount());
    }
}

TEST_F(VMBuiltinCall, ABuiltInCalledAsAValueFromNativeCodeReadsUndefinedPastItsArguments)
{
    // The first call leaves a real where the second call's missing argument lies.
    const int32_t index = FindBuiltinIndex("vm_probe_two");
    ASSERT_GE(index, 0);
    RValue byIndex, wrapped;
    SetReal(&byIndex, index);
    wrapped.pObj = MakeNativeFunctionObject(ProbeTwo, 2, false);
    wrapped.flags = 0;
    wrapped.kind = VALUE_OBJECT;
    GCHolderScope holder(wrapped.pObj);
    for (RValue* callee : {&byIndex, &wrapped}) {
        SCOPED_TRACE(callee == &byIndex ? "by index" : "a function object");
        RValue a, b, result;
        SetReal(&a, 1);
        SetReal(&b, 2);
        SetReal(&result, 0);
        RValue* both[2] = {&a, &b};
        CallMethodValue(nullptr, nullptr, &result, 2, callee, both);
        EXPECT_EQ(result.val, 200.0);
        CallMethodValue(nullptr, nullptr, &result, 1, callee, both);
        EXPECT_EQ(result.val, 101.0);
    }
}

TEST_F(VMBuiltinCall, ABuiltInWrappedAsAFunctionObjectAndCalledFromByteCodeReadsUndefinedPastItsArguments)
{
    // main(f): the entries under the call's arguments are a string and a real
    // the body would otherwise read as its missing arguments; vm_probe then
    // takes them and the result (100 * argc, + 1 for an undefined second).
    struct Case {
        const char* what;
        const char* arguments;
        int32_t count;
        const char* outcome;
    };
    const Case cases[] = {
        {"one passed", "push.d 5\nconv.d.v\n", 1, "real 408.000000"},
        {"none passed", "", 0, "real 308.000000"},
        {"both passed", "push.d 5\nconv.d.v\npush.d 6\nconv.d.v\n", 2, "real 507.000000"},
    };
    RValue f;
    f.pObj = MakeNativeFunctionObject(ProbeTwo, 2, false);
    f.flags = 0;
    f.kind = VALUE_OBJECT;
    GCHolderScope holder(f.pObj);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        One(std::string("push.s \"under\"\nconv.s.v\npush.d 7\nconv.d.v\n") + c.arguments +
                "push.i.e -1\nconv.i.v\npush.v arg.$argument0$\ncall.v " + std::to_string(c.count) +
                "\ncall.i vm_probe 3\nret.v\n",
            4, 1);
        EXPECT_EQ(RunOutcome("main", {f}), c.outcome);
        ExpectPutBack("", GCRootCount());
    }
}

// Loops whose body calls built-ins run fused in the fast loop; each must come
// out as the plain handlers of the debug loop run it: results, the error and
// its place, nested runs, and the references of a text argument.
TEST_F(VMBuiltinCall, LoopsThatCallBuiltInsAgreeWithThePlainSteps)
{
    struct Case {
        const char* what;
        std::string body;
        const char* outcome;
        std::string t = "push.i 0\nconv.i.v\n";
    };
    const std::string sumOfProbe = "push.v local.$s$\npush.i 2\nconv.i.v\npush.v local.$i$\ncall.i vm_probe 2\n"
                                   "add.v.v\npop.v.v local.$s$\n";
    const Case cases[] = {
        // s += vm_probe(i, 2) = 202 + i.
        {"added into a local", sumOfProbe, "real 2065.000000"},
        {"dropped, then stored", "push.v local.$i$\ncall.i vm_probe 1\npopz.v\npush.v local.$i$\n"
                                 "call.i vm_probe 1\npop.v.v local.$s$\n", "real 109.000000"},
        // The text is pushed with its own reference and released after the
        // call: the local keeps one.
        {"a text argument", "push.s \"abc\"\nconv.s.v\npop.v.v local.$t$\n" + std::string("push.v local.$t$\n") +
                                "call.i vm_probe 1\npop.v.v local.$s$\n", "real 100.000000"},
        {"a text kept in a local across the calls", "push.v local.$t$\ncall.i vm_probe 1\npopz.v\n" + sumOfProbe,
         "real 2065.000000"},
        // The error, and the place it names, of the call at i = 3.
        {"an error in the fourth call", "push.v local.$i$\ncall.i vm_probe_below 1\npop.v.v local.$s$\n",
         "error "},
        // Each call runs a script from native code.
        {"a nested run", "push.v local.$s$\npush.v local.$i$\npush.i 100000\nconv.i.v\n"
                         "call.i vm_probe_twice 2\nadd.v.v\npop.v.v local.$s$\n", "real 1045.000000"},
        // ... and the script run loops over built-in calls of its own, after
        // which the outer call's name must be back (vm_probe_twice checks).
        {"a nested run that loops over calls", "push.v local.$s$\npush.v local.$i$\npush.i 100001\nconv.i.v\n"
                                               "call.i vm_probe_twice 2\nadd.v.v\npop.v.v local.$s$\n",
         "real 1090.000000"},
        // An argument the loop does not push itself: the plain steps run the
        // loop, on this run and the next.
        {"an undefined argument", "push.v local.$t$\ncall.i vm_probe 1\npop.v.v local.$s$\n", "real 100.000000",
         "call.i vm_nothing 0\n"},
        // A call of reals whose built-in leaves a text in its argument slot:
        // the text is released as after any call (its count is checked below).
        {"a text stored into an argument", "push.v local.$i$\ncall.i vm_into_argument 1\npop.v.v local.$s$\n",
         "real 9.000000"},
        // Results the step does not store itself go to the plain steps.
        {"a text result dropped", "push.v local.$i$\ncall.i vm_text 1\npopz.v\n", "real 0.000000"},
        {"a text result stored", "push.v local.$i$\ncall.i vm_text 1\npop.v.v local.$s$\n", "string made refs 1"},
        {"a text result added to a text", "push.v local.$t$\npush.v local.$i$\ncall.i vm_text 1\nadd.v.v\n"
                                          "pop.v.v local.$s$\n", "string amade refs 1", "push.s \"a\"\nconv.s.v\n"},
        // From the first call on, 9 < 10 is false within the tolerance 1.5.
        // s += vm_probe(i + 100), an argument computed in the call.
        {"a sum argument", "push.v local.$s$\npush.v local.$i$\npush.i 100\nadd.i.v\ncall.i vm_probe 1\nadd.v.v\n"
                           "pop.v.v local.$s$\n", "real 2045.000000"},
        {"a call that widens the tolerance of the loop's test",
         "push.d 1.5\nconv.d.v\ncall.i vm_epsilon 1\npopz.v\npush.v local.$s$\npush.i 1\nadd.i.v\npop.v.v local.$s$\n",
         "real 9.000000"},
    };
    s_stored = RefString::Create("stored");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string outcome = FastAgreesWithPlain(CountingLoop(c.body, c.t), 4);
        EXPECT_EQ(outcome.substr(0, strlen(c.outcome)), c.outcome);
        EXPECT_EQ(s_stored->refCount, 1);
    }
    ReleaseString(s_stored);
}

// A built-in's fast entry, taken by the loop's step where it can, falls back
// to the body on arguments it refuses, and hands back results the step does
// not store itself: every loop comes to what the plain steps make.
TEST_F(VMBuiltinCall, LoopsThatCallAFastEntryAgreeWithThePlainSteps)
{
    struct Case {
        const char* what;
        std::string body;
        const char* outcome;
        bool taken;  // the fast entry answers some calls
        std::string t = "push.i 0\nconv.i.v\n";
        std::string before = "";  // code before the loop
    };
    // The local a = [10, 11, 12, 13, "x", 15, ...] of `count` elements, from a[from] on.
    auto elements = [](int count, int from = 0) {
        std::string code;
        for (int k = from; k < count; ++k)
            code += (k == 4 ? std::string("push.s \"x\"\nconv.s.v\n") : "push.i " + std::to_string(10 + k) + "\nconv.i.v\n") +
                    "push.i " + std::to_string(k) + "\npop.v.v local.$a$ array\n";
        return code;
    };
    // s += vm_split(i, i * k mod m), as a compiler writes a hashed key: a
    // whole modulus is worked out without a division where the product
    // allows, so negative, fractional and past-2^53 products, and negative
    // and fractional moduli, must come out as the plain steps make them.
    auto scaledMod = [](const char* k, const char* m) {
        return std::string("push.v local.$s$\npush.v local.$i$\npush.d ") + k + "\nmul.d.v\npush.d " + m +
               "\nmod.d.v\npush.v local.$i$\ncall.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n";
    };
    const std::string elementCall = "push.v local.$s$\npush.i 2\nconv.i.v\npush.v local.$i$\nconv.v.i\n"
                                    "push.v local.$a$ array\ncall.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n";
    const Case cases[] = {
        // s += vm_split(i, 2): i = 3 gives a bool, added by the plain steps;
        // the entry refuses i = 6, which the body answers.
        {"added into a local", "push.v local.$s$\npush.i 2\nconv.i.v\npush.v local.$i$\ncall.i vm_split 2\n"
                               "add.v.v\npop.v.v local.$s$\n", "real 439.000000", true},
        {"stored", "push.v local.$i$\npush.v local.$i$\ncall.i vm_split 2\npop.v.v local.$s$\n",
         "real 99.000000", true},
        {"dropped", "push.v local.$i$\npush.v local.$i$\ncall.i vm_split 2\npopz.v\n", "real 0.000000", true},
        // A text argument: the entry refuses every call.
        {"a text argument", "push.v local.$t$\npush.v local.$i$\ncall.i vm_split 2\npop.v.v local.$s$\n",
         "real 7.000000", false, "push.s \"x\"\nconv.s.v\n"},
        // A text in the target: the plain steps store over it.
        {"stored over a text", "push.v local.$i$\npush.v local.$i$\ncall.i vm_split 2\npop.v.v local.$t$\n"
                               "push.v local.$s$\npush.v local.$i$\nadd.v.v\npop.v.v local.$s$\n",
         "real 45.000000", true,
         "push.s \"x\"\nconv.s.v\n"},
        // A text added to the entry's result.
        {"added to a text", "push.v local.$t$\npush.i 2\nconv.i.v\npush.v local.$i$\ncall.i vm_split 2\n"
                            "add.v.v\npop.v.v local.$s$\n", "error ", false, "push.s \"x\"\nconv.s.v\n"},
        // Arguments a compiler computes in the call, a local plus a constant:
        // s = vm_split(i + 0.5, i + 1), 9.5 * 10 + 10 at the end.
        {"sums stored", "push.v local.$i$\npush.i 1\nadd.i.v\npush.v local.$i$\npush.d 0.5\nadd.d.v\n"
                        "call.i vm_split 2\npop.v.v local.$s$\n", "real 105.000000", true},
        // s += vm_split(i + 1, i + 1): 11 (i + 1), but a bool at i + 1 = 3 and
        // the body's answer at 6.
        {"sums added into a local", "push.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\npush.v local.$i$\n"
                                    "push.i 1\nadd.i.v\ncall.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n",
         "real 573.000000", true},
        {"a sum dropped", "push.v local.$i$\npush.v local.$i$\npush.i 1\nadd.i.v\ncall.i vm_split 2\npopz.v\n",
         "real 0.000000", true},
        // One argument a sum, the other plain: s += vm_split(i + 1, 2) (a bool
        // at i + 1 = 3, the body's answer at 6), s = vm_split(i + 1, 2), and
        // the same over a text target or added to a text.
        {"a sum's result added into a local", "push.v local.$s$\npush.i 2\nconv.i.v\npush.v local.$i$\npush.i 1\n"
                                              "add.i.v\ncall.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n",
         "real 539.000000", true},
        {"a sum's result stored", "push.i 2\nconv.i.v\npush.v local.$i$\npush.i 1\nadd.i.v\ncall.i vm_split 2\n"
                                  "pop.v.v local.$s$\n", "real 102.000000", true},
        {"a sum's result stored over a text", "push.v local.$i$\npush.i 1\nadd.i.v\npush.v local.$i$\n"
                                              "call.i vm_split 2\npop.v.v local.$t$\npush.v local.$s$\n"
                                              "push.v local.$t$\nadd.v.v\npop.v.v local.$s$\n",
         "real 472.000000", true, "push.s \"x\"\nconv.s.v\n"},
        {"a sum's result added to a text", "push.v local.$t$\npush.i 2\nconv.i.v\npush.v local.$i$\npush.i 1\n"
                                           "add.i.v\ncall.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n",
         "error ", false, "push.s \"x\"\nconv.s.v\n"},
        // Hashed keys: s = vm_split(i * 3 mod 7, i * 2654435761 mod 2^32);
        // the first goes 0, 3, 6 ... (a bool at 3, the body's answer at 6),
        // the second is whole past 2^31, (9 * 2654435761) mod 2^32 at the end.
        {"products' remainders stored", "push.v local.$i$\npush.d 2654435761\nmul.d.v\npush.d 4294967296\nmod.d.v\n"
                                        "push.v local.$i$\npush.i 3\nmul.i.v\npush.i 7\nmod.i.v\ncall.i vm_split 2\n"
                                        "pop.v.v local.$s$\n", "real 2415085429.000000", true},
        {"remainders of negative products added", scaledMod("-2654435761", "4294967296"),
         "real -16997021029.000000", true},
        {"remainders of products past 2^53 added", scaledMod("100000000000000000", "7"), "real 449.000000", true},
        {"remainders of fractional products added", scaledMod("0.5", "3"), "real 430.000000", true},
        {"remainders by a negative modulus added", scaledMod("7", "-5"), "real 440.000000", true},
        {"remainders by a fractional modulus added", scaledMod("3", "2.5"), "real 429.500000", true},
        // s = s * 3 mod 1000 + vm_split(i, 2): the remainder the result is
        // added to is made before each call.
        {"the result added to a product's remainder", "push.v local.$s$\npush.i 3\nmul.i.v\npush.i 1000\nmod.i.v\n"
                                                      "push.i 2\nconv.i.v\npush.v local.$i$\ncall.i vm_split 2\n"
                                                      "add.v.v\npop.v.v local.$s$\n", "real 1019.000000", true},
        // A modulus of 0, and a text multiplied: the plain steps' errors.
        {"a remainder by 0", "push.v local.$i$\npush.v local.$i$\npush.i 2\nmul.i.v\npush.i 0\nmod.i.v\n"
                             "call.i vm_split 2\npop.v.v local.$s$\n", "error ", false},
        {"a product of a text", "push.v local.$i$\npush.v local.$t$\npush.i 2\nmul.i.v\npush.i 7\nmod.i.v\n"
                                "call.i vm_split 2\npop.v.v local.$s$\n", "error ", false, "push.s \"x\"\nconv.s.v\n"},
        // A text plus a constant: the plain steps' addition and its error.
        {"a sum over a text", "push.v local.$t$\npush.i 1\nadd.i.v\npush.v local.$i$\ncall.i vm_split 2\n"
                              "pop.v.v local.$s$\n", "error ", false, "push.s \"x\"\nconv.s.v\n"},
        // s = s + 1 + vm_split(i, 2): the sum the result is added to is made
        // before each call (it was read as 0).
        {"the result added to a sum", "push.v local.$s$\npush.i 1\nadd.i.v\npush.i 2\nconv.i.v\npush.v local.$i$\n"
                                      "call.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n", "real 449.000000", true},
        {"the result added to a sum over a text", "push.v local.$t$\npush.i 1\nadd.i.v\npush.i 2\nconv.i.v\n"
                                                  "push.v local.$i$\ncall.i vm_split 2\nadd.v.v\npop.v.v local.$s$\n",
         "error ", false, "push.s \"x\"\nconv.s.v\n"},
        // The call under an if, and under an if with an else.
        {"called under an if", "push.v local.$i$\npush.i 2\nmod.i.v\npush.i 0\nset.i.v eq\nbf skip\n"
                               "push.v local.$s$\npush.i 2\nconv.i.v\npush.v local.$i$\ncall.i vm_split 2\n"
                               "add.v.v\npop.v.v local.$s$\nskip:\n", "real 210.000000", true},
        {"called under an if with an else", "push.v local.$i$\npush.i 5\nset.i.v lt\nbf els\n"
                                            "push.v local.$s$\npush.i 2\nconv.i.v\npush.v local.$i$\n"
                                            "call.i vm_split 2\nadd.v.v\npop.v.v local.$s$\nb endif\nels:\n"
                                            "push.v local.$s$\npush.i 1000\nadd.i.v\npop.v.v local.$s$\nendif:\n",
         "real 5079.000000", true},
        // s += vm_split(a[i], 2): (10 + i) * 10 + 2, but 7 from the body for
        // the text at a[4].
        {"an element argument", elementCall, "real 1335.000000", true, "push.i 0\nconv.i.v\n", elements(10)},
        // a[5] is past the end: the plain steps' error, after five calls.
        {"an element past the end", elementCall, "error ", true, "push.i 0\nconv.i.v\n", elements(5)},
        // An array at a[0]: the plain steps push it, and the body gives 7.
        {"an element that is an array", elementCall, "real 1240.000000", false, "push.i 0\nconv.i.v\n",
         "push.i 1\nconv.i.v\npush.i 0\npop.v.v local.$b$ array\npush.v local.$b$\npush.i 0\npop.v.v local.$a$ array\n" +
             elements(10, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_splitFastCalls = s_splitFastTaken = 0;
        const std::string outcome = FastAgreesWithPlain(c.before + CountingLoop(c.body, c.t), 6);
        EXPECT_EQ(outcome.substr(0, strlen(c.outcome)), c.outcome);
        EXPECT_EQ(s_splitFastTaken > 0, c.taken) << s_splitFastCalls << " calls";
    }
}

// A map keyed by the elements of an array, numbers and texts, as a compiler
// writes ds_map_set(m, keys[i], i) and s += ds_map_find_value(m, keys[i]):
// the loops' steps copy the elements and the fast entries take both kinds
// of key, keeping their own reference to a text key (the map outlives
// nothing here: it is destroyed before the array is released). The map's
// text holds the walk order.
TEST_F(VMBuiltinCall, LoopsThatKeyAMapByArrayElementsAgreeWithThePlainSteps)
{
    if (!DsMutex()->BindPrimary()) GTEST_SKIP() << "the process-wide barrier is not available";
    std::string keys;
    for (int k = 0; k < 10; ++k)
        keys += (k % 2 ? "push.s \"k" + std::to_string(k) + "\"\nconv.s.v\n" : "push.i " + std::to_string(k) + "\nconv.i.v\n") +
                "push.i " + std::to_string(k) + "\npop.v.v local.$a$ array\n";
    auto loop = [](const std::string& name, const std::string& body) {
        return "push.i 0\nconv.i.v\npop.v.v local.$i$\n" + name + ":\npush.v local.$i$\npush.i 10\nset.i.v lt\nbf " + name +
               "_out\n" + body + "push.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb " + name + "\n" + name + "_out:\n";
    };
    const std::string element = "push.v local.$i$\nconv.v.i\npush.v local.$a$ array\n";
    const std::string main =
        "call.i ds_map_create 0\npop.v.v local.$m$\n" + keys + "push.i 0\nconv.i.v\npop.v.v local.$s$\n" +
        loop("fill", "push.v local.$i$\n" + element + "push.v local.$m$\ncall.i ds_map_set 3\npopz.v\n") +
        // Each key again, with a new value: the stored key is kept.
        loop("again", "push.v local.$i$\npush.i 100\nadd.i.v\n" + element + "push.v local.$m$\ncall.i ds_map_set 3\npopz.v\n") +
        loop("read", "push.v local.$s$\n" + element + "push.v local.$m$\ncall.i ds_map_find_value 2\nadd.v.v\n"
                     "pop.v.v local.$s$\n") +
        "push.v local.$s$\npush.s \"sum\"\nconv.s.v\npush.v local.$m$\ncall.i ds_map_set 3\npopz.v\n"
        "push.v local.$m$\ncall.i ds_map_write 1\npop.v.v local.$t$\n"
        "push.v local.$m$\ncall.i ds_map_destroy 1\npopz.v\npush.v local.$t$\nret.v\n";
    s_mapFastTaken = 0;
    const std::string outcome = FastAgreesWithPlain(main, 6);
    // 10 keys set twice and read once, in each of the two fast runs.
    EXPECT_EQ(s_mapFastTaken, 60);
    EXPECT_EQ(outcome.substr(0, 7), "string ");
    EXPECT_NE(outcome.find(" refs 1"), std::string::npos) << outcome;
}

// The same for loops over globals and script arguments, as other compilers
// write them: with the globals in fixed slots, as a package's are, and in the
// global object's member map (a call may drop such a cell: those loops run
// plainly).
TEST_F(VMBuiltinCall, LoopsOverGlobalsAndArgumentsThatCallBuiltInsAgreeWithThePlainSteps)
{
    // A counting loop over the globals i and s, in code without locals.
    auto globalLoop = [](const std::string& body) {
        return "push.i 0\nconv.i.v\npop.v.v global.$s$\npush.i 0\nconv.i.v\npop.v.v global.$i$\n"
               "top:\npush.v global.$i$\npush.i 10\nset.i.v lt\nbf out\n" + body +
               "push.v global.$i$\npush.i 1\nadd.i.v\npop.v.v global.$i$\nb top\nout:\npush.v global.$s$\nret.v\n";
    };
    struct Case {
        const char* what;
        std::string main;
        int locals;
        std::vector<double> given;
        const char* outcome;
    };
    const Case cases[] = {
        // s += vm_probe(i) = 100 + i.
        {"a sum into a global", globalLoop("push.v global.$s$\npush.v global.$i$\ncall.i vm_probe 1\nadd.v.v\n"
                                           "pop.v.v global.$s$\n"), 0, {}, "real 1045.000000"},
        // skip(i) sets i to i + 2, which the loop reads after the call: i = 0, 3, 6, 9.
        {"a global the call's script sets",
         globalLoop("push.v global.$i$\npush.i 100002\nconv.i.v\ncall.i vm_probe_twice 2\npopz.v\n"
                    "push.v global.$s$\npush.i 1\nadd.i.v\npop.v.v global.$s$\n"),
         0, {}, "real 4.000000"},
        // s += vm_probe(i, argument0) = 200 + i + 5.
        {"a script argument",
         CountingLoop("push.v local.$s$\npush.v arg.$argument0$\npush.v local.$i$\ncall.i vm_probe 2\nadd.v.v\n"
                      "pop.v.v local.$s$\n"),
         4, {5}, "real 2095.000000"},
    };
    for (const bool fixed : {true, false}) {
        if (fixed) {
            GCSetLoading(true);
            g_GlobalObject = AllocObject(16, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
            GCSetLoading(false);
            AddToRememberedSet(&g_GCGenerations[4], g_GlobalObject);
        } else {
            g_GlobalObject = global;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (fixed ? ", fixed slots" : ", member map"));
            EXPECT_EQ(FastAgreesWithPlain(c.main, c.locals, c.given), c.outcome);
        }
    }
}

// array_length whose body was replaced: 3 for anything.
void LengthThree(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 3); }

TEST_F(VMBuiltinCall, ComparisonsWithAnArrayLengthAgreeWithThePlainSteps)
{
    pkgtest::RegisterTestBuiltins({{"array_length", F_ArrayLength, 1}});
    RegisterArrayLengthFunction(F_ArrayLength);
    // a (local) and g (global) hold 0 .. n - 1.
    auto fill = [](const std::string& scope, int n) {
        return "push.i 0\nconv.i.v\npop.v.v local.$i$\nfill:\npush.v local.$i$\npush.v local.$i$\nconv.v.i\n"
               "pop.v.v " + scope + "\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\npush.v local.$i$\n"
               "push.i " + std::to_string(n) + "\nset.i.v lt\nbt fill\n";
    };
    // for (i = 0; i < array_length(arr); i++) s += arr[i]; returns s.
    auto sum = [](const std::string& arr, const std::string& element) {
        return "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\n"
               "push.v local.$i$\npush.v " + arr + "\ncall.i array_length 1\nset.v.v lt\nbf out\n"
               "push.v local.$s$\npush.v local.$i$\nconv.v.i\npush.v " + element + " array\nadd.v.v\n"
               "pop.v.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\nout:\n"
               "push.v local.$s$\nret.v\n";
    };
    const std::string local = "local.$a$ array";
    struct Case {
        const char* what;
        std::string main;
        const char* outcome;
    };
    const Case cases[] = {
        {"a local array", fill(local, 10) + sum("local.$a$", "local.$a$"), "real 45.000000"},
        {"a global array", fill("global.$g$ array", 10) + sum("global.$g$", "global.$g$"), "real 45.000000"},
        {"an empty array", "push.i 0\nconv.i.v\npush.i 0\nconv.i.v\ncall.i array_create 2\npop.v.v local.$a$\n" +
                               sum("local.$a$", "local.$a$"),
         "real 0.000000"},
        // No array: the plain call's result is compared.
        {"a real for the array", "push.i 5\nconv.i.v\npop.v.v local.$a$\n" + sum("local.$a$", "local.$a$"), nullptr},
        // The body appends to the array through another variable holding it
        // (b[j] = i while i < 3, j from 5): each test sees the new length.
        {"a body that appends",
         fill(local, 5) + "push.v local.$a$\npop.v.v local.$b$\n"
                          "push.i 5\nconv.i.v\npop.v.v local.$j$\npush.i 0\nconv.i.v\npop.v.v local.$s$\n"
                          "push.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\npush.v local.$i$\npush.v local.$a$\n"
                          "call.i array_length 1\nset.v.v lt\nbf out\npush.v local.$i$\npush.i 3\nset.i.v lt\n"
                          "bf skip\npush.v local.$i$\npush.v local.$j$\nconv.v.i\npop.v.v local.$b$ array\n"
                          "push.v local.$j$\npush.i 1\nadd.i.v\npop.v.v local.$j$\nskip:\npush.v local.$s$\n"
                          "push.i 1\nadd.i.v\npop.v.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\n"
                          "pop.v.v local.$i$\nb top\nout:\npush.v local.$s$\nret.v\n",
         "real 8.000000"},
        // The body puts a real in the array's variable: the plain test's answer from then on.
        {"a body that replaces the array",
         fill(local, 10) + "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\ntop:\n"
                           "push.v local.$i$\npush.v local.$a$\ncall.i array_length 1\nset.v.v lt\nbf out\n"
                           "push.v local.$i$\npush.i 2\nset.i.v eq\nbf skip\npush.v local.$i$\npush.i 0\n"
                           "add.i.v\npop.v.v local.$a$\nskip:\npush.v local.$s$\npush.i 1\nadd.i.v\n"
                           "pop.v.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\nb top\n"
                           "out:\npush.v local.$s$\nret.v\n",
         nullptr},
        // Tested at the bottom: s += a[i] until i >= array_length(a).
        {"a test at the bottom",
         fill(local, 6) + "push.i 0\nconv.i.v\npop.v.v local.$s$\npush.i 0\nconv.i.v\npop.v.v local.$i$\nagain:\n"
                          "push.v local.$s$\npush.v local.$i$\nconv.v.i\npush.v local.$a$ array\nadd.v.v\n"
                          "pop.v.v local.$s$\npush.v local.$i$\npush.i 1\nadd.i.v\npop.v.v local.$i$\n"
                          "push.v local.$i$\npush.v local.$a$\ncall.i array_length 1\nset.v.v lt\nbt again\n"
                          "push.v local.$s$\nret.v\n",
         "real 15.000000"},
        // Outside a loop, a constant against the length, bt and bf.
        {"a constant against the length, bf",
         fill(local, 4) + "push.i 3\npush.v local.$a$\ncall.i array_length 1\nset.v.i lt\nbf no\npush.i 1\n"
                          "conv.i.v\nret.v\nno:\npush.i 2\nconv.i.v\nret.v\n",
         "real 1.000000"},
        {"a local equal to the length, bt",
         fill(local, 4) + "push.v local.$i$\npush.v local.$a$\ncall.i array_length 1\nset.v.v eq\nbt yes\npush.i 1\n"
                          "conv.i.v\nret.v\nyes:\npush.i 2\nconv.i.v\nret.v\n",
         "real 2.000000"},
        // A text against the length: the plain comparison's answer or error.
        {"a text against the length",
         fill(local, 4) + "push.s \"x\"\nconv.s.v\npush.v local.$a$\ncall.i array_length 1\nset.v.v lt\nbf no\n"
                          "push.i 1\nconv.i.v\nret.v\nno:\npush.i 2\nconv.i.v\nret.v\n",
         nullptr},
    };
    pkgtest::RegisterTestBuiltins({{"array_create", F_ArrayCreate, -1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string o = FastAgreesWithPlain(c.main, 6);
        if (c.outcome) {
            EXPECT_EQ(o, c.outcome);
        }
    }
    // The built-in's body replaced after the code was decoded: its own answer.
    const std::string loop = fill(local, 10) + sum("local.$a$", "local.$a$");
    const std::string below = fill(local, 4) + "push.i 3\npush.v local.$a$\ncall.i array_length 1\nset.v.i lt\nbf no\n"
                                                "push.i 1\nconv.i.v\nret.v\nno:\npush.i 2\nconv.i.v\nret.v\n";
    for (const auto& [main, before] : {std::pair{loop, "real 45.000000"}, std::pair{below, "real 1.000000"}}) {
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("main", main, 4, 0);
        Load(b);
        EXPECT_EQ(RunOutcome("main"), before);
        ReplaceBuiltin("array_length", LengthThree);
        EXPECT_EQ(RunOutcome("main"), main == loop ? "real 3.000000" : "real 2.000000");
        ReplaceBuiltin("array_length", F_ArrayLength);
    }
}

TEST_F(VMBuiltinCall, AnIdThatNamesNoBuiltInIsTheCallHandlersError)
{
    // Past the registry, the fast loop's step gives the call to the handler,
    // which reports it.
    One("push.i 7\nconv.i.v\ncall.i " + std::to_string(g_BuiltinFunctionCount + 5) + " 1\nret.v\n");
    const std::string error = RunError("main");
    EXPECT_NE(error.find("DoCall :: function id " + std::to_string(g_BuiltinFunctionCount + 5) +
                         " is not a built-in function"),
              std::string::npos)
        << error;
    EXPECT_EQ(g_VMNativeFloor.sp, nullptr);
}

} // namespace
