// The phy_* built-in variables of an instance: its body's state in pixels and
// degrees, and the contact data of the collision event being raised.
#include <algorithm>
#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Physics/Physics_World.h"

namespace {
// The comma yields true after SetReal, so a case can store its result and report the variable as
// handled in a single return.
bool Real(RValue* r, double v) { return SetReal(r, v), true; }

// Two switches share the work. The first answers the contact variables from the world's current
// collision record, and the rest fall through to the second, which needs a body. Every path
// returns true, with r set to a real or undefined.
bool GetVar(CInstance* inst, PhysicsVar var, int32_t index, RValue* r)
{
    CPhysicsWorld* w = Physics_RunWorld();
    auto* o = static_cast<CPhysicsObject*>(inst->i_physics);
    // The contact data needs only the world.
    switch (var) {
    case PhysicsVar::CollisionPoints: return Real(r, w ? w->GetContactPointCount(inst) : 0);
    case PhysicsVar::CollisionX:
    case PhysicsVar::CollisionY:
    case PhysicsVar::ColNormalX:
    case PhysicsVar::ColNormalY: {
        // RaiseError may return when errors are suppressed, so r still gets a value, 0, and a
        // negative index never reaches the lookup.
        if (index < 0) {
            RaiseError("Invalid index passed to %s %d", kPhysicsVariableNames[static_cast<int>(var)], index);
            return Real(r, 0);
        }
        float x = 0, y = 0;
        const bool normal = var == PhysicsVar::ColNormalX || var == PhysicsVar::ColNormalY;
        // The index runs on through all of the pair's reports: with reports of 2 points and 1
        // point, index 2 is the first point of the second, while indexes 0 and 1 give the same
        // normal. Points come back already in pixels and normals have no length unit, so neither
        // is multiplied by k below.
        const bool found = w && (normal ? w->GetCollisionNormal(inst, index, &x, &y) : w->GetCollisionPoint(inst, index, &x, &y));
        if (!found) return SetUndefined(r), true;
        return Real(r, var == PhysicsVar::CollisionX || var == PhysicsVar::ColNormalX ? x : y);
    }
    default: break;
    }
    if (!w || !o) return SetUndefined(r), true;
    b2Body* b = o->body;
    // The world's scale is metres per pixel, so k turns engine lengths into pixels: at scale 0.1,
    // a body at x 3.2 reads as 32.
    const float k = 1.0f / w->scale;
    const float fps = static_cast<float>(Physics_FrameRate());
    switch (var) {
    // The sign is the body's own: a quarter turn of pi/2 reads as 90 here, while SyncInstances
    // writes -90 to i_imageangle.
    case PhysicsVar::Rotation: return Real(r, b->GetAngle() * 180.0f / kPhysicsPi);
    case PhysicsVar::PositionX: return Real(r, b->GetPosition().x * k);
    case PhysicsVar::PositionY: return Real(r, b->GetPosition().y * k);
    case PhysicsVar::AngularVelocity: return Real(r, b->GetAngularVelocity() * 180.0f / kPhysicsPi);
    case PhysicsVar::LinearVelocityX: return Real(r, b->GetLinearVelocity().x * k);
    case PhysicsVar::LinearVelocityY: return Real(r, b->GetLinearVelocity().y * k);
    // Speeds are per frame and linear velocities per second: 60 pixels a second at 60 frames a
    // second reads as 1. The rate can be 0, hence the test before dividing.
    case PhysicsVar::SpeedX: return Real(r, fps > 0 ? b->GetLinearVelocity().x * k / fps : 0);
    case PhysicsVar::SpeedY: return Real(r, fps > 0 ? b->GetLinearVelocity().y * k / fps : 0);
    case PhysicsVar::Speed: return Real(r, fps > 0 ? b->GetLinearVelocity().Length() * k / fps : 0);
    case PhysicsVar::AngularDamping: return Real(r, b->GetAngularDamping());
    case PhysicsVar::LinearDamping: return Real(r, b->GetLinearDamping());
    case PhysicsVar::Bullet: return Real(r, b->IsBullet() ? 1 : 0);
    case PhysicsVar::FixedRotation: return Real(r, b->IsFixedRotation() ? 1 : 0);
    case PhysicsVar::Active: return Real(r, b->IsEnabled() ? 1 : 0);
    // Mass and inertia stay in engine units; k converts lengths only.
    case PhysicsVar::Mass: return Real(r, b->GetMass());
    case PhysicsVar::Inertia: return Real(r, b->GetInertia());
    case PhysicsVar::ComX: return Real(r, b->GetWorldCenter().x * k);
    case PhysicsVar::ComY: return Real(r, b->GetWorldCenter().y * k);
    case PhysicsVar::Dynamic: return Real(r, b->GetType() == b2_dynamicBody ? 1 : 0);
    case PhysicsVar::Kinematic: return Real(r, b->GetType() == b2_kinematicBody ? 1 : 0);
    case PhysicsVar::Sleeping: return Real(r, b->IsAwake() ? 0 : 1);
    case PhysicsVar::PositionXPrevious: return Real(r, o->Previous().x * k);
    case PhysicsVar::PositionYPrevious: return Real(r, o->Previous().y * k);
    default: return SetUndefined(r), true;
    }
}

// All refusals come before the first write, so a false return leaves the body as it was.
bool SetVar(CInstance* inst, PhysicsVar var, int32_t, RValue* v)
{
    CPhysicsWorld* w = Physics_RunWorld();
    if (!w) {
        RaiseErrorText("Can not set any physics properties as physics has not been in this room.");
        return false;
    }
    auto* o = static_cast<CPhysicsObject*>(inst->i_physics);
    if (!o) {
        RaiseError("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                   Object_GetName(inst->i_objindex));
        return false;
    }
    const float value = static_cast<float>(BRGetReal(v, 0));
    // The engine's solver breaks down on non-finite positions and speeds.
    if (!std::isfinite(value)) {
        RaiseError("Can not set %s to a value that is not a finite number", kPhysicsVariableNames[static_cast<int>(var)]);
        return false;
    }
    b2Body* b = o->body;
    // Nor on one that the scale (and for a speed the frame rate) takes past
    // a float's range on its way in.
    float scaled = value * w->scale;
    // A speed of 2 at scale 0.1 and 60 frames a second becomes 2 * 0.1 * 60 = 12 metres a second,
    // which GetVar reads back as 2.
    if (var == PhysicsVar::SpeedX || var == PhysicsVar::SpeedY) scaled *= static_cast<float>(Physics_FrameRate());
    // Only these cases use scaled, so its overflow must not refuse a write to any other variable.
    switch (var) {
    case PhysicsVar::PositionX:
    case PhysicsVar::PositionY:
    case PhysicsVar::LinearVelocityX:
    case PhysicsVar::LinearVelocityY:
    case PhysicsVar::SpeedX:
    case PhysicsVar::SpeedY:
        if (std::isfinite(scaled)) break;
        RaiseError("Can not set %s to a value that is not a finite number", kPhysicsVariableNames[static_cast<int>(var)]);
        return false;
    default: break;
    }
    switch (var) {
    // Moves and turns go through the physics object: SyncInstances passes over a sleeping body
    // that is not marked, so its instance could stay behind.
    case PhysicsVar::Rotation: o->SetAngle(value); break;
    // The other axis is passed back in engine units, untouched by the scale.
    case PhysicsVar::PositionX: o->SetPosition(scaled, b->GetPosition().y); break;
    case PhysicsVar::PositionY: o->SetPosition(b->GetPosition().x, scaled); break;
    case PhysicsVar::AngularVelocity: o->SetAngularVelocity(value); break;
    case PhysicsVar::LinearVelocityX: o->SetLinearVelocity(scaled, b->GetLinearVelocity().y); break;
    case PhysicsVar::LinearVelocityY: o->SetLinearVelocity(b->GetLinearVelocity().x, scaled); break;
    case PhysicsVar::SpeedX: o->SetLinearVelocity(scaled, b->GetLinearVelocity().y); break;
    case PhysicsVar::SpeedY: o->SetLinearVelocity(b->GetLinearVelocity().x, scaled); break;
    // A negative damping divides by zero at some speed: it stops at 0, as
    // a fixture's does.
    case PhysicsVar::AngularDamping: b->SetAngularDamping(std::max(0.0f, value)); break;
    case PhysicsVar::LinearDamping: b->SetLinearDamping(std::max(0.0f, value)); break;
    case PhysicsVar::Bullet: b->SetBullet(value > 0.5f); break;
    case PhysicsVar::FixedRotation:
        // Free to turn, the body is weighed again as its fixtures give it.
        if (b->GetType() == b2_dynamicBody && b->IsFixedRotation() && value <= 0.5f && !o->InertiaHolds(nullptr, 0)) {
            RaiseErrorText("Can not set phy_fixed_rotation: the body could not turn");
            return false;
        }
        // On a change, Box2D also zeroes the angular velocity and recomputes the mass data.
        b->SetFixedRotation(value > 0.5f);
        break;
    case PhysicsVar::Active: b->SetEnabled(value > 0.5f); break;
    // The remaining variables, such as mass or sleeping, are read-only: a finite value is ignored
    // without an error.
    default: break;
    }
    return true;
}
} // namespace

// Sets just these two hooks. Physics_InstallServices calls it after assigning the whole table, so
// its moved and release hooks stay in place.
void Physics_InstallVariables()
{
    g_InstancePhysicsHooks.get = GetVar;
    g_InstancePhysicsHooks.set = SetVar;
}
