// The sequence-element built-ins (layer_sequence_*): bindings over the room's
// sequence elements and the instances the player keeps for them, installed
// into the layer built-ins' table by SequencePlayer_Install.
#include <algorithm>
#include <cmath>

#include "Animation/Sequence_Player.h"
#include "Animation/Sequence_Properties.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"
#include "Room/Room_Layers.h"
#include "Room/Room_Services.h"

namespace {
using Args = RValue*;

// Lets scripts create, query and steer sequences placed on room layers. Nearly all the built-ins
// follow one path: they store a default result, check the argument count, resolve the id through
// the target room, and then act on the element or on the playing instance it refers to. The
// element holds the placement, the instance the playback state, and the sequence the shared data
// such as length. An element may have no instance, so the playback functions must cope with a null
// one. The install function at the end publishes the bodies by position.
bool CountIs(int32_t argc, int32_t want, const char* name)
{
    if (argc == want) return true;
    RaiseError("%s() - wrong number of arguments", name);
    return false;
}

// A string is looked up as a layer name and anything else as a layer id. A missing room gives
// null, so callers handle it just like a missing layer.
CLayer* LayerArg(RoomLayers* room, Args args, int32_t i)
{
    if (!room) return nullptr;
    if (args[i].Kind() == VALUE_STRING) return GetLayerFromName(room, BRGetString(args, i));
    return GetLayerFromID(room, BRGetInt32(args, i));
}

// The element of the id when it is a sequence element of the target room.
CLayerSequenceElement* ElementArg(Args args, int32_t i)
{
    RoomLayers* room = GetTargetRoomLayers();
    CLayerElement* e = room ? GetElementFromID(room, BRGetInt32(args, i), nullptr) : nullptr;
    // The kind check must come before the cast, because ids are shared by all kinds of element;
    // the id of another kind counts as not found.
    return e && e->kind == ElementKind::Sequence ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}

// Null means either that the id is not a sequence element or that the element has no instance at
// the moment.
CSequenceInstance* InstanceArg(Args args, int32_t i)
{
    CLayerSequenceElement* e = ElementArg(args, i);
    return e ? SequenceInstanceData(e->instanceId) : nullptr;
}

// A sequence name, a struct holding a sequence, or an index.
CSequence* SequenceArg(Args args, int32_t i)
{
    if (args[i].Kind() == VALUE_STRING) return SequenceFind(BRGetString(args, i));
    if (args[i].Kind() == VALUE_OBJECT) {
        BRObjectBase* o = args[i].pObj;
        // A struct of any other kind gives null here and is not tried as an index.
        return o && o->m_objectKind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(o) : nullptr;
    }
    return SequenceData(BRGetInt32(args, i));
}

// Clears the old value first, because result already holds something when this runs:
// InstanceExists stores false at the start and may overwrite it with true.
void Truth(RValue& result, bool b)
{
    FreeValue(&result);
    result.val = b ? 1 : 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void Struct(RValue& result, BRObjectBase* obj)
{
    ExposeSequenceObject(obj);
    // The old value must be released before pObj is overwritten, or the release would act on the
    // new object.
    FreeValue(&result);
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void Create(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The result stays -1 on each failing path below.
    SetReal(&result, -1);
    if (!CountIs(argc, 4, "layer_sequence_create")) return;
    RoomLayers* room = GetTargetRoomLayers();
    CLayer* l = LayerArg(room, args, 0);
    if (!l) {
        RaiseError("layer_sequence_create() - could not find specified layer in current room");
        return;
    }
    CSequence* s = SequenceArg(args, 3);
    if (!s) {
        RaiseError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    // Allocated only after both the layer and the sequence were found, so a failed call leaves no
    // stray element behind.
    auto* e = static_cast<CLayerSequenceElement*>(AllocElement(ElementKind::Sequence));
    e->x = BRGetFloat(args, 1);
    e->y = BRGetFloat(args, 2);
    // The element keeps the table index, not a pointer; later users look the sequence up again and
    // must expect it to be gone.
    e->sequence = s->index;
    // The last argument is true only when the target room is the one now running, as scripts can
    // also target another room's layers.
    SetReal(&result, AddNewElement(room, l, e, g_RunRoom && room == &g_RunRoom->layers));
}

void Destroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_sequence_destroy")) return;
    if (CSequenceInstance* s = InstanceArg(args, 0)) {
        // Asked again from its own destroy event: the first call removes it.
        if (s->destroying) return;
        // Sets the flag for exactly the length of the event. Its scope closes before RemoveElement
        // below, so the destructor does not write to the instance after the removal.
        struct Destroying {
            CSequenceInstance* s;
            explicit Destroying(CSequenceInstance* i) : s(i) { s->destroying = true; }
            ~Destroying() { s->destroying = false; }  // an error in the event leaves it destroyable
        } destroying(s);
        PerformSequenceEvent(s, 1, 0);
    }
    // Reached without an instance too, so an element that never started playing can still be
    // removed.
    RemoveElement(GetTargetRoomLayers(), BRGetInt32(args, 0), true, false);
}

// Searches the given layer only, so a sequence element on another layer answers 0. The first
// element with the id settles the result, and one of another kind also answers 0.
void Exists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, 0);
    if (!CountIs(argc, 2, "layer_sequence_exists")) return;
    CLayer* l = LayerArg(GetTargetRoomLayers(), args, 0);
    const int32_t id = BRGetInt32(args, 1);
    for (CLayerElement* e = l ? l->firstElement : nullptr; e; e = e->next) {
        if (e->id == id) {
            SetReal(&result, e->kind == ElementKind::Sequence ? 1 : 0);
            return;
        }
    }
}

// Takes a sequence index, not an element id, and searches all layers of the target room for an
// instance playing it. Elements without an instance do not count. The answer is a bool, where
// layer_sequence_exists gives a real.
void InstanceExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    Truth(result, false);
    if (!CountIs(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequence = BRGetInt32(args, 0);
    RoomLayers* room = GetTargetRoomLayers();
    for (CLayer* l = room ? room->first : nullptr; l; l = l->next) {
        for (CLayerElement* e = l->firstElement; e; e = e->next) {
            if (e->kind != ElementKind::Sequence) continue;
            CSequenceInstance* s = SequenceInstanceData(static_cast<CLayerSequenceElement*>(e)->instanceId);
            if (s && s->sequence == sequence) {
                Truth(result, true);
                return;
            }
        }
    }
}

// The five transform setters: the field and its changed mark.
template <float CLayerSequenceElement::*Field, uint32_t Mark>
void SetTransform(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args, const char* name)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, name)) return;
    CLayerSequenceElement* e = ElementArg(args, 0);
    if (!e) {
        g_LogConsole.Output("%s() - invalid sequence element specified", name);
        return;
    }
    e->*Field = BRGetFloat(args, 1);
    // Added to the marks already set, so several setters can run before the marks are read without
    // losing one.
    e->changed |= Mark;
}
// The wrapper gives each setter the five-parameter signature of the built-in table, which has no
// room for the name that SetTransform reports in its messages.
#define TRANSFORM(fn, field, mark, name)                                                   \
    void fn(RValue& r, BRObjectBase* s, BRObjectBase* o, int32_t argc, Args args)          \
    {                                                                                      \
        SetTransform<&CLayerSequenceElement::field, mark>(r, s, o, argc, args, name);     \
    }
// Both position fields share one mark and both scales another, so a reader of the marks cannot
// tell x from y; the angle has its own.
TRANSFORM(SetX, x, 0x4000u, "layer_sequence_x")
TRANSFORM(SetY, y, 0x4000u, "layer_sequence_y")
TRANSFORM(SetXScale, xscale, 0x8000u, "layer_sequence_xscale")
TRANSFORM(SetYScale, yscale, 0x8000u, "layer_sequence_yscale")
TRANSFORM(SetAngle, angle, 0x80000u, "layer_sequence_angle")
#undef TRANSFORM

void HeadPos(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_sequence_headpos")) return;
    CLayerSequenceElement* e = ElementArg(args, 0);
    CSequenceInstance* s = e ? SequenceInstanceData(e->instanceId) : nullptr;
    if (!s) return;
    float p = BRGetFloat(args, 1);
    // Written as a comparison because NaN fails it and becomes 0. With a length of 60, -5 becomes
    // 0 and 75 becomes 60; if the sequence is gone there is no upper limit.
    p = p > 0 ? p : 0;  // NaN too
    if (const CSequence* seq = SequenceData(s->sequence)) p = std::min(p, seq->length);
    // Both positions move together, so the jump does not show up as a distance travelled between
    // them.
    s->headPosition = s->previousHead = p;
    e->changed |= 1;
}

void HeadDir(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_sequence_headdir")) return;
    CSequenceInstance* s = InstanceArg(args, 0);
    if (!s) return;
    const float d = BRGetFloat(args, 1);
    // Only the sign counts: -0.5 sets -1. Zero and NaN match neither test and leave the direction
    // as it was; the rate belongs to speedScale.
    if (d > 0) s->headDirection = 1;
    if (d < 0) s->headDirection = -1;
}

void Pause(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (CountIs(argc, 1, "layer_sequence_pause")) PauseSequenceInstance(InstanceArg(args, 0));
}

void Play(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_sequence_play")) return;
    CSequenceInstance* s = InstanceArg(args, 0);
    if (!s) return;
    PlaySequenceInstance(s);
    // An instance stopped midway goes on from where it stands; only a finished one is rewound
    // below.
    if (!s->finished) return;
    // The restart point depends on the direction. With a length of 60 a backward run restarts at
    // 59 and a forward run at 0. If the sequence is gone, a backward run keeps its head, yet
    // finished is still cleared.
    if (s->headDirection < 0) {
        if (const CSequence* seq = SequenceData(s->sequence)) s->headPosition = s->previousHead = seq->length - 1;
    } else {
        s->headPosition = s->previousHead = 0;
    }
    s->finished = false;
}

void SpeedScale(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 2, "layer_sequence_speedscale")) return;
    // Stored as given, with no limit on range or sign.
    if (CSequenceInstance* s = InstanceArg(args, 0)) s->speedScale = BRGetFloat(args, 1);
}

// Getters of the element and of its instance.
#define ELEMENT_GETTER(fn, name, expr)                                        \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args) \
    {                                                                         \
        SetReal(&result, -1);                                                 \
        if (!CountIs(argc, 1, name)) return;                                  \
        if (CLayerSequenceElement* e = ElementArg(args, 0)) SetReal(&result, expr); \
    }
// The last argument is pasted into the generated function, so it must use the local name e
// declared there; the instance getters further down rely on s in the same way.
ELEMENT_GETTER(GetX, "layer_sequence_get_x", e->x)
ELEMENT_GETTER(GetY, "layer_sequence_get_y", e->y)
ELEMENT_GETTER(GetAngle, "layer_sequence_get_angle", e->angle)
ELEMENT_GETTER(GetXScale, "layer_sequence_get_xscale", e->xscale)
ELEMENT_GETTER(GetYScale, "layer_sequence_get_yscale", e->yscale)
#undef ELEMENT_GETTER

#define INSTANCE_GETTER(fn, name, preset, expr)                               \
    void fn(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args) \
    {                                                                         \
        SetReal(&result, preset);                                             \
        if (!CountIs(argc, 1, name)) return;                                  \
        if (CSequenceInstance* s = InstanceArg(args, 0)) SetReal(&result, expr); \
    }
INSTANCE_GETTER(GetHeadPos, "layer_sequence_get_headpos", -1, s->headPosition)
INSTANCE_GETTER(GetHeadDir, "layer_sequence_get_headdir", 1, s->headDirection)
INSTANCE_GETTER(GetSpeedScale, "layer_sequence_get_speedscale", -1, s->speedScale)
INSTANCE_GETTER(IsPaused, "layer_sequence_is_paused", -1, s->paused ? 1 : 0)
INSTANCE_GETTER(IsFinished, "layer_sequence_is_finished", -1, s->finished ? 1 : 0)
#undef INSTANCE_GETTER

void GetLength(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_sequence_get_length")) return;
    CSequenceInstance* s = InstanceArg(args, 0);
    // The length belongs to the sequence, so two lookups must succeed: the element's instance,
    // then the sequence it plays. If either fails the answer stays -1.
    if (const CSequence* seq = s ? SequenceData(s->sequence) : nullptr) SetReal(&result, seq->length);
}

void GetSequence(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_sequence_get_sequence")) return;
    CSequenceInstance* s = InstanceArg(args, 0);
    // On success the struct replaces the preset -1, so a script gets either a number or an object
    // and should test which. It is the shared sequence itself, not a copy.
    if (CSequence* seq = s ? SequenceData(s->sequence) : nullptr) Struct(result, seq);
}

void GetInstance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    SetReal(&result, -1);
    if (!CountIs(argc, 1, "layer_sequence_get_instance")) return;
    // Hands out the live instance, so the script sees the same object that the setters above
    // change.
    if (CSequenceInstance* s = InstanceArg(args, 0)) Struct(result, s);
}
} // namespace

void LayerSequenceBuiltins_Install()
{
    // The order is the contract: body i goes into slot i of the shared table, so an entry added or
    // moved here needs the same change on the table's side. Too many entries fail to compile, but
    // too few would compile and leave the last slots empty.
    const BuiltinFunction bodies[kLayerSequenceBuiltins] = {
        Create,    Destroy,   Exists,     InstanceExists, SetX,          SetY,       SetXScale,
        SetYScale, SetAngle,  HeadPos,    HeadDir,        Pause,         Play,       SpeedScale,
        GetX,      GetY,      GetAngle,   GetXScale,      GetYScale,     GetHeadPos, GetHeadDir,
        GetSpeedScale, IsPaused, IsFinished, GetLength,   GetSequence,   GetInstance,
    };
    for (int i = 0; i < kLayerSequenceBuiltins; ++i) g_LayerSequenceBodies[i] = bodies[i];
}
