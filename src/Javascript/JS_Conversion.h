// The conversions of script-object mode: to primitive, string, number, bool
// and 32-bit integers, the number text with its shortest round-trip digits,
// and the global functions isNaN, isFinite, parseInt and parseFloat.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

// Conversion status: done, failed (the caller reports it), or a script
// function called meanwhile threw and the exception is unwinding.
enum JSStatus : int { JS_OK = 0, JS_FAIL = 1, JS_UNWIND = 2 };

// The not-a-number of script-object mode (bits 0x7FFFFFFFFFFFFFFF).
double JS_NaN();

// Number text; returns its length. buffer holds at least 32 bytes.
int JS_NumberToText(double value, char* buffer);

int F_JS_ToPrimitive(RValue* result, const RValue* value, uint32_t hint);
int JS_Object_DefaultValue(BRObjectBase* object, RValue* result, uint32_t hint);
int JS_ToString(RValue* result, const RValue* value);
int JS_ToNumber(RValue* result, const RValue* value, bool want64 = false);
int JS_ToInt32(RValue* result, const RValue* value);
int JS_ToUint32(RValue* result, const RValue* value);
bool JS_ToBoolean(const RValue* value);
bool JS_IsCallable(const RValue* value);
bool IsScriptFunction(const BRObjectBase* object);
// Whether the kind is one of the primitives (number, string, undefined,
// int32, int64, null, bool).
bool JS_IsPrimitiveKind(uint32_t kind);

int F_JS_ToObject(RValue* result, const RValue* value);
int ToObjectForConstructor(RValue* result, const RValue* value);
// Wrapper objects ("Number", "String", "Boolean") around argument 0 when
// argc > 0, else around 0, "" or false.
int MakeNumberWrapper(RValue* result, int32_t argc, const RValue* value);
int MakeStringWrapper(RValue* result, int32_t argc, const RValue* value);
int MakeBooleanWrapper(RValue* result, int32_t argc, const RValue* value);
// The wrappers' prototypes, set by the object library when it is present.
extern BRObjectBase* g_JSNumberPrototype;
extern BRObjectBase* g_JSStringPrototype;
extern BRObjectBase* g_JSBooleanPrototype;

// Number of a string text as ToNumber reads it (want64: an int64 result for
// long hexadecimal texts).
void JS_StringToNumber(RValue* result, const char* text, bool want64);

// Global functions (built-in signature).
void JS_isNaN(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void JS_isFinite(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void JS_parseInt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void JS_parseFloat(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void UnimplementedGlobal(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

