// Function objects and calls of script-object mode.
#include "Javascript/JS_Function.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Break.h"
#include "Code/VM_Exec.h"
#include "Code/VM_ExecInline.h"
#include "Javascript/JS_Array.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Exception.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_Property.h"
#include "Platform/MemoryManager.h"

namespace {

// The common start of function objects that are not finished built-ins: callers add the script,
// callback or routine, and the length. The class name set here is what FunctionToString later
// checks for.
CScriptRef* NewFunctionObject()
{
    auto* f = static_cast<CScriptRef*>(MakeNativeFunctionObject(nullptr, 0, false));
    InitPlainScriptObject(f);
    f->m_className = "Function";
    f->m_hasInstance = FunctionHasInstance;
    return f;
}

// Writes the "length" member as a real. The cell may already hold a value, which is released
// before it is overwritten.
void SetLength(BRObjectBase* f, int32_t n)
{
    RValue v;
    SetReal(&v, double(n));
    RValue* cell = f->FindOrAllocVarById(FindOrAddVariableSlot("length"));
    FreeValue(cell);
    *cell = v;
}

// A built-in's body reads the arguments it takes whatever count it is given:
// past the ones passed it reads undefined, and still sees the count passed.
void CallPadded(CScriptRef* fn, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc, RValue* args)
{
    // The caller has checked that argc is below n. With 3 taken and 1 passed, padded[0] is the
    // argument, padded[1] and padded[2] are undefined, and the body is still told argc 1.
    const int32_t n = fn->m_callbackTakes;
    RValue small[8];
    RValue* padded = n <= 8 ? small : static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue) * size_t(n), __FILE__,
                                                                                  __LINE__, false));
    if (argc > 0) memcpy(padded, args, sizeof(RValue) * size_t(argc));
    for (int32_t i = argc; i < n; ++i) SetUndefined(&padded[i]);
    // The work is in a destructor so that it is done on every way out of the callback, a C++
    // exception included.
    struct PutBack {
        RValue *padded, *small, *args;
        int32_t argc, n;
        ~PutBack()
        {
            // What the body left in the arguments is the caller's to release.
            if (argc > 0) memcpy(args, padded, sizeof(RValue) * size_t(argc));
            // The caller does not know of the slots past argc, so whatever the body left in them
            // is released here.
            for (int32_t i = argc; i < n; ++i) FreeValue(&padded[i]);
            if (padded != small) MemoryManager::Free(padded);
        }
    } putBack{padded, small, args, argc, n};
    fn->m_callback(*result, self, other, argc, padded);
}

// Null for a function without a script, which sends CallScriptFunction on to its native branches.
CCode* CodeOf(CScript* script) { return script ? g_VMScriptHooks.code(script) : nullptr; }

} // namespace

// argc serves twice: as the script-visible length, and as the number of arguments CallPadded fills
// up to. A negative argc, such as -1, keeps -1 as the length but is raised to 0 for the padding,
// so no slots are added.
BRObjectBase* MakeBuiltinFunction(void (*callback)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*), int argc,
                                  bool isConstructor)
{
    CScriptRef* fn = new CScriptRef(0, VALUE_UNSET);
    InitPlainScriptObject(fn);
    fn->m_className = "Function";
    fn->m_callback = callback;
    fn->m_callbackTakes = std::max(argc, 0);
    fn->m_hasInstance = FunctionHasInstance;
    // JS_NewWithConstructor refuses a function that lacks this flag.
    if (isConstructor) {
        fn->m_construct = DefaultConstructHook;
        fn->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    }
    SetLength(fn, argc);
    return fn;
}

// Builds the object in two parts: named members on o, and the values in a separate slot array
// behind the elements cell. omitCallee leaves out the "callee" member.
void MakeArgumentsObject(RValue* result, BRObjectBase* function, int32_t argc, const RValue* args, bool omitCallee)
{
    BRObjectBase* o = JS_NewPlainObject();
    // Holds o against collection while the allocations below run.
    GCHolderScope holder(o);
    o->m_className = "Arguments";
    o->m_getOwnProperty = JSArguments_GetOwnProperty;
    RValue len;
    SetReal(&len, double(argc));
    o->AddValue("length", &len, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    // For a function declaring 3 parameters and argc 1, "length" is 1 but the array gets 3 slots,
    // the last two undefined.
    const int32_t n = std::max(function ? MethodLength(function) : 0, argc);
    BRObjectBase* elements = AllocObject(uint32_t(n), VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    for (int32_t i = argc; i < n; ++i) SetUndefined(elements->GetCellForWrite(i));
    // Going down from the last argument makes the first write the one to the highest passed index.
    for (int32_t i = argc - 1; i >= 0; --i) {
        RValue* cell = elements->GetCellForWrite(i);
        FreeValue(cell);
        cell->kind = args[i].kind;
        cell->v64 = args[i].v64;
        CopyValue(cell, &args[i]);
        cell->flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
    }
    // This is the cell for-in looks for on "Arguments" objects. Its flags are 0, so the cell
    // itself is not listed as a member.
    RValue* ec = o->FindOrAllocVar(kElementsCellId);
    ec->pObj = elements;
    ec->flags = 0;
    ec->kind = VALUE_OBJECT;
    if (!omitCallee && function) {
        RValue callee;
        callee.pObj = function;
        callee.flags = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
        callee.kind = VALUE_OBJECT;
        // The callee cell has no enumerable flag, so for-in passes over it.
        DispatchDefineOwnProperty(o, "callee", &callee, false);
    }
    FreeValue(result);
    result->pObj = o;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

// Runs whichever body the function has, tried in this order: script code, native callback, direct
// entry. With none of them result is left as it was. The return value says whether a throw is
// waiting to resume at a handler, in which case the caller has to stop and pass JS_UNWIND on.
int CallScriptFunction(BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* function, int32_t argc,
                       RValue* args)
{
    auto* fn = static_cast<CScriptRef*>(function);
    // A bound self wins over the one passed in; other is not changed.
    if (fn->m_boundSelf.Kind() == VALUE_OBJECT && fn->m_boundSelf.pObj) self = fn->m_boundSelf.pObj;
    if (CCode* code = CodeOf(fn->m_script)) {
        BRObjectBase* locals = NewLocalsObject(g_VMMaxLocals);
        GCHolderScope holdLocals(locals);
        // Chains this call's locals to the locals of the code that made the closure, as
        // JS_MakeScriptFunction captured them.
        if (fn->m_capturedScope.Kind() == VALUE_OBJECT && fn->m_capturedScope.pObj)
            locals->m_prototype = fn->m_capturedScope.pObj;
        // Script code runs with at least as many arguments as it declares. With 3 declared and 1
        // passed, n is 3 and a copy is made with two undefined values; with 4 passed, n is 4 and
        // the caller's array is used directly.
        const int32_t n = std::max(MethodLength(fn), argc);
        RValue* callArgs = args;
        RValue* copied = nullptr;
        if (n > argc) {
            copied = static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue) * size_t(n), __FILE__, __LINE__, true));
            for (int32_t i = 0; i < argc; ++i) copied[i] = args[i];
            for (int32_t i = argc; i < n; ++i) SetUndefined(&copied[i]);
            callArgs = copied;
        }
        // Releases the copied array, but not the values in it, also when VMExec leaves by a C++
        // exception.
        struct FreeCopy {
            RValue* p;
            ~FreeCopy() { MemoryManager::Free(p); }
        } freeCopy{copied};
        RValue argumentsObject;
        SetUndefined(&argumentsObject);
        // The object is built only for code flagged as using it, which spares other calls the
        // allocations.
        if (code->flags & kCodeUsesArguments) MakeArgumentsObject(&argumentsObject, fn, n, callArgs, false);
        GCHolderScope holdArguments(argumentsObject.Kind() == VALUE_OBJECT ? argumentsObject.pObj : nullptr);
        VMExec(code, self, other, result, locals, n, callArgs,
               argumentsObject.Kind() == VALUE_OBJECT ? argumentsObject.pObj : nullptr);
        // Only code that makes closures keeps its locals (a closure made
        // during the call refers to them): the rest go now, as the
        // interpreter's own calls free them, instead of one object per call
        // waiting for the collector.
        if (!(code->flags & kCodeKeepsLocals) && !g_PendingResume.pending) vmexec::FreeLocals(locals);
    } else if (fn->m_callback) {
        // Native functions calling native functions (call, apply, a join's
        // toString) run no script that the runs' own check would stop.
        if (VM_NativeStackShort()) JS_ThrowRangeError("Maximum call stack size exceeded");
        // Holds self for the length of the native call, which may allocate and so let the
        // collector run.
        GCHolderScope holder(self);
        // Padding is needed only when fewer arguments came than the body reads; otherwise it works
        // on the caller's array.
        if (__builtin_expect(argc < fn->m_callbackTakes, 0)) {
            CallPadded(fn, self, other, result, argc, args);
        } else {
            fn->m_callback(*result, self, other, argc, args);
        }
    } else if (fn->m_directEntry) {
        GCHolderScope holder(self);
        // A direct entry takes pointers to the arguments, so what it writes lands in the caller's
        // array. Up to 8 pointers fit on the native stack.
        RValue* small[8];
        RValue** ptrs = argc <= 8 ? small
                                  : static_cast<RValue**>(MemoryManager::Alloc(sizeof(RValue*) * size_t(argc), __FILE__,
                                                                               __LINE__, false));
        for (int32_t i = 0; i < argc; ++i) ptrs[i] = &args[i];
        fn->m_directEntry(*result, self, other, argc, ptrs);
        if (ptrs != small) MemoryManager::Free(ptrs);
    }
    // Checked for all three kinds of body, since any of them may have set the resume.
    return g_PendingResume.pending ? JS_UNWIND : JS_OK;
}

// Returns 1, with nothing run and result untouched, when the value is not a function object.
// Otherwise self serves as both self and other.
int CallFunctionValue(BRObjectBase* self, RValue* result, const RValue* function, int32_t argc, RValue* args)
{
    if (function->Kind() != VALUE_OBJECT || !function->pObj || function->pObj->m_objectKind != OBJECT_KIND_FUNCTION)
        return 1;
    return CallScriptFunction(self, self, result, function->pObj, argc, args);
}

// Makes a bare object and runs no code: the function and its arguments are ignored.
int DefaultConstructHook(BRObjectBase*, RValue* result, int, RValue*)
{
    FreeValue(result);
    result->pObj = JS_NewPlainObject();
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    return 0;
}

// Makes the object, gives it the function's prototype and runs the script with it as self. The
// object is in result before the script starts, so it is there even when the call unwinds.
int ScriptConstructHook(BRObjectBase* function, RValue* result, int argc, RValue* args)
{
    BRObjectBase* o = JS_NewPlainObject();
    FreeValue(result);
    result->pObj = o;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    if (!function || function->m_objectKind != OBJECT_KIND_FUNCTION) return 0;
    const RValue* proto = function->m_vars ? function->FindVar(kPrototypeCellId) : nullptr;
    // A prototype cell that is missing or holds no object leaves the new object without a
    // prototype.
    o->m_prototype = proto && proto->Kind() == VALUE_OBJECT ? proto->pObj : nullptr;
    auto* fn = static_cast<CScriptRef*>(function);
    if (fn->m_script) {
        GCHolderScope holder(o);
        RValue r;
        SetUndefined(&r);
        // Takes other from the running interpreter context; outside of one, the new object stands
        // in.
        BRObjectBase* other = CurrentVMContext ? CurrentVMContext->other : o;
        // The constructed object is the result whatever the code returns.
        const int s = CallScriptFunction(o, other, &r, fn, argc, args);
        FreeValue(&r);
        // Passes JS_UNWIND on to the caller when the script threw to a handler.
        return s;
    }
    return 0;
}

// Makes a closure for a script function index. Ids count from kScriptFunctionBase, so a lower id,
// or one with no script behind it, gives null.
CScriptRef* JS_MakeScriptFunction(int32_t id)
{
    CScript* script = id >= kScriptFunctionBase ? g_VMScriptHooks.data(id - kScriptFunctionBase) : nullptr;
    if (!script) return nullptr;
    CScriptRef* f = NewFunctionObject();
    // f is not yet reachable from anywhere else, so it is held while its length and prototype are
    // allocated.
    GCHolderScope holder(f);
    f->m_script = script;
    f->m_construct = ScriptConstructHook;
    // Captures the locals of the code now running; CallScriptFunction makes them the prototype of
    // each call's own locals. Without a running context nothing is captured.
    if (CurrentVMContext && CurrentVMContext->locals) {
        f->m_capturedScope.pObj = CurrentVMContext->locals;
        f->m_capturedScope.flags = 0;
        f->m_capturedScope.kind = VALUE_OBJECT;
    }
    CCode* code = CodeOf(script);
    SetLength(f, code ? code->argsCount : 0);
    BRObjectBase* proto = JS_NewPlainObject();
    proto->m_className = "FunctionPrototype";
    RValue self;
    self.pObj = f;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    // The function and its prototype refer to each other. "constructor" has no enumerable flag, so
    // for-in over an instance does not list it.
    proto->AddValue("constructor", &self, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    RValue* cell = f->FindOrAllocVar(kPrototypeCellId);
    cell->pObj = proto;
    cell->flags = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
    cell->kind = VALUE_OBJECT;
    return f;
}

// Carries out "new": makes the object, finds the function object to construct with, then calls it
// with the new object as self. The object goes into result before any check, so it is there also
// when the constructor is rejected.
void JS_NewWithConstructor(RValue* result, BRObjectBase* self, const RValue* constructor, int32_t argc,
                           RValue* args)
{
    BRObjectBase* o = JS_NewPlainObject();
    FreeValue(result);
    result->pObj = o;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
    if (!constructor || constructor->Kind() == VALUE_UNSET)
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
    RValue ctor = *constructor;
    // A constructor that is not an object is read as a script function index and turned into a
    // function object kept on the global object.
    if (ctor.Kind() != VALUE_OBJECT) {
        const int32_t id = ValueToInt32(constructor);
        CScript* script = id >= kScriptFunctionBase ? g_VMScriptHooks.data(id - kScriptFunctionBase) : nullptr;
        const char* name = script ? g_VMScriptHooks.name(script) : nullptr;
        // The member name is what follows the first 11 characters, so a shorter name, or one of
        // exactly 11, leaves nothing to look up. A name of 14 characters gives a member name of 3.
        if (name && strlen(name) > 11 && g_GlobalObject) {
            const char* member = name + 11;
            const int32_t slot = FindVariableSlot(g_GlobalObject, member);
            const RValue* cell = slot >= 0 && g_GlobalObject->m_vars ? g_GlobalObject->FindVarById(slot) : nullptr;
            if (cell && cell->Kind() != VALUE_UNSET) {
                // A function stored earlier is used again, so that repeated "new" calls on one
                // index share one function object.
                ctor = *cell;
            } else {
                CScriptRef* f = NewFunctionObject();
                f->m_script = script;
                f->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
                RValue v;
                v.pObj = f;
                v.flags = 0;
                v.kind = VALUE_OBJECT;
                // Stored on the global object for the next "new" with this index.
                g_GlobalObject->AddValue(member, &v, 0);
                ctor = v;
            }
        }
    }
    // Also catches an index for which the lookup above gave no function, since ctor then still
    // holds the number.
    if (ctor.Kind() != VALUE_OBJECT || !ctor.pObj || ctor.pObj->m_objectKind != OBJECT_KIND_FUNCTION)
        JS_ThrowTypeError("Trying to construct something that isn't a function");
    auto* fn = static_cast<CScriptRef*>(ctor.pObj);
    o->m_prototype = fn->m_constructPrototype;
    GCHolderScope holder(o);
    // CallScriptFunction puts the bound self ahead of the self it is passed, so it is pointed at
    // the new object before the call.
    fn->m_boundSelf = *result;
    // An instance of a script constructor takes the script's name as its class name.
    if (fn->m_script) o->m_className = g_VMScriptHooks.name(fn->m_script);
    if (!(fn->m_flags & OBJECT_FLAG_CONSTRUCTOR)) {
        RaiseError("target function for 'new' must be a constructor");
        return;
    }
    // What the constructor returns is thrown away: the new object is the result.
    RValue dropped;
    SetUndefined(&dropped);
    // CallMethodValue takes pointers to the arguments, so they are gathered here.
    std::vector<RValue*> ptrs;
    for (int32_t i = 0; i < argc; ++i) ptrs.push_back(&args[i]);
    CallMethodValue(o, self, &dropped, argc, &ctor, ptrs.data());
    FreeValue(&dropped);
}

// Reads args as name, value, name, value. With argc 5 the pairs at 0 and 2 are used and the last
// argument is ignored. For a name given twice the later value replaces the earlier one in the same
// cell.
BRObjectBase* JS_NewObjectFromPairs(int32_t argc, RValue* args)
{
    BRObjectBase* o = JS_NewPlainObject();
    GCHolderScope holder(o);
    for (int32_t i = 0; i + 1 < argc; i += 2) {
        RValue name;
        SetUndefined(&name);
        JS_ToString(&name, &args[i]);
        const char* text = name.pRefString && name.pRefString->text ? name.pRefString->text : "";
        RValue* cell = o->FindOrAllocVarById(FindOrAddVariableSlot(text));
        FreeValue(cell);
        cell->kind = args[i + 1].kind;
        cell->v64 = args[i + 1].v64;
        CopyValue(cell, &args[i + 1]);
        cell->flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
        // The text is needed only to find the slot, so the string is released in each round.
        FreeValue(&name);
    }
    return o;
}

// Copies the static members of a script function onto the prototype of self. The index is taken
// with or without kScriptFunctionBase added.
void JS_CopyStatics(BRObjectBase* self, int32_t index)
{
    if (!self || !self->m_prototype) return;
    if (index >= kScriptFunctionBase) index -= kScriptFunctionBase;
    CCode* code = CodeOf(g_VMScriptHooks.data(index));
    BRObjectBase* statics = code ? code->methodPrototype : nullptr;
    BRObjectBase* proto = self->m_prototype;
    // Nothing to do when the prototype is the statics object itself, since each cell would be
    // copied onto itself.
    if (!statics || !statics->m_vars || proto == statics) return;
    // A prototype that carries the marker is left alone. The copy below skips the marker too, so
    // copying does not mark the target.
    if (proto->m_vars && proto->FindVar(kStaticMarkerSlot)) return;
    GCHolderScope holder(proto);
    statics->m_vars->ForEach([&](int32_t id, RValue* cell) {
        if (id == kStaticMarkerSlot || !cell) return;
        RValue* target = proto->FindOrAllocVarById(id);
        if (target == cell) return;
        AssignValue(target, cell);
        // The flags are set after the assignment, so the target ends up with the source's
        // attributes.
        target->flags = cell->flags;
        // The collector is told of each object that the prototype now refers to.
        if (cell->Kind() == VALUE_OBJECT && cell->pObj) GCWriteBarrier(proto, cell->pObj);
    });
}

// Gives "function name() {}" with the script's name, cut to fit 1023 characters. A self that is
// not a function object raises a TypeError.
void FunctionToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    if (!self || !self->m_className || strcmp(self->m_className, "Function") != 0 ||
        self->m_objectKind != OBJECT_KIND_FUNCTION)
        JS_ThrowTypeError("NoMessage");
    auto* fn = static_cast<CScriptRef*>(self);
    char text[1024];
    const char* name = fn->m_script ? g_VMScriptHooks.name(fn->m_script) : nullptr;
    // A native function is named by a fixed text: an address would tell
    // scripts where the runner's code lies.
    snprintf(text, sizeof text, "function %s() {}", name ? name : "native");
    FreeValue(&result);
    InitValueString(&result, text);
}

namespace {
// Wraps a C++ routine in a function object by keeping its address in an internal member, where
// BuiltinRoutineOf finds it. The name begins with "[[", which for-in skips.
BRObjectBase* BuiltinRoutineFunction(void* routine, int32_t length)
{
    CScriptRef* f = NewFunctionObject();
    f->m_construct = DefaultConstructHook;
    SetLength(f, length);
    RValue p;
    p.ptr = routine;
    p.flags = 0;
    p.kind = VALUE_PTR;
    f->AddValue("[[Call_Cpp_Builtin]]", &p, 0);
    return f;
}
} // namespace

void* BuiltinRoutineOf(BRObjectBase* function)
{
    // A negative id means the member name has no slot, so no object can hold it. A cell of another
    // kind gives null as well.
    const int32_t id = LookupVariableSlot("[[Call_Cpp_Builtin]]");
    const RValue* cell = id >= 0 && function->m_vars ? function->FindVarById(id) : nullptr;
    return cell && cell->Kind() == VALUE_PTR ? cell->ptr : nullptr;
}

// Slot 0 of the pair is the getter and slot 1 the setter. A null routine leaves its slot as
// NewAccessorPair made it.
BRObjectBase* MakeAccessorFromBuiltins(BuiltinGetter getter, BuiltinSetter setter)
{
    BRObjectBase* pair = NewAccessorPair(nullptr, nullptr);
    GCHolderScope holder(pair);
    for (int which = 0; which < 2; ++which) {
        void* routine = which == 0 ? reinterpret_cast<void*>(getter) : reinterpret_cast<void*>(setter);
        if (!routine) continue;
        RValue* cell = pair->GetCellForWrite(which);
        // which doubles as the length: 0 for a getter, 1 for a setter, which takes the new value.
        cell->pObj = BuiltinRoutineFunction(routine, which);
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
    }
    return pair;
}

// As MakeAccessorFromBuiltins, but the functions carry native callbacks, which CallScriptFunction
// runs directly, and both get length 0.
BRObjectBase* MakeAccessorFromNatives(void (*getter)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*),
                                      void (*setter)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*))
{
    BRObjectBase* pair = NewAccessorPair(nullptr, nullptr);
    // Holds the pair while the two function objects are allocated; once stored in its slots they
    // are reached through it.
    GCHolderScope holder(pair);
    auto make = [](void (*cb)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)) {
        CScriptRef* f = NewFunctionObject();
        f->m_callback = cb;
        SetLength(f, 0);
        return f;
    };
    if (getter) {
        RValue* cell = pair->GetCellForWrite(0);
        cell->pObj = make(getter);
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
    }
    if (setter) {
        RValue* cell = pair->GetCellForWrite(1);
        cell->pObj = make(setter);
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
    }
    return pair;
}
