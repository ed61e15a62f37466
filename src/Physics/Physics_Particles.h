// The runner's own particle system of a physics world: particles with flags,
// colour and a category, groups kept as contiguous ranges in a slot table,
// a simple pressure and damping step under the world's gravity, and the
// particle data written into buffers. Metres inside, as the bodies.
#pragma once
#include <cstdint>
#include <vector>

#include <box2d/box2d.h>

namespace Buffers {
class IBuffer;
}

// Particle flags of the scripts that the step reads.
inline constexpr uint32_t kParticleZombie = 1u << 1;  // destroyed; removed at the next step
inline constexpr uint32_t kParticleWall = 1u << 2;    // never moves
// Group flags of the scripts that the step reads.
inline constexpr uint32_t kGroupRigid = 1u << 1;  // moves as one body; its transform follows

struct ParticleGroupDef {
    uint32_t flags = 0, groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 velocity{0, 0};
    float angularVelocity = 0;
    uint32_t colour = 0;  // red low, alpha high
    float strength = 1;
    int32_t category = 0;
    enum class Shape { Unset, Circle, Box, Polygon } shape = Shape::Unset;
    float radius = 0, halfWidth = 0, halfHeight = 0;
    std::vector<b2Vec2> points;
};

class PhysicsParticleSystem {
public:
    struct Group {
        int32_t first = 0, count = 0;
        uint32_t groupFlags = 0;
        b2Vec2 position{0, 0};
        float angle = 0;
        bool live = false;
    };

    int32_t Create(uint32_t flags, uint32_t colour, int32_t category, b2Vec2 p, b2Vec2 v);
    // Marks a particle destroyed; false for an index out of range.
    bool Destroy(int32_t index);
    int32_t DestroyInShape(const b2Shape& shape, const b2Transform& xf);
    // The slot of the new group, or -1 when its shape holds no particle.
    int32_t CreateGroup(const ParticleGroupDef& def);
    const Group* GroupAt(int32_t slot) const;
    bool DestroyGroup(int32_t slot);
    bool JoinGroups(int32_t a, int32_t b);
    // One sub-step under the world's gravity; particles meet the world's
    // fixtures (sensors aside) and push the dynamic bodies they hit.
    void Step(float dt, b2World& world);

    int32_t Count() const { return static_cast<int32_t>(pos.size()); }
    float ParticleMass() const;
    // Group mass properties (metres, kilograms).
    float GroupMass(const Group& g) const;
    b2Vec2 GroupCentre(const Group& g) const;
    b2Vec2 GroupVelocity(const Group& g) const;
    float GroupInertia(const Group& g) const;
    float GroupAngularVelocity(const Group& g) const;

    // Writes particles [start, end) into buffer with the data flags; the
    // buffer's position is left as it was. Nothing for a bad range.
    void WriteData(Buffers::IBuffer* buffer, uint32_t dataFlags, int32_t start, int32_t end, float k) const;

    std::vector<b2Vec2> pos, vel;
    std::vector<uint32_t> flags, colour;
    std::vector<int32_t> category, group;
    std::vector<Group> groups;  // the script's slots
    int32_t maxCount = 0;       // 0: no limit
    float radius = 1, density = 1, damping = 0, gravityScale = 1;

private:
    void RemoveZombies();
    void Solve(float dt);
    void SolveRigid(float dt);
    bool InRigidGroup(int32_t i) const;
    void CollideWithBodies(b2World& world);
};
