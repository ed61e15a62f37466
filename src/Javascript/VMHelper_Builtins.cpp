// Registration of the built-ins that compiled script-object code calls, in
// id order. They are registered in every mode, as the platform family's last
// step, so packages of either mode link the same ids.
#include "Javascript/JS_Support.h"

#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_ForIn.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {
std::string ArgumentText(int32_t argc, RValue* args)
{
    if (argc < 1) return "";
    if (args[0].Kind() == VALUE_STRING) return args[0].pRefString && args[0].pRefString->text ? args[0].pRefString->text : "";
    char* start = nullptr;
    char* cursor = nullptr;
    int32_t capacity = 0;
    ValueToString(&cursor, &start, &capacity, &args[0]);
    std::string t = start ? start : "";
    MemoryManager::Free(start);
    return t;
}

void SetObjectResult(RValue& result, BRObjectBase* o)
{
    FreeValue(&result);
    result.pObj = o;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// "$PRINT": its argument's text on the log console.
void F_JS_Print(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    g_LogConsole.Output("%s\n", ArgumentText(argc, args).c_str());
}

// "$FAIL" and its other names: a script error whose text is the argument's.
void F_JS_Fail(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RaiseError("%s", ArgumentText(argc, args).c_str());
}

// The scope values: this, other, the global object, null and the null object.
void F_JS_This(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*) { SetObjectResult(result, self); }
void F_JS_Other(RValue& result, BRObjectBase*, BRObjectBase* other, int32_t, RValue*) { SetObjectResult(result, other); }
void F_JS_Global(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetObjectResult(result, g_GlobalObject); }
void F_JS_NullObject(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetObjectResult(result, nullptr); }
void F_JS_Null(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    FreeValue(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

// The instance a scope value selects.
void F_JS_GetInstance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetObjectResult(result, argc > 0 ? ResolveScopeToInstance(self, other, ValueToInt32(&args[0])) : nullptr);
}

// The array library is not part of this runner: array literals of this mode
// stop with a clear error instead of producing a wrong value.
void F_JS_NoArrayLibrary(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    RaiseError("%s :: arrays of script-object mode are not available", g_CurrentBuiltinName);
}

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
