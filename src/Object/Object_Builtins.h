// Bodies of the event built-ins ("event_inherited", "event_perform",
// "event_user", "event_perform_object"); the misc group's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

void F_EventInherited(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_EventPerform(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_EventUser(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_EventPerformObject(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
