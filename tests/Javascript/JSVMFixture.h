// Fixture of the script-object-mode interpreter tests: the interpreter
// fixture with the support built-ins registered and the mode installed.
#pragma once
#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VMFixture.h"
#include "Code/VM_Stack.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Support.h"
#include "Javascript/VMHelper_Builtins.h"

namespace jstest {

class JSVMTest : public vmtest::VMTest {
protected:
    void SetUp() override
    {
        pkgtest::InstallTestRegistry();
        if (FindBuiltinIndex("$FAIL") < 0) RegisterVMHelperFunctions();
        RegisterExtraBuiltins();
        VMTest::SetUp();
        JS_InstallScriptObjectMode();
    }

    void TearDown() override
    {
        JS_ClearPendingException();
        JS_UninstallScriptObjectMode();
        FreeValue(&g_UnhandledExceptionHandler);
        SetUndefined(&g_UnhandledExceptionHandler);
        VMTest::TearDown();
    }

    // Test built-ins every program may name (through pkgtest::RegisterTestBuiltins).
    static void RegisterExtraBuiltins();
};

// A function object of the script with index scriptIndex (undefined when none).
inline RValue ScriptRef(int32_t scriptIndex)
{
    RValue id;
    SetReal(&id, kScriptFunctionBase + scriptIndex);
    RValue f;
    SetUndefined(&f);
    F_JS_ScriptRef(f, nullptr, nullptr, 1, &id);
    return f;
}

// A try block: hooks a catch (and optional finally) label.
inline std::string Try(const char* catchLabel, const char* finallyLabel = nullptr)
{
    std::string s;
    s += finallyLabel ? std::string("push.i.e ") + finallyLabel + "\n" : "push.i.e -1\n";
    s += "conv.i.v\n";
    s += catchLabel ? std::string("push.i.e ") + catchLabel + "\n" : "push.i.e -1\n";
    s += "conv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n";
    return s;
}
inline constexpr const char* kThrowBoom = "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n";
inline constexpr const char* kUnhook = "call.i @@try_unhook@@ 0\npopz.v\n";
inline constexpr const char* kFinishCatch = "call.i @@finish_catch@@ 0\npopz.v\n";

inline std::string Text(const RValue& v) { return v.Kind() == VALUE_STRING && v.pRefString ? v.pRefString->text : "<not a string>"; }

} // namespace jstest
