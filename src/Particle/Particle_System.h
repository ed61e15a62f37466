// Particle types, systems and emitters: the three index tables, particle
// creation with its random start values, emitter bursts and streams, and the
// per-step update of a system in its fixed phase order.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

struct ParticleType {
    int32_t sprite = -1;
    bool animate = true;
    bool stretch = false;
    bool randomFrame = false;
    int32_t shape = 0;
    float sizeMin = 1, sizeMax = 1, sizeIncr = 0, sizeWiggle = 0;
    float xscale = 1, yscale = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0;
    int32_t stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float gravityAmount = 0, gravityDir = 270;
    float angMin = 0, angMax = 0, angIncr = 0, angWiggle = 0;
    bool angRelative = false;
    int32_t colourMode = 0;
    uint32_t colour[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;
    // Names this record apart from any made later in its slot (never 0).
    uint64_t serial = 0;
};

enum ParticleColourMode : int32_t {
    kColourOne = 0,
    kColourTwo = 1,
    kColourThree = 2,
    kColourRGB = 3,
    kColourHSV = 4,
    kColourMix = 5,
};

struct Particle {
    bool alive = false;
    int32_t type = 0;
    int32_t age = 0;
    int32_t life = 0;
    float x = 0, y = 0;
    float xprevious = 0, yprevious = 0;
    float speed = 0, direction = 0, angle = 0;
    uint32_t colour = 0;
    float alpha = 0, size = 0;
    int32_t startFrame = 0;
    int32_t seed = 0;
};

enum EmitterShape : int32_t { kEmitRectangle = 0, kEmitEllipse = 1, kEmitDiamond = 2, kEmitLine = 3 };
enum EmitterDistribution : int32_t { kDistrLinear = 0, kDistrGaussian = 1, kDistrInvGaussian = 2 };

struct ParticleEmitter {
    bool exists = false;
    int32_t streamNumber = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0;
    int32_t shape = 0;
    int32_t streamType = 0;
};

struct ParticleSystem {
    // Live particles, oldest first, stored by value: removal copies the
    // survivors down, which is all the order of the system asks for.
    std::vector<Particle> particles;
    std::vector<ParticleEmitter> emitters;  // a destroyed emitter keeps its slot
    bool oldToNew = true;
    float depth = 0;
    float x = 0, y = 0;
    bool automaticUpdate = true;
    bool automaticDraw = true;
    int32_t elementId = -1;
    bool destroyAtRoomEnd = false;
    // Names this record apart from any made later in its slot (never 0).
    uint64_t serial = 0;
};

// What one system may hold, and what the spawning of one update may add:
// a type whose death spawns itself (or two types that spawn each other)
// would otherwise loop without end inside one ageing pass or grow the
// system until memory runs out. Creation beyond the cap is dropped.
inline constexpr int32_t kMaxParticlesPerSystem = 1 << 20;
inline constexpr int32_t kMaxSpawnsPerUpdate = 1 << 16;
// What one creation (part_particles_create, an emitter's burst or a stream's
// burst in an update) adds at most: about as many as one update moves in a
// frame's time with the costliest type (speed, gravity, wiggles, colour by
// age), so that a call with a huge number cannot stall the steps after it.
// The rest is dropped.
inline constexpr int32_t kMaxParticlesPerCall = 1 << 16;

// ------------------------------------------------------------ types
int32_t ParticleTypeCreate();
bool ParticleTypeExists(int32_t index);
void ParticleTypeClear(int32_t index);
void ParticleTypeDestroy(int32_t index);
// The record of a valid index, else null (setters then do nothing).
ParticleType* ParticleTypeGet(int32_t index);
int32_t ParticleTypeCount();
int32_t ParticleTypeSlots();

// ------------------------------------------------------------ systems
int32_t ParticleSystemCreate(int32_t layerId, bool persistent);
bool ParticleSystemExists(int32_t index);
ParticleSystem* ParticleSystemGet(int32_t index);
void ParticleSystemReset(int32_t index, bool recreate);
void ParticleSystemDestroy(int32_t index);
void ParticleSystemDestroyAll();
void ParticleSystemUpdate(int32_t index);
void ParticleSystem_UpdateAll();
void ParticlesCreate(int32_t system, int32_t type, int32_t number, float x, float y);
void ParticlesCreateColour(int32_t system, int32_t type, uint32_t colour, int32_t number, float x, float y);
void ParticlesClear(int32_t system);
int32_t ParticlesCount(int32_t system);
int32_t ParticleSystemCount();
int32_t ParticleSystemSlots();

// ------------------------------------------------------------ emitters
int32_t ParticleEmitterCreate(int32_t system);
void ParticleEmitterDestroy(int32_t system, int32_t emitter);
void ParticleEmitterDestroyAll(int32_t system);
bool ParticleEmitterExists(int32_t system, int32_t emitter);
void ParticleEmitterClear(int32_t system, int32_t emitter);
void ParticleEmitterRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin, float ymax,
                           int32_t shape, int32_t distribution);
void ParticleEmitterBurst(int32_t system, int32_t emitter, int32_t type, int32_t number);
void ParticleEmitterStream(int32_t system, int32_t emitter, int32_t type, int32_t number);
int32_t ParticleEmitterLiveCount();

// A spawn distribution's value in lo..hi (exposed for tests of its shape).
double ParticleRandom(int32_t distribution, double lo, double hi);

// ------------------------------------------------------------ life of the tables
// Every type and system freed, both tables emptied (a new game).
void ParticlesFreeAll();
// At process end: ParticlesFreeAll and the shape textures.
void ParticlesShutdown();
// Whether the effect types of this table were made; cleared with the table.
bool& ParticleEffectTypesMade();
