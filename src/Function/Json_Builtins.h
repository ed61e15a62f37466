// The JSON built-ins and the conversions between script values, maps and
// lists on one side and JSON values on the other.
#pragma once
#include <cstdint>
#include <string>

#include "Json/Json.h"

struct RValue;
class BRObjectBase;
class CDS_Map;
class CDS_List;

// A new JSON value for a script value, or null ("missing"). A map, list,
// array or struct met again inside itself converts to missing there, as does
// a value inside more than kJsonMaxDepth containers.
JsonObject* JsonFromValue(const RValue* value);
JsonObject* MapToJsonObject(CDS_Map* map);
// Handle of a new map holding the members of a JSON object; -1 for any other value.
int32_t JsonObjectToNewMap(JsonObject* object);
// Reads text into a new map (map < 0: returns its handle) or adds its members
// to the live map at map (returns -1, as does any failure or a text whose
// value is not an object). Existing keys keep their values.
int32_t JsonTextToMap(const char* text, int32_t map);
// The JSON text of the map at map into out; false (out unchanged) when the
// handle names no map or the map nests deeper than JSON is read (kJsonMaxDepth).
bool MapToJsonText(int32_t map, std::string* out);
// The value style: structs and arrays (the result is owned by the caller).
void JsonToValue(RValue* out, JsonObject* json);

void F_JsonEncode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JsonDecode(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JsonStringify(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JsonParse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
