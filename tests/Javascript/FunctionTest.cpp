// Function objects of scripts: @@script_ref@@, calls that fill missing
// arguments with undefined, a bound self, construction through the script.
#include <gtest/gtest.h>

#include "Code/Code_Conversion.h"
#include "JSVMFixture.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_Property.h"

using namespace jstest;

TEST_F(JSVMTest, ScriptFunctionFillsMissingArgumentsWithUndefined)
{
    toolkit::PackageBuilder b;
    Declare(b);
    // Returns typeof argument 2.
    b.AddCode("three", "push.v arg.$argument2$\ncall.i @@typeof@@ 1\nret.v\n", 0, 3);
    Load(b, {{"three", "three"}});
    RValue f = ScriptRef(0);
    ASSERT_EQ(f.Kind(), uint32_t(VALUE_OBJECT));
    PushGCRoot(f.pObj);
    EXPECT_EQ(MethodLength(f.pObj), 3);
    EXPECT_STREQ(JS_TypeOf(&f), "function");
    RValue one[1];
    SetReal(&one[0], 1.0);
    RValue r;
    SetUndefined(&r);
    EXPECT_EQ(CallScriptFunction(self, self, &r, f.pObj, 1, one), 0);
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_STRING));
    EXPECT_STREQ(r.pRefString->text, "undefined");
    FreeValue(&r);
    // No script of that id: the result stays as it was.
    RValue none = ScriptRef(55);
    EXPECT_EQ(none.Kind(), uint32_t(VALUE_UNDEFINED));
}

TEST_F(JSVMTest, BoundSelfReplacesTheCallersSelfAndConstructionRunsTheScript)
{
    toolkit::PackageBuilder b;
    Declare(b);
    // Stores 5 into self.v and returns another value, which new ignores.
    b.AddCode("ctor", "push.i.e 5\nconv.i.v\npop.v.v self.$v$\npush.s \"other\"\nconv.s.v\nret.v\n");
    Load(b, {{"ctor", "ctor"}});
    RValue f = ScriptRef(0);
    PushGCRoot(f.pObj);
    // new F(): the constructed plain object is the result, its prototype the function's prototype cell.
    RValue args[1] = {f};
    RValue made;
    SetUndefined(&made);
    F_JS_New(made, self, self, 1, args);
    ASSERT_EQ(made.Kind(), uint32_t(VALUE_OBJECT));
    PushGCRoot(made.pObj);
    EXPECT_STREQ(made.pObj->m_className, "Object");
    const RValue* protoCell = f.pObj->FindVar(kPrototypeCellId);
    ASSERT_NE(protoCell, nullptr);
    EXPECT_EQ(made.pObj->m_prototype, protoCell->pObj);
    RValue is[2] = {f, made};
    RValue yes;
    SetUndefined(&yes);
    F_JS_InstanceOf(yes, nullptr, nullptr, 2, is);
    EXPECT_EQ(yes.val, 1.0);
    // A bound self: the call writes into it, not into the caller's self.
    BRObjectBase* bound = valuetest::NewStruct();
    PushGCRoot(bound);
    auto* fn = static_cast<CScriptRef*>(f.pObj);
    fn->m_boundSelf = valuetest::Obj(bound);
    RValue r;
    SetUndefined(&r);
    CallScriptFunction(self, self, &r, f.pObj, 0, nullptr);
    FreeValue(&r);
    EXPECT_FALSE(self->m_vars && self->m_vars->count > 0);
    EXPECT_TRUE(bound->m_vars && bound->m_vars->count > 0);
    // A prototype cell holding a number constructs an object without prototype.
    fn->m_boundSelf = valuetest::Undef();
    SetReal(f.pObj->FindOrAllocVar(kPrototypeCellId), 3.0);
    F_JS_New(made, self, self, 1, args);
    EXPECT_EQ(made.pObj->m_prototype, nullptr);
}

TEST_F(JSVMTest, FunctionTextNamesTheScript)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("scr_walk", "exit.i\n");
    Load(b, {{"scr_walk", "scr_walk"}});
    RValue f = ScriptRef(0);
    PushGCRoot(f.pObj);
    RValue r;
    SetUndefined(&r);
    FunctionToString(r, f.pObj, nullptr, 0, nullptr);
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_STRING));
    EXPECT_STREQ(r.pRefString->text, "function scr_walk() {}");
    FreeValue(&r);
    // Not a function: the TypeError "NoMessage".
    BRObjectBase* plain = JS_NewPlainObject();
    PushGCRoot(plain);
    EXPECT_THROW(FunctionToString(r, plain, nullptr, 0, nullptr), BRQVLException);
}

TEST_F(JSVMTest, NativeCallsOfScriptFunctionsPadTheirArguments)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("three", "push.v arg.$argument2$\ncall.i @@typeof@@ 1\nret.v\n", 0, 3);
    Load(b, {{"three", "three"}});
    RValue f = ScriptRef(0);
    PushGCRoot(f.pObj);
    RValue one;
    SetReal(&one, 1.0);
    RValue* args[1] = {&one};
    RValue r;
    SetUndefined(&r);
    CallMethodValue(self, self, &r, 1, &f, args);
    ASSERT_EQ(r.Kind(), uint32_t(VALUE_STRING));
    EXPECT_STREQ(r.pRefString->text, "undefined");
    FreeValue(&r);
}

// A value that owns its pointee (an internal member of a String wrapper)
// passed to a native call: the call's copy releases what it took, never the
// caller's pointee.
TEST_F(JSVMTest, ANativeCallLeavesAnOwnedPointerArgumentToItsOwner)
{
    struct Counted : OwnedPointee {
        int* alive;
        explicit Counted(int* a) : alive(a) { ++*alive; }
        ~Counted() override { --*alive; }
    };
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("three", "push.v arg.$argument2$\ncall.i @@typeof@@ 1\nret.v\n", 0, 3);
    Load(b, {{"three", "three"}});
    RValue script = ScriptRef(0);
    PushGCRoot(script.pObj);
    int32_t typeOf = -1;
    ASSERT_TRUE(FindFunctionIndex("@@typeof@@", &typeOf));
    RValue builtin;
    SetReal(&builtin, double(typeOf));
    RValue index;
    SetReal(&index, double(kScriptFunctionBase));
    // A built-in takes a copied array; a script by index takes its arguments on its stack.
    for (RValue* callee : {&builtin, &script, &index}) {
        int alive = 0;
        RValue owned;
        owned.ptr = static_cast<OwnedPointee*>(new Counted(&alive));
        owned.flags = RVALUE_FLAG_OWNED;
        owned.kind = VALUE_PTR;
        RValue* args[1] = {&owned};
        RValue r;
        SetUndefined(&r);
        CallMethodValue(self, self, &r, 1, callee, args);
        FreeValue(&r);
        EXPECT_EQ(alive, 1) << (callee == &builtin ? "built-in" : callee == &script ? "script" : "index");
        FreeValue(&owned);
        EXPECT_EQ(alive, 0);
    }
}

// Bodies that read the arguments their built-in takes without testing the
// count: 100 * argc, plus 1 when the last one they take is undefined.
template <int Takes>
void ReadsWhatItTakes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 100.0 * argc + (args[Takes - 1].Kind() == VALUE_UNDEFINED ? 1 : 0));
}

TEST_F(JSVMTest, ABuiltInFunctionObjectReadsUndefinedPastTheArgumentsPassed)
{
    const struct {
        PropertyCallback body;
        int32_t takes;
    } cases[] = {{ReadsWhatItTakes<2>, 2}, {ReadsWhatItTakes<12>, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.takes);
        BRObjectBase* f = MakeBuiltinFunction(c.body, c.takes, false);
        GCHolderScope holder(f);
        // Reals past the ones passed: what the body would read without padding.
        RValue given[12];
        for (RValue& v : given) SetReal(&v, 7.0);
        RValue r;
        SetUndefined(&r);
        EXPECT_EQ(CallScriptFunction(self, self, &r, f, 1, given), 0);
        EXPECT_EQ(r.val, 101.0);
        EXPECT_EQ(given[0].val, 7.0);
        EXPECT_EQ(CallScriptFunction(self, self, &r, f, c.takes, given), 0);
        EXPECT_EQ(r.val, 100.0 * c.takes);
    }
}

TEST_F(JSVMTest, ANativeCallByIdOfABuiltinNotBuiltYetNamesIt)
{
    static const BuiltinBinding table[] = {{"fn_not_built_yet", nullptr, 0}};
    RegisterBuiltinTable(table);
    RValue callee;
    SetReal(&callee, double(g_BuiltinFunctionCount - 1));
    RValue r;
    SetUndefined(&r);
    try {
        CallMethodValue(self, self, &r, 0, &callee, nullptr);
        ADD_FAILURE() << "the stub returned";
    } catch (const BRQVLException& e) {
        EXPECT_NE(e.longMessage.find("fn_not_built_yet is not available in this runner yet"), std::string::npos)
            << e.longMessage;
    }
}
