#include "Code/Variable_Target.h"

TargetVisitor g_VariableTargetVisitor = nullptr;
