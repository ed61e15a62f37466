// The byte-code verifier: before a code unit first runs, every path from its
// entry is followed with the shape of the value stack, so that the fast loop
// never pops what was not pushed nor reads an entry as a type it does not hold.
#pragma once
#include <cstddef>
#include <cstdint>

class CCode;
struct VMExecContext;

struct VMVerifyResult {
    bool ok = true;
    int32_t offset = -1;    // of the instruction refused
    int32_t maxDepth = 0;   // bytes the unit's own entries take at most
    char reason[160] = {};
};

// Follows every path from entry through bytes[0, size). stackScopes (one
// byte per word, or null) gathers how instructions that take a scope from the
// stack got it (kStackScopeProven, kStackScopeUnknown).
VMVerifyResult VM_VerifyCode(const uint8_t* bytes, int32_t size, uint32_t entry, uint8_t* stackScopes = nullptr);

// True when the verifier proved that the instruction at pc of the running
// unit takes the stack-top or member scope from the stack as a constant.
bool VM_StackScopeProven(const VMExecContext* ctx);

// Verifies a unit once, before its first run. False: the unit is refused (a
// load error naming it was raised; when that returns, the unit must not run).
bool VM_CheckUnit(CCode* code);
