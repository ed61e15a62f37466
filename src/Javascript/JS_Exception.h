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

// The try records of the running frame: a push when a try block starts
// (-1 for a missing catch or finally; argc is the hook's argument count,
// which the handler's stack lies above) and a pop when it ends. Nothing
// outside a running frame.
void JS_PushTryRecord(BRObjectBase* self, BRObjectBase* other, int32_t catchOffset, int32_t finallyOffset,
                      int32_t argc);
void JS_PopTryRecord();
// Throws a value whose reference the caller hands over (taken is freed).
[[noreturn]] void JS_ThrowTaken(RValue* taken);
// Throws the pending exception again at the end of a finally block; returns
// when none is pending.
void JS_RethrowPending();
// The handler exception_unhandled_handler takes from a value: a function
// object, a function index or undefined. Anything else raises an error and
// gives false.
bool JS_HandlerFromValue(RValue* handler, const RValue* value);
// Installs handler; the one it replaces goes to previous with its reference.
void JS_ExchangeUnhandledHandler(const RValue* handler, RValue* previous);
