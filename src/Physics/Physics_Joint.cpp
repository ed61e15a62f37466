// The joint table and the joint values. A gear joint holds its two joints and
// their bodies by pointer inside the engine, so whatever removes a joint
// removes the gear joints built on it first; none is left dangling.
#include "Physics/Physics_Joint.h"

#include <map>
#include <vector>

#include "Physics/Physics_World.h"

namespace {
// Map entries do not move, so a PhysicsJoint pointer handed out stays good while other joints come
// and go. It ends when its own entry is erased.
std::map<int32_t, PhysicsJoint> s_joints;
// Raised before it is used, so the first id is 1 and user data of 0 matches no entry.
int32_t s_lastJointId = 0;

// Gives zero when there is no run world or its speed is 0. That avoids the division and makes the
// forces and torques read through it come out as 0.
float InverseStep(const PhysicsJoint* j)
{
    const CPhysicsWorld* w = Physics_RunWorld();
    return w && w->updateSpeed != 0 ? 1.0f / static_cast<float>(w->updateSpeed) : 0.0f;
}

// Turns frequency and damping ratio into engine stiffness and damping, from the masses the bodies
// have at the time of the call. Two dynamic bodies of 2 kg act as a reduced mass of 1 kg, so 1 Hz
// at ratio 0.5 gives a stiffness of (2 pi)^2, about 39.5, and a damping of 2 * 0.5 * 2 pi, about
// 6.28.
void ApplySpring(PhysicsJoint* j)
{
    b2Body* a = j->joint->GetBodyA();
    b2Body* b = j->joint->GetBodyB();
    float stiffness = 0, damping = 0;
    switch (j->joint->GetType()) {
    case e_distanceJoint:
        // A rope is an engine distance joint too, so the type cannot tell them apart. The kind
        // keeps the spring off ropes.
        if (j->kind != JointKind::Distance) return;
        b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
        static_cast<b2DistanceJoint*>(j->joint)->SetStiffness(stiffness);
        static_cast<b2DistanceJoint*>(j->joint)->SetDamping(damping);
        break;
    case e_wheelJoint:
        b2LinearStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
        static_cast<b2WheelJoint*>(j->joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(j->joint)->SetDamping(damping);
        break;
    case e_weldJoint:
        // A weld's spring resists turning, so it is worked out from the rotational inertias
        // instead of the masses.
        b2AngularStiffness(stiffness, damping, j->frequency, j->dampingRatio, a, b);
        static_cast<b2WeldJoint*>(j->joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(j->joint)->SetDamping(damping);
        break;
    default: break;
    }
}
} // namespace

PhysicsJoint* PhysicsJoint_Find(int32_t id)
{
    auto it = s_joints.find(id);
    return it == s_joints.end() ? nullptr : &it->second;
}

// Goes through the id kept in the engine joint's user data, so the result is null for a null joint
// and for an id no longer in the table.
PhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint)
{
    return joint ? PhysicsJoint_Find(static_cast<int32_t>(const_cast<b2Joint*>(joint)->GetUserData().pointer)) : nullptr;
}

PhysicsJoint* PhysicsJoint_Add(CPhysicsWorld* world, const b2JointDef& def, JointKind kind)
{
    b2Joint* joint = world->world.CreateJoint(&def);
    // A refused creation uses up no id and leaves the table as it was.
    if (!joint) return nullptr;
    const int32_t id = ++s_lastJointId;
    joint->GetUserData().pointer = static_cast<uintptr_t>(id);
    PhysicsJoint& j = s_joints[id];
    j.world = world;
    j.joint = joint;
    j.id = id;
    j.kind = kind;
    return &j;
}

bool PhysicsJoint_Delete(int32_t id)
{
    auto it = s_joints.find(id);
    if (it == s_joints.end()) return false;
    // A copy, because the erase below destroys the entry while its joint and world are still
    // needed.
    const PhysicsJoint j = it->second;
    s_joints.erase(it);
    // Gear joints on this one go first, while their pointers are still good.
    std::vector<int32_t> gears;
    // Ids are gathered first and deleted afterwards, since each nested delete erases from the map
    // being walked here. The entry itself is already gone, so the scan cannot meet it.
    for (const auto& [gid, g] : s_joints) {
        if (g.joint->GetType() != e_gearJoint || g.world != j.world) continue;
        auto* gear = static_cast<b2GearJoint*>(g.joint);
        if (gear->GetJoint1() == j.joint || gear->GetJoint2() == j.joint) gears.push_back(gid);
    }
    for (int32_t gid : gears) PhysicsJoint_Delete(gid);
    j.world->world.DestroyJoint(j.joint);
    return true;
}

void CPhysicsWorld::DestroyJoint(b2Joint* joint)
{
    // Comparing the pointers makes sure the entry found by id really is this joint. A joint the
    // table does not know goes straight to the engine.
    if (PhysicsJoint* j = PhysicsJoint_FindByJoint(joint); j && j->joint == joint) {
        PhysicsJoint_Delete(j->id);
    } else {
        world.DestroyJoint(joint);
    }
}

// Must run outside a world step: the engine destroys no joints while it is locked, and the first
// loop ends only because each deletion shortens the body's list.
void CPhysicsWorld::DestroyJointsOf(b2Body* body)
{
    // Each deletion may take gear joints with it; start again from the
    // body's list every time.
    while (b2JointEdge* e = body->GetJointList()) DestroyJoint(e->joint);
    // Gear joints also hold the bodies of their joints' far sides.
    std::vector<int32_t> gears;
    for (const auto& [gid, g] : s_joints) {
        if (g.world != this || g.joint->GetType() != e_gearJoint) continue;
        auto* gear = static_cast<b2GearJoint*>(g.joint);
        // A gear whose two joints both touch the body is listed twice. The second delete then
        // finds no such id and returns false, which does no harm.
        for (b2Joint* part : {gear->GetJoint1(), gear->GetJoint2()}) {
            if (part->GetBodyA() == body || part->GetBodyB() == body) gears.push_back(gid);
        }
    }
    for (int32_t gid : gears) PhysicsJoint_Delete(gid);
}

void PhysicsJoint_EnableMotor(PhysicsJoint* j, bool on)
{
    b2Joint* joint = j->joint;
    switch (joint->GetType()) {
    case e_revoluteJoint: static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on); break;
    case e_prismaticJoint: static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on); break;
    case e_wheelJoint: static_cast<b2WheelJoint*>(joint)->EnableMotor(on); break;
    default: return;
    }
    // The engine moves only awake bodies, so both are woken even if the motor was already in the
    // wanted state. Joints without a motor have returned by now.
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

void PhysicsJoint_SetSpring(PhysicsJoint* j, float frequency, float dampingRatio)
{
    j->frequency = frequency;
    j->dampingRatio = dampingRatio;
    ApplySpring(j);
}

float PhysicsJoint_GetValue(PhysicsJoint* j, int32_t valueId)
{
    b2Joint* joint = j->joint;
    const float s = j->world->scale;
    // The scale is metres per script unit, so engine lengths are divided by it on the way out: at
    // a scale of 0.1, an anchor at 5 m reads as 50.
    const float k = 1.0f / s;
    const float inv = InverseStep(j);
    const b2JointType type = joint->GetType();
    // At most one of these casts is non-null, so each value below picks the joint type that has it
    // and otherwise gives 0.
    auto* rev = type == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* pri = type == e_prismaticJoint ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* whe = type == e_wheelJoint ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* dis = type == e_distanceJoint ? static_cast<b2DistanceJoint*>(joint) : nullptr;
    auto* pul = type == e_pulleyJoint ? static_cast<b2PulleyJoint*>(joint) : nullptr;
    auto* fri = type == e_frictionJoint ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    const bool rope = j->kind == JointKind::Rope;
    switch (valueId) {
    case 0: return joint->GetAnchorA().x * k;
    case 1: return joint->GetAnchorA().y * k;
    case 2: return joint->GetAnchorB().x * k;
    case 3: return joint->GetAnchorB().y * k;
    case 4: return joint->GetReactionForce(inv).x;
    case 5: return joint->GetReactionForce(inv).y;
    case 6: return joint->GetReactionTorque(inv);
    case 7: return rev ? rev->GetMotorSpeed() : pri ? pri->GetMotorSpeed() : whe ? whe->GetMotorSpeed() : 0;
    case 8:
        if (rev) return rev->GetJointAngle();
        return type == e_weldJoint ? static_cast<b2WeldJoint*>(joint)->GetReferenceAngle() : 0;
    case 9: return rev ? rev->GetMotorTorque(inv) : whe ? whe->GetMotorTorque(inv) : 0;
    case 10: return rev ? rev->GetMaxMotorTorque() : whe ? whe->GetMaxMotorTorque() : 0;
    case 11: return pri ? pri->GetJointTranslation() * k : whe ? whe->GetJointTranslation() * k : 0;
    case 12: return pri ? pri->GetJointSpeed() : whe ? whe->GetJointLinearSpeed() : 0;
    case 13: return pri ? pri->GetMotorForce(inv) : 0;
    case 14: return pri ? pri->GetMaxMotorForce() : 0;
    case 15: return dis && !rope ? dis->GetLength() * k : pul ? pul->GetLengthA() * k : 0;
    case 16: return pul ? pul->GetLengthB() * k : 0;
    // Spring values come from the stored numbers, because the engine joint holds only the
    // stiffness and damping derived from them.
    case 17: return ((dis && !rope) || whe || type == e_weldJoint) ? j->dampingRatio : 0;
    case 18: return ((dis && !rope) || whe || type == e_weldJoint) ? j->frequency : 0;
    // Limits are radians in the engine and degrees here: pi / 2 reads as 90.
    case 19: return rev ? rev->GetLowerLimit() * 180.0f / kPhysicsPi : 0;
    case 20: return rev ? rev->GetUpperLimit() * 180.0f / kPhysicsPi : 0;
    case 21: return rev && rev->IsLimitEnabled() ? 1 : 0;
    case 22: return dis && rope ? dis->GetMaxLength() * k : 0;
    case 23: return fri ? fri->GetMaxTorque() : 0;
    case 24: return fri ? fri->GetMaxForce() : 0;
    default: return 0;
    }
}

// Ids that have no case here, such as the anchors and reaction forces, can be read but not
// written; writing them does nothing, as does a value the joint type lacks.
void PhysicsJoint_SetValue(PhysicsJoint* j, int32_t valueId, float value)
{
    b2Joint* joint = j->joint;
    const float s = j->world->scale;
    const b2JointType type = joint->GetType();
    auto* rev = type == e_revoluteJoint ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* pri = type == e_prismaticJoint ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* whe = type == e_wheelJoint ? static_cast<b2WheelJoint*>(joint) : nullptr;
    auto* dis = type == e_distanceJoint ? static_cast<b2DistanceJoint*>(joint) : nullptr;
    auto* fri = type == e_frictionJoint ? static_cast<b2FrictionJoint*>(joint) : nullptr;
    const bool rope = j->kind == JointKind::Rope;
    const bool spring = (dis && !rope) || whe || type == e_weldJoint;
    switch (valueId) {
    case 7:
        if (!rev && !pri && !whe) return;
        joint->GetBodyA()->SetAwake(true);
        joint->GetBodyB()->SetAwake(true);
        if (rev) rev->SetMotorSpeed(value);
        if (pri) pri->SetMotorSpeed(value);
        if (whe) whe->SetMotorSpeed(value);
        return;
    case 10:
        if (rev) rev->SetMaxMotorTorque(value);
        if (whe) whe->SetMaxMotorTorque(value);
        return;
    case 14:
        if (pri) pri->SetMaxMotorForce(value);
        return;
    case 15:
        if (dis && !rope) dis->SetLength(value * s);
        return;
    case 17:
        // Each half of the spring is written with the other half as stored, since stiffness and
        // damping are both recomputed from the pair.
        if (spring) PhysicsJoint_SetSpring(j, j->frequency, value);
        return;
    case 18:
        if (spring) PhysicsJoint_SetSpring(j, value, j->dampingRatio);
        return;
    // The engine refuses a lower limit above the upper one.
    case 19:
        // With an upper limit of 45 degrees, a lower limit of 90 is dropped without a message. To
        // move the whole range up, write the upper limit first; to move it down, the lower.
        if (rev && value * kPhysicsPi / 180.0f <= rev->GetUpperLimit()) rev->SetLimits(value * kPhysicsPi / 180.0f, rev->GetUpperLimit());
        return;
    case 20:
        if (rev && rev->GetLowerLimit() <= value * kPhysicsPi / 180.0f) rev->SetLimits(rev->GetLowerLimit(), value * kPhysicsPi / 180.0f);
        return;
    case 21:
        if (rev) rev->EnableLimit(value > 0.5f);
        return;
    case 22:
        if (dis && rope) {
            // The rest length follows the maximum, so the two stay together: 50 at a scale of 0.1
            // sets both to 5 m.
            dis->SetMaxLength(value * s);
            dis->SetLength(value * s);
        }
        return;
    case 23:
        // The engine asserts on a negative maximum; the comparison also fails for a NaN, so both
        // are ignored.
        if (fri && value >= 0) fri->SetMaxTorque(value);
        return;
    case 24:
        if (fri && value >= 0) fri->SetMaxForce(value);
        return;
    default: return;
    }
}
