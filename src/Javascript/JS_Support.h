// The support built-ins of script-object mode that belong to no operator
// family, their registration with the other helpers compiled code calls, and
// the switch that installs the mode's hooks into the value layer and the
// interpreter.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

// The helper built-ins, in id order; the platform family registers them last.
void RegisterVMHelperFunctions();
// "$PRINT": its argument's text on the log console.
void F_JS_Print(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// "$FAIL" and its other names: a script error whose text is the argument's.
void F_JS_Fail(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The scope values: this, other, the global object, null and the null object.
void F_JS_This(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_Other(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_Global(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_Null(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_JS_NullObject(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The instance a scope value selects (ResolveScopeToInstance).
void F_JS_GetInstance(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Array literals: raise an error, as the array library is not built.
void F_JS_NoArrayLibrary(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Installs the property hooks, the throw hook and the interpreter's
// script-object handlers; called when a package with the mode bit loads.
void JS_InstallScriptObjectMode();
// Back to the classic semantics (a package without the mode).
void JS_UninstallScriptObjectMode();
// The first instance a scope selects (-1 self, -2 other, -3 all, an object
// index or an instance id); null when none.
BRObjectBase* ResolveScopeToInstance(BRObjectBase* self, BRObjectBase* other, int32_t scope);
