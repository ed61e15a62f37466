// Bodies of the helper built-ins compiled script-object code calls (try and
// throw, for-in, function and object literals, typeof, instanceof, new,
// delete); the table in VMHelper_Builtins.cpp registers them.
#pragma once
#include <cstdint>

// Declares the helper bodies with one common signature, so that a single table can bind them all:
// result receives the answer, self and other are the calling scope, and args holds argc values.
// The argument slots are not read-only, because F_JS_Throw, F_JS_ForInIteratorDelete and
// F_JS_Delete take or free the first one and leave it undefined. Callers must not rely on its old
// value afterwards.
class BRObjectBase;
struct RValue;

void F_JS_TryHook(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_TryUnhook(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Control leaves through the unwinding, so result is not written.
void F_JS_Throw(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_FinishCatch(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_FinishFinally(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_ForInIterator(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects the iterator value itself in args[0] and raises a script error for another kind.
void F_JS_ForInIteratorGetNext(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_ForInIteratorDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_ScriptRef(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_NewQVLObject(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_NewObject(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_NewProperty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_CopyStatic(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_TypeOf(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects the right-hand side first and the left-hand side second.
void F_JS_InstanceOf(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_New(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_Delete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
