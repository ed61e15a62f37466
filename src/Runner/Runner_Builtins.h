// Bodies of the built-ins over the saved games, whose state the runner core
// owns; the game group's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

// game_save and game_load: 1 when the file was written, or the load queued.
void F_GameSave(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GameLoad(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// game_save_buffer and game_load_buffer: the same, with a buffer index.
void F_GameSaveBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GameLoadBuffer(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
