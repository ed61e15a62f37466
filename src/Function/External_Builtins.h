// Native functions called by scripts (external_define, external_call,
// external_free) and the debug overlay switch. The table of bound functions
// and the libraries belong to the native-library layer.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

void F_ExternalDefine(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ExternalCall(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ExternalFree(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ShowDebugOverlay(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
