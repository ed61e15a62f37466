// Support built-ins of script-object mode and the installation of the mode.
#include "Javascript/JS_Support.h"

#include <cstring>
#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Stack.h"
#include "Code/Variable_ScopeChain.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_ForIn.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_VMOps.h"
#include "Code/VM_Format.h"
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

void* SetHandler(uint32_t w, void* sp, const uint8_t* operand, void* ctx) { return JS_DoSet(w, sp, operand, ctx); }

} // namespace

void F_JS_Print(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    g_LogConsole.Output("%s\n", ArgumentText(argc, args).c_str());
}

void F_JS_Fail(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RaiseError("%s", ArgumentText(argc, args).c_str());
}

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

BRObjectBase* ResolveScopeToInstance(BRObjectBase* self, BRObjectBase* other, int32_t scope)
{
    if (scope == int32_t(vm::Scope::Self)) return self;
    if (scope == int32_t(vm::Scope::Other)) return other;
    return g_VMFindInstanceHook ? g_VMFindInstanceHook(scope, self, other) : nullptr;
}

void JS_InstallScriptObjectMode()
{
    g_JSScriptObjectMode = true;
    JS_InstallPropertyHooks();
    g_ThrowValueHook = UnwindToHandler;
    g_MakeBuiltinFunctionHook = MakeBuiltinFunction;
    g_VMMemberGetHook = JS_GetMemberByKey;
    g_VMMemberSetHook = JS_SetMemberByKey;
    g_VMReferenceErrorHook = JS_ThrowReferenceError;
    g_VMTypeErrorHook = JS_ThrowTypeError;
    g_VMMakeArgumentsHook = [](RValue* result, BRObjectBase* function, int32_t argc, const RValue* args) {
        MakeArgumentsObject(result, function, argc, args, false);
    };
    g_ScopeChainGetterHook = InvokeAccessorGetter;
    g_ScopeChainSetterHook = InvokeAccessorSetter;
    g_CallScriptFunctionHook = CallScriptFunction;
    g_VMObjectModeHandlers[vm::OP_SET & 0x1F] = SetHandler;
    for (const uint8_t op : {vm::OP_MUL, vm::OP_DIV, vm::OP_MOD, vm::OP_ADD, vm::OP_SUB, vm::OP_AND, vm::OP_OR,
                             vm::OP_XOR, vm::OP_SHL, vm::OP_SHR})
        g_VMObjectModeHandlers[op & 0x1F] = JS_DoBinary;
    g_VMObjectModeHandlers[vm::OP_NEG & 0x1F] = JS_DoUnary;
    g_VMObjectModeHandlers[vm::OP_NOT & 0x1F] = JS_DoUnary;
    g_VMObjectModeHandlers[vm::OP_CONV & 0x1F] = JS_DoConv;
}

void JS_UninstallScriptObjectMode()
{
    g_JSScriptObjectMode = false;
    g_ScriptObjectHooks.getOwnProperty = nullptr;
    g_ScriptObjectHooks.deleteProperty = nullptr;
    g_ScriptObjectHooks.defineOwnProperty = nullptr;
    g_ThrowValueHook = nullptr;
    g_MakeBuiltinFunctionHook = nullptr;
    g_VMMemberGetHook = nullptr;
    g_VMMemberSetHook = nullptr;
    g_VMReferenceErrorHook = nullptr;
    g_VMTypeErrorHook = nullptr;
    g_VMMakeArgumentsHook = nullptr;
    g_ScopeChainGetterHook = nullptr;
    g_ScopeChainSetterHook = nullptr;
    g_CallScriptFunctionHook = nullptr;
    for (auto& h : g_VMObjectModeHandlers) h = nullptr;
}
