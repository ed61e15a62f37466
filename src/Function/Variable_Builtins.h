// Variables by name (global, instance and struct members) and the collector's
// script controls and statistics.
#pragma once
#include <cstdint>

// Declares the functions behind variable access by name, the collector's controls and debug_event.
// The script functions share one signature: the answer goes into result, argc tells how many of
// args may be read, and self and other help to resolve a target that is not an object value. The
// types can stay incomplete here because they are passed only by reference or pointer. The
// switches and hooks are plain data for F_DebugEvent, and hooks should be installed before a
// script asks for the counts.
struct RValue;
class BRObjectBase;

void F_VariableGlobalExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableGlobalGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableGlobalSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableInstanceExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableInstanceGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableInstanceSet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableInstanceGetNames(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableInstanceNamesCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableStructSetPre(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableStructSetPost(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_VariableStructRemove(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GcCollect(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GcEnable(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GcIsEnabled(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GcGetStats(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GcTargetFrameTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GcGetTargetFrameTime(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// debug_event's switches that nothing else reads yet.
struct DebugEventSwitches {
    // Set and cleared by the OutputDebugOn and OutputDebugOff commands.
    bool outputDebug = false;
    // Set by the BreakOnError command; no command clears it again.
    bool breakOnError = false;
};
extern DebugEventSwitches g_DebugEventSwitches;
// The counts debug_event("ResourceCounts") takes from areas built above this
// one; each reads 0 until its area installs it.
struct ResourceCountHooks {
    // A lambda without captures converts to a plain function pointer, so a newly made struct can
    // be called without a null test.
    int32_t (*buffers)() = [] { return int32_t(0); };
    int32_t (*audioEmitters)() = [] { return int32_t(0); };
};
void SetResourceCountHooks(const ResourceCountHooks& hooks);
void F_DebugEvent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
