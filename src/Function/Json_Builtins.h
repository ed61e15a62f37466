// The JSON built-ins and the conversions between script values, maps and
// lists on one side and JSON values on the other.
#pragma once
#include <cstdint>

#include "Json/Json.h"

struct RValue;
class BRObjectBase;
class CDS_Map;
class CDS_List;

// A new JSON value for a script value, or null ("missing"). A map, list,
// array or struct met again inside itself converts to missing there.
JsonObject* JsonFromValue(const RValue* value);
JsonObject* MapToJsonObject(CDS_Map* map);
// Handle of a new map holding the members of a JSON object; -1 for any other value.
int32_t JsonObjectToNewMap(JsonObject* object);
// The value style: structs and arrays (the result is owned by the caller).
void JsonToValue(RValue* out, JsonObject* json);

void F_JsonEncode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JsonDecode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JsonStringify(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JsonParse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
