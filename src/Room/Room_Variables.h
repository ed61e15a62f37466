// The global built-in variables: the arguments of the running code, constant
// names, the running room, score, lives and health with their events, the
// event being performed and the last error. Registered after the instance list.
#pragma once

void RegisterGlobalBuiltinVariables();

// The application surface id that "application_surface" reads; installed by
// the surface module (until then there is none, 0xFEEEDEAD).
void Variables_SetAppSurfaceSource(int (*source)());
