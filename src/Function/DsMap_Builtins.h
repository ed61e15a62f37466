// The map built-ins, registered from the data-structure group's table.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define DS_MAP_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
DS_MAP_BUILTIN(F_DsMapCreate);
DS_MAP_BUILTIN(F_DsMapDestroy);
DS_MAP_BUILTIN(F_DsMapClear);
DS_MAP_BUILTIN(F_DsMapCopy);
DS_MAP_BUILTIN(F_DsMapSize);
DS_MAP_BUILTIN(F_DsMapEmpty);
DS_MAP_BUILTIN(F_DsMapAdd);
DS_MAP_BUILTIN(F_DsMapSet);
DS_MAP_BUILTIN(F_DsMapSetPre);
DS_MAP_BUILTIN(F_DsMapSetPost);
DS_MAP_BUILTIN(F_DsMapAddList);
DS_MAP_BUILTIN(F_DsMapAddMap);
DS_MAP_BUILTIN(F_DsMapReplace);
DS_MAP_BUILTIN(F_DsMapReplaceList);
DS_MAP_BUILTIN(F_DsMapReplaceMap);
DS_MAP_BUILTIN(F_DsMapDelete);
DS_MAP_BUILTIN(F_DsMapExists);
DS_MAP_BUILTIN(F_DsMapKeysToArray);
DS_MAP_BUILTIN(F_DsMapValuesToArray);
DS_MAP_BUILTIN(F_DsMapFindValue);
DS_MAP_BUILTIN(F_DsMapIsMap);
DS_MAP_BUILTIN(F_DsMapIsList);
DS_MAP_BUILTIN(F_DsMapFindPrevious);
DS_MAP_BUILTIN(F_DsMapFindNext);
DS_MAP_BUILTIN(F_DsMapFindFirst);
DS_MAP_BUILTIN(F_DsMapFindLast);
DS_MAP_BUILTIN(F_DsMapWrite);
DS_MAP_BUILTIN(F_DsMapRead);
// The secure map files (DsMapSecure_Builtins.cpp).
DS_MAP_BUILTIN(F_DsMapSecureSave);
DS_MAP_BUILTIN(F_DsMapSecureLoad);
DS_MAP_BUILTIN(F_DsMapSecureLoadBuffer);
DS_MAP_BUILTIN(F_DsMapSecureSaveBuffer);
#undef DS_MAP_BUILTIN

// Fast entries (see BuiltinFastFunction): a store or look-up by a real key
// that the dense form or the direct index answers.
RValue FastDsMapSet(const RValue* const* args, int32_t argc);
RValue FastDsMapFindValue(const RValue* const* args, int32_t argc);
