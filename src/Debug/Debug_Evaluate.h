// The debugger's compiled watch and condition code: reading it from a request,
// linking its variable, function and string references, and running it as a
// code unit of its own, which the byte-code verifier passes first, with
// run-time errors suppressed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Value.h"

class DebugReader;

struct DebugCompiledCode {
    std::vector<uint8_t> code;
    std::vector<std::string> strings;
    // False when the code cannot run: a reference that names nothing, or an
    // offset outside the code.
    bool linked = false;
};

// Reads one compiled unit from its source text on. In a watch a function
// occurrence names the word to patch; in a condition the word 4 bytes after
// it. Reads the whole entry even when it does not link, so that the entries
// after it stay readable; false when the request ran out.
bool Debug_ReadCompiledCode(DebugReader& in, bool watch, DebugCompiledCode* out);

// Runs linked code in the running script's context (self, other and its
// locals), or on a stand-in instance when no script runs. False, with result
// unset, when it could not be run or raised an error.
bool Debug_RunCompiledCode(const DebugCompiledCode& code, RValue* result);

// A breakpoint's stored condition bytes, read and run.
bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, RValue* result);

// Drops the stand-in instance (tests, between games).
void Debug_ForgetWatchInstance();
