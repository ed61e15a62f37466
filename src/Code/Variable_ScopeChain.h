// The global scope chain: the global object, then the objects linked behind
// it through their next link (script-object mode links its global object
// there). Reads, writes and deletes of scope -11 walk it.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

// False when no object of the chain holds the variable (result untouched).
bool Variable_GetInScopeChain(int32_t id, int32_t index, RValue* result);
void Variable_SetInScopeChain(int32_t id, int32_t index, const RValue* value);
// False only for a variable that is held but not configurable.
bool Variable_DeleteInScopeChain(int32_t id, int32_t index);

// Accessor pairs met on the chain: script-object mode installs the calls;
// null outside it, where an accessor pair is read and written as a value.
struct ScopeChainHooks {
    void (*getter)(BRObjectBase* self, RValue* result, const RValue* accessor) = nullptr;
    void (*setter)(BRObjectBase* self, const RValue* value, const RValue* accessor) = nullptr;
};
extern ScopeChainHooks g_ScopeChainHooks;
