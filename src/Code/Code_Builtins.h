// Bodies of built-ins over the interpreter's own state (debug_get_callstack);
// the misc group's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

void F_DebugGetCallstack(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
