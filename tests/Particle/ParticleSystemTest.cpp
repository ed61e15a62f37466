// Particle types, systems and emitters through their C++ interface: start
// values drawn in their fixed order, the update's phases, spawning and its
// caps, emitter regions and distributions, bursts, streams and handles that
// name nothing. Systems here belong to no room (an older-format package).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Particle/Particle_Builtins.h"
#include "Particle/Particle_System.h"
#include "Run/Run_GameHeader.h"
#include "Support/Colour.h"
#include "Support/Random.h"

namespace {

// The particle tables and the random generator are global, so each test is bracketed by a full
// clear and starts from the same seed. Handles can then be compared with fixed numbers, and the
// statistical tests meet the same draws on every run.
class ParticleSystems : public testing::Test {
protected:
    void SetUp() override
    {
        g_GameHeader.newerFormat = false;
        // Cleared before the test as well as after it, so that types or systems left by other
        // tests in the same program cannot shift the handles expected here.
        ParticlesFreeAll();
        SeedRandom(1234);
    }
    void TearDown() override { ParticlesFreeAll(); }

    // A type with a fixed life and nothing random.
    int32_t Type(int32_t life)
    {
        // With both bounds equal the life range is empty, so setting it uses no random draw. Tests
        // that replay the generator depend on this.
        const int32_t t = ParticleTypeCreate();
        ParticleType* p = ParticleTypeGet(t);
        p->lifeMin = p->lifeMax = life;
        return t;
    }
    // Gives a reference to the live list, not a copy. An update can add or remove particles, so
    // element pointers are fetched again after each one. The handle must name an existing system,
    // because the pointer is not checked.
    const std::vector<Particle>& Of(int32_t system) { return ParticleSystemGet(system)->particles; }
};

TEST_F(ParticleSystems, ANewTypeHasTheDefaultsAndClearingKeepsTheExtraColourWordsAndTheBlend)
{
    const int32_t a = ParticleTypeCreate(), b = ParticleTypeCreate();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    const ParticleType& t = *ParticleTypeGet(a);
    EXPECT_EQ(t.sprite, -1);
    EXPECT_TRUE(t.animate);
    EXPECT_EQ(t.lifeMin, 100);
    EXPECT_EQ(t.gravityDir, 270);
    EXPECT_EQ(t.colour[0], 0xFFFFFFu);
    EXPECT_EQ(t.colour[3], 0u);
    EXPECT_EQ(t.alpha3, 1);

    ParticleType* m = ParticleTypeGet(b);
    m->colourMode = kColourRGB;
    // Each word gets a value that tells its index, 10 to 15. After the clear, word 0 is back to
    // white while words 3 and 5 still read 13 and 15, which shows where the reset stops.
    for (uint32_t k = 0; k < 6; ++k) m->colour[k] = 10 + k;
    m->additive = true;
    m->speedMax = 9;
    // The pointer m is read again after this call, so clearing has to reset the type in place and
    // keep its slot.
    ParticleTypeClear(b);
    EXPECT_EQ(m->colourMode, 0);
    EXPECT_EQ(m->speedMax, 0);
    EXPECT_EQ(m->colour[0], 0xFFFFFFu);
    EXPECT_EQ(m->colour[3], 13u);
    EXPECT_EQ(m->colour[5], 15u);
    EXPECT_TRUE(m->additive);

    ParticleTypeDestroy(a);
    EXPECT_FALSE(ParticleTypeExists(a));
    // Handle 0 was freed and handle 1 is still in use, so the new type gets 0 and the used count
    // returns to 2.
    EXPECT_EQ(ParticleTypeCreate(), a) << "the first free slot is taken again";
    EXPECT_EQ(ParticleType_CountUsed(), 2);
}

// The order of the draws is fixed: speed, direction, angle, life, colour,
// size, start frame, seed. Replaying the generator gives every value.
TEST_F(ParticleSystems, StartValuesAreDrawnInTheirFixedOrder)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t t = ParticleTypeCreate();
    ParticleType& d = *ParticleTypeGet(t);
    // From here on, each range has two different bounds, so each property takes a draw of its own.
    // An equal pair would skip its draw and shift every later value in the replay.
    d.speedMin = 1, d.speedMax = 3;
    d.dirMin = 10, d.dirMax = 20;
    d.angMin = 0, d.angMax = 90;
    d.lifeMin = 10, d.lifeMax = 20;
    d.colourMode = kColourMix;
    d.colour[0] = 0x0000FF, d.colour[1] = 0xFF0000;
    d.sizeMin = 0.5f, d.sizeMax = 1.5f;
    d.randomFrame = true;
    d.alpha1 = 0.25f;
    // Seeded after the setup and directly before the spawn, so the first number drawn belongs to
    // the particle's speed.
    SeedRandom(99);
    ParticlesCreate(ps, t, 1, 7, 8);
    ASSERT_EQ(Of(ps).size(), 1u);
    const Particle& p = Of(ps)[0];

    // The same seed is replayed, and each check below consumes the next number. The order of these
    // lines is therefore part of the test: moving one, or adding a draw between them, breaks the
    // checks after it.
    SeedRandom(99);
    EXPECT_EQ(p.speed, static_cast<float>(1 + 2 * RandomReal(1)));
    EXPECT_EQ(p.direction, static_cast<float>(10 + 10 * RandomReal(1)));
    EXPECT_EQ(p.angle, static_cast<float>(0 + 90 * RandomReal(1)));
    // The life is computed as a float and then truncated. A draw of 0.57 gives 10 + 5.7 = 15.7 and
    // so a life of 15.
    EXPECT_EQ(p.life, static_cast<int32_t>(static_cast<float>(10 + 10 * RandomReal(1))));
    EXPECT_EQ(p.colour, MergeColour(0x0000FF, 0xFF0000, static_cast<float>(RandomReal(1))));
    EXPECT_EQ(p.size, static_cast<float>(0.5 + 1.0 * RandomReal(1)));
    EXPECT_EQ(p.startFrame, static_cast<int32_t>(RandomInt(10000)));
    EXPECT_EQ(p.seed, static_cast<int32_t>(RandomInt(100000)));
    EXPECT_EQ(p.alpha, 0.25f);
    EXPECT_EQ(p.x, 7);
    // The previous position starts at the spawn point, not at zero.
    EXPECT_EQ(p.yprevious, 8);
    EXPECT_EQ(p.age, 0);
}

TEST_F(ParticleSystems, AnEmptyOrReversedRangeGivesItsLowerBoundWithoutADraw)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t t = Type(5);
    // The size range is reversed, 0.4 down to 0.3, and the life range from the helper is empty.
    // Neither may touch the generator.
    ParticleTypeGet(t)->sizeMin = 0.4f;
    ParticleTypeGet(t)->sizeMax = 0.3f;
    SeedRandom(5);
    ParticlesCreate(ps, t, 1, 0, 0);
    // After reseeding, the first number drawn matches the particle's seed only if no earlier
    // property consumed one.
    SeedRandom(5);
    EXPECT_EQ(Of(ps)[0].size, 0.4f);
    EXPECT_EQ(Of(ps)[0].seed, static_cast<int32_t>(RandomInt(100000))) << "the seed is the only draw";
}

TEST_F(ParticleSystems, RandomColourModesStayInsideTheirRanges)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t rgb = Type(5), hsv = Type(5);
    ParticleType& r = *ParticleTypeGet(rgb);
    r.colourMode = kColourRGB;
    // The words are pairs of bounds, one pair per channel from the low byte up. The upper bound is
    // exclusive, so the third channel yields 250 to 299. A value of 260 is stored as 4, and the
    // check below accepts 250 to 255 or 0 to 43.
    const uint32_t bounds[6] = {10, 20, 100, 100, 250, 300};  // blue wraps modulo 256
    std::copy(bounds, bounds + 6, r.colour);
    ParticleType& h = *ParticleTypeGet(hsv);
    h.colourMode = kColourHSV;
    // Hue is drawn from its full range, but with saturation 0 it has no effect. All 20 particles
    // must therefore have one and the same colour.
    const uint32_t grey[6] = {0, 255, 0, 0, 128, 128};  // no saturation: grey 128
    std::copy(grey, grey + 6, h.colour);
    ParticlesCreate(ps, rgb, 200, 0, 0);
    ParticlesCreate(ps, hsv, 20, 0, 0);
    // New particles are appended, so the first 200 entries come from the first call and the next
    // 20 from the second.
    for (size_t i = 0; i < 200; ++i) {
        const uint32_t c = Of(ps)[i].colour;
        EXPECT_GE(c & 0xFF, 10u);
        EXPECT_LT(c & 0xFF, 20u);
        EXPECT_EQ((c >> 8) & 0xFF, 100u);
        const uint32_t b = (c >> 16) & 0xFF;
        EXPECT_TRUE(b >= 250 || b < 300 - 256) << b;
    }
    for (size_t i = 200; i < 220; ++i) EXPECT_EQ(Of(ps)[i].colour, HSVToColour(0, 0, 128));
}

// One update: ageing, then motion, then size, colour by age and alpha.
TEST_F(ParticleSystems, AnUpdateAgesMovesAndRecoloursInItsOrder)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    // A life of 4 makes each update a quarter of the life, which gives round fractions for the
    // colour and the alpha.
    const int32_t t = Type(4);
    ParticleType& d = *ParticleTypeGet(t);
    d.speedMin = d.speedMax = 2;
    d.speedIncr = 1;
    d.sizeMin = d.sizeMax = 0.5f;
    // Two steps are enough to reach the floor: 0.5 becomes 0.2, and the next step would give -0.1,
    // which is held at 0.
    d.sizeIncr = -0.3f;
    d.colourMode = kColourTwo;
    d.colour[0] = 0x0000FF, d.colour[1] = 0xFF0000;
    // Alpha runs through three points, with the middle one at half the life. Ages 1, 2 and 3 of 4
    // give 0.75, 0.5 and 0.25. The two-colour blend instead runs straight across the whole life,
    // so age 1 gives 0.25.
    d.alpha1 = 1, d.alpha2 = 0.5f, d.alpha3 = 0;
    d.angIncr = 10;
    ParticlesCreate(ps, t, 1, 100, 50);
    ParticleSystemUpdate(ps);
    const Particle* p = &Of(ps)[0];
    EXPECT_EQ(p->age, 1);
    EXPECT_EQ(p->xprevious, 100);
    EXPECT_FLOAT_EQ(p->x, 103) << "speed 2 + 1 moved right";
    EXPECT_FLOAT_EQ(p->y, 50);
    EXPECT_FLOAT_EQ(p->size, 0.2f);
    EXPECT_EQ(p->angle, 10);
    EXPECT_EQ(p->colour, MergeColour(0x0000FF, 0xFF0000, 0.25f));
    EXPECT_FLOAT_EQ(p->alpha, 0.75f) << "c = 0.5: halfway from alpha1 to alpha2";
    ParticleSystemUpdate(ps);
    p = &Of(ps)[0];
    EXPECT_EQ(p->size, 0) << "size never goes below 0";
    EXPECT_EQ(p->colour, MergeColour(0x0000FF, 0xFF0000, 0.5f));
    EXPECT_FLOAT_EQ(p->alpha, 0.5f);
    ParticleSystemUpdate(ps);
    EXPECT_FLOAT_EQ(Of(ps)[0].alpha, 0.25f);
    ParticleSystemUpdate(ps);
    EXPECT_TRUE(Of(ps).empty()) << "dies in the update where its age reaches its life";
}

TEST_F(ParticleSystems, GravityTurnsTheMotionAndWrapsTheDirection)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t falling = Type(50), turning = Type(50);
    // The speed starts at 0 and gains 0.5 per update before the move, so the four steps are 0.5,
    // 1, 1.5 and 2, a fall of 5 in all.
    ParticleTypeGet(falling)->gravityAmount = 0.5f;
    // Four updates of 100 degrees add up to 400, past a full turn, so a wrap would show.
    ParticleTypeGet(turning)->dirIncr = 100;
    ParticlesCreate(ps, falling, 1, 0, 0);
    ParticlesCreate(ps, turning, 1, 0, 0);
    for (int k = 0; k < 4; ++k) ParticleSystemUpdate(ps);
    const Particle& f = Of(ps)[0];
    EXPECT_NEAR(f.direction, 270, 1e-3);
    EXPECT_NEAR(f.speed, 2, 1e-5);
    EXPECT_NEAR(f.y, 0.5 + 1 + 1.5 + 2, 1e-4) << "downward, screen y grows";
    EXPECT_NEAR(f.x, 0, 1e-4);
    EXPECT_EQ(Of(ps)[1].direction, 400) << "without gravity the direction is not wrapped";

    // A type is read again at each update, so this change reaches a particle that already exists.
    // Even a tiny gravity is enough to bring the direction back into 0 to 360, with 360 excluded.
    ParticleTypeGet(turning)->gravityAmount = 0.001f;
    ParticleSystemUpdate(ps);
    EXPECT_GE(Of(ps)[1].direction, 0);
    EXPECT_LT(Of(ps)[1].direction, 360);
}

TEST_F(ParticleSystems, ParticlesSpawnedWhileAgeingAgeInTheSamePass)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t parent = Type(1), shortChild = Type(1), child = Type(5);
    // The parent dies in the first update. Its children join the list that is still being aged, so
    // the same pass reaches them and ends their life of 1 as well.
    ParticleTypeGet(parent)->deathType = shortChild;
    ParticleTypeGet(parent)->deathNumber = 2;
    ParticlesCreate(ps, parent, 1, 0, 0);
    ParticleSystemUpdate(ps);
    EXPECT_TRUE(Of(ps).empty()) << "children of life 1 die in the pass that made them";

    ParticleTypeGet(parent)->deathType = child;
    ParticlesCreate(ps, parent, 1, 4, 5);
    ParticleSystemUpdate(ps);
    ASSERT_EQ(Of(ps).size(), 2u);
    // The children show age 1 after the update that created them, and they stand where the parent
    // died.
    EXPECT_EQ(Of(ps)[0].age, 1);
    EXPECT_EQ(Of(ps)[0].x, 4);

    // A step spawn of another type, each update.
    const int32_t emitterType = Type(10);
    ParticleTypeGet(emitterType)->stepType = shortChild;
    ParticleTypeGet(emitterType)->stepNumber = 3;
    // Removes the two children of life 5 left from above, which would otherwise be counted below.
    ParticlesClear(ps);
    ParticlesCreate(ps, emitterType, 1, 0, 0);
    ParticleSystemUpdate(ps);
    EXPECT_EQ(Of(ps).size(), 1u) << "step children of life 1 die at once";
}

// A type whose death spawns itself with a life of 1 would age, die and
// spawn again without end inside one pass; the pass is held to a budget.
TEST_F(ParticleSystems, ADeathSpawnOfItsOwnTypeEndsAndGrowthIsCapped)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t t = Type(1);
    // Each death uses one spawn of the update's budget. Once that is spent, the last particle dies
    // without a successor and the system ends up empty.
    ParticleTypeGet(t)->deathType = t;
    ParticleTypeGet(t)->deathNumber = 1;
    ParticlesCreate(ps, t, 1, 0, 0);
    ParticleSystemUpdate(ps);
    EXPECT_TRUE(Of(ps).empty());

    // Eight children a death and a life of 2: children are aged in the pass
    // that made them, so from the second update on every particle dies in
    // each and the count grows eightfold, 8^(k-1) after update k, until the
    // seventh would make 262,144 and is held to the 65,536 spawns one update
    // may make; so is every update after it.
    ParticleTypeGet(t)->lifeMin = ParticleTypeGet(t)->lifeMax = 2;
    ParticleTypeGet(t)->deathNumber = 8;
    ParticlesCreate(ps, t, 1, 0, 0);
    // The first update only brings the single particle to age 1. In the second it dies at age 2,
    // and its eight children are already aged to 1, so they die one update later.
    const int32_t counts[] = {1, 8, 64, 512, 4096, 32768, 65536, 65536};
    for (int32_t count : counts) {
        ParticleSystemUpdate(ps);
        EXPECT_EQ(ParticlesCount(ps), count);
    }

    // A system holds 1048576 at most, however many calls add to it.
    ParticlesClear(ps);
    // Fifteen calls give 983,040 particles and the next adds 65,535, which stops one short of the
    // cap. The last two calls then test the final free place and the first refused one.
    for (int k = 0; k < 15; ++k) ParticlesCreate(ps, t, 65536, 0, 0);
    ParticlesCreate(ps, t, 65535, 0, 0);
    EXPECT_EQ(ParticlesCount(ps), 1048575);
    ParticlesCreate(ps, t, 1, 0, 0);
    EXPECT_EQ(ParticlesCount(ps), 1048576);
    ParticlesCreate(ps, t, 1, 0, 0);
    EXPECT_EQ(ParticlesCount(ps), 1048576) << "one past the cap is dropped";
}

TEST_F(ParticleSystems, AStepSpawnOfItsOwnTypeIsAnErrorAndTheDeadAreStillRemoved)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t t = Type(3), other = Type(1);
    ParticleTypeGet(t)->stepType = t;
    ParticleTypeGet(t)->stepNumber = 1;
    ParticleTypeGet(other)->deathType = other;
    // Naming its own type with a number of 0 spawns nothing, so this particle simply dies at age
    // 1.
    ParticleTypeGet(other)->deathNumber = 0;
    // Must be created first: it is then aged and dies before the second particle raises the error,
    // which leaves a dead entry for the update to remove while the error passes through.
    ParticlesCreate(ps, other, 1, 0, 0);
    ParticlesCreate(ps, t, 1, 0, 0);
    try {
        ParticleSystemUpdate(ps);
        ADD_FAILURE() << "no error";
    } catch (const BRQVLException& e) {
        EXPECT_NE(std::string(e.message).find("a particle cannot spawn another of the same type"), std::string::npos)
            << e.message;
    }
    ASSERT_EQ(Of(ps).size(), 1u) << "the particle that died before the error is gone";
    EXPECT_EQ(Of(ps)[0].type, t);
    // With a number of 0 the same step type is accepted. The particle has a life of 3 and has seen
    // two updates at most, so it is still there.
    ParticleTypeGet(t)->stepNumber = 0;
    ParticleSystemUpdate(ps);
    EXPECT_EQ(Of(ps).size(), 1u);
}

TEST_F(ParticleSystems, EmittersPlaceParticlesInsideTheirRegions)
{
    struct Case {
        const char* what;
        int32_t shape, distribution;
        float xmin, xmax, ymin, ymax;
    };
    const std::vector<Case> cases = {
        {"rectangle, linear", kEmitRectangle, kDistrLinear, 10, 50, 20, 40},
        {"ellipse, gaussian", kEmitEllipse, kDistrGaussian, 0, 100, 0, 50},
        {"ellipse, inverse gaussian", kEmitEllipse, kDistrInvGaussian, 0, 100, 0, 100},
        {"diamond, linear", kEmitDiamond, kDistrLinear, -20, 20, -20, 20},
        {"line, inverse gaussian", kEmitLine, kDistrInvGaussian, 0, 30, 0, 60},
        {"reversed region", kEmitRectangle, kDistrLinear, 50, 10, 40, 20},
        {"reversed ellipse", kEmitEllipse, kDistrInvGaussian, 100, 0, 100, 0},
        {"zero size", kEmitDiamond, kDistrGaussian, 7, 7, 9, 9},
        {"unknown shape and distribution", 9, 9, 0, 10, 0, 10},
    };
    for (const Case& c : cases) {
        // Starts each case from empty tables, so the 400 particles counted belong to that case
        // alone.
        ParticlesFreeAll();
        const int32_t ps = ParticleSystemCreate(-1, true);
        const int32_t e = ParticleEmitterCreate(ps);
        const int32_t t = Type(5);
        ParticleEmitterRegion(ps, e, c.xmin, c.xmax, c.ymin, c.ymax, c.shape, c.distribution);
        ParticleEmitterBurst(ps, e, t, 400);
        ASSERT_EQ(Of(ps).size(), 400u) << c.what;
        // Regions may be given with their bounds reversed, so they are sorted before the checks. A
        // region of 50 to 10 must fill the same box as 10 to 50.
        const float x0 = std::min(c.xmin, c.xmax), x1 = std::max(c.xmin, c.xmax);
        const float y0 = std::min(c.ymin, c.ymax), y1 = std::max(c.ymin, c.ymax);
        const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0, rx = (x1 - x0) / 2.0, ry = (y1 - y0) / 2.0;
        for (const Particle& p : Of(ps)) {
            ASSERT_TRUE(p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1) << c.what << ": " << p.x << "," << p.y;
            // A region of zero size would divide by zero below. The box check above has already
            // pinned its particles to the single point.
            if (rx == 0 || ry == 0) continue;
            // Scales the position to -1 to 1 around the centre, so one formula per shape fits
            // regions of any size. In 10 to 50, an x of 40 gives (40 - 30) / 20 = 0.5. The small
            // excess allowed over 1 covers float rounding.
            const double u = (p.x - cx) / rx, v = (p.y - cy) / ry;
            if (c.shape == kEmitEllipse) {
                EXPECT_LE(u * u + v * v, 1.0001) << c.what;
            } else if (c.shape == kEmitDiamond) {
                EXPECT_LE(std::fabs(u) + std::fabs(v), 1.0001) << c.what;
            } else if (c.shape == kEmitLine) {
                // The line runs from the minimum corner to the maximum one, so both scaled
                // coordinates agree. In 0 to 30 by 0 to 60, an x of 15 goes with a y of 30.
                EXPECT_NEAR(v, u, 1e-4) << c.what;
            }
        }
    }
}

// Gaussian samples crowd the middle of the range, inverse gaussian ones
// its two ends.
TEST_F(ParticleSystems, SpawnDistributionsHaveTheirShapes)
{
    int middle[3] = {}, ends[3] = {};
    // The loop counter is passed as the distribution and also indexes the counters, so the three
    // distribution constants must be 0, 1 and 2.
    for (int d = 0; d < 3; ++d) {
        for (int k = 0; k < 3000; ++k) {
            const double v = ParticleRandom(d, 0, 1);
            ASSERT_TRUE(v >= 0 && v <= 1) << v;
            if (v > 0.4 && v < 0.6) ++middle[d];
            if (v < 0.1 || v > 0.9) ++ends[d];
        }
    }
    // The middle fifth of 3000 even samples is 600 on average, with a standard deviation of about
    // 22, so the tolerance of 120 is wide.
    EXPECT_NEAR(middle[kDistrLinear], 600, 120);
    EXPECT_GT(middle[kDistrGaussian], 2 * middle[kDistrLinear]);
    EXPECT_LT(middle[kDistrInvGaussian], middle[kDistrLinear] / 4);
    EXPECT_GT(ends[kDistrInvGaussian], ends[kDistrLinear]);
    EXPECT_EQ(ParticleRandom(kDistrGaussian, 3, 3), 3) << "an empty range draws nothing";
}

TEST_F(ParticleSystems, ANegativeBurstNumberIsAOneInNChance)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t e = ParticleEmitterCreate(ps);
    const int32_t t = Type(5);
    // Each call makes one particle with a chance of one in four, so 4000 calls give about 1000.
    // The standard deviation is about 27, well inside the tolerance of 150.
    for (int k = 0; k < 4000; ++k) ParticleEmitterBurst(ps, e, t, -4);
    EXPECT_NEAR(ParticlesCount(ps), 1000, 150);
    ParticlesClear(ps);
    ParticlesCreate(ps, t, -4, 0, 0);
    EXPECT_EQ(ParticlesCount(ps), 0) << "part_particles_create makes nothing for a negative number";
}

TEST_F(ParticleSystems, StreamsBurstEveryUpdateAndDestroyedEmittersKeepTheirSlots)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t t = Type(100);
    const int32_t a = ParticleEmitterCreate(ps), b = ParticleEmitterCreate(ps);
    EXPECT_EQ(ParticleEmitter_CountLive(), 2);
    // Equal bounds shrink the region to the point (5, 6), so the position of a streamed particle
    // is known exactly.
    ParticleEmitterRegion(ps, a, 5, 5, 6, 6, kEmitRectangle, kDistrLinear);
    ParticleEmitterStream(ps, a, t, 3);
    ParticleSystemUpdate(ps);
    ParticleSystemUpdate(ps);
    ASSERT_EQ(ParticlesCount(ps), 6);
    // Emitters stream after the ageing step. The first three particles have therefore aged once in
    // the second update, while the three just added are still at 0.
    EXPECT_EQ(Of(ps)[0].age, 1);
    EXPECT_EQ(Of(ps)[5].age, 0) << "streamed particles keep their start values until the next update";
    EXPECT_EQ(Of(ps)[5].x, 5);

    ParticleEmitterDestroy(ps, a);
    EXPECT_FALSE(ParticleEmitterExists(ps, a));
    EXPECT_TRUE(ParticleEmitterExists(ps, b));
    EXPECT_EQ(ParticleEmitter_CountLive(), 1);
    ParticleEmitterStream(ps, a, t, 5);  // stored, never streamed
    ParticleEmitterRegion(ps, a, 0, 1, 0, 1, 0, 0);
    ParticleEmitterBurst(ps, a, t, 10);
    // The life of 100 rules out deaths here, so an unchanged count of 6 shows that neither the
    // stored stream nor the burst made anything.
    ParticleSystemUpdate(ps);
    EXPECT_EQ(ParticlesCount(ps), 6);
    EXPECT_EQ(ParticleEmitterCreate(ps), a) << "the destroyed emitter's slot is taken again";
    // A stream number of 5 was stored in this slot while it was destroyed, so 0 shows that reuse
    // resets it.
    EXPECT_EQ(ParticleSystemGet(ps)->emitters[static_cast<size_t>(a)].streamNumber, 0) << "and starts cleared";
    ParticleEmitterDestroyAll(ps);
    EXPECT_EQ(ParticleEmitter_CountLive(), 0);
}

TEST_F(ParticleSystems, HandlesThatNameNothingDoNothing)
{
    const int32_t ps = ParticleSystemCreate(-1, true);
    const int32_t t = Type(5);
    // This system gets index 1, after ps at 0. The only type has handle 0, so the destroyed index
    // names no type either. A second type in this test would turn some of the calls below into
    // valid ones.
    const int32_t gone = ParticleSystemCreate(-1, true);
    ParticleSystemDestroy(gone);
    // Covers a negative handle, a freed slot, one past the end and both limits of the integer
    // type. The lowest value is written as a subtraction because 2147483648 does not fit an int,
    // and the braced list needs elements of one type.
    for (int32_t bad : {-1, gone, 7, 2147483647, -2147483647 - 1}) {
        ParticlesCreate(bad, t, 5, 0, 0);
        ParticlesCreate(ps, bad, 5, 0, 0);
        ParticleSystemUpdate(bad);
        ParticleSystemReset(bad, true);
        ParticleSystemDestroy(bad);
        ParticleTypeClear(bad);
        ParticleTypeDestroy(bad);
        EXPECT_EQ(ParticlesCount(bad), 0);
        EXPECT_EQ(ParticleEmitterCreate(bad), -1);
        EXPECT_FALSE(ParticleEmitterExists(ps, bad));
        ParticleEmitterBurst(ps, bad, t, 5);
        ParticleEmitterStream(ps, bad, t, 5);
        ParticleEmitterRegion(bad, 0, 0, 1, 0, 1, 0, 0);
        // No value in the list equals ps, so this amounts to requiring that the system does not
        // exist.
        EXPECT_FALSE(ParticleSystemExists(bad) && bad != ps);
        EXPECT_EQ(ParticleTypeGet(bad), nullptr);
    }
    // The one valid system was passed along with bad types and emitters, and must have gained
    // nothing from them.
    EXPECT_EQ(ParticlesCount(ps), 0);
    EXPECT_EQ(ParticleSystemCreate(-1, true), gone) << "a destroyed system's index is taken again";
}

} // namespace
