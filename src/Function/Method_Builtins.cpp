// Method values: method() binds a script or a built-in to an instance or
// struct, and the method_get_* built-ins read them back; the scripts' shared
// prototypes and the toString of method values are made here.
#include "Function/Method_Builtins.h"

#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Function.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Script/Script_Main.h"

// ---------------------------------------------------------------- method values

int32_t MethodToFunctionIndex(const RValue* method)
{
    if (method->Kind() != VALUE_OBJECT || !method->pObj || method->pObj->m_objectKind != OBJECT_KIND_FUNCTION) return -1;
    const auto* m = static_cast<const CScriptRef*>(method->pObj);
    if (m->m_script || m->m_directEntry) {
        for (int32_t i = Script_Count() - 1; i >= 0; --i) {
            const CScript* s = Script_Data(i);
            if (!s) continue;
            const bool same = s->GetCode() ? s == m->m_script
                                           : s->nativeEntry == reinterpret_cast<const void*>(m->m_directEntry);
            if (same) return kScriptFunctionBase + i;
        }
        return -1;
    }
    // Of two names that share a callback the later-registered one answers.
    for (int32_t i = g_BuiltinFunctionCount - 1; i >= 0; --i)
        if (m->m_callback && g_BuiltinFunctions[i].function == m->m_callback) return i;
    return -1;
}

void F_MethodGetIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_OBJECT || !JS_IsCallable(&args[0])) return;
    SetReal(&result, MethodToFunctionIndex(&args[0]));
}

namespace {

// toString of method values: "function NAME", or "function" for a method
// that names no script.
void MethodValueToString(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    const char* name = nullptr;
    if (self && self->m_objectKind == OBJECT_KIND_FUNCTION) {
        const auto* m = static_cast<const CScriptRef*>(self);
        if (m->m_script) name = m->m_script->name;
    }
    const std::string text = name ? std::string("function ") + name : std::string("function");
    FreeValue(&result);
    InitValueString(&result, text.c_str());
}

BRObjectBase* MethodValuePrototype()
{
    if (g_MethodValuePrototype) return g_MethodValuePrototype;
    BRObjectBase* p = NewMethodPrototype();  // "[[Method]]", extensible, a root
    GCHolderScope holder(p);
    p->AddObject("toString", MakeBuiltinFunction(MethodValueToString, 0, false), 6);
    // Kept only while the object container holds it; without one the
    // collector could free it under the cached pointer.
    if (g_ObjectContainer) g_MethodValuePrototype = p;
    return p;
}

// One prototype object per script, shared by the script record and its code
// unit, so statics and constructed structs agree on it.
BRObjectBase* ScriptPrototype(CScript* script)
{
    CCode* code = script->GetCode();
    BRObjectBase* proto = script->methodPrototype;
    if (!proto && code) proto = code->methodPrototype;
    if (!proto) {
        proto = NewMethodPrototype();
        proto->m_className = script->name;
    }
    script->methodPrototype = proto;
    if (code) code->methodPrototype = proto;
    return proto;
}

// The script a function argument of method() names, or null. A built-in
// index instead makes result its function object.
CScript* MethodTargetScript(RValue& result, const RValue* function)
{
    if (function->Kind() == VALUE_OBJECT) {
        const BRObjectBase* obj = function->pObj;
        if (!obj || obj->m_objectKind != OBJECT_KIND_FUNCTION) return nullptr;
        const auto* m = static_cast<const CScriptRef*>(obj);
        if (m->m_script) return m->m_script;
        return Script_FindByFunction(reinterpret_cast<const void*>(m->m_directEntry));
    }
    const int32_t index = ValueToInt32(function);
    const int32_t builtin = index & 0xFFFFFF;
    if (index != -1 && builtin < g_BuiltinFunctionCount) {
        const BuiltinFunctionEntry& entry = g_BuiltinFunctions[builtin];
        BRObjectBase* f = MakeBuiltinFunction(entry.function, entry.argc, false);
        FreeValue(&result);
        result.pObj = f;
        result.flags = 1;
        result.kind = VALUE_OBJECT;
        return nullptr;
    }
    if (index & 0x1000000) return nullptr;
    return index < kScriptFunctionBase ? Script_FindByCodeIndex(index) : Script_Data(index - kScriptFunctionBase);
}

} // namespace

void F_Method(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    if (argc < 2) {
        BRGetInt32(args, argc, argc);  // the reader's "argument N missing"
        return;
    }
    BRObjectBase* bound = nullptr;
    if (args[0].Kind() == VALUE_OBJECT) {
        bound = args[0].pObj;
    } else if (args[0].Kind() != VALUE_UNDEFINED) {
        const int32_t id = ValueToInt32(&args[0]);
        InstanceIterator it;
        it.Init(id, self, other, false);
        bound = it.Next();
        if (!bound && id != -16) {
            RaiseError("Unable to find instance for id %d", id);
            return;
        }
    }
    CScript* script = MethodTargetScript(result, &args[1]);
    if (!script) return;
    BRObjectBase* proto = ScriptPrototype(script);
    GCHolderScope holdProto(proto);
    BRObjectBase* shared = MethodValuePrototype();
    auto* m = new CScriptRef(0, VALUE_UNSET);
    GCHolderScope holdMethod(m);
    SetScriptPropertyHooks(m);
    m->m_className = "method";
    m->m_prototype = shared;
    GCWriteBarrier(m, shared);
    m->m_constructPrototype = proto;
    GCWriteBarrier(m, proto);
    if (script->codeIndex & 0x80000000u) m->m_flags |= OBJECT_FLAG_CONSTRUCTOR;
    if (bound) {
        m->m_boundSelf.pObj = bound;
        m->m_boundSelf.flags = 0;
        m->m_boundSelf.kind = VALUE_OBJECT;
        GCWriteBarrier(m, bound);
    }
    if (script->GetCode())
        m->m_script = script;
    else
        m->m_directEntry = reinterpret_cast<CScriptRef::DirectEntry>(script->nativeEntry);
    FreeValue(&result);
    result.pObj = m;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void F_MethodGetSelf(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_OBJECT || !JS_IsCallable(&args[0])) return;
    const RValue& bound = static_cast<const CScriptRef*>(args[0].pObj)->m_boundSelf;
    if (bound.Kind() != VALUE_OBJECT || !bound.pObj) return;
    if (bound.pObj->m_objectKind == OBJECT_KIND_INSTANCE) {
        SetReal(&result, static_cast<const CInstance*>(bound.pObj)->i_id);
        return;
    }
    FreeValue(&result);
    result.pObj = bound.pObj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
