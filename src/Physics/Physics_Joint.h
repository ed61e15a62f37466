// The process-wide joint table: script joint ids (from 1, never reused) to
// engine joints, the creators of the nine kinds with their unit conversions,
// and the joint values read and written by value id.
#pragma once
#include <cstdint>

#include <box2d/box2d.h>

class CPhysicsWorld;

enum class JointKind { Distance, Rope, Revolute, Prismatic, Pulley, Wheel, Gear, Weld, Friction };

struct PhysicsJoint {
    CPhysicsWorld* world = nullptr;
    b2Joint* joint = nullptr;
    int32_t id = 0;
    JointKind kind = JointKind::Distance;
    // The spring as scripts give it; the engine keeps stiffness and damping.
    float frequency = 0, dampingRatio = 0;
};

PhysicsJoint* PhysicsJoint_Find(int32_t id);
PhysicsJoint* PhysicsJoint_FindByJoint(const b2Joint* joint);
// Creates the engine joint and gives it the next id.
PhysicsJoint* PhysicsJoint_Add(CPhysicsWorld* world, const b2JointDef& def, JointKind kind);
// Removes the id and destroys the engine joint, and first every gear joint
// built on it; false when the id is unknown.
bool PhysicsJoint_Delete(int32_t id);
float PhysicsJoint_GetValue(PhysicsJoint* j, int32_t valueId);
void PhysicsJoint_SetValue(PhysicsJoint* j, int32_t valueId, float value);
void PhysicsJoint_EnableMotor(PhysicsJoint* j, bool on);
// Sets frequency and damping ratio of a distance, wheel or weld joint.
void PhysicsJoint_SetSpring(PhysicsJoint* j, float frequency, float dampingRatio);
