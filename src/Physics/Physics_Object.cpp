// The physics object of an instance: binding script fixtures to its body (the
// body made on the first bind), the body operations of the built-ins and the
// built-in variables, and the body an object's own physics settings give.
#include <cmath>

#include "Code/Code_Error.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Physics/Physics_World.h"
#include "Platform/Console.h"

namespace {
// Gives error messages a printable name even when the instance has no object or the object has no
// name.
const char* ObjectName(const CInstance* inst)
{
    return inst->i_object && inst->i_object->name ? inst->i_object->name : "<undefined>";
}

b2Vec2 Rotate(b2Vec2 v, float angle)
{
    // A zero vector comes back unchanged even when the angle is not finite, so callers have to
    // check the angle itself.
    if (v.x == 0 && v.y == 0) return v;
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

// Moves every point the shape holds, including the neighbour points that edges and chains use for
// smooth collision. Polygon normals are left alone because a move does not turn them, but the
// stored centroid has to follow.
void Translate(b2Shape* shape, b2Vec2 by)
{
    if (by.x == 0 && by.y == 0) return;
    switch (shape->GetType()) {
    case b2Shape::e_circle: static_cast<b2CircleShape*>(shape)->m_p += by; break;
    case b2Shape::e_edge: {
        auto* e = static_cast<b2EdgeShape*>(shape);
        e->m_vertex0 += by;
        e->m_vertex1 += by;
        e->m_vertex2 += by;
        e->m_vertex3 += by;
        break;
    }
    case b2Shape::e_polygon: {
        auto* p = static_cast<b2PolygonShape*>(shape);
        for (int32 i = 0; i < p->m_count; ++i) p->m_vertices[i] += by;
        p->m_centroid += by;
        break;
    }
    case b2Shape::e_chain: {
        auto* c = static_cast<b2ChainShape*>(shape);
        for (int32 i = 0; i < c->m_count; ++i) c->m_vertices[i] += by;
        c->m_prevVertex += by;
        c->m_nextVertex += by;
        break;
    }
    default: break;
    }
}

// CPhysicsObject::InertiaHolds over a fixture list (none for a new body):
// the engine's own sums, in its order and its single precision, so that the
// answer is the one its check will reach.
bool InertiaHoldsOver(const b2Fixture* list, const b2Shape* added, float addedDensity, const b2Fixture* skip,
                      const b2Fixture* changed, float changedDensity, bool fixedRotation)
{
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    const auto add = [&](const b2Shape* shape, float density) {
        // The engine skips fixtures without density when it sums mass, so they are skipped here as
        // well.
        if (density == 0.0f) return;
        b2MassData m;
        shape->ComputeMass(&m, density);
        mass += m.mass;
        centre += m.mass * m.center;
        inertia += m.I;
    };
    // The added shape comes first because the engine puts a new fixture at the head of the body's
    // list, and the order affects rounding.
    if (added) add(added, addedDensity);
    for (const b2Fixture* f = list; f; f = f->GetNext()) {
        if (f != skip) add(f->GetShape(), f == changed ? changedDensity : f->GetDensity());
    }
    if (mass > 0.0f) centre *= 1.0f / mass;
    if (inertia > 0.0f && !fixedRotation) {
        // Moves the inertia from the body's origin to its centre of mass. With inertia 10, mass 2
        // and the centre 2 m away, 10 - 2 * 4 leaves 2 and holds; at inertia 8 nothing is left and
        // the answer is false.
        inertia -= mass * b2Dot(centre, centre);
        return inertia > 0.0f;
    }
    // Without inertia, or with rotation fixed, the engine sets the inertia to zero and makes no
    // check, so there is nothing to fail.
    return true;
}

// The shape moved by shift (metres) for one binding: a copy, so that the
// rounding of a move there and back does not wear the fixture's own points
// away. A chain is made afresh for each binding and moves in place.
struct MovedShape {
    MovedShape(b2Shape* from, b2Vec2 shift) : shape(from), shift(shift)
    {
        switch (from->GetType()) {
        // The pointer is turned to the member copy, so the move below leaves the fixture's own
        // shape untouched. A chain keeps pointing at the original.
        case b2Shape::e_circle: shape = &(circle = *static_cast<b2CircleShape*>(from)); break;
        case b2Shape::e_polygon: shape = &(polygon = *static_cast<b2PolygonShape*>(from)); break;
        case b2Shape::e_edge: shape = &(edge = *static_cast<b2EdgeShape*>(from)); break;
        default: break;
        }
        Translate(shape, shift);
    }
    ~MovedShape()
    {
        // Only a chain was moved in place, so only a chain has to be moved back.
        if (shape->GetType() == b2Shape::e_chain) Translate(shape, -shift);
    }
    // A copied object would point into the first one's members, and a chain would be moved back
    // twice.
    MovedShape(const MovedShape&) = delete;
    MovedShape& operator=(const MovedShape&) = delete;

    b2CircleShape circle;
    b2PolygonShape polygon;
    b2EdgeShape edge;
    b2Shape* shape;
    b2Vec2 shift;
};

// Whether the engine can copy the shape into a fixture: it refuses a chain
// of two points closer than its linear slop, which a move far out can round
// onto each other.
bool Placeable(const b2Shape* shape)
{
    if (shape->GetType() != b2Shape::e_chain) return true;
    const auto* c = static_cast<const b2ChainShape*>(shape);
    for (int32 i = 1; i < c->m_count; ++i) {
        // Written as a negated comparison so that NaN distances fail too. Near 100000 m, floats
        // lie about 0.008 m apart, so two points 0.006 m from each other can round to the same
        // place.
        if (!(b2DistanceSquared(c->m_vertices[i - 1], c->m_vertices[i]) > b2_linearSlop * b2_linearSlop)) return false;
    }
    return true;
}

// Whether the engine can weigh the shape at the density, as it does with
// every fixture bound to a dynamic body: it divides by a polygon's area as
// its points give it (a small one far out loses it to rounding) and stops at
// none, and the body's mass and rotational inertia must stay finite.
bool Weighable(const b2Shape* shape, float density, const CPhysicsObject* o)
{
    // Without density the shape adds no mass, so its area and inertia do not matter.
    if (!(density > 0)) return true;
    if (shape->GetType() == b2Shape::e_polygon) {
        const auto* p = static_cast<const b2PolygonShape*>(shape);
        // Measuring from the first vertex keeps the products small when the polygon lies far from
        // the origin.
        const b2Vec2 s = p->m_vertices[0];
        float area2 = 0;
        for (int32 i = 0; i < p->m_count; ++i)
            area2 += b2Cross(p->m_vertices[i] - s, p->m_vertices[i + 1 < p->m_count ? i + 1 : 0] - s);
        // The sum is twice the area, so this asks for an area above 2 * b2_epsilon, a margin over
        // the engine's own limit of b2_epsilon.
        if (!(area2 > 4 * b2_epsilon)) return false;
    }
    b2MassData m;
    shape->ComputeMass(&m, density);
    b2MassData body{0, b2Vec2(0, 0), 0};
    // A missing body, or one with no fixtures, counts as dynamic, because binding a shape with
    // density will make it so.
    const bool dynamic = !o || !o->body->GetFixtureList() || o->body->GetType() == b2_dynamicBody;
    if (o && dynamic) o->body->GetMassData(&body);
    // The sums are tested as well as the parts, since two finite masses can overflow together.
    if (!std::isfinite(m.mass + body.mass) || !m.center.IsValid() || !std::isfinite(m.I + body.I)) return false;
    return !dynamic || InertiaHoldsOver(o ? o->body->GetFixtureList() : nullptr, shape, density, nullptr, nullptr, 0,
                                        o && o->body->IsFixedRotation());
}

// The definition only points at the shape, which must live until CreateFixture has cloned it.
// Category and mask are not filled in here; the binding code sets them on the finished fixture.
b2FixtureDef DefinitionOf(CPhysicsFixture* f, b2Shape* shape)
{
    b2FixtureDef d;
    d.shape = shape;
    d.friction = f->friction;
    d.restitution = f->restitution;
    d.density = f->density;
    d.isSensor = f->sensor;
    d.filter.groupIndex = f->group;
    return d;
}
} // namespace

// Returns the new binding's id, or -1 after an error. All the checks come before any body or
// engine fixture is made, so a refused bind leaves the instance's physics as it was.
int32_t CPhysicsWorld::BindFixtureToInstance(CPhysicsFixture* fixture, CInstance* inst, int offsetMode, float ox, float oy)
{
    if (!fixture->FinishShape(ObjectName(inst))) return -1;
    b2Shape* shape = fixture->EngineShape();
    if (!shape) {
        RaiseError("No fixture shape data present for %s\n", ObjectName(inst));
        return -1;
    }
    // The engine stops on a body placed or turned by a number that is not
    // finite, and on a fixture it cannot weigh.
    CPhysicsObject* existing = static_cast<CPhysicsObject*>(inst->i_physics);
    // Image angles run counterclockwise on a y-down screen, so the sign flips: 90 degrees becomes
    // about -1.571 radians.
    const float imageRadians = inst->i_imageangle * (-kPhysicsPi / 180.0f);
    // In mode 1 the offset moves a new body away from the instance. An offset of (10, 0) at image
    // angle 90 turns into (0, -10), so an instance at (100, 100) with scale 0.1 puts the body at
    // (10, 11).
    const b2Vec2 e = offsetMode == 1 ? Rotate(b2Vec2(ox, oy), imageRadians) : b2Vec2(0, 0);
    const b2Vec2 position((inst->i_x - e.x) * scale, (inst->i_y - e.y) * scale);
    // A body that already exists cannot be placed again for one fixture, so there the shape takes
    // the offset in either mode.
    const b2Vec2 shift = existing || offsetMode == 0 ? Rotate(b2Vec2(ox * scale, oy * scale), imageRadians) : b2Vec2(0, 0);
    if (!position.IsValid() || !std::isfinite(imageRadians) || !shift.IsValid()) {
        RaiseError("Cannot bind a fixture to %s at a position, angle or offset that is not a finite number", ObjectName(inst));
        return -1;
    }
    // Has to outlive the CreateFixture calls below, as the definition points at its shape.
    MovedShape moved(shape, shift);
    if (!Placeable(moved.shape) || !Weighable(moved.shape, fixture->density, existing)) {
        RaiseError("The fixture shape cannot be placed and weighed at its size, offset and density for %s", ObjectName(inst));
        return -1;
    }
    const int32_t slot = SetupCollisionCategory(inst->i_objindex);
    const uint32_t category = slot >= 0 ? slots[slot].category : 0;
    const uint32_t mask = slot >= 0 ? slots[slot].mask : 0;
    // Density decides first: a fixture with density makes a dynamic body even when it is marked
    // kinematic.
    const b2BodyType type = fixture->density > 0 ? b2_dynamicBody : fixture->kinematic ? b2_kinematicBody : b2_staticBody;
    b2FixtureDef def = DefinitionOf(fixture, moved.shape);

    if (CPhysicsObject* o = existing) {
        // Only the first fixture on an empty body sets its type; later ones join whatever type it
        // has.
        if (!o->body->GetFixtureList()) o->body->SetType(type);
        b2Fixture* made = o->body->CreateFixture(&def);
        SetBits(made, category, mask);
        // The bits were set after creation, so the engine is told to look at the fixture's
        // contacts again.
        made->Refilter();
        return o->AddBinding(made);
    }

    b2BodyDef bd;
    bd.type = type;
    bd.angle = imageRadians;
    // Damping and the awake flag reach the body only here, from the fixture that creates it.
    // Fixtures bound later do not change them.
    bd.linearDamping = fixture->linearDamping;
    bd.angularDamping = fixture->angularDamping;
    bd.allowSleep = true;
    bd.awake = fixture->awake;
    bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
    bd.position = position;
    b2Body* body = world.CreateBody(&bd);
    MarkForSync(body);
    b2Fixture* made = body->CreateFixture(&def);
    SetBits(made, category, mask);
    auto* o = new CPhysicsObject(this, body);
    if (offsetMode == 1) {
        o->offsetX = ox;
        o->offsetY = oy;
    }
    // Both entries begin at the body's present position, so neither holds an unset place.
    o->stepStart[0] = o->stepStart[1] = body->GetPosition();
    o->categorySlot = slot;
    inst->i_physics = o;
    const int32_t binding = o->AddBinding(made);
    RefreshFilters();
    return binding;
}

// Asks whether a would overlap b if a stood at the given place and angle, in engine units and
// radians. No body moves: a's fixtures are tested under a made-up transform against b's real one,
// pair by pair until one hits. Without a physics object on both sides the answer is false.
bool CPhysicsWorld::TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle)
{
    const auto* oa = static_cast<const CPhysicsObject*>(a->i_physics);
    const auto* ob = static_cast<const CPhysicsObject*>(b->i_physics);
    if (!oa || !ob) return false;
    const b2Transform ta(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& tb = ob->body->GetTransform();
    for (b2Fixture* fa = oa->body->GetFixtureList(); fa; fa = fa->GetNext()) {
        for (b2Fixture* fb = ob->body->GetFixtureList(); fb; fb = fb->GetNext()) {
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, ta, tb)) return true;
        }
    }
    return false;
}

// Body operations ---------------------------------------------------------------

void CPhysicsObject::SetPosition(float x, float y)
{
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    // Reads the position back from the body, so it must follow SetTransform.
    SetNextStart(body->GetPosition());
    Wake();
    world->MarkForSync(body);  // a static body does not wake
}

void CPhysicsObject::SetAngle(float degrees)
{
    body->SetTransform(body->GetPosition(), degrees * kPhysicsPi / 180.0f);
    Wake();
    world->MarkForSync(body);
}

void CPhysicsObject::SetLinearVelocity(float vx, float vy)
{
    const bool moving = vx * vx + vy * vy > 0;
    // The engine ignores velocity on a static body, so a non-zero one first makes it kinematic. A
    // zero velocity leaves a static body static.
    if (moving && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
    Wake();
}

void CPhysicsObject::SetAngularVelocity(float degrees)
{
    // Unlike a linear velocity, a turn does not change the type, so a static body keeps still.
    if (body->GetType() != b2_staticBody) body->SetAngularVelocity(degrees * kPhysicsPi / 180.0f);
    Wake();
}

// The inertia is taken about the body's origin, not its centre of mass. Mass 2 with the centre 1 m
// away needs more than 2: an inertia of 3 leaves 1 and is accepted, while 2 leaves 0 and is not.
void CPhysicsObject::SetMassProperties(float mass, float cx, float cy, float inertia)
{
    b2MassData m;
    m.mass = mass;
    m.center.Set(cx, cy);
    m.I = inertia;
    // The engine would divide by a non-positive rotational inertia about
    // the centre; such values leave the body's own mass data.
    if (!(mass > 0) || !(inertia - mass * b2Dot(m.center, m.center) > 0) || !std::isfinite(mass) || !std::isfinite(inertia)) {
        // With a usable mass, a dynamic body still takes the mass and centre. An inertia of 0 is
        // one the engine accepts, and it makes forces unable to turn the body.
        if (body->GetType() == b2_dynamicBody && mass > 0 && std::isfinite(mass)) {
            m.I = 0;
            body->SetMassData(&m);
        }
        return;
    }
    body->SetMassData(&m);
}

// Point and force are in world coordinates, and the point comes first here but second in the
// engine's call. Bodies that are not dynamic are skipped; a sleeping one is woken.
void CPhysicsObject::ApplyForce(b2Vec2 point, b2Vec2 force)
{
    if (body->GetType() == b2_dynamicBody) body->ApplyForce(force, point, true);
}

void CPhysicsObject::ApplyImpulse(b2Vec2 point, b2Vec2 impulse)
{
    if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(impulse, point, true);
}

void CPhysicsObject::ApplyLocalForce(b2Vec2 point, b2Vec2 force)
{
    // The point is turned and moved, the force only turned. For a body at (5, 0) turned by 90
    // degrees, local point (1, 0) becomes (5, 1) and force (1, 0) becomes (0, 1).
    ApplyForce(body->GetWorldPoint(point), body->GetWorldVector(force));
}

void CPhysicsObject::ApplyLocalImpulse(b2Vec2 point, b2Vec2 impulse)
{
    ApplyImpulse(body->GetWorldPoint(point), body->GetWorldVector(impulse));
}

void CPhysicsObject::ApplyTorque(float torque)
{
    if (body->GetType() == b2_dynamicBody) body->ApplyTorque(torque, true);
}

void CPhysicsObject::ApplyAngularImpulse(float impulse)
{
    // An impulse changes the spin at once, whereas a torque acts over the next step.
    if (body->GetType() == b2_dynamicBody) body->ApplyAngularImpulse(impulse, true);
}

b2Fixture* CPhysicsObject::Bound(int32_t binding) const
{
    auto it = bindings.find(binding);
    return it == bindings.end() ? nullptr : it->second;
}

// The id is used up in any case, but it is stored only if the fixture is on this body; otherwise
// Bound gives null for it.
int32_t CPhysicsObject::AddBinding(b2Fixture* fixture)
{
    const int32_t id = nextBinding++;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        if (f == fixture) {
            bindings[id] = fixture;
            break;
        }
    }
    return id;
}

bool CPhysicsObject::InertiaHolds(const b2Shape* added, float addedDensity, const b2Fixture* skip, const b2Fixture* changed,
                                  float changedDensity, bool fixedRotation) const
{
    return InertiaHoldsOver(body->GetFixtureList(), added, addedDensity, skip, changed, changedDensity, fixedRotation);
}

bool CPhysicsObject::RemoveFixture(int32_t binding)
{
    b2Fixture* f = Bound(binding);
    if (!f) return false;
    // Destroying a fixture makes the engine sum the mass again, so the remaining fixtures are
    // tested first, with this one left out. On failure both the fixture and its binding stay.
    if (body->GetType() == b2_dynamicBody && !InertiaHolds(nullptr, 0, f, nullptr, 0, body->IsFixedRotation())) {
        RaiseErrorText("physics_remove_fixture: The body left without the fixture could not turn");
        return false;
    }
    // The world must drop its references while the pointer is still valid, as DestroyFixture frees
    // the fixture.
    world->ForgetFixture(f);
    body->DestroyFixture(f);
    bindings.erase(binding);
    return true;
}

// The object's own physics settings -------------------------------------------

void Physics_CreateBodyFromObject(CPhysicsWorld* w, CInstance* inst)
{
    // Builds a temporary script fixture from the object's settings, binds it like any other and
    // deletes it again; the body keeps the engine's own copy of the shape. An instance that
    // already has a body, or has no sprite, is left alone.
    const CObject* o = inst->i_object;
    if (!w || !o || !o->usesPhysics || inst->i_physics || inst->i_spriteindex < 0) return;
    if (o->pointCount <= 0 || !o->physicsPoints) {
        g_LogConsole.Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    CPhysicsFixture* f = CPhysicsFixture::Create();
    const int32_t id = f->id;
    f->density = o->density;
    f->restitution = o->restitution;
    f->friction = o->friction < 0 ? 0 : o->friction;
    f->group = static_cast<int16_t>(o->collisionGroup);
    f->sensor = o->sensor;
    f->linearDamping = o->linearDamping;
    f->angularDamping = o->angularDamping;
    f->awake = o->awake;
    f->kinematic = o->kinematic;
    const float s = w->scale;
    float sx = inst->i_imagescalex, sy = inst->i_imagescaley;
    float ox = 0, oy = 0;
    bool ok = true;
    if (o->shape == 0) {
        // A circle cannot be stretched, so unequal scales raise an error and the circle goes on at
        // scale 1. Mirroring one axis counts as unequal too.
        if (std::fabs(sx - sy) > 1e-4f) {
            RaiseError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                       o->name ? o->name : "<undefined>");
            sx = 1;
        }
        // The circle: its centre is the first point, its radius the second's x.
        const float cx = o->physicsPoints[0], cy = o->physicsPoints[1];
        const float r = o->pointCount > 1 ? o->physicsPoints[2] : 0;
        f->SetCircleShape(r * s * sx);
        // Binding subtracts the offset, so the negated centre puts the body on the circle's
        // centre. A centre at x = 8 gives -8, and an instance at x = 100, unturned and unscaled,
        // gets its body at 108 before the world scale.
        ox = -(cx * sx);
        oy = -(cy * sx);
    } else if (o->pointCount <= 1) {
        RaiseError("Corrupt shape data for %s\n", o->name ? o->name : "<undefined>");
        ok = false;
    } else {
        f->SetPolygonShape();
        f->points.clear();
        // Mirroring one axis reverses the winding, so the points are read from last to first to
        // restore it; mirroring both axes keeps it.
        const bool reverse = sx * sy < 0;
        // Stops at the engine's vertex limit; points beyond it are left out.
        for (int32_t k = 0; k < o->pointCount && f->points.size() < b2_maxPolygonVertices; ++k) {
            const int32_t i = reverse ? o->pointCount - 1 - k : k;
            f->points.emplace_back(o->physicsPoints[2 * i] * s * sx, o->physicsPoints[2 * i + 1] * s * sy);
        }
    }
    if (ok) w->BindFixtureToInstance(f, inst, 1, ox, oy);
    // Runs whether or not the bind took place, so the temporary fixture does not stay behind after
    // an error.
    CPhysicsFixture::Delete(id);
}
