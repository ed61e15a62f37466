// Bodies of the script and object rows of the resource table: running
// scripts and built-ins by id, and reading and editing object definitions.
#pragma once
#include <cstdint>

// Declares functions that share one signature, so that a table can hold them and call them alike.
// Each gets the result slot, the calling self and other, and the argument count with its values.
// Argument 0 picks the script, built-in or object to work on, except in the two add functions,
// which read no arguments. The forward declarations are enough here because both types appear only
// behind references and pointers.
class BRObjectBase;
struct RValue;

void F_ScriptExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ScriptGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The values after the id become the arguments of the function that is run.
void F_ScriptExecute(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// For a script, argument 1 is an array of arguments, optionally followed by a start offset and a
// count.
void F_ScriptExecuteExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetSprite(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetSolid(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetVisible(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetPersistent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetParent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectGetPhysics(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Asks whether argument 1 is an ancestor of argument 0, not the reverse.
void F_ObjectIsAncestor(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The object setters leave result untouched.
void F_ObjectSetSprite(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectSetSolid(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectSetVisible(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectSetPersistent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectSetMask(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Argument 0 is the child and argument 1 its new parent.
void F_ObjectSetParent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Gives 1 on success; a failed delete raises an error.
void F_ObjectDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectEventClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ObjectEventAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
