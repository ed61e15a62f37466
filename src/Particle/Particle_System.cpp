// The particle tables and the per-step update. Every random start value is
// drawn in the order the type fields are listed in ParticleInit, so a seed
// reproduces a system particle for particle.
#include "Particle/Particle_System.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Error.h"
#include "Particle/Particle_Draw.h"
#include "Particle/Particle_Layers.h"
#include "Platform/Console.h"
#include "Support/Colour.h"
#include "Support/Random.h"

namespace {

// Keeps particle types and particle systems in two tables whose slot numbers are the handles
// callers hold, and steps the systems. An update ages, spawns and moves a system's particles in
// one pass, then lets its emitters' streams burst. Creation by call, burst, stream or spawning
// ends in AppendParticles, which applies the caps and draws the start values. A particle stores
// its type as an index, not a pointer, so the type is looked up again while it lives. The order of
// the random draws is part of the behaviour, since a seed must give the same particles again.
std::vector<std::unique_ptr<ParticleType>> s_types;
std::vector<std::unique_ptr<ParticleSystem>> s_systems;
// Running total over the systems. Whatever creates, destroys or drops emitters must adjust it,
// counting only those whose exists flag is set, or it drifts from the slots.
int32_t s_liveEmitters = 0;
bool s_effectTypesMade = false;
// The last serial given to a type or system.
uint64_t s_serials = 0;

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// Particles the spawning of the current update may still add.
int32_t s_spawnBudget = kMaxSpawnsPerUpdate;
// Both flags hold their message to one line until ParticlesFreeAll clears them; a capped type
// could otherwise log in every update.
bool s_spawnCapLogged = false;
bool s_callCapLogged = false;

// A creation's number held to what one call may add (said once a game).
int32_t HeldToCallCap(int32_t number)
{
    // Negative numbers pass through unchanged; AppendParticles turns them into no particles.
    if (number <= kMaxParticlesPerCall) return number;
    if (!s_callCapLogged) {
        g_LogConsole.Output("Particle creation held: one call may create at most %d particles\n", kMaxParticlesPerCall);
        s_callCapLogged = true;
    }
    return kMaxParticlesPerCall;
}

// The lowest empty slot is used first: with slots 0, 1 and 2 and 1 destroyed, the next record gets
// index 1. An index kept from before then names the new record, and only the serial tells the two
// apart.
template <typename T>
int32_t TakeSlot(std::vector<std::unique_ptr<T>>& table, std::unique_ptr<T> record)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(record);
            return static_cast<int32_t>(i);
        }
    }
    table.push_back(std::move(record));
    return static_cast<int32_t>(table.size() - 1);
}

// lo + (hi - lo) x a random real, drawn only when the range is positive.
float RandomIn(float lo, float hi)
{
    const double range = static_cast<double>(hi) - lo;
    // Written as a negated test so that a NaN bound leaves here too. A reversed range such as 5 to
    // 2 gives 5, and no random number is used up.
    if (!(range > 0)) return lo;
    return static_cast<float>(lo + range * RandomReal(1));
}

// Converting a double outside the int32 range is undefined in C++, so the ends are held first and
// NaN becomes 0. Inside the range the fraction is dropped towards zero: 2.9 gives 2, -2.9 gives
// -2.
int32_t TruncToInt(double d)
{
    if (!(d > -2147483648.0)) return d != d ? 0 : INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(d);
}

// Keeps the low eight bits instead of clamping, so a channel value of 300 becomes 44. The HSV mode
// clamps through ClampByte, where 300 becomes 255.
uint32_t RandomChannel(uint32_t lo, uint32_t hi)
{
    const double range = static_cast<double>(hi) - static_cast<double>(lo);
    const double v = range > 0 ? lo + range * RandomReal(1) : lo;
    return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFF;
}

int32_t ClampByte(double v)
{
    const int32_t i = TruncToInt(v);
    return std::clamp(i, 0, 255);
}

// Colour at birth, or by age for the two- and three-colour modes.
void UpdateColour(Particle& p, const ParticleType& t)
{
    // Age 0 marks birth, and only this branch draws random numbers. It also catches a life of 0 or
    // less, which would otherwise be a divisor below.
    if (p.age <= 0 || p.life <= 0) {
        switch (t.colourMode) {
        case kColourOne:
        case kColourTwo:
        case kColourThree: p.colour = t.colour[0]; break;
        case kColourRGB: {
            // The six colour entries serve here as low and high pairs for red, green and blue,
            // drawn in that order; red ends up in the lowest byte.
            const uint32_t r = RandomChannel(t.colour[0], t.colour[1]);
            const uint32_t g = RandomChannel(t.colour[2], t.colour[3]);
            const uint32_t b = RandomChannel(t.colour[4], t.colour[5]);
            p.colour = r | g << 8 | b << 16;
            break;
        }
        case kColourHSV: {
            auto channel = [](uint32_t lo, uint32_t hi) {
                const double range = static_cast<double>(hi) - static_cast<double>(lo);
                return ClampByte(range > 0 ? lo + range * RandomReal(1) : static_cast<double>(lo));
            };
            const int32_t h = channel(t.colour[0], t.colour[1]);
            const int32_t s = channel(t.colour[2], t.colour[3]);
            const int32_t v = channel(t.colour[4], t.colour[5]);
            p.colour = HSVToColour(static_cast<float>(h), static_cast<float>(s), static_cast<float>(v));
            break;
        }
        case kColourMix:
            p.colour = MergeColour(t.colour[0], t.colour[1], static_cast<float>(RandomReal(1)));
            break;
        default: break;
        }
        return;
    }
    if (t.colourMode == kColourTwo) {
        const float w = std::min(1.0f, static_cast<float>(p.age) / static_cast<float>(p.life));
        p.colour = MergeColour(t.colour[0], t.colour[1], w);
    } else if (t.colourMode == kColourThree) {
        // The weight runs from 0 to 2 over the life, one unit for each pair of colours. With a
        // life of 100, age 25 gives 0.5, halfway from the first colour to the second, and age 75
        // gives 1.5, halfway from the second to the third.
        const float w = std::min(2.0f, 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life));
        p.colour = w < 1 ? MergeColour(t.colour[0], t.colour[1], w) : MergeColour(t.colour[1], t.colour[2], w - 1);
    }
}

// The draws run speed, direction, angle, life, colour, size, start frame, seed. Moving one, or
// adding one between them, changes what a given random seed produces. The age must be 0 before
// UpdateColour is called, or the birth colour is not chosen.
void InitParticle(Particle& p, const ParticleType& t, int32_t type, float x, float y)
{
    p = Particle{};
    p.alive = true;
    p.type = type;
    p.x = p.xprevious = x;
    p.y = p.yprevious = y;
    p.speed = RandomIn(t.speedMin, t.speedMax);
    p.direction = RandomIn(t.dirMin, t.dirMax);
    p.angle = RandomIn(t.angMin, t.angMax);
    // Drawn as a real and cut down: a range of 10 to 20 that draws 15.7 gives a life of 15.
    p.life = TruncToInt(RandomIn(static_cast<float>(t.lifeMin), static_cast<float>(t.lifeMax)));
    p.age = 0;
    UpdateColour(p, t);
    p.alpha = t.alpha1;
    p.size = RandomIn(t.sizeMin, t.sizeMax);
    p.startFrame = t.randomFrame ? static_cast<int32_t>(RandomInt(10000)) : 0;
    p.seed = static_cast<int32_t>(RandomInt(100000));
}

// How many a spawn number asks for: -n is one with a chance of 1 in n.
int32_t SpawnCount(int32_t number)
{
    if (number >= 0) return number;
    // Negated as a double because -INT32_MIN does not fit in an int32. For -4 the product lies
    // between 0 and 4 and truncates to 0 one time in four.
    const double n = -static_cast<double>(number);
    return TruncToInt(n * RandomReal(1)) == 0 ? 1 : 0;
}

// Appends up to number particles of a valid type; the index of the first.
size_t AppendParticles(ParticleSystem& s, int32_t type, const ParticleType& t, int32_t number, float x, float y)
{
    const size_t first = s.particles.size();
    const int64_t room = kMaxParticlesPerSystem - static_cast<int64_t>(first);
    // The smaller of the call cap and the room left in the system. A full system or a negative
    // number leaves n at 0 or below, and the returned index then equals the size, so a caller
    // looping from it touches nothing.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(HeldToCallCap(number), std::max<int64_t>(room, 0)));
    if (n <= 0) return first;
    if (s.particles.capacity() < first + n) {
        // Grows by half plus 100 rather than to the exact need, since bursts and spawns often add
        // one particle at a time. A full capacity of 200 goes to 400, not 201.
        s.particles.reserve(std::max(first + n, s.particles.capacity() + s.particles.capacity() / 2 + 100));
    }
    for (int32_t k = 0; k < n; ++k) {
        s.particles.emplace_back();
        InitParticle(s.particles.back(), t, type, x, y);
    }
    return first;
}

// Creation from within the ageing pass, held to the update's budget.
void SpawnParticles(int32_t system, int32_t type, int32_t number, float x, float y)
{
    if (number <= 0) return;
    // The request is cut to what is left, not refused: with 10 left and 25 asked for, 10 are made,
    // and later spawns in this update get none.
    if (number > s_spawnBudget) {
        if (!s_spawnCapLogged) {
            g_LogConsole.Output("Particle spawning stopped: one update may create at most %d particles\n",
                                kMaxSpawnsPerUpdate);
            s_spawnCapLogged = true;
        }
        number = s_spawnBudget;
        if (number <= 0) return;
    }
    // Charged before the creation and whatever comes of it, so an unknown type or a full system
    // still uses up budget.
    s_spawnBudget -= number;
    ParticlesCreate(system, type, number, x, y);
}

// Motion, then size, colour by age and alpha, of one live particle.
inline void MoveParticle(Particle& p, const ParticleType& t)
{
    p.xprevious = p.x;
    p.yprevious = p.y;
    p.speed = std::max(0.0f, p.speed + t.speedIncr);
    p.direction += t.dirIncr;
    p.angle += t.angIncr;
    // Adds the motion and gravity as vectors and turns the sum back into direction and speed.
    // Angles run anticlockwise while y grows downwards, hence the minus signs. Speed 3 at
    // direction 0 with gravity 4 at 270 gives sx 3 and sy 4: a speed of 5 at about 306.9 degrees.
    if (t.gravityAmount != 0) {
        const double d = p.direction * kRadiansPerDegree, g = t.gravityDir * kRadiansPerDegree;
        const double sx = std::cos(d) * p.speed + std::cos(g) * t.gravityAmount;
        const double sy = -std::sin(d) * p.speed - std::sin(g) * t.gravityAmount;
        double dir;
        // A vertical sum is settled by sign alone, and a particle brought to a standstill gets
        // direction 90.
        if (sx == 0) {
            dir = sy <= 0 ? 90 : 270;
        } else {
            const double a = std::atan2(sy, sx) / kRadiansPerDegree;
            dir = a > 0 ? 360 - a : -a;
        }
        dir -= std::floor(dir / 360) * 360;
        p.direction = static_cast<float>(dir);
        p.speed = static_cast<float>(std::sqrt(sx * sx + sy * sy));
    }
    // The wiggle works on these copies, so it sways the path without building up in the stored
    // direction and speed.
    double d = p.direction, sp = p.speed;
    if (t.dirWiggle != 0 || t.speedWiggle != 0) {
        // A triangle wave from -1 to 1 and back: 24 updates long for direction, 20 for speed. For
        // direction, step 0 gives -1, step 6 gives 0, step 12 gives 1 and step 18 gives 0 again.
        // The particle's seed shifts the phase so that neighbours do not sway in step.
        const double k1 = ((p.age + 3 * p.seed) % 24) / 6.0;
        const double w1 = (k1 > 2 ? 4 - k1 : k1) - 1;
        const double k2 = ((p.age + 4 * p.seed) % 20) / 5.0;
        const double w2 = (k2 > 2 ? 4 - k2 : k2) - 1;
        d += w1 * t.dirWiggle;
        sp += w2 * t.speedWiggle;
    }
    // The wiggle can push the speed below 0, and the particle then moves backwards; only the
    // stored speed is held at 0 or more.
    if (sp != 0) {
        const double r = d * kRadiansPerDegree;
        p.x = static_cast<float>(p.x + std::cos(r) * sp);
        p.y = static_cast<float>(p.y - std::sin(r) * sp);
    }

    p.size = std::max(0.0f, p.size + t.sizeIncr);
    if (t.colourMode == kColourTwo || t.colourMode == kColourThree) UpdateColour(p, t);
    // Same 0 to 2 scale as the three-colour mode: at age 25 of 100, c is 0.5 and alpha is midway
    // between alpha1 and alpha2; at 75 it is midway between alpha2 and alpha3.
    const float c = p.life > 0 ? 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life) : 1.0f;
    p.alpha = c < 1 ? (1 - c) * t.alpha1 + c * t.alpha2 : (2 - c) * t.alpha2 + (c - 1) * t.alpha3;
}

// The survivors are copied down behind the pass, in order. When a raised
// error ends the pass the rest are copied down too, so no dead particle is
// left to die, and spawn, again in the next update.
struct Compaction {
    std::vector<Particle>& v;
    size_t read = 0, write = 0;
    void Keep()
    {
        // write never passes read, so a copy lands only on a dead particle or one already copied
        // down. With particle 1 of five dead, 2, 3 and 4 move to 1, 2 and 3 and the size becomes
        // 4.
        if (write != read) v[write] = v[read];
        ++write;
    }
    ~Compaction()
    {
        // After a full pass read is already at the end and only the resize matters. After an early
        // exit it starts with the particle in hand, which is kept unless it was already marked
        // dead.
        for (; read < v.size(); ++read) {
            if (v[read].alive) Keep();
        }
        v.resize(write);
    }
};

// The update's ageing, spawning, motion and colour phases in one pass over
// the particles. Only ageing draws random numbers (the spawns), and a
// particle's motion depends on nothing but itself, so each particle may be
// aged and then moved before the next is aged: the results and the order of
// the random draws are those of the phases run one after another, and the
// particles are read from memory once per update, not three times.
void UpdateParticles(int32_t index, ParticleSystem& s)
{
    s_spawnBudget = kMaxSpawnsPerUpdate;
    Compaction pass{s.particles};
    int32_t cachedType = -1;
    const ParticleType* t = nullptr;
    // Spawning appends, so the vector may move: every access goes by index,
    // and the count is read again each time.
    for (; pass.read < s.particles.size(); ++pass.read) {
        const size_t i = pass.read;
        Particle* p = &s.particles[i];
        // Particles of one type tend to lie side by side, so the type is looked up only when the
        // index changes. This relies on no type being created or destroyed during the pass.
        if (p->type != cachedType) {
            cachedType = p->type;
            t = ParticleTypeGet(p->type);
        }
        ++p->age;
        const float x = p->x, y = p->y;
        // Ageing comes before the test, so a particle with a life of 100 moves in 99 updates and
        // dies in the 100th; with a life of 1 or less it dies in its first, without moving.
        if (p->age >= p->life) {
            // Marked before the spawn, so that the destructor of the pass drops it even if the
            // spawn does not return normally. Newly spawned particles land at the end of the
            // vector and are reached, and aged, in this same pass.
            p->alive = false;
            if (t) SpawnParticles(index, t->deathType, SpawnCount(t->deathNumber), x, y);
            continue;
        }
        // The type was destroyed while the particle lived: it goes on ageing and stays in place
        // until its life runs out.
        if (!t) {
            pass.Keep();
            continue;
        }
        if (t->stepNumber != 0) {
            // The chance is drawn before the type is compared, so with a negative step number the
            // error is raised only in an update where the draw succeeds.
            const int32_t n = SpawnCount(t->stepNumber);
            if (n > 0 && t->stepType == p->type) {
                RaiseError("Error: a particle cannot spawn another of the same type");
            } else if (n > 0) {
                SpawnParticles(index, t->stepType, n, x, y);
                // The append may have moved the vector, which leaves the old pointer dangling.
                p = &s.particles[i];
            }
        }
        MoveParticle(*p, *t);
        pass.Keep();
    }
}

// Being in range is not enough, as a destroyed emitter keeps its slot. The pointer holds only
// until the system's emitter vector grows or is dropped.
ParticleEmitter* EmitterAt(int32_t system, int32_t emitter, bool mustExist)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s || emitter < 0 || static_cast<size_t>(emitter) >= s->emitters.size()) return nullptr;
    ParticleEmitter* e = &s->emitters[static_cast<size_t>(emitter)];
    return !mustExist || e->exists ? e : nullptr;
}

} // namespace

// ---------------------------------------------------------------- types

int32_t ParticleTypeCreate()
{
    auto record = std::make_unique<ParticleType>();
    record->serial = ++s_serials;
    return TakeSlot(s_types, std::move(record));
}

ParticleType* ParticleTypeGet(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_types.size()) return nullptr;
    return s_types[static_cast<size_t>(index)].get();
}

bool ParticleTypeExists(int32_t index) { return ParticleTypeGet(index) != nullptr; }

void ParticleTypeClear(int32_t index)
{
    ParticleType* t = ParticleTypeGet(index);
    if (!t) return;
    ParticleType fresh;
    // The upper three colour entries and the additive flag survive a clear, while the first three
    // go back to white. The serial stays because this is still the same record.
    for (int k = 3; k < 6; ++k) fresh.colour[k] = t->colour[k];
    fresh.additive = t->additive;
    fresh.serial = t->serial;
    *t = fresh;
}

void ParticleTypeDestroy(int32_t index)
{
    if (!ParticleTypeGet(index)) return;
    // The slot is emptied but the table keeps its length, so other indices stay valid. Living
    // particles of this type keep the index, and would follow a new type that takes the slot.
    s_types[static_cast<size_t>(index)].reset();
}

int32_t ParticleTypeCount()
{
    return static_cast<int32_t>(std::count_if(s_types.begin(), s_types.end(), [](const auto& t) { return !!t; }));
}
int32_t ParticleTypeSlots() { return static_cast<int32_t>(s_types.size()); }

// ---------------------------------------------------------------- systems

ParticleSystem* ParticleSystemGet(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_systems.size()) return nullptr;
    return s_systems[static_cast<size_t>(index)].get();
}

bool ParticleSystemExists(int32_t index) { return ParticleSystemGet(index) != nullptr; }

int32_t ParticleSystemCreate(int32_t layerId, bool persistent)
{
    ParticleElementPlan plan;
    // Asked before a record exists, so a refusal leaves the table and the serials untouched.
    if (!ParticleLayers_PrepareElement(layerId, &plan)) return -1;
    auto record = std::make_unique<ParticleSystem>();
    record->serial = ++s_serials;
    const int32_t index = TakeSlot(s_systems, std::move(record));
    ParticleSystemReset(index, false);
    ParticleLayers_FinishCreate(index, *ParticleSystemGet(index), plan, layerId >= 0, persistent);
    return index;
}

void ParticleSystemReset(int32_t index, bool recreate)
{
    ParticleSystem* s = ParticleSystemGet(index);
    if (!s) return;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Particle>().swap(s->particles);
    // The total must be reduced while the emitters can still be read. The element id, the room-end
    // flag and the serial are not reset here.
    for (const ParticleEmitter& e : s->emitters) s_liveEmitters -= e.exists ? 1 : 0;
    std::vector<ParticleEmitter>().swap(s->emitters);
    s->oldToNew = true;
    s->depth = 0;
    s->x = s->y = 0;
    s->automaticUpdate = s->automaticDraw = true;
    if (recreate) ParticleLayers_Recreate(index, *s);
}

void ParticleSystemDestroy(int32_t index)
{
    ParticleSystem* s = ParticleSystemGet(index);
    if (!s) return;
    // The reset takes the emitters off the live total, and the detach needs the record, so both
    // come before the slot is emptied.
    ParticleSystemReset(index, false);
    ParticleLayers_Detach(index, *s);
    s->destroyAtRoomEnd = false;
    s_systems[static_cast<size_t>(index)].reset();
}

void ParticleSystemDestroyAll()
{
    // Goes through ParticleSystemDestroy so that elements leave the room and emitters are counted
    // off. Dropping the table afterwards makes the next system start at index 0 again.
    for (size_t i = 0; i < s_systems.size(); ++i) ParticleSystemDestroy(static_cast<int32_t>(i));
    s_systems.clear();
    s_systems.shrink_to_fit();
    ParticleLayers_ForgetAll();
}

void ParticleSystemUpdate(int32_t index)
{
    ParticleSystem* s = ParticleSystemGet(index);
    if (!s) return;
    // No script runs inside an update, so the record stays where it is.
    UpdateParticles(index, *s);
    // Streams run after the pass, so their new particles are first aged and moved in the next
    // update. A negative stream number is a chance per update, as in a burst.
    for (size_t k = 0; k < s->emitters.size(); ++k) {
        const ParticleEmitter e = s->emitters[k];
        if (e.exists && e.streamNumber != 0) {
            ParticleEmitterBurst(index, static_cast<int32_t>(k), e.streamType, e.streamNumber);
        }
    }
}

void ParticleSystem_UpdateAll()
{
    for (size_t i = 0; i < s_systems.size(); ++i) {
        const ParticleSystem* s = s_systems[i].get();
        if (s && s->automaticUpdate) ParticleSystemUpdate(static_cast<int32_t>(i));
    }
}

void ParticlesCreate(int32_t system, int32_t type, int32_t number, float x, float y)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s) {
        g_LogConsole.Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    const ParticleType* t = ParticleTypeGet(type);
    if (!t) {
        g_LogConsole.Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    AppendParticles(*s, type, *t, number, x, y);
}

void ParticlesCreateColour(int32_t system, int32_t type, uint32_t colour, int32_t number, float x, float y)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s) {
        g_LogConsole.Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    const ParticleType* t = ParticleTypeGet(type);
    if (!t) {
        g_LogConsole.Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    const size_t first = AppendParticles(*s, type, *t, number, x, y);
    // Painted over after the normal start values are drawn, so the random sequence matches that of
    // ParticlesCreate. For two- and three-colour types the next update that moves the particle
    // replaces this colour.
    for (size_t k = first; k < s->particles.size(); ++k) s->particles[k].colour = colour;
}

void ParticlesClear(int32_t system)
{
    if (ParticleSystem* s = ParticleSystemGet(system)) std::vector<Particle>().swap(s->particles);
}

int32_t ParticlesCount(int32_t system)
{
    const ParticleSystem* s = ParticleSystemGet(system);
    return s ? static_cast<int32_t>(s->particles.size()) : 0;
}

int32_t ParticleSystemCount()
{
    return static_cast<int32_t>(std::count_if(s_systems.begin(), s_systems.end(), [](const auto& s) { return !!s; }));
}
int32_t ParticleSystemSlots() { return static_cast<int32_t>(s_systems.size()); }

// ---------------------------------------------------------------- emitters

int32_t ParticleEmitterCreate(int32_t system)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s) return -1;
    ++s_liveEmitters;
    for (size_t k = 0; k < s->emitters.size(); ++k) {
        if (!s->emitters[k].exists) {
            // A reused slot starts from defaults, so the region and stream of the emitter that
            // held it before do not carry over.
            s->emitters[k] = ParticleEmitter{};
            s->emitters[k].exists = true;
            return static_cast<int32_t>(k);
        }
    }
    s->emitters.emplace_back();
    s->emitters.back().exists = true;
    return static_cast<int32_t>(s->emitters.size() - 1);
}

void ParticleEmitterDestroy(int32_t system, int32_t emitter)
{
    if (ParticleEmitter* e = EmitterAt(system, emitter, true)) {
        e->exists = false;
        --s_liveEmitters;
    }
}

void ParticleEmitterDestroyAll(int32_t system)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s) return;
    for (const ParticleEmitter& e : s->emitters) s_liveEmitters -= e.exists ? 1 : 0;
    std::vector<ParticleEmitter>().swap(s->emitters);
}

bool ParticleEmitterExists(int32_t system, int32_t emitter) { return EmitterAt(system, emitter, true) != nullptr; }

void ParticleEmitterClear(int32_t system, int32_t emitter)
{
    if (ParticleEmitter* e = EmitterAt(system, emitter, true)) {
        *e = ParticleEmitter{};
        // The defaults include exists = false, so it is set again; the emitter lives on with no
        // stream, and the live total does not change.
        e->exists = true;
    }
}

void ParticleEmitterRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                           int32_t shape, int32_t distribution)
{
    if (ParticleEmitter* e = EmitterAt(system, emitter, true)) {
        e->xmin = xmin, e->xmax = xmax, e->ymin = ymin, e->ymax = ymax;
        e->shape = shape;
        e->distribution = distribution;
    }
}

double ParticleRandom(int32_t distribution, double lo, double hi)
{
    const double range = hi - lo;
    if (!(range > 0)) return lo;
    if (distribution == kDistrGaussian || distribution == kDistrInvGaussian) {
        double u;
        for (;;) {
            // Rejection sampling: u is uniform in -3 to 3 and kept with probability exp(-u*u/2),
            // about 0.14 at u = 2. The number of random draws therefore varies from call to call.
            u = (RandomReal(1) - 0.5) * 6;
            const double e = std::exp(-0.5 * u * u);
            if (e > RandomReal(1)) break;
        }
        if (distribution == kDistrGaussian) return lo + range * (u + 3) * (1.0 / 6);
        // Swaps the two halves of the bell so that the peak falls on the ends of the range. In a
        // range of 0 to 1, u = 0.5 gives about 0.08 and u = -0.5 gives about 0.92.
        const double v = u < 0 ? u + 6 : u;
        return lo + range * v * (1.0 / 6);
    }
    return lo + range * RandomReal(1);
}

void ParticleEmitterBurst(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    ParticleSystem* s = ParticleSystemGet(system);
    const ParticleEmitter* found = EmitterAt(system, emitter, true);
    if (!s || !found) return;
    const ParticleEmitter e = *found;
    if (number < 0) {
        // -INT32_MIN would overflow, so that one value uses INT32_MAX. A number of -4 goes on to
        // make a single particle one time in four.
        if (RandomInt(number == INT32_MIN ? INT32_MAX : -number) != 0) return;
        number = 1;
    }
    if (number == 0) return;
    // An unknown type would log once per particle of a burst that may be huge.
    if (!ParticleTypeGet(type)) {
        g_LogConsole.Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    // The whole burst at once, held to what one call adds and the system's cap.
    number = HeldToCallCap(number);
    const size_t want = std::min<size_t>(s->particles.size() + static_cast<size_t>(number), kMaxParticlesPerSystem);
    if (s->particles.capacity() < want) s->particles.reserve(want);
    // Held to the room left, so a full system draws no positions for particles that could not be
    // added.
    number = static_cast<int32_t>(std::min<int64_t>(number, kMaxParticlesPerSystem - static_cast<int64_t>(s->particles.size())));
    const bool inverse = e.distribution == kDistrInvGaussian && e.shape != kEmitLine;
    for (int32_t k = 0; k < number; ++k) {
        double u, v;
        for (;;) {
            u = ParticleRandom(e.distribution, 0, 1);
            v = ParticleRandom(e.distribution, 0, 1);
            if (inverse) {
                // With both axes drawn towards their ends the particles would gather in the
                // corners. Making one axis, picked at random, uniform spreads them along the edges
                // instead.
                const double r = RandomReal(1), w = RandomReal(1);
                (r < 0.5 ? u : v) = w;
            }
            if (e.shape == kEmitDiamond) {
                // Points outside the shape are thrown away and drawn again. At u = v = 0.9 the
                // diamond sum is 0.8, over 0.5, and the ellipse sum is 0.32, over 0.25, so both
                // try again.
                if (std::fabs(u - 0.5) + std::fabs(v - 0.5) <= 0.5) break;
            } else if (e.shape == kEmitEllipse) {
                if ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) <= 0.25) break;
            } else {
                break;
            }
        }
        const double x = e.xmin + (static_cast<double>(e.xmax) - e.xmin) * u;
        // A line uses u for both axes, which puts the points on the diagonal from (xmin, ymin) to
        // (xmax, ymax); v is drawn all the same and counts in the random sequence.
        const double y = e.ymin + (static_cast<double>(e.ymax) - e.ymin) * (e.shape == kEmitLine ? u : v);
        // Created one by one because each particle's start values are drawn between its own
        // position and the next one; a batch would change the order of the draws.
        ParticlesCreate(system, type, 1, static_cast<float>(x), static_cast<float>(y));
    }
}

void ParticleEmitterStream(int32_t system, int32_t emitter, int32_t type, int32_t number)
{
    ParticleSystem* s = ParticleSystemGet(system);
    if (!s) {
        g_LogConsole.Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    if (emitter < 0 || static_cast<size_t>(emitter) >= s->emitters.size()) {
        g_LogConsole.Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    ParticleEmitter& e = s->emitters[static_cast<size_t>(emitter)];
    // Only stored here; the type is looked up when ParticleSystemUpdate bursts the stream. A
    // number of 0 stops it.
    e.streamType = type;
    e.streamNumber = number;
}

int32_t ParticleEmitterLiveCount() { return s_liveEmitters; }

// ---------------------------------------------------------------- tables

void ParticlesFreeAll()
{
    s_types.clear();
    s_types.shrink_to_fit();
    ParticleSystemDestroyAll();
    s_liveEmitters = 0;
    // Must fall with the type table, as it speaks of types that are now gone. The serial counter
    // is not reset, so a serial from before never matches a later record.
    s_effectTypesMade = false;
    s_spawnCapLogged = false;
    s_callCapLogged = false;
    // They point into the embedded images of the package that goes now.
    ParticleShapesForgetEmbedded();
}

void ParticlesShutdown()
{
    ParticlesFreeAll();
    ParticleShapesFreeTextures();
}

// Returned by reference so that the caller can set the flag as well as read it.
bool& ParticleEffectTypesMade() { return s_effectTypesMade; }

int32_t ParticleSystem_CountUsed() { return ParticleSystemCount(); }
int32_t ParticleType_CountUsed() { return ParticleTypeCount(); }
int32_t ParticleEmitter_CountLive() { return s_liveEmitters; }
