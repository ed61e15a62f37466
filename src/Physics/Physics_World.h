// The physics engine as the runner sees it: a room's world over a Box2D world,
// script fixtures (templates bound to instances), the physics object of an
// instance and the table of joints. Units: script pixels times the world's
// scale are metres; body angles run the other way from image_angle.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <box2d/box2d.h>

#include "Physics/Physics_Particles.h"

class CInstance;
class CRoom;
class CPhysicsWorld;

inline constexpr float kPhysicsPi = 3.1415927f;
inline constexpr int kCategorySlots = 32;
inline constexpr int kMaxManifolds = 8;

// A script fixture: a shape and material that bindings copy into bodies.
class CPhysicsFixture {
public:
    enum class Shape { Unset, Circle, Box, Edge, Polygon, Chain };

    // Ids count from 1 and are never reused.
    static CPhysicsFixture* Create();
    static CPhysicsFixture* Find(int32_t id);
    static bool Delete(int32_t id);
    static void DeleteAll();

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // May raise; false when the point was refused.
    bool AddPoint(float x, float y);
    // The engine shape of a point list; may raise naming objectName. False
    // when the shape cannot be made.
    bool FinishShape(const char* objectName);
    b2Shape* EngineShape();

    int32_t id = 0;
    Shape shape = Shape::Unset;
    float linearDamping = 0, angularDamping = 0;
    bool awake = true, kinematic = false, chainLoop = false;
    std::vector<b2Vec2> points;
    float friction = 0.2f, restitution = 0, density = 0;
    bool sensor = false;
    int16_t group = 0;

private:
    bool ConvexAt(size_t count) const;
    b2CircleShape m_circle;
    b2PolygonShape m_polygon;
    b2EdgeShape m_edge;
    b2ChainShape m_chain;
};

// Twice the area of the polygon the engine's set-up makes of these points:
// it welds points closer than half its linear slop and wraps the rest in
// their hull, failing outright when fewer than three points are left or
// they lie on a line. 0 where it would fail, or for a point not finite.
float Physics_PolygonHullArea2(const b2Vec2* points, size_t count);

// A body of an instance, with the fixtures bound to it by binding id.
class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body);
    ~CPhysicsObject();

    void SetPosition(float x, float y);
    void SetAngle(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degrees);
    void SetMassProperties(float mass, float cx, float cy, float inertia);
    void ApplyForce(b2Vec2 point, b2Vec2 force);
    void ApplyImpulse(b2Vec2 point, b2Vec2 impulse);
    void ApplyLocalForce(b2Vec2 point, b2Vec2 force);
    void ApplyLocalImpulse(b2Vec2 point, b2Vec2 impulse);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);
    b2Fixture* Bound(int32_t binding) const;
    int32_t AddBinding(b2Fixture* fixture);
    bool RemoveFixture(int32_t binding);
    // Whether the engine, weighing this body again with a fixture of shape
    // added at its list's head, skip left out or changed at a new density,
    // keeps the rotational inertia about its centre above zero: it stops
    // the runner where rounding (a small shape far from the body's origin)
    // or the fixtures leave none.
    bool InertiaHolds(const b2Shape* added, float addedDensity, const b2Fixture* skip = nullptr,
                      const b2Fixture* changed = nullptr, float changedDensity = 0, bool fixedRotation = false) const;
    void Wake() { body->SetAwake(true); }
    // Where the body was when the last step began (metres).
    b2Vec2 Previous() const;
    // Where the next step begins, unless the body is moved again.
    void SetNextStart(b2Vec2 at);

    CPhysicsWorld* world;
    b2Body* body;
    float offsetX = 0, offsetY = 0;
    // Start positions of the last and the next step, by the world's step
    // parity: the sync after a step writes the next one as it walks the
    // bodies anyway, so no walk before the step is needed to keep them.
    b2Vec2 stepStart[2];
    int32_t categorySlot = -1;
    int32_t nextBinding = 0;
    std::unordered_map<int32_t, b2Fixture*> bindings;
};

struct PhysicsContactRecord;

// What the engine reported of a contact once (PostSolve, or BeginContact of
// a sensor): its manifold in the bodies' frames, with the bodies' transforms
// then, which turn it into world points and a normal. That is worked out
// only when an event asks, from the same inputs as the contact's own
// GetWorldManifold at the report (the shapes' radii do not change).
struct PhysicsContactReport {
    // Left unset: Record writes every field, and the step makes many.
    PhysicsContactReport() {}
    b2Vec2 localPoints[b2_maxManifoldPoints];
    b2Vec2 localNormal, localPoint;
    int32_t type, pointCount;
    b2Transform xfA, xfB;
    int32_t swapped;  // the contact's fixture A is the record's b
    int32_t next;     // the pair's next report (an index into the step's reports), -1 at the last
    b2WorldManifold WorldManifold(const PhysicsContactRecord& pair) const;
};

// Contacts of one fixture pair within one step: its reports, chained in the
// order they came.
struct PhysicsContactRecord {
    int32_t count = 0;
    int32_t first = -1, last = -1;
    int32_t slot = -1;  // its entry in the world's pair index, -1 while it has none
    b2Fixture* a = nullptr;
    b2Fixture* b = nullptr;
};

struct CategorySlot {
    int32_t owner = -1;
    uint32_t category = 0, mask = 0;
};

class CPhysicsWorld : public b2ContactListener, public b2ContactFilter {
public:
    CPhysicsWorld(int32_t updateSpeed, float scale);
    CPhysicsWorld(const CPhysicsWorld& from);
    ~CPhysicsWorld() override;
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;

    // Collision bits are kept beside each engine fixture; the engine's
    // 16-bit filter only holds the group.
    static uint32_t Category(const b2Fixture* f) { return static_cast<uint32_t>(const_cast<b2Fixture*>(f)->GetUserData().pointer); }
    static uint32_t Mask(const b2Fixture* f) { return static_cast<uint32_t>(const_cast<b2Fixture*>(f)->GetUserData().pointer >> 32); }
    static void SetBits(b2Fixture* f, uint32_t category, uint32_t mask)
    {
        f->GetUserData().pointer = (static_cast<uintptr_t>(mask) << 32) | category;
    }
    // A body's user data is its instance, with kSyncVisit in the low bit
    // (instances are aligned to a cache line): the sync after the next step
    // visits the body even if it sleeps. A body is marked when it is made,
    // moved or turned by the runner, when its instance's position or angle
    // is written, and while it has not yet been visited at rest.
    static constexpr uintptr_t kSyncVisit = 1;
    static CInstance* InstanceOf(const b2Body* body)
    {
        return reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer & ~kSyncVisit);
    }
    void MarkForSync(b2Body* body)
    {
        m_anyMarked = true;
        body->GetUserData().pointer |= kSyncVisit;
        const size_t bit = MarkFilterBit(body);
        m_markFilter[bit / 64] |= uint64_t(1) << (bit % 64);
    }

    void Step(int32_t frameRate, bool pathsActive);
    void SetGravity(float x, float y);
    // Copies the bodies that moved or were marked back to their instances
    // (all: every body, for a frame long enough that a body could be woken
    // and fall asleep again within it).
    void SyncInstances(bool all);
    void DispatchCollisionEvents();

    // Binding (offset mode 0: shape offset; 1: body offset). Result the
    // binding id or -1.
    int32_t BindFixtureToInstance(CPhysicsFixture* fixture, CInstance* inst, int offsetMode, float ox, float oy);
    void RefreshFilters();
    void DestroyObject(CInstance* inst);
    bool TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle);

    int32_t SetupCollisionCategory(int32_t object);
    int32_t FindCategorySlot(int32_t owner) const;
    int32_t AssignCollisionCategory(int32_t owner);

    int32_t GetContactPointCount(CInstance* inst) const;
    bool GetCollisionPoint(CInstance* inst, int32_t n, float* x, float* y) const;
    bool GetCollisionNormal(CInstance* inst, int32_t n, float* x, float* y) const;
    void ForgetFixture(b2Fixture* f);

    // Joints of this world by their script id.
    void DestroyJointsOf(b2Body* body);
    void DestroyJoint(b2Joint* joint);

    b2World world;
    std::vector<PhysicsContactRecord> contacts;
    // The reports of the records in contacts, in the order they came (kept
    // apart so that the step writes them one after another).
    std::vector<PhysicsContactReport> reports;
    const PhysicsContactRecord* current = nullptr;
    int32_t updateSpeed;
    int32_t iterations = 10;
    float scale;
    bool paused = false;
    bool inStep = false;
    uint32_t stepParity = 0;
    uint32_t debugFlags = 0;
    CategorySlot slots[kCategorySlots];
    PhysicsParticleSystem particles;
    ParticleGroupDef pendingGroup;

private:
    void Init();
    void BeginContact(b2Contact* contact) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
    void Record(b2Contact* contact);
    // Record's rarer cases: a new pair that the lists or the index must grow
    // for (its index slot found), and a pair already recorded in the step.
    __attribute__((noinline)) void RecordGrowing(b2Contact* contact, size_t slot);
    __attribute__((noinline)) void RecordAgain(b2Contact* contact, PhysicsContactRecord& r);
    void IndexContacts();
    const PhysicsContactRecord* CurrentFor(CInstance* inst) const;

    // Open-addressed index of the step's records by fixture pair (record
    // index + 1, 0 free; a power of two long), so a report finds its record
    // without a walk over every contact of the step. The dispatch frees the
    // entries of the records it takes, so the next step finds the index
    // empty without a pass over the whole table.
    std::vector<int32_t> m_pairIndex;
    unsigned m_indexShift = 64;  // a pair's hash shifted right by this is its slot
    size_t m_indexLimit = 0;     // the records the index takes before it is rebuilt larger
    // The bodies the sync visits, found in a walk that reads only the
    // engine's bodies.
    std::vector<b2Body*> m_visit;
    // The marks by a hash of the body's address, set with each mark and
    // cleared by each sync: a sleeping body whose bit is clear has no mark,
    // and the line of the body that holds the mark, which nothing else of
    // a step reads, is left alone.
    static constexpr size_t kMarkFilterBits = 4096;
    static size_t MarkFilterBit(const b2Body* body)
    {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(body) * 0x9E3779B97F4A7C15ull) >> 52);
    }
    bool MaybeMarked(const b2Body* body) const
    {
        const size_t bit = MarkFilterBit(body);
        return (m_markFilter[bit / 64] >> (bit % 64)) & 1;
    }
    uint64_t m_markFilter[kMarkFilterBits / 64] = {};
    // Whether anything was marked since the last sync: once every body has
    // been visited at rest, the walk over sleeping bodies reads no filter.
    bool m_anyMarked = false;
};

inline b2Vec2 CPhysicsObject::Previous() const { return stepStart[world->stepParity]; }
inline void CPhysicsObject::SetNextStart(b2Vec2 at) { stepStart[world->stepParity ^ 1] = at; }

// The running room's world, or null.
CPhysicsWorld* Physics_RunWorld();
// Installs the room and instance hooks of the physics area.
void Physics_InstallServices();

// The body of an instance of an object with physics settings, in a room's
// world (bound in body-offset mode).
void Physics_CreateBodyFromObject(CPhysicsWorld* world, CInstance* inst);
// The step's frame rate: the game's frame timing, else the room's speed.
int32_t Physics_FrameRate();
void Physics_InstallVariables();
// Debug drawing through the 2D primitives: the whole world with the script's
// debug flags, or one body's fixtures and joints (k: pixels per metre).
void Physics_DrawWorldDebug(CPhysicsWorld* world, uint32_t flags);
void Physics_DrawObjectDebug(CPhysicsObject* object, float k);
// The particles whose flags are 0 or meet the type mask, of the category (0:
// any), one quad each of the sprite's frame: at its size in each particle's
// colour, or scaled, turned (radians) and in one colour and alpha. A sprite
// or frame that cannot be drawn draws nothing.
void Physics_DrawParticles(CPhysicsWorld* w, uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage);
void Physics_DrawParticlesExt(CPhysicsWorld* w, uint32_t typeMask, int32_t category, int32_t sprite, int32_t subimage,
                              float xScale, float yScale, float angle, int32_t colour, float alpha);
