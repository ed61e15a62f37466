// Bodies of the GPU-state built-ins of the 3D group (registered from
// Graphics3D_Builtins.cpp): single states, the state stack and the whole
// block as a ds_map.
#pragma once
#include <cstdint>

#include "Code/Code_Function.h"

// The rows of the "gpu_" block in registration order, with their bodies.
extern const BuiltinBinding kGpuStateBuiltins[];
extern const int32_t kGpuStateBuiltinCount;
