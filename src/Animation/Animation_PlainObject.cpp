// Plain script objects: what makes an object an ordinary "Object" (its class,
// property hooks and shared prototype), installed as the value layer's hook.
#include "Animation/Animation_PlainObject.h"

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"

// Gives script objects their ordinary class, property hooks and one shared prototype, which is
// built on the first call and reused afterwards. The value layer reaches InitPlainObject through
// the hook installed at the end.
PropertyCallback g_StructToStringBuiltin = nullptr;

void InitPlainObject(BRObjectBase* obj)
{
    obj->m_className = "Object";
    obj->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    SetScriptPropertyHooks(obj);
    if (!g_PlainObjectPrototype) {
        BRObjectBase* proto = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        // A null prototype ends the lookup chain here.
        proto->m_prototype = nullptr;
        proto->m_className = "[[Object]]";
        proto->m_flags |= OBJECT_FLAG_EXTENSIBLE;
        proto->m_getOwnProperty = g_ScriptObjectHooks.getOwnProperty;
        // Chosen once, when the prototype is built; a built-in installed after the first plain
        // object is not picked up.
        PropertyCallback toString = g_StructToStringBuiltin ? g_StructToStringBuiltin : StructToString;
        proto->AddObject("toString", MakeNativeFunctionObject(toString, 0, false),
                         RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
        // Roots the prototype, since a global pointer alone does not keep it alive.
        AddToObjectContainer(proto);
        g_PlainObjectPrototype = proto;
    }
    obj->m_prototype = g_PlainObjectPrototype;
    GCWriteBarrier(obj, g_PlainObjectPrototype);
}

void InstallPlainObjectHook() { g_ValueLayerHooks.initPlainObject = InitPlainObject; }
