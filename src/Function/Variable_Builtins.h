// Variables by name (global, instance and struct members) and the collector's
// script controls and statistics.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define VARIABLE_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
VARIABLE_BUILTIN(F_VariableGlobalExists);
VARIABLE_BUILTIN(F_VariableGlobalGet);
VARIABLE_BUILTIN(F_VariableGlobalSet);
VARIABLE_BUILTIN(F_VariableInstanceExists);
VARIABLE_BUILTIN(F_VariableInstanceGet);
VARIABLE_BUILTIN(F_VariableInstanceSet);
VARIABLE_BUILTIN(F_VariableInstanceGetNames);
VARIABLE_BUILTIN(F_VariableInstanceNamesCount);
VARIABLE_BUILTIN(F_VariableStructSetPre);
VARIABLE_BUILTIN(F_VariableStructSetPost);
VARIABLE_BUILTIN(F_VariableStructRemove);
VARIABLE_BUILTIN(F_GcCollect);
VARIABLE_BUILTIN(F_GcEnable);
VARIABLE_BUILTIN(F_GcIsEnabled);
VARIABLE_BUILTIN(F_GcGetStats);
VARIABLE_BUILTIN(F_GcTargetFrameTime);
VARIABLE_BUILTIN(F_GcGetTargetFrameTime);
#undef VARIABLE_BUILTIN

// debug_event's switches that nothing else reads yet.
struct DebugEventSwitches {
    bool outputDebug = false;
    bool breakOnError = false;
};
extern DebugEventSwitches g_DebugEventSwitches;
// The counts debug_event("ResourceCounts") takes from areas built above this
// one; each reads 0 until its area installs it.
struct ResourceCountHooks {
    int32_t (*buffers)() = [] { return int32_t(0); };
    int32_t (*audioEmitters)() = [] { return int32_t(0); };
};
void SetResourceCountHooks(const ResourceCountHooks& hooks);
void F_DebugEvent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
