// Registration of the layer built-ins and of the element built-ins that
// share their group (backgrounds, sprites, tile maps, tiles, instances,
// sequences), every slot in id order; slots whose body is not built yet are
// stubs.
#include "Room/Room_Services.h"

#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Code/VM_Format.h"
#include "Room/Room_Activation.h"

#include <strings.h>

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
#include "Room/Room_DrawElements.h"
#include "Room/Room_LayerScripts.h"
#include "Room/Room_Layers.h"
#include "Room/Room_TileMap.h"
#include "Room/TileMap_Builtins.h"

// Script built-ins that look up, create, change and remove the layers of the target room and the
// elements on them. The usual handler writes a failure value into the result, checks the argument
// count, finds its layer or element through GetTargetRoomLayers, and then acts, so an early return
// leaves that failure value in place. Layers and elements are addressed by id, and layers mostly
// by name as well. The sequence slots forward through this zero-initialised array at call time, so
// a body may be installed after RegisterLayerFunctions has passed the name table on.
BuiltinFunction g_LayerSequenceBodies[kLayerSequenceBuiltins] = {};

namespace {
using Args = RValue*;

// A layer argument: a string names a layer (no case), anything else is an id.
CLayer* LayerArg(RoomLayers* room, RValue* args, int32_t i)
{
    // Handlers may pass the result of GetTargetRoomLayers straight in, as F_LayerGetDepth does: no
    // room then looks the same as no such layer. It also means that a layer returned from here
    // proves the room pointer is not null, which the create and destroy handlers rely on.
    if (!room) return nullptr;
    // The kind of the value decides, not its content: the string "12" is searched for as a name,
    // while the number 12 is an id.
    if (args[i].Kind() == VALUE_STRING) return GetLayerFromName(room, BRGetString(args, i));
    return GetLayerFromID(room, BRGetInt32(args, i));
}

// A sequence-element built-in: the body the sequence player installed.
template <int N>
void LayerSequenceSlot(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // The slot is read on each call, so a body that appears or is replaced later takes effect at
    // once. N is the position in g_LayerSequenceBodies and is tied to a script name by the table
    // at the end, so whoever fills the array must use the same numbering: 0 for
    // layer_sequence_create, 26 for layer_sequence_get_instance.
    if (BuiltinFunction body = g_LayerSequenceBodies[N]) {
        body(result, self, other, argc, args);
    } else {
        // An empty slot passes its arguments on unchanged, so the call is answered by the shared
        // handler for absent built-ins rather than by a jump through a null pointer.
        BuiltinNotAvailable(result, self, other, argc, args);
    }
}

// Raises the error and returns false on a mismatch; the caller must then return without reading
// args, since the entries it would read may not be there. The result keeps what the caller wrote
// before the check.
bool CountIs(int32_t argc, int32_t want, const char* message)
{
    if (argc == want) return true;
    // The text goes in as an argument of "%s", so a percent sign in a message is printed and not
    // taken for a format.
    RaiseError("%s", message);
    return false;
}

// Turns a list of integers into a script array of reals, in the same order. An empty list gives an
// empty array, not -1. F_LayerTileGetRegion uses it for plain numbers too, so nothing here may
// assume that the entries are ids.
void SetArrayOfIds(RValue& result, const std::vector<int32_t>& ids)
{
    // The fields of the result are overwritten by hand below, so whatever it held must be released
    // first. Most callers have already put a -1 there.
    FreeValue(&result);
    RefDynamicArrayOfRValue* a = NewArray();
    a->m_owner = ArrayOwnerToken;
    for (int32_t id : ids) {
        RValue v;
        SetReal(&v, id);
        ArrayAppendValue(a, &v);
    }
    // The array pointer is handed to the result, which holds it from here on; nothing in this
    // function releases it. The kind must be set along with the pointer, as it tells readers which
    // member of the value is in use.
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// Goes to the name lookup directly instead of through LayerArg, so a number passed here is not
// tried as a layer id. An unknown name leaves the -1.
void F_LayerGetId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_id() - wrong number of arguments")) return;
    if (CLayer* l = GetLayerFromName(GetTargetRoomLayers(), BRGetString(args, 0))) SetReal(&result, l->id);
}

// Answers with an array on every path, even after a wrong argument count, so a script can read
// entry 0 without testing the kind first. Two layers with ids 3 and 7 at the wanted depth give [3,
// 7] in list order; no match gives [-1].
void F_LayerGetIdAtDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    std::vector<int32_t> ids;
    if (argc != 1) {
        RaiseError("layer_get_id_at_depth() - takes a single argument");
    } else if (RoomLayers* room = GetTargetRoomLayers()) {
        const int32_t depth = BRGetInt32(args, 0);
        // Several layers may share a depth, so the walk goes on to the end of the list. Dynamic
        // layers are passed over, as they are in F_LayerGetAll.
        for (CLayer* l = room->first; l; l = l->next)
            if (l->depth == depth && !l->dynamic) ids.push_back(l->id);
    }
    // One -1 stands for every way of finding nothing: wrong count, no room, or no layer at that
    // depth.
    if (ids.empty()) ids.push_back(-1);
    SetArrayOfIds(result, ids);
}

// A layer that really lies at depth -1 gives the same result as a missing one; the console line is
// what tells the two apart.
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

// Takes one argument or more: the depth, then an optional name. Arguments past the second are not
// looked at. Unlike the lookups, a missing target room raises an error here, because there is
// nothing to create the layer in.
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
    // With a single argument the name goes in as null, which the test below then picks up to make
    // one from the new id.
    CLayer* l = AddLayer(room, BRGetInt32(args, 0), argc >= 2 ? BRGetString(args, 1) : nullptr);
    // The id is not known until AddLayer has returned, so the name is made afterwards: id 26
    // becomes "_layer_1a". The buffer is an exact fit: seven characters of prefix, at most eight
    // hex digits of a 32-bit id, and the terminator make 16. A longer prefix needs a larger
    // buffer, or snprintf cuts the name short.
    if (!l->name) {
        char name[16];
        snprintf(name, sizeof name, "%s_%x", "_layer", static_cast<unsigned>(l->id));
        const size_t n = strlen(name) + 1;
        // The text is copied out of the local buffer, which ends with this block. nameOwned
        // records that the layer holds memory from BR_ALLOC, in contrast to a name that it merely
        // points at.
        char* owned = static_cast<char*>(BR_ALLOC(n));
        memcpy(owned, name, n);
        l->name = owned;
        l->nameOwned = true;
    }
    SetReal(&result, l->id);
}

// The result is -1 after success as well, so a script cannot use it to learn whether the layer was
// there; layer_exists answers that.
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
    // The room needs no test of its own: LayerArg gives null for a null room, so a found layer
    // means there is one. l must not be used after this call.
    RemoveLayer(room, l->id);
}

// Empties the layer of its instances but keeps the layer and its other elements. The result is -1
// in all cases. Without a target room it returns silently, while a missing layer is reported on
// the console.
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
    // element before the one removed, or from the new first. Ids are never
    // reused, so the maps tell whether the layer and that element survived.
    // Instances the destroy events make stay: each would make another.
    const int32_t layerId = l->id;
    // pass takes the counter's value from before the increment, so a stamp taken from the counter
    // while the walk runs is larger than pass. HoldsInstanceMadeAfter uses it to separate the
    // instances that were here at the start from those made by destroy events.
    const int64_t pass = g_EventPassCounter++;
    for (CLayerElement* e = l->firstElement; e;) {
        // Skipped elements are still in the list, so stepping to next is fine here; the
        // saved-predecessor method below is needed just for elements that get removed.
        if (e->kind != ElementKind::Instance || HoldsInstanceMadeAfter(e, pass)) {
            e = e->next;
            continue;
        }
        // Both the pointer and the id of the predecessor are taken before the removal. Afterwards
        // e may be gone, and the predecessor may have been destroyed by an event too, so its id
        // could no longer be read from it.
        CLayerElement* before = e->previous;
        const int32_t beforeId = before ? before->id : -1;
        RemoveElementFromLayer(room, l, e, true);
        // The layer is looked up by its saved id and compared as a pointer, without reading
        // through l. If a destroy event removed the layer, the walk must stop here, before
        // l->firstElement is touched.
        if (GetLayerFromID(room, layerId) != l) break;
        // The order of the tests matters: before->layer is read after the lookup has shown that
        // the element still exists. An element that lives on but has moved to another layer is
        // dropped as well, since its next pointer would lead the walk into that layer's list.
        if (before && (GetElementFromID(room, beforeId) != before || before->layer != l)) before = nullptr;
        // With the elements A, B, C, where A is a sprite and B and C are instances, removing B
        // resumes at A->next, which is C. If B's event destroyed A too, the walk starts again at
        // the new first element. Starting over does not loop for ever: what the walk leaves in
        // place is skipped again, and each other pass removes an element.
        e = before ? before->next : l->firstElement;
    }
}

// Places an instance on a layer and takes it off the one it was on. There are two cases: in the
// running room the instance itself is needed, while in another room an element carrying its id is
// enough. The result stays -1 after success too.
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
    // Comparing addresses tells whether the target is the running room; g_RunRoom is tested first
    // because there may be none.
    if (g_RunRoom && room == &g_RunRoom->layers) {
        // A negative id is not looked up at all and ends in the same error as an unknown instance.
        CInstance* inst = id >= 0 ? InstanceHash_Find(id) : nullptr;
        if (!inst) {
            RaiseError("layer_add_instance() - could not find specified instance");
            return;
        }
        // An instance belongs to one layer at a time, so the old element goes before the new one
        // is added. Without this step the instance would sit in two layer lists, while i_layer can
        // name just one of them.
        if (inst->i_flags & INSTANCE_ON_LAYER) {
            if (CLayer* old = GetLayerFromID(room, inst->i_layer)) {
                RemoveInstanceElement(room, old, inst);
            } else {
                // The instance is marked as being on a layer that this room no longer has. There
                // is no element to remove, so the flag and the layer id are cleared by hand and
                // AddInstanceElement starts from an instance that is on no layer.
                inst->i_flags &= ~INSTANCE_ON_LAYER;
                inst->i_layer = -1;
            }
        }
        AddInstanceElement(room, l, inst);
        return;
    }
    // A stored room: only the id is placed.
    if (CLayerElement** found = room->instanceElementMap->Find(id); found && (*found)->layer && (*found)->layer->id != -1) {
        // The same one-layer rule for a stored room, with the id as the key. An element that has
        // no layer, or whose layer has the id -1, is not taken off here. Find gives a pointer to
        // the map's entry, so *found is read before the removal and not after it.
        RemoveInstanceElementById(room, (*found)->layer, id);
    }
    // The cast relies on AllocElement returning the kind it was asked for. Here instanceId is
    // filled in but not the instance pointer, so code that walks instance elements must test that
    // pointer before using it.
    auto* e = static_cast<CLayerInstanceElement*>(AllocElement(ElementKind::Instance));
    // The id comes from the counter shared by all element kinds and is set before the element is
    // attached.
    e->id = g_LayerNextElementId++;
    e->instanceId = id;
    AttachElement(room, l, e, false);
}

// The second argument is either an instance id or an object index. The answers are 1 and -1, not 1
// and 0, so a script should compare with 1.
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
    // The number's range decides which of the two it is. An instance id is answered from the
    // instance's own record, with no walk over the layer.
    if (vm::IsInstanceId(value)) {
        CInstance* inst = InstanceHash_Find(value);
        if (!inst) {
            g_LogConsole.Output("layer_has_instance() - could not find specified instance\n");
            return;
        }
        // The flag is tested along with i_layer, since the layer id means something just while the
        // instance is marked as being on a layer. An instance found on another layer leaves the
        // -1.
        if ((inst->i_flags & INSTANCE_ON_LAYER) && inst->i_layer == l->id) SetReal(&result, 1);
        return;
    }
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->kind != ElementKind::Instance) continue;
        const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        // Children count as their parent: if object 9 descends from object 5, an instance of 9 on
        // the layer answers 1 for both 9 and 5. Elements without an instance pointer are passed
        // over. One match is enough, so the walk ends there.
        if (inst && (inst->i_objindex == value || Object_IsDescendant(inst->i_object, value))) {
            SetReal(&result, 1);
            return;
        }
    }
}

// Both walks pass every instance element of the layer: the deactivated
// list's come last, but one whose activation changed since the lists were
// brought up to date keeps its place among the others until they are.
void F_InstanceActivateLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The result is 0 whether or not anything was activated, and a missing layer ends the call
    // without a message.
    SetReal(&result, 0);
    if (!CountIs(argc, 1, "instance_activate_layer() - wrong number of arguments")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) return;
    // Walked from the tail, the opposite way to F_InstanceDeactivateLayer, so the elements from
    // the deactivated list come up first.
    for (CLayerElement* e = l->lastElement; e; e = e->previous) {
        if (e->kind != ElementKind::Instance) continue;
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        // Instances that are already active are left alone, so ChangeActivation is called just for
        // a real change of state and a second call on the same layer does nothing.
        if (inst && (inst->i_flags & INSTANCE_DEACTIVATED)) ChangeActivation(inst, false);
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
        // The mirror of the test in F_InstanceActivateLayer: instances that are already
        // deactivated are not changed a second time.
        if (inst && !(inst->i_flags & INSTANCE_DEACTIVATED)) ChangeActivation(inst, true);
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
    // Changes the layer's own flag and leaves the visible flags of its elements as they are, so
    // showing the layer again brings back each element in its earlier state.
    l->visible = BRGetBool(args, 1);
}

// A hidden layer and a missing layer both give 0; the missing one also writes a console line.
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

// Accepts a name or an id, like the other users of LayerArg. With no target room the answer is 0,
// and a missing layer is an ordinary answer here, so nothing is logged.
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
    // The field is a template argument, so each use compiles to a plain write of one float member.
    // The result is -1 whether or not the layer was found.
    SetReal(&result, -1);
    if (!CountIs(argc, 2, message)) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) l->*Field = BRGetFloat(args, 1);
}

template <float CLayer::*Field>
void GetField(RValue& result, int32_t argc, Args args, const char* message)
{
    // The failure value is 0 here, not the -1 of the setter, so a missing layer reads as one at
    // position 0 or with speed 0. A script that must know the difference has to call layer_exists.
    SetReal(&result, 0);
    if (!CountIs(argc, 1, message)) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) SetReal(&result, l->*Field);
}

// Makes the setter and getter pair of one float field, named F_Set_ and F_Get_ plus the field. The
// script names must be string literals, because they are joined to the message text at compile
// time: "layer_x" becomes "layer_x() - wrong number of arguments".
#define LAYER_FIELD_BUILTINS(field, setter, getter)                                              \
    void F_Set_##field(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)          \
    {                                                                                             \
        SetField<&CLayer::field>(r, argc, args, setter "() - wrong number of arguments");        \
    }                                                                                             \
    void F_Get_##field(RValue& r, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)          \
    {                                                                                             \
        GetField<&CLayer::field>(r, argc, args, getter "() - wrong number of arguments");        \
    }
// The setters' script names have no "set" in them: layer_x writes the field and layer_get_x reads
// it. The field names must match members of CLayer, as they form both the member pointer and the
// function name that the table uses.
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
        // The argument is passed as a whole value and not reduced to a number here, so it keeps
        // its kind.
        SetLayerBeginScript(l, &args[1]);
        // Called once the script is stored. F_LayerScriptEnd makes the same call, so a layer given
        // both scripts comes through here twice and the second call has to cope with what the
        // first one set up.
        EnsureLayerScriptInstance(l);
    }
}

// The counterpart of F_LayerScriptBegin: it fills the end script and leaves the begin script
// alone, so the two can be set in either order.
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
    // The stored value replaces the -1 as a whole, whatever its kind, so the script gets back a
    // value and not a converted number.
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
    // The id is stored as given. The result stays -1, so F_LayerGetShader is the way to read it
    // back.
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) l->shader = BRGetInt32(args, 1);
}

void F_LayerGetShader(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_get_shader() - wrong number of arguments")) return;
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) SetReal(&result, l->shader);
}

// Sets global state that outlasts the call: it holds until the next set or reset. The result is
// not written, and there is no CountIs check in this group of three.
void F_LayerSetTargetRoom(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    g_LayerTargetRoom = BRGetInt32(args, argc, 0);
}
void F_LayerGetTargetRoom(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetReal(&result, g_LayerTargetRoom); }
// Puts back -1, which is then also what layer_get_target_room returns. A script that switches the
// target room for a while should end with this call, or its later layer calls keep the earlier
// choice.
void F_LayerResetTargetRoom(RValue&, BRObjectBase*, BRObjectBase*, int32_t, Args) { g_LayerTargetRoom = -1; }

// Gives an array of ids in list order. Without a target room the result is the number -1, and a
// room with no layers to list gives an empty array, so a script must be ready for both kinds.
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

// Lists the elements of every kind, instances included, in the layer's own order.
// layer_get_element_type tells them apart. A layer without elements gives an empty array, while a
// missing layer gives the number -1.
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
    // A layer may have no name, so null is replaced by an empty string before the value is made. A
    // string therefore means that the layer was found, and the number -1 that it was not.
    if (CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0)) SetValueString(&result, l->name ? l->name : "");
}

// Moves a layer to another depth and takes its instances along, since each instance carries a
// depth of its own. Other kinds of element have no such copy to update here.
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
    // An unchanged depth ends the call early, so the layer keeps its place and no instance is
    // queued.
    if (depth == l->depth) return;
    // Comes before the instances are updated. The room is needed as well as the layer, because the
    // depth bears on the layer's place among the others.
    SetLayerDepth(room, l, depth, false);
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->kind != ElementKind::Instance) continue;
        if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) {
            // When a layer goes from depth 100 to 50, each of its instances gets 50.0 here,
            // whatever its own depth was before.
            inst->i_depth = static_cast<float>(depth);
            // The changed instances are collected for later handling. AppendOnce keeps an instance
            // from being listed twice when its layer changes depth more than once before the list
            // is worked off.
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
    // Starts as null so that an element found without a layer can be told from a failed lookup;
    // the lookup fills it through its third argument. The two cases get different messages but the
    // same -1.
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
    // The number behind ElementKind is handed to scripts as it is, so renumbering that enum would
    // change what existing scripts see.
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
    // The target is taken as an id, not through LayerArg, so a layer name is not looked up here.
    // Both the element and the target are found before anything is moved, so a failed call changes
    // nothing.
    CLayer* target = GetLayerFromID(room, BRGetInt32(args, 1));
    if (!target) {
        g_LogConsole.Output("layer_element_move() - can't find target layer\n");
        return;
    }
    MoveElementToLayer(room, e, target);
}

// Stores both settings, even when the first turns forcing off; the depth is then kept and still
// reported by layer_get_forced_depth. The result is not written.
void F_LayerForceDrawDepth(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (!CountIs(argc, 2, "layer_force_draw_depth() - takes two parameters")) return;
    g_LayerDepthForced = BRGetBool(args, 0);
    // The depth is read as an integer, so a fraction in the argument is lost before the clamp.
    // 20000 is stored as 16000, and -20000 as -16000.
    g_LayerForcedDepth = std::clamp(static_cast<float>(BRGetInt32(args, 1)), -16000.0f, 16000.0f);
}

void F_LayerIsDrawDepthForced(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetReal(&result, g_LayerDepthForced ? 1 : 0); }
// Returns the stored depth whether or not forcing is on, so a script should ask
// layer_is_draw_depth_forced as well.
void F_LayerGetForcedDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args) { SetReal(&result, g_LayerForcedDepth); }

void F_LayerInstanceGetInstance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The failure value is -4 here, not the usual -1. It covers a wrong count, an unknown element
    // and an element of another kind.
    SetReal(&result, -4);
    if (!CountIs(argc, 1, "layer_instance_get_instance() - wrong number of arguments")) return;
    CLayerElement* e = GetElementFromID(GetTargetRoomLayers(), BRGetInt32(args, 0));
    // Reads the stored id and not the instance pointer, so it also works for elements that
    // F_LayerAddInstance placed in a stored room, where just the id was filled in.
    if (e && e->kind == ElementKind::Instance) SetReal(&result, static_cast<CLayerInstanceElement*>(e)->instanceId);
}

// ---------------------------------------------------------------- tile elements

CLayerTileElement* TileArg(RValue* args)
{
    // The kind is tested before the cast, because a static_cast checks nothing: reading a sprite
    // element as a tile would read the wrong members. The callers treat another kind just like a
    // missing element.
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

// Has two forms. With one argument it asks whether the room has an element with that id; with two
// it asks whether the given layer holds that id and the element is a tile.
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
            // Ids are not repeated, so the first match settles the answer, even when it is of
            // another kind.
            return;
        }
    }
}

// Takes the layer, the position, the sprite and the rectangle inside that sprite, in this order.
// The result is the value AddNewElement returns, or -1 when the count is wrong or the layer is
// missing.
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
    // The scales, the blend and the alpha are not set here, so they keep what AllocElement gave
    // them.
    auto* t = static_cast<CLayerTileElement*>(AllocElement(ElementKind::Tile));
    t->x = BRGetFloat(args, 1);
    t->y = BRGetFloat(args, 2);
    t->sprite = BRGetInt32(args, 3);
    t->left = BRGetInt32(args, 4);
    t->top = BRGetInt32(args, 5);
    t->width = BRGetInt32(args, 6);
    t->height = BRGetInt32(args, 7);
    t->visible = true;
    // The last argument is true when the target is the room now running. The null test keeps the
    // address comparison from going through a null g_RunRoom.
    SetReal(&result, AddNewElement(room, l, t, g_RunRoom && room == &g_RunRoom->layers));
}

void F_LayerTileDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_tile_destroy() - wrong number of arguments")) return;
    // The id goes straight to RemoveElement without a lookup through TileArg. The result is -1
    // whatever happened.
    RemoveElement(GetTargetRoomLayers(), BRGetInt32(args, 0), true, false);
}

void F_LayerTileRegion(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 5, "layer_tile_region() - wrong number of arguments")) return;
    // All four numbers are replaced together, in the order left, top, width, height, which is also
    // the order F_LayerTileGetRegion returns. They are stored as given, with no check against the
    // size of the sprite.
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
    // Borrows the array builder for ids to return four plain numbers. A tile with left 32, top 0
    // and a size of 16 by 16 gives [32, 0, 16, 16]; a missing tile gives the number -1.
    if (CLayerTileElement* t = TileArg(args)) SetArrayOfIds(result, {t->left, t->top, t->width, t->height});
}

// stmt is pasted in as the body of the if, so it may use t and args by those names, and renaming
// either breaks every use. It is one assignment without its semicolon, and a comma in it has to
// stand inside parentheses. The result is -1 after success too.
#define TILE_SETTER(fn, name, stmt)                                                   \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)    \
    {                                                                                 \
        SetReal(&result, -1);                                                         \
        if (!TileCountIs(argc, 2, name)) return;                                      \
        if (CLayerTileElement* t = TileArg(args)) stmt;                               \
    }
// value is evaluated just when the tile was found, so it may read through t. A missing tile gives
// -1, which a real position or scale can be as well.
#define TILE_GETTER(fn, name, value)                                                  \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)    \
    {                                                                                 \
        SetReal(&result, -1);                                                         \
        if (!TileCountIs(argc, 1, name)) return;                                      \
        if (CLayerTileElement* t = TileArg(args)) SetReal(&result, value);            \
    }
// These differ in how the argument is read: the sprite as an integer, the scales, alpha and
// position as floats. The blend is read as 64 bits and then cut to 32, so 4294967295 arrives as
// 0xFFFFFFFF, where a signed 32-bit read has no room for it.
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

// ---------------------------------------------------------------- background and sprite elements

// The element argument of the element built-ins: not found when missing or
// of another kind.
template <class E, ElementKind K>
E* ElementArg(RValue* args)
{
    // E and K have to name the same kind of element: the test looks at K, the cast goes to E, and
    // the compiler does not check that they agree. BackgroundArg and SpriteArg fix the pairs, so
    // callers do not have to.
    CLayerElement* e = GetElementFromID(GetTargetRoomLayers(), BRGetInt32(args, 0));
    return e && e->kind == K ? static_cast<E*>(e) : nullptr;
}

LayerBackgroundData* BackgroundArg(RValue* args)
{
    // Returns the settings block and not the element, because that is where the background's
    // fields live. An element without a block gives null as well, so one test in the caller covers
    // both cases.
    auto* e = ElementArg<CLayerBackgroundElement, ElementKind::Background>(args);
    return e ? e->data : nullptr;
}

CLayerSpriteElement* SpriteArg(RValue* args) { return ElementArg<CLayerSpriteElement, ElementKind::Sprite>(args); }

// Takes just the function's name and builds the whole message from it, unlike CountIs, and leaves
// out the quotes that TileCountIs puts around the name.
bool ElementCountIs(int32_t argc, int32_t want, const char* name)
{
    if (argc == want) return true;
    RaiseError("%s() - wrong number of arguments", name);
    return false;
}

// The first element of the layer with that name (no case), or null.
CLayerElement* FirstNamed(CLayer* l, const char* name)
{
    // Takes a null layer, so F_LayerSpriteGetId can pass on the result of LayerArg untested, and a
    // null name, which is what an unnamed layer passes in.
    if (!l || !name) return nullptr;
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        // The kind is not looked at here. The first element with the name ends the search, so a
        // caller that wants one kind tests it afterwards and gets nothing if an element of another
        // kind with that name comes earlier. Elements without a name are skipped before
        // strcasecmp, which needs two real strings.
        if (e->name && strcasecmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

// Whether the first element of the layer with that id is of the kind.
bool LayerHoldsKind(RValue* args, ElementKind kind)
{
    // Reads the layer from args[0] and the element id from args[1], so the caller must have
    // checked for two arguments first.
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    if (!l) return false;
    const int32_t id = BRGetInt32(args, 1);
    for (CLayerElement* e = l->firstElement; e; e = e->next) {
        if (e->id == id) return e->kind == kind;
    }
    return false;
}

void F_LayerBackgroundGetId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!ElementCountIs(argc, 1, "layer_background_get_id")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    // A layer's background is found by name: it is the element called the same as the layer
    // itself. On a layer "Sky", an element named "sky" matches, since case is ignored. An unnamed
    // layer has nothing to match and leaves the -1.
    CLayerElement* e = l ? FirstNamed(l, l->name) : nullptr;
    if (e && e->kind == ElementKind::Background) SetReal(&result, e->id);
}

void F_LayerBackgroundExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!ElementCountIs(argc, 2, "layer_background_exists")) return;
    if (LayerHoldsKind(args, ElementKind::Background)) SetReal(&result, 1);
}

// The new element gets no name here, while layer_background_get_id searches by name, so a script
// should keep the id that this call returns.
void F_LayerBackgroundCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!ElementCountIs(argc, 2, "layer_background_create")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        RaiseError("layer_background_create() - could not find specified layer in current room");
        return;
    }
    auto* e = static_cast<CLayerBackgroundElement*>(AllocElement(ElementKind::Background));
    // The settings live in a block of their own, which must hang on the element before
    // AddNewElement puts it on a layer. The fields that are not set below keep the values the new
    // block starts with.
    LayerBackgroundData* d = e->data = new LayerBackgroundData();
    d->visible = true;
    d->sprite = BRGetInt32(args, 1);
    // As a 32-bit value, -1 has every bit set, the same pattern as 0xFFFFFFFF.
    d->blend = -1;
    d->speed = 1;
    SetReal(&result, AddNewElement(room, l, e, g_RunRoom && room == &g_RunRoom->layers));
}

// The shared body of the background and the sprite destroy calls; name serves just for the error
// text. The element is removed by its id, and the result is -1 in every case.
void F_LayerElementDestroy(RValue& result, int32_t argc, Args args, const char* name)
{
    SetReal(&result, -1);
    if (!ElementCountIs(argc, 1, name)) return;
    RemoveElement(GetTargetRoomLayers(), BRGetInt32(args, 0), true, false);
}

void F_LayerBackgroundDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    F_LayerElementDestroy(result, argc, args, "layer_background_destroy");
}

// Works like TILE_SETTER, but stmt sees the settings block as d. A missing background changes
// nothing and gives no message.
#define BACKGROUND_SETTER(fn, name, stmt)                                              \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)     \
    {                                                                                  \
        SetReal(&result, -1);                                                          \
        if (!ElementCountIs(argc, 2, name)) return;                                    \
        if (LayerBackgroundData* d = BackgroundArg(args)) stmt;                        \
    }
// The result is written up to three times, in this order: -1 stays after a wrong count, fallback
// after a missing background, and the real value otherwise. So layer_background_get_xscale gives 1
// for an unknown element but -1 when called with no argument.
#define BACKGROUND_GETTER(fn, name, fallback, value)                                   \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)     \
    {                                                                                  \
        SetReal(&result, -1);                                                          \
        if (!ElementCountIs(argc, 1, name)) return;                                    \
        SetReal(&result, fallback);                                                    \
        if (LayerBackgroundData* d = BackgroundArg(args)) SetReal(&result, value);     \
    }
// The switches go through BRGetBool and come back from the getters as 1 or 0. For a missing
// background the getters describe a plain one: visible, not tiled, not stretched, with both scales
// at 1, though with alpha and speed at 0.
BACKGROUND_SETTER(F_LayerBackgroundVisible, "layer_background_visible", d->visible = BRGetBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundHtiled, "layer_background_htiled", d->htiled = BRGetBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundVtiled, "layer_background_vtiled", d->vtiled = BRGetBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundStretch, "layer_background_stretch", d->stretch = BRGetBool(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundXscale, "layer_background_xscale", d->xscale = BRGetFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundYscale, "layer_background_yscale", d->yscale = BRGetFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundBlend, "layer_background_blend", d->blend = BRGetInt32(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundAlpha, "layer_background_alpha", d->alpha = BRGetFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundIndex, "layer_background_index", d->imageIndex = BRGetFloat(args, 1))
BACKGROUND_SETTER(F_LayerBackgroundSpeed, "layer_background_speed", d->speed = BRGetFloat(args, 1))
// One body for "layer_background_sprite" and "layer_background_change".
BACKGROUND_SETTER(F_LayerBackgroundSprite, "layer_background_sprite", d->sprite = BRGetInt32(args, 1))
BACKGROUND_GETTER(F_LayerBackgroundGetVisible, "layer_background_get_visible", 1, d->visible ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetSprite, "layer_background_get_sprite", -1, d->sprite)
BACKGROUND_GETTER(F_LayerBackgroundGetHtiled, "layer_background_get_htiled", 0, d->htiled ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetVtiled, "layer_background_get_vtiled", 0, d->vtiled ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetStretch, "layer_background_get_stretch", 0, d->stretch ? 1 : 0)
BACKGROUND_GETTER(F_LayerBackgroundGetXscale, "layer_background_get_xscale", 1, d->xscale)
BACKGROUND_GETTER(F_LayerBackgroundGetYscale, "layer_background_get_yscale", 1, d->yscale)
BACKGROUND_GETTER(F_LayerBackgroundGetBlend, "layer_background_get_blend", 0, d->blend)
BACKGROUND_GETTER(F_LayerBackgroundGetAlpha, "layer_background_get_alpha", 0, d->alpha)
BACKGROUND_GETTER(F_LayerBackgroundGetIndex, "layer_background_get_index", -1, d->imageIndex)
BACKGROUND_GETTER(F_LayerBackgroundGetSpeed, "layer_background_get_speed", 0, d->speed)
#undef BACKGROUND_SETTER
#undef BACKGROUND_GETTER

void F_LayerSpriteGetId(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!ElementCountIs(argc, 2, "layer_sprite_get_id")) return;
    // The name must be a real string: a number is refused with -1 instead of being turned into
    // text, so an element id passed by mistake finds nothing.
    if (args[1].Kind() != VALUE_STRING) return;
    // A missing layer needs no test here, since FirstNamed returns null for it.
    CLayerElement* e = FirstNamed(LayerArg(GetTargetRoomLayers(), args, 0), BRGetString(args, 1));
    if (e && e->kind == ElementKind::Sprite) SetReal(&result, e->id);
}

void F_LayerSpriteExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!ElementCountIs(argc, 2, "layer_sprite_exists")) return;
    if (LayerHoldsKind(args, ElementKind::Sprite)) SetReal(&result, 1);
}

void F_LayerSpriteCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!ElementCountIs(argc, 4, "layer_sprite_create")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        RaiseError("layer_sprite_create() - could not find specified layer in current room\n");
        return;
    }
    // The position and the sprite are set here; the scales, angle, blend, alpha and animation
    // speed stay as AllocElement left them. The name is not set either, so layer_sprite_get_id,
    // which searches by name, has nothing from this call to match.
    auto* e = static_cast<CLayerSpriteElement*>(AllocElement(ElementKind::Sprite));
    e->x = BRGetFloat(args, 1);
    e->y = BRGetFloat(args, 2);
    e->sprite = BRGetInt32(args, 3);
    SetReal(&result, AddNewElement(room, l, e, g_RunRoom && room == &g_RunRoom->layers));
}

void F_LayerSpriteDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    F_LayerElementDestroy(result, argc, args, "layer_sprite_destroy");
}

// Sprites whose animation is a frames track of a sequence wait for the
// sequence player; every sprite here animates by its image index alone.
void SetSpriteElementImageIndex(CLayerSpriteElement* e, float index)
{
    // The index is stored as given: it is not wrapped or limited to the number of frames, and a
    // fraction is kept.
    e->imageIndex = index;
}

void F_LayerSpriteIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!ElementCountIs(argc, 2, "layer_sprite_index")) return;
    // Once the count is right the result is 0, even if no such sprite exists, whereas the setters
    // made by SPRITE_SETTER leave -1. That difference is why this one is written out by hand.
    SetReal(&result, 0);
    if (CLayerSpriteElement* e = SpriteArg(args)) SetSpriteElementImageIndex(e, BRGetFloat(args, 1));
}

// stmt sees the element itself as e, because a sprite keeps its fields directly in the element and
// not in a separate block as a background does.
#define SPRITE_SETTER(fn, name, stmt)                                                  \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)     \
    {                                                                                  \
        SetReal(&result, -1);                                                          \
        if (!ElementCountIs(argc, 2, name)) return;                                    \
        if (CLayerSpriteElement* e = SpriteArg(args)) stmt;                            \
    }
// The order of writes is that of BACKGROUND_GETTER, so a missing sprite can read differently from
// a wrong count: layer_sprite_get_xscale gives 1 for the first and -1 for the second.
#define SPRITE_GETTER(fn, name, fallback, value)                                       \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)     \
    {                                                                                  \
        SetReal(&result, -1);                                                          \
        if (!ElementCountIs(argc, 1, name)) return;                                    \
        SetReal(&result, fallback);                                                    \
        if (CLayerSpriteElement* e = SpriteArg(args)) SetReal(&result, value);         \
    }
// layer_sprite_change swaps the sprite and leaves the image index, speed and scales alone. The
// blend is read as a signed integer and then made unsigned, so a script value of -1 becomes
// 4294967295, with all 32 bits set.
SPRITE_SETTER(F_LayerSpriteChange, "layer_sprite_change", e->sprite = BRGetInt32(args, 1))
SPRITE_SETTER(F_LayerSpriteSpeed, "layer_sprite_speed", e->animSpeed = BRGetFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteXscale, "layer_sprite_xscale", e->xscale = BRGetFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteYscale, "layer_sprite_yscale", e->yscale = BRGetFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteAngle, "layer_sprite_angle", e->angle = BRGetFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteBlend, "layer_sprite_blend", e->blend = static_cast<uint32_t>(BRGetInt32(args, 1)))
SPRITE_SETTER(F_LayerSpriteAlpha, "layer_sprite_alpha", e->alpha = BRGetFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteX, "layer_sprite_x", e->x = BRGetFloat(args, 1))
SPRITE_SETTER(F_LayerSpriteY, "layer_sprite_y", e->y = BRGetFloat(args, 1))
SPRITE_GETTER(F_LayerSpriteGetSprite, "layer_sprite_get_sprite", -1, e->sprite)
SPRITE_GETTER(F_LayerSpriteGetIndex, "layer_sprite_get_index", -1, e->imageIndex)
SPRITE_GETTER(F_LayerSpriteGetSpeed, "layer_sprite_get_speed", 0, e->animSpeed)
SPRITE_GETTER(F_LayerSpriteGetXscale, "layer_sprite_get_xscale", 1, e->xscale)
SPRITE_GETTER(F_LayerSpriteGetYscale, "layer_sprite_get_yscale", 1, e->yscale)
SPRITE_GETTER(F_LayerSpriteGetAngle, "layer_sprite_get_angle", 0, e->angle)
SPRITE_GETTER(F_LayerSpriteGetBlend, "layer_sprite_get_blend", 0, e->blend)
SPRITE_GETTER(F_LayerSpriteGetAlpha, "layer_sprite_get_alpha", 0, e->alpha)
SPRITE_GETTER(F_LayerSpriteGetX, "layer_sprite_get_x", 0, e->x)
SPRITE_GETTER(F_LayerSpriteGetY, "layer_sprite_get_y", 0, e->y)
#undef SPRITE_SETTER
#undef SPRITE_GETTER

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
    {"layer_background_get_id", F_LayerBackgroundGetId, 1},
    {"layer_background_exists", F_LayerBackgroundExists, 2},
    {"layer_background_create", F_LayerBackgroundCreate, 2},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
    {"layer_background_visible", F_LayerBackgroundVisible, 2},
    {"layer_background_htiled", F_LayerBackgroundHtiled, 2},
    {"layer_background_vtiled", F_LayerBackgroundVtiled, 2},
    {"layer_background_stretch", F_LayerBackgroundStretch, 2},
    {"layer_background_xscale", F_LayerBackgroundXscale, 2},
    {"layer_background_yscale", F_LayerBackgroundYscale, 2},
    {"layer_background_blend", F_LayerBackgroundBlend, 2},
    {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
    {"layer_background_index", F_LayerBackgroundIndex, 2},
    {"layer_background_speed", F_LayerBackgroundSpeed, 2},
    {"layer_background_sprite", F_LayerBackgroundSprite, 2},
    {"layer_background_change", F_LayerBackgroundSprite, 2},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
    {"layer_background_get_htiled", F_LayerBackgroundGetHtiled, 1},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVtiled, 1},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
    {"layer_background_get_xscale", F_LayerBackgroundGetXscale, 1},
    {"layer_background_get_yscale", F_LayerBackgroundGetYscale, 1},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
    {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
    // Sprite elements
    {"layer_sprite_get_id", F_LayerSpriteGetId, 2},
    {"layer_sprite_exists", F_LayerSpriteExists, 2},
    {"layer_sprite_create", F_LayerSpriteCreate, 4},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
    {"layer_sprite_change", F_LayerSpriteChange, 2},
    {"layer_sprite_index", F_LayerSpriteIndex, 2},
    {"layer_sprite_speed", F_LayerSpriteSpeed, 2},
    {"layer_sprite_xscale", F_LayerSpriteXscale, 2},
    {"layer_sprite_yscale", F_LayerSpriteYscale, 2},
    {"layer_sprite_angle", F_LayerSpriteAngle, 2},
    {"layer_sprite_blend", F_LayerSpriteBlend, 2},
    {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
    {"layer_sprite_x", F_LayerSpriteX, 2},
    {"layer_sprite_y", F_LayerSpriteY, 2},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXscale, 1},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYscale, 1},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
    {"layer_sprite_get_x", F_LayerSpriteGetX, 1},
    {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
    // Instances by layer
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    // Tile maps, tile sets and tile words
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tileset_get_texture", F_TilesetGetTexture, 1},
    {"tileset_get_uvs", F_TilesetGetUVs, 1},
    {"tileset_get_name", F_TilesetGetName, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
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
    {"layer_sequence_create", LayerSequenceSlot<0>, 4},
    {"layer_sequence_destroy", LayerSequenceSlot<1>, 1},
    {"layer_sequence_exists", LayerSequenceSlot<2>, 2},
    {"sequence_instance_exists", LayerSequenceSlot<3>, 1},
    {"layer_sequence_x", LayerSequenceSlot<4>, 2},
    {"layer_sequence_y", LayerSequenceSlot<5>, 2},
    {"layer_sequence_xscale", LayerSequenceSlot<6>, 2},
    {"layer_sequence_yscale", LayerSequenceSlot<7>, 2},
    {"layer_sequence_angle", LayerSequenceSlot<8>, 2},
    {"layer_sequence_headpos", LayerSequenceSlot<9>, 2},
    {"layer_sequence_headdir", LayerSequenceSlot<10>, 2},
    {"layer_sequence_pause", LayerSequenceSlot<11>, 1},
    {"layer_sequence_play", LayerSequenceSlot<12>, 1},
    {"layer_sequence_speedscale", LayerSequenceSlot<13>, 2},
    {"layer_sequence_get_x", LayerSequenceSlot<14>, 1},
    {"layer_sequence_get_y", LayerSequenceSlot<15>, 1},
    {"layer_sequence_get_angle", LayerSequenceSlot<16>, 1},
    {"layer_sequence_get_xscale", LayerSequenceSlot<17>, 1},
    {"layer_sequence_get_yscale", LayerSequenceSlot<18>, 1},
    {"layer_sequence_get_headpos", LayerSequenceSlot<19>, 1},
    {"layer_sequence_get_headdir", LayerSequenceSlot<20>, 1},
    {"layer_sequence_get_speedscale", LayerSequenceSlot<21>, 1},
    {"layer_sequence_is_paused", LayerSequenceSlot<22>, 1},
    {"layer_sequence_is_finished", LayerSequenceSlot<23>, 1},
    {"layer_sequence_get_length", LayerSequenceSlot<24>, 1},
    {"layer_sequence_get_sequence", LayerSequenceSlot<25>, 1},
    {"layer_sequence_get_instance", LayerSequenceSlot<26>, 1},
};
} // namespace

// The way in from outside, as the table and the handlers are local to this file. The table is
// static, so its names and function pointers stay valid after the call. It can run before the
// sequence bodies are installed, because the table holds the forwarding LayerSequenceSlot
// functions and not the bodies themselves.
void RegisterLayerFunctions() { RegisterBuiltinTable(kLayerBuiltins); }
