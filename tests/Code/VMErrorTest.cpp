// Run-time errors: the report texts, the script exception struct, the call
// stack lines, suppression, and the last-resort report of an uncaught
// exception with its exit status.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Array.h"
#include "Code/Code_Builtins.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Disasm.h"
#include "VMFixture.h"

using vmtest::Contains;

// Picks the interpreter loop: true runs the debug loop, false the fast one. The line test below
// runs its program once under each setting, because the two loops record a frame's position
// differently.
extern bool g_VMDebuggerAttached;
using vmtest::VMTest;

namespace {

// The message holds percent sequences, so a stage that formatted it again would alter the text and
// break the literal comparisons below.
void Fails(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RaiseErrorText("100%s sure %d"); }

// Filled in by Callstack during a run and read by the test afterwards; a length still at -1 means
// the built-in was not reached.
int32_t s_callstackLength = -1;
double s_callstackLast = -1;
// Calls the built-in directly with a depth of 2 and copies out the length and last element before
// the array is freed. The last element is read as a number, which suits the closing 0 that the
// test expects.
void Callstack(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t, RValue*)
{
    RValue depth;
    SetReal(&depth, 2);
    RValue array;
    SetUndefined(&array);
    F_DebugGetCallstack(array, self, other, 1, &depth);
    s_callstackLength = array.pArray->m_length;
    s_callstackLast = array.pArray->m_elements[s_callstackLength - 1].val;
    FreeValue(&array);
    SetReal(&result, 0);
}

// Carries the exit status out of the reporter as a C++ exception, so the test process keeps
// running.
struct ExitCalled {
    int status;
};
void ThrowExit(int status) { throw ExitCalled{status}; }

// Fixture that turns fatal outcomes into values a test can compare. Caught runs a unit and hands
// back the exception it raised; Report feeds such an exception, or a plain value, to the
// last-resort reporter and collects its status and output. Both lean on globals that SetUp puts
// into a known state and TearDown puts back, so no test sees another's hooks, handler or flags.
class VMErrors : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        pkgtest::InstallTestRegistry();
        pkgtest::RegisterTestBuiltins({{"vm_error_fails", Fails, 0}, {"vm_error_callstack", Callstack, 0}});
        // The hooks are cleared before exit is set; the other way round would wipe ThrowExit. A
        // test that needs event or object names adds its own hooks afterwards.
        g_ErrorReportHooks = ErrorReportHooks{};
        g_ErrorReportHooks.exit = ThrowExit;
        g_FatalErrorShown = false;
    }
    void TearDown() override
    {
        g_ErrorReportHooks = ErrorReportHooks{};
        SetUndefined(&g_UnhandledExceptionHandler);
        g_FatalErrorShown = false;
        g_ErrorsSuppressed = false;
        g_ErrorFlag = false;
        VMTest::TearDown();
    }

    // Returns a copy of the exception, so it outlives the handler. When the unit raises nothing,
    // the test is marked as failed and goes on with a default exception.
    BRQVLException Caught(const std::string& unit)
    {
        try {
            Run(unit);
        } catch (const BRQVLException& e) {
            return e;
        }
        // FAIL would not compile here, since it returns without a value from a function that must
        // return one.
        ADD_FAILURE() << "no error";
        return BRQVLException();
    }

    // Runs ReportUnhandledException; returns the exit status and the log.
    template <typename T>
    int Report(const T& what, std::string* log)
    {
        // Stays -1 if the reporter returns without calling the exit hook, which no expected status
        // matches.
        int status = -1;
        testing::internal::CaptureStdout();
        try {
            ReportUnhandledException(what);
        } catch (const ExitCalled& e) {
            status = e.status;
        }
        *log = testing::internal::GetCapturedStdout();
        return status;
    }
};

// Gives null for a member that is absent or not a string, which EXPECT_STREQ reports as a mismatch
// instead of crashing. The text still belongs to the object.
const char* MemberText(BRObjectBase* o, const char* name)
{
    const RValue* v = FindVarRefByName(o, name);
    return v && v->Kind() == VALUE_STRING ? v->pRefString->text : nullptr;
}

TEST_F(VMErrors, ReportOutsideAnyCode)
{
    try {
        // Unlike RaiseErrorText in Fails, this call does format its arguments: "bad %d" with 7
        // becomes "bad 7".
        RaiseError("bad %d", 7);
        FAIL();
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message, "bad 7");
        // With no event hooks set and no code running, the event and object names come out empty
        // and the action number is 1.
        EXPECT_EQ(e.longMessage, "ERROR in\naction number 1\nof \nfor object :\n\n\nbad 7");
        EXPECT_EQ(e.script, "unknown");
        EXPECT_EQ(e.line, 0);
        EXPECT_TRUE(e.stacktrace.empty());
    }
    // The caller owns the returned text and must release it through MemoryManager.
    char* text = GetCallStackText();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MemoryManager::Free(text);
}

TEST_F(VMErrors, ExceptionStructOfAnErrorInsideScripts)
{
    g_ErrorReportHooks.eventName = [](int32_t, int32_t) { return "Step Event"; };
    g_ErrorReportHooks.eventObjectName = [] { return "obj_player"; };
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("fails_body", "call.i vm_error_fails 0\nret.v\n");
    // The event unit calls the script, whose body calls the failing built-in, so two script frames
    // are live when the error is raised. The expected action number 3 equals the last number in
    // this unit's name.
    b.AddCode("qvl_Object_obj_Step_0_3", "call.i fails 0\nret.v\n");
    Load(b, {{"fails", "fails_body"}});
    const BRQVLException e = Caught("qvl_Object_obj_Step_0_3");
    EXPECT_STREQ(e.message, "100%s sure %d");  // a message is never a format
    EXPECT_EQ(e.longMessage,
              "ERROR in\naction number 3\nof Step Event\nfor object obj_player:\n\n\n100%s sure %d\nat fails_body\n");
    // An assertion rather than an expectation, because the next lines index both entries. The
    // innermost frame comes first.
    ASSERT_EQ(e.stacktrace.size(), 2u);
    EXPECT_EQ(e.stacktrace[0], "fails_body (line -1)");
    EXPECT_EQ(e.stacktrace[1], "qvl_Object_obj_Step_0_3");

    const RValue v = e.ToValue();
    ASSERT_EQ(v.Kind(), VALUE_OBJECT);
    BRObjectBase* o = v.pObj;
    EXPECT_STREQ(o->m_className, "BRQVLException");
    ASSERT_NE(o->m_prototype, nullptr);
    EXPECT_STREQ(o->m_prototype->m_className, "[[BRQVLException]]");
    EXPECT_STREQ(MemberText(o, "message"), "100%s sure %d");
    EXPECT_STREQ(MemberText(o, "longMessage"), e.longMessage.c_str());
    // The member names the code unit that failed, not the script name "fails" it was called by.
    EXPECT_STREQ(MemberText(o, "script"), "fails_body");
    const RValue* line = FindVarRefByName(o, "line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->val, 0.0);
    const RValue* stack = FindVarRefByName(o, "stacktrace");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->Kind(), VALUE_ARRAY);
    ASSERT_EQ(stack->pArray->m_length, 2);
    EXPECT_STREQ(stack->pArray->m_elements[1].pRefString->text, "qvl_Object_obj_Step_0_3");
}

// A caller's stack line is the line of its call, in the fast loop and in the
// debug loop (whose frames keep the offset rather than the instruction index).
TEST_F(VMErrors, CallerLinesAreThoseOfTheirCalls)
{
    // main: push.i 1 at 0, popz.i at 8, call.i at 12, push.i 2 at 20, popz.i
    // at 28, ret.v at 32; the call is on source line 3.
    static const char kSource[] = "one\ntwo\nthree\nfour\n";
    // Each entry pairs a bytecode offset with a character offset in the source. The call at 12
    // maps to character 8, where "three" starts. Looking up the return address, 20, would give
    // character 14 and report "four" instead.
    static const DebugInfoEntry kPositions[] = {{0, 0}, {12, 8}, {20, 14}};
    for (const bool debugLoop : {false, true}) {
        SCOPED_TRACE(debugLoop ? "debug loop" : "fast loop");
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("fails_body", "call.i vm_error_fails 0\nret.v\n");
        b.AddCode("main", "push.i 1\npopz.i\ncall.i fails 0\npush.i 2\npopz.i\nret.v\n");
        Load(b, {{"fails", "fails_body"}});
        CCode* main = Unit("main");
        main->errorSource = kSource;
        main->debugInfo = new VMBuffer();
        main->debugInfo->bytes = reinterpret_cast<uint8_t*>(const_cast<DebugInfoEntry*>(kPositions));
        // The size is in bytes, not in entries.
        main->debugInfo->size = int32_t(sizeof kPositions);
        g_VMDebuggerAttached = debugLoop;
        const BRQVLException e = Caught("main");
        // Reset before the assertions, since a failing ASSERT leaves the test at once and would
        // keep the debug loop on for later tests.
        g_VMDebuggerAttached = false;
        ASSERT_EQ(e.stacktrace.size(), 2u);
        EXPECT_EQ(e.stacktrace[1], "main (line 3) - three");
    }
}

TEST_F(VMErrors, OpcodeErrorsAreReportedWithThePosition)
{
    One("push.d 1\nconv.d.v\npush.i 0\nconv.i.v\nconv.v.i\nrem.i.v\nret.v\n");
    EXPECT_EQ(RunError("main"), "DoRem :: Divide by zero");
    // The error must also unwind the interpreter's current context, or later code would appear to
    // run inside a dead frame.
    EXPECT_EQ(CurrentVMContext, nullptr);
}

// Errors that the instance lookups of with blocks, variables and calls raise
// for the values a script hands them.
TEST_F(VMErrors, LookupsNameWhatTheyCouldNotUse)
{
    // The pushed -7 and -5 name the locals and the globals. A -9 means the instance is the value
    // below it on the stack, which is how the array and the missing instance 77 reach their
    // lookups.
    const struct {
        const char* name;
        const char* code;
        const char* text;
    } cases[] = {
        {"with over the locals", "push.i.e -7\npushenv P\nL: exit.i\nP: popenv L\n", "Cannot use local in with statement"},
        {"with over the globals", "push.i.e -5\npushenv P\nL: exit.i\nP: popenv L\n", "Cannot use global in with statement"},
        {"with over an array",
         "push.d 1\nconv.d.v\npush.i 0\npop.v.v local.$a$ array\npush.v local.$a$\npush.i.e -9\npushenv P\nL: exit.i\n"
         "P: popenv L\n",
         "invalid with reference"},
        {"a variable of an instance that is not there", "push.i.e 77\nconv.i.v\npush.i.e -9\npush.v $x$ stack\nret.v\n",
         "Unable to find instance for object index 77"},
        {"a call of a text", "push.i.e -1\nconv.i.v\npush.s \"f\"\nconv.s.v\ncall.v 0\nret.v\n",
         "Invalid callv target #2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        One(c.code);
        // The message is evaluated only on a mismatch, when the program runs a second time to show
        // its error.
        EXPECT_TRUE(Contains(RunError("main"), c.text)) << RunError("main");
    }
}

TEST_F(VMErrors, SuppressedErrorsEndTheRunAndSetTheFlag)
{
    toolkit::PackageBuilder b;
    // 1 divided by 0 raises the error, so the 5 pushed afterwards must not come back as the
    // result.
    b.AddCode("main", "push.i 1\npush.i 0\ndiv.i.i\npopz.d\npush.d 5\nconv.d.v\nret.v\n");
    b.AddCode("fine", "push.d 5\nconv.d.v\nret.v\n");
    Load(b);
    g_ErrorsSuppressed = true;
    RValue r = Run("main");
    EXPECT_TRUE(g_ErrorFlag);
    EXPECT_EQ(r.Kind(), VALUE_UNDEFINED);  // the run ended before its ret
    g_ErrorsSuppressed = false;
    // ExecuteCode clears the flag before it runs the code.
    ExecuteCode(self, self, Unit("fine"), &r, false);
    EXPECT_FALSE(g_ErrorFlag);
    EXPECT_EQ(vmtest::Num(r), 5.0);
}

TEST_F(VMErrors, CallstackBuiltinIsCutToTheDepthAsked)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("leaf", "call.i vm_error_callstack 0\nret.v\n");
    b.AddCode("mid", "call.i leaf_s 0\nret.v\n");
    b.AddCode("main", "call.i mid_s 0\nret.v\n");
    Load(b, {{"leaf_s", "leaf"}, {"mid_s", "mid"}});
    RValue r = Run("main");
    FreeValue(&r);
    // Three units are running, leaf, mid and main, but a depth of 2 keeps two lines; the closing 0
    // makes the length 3.
    EXPECT_EQ(s_callstackLength, 3);
    EXPECT_EQ(s_callstackLast, 0.0);
}

TEST_F(VMErrors, UnhandledReportShowsTheLongMessageAndStackThenExits)
{
    One("call.i vm_error_fails 0\nret.v\n");
    const BRQVLException e = Caught("main");
    std::string log;
    EXPECT_EQ(Report(e, &log), 1);
    const std::string hashes(92, '#');
    // Nothing is added between the long message and the second row of hashes, because a message
    // raised inside code already ends in a newline.
    EXPECT_EQ(log, "ERROR!!! :: " + hashes + "\n" + e.longMessage + hashes + "\nmain (line -1)\n\n");
    EXPECT_PRED2(Contains, log, "100%s sure %d");
    EXPECT_TRUE(g_FatalErrorShown);
}

TEST_F(VMErrors, UnhandledPlainValuePrintsItsText)
{
    RValue five;
    SetReal(&five, 5);
    std::string log;
    EXPECT_EQ(Report(five, &log), 1);
    // A plain value gets neither the rows of hashes nor a call stack.
    EXPECT_EQ(log, "ERROR!!! :: 5\n\n");
}

// Answers 9 unless it receives exactly one object, so a status of 7 proves both that the handler
// ran and that the exception arrived as an object.
void HandlerReturns7(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, argc == 1 && args[0].Kind() == VALUE_OBJECT ? 7 : 9);
}

TEST_F(VMErrors, UnhandledHandlerDecidesTheExitStatus)
{
    g_UnhandledExceptionHandler.pObj = MakeNativeFunctionObject(HandlerReturns7, 1, false);
    g_UnhandledExceptionHandler.flags = 0;
    g_UnhandledExceptionHandler.kind = VALUE_OBJECT;
    One("call.i vm_error_fails 0\nret.v\n");
    const BRQVLException e = Caught("main");
    std::string log;
    EXPECT_EQ(Report(e, &log), 7);
    // With a handler installed, the reporter prints nothing itself.
    EXPECT_EQ(log, "");
}

TEST_F(VMErrors, FusedSequencesFallBackForOtherKinds)
{
    // The same sequences that run fused on reals must give the plain results
    // on strings and int64 values, and errors where the plain loop raises them.
    One(R"(
        push.s "a"
        conv.s.v
        pop.v.v local.$s$
        push.s "b"
        conv.s.v
        pop.v.v local.$t$
        push.l.v local.$s$
        push.l.v local.$t$
        add.v.v
        pop.v.v local.$s$
        push.l.v local.$s$
        push.l.v local.$t$
        set.v.v lt
        bt done
        push.i 0
        conv.i.v
        ret.v
    done:
        push.l.v local.$s$
        ret.v
    )");
    // The join makes s "ab", which sorts before "b", so the branch to done is taken and s is
    // returned. A wrong comparison would return the real 0.
    RValue r = Run("main");
    ASSERT_EQ(r.Kind(), VALUE_STRING);
    EXPECT_STREQ(r.pRefString->text, "ab");
    FreeValue(&r);
    One("push.s \"x\"\nconv.s.v\npop.v.v local.$s$\npush.l.v local.$s$\npush.i 1\nadd.i.v\npop.v.v local.$s$\n");
    EXPECT_EQ(RunError("main"), "DoAdd :: Execution Error");
    // Here s is a real but u was never assigned, so reading the second operand must raise the
    // unset-variable error.
    One("push.i 1\nconv.i.v\npop.v.v local.$s$\npush.l.v local.$s$\npush.l.v local.$u$\nadd.v.v\npop.v.v local.$s$\n");
    EXPECT_PRED2(Contains, RunError("main"), "not set before reading it.");
}

} // namespace
