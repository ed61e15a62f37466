// Bodies of the room and asset-lookup rows of the resource table: reading
// and editing room templates, rooms added at run time, and finding any asset
// by its name.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

// The index of the first asset kind that knows name, with its asset type
// written to type; -1 (type untouched) when no kind knows it.
int32_t AssetFindByName(const char* name, int32_t* type);
// The name of the asset of that type and index; null for a missing asset and
// for the kinds this runner does not hold (sounds never have one).
const char* AssetGetByTypeAndIndex(int32_t index, int32_t type);

#define RESOURCE_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
RESOURCE_BUILTIN(F_RoomExists);
RESOURCE_BUILTIN(F_RoomGetName);
RESOURCE_BUILTIN(F_RoomSetWidth);
RESOURCE_BUILTIN(F_RoomSetHeight);
RESOURCE_BUILTIN(F_RoomSetCaption);
RESOURCE_BUILTIN(F_RoomSetPersistent);
RESOURCE_BUILTIN(F_RoomSetBackgroundColour);
RESOURCE_BUILTIN(F_RoomSetViewport);
RESOURCE_BUILTIN(F_RoomGetViewport);
RESOURCE_BUILTIN(F_RoomSetViewEnabled);
RESOURCE_BUILTIN(F_RoomAdd);
RESOURCE_BUILTIN(F_RoomDuplicate);
RESOURCE_BUILTIN(F_RoomAssign);
RESOURCE_BUILTIN(F_RoomInstanceAdd);
RESOURCE_BUILTIN(F_RoomInstanceClear);
RESOURCE_BUILTIN(F_RoomGetCamera);
RESOURCE_BUILTIN(F_RoomSetCamera);
RESOURCE_BUILTIN(F_AssetGetIndex);
RESOURCE_BUILTIN(F_AssetGetType);
#undef RESOURCE_BUILTIN
