// The map built-ins, registered from the data-structure group's table.
#pragma once
#include <cstdint>

// Declares the script-callable operations on maps, including the secure files, with one common
// call form and two shortcuts. The operations down to F_DsMapSecureSaveBuffer return nothing: the
// answer goes out through result, and the operands come in as an array of values with its length
// in argc. That is the signature kFileBuiltins binds for the file group, so a registration table
// can hold them side by side. The two fast entries return their value directly and take an array
// of pointers, so they cannot stand in such a table.
struct RValue;
class BRObjectBase;

// args points at argc consecutive values, so args[argc] is already outside the array, and an
// optional operand has to be tested against argc before it is read. The same holds for the
// declarations that follow with this signature.
void F_DsMapCreate(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapCopy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSize(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapEmpty(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSetPre(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSetPost(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapAddList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapAddMap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapReplace(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapReplaceList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapReplaceMap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapDelete(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapKeysToArray(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapValuesToArray(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapFindValue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapIsMap(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapIsList(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapFindPrevious(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapFindNext(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapFindFirst(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapFindLast(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapWrite(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapRead(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The secure map files (DsMapSecure_Builtins.cpp).
void F_DsMapSecureSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Fast entries (see BuiltinFastFunction): a store or look-up by a real or
// text key; values that own something, and other keys, go to the bodies.
RValue FastDsMapSet(const RValue* const* args, int32_t argc);
// Here args is an array of pointers to const values, so the operands need not lie next to each
// other and cannot be changed through it. RValue is returned by value, so a caller needs its full
// definition; the forward declaration above is enough only for the declaration.
RValue FastDsMapFindValue(const RValue* const* args, int32_t argc);
