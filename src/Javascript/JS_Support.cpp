// Script-object mode: the scope resolution its support built-ins use and
// the installation of the mode.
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
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_VMOps.h"
#include "Code/VM_Format.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Switches script-object mode on and off by filling or clearing shared hook tables, so the
// interpreter and value layer reach the mode's code through function pointers. Install sets the
// mode flag, the hooks and the object-mode instruction handlers; uninstall drops the flag, resets
// the library and nulls the hooks and every handler. A hook added to one function needs its
// counterpart in the other, or it outlives the mode.
void* SetHandler(uint32_t w, void* sp, const uint8_t* operand, void* ctx) { return JS_DoSet(w, sp, operand, ctx); }

} // namespace

// Self and other come back as given, null included, without a lookup. Other scopes go to the
// findInstance hook, which neither install nor uninstall touches.
BRObjectBase* ResolveScopeToInstance(BRObjectBase* self, BRObjectBase* other, int32_t scope)
{
    if (scope == int32_t(vm::Scope::Self)) return self;
    if (scope == int32_t(vm::Scope::Other)) return other;
    return g_VMHooks.findInstance(scope, self, other);
}

void JS_InstallScriptObjectMode()
{
    g_JSScriptObjectMode = true;
    JS_InstallPropertyHooks();
    g_VMHooks.throwValue = UnwindToHandler;
    g_ValueLayerHooks.makeBuiltinFunction = MakeBuiltinFunction;
    g_VMHooks.memberGet = JS_GetMemberByKey;
    g_VMHooks.memberSet = JS_SetMemberByKey;
    g_VMHooks.propertyGet = JS_GetMemberOfValue;
    // The hook's signature has no room for the last argument of JS_PutPropertyById, so the lambda
    // fixes it to false.
    g_VMHooks.propertySet = [](BRObjectBase* object, int32_t id, const RValue* value) {
        JS_PutPropertyById(object, id, value, false);
    };
    g_VMHooks.propertyDelete = JS_DeletePropertyById;
    g_VMHooks.primitiveSelf = JS_PrimitiveSelf;
    g_VMHooks.referenceError = JS_ThrowReferenceError;
    g_VMHooks.typeError = JS_ThrowTypeError;
    g_VMHooks.makeArguments = [](RValue* result, BRObjectBase* function, int32_t argc, const RValue* args) {
        MakeArgumentsObject(result, function, argc, args, false);
    };
    g_ScopeChainHooks.getter = InvokeAccessorGetter;
    g_ScopeChainHooks.setter = InvokeAccessorSetter;
    g_VMHooks.callScriptFunction = CallScriptFunction;
    // The low five bits of the opcode choose the slot, an index from 0 to 31.
    g_VMObjectModeHandlers[vm::OP_SET & 0x1F] = SetHandler;
    // These ten opcodes share one handler, which picks the operator from the instruction word. An
    // opcode added here also needs a case in Binary, whose default yields undefined.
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
    JS_ResetLibrary();
    g_ScriptObjectHooks.getOwnProperty = nullptr;
    g_ScriptObjectHooks.deleteProperty = nullptr;
    g_ScriptObjectHooks.defineOwnProperty = nullptr;
    g_VMHooks.throwValue = nullptr;
    g_ValueLayerHooks.makeBuiltinFunction = nullptr;
    g_VMHooks.memberGet = nullptr;
    g_VMHooks.memberSet = nullptr;
    g_VMHooks.propertyGet = nullptr;
    g_VMHooks.propertySet = nullptr;
    g_VMHooks.propertyDelete = nullptr;
    g_VMHooks.primitiveSelf = nullptr;
    g_VMHooks.referenceError = nullptr;
    g_VMHooks.typeError = nullptr;
    g_VMHooks.makeArguments = nullptr;
    g_ScopeChainHooks.getter = nullptr;
    g_ScopeChainHooks.setter = nullptr;
    g_VMHooks.callScriptFunction = nullptr;
    // This clears the whole table, so no slot keeps a handler of this mode.
    for (auto& h : g_VMObjectModeHandlers) h = nullptr;
}
