// try/catch/finally of script-object mode through the interpreter: handlers in
// the same frame, in a calling script, behind a native built-in, rethrow from
// finally, run-time errors delivered to a catch, and the unhandled report.
#include <gtest/gtest.h>

#include "Code/Code_Conversion.h"
#include "Code/VM_With.h"
#include "JSVMFixture.h"

using namespace jstest;
using vmtest::Contains;

// Runs the debug loop instead of the fast one (the interpreter's switch).
extern bool g_VMDebuggerAttached;

namespace {

bool s_nativeFinished = false;
uint8_t* s_spBefore = nullptr;  // the built-in call's stack pointer around the script it runs
uint8_t* s_spAfter = nullptr;

// Runs the script of index argument 0 and then marks that it
// finished; a throw inside abandons the rest of this built-in.
void CallThenMark(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    s_spBefore = g_VMNativeFloor.sp;
    VMCallScriptIndex(argc > 0 ? ValueToInt32(&args[0]) : 0, self, other, &result, 0, nullptr);
    s_spAfter = g_VMNativeFloor.sp;
    s_nativeFinished = true;
}

// Calls the built-in whose id is argument 0 with the rest, as script_execute does.
void ExecuteBuiltin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t id = argc > 0 ? ValueToInt32(&args[0]) : -1;
    if (id >= 0 && id < g_BuiltinFunctionCount && g_BuiltinFunctions[id].function)
        g_BuiltinFunctions[id].function(result, self, other, argc - 1, args + 1);
}

// Runs the script of index argument 0 on the rest of the arguments, lent as
// script_execute lends them.
void ExecuteScript(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    VMCallScriptIndex(argc > 0 ? ValueToInt32(&args[0]) : 0, self, other, &result, argc - 1, args + 1);
}

// Calls the script value argument 0 with argument 1, as a sort calls its comparator.
void CallValueWith(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    RValue* rest[1] = {&args[1]};
    CallMethodValue(self, other, &result, argc - 1, &args[0], rest);
}

// A string that claims argument 0's count of bytes over a text of two.
// Lengths are checked before any byte is read, so joins past the longest
// string need no gigabyte of memory to be refused.
void ClaimedLongString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RefString* s = RefString::Create("ab", 2);
    s->length = argc > 0 ? ValueToInt32(&args[0]) : 2;
    result.pRefString = s;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// Runs the main unit with a counted string as argument 0, in the debug loop
// when asked, and checks that the run released every copy it made.
template <typename RunMain>
void ExpectEveryCopyReleased(bool debugLoop, RunMain runMain)
{
    RValue text;
    InitValueString(&text, "counted");
    RefString* const s = text.pRefString;
    ++s->refCount;  // the test's own
    g_VMDebuggerAttached = debugLoop;
    RValue r = runMain(text);
    g_VMDebuggerAttached = false;
    FreeValue(&r);
    EXPECT_EQ(s->refCount, 1) << "leaked " << s->refCount - 1 << " copies";
    ReleaseString(s);
}

} // namespace

void JSVMTest::RegisterExtraBuiltins()
{
    pkgtest::RegisterTestBuiltins({{"test_call_then_mark", CallThenMark, 1},
                                   {"test_execute_builtin", ExecuteBuiltin, -1},
                                   {"test_execute_script", ExecuteScript, -1},
                                   {"test_call_value_with", CallValueWith, 2},
                                   {"test_claimed_string", ClaimedLongString, 1}});
}

TEST_F(JSVMTest, CatchInTheSameFrameGetsTheThrownValue)
{
    One(Try("catch") + kThrowBoom + kUnhook + "push.s \"not caught\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook +
        kFinishCatch + "ret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "boom");
    FreeValue(&r);
    EXPECT_FALSE(JS_ExceptionPending());
}

TEST_F(JSVMTest, ThrowInACalledScriptIsCaughtByTheCaller)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("thrower", std::string("push.s \"deep\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\npush.i.e 5\nconv.i.v\nret.v\n"));
    b.AddCode("main", Try("catch") + "call.i thrower 0\npopz.v\n" + kUnhook +
                          "push.s \"no throw\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch + "ret.v\n");
    Load(b, {{"thrower", "thrower"}});
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "deep");
    FreeValue(&r);
}

TEST_F(JSVMTest, ThrowBehindANativeBuiltinAbandonsItAndReachesTheScriptCatch)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("thrower", "push.s \"through native\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit.i\n");
    b.AddCode("main", Try("catch") + "push.i.e 0\nconv.i.v\ncall.i test_call_then_mark 1\npopz.v\n" + kUnhook +
                          "push.s \"no throw\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch + "ret.v\n");
    Load(b, {{"thrower", "thrower"}});
    s_nativeFinished = false;
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "through native");
    EXPECT_FALSE(s_nativeFinished);
    FreeValue(&r);
}

TEST_F(JSVMTest, FinallyWithoutCatchRunsAndRethrowsToTheOuterHandler)
{
    // Outer try with a catch; inner try with only a finally that records it ran.
    One(Try("outer") + Try(nullptr, "fin") + kThrowBoom + kUnhook + kUnhook +
        "push.s \"no throw\"\nconv.s.v\nret.v\n"
        "fin:\n" + kUnhook + "popz.v\npush.i.e 1\nconv.i.v\npop.v.v global.$ran$\n"
        "call.i @@finish_finally@@ 0\npopz.v\npush.s \"finally did not rethrow\"\nconv.s.v\nret.v\n"
        "outer:\n" + kUnhook + kFinishCatch + "popz.v\npush.v global.$ran$\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(ValueToReal(&r), 1.0) << Text(r);
    FreeValue(&r);
    EXPECT_FALSE(JS_ExceptionPending());
}

TEST_F(JSVMTest, FinishFinallyWithoutAThrowDoesNothing)
{
    One(Try(nullptr, "fin") + kUnhook + "fin:\ncall.i @@finish_finally@@ 0\npopz.v\npush.s \"done\"\nconv.s.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "done");
    FreeValue(&r);
}

TEST_F(JSVMTest, RunTimeErrorInsideATryIsDeliveredToTheCatch)
{
    One(Try("catch") + "push.i.e 7\nconv.i.v\ncall.i $FAIL 1\npopz.v\n" + kUnhook +
        "push.s \"no error\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch + "call.i @@typeof@@ 1\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "object");
    FreeValue(&r);
}

// A caught throw abandons the entries between the throw and the handler's
// stack, in the frames it leaves and in the catching one: each holds a counted
// copy of the argument text, which must end with the one reference the test
// keeps. Entries pushed before the try block stay for the handler. Both loops.
TEST_F(JSVMTest, ACaughtThrowReleasesWhatItLeavesOnTheStack)
{
    const std::string held = "push.v arg.$argument0$\n";
    const std::string caught = "catch:\n" + std::string(kUnhook) + kFinishCatch + "popz.v\n";
    const struct {
        const char* name;
        std::string main;
    } cases[] = {
        {"in the same frame, with a typed string above",
         Try("catch") + held + held + "push.s \"t\"\n" + kThrowBoom + "popz.s\npopz.v\npopz.v\n" + kUnhook + "exit.i\n" +
             caught + "exit.i\n"},
        {"in a called script and in the caller",
         Try("catch") + held + held + "call.i thrower 1\npopz.v\npopz.v\n" + kUnhook + "exit.i\n" + caught + "exit.i\n"},
        {"as the arguments of a built-in that fails",
         Try("catch") + held + held + "call.i $FAIL 1\npopz.v\npopz.v\n" + kUnhook + "exit.i\n" + caught + "exit.i\n"},
        {"from a finally block reached both by falling in and by a throw",
         Try("catch") + held + Try(nullptr, "fin") + kUnhook + "fin:\n" + kThrowBoom + "exit.i\n" + caught + "exit.i\n"},
        {"beneath the try block, kept for the handler",
         held + held + Try("catch") + held + kThrowBoom + "popz.v\n" + kUnhook + "popz.v\npopz.v\nexit.i\n" + caught +
             "popz.v\npopz.v\nexit.i\n"},
    };
    for (const auto& c : cases) {
        for (const bool debugLoop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debugLoop ? ", debug loop" : ""));
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("thrower", held + held + "push.s \"u\"\n" + kThrowBoom + "popz.s\npopz.v\npopz.v\nexit.i\n", 4, 1);
            b.AddCode("main", c.main, 4, 1);
            Load(b, {{"thrower", "thrower"}});
            ExpectEveryCopyReleased(debugLoop, [&](const RValue& text) { return Run("main", {text}); });
        }
    }
}

// The stack limit met while a script call makes room for its frame is caught
// by the script: the arguments the call took, which no frame holds yet, are
// released once. By id and by value, in both loops.
TEST_F(JSVMTest, ACaughtStackLimitReleasesTheArgumentsOfTheCallItStopped)
{
    struct Limit {
        Limit() { g_VMStackLimit = 1 << 20; }
        ~Limit() { g_VMStackLimit = kVMStackLimit; }
    } limit;
    const std::string held = "push.v arg.$argument0$\n";
    const std::string byValue = held + "push.i.e -1\nconv.i.v\npush.i " + std::to_string(kScriptFunctionBase) +
                                "\nconv.i.v\ncall.v 1\n";
    const struct {
        const char* name;
        std::string call;
    } cases[] = {
        {"by id", held + "call.i down 1\n"},
        {"by value", byValue},
    };
    for (const auto& c : cases) {
        for (const bool debugLoop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debugLoop ? ", debug loop" : ""));
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("down_body", c.call + "ret.v\n", 4, 1);
            b.AddCode("main",
                      Try("catch") + c.call + "popz.v\n" + kUnhook + "exit.i\ncatch:\n" + kUnhook + kFinishCatch +
                          "popz.v\nexit.i\n",
                      4, 1);
            Load(b, {{"down", "down_body"}});
            ExpectEveryCopyReleased(debugLoop, [&](const RValue& text) { return Run("main", {text}); });
        }
    }
}

// A built-in error raised in a script that a built-in runs (as script_execute
// and a sort's comparator do) reaches the catch of the script that called the
// built-in, and releases what the inner script had pushed; called through a
// script between, what that script holds too. The thrown value arrives.
TEST_F(JSVMTest, AnErrorInAScriptRunByABuiltInReleasesWhatThatScriptPushed)
{
    const std::string held = "push.v arg.$argument0$\n";
    const std::string fail = "push.i.e 7\nconv.i.v\ncall.i $FAIL 1\n";
    const std::string script = std::to_string(kScriptFunctionBase);
    // test_execute_script takes the script's index, a comparator its value.
    const std::string executed = held + "push.i 0\nconv.i.v\ncall.i test_execute_script 2\n";
    const std::string compared = held + "push.i " + script + "\nconv.i.v\ncall.i test_call_value_with 2\n";
    const struct {
        const char* name;
        std::string inner;
        std::string call;
        bool throwsItsArgument;
    } cases[] = {
        {"a typed string, through script_execute", "push.s \"t\"\n" + held + fail + "popz.v\npopz.v\npopz.s\n", executed},
        {"a copy of its argument, through script_execute", held + held + fail + "popz.v\npopz.v\npopz.v\n", executed},
        {"a copy of its argument, as a comparator", held + held + fail + "popz.v\npopz.v\npopz.v\n", compared},
        {"as the failing built-in's argument, through script_execute", held + "call.i $FAIL 1\npopz.v\n", executed},
        {"as the failing built-in's argument over an int, as a comparator",
         "push.i 5\n" + held + "call.i $FAIL 1\npopz.v\npopz.i\n", compared},
        {"as the failing built-in's argument, as a comparator", held + "call.i $FAIL 1\npopz.v\n", compared},
        {"a string it made, as a comparator", held + "push.s \"u\"\nconv.s.v\nadd.v.v\n" + fail + "popz.v\npopz.v\n",
         compared},
        {"its argument thrown over copies, as a comparator",
         held + held + held + "call.i @@throw@@ 1\npopz.v\npopz.v\npopz.v\n", compared, true},
    };
    // The catch answers what reached it.
    const std::string caught = "catch:\n" + std::string(kUnhook) + kFinishCatch + "ret.v\n";
    for (const auto& c : cases) {
        for (const bool between : {false, true}) {
            for (const bool debugLoop : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (between ? ", through a script between" : "") +
                             (debugLoop ? ", debug loop" : ""));
                toolkit::PackageBuilder b;
                Declare(b);
                b.AddCode("inner", c.inner + "exit.i\n", 4, 1);
                b.AddCode("between", held + held + c.call + "popz.v\npopz.v\npopz.v\nexit.i\n", 4, 1);
                const std::string call = between ? held + "call.i between 1\n" : c.call;
                b.AddCode("main",
                          Try("catch") + held + call + "popz.v\npopz.v\n" + kUnhook +
                              "push.s \"no error\"\nconv.s.v\nret.v\n" + caught,
                          4, 1);
                Load(b, {{"inner", "inner"}, {"between", "between"}});
                std::string outcome;
                ExpectEveryCopyReleased(debugLoop, [&](const RValue& text) {
                    RValue r = Run("main", {text});
                    outcome = r.Kind() == VALUE_OBJECT ? "error" : Text(r);
                    return r;
                });
                EXPECT_EQ(outcome, c.throwsItsArgument ? "counted" : "error");
            }
        }
    }
}

// A try block that pops what lay on the stack when it was hooked (leaving a
// with block, or entries from before it) runs while nothing throws to it
// before its unhook; a throw it would catch then ends the run, since its
// handler would get entries that are gone, and the run releases what it holds.
TEST_F(JSVMTest, ATryBlockThatPopsTheStackItWasHookedOnCatchesNothing)
{
    const std::string done = "push.s \"done\"\nconv.s.v\nret.v\n";
    const std::string caught = "catch:\n" + std::string(kUnhook) + kFinishCatch + "popz.v\n";
    const struct {
        const char* name;
        std::string code;
        bool runs;
    } cases[] = {
        {"unhooked before its with block ends",
         "push.i.e -1\npushenv L1\nL0:\n" + Try("catch") + kThrowBoom + kUnhook + "b L1\n" + caught +
             "L1:\npopenv L0\n" + done,
         true},
        {"leaving its with block, then unhooked",
         "push.i.e -1\npushenv L1\nL0:\n" + Try("catch") + "popenv exit\n" + kUnhook + done + "L1:\npopenv L0\n" + done +
             caught + done,
         true},
        {"in a with block's loop that leaves it hooked",
         "push.i.e -1\npushenv L1\nL0:\n" + Try("catch") + "L1:\npopenv L0\n" + kUnhook + done + caught + done, true},
        {"popping an entry from before it, then unhooked",
         "push.s \"x\"\nconv.s.v\n" + Try("catch") + "popz.v\n" + kUnhook + done + caught + done, true},
        {"popping an entry from before it, then throwing",
         "push.s \"x\"\nconv.s.v\n" + Try("catch") + "popz.v\n" + kThrowBoom + kUnhook + done + caught + "popz.v\n" + done,
         false},
        {"popping an entry from before it, then calling a script that throws over copies of its argument",
         "push.s \"x\"\nconv.s.v\n" + Try("catch") + "popz.v\npush.v arg.$argument0$\ncall.i thrower 1\npopz.v\n" +
             kUnhook + done + caught + "popz.v\n" + done,
         false},
    };
    for (const auto& c : cases) {
        for (const bool debugLoop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debugLoop ? ", debug loop" : ""));
            toolkit::PackageBuilder b;
            Declare(b);
            const std::string held = "push.v arg.$argument0$\n";
            b.AddCode("thrower", held + held + kThrowBoom + "popz.v\npopz.v\nexit.i\n", 4, 1);
            b.AddCode("main", c.code, 4, 1);
            Load(b, {{"thrower", "thrower"}});
            std::string outcome;
            std::string stack;
            ExpectEveryCopyReleased(debugLoop, [&](const RValue& text) {
                RValue r;
                SetUndefined(&r);
                try {
                    r = Run("main", {text});
                    outcome = Text(r);
                } catch (const BRQVLException& e) {
                    outcome = e.message;
                    for (const std::string& line : e.stacktrace) stack += line + "\n";
                }
                return r;
            });
            if (c.runs) {
                EXPECT_EQ(outcome, "done");
            } else {
                EXPECT_TRUE(Contains(outcome, "Unable to resume the try record: code unit main at offset")) << outcome;
                // The report names the frames the throw came through.
                EXPECT_EQ(Contains(stack, "thrower"), Contains(c.code, "call.i thrower")) << stack;
            }
        }
    }
}

// The verifier checks the handlers of the hook calls it follows; a record
// made any other way would resume code it never saw, so it is refused.
TEST_F(JSVMTest, TryRecordsAreMadeOnlyByTheCodesOwnHookCall)
{
    int32_t hook = -1;
    ASSERT_TRUE(FindFunctionIndex("@@try_hook@@", &hook));
    const std::string handler = std::string(kThrowBoom) + "exit.i\ncatch:\npopz.v\npush.s \"caught\"\nconv.s.v\nret.v\n";
    const struct {
        const char* name;
        std::string code;
    } cases[] = {
        {"a hook call with one argument", "push.i.e catch\nconv.i.v\ncall.i @@try_hook@@ 1\npopz.v\n" + handler},
        {"a hook called by another built-in", "push.i.e -1\nconv.i.v\npush.i.e catch\nconv.i.v\npush.i " +
                                                  std::to_string(hook) +
                                                  "\nconv.i.v\ncall.i test_execute_builtin 3\npopz.v\n" + handler},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        One(c.code);
        const std::string message = RunError("main");
        EXPECT_TRUE(Contains(message, "a try record can only be made by the code's own call")) << message;
    }
}

// A built-in that runs a script whose built-ins run gets its own call's stack
// pointer back, whether the script returns or throws to a catch out here.
TEST_F(JSVMTest, NestedBuiltinCallsRestoreTheOuterCallsStackPointer)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing" : "returning");
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("inner", throws ? std::string(kThrowBoom) + "exit.i\n" : "push.i.e 1\nconv.i.v\ncall.i @@typeof@@ 1\nret.v\n");
        b.AddCode("main", Try("catch") + "push.i.e 0\nconv.i.v\ncall.i test_call_then_mark 1\npopz.v\n" + kUnhook +
                              "exit.i\ncatch:\n" + kUnhook + kFinishCatch + "popz.v\nexit.i\n");
        Load(b, {{"inner", "inner"}});
        s_nativeFinished = false;
        s_spBefore = s_spAfter = reinterpret_cast<uint8_t*>(1);
        RValue r = Run("main");
        FreeValue(&r);
        EXPECT_EQ(s_nativeFinished, !throws);
        if (!throws) {
            EXPECT_EQ(s_spAfter, s_spBefore);
        }
        EXPECT_EQ(g_VMNativeFloor.sp, nullptr);
    }
}

// The same past with blocks of each frame form (the target's own instance,
// a pending second one, a visit list), entered in the catching frame and in
// one the throw leaves: counted copies beneath and inside the block.
TEST_F(JSVMTest, ACaughtThrowReleasesWhatLiesPastWithBlocks)
{
    static BRObjectBase* s_instances[3];
    static int32_t s_count = 0;
    for (auto& o : s_instances) {
        o = valuetest::NewStruct();
        PushGCRoot(o);
    }
    const WithCollector saved = g_WithCollector;
    g_WithCollector = [](int32_t, BRObjectBase** out, int32_t capacity) {
        for (int32_t i = 0; i < s_count && i < capacity; ++i) out[i] = s_instances[i];
        return s_count;
    };
    const std::string held = "push.v arg.$argument0$\n";
    const std::string block = held + "push.i.e 0\npushenv L1\nL0:\n" + held + kThrowBoom + "popz.v\nL1:\npopenv L0\npopz.v\n";
    const std::string caught = "catch:\n" + std::string(kUnhook) + kFinishCatch + "popz.v\nexit.i\n";
    for (const int32_t instances : {1, 2, 3}) {
        for (const int variant : {0, 1, 2}) {
            const bool inCallee = variant == 1;
            const bool debugLoop = variant == 2;
            SCOPED_TRACE(std::to_string(instances) + " instances" + (inCallee ? ", in a called script" : "") +
                         (debugLoop ? ", debug loop" : ""));
            s_count = instances;
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("thrower", block + "exit.i\n", 4, 1);
            b.AddCode("main",
                      Try("catch") + (inCallee ? "push.v arg.$argument0$\ncall.i thrower 1\npopz.v\n" : block) + kUnhook +
                          "exit.i\n" + caught,
                      4, 1);
            Load(b, {{"thrower", "thrower"}});
            ExpectEveryCopyReleased(debugLoop, [&](const RValue& text) { return Run("main", {text}); });
        }
    }
    g_WithCollector = saved;
}

// An instruction that fails on a counted string it took from the stack hands
// that copy back exactly once, whether the handler had freed it or not.
TEST_F(JSVMTest, ACaughtFailureReleasesTheInputsOfTheInstructionThatFailed)
{
    const std::string held = "push.v arg.$argument0$\n";
    const std::string one = "push.d 1\nconv.d.v\n";
    const struct {
        const char* name;
        std::string code;
    } cases[] = {
        {"subtracting from a string", held + one + "sub.v.v\npopz.v\n"},
        {"subtracting a string", one + held + "sub.v.v\npopz.v\n"},
        {"negating a string", held + "neg.v.v\npopz.v\n"},
        {"converting a string to a real", held + "conv.v.d\npopz.d\n"},
        {"converting a string to an int", held + "conv.v.i\npopz.i\n"},
        {"ordering a string against a real", held + one + "set.v.v lt\npopz.b\n"},
        {"storing a string into a missing instance", held + "pop.v.v 50.$x$\n"},
        {"storing a string through an undefined value", held + "push.v arg.$argument1$\npop.v.v stacktop.$x$\n"},
        // A string's missing member reads as undefined, whose member is the failure.
        {"reading a member of a string's missing member by a string key",
         held + held + "push.v member.$x$\npush.v stacktop.$x$\npopz.v\n"},
        {"reading a member of an undefined value by a string key", held + "push.v arg.$argument1$\npush.v member.$x$\npopz.v\n"},
        {"entering a with block on a string", held + "push.i.e -9\npushenv L1\nL0:\nL1:\npopenv L0\n"},
        {"taking a string as an array", held + "push.i.e 0\npushac\npopz.v\n"},
        {"reading an element of a string", held + "push.i.e 0\npushaf\npopz.v\n"},
    };
    const std::string caught =
        "catch:\n" + std::string(kUnhook) + kFinishCatch + "popz.v\npush.s \"caught\"\nconv.s.v\nret.v\n";
    for (const auto& c : cases) {
        for (const bool debugLoop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (debugLoop ? ", debug loop" : ""));
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("main", Try("catch") + held + c.code + "popz.v\n" + kUnhook + "exit.i\n" + caught, 4, 2);
            Load(b);
            RValue none;
            SetUndefined(&none);
            std::string outcome;
            ExpectEveryCopyReleased(debugLoop, [&](const RValue& text) {
                RValue r = Run("main", {text, none});
                outcome = Text(r);
                return r;
            });
            EXPECT_EQ(outcome, "caught");
        }
    }
}

TEST_F(JSVMTest, UnhandledThrowIsReportedWithItsText)
{
    One(std::string(kThrowBoom) + "exit.i\n");
    const std::string message = RunError("main");
    EXPECT_TRUE(Contains(message, "Unable to find a handler for exception boom\nNO CALLSTACK")) << message;
}

TEST_F(JSVMTest, UnhandledThrowOfAValueWithoutTextIsStillReported)
{
    // A plain object has neither toString nor valueOf here: no text form.
    One("call.i @@NewObject@@ 0\ncall.i @@throw@@ 1\npopz.v\npush.s \"went on\"\nconv.s.v\nret.v\n");
    const std::string message = RunError("main");
    EXPECT_TRUE(Contains(message, "Unable to find a handler for exception")) << message;
}

TEST_F(JSVMTest, UnhandledTypeErrorReportsItsCallstackMember)
{
    // instanceof against a number throws a TypeError from inside the built-in.
    One("push.i.e 1\nconv.i.v\npush.i.e 2\nconv.i.v\ncall.i @@instanceof@@ 2\nret.v\n");
    const std::string message = RunError("main");
    EXPECT_TRUE(Contains(message, "Unable to find a handler for exception")) << message;
    EXPECT_TRUE(Contains(message, "Trying to look for instances of something which isn't an object")) << message;
    EXPECT_TRUE(Contains(message, "main:")) << message;
}

TEST_F(JSVMTest, ExceptionHandlerAcceptsFunctionsAndRefusesOthers)
{
    // A built-in index is accepted; the old handler (undefined) comes back.
    RValue arg;
    SetReal(&arg, 0.0);
    RValue result;
    SetUndefined(&result);
    F_ExceptionUnhandledHandler(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(result.Kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(g_UnhandledExceptionHandler.Kind(), uint32_t(VALUE_OBJECT));
    // An index naming no script raises the error and keeps the handler.
    const RValue before = g_UnhandledExceptionHandler;
    SetReal(&arg, 100077.0);
    try {
        F_ExceptionUnhandledHandler(result, nullptr, nullptr, 1, &arg);
        ADD_FAILURE() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_TRUE(Contains(e.message, "attempting to call invalid function with script index 100077")) << e.message;
    }
    EXPECT_EQ(g_UnhandledExceptionHandler.pObj, before.pObj);
    RValue text;
    InitValueString(&text, "f");
    EXPECT_THROW(F_ExceptionUnhandledHandler(result, nullptr, nullptr, 1, &text), BRQVLException);
    FreeValue(&text);
    // Undefined clears it and returns the old one.
    RValue undef;
    SetUndefined(&undef);
    F_ExceptionUnhandledHandler(result, nullptr, nullptr, 1, &undef);
    EXPECT_EQ(result.pObj, before.pObj);
    EXPECT_EQ(g_UnhandledExceptionHandler.Kind(), uint32_t(VALUE_UNDEFINED));
    FreeValue(&result);
}

TEST_F(JSVMTest, ComparisonKindsOfTheSetInstruction)
{
    const struct {
        const char* code;
        bool expected;
    } cases[] = {
        {"push.s \"abc\"\npush.s \"abd\"\nset.s.s 7\n", true},                 // "abc" < "abd"
        {"push.s \"b\"\npush.s \"a\"\nset.s.s 8\n", true},                     // "b" > "a"
        {"push.s \"1\"\nconv.s.v\npush.i.e 1\nconv.i.v\nset.v.v 12\n", true},  // "1" == 1
        {"push.s \"1\"\nconv.s.v\npush.i.e 1\nconv.i.v\nset.v.v 14\n", false}, // "1" === 1
        {"push.d 1.5\npush.s \"x\"\nset.s.d 9\n", false},                      // "x" <= 1.5 (NaN)
        {"push.d 1.5\npush.s \"x\"\nset.s.d 13\n", true},                      // "x" != 1.5
    };
    for (const auto& c : cases) {
        One(std::string(c.code) + "conv.b.v\nret.v\n");
        RValue r = Run("main");
        EXPECT_EQ(ValueToReal(&r) != 0.0, c.expected) << c.code;
        FreeValue(&r);
    }
}

TEST_F(JSVMTest, InOperatorErrorsReachTheCatchAsErrorObjects)
{
    constexpr const char* kUnset = "push.v self.$never_set$\n";
    constexpr const char* kObject = "call.i @@NewObject@@ 0\n";  // no toString or valueOf: no text form
    constexpr const char* kName = "push.s \"x\"\nconv.s.v\n";
    const struct {
        const char* left;
        const char* right;
        const char* className;
        const char* message;
    } cases[] = {
        {kName, "push.i.e 1\nconv.i.v\n", "TypeError", "right-hand side of in operator must be an object"},
        {kName, kUnset, "ReferenceError", "could not find variable after 'in'"},
        {kUnset, kObject, "ReferenceError", "could not find variable before 'in'"},
        {kUnset, kUnset, "ReferenceError", "could not find variable after 'in'"},
        {kObject, kObject, "TypeError", "could not convert left-hand side of in operator to a string"},
    };
    for (const auto& c : cases) {
        One(Try("catch") + c.left + c.right + "set.v.v 11\nconv.b.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch +
            "ret.v\n");
        RValue r = Run("main");
        ASSERT_EQ(r.Kind(), uint32_t(VALUE_OBJECT)) << c.message;
        EXPECT_STREQ(r.pObj->m_className, c.className) << c.message;
        const RValue* m = FindVarRefByName(r.pObj, "message");
        EXPECT_EQ(m ? Text(*m) : "", c.message);
        FreeValue(&r);
    }
    // A name the object lacks is simply not in it.
    One(std::string(kName) + kObject + "set.v.v 11\nconv.b.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(ValueToReal(&r), 0.0);
    FreeValue(&r);
}

TEST_F(JSVMTest, UnsetReadsStayUnsetAndStoringThemIsAReferenceError)
{
    // Reading a member never set gives unset (typeof "undefined") instead of an error.
    One("push.v self.$never_set$\ncall.i @@typeof@@ 1\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "undefined");
    FreeValue(&r);
    // Storing it is a ReferenceError that a catch receives.
    One(Try("catch") + "push.v self.$never_set$\npop.v.v self.$copy$\n" + kUnhook +
        "push.s \"stored\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch + "ret.v\n");
    r = Run("main");
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(r.pObj->m_className, "ReferenceError");
    FreeValue(&r);
}

TEST_F(JSVMTest, ReturningFromNestedTryBlocksFreesTheirRecords)
{
    // Both at the entry level and in a called script; the leak checker of the
    // sanitizer build sees any record left behind.
    toolkit::PackageBuilder b;
    Declare(b);
    const std::string nested = Try("outer_catch") + Try("inner_catch") + "push.i.e 4\nconv.i.v\nret.v\n"
                               "outer_catch:\ninner_catch:\n" + kUnhook + kFinishCatch + "ret.v\n";
    b.AddCode("callee", nested);
    b.AddCode("main", Try("catch") + "call.i callee 0\npop.v.v local.$r$\n" + kUnhook +
                          "push.v local.$r$\nret.v\ncatch:\n" + kUnhook + kFinishCatch + "ret.v\n",
              2);
    b.AddCode("entry", nested);
    Load(b, {{"callee", "callee"}});
    for (const char* unit : {"main", "entry"}) {
        RValue r = Run(unit);
        EXPECT_EQ(ValueToReal(&r), 4.0) << unit;
        FreeValue(&r);
    }
}

TEST_F(JSVMTest, ThrowOutOfAWithBlockFreesItsVisitList)
{
    // Three instances make the with frame hold a visit list; the throw skips
    // its popenv. The leak checker of the sanitizer build sees a lost list.
    static BRObjectBase* s_three[3];
    for (auto& o : s_three) {
        o = valuetest::NewStruct();
        PushGCRoot(o);
    }
    const WithCollector saved = g_WithCollector;
    g_WithCollector = [](int32_t, BRObjectBase** out, int32_t capacity) {
        for (int32_t i = 0; i < 3 && i < capacity; ++i) out[i] = s_three[i];
        return int32_t(3);
    };
    One(Try("catch") + "push.i.e 0\npushenv L1\nL0:\n" + kThrowBoom + "L1:\npopenv L0\n" + kUnhook +
        "push.s \"no throw\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch + "ret.v\n");
    RValue r = Run("main");
    g_WithCollector = saved;
    EXPECT_EQ(Text(r), "boom");
    FreeValue(&r);
}

// The verifier follows a try record's handlers with the stack a throw resumes
// them on, so handler code reached only by a throw is checked like the rest.
TEST_F(JSVMTest, TryHandlersAreVerifiedBeforeTheUnitRuns)
{
    const struct {
        const char* name;
        std::string code;
        const char* reason;
    } cases[] = {
        {"a handler that pops below its stack", Try("catch") + "exit.i\ncatch:\npopz.v\npopz.v\nexit.i\n",
         "pops an entry (.v) from an empty stack"},
        {"a handler inside an instruction",
         "push.d 1.5\npopz.d\npush.i.e -1\nconv.i.v\npush.i.e 4\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\nexit.i\n",
         "inside an instruction"},
        {"a path falling into a handler with a stack it cannot take",
         Try("catch") + "push.i.e 1\npush.i.e 1\npush.i.e 1\npush.i.e 1\ncatch:\n" + kUnhook + kFinishCatch + "popz.v\nexit.i\n", "reads an entry as .v"},
        {"a handler offset from a variable",
         "push.i.e -1\nconv.i.v\npush.v local.$c$\ncall.i @@try_hook@@ 2\npopz.v\nexit.i\n", "are not constants"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        One(c.code);
        std::string error;
        try {
            RValue r = Run("main");
            FreeValue(&r);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_TRUE(Contains(error, "Load error: code unit main is malformed")) << error;
        EXPECT_TRUE(Contains(error, c.reason)) << error;
    }
}

TEST_F(JSVMTest, StringAdditionPastTheLongestStringIsTheClassicAdditionsError)
{
    // The add of script-object mode (mode 1 in bits 8 to 11 of the word) on
    // two texts whose lengths sum past 2147483646 bytes, and a number joined
    // onto one.
    const struct {
        int64_t left;
        const char* right;  // the right operand's code
        const char* error;
    } cases[] = {
        {1073741824, "push.i 1073741824\nconv.i.v\ncall.i test_claimed_string 1\n",
         "DoAdd :: string concatenation too long (2147483648 bytes)"},
        {1073741824, "push.i 1073741823\nconv.i.v\ncall.i test_claimed_string 1\n",
         "DoAdd :: string concatenation too long (2147483647 bytes)"},
        {2147483646, "push.d 7\nconv.d.v\n", "DoAdd :: string concatenation too long (2147483647 bytes)"},
    };
    for (const auto& c : cases) {
        One("push.i " + std::to_string(c.left) + "\nconv.i.v\ncall.i test_claimed_string 1\n" + c.right +
            "add.v.v 256\nret.v\n");
        EXPECT_EQ(RunError("main"), c.error) << c.right;
    }
    // Below the limit a text and a number join as ever.
    One("push.s \"a\"\nconv.s.v\npush.d 1.5\nconv.d.v\nadd.v.v 256\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "a1.5");
    FreeValue(&r);
}
