// The twelve ready-made effects (effect_create_below / _above): two
// persistent internal systems and internal particle types set again on
// every call for the frame rate of the moment.
#pragma once
#include <cstdint>

enum EffectKind : int32_t {
    kEfExplosion = 0, kEfRing, kEfEllipse, kEfFirework, kEfSmoke, kEfSmokeUp,
    kEfStar, kEfSpark, kEfFlare, kEfCloud, kEfRain, kEfSnow, kEffectKinds
};

void EffectCreate(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// Every particle of both effect systems (the systems stay).
void EffectClear();
// The effect systems' indices (-1 before the first effect).
int32_t EffectSystemBelow();
int32_t EffectSystemAbove();
// Lives are divided and speeds multiplied by it, so effects look alike at
// frame rates above 30.
double EffectRateFactor();
// The effect types in the type table (for tests): kind's type of a size.
int32_t EffectType(int32_t kind, int32_t size);
