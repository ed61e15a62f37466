// Packed value-stack entries: loads and stores through memcpy (entries are
// 4-byte aligned at best), entry sizes by type nibble, and the opcode
// handlers shared between the interpreter units.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Code/Code_Value.h"
#include "Code/VM_Format.h"

struct VMExecContext;

namespace vmstack {

// Stack entry size by type nibble.
inline constexpr uint8_t kEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
// The entry pop.e moves beneath others, by its type nibble: the entries of
// kEntrySize except a dynamic string, which no compiler moves so.
inline constexpr uint8_t kPopEEntrySize[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert([] {
    for (uint32_t t = 0; t < 16; ++t) {
        if (kPopEEntrySize[t] != (t == vm::T_DSTRING ? 0 : kEntrySize[t])) return false;
    }
    return true;
}(), "pop.e moves the entries the stack holds, dynamic strings aside");
// A number pushed from its operand is the operand's bytes as they stand.
static_assert([] {
    for (uint32_t t = vm::T_DOUBLE; t <= vm::T_BOOL; ++t) {
        if (vm::OperandSize(t) != kEntrySize[t]) return false;
    }
    return true;
}(), "number operands and their stack entries have one size");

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
inline uint64_t U64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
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
// Two 8-byte halves, kept in general registers: the compiler would otherwise
// merge them into one 16-byte access, which a value written as two halves
// cannot be forwarded to.
inline void Load16(const void* src, uint64_t* a, uint64_t* b)
{
    memcpy(a, src, 8);
    memcpy(b, static_cast<const uint8_t*>(src) + 8, 8);
    asm("" : "+r"(*a), "+r"(*b));
}
inline RValue V(const uint8_t* p)
{
    uint64_t a;
    uint64_t b;
    Load16(p, &a, &b);
    RValue v;
    memcpy(&v.v64, &a, 8);
    memcpy(&v.flags, &b, 8);
    return v;
}
inline void Put(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }
inline void Put(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
inline void Put(uint8_t* p, int64_t v) { memcpy(p, &v, 8); }
inline void Put(uint8_t* p, double v) { memcpy(p, &v, 8); }
inline void Put(uint8_t* p, float v) { memcpy(p, &v, 4); }
inline void Put(uint8_t* p, RefString* v) { memcpy(p, &v, 8); }
inline void Put(uint8_t* p, const RValue& v)
{
    memcpy(p, &v.v64, 8);
    memcpy(p + 8, &v.flags, 8);
}
// Values are written and copied as two 8-byte halves: a 16-byte load of
// data written by narrower stores cannot be forwarded and stalls the loop.
inline void PutKind(uint8_t* p, uint32_t kind)
{
    const uint64_t kindAndFlags = uint64_t(kind) << 32;
    memcpy(p + 8, &kindAndFlags, 8);
}
inline void PutUndefined(uint8_t* p)
{
    const uint64_t zero = 0;
    memcpy(p, &zero, 8);
    PutKind(p, VALUE_UNDEFINED);
}
inline void PutReal(uint8_t* p, double d)
{
    memcpy(p, &d, 8);
    PutKind(p, VALUE_REAL);
}
inline void Copy16(void* dst, const void* src)
{
    uint64_t a;
    uint64_t b;
    Load16(src, &a, &b);
    memcpy(dst, &a, 8);
    memcpy(static_cast<uint8_t*>(dst) + 8, &b, 8);
}
inline uint32_t KindAt(const uint8_t* p) { return U32(p + 12) & KIND_MASK; }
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

// Whether a classic comparison of kind 1-6 holds for the difference d
// (not-a-number: only "not equal" holds).
__attribute__((always_inline)) inline bool CompareDifference(int kind, double d, double eps)
{
    if (d != d) return kind == 4;
    switch (kind) {
    case 1: return d < -eps;
    case 2: return d <= eps;
    case 3: return d >= -eps && d <= eps;
    case 4: return d < -eps || d > eps;
    case 5: return d >= -eps;
    case 6: return d > eps;
    default: return false;
    }
}

// The processor's truncation toward zero: out of range and not-a-number give
// the smallest integer, in one instruction and without undefined behaviour.
inline int64_t TruncBits64(double d)
{
#if defined(__x86_64__)
    int64_t t;
    asm("cvttsd2si %1, %0" : "=r"(t) : "x"(d));
    return t;
#else
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 ? static_cast<int64_t>(d) : INT64_MIN;
#endif
}
inline int32_t TruncBits32(double d)
{
#if defined(__x86_64__)
    int32_t t;
    asm("cvttsd2si %1, %0" : "=r"(t) : "x"(d));
    return t;
#else
    return d > -2147483649.0 && d < 2147483648.0 ? static_cast<int32_t>(d) : INT32_MIN;
#endif
}

// fmod(a, b), which is exact: a whole dividend of at least 1 and a whole
// divisor (a counter, an index, a generator's state) take the integer
// remainder, the same number, without the library's loop. The positive
// dividend keeps the sign of a zero result and leaves out the one division
// that overflows; a value out of range truncates to the smallest integer,
// which fails the comparison with its real (or the test of ia).
inline double ModReals(double a, double b)
{
    const int64_t ia = TruncBits64(a);
    const int64_t ib = TruncBits64(b);
    if (ia >= 1 && ib != 0 && double(ia) == a && double(ib) == b) return double(ia % ib);
    return std::fmod(a, b);
}

// ModReals(a, k) for a divisor k fixed ahead: a whole k with 1 <= |k| <= 2^53,
// d = |k| and inverse = 1.0 / d. A whole dividend from 1 to 2^53 takes the
// quotient from the inverse, within three of the true one, and corrects the
// remainder: no division.
struct WholeDivisor {
    int64_t d;
    double inverse;
    double k;
};
inline bool MakeWholeDivisor(double k, WholeDivisor* out)
{
    constexpr double kWhole = 9007199254740992.0;  // 2^53
    const double d = std::fabs(k);
    if (!(d >= 1.0 && d <= kWhole) || d != std::trunc(d)) return false;
    *out = WholeDivisor{int64_t(d), 1.0 / d, k};
    return true;
}
inline double ModWhole(double a, const WholeDivisor& w)
{
    constexpr int64_t kWhole = int64_t(1) << 53;
    const int64_t ia = TruncBits64(a);
    if (__builtin_expect(ia >= 1 && ia <= kWhole && double(ia) == a, 1)) {
        int64_t r = ia - TruncBits64(a * w.inverse) * w.d;
        if (__builtin_expect(uint64_t(r) >= uint64_t(w.d), 0)) {
            while (r < 0) r += w.d;
            while (r >= w.d) r -= w.d;
        }
        return double(r);
    }
    return ModReals(a, w.k);
}

// ModWhole with the quotient truncated where it is computed, in the real
// unit (SSE4.1's round): the result depends on no trip through the integer
// unit and back, whose two conversions were most of the remainder's latency.
// A dividend up to 2^52 and a divisor up to 2^51 keep the product of the
// quotient (within one of the true one) and the divisor, and the remainder,
// whole reals that are exact; anything else is ModWhole's. The caller checks
// that the processor has the instruction (HasRoundInstruction).
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.1")))
#endif
inline double ModWholeRounded(double a, const WholeDivisor& w)
{
    constexpr double k2p52 = 4503599627370496.0;
    const double d = double(w.d);
    if (__builtin_expect(a >= 1.0 && a <= k2p52 && w.d <= (int64_t(1) << 51) && a == __builtin_trunc(a), 1)) {
        double r = a - __builtin_trunc(a * w.inverse) * d;
        if (__builtin_expect(!(r >= 0.0 && r < d), 0)) {
            while (r < 0.0) r += d;
            while (r >= d) r -= d;
        }
        return r;
    }
    return ModWhole(a, w);
}
inline bool HasRoundInstruction()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
#else
    return true;
#endif
}

// The handler's name in messages ("DoAdd" ...), by opcode index.
const char* OpcodeText(uint32_t index);

// Script-object semantics of the family (bits 8-11 of the word), installed by
// that layer; index = opcode & 0x1F. Null: the instruction is refused.
extern VMHandlerFn g_VMObjectModeHandlers[32];
