// The built-in object library of script-object mode: its start-up (JS_Init),
// the prototypes it keeps, and the helpers every install routine shares to
// make native function objects, prototypes and constructors.
#pragma once
#include <cstdint>
#include <string>

#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"

class BRObjectBase;

using JSNative = void (*)(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// Member attributes.
constexpr uint32_t kAttrNone = 0;
constexpr uint32_t kAttrEnumerable = RVALUE_FLAG_ENUMERABLE;
constexpr uint32_t kAttrMethod = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
constexpr uint32_t kAttrAll = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// Builds the library on the existing global object (script-object mode only).
void JS_Init();
// Whether the library has been built for the running game.
bool JS_LibraryBuilt();

// Prototypes the library made (null before JS_Init).
extern BRObjectBase* g_JSFunctionPrototype;
extern BRObjectBase* g_JSObjectPrototype;
extern BRObjectBase* g_JSArrayPrototype;
extern BRObjectBase* g_JSBuiltinObject;

// A native function object: prototype Function.prototype, "length" with
// attributes 0, the construct hook when given.
CScriptRef* JS_NewNativeFunction(JSNative callback, int32_t length, CScriptRef::ConstructHook construct = nullptr);
// A prototype object of the class, inheriting from parent.
BRObjectBase* JS_NewPrototypeObject(const char* className, BRObjectBase* parent);
void JS_AddMethod(BRObjectBase* object, const char* name, JSNative callback, int32_t length,
                  uint32_t attributes = kAttrMethod);
// The constructor's "prototype" cell (variable slot 0) with its attributes.
void JS_SetConstructorPrototype(BRObjectBase* constructor, BRObjectBase* prototype, uint32_t attributes);
// The shared body of declared members that are not built: ReferenceError.
void JS_Unimplemented(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

inline RValue JS_ObjectValue(BRObjectBase* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}
// Argument i, or undefined past the count.
const RValue* JS_Arg(int32_t argc, RValue* args, int32_t i);
void JS_SetObjectResult(RValue& result, BRObjectBase* object);
void JS_SetStringResult(RValue& result, const char* text, size_t length);
inline void JS_SetStringResult(RValue& result, const std::string& text)
{
    JS_SetStringResult(result, text.data(), text.size());
}
void JS_SetNumberResult(RValue& result, double value);
void JS_SetBoolResult(RValue& result, bool value);
// Text of a value by JS_ToString: JS_OK, JS_FAIL, or JS_UNWIND (exception pending).
int JS_TextOf(const RValue* value, std::string* text);
// ToInteger of a value (NaN 0, infinities kept).
double JS_ToIntegerOf(const RValue* value);
// Whether the object's class name is exactly name.
bool JS_HasClass(const BRObjectBase* object, const char* name);
bool JS_IsFunctionObject(const RValue* value);

// Forgets the library's objects (a game without the mode, or a restart).
void JS_ResetLibrary();
