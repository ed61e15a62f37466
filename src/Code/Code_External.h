// Calls into native functions bound in the external-function table: script
// values become doubles and text pointers, the native result becomes a value.
#pragma once
#include <cstdint>

struct RValue;

// The result is the real 0 unless the handle is valid, the count matches the
// binding and the library is loaded; then the function's result.
void DLL_Call(int32_t handle, int32_t argc, RValue* args, RValue* result);
// 0 to 4 arguments, each a real or a text; 5 to 16 arguments, all reals.
void ExternalCallMixed(int32_t handle, const double* reals, const char* const* texts, RValue* result);
void ExternalCallReals(int32_t handle, const double* reals, RValue* result);
// Releases every bound library by its path.
void ExternalUnloadAll();

// The "-ext" launch setting: while the query says so, calls return the real 0
// without entering the library.
void SetExternalCallsOffQuery(bool (*query)());
