// Plain script objects: InitPlainObject gives an object the class "Object",
// the ordinary property hooks and the shared "[[Object]]" prototype.
#pragma once

#include "Code/Code_Object.h"

// The struct-to-text built-in that "toString" of "[[Object]]" wraps; when none
// is installed, the value layer's StructToString (a struct's own members).
extern PropertyCallback g_StructToStringBuiltin;

void InitPlainObject(BRObjectBase* obj);
// Lets the value layer below make its structs (json_parse, weak references)
// through InitPlainObject; Runner_InstallHooks calls it at start-up.
void InstallPlainObjectHook();
