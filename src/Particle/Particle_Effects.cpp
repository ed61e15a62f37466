// The ready-made effects on the particle machinery: each call makes the two
// effect systems and the effect types when they are missing, sets the
// types of its kind and size again in full, then creates the particles.
#include "Particle/Particle_Effects.h"

#include <cmath>

#include "Particle/Particle_Layers.h"
#include "Particle/Particle_System.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Support/Random.h"

namespace {

// Builds effects out of ordinary particle types and two systems, one drawn below and one above.
// EffectCreate makes whatever is missing, works out the frame-rate factor, rewrites the types it
// needs through Fresh and then creates particles from them. Types are addressed by a fixed slot in
// a table here, which maps to an index in the shared type list. Because scripts can destroy these
// records and reuse their indices, a stored index counts as the effects' own while its serial
// still matches.
constexpr int32_t kEffectTypeCount = 35;
int32_t s_below = -1, s_above = -1;
int32_t s_effectTypes[kEffectTypeCount];
// The serials of the records made in those slots: a stale handle may destroy
// one, and the script's next creation take its slot; that record is the
// script's, and the effects make their own again.
uint64_t s_belowSerial = 0, s_aboveSerial = 0;
uint64_t s_effectTypeSerials[kEffectTypeCount];

// True while the slot still holds the very record made here; a record created later at the same
// index has a different serial.
bool OwnSystem(int32_t index, uint64_t serial)
{
    const ParticleSystem* s = ParticleSystemGet(index);
    return s && s->serial == serial;
}

void MakeSystem(int32_t& index, uint64_t& serial, float depth)
{
    index = ParticleSystemCreate(-1, true);
    const ParticleSystem* s = ParticleSystemGet(index);
    serial = s ? s->serial : 0;
    // Stores the depth at once but only queues the layer move, which
    // ParticleSystems_ApplyDepthMoves carries out later.
    ParticleSystemSetDepth(index, depth);
}

ParticleType* MakeType(int32_t slot)
{
    // Index and serial are stored together, as Fresh needs both to recognise the type again.
    s_effectTypes[slot] = ParticleTypeCreate();
    ParticleType* t = ParticleTypeGet(s_effectTypes[slot]);
    s_effectTypeSerials[slot] = t->serial;
    return t;
}

// Where each kind's three per-size types sit among the effect types.
enum Slot : int32_t {
    // Small, medium and large are slot + 0, + 1 and + 2. Rain, snow and firework are exceptions:
    // they use one slot for the three sizes, so a call of another size rewrites the type that
    // earlier particles still refer to.
    kSlotExplosionA = 0, kSlotExplosionB = 3, kSlotRing = 6, kSlotEllipse = 9, kSlotSmoke = 12, kSlotSmokeUp = 15,
    kSlotStar = 18, kSlotSpark = 21, kSlotFlare = 24, kSlotCloud = 27, kSlotRain = 30, kSlotSnow = 31,
    kSlotFirework = 32
};

// 0 small, 2 large, anything else medium.
int SizeIndex(int32_t size) { return size == 0 ? 0 : size == 2 ? 2 : 1; }

void EnsureSystems()
{
    const bool layered = g_GameHeader.newerFormat;
    // The larger depth is drawn first, which puts this system behind. Rooms with layers use a
    // narrower pair of depths than the older format.
    if (!OwnSystem(s_below, s_belowSerial)) MakeSystem(s_below, s_belowSerial, layered ? 50.0f : 100000.0f);
    if (!OwnSystem(s_above, s_aboveSerial)) MakeSystem(s_above, s_aboveSerial, layered ? -15000.0f : -100000.0f);
    // The flag is kept outside this file and reached by reference; once it is cleared, the next
    // effect makes the whole set of 35 types again.
    if (!ParticleEffectTypesMade()) {
        for (int32_t slot = 0; slot < kEffectTypeCount; ++slot) MakeType(slot);
        ParticleEffectTypesMade() = true;
    }
}

// A type written afresh: the defaults, then what the effect sets.
ParticleType& Fresh(int32_t slot)
{
    ParticleType* t = ParticleTypeGet(s_effectTypes[slot]);
    // A script destroyed it: it is made again in its slot of the list.
    if (!t || t->serial != s_effectTypeSerials[slot]) t = MakeType(slot);
    // The reset below would wipe the serial too. Without putting it back, the next call would take
    // the type for someone else's and create another one.
    const uint64_t serial = t->serial;
    *t = ParticleType{};
    t->serial = serial;
    return *t;
}

// Rounds to the nearest step rather than cutting off: 20 steps at a factor of 0.5 become 40, and
// 20 at 30/45 become 30.
int32_t Life(double steps, double f) { return static_cast<int32_t>(std::lrint(steps / f)); }
void Lives(ParticleType& t, double lo, double hi, double f)
{
    t.lifeMin = Life(lo, f);
    t.lifeMax = Life(hi, f);
}
void Size(ParticleType& t, float lo, float hi, double incr)
{
    t.sizeMin = lo, t.sizeMax = hi, t.sizeIncr = static_cast<float>(incr);
}
// The middle value is the mean, which makes the fade even: 0.6 and 0 give 0.6, 0.3, 0.
void Alpha2(ParticleType& t, float a, float b)
{
    t.alpha1 = a, t.alpha2 = (a + b) / 2, t.alpha3 = b;
}
void Orientation(ParticleType& t) { t.angMin = 0, t.angMax = 360; }

// The number of particles shares one position, so effects that scatter call this once per
// particle.
void Make(int32_t system, int32_t slot, uint32_t colour, int32_t number, float x, float y)
{
    ParticlesCreateColour(system, s_effectTypes[slot], colour, number, x, y);
}

void StarLike(int32_t system, int32_t slot, int32_t shape, int s, double f, uint32_t colour, float x, float y)
{
    const float size[] = {0.4f, 0.75f, 1.2f};
    // The shrink matches the life: 0.4 / 0.02 = 20 steps, 0.75 / 0.03 = 25 and 1.2 / 0.04 = 30, so
    // the particle reaches size 0 as it ends. The factor cancels out: at 0.5 it is 0.01 over 40
    // steps. Change size, increment and life together.
    const double incr[] = {-0.02, -0.03, -0.04};
    const double life[] = {20, 25, 30};
    ParticleType& t = Fresh(slot + s);
    t.shape = shape;
    Size(t, size[s], size[s], incr[s] * f);
    Orientation(t);
    Lives(t, life[s], life[s], f);
    Make(system, slot + s, colour, 1, x, y);
}

void Smoke(int32_t system, bool up, int s, double f, uint32_t colour, float x, float y)
{
    const float lo[] = {0.2f, 0.4f, 0.4f}, hi[] = {0.4f, 0.7f, 1.0f};
    const double life[] = {25, 30, 50};
    const int32_t count[] = {6, 11, 16}, offset[] = {5, 15, 30};
    const double speedLo[] = {3, 5, 6}, speedHi[] = {4, 6, 7};
    const int32_t slot = (up ? kSlotSmokeUp : kSlotSmoke) + s;
    ParticleType& t = Fresh(slot);
    // Shape 10 is pt_shape_explosion in the table of shape names; the explosion and cloud effects
    // use it as well.
    t.shape = 10;
    Size(t, lo[s], hi[s], -0.01 * f);
    Alpha2(t, 0.4f, 0);
    Lives(t, life[s], life[s], f);
    // Plain smoke keeps the default speed and direction of a fresh type; the other kind gets both
    // set here.
    if (up) {
        t.speedMin = static_cast<float>(speedLo[s] * f);
        t.speedMax = static_cast<float>(speedHi[s] * f);
        t.dirMin = t.dirMax = 90;
    }
    const int32_t o = offset[s];
    for (int32_t k = 0; k < count[s]; ++k) {
        // Shifting by o first and then adding a random part of up to about 2 * o centres the
        // scatter on the point: a medium puff lands within about 15 pixels of x.
        const float px = x - o + static_cast<float>(RandomInt(2 * o));
        const float py = y - o + static_cast<float>(RandomInt(2 * o));
        Make(system, slot, colour, 1, px, py);
    }
}

// Rain and snow take no position; they are spread across the running room, and without one nothing
// is created.
void OverRoom(int32_t system, bool snow, int s, double f, uint32_t colour)
{
    if (!g_RunRoom) return;
    const double width = g_RunRoom->width, height = g_RunRoom->height;
    const int32_t slot = snow ? kSlotSnow : kSlotRain;
    ParticleType& t = Fresh(slot);
    int32_t count;
    if (snow) {
        t.shape = 13;
        Size(t, 0.1f, 0.25f, 0);
        t.alpha1 = t.alpha2 = t.alpha3 = 0.6f;
        Orientation(t);
        t.speedMin = static_cast<float>(2.5 * f);
        t.speedMax = static_cast<float>(3 * f);
        t.dirMin = 240, t.dirMax = 300, t.dirWiggle = 20;
        // The lower bound in single precision, the upper in double.
        t.lifeMin = static_cast<int32_t>(std::lrintf(static_cast<float>(height) * 0.5f / static_cast<float>(f)));
        t.lifeMax = Life(height * 0.5, f);
        const int32_t counts[] = {1, 3, 7};
        count = counts[s];
    } else {
        t.shape = 3;
        Size(t, 0.2f, 0.3f, 0);
        // Drawing adds the direction to the angle, which lays the line shape along its path.
        t.angRelative = true;
        t.speedMin = t.speedMax = static_cast<float>(7 * f);
        t.dirMin = t.dirMax = 260;
        t.alpha1 = t.alpha2 = t.alpha3 = 0.4f;
        // A room 480 high gives 96 steps of 7 pixels, 672 in all, enough to cross it from a start
        // above the top edge.
        Lives(t, height * 0.2, height * 0.2, f);
        const int32_t counts[] = {2, 5, 9};
        count = counts[s];
    }
    for (int32_t k = 0; k < count; ++k) {
        // The spread is wider than the room, and snow is shifted 60 pixels left because its
        // direction varies to both sides.
        double px = width * (RandomReal(1) * 1.2000000476837158);
        if (snow) px -= 60;
        const double py = RandomReal(20) - 30;
        Make(system, slot, colour, 1, static_cast<float>(px), static_cast<float>(py));
    }
}

} // namespace

double EffectRateFactor()
{
    double rate;
    if (g_GameHeader.newerFormat) {
        // The fraction is dropped before the test below, so 30.9 counts as 30 and leaves effects
        // unscaled.
        rate = std::trunc(Timing_GetFPS(&g_FrameTimer));
    } else {
        if (!g_RunRoom) return 1;
        rate = g_RunRoom->speed;
    }
    const double measured = g_Frame.fps;
    // At 30 steps a second or fewer, set or measured, the effect tables apply as written.
    if (rate < 31 || measured < 31) return 1;
    // While the measured rate keeps close to the set one, the set rate is used, so small swings do
    // not alter effects: 60 set and 58 measured give 30 / 60 = 0.5. With 40 measured the ratio is
    // 1.5 and the result is 30 / 40 = 0.75.
    if (rate / measured < 1.2) return 30 / rate;
    return 30 / measured;
}

void EffectCreate(bool below, int32_t kind, float x, float y, int32_t size, uint32_t colour)
{
    // Runs before the kind is checked, so even an unknown kind leaves the systems and types in
    // place.
    EnsureSystems();
    if (kind < 0 || kind >= kEffectKinds) return;
    const int32_t system = below ? s_below : s_above;
    const int s = SizeIndex(size);
    const double f = EffectRateFactor();
    switch (kind) {
    case kEfExplosion: {
        const float sizes[] = {0.1f, 0.3f, 0.4f};
        const double incrA[] = {0.05, 0.1, 0.2}, incrB[] = {0.1, 0.2, 0.4};
        const double speed[] = {2, 4, 7}, speedIncr[] = {-0.1, -0.18, -0.2};
        const double lifeLo[] = {10, 12, 15}, lifeHi[] = {15, 17, 20};
        ParticleType& a = Fresh(kSlotExplosionA + s);
        a.shape = 10;
        Size(a, sizes[s], sizes[s], incrA[s] * f);
        Orientation(a);
        a.dirMin = 0, a.dirMax = 360;
        a.speedMin = a.speedMax = static_cast<float>(speed[s] * f);
        a.speedIncr = static_cast<float>(speedIncr[s] * f);
        Alpha2(a, 0.6f, 0);
        Lives(a, lifeLo[s], lifeHi[s], f);
        // The first type is complete by now. Fresh may create a type, so finish writing through
        // one reference before asking for the next.
        ParticleType& b = Fresh(kSlotExplosionB + s);
        b.shape = 10;
        Size(b, sizes[s], sizes[s], incrB[s] * f);
        Orientation(b);
        Alpha2(b, 0.8f, 0);
        Lives(b, lifeHi[s], lifeHi[s], f);
        Make(system, kSlotExplosionA + s, colour, 20, x, y);
        // One black, growing particle behind the count of 20 coloured ones; its life equals the
        // longest of theirs.
        Make(system, kSlotExplosionB + s, 0, 1, x, y);
        break;
    }
    case kEfRing:
    case kEfEllipse: {
        const bool ring = kind == kEfRing;
        const double ringIncr[] = {0.15, 0.25, 0.4}, ellipseIncr[] = {0.2, 0.35, 0.6};
        const double lifeLo[] = {10, 13, 18}, lifeHi[] = {12, 15, 20};
        const int32_t slot = (ring ? kSlotRing : kSlotEllipse) + s;
        ParticleType& t = Fresh(slot);
        t.shape = 6;
        // Starts at nothing and grows: a small ring gains 0.15 a step and after 10 steps is 1.5 *
        // 64 = 96 pixels wide. Growth is multiplied and life divided by the factor, so the final
        // width stays the same.
        Size(t, 0, 0, (ring ? ringIncr[s] : ellipseIncr[s]) * f);
        if (!ring) t.xscale = 1, t.yscale = 0.5f;
        Alpha2(t, 1, 0);
        Lives(t, lifeLo[s], lifeHi[s], f);
        Make(system, slot, colour, 1, x, y);
        break;
    }
    case kEfFirework: {
        const double speedHi[] = {3, 6, 8}, gravity[] = {0.1, 0.15, 0.17};
        const double lifeLo[] = {15, 20, 30}, lifeHi[] = {25, 30, 40};
        const int32_t count[] = {75, 150, 250};
        ParticleType& t = Fresh(kSlotFirework);
        t.shape = 8;
        Size(t, 0.1f, 0.2f, 0);
        t.speedMin = static_cast<float>(0.5 * f);
        t.speedMax = static_cast<float>(speedHi[s] * f);
        t.dirMin = 0, t.dirMax = 360;
        Alpha2(t, 1, 0.4f);
        // Gravity is scaled by the factor like the speeds, and shares the one firework type across
        // the sizes.
        t.gravityAmount = static_cast<float>(gravity[s] * f);
        t.gravityDir = 270;
        Lives(t, lifeLo[s], lifeHi[s], f);
        Make(system, kSlotFirework, colour, count[s], x, y);
        break;
    }
    case kEfSmoke:
    case kEfSmokeUp: Smoke(system, kind == kEfSmokeUp, s, f, colour, x, y); break;
    case kEfStar: StarLike(system, kSlotStar, 4, s, f, colour, x, y); break;
    case kEfSpark: StarLike(system, kSlotSpark, 9, s, f, colour, x, y); break;
    case kEfFlare: StarLike(system, kSlotFlare, 8, s, f, colour, x, y); break;
    case kEfCloud: {
        const float sizes[] = {2, 4, 8};
        ParticleType& t = Fresh(kSlotCloud + s);
        t.shape = 10;
        Size(t, sizes[s], sizes[s], 0);
        t.xscale = 1, t.yscale = 0.5f;
        // Fades in to 0.3 and out again over 100 steps at the reference rate, at constant size; a
        // small cloud is 128 pixels wide and 64 high.
        t.alpha1 = 0, t.alpha2 = 0.3f, t.alpha3 = 0;
        Lives(t, 100, 100, f);
        Make(system, kSlotCloud + s, colour, 1, x, y);
        break;
    }
    case kEfRain:
    case kEfSnow: OverRoom(system, kind == kEfSnow, s, f, colour); break;
    default: break;
    }
}

void EffectClear()
{
    // The serial check keeps a script's system that took over the slot from being emptied.
    if (OwnSystem(s_below, s_belowSerial)) ParticlesClear(s_below);
    if (OwnSystem(s_above, s_aboveSerial)) ParticlesClear(s_above);
}

int32_t EffectSystemBelow() { return s_below; }
int32_t EffectSystemAbove() { return s_above; }

int32_t EffectType(int32_t kind, int32_t size)
{
    if (!ParticleEffectTypesMade()) return -1;
    const int s = SizeIndex(size);
    switch (kind) {
    // An explosion has two types; this gives the moving one, not the black one at kSlotExplosionB.
    case kEfExplosion: return s_effectTypes[kSlotExplosionA + s];
    case kEfRing: return s_effectTypes[kSlotRing + s];
    case kEfEllipse: return s_effectTypes[kSlotEllipse + s];
    case kEfFirework: return s_effectTypes[kSlotFirework];
    case kEfSmoke: return s_effectTypes[kSlotSmoke + s];
    case kEfSmokeUp: return s_effectTypes[kSlotSmokeUp + s];
    case kEfStar: return s_effectTypes[kSlotStar + s];
    case kEfSpark: return s_effectTypes[kSlotSpark + s];
    case kEfFlare: return s_effectTypes[kSlotFlare + s];
    case kEfCloud: return s_effectTypes[kSlotCloud + s];
    case kEfRain: return s_effectTypes[kSlotRain];
    case kEfSnow: return s_effectTypes[kSlotSnow];
    default: return -1;
    }
}
