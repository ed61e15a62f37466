// Layer scripts and the layer proxy: a layer that holds a method in a script
// slot gets one proxy in the collector's root set, which marks both slots
// while the layer lives and is left to the collector once detached.
#include "Room/Room_LayerScripts.h"

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_Draw.h"
#include "Room/Room_Layers.h"

namespace {
bool IsMethod(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_FUNCTION;
}

bool ValidScript(const RValue* v)
{
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    default: return IsMethod(v);
    }
}

void StoreScript(CLayer* layer, RValue* slot, const RValue* value, const char* name)
{
    if (!ValidScript(value)) RaiseError("%s :: invalid script reference", name);
    if (value->Kind() == VALUE_OBJECT && !layer->proxy) layer->proxy = new Layer_GCProxy(layer);
    auto* proxy = static_cast<Layer_GCProxy*>(layer->proxy);
    // The proxy is the holder the write barrier sees while the value is copied.
    if (proxy) PushGCRoot(proxy);
    if (slot != value) {
        FreeValue(slot);
        slot->kind = value->kind;
        slot->flags = value->flags;
        if (IsRefKind(value->kind)) CopyValue(slot, value);
        else slot->v64 = value->v64;
    }
    if (proxy) PopGCRoots(1);
}

bool NeedsInstance(const RValue* v) { return IsMethod(v) || (v->Kind() != VALUE_OBJECT && ValueToInt32(v) >= 0); }
} // namespace

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : BRObjectBase(0, VALUE_UNSET), m_layer(layer)
{
    RegisterWithCollector();
    m_objectKind = OBJECT_KIND_CONTAINER;
    AddToObjectContainer(this);
}

void Layer_GCProxy::DeleteSelf() { delete this; }

bool Layer_GCProxy::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!BRObjectBase::Mark(bitmap, bitmapSize)) return false;
    if (m_layer) {
        MarkValue(&m_layer->beginScript);
        MarkValue(&m_layer->endScript);
    }
    return true;
}

void Layer_GCProxy::Free(bool keepMap)
{
    FreeVars(keepMap, nullptr);
    DeleteSelf();
}

void Layer_GCProxy::FreeFromGCThread(bool keepMap, GCDeferralContext* context)
{
    FreeVars(keepMap, context);
    DeleteSelf();
}

void SetLayerBeginScript(CLayer* layer, const RValue* value)
{
    if (layer && value) StoreScript(layer, &layer->beginScript, value, "layer_script_begin");
}

void SetLayerEndScript(CLayer* layer, const RValue* value)
{
    if (layer && value) StoreScript(layer, &layer->endScript, value, "layer_script_end");
}

void DetachLayerProxy(CLayer* layer)
{
    auto* proxy = layer ? static_cast<Layer_GCProxy*>(layer->proxy) : nullptr;
    if (!proxy) return;
    proxy->m_layer = nullptr;
    RemoveFromObjectContainer(proxy);
    layer->proxy = nullptr;
}

CInstance* LayerScriptInstance() { return g_RoomDraw.layerScriptInstance; }

CInstance* CreateLayerScriptInstance()
{
    CInstance*& inst = g_RoomDraw.layerScriptInstance;
    if (!inst) {
        inst = new CInstance(0, Object_InternalIndex(), false, 0, 0);
        // Nothing else refers to it: the root container keeps it from the
        // collector while kept; the collector reclaims it once dropped.
        if (g_ObjectContainer) AddToObjectContainer(inst);
    }
    return inst;
}

void EnsureLayerScriptInstance(const CLayer* layer)
{
    if (layer && (NeedsInstance(&layer->beginScript) || NeedsInstance(&layer->endScript))) CreateLayerScriptInstance();
}

void DropLayerScriptInstance()
{
    CInstance* inst = g_RoomDraw.layerScriptInstance;
    g_RoomDraw.layerScriptInstance = nullptr;
    if (!inst) return;
    if (g_ObjectContainer) {
        RemoveFromObjectContainer(inst);
    } else {
        FreeObject(inst, false);
    }
}
