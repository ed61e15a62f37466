// A room's physics world: its step in place of instance motion, the sync of
// bodies back to their instances, collision categories over the engine's
// contact filter, and contacts recorded during the step and raised as
// collision events after it, when no engine callback is on the stack.
#include "Physics/Physics_World.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Code/Code_Error.h"
#include "Code/Code_Profile.h"
#include "Object/Instance.h"
#include "Object/Instance_Prep.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventSkip.h"
#include "Object/Object_EventType.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Physics/Physics_Joint.h"
#include "Platform/Console.h"
#include "Room/Room_PhysicsHooks.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"

CPhysicsWorld::CPhysicsWorld(int32_t updateSpeed, float scale)
    : world(b2Vec2(0, 10)), updateSpeed(updateSpeed), scale(scale)
{
    Init();
}

CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& from)
    : world(from.world.GetGravity()), updateSpeed(from.updateSpeed), iterations(from.iterations), scale(from.scale)
{
    Init();
}

void CPhysicsWorld::Init()
{
    contacts.reserve(10);
    IndexContacts();
    world.SetContactListener(this);
    world.SetContactFilter(this);
}

CPhysicsWorld::~CPhysicsWorld()
{
    world.SetContactListener(nullptr);
    // The instances lose their bodies before the engine world goes.
    for (b2Body* b = world.GetBodyList(); b;) {
        b2Body* next = b->GetNext();
        if (CInstance* inst = InstanceOf(b); inst && inst->i_physics) DestroyObject(inst);
        b = next;
    }
    while (b2Joint* j = world.GetJointList()) DestroyJoint(j);
}

void CPhysicsWorld::SetGravity(float x, float y)
{
    world.SetGravity(b2Vec2(x, y));
    if (x == 0 && y == 0) return;
    for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
        if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
    }
}

void CPhysicsWorld::DestroyObject(CInstance* inst)
{
    CPhysicsObject* o = static_cast<CPhysicsObject*>(inst->i_physics);
    inst->i_physics = nullptr;
    delete o;
}

static_assert(alignof(CInstance) > CPhysicsWorld::kSyncVisit, "the visit mark lives in the instance pointer's low bit");

CPhysicsObject::CPhysicsObject(CPhysicsWorld* world, b2Body* body) : world(world), body(body) { ++g_InstanceBodies; }

CPhysicsObject::~CPhysicsObject()
{
    --g_InstanceBodies;
    if (!body) return;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) world->ForgetFixture(f);
    world->DestroyJointsOf(body);
    world->world.DestroyBody(body);
    body = nullptr;
}

namespace {
// The sync's asks for lines by a member of a pointer it holds: the member's
// offset goes into the instruction's address, where the shared PrefetchLine,
// which takes its address in a register, costs an addition for each.
template <class T>
inline void AskLineOf(const T& member)
{
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(member));
#else
    __builtin_prefetch(&member);
#endif
}

void UpdatePaths(CRoom* room)
{
    for (CInstance* inst = room->activeHead; inst;) {
        CInstance* next = inst->i_next;
        if (inst->Live() && inst->HasPathState() && inst->i_pathstate->pathIndex >= 0) {
            if (AdvancePath(inst)) Perform_Event(inst, inst, EventType::Other, 8);
            CPhysicsObject* o = static_cast<CPhysicsObject*>(inst->i_physics);
            if (o && o->body->GetType() != b2_dynamicBody) o->SetPosition(inst->i_x * o->world->scale, inst->i_y * o->world->scale);
        }
        inst = next;
    }
}
} // namespace

void CPhysicsWorld::Step(int32_t frameRate, bool pathsActive)
{
    ProfileScope section(ProfileSection::PhysicsWorldUpdate);
    if (frameRate <= 0) return;
    if (pathsActive && g_RunRoom) UpdatePaths(g_RunRoom);
    if (paused) return;
    // Instances destroyed since the room last removed its destroyed ones
    // take their bodies out of this step; without any, no walk is needed.
    if (g_InstancesDestroyed) {
        for (b2Body* b = world.GetBodyList(); b;) {
            b2Body* next = b->GetNext();
            CInstance* inst = InstanceOf(b);
            if (inst && inst->i_physics && (inst->i_flags & INSTANCE_DESTROYED)) DestroyObject(inst);
            b = next;
        }
    }
    // The next start, kept by the last sync and moves since, becomes the
    // previous position.
    stepParity ^= 1;
    if (updateSpeed > 0) {
        float d = static_cast<float>(updateSpeed) / static_cast<float>(frameRate);
        const float h = 1.0f / static_cast<float>(updateSpeed);
        inStep = true;
        if (!contacts.empty() || m_pairIndex.empty()) IndexContacts();
        // The sub-steps are counted whole: from 2^24 on, a float less one can
        // round back to itself and the time left would never run out.
        const int64_t subSteps = static_cast<int64_t>(std::ceil(d));
        for (int64_t k = 0; k < subSteps; ++k) {
            const float dt = d > 1 ? h : h * d;
            world.Step(dt, iterations, iterations);
            particles.Step(dt, world);
            d -= 1;
        }
        inStep = false;
    }
    world.ClearForces();
    // A body woken in a step keeps its sleep time, and one woken between
    // steps starts it again, so one that was asleep at the last sync can
    // fall asleep again unseen only when a frame lasts the engine's time to
    // sleep.
    SyncInstances(static_cast<float>(frameRate) * b2_timeToSleep <= 1.0f);
    DispatchCollisionEvents();
}

void CPhysicsWorld::SyncInstances(bool all)
{
    // Only a body that is awake, or marked, can stand elsewhere than its
    // instance says or than the step's start positions say: every body the
    // step moved is awake after it or was awake at the last sync (then
    // marked), and every other change of a body or of its instance's
    // position marks it. The walk that finds them reads the engine's bodies
    // alone, and the marks of those the filter may hold.
    //
    // The list is kept as long as the world's bodies, so the walk writes it
    // without a test of its room; its start is held so that the tree's hook
    // below, which the compiler cannot see into, does not reload it. Without
    // marks the walk over sleeping bodies reads nothing but their flags.
    const size_t bodies = static_cast<size_t>(world.GetBodyCount());
    if (m_visit.size() < bodies) m_visit.resize(bodies);
    b2Body** const visit = m_visit.data();
    size_t count = 0;
    const bool anyMarked = m_anyMarked;
    if (!all && !anyMarked) {
        for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
            if (b->IsAwake()) {
                // The visit reads the mark's line first: it is asked for now.
                AskLineOf(b->GetUserData());
                visit[count++] = b;
            }
        }
    } else {
        for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
            if (all || b->IsAwake()) {
                AskLineOf(b->GetUserData());
                visit[count++] = b;
            } else if (anyMarked && MaybeMarked(b) && (b->GetUserData().pointer & kSyncVisit)) {
                visit[count++] = b;
            }
        }
    }
    // The visits below mark again the bodies they keep.
    if (anyMarked) std::fill(std::begin(m_markFilter), std::end(m_markFilter), 0);
    m_anyMarked = false;

    const float k = 1.0f / scale;
    // The visits are bound by misses on their instances and physics
    // objects, which the rest of the frame has pushed out of the caches: a
    // body kFar ahead has its instance's lines asked for (for a body that
    // moves, also those the tree's mark of a moved instance writes), and
    // one kNear ahead the object its instance names (that line has come by
    // then).
    constexpr size_t kFar = 16, kNear = 6;
    const auto askFar = [](const b2Body* body) {
        const CInstance* i = InstanceOf(body);
        if (!i) return;
        AskLineOf(i->i_flags);
        AskLineOf(i->i_imageangle);
        // The line of the body's owner, the catch-up's stamp and the tree's
        // links.
        AskLineOf(i->i_physics);
        // Asked for every body: nearly all are awake, and a test of that
        // costs them more than the line costs the few marked at rest.
        AskLineOf(i->i_object);
    };
    const auto askNear = [](const b2Body* body) {
        if (const CInstance* i = InstanceOf(body)) PrefetchLine(i->i_physics);
    };
    const auto visitBody = [this, k](b2Body* b) {
        uintptr_t& data = b->GetUserData().pointer;
        CInstance* inst = InstanceOf(b);
        if (!inst) return;
        const float a = b->GetAngle();
        const b2Vec2 at = b->GetPosition();
        float ox = 0, oy = 0;
        // A body at rest stays marked until both start positions are where
        // it rests: the next step's previous position is read from the one
        // this sync writes, the step after's from the other.
        bool keep = b->IsAwake();
        if (CPhysicsObject* o = static_cast<CPhysicsObject*>(inst->i_physics)) {
            keep = keep || o->Previous() != at;
            o->SetNextStart(at);
            ox = o->offsetX;
            oy = o->offsetY;
            // Either offset other than zero (or not a number) turns with the
            // body: one test of both offsets' bits but the signs.
            if (((std::bit_cast<uint32_t>(ox) | std::bit_cast<uint32_t>(oy)) << 1) != 0) {
                const float c = std::cos(a), s = std::sin(a);
                const float rx = ox * c - oy * s;
                oy = ox * s + oy * c;
                ox = rx;
            }
        }
        if (keep) {
            MarkForSync(b);
        } else {
            data &= ~kSyncVisit;
        }
        const float x = at.x * k + ox;
        const float y = at.y * k + oy;
        const float angle = a * -180.0f / kPhysicsPi;
        // A body at rest (asleep, or held still) leaves its instance as the
        // last sync or a setter left it, with its box and tree entry already
        // marked by whoever changed it last.
        if (x == inst->i_x && y == inst->i_y && angle == inst->i_imageangle) return;
        // A step whose preparation was left out still owes this instance
        // its previous position: the one from before this write.
        CatchUpPrepBeforeMove(inst);
        inst->i_x = x;
        inst->i_y = y;
        inst->i_imageangle = angle;
        if (angle != 0) inst->i_flags &= ~INSTANCE_SIMPLE_TRANSFORM;
        inst->i_flags |= INSTANCE_BBOX_DIRTY;
        g_InstanceTreeHooks.markMoved(inst);
    };
    for (size_t n = 0; n < count && n < kFar; ++n) askFar(visit[n]);
    for (size_t n = 0; n < count && n < kNear; ++n) askNear(visit[n]);
    // The bodies with others kFar ahead of them take no bound checks for
    // the asks; the last kFar ask only the near ones left.
    const size_t farEnd = count > kFar ? count - kFar : 0;
    size_t n = 0;
    for (; n < farEnd; ++n) {
        askFar(visit[n + kFar]);
        askNear(visit[n + kNear]);
        visitBody(visit[n]);
    }
    for (; n < count; ++n) {
        if (n + kNear < count) askNear(visit[n + kNear]);
        visitBody(visit[n]);
    }
}

// Contacts ------------------------------------------------------------------

void CPhysicsWorld::BeginContact(b2Contact* contact)
{
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) Record(contact);
}

void CPhysicsWorld::PostSolve(b2Contact* contact, const b2ContactImpulse*) { Record(contact); }

bool CPhysicsWorld::ShouldCollide(b2Fixture* a, b2Fixture* b)
{
    const int16_t ga = a->GetFilterData().groupIndex, gb = b->GetFilterData().groupIndex;
    if (ga == gb && ga != 0) return ga > 0;
    return (Mask(a) & Category(b)) != 0 && (Category(a) & Mask(b)) != 0;
}

namespace {
// Order-free, as the engine may report a pair either way round: the high
// bits of the addresses' sum times an odd constant, which spread evenly the
// sums of addresses a step apart (as fixtures made one after another lie).
// Each address's product combined by xor gave the pairs of fixtures an equal
// distance apart a few slots only.
size_t PairSlot(const b2Fixture* a, const b2Fixture* b, unsigned shift)
{
    const uint64_t sum = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a)) + reinterpret_cast<uintptr_t>(b);
    return static_cast<size_t>((sum * 0x9E3779B97F4A7C15ull) >> shift);
}

bool SamePair(const PhysicsContactRecord& c, const b2Fixture* a, const b2Fixture* b)
{
    return (c.a == a && c.b == b) || (c.a == b && c.b == a);
}
} // namespace

// Rebuilds the pair index for the records already held (left over when an
// event raised an error before all were dispatched, or outgrowing it), sized
// for the step: at most a quarter full, so that probes stay short.
void CPhysicsWorld::IndexContacts()
{
    unsigned bits = 6;
    while ((size_t(1) << bits) < contacts.capacity() * 4 || (size_t(1) << bits) < contacts.size() * 8) ++bits;
    const size_t size = size_t(1) << bits;
    m_pairIndex.assign(size, 0);
    m_indexShift = 64 - bits;
    m_indexLimit = size / 4;
    const size_t mask = size - 1;
    for (size_t k = 0; k < contacts.size(); ++k) {
        PhysicsContactRecord& c = contacts[k];
        c.slot = -1;
        if (!c.a || !c.b) continue;
        size_t i = PairSlot(c.a, c.b, m_indexShift);
        while (m_pairIndex[i] != 0) i = (i + 1) & mask;
        m_pairIndex[i] = static_cast<int32_t>(k + 1);
        c.slot = static_cast<int32_t>(i);
    }
}

namespace {
void WriteReport(PhysicsContactReport& m, const b2Contact* contact, bool swapped)
{
    const b2Manifold* manifold = contact->GetManifold();
    for (int k = 0; k < b2_maxManifoldPoints; ++k) m.localPoints[k] = manifold->points[k].localPoint;
    m.localNormal = manifold->localNormal;
    m.localPoint = manifold->localPoint;
    m.type = manifold->type;
    m.pointCount = manifold->pointCount;
    m.xfA = contact->GetFixtureA()->GetBody()->GetTransform();
    m.xfB = contact->GetFixtureB()->GetBody()->GetTransform();
    m.swapped = swapped;
    m.next = -1;
}
} // namespace

void CPhysicsWorld::Record(b2Contact* contact)
{
    b2Fixture* const a = contact->GetFixtureA();
    b2Fixture* const b = contact->GetFixtureB();
    const size_t mask = m_pairIndex.size() - 1;
    int32_t* const index = m_pairIndex.data();
    size_t i = PairSlot(a, b, m_indexShift);
    for (; index[i] != 0; i = (i + 1) & mask) {
        PhysicsContactRecord& c = contacts[static_cast<size_t>(index[i] - 1)];
        if (SamePair(c, a, b)) return RecordAgain(contact, c);
    }
    // A pair new to the step, the usual report: while both lists and the
    // index have room it makes no call, and so keeps no registers.
    if (contacts.size() >= m_indexLimit || contacts.size() == contacts.capacity() || reports.size() == reports.capacity())
        [[unlikely]] {
        return RecordGrowing(contact, i);
    }
    // The room found above still holds: the compiler, which cannot tell that
    // the report's stores leave the lists alone, is told so, and leaves the
    // lists' growth (a call) out of this path.
    const int32_t at = static_cast<int32_t>(reports.size());
    index[i] = static_cast<int32_t>(contacts.size() + 1);
    if (reports.size() == reports.capacity()) __builtin_unreachable();
    WriteReport(reports.emplace_back(), contact, false);
    if (contacts.size() == contacts.capacity()) __builtin_unreachable();
    contacts.emplace_back(PhysicsContactRecord{1, at, at, static_cast<int32_t>(i), a, b});
}

void CPhysicsWorld::RecordGrowing(b2Contact* contact, size_t slot)
{
    b2Fixture* const a = contact->GetFixtureA();
    b2Fixture* const b = contact->GetFixtureB();
    const int32_t at = static_cast<int32_t>(reports.size());
    m_pairIndex[slot] = static_cast<int32_t>(contacts.size() + 1);
    contacts.emplace_back(PhysicsContactRecord{1, at, at, static_cast<int32_t>(slot), a, b});
    // The index is kept at most a quarter full: past that it is rebuilt larger.
    if (contacts.size() > m_indexLimit) IndexContacts();
    WriteReport(reports.emplace_back(), contact, false);
}

void CPhysicsWorld::RecordAgain(b2Contact* contact, PhysicsContactRecord& r)
{
    if (r.count >= kMaxManifolds) {
        g_LogConsole.Output("WARNING: Too many manifolds in collision\n");
        return;
    }
    const int32_t at = static_cast<int32_t>(reports.size());
    ++r.count;
    reports[static_cast<size_t>(r.last)].next = at;
    r.last = at;
    WriteReport(reports.emplace_back(), contact, contact->GetFixtureA() != r.a);
}

b2WorldManifold PhysicsContactReport::WorldManifold(const PhysicsContactRecord& pair) const
{
    const b2Fixture* const fixtureA = swapped ? pair.b : pair.a;
    const b2Fixture* const fixtureB = swapped ? pair.a : pair.b;
    b2Manifold manifold;
    for (int k = 0; k < b2_maxManifoldPoints; ++k) {
        manifold.points[k].localPoint = localPoints[k];
        manifold.points[k].normalImpulse = manifold.points[k].tangentImpulse = 0;
        manifold.points[k].id.key = 0;
    }
    manifold.localNormal = localNormal;
    manifold.localPoint = localPoint;
    manifold.type = static_cast<b2Manifold::Type>(type);
    manifold.pointCount = pointCount;
    b2WorldManifold wm;
    wm.Initialize(&manifold, xfA, fixtureA->GetShape()->m_radius, xfB, fixtureB->GetShape()->m_radius);
    return wm;
}

void CPhysicsWorld::ForgetFixture(b2Fixture* f)
{
    for (PhysicsContactRecord& c : contacts) {
        if (c.a == f) c.a = nullptr;
        if (c.b == f) c.b = nullptr;
    }
}

void CPhysicsWorld::DispatchCollisionEvents()
{
    // Last in, first out. The record stays in the stack while its events run,
    // so that a fixture an event destroys (its own pair's or one still
    // waiting) is cleared by ForgetFixture where the checks below see it; no
    // record is added meanwhile (no step runs inside an event).
    struct CurrentReset {
        const PhysicsContactRecord*& current;
        ~CurrentReset() { current = nullptr; }
    } reset{current};
    // One pass for all the pairs: the interpreter's set-up is shared. Runs
    // that would leave nothing behind (most often code that only exits, as
    // a game gives an event just so that its pairs collide) are left out.
    // Each record frees its entry in the pair index as it is taken, so the
    // next step finds the index empty; records that an error leaves behind
    // have it rebuilt then.
    EventPass pass(EventType::Collision, 0);
    EventSkips skips(EventType::Collision);
    while (!contacts.empty()) {
        const size_t top = contacts.size() - 1;
        const PhysicsContactRecord& r = contacts[top];
        if (r.slot >= 0) m_pairIndex[static_cast<size_t>(r.slot)] = 0;
        CInstance* a = r.a && r.b ? InstanceOf(r.a->GetBody()) : nullptr;
        CInstance* b = r.a && r.b ? InstanceOf(r.b->GetBody()) : nullptr;
        if (a && b && !(a->i_flags & INSTANCE_DESTROYED) && !(b->i_flags & INSTANCE_DESTROYED)) {
            current = &r;
            const int32_t ao = a->i_objindex, bo = b->i_objindex;
            try {
                skips.RunPair(pass, a, b, ao, bo, [&] { return !(b->i_flags & INSTANCE_DESTROYED) && r.a && r.b; });
            } catch (...) {
                contacts.pop_back();  // an error stops this record, not the ones still waiting
                throw;
            }
            current = nullptr;
        }
        contacts.pop_back();
    }
    reports.clear();
}

const PhysicsContactRecord* CPhysicsWorld::CurrentFor(CInstance* inst) const
{
    if (!current || !current->a || !current->b) return nullptr;
    if (InstanceOf(current->a->GetBody()) != inst && InstanceOf(current->b->GetBody()) != inst) return nullptr;
    return current;
}

int32_t CPhysicsWorld::GetContactPointCount(CInstance* inst) const
{
    const PhysicsContactRecord* r = CurrentFor(inst);
    if (!r) return 0;
    int32_t n = 0;
    for (int32_t m = r->first; m >= 0; m = reports[static_cast<size_t>(m)].next)
        n += reports[static_cast<size_t>(m)].pointCount;
    return n;
}

bool CPhysicsWorld::GetCollisionPoint(CInstance* inst, int32_t n, float* x, float* y) const
{
    const PhysicsContactRecord* r = CurrentFor(inst);
    if (!r || n < 0) return false;
    for (int32_t m = r->first, t = 0; m >= 0; m = reports[static_cast<size_t>(m)].next) {
        const PhysicsContactReport& report = reports[static_cast<size_t>(m)];
        if (n < t + report.pointCount) {
            const b2Vec2 p = report.WorldManifold(*r).points[n - t];
            *x = p.x * (1.0f / scale);
            *y = p.y * (1.0f / scale);
            return true;
        }
        t += report.pointCount;
    }
    return false;
}

bool CPhysicsWorld::GetCollisionNormal(CInstance* inst, int32_t n, float* x, float* y) const
{
    const PhysicsContactRecord* r = CurrentFor(inst);
    if (!r || n < 0) return false;
    for (int32_t m = r->first, t = 0; m >= 0; m = reports[static_cast<size_t>(m)].next) {
        const PhysicsContactReport& report = reports[static_cast<size_t>(m)];
        if (n < t + report.pointCount) {
            const b2Vec2 normal = report.WorldManifold(*r).normal;
            *x = normal.x;
            *y = normal.y;
            return true;
        }
        t += report.pointCount;
    }
    return false;
}

// Collision categories -------------------------------------------------------

int32_t CPhysicsWorld::FindCategorySlot(int32_t owner) const
{
    for (int32_t k = 0; k < kCategorySlots; ++k) {
        if (slots[k].owner == owner) return k;
    }
    return -1;
}

int32_t CPhysicsWorld::AssignCollisionCategory(int32_t owner)
{
    const int32_t found = FindCategorySlot(owner);
    if (found >= 0) return found;
    for (int32_t k = 0; k < kCategorySlots; ++k) {
        if (slots[k].owner != -1) continue;
        slots[k].owner = owner;
        slots[k].category = 1u << k;
        slots[k].mask = 0;
        return k;
    }
    const CObject* o = Object_Data(owner);
    RaiseError("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
               "overheads where possible.",
               o && o->name ? o->name : "<undefined>");
    return -1;
}

namespace {
struct CollisionPair {
    int32_t a, b;
};

// Each unordered pair of objects of which one has a collision event with the
// other, once, in object order.
std::vector<CollisionPair> CollisionPairs()
{
    std::vector<CollisionPair> pairs;
    const int32_t n = Object_Count();
    for (int32_t a = 0; a < n; ++a) {
        const CObject* o = Object_Data(a);
        if (!o) continue;
        for (const auto& [key, ev] : o->events) {
            if (EventKeyType(key) != EventType::Collision) continue;
            const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(key));
            if (b < a) {
                const CObject* ob = Object_Data(b);
                if (ob && ob->HasEvent(EventType::Collision, a)) continue;  // listed from b
            }
            pairs.push_back({a, b});
        }
    }
    return pairs;
}

int32_t CountPairsNaming(const std::vector<CollisionPair>& pairs, int32_t object)
{
    int32_t n = 0;
    for (const CollisionPair& p : pairs) n += (p.a == object || p.b == object) ? 1 : 0;
    return n;
}
} // namespace

int32_t CPhysicsWorld::SetupCollisionCategory(int32_t object)
{
    const std::vector<CollisionPair> pairs = CollisionPairs();
    std::vector<int32_t> partners;
    for (const CollisionPair& p : pairs) {
        if (p.a == object) partners.push_back(p.b);
        else if (p.b == object) partners.push_back(p.a);
    }
    if (partners.empty()) return -1;
    int32_t owner = object;
    const int32_t n = static_cast<int32_t>(partners.size());
    // Bounded: a parent chain longer than the object table is a cycle.
    for (int32_t guard = 0; guard < 1 << 20; ++guard) {
        const CObject* o = Object_Data(owner);
        if (!o || o->parentIndex < 0 || !Object_Data(o->parentIndex)) break;
        if (CountPairsNaming(pairs, o->parentIndex) != n) break;
        owner = o->parentIndex;
    }
    const int32_t slot = AssignCollisionCategory(owner);
    if (slot < 0) return -1;
    for (int32_t p : partners) {
        for (int32_t k = 0; k < kCategorySlots; ++k) {
            if (slots[k].owner != p) continue;
            slots[slot].mask |= slots[k].category;
            slots[k].mask |= slots[slot].category;
        }
    }
    return slot;
}

void CPhysicsWorld::RefreshFilters()
{
    for (b2Body* b = world.GetBodyList(); b; b = b->GetNext()) {
        const CInstance* inst = InstanceOf(b);
        const CPhysicsObject* o = inst ? static_cast<const CPhysicsObject*>(inst->i_physics) : nullptr;
        if (!o || o->categorySlot < 0) continue;
        const CategorySlot& s = slots[o->categorySlot];
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            if (Category(f) == s.category && Mask(f) == s.mask) continue;
            SetBits(f, s.category, s.mask);
            f->Refilter();
        }
    }
}

// The room's side ---------------------------------------------------------------

CPhysicsWorld* Physics_RunWorld() { return g_RunRoom ? static_cast<CPhysicsWorld*>(g_RunRoom->physicsWorld) : nullptr; }

int32_t Physics_FrameRate()
{
    if (g_GameHeader.newerFormat) {
        const int32_t fps = Timing_GetWholeFPS(&g_FrameTimer);
        if (fps > 0) return fps;
        const int32_t speed = static_cast<int32_t>(g_GameHeader.gameSpeed);
        if (speed > 0) return speed;
    }
    return g_RunRoom ? g_RunRoom->speed : 0;
}

void Physics_InstallServices()
{
    RoomPhysicsHooks rooms;
    rooms.createWorld = [](CRoom* room) {
        const int32_t speed = g_GameHeader.newerFormat ? static_cast<int32_t>(g_GameHeader.gameSpeed) : room->speed;
        CPhysicsWorld* w = new CPhysicsWorld(speed, room->pixelsToMetres);
        w->SetGravity(static_cast<float>(room->gravityX), static_cast<float>(room->gravityY));
        room->physicsWorld = w;
    };
    rooms.destroyWorld = [](CRoom* room) {
        CPhysicsWorld* w = static_cast<CPhysicsWorld*>(room->physicsWorld);
        room->physicsWorld = nullptr;
        delete w;
    };
    rooms.step = [](CRoom* room, bool anyOnPath) {
        static_cast<CPhysicsWorld*>(room->physicsWorld)->Step(Physics_FrameRate(), anyOnPath);
        return true;
    };
    rooms.instanceBody = [](CRoom* room, CInstance* inst) {
        Physics_CreateBodyFromObject(static_cast<CPhysicsWorld*>(room->physicsWorld), inst);
    };
    g_RoomPhysicsHooks = rooms;
    InstancePhysicsHooks instances;
    instances.get = g_InstancePhysicsHooks.get;
    instances.set = g_InstancePhysicsHooks.set;
    instances.moved = [](CInstance* inst) {
        if (auto* o = static_cast<CPhysicsObject*>(inst->i_physics); o && o->body) o->world->MarkForSync(o->body);
    };
    instances.release = [](CInstance* inst) {
        CPhysicsObject* o = static_cast<CPhysicsObject*>(inst->i_physics);
        inst->i_physics = nullptr;
        delete o;
    };
    g_InstancePhysicsHooks = instances;
    Physics_InstallVariables();
}
