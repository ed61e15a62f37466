// Physics as the runner core reaches it: the built-in group and debug mode's
// switch that turns physics-engine assertion failures into script errors.
#pragma once

void Physics_EnableAssertErrors();
bool Physics_AssertErrorsEnabled();
void RegisterPhysicsFunctions();
