// Variable scopes and method calls of script-object mode in the interpreter:
// closures reading and writing enclosing locals and arguments, the global
// scope chain, the typed errors of the instance and member scopes, bound self
// and bound arguments in callv, and statics copied into a prototype.
#include <gtest/gtest.h>

#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Verify.h"
#include "JSVMFixture.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Property.h"

using namespace jstest;
using vmtest::Contains;

namespace {

// Code flags carried in the argument word: an arguments object is made, the
// locals are kept after the return because a closure may hold them.
constexpr int kMakesArguments = 1 << 13;
constexpr int kKeepsLocals = 2 << 13;

// Slot 0 of every locals object holds the arguments object; the first local
// name of the package takes it.
constexpr const char* kReserveSlot0 = "push.i.e 0\nconv.i.v\npop.v.v local.$arguments$\nexit.i\n";

// A closure of the script of that index made where the code runs.
std::string MakeClosure(int index)
{
    return "push.i " + std::to_string(kScriptFunctionBase + index) + "\nconv.i.v\ncall.i @@script_ref@@ 1\n";
}

double Number(const RValue& v)
{
    RValue copy = v;
    return ValueToReal(&copy);
}

RValue CallFunction(BRObjectBase* self, const RValue& f, std::vector<double> args)
{
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) SetReal(&values[i], args[i]);
    RValue r;
    SetUndefined(&r);
    CallScriptFunction(self, self, &r, f.pObj, int32_t(values.size()), values.data());
    return r;
}

void SetMember(BRObjectBase* o, const char* name, const RValue& v)
{
    RValue* cell = o->FindOrAllocVarById(FindOrAddVariableSlot(name));
    FreeValue(cell);
    *cell = v;
}

RValue NumberArray(std::vector<double> values)
{
    RefDynamicArrayOfRValue* a = NewArray();
    a->m_refCount = 1;
    a->Resize(int32_t(values.size()));
    for (size_t i = 0; i < values.size(); ++i) SetReal(&a->m_elements[i], values[i]);
    return valuetest::Arr(a);
}

// What the native method saw of its last call.
struct NativeCall {
    BRObjectBase* self = nullptr;
    std::vector<double> args;
} s_native;

void RecordCall(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    s_native.self = self;
    s_native.args.clear();
    for (int32_t i = 0; i < argc; ++i) s_native.args.push_back(ValueToReal(&args[i]));
    SetReal(&result, 99.0);
}

void FortyTwo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, 42.0); }

double s_setterValue = 0.0;
void RecordSet(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    s_setterValue = argc > 0 ? ValueToReal(&args[0]) : -1.0;
}

// Runs code inside a try block: the class name of what it throws, or the
// text "none".
std::string Caught(const std::string& code)
{
    return Try("catch") + code + kUnhook + "push.s \"none\"\nconv.s.v\nret.v\ncatch:\n" + kUnhook + kFinishCatch +
           "ret.v\n";
}

} // namespace

TEST_F(JSVMTest, ClosuresReadAndWriteEnclosingLocalsAndArguments)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("decl", kReserveSlot0, 4);
    // outer(x): a = 5; r = inner-closure(10); return a * 1000 + r
    b.AddCode("outer",
              "push.i.e 5\nconv.i.v\npop.v.v local.$a$\n"
              "push.i.e 10\nconv.i.v\npush.i.e -1\nconv.i.v\n" +
                  MakeClosure(1) +
                  "call.v 1\npop.v.v local.$r$\n"
                  "push.v local.$a$\npush.i 1000\nconv.i.v\nmul.v.v\npush.v local.$r$\nadd.v.v\nret.v\n",
              4, 1 | kMakesArguments | kKeepsLocals);
    // inner(y): a = a + y + x (x read through outer's arguments); x = 7; return x
    b.AddCode("inner",
              "push.v outer.$a$\npush.v argn.#0\nadd.v.v\npush.v argn.#256\nadd.v.v\npop.v.v outer.$a$\n"
              "push.i.e 7\nconv.i.v\npop.v.v argn.#256\npush.v argn.#256\nret.v\n",
              4, 1 | kMakesArguments);
    Load(b, {{"outer", "outer"}, {"inner", "inner"}});
    RValue f = ScriptRef(0);
    PushGCRoot(f.pObj);
    RValue r = CallFunction(self, f, {100.0});
    EXPECT_EQ(Number(r), 115007.0);
    FreeValue(&r);
}

TEST_F(JSVMTest, ClosureLocalsOutliveTheCallThatMadeThem)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("decl", kReserveSlot0, 4);
    // maker() runs as a plain script call and returns a closure over its a.
    b.AddCode("maker", "push.i.e 5\nconv.i.v\npop.v.v local.$a$\n" + MakeClosure(1) + "ret.v\n", 4, kKeepsLocals);
    b.AddCode("reader", "push.v outer.$a$\nret.v\n", 4);
    b.AddCode("main",
              "call.i maker 0\npop.v.v local.$f$\n"
              // Another call reuses what a freed locals object would have left behind.
              "push.i.e 1\nconv.i.v\ncall.i other 1\npopz.v\n"
              "push.i.e -1\nconv.i.v\npush.v local.$f$\ncall.v 0\nret.v\n",
              4);
    b.AddCode("other", "push.i.e 8\nconv.i.v\npop.v.v local.$a$\nexit.i\n", 4, 1);
    Load(b, {{"maker", "maker"}, {"reader", "reader"}, {"other", "other"}});
    RValue r = Run("main");
    EXPECT_EQ(Number(r), 5.0);
    FreeValue(&r);
}

TEST_F(JSVMTest, EnclosingLocalsDeclarationsDeletesAndMissingNames)
{
    const struct {
        const char* code;
        const char* result;  // typeof the result, or the error text
    } cases[] = {
        // The declaration form makes the function's own cell undefined.
        {"pop.v.u outer.$b$\npush.v outer.$b$\ncall.i @@typeof@@ 1\nret.v\n", "undefined"},
        // A name no enclosing function holds cannot be stored.
        {"push.i.e 1\nconv.i.v\npop.v.v outer.$nowhere$\nexit.i\n", "Variable set failed"},
        // Reading it leaves the unset value.
        {"push.v outer.$nowhere$\ncall.i @@typeof@@ 1\nret.v\n", "undefined"},
    };
    for (const auto& c : cases) {
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("decl", kReserveSlot0, 4);
        b.AddCode("main", c.code, 4);
        Load(b);
        if (Contains(c.result, " ")) {
            const std::string message = RunError("main");
            EXPECT_TRUE(Contains(message, c.result)) << c.code << message;
            continue;
        }
        RValue r = Run("main");
        EXPECT_EQ(Text(r), c.result) << c.code;
        FreeValue(&r);
    }
    // Locals are not configurable: delete answers false and keeps them; a
    // name nothing holds deletes as true.
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("decl", kReserveSlot0, 4);
    b.AddCode("held", "push.i.e 1\nconv.i.v\npop.v.v local.$b$\npop.v.~ outer.$b$\npop.v.v self.$answer$\n"
                      "push.v local.$b$\nret.v\n", 4);
    b.AddCode("free", "pop.v.~ outer.$nowhere$\nret.v\n", 4);
    Load(b);
    RValue r = Run("held");
    EXPECT_EQ(Number(r), 1.0);
    const RValue* answer = self->FindVarById(LookupVariableSlot("answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(answer->val, 0.0);
    r = Run("free");
    EXPECT_EQ(r.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.val, 1.0);
}

TEST_F(JSVMTest, BoundSelfAndBoundArgumentsComeFirstInCallv)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("decl", kReserveSlot0, 4);
    // sum3(p, q, r) = 100p + 10q + r, and marks self.
    b.AddCode("sum3",
              "push.v arg.$argument0$\npush.i 100\nconv.i.v\nmul.v.v\npush.v arg.$argument1$\npush.i.e 10\nconv.i.v\n"
              "mul.v.v\nadd.v.v\npush.v arg.$argument2$\nadd.v.v\npush.i.e 1\nconv.i.v\npop.v.v self.$hit$\nret.v\n",
              4, 3);
    // count() = arguments.length
    b.AddCode("count", "push.s \"length\"\nconv.s.v\npush.v local.$arguments$\npush.v member.$x$\nret.v\n", 4,
              kMakesArguments);
    // fourth() = typeof argument 3
    b.AddCode("fourth", "push.v arg.$argument3$\ncall.i @@typeof@@ 1\nret.v\n", 4);
    // main(f) = f(3) with self -1
    b.AddCode("main", "push.i.e 3\nconv.i.v\npush.i.e -1\nconv.i.v\npush.v arg.$argument0$\ncall.v 1\nret.v\n", 4, 1);
    Load(b, {{"sum3", "sum3"}, {"count", "count"}, {"fourth", "fourth"}});
    BRObjectBase* bound = valuetest::NewStruct();
    PushGCRoot(bound);
    const int32_t hit = FindOrAddVariableSlot("hit");

    RValue sum = ScriptRef(0);
    PushGCRoot(sum.pObj);
    static_cast<CScriptRef*>(sum.pObj)->m_boundSelf = valuetest::Obj(bound);
    SetMember(sum.pObj, "[[BoundArgs]]", NumberArray({1, 2}));
    RValue r = Run("main", {sum});
    EXPECT_EQ(Number(r), 123.0);
    FreeValue(&r);
    EXPECT_NE(bound->FindVarById(hit), nullptr);
    EXPECT_EQ(self->FindVarById(hit), nullptr);

    // The arguments object counts the bound arguments too.
    RValue count = ScriptRef(1);
    PushGCRoot(count.pObj);
    static_cast<CScriptRef*>(count.pObj)->m_boundSelf = valuetest::Obj(bound);
    SetMember(count.pObj, "[[BoundArgs]]", NumberArray({1, 2}));
    r = Run("main", {count});
    EXPECT_EQ(Number(r), 3.0);
    FreeValue(&r);

    // A native method gets the bound self and the bound arguments first.
    BRObjectBase* native = MakeBuiltinFunction(RecordCall, 0, false);
    PushGCRoot(native);
    static_cast<CScriptRef*>(native)->m_boundSelf = valuetest::Obj(bound);
    SetMember(native, "[[BoundArgs]]", NumberArray({1, 2}));
    r = Run("main", {valuetest::Obj(native)});
    EXPECT_EQ(Number(r), 99.0);
    EXPECT_EQ(s_native.self, bound);
    EXPECT_EQ(s_native.args, (std::vector<double>{1, 2, 3}));
    // More bound arguments than the first stack block holds: the stack grows.
    SetMember(native, "[[BoundArgs]]", NumberArray(std::vector<double>(2000, 7.0)));
    r = Run("main", {valuetest::Obj(native)});
    EXPECT_EQ(Number(r), 99.0);
    ASSERT_EQ(s_native.args.size(), 2001u);
    EXPECT_EQ(s_native.args.front(), 7.0);
    EXPECT_EQ(s_native.args.back(), 3.0);

    // Missing arguments up to the method's length read as undefined, not as errors.
    RValue fourth = ScriptRef(2);
    PushGCRoot(fourth.pObj);
    RValue four;
    SetReal(&four, 4.0);
    SetMember(fourth.pObj, "length", four);
    r = Run("main", {fourth});
    EXPECT_EQ(Text(r), "undefined");
    FreeValue(&r);
}

TEST_F(JSVMTest, ScopeChainReadsWritesAndDeletesAlongTheGlobalChain)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("copy", "push.v chain.$late$\npop.v.v chain.$fresh$\nexit.i\n");
    b.AddCode("del_fresh", "pop.v.~ chain.$fresh$\nret.v\n");
    b.AddCode("del_late", "pop.v.~ chain.$late$\nret.v\n");
    b.AddCode("del_none", "pop.v.~ chain.$absent$\nret.v\n");
    b.AddCode("get_acc", "push.v chain.$acc$\nret.v\n");
    b.AddCode("set_acc", "push.i.e 5\nconv.i.v\npop.v.v chain.$acc$\nexit.i\n");
    b.AddCode("read_absent", "push.v chain.$absent$\ncall.i @@typeof@@ 1\nret.v\n");
    Load(b);
    // A global object with slots and an object linked behind it.
    GCSetLoading(true);
    BRObjectBase* global = AllocObject(4, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    BRObjectBase* behind = AllocObject(2, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    GCSetLoading(false);
    AddToRememberedSet(&g_GCGenerations[4], global);
    AddToRememberedSet(&g_GCGenerations[4], behind);
    g_GlobalObject = global;
    global->m_next = behind;
    const int32_t late = LookupVariableSlot("late");
    const int32_t fresh = LookupVariableSlot("fresh");
    SetReal(behind->FindOrAllocVarById(late), 9.0);

    RValue r = Run("copy");
    FreeValue(&r);
    RValue* cell = global->FindVarById(fresh);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(Number(*cell), 9.0);
    EXPECT_EQ(cell->flags & 7u, 7u);  // a new variable is enumerable, configurable and writable
    EXPECT_TRUE(!global->FindVarById(late) || global->FindVarById(late)->Kind() == VALUE_UNSET);

    const struct {
        const char* unit;
        bool expected;
    } deletes[] = {{"del_fresh", true}, {"del_late", false}, {"del_none", true}};
    for (const auto& d : deletes) {
        r = Run(d.unit);
        EXPECT_EQ(r.Kind(), uint32_t(VALUE_BOOL)) << d.unit;
        EXPECT_EQ(r.val != 0.0, d.expected) << d.unit;
    }
    EXPECT_EQ(global->FindVarById(fresh)->Kind(), uint32_t(VALUE_UNSET));
    EXPECT_EQ(Number(*behind->FindVarById(late)), 9.0);

    // An accessor pair on the chain runs its getter and setter.
    BRObjectBase* pair = NewAccessorPair(MakeBuiltinFunction(FortyTwo, 0, false), MakeBuiltinFunction(RecordSet, 1, false));
    RValue* acc = global->FindOrAllocVarById(LookupVariableSlot("acc"));
    *acc = valuetest::Obj(pair);
    GCWriteBarrier(global, pair);
    r = Run("get_acc");
    EXPECT_EQ(Number(r), 42.0);
    r = Run("set_acc");
    EXPECT_EQ(s_setterValue, 5.0);
    EXPECT_EQ(global->FindVarById(LookupVariableSlot("acc"))->pObj, pair);

    // A name nothing holds reads as unset (typeof "undefined") in this mode.
    r = Run("read_absent");
    EXPECT_EQ(Text(r), "undefined");
    FreeValue(&r);
}

TEST_F(JSVMTest, InstanceAndMemberScopesThrowTypedErrors)
{
    constexpr const char* kUndefined = "push.i.e 0\nconv.i.v\ncall.i @@delete@@ 1\n";
    constexpr const char* kUnset = "push.v self.$never_set$\n";
    const std::string key = "push.s \"k\"\nconv.s.v\n";
    const struct {
        std::string code;
        const char* thrown;
    } cases[] = {
        {std::string(kUndefined) + "push.v stacktop.$x$\npopz.v\n", "TypeError"},
        {std::string(kUnset) + "push.v stacktop.$x$\npopz.v\n", "ReferenceError"},
        {"push.i.e 1\nconv.i.v\npush.s \"text\"\nconv.s.v\npop.v.v stacktop.$x$\n", "TypeError"},
        {key + kUndefined + "push.v member.$x$\npopz.v\n", "TypeError"},
        {"push.i.e 1\nconv.i.v\n" + key + kUnset + "pop.v.v member.$x$\n", "ReferenceError"},
        {key + kUnset + "pop.v.~ member.$x$\npopz.v\n", "ReferenceError"},
        {std::string(kUnset) + "pop.v.~ stacktop.$x$\n", "ReferenceError"},
        {"push.i.e -1\nconv.i.v\n" + std::string(kUnset) + "call.v 0\npopz.v\n", "ReferenceError"},
        {"push.i.e -1\nconv.i.v\npush.s \"f\"\nconv.s.v\ncall.v 0\npopz.v\n", "TypeError"},
    };
    for (const auto& c : cases) {
        One(Caught(c.code));
        RValue r = Run("main");
        ASSERT_EQ(r.Kind(), uint32_t(VALUE_OBJECT)) << c.code;
        EXPECT_STREQ(r.pObj->m_className, c.thrown) << c.code;
        FreeValue(&r);
    }
    // Outside the mode the same failures are run-time errors.
    JS_UninstallScriptObjectMode();
    One(std::string(kUndefined) + "push.v stacktop.$x$\npopz.v\nexit.i\n");
    const std::string message = RunError("main");
    EXPECT_TRUE(Contains(message, "Variable instance.x")) << message;
}

TEST_F(JSVMTest, MemberDeleteGoesThroughTheObjectsDeleteHook)
{
    const std::string key = "push.s \"k\"\nconv.s.v\n";
    One("call.i @@NewObject@@ 0\npop.v.v local.$o$\n"
        "push.i.e 1\nconv.i.v\n" + key + "push.v local.$o$\npop.v.v member.$x$\n" +
        key + "push.v local.$o$\npop.v.~ member.$x$\npop.v.v local.$deleted$\n" +
        key + "push.v local.$o$\npush.v member.$x$\ncall.i @@typeof@@ 1\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(Text(r), "undefined");
    FreeValue(&r);
}

TEST_F(JSVMTest, CopyStaticFillsAPrototypeOnce)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("ctor", "exit.i\n");
    Load(b, {{"ctor", "ctor"}});
    BRObjectBase* statics = Unit("ctor")->GetMethodPrototype();
    const int32_t count = FindOrAddVariableSlot("count");
    SetReal(statics->FindOrAllocVarById(count), 3.0);
    statics->FindOrAllocVarById(count)->flags = RVALUE_FLAG_WRITABLE;
    SetReal(statics->FindOrAllocVar(99999), 1.0);  // the statics-initialised marker stays behind
    BRObjectBase* proto = valuetest::NewStruct();
    PushGCRoot(proto);
    self->m_prototype = proto;
    RValue index;
    SetReal(&index, kScriptFunctionBase);
    RValue unused;
    SetUndefined(&unused);
    F_JS_CopyStatic(unused, self, self, 1, &index);
    const RValue* copied = proto->FindVarById(count);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(Number(*copied), 3.0);
    EXPECT_EQ(copied->flags, RVALUE_FLAG_WRITABLE);
    EXPECT_EQ(proto->FindVar(99999), nullptr);
    // A prototype marked as initialised is left alone.
    SetReal(statics->FindOrAllocVarById(count), 4.0);
    SetReal(proto->FindOrAllocVar(99999), 1.0);
    F_JS_CopyStatic(unused, self, self, 1, &index);
    EXPECT_EQ(Number(*proto->FindVarById(count)), 3.0);
    self->m_prototype = nullptr;
}

// A unit runs without a locals object only when nothing it can do reaches one:
// decided from its code when it is first checked, whatever the package marks.
TEST_F(JSVMTest, CodeRunsWithoutLocalsOnlyWhenNothingCanReachThem)
{
    struct Case {
        const char* what;
        std::string text;
        int flags;
        bool needsLocals;
    };
    const std::string set = "push.i.e 1\nconv.i.v\n";
    const Case cases[] = {
        {"arguments, self and globals", "push.v builtin.$argument0$\npush.v arg.$argument1$\nadd.v.v\n" + set +
             "pop.v.v self.$a$\n" + set + "pop.v.v global.$g$\npush.v self.$a$\nret.v\n", 0, false},
        {"a script call", set + "call.i callee 1\nret.v\n", 0, false},
        {"a local", set + "pop.v.v local.$x$\npush.v local.$x$\nret.v\n", 0, true},
        {"a local read by push.l", "push.l.v local.$x$\nret.v\n", 0, true},
        {"a local past the unit's end", "exit.i\n" + set + "pop.v.v local.$x$\nexit.i\n", 0, true},
        {"an enclosing local", "push.v outer.$a$\nret.v\n", 0, true},
        {"an argument of an enclosing function", "push.v argn.#256\nret.v\n", 0, true},
        {"a local or self", "push.v -8.$a$\nret.v\n", 0, true},
        {"a closure made here", MakeClosure(0) + "ret.v\n", 0, true},
        {"a call of a value", set + "push.i.e -1\nconv.i.v\npush.v self.$f$\ncall.v 1\nret.v\n", 0, true},
        {"an arguments object asked for", "exit.i\n", kMakesArguments, true},
        {"locals kept for closures", "exit.i\n", kKeepsLocals, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("callee", "exit.i\n", 0, 1);
        b.AddCode("main", c.text, 4, 2 | c.flags);
        Load(b, {{"callee", "callee"}});
        CCode* main = Unit("main");
        ASSERT_TRUE(VM_CheckUnit(main));
        EXPECT_EQ((main->flags & vmexec::kCodeNoLocals) == 0, c.needsLocals);
    }
}

TEST_F(JSVMTest, FunctionsWithoutLocalsCalledAsValuesLeaveTheCallersLocalsInPlace)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("decl", kReserveSlot0, 4);
    b.AddCode("add1", "push.v arg.$argument0$\npush.i 1\nadd.i.v\nret.v\n", 0, 1);
    // a = 5; f = add1; twice (the first call is the one that checks add1): a = a + f(a)
    std::string twice;
    for (int i = 0; i < 2; ++i)
        twice += "push.v local.$a$\npush.v local.$a$\npush.i.e -1\nconv.i.v\npush.v local.$f$\ncall.v 1\n"
                 "add.v.v\npop.v.v local.$a$\n";
    b.AddCode("main", "push.i.e 5\nconv.i.v\npop.v.v local.$a$\n" + MakeClosure(0) + "pop.v.v local.$f$\n" + twice +
                          "push.v local.$a$\nret.v\n", 4);
    Load(b, {{"add1", "add1"}});
    RValue r = Run("main");
    // 5 + 6 = 11, then 11 + 12 = 23.
    EXPECT_EQ(Number(r), 23.0);
    EXPECT_NE(Unit("add1")->flags & vmexec::kCodeNoLocals, 0u);
    FreeValue(&r);
}
