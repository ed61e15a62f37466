// Properties of script-object mode on BRObjectBase: the get-own, delete and
// define hooks of plain script objects, the prototype-chain reads, property
// descriptors, accessor pairs and their getter and setter calls.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

// Internal member ids: the prototype cell of a function object and the
// elements cell of "Array" and "Arguments" objects.
constexpr int32_t kPrototypeCellId = 0;
constexpr int32_t kElementsCellId = 1;

// Define results.
enum : int { JS_DEFINE_REJECTED = 0, JS_DEFINE_DONE = 1, JS_DEFINE_THROW = 2 };

void JS_GetOwnProperty(BRObjectBase* object, RValue* out, const char* name);
void JS_DeleteProperty(BRObjectBase* object, RValue* out, const char* name, bool strict);
int JS_DefineOwnProperty(BRObjectBase* object, const char* name, RValue* descriptor, bool throwOnFail);

// Get-own and define through the first hook on the prototype chain.
void DispatchGetOwnProperty(BRObjectBase* object, RValue* out, const char* name);
int DispatchDefineOwnProperty(BRObjectBase* object, const char* name, RValue* descriptor, bool throwOnFail);

// Raw read along the chain, accessors uncalled; out is a view (not owned).
void GetPropertyByName(BRObjectBase* object, RValue* out, const char* name);
// Read along the chain; an accessor yields its getter's result. out is owned.
void JS_GetProperty(BRObjectBase* object, RValue* out, const char* name);
// Write of a data value (own member or a setter found on the chain).
void JS_PutProperty(BRObjectBase* object, const char* name, const RValue* value);
// [[CanPut]] and [[Put]]: false (or TypeError "NoMessage" with throwOnFail)
// when the write may not go ahead.
bool JS_CanPut(BRObjectBase* object, const char* name);
bool JS_PutProperty(BRObjectBase* object, const RValue* value, const char* name, bool throwOnFail);
// The write paths of "Array" and "Arguments" objects: all-digit names are
// elements, other names members.
void JS_PutByIndexName(BRObjectBase* object, RValue* cell, const char* name);
void JS_PutArgumentsProperty(BRObjectBase* object, RValue* cell, const char* name);

// Descriptor object to cell: 0 success, 1 failure.
int JS_ToPropertyDescriptor(RValue* out, const RValue* descriptorObject);
void JS_FromPropertyDescriptor(RValue* out, const RValue* property);

// Accessor pairs (object kind 2, cell 0 getter, cell 1 setter).
BRObjectBase* NewAccessorPair(BRObjectBase* getter, BRObjectBase* setter);
bool IsAccessorProperty(const RValue* cell);
void InvokeAccessorGetter(BRObjectBase* self, RValue* result, const RValue* accessor);
void InvokeAccessorSetter(BRObjectBase* self, const RValue* value, const RValue* accessor);

// A plain script object: class "Object", the plain prototype, the hooks.
BRObjectBase* JS_NewPlainObject();
void InitPlainScriptObject(BRObjectBase* object);

bool IsReservedBuiltinName(const char* name);

// Member access by a key value (the interpreter's scope -10): "Array" objects
// by element index, other objects by the key's text along the prototype chain.
void JS_GetMemberByKey(BRObjectBase* object, const RValue* key, RValue* out);
void JS_SetMemberByKey(BRObjectBase* object, const RValue* key, const RValue* value);

// [[Get]], [[Put]] and delete by member id (the interpreter's scope -9): the
// same operations as by name. A read of a name the chain lacks is false and
// leaves out as it was (out is owned).
bool JS_GetPropertyById(BRObjectBase* object, int32_t id, RValue* out);
bool JS_PutPropertyById(BRObjectBase* object, int32_t id, const RValue* value, bool throwOnFail);
void JS_DeletePropertyById(BRObjectBase* object, int32_t id);
// [[HasProperty]]: whether the object or its chain holds the name (the in
// operator).
bool JS_HasProperty(BRObjectBase* object, const char* name);
// A member of any value: an object's along its chain, a string's, number's
// or bool's from its prototype (a string's "length" and index members its
// own). With key the member is named by the key's text, else by id. False,
// out as it was, when nothing holds the member.
bool JS_GetMemberOfValue(const RValue* base, int32_t id, const RValue* key, RValue* out);
// The wrapper object of a primitive value (null when it has none).
BRObjectBase* JS_PrimitiveSelf(const RValue* value);

// An asset table as the "resource" object lists it.
struct ResourceTable {
    int32_t (*count)();
    bool (*exists)(int32_t index);
    const char* (*name)(int32_t index);
};
// Builds the global "resource" object: one enumerable member per existing
// asset, its index as the value, the tables in the order given.
void CreateResourceObject(const ResourceTable* tables, int32_t tableCount);

// Installs the hooks of plain script objects on the value layer.
void JS_InstallPropertyHooks();
