#include "Code/Variable_Target.h"

TargetVisitor g_VariableTargetVisitor = nullptr;
SoleTargetFinder g_VariableSoleTarget = nullptr;
