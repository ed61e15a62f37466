// The HTTP request built-ins of the file group: requests start here and their
// answers come back as the HTTP event with a result map.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

#define HTTP_BUILTIN(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
HTTP_BUILTIN(F_HttpGet);
HTTP_BUILTIN(F_HttpGetFile);
HTTP_BUILTIN(F_HttpPostString);
HTTP_BUILTIN(F_HttpRequest);
HTTP_BUILTIN(F_HttpGetRequestCrossorigin);
HTTP_BUILTIN(F_HttpSetRequestCrossorigin);
#undef HTTP_BUILTIN
