// Registration of the layer built-ins and of the element built-ins that
// share their group (backgrounds, sprites, tile maps, tiles, instances,
// sequences), every slot in id order; slots whose body is not built yet are
// stubs.
#include "Room/Room_Services.h"

#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Room/Room_Activation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Layers.h"

namespace {
using Args = RValue*;

// A layer argument: a string names a layer (no case), anything else is an id.
CLayer* LayerArg(RoomLayers* room, RValue* args, int32_t i)
{
    if (!room) return nullptr;
    if (args[i].Kind() == VALUE_STRING) return GetLayerFromName(room, BRGetString(args, i));
    return GetLayerFromID(room, BRGetInt32(args, i));
}

bool CountIs(int32_t argc, int32_t want, const char* message)
{
    if (argc == want) return true;
    RaiseError("%s", message);
    return false;
}

void SetArrayOfIds(RValue& result, const std::vector<int32_t>& ids)
{
    FreeValue(&result);
    RefDynamicArrayOfRValue* a = NewArray();
    a->m_owner = ArrayOwnerToken;
    for (int32_t id : ids) {
        RValue v;
        SetReal(&v, id);
        ArrayAppendValue(a, &v);
    }
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

void F_LayerGetId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_id() - wrong number of arguments")) return;
    if (CLayer* l = GetLayerFromName(GetTargetRoomLayers(), BRGetString(args, 0))) SetReal(&result, l->id);
}

void F_LayerGetIdAtDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    std::vector<int32_t> ids;
    if (argc != 1) {
        RaiseError("layer_get_id_at_depth() - takes a single argument");
    } else if (RoomLayers* room = GetTargetRoomLayers()) {
        const int32_t depth = BRGetInt32(args, 0);
        for (CLayer* l = room->first; l; l = l->next)
            if (l->depth == depth && !l->dynamic) ids.push_back(l->id);
    }
    if (ids.empty()) ids.push_back(-1);
    SetArrayOfIds(result, ids);
}

void F_LayerGetDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_depth() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) {
        g_LogConsole.Output("layer_get_depth() - layer not found in current room\n");
        return;
    }
    SetReal(&result, l->depth);
}

void F_LayerCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (argc < 1) {
        RaiseError("layer_create() - must have at least 1 argument");
        return;
    }
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) {
        RaiseError("layer_create() - can't create layer");
        return;
    }
    CLayer* l = AddLayer(room, BRGetInt32(args, 0), argc >= 2 ? BRGetString(args, 1) : nullptr);
    if (!l->name) {
        char name[16];
        snprintf(name, sizeof name, "%s_%x", "_layer", static_cast<unsigned>(l->id));
        const size_t n = strlen(name) + 1;
        char* owned = static_cast<char*>(BR_ALLOC(n));
        memcpy(owned, name, n);
        l->name = owned;
        l->nameOwned = true;
    }
    SetReal(&result, l->id);
}

void F_LayerDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_destroy() - wrong number of arguments")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        g_LogConsole.Output("layer_destroy() - layer not found in current room\n");
        return;
    }
    RemoveLayer(room, l->id);
}

void F_LayerDestroyInstances(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_destroy_instances() - takes one argument")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        g_LogConsole.Output("layer_destroy_instances() - can't find specified layer\n");
        return;
    }
    // Destroy events may add or remove elements: the walk resumes from the
    // element before the one removed, or from the new first.
    for (CLayerElement* e = l->firstElement; e;) {
        if (e->kind != ElementKind::Instance) {
            e = e->next;
            continue;
        }
        CLayerElement* before = e->previous;
        RemoveElementFromLayer(room, l, e, true);
        e = before ? before->next : l->firstElement;
    }
}

void F_LayerAddInstance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_add_instance() - wrong number of arguments")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        RaiseError("layer_add_instance() - could not find specified layer in current room");
        return;
    }
    const int32_t id = BRGetInt32(args, 1);
    if (g_RunRoom && room == &g_RunRoom->layers) {
        CInstance* inst = id >= 0 ? InstanceHash_Find(id) : nullptr;
        if (!inst) {
            RaiseError("layer_add_instance() - could not find specified instance");
            return;
        }
        if (inst->i_flags & INSTANCE_ON_LAYER) {
            if (CLayer* old = GetLayerFromID(room, inst->i_layer)) {
                RemoveInstanceElement(room, old, inst);
            } else {
                inst->i_flags &= ~INSTANCE_ON_LAYER;
                inst->i_layer = -1;
            }
        }
        AddInstanceElement(room, l, inst);
        return;
    }
    // A stored room: only the id is placed.
    if (CLayerElement** found = room->instanceElementMap->Find(id); found && (*found)->layer && (*found)->layer->id != -1) {
        RemoveInstanceElementById(room, (*found)->layer, id);
    }
    auto* e = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
    e->id = g_LayerNextElementId++;
    e->instanceId = id;
    AttachElement(room, l, e, false);
}

void F_LayerHasInstance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_has_instance() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) {
        g_LogConsole.Output("layer_has_instance() - could not find specified layer in current room\n");
        return;
    }
    const int32_t value = BRGetInt32(args, 1);
    if (value > 99999) {
        CInstance* inst = InstanceHash_Find(value);
        if (!inst) {
            g_LogConsole.Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        if ((inst->i_flags & INSTANCE_ON_LAYER) && inst->i_layer == l->id) SetReal(&result, 1);
        return;
    }
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->kind != ElementKind::Instance) continue;
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (inst && (inst->i_objindex == value || Object_IsDescendant(inst->i_object, value))) {
            SetReal(&result, 1);
            return;
        }
    }
}

// Activation walks rely on the element order: active instances first,
// deactivated ones last, so each walk stops at the first it need not change.
void F_InstanceActivateLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "instance_activate_layer() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) return;
    for (CLayerElement* e = l->lastElement; e; e = e->previous) {
        if (e->kind != ElementKind::Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (!(inst->i_flags & INSTANCE_DEACTIVATED)) break;
        ChangeActivation(inst, false);
    }
}

void F_InstanceDeactivateLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "instance_deactivate_layer() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) return;
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->kind != ElementKind::Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) continue;
        if (inst->i_flags & INSTANCE_DEACTIVATED) break;
        ChangeActivation(inst, true);
    }
}

void F_LayerSetVisible(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_set_visible() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) {
        g_LogConsole.Output("layer_set_visible() - could not find specified layer in current room\n");
        return;
    }
    l->visible = BRGetBool(args, 1);
}

void F_LayerGetVisible(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "layer_get_visible() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) {
        g_LogConsole.Output("layer_get_visible() - could not find specified layer in current room\n");
        return;
    }
    SetReal(&result, l->visible ? 1 : 0);
}

void F_LayerExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "layer_exists() - wrong number of arguments")) return;
    if (LayerArg(GetTargetRoomLayers(), args, 0)) SetReal(&result, 1);
}

// The silent setters and getters of one float field.
template <float CLayer::*Field>
void SetField(RValue& result, int32_t argc, Args args, const char* message)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, message)) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) l->*Field = BRGetFloat(args, 1);
}

template <float CLayer::*Field>
void GetField(RValue& result, int32_t argc, Args args, const char* message)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 1, message)) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) SetReal(&result, l->*Field);
}

#define LAYER_FIELD_BUILTINS(field, setter, getter)                                              \
    void F_Set_##field(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)          \
    {                                                                                             \
        SetField<&CLayer::field>(r, argc, args, setter "() - wrong number of arguments");        \
    }                                                                                             \
    void F_Get_##field(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)          \
    {                                                                                             \
        GetField<&CLayer::field>(r, argc, args, getter "() - wrong number of arguments");        \
    }
LAYER_FIELD_BUILTINS(x, "layer_x", "layer_get_x")
LAYER_FIELD_BUILTINS(y, "layer_y", "layer_get_y")
LAYER_FIELD_BUILTINS(hspeed, "layer_hspeed", "layer_get_hspeed")
LAYER_FIELD_BUILTINS(vspeed, "layer_vspeed", "layer_get_vspeed")
#undef LAYER_FIELD_BUILTINS

void F_LayerScriptBegin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_script_begin() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) {
        SetLayerBeginScript(l, &args[1]);
        EnsureLayerScriptInstance(l);
    }
}

void F_LayerScriptEnd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_script_end() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) {
        SetLayerEndScript(l, &args[1]);
        EnsureLayerScriptInstance(l);
    }
}

void F_LayerGetScriptBegin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_script_begin() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) AssignValue(&result, &l->beginScript);
}

void F_LayerGetScriptEnd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_script_end() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) AssignValue(&result, &l->endScript);
}

void F_LayerShader(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_shader() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) l->shader = BRGetInt32(args, 1);
}

void F_LayerGetShader(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_shader() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) SetReal(&result, l->shader);
}

void F_LayerSetTargetRoom(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    g_LayerTargetRoom = BRGetInt32(args, argc, 0);
}
void F_LayerGetTargetRoom(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetReal(&result, g_LayerTargetRoom); }
void F_LayerResetTargetRoom(RValue&, BRObjectBase*, BRObjectBase*, int32_t, Args) { g_LayerTargetRoom = -1; }

void F_LayerGetAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 0, "layer_get_all() - doesn't take any arguments")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return;
    std::vector<int32_t> ids;
    for (CLayer* l = room->first; l; l = l->next)
        if (!l->dynamic) ids.push_back(l->id);
    SetArrayOfIds(result, ids);
}

void F_LayerGetAllElements(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_all_elements() - takes one argument")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        g_LogConsole.Output("layer_get_all_elements() - can't find specified layer\n");
        return;
    }
    std::vector<int32_t> ids;
    for (CLayerElement* e = l->firstElement; e; e = e->next) ids.push_back(e->id);
    SetArrayOfIds(result, ids);
}

void F_LayerGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_name() - takes a layer name or ID")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) SetValueString(&result, l->name ? l->name : "");
}

void F_LayerDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_depth() - wrong number of parameters")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return;
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        g_LogConsole.Output("layer_depth() - can't find specified layer\n");
        return;
    }
    const int32_t depth = BRGetInt32(args, 1);
    if (depth == l->depth) return;
    SetLayerDepth(room, l, depth, false);
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->kind != ElementKind::Instance) continue;
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) {
            inst->i_depth = static_cast<float>(depth);
            DepthChangedList.AppendOnce(inst);
        }
    }
}

void F_LayerGetElementLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_element_layer() - takes a single parameter")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) {
        g_LogConsole.Output("layer_get_element_layer() - room is invalid\n");
        return;
    }
    CLayer* l = nullptr;
    if (!GetElementFromID(room, BRGetInt32(args, 0), &l)) {
        g_LogConsole.Output("layer_get_element_layer() - can't find specified element\n");
        return;
    }
    if (!l) {
        g_LogConsole.Output("layer_get_element_layer() - element is not on a valid layer\n");
        return;
    }
    SetReal(&result, l->id);
}

void F_LayerGetElementType(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_element_type() - takes a single parameter")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) {
        g_LogConsole.Output("layer_get_element_type() - room is invalid\n");
        return;
    }
    CLayerElement* e = GetElementFromID(room, BRGetInt32(args, 0));
    if (!e) {
        g_LogConsole.Output("layer_get_element_type() - can't find specified element\n");
        return;
    }
    SetReal(&result, static_cast<int32_t>(e->kind));
}

void F_LayerElementMove(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_element_move() - takes two parameters")) return;
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) {
        g_LogConsole.Output("layer_element_move() - room is invalid\n");
        return;
    }
    CLayerElement* e = GetElementFromID(room, BRGetInt32(args, 0));
    if (!e) {
        g_LogConsole.Output("layer_element_move() - can't find specified element\n");
        return;
    }
    CLayer* target = GetLayerFromID(room, BRGetInt32(args, 1));
    if (!target) {
        g_LogConsole.Output("layer_element_move() - can't find target layer\n");
        return;
    }
    MoveElementToLayer(room, e, target);
}

void F_LayerForceDrawDepth(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (!CountIs(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    g_LayerDepthForced = BRGetBool(args, 0);
    g_LayerForcedDepth = std::clamp(static_cast<float>(BRGetInt32(args, 1)), -16000.0f, 16000.0f);
}

void F_LayerIsDrawDepthForced(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetReal(&result, g_LayerDepthForced ? 1 : 0); }
void F_LayerGetForcedDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetReal(&result, g_LayerForcedDepth); }

void F_LayerInstanceGetInstance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -4);
    if (!CountIs(argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
    CLayerElement* e = GetElementFromID(GetTargetRoomLayers(), BRGetInt32(args, 0));
    if (e && e->kind == ElementKind::Instance) SetReal(&result, static_cast<CLayerInstanceElement*>(e)->instanceId);
}

// ---------------------------------------------------------------- tile elements

CLayerTileElement* TileArg(RValue* args)
{
    CLayerElement* e = GetElementFromID(GetTargetRoomLayers(), BRGetInt32(args, 0));
    return e && e->kind == ElementKind::Tile ? static_cast<CLayerTileElement*>(e) : nullptr;
}

// The count text of most tile built-ins: the name in double quotes.
bool TileCountIs(int32_t argc, int32_t want, const char* name)
{
    if (argc == want) return true;
    RaiseError("\"%s\"() - wrong number of arguments", name);
    return false;
}

void F_LayerTileExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (argc != 1 && argc != 2) {
        RaiseError("layer_tile_exists() - takes one or two parameters");
        return;
    }
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return;
    if (argc == 1) {
        if (GetElementFromID(room, BRGetInt32(args, 0))) SetReal(&result, 1);
        return;
    }
    CLayer* l = LayerArg(room, args, 0);
    if (!l) return;
    const int32_t id = BRGetInt32(args, 1);
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->id == id) {
            if (e->kind == ElementKind::Tile) SetReal(&result, 1);
            return;
        }
    }
}

void F_LayerTileCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 8, "layer_tile_create() - wrong number of arguments")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        g_LogConsole.Output("layer_tile_create() - could not find specified layer in current room\n");
        return;
    }
    auto* t = static_cast<CLayerTileElement*>(AllocElement(ElementKind::Tile));
    t->x = BRGetFloat(args, 1);
    t->y = BRGetFloat(args, 2);
    t->sprite = BRGetInt32(args, 3);
    t->left = BRGetInt32(args, 4);
    t->top = BRGetInt32(args, 5);
    t->width = BRGetInt32(args, 6);
    t->height = BRGetInt32(args, 7);
    t->visible = true;
    SetReal(&result, AddNewElement(room, l, t, g_RunRoom && room == &g_RunRoom->layers));
}

void F_LayerTileDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_tile_destroy() - wrong number of arguments")) return;
    RemoveElement(GetTargetRoomLayers(), BRGetInt32(args, 0), true, false);
}

void F_LayerTileRegion(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 5, "layer_tile_region() - wrong number of arguments")) return;
    if (CLayerTileElement* t = TileArg(args)) {
        t->left = BRGetInt32(args, 1);
        t->top = BRGetInt32(args, 2);
        t->width = BRGetInt32(args, 3);
        t->height = BRGetInt32(args, 4);
    }
}

void F_LayerTileGetRegion(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_tile_get_region() - wrong number of arguments")) return;
    if (CLayerTileElement* t = TileArg(args)) SetArrayOfIds(result, {t->left, t->top, t->width, t->height});
}

#define TILE_SETTER(fn, name, stmt)                                                   \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)    \
    {                                                                                 \
        SetReal(&result, -1);                                                         \
        if (!TileCountIs(argc, 2, name)) return;                                      \
        if (CLayerTileElement* t = TileArg(args)) stmt;                               \
    }
#define TILE_GETTER(fn, name, value)                                                  \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)    \
    {                                                                                 \
        SetReal(&result, -1);                                                         \
        if (!TileCountIs(argc, 1, name)) return;                                      \
        if (CLayerTileElement* t = TileArg(args)) SetReal(&result, value);            \
    }
TILE_SETTER(F_LayerTileChange, "layer_tile_change", t->sprite = BRGetInt32(args, 1))
TILE_SETTER(F_LayerTileXscale, "layer_tile_xscale", t->xscale = BRGetFloat(args, 1))
TILE_SETTER(F_LayerTileYscale, "layer_tile_yscale", t->yscale = BRGetFloat(args, 1))
TILE_SETTER(F_LayerTileBlend, "layer_tile_blend", t->blend = static_cast<uint32_t>(BRGetInt64(args, 1)))
TILE_SETTER(F_LayerTileAlpha, "layer_tile_alpha", t->alpha = BRGetFloat(args, 1))
TILE_SETTER(F_LayerTileX, "layer_tile_x", t->x = BRGetFloat(args, 1))
TILE_SETTER(F_LayerTileY, "layer_tile_y", t->y = BRGetFloat(args, 1))
// Any non-zero number shows the tile, NaN included.
TILE_SETTER(F_LayerTileVisible, "layer_tile_visible", t->visible = BRGetFloat(args, 1) != 0.0f)
TILE_GETTER(F_LayerTileGetSprite, "layer_tile_get_sprite", t->sprite)
TILE_GETTER(F_LayerTileGetXscale, "layer_tile_get_xscale", t->xscale)
TILE_GETTER(F_LayerTileGetYscale, "layer_tile_get_yscale", t->yscale)
TILE_GETTER(F_LayerTileGetBlend, "layer_tile_get_blend", t->blend)
TILE_GETTER(F_LayerTileGetAlpha, "layer_tile_get_alpha", t->alpha)
TILE_GETTER(F_LayerTileGetX, "layer_tile_get_x", t->x)
TILE_GETTER(F_LayerTileGetY, "layer_tile_get_y", t->y)
TILE_GETTER(F_LayerTileGetVisible, "layer_tile_get_visible", t->visible ? 1 : 0)
#undef TILE_SETTER
#undef TILE_GETTER

const BuiltinBinding kLayerBuiltins[] = {
    // Layers
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_Set_x, 2},
    {"layer_y", F_Set_y, 2},
    {"layer_get_x", F_Get_x, 1},
    {"layer_get_y", F_Get_y, 1},
    {"layer_hspeed", F_Set_hspeed, 2},
    {"layer_vspeed", F_Set_vspeed, 2},
    {"layer_get_hspeed", F_Get_hspeed, 1},
    {"layer_get_vspeed", F_Get_vspeed, 1},
    {"layer_script_begin", F_LayerScriptBegin, 2},
    {"layer_script_end", F_LayerScriptEnd, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScriptBegin, 1},
    {"layer_get_script_end", F_LayerGetScriptEnd, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    // Background elements
    {"layer_background_get_id", nullptr, 1},
    {"layer_background_exists", nullptr, 2},
    {"layer_background_create", nullptr, 2},
    {"layer_background_destroy", nullptr, 1},
    {"layer_background_visible", nullptr, 2},
    {"layer_background_htiled", nullptr, 2},
    {"layer_background_vtiled", nullptr, 2},
    {"layer_background_stretch", nullptr, 2},
    {"layer_background_xscale", nullptr, 2},
    {"layer_background_yscale", nullptr, 2},
    {"layer_background_blend", nullptr, 2},
    {"layer_background_alpha", nullptr, 2},
    {"layer_background_index", nullptr, 2},
    {"layer_background_speed", nullptr, 2},
    {"layer_background_sprite", nullptr, 2},
    {"layer_background_change", nullptr, 2},
    {"layer_background_get_visible", nullptr, 1},
    {"layer_background_get_sprite", nullptr, 1},
    {"layer_background_get_htiled", nullptr, 1},
    {"layer_background_get_vtiled", nullptr, 1},
    {"layer_background_get_stretch", nullptr, 1},
    {"layer_background_get_xscale", nullptr, 1},
    {"layer_background_get_yscale", nullptr, 1},
    {"layer_background_get_blend", nullptr, 1},
    {"layer_background_get_alpha", nullptr, 1},
    {"layer_background_get_index", nullptr, 1},
    {"layer_background_get_speed", nullptr, 1},
    // Sprite elements
    {"layer_sprite_get_id", nullptr, 2},
    {"layer_sprite_exists", nullptr, 2},
    {"layer_sprite_create", nullptr, 4},
    {"layer_sprite_destroy", nullptr, 1},
    {"layer_sprite_change", nullptr, 2},
    {"layer_sprite_index", nullptr, 2},
    {"layer_sprite_speed", nullptr, 2},
    {"layer_sprite_xscale", nullptr, 2},
    {"layer_sprite_yscale", nullptr, 2},
    {"layer_sprite_angle", nullptr, 2},
    {"layer_sprite_blend", nullptr, 2},
    {"layer_sprite_alpha", nullptr, 2},
    {"layer_sprite_x", nullptr, 2},
    {"layer_sprite_y", nullptr, 2},
    {"layer_sprite_get_sprite", nullptr, 1},
    {"layer_sprite_get_index", nullptr, 1},
    {"layer_sprite_get_speed", nullptr, 1},
    {"layer_sprite_get_xscale", nullptr, 1},
    {"layer_sprite_get_yscale", nullptr, 1},
    {"layer_sprite_get_angle", nullptr, 1},
    {"layer_sprite_get_blend", nullptr, 1},
    {"layer_sprite_get_alpha", nullptr, 1},
    {"layer_sprite_get_x", nullptr, 1},
    {"layer_sprite_get_y", nullptr, 1},
    // Instances by layer
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    // Tile maps, tile sets and tile words
    {"layer_tilemap_get_id", nullptr, 1},
    {"layer_tilemap_exists", nullptr, 2},
    {"layer_tilemap_create", nullptr, 6},
    {"layer_tilemap_destroy", nullptr, 1},
    {"tilemap_tileset", nullptr, 2},
    {"tilemap_x", nullptr, 2},
    {"tilemap_y", nullptr, 2},
    {"tilemap_get_tileset", nullptr, 1},
    {"tilemap_get_x", nullptr, 1},
    {"tilemap_get_y", nullptr, 1},
    {"tilemap_get_width", nullptr, 1},
    {"tilemap_get_height", nullptr, 1},
    {"tilemap_set_width", nullptr, 2},
    {"tilemap_set_height", nullptr, 2},
    {"tilemap_get_tile_width", nullptr, 1},
    {"tilemap_get_tile_height", nullptr, 1},
    {"tilemap_get_frame", nullptr, 1},
    {"tilemap_set_mask", nullptr, 2},
    {"tilemap_get_mask", nullptr, 1},
    {"tilemap_set_global_mask", nullptr, 1},
    {"tilemap_get_global_mask", nullptr, 0},
    {"tilemap_set", nullptr, 4},
    {"tilemap_set_at_pixel", nullptr, 4},
    {"tilemap_get", nullptr, 3},
    {"tilemap_get_at_pixel", nullptr, 3},
    {"tilemap_get_cell_x_at_pixel", nullptr, 3},
    {"tilemap_get_cell_y_at_pixel", nullptr, 3},
    {"tilemap_clear", nullptr, 2},
    {"draw_tilemap", nullptr, 3},
    {"draw_tile", nullptr, 5},
    {"tileset_get_texture", nullptr, 1},
    {"tileset_get_uvs", nullptr, 1},
    {"tileset_get_name", nullptr, 1},
    {"tile_set_empty", nullptr, 1},
    {"tile_set_index", nullptr, 2},
    {"tile_set_mirror", nullptr, 2},
    {"tile_set_flip", nullptr, 2},
    {"tile_set_rotate", nullptr, 2},
    {"tile_get_empty", nullptr, 1},
    {"tile_get_index", nullptr, 1},
    {"tile_get_mirror", nullptr, 1},
    {"tile_get_flip", nullptr, 1},
    {"tile_get_rotate", nullptr, 1},
    // Tile elements
    {"layer_tile_exists", F_LayerTileExists, 2},
    {"layer_tile_create", F_LayerTileCreate, 8},
    {"layer_tile_destroy", F_LayerTileDestroy, 1},
    {"layer_tile_change", F_LayerTileChange, 2},
    {"layer_tile_xscale", F_LayerTileXscale, 2},
    {"layer_tile_yscale", F_LayerTileYscale, 2},
    {"layer_tile_blend", F_LayerTileBlend, 2},
    {"layer_tile_alpha", F_LayerTileAlpha, 2},
    {"layer_tile_x", F_LayerTileX, 2},
    {"layer_tile_y", F_LayerTileY, 2},
    {"layer_tile_region", F_LayerTileRegion, 5},
    {"layer_tile_visible", F_LayerTileVisible, 2},
    {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
    {"layer_tile_get_xscale", F_LayerTileGetXscale, 1},
    {"layer_tile_get_yscale", F_LayerTileGetYscale, 1},
    {"layer_tile_get_blend", F_LayerTileGetBlend, 1},
    {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
    {"layer_tile_get_x", F_LayerTileGetX, 1},
    {"layer_tile_get_y", F_LayerTileGetY, 1},
    {"layer_tile_get_region", F_LayerTileGetRegion, 1},
    {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
    // Instance elements
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    // Sequence elements
    {"layer_sequence_create", nullptr, 4},
    {"layer_sequence_destroy", nullptr, 1},
    {"layer_sequence_exists", nullptr, 2},
    {"sequence_instance_exists", nullptr, 1},
    {"layer_sequence_x", nullptr, 2},
    {"layer_sequence_y", nullptr, 2},
    {"layer_sequence_xscale", nullptr, 2},
    {"layer_sequence_yscale", nullptr, 2},
    {"layer_sequence_angle", nullptr, 2},
    {"layer_sequence_headpos", nullptr, 2},
    {"layer_sequence_headdir", nullptr, 2},
    {"layer_sequence_pause", nullptr, 1},
    {"layer_sequence_play", nullptr, 1},
    {"layer_sequence_speedscale", nullptr, 2},
    {"layer_sequence_get_x", nullptr, 1},
    {"layer_sequence_get_y", nullptr, 1},
    {"layer_sequence_get_angle", nullptr, 1},
    {"layer_sequence_get_xscale", nullptr, 1},
    {"layer_sequence_get_yscale", nullptr, 1},
    {"layer_sequence_get_headpos", nullptr, 1},
    {"layer_sequence_get_headdir", nullptr, 1},
    {"layer_sequence_get_speedscale", nullptr, 1},
    {"layer_sequence_is_paused", nullptr, 1},
    {"layer_sequence_is_finished", nullptr, 1},
    {"layer_sequence_get_length", nullptr, 1},
    {"layer_sequence_get_sequence", nullptr, 1},
    {"layer_sequence_get_instance", nullptr, 1},
};
} // namespace

void RegisterLayerFunctions() { RegisterBuiltinTable(kLayerBuiltins); }
