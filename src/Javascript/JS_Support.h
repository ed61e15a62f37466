// The registration of the helper built-ins compiled script-object code
// calls, the scope resolution they use, and the switch that installs the
// mode's hooks into the value layer and the interpreter.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

// The helper built-ins, in id order; the platform family registers them last.
void RegisterVMHelperFunctions();
// Installs the property hooks, the throw hook and the interpreter's
// script-object handlers; called when a package with the mode bit loads.
void JS_InstallScriptObjectMode();
// Back to the classic semantics (a package without the mode).
void JS_UninstallScriptObjectMode();
// The first instance a scope selects (-1 self, -2 other, -3 all, an object
// index or an instance id); null when none.
BRObjectBase* ResolveScopeToInstance(BRObjectBase* self, BRObjectBase* other, int32_t scope);
