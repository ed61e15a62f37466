// Fixture of the script-object-mode interpreter tests: the interpreter
// fixture with the support built-ins registered and the mode installed.
#pragma once
#include "Code/Code_ScriptRef.h"
#include "Code/VMFixture.h"
#include "Code/VM_Stack.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Support.h"

namespace jstest {

class JSVMTest : public vmtest::VMTest {
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            registered = true;
            pkgtest::InstallTestRegistry();
            RegisterScriptObjectSupportFunctions();
            RegisterExtraBuiltins();
        }
        VMTest::SetUp();
        JS_InstallScriptObjectMode();
    }

    void TearDown() override
    {
        JS_ClearPendingException();
        g_JSScriptObjectMode = false;
        g_ThrowValueHook = nullptr;
        g_MakeBuiltinFunctionHook = nullptr;
        g_VMMemberGetHook = nullptr;
        g_VMMemberSetHook = nullptr;
        g_VMReferenceErrorHook = nullptr;
        g_CallScriptFunctionHook = nullptr;
        for (auto& h : g_VMObjectModeHandlers) h = nullptr;
        FreeValue(&g_UnhandledExceptionHandler);
        SetUndefined(&g_UnhandledExceptionHandler);
        VMTest::TearDown();
    }

    // Test built-ins every program may name (registered once).
    static void RegisterExtraBuiltins();
};

} // namespace jstest
