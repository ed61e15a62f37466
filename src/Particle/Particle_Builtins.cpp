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
#define BUILTIN(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)

int32_t I(Args args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
float F(Args args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }
bool B(Args args, int32_t argc, int32_t i) { return BRGetBool(args, argc, i); }
uint32_t C(Args args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }

// The type of the first argument, or null (the setter then does nothing);
// the other arguments are read all the same, so their errors show.
ParticleType* TypeArg(Args args, int32_t argc) { return ParticleTypeGet(I(args, argc, 0)); }

// A layer of the layer built-ins' target room: a string names it (no case),
// anything else is its id.
CLayer* LayerArg(Args args, int32_t argc, int32_t i)
{
    RoomLayers* room = GetTargetRoomLayers();
    if (!room) return nullptr;
    if (i < argc && args[i].Kind() == VALUE_STRING) return GetLayerFromName(room, BRGetString(args, argc, i));
    return GetLayerFromID(room, I(args, argc, i));
}

// ---------------------------------------------------------------- types

BUILTIN(F_PartTypeCreate) { SetReal(&result, ParticleTypeCreate()); }
BUILTIN(F_PartTypeDestroy) { ParticleTypeDestroy(I(args, argc, 0)); }
BUILTIN(F_PartTypeExists) { SetReal(&result, ParticleTypeExists(I(args, argc, 0)) ? 1 : 0); }
BUILTIN(F_PartTypeClear) { ParticleTypeClear(I(args, argc, 0)); }

BUILTIN(F_PartTypeShape)
{
    const int32_t shape = I(args, argc, 1);
    if (ParticleType* t = TypeArg(args, argc)) t->shape = shape, t->sprite = -1;
}

BUILTIN(F_PartTypeSprite)
{
    const int32_t sprite = I(args, argc, 1);
    const bool animate = B(args, argc, 2), stretch = B(args, argc, 3), random = B(args, argc, 4);
    if (ParticleType* t = TypeArg(args, argc)) {
        t->sprite = sprite, t->animate = animate, t->stretch = stretch, t->randomFrame = random;
    }
}

// Four floats after the index: min, max, incr, wiggle.
struct Range4 {
    float a, b, c, d;
};
Range4 Four(Args args, int32_t argc)
{
    return {F(args, argc, 1), F(args, argc, 2), F(args, argc, 3), F(args, argc, 4)};
}

BUILTIN(F_PartTypeSize)
{
    const Range4 r = Four(args, argc);
    if (ParticleType* t = TypeArg(args, argc)) t->sizeMin = r.a, t->sizeMax = r.b, t->sizeIncr = r.c, t->sizeWiggle = r.d;
}

BUILTIN(F_PartTypeScale)
{
    const float xs = F(args, argc, 1), ys = F(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->xscale = xs, t->yscale = ys;
}

BUILTIN(F_PartTypeLife)
{
    const int32_t lo = I(args, argc, 1), hi = I(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->lifeMin = lo, t->lifeMax = hi;
}

BUILTIN(F_PartTypeStep)
{
    const int32_t number = I(args, argc, 1), type = I(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->stepNumber = number, t->stepType = type;
}

BUILTIN(F_PartTypeDeath)
{
    const int32_t number = I(args, argc, 1), type = I(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->deathNumber = number, t->deathType = type;
}

BUILTIN(F_PartTypeSpeed)
{
    const Range4 r = Four(args, argc);
    if (ParticleType* t = TypeArg(args, argc)) t->speedMin = r.a, t->speedMax = r.b, t->speedIncr = r.c, t->speedWiggle = r.d;
}

BUILTIN(F_PartTypeDirection)
{
    const Range4 r = Four(args, argc);
    if (ParticleType* t = TypeArg(args, argc)) t->dirMin = r.a, t->dirMax = r.b, t->dirIncr = r.c, t->dirWiggle = r.d;
}

BUILTIN(F_PartTypeOrientation)
{
    const Range4 r = Four(args, argc);
    const bool relative = B(args, argc, 5);
    if (ParticleType* t = TypeArg(args, argc)) {
        t->angMin = r.a, t->angMax = r.b, t->angIncr = r.c, t->angWiggle = r.d, t->angRelative = relative;
    }
}

BUILTIN(F_PartTypeGravity)
{
    const float amount = F(args, argc, 1), direction = F(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->gravityAmount = amount, t->gravityDir = direction;
}

// Colour words 1..n from arguments 1..n, and the mode.
void SetColours(Args args, int32_t argc, int32_t mode, int32_t n)
{
    uint32_t words[6];
    for (int32_t k = 0; k < n; ++k) words[k] = C(args, argc, k + 1);
    ParticleType* t = TypeArg(args, argc);
    if (!t) return;
    t->colourMode = mode;
    for (int32_t k = 0; k < n; ++k) t->colour[k] = words[k];
}

BUILTIN(F_PartTypeColourMix) { SetColours(args, argc, kColourMix, 2); }
BUILTIN(F_PartTypeColourRGB) { SetColours(args, argc, kColourRGB, 6); }
BUILTIN(F_PartTypeColourHSV) { SetColours(args, argc, kColourHSV, 6); }
BUILTIN(F_PartTypeColour1) { SetColours(args, argc, kColourOne, 1); }
BUILTIN(F_PartTypeColour2) { SetColours(args, argc, kColourTwo, 2); }
BUILTIN(F_PartTypeColour3) { SetColours(args, argc, kColourThree, 3); }

BUILTIN(F_PartTypeAlpha1)
{
    const float a = F(args, argc, 1);
    if (ParticleType* t = TypeArg(args, argc)) t->alpha1 = t->alpha2 = t->alpha3 = a;
}

BUILTIN(F_PartTypeAlpha2)
{
    const float a1 = F(args, argc, 1), a2 = F(args, argc, 2);
    if (ParticleType* t = TypeArg(args, argc)) t->alpha1 = a1, t->alpha2 = (a1 + a2) * 0.5f, t->alpha3 = a2;
}

BUILTIN(F_PartTypeAlpha3)
{
    const float a1 = F(args, argc, 1), a2 = F(args, argc, 2), a3 = F(args, argc, 3);
    if (ParticleType* t = TypeArg(args, argc)) t->alpha1 = a1, t->alpha2 = a2, t->alpha3 = a3;
}

BUILTIN(F_PartTypeBlend)
{
    const bool additive = B(args, argc, 1);
    if (ParticleType* t = TypeArg(args, argc)) t->additive = additive;
}

// ---------------------------------------------------------------- systems

ParticleSystem* SystemArg(Args args, int32_t argc) { return ParticleSystemGet(I(args, argc, 0)); }

BUILTIN(F_PartSystemCreate) { SetReal(&result, ParticleSystemCreate(-1, true)); }
BUILTIN(F_PartSystemDestroy) { ParticleSystemDestroy(I(args, argc, 0)); }
BUILTIN(F_PartSystemExists) { SetReal(&result, ParticleSystemExists(I(args, argc, 0)) ? 1 : 0); }
BUILTIN(F_PartSystemClear) { ParticleSystemReset(I(args, argc, 0), true); }

BUILTIN(F_PartSystemDrawOrder)
{
    const bool oldToNew = B(args, argc, 1);
    if (ParticleSystem* s = SystemArg(args, argc)) s->oldToNew = oldToNew;
}

BUILTIN(F_PartSystemDepth) { ParticleSystemSetDepth(I(args, argc, 0), F(args, argc, 1)); }

BUILTIN(F_PartSystemPosition)
{
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    if (ParticleSystem* s = SystemArg(args, argc)) s->x = x, s->y = y;
}

BUILTIN(F_PartSystemAutomaticUpdate)
{
    const bool on = B(args, argc, 1);
    if (ParticleSystem* s = SystemArg(args, argc)) s->automaticUpdate = on;
}

BUILTIN(F_PartSystemAutomaticDraw)
{
    const bool on = B(args, argc, 1);
    if (ParticleSystem* s = SystemArg(args, argc)) s->automaticDraw = on;
}

BUILTIN(F_PartSystemUpdate) { ParticleSystemUpdate(I(args, argc, 0)); }
BUILTIN(F_PartSystemDrawit) { ParticleSystemDrawIt(I(args, argc, 0)); }

BUILTIN(F_PartSystemCreateLayer)
{
    const bool persistent = argc >= 2 && B(args, argc, 1);
    const CLayer* layer = LayerArg(args, argc, 0);
    SetReal(&result, layer ? ParticleSystemCreate(layer->id, persistent) : -1);
}

BUILTIN(F_PartSystemGetLayer) { SetReal(&result, ParticleSystemGetLayer(I(args, argc, 0))); }

BUILTIN(F_PartSystemLayer)
{
    const int32_t system = I(args, argc, 0);
    if (const CLayer* layer = LayerArg(args, argc, 1)) ParticleSystemSetLayer(system, layer->id);
    SetReal(&result, -1);
}

BUILTIN(F_PartParticlesCreate)
{
    const int32_t system = I(args, argc, 0);
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    ParticlesCreate(system, I(args, argc, 3), I(args, argc, 4), x, y);
}

BUILTIN(F_PartParticlesCreateColour)
{
    const int32_t system = I(args, argc, 0);
    const float x = F(args, argc, 1), y = F(args, argc, 2);
    ParticlesCreateColour(system, I(args, argc, 3), C(args, argc, 4), I(args, argc, 5), x, y);
}

BUILTIN(F_PartParticlesClear) { ParticlesClear(I(args, argc, 0)); }
BUILTIN(F_PartParticlesCount) { SetReal(&result, ParticlesCount(I(args, argc, 0))); }

// ---------------------------------------------------------------- emitters

BUILTIN(F_PartEmitterCreate) { SetReal(&result, ParticleEmitterCreate(I(args, argc, 0))); }
BUILTIN(F_PartEmitterDestroy) { ParticleEmitterDestroy(I(args, argc, 0), I(args, argc, 1)); }
BUILTIN(F_PartEmitterDestroyAll) { ParticleEmitterDestroyAll(I(args, argc, 0)); }
BUILTIN(F_PartEmitterExists) { SetReal(&result, ParticleEmitterExists(I(args, argc, 0), I(args, argc, 1)) ? 1 : 0); }
BUILTIN(F_PartEmitterClear) { ParticleEmitterClear(I(args, argc, 0), I(args, argc, 1)); }

BUILTIN(F_PartEmitterRegion)
{
    const int32_t system = I(args, argc, 0), emitter = I(args, argc, 1);
    const float xmin = F(args, argc, 2), xmax = F(args, argc, 3), ymin = F(args, argc, 4), ymax = F(args, argc, 5);
    ParticleEmitterRegion(system, emitter, xmin, xmax, ymin, ymax, I(args, argc, 6), I(args, argc, 7));
}

BUILTIN(F_PartEmitterBurst)
{
    ParticleEmitterBurst(I(args, argc, 0), I(args, argc, 1), I(args, argc, 2), I(args, argc, 3));
}

BUILTIN(F_PartEmitterStream)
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

BUILTIN(F_EffectCreateBelow) { Effect(true, args, argc); }
BUILTIN(F_EffectCreateAbove) { Effect(false, args, argc); }
BUILTIN(F_EffectClear) { EffectClear(); }

#undef BUILTIN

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

void RegisterParticleFunctions() { RegisterBuiltinTable(kParticleBuiltins); }
