// The built-ins that compiled script-object code calls: their bodies, which
// read the arguments and call the mode's units, and their table in id order.
// They are registered in every mode, as the platform family's last step, so
// packages of either mode link the same ids.
#include "Javascript/VMHelper_Builtins.h"

#include <string>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_ForIn.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Support.h"
#include "Platform/Console.h"

namespace {
// Gives compiled script code its helper calls for output, scope values, exceptions, for-in loops,
// object creation and type tests. The bodies check the argument count and kinds, hand the work to
// the mode's units and store what comes back in result, freeing its old content where they replace
// it. Exception and for-in helpers depend on call order: a try record is pushed before it is
// popped, and an iterator is created, advanced and then deleted. The table at the end binds script
// names to these bodies, and its order sets their ids.
std::string ArgumentText(int32_t argc, RValue* args)
{
    if (argc < 1) return "";
    // A string is read directly, with a null reference or null text giving an empty string. Other
    // kinds are formatted through the buffer.
    if (args[0].Kind() == VALUE_STRING) return args[0].pRefString && args[0].pRefString->text ? args[0].pRefString->text : "";
    ValueTextBuffer text;
    text.Write(&args[0]);
    return text.Text();
}

// A null object is accepted and still gives a value of object kind, which differs from the null
// kind F_JS_Null stores.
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
    // The text is passed as an argument and not as the format, so a percent sign in it prints
    // unchanged.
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
    // Clearing all 64 bits leaves no stale payload behind the null kind.
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

// The instance a scope value selects.
void F_JS_GetInstance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Scope -1 gives self and -2 gives other; without an argument the result is the null object.
    SetObjectResult(result, argc > 0 ? ResolveScopeToInstance(self, other, ValueToInt32(&args[0])) : nullptr);
}

} // namespace

// A missing offset is recorded as -1. The record also takes the argument count, so this call
// depends on how many arguments the compiled code pushed.
void F_JS_TryHook(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t catchOffset = argc > 0 ? ValueToInt32(&args[0]) : -1;
    const int32_t finallyOffset = argc > 1 ? ValueToInt32(&args[1]) : -1;
    JS_PushTryRecord(self, other, catchOffset, finallyOffset, argc);
}

void F_JS_TryUnhook(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { JS_PopTryRecord(); }

void F_JS_Throw(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The argument's reference moves to the pending record: the stack slot
    // that held it is abandoned by the unwinding.
    RValue taken;
    SetUndefined(&taken);
    if (argc > 0) {
        // This is a plain copy with no new reference. Setting the slot to undefined right after
        // leaves taken as the only owner; with no argument, undefined itself is thrown.
        taken = args[0];
        SetUndefined(&args[0]);
    }
    JS_ThrowTaken(&taken);
}

void F_JS_FinishCatch(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { JS_ClearPendingException(); }

void F_JS_FinishFinally(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // The throw unwinds past this call, so no result is stored.
    JS_RethrowPending();
}

void F_ExceptionUnhandledHandler(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue undef;
    SetUndefined(&undef);
    RValue handler;
    SetUndefined(&handler);
    // A value that is not accepted as a handler ends the call here, before the exchange, and
    // result is left as it was. A missing argument is treated as undefined.
    if (!JS_HandlerFromValue(&handler, argc > 0 ? &args[0] : &undef)) return;
    JS_ExchangeUnhandledHandler(&handler, &result);
}

// Yields undefined when there is no argument or no iterator can be made. F_JS_ForInIteratorDelete
// accepts that undefined, but F_JS_ForInIteratorGetNext raises an error on it.
void F_JS_ForInIterator(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FreeAndUndefine(&result);
    if (argc < 1) return;
    ForInIterator* it = JS_ForInIteratorOf(&args[0]);
    if (!it) return;
    // The value holds a bare pointer, which stays in use until F_JS_ForInIteratorDelete frees it.
    result.ptr = it;
    result.flags = 0;
    result.kind = VALUE_ITERATOR;
}

// Stores the next property name, or leaves result undefined once the iterator has no more, which
// is how the loop sees its end.
void F_JS_ForInIteratorGetNext(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    FreeAndUndefine(&result);
    if (argc < 1 || args[0].Kind() != VALUE_ITERATOR || !args[0].ptr) {
        RaiseError("For-in loop stack inbalance - expecting the iterator to be on top of the stack at this point");
        return;
    }
    // The name may point into this buffer, so result must be filled before the function returns.
    char buffer[32];
    const char* name = nullptr;
    if (ForInIterator_Advance(static_cast<ForInIterator*>(args[0].ptr), &name, buffer)) InitValueString(&result, name);
}

void F_JS_ForInIteratorDelete(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() == VALUE_UNDEFINED) return;
    if (args[0].Kind() != VALUE_ITERATOR) {
        RaiseError("For-in loop stack inbalance - expecting the iterator to be on top of the stack at this point");
        return;
    }
    ForInIterator_Free(static_cast<ForInIterator*>(args[0].ptr));
    args[0].ptr = nullptr;
    // Turning the slot undefined makes a second delete of the same slot return early instead of
    // freeing the iterator again.
    SetUndefined(&args[0]);
}

void F_JS_ScriptRef(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) return;
    CScriptRef* f = JS_MakeScriptFunction(ValueToInt32(&args[0]));
    // When no function can be made for the id, result keeps its earlier content.
    if (!f) return;
    SetObjectResult(result, f);
}

// The first argument is the constructor and the rest are passed on to it, so three arguments mean
// a constructor called with two.
void F_JS_NewQVLObject(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_NewWithConstructor(&result, self, argc > 0 ? &args[0] : nullptr, argc > 0 ? argc - 1 : 0,
                          argc > 1 ? args + 1 : nullptr);
}

void F_JS_NewObject(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetObjectResult(result, JS_NewObjectFromPairs(argc, args));
}

// The arguments reach NewAccessorPair in reverse order. A missing or non-object argument becomes
// null, so a pair can have just one half.
void F_JS_NewProperty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    auto objectOf = [&](int32_t i) {
        return i < argc && args[i].Kind() == VALUE_OBJECT ? args[i].pObj : nullptr;
    };
    SetObjectResult(result, NewAccessorPair(objectOf(1), objectOf(0)));
}

void F_JS_CopyStatic(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // Without an instance or its prototype there is nothing to copy to, so the call does nothing.
    if (argc < 1 || !self || !self->m_prototype) return;
    JS_CopyStatics(self, ValueToInt32(&args[0]));
}

void F_JS_TypeOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue undef;
    // A missing argument is passed as unset rather than undefined, so JS_TypeOf sees a variable
    // that does not exist.
    SetUnset(&undef);
    const char* t = JS_TypeOf(argc > 0 ? &args[0] : &undef);
    FreeValue(&result);
    InitValueString(&result, t);
}

// The operands arrive reversed: args[1] is the left side and args[0] the right.
void F_JS_InstanceOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The next line reads args[0] without a count check, so this throw must not return.
    if (argc < 2 || args[1].Kind() == VALUE_UNSET) JS_ThrowReferenceError("lhs of instanceof does not exist");
    if (args[0].Kind() == VALUE_UNSET) JS_ThrowReferenceError("rhs of instanceof does not exist");
    // false stays behind when the test throws.
    FreeValue(&result);
    SetBool(&result, false);
    SetBool(&result, JS_InstanceOf(&args[1], &args[0]));
}

// args[0] is the constructor and the remaining values are its arguments. A missing or unset
// constructor raises a ReferenceError, any other non-object a TypeError.
void F_JS_New(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc >= 1 && args[0].Kind() == VALUE_OBJECT) {
        JS_Construct(&result, args[0].pObj, argc - 1, args + 1);
        return;
    }
    if (argc < 1 || args[0].Kind() == VALUE_UNSET)
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    JS_ThrowTypeError("Trying to construct something which isn't an object");
}

// Releases the value in the argument slot and returns undefined; it does not look up or remove a
// property.
void F_JS_Delete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc > 0) FreeAndUndefine(&args[0]);
    FreeAndUndefine(&result);
}

namespace {
// Packages link these by id, so inserting, removing or reordering a row shifts the ids after it.
// Several names may share a body. A 0 in the last column does not mean that the body ignores its
// arguments: @@script_ref@@ has 0 and reads args[0].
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
    {"@@NewQVLArray@@", NewQVLArrayFromLiteral, 0},
    {"@@NewArray@@", JSArray_NewFromLiteral, 0},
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
