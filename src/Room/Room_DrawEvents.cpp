// Performing draw events on the running room's instances: from the back of
// the active list in rooms without layers, layer by layer (with the layers'
// begin and end scripts) in rooms with them, and the layer scripts.
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Graphics/Graphics_3D.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Draw.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"
#include "Script/Script_Main.h"

namespace {

bool HasDrawnEvent(const CInstance* inst, EventType type, int32_t subtype)
{
    return inst->i_object && inst->i_object->HasEvent(type, subtype);
}

bool VisibleAndKept(const CInstance* inst)
{
    return (inst->i_flags & INSTANCE_VISIBLE) && !(inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED));
}

// One walk of a draw event; the pre-draw variant clears once before the
// first event and leaves the draw depth alone.
struct EventWalk {
    EventType type;
    int32_t subtype;
    bool clearFirst = false;
    bool setDepth = true;
    bool cleared = false;

    void Perform(CInstance* inst)
    {
        if (clearFirst && !cleared) {
            RoomDraw_ClearToWindowColour();
            cleared = true;
        }
        Perform_Event(inst, inst, type, subtype);
    }

    void LayerDepth(const CLayer* layer) const
    {
        if (setDepth) SetDepth(g_LayerDepthForced ? g_LayerForcedDepth : static_cast<float>(layer->depth));
    }

    // A layer's shader is set around its scripts and events, and reset after
    // them when it was set, whatever they made of the layer's shader. A layer
    // that they destroy is left at once: nothing of it runs after it is gone.
    void BeginLayer(const LayerWalkPlace& place)
    {
        if (place.shaded) g_LayerShaderHooks.set(place.layer->shader);
        RunLayerScript(place.id, &place.layer->beginScript, EventType::Draw, kDrawNormal);
    }
    void EndLayer(const LayerWalkPlace& place)
    {
        if (place.Kept()) RunLayerScript(place.id, &place.layer->endScript, EventType::Draw, kDrawNormal);
        if (place.shaded) g_LayerShaderHooks.reset();
    }

    void Legacy(CRoom* room)
    {
        // Most draw events belong to no object: no walk for them.
        if (!ObjectEventList(type, subtype)) return;
        WalkAhead ahead;
        for (CInstance* inst = room->activeTail; inst;) {
            CInstance* previous = inst->i_prev;
            ahead.Step(previous);
            if (VisibleAndKept(inst) && HasDrawnEvent(inst, type, subtype)) Perform(inst);
            inst = previous;
        }
    }

    void LongWay(CRoom* room)
    {
        const uint64_t walk = NewLayerWalk();
        for (CLayer* layer = room->layers.last; layer;) {
            if (!layer->visible || !FirstVisit(layer, walk)) {
                layer = layer->previous;
                continue;
            }
            const LayerWalkPlace place(&room->layers, layer);
            BeginLayer(place);
            if (place.Kept()) {
                LayerDepth(layer);
                // Instance elements come first in a layer's list, and those of
                // instances in the deactivated list at the end of them; one
                // deactivated since keeps its place and is passed over.
                for (CLayerElement* e = layer->firstElement; e && e->kind == ElementKind::Instance;) {
                    CLayerElement* next = e->next;
                    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
                    if (inst) {
                        if (inst->i_flags & INSTANCE_IN_DEACTIVATED_LIST) break;
                        if (VisibleAndKept(inst) && HasDrawnEvent(inst, type, subtype)) {
                            const uint64_t epoch = g_DrawnSetEpoch;
                            Perform(inst);
                            if (g_DrawnSetEpoch != epoch) next = NextAfterEvent(layer, e, next);
                        }
                    }
                    e = next;
                }
            }
            EndLayer(place);
            layer = place.Next();
        }
    }

    void Layered(CRoom* room)
    {
        // The short way runs scripts only around the one instance that has the
        // event; it is not taken once a layer script has needed its instance.
        if (g_RoomDraw.layerScriptInstance) {
            LongWay(room);
            return;
        }
        const std::vector<int32_t>* list = ObjectEventList(type, subtype);
        if (!list || list->empty()) return;
        if (list->size() == 1) {
            CObject* o = Object_Data((*list)[0]);
            CInstance* first = o && o->ownInstances.head ? o->ownInstances.head->inst : nullptr;
            if (first && !(first->i_flags & INSTANCE_DESTROYED) && o->ownInstances.count == 1) {
                CLayer* layer = GetLayerFromID(&room->layers, first->i_layer);
                if (!layer || !layer->visible) return;
                const LayerWalkPlace place(&room->layers, layer);
                BeginLayer(place);
                if (place.Kept() && VisibleAndKept(first) && HasDrawnEvent(first, type, subtype)) {
                    LayerDepth(layer);
                    Perform(first);
                }
                EndLayer(place);
                return;
            }
        }
        for (int32_t index : *list) {
            CObject* o = Object_Data(index);
            CInstance* first = o && o->ownInstances.head ? o->ownInstances.head->inst : nullptr;
            if (first && !(first->i_flags & INSTANCE_DESTROYED)) {
                LongWay(room);
                return;
            }
        }
    }

    void Run(const DrawRect& rect)
    {
        RoomDraw_SetDrawRect(rect);
        CRoom* room = g_RunRoom;
        if (!room) return;
        if (room->layers.count == 0) {
            Legacy(room);
        } else {
            Layered(room);
        }
    }
};

bool IsMethodValue(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_objectKind == OBJECT_KIND_FUNCTION;
}

} // namespace

void DrawEventOnLayers(const DrawRect& rect, EventType type, int32_t subtype)
{
    EventWalk walk{type, subtype};
    walk.Run(rect);
}

bool DrawEventOnLayersMayRun(const CRoom* room, EventType type, int32_t subtype)
{
    return ObjectEventList(type, subtype) || (room->layers.count > 0 && g_RoomDraw.layerScriptInstance);
}

bool DrawEventOnLayersClearFirst(const DrawRect& rect, EventType type, int32_t subtype, bool clearFirst)
{
    EventWalk walk{type, subtype, clearFirst, false};
    walk.Run(rect);
    return walk.cleared;
}

void RunLayerScript(int32_t layerId, const RValue* script, EventType type, int32_t subtype)
{
    if (!script || script->Kind() == VALUE_UNDEFINED) return;
    const bool method = IsMethodValue(script);
    const int32_t index = method ? -1 : ValueToInt32(script);
    if (!method && index < 0) return;
    struct Globals {
        int32_t o = CurrentEventObject, t = CurrentEventType, n = CurrentEventNumber;
        ~Globals()
        {
            CurrentEventObject = o;
            CurrentEventType = t;
            CurrentEventNumber = n;
        }
    } saved;
    CurrentEventObject = layerId;
    CurrentEventType = EventTypeNumber(type);
    CurrentEventNumber = subtype;
    RValue result;
    SetUndefined(&result);
    try {
        if (method) {
            // Methods run with the camera manager's script instance as self;
            // until cameras exist that is the global object.
            RValue callee;
            CopyValue(&callee, script);
            CallMethodValue(g_GlobalObject, g_GlobalObject, &result, 0, &callee, nullptr);
            FreeValue(&callee);
        } else if (g_GameHeader.scriptObjectMode) {
            Script_Perform(index, g_GlobalObject, g_GlobalObject, 0, &result, nullptr);
        } else {
            CInstance* self = CreateLayerScriptInstance();
            self->i_flags |= INSTANCE_ON_LAYER;
            self->i_layer = layerId;
            struct Leave {
                CInstance* self;
                ~Leave()
                {
                    self->i_flags &= ~INSTANCE_ON_LAYER;
                    self->i_layer = -1;
                }
            } leave{self};
            Script_Perform(index, self, self, 0, &result, nullptr);
        }
    } catch (const BRQVLException& e) {
        FreeValue(&result);
        ReportUnhandledException(e);
    }
    FreeValue(&result);
}
