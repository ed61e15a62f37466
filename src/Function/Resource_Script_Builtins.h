// Bodies of the script and object rows of the resource table: running
// scripts and built-ins by id, and reading and editing object definitions.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

#define RESOURCE_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
RESOURCE_BUILTIN(F_ScriptExists);
RESOURCE_BUILTIN(F_ScriptGetName);
RESOURCE_BUILTIN(F_ScriptExecute);
RESOURCE_BUILTIN(F_ScriptExecuteExt);
RESOURCE_BUILTIN(F_ObjectExists);
RESOURCE_BUILTIN(F_ObjectGetName);
RESOURCE_BUILTIN(F_ObjectGetSprite);
RESOURCE_BUILTIN(F_ObjectGetSolid);
RESOURCE_BUILTIN(F_ObjectGetVisible);
RESOURCE_BUILTIN(F_ObjectGetPersistent);
RESOURCE_BUILTIN(F_ObjectGetMask);
RESOURCE_BUILTIN(F_ObjectGetParent);
RESOURCE_BUILTIN(F_ObjectGetPhysics);
RESOURCE_BUILTIN(F_ObjectIsAncestor);
RESOURCE_BUILTIN(F_ObjectSetSprite);
RESOURCE_BUILTIN(F_ObjectSetSolid);
RESOURCE_BUILTIN(F_ObjectSetVisible);
RESOURCE_BUILTIN(F_ObjectSetPersistent);
RESOURCE_BUILTIN(F_ObjectSetMask);
RESOURCE_BUILTIN(F_ObjectSetParent);
RESOURCE_BUILTIN(F_ObjectAdd);
RESOURCE_BUILTIN(F_ObjectDelete);
RESOURCE_BUILTIN(F_ObjectEventClear);
RESOURCE_BUILTIN(F_ObjectEventAdd);
#undef RESOURCE_BUILTIN
