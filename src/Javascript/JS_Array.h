// Array objects of script-object mode: the element store (count in
// m_slotCount, capacity in m_slotCapacity, holes unset), its "length",
// the property hooks that map digit names onto elements, the Array
// constructor and Array.prototype, and the literal support built-ins.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

// Longest array the store will hold: a longer one is a RangeError, never an
// allocation that ends the process.
constexpr uint32_t kJSArrayMaxLength = 1u << 26;

void JS_InitArray();
// A new Array object in result with room for capacity elements and none set.
void JSArray_Create(RValue* result, uint32_t capacity);
// The element store of an "Array" or "Arguments" object, or null.
BRObjectBase* JSArray_StoreOf(BRObjectBase* object);
// Writes element index (growing the store; attributes 6). RangeError past
// kJSArrayMaxLength.
void JSArray_StoreElement(BRObjectBase* store, uint32_t index, const RValue* value);
bool JSArray_IsArray(const BRObjectBase* object);

void JSArray_GetOwnProperty(BRObjectBase* object, RValue* out, const char* name);
// The get-own-property hook of "Arguments" objects: digit names below the
// argument count read their element, other names the member map.
void JSArguments_GetOwnProperty(BRObjectBase* object, RValue* out, const char* name);
int JSArray_DefineOwnProperty(BRObjectBase* object, const char* name, RValue* descriptor, bool throwOnFail);

// "@@NewArray@@" and "@@NewQVLArray@@".
void JSArray_NewFromLiteral(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void NewQVLArrayFromLiteral(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
