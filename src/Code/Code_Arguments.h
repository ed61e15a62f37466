// Argument readers of the built-in functions: each converts args[i] to the
// native type wanted or raises a run-time error naming the built-in, the
// argument position and the offending kind. Texts handed out by BRGetString
// live in a scratch area that is reset after every built-in call.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

const char* KindName(const RValue* value);

float BRGetFloat(RValue* args, int32_t i);
uint32_t BRGetUint32(RValue* args, int32_t i);
int64_t BRGetInt64(RValue* args, int32_t i);
bool BRGetBool(RValue* args, int32_t i);
const char* BRGetString(RValue* args, int32_t i);
intptr_t BRGetPtrOrInt(RValue* args, int32_t i);
void* GetArgPtr(RValue* args, int32_t i);

// The readers with the argument count: an index at or past argc is refused
// with "%s argument %d missing" instead of reading past the arguments.
// A real argument is read inline; every other case goes to the full reader.
double BRGetRealChecked(RValue* args, int32_t argc, int32_t i);
int32_t BRGetInt32Checked(RValue* args, int32_t argc, int32_t i);
inline double BRGetReal(RValue* args, int32_t argc, int32_t i)
{
    if (i >= 0 && i < argc && args[i].Kind() == VALUE_REAL) return args[i].val;
    return BRGetRealChecked(args, argc, i);
}
// The full reader's answer for a real: its low 32 bits after truncation to
// 64 bits, where anything out of that range (and not-a-number) truncates to
// the most negative value. The processor's truncation gives exactly that in
// one instruction, so the inline readers need no range test.
inline int32_t RealToInt32Bits(double d)
{
#if defined(__x86_64__)
    int64_t t;
    asm("cvttsd2si %1, %0" : "=r"(t) : "x"(d));
    return static_cast<int32_t>(static_cast<uint64_t>(t));
#else
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
#endif
}
inline int32_t BRGetInt32(RValue* args, int32_t argc, int32_t i)
{
    if (i >= 0 && i < argc && args[i].Kind() == VALUE_REAL) return RealToInt32Bits(args[i].val);
    return BRGetInt32Checked(args, argc, i);
}

// The readers without the count, for an index the caller has checked: a real
// is read inline, the rest through the full reader.
double BRGetRealFull(RValue* args, int32_t i);
int32_t BRGetInt32Full(RValue* args, int32_t i);
inline double BRGetReal(RValue* args, int32_t i)
{
    if (args[i].Kind() == VALUE_REAL) return args[i].val;
    return BRGetRealFull(args, i);
}
inline int32_t BRGetInt32(RValue* args, int32_t i)
{
    if (args[i].Kind() == VALUE_REAL) return RealToInt32Bits(args[i].val);
    return BRGetInt32Full(args, i);
}
const char* BRGetString(RValue* args, int32_t argc, int32_t i);
bool BRGetBool(RValue* args, int32_t argc, int32_t i);
int64_t BRGetInt64(RValue* args, int32_t argc, int32_t i);
// The text of argument i, or null when it was not passed or is undefined
// (optional text arguments).
const char* BROptionalString(RValue* args, int32_t argc, int32_t i);

// Conversions the readers build on, installed by the conversion layer:
// the number conversion of strings and structs (keepHexInt64: hexadecimal
// integer texts stay 64-bit integers) and the value text. Until they are
// installed the readers use plain parsing and the number text rules.
using ToNumberHook = void (*)(RValue* out, const RValue* value, bool keepHexInt64);
using ValueTextHook = const char* (*)(const RValue* value, char* buffer, int32_t size);
void SetArgumentConversions(ToNumberHook toNumber, ValueTextHook toText);

// Scratch area: Reserve hands out n bytes that stay valid until the reset.
char* ScratchReserve(int32_t n);
void ResetScratchArea();
// Whether anything was reserved since the last reset: every built-in call
// ends with a reset, which is then skipped when there is nothing to undo.
extern bool g_ScratchReserved;
inline void ResetScratchAreaIfUsed()
{
    if (g_ScratchReserved) ResetScratchArea();
}

// The relative-argument flag read by argument_relative.
extern uint8_t g_ArgumentRelative;

void* AllocMemory(uint64_t n);
void* ReallocMemory(void* block, uint64_t n);
int32_t FreeMemory(void* block);
void FreeBlock(void* block);
