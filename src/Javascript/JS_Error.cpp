// The Error family of script-object mode: the seven kinds with their
// prototypes and constructors, and Error.prototype.toString. Error objects
// themselves are made by CreateErrorObject (JS_Exception).
#include <cstring>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Library.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Values.h"

namespace {

// Builds the script-visible error classes and finds the prototype for a kind by its name. A kind
// is an index shared by kKinds, s_prototypes and the template parameter of the functions, so the
// order of the names must match the calls in JS_InitErrors. That function creates "Error" first
// because the other prototypes inherit from it. CreateErrorObject then asks JS_ErrorPrototype for
// the prototype to give each new error.
constexpr const char* kKinds[] = {"Error",       "EvalError", "RangeError", "ReferenceError",
                                  "SyntaxError", "TypeError", "URIError"};
constexpr int kKindCount = int(sizeof kKinds / sizeof kKinds[0]);
BRObjectBase* s_prototypes[kKindCount] = {};

// The kind is a template parameter because the native call signature has no place for it; each
// kind gets its own function.
template <int Kind>
void ErrorCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string message;
    if (argc > 0) {
        const char* t = BRGetString(args, argc, 0);
        message = t ? t : "";
    }
    CreateErrorObject(&result, kKinds[Kind], message.c_str());
}

template <int Kind>
int ErrorConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    ErrorCall<Kind>(*result, nullptr, nullptr, argc, args);
    return 0;
}

std::string TextOfMember(BRObjectBase* o, const char* name)
{
    RValue v;
    SetUndefined(&v);
    JS_GetProperty(o, &v, name);
    std::string t;
    // An undefined member counts as empty text instead of being converted to a word.
    if (v.Kind() != VALUE_UNDEFINED) JS_TextOf(&v, &t);
    FreeValue(&v);
    return t;
}

void ErrorToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!JS_HasClass(self, "Error")) JS_ThrowTypeError("NoMessage");
    const std::string name = TextOfMember(self, "name");
    const std::string message = TextOfMember(self, "message");
    if (name.empty()) return JS_SetStringResult(result, message);
    // Name and message are joined only when both have text: "TypeError" and "bad index" give
    // "TypeError: bad index".
    JS_SetStringResult(result, message.empty() ? name : name + ": " + message);
}

// The holders end with this function, so the caller must hold the returned constructor before it
// allocates again.
template <int Kind>
CScriptRef* MakeErrorClass(BRObjectBase* parent)
{
    BRObjectBase* proto = JS_NewPrototypeObject("[[Error]]", parent);
    GCHolderScope holder(proto);
    proto->AddString("name", kKinds[Kind], kAttrMethod);
    proto->AddString("message", "", kAttrMethod);
    JS_AddMethod(proto, "toString", ErrorToString, 0);
    CScriptRef* ctor = JS_NewNativeFunction(ErrorCall<Kind>, 0, ErrorConstruct<Kind>);
    GCHolderScope holdCtor(ctor);
    proto->AddObject("constructor", ctor, kAttrNone);
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    s_prototypes[Kind] = proto;
    return ctor;
}

} // namespace

BRObjectBase* JS_ErrorPrototype(const char* kind)
{
    // The second test lets lookups work while the library is still being built, once "Error" has
    // its prototype. On null, CreateErrorObject keeps the kind itself as the class name.
    if (!JS_LibraryBuilt() && !s_prototypes[0]) return nullptr;
    for (int i = 0; i < kKindCount; ++i)
        if (strcmp(kKinds[i], kind) == 0) return s_prototypes[i];
    return nullptr;
}

void JS_InitErrors()
{
    for (BRObjectBase*& p : s_prototypes) p = nullptr;
    CScriptRef* ctors[kKindCount];
    ctors[0] = MakeErrorClass<0>(g_JSObjectPrototype);
    // Each constructor is held as soon as it is made, since building the next one allocates; the
    // globals take over in the last loop.
    GCHolderScope holder(ctors[0]);
    ctors[1] = MakeErrorClass<1>(s_prototypes[0]);
    GCHolderScope h1(ctors[1]);
    ctors[2] = MakeErrorClass<2>(s_prototypes[0]);
    GCHolderScope h2(ctors[2]);
    ctors[3] = MakeErrorClass<3>(s_prototypes[0]);
    GCHolderScope h3(ctors[3]);
    ctors[4] = MakeErrorClass<4>(s_prototypes[0]);
    GCHolderScope h4(ctors[4]);
    ctors[5] = MakeErrorClass<5>(s_prototypes[0]);
    GCHolderScope h5(ctors[5]);
    ctors[6] = MakeErrorClass<6>(s_prototypes[0]);
    GCHolderScope h6(ctors[6]);
    for (int i = 0; i < kKindCount; ++i) g_GlobalObject->AddObject(kKinds[i], ctors[i], kAttrNone);
}

// Drops the pointers without releasing the objects; until the next JS_InitErrors,
// JS_ErrorPrototype returns null for every kind.
void JS_ForgetErrors()
{
    for (BRObjectBase*& p : s_prototypes) p = nullptr;
}
