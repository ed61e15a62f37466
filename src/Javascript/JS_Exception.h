// Thrown values of script-object mode: the error objects (TypeError,
// ReferenceError, RangeError, SyntaxError), the pending exception, the try
// records the try support built-ins keep on the call frames, the search for a
// handler through the interpreter contexts, and the report of a value no
// handler caught.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

// Whether the loaded game runs in script-object mode (TypeErrors are plain
// run-time errors outside it).
extern bool g_JSScriptObjectMode;

// An error object of the class with "message", "name" and "callstack".
void CreateErrorObject(RValue* result, const char* className, const char* message);

[[noreturn]] void JS_ThrowTypeError(const char* message);
[[noreturn]] void JS_ThrowReferenceError(const char* message);
[[noreturn]] void JS_ThrowRangeError(const char* message);
[[noreturn]] void JS_ThrowSyntaxError(const char* message);
// Throws a copy of value: to the innermost try block of the running
// interpreter contexts, or as the unhandled-exception error when none has one.
[[noreturn]] void JS_ThrowValue(const RValue* value);

// The pending exception: set by a throw until "@@finish_catch@@".
bool JS_ExceptionPending();
const RValue* JS_PendingValue();
void JS_ClearPendingException();

// The interpreter's throw hook: finds the handler and sets the resume.
void UnwindToHandler(const RValue* value);

// Support built-ins of try/catch/finally and exception_unhandled_handler.
void F_JS_TryHook(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_TryUnhook(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_Throw(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_FinishCatch(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_FinishFinally(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
