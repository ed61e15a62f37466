// Calling one script method many times from native code (array_sort's
// comparator): what the method runs is looked up once, each call only runs it.
#pragma once
#include <cstdint>

class BRObjectBase;
class CCode;
struct RValue;

// The code and the self a script method value runs with, as CallMethodValue
// would find them; false for any other callee (CallMethodValue then serves).
bool ResolveScriptMethod(const RValue* callee, BRObjectBase** self, CCode** code);
// What CallMethodValue does for a resolved script method: the result is
// released, then the code runs with copies of the arguments.
void CallResolvedScriptMethod(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                              RValue** args);
