// The 3D built-ins: script matrices and the matrix stack, batch flushes,
// single GPU states and their stack, and the light table.
#pragma once

void Register3DFunctions();
