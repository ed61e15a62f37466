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
// A kernel that is one plain function of its reals and answers for every
// real: loops call it without the kernel's calling convention.
using NumberFunction1 = double (*)(double);
using NumberFunction2 = double (*)(double, double);

// The most arguments a kernel takes.
constexpr int32_t kMaxKernelArgs = 4;

// Binds a kernel of argc arguments to the body `function`; the built-ins that
// have that body (under any name) take it. A body of a variable argument
// count binds one kernel per count. Registering again changes nothing.
void RegisterNumberKernel(BuiltinFunction function, int32_t argc, NumberKernel kernel);
// Names the plain function that the body's kernel of one (two) arguments
// computes; it must give the kernel's bits for every real.
void RegisterNumberFunction(BuiltinFunction function, NumberFunction1 f);
void RegisterNumberFunction(BuiltinFunction function, NumberFunction2 f);

// The body of the built-in that gives an array's length (one argument, a
// real for an array): loops compare against that length without the call.
void RegisterArrayLengthFunction(BuiltinFunction function);
extern BuiltinFunction g_ArrayLengthFunction;

// The kernel for built-in id called with argc arguments, or null.
NumberKernel FindNumberKernel(int32_t id, int32_t argc);
// The kernel bound to a body for argc arguments, or null.
NumberKernel NumberKernelOf(BuiltinFunction function, int32_t argc);
// The plain function of a body's kernel of one (two) arguments, or null.
NumberFunction1 NumberFunction1Of(BuiltinFunction function);
NumberFunction2 NumberFunction2Of(BuiltinFunction function);
