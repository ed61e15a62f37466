// The HTTP request built-ins of the file group: requests start here and their
// answers come back as the HTTP event with a result map.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

void F_HttpGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_HttpGetFile(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_HttpPostString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_HttpRequest(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_HttpGetRequestCrossorigin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_HttpSetRequestCrossorigin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
