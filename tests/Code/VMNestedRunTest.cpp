// Scripts run from native code while a script is running (a comparator, a
// callback): they go on below the calling built-in's arguments, nest, grow
// their stack without touching the caller's, release the argument values
// they were given however they end, and leave the caller's entries intact.
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/VM_EventRun.h"
#include "Code/VM_ScriptMethod.h"
#include "VMFixture.h"

extern bool g_VMDebuggerAttached;

using vmtest::kDown;
using vmtest::Num;
using vmtest::VMTest;

namespace {

// vm_nested_apply(callee, args...): the callee's result, called as native code calls
// a method value. The pool's used slots are noted at each call.
int32_t s_applyCalls = 0;
int32_t s_mostUsedSlots = 0;
void Apply(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    ++s_applyCalls;
    s_mostUsedSlots = std::max(s_mostUsedSlots, VMStackPool_Stats().usedSlots);
    std::vector<RValue*> rest;
    for (int32_t i = 1; i < argc; ++i) rest.push_back(&args[i]);
    CallMethodValue(self, other, &result, argc - 1, &args[0], rest.data());
}

void Fails(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { RaiseErrorText("fails here"); }

// vm_nested_apply_elsewhere(callee, fail): runs the callee for another self (the
// global object), noting the owner token around the run and, through
// vm_nested_token, inside it.
BRObjectBase* s_elsewhere = nullptr;
int64_t s_tokenBefore = 0, s_tokenInside = 0, s_tokenAfter = 0;
void ApplyElsewhere(RValue& result, BRObjectBase*, BRObjectBase* other, int32_t argc, RValue* args)
{
    s_tokenBefore = ArrayOwnerToken;
    RValue* rest[1] = {&args[1]};
    struct Note {
        ~Note() { s_tokenAfter = ArrayOwnerToken; }
    } note;
    CallMethodValue(s_elsewhere, other, &result, argc - 1, &args[0], rest);
}
void Token(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { s_tokenInside = ArrayOwnerToken; }

// vm_nested_text_apply(number, callee): reads the number as text (the scratch
// area holds it), runs the callee, and notes whether the text survived.
// vm_nested_texts(...) reads each of its number arguments as text.
std::string s_textBefore, s_textAfter;
void TextApply(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    s_textBefore = text;
    CallMethodValue(self, other, &result, 0, &args[1], nullptr);
    s_textAfter = text;
}
void Texts(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    for (int32_t i = 0; i < argc; ++i) BRGetString(args, argc, i);
}

// vm_nested_repeat(script, times, failAt): calls script(i, failAt, "ab") for
// i = 0 .. times - 1 through one repeated run and answers the sum of the
// results. It reads failAt as text first and notes, between the calls,
// whether that text, the current context and the array owner are its own
// again; the string argument's count is noted however the calls end.
struct RepeatNotes {
    int32_t calls = 0;
    bool ownStateBetweenCalls = true;
    std::string textAfter;
    int32_t stringCount = 0;
};
RepeatNotes s_repeat;
void Repeat(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t script = BRGetInt32(args, 0) - kScriptFunctionBase;
    const int32_t times = BRGetInt32(args, 1);
    RValue text;
    SetUndefined(&text);
    text.pRefString = RefString::Create("ab", 2);
    text.kind = VALUE_STRING;
    struct Note {
        RValue* text;
        ~Note()
        {
            s_repeat.stringCount = text->pRefString->refCount;
            FreeValue(text);
        }
    } note{&text};
    const char* number = BRGetString(args, argc, 2);
    const std::string numberText = number;
    const int64_t owner = ArrayOwnerToken;
    VMExecContext* const context = CurrentVMContext;
    VMRepeatedCall call(g_VMScriptHooks.code(g_VMScriptHooks.data(script)), self, other, 3);
    double sum = 0;
    for (int32_t i = 0; i < times; ++i) {
        RValue index;
        SetReal(&index, i);
        RValue* each[3] = {&index, &args[2], &text};
        RValue answer;
        SetUndefined(&answer);
        call.Call(&answer, each);
        ++s_repeat.calls;
        sum += answer.val;
        FreeValue(&answer);
        s_repeat.ownStateBetweenCalls &= ArrayOwnerToken == owner && CurrentVMContext == context && number == numberText;
    }
    s_repeat.textAfter = number;
    SetReal(&result, sum);
}

// vm_nested_held_text(): a new reference to the text a test holds.
RValue s_heldText;
void HeldText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { AssignValue(&result, &s_heldText); }
// vm_nested_held_array(): a new reference to the array a test holds.
RValue s_heldArray;
void HeldArray(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { AssignValue(&result, &s_heldArray); }

class VMNestedRun : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        pkgtest::InstallTestRegistry();
        pkgtest::RegisterTestBuiltins({{"vm_nested_apply", Apply, -1},
                                       {"vm_nested_fails", Fails, 0},
                                       {"vm_nested_apply_elsewhere", ApplyElsewhere, 2},
                                       {"vm_nested_token", Token, 0},
                                       {"vm_nested_text_apply", TextApply, 2},
                                       {"vm_nested_texts", Texts, -1},
                                       {"vm_nested_repeat", Repeat, 3},
                                       {"vm_nested_held_text", HeldText, 0},
                                       {"vm_nested_held_array", HeldArray, 0}});
        s_applyCalls = 0;
        s_mostUsedSlots = 0;
        s_elsewhere = global;
    }

    // The script index of script i as a value (what a method index names).
    static std::string ScriptValue(int32_t i) { return "push.i " + std::to_string(kScriptFunctionBase + i) + "\nconv.i.v\n"; }
};

TEST_F(VMNestedRun, NestedRunsKeepTheCallersEntriesAndGrowTheirOwnStack)
{
    // nest(n) = vm_nested_apply(nest, n - 1) + 1 down to nest(0) = down(400): four
    // runs from native code, the innermost deeper than the stack it was lent.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", kDown, 0, 1 | (4 << 13));
    b.AddCode("nest_body", R"(
        push.v arg.$argument0$
        push.i 0
        set.i.v eq
        bf deeper
        push.i 400
        conv.i.v
        call.i down 1
        ret.v
    deeper:
        push.v arg.$argument0$
        push.i 1
        sub.i.v
        push.i 100001
        conv.i.v
        call.i vm_nested_apply 2
        push.i 1
        add.i.v
        ret.v
    )", 0, 1);
    // 1000 and 20 wait below the call on main's stack.
    b.AddCode("main", "push.i 1000\nconv.i.v\npush.i 20\nconv.i.v\npush.i 4\nconv.i.v\n" + ScriptValue(1) +
                          "call.i vm_nested_apply 2\nadd.v.v\nadd.v.v\nret.v\n");
    Load(b, {{"down", "down_body"}, {"nest", "nest_body"}});
    const VMStackPoolStats before = VMStackPool_Stats();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RValue r = Run("main");
        EXPECT_EQ(Num(r), 1000.0 + 20.0 + 4.0 + 400.0);
        EXPECT_EQ(s_applyCalls, 5 * (round + 1));
    }
    // Main took the one slot; the nested runs took none, and all went back.
    EXPECT_EQ(s_mostUsedSlots, before.usedSlots + 1);
    EXPECT_EQ(VMStackPool_Stats().usedSlots, before.usedSlots);
    EXPECT_EQ(CurrentVMContext, nullptr);
}

TEST_F(VMNestedRun, ArgumentsAreReleasedHoweverTheRunEnds)
{
    // The callee replaces its first string argument with a new string and
    // keeps the same string as its third, then returns or raises an error;
    // either way the caller's string keeps its count.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("swap_body", R"(
        push.v arg.$argument0$
        push.s "!"
        conv.s.v
        add.v.v
        pop.v.v arg.$argument0$
        push.v arg.$argument1$
        push.i 0
        set.i.v eq
        bf fail
        push.v arg.$argument0$
        ret.v
    fail:
        call.i vm_nested_fails 0
        ret.v
    )", 0, 2);
    Load(b, {{"swap", "swap_body"}});
    struct Case {
        const char* what;
        double fail;
        const char* error;
    };
    const Case cases[] = {{"returns", 0, ""}, {"raises", 1, "fails here"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue text;
        SetUndefined(&text);
        text.pRefString = RefString::Create("ab", 2);
        text.kind = VALUE_STRING;
        RValue fail;
        SetReal(&fail, c.fail);
        RValue callee;
        SetReal(&callee, kScriptFunctionBase + 0);
        RValue* args[3] = {&text, &fail, &text};
        RValue result;
        SetUndefined(&result);
        std::string error;
        try {
            CallMethodValue(self, self, &result, 3, &callee, args);
        } catch (const BRQVLException& e) {
            error = e.message;
        }
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (!*c.error) {
            ASSERT_EQ(result.Kind(), VALUE_STRING);
            EXPECT_STREQ(result.pRefString->text, "ab!");
        }
        EXPECT_EQ(text.pRefString->refCount, 1);
        FreeValue(&result);
        FreeValue(&text);
    }
}

TEST_F(VMNestedRun, TheCallersArrayOwnerComesBackHoweverTheRunEnds)
{
    // Arrays written after the built-in returns must still count as the
    // caller's own, or a shared one would be copied instead of written.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("elsewhere_body", R"(
        call.i vm_nested_token 0
        popz.v
        push.v arg.$argument0$
        push.i 0
        set.i.v eq
        bf fail
        push.i 1
        conv.i.v
        ret.v
    fail:
        call.i vm_nested_fails 0
        ret.v
    )", 0, 1);
    for (const char* fail : {"0", "1"})
        b.AddCode(std::string("main") + fail, std::string("push.i ") + fail + "\nconv.i.v\n" + ScriptValue(0) +
                                                  "call.i vm_nested_apply_elsewhere 2\nret.v\n");
    Load(b, {{"elsewhere", "elsewhere_body"}});
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "raises" : "returns");
        s_tokenBefore = s_tokenInside = s_tokenAfter = 0;
        EXPECT_EQ(RunOutcome(fail ? "main1" : "main0"), fail ? "error fails here" : "real 1.000000");
        const int64_t mine = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));
        EXPECT_EQ(s_tokenBefore, mine);
        EXPECT_EQ(s_tokenInside, static_cast<int64_t>(reinterpret_cast<intptr_t>(global)));
        EXPECT_EQ(s_tokenAfter, mine);
    }
}

TEST_F(VMNestedRun, TextsTheCallingBuiltInReadStayReadable)
{
    // The callee's built-ins fill the scratch area well past one block, twice;
    // the number the outer built-in read as text must come through intact.
    toolkit::PackageBuilder b;
    Declare(b);
    std::string manyTexts;
    for (int i = 0; i < 40; ++i) manyTexts += "push.d 123456789.125\nconv.d.v\n";
    b.AddCode("texts_body", manyTexts + "call.i vm_nested_texts 40\npopz.v\n" + manyTexts +
                                "call.i vm_nested_texts 40\npopz.v\npush.i 0\nconv.i.v\nret.v\n", 0, 0);
    b.AddCode("main", ScriptValue(0) + "push.d 2.5\nconv.d.v\ncall.i vm_nested_text_apply 2\nret.v\n");
    Load(b, {{"texts", "texts_body"}});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(RunOutcome("main"), "real 0.000000");
        EXPECT_EQ(s_textBefore, "2.50");
        EXPECT_EQ(s_textAfter, s_textBefore);
    }
}

TEST_F(VMNestedRun, RepeatedCallsOfOneScriptRunAsSeparateRunsWould)
{
    // each(i, failAt, text): fills the scratch area and notes the owner, goes
    // 400 calls deep at i = 3 (past the stack it was lent), and raises an
    // error at i = failAt; otherwise it answers i.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", kDown, 0, 1 | (4 << 13));
    std::string manyTexts;
    for (int i = 0; i < 40; ++i) manyTexts += "push.d 123456789.125\nconv.d.v\n";
    b.AddCode("each_body", "call.i vm_nested_token 0\npopz.v\n" + manyTexts + "call.i vm_nested_texts 40\npopz.v\n" + R"(
        push.v arg.$argument0$
        push.v arg.$argument1$
        set.v.v eq
        bf go
        call.i vm_nested_fails 0
        popz.v
    go:
        push.v arg.$argument0$
        push.i 3
        set.i.v eq
        bf plain
        push.i 400
        conv.i.v
        call.i down 1
        ret.v
    plain:
        push.v arg.$argument0$
        ret.v
    )", 0, 3);
    for (const char* failAt : {"99", "5"})
        b.AddCode(std::string("main") + failAt, std::string("push.i ") + failAt +
                                                    "\nconv.i.v\npush.i 8\nconv.i.v\n" + ScriptValue(1) +
                                                    "call.i vm_nested_repeat 3\nret.v\n");
    Load(b, {{"down", "down_body"}, {"each", "each_body"}});
    struct Case {
        const char* main;
        const char* outcome;
        int32_t calls;
    };
    const Case cases[] = {
        {"main99", "real 425.000000", 8},  // 0 + 1 + 2 + 400 + 4 + 5 + 6 + 7
        {"main5", "error fails here", 5},
    };
    const VMStackPoolStats before = VMStackPool_Stats();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        s_repeat = RepeatNotes{};
        s_tokenInside = 0;
        const std::string outcome = RunOutcome(c.main);
        EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
        EXPECT_EQ(s_repeat.calls, c.calls);
        EXPECT_TRUE(s_repeat.ownStateBetweenCalls);
        EXPECT_EQ(s_tokenInside, static_cast<int64_t>(reinterpret_cast<intptr_t>(self)));
        if (c.calls == 8) {
            EXPECT_EQ(s_repeat.textAfter, "99");
        }
        EXPECT_EQ(s_repeat.stringCount, 1);
        EXPECT_EQ(VMStackPool_Stats().usedSlots, before.usedSlots);
        EXPECT_EQ(CurrentVMContext, nullptr);
    }
}

TEST_F(VMNestedRun, ARepeatedCallOfTwoNumbersReleasesWhatTheRunLeftInItsEntries)
{
    // pair(a, b): at a = 1 it stores a new reference to the held text in its
    // second entry (and at a = 2 in its first), then answers a + b.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("pair_body", R"(
        push.v arg.$argument0$
        push.i 1
        set.i.v eq
        bf second
        call.i vm_nested_held_text 0
        pop.v.v arg.$argument1$
        push.v arg.$argument0$
        ret.v
    second:
        push.v arg.$argument0$
        push.i 2
        set.i.v eq
        bf plain
        call.i vm_nested_held_text 0
        pop.v.v arg.$argument0$
        push.i 2
        conv.i.v
        ret.v
    plain:
        push.v arg.$argument0$
        push.v arg.$argument1$
        add.v.v
        ret.v
    )", 0, 2);
    Load(b, {{"pair", "pair_body"}});
    SetUndefined(&s_heldText);
    s_heldText.pRefString = RefString::Create("ab", 2);
    s_heldText.kind = VALUE_STRING;
    const VMStackPoolStats before = VMStackPool_Stats();
    {
        VMRepeatedCall call(g_VMScriptHooks.code(g_VMScriptHooks.data(0)), self, self, 2);
        for (int32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            RValue x, y;
            SetReal(&x, i);
            SetReal(&y, 10);
            RValue* pair[2] = {&x, &y};
            RValue answer;
            SetUndefined(&answer);
            call.Call(&answer, pair);
            ASSERT_EQ(answer.Kind(), VALUE_REAL);
            EXPECT_EQ(answer.val, i == 1 || i == 2 ? i : i + 10);
            EXPECT_EQ(s_heldText.pRefString->refCount, 1);
        }
    }
    EXPECT_EQ(VMStackPool_Stats().usedSlots, before.usedSlots);
    EXPECT_EQ(CurrentVMContext, nullptr);
    FreeValue(&s_heldText);
}

// An error no script catches ends every run it passes through; the native
// code that catches it may go on (a debugger's watch, a host that keeps
// running), so each run releases what its frames held: entries, arguments
// and locals. What the code handed on before the error (a text stored in a
// global) stays, and the error's message arrives. Runs of their own in both
// loops, and event runs.
TEST_F(VMNestedRun, AnErrorReleasesWhatEachRunItLeavesHeld)
{
    const std::string text = "call.i vm_nested_held_text 0\n";
    const std::string array = "call.i vm_nested_held_array 0\n";
    const std::string fail = "call.i vm_nested_fails 0\n";
    // thrower(x): its own copies beneath the failing call, one of them stored first.
    const std::string thrower = text + "pop.v.v global.$kept$\npush.s \"t\"\n" + text + array +
                                "push.v arg.$argument0$\n" + fail + "popz.v\npopz.v\npopz.v\npopz.v\npopz.s\nexit.i\n";
    // Copies the caller holds below the call, the argument a copy too.
    const std::string below = text + "pop.v.v global.$kept$\n" + text + array + "push.i 7\nconv.i.v\n" + text;
    const std::string byValue = "push.i.e -1\nconv.i.v\n" + ScriptValue(0) + "call.v 1\n";
    const std::string applied = ScriptValue(0) + "call.i vm_nested_apply 2\n";
    // vm_nested_repeat(thrower, 1 time, failing at 0)
    const std::string repeated = "push.i 0\nconv.i.v\npush.i 1\nconv.i.v\n" + ScriptValue(0) + "call.i vm_nested_repeat 3\n";
    const std::string after = "popz.v\npopz.v\npopz.v\npopz.v\nexit.i\n";
    const char* const failed = "fails here";
    const struct {
        const char* name;
        std::string main;
        const char* error;
    } cases[] = {
        {"in the run itself", below + fail + "popz.v\n" + after, failed},
        {"in a script it calls", below + "call.i thrower 1\n" + after, failed},
        {"in a with block of a script it calls", below + "call.i with_thrower 1\n" + after, failed},
        {"in a script value it calls", below + byValue + after, failed},
        {"in a run of a built-in it calls", below + applied + after, failed},
        {"in a built-in's repeated call", below + repeated + "popz.v\n" + after, failed},
        {"two runs deep, past a script between", below + "call.i middle 1\n" + after, failed},
        {"where the stack limit stops a recursion", below + "call.i recurse 1\n" + after, "Stack overflow"},
    };
    // A limit of 1 MB: thousands of frames, each holding a copy and its argument.
    struct Limit {
        Limit() { g_VMStackLimit = 1 << 20; }
        ~Limit() { g_VMStackLimit = kVMStackLimit; }
    } limit;
    enum How { Own, OwnDebugLoop, Event };
    for (const auto& c : cases) {
        for (const How how : {Own, OwnDebugLoop, Event}) {
            SCOPED_TRACE(std::string(c.name) + (how == OwnDebugLoop ? ", debug loop" : how == Event ? ", event run" : ""));
            toolkit::PackageBuilder b;
            Declare(b);
            b.AddCode("thrower_body", thrower, 4, 1);
            b.AddCode("middle_body", below + applied + after, 4, 1);
            b.AddCode("with_thrower_body",
                      text + "push.i.e -1\npushenv L1\nL0:\n" + text + fail + "popz.v\npopz.v\nL1:\npopenv L0\npopz.v\nexit.i\n",
                      4, 1);
            b.AddCode("recurse_body", text + "push.v arg.$argument0$\ncall.i recurse 1\npopz.v\npopz.v\nexit.i\n", 4, 1);
            b.AddCode("main", c.main, 4, 0);
            b.AddCode("kept", "push.v global.$kept$\nret.v\n");
            Load(b, {{"thrower", "thrower_body"}, {"middle", "middle_body"}, {"recurse", "recurse_body"}, {"with_thrower", "with_thrower_body"}});
            SetUndefined(&s_heldText);
            s_heldText.pRefString = RefString::Create("ab", 2);
            s_heldText.kind = VALUE_STRING;
            RefDynamicArrayOfRValue* const a = NewArray();
            s_heldArray = valuetest::Arr(a);
            PushGCRoot(a);
            std::string error;
            if (how == Event) {
                VMEventRun run;
                RValue r;
                SetUndefined(&r);
                try {
                    run.Run(Unit("main"), self, self, &r, nullptr);
                } catch (const BRQVLException& e) {
                    error = e.message;
                }
                FreeValue(&r);
            } else {
                g_VMDebuggerAttached = how == OwnDebugLoop;
                error = RunError("main");
                g_VMDebuggerAttached = false;
            }
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // The test's own and the global's.
            EXPECT_EQ(s_heldText.pRefString->refCount, 2);
            EXPECT_EQ(a->m_refCount, 1);
            EXPECT_EQ(RunOutcome("kept"), "string ab refs 3");
            EXPECT_EQ(CurrentVMContext, nullptr);
            FreeValue(&s_heldArray);
            PopGCRoots(1);
            FreeValue(&s_heldText);
        }
    }
}

} // namespace

// An event pass runs one unit on self after self through one VMEventRun: each
// run gives what VMExec gives, the stack a deep run grew serves the runs after
// it, a run that throws leaves the later ones to VMExec, and between runs and
// after the pass the caller's state is its own again.
TEST_F(VMNestedRun, AnEventRunGivesEachSelfWhatARunOfItsOwnGives)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("down_body", kDown, 0, 1 | (4 << 13));
    // self.k += 1; down(400) + self.k: 400 nested frames outgrow the first stack.
    b.AddCode("bump", "push.v self.$k$\npush.i 1\nadd.i.v\npop.v.v self.$k$\npush.i 400\nconv.i.v\ncall.i down 1\n"
                      "push.v self.$k$\nadd.v.v\nret.v\n", 0);
    b.AddCode("fail", "call.i vm_nested_fails 0\nret.v\n", 0);
    Load(b, {{"down", "down_body"}});
    std::vector<BRObjectBase*> selves;
    for (int i = 0; i < 3; ++i) {
        selves.push_back(valuetest::NewStruct());
        selves.back()->AddReal("k", 10 * i, 0);
    }
    const VMStackPoolStats before = VMStackPool_Stats();
    const ScratchMark floor = g_ScratchFloor;
    const int32_t argumentCount = VMArgumentCount;
    const struct Step {
        const char* unit;
        int self;
        std::string outcome;
    } steps[] = {
        {"bump", 0, "401"}, {"bump", 1, "411"}, {"bump", 0, "402"},
        {"fail", 2, "fails here"},
        {"bump", 2, "421"}, {"bump", 1, "412"},
    };
    {
        VMEventRun run;
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(s.unit) + " on " + std::to_string(s.self));
            RValue r;
            SetUndefined(&r);
            std::string outcome;
            try {
                run.Run(Unit(s.unit), selves[s.self], selves[s.self], &r, nullptr);
                outcome = std::to_string(int(Num(r)));
            } catch (const BRQVLException& e) {
                outcome = e.message;
            }
            FreeValue(&r);
            EXPECT_NE(outcome.find(s.outcome), std::string::npos) << outcome;
            EXPECT_EQ(CurrentVMContext, nullptr);
            EXPECT_EQ(VMArgumentCount, argumentCount);
        }
    }
    EXPECT_EQ(VMStackPool_Stats().usedSlots, before.usedSlots);
    EXPECT_EQ(g_ScratchFloor.block, floor.block);
    EXPECT_EQ(g_ScratchFloor.used, floor.used);
    for (BRObjectBase* s : selves) FreeObject(s, false);
}
