// Room and game requests and instance creation and destruction as scripts
// ask for them, and the services behind them.
#pragma once
#include <cstdint>

class BRObjectBase;
class CInstance;
struct RValue;

// A new instance in the running room (no events); null without a room.
CInstance* InstanceCreateDepth(float x, float y, float depth, int32_t object);
// Destroy (when asked) and clean-up events, then the destroyed flag.
void InstanceDestroy(CInstance* inst, bool events);

// The built-ins behind these requests; the game group's table registers them.
void F_InstanceCreateDepth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_InstanceDestroy(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_RoomGoto(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GameEnd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GameRestart(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
