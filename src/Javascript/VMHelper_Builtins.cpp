// Registration of the built-ins that compiled script-object code calls, in
// id order. They are registered in every mode, as the platform family's last
// step, so packages of either mode link the same ids.
#include "Javascript/JS_Support.h"

#include "Code/Code_Function.h"
#include "Code/Code_ScriptRef.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_ForIn.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"

namespace {
const BuiltinBinding kVMHelperBuiltins[] = {
    {"$PRINT", F_JS_Print, 1},
    {"$FAIL", F_JS_Fail, 1},
    {"$ERROR", F_JS_Fail, 1},
    {"ERROR", F_JS_Fail, 1},
    {"testFailed", F_JS_Fail, 1},
    {"@@typeof@@", F_JS_TypeOf, 1},
    {"@@new@@", F_JS_New, 1},
    {"@@delete@@", F_JS_Delete, 1},
    {"@@try_hook@@", F_JS_TryHook, 2},
    {"@@try_unhook@@", F_JS_TryUnhook, 0},
    {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
    {"@@throw@@", F_JS_Throw, 1},
    {"@@finish_catch@@", F_JS_FinishCatch, 0},
    {"@@finish_finally@@", F_JS_FinishFinally, 0},
    {"@@script_ref@@", F_JS_ScriptRef, 0},
    {"@@instanceof@@", F_JS_InstanceOf, 2},
    {"@@This@@", F_JS_This, 0},
    {"@@Null@@", F_JS_Null, 0},
    {"@@NullObject@@", F_JS_NullObject, 0},
    {"@@Other@@", F_JS_Other, 0},
    {"@@Global@@", F_JS_Global, 0},
    {"@@GetInstance@@", F_JS_GetInstance, 1},
    {"@@GlobalScope@@", F_JS_Global, 0},
    {"@@NewQVLArray@@", F_JS_NoArrayLibrary, 0},
    {"@@NewArray@@", F_JS_NoArrayLibrary, 0},
    {"@@NewObject@@", F_JS_NewObject, 0},
    {"@@NewQVLObject@@", F_JS_NewQVLObject, 0},
    {"@@NewProperty@@", F_JS_NewProperty, 0},
    {"@@CopyStatic@@", F_JS_CopyStatic, 1},
    {"@@ForInIterator@@", F_JS_ForInIterator, 0},
    {"@@ForInIteratorGetNext@@", F_JS_ForInIteratorGetNext, 0},
    {"@@ForInIteratorDelete@@", F_JS_ForInIteratorDelete, 0},
};
} // namespace

void RegisterVMHelperFunctions() { RegisterBuiltinTable(kVMHelperBuiltins); }
