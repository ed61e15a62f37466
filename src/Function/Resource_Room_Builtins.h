// Bodies of the room and asset-lookup rows of the resource table: reading
// and editing room templates, rooms added at run time, and finding any asset
// by its name.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

// The sound table's find-by-name (the last sound of that name, or -1),
// installed by the audio engine; finds nothing until then.
void Asset_SetSoundFinder(int32_t (*find)(const char* name));

// The index of the first asset kind that knows name, with its asset type
// written to type; -1 (type untouched) when no kind knows it.
int32_t AssetFindByName(const char* name, int32_t* type);
// The name of the asset of that type and index; null for a missing asset and
// for the kinds this runner does not hold (sounds never have one).
const char* AssetGetByTypeAndIndex(int32_t index, int32_t type);

void F_RoomExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomGetName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetHeight(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetCaption(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetPersistent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetBackgroundColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetViewport(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomGetViewport(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetViewEnabled(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomDuplicate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomAssign(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomInstanceAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomInstanceClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomGetCamera(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomSetCamera(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AssetGetIndex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AssetGetType(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
