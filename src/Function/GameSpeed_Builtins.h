// Bodies of the per-instance alarm accessors, the game-speed setter and
// getter over the frame timer, and the reader of extension options from the
// runner configuration file; the misc group's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

void F_AlarmSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_AlarmGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GameSetSpeed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GameGetSpeed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ExtensionGetString(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
