// Number kernels: the arithmetic of built-ins whose result is a real that
// depends only on their real arguments, and which neither re-enter scripts nor
// touch other state. The interpreter calls such a kernel directly on the
// stacked reals; anything else (another kind, a value out of the kernel's
// domain, a body replaced since) takes the built-in's full call.
#pragma once
#include <cstdint>

#include "Code/Code_Function.h"

// Writes the result and returns true; false when the full call must answer
// (it then raises the built-in's own error or converts the arguments).
using NumberKernel = bool (*)(const double* args, double* result);

// Binds a kernel of argc arguments to the body `function`; the built-ins that
// have that body (under any name) take it. Registering again changes nothing.
void RegisterNumberKernel(BuiltinFunction function, int32_t argc, NumberKernel kernel);

// The kernel for built-in id called with argc arguments, or null.
NumberKernel FindNumberKernel(int32_t id, int32_t argc);
// The kernel bound to a body for argc arguments, or null.
NumberKernel NumberKernelOf(BuiltinFunction function, int32_t argc);
