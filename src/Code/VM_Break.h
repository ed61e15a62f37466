// The sub-operations of the break instruction other than the breakpoint:
// the array index check, the steps of multi-dimensional array access, the
// array owner token, the static-initialisation marker and the saved array
// holder.
#pragma once
#include <atomic>
#include <cstdint>

struct VMExecContext;
struct RValue;
class RefDynamicArrayOfRValue;

// The new stack pointer, or null when the word is not one of these
// sub-operations (the caller reports it).
void* VM_BreakSubOp(uint32_t word, void* sp, VMExecContext* ctx);

// A statics object counts as initialised when it holds this slot (set by
// the static break sub-operations).
constexpr int32_t kStaticMarkerSlot = 99999;

// The holder "savearef" keeps for "restorearef" (tests, debugger).
RefDynamicArrayOfRValue* VM_SavedArrayHolder();

// What the interpreter needs of the debugger around a stop. Unset entries
// mean: no link, no table, nothing to wait for.
struct VMDebuggerServices {
    bool (*linked)() = nullptr;
    // Newer packages: breakpoints may carry a condition.
    bool conditions = false;
    // The table entry of the breakpoint word at address; false for none.
    bool (*findBreakpoint)(const uint8_t* address, const uint8_t** condition, int32_t* conditionSize) = nullptr;
    void (*restoreWords)() = nullptr;
    void (*plantWords)() = nullptr;
    bool (*breakpointsLifted)() = nullptr;
    // Runs a breakpoint's compiled condition into result; false when it could
    // not be run or raised an error (the breakpoint then stops).
    bool (*evaluateCondition)(const uint8_t* code, int32_t size, RValue* result) = nullptr;
    void (*waitWhilePaused)() = nullptr;
    void (*pauseProfiler)() = nullptr;
    // The source line of pc in the running unit; unset: the unit's debug lines.
    int32_t (*lineAt)(const VMExecContext* ctx, int32_t pc) = nullptr;
};
extern VMDebuggerServices g_VMDebugger;

// The debugger's string table, read by pushes of operand type 7 while its
// compiled watch or condition code runs; the table is the caller's and must
// outlive the run. Null (or an index outside it) pushes a string without text.
void VM_SetDebuggerStrings(const char* const* texts, int32_t count);
const char* VM_DebuggerString(int32_t index);

// Instructions the debugger's watch or condition code may still run in the
// debug loop (-1: no limit). A watch that loops forever would hold the game
// and the debugger with it: past the budget the run ends with an error.
extern int64_t g_VMWatchBudget;
// Before each instruction while a budget is set: false while it lasts; once
// spent, raises the error (errors are suppressed for such code) and is true.
bool VM_WatchBudgetSpent(VMExecContext* ctx);

// Whether a condition's result lets its breakpoint stop: a number above 0.5;
// a result that is no number cannot be judged, so it stops too.
bool VM_ConditionHolds(const RValue& result);

// Stepping state: written by the debugger, read before each instruction.
struct VMStepState {
    std::atomic<int32_t> mode{-1};  // -1 off, 0 into, 1 over, 2 out
    std::atomic<bool> breakRequest{false};
    const void* lastSource = nullptr;
    int32_t lastLine = -1;
    int32_t lastDepth = 0;
};
extern VMStepState g_VMStep;

// The synthetic word the debug loop dispatches for a stop between steps.
constexpr uint32_t kVMStepBreakWord = 0xFF0F0000u;

// Where ctx stands: its source, the line of pc and the call depth (the
// debugger records them at a stop).
void VM_DebugLocation(const VMExecContext* ctx, int32_t pc, const void** source, int32_t* line, int32_t* depth);
// Before each instruction of the debug loop: true when it is to stop there.
bool VM_DebugShouldStop(const VMExecContext* ctx, int32_t pc);

// Executes the instruction word at ctx->pc (the loop's own dispatch).
using VMDispatchFn = void* (*)(uint32_t word, void* sp, VMExecContext* ctx);
// The breakpoint: decide, wait while the debugger holds the game, run the
// covered instruction, plant the breakpoints again.
void* VM_Breakpoint(uint32_t word, void* sp, VMExecContext* ctx, VMDispatchFn dispatch);
