// Writes through an instance target (an object index with its descendants,
// an instance id, or -3 all): the instances area visits every instance the
// target names; the interpreter writes each one.
#pragma once
#include <cstdint>

class BRObjectBase;

using TargetWrite = bool (*)(BRObjectBase* instance, void* context);
// Calls write for every live instance the target names and returns the
// result of the last write; raises the no-instance errors itself. Null
// until the instances area installs it.
using TargetVisitor = bool (*)(int32_t target, TargetWrite write, void* context);
extern TargetVisitor g_VariableTargetVisitor;
// The one instance a target names when the visitor would write exactly that
// instance and nothing else (an id, or an object with a single live instance
// and no pending one); null otherwise, and then the visitor decides. Null
// until the instances area installs it.
using SoleTargetFinder = BRObjectBase* (*)(int32_t target);
extern SoleTargetFinder g_VariableSoleTarget;
