// Function objects of script-object mode: making them around scripts and
// callbacks, calling them (missing arguments undefined, the "Arguments"
// object), the construct and has-instance hooks and the object literals.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"

class BRObjectBase;
class CScriptRef;

// Code-unit flags that matter to calls.
constexpr uint32_t kCodeUsesArguments = 0x1;
constexpr uint32_t kCodeKeepsLocals = 0x2;

BRObjectBase* MakeBuiltinFunction(void (*callback)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*),
                                  int argc, bool isConstructor);
// 0, or 2 when an exception is being unwound after the call.
int CallScriptFunction(BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* function, int32_t argc,
                       RValue* args);
// 1 when the value is not a function object.
int CallFunctionValue(BRObjectBase* self, RValue* result, const RValue* function, int32_t argc, RValue* args);
void MakeArgumentsObject(RValue* result, BRObjectBase* function, int32_t argc, const RValue* args, bool omitCallee);

int DefaultConstructHook(BRObjectBase* function, RValue* result, int argc, RValue* args);
int ScriptConstructHook(BRObjectBase* function, RValue* result, int argc, RValue* args);

// Function.prototype.toString: "function NAME() {}" for a script function.
void FunctionToString(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Accessor pairs around built-in variable getters and setters (each a
// function whose "[[Call_Cpp_Builtin]]" member holds the routine) or around
// native callbacks; a missing one leaves its cell unset.
BRObjectBase* MakeAccessorFromBuiltins(BuiltinGetter getter, BuiltinSetter setter);
BRObjectBase* MakeAccessorFromNatives(void (*getter)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*),
                                      void (*setter)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*));
// The built-in variable routine of a function made by MakeAccessorFromBuiltins, or null.
void* BuiltinRoutineOf(BRObjectBase* function);

// A new function object around the script with that function id (its
// prototype object, the running locals as its captured scope); null when the
// id names no script.
CScriptRef* JS_MakeScriptFunction(int32_t id);
// new of an object literal's constructor: result becomes the new object
// before the constructor, given as a function object or a script id (null
// when missing), runs on it with args.
void JS_NewWithConstructor(RValue* result, BRObjectBase* self, const RValue* constructor, int32_t argc,
                           RValue* args);
// A plain object from name, value pairs (an odd last value is ignored).
BRObjectBase* JS_NewObjectFromPairs(int32_t argc, RValue* args);
// Copies the statics of the script with that index (or function id) into
// self's prototype once.
void JS_CopyStatics(BRObjectBase* self, int32_t index);
