// Registration of the particle and effect built-ins in the order that fixes
// their ids.
#include "Particle/Particle_Builtins.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kParticleBuiltins[] = {
    {"part_type_create", nullptr, 0},
    {"part_type_destroy", nullptr, 1},
    {"part_type_exists", nullptr, 1},
    {"part_type_clear", nullptr, 1},
    {"part_type_shape", nullptr, 2},
    {"part_type_sprite", nullptr, 5},
    {"part_type_size", nullptr, 5},
    {"part_type_scale", nullptr, 3},
    {"part_type_life", nullptr, 3},
    {"part_type_step", nullptr, 3},
    {"part_type_death", nullptr, 3},
    {"part_type_speed", nullptr, 5},
    {"part_type_direction", nullptr, 5},
    {"part_type_orientation", nullptr, 6},
    {"part_type_gravity", nullptr, 3},
    {"part_type_color_mix", nullptr, 3},
    {"part_type_color_rgb", nullptr, 7},
    {"part_type_color_hsv", nullptr, 7},
    {"part_type_color1", nullptr, 2},
    {"part_type_color2", nullptr, 3},
    {"part_type_color3", nullptr, 4},
    {"part_type_colour_mix", nullptr, 3},
    {"part_type_colour_rgb", nullptr, 7},
    {"part_type_colour_hsv", nullptr, 7},
    {"part_type_colour1", nullptr, 2},
    {"part_type_colour2", nullptr, 3},
    {"part_type_colour3", nullptr, 4},
    {"part_type_alpha1", nullptr, 2},
    {"part_type_alpha2", nullptr, 3},
    {"part_type_alpha3", nullptr, 4},
    {"part_type_blend", nullptr, 2},
    {"part_system_create", nullptr, 0},
    {"part_system_destroy", nullptr, 1},
    {"part_system_exists", nullptr, 1},
    {"part_system_clear", nullptr, 1},
    {"part_system_draw_order", nullptr, 2},
    {"part_system_depth", nullptr, 2},
    {"part_system_position", nullptr, 3},
    {"part_system_automatic_update", nullptr, 2},
    {"part_system_automatic_draw", nullptr, 2},
    {"part_system_update", nullptr, 1},
    {"part_system_drawit", nullptr, 1},
    {"part_system_create_layer", nullptr, 2},
    {"part_system_get_layer", nullptr, 1},
    {"part_system_layer", nullptr, 2},
    {"part_particles_create", nullptr, 5},
    {"part_particles_create_color", nullptr, 6},
    {"part_particles_create_colour", nullptr, 6},
    {"part_particles_clear", nullptr, 1},
    {"part_particles_count", nullptr, 1},
    {"part_emitter_create", nullptr, 1},
    {"part_emitter_destroy", nullptr, 2},
    {"part_emitter_destroy_all", nullptr, 1},
    {"part_emitter_exists", nullptr, 2},
    {"part_emitter_clear", nullptr, 2},
    {"part_emitter_region", nullptr, 8},
    {"part_emitter_burst", nullptr, 4},
    {"part_emitter_stream", nullptr, 4},
    {"effect_create_below", nullptr, 5},
    {"effect_create_above", nullptr, 5},
    {"effect_clear", nullptr, 0},
};
} // namespace

void RegisterParticleFunctions() { RegisterBuiltinTable(kParticleBuiltins); }

int32_t ParticleSystem_CountUsed() { return 0; }
int32_t ParticleType_CountUsed() { return 0; }
int32_t ParticleEmitter_CountLive() { return 0; }
