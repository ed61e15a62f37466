// The object library of script-object mode: start-up in its fixed order,
// the native function objects and prototypes every member shares, then
// Function, the global object with its built-in object, and Object.
#include "Javascript/JS_Library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Table.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_RegExp.h"
#include "Javascript/JS_String.h"
#include "Javascript/JS_Values.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

// These are null before JS_Init and again after JS_ResetLibrary. During start-up the order counts:
// a function made while g_JSFunctionPrototype is still null gets a null prototype.
BRObjectBase* g_JSFunctionPrototype = nullptr;
BRObjectBase* g_JSObjectPrototype = nullptr;
BRObjectBase* g_JSArrayPrototype = nullptr;
BRObjectBase* g_JSBuiltinObject = nullptr;

namespace {
// Set after the last step of JS_Init, so a half-built library does not report itself as built.
bool s_built = false;
// One shared value stands in for missing arguments. JS_Arg hands out its address, so callers must
// neither write to it nor free it.
const RValue kUndefinedArg = {{0}, 0, VALUE_UNDEFINED};

// Keeps the pointer write and the collector's barrier together. A null prototype ends the chain
// and needs no barrier.
void SetPrototype(BRObjectBase* o, BRObjectBase* proto)
{
    o->m_prototype = proto;
    if (proto) GCWriteBarrier(o, proto);
}

} // namespace

// ---------------------------------------------------------------- shared helpers

const RValue* JS_Arg(int32_t argc, RValue* args, int32_t i)
{
    // Callers can read an argument by position without checking argc first, and a null args counts
    // as no arguments. The index is expected to be zero or more.
    return i < argc && args ? &args[i] : &kUndefinedArg;
}

void JS_SetObjectResult(RValue& result, BRObjectBase* object)
{
    FreeValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void JS_SetStringResult(RValue& result, const char* text, size_t length)
{
    // The new record is made before the old result is freed, so text may point into the string
    // that result holds now.
    RefString* const record = RefString::FromBytes(text, length);
    FreeValue(&result);
    result.pRefString = record;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

void JS_SetNumberResult(RValue& result, double value)
{
    FreeValue(&result);
    SetReal(&result, value);
}

void JS_SetBoolResult(RValue& result, bool value)
{
    FreeValue(&result);
    SetBool(&result, value);
}

// The status tells what happened, while text is usable either way: it is empty unless the
// conversion succeeded. Callers test for JS_UNWIND first, because then an exception is already
// pending.
int JS_TextOf(const RValue* value, std::string* text)
{
    RValue t;
    SetUndefined(&t);
    const int s = JS_ToString(&t, value);
    if (s == JS_OK && t.Kind() == VALUE_STRING && t.pRefString && t.pRefString->text)
        text->assign(t.pRefString->text, size_t(t.pRefString->length));
    else
        text->clear();
    FreeValue(&t);
    return s;
}

// Rounds toward zero: -2.7 becomes -floor(2.7) = -2. A failed conversion and NaN both give 0, so
// the caller cannot tell them from a real zero.
double JS_ToIntegerOf(const RValue* value)
{
    RValue n;
    SetUndefined(&n);
    if (JS_ToNumber(&n, value) != JS_OK) {
        FreeValue(&n);
        return 0;
    }
    const double d = n.Kind() == VALUE_INT64 ? double(n.v64) : ValueToReal(&n);
    if (std::isnan(d)) return 0;
    // Infinities pass through, so a caller that casts the result to an integer has to limit it
    // first. Returning d itself also keeps the sign of a negative zero.
    if (d == 0 || std::isinf(d)) return d;
    return d < 0 ? -std::floor(-d) : std::floor(d);
}

// Compares the text of the names, so two class names held at different addresses still match.
bool JS_HasClass(const BRObjectBase* object, const char* name)
{
    return object && object->m_className && strcmp(object->m_className, name) == 0;
}

bool JS_IsFunctionObject(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->pObj && value->pObj->m_objectKind == OBJECT_KIND_FUNCTION;
}

// A construct hook marks the function as a constructor and replaces the hook it was made with;
// without one that hook stays. The new function is not held here, so the caller should attach it
// to a live object before making more.
CScriptRef* JS_NewNativeFunction(JSNative callback, int32_t length, CScriptRef::ConstructHook construct)
{
    auto* f = static_cast<CScriptRef*>(MakeBuiltinFunction(callback, length, construct != nullptr));
    SetPrototype(f, g_JSFunctionPrototype);
    if (construct) f->m_construct = construct;
    return f;
}

// className is stored as a pointer and not copied, so it must outlive the object; a string literal
// fits.
BRObjectBase* JS_NewPrototypeObject(const char* className, BRObjectBase* parent)
{
    BRObjectBase* o = JS_NewPlainObject();
    o->m_className = className;
    SetPrototype(o, parent);
    return o;
}

void JS_AddMethod(BRObjectBase* object, const char* name, JSNative callback, int32_t length, uint32_t attributes)
{
    // The object may not be reachable from anywhere yet, and making the function allocates, so it
    // is held until the member is added.
    GCHolderScope holder(object);
    object->AddObject(name, JS_NewNativeFunction(callback, length), attributes);
}

// Stores the prototype twice: in the cell scripts read, and in m_constructPrototype on the
// function itself. Setting just one would let the two disagree. The cast requires constructor to
// be a function object.
void JS_SetConstructorPrototype(BRObjectBase* constructor, BRObjectBase* prototype, uint32_t attributes)
{
    RValue* cell = constructor->FindOrAllocVar(kPrototypeCellId);
    FreeValue(cell);
    cell->pObj = prototype;
    cell->flags = attributes;
    cell->kind = VALUE_OBJECT;
    GCWriteBarrier(constructor, prototype);
    static_cast<CScriptRef*>(constructor)->m_constructPrototype = prototype;
}

void JS_Unimplemented(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    JS_ThrowReferenceError("unimplemented function");
}

bool JS_LibraryBuilt() { return s_built; }

// ---------------------------------------------------------------- Function

namespace {

// The body of Function.prototype and of Function when called without new. It leaves result as the
// caller set it.
void DoNothing(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
// new Function gives undefined and compiles no source text. The 0 reports that nothing is being
// unwound.
int ConstructNothing(BRObjectBase*, RValue* result, int, RValue*)
{
    FreeAndUndefine(result);
    return 0;
}

// The this value of apply, call and bind (the non-strict rule).
BRObjectBase* ThisArgument(const RValue* thisArg)
{
    switch (thisArg->Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        RValue o;
        SetUndefined(&o);
        // The box is returned without being freed and nothing refers to it yet, so the caller has
        // to hold or store it at once, as apply and call do with holdThis.
        if (F_JS_ToObject(&o, thisArg) == JS_OK && o.Kind() == VALUE_OBJECT && o.pObj) return o.pObj;
        FreeValue(&o);
        return g_GlobalObject;
    }
    case VALUE_OBJECT: return thisArg->pObj ? thisArg->pObj : g_GlobalObject;
    // undefined, null and the kinds not listed above stand for the global object.
    default: return g_GlobalObject;
    }
}

bool IsFunction(const BRObjectBase* self) { return self && self->m_objectKind == OBJECT_KIND_FUNCTION; }

// Copies the list's elements into values of its own and then calls self with them. Reading the
// elements can fail halfway, so the copies are tied to a cleanup object rather than freed at the
// end.
void FunctionApply(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!IsFunction(self)) JS_ThrowTypeError("Using Function.prototype.apply on a non-callable object");
    GCHolderScope holdFunction(self);
    BRObjectBase* thisObject = ThisArgument(JS_Arg(argc, args, 0));
    GCHolderScope holdThis(thisObject);
    const RValue* list = JS_Arg(argc, args, 1);
    std::vector<RValue> values;
    // Declared after values and so destroyed before it: the copies are freed on a normal return
    // and also when a throw leaves the function early.
    struct Release {
        std::vector<RValue>& v;
        ~Release()
        {
            for (RValue& r : v) FreeValue(&r);
        }
    } release{values};
    // An array is not required: an object with a length and members named "0", "1" and so on works
    // too. A length that is not a number counts as 0.
    if (list->Kind() == VALUE_OBJECT && list->pObj) {
        BRObjectBase* source = list->pObj;
        RValue len;
        SetUndefined(&len);
        JS_GetProperty(source, &len, "length");
        const double d = len.Kind() == VALUE_REAL || len.Kind() == VALUE_INT32 || len.Kind() == VALUE_INT64
                             ? ValueToReal(&len)
                             : 0.0;
        FreeValue(&len);
        // NaN fails this test and gives no arguments, as does 0.5; 2.9 is cut to 2 below.
        if (d >= 1) {
            // A call never takes more arguments than the interpreter passes.
            if (d > 65536) JS_ThrowRangeError("Function.prototype.apply: too many arguments");
            // The limit check has to come before this cast and the reserve, as a huge double does
            // not fit an int32_t. It also keeps the index names to five digits, well inside name.
            const int32_t n = int32_t(d);
            values.reserve(size_t(n));
            char name[16];
            for (int32_t i = 0; i < n; ++i) {
                snprintf(name, sizeof name, "%d", i);
                RValue v;
                SetUndefined(&v);
                JS_GetProperty(source, &v, name);
                values.push_back(v);
            }
        }
    } else if (list->Kind() != VALUE_UNDEFINED && list->Kind() != VALUE_NULL) {
        JS_ThrowTypeError("Second argument to Function.prototype.apply is not an object");
    }
    CallScriptFunction(thisObject, thisObject, &result, self, int32_t(values.size()),
                       values.empty() ? nullptr : values.data());
}

// The first argument is the this value and the rest move down by one: f.call(t, 1, 2) arrives with
// argc 3 and calls f with 2 arguments starting at args + 1. They are passed on without a copy.
void FunctionCall(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!IsFunction(self)) JS_ThrowTypeError("Using Function.prototype.call on a non-callable object");
    GCHolderScope holdFunction(self);
    BRObjectBase* thisObject = ThisArgument(JS_Arg(argc, args, 0));
    GCHolderScope holdThis(thisObject);
    CallScriptFunction(thisObject, thisObject, &result, self, argc > 1 ? argc - 1 : 0, argc > 1 ? args + 1 : nullptr);
}

// Getter and setter of a bound function's "caller" and "arguments", so reading or writing either
// one throws.
void ThrowNoMessage(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { JS_ThrowTypeError("NoMessage"); }

// Starts from an empty function object, copies the target's state into it, then sets what differs:
// the hidden argument list, the throwing accessors, length, the this value and the new bound
// arguments. The copy must come first, or CopyVars would put the target's cells over the new ones.
void FunctionBind(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!IsFunction(self)) JS_ThrowTypeError("Using Function.prototype.bind on a non-callable object");
    auto* target = static_cast<CScriptRef*>(self);
    GCHolderScope holdTarget(target);
    auto* bound = static_cast<CScriptRef*>(MakeNativeFunctionObject(nullptr, 0, false));
    GCHolderScope holdBound(bound);
    bound->m_className = target->m_className;
    bound->m_getOwnProperty = target->m_getOwnProperty;
    bound->m_deleteProperty = target->m_deleteProperty;
    bound->m_defineOwnProperty = target->m_defineOwnProperty;
    SetPrototype(bound, target->m_prototype);
    bound->m_flags = target->m_flags;
    // Script, callback and entry are copied together, so the same code binds script functions and
    // native ones.
    bound->m_script = target->m_script;
    bound->m_callback = target->m_callback;
    bound->m_callbackTakes = target->m_callbackTakes;
    bound->m_directEntry = target->m_directEntry;
    bound->m_hasInstance = target->m_hasInstance;
    bound->m_construct = target->m_construct;
    bound->m_constructPrototype = target->m_constructPrototype;
    AssignValue(&bound->m_capturedScope, &target->m_capturedScope);
    if (target->m_vars) bound->CopyVars(target);
    // The target's bound arguments do not carry over: a bound function bound
    // again takes the new ones only.
    const int32_t argsId = FindOrAddVariableSlot("[[BoundArgs]]");
    // Needed even when no new arguments are bound: the copied cell would otherwise still supply
    // the target's list. The cell stays in the map as unset.
    if (RValue* old = bound->FindVarById(argsId)) {
        FreeValue(old);
        SetUnset(old);
    }
    for (const char* name : {"caller", "arguments"}) {
        RValue pair = JS_ObjectValue(MakeAccessorFromNatives(ThrowNoMessage, ThrowNoMessage));
        RValue* cell = bound->FindOrAllocVarById(FindOrAddVariableSlot(name));
        FreeValue(cell);
        *cell = pair;
        // No attribute bits are set, so these two cells are left out when enumerable names are
        // listed.
        cell->flags = 0;
        GCWriteBarrier(bound, pair.pObj);
    }
    const int32_t boundCount = argc > 1 ? argc - 1 : 0;
    {
        RValue len;
        SetUndefined(&len);
        JS_GetProperty(target, &len, "length");
        int32_t l = ValueToInt32(&len);
        FreeValue(&len);
        // Bound arguments no longer have to be passed, so they reduce length: a target of length 3
        // with one bound argument reports 2. Binding more than the target declares stops at 0.
        const int32_t n = std::max(0, l - boundCount);
        RValue* cell = bound->FindOrAllocVarById(FindOrAddVariableSlot("length"));
        // The attributes copied from the target's length are kept across the write; a cell that
        // was just created and is still unset gets none.
        const uint32_t flags = cell->Kind() == VALUE_UNSET ? 0 : cell->flags;
        FreeValue(cell);
        SetReal(cell, double(n));
        cell->flags = flags;
    }
    BRObjectBase* thisObject = ThisArgument(JS_Arg(argc, args, 0));
    FreeValue(&bound->m_boundSelf);
    // A this value that ThisArgument has just boxed has no other owner here, so it is stored at
    // once and the collector is told.
    bound->m_boundSelf = JS_ObjectValue(thisObject);
    GCWriteBarrier(bound, thisObject);
    // The interpreter's call path prepends an engine array of bound arguments.
    if (boundCount > 0) {
        RValue list;
        list.pArray = NewArray();
        list.flags = 0;
        list.kind = VALUE_ARRAY;
        // Counts the reference that the "[[BoundArgs]]" cell holds from here on.
        list.pArray->AddRef();
        // args[0] was the this value, so bound argument i comes from args[i + 1].
        for (int32_t i = boundCount - 1; i >= 0; --i) ArraySetElement(&list, &args[i + 1], nullptr, i);
        RValue* cell = bound->FindOrAllocVarById(argsId);
        FreeValue(cell);
        *cell = list;
        cell->flags = 0;
        GCWriteBarrier(bound, list.pArray);
    }
    JS_SetObjectResult(result, bound);
}

// The prototype is made with MakeBuiltinFunction directly and stored in g_JSFunctionPrototype
// before a method is added, because JS_NewNativeFunction reads that variable for every function it
// makes.
void InitFunction()
{
    auto* proto = static_cast<CScriptRef*>(MakeBuiltinFunction(DoNothing, 0, false));
    proto->m_className = "[[Function]]";
    // Object.prototype does not exist yet; InitObject links this prototype to it later.
    proto->m_prototype = nullptr;
    g_JSFunctionPrototype = proto;
    GCHolderScope holder(proto);
    JS_AddMethod(proto, "toString", FunctionToString, 0);
    JS_AddMethod(proto, "apply", FunctionApply, 1);
    JS_AddMethod(proto, "call", FunctionCall, 1);
    JS_AddMethod(proto, "bind", FunctionBind, 1);
    proto->AddReal("length", 0.0, kAttrNone);
    CScriptRef* ctor = JS_NewNativeFunction(DoNothing, 0, ConstructNothing);
    proto->AddObject("constructor", ctor, kAttrNone);
    // Closes the loop between the two: the prototype's "constructor" names Function, and
    // Function's prototype cell names the prototype.
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    g_GlobalObject->AddObject("Function", ctor, kAttrNone);
}

// ---------------------------------------------------------------- the global object

void InitGlobal()
{
    BRObjectBase* global = g_GlobalObject;
    RValue v;
    SetUndefined(&v);
    global->AddValue("undefined", &v, kAttrNone);
    global->AddReal("NaN", JS_NaN(), kAttrNone);
    global->AddReal("Infinity", HUGE_VAL, kAttrNone);
    JS_AddMethod(global, "isNaN", JS_isNaN, 0);
    JS_AddMethod(global, "isFinite", JS_isFinite, 0);
    JS_AddMethod(global, "parseInt", JS_parseInt, 0);
    JS_AddMethod(global, "parseFloat", JS_parseFloat, 0);
    // These four names exist as functions, so a script that merely looks them up succeeds; calling
    // one throws a ReferenceError.
    for (const char* name : {"decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent"})
        JS_AddMethod(global, name, JS_Unimplemented, 0);
    // The global object is not made by this library, so its class name, its extensible flag and
    // the three property hooks are set here by hand.
    global->m_className = "Object";
    global->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    global->m_getOwnProperty = JS_GetOwnProperty;
    global->m_deleteProperty = JS_DeleteProperty;
    global->m_defineOwnProperty = JS_DefineOwnProperty;

    // The scope chain skips objects without a slot array.
    BRObjectBase* qv = AllocObject(1, VALUE_UNSET, OBJECT_KIND_STRUCT, true);
    SetUnset(&qv->m_slots[0]);
    InitPlainScriptObject(qv);
    qv->m_prototype = nullptr;
    g_JSBuiltinObject = qv;
    // Filling the object below makes many functions, and nothing else holds it until it is added
    // to the global object.
    GCHolderScope holder(qv);
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        // A table entry without a routine gets no member, so its name stays undefined on this
        // object.
        if (!e.function) continue;
        CScriptRef* f = JS_NewNativeFunction(e.function, e.argc);
        qv->AddObject(e.name, f, kAttrEnumerable);
    }
    const int32_t constants = ConstantCount();
    for (int32_t i = 0; i < constants; ++i) {
        const char* name = ConstantName(i);
        const RValue* value = ConstantValue(i);
        // The constant called "global" is left out; that name is given to the global object itself
        // further down.
        if (!name || !value || strcmp(name, "global") == 0) continue;
        qv->AddValue(name, value, kAttrEnumerable);
    }
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i) {
        const BuiltinVariableEntry& e = g_BuiltinVariables[i];
        if (!e.name || !IsReservedBuiltinName(e.name)) continue;
        // Constants are copied as values, but a built-in variable can change while the game runs,
        // so it becomes an accessor that goes through its getter and setter at each use.
        qv->AddObject(e.name, MakeAccessorFromBuiltins(e.getter, e.setter), kAttrEnumerable);
    }
    global->AddObject("qv", qv, kAttrEnumerable);
    global->AddObject("global", global, kAttrEnumerable);
    // Links the built-in object behind the global one, and the null below ends the chain there.
    global->m_next = qv;
    qv->m_next = nullptr;
}

// ---------------------------------------------------------------- Object

BRObjectBase* ObjectArgument(int32_t argc, RValue* args)
{
    const RValue* o = JS_Arg(argc, args, 0);
    // Primitives and missing arguments are refused instead of being boxed. Callers use the
    // returned pointer without a null check, which counts on the throw not coming back.
    if (o->Kind() != VALUE_OBJECT || !o->pObj) JS_ThrowTypeError("NoMessage");
    return o->pObj;
}

void ObjectCall(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = JS_Arg(argc, args, 0);
    if (v->Kind() == VALUE_UNDEFINED || v->Kind() == VALUE_NULL || v->Kind() == VALUE_UNSET) {
        JS_SetObjectResult(result, JS_NewPlainObject());
        return;
    }
    // The remaining kinds go through the same conversion whether or not they are objects already.
    ToObjectForConstructor(&result, v);
}

int ObjectConstruct(BRObjectBase*, RValue* result, int argc, RValue* args)
{
    const RValue* v = JS_Arg(argc, args, 0);
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: {
        // The boxed object is written straight into result. An unwind status is handed up as it
        // is, while a plain failure becomes a TypeError here.
        const int s = F_JS_ToObject(result, v);
        if (s == JS_UNWIND) return s;
        if (s != JS_OK) JS_ThrowTypeError("Could not convert argument to new Object");
        return 0;
    }
    case VALUE_OBJECT:
        if (v->pObj) {
            // new Object(o) gives back o itself and not a copy, so changes through either
            // reference are seen by both.
            JS_SetObjectResult(*result, v->pObj);
            return 0;
        }
        break;
    default: break;
    }
    // Reached for undefined, null, a null object pointer and the kinds without a case, which all
    // give a new empty object.
    JS_SetObjectResult(*result, JS_NewPlainObject());
    return 0;
}

void GetPrototypeOf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    if (o->m_prototype) {
        JS_SetObjectResult(result, o->m_prototype);
    } else {
        FreeValue(&result);
        // Clears the whole payload, so no bits of the former value remain behind the null kind.
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_NULL;
    }
}

std::string NameArgument(int32_t argc, RValue* args, int32_t i, const char* failure, bool* unwound)
{
    std::string name;
    const int s = JS_TextOf(JS_Arg(argc, args, i), &name);
    *unwound = s == JS_UNWIND;
    // The two failures differ: a failed conversion throws here with the given text, while unwound
    // tells the caller that an exception is already pending and that it must return without doing
    // more.
    if (s == JS_FAIL) JS_ThrowTypeError(failure);
    return name;
}

void GetOwnPropertyDescriptor(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    bool unwound = false;
    const std::string name = NameArgument(argc, args, 1, "Could not convert property name to a string", &unwound);
    if (unwound) return;
    RValue own;
    DispatchGetOwnProperty(o, &own, name.c_str());
    RValue d;
    SetUndefined(&d);
    JS_FromPropertyDescriptor(&d, &own);
    // The descriptor object is complete before the old result is freed, and result then takes it
    // over.
    FreeValue(&result);
    result = d;
}

// Own names: the member map in its order, then the element store's indices.
std::vector<std::string> OwnNames(BRObjectBase* o, bool enumerableOnly)
{
    std::vector<std::string> names;
    JS_StringMaterializeIndices(o);
    if (IntHashMap* map = o->m_vars) {
        for (int32_t i = 0; i < map->capacity; ++i) {
            const auto& e = map->entries[i];
            if (e.hash == 0 || !e.value || e.key < kVariableSlotBase) continue;
            const char* n = VariableName(e.key);
            // Names starting with "[[" are internal cells that scripts must not see listed.
            if (!n || (n[0] == '[' && n[1] == '[')) continue;
            const RValue* cell = e.value;
            if (cell->Kind() == VALUE_UNSET) continue;
            if (enumerableOnly && !(cell->flags & RVALUE_FLAG_ENUMERABLE)) continue;
            names.emplace_back(n);
        }
    }
    // An array's length is not enumerable, so Object.keys leaves it out. The search prevents a
    // second entry when the member map already has a cell of that name.
    if (JSArray_IsArray(o) && !enumerableOnly && std::find(names.begin(), names.end(), "length") == names.end())
        names.emplace_back("length");
    if (BRObjectBase* store = JSArray_StoreOf(o)) {
        for (uint32_t i = 0; i < store->m_slotCount; ++i) {
            const RValue& cell = store->m_slots[i];
            // Holes are skipped while the other elements keep their own index: with slots 0 and 2
            // set, the names are "0" and "2".
            if (cell.Kind() == VALUE_UNSET) continue;
            if (enumerableOnly && !(cell.flags & RVALUE_FLAG_ENUMERABLE)) continue;
            names.push_back(std::to_string(i));
        }
    }
    return names;
}

void NamesResult(RValue& result, const std::vector<std::string>& names)
{
    RValue array;
    SetUndefined(&array);
    // Made with its final length, so the loop fills slots that exist already and can set their
    // flags directly through m_slots.
    JSArray_Create(&array, uint32_t(names.size()));
    GCHolderScope holder(array.pObj);
    BRObjectBase* store = JSArray_StoreOf(array.pObj);
    for (size_t i = 0; i < names.size(); ++i) {
        RValue s;
        InitValueString(&s, names[i].c_str());
        JSArray_StoreElement(store, uint32_t(i), &s);
        store->m_slots[i].flags = kAttrAll;
        FreeValue(&s);
    }
    FreeValue(&result);
    result = array;
}

void GetOwnPropertyNames(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NamesResult(result, OwnNames(ObjectArgument(argc, args), false));
}

void Keys(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    NamesResult(result, OwnNames(ObjectArgument(argc, args), true));
}

// Works in two passes: it converts the descriptors first and defines the properties afterwards. A
// malformed descriptor therefore throws before o is changed, while a refused definition in the
// second pass leaves the earlier ones in place.
void DefinePropertiesOn(BRObjectBase* o, const RValue* properties)
{
    switch (properties->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        g_LogConsole.Output("should be converting this to a Boolean or Number but they don't exist yet\n");
        // This case has no break and counts on the throw not coming back; the others like it do
        // the same.
        JS_ThrowTypeError("NoMessage");
    case VALUE_STRING:
        g_LogConsole.Output("should be converting this to a String but they don't exist yet\n");
        JS_ThrowTypeError("NoMessage");
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET: JS_ThrowTypeError("NoMessage");
    case VALUE_OBJECT: break;
    default: RaiseError("unhandled type for F_JS_ToObject"); return;
    }
    BRObjectBase* source = properties->pObj;
    if (!source) JS_ThrowTypeError("NoMessage");
    GCHolderScope holdSource(source);
    struct Pair {
        std::string name;
        RValue descriptor;
    };
    std::vector<Pair> list;
    // The list owns its descriptors, and this frees them on return and on a throw from either
    // pass.
    struct Release {
        std::vector<Pair>& l;
        ~Release()
        {
            for (Pair& p : l) FreeValue(&p.descriptor);
        }
    } release{list};
    for (const std::string& name : OwnNames(source, true)) {
        RValue v;
        SetUndefined(&v);
        GetPropertyByName(source, &v, name.c_str());
        // The first read serves to see whether the name is still there; the value used for the
        // descriptor comes from the second.
        if (v.Kind() == VALUE_UNSET) continue;
        JS_GetProperty(source, &v, name.c_str());
        RValue d;
        SetUndefined(&d);
        const int s = JS_ToPropertyDescriptor(&d, &v);
        FreeValue(&v);
        if (s != 0) {
            // d is not in the list yet, so Release would miss it and it is freed by hand before
            // the throw.
            FreeValue(&d);
            JS_ThrowTypeError("NoMessage");
        }
        list.push_back({name, d});
    }
    for (Pair& p : list)
        if (DispatchDefineOwnProperty(o, p.name.c_str(), &p.descriptor, false) != JS_DEFINE_DONE)
            JS_ThrowTypeError("NoMessage");
}

void Create(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* p = JS_Arg(argc, args, 0);
    const bool isNull = p->Kind() == VALUE_NULL;
    // The prototype must be named explicitly, as an object or as null. A null gives an object
    // without a prototype, which has no toString or other inherited member.
    if (argc < 1 || (!isNull && (p->Kind() != VALUE_OBJECT || !p->pObj))) JS_ThrowTypeError("NoMessage");
    BRObjectBase* o = JS_NewPlainObject();
    GCHolderScope holder(o);
    SetPrototype(o, isNull ? nullptr : p->pObj);
    if (argc > 1) DefinePropertiesOn(o, &args[1]);
    JS_SetObjectResult(result, o);
}

void DefineProperty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    bool unwound = false;
    const std::string name = NameArgument(argc, args, 1, "NoMessage", &unwound);
    if (unwound) return;
    RValue d;
    SetUndefined(&d);
    if (JS_ToPropertyDescriptor(&d, JS_Arg(argc, args, 2)) != 0) {
        FreeValue(&d);
        JS_ThrowTypeError("NoMessage");
    }
    const int r = DispatchDefineOwnProperty(o, name.c_str(), &d, true);
    // Freed before the result is examined, so the descriptor is released on the throwing path too.
    FreeValue(&d);
    if (r != JS_DEFINE_DONE) JS_ThrowTypeError("NoMessage");
    JS_SetObjectResult(result, o);
}

void DefineProperties(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    DefinePropertiesOn(o, JS_Arg(argc, args, 1));
    JS_SetObjectResult(result, o);
}

// Defines the object's own properties again with the same value and the dropped attributes
// removed, hidden ones included. Values are not followed, so an object stored in a frozen one can
// still be changed.
void Restrict(BRObjectBase* o, uint32_t dropped)
{
    GCHolderScope holder(o);
    for (const std::string& name : OwnNames(o, false)) {
        RValue own;
        DispatchGetOwnProperty(o, &own, name.c_str());
        if (own.Kind() == VALUE_UNSET) continue;
        // A plain copy that shares own's value and differs in its flags; it is not a second owner
        // and is not freed.
        RValue d = own;
        d.flags = own.flags & ~dropped;
        // An accessor has no writable attribute, so even a freeze takes away nothing but its
        // configurable flag.
        if (IsAccessorProperty(&own)) d.flags = own.flags & ~RVALUE_FLAG_CONFIGURABLE;
        if (JS_DefineOwnProperty(o, name.c_str(), &d, true) != JS_DEFINE_DONE) JS_ThrowTypeError("NoMessage");
    }
    // Comes last: if a property cannot be redefined and the loop throws, the object is still
    // extensible.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
}

void Seal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    Restrict(o, RVALUE_FLAG_CONFIGURABLE);
    JS_SetObjectResult(result, o);
}

void Freeze(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    Restrict(o, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    JS_SetObjectResult(result, o);
}

void PreventExtensions(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    BRObjectBase* o = ObjectArgument(argc, args);
    // Existing properties keep their attributes and can still be changed or deleted; just adding
    // new ones is blocked.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    JS_SetObjectResult(result, o);
}

// The first listed property that is still configurable settles the answer, or, for the frozen
// test, a data property that is still writable. An empty object passes the loop and depends on its
// extensible flag alone.
bool Closed(BRObjectBase* o, bool frozen)
{
    for (const std::string& name : OwnNames(o, true)) {
        RValue own;
        DispatchGetOwnProperty(o, &own, name.c_str());
        if (own.flags & RVALUE_FLAG_CONFIGURABLE) return false;
        if (frozen && !IsAccessorProperty(&own) && (own.flags & RVALUE_FLAG_WRITABLE)) return false;
    }
    return !o->IsExtensible();
}

void IsSealed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_SetBoolResult(result, Closed(ObjectArgument(argc, args), false));
}

void IsFrozen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_SetBoolResult(result, Closed(ObjectArgument(argc, args), true));
}

void IsExtensible(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    JS_SetBoolResult(result, ObjectArgument(argc, args)->IsExtensible());
}

void ObjectToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    std::string t = "[object ";
    // A missing self or class name adds nothing, so the result is then "[object ]".
    t += self && self->m_className ? self->m_className : "";
    t += "]";
    JS_SetStringResult(result, t);
}

void ObjectToLocaleString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    RValue f;
    SetUnset(&f);
    if (self) GetPropertyByName(self, &f, "toString");
    if (f.Kind() != VALUE_UNSET && !JS_IsPrimitiveKind(f.Kind()) && f.Kind() != VALUE_OBJECT) JS_IsCallable(&f);
    // Also catches a missing self, for which f is still unset, so the call below has an object to
    // run on.
    if (!JS_IsFunctionObject(&f)) JS_ThrowTypeError("NoMessage");
    GCHolderScope holder(self);
    CallScriptFunction(self, self, &result, f.pObj, 0, nullptr);
}

void ObjectValueOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    JS_SetObjectResult(result, self);
}

void HasOwnProperty(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string name;
    if (JS_TextOf(JS_Arg(argc, args, 0), &name) == JS_UNWIND) return;
    RValue own;
    // Preset so that a missing self answers false. The prototype chain is not searched.
    SetUnset(&own);
    if (self) DispatchGetOwnProperty(self, &own, name.c_str());
    JS_SetBoolResult(result, own.Kind() != VALUE_UNSET);
}

void IsPrototypeOf(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const RValue* v = JS_Arg(argc, args, 0);
    if (v->Kind() != VALUE_OBJECT || !v->pObj) {
        JS_SetNumberResult(result, 0);
        return;
    }
    int32_t depth = 0;
    // Starts at the value's prototype, so an object does not count as its own prototype. The depth
    // limit ends the walk even if a chain leads back into itself.
    for (BRObjectBase* p = v->pObj->m_prototype; p && depth < 100000; p = p->m_prototype, ++depth) {
        if (p == self) {
            JS_SetBoolResult(result, true);
            return;
        }
    }
    JS_SetBoolResult(result, false);
}

void PropertyIsEnumerable(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string name;
    if (JS_TextOf(JS_Arg(argc, args, 0), &name) == JS_UNWIND) return;
    RValue own;
    SetUnset(&own);
    if (self) DispatchGetOwnProperty(self, &own, name.c_str());
    const bool yes = own.Kind() != VALUE_UNSET && own.Kind() != VALUE_UNDEFINED && (own.flags & RVALUE_FLAG_ENUMERABLE);
    // The answer is the number 1 or 0 here and not a bool.
    JS_SetNumberResult(result, yes ? 1 : 0);
}

// Makes Object.prototype, publishes it, and then links the objects that were made earlier.
void InitObject()
{
    BRObjectBase* proto = JS_NewPlainObject();
    proto->m_className = "[[Object]]";
    // Object.prototype is the end of the chain and inherits from nothing.
    proto->m_prototype = nullptr;
    GCHolderScope holder(proto);
    CScriptRef* ctor = JS_NewNativeFunction(ObjectCall, 1, ObjectConstruct);
    // Attached at once, so the holder on proto keeps the constructor alive too while the methods
    // are being added.
    proto->AddObject("constructor", ctor, kAttrMethod);
    JS_AddMethod(proto, "toString", ObjectToString, 0);
    JS_AddMethod(proto, "toLocaleString", ObjectToLocaleString, 0);
    JS_AddMethod(proto, "valueOf", ObjectValueOf, 0);
    JS_AddMethod(proto, "hasOwnProperty", HasOwnProperty, 0);
    JS_AddMethod(proto, "isPrototypeOf", IsPrototypeOf, 0);
    JS_AddMethod(proto, "propertyIsEnumerable", PropertyIsEnumerable, 0);
    g_JSObjectPrototype = proto;
    // The value layer gives this prototype to plain objects, so those made from here on inherit
    // from Object.prototype.
    g_PlainObjectPrototype = proto;
    // What was made before Object.prototype existed inherits from it now.
    for (BRObjectBase* made : {g_JSFunctionPrototype, g_GlobalObject, g_JSBuiltinObject}) SetPrototype(made, proto);
    const struct {
        const char* name;
        JSNative fn;
        int32_t length;
    } statics[] = {
        {"getPrototypeOf", GetPrototypeOf, 1},
        {"getOwnPropertyDescriptor", GetOwnPropertyDescriptor, 2},
        {"getOwnPropertyNames", GetOwnPropertyNames, 1},
        {"create", Create, 2},
        {"defineProperty", DefineProperty, 3},
        {"defineProperties", DefineProperties, 2},
        {"seal", Seal, 1},
        {"freeze", Freeze, 1},
        {"preventExtensions", PreventExtensions, 1},
        {"isSealed", IsSealed, 1},
        {"isFrozen", IsFrozen, 1},
        {"isExtensible", IsExtensible, 1},
        {"keys", Keys, 1},
    };
    // The number in the table is what each function reports as its length; it does not limit how
    // many arguments a script may pass.
    for (const auto& s : statics) JS_AddMethod(ctor, s.name, s.fn, s.length);
    JS_SetConstructorPrototype(ctor, proto, kAttrMethod);
    RValue v = JS_ObjectValue(ctor);
    g_GlobalObject->AddValue("Object", &v, kAttrNone);
}

} // namespace

// ---------------------------------------------------------------- start-up

void JS_Init()
{
    // Without a global object there is nothing to attach the library to, and JS_LibraryBuilt keeps
    // its former answer.
    if (!g_GlobalObject) return;
    GCHolderScope holdGlobal(g_GlobalObject);
    // Cleared so that objects made before InitObject do not inherit from a prototype left over
    // from an earlier start.
    g_PlainObjectPrototype = nullptr;
    // Function comes first because the later steps make functions, then the global object, and
    // Object third because it links both to its prototype. JS_InitJSON needs that prototype, so it
    // cannot move ahead of InitObject.
    InitFunction();
    InitGlobal();
    InitObject();
    JS_InitArray();
    JS_InitString();
    JS_InitMath();
    JS_InitBoolean();
    JS_InitErrors();
    JS_InitNumber();
    JS_InitDate();
    JS_InitRegExp();
    JS_InitJSON();
    s_built = true;
}

// Forgets the library's objects without freeing them. The comparison with g_JSObjectPrototype has
// to come before that pointer is cleared, or the plain-object prototype would keep pointing at the
// old object.
void JS_ResetLibrary()
{
    s_built = false;
    // Plain objects of a game without the library take the value layer's prototype again.
    if (g_JSObjectPrototype && g_PlainObjectPrototype == g_JSObjectPrototype) g_PlainObjectPrototype = nullptr;
    g_JSFunctionPrototype = nullptr;
    g_JSObjectPrototype = nullptr;
    g_JSArrayPrototype = nullptr;
    g_JSBuiltinObject = nullptr;
    g_JSNumberPrototype = nullptr;
    g_JSStringPrototype = nullptr;
    g_JSBooleanPrototype = nullptr;
    JS_ForgetErrors();
}
