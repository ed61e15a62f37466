// The byte-code verifier: before a code unit first runs, every path from its
// entry is followed with the shape of the value stack, so that the fast loop
// never pops what was not pushed nor reads an entry as a type it does not hold.
#pragma once
#include <cstddef>
#include <cstdint>

class CCode;
class VMBuffer;
struct VMExecContext;

struct VMVerifyResult {
    bool ok = true;
    int32_t offset = -1;    // of the instruction refused
    int32_t maxDepth = 0;   // bytes the unit's own entries take at most
    char reason[160] = {};
};

// Marks instructions that run while the innermost try record's stack has
// been popped into: a throw out of them (or out of a call they make) cannot
// resume that record's handler.
constexpr uint8_t kTryStackPopped = 4;

// Follows every path from entry through bytes[0, size). stackScopes (one
// byte per word, or null) gathers how instructions that take a scope from the
// stack got it (kStackScopeProven, kStackScopeUnknown) and kTryStackPopped.
VMVerifyResult VM_VerifyCode(const uint8_t* bytes, int32_t size, uint32_t entry, uint8_t* stackScopes = nullptr);

// True when the verifier proved that the instruction at pc of the running
// unit takes the stack-top or member scope from the stack as a constant.
bool VM_StackScopeProven(const VMExecContext* ctx);

// Verifies a unit once, before its first run. False: the unit is refused (a
// load error naming it was raised; when that returns, the unit must not run).
bool VM_CheckUnit(CCode* code);

// A flag of code units set with the verifier's pass when the first
// instruction is exit: a run would do nothing at all (while no debugger is
// attached to plant words over it). An event kept only for what its
// presence does elsewhere (a collision event that lets a pair collide) is
// such code.
constexpr uint32_t kCodeOnlyExits = 0x20000000u;
// Set while a debugger is attached to the interpreter.
extern bool g_VMDebuggerAttached;

// What a throw abandons on the value stack. For the instruction at pc of a
// unit (entered at entry) the stack below the entries it takes, as the
// verifier follows it: a tag per 4-byte unit from the frame down (type * 4 +
// part, the part counting down to 0 within an entry; the two tags below mark
// what holds no entry). The top argUnits units are a built-in's arguments,
// which it moves 4 bytes down when they are not 8-byte aligned. Made on the
// first throw through the buffer and kept until the buffer goes.
constexpr uint8_t kUnwindWithTag = 0xF0;     // a with-block frame (its size: VM_WithFrameBytes)
constexpr uint8_t kUnwindGarbageTag = 0xF1;  // bytes nothing wrote
struct VMUnwindRecord {
    int32_t units = 0;
    int32_t argUnits = 0;
    const uint8_t* tags = nullptr;
};
// False when the instruction has none (unreachable, the unit refused).
// Paths that bring it different shapes share the entries they agree on
// from the frame up.
bool VM_UnwindRecord(VMBuffer* buffer, uint32_t entry, int32_t pc, VMUnwindRecord* out);
// The offset of the instruction that ends where `end` starts, or -1.
int32_t VM_InstructionBefore(VMBuffer* buffer, uint32_t entry, int32_t end);
// Drops what was kept for a buffer that goes.
void VM_ForgetUnwindLayouts(const VMBuffer* buffer);
