// Packed value-stack entries: loads and stores through memcpy (entries are
// 4-byte aligned at best), entry sizes by type nibble, and the opcode
// handlers shared between the interpreter units.
#pragma once
#include <cstdint>
#include <cstring>

#include "Code/Code_Value.h"

struct VMExecContext;

namespace vmstack {

// Stack entry size by type nibble.
inline constexpr uint8_t kEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};

inline int32_t I32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline int64_t I64(const uint8_t* p)
{
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline double D(const uint8_t* p)
{
    double v;
    memcpy(&v, p, 8);
    return v;
}
inline float F(const uint8_t* p)
{
    float v;
    memcpy(&v, p, 4);
    return v;
}
inline RefString* S(const uint8_t* p)
{
    RefString* v;
    memcpy(&v, p, 8);
    return v;
}
inline RValue V(const uint8_t* p)
{
    RValue v;
    memcpy(&v, p, 16);
    return v;
}
inline void Put(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }
inline void Put(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void Put(uint8_t* p, int64_t v) { memcpy(p, &v, 8); }
inline void Put(uint8_t* p, double v) { memcpy(p, &v, 8); }
inline void Put(uint8_t* p, float v) { memcpy(p, &v, 4); }
inline void Put(uint8_t* p, RefString* v) { memcpy(p, &v, 8); }
inline void Put(uint8_t* p, const RValue& v) { memcpy(p, &v, 16); }
inline void PutUndefined(uint8_t* p)
{
    RValue v;
    SetUndefined(&v);
    Put(p, v);
}
inline void PutReal(uint8_t* p, double d)
{
    RValue v;
    SetReal(&v, d);
    Put(p, v);
}
inline RValue MakeValue(uint32_t kind, int64_t payload)
{
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
// Releases what a stack value holds and leaves it undefined.
inline void Release(uint8_t* p)
{
    RValue v = V(p);
    if (IsRefKind(v.kind) || v.Kind() == VALUE_PTR) FreeValue(&v);
    PutUndefined(p);
}

} // namespace vmstack

using VMHandlerFn = void* (*)(uint32_t word, void* sp, const uint8_t* operand, void* context);

// Handlers of the arithmetic, conversion and comparison family.
void* DoMul(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoDiv(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoRem(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoMod(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoAdd(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoSub(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoAnd(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoOr(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoXor(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoNeg(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoNot(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoShl(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoShr(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoConv(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoConvIntToValue(uint32_t w, void* sp, const uint8_t* op, void* ctx);
void* DoSet(uint32_t w, void* sp, const uint8_t* op, void* ctx);

// The handler's name in messages ("DoAdd" ...), by opcode index.
const char* OpcodeText(uint32_t index);

// Script-object semantics of the family (bits 8-11 of the word), installed by
// that layer; index = opcode & 0x1F. Null: the instruction is refused.
extern VMHandlerFn g_VMObjectModeHandlers[32];
