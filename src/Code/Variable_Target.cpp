// The hooks through which the instances area lets the interpreter write
// through an instance target; empty until that area installs them.
#include "Code/Variable_Target.h"

TargetVisitor g_VariableTargetVisitor = nullptr;
SoleTargetFinder g_VariableSoleTarget = nullptr;
