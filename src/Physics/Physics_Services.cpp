// Physics as the runner core reaches it: only debug mode's switch of assertion
// failures into script errors lives here.
#include "Physics/Physics_Services.h"

namespace {
bool s_assertErrors = false;
}

void Physics_EnableAssertErrors() { s_assertErrors = true; }
bool Physics_AssertErrorsEnabled() { return s_assertErrors; }
