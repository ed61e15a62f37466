// Debug drawing of the physics world (a stand-in until the drawer is built:
// it draws nothing).
#include "Physics/Physics_World.h"

void Physics_DrawWorldDebug(CPhysicsWorld*, uint32_t) {}
void Physics_DrawObjectDebug(CPhysicsObject*, float) {}
