// The particle and effect built-ins: each reads its arguments, calls the
// particle operations and writes the result; the table below registers them
// in the order that fixes their ids.
#include "Particle/Particle_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Function.h"
#include "Particle/Particle_Draw.h"
#include "Particle/Particle_Effects.h"
#include "Particle/Particle_Layers.h"
#include "Particle/Particle_System.h"
#include "Room/Room_Layers.h"

namespace {
using Args = RValue*;

// Reads script arguments into typed values for the particle, layer and effect operations, counting
// from 0. In most setters argument 0 is the index of a type or system, the remaining arguments are
// read into locals, and only then is the index looked up; a failed lookup skips the store.
// Handlers that have nothing to report leave result untouched.
int32_t I(Args args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
// Script numbers are doubles and particle fields are floats, so precision is lost here: 16777217
// becomes 16777216.
float F(Args args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }
bool B(Args args, int32_t argc, int32_t i) { return BRGetBool(args, argc, i); }
// Colours are read as signed integers and reinterpreted, keeping the bit pattern: -1 becomes
// 0xFFFFFFFF.
uint32_t C(Args args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }

// The type of the first argument, or null (the setter then does nothing);
// the other arguments are read all the same, so their errors show.
ParticleType* TypeArg(Args args, int32_t argc) { return ParticleTypeGet(I(args, argc, 0)); }

// A layer of the layer built-ins' target room: a string names it (no case),
// anything else is its id.
CLayer* LayerArg(Args args, int32_t argc, int32_t i)
{
    // Without a target room no layer can be found, and the argument is then not read at all.
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return nullptr;
    // The index is checked against argc before args[i] is touched. An argument that is not there
    // falls through to the integer reader, which is given argc too.
    if (i < argc && args[i].Kind() == VALUE_STRING) return GetLayerFromName(room, BRGetString(args, argc, i));
    return GetLayerFromID(room, I(args, argc, i));
}

// ---------------------------------------------------------------- types

void F_PartTypeCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Hands the new type's index back to the script; the other type functions take it as argument
    // 0.
    SetReal(&result, ParticleTypeCreate());
}
void F_PartTypeDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleTypeDestroy(I(args, argc, 0));
}
void F_PartTypeExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Existence is reported as the real number 1 or 0, not as a boolean value. The system and
    // emitter checks below do the same.
    SetReal(&result, ParticleTypeExists(I(args, argc, 0)) ? 1 : 0);
}
void F_PartTypeClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleTypeClear(I(args, argc, 0));
}

// Choosing a shape also drops any sprite by setting it to -1. The reverse does not hold:
// F_PartTypeSprite leaves shape alone. The comma keeps both stores under the one if.
void F_PartTypeShape(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t shape = I(args, argc, 1);
    if (ParticleType* t = TypeArg(args, argc)) t->shape = shape, t->sprite = -1;
}

void F_PartTypeSprite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t sprite = I(args, argc, 1);
    // All three switches are read before the type is looked up, so a bad index does not hide an
    // error in them.
    const bool animate = B(args, argc, 2), stretch = B(args, argc, 3), random = B(args, argc, 4);
    if (ParticleType* t = TypeArg(args, argc)) {
        t->sprite = sprite, t->animate = animate, t->stretch = stretch, t->randomFrame = random;
    }
}

// Four floats after the index: min, max, incr, wiggle.
struct Range4 {
    float a, b, c, d;
};
// Shared by the size, speed, direction and orientation setters, whose arguments 1 to 4 have the
// same meaning and order.
Range4 Four(Args args, int32_t argc)
{
    // A braced list is evaluated from left to right, so argument errors come up in script order.
    // Ordinary function call arguments have no such guarantee.
    return {F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4)};
}

void F_PartTypeSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Size is kept as plain floats with no check that min is at most max; the values reach the
    // type as the script gave them.
    const Range4 r = Four(args, argc);
    if (ParticleType* t = TypeArg(args, argc)) t->sizeMin = r.a, t->sizeMax = r.b, t->sizeIncr = r.c, t->sizeWiggle = r.d;
}

void F_PartTypeScale(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float xs = F(args, argc, 1), ys = F(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->xscale = xs, t->yscale = ys;
}

void F_PartTypeLife(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Lifetimes are whole numbers, so they go through the integer reader, unlike the ranges read
    // by Four.
    const int32_t lo = I(args, argc, 1), hi = I(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->lifeMin = lo, t->lifeMax = hi;
}

// Stores a count and the index of another particle type. The index is not checked here, so it may
// name a type that does not exist, or this type itself.
void F_PartTypeStep(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t number = I(args, argc, 1), type = I(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->stepNumber = number, t->stepType = type;
}

// Same argument layout as F_PartTypeStep, stored in the separate death fields, so a type can carry
// both settings at once.
void F_PartTypeDeath(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t number = I(args, argc, 1), type = I(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->deathNumber = number, t->deathType = type;
}

void F_PartTypeSpeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const Range4 r = Four(args, argc);
    if (ParticleType* t = TypeArg(args, argc)) t->speedMin = r.a, t->speedMax = r.b, t->speedIncr = r.c, t->speedWiggle = r.d;
}

void F_PartTypeDirection(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const Range4 r = Four(args, argc);
    if (ParticleType* t = TypeArg(args, argc)) t->dirMin = r.a, t->dirMax = r.b, t->dirIncr = r.c, t->dirWiggle = r.d;
}

void F_PartTypeOrientation(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const Range4 r = Four(args, argc);
    // Orientation has one argument more than the other ranges, after the four that Four reads:
    // index 5, the sixth in the script call.
    const bool relative = B(args, argc, 5);
    if (ParticleType* t = TypeArg(args, argc)) {
        t->angMin = r.a, t->angMax = r.b, t->angIncr = r.c, t->angWiggle = r.d, t->angRelative = relative;
    }
}

void F_PartTypeGravity(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float amount = F(args, argc, 1), direction = F(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->gravityAmount = amount, t->gravityDir = direction;
}

// Colour words 1..n from arguments 1..n, and the mode.
void SetColours(Args args, int32_t argc, int32_t mode, int32_t n)
{
    uint32_t words[6];
    // Argument 0 is the type, so colour k comes from argument k + 1.
    for (int32_t k = 0; k < n; ++k) words[k] = C(args, argc, k + 1);
    ParticleType* t = TypeArg(args, argc);
    if (!t) return;
    t->colourMode = mode;
    for (int32_t k = 0; k < n; ++k) t->colour[k] = words[k];
}

void F_PartTypeColourMix(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetColours(args, argc, kColourMix, 2);
}
void F_PartTypeColourRGB(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Six words are stored here; RGB and HSV differ only in the mode given to SetColours.
    SetColours(args, argc, kColourRGB, 6);
}
void F_PartTypeColourHSV(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetColours(args, argc, kColourHSV, 6);
}
void F_PartTypeColour1(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetColours(args, argc, kColourOne, 1);
}
void F_PartTypeColour2(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetColours(args, argc, kColourTwo, 2);
}
void F_PartTypeColour3(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetColours(args, argc, kColourThree, 3);
}

void F_PartTypeAlpha1(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float a = F(args, argc, 1);
    // The type has three alpha values, so a constant alpha fills all of them; otherwise values
    // from an earlier alpha call would remain.
    if (ParticleType* t = TypeArg(args, argc)) t->alpha1 = t->alpha2 = t->alpha3 = a;
}

void F_PartTypeAlpha2(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float a1 = F(args, argc, 1), a2 = F(args, argc, 2);
    // The middle value is the mean of the two ends, which makes the three-value form run in a
    // straight line: 1 and 0 give 1, 0.5, 0.
    if (ParticleType* t = TypeArg(args, argc)) t->alpha1 = a1, t->alpha2 = (a1 + a2) * 0.5f, t->alpha3 = a2;
}

void F_PartTypeAlpha3(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float a1 = F(args, argc, 1), a2 = F(args, argc, 2), a3 = F(args, argc, 3);
    if (ParticleType* t = TypeArg(args, argc)) t->alpha1 = a1, t->alpha2 = a2, t->alpha3 = a3;
}

void F_PartTypeBlend(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool additive = B(args, argc, 1);
    if (ParticleType* t = TypeArg(args, argc)) t->additive = additive;
}

// ---------------------------------------------------------------- systems

ParticleSystem* SystemArg(Args args, int32_t argc) { return ParticleSystemGet(I(args, argc, 0)); }

void F_PartSystemCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Created without a layer, which -1 stands for, and persistent. F_PartSystemCreateLayer passes
    // the same two parameters from the script.
    SetReal(&result, ParticleSystemCreate(-1, true));
}
void F_PartSystemDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleSystemDestroy(I(args, argc, 0));
}
void F_PartSystemExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ParticleSystemExists(I(args, argc, 0)) ? 1 : 0);
}
void F_PartSystemClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleSystemReset(I(args, argc, 0), true);
}

void F_PartSystemDrawOrder(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool oldToNew = B(args, argc, 1);
    if (ParticleSystem* s = SystemArg(args, argc)) s->oldToNew = oldToNew;
}

void F_PartSystemDepth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Passes the index on instead of storing through SystemArg, so the depth change is left to the
    // particle operation.
    ParticleSystemSetDepth(I(args, argc, 0), F(args, argc, 1));
}

void F_PartSystemPosition(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    if (ParticleSystem* s = SystemArg(args, argc)) s->x = x, s->y = y;
}

void F_PartSystemAutomaticUpdate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // This switch and the one for drawing are independent; a script that turns one off can call
    // F_PartSystemUpdate or F_PartSystemDrawit itself.
    const bool on = B(args, argc, 1);
    if (ParticleSystem* s = SystemArg(args, argc)) s->automaticUpdate = on;
}

void F_PartSystemAutomaticDraw(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const bool on = B(args, argc, 1);
    if (ParticleSystem* s = SystemArg(args, argc)) s->automaticDraw = on;
}

void F_PartSystemUpdate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleSystemUpdate(I(args, argc, 0));
}
void F_PartSystemDrawit(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleSystemDrawIt(I(args, argc, 0));
}

void F_PartSystemCreateLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The second argument may be left out and then counts as false. The argc test must come first,
    // so that a missing argument is not read.
    const bool persistent = argc >= 2 && B(args, argc, 1);
    const CLayer* layer = LayerArg(args, argc, 0);
    // When the layer is not found no system is created, and the script gets -1 instead of an
    // index.
    SetReal(&result, layer ? ParticleSystemCreate(layer->id, persistent) : -1);
}

void F_PartSystemGetLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ParticleSystemGetLayer(I(args, argc, 0)));
}

void F_PartSystemLayer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t system = I(args, argc, 0);
    // An unknown layer leaves the system where it is. The layer's id is passed on, so a layer
    // given by name ends up as a number here.
    if (const CLayer* layer = LayerArg(args, argc, 1)) ParticleSystemSetLayer(system, layer->id);
    // The result is -1 in both cases and does not tell whether the system moved.
    SetReal(&result, -1);
}

void F_PartParticlesCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t system = I(args, argc, 0);
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    // The order changes between script and operation: the script gives x and y as arguments 1 and
    // 2, while ParticlesCreate takes them last, after arguments 3 and 4.
    ParticlesCreate(system, I(args, argc, 3), I(args, argc, 4), x, y);
}

void F_PartParticlesCreateColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t system = I(args, argc, 0);
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    // The colour is inserted as argument 4, which moves the final integer from 4 to 5 compared
    // with F_PartParticlesCreate.
    ParticlesCreateColour(system, I(args, argc, 3), C(args, argc, 4), I(args, argc, 5), x, y);
}

void F_PartParticlesClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticlesClear(I(args, argc, 0));
}
void F_PartParticlesCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ParticlesCount(I(args, argc, 0)));
}

// ---------------------------------------------------------------- emitters

void F_PartEmitterCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // An emitter belongs to a system, so its index has meaning only together with that system's
    // index. That is why the emitter functions below take both, system first; only create and
    // destroy-all need the system alone.
    SetReal(&result, ParticleEmitterCreate(I(args, argc, 0)));
}
void F_PartEmitterDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleEmitterDestroy(I(args, argc, 0), I(args, argc, 1));
}
void F_PartEmitterDestroyAll(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleEmitterDestroyAll(I(args, argc, 0));
}
void F_PartEmitterExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ParticleEmitterExists(I(args, argc, 0), I(args, argc, 1)) ? 1 : 0);
}
void F_PartEmitterClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleEmitterClear(I(args, argc, 0), I(args, argc, 1));
}

void F_PartEmitterRegion(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t system = I(args, argc, 0), emitter = I(args, argc, 1);
    // The bounds come in pairs by axis, both x values and then both y values, not as two corner
    // points. Swapping arguments 3 and 4 would still compile and would only misplace the region.
    const float xmin = F(args, argc, 2), xmax = F(args, argc, 3), ymin = F(args, argc, 4), ymax = F(args, argc, 5);
    ParticleEmitterRegion(system, emitter, xmin, xmax, ymin, ymax, I(args, argc, 6), I(args, argc, 7));
}

void F_PartEmitterBurst(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Burst and stream take the same four integers in the same order; they differ only in the
    // emitter operation called.
    ParticleEmitterBurst(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3));
}

void F_PartEmitterStream(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ParticleEmitterStream(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3));
}

// ---------------------------------------------------------------- effects

void Effect(bool below, Args args, int32_t argc)
{
    const int32_t kind = I(args, argc, 0);
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    const int32_t size = I(args, argc, 3);
    EffectCreate(below, kind, x, y, size, C(args, argc, 4));
}

void F_EffectCreateBelow(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Effect(true, args, argc);
}
void F_EffectCreateAbove(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Effect(false, args, argc);
}
void F_EffectClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Takes no arguments: it acts on the effects as a whole, not on one system.
    EffectClear();
}


// The third column is the argument count including the leading index: part_type_size has 5, the
// type and four floats. Both spellings, color and colour, are separate entries that share one
// function, so a change to a handler covers both. Because position decides the id, inserting or
// removing an entry in the middle shifts the ids of those after it. A count must match the highest
// index its handler reads plus one; the region function reads up to 7 and has 8.
const BuiltinBinding kParticleBuiltins[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"part_system_create", F_PartSystemCreate, 0},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, 2},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_clear", F_EffectClear, 0},
};
} // namespace

// The handlers above have internal linkage, so this table is the way for outside code to reach
// them.
void RegisterParticleFunctions() { RegisterBuiltinTable(kParticleBuiltins); }
