// Variable names and ids: every variable a script names is addressed by a
// 32-bit VariableId. Built-in variables sit below 100000; instance, global,
// struct, static and local variables share the slot numbering 100000 + slot.
#pragma once
#include <cstdint>

constexpr int32_t kVariableSlotBase = 100000;

// Called by the variable chunk reader: fresh name tables for a package.
void InitVariableNameTables(int32_t globalCount, int32_t instanceCount);
// The id under which a member name is stored; registers unknown names.
int32_t FindOrAddVariableSlot(const char* name);
// VariableNameMap lookup only; -1 when unknown.
int32_t LookupVariableSlot(const char* name);
// Name of an id for messages ("<unknown variable>" when it has none).
const char* VariableName(int32_t id);
