// The instruction fuser: frequent sequences of plain reals (updates of a
// local, a global or a member of self or other, comparisons with their
// branch, whole counting loops) get handlers that run them at once, falling
// back to the plain handlers.
//
// Results, errors and branch targets inside a fused sequence are those of
// the plain loop: any other case runs the first instruction's own handler and
// the sequence continues instruction by instruction.
#include "Code/VM_ExecInline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_NumberKernel.h"
#include "Code/Code_StringAppend.h"
#include "Code/Code_Variable.h"
#include "Code/VM_BuiltinCall.h"
#include "Code/VM_Stack.h"
#include "Code/Variable_Table.h"
#include "Code/Variable_Target.h"

using namespace vmstack;
using vm::Scope;

namespace vmexec {

void* FusedTableMark(uint32_t, void* sp, const uint8_t*, void*) { return sp; }

namespace {


// SRC_MEMBER: a member (no built-in) of self or other, read from the cell the
// instance keeps for its id; the map is left to the plain handlers.
enum SrcKind : int { SRC_NONE, SRC_LOCAL, SRC_GLOBAL, SRC_ARG, SRC_IMM, SRC_INT, SRC_DOUBLE, SRC_MEMBER };

// The source an instruction of `size` bytes pushes, when it is one the fused
// handlers read: the specialised pushes and the generic push of a local, a
// global or an argument named in the word, which reads the same place.
SrcKind SourceOf(uint32_t w, const uint8_t* operand, uint32_t size)
{
    const uint32_t op = vm::Op(w);
    const uint32_t t1 = vm::Type1(w);
    if (op == vm::OP_PUSHI) return SRC_IMM;
    if (op == vm::OP_PUSHLOC && t1 == vm::T_VAR && size == 8) return SRC_LOCAL;
    if (op == vm::OP_PUSHGLB && t1 == vm::T_VAR && size == 8) return SRC_GLOBAL;
    if (op == vm::OP_PUSH && t1 == vm::T_DOUBLE && size == 12) return SRC_DOUBLE;
    if (op == vm::OP_PUSH && t1 == vm::T_INT && size == 8) return SRC_INT;
    if (op != vm::OP_PUSH || t1 != vm::T_VAR || size != 8) return SRC_NONE;
    const uint32_t bits = U32(operand);
    if ((bits & vm::kRefForm) != (vm::kRefNoIndex | vm::kRefInstanceInWord)) return SRC_NONE;
    switch (Scope(vm::Imm16(w))) {
    case Scope::Local: return SRC_LOCAL;
    // Ids below the slot base may be instance built-ins, read through getters.
    case Scope::Global: return vm::RefId(bits) >= kVariableSlotBase ? SRC_GLOBAL : SRC_NONE;
    case Scope::Self:
    case Scope::Other: return vm::RefId(bits) >= kVariableSlotBase ? SRC_MEMBER : SRC_NONE;
    default: return IsArgumentRead(w, operand) ? SRC_ARG : SRC_NONE;
    }
}

// The cell of member id of self or other (the scope of word w), when the
// instance keeps one for it; null leaves the access to the plain handlers.
inline RValue* MemberCell(uint32_t w, int32_t id, const VMExecContext* ctx)
{
    BRObjectBase* o = Scope(vm::Imm16(w)) == Scope::Self ? ctx->self : ctx->other;
    if (!o) return nullptr;
    if (RValue* c = o->IdSlotCell(id)) return c;
    return o->KnownIdCell(id);
}

// Reads a fused source as a real; false when it is not a real right now.
// Always inline: in a unit this small the inliner's growth limit would
// otherwise leave the local and global readers as calls.
template <int K>
__attribute__((always_inline)) inline bool ReadSource(const uint8_t* at, VMExecContext* ctx, double* out)
{
    if constexpr (K == SRC_IMM) {
        *out = vm::Imm16(U32(at));
        return true;
    } else if constexpr (K == SRC_DOUBLE) {
        *out = D(at + 4);
        return true;
    } else if constexpr (K == SRC_INT) {
        *out = I32(at + 4);
        return true;
    } else if constexpr (K == SRC_LOCAL || K == SRC_GLOBAL) {
        BRObjectBase* holder = K == SRC_LOCAL ? ctx->locals : g_GlobalObject;
        if (!holder) return false;
        const RValue* c = FindCell(holder, vm::RefId(U32(at + 4)) - kVariableSlotBase);
        if (!c || c->Kind() != VALUE_REAL) return false;
        *out = c->val;
        return true;
    } else if constexpr (K == SRC_MEMBER) {
        const RValue* c = MemberCell(U32(at), vm::RefId(U32(at + 4)), ctx);
        if (!c || c->Kind() != VALUE_REAL) return false;
        *out = c->val;
        return true;
    } else {
        const uint32_t k = ArgumentNumber(U32(at), U32(at + 4), g_InstanceBuiltinCount);
        if (k >= uint32_t(VMArgumentCount)) return false;
        const uint8_t* arg = reinterpret_cast<const uint8_t*>(VMArgumentArray) + 16 * k;
        if (KindAt(arg) != VALUE_REAL) return false;
        *out = D(arg);
        return true;
    }
}

template <int K>
constexpr int32_t kSourceBytes = K == SRC_IMM ? 4 : K == SRC_DOUBLE ? 12 : 8;

// Moves pc and the instruction index past a fused sequence. Both are updated
// as separate scalars: one wide load over the two fields just written by the
// loop would not be forwarded from its stores and would stall.
inline void Advance(VMExecContext* ctx, int32_t pcDelta, int32_t indexDelta)
{
    int32_t pc = ctx->pc;
    int32_t index = ctx->index;
    asm("" : "+r"(pc), "+r"(index));
    ctx->pc = pc + pcDelta;
    ctx->index = index + indexDelta;
}

inline void* Fallback(uint32_t w, void* sp, const uint8_t* operand, void* ctx)
{
    return kHandlers[vm::HandlerIndex(w)](w, sp, operand, ctx);
}

constexpr int kSourceKinds = 8;
enum ArithOp { AR_ADD, AR_SUB, AR_MUL, AR_MOD };  // AR_MOD: loop steps only

// The cell a fused update writes: a local (DEST 0), a global (1) or a member
// of self or other (2), as the pop word at popAt names it; null when the
// plain pop is to run.
template <int DEST>
inline RValue* DestCell(const uint8_t* popAt, VMExecContext* ctx)
{
    const int32_t id = vm::RefId(U32(popAt + 4));
    if constexpr (DEST == 2) {
        return MemberCell(U32(popAt), id, ctx);
    } else {
        BRObjectBase* holder = DEST == 0 ? ctx->locals : g_GlobalObject;
        return holder ? FindOrAllocCell(holder, id - kVariableSlotBase) : nullptr;
    }
}
constexpr int kDestKinds = 3;

// The DestCell kind of a pop word and its reference bits: pop.v.v without
// index, the instance in the word, into a local, a global or a member of
// self or other; -1 for any other pop.
inline int DestKindOf(uint32_t w, uint32_t bits)
{
    constexpr uint32_t kPopValueWord = vm::MakeWord(vm::OP_POP, vm::T_VAR, vm::T_VAR, 0);
    if (vm::OpAndTypes(w) != kPopValueWord ||
        (bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) !=
            (vm::kRefNoIndex | vm::kRefInstanceInWord))
        return -1;
    switch (Scope(vm::Imm16(w))) {
    case Scope::Local: return 0;
    case Scope::Global: return 1;
    case Scope::Self:
    case Scope::Other: return vm::RefId(bits) >= kVariableSlotBase ? 2 : -1;
    default: return -1;
    }
}

// push a; push b; add|sub|mul; pop.v.v to a local, a global or a member (DestCell) without index.
template <int A, int B, int OP, int DEST>
void* FusedArith(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + kSourceBytes<A>;
    const uint8_t* popAt = second + kSourceBytes<B> + 4;
    double a;
    double b;
    RValue* cell;
    if constexpr (A == SRC_MEMBER && DEST == 2) {
        // x = x op b, the usual update of a member: the cell read is the one written.
        cell = MemberCell(w, vm::RefId(U32(operand)), ctx);
        if (cell && (U32(popAt) & 0xFFFF) == (w & 0xFFFF) && U32(popAt + 4) == U32(operand)) {
            if (cell->Kind() != VALUE_REAL || !ReadSource<B>(second, ctx, &b)) return Fallback(w, sp, operand, ctxv);
            SetReal(cell, OP == AR_ADD ? cell->val + b : OP == AR_SUB ? cell->val - b : cell->val * b);
            Advance(ctx, kSourceBytes<B> + 4 + 8, 3);
            return sp;
        }
    }
    if (!ReadSource<A>(first, ctx, &a) || !ReadSource<B>(second, ctx, &b)) return Fallback(w, sp, operand, ctxv);
    const double r = OP == AR_ADD ? a + b : OP == AR_SUB ? a - b : a * b;
    cell = DestCell<DEST>(popAt, ctx);
    if (!cell || !PlainNumberKind(cell->kind)) return Fallback(w, sp, operand, ctxv);
    SetReal(cell, r);
    Advance(ctx, kSourceBytes<B> + 4 + 8, 3);
    return sp;
}

// The set at setAt of a and b and its branch (bt: BT 1, bf: 0), as the plain
// set compares two reals; past the sequence (skip bytes and instructions
// after its first) when the branch is not taken.
template <int BT>
__attribute__((always_inline)) inline void* CompareAndBranch(double a, double b, const uint8_t* setAt, int32_t skip,
                                                             int32_t skipInstructions, uint32_t w, void* sp,
                                                             const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    double d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) d = 0.0;
    const bool answer = CompareDifference(vm::CompareKind(U32(setAt)), d, g_CompareEpsilon);
    if ((BT != 0) == answer) {
        const uint32_t bw = U32(setAt + 4);
        const int32_t offset = vm::BranchOffset(bw);
        const int64_t target = int64_t(setAt + 4 - ctx->codeBytes) + 4 * int64_t(offset);
        if (!JumpTo(ctx, target)) return Fallback(w, sp, operand, ctxv);
    } else {
        Advance(ctx, skip, skipInstructions);
    }
    return sp;
}

// push a; push b; set kind; bt (BT 1) or bf (0).
template <int A, int B, int BT>
void* FusedCompare(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + kSourceBytes<A>;
    const uint8_t* setAt = second + kSourceBytes<B>;
    double a;
    double b;
    if (!ReadSource<A>(first, ctx, &a) || !ReadSource<B>(second, ctx, &b)) return Fallback(w, sp, operand, ctxv);
    return CompareAndBranch<BT>(a, b, setAt, kSourceBytes<B> + 8, 3, w, sp, operand, ctxv);
}

// The length of the array a cell holds; false when it holds none.
__attribute__((always_inline)) inline bool ArrayLengthAt(const RValue* c, double* out)
{
    if (c->Kind() != VALUE_ARRAY || !c->pArray) return false;
    *out = c->pArray->m_length;
    return true;
}

// The length of the array that a local, a global or a member holds; false
// when it holds none.
template <int K>
__attribute__((always_inline)) inline bool ReadArrayLength(const uint8_t* at, VMExecContext* ctx, double* out)
{
    const RValue* c;
    if constexpr (K == SRC_MEMBER) {
        c = MemberCell(U32(at), vm::RefId(U32(at + 4)), ctx);
    } else {
        BRObjectBase* holder = K == SRC_LOCAL ? ctx->locals : g_GlobalObject;
        if (!holder) return false;
        c = FindCell(holder, vm::RefId(U32(at + 4)) - kVariableSlotBase);
    }
    return c && ArrayLengthAt(c, out);
}

// Whether built-in id has the length built-in's body (as registered; a body
// replaced since is not it).
inline bool IsLengthBuiltin(uint32_t id)
{
    return g_ArrayLengthFunction && id < uint32_t(g_BuiltinFunctionCount) &&
           g_BuiltinFunctions[id].function == g_ArrayLengthFunction;
}

// The sources a length comparison takes its array from.
constexpr SrcKind kLengthSources[] = {SRC_LOCAL, SRC_GLOBAL, SRC_MEMBER};
constexpr int kLengthSourceKinds = 3;
constexpr int LengthSourceIndex(SrcKind k) { return k == SRC_LOCAL ? 0 : k == SRC_GLOBAL ? 1 : k == SRC_MEMBER ? 2 : -1; }

// push a; push arr; call.i of the length built-in; set kind; bt (BT 1) or
// bf (0): a loop's test as compilers write `i < array_length(arr)`. A
// counter that is no real, no array, or the built-in's body replaced since:
// the plain instructions.
template <int A, int L, int BT>
void* FusedLengthCompare(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + kSourceBytes<A>;
    const uint8_t* callAt = second + 8;
    const uint32_t id = U32(callAt + 4);
    double a;
    double b;
    if (!IsLengthBuiltin(id) || !ReadSource<A>(first, ctx, &a) || !ReadArrayLength<kLengthSources[L]>(second, ctx, &b))
        return Fallback(w, sp, operand, ctxv);
    return CompareAndBranch<BT>(a, b, callAt + 8, 8 + 8 + 8, 4, w, sp, operand, ctxv);
}

// push a; push b; add|sub|mul leaving the real value on the stack.
template <int A, int B, int OP>
void* FusedPushArith(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + kSourceBytes<A>;
    double a;
    double b;
    if (!ReadSource<A>(first, ctx, &a) || !ReadSource<B>(second, ctx, &b)) return Fallback(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    PutReal(sp, OP == AR_ADD ? a + b : OP == AR_SUB ? a - b : a * b);
    Advance(ctx, kSourceBytes<B> + 4, 2);
    return sp;
}

// push.i k; conv.i.v: the real k.
void* FusedConstant(uint32_t w, void* spv, const uint8_t*, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    PutReal(sp, double(vm::Imm16(w)));
    Advance(ctx, 4, 1);
    return sp;
}

// push.i / push.d with an operand, then conv to a value: the real constant.
void* FusedOperandConstant(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    const bool isDouble = vm::Type1(w) == vm::T_DOUBLE;
    PutReal(sp, isDouble ? D(operand) : double(I32(operand)));
    Advance(ctx, 4, 1);
    return sp;
}

// push b; add|sub|mul with the left value already on the stack.
template <int B, int OP>
void* FusedSourceArith(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    double b;
    if (KindAt(sp) != VALUE_REAL || !ReadSource<B>(operand - 4, ctx, &b)) return Fallback(w, spv, operand, ctxv);
    const double a = D(sp);
    PutReal(sp, OP == AR_ADD ? a + b : OP == AR_SUB ? a - b : a * b);
    Advance(ctx, 4, 1);
    return sp;
}

// s = s + t into a local whose text no one else holds (its local and the
// pushed copy are its only two holders): the local's record takes t's bytes
// in place, or moves to a larger block, instead of both texts being copied
// into a new one on every join. False, with nothing done, for anything else.
bool AppendToLocal(uint8_t* sp, const uint8_t* popAt, VMExecContext* ctx)
{
    RefString* const right = S(sp);
    RefString* const left = S(sp + 16);
    if (!left || !right || !left->text || !right->text || !left->TextInline()) return false;
    if (left->refCount.load(std::memory_order_acquire) != 2) return false;
    if (int64_t(left->length) + right->length > kMaxStringBytes) return false;  // the plain add raises
    BRObjectBase* const locals = ctx->locals;
    if (!locals) return false;
    RValue* const cell = FindOrAllocCell(locals, vm::RefId(U32(popAt + 4)) - kVariableSlotBase);
    if (!cell || cell->Kind() != VALUE_STRING || cell->pRefString != left) return false;
    RefString* const joined = AppendToOwnedString(left, right->text, right->length);
    if (!joined) return false;
    // The pushed copy's hold ends with the join; the local keeps its own.
    joined->refCount.store(1, std::memory_order_relaxed);
    ReleaseString(right);
    // What the plain store of the joined value leaves.
    g_ArrayIndexError.pending = false;
    cell->pRefString = joined;
    cell->flags = 0;
    cell->kind = VALUE_STRING;
    return true;
}

// add|sub|mul of two real values, then pop.v.v into a local or global.
template <int OP, int DEST>
void* FusedStackArithPop(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (KindAt(sp) != VALUE_REAL || KindAt(sp + 16) != VALUE_REAL) {
        if constexpr (OP == AR_ADD && DEST == 0) {
            if (KindAt(sp) == VALUE_STRING && KindAt(sp + 16) == VALUE_STRING && AppendToLocal(sp, operand, ctx)) {
                Advance(ctx, 8, 1);
                return sp + 32;
            }
        }
        return Fallback(w, spv, operand, ctxv);
    }
    RValue* cell = DestCell<DEST>(operand, ctx);
    if (!cell || !PlainNumberKind(cell->kind)) return Fallback(w, spv, operand, ctxv);
    const double a = D(sp + 16);
    const double b = D(sp);
    SetReal(cell, OP == AR_ADD ? a + b : OP == AR_SUB ? a - b : a * b);
    Advance(ctx, 8, 1);
    return sp + 32;
}

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeSourceArithTable(std::index_sequence<I...>)
{
    return {&FusedSourceArith<int(I / 3), int(I % 3)>...};
}
const VMHandler kFusedStackArithPop[3][kDestKinds] = {
    {FusedStackArithPop<AR_ADD, 0>, FusedStackArithPop<AR_ADD, 1>, FusedStackArithPop<AR_ADD, 2>},
    {FusedStackArithPop<AR_SUB, 0>, FusedStackArithPop<AR_SUB, 1>, FusedStackArithPop<AR_SUB, 2>},
    {FusedStackArithPop<AR_MUL, 0>, FusedStackArithPop<AR_MUL, 1>, FusedStackArithPop<AR_MUL, 2>},
};

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakePushArithTable(std::index_sequence<I...>)
{
    return {&FusedPushArith<int(I / (kSourceKinds * 3)), int((I / 3) % kSourceKinds), int(I % 3)>...};
}

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeArithTable(std::index_sequence<I...>)
{
    return {&FusedArith<int(I / (kSourceKinds * 3 * kDestKinds)), int((I / (3 * kDestKinds)) % kSourceKinds),
                        int((I / kDestKinds) % 3), int(I % kDestKinds)>...};
}
template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeCompareTable(std::index_sequence<I...>)
{
    return {&FusedCompare<int(I / (kSourceKinds * 2)), int((I / 2) % kSourceKinds), int(I % 2)>...};
}
const auto kFusedArith = MakeArithTable(std::make_index_sequence<kSourceKinds * kSourceKinds * 3 * kDestKinds>{});
const auto kFusedCompare = MakeCompareTable(std::make_index_sequence<kSourceKinds * kSourceKinds * 2>{});
template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeLengthCompareTable(std::index_sequence<I...>)
{
    return {&FusedLengthCompare<int(I / (kLengthSourceKinds * 2)), int((I / 2) % kLengthSourceKinds), int(I % 2)>...};
}
const auto kFusedLengthCompare = MakeLengthCompareTable(std::make_index_sequence<kSourceKinds * kLengthSourceKinds * 2>{});
// push a; push b; set; then bt (bt true) or bf.
inline VMHandler CompareFusion(SrcKind a, SrcKind b, bool bt)
{
    return kFusedCompare[size_t((a * kSourceKinds + b) * 2 + (bt ? 1 : 0))];
}
const auto kFusedPushArith = MakePushArithTable(std::make_index_sequence<kSourceKinds * kSourceKinds * 3>{});
const auto kFusedSourceArith = MakeSourceArithTable(std::make_index_sequence<kSourceKinds * 3>{});


// set.T1.T2 with a comparison kind of 1-6 over reals: a value holding a real,
// a double, or an int compared with something other than an int (the plain
// comparison's own fast case). With BRANCH 1 (bt) or 2 (bf) following, the
// branch is taken here as well. Any other operand runs the plain set.
template <uint32_t T>
__attribute__((always_inline)) inline bool SetOperand(const uint8_t* p, double* out)
{
    if constexpr (T == vm::T_VAR) {
        if (KindAt(p) != VALUE_REAL) return false;
        *out = D(p);
    } else if constexpr (T == vm::T_DOUBLE) {
        *out = D(p);
    } else {
        *out = I32(p);
    }
    return true;
}

template <uint32_t T1, uint32_t T2, int BRANCH>
void* FusedSet(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    constexpr uint32_t s1 = kEntrySize[T1];
    uint8_t* const end = sp + s1 + kEntrySize[T2];
    double b;
    double a;
    if (!SetOperand<T1>(sp, &b) || !SetOperand<T2>(sp + s1, &a)) return Fallback(w, spv, operand, ctxv);
    double d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) d = 0.0;
    const bool answer = CompareDifference(vm::CompareKind(w), d, g_CompareEpsilon);
    if constexpr (BRANCH == 0) {
        Put(end - 4, int32_t(answer));
        return end - 4;
    } else {
        // The branch word follows the set word; a target the plain branch
        // would refuse is left to it.
        VMExecContext* ctx = Ctx(ctxv);
        if (answer == (BRANCH == 1)) {
            const int64_t target = int64_t(operand - ctx->codeBytes) + 4 * int64_t(vm::BranchOffset(U32(operand)));
            if (!JumpTo(ctx, target)) return Fallback(w, spv, operand, ctxv);
        } else {
            Advance(ctx, 4, 1);
        }
        return end;
    }
}

// The set handler for types t1 and t2 and what follows (0 nothing, 1 bt, 2 bf), or null.
VMHandler SetHandler(uint32_t t1, uint32_t t2, int branch)
{
    constexpr uint32_t D = vm::T_DOUBLE, I = vm::T_INT, V = vm::T_VAR;
#define VM_SET_ROW(A, B) {FusedSet<A, B, 0>, FusedSet<A, B, 1>, FusedSet<A, B, 2>}
    static const VMHandler table[3][3][3] = {
        {VM_SET_ROW(D, D), VM_SET_ROW(D, I), VM_SET_ROW(D, V)},
        {VM_SET_ROW(I, D), {nullptr, nullptr, nullptr}, VM_SET_ROW(I, V)},
        {VM_SET_ROW(V, D), VM_SET_ROW(V, I), VM_SET_ROW(V, V)},
    };
#undef VM_SET_ROW
    auto slot = [](uint32_t t) { return t == D ? 0 : t == I ? 1 : t == V ? 2 : -1; };
    const int a = slot(t1);
    const int b = slot(t2);
    return a < 0 || b < 0 ? nullptr : table[a][b][branch];
}

// ---------------------------------------------------------------- calls of number kernels

// An argument of a call is a pushed value: a variable source (8 bytes) or a
// constant pushed and converted to a value (its push, then a 4-byte conv).
// The loop has moved past the first instruction only: Advance covers the rest.
template <int K>
constexpr int32_t kArgBytes = kSourceBytes<K> + (K == SRC_IMM || K == SRC_INT || K == SRC_DOUBLE ? 4 : 0);
template <int K>
constexpr int32_t kArgInstructions = K == SRC_IMM || K == SRC_INT || K == SRC_DOUBLE ? 2 : 1;

// Stores a call's real result where DEST says: a local (0) or a global (1)
// named by the pop at popAt, or pushed (2). False (nothing stored) when the
// cell holds something a plain store would have to release.
template <int DEST>
__attribute__((always_inline)) inline bool StoreResult(VMExecContext* ctx, const uint8_t* popAt, double r, uint8_t** sp)
{
    if constexpr (DEST == 2) {
        *sp -= 16;
        PutReal(*sp, r);
        return true;
    } else {
        BRObjectBase* holder = DEST == 0 ? ctx->locals : g_GlobalObject;
        if (!holder) return false;
        RValue* cell = FindOrAllocCell(holder, vm::RefId(U32(popAt + 4)) - kVariableSlotBase);
        if (!PlainNumberKind(cell->kind)) return false;
        SetReal(cell, r);
        return true;
    }
}

// push a; call.i of a one-argument kernel; then pop.v.v to a local or global
// (DEST 0, 1) or nothing (2). The kernel runs only when every piece would have
// run plainly on reals; otherwise the first instruction runs on its own.
template <int A, int DEST>
void* FusedNumberCall1(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* callAt = first + kArgBytes<A>;
    double x[1];
    double r;
    const NumberKernel kernel = NumberKernelAt(U32(callAt + 4), 1);
    if (!kernel || !ReadSource<A>(first, ctx, &x[0]) || !kernel(x, &r)) return Fallback(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (!StoreResult<DEST>(ctx, callAt + 8, r, &sp)) return Fallback(w, spv, operand, ctxv);
    Advance(ctx, kArgBytes<A> - kSourceBytes<A> + 8 + (DEST == 2 ? 0 : 8), kArgInstructions<A> + (DEST == 2 ? 0 : 1));
    return sp;
}

// The same for two arguments: b is pushed first (the second argument), then a.
template <int B, int A, int DEST>
void* FusedNumberCall2(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + kArgBytes<B>;
    const uint8_t* callAt = second + kArgBytes<A>;
    double x[2];
    double r;
    const NumberKernel kernel = NumberKernelAt(U32(callAt + 4), 2);
    if (!kernel || !ReadSource<B>(first, ctx, &x[1]) || !ReadSource<A>(second, ctx, &x[0]) || !kernel(x, &r))
        return Fallback(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (!StoreResult<DEST>(ctx, callAt + 8, r, &sp)) return Fallback(w, spv, operand, ctxv);
    Advance(ctx, kArgBytes<B> - kSourceBytes<B> + kArgBytes<A> + 8 + (DEST == 2 ? 0 : 8),
            kArgInstructions<B> + kArgInstructions<A> + (DEST == 2 ? 0 : 1));
    return sp;
}

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeNumberCall1Table(std::index_sequence<I...>)
{
    return {&FusedNumberCall1<int(I / 3), int(I % 3)>...};
}
template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeNumberCall2Table(std::index_sequence<I...>)
{
    return {&FusedNumberCall2<int(I / 3 / kSourceKinds), int(I / 3 % kSourceKinds), int(I % 3)>...};
}
const auto kFusedNumberCall1 = MakeNumberCall1Table(std::make_index_sequence<kSourceKinds * 3>{});
const auto kFusedNumberCall2 = MakeNumberCall2Table(std::make_index_sequence<kSourceKinds * kSourceKinds * 3>{});

// A loop whose body is only fused updates followed by the fused comparison
// that branches back to its start runs here as a whole: the operand cells
// are resolved once per entry and the iterations run without dispatch. Any
// operand that stops being a plain real hands the instruction it belongs to
// back to the loop, so errors and results stay those of the plain loop.
struct LoopOperandDesc {
    int kind;  // SRC_* or SRC_ELEMENT
    const uint8_t* at;
    const uint8_t* end;
    int instructions;
    uint32_t type;  // the type nibble of what it pushes
};
constexpr int SRC_ELEMENT = 100;
// A member of self, other, or the instance an object index or instance id in
// the word names: only loops read these, their cells resolved at entry.
constexpr int SRC_INSTANCE = 101;
// A built-in's argument a + k, a local and k a constant (as a compiler emits
// a key i + 1): the step adds them while the local holds a real.
constexpr int SRC_SUM = 102;
// A built-in's argument (a * k1) mod k2, a local and two constants (as a
// compiler emits a hashed key): the step works it out while the local holds
// a real, by the plain steps' multiplication and remainder.
constexpr int SRC_SCALED_MOD = 103;
// A test's operand array_length(arr), arr a local, a global or a member
// (SRC_LENGTH plus that source): the test reads the array's length afresh.
constexpr int SRC_LENGTH = 200;
constexpr uint32_t kConvValueToInt = vm::MakeWord(vm::OP_CONV, vm::T_VAR, vm::T_INT, 0);
// pop.v.v into a local, the instance in the word.
constexpr uint32_t kPopLocal = vm::MakeWord(vm::OP_POP, vm::T_VAR, vm::T_VAR, Scope::Local);
// pop.v.v, the scope in the low 16 bits.
constexpr uint32_t kPopValue = vm::MakeWord(vm::OP_POP, vm::T_VAR, vm::T_VAR, 0);
constexpr int kMaxLoopSteps = 8;

// The instruction after the one at `at`.
inline const uint8_t* Next(const uint8_t* at)
{
    const uint32_t w = U32(at);
    return at + 4 + OperandBytes(w);
}

// Whether `call` holds call.i of the length built-in with one argument,
// followed by a set (its 12 bytes within limit).
bool IsLengthCall(const uint8_t* call, const uint8_t* limit)
{
    if (call + 12 > limit) return false;
    const uint32_t w = U32(call);
    return vm::Op(w) == vm::OP_CALL && vm::Type1(w) == vm::T_INT && Next(call) == call + 8 && vm::ArgCount(w) == 1 &&
           IsLengthBuiltin(U32(call + 4)) && vm::Op(U32(call + 8)) == vm::OP_SET;
}

// push a; push arr; call.i of the length built-in with one argument; set;
// bt|bf at `at`: its fused comparison, or null.
VMHandler LengthCompareAt(const uint8_t* at, const uint8_t* limit)
{
    if (at + 8 > limit) return nullptr;
    const uint32_t w0 = U32(at);
    const uint8_t* second = Next(at);
    if (second + 24 > limit) return nullptr;
    const SrcKind ka = SourceOf(w0, at + 4, uint32_t(second - at));
    const uint8_t* call = Next(second);
    const int l = LengthSourceIndex(SourceOf(U32(second), second + 4, uint32_t(call - second)));
    if (ka == SRC_NONE || l < 0 || call + 16 > limit || !IsLengthCall(call, limit)) return nullptr;
    const uint32_t set = U32(call + 8);
    const uint32_t kind = vm::CompareKind(set);
    const uint32_t type0 = vm::Op(w0) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : vm::Type1(w0);
    const uint32_t branch = vm::Op(U32(call + 12));
    if (vm::Op(set) != vm::OP_SET || kind < 1 || kind > 6 || vm::Type1(set) != vm::T_VAR || vm::Type2(set) != type0 ||
        (branch != vm::OP_BT && branch != vm::OP_BF))
        return nullptr;
    return kFusedLengthCompare[size_t((ka * kLengthSourceKinds + l) * 2 + (branch == vm::OP_BT ? 1 : 0))];
}

// push.v local.A with the index popped, instance in the word.
bool IsLocalElementRef(uint32_t w, uint32_t bits, uint8_t op)
{
    if (vm::Op(w) != op || vm::Type1(w) != vm::T_VAR || Scope(vm::Imm16(w)) != Scope::Local) return false;
    return (bits & vm::kRefForm) ==
           vm::kRefInstanceInWord;
}

// Whether a push or pop reference names a member (no built-in) of self,
// other or a numbered instance, without index and with the instance in the word.
bool IsInstanceMemberRef(uint32_t w, uint32_t bits)
{
    if (((bits & vm::kRefForm) & ~vm::kRefInstanceBase) != (vm::kRefNoIndex | vm::kRefInstanceInWord) ||
        vm::RefId(bits) < kVariableSlotBase)
        return false;
    if (WordInstance(w, bits) >= 0) return true;
    const Scope s = Scope(vm::Imm16(w));
    return !(bits & vm::kRefInstanceBase) && (s == Scope::Self || s == Scope::Other);
}

// What a loop operand of `size` bytes pushes: a fused source or an instance member.
int LoopSourceOf(uint32_t w, const uint8_t* operand, uint32_t size)
{
    const int k = SourceOf(w, operand, size);
    if (k != SRC_NONE) return k;
    if (vm::Op(w) == vm::OP_PUSH && vm::Type1(w) == vm::T_VAR && size == 8 && IsInstanceMemberRef(w, U32(operand)))
        return SRC_INSTANCE;
    return SRC_NONE;
}

bool DecodeOperand(const uint8_t* at, const uint8_t* limit, LoopOperandDesc* d)
{
    if (at + 4 > limit) return false;
    const uint32_t w = U32(at);
    const uint8_t* end = Next(at);
    if (end > limit) return false;
    const uint32_t size = uint32_t(end - at);
    const int k = LoopSourceOf(w, at + 4, size);
    if (k == SRC_NONE) return false;
    if (k == SRC_LOCAL && end + 12 <= limit && U32(end) == kConvValueToInt &&
        IsLocalElementRef(U32(end + 4), U32(end + 8), vm::OP_PUSH)) {
        *d = LoopOperandDesc{SRC_ELEMENT, at, end + 12, 3, vm::T_VAR};
        return true;
    }
    const uint32_t type = k == SRC_IMM || k == SRC_INT ? uint32_t(vm::T_INT) : k == SRC_DOUBLE ? uint32_t(vm::T_DOUBLE)
                                                                                                 : uint32_t(vm::T_VAR);
    *d = LoopOperandDesc{k, at, end, 1, type};
    return true;
}

// STEP_JUMP: a forward b inside a loop tested at the top (an if's else).
enum StepKind { STEP_ARITH, STEP_STORE, STEP_TEST, STEP_CALL, STEP_BUILTIN, STEP_JUMP };
// What follows a built-in call in a loop step: its result dropped, stored
// in a local, or added to a value pushed before the arguments and stored.
enum BuiltinTail { TAIL_DROP, TAIL_POP, TAIL_ADD_POP };
constexpr int kMostLoopCallArguments = 4;
struct LoopStepDesc {
    StepKind kind;
    LoopOperandDesc a;
    LoopOperandDesc b;  // the index for a store
    LoopOperandDesc c;  // an update's second right operand: (a op b) op2 c
    uint32_t opWord;    // arith op, set word or call word
    uint32_t op2Word;   // op2 of an update with two operators, else 0
    bool cFirst;        // with op2: c op2 (a op b), c pushed before a and b
    const uint8_t* destAt;  // pop instruction
    const uint8_t* end;
    int instructions;
    bool onTrue;  // a test: bt (else bf)
    // A built-in call: its arguments in the order they are pushed, the call,
    // and what follows it (the value added to its result is a).
    LoopOperandDesc pushes[kMostLoopCallArguments];
    int argc;
    const uint8_t* callAt;
    BuiltinTail tail;
};

// A value argument of a call: a value source, or a constant and its conv.
bool DecodeCallArgument(const uint8_t* at, const uint8_t* limit, LoopOperandDesc* d)
{
    if (!DecodeOperand(at, limit, d)) return false;
    if (d->type == vm::T_VAR) return true;
    if (d->end + 4 > limit) return false;
    const uint32_t conv = U32(d->end);
    if (vm::OpAndTypes(conv) != vm::MakeWord(vm::OP_CONV, d->type, vm::T_VAR, 0) || vm::ModeBits(conv) != 0) return false;
    d->end += 4;
    d->instructions += 1;
    d->type = vm::T_VAR;
    return true;
}

// x = f(a) or x = f(a, b) for a number kernel f, into a local or global.
bool DecodeCallStep(const uint8_t* at, const uint8_t* limit, LoopStepDesc* d)
{
    LoopOperandDesc pushed[2];
    const uint8_t* p = at;
    for (int n = 0; n < 2; ++n) {
        if (!DecodeCallArgument(p, limit, &pushed[n])) return false;
        p = pushed[n].end;
        if (p + 16 > limit) return false;
        const uint32_t w = U32(p);
        if (vm::Op(w) != vm::OP_CALL || vm::Type1(w) != vm::T_INT || Next(p) != p + 8) continue;
        // Every call.i was readied for NumberKernelAt before loops are decoded.
        if (vm::ArgCount(w) != n + 1 || !NumberKernelAt(U32(p + 4), n + 1)) return false;
        const uint8_t* popAt = p + 8;
        const uint32_t tail = U32(popAt);
        const vm::Scope scope = Scope(vm::Imm16(tail));
        if (vm::OpAndTypes(tail) != kPopValue || (scope != Scope::Local && scope != Scope::Global) ||
            (U32(popAt + 4) & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) !=
                (vm::kRefNoIndex | vm::kRefInstanceInWord))
            return false;
        d->kind = STEP_CALL;
        // The first argument is pushed last.
        d->a = pushed[n];
        d->b = pushed[0];
        d->opWord = w;
        d->destAt = popAt;
        d->end = popAt + 8;
        d->instructions = pushed[0].instructions + (n == 1 ? pushed[1].instructions : 0) + 2;
        return true;
    }
    return false;
}

// pop.v.v into a local or a global, named in the word, without index.
bool IsPlainNamedPop(const uint8_t* at)
{
    const uint32_t w = U32(at);
    const Scope scope = Scope(vm::Imm16(w));
    return vm::OpAndTypes(w) == kPopValue && (scope == Scope::Local || scope == Scope::Global) &&
           (U32(at + 4) & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) ==
               (vm::kRefNoIndex | vm::kRefInstanceInWord);
}

// Whether a loop operand reads a cell that a built-in called by the loop
// cannot free or move unseen: a local (or an element of one), a global, a
// script argument or a constant. (A call that moves the locals, the globals'
// slots or the arguments ends the fused run: RunBuiltinStep checks.) An
// instance's members go with the instance, which a built-in may destroy.
bool SurvivesCalls(const LoopOperandDesc& o)
{
    return o.kind == SRC_LOCAL || o.kind == SRC_ELEMENT || o.kind == SRC_GLOBAL || o.kind == SRC_ARG ||
           o.kind == SRC_LENGTH + SRC_LOCAL ||
           o.kind == SRC_IMM || o.kind == SRC_INT || o.kind == SRC_DOUBLE;
}

// Whether push k; op.t.v follows at `at` (k an int or a real constant, no
// mode bits); k is decoded.
bool ConstantOperation(const uint8_t* at, const uint8_t* limit, vm::Opcode op, LoopOperandDesc* k)
{
    if (!DecodeOperand(at, limit, k) || k->type == vm::T_VAR || k->end + 4 > limit) return false;
    const uint32_t w = U32(k->end);
    return vm::Op(w) == op && vm::Type1(w) == k->type && vm::Type2(w) == vm::T_VAR && vm::ModeBits(w) == 0;
}

// Widens a local argument followed by push k; add.t.v into SRC_SUM, or by
// push k1; mul.t.v; push k2; mod.t.v into SRC_SCALED_MOD.
void DecodeSum(const uint8_t* limit, LoopOperandDesc* d)
{
    if (d->kind != SRC_LOCAL) return;
    LoopOperandDesc k;
    if (ConstantOperation(d->end, limit, vm::OP_ADD, &k)) {
        d->kind = SRC_SUM;
        d->end = k.end + 4;
        d->instructions = 3;
        return;
    }
    LoopOperandDesc m;
    if (!ConstantOperation(d->end, limit, vm::OP_MUL, &k) || !ConstantOperation(k.end + 4, limit, vm::OP_MOD, &m)) return;
    d->kind = SRC_SCALED_MOD;
    d->end = m.end + 4;
    d->instructions = 5;
}

// f(args); or x = f(args); or x = y + f(args); for a built-in f the loop
// calls as the plain call step does (every argument it takes passed), the
// arguments and y locals or constants.
bool DecodeBuiltinStep(const uint8_t* at, const uint8_t* limit, LoopStepDesc* d)
{
    LoopOperandDesc pushed[kMostLoopCallArguments + 1];
    const uint8_t* p = at;
    for (int n = 0; n <= kMostLoopCallArguments; ++n) {
        if (!DecodeCallArgument(p, limit, &pushed[n]) || !SurvivesCalls(pushed[n])) return false;
        DecodeSum(limit, &pushed[n]);
        p = pushed[n].end;
        if (p + 12 > limit) return false;
        const uint32_t w = U32(p);
        if (vm::Op(w) != vm::OP_CALL || vm::Type1(w) != vm::T_INT || Next(p) != p + 8) continue;
        const int32_t id = I32(p + 4);
        const int argc = int(vm::ArgCount(w));
        if (id < 0 || id >= kScriptFunctionBase || argc < 1 || argc > kMostLoopCallArguments || argc > n + 1 ||
            argc < n)
            return false;
        const BuiltinFunctionEntry* e = LiveBuiltin(uint32_t(id));
        if (!e || argc < e->argc) return false;
        const bool prefixed = argc == n;
        // The value the result is added to may be a sum, not an element.
        if (prefixed && pushed[0].kind == SRC_ELEMENT) return false;
        const uint8_t* t = p + 8;
        int tailInstructions = 1;
        const uint32_t tw = U32(t);
        if (vm::Op(tw) == vm::OP_POPZ && vm::Type1(tw) == vm::T_VAR && !prefixed) {
            d->tail = TAIL_DROP;
            d->end = t + 4;
        } else if (t + 8 <= limit && IsPlainNamedPop(t) && !prefixed) {
            d->tail = TAIL_POP;
            d->destAt = t;
            d->end = t + 8;
        } else if (prefixed && t + 12 <= limit && vm::Op(tw) == vm::OP_ADD && vm::Type1(tw) == vm::T_VAR &&
                   vm::Type2(tw) == vm::T_VAR && vm::ModeBits(tw) == 0 && IsPlainNamedPop(t + 4)) {
            d->tail = TAIL_ADD_POP;
            d->destAt = t + 4;
            d->end = t + 12;
            tailInstructions = 2;
        } else {
            return false;
        }
        d->kind = STEP_BUILTIN;
        d->argc = argc;
        d->callAt = p;
        d->opWord = w;
        d->op2Word = 0;
        d->instructions = 1 + tailInstructions;
        const int first = prefixed ? 1 : 0;
        if (prefixed) d->a = pushed[0];
        if (prefixed) d->instructions += pushed[0].instructions;
        for (int i = 0; i < argc; ++i) {
            d->pushes[i] = pushed[first + i];
            d->instructions += pushed[first + i].instructions;
        }
        return true;
    }
    return false;
}

// Whether a loop step touches only cells that survive calls, so that a
// built-in called by another step of its loop cannot free the cells it was
// resolved to.
bool CellsSurviveCalls(const LoopStepDesc& d)
{
    if (d.kind == STEP_BUILTIN) return true;
    if (!SurvivesCalls(d.a) || (d.kind != STEP_CALL && !SurvivesCalls(d.b))) return false;
    if (d.kind == STEP_CALL && vm::ArgCount(d.opWord) == 2 && !SurvivesCalls(d.b)) return false;
    if (d.op2Word && !SurvivesCalls(d.c)) return false;
    return d.kind == STEP_TEST || d.kind == STEP_STORE || IsPlainNamedPop(d.destAt);
}

// Whether a loop step reads or writes a global or a script argument.
bool ReadsGlobalsOrArguments(const LoopStepDesc& d)
{
    auto other = [](const LoopOperandDesc& o) { return o.kind == SRC_GLOBAL || o.kind == SRC_ARG; };
    bool any = (d.kind != STEP_BUILTIN || d.tail == TAIL_ADD_POP) && other(d.a);
    if (d.kind == STEP_BUILTIN) {
        for (int i = 0; i < d.argc; ++i) any |= other(d.pushes[i]);
    } else {
        any |= (d.kind != STEP_CALL || vm::ArgCount(d.opWord) == 2) && other(d.b);
        any |= d.op2Word && other(d.c);
    }
    const bool pops = d.kind == STEP_ARITH || d.kind == STEP_CALL || (d.kind == STEP_BUILTIN && d.tail != TAIL_DROP);
    return any || (pops && Scope(vm::Imm16(U32(d.destAt))) == Scope::Global);
}

// Widens the push of an array in a local, a global or a member, followed by
// the call of the length built-in and a comparison, into SRC_LENGTH.
void DecodeLength(const uint8_t* limit, LoopOperandDesc* d)
{
    const uint8_t* call = d->end;
    if ((d->kind != SRC_LOCAL && d->kind != SRC_GLOBAL && d->kind != SRC_MEMBER) || d->type != vm::T_VAR ||
        !IsLengthCall(call, limit))
        return;
    d->kind += SRC_LENGTH;
    d->end = call + 8;
    d->instructions += 1;
}

bool DecodeStep(const uint8_t* at, const uint8_t* limit, LoopStepDesc* d)
{
    d->cFirst = false;
    d->op2Word = 0;
    if (DecodeCallStep(at, limit, d)) return true;
    if (DecodeBuiltinStep(at, limit, d)) return true;
    if (!DecodeOperand(at, limit, &d->a)) return false;
    const uint8_t* p = d->a.end;
    // a[i] = value: push.l i; conv.v.i; pop.v.v local.a with the index.
    if (p + 20 <= limit && Next(p) == p + 8 && SourceOf(U32(p), p + 4, 8) == SRC_LOCAL && U32(p + 8) == kConvValueToInt && U32(p + 12) == kPopLocal &&
        (U32(p + 16) & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) == vm::kRefInstanceInWord &&
        d->a.type == vm::T_VAR) {
        d->kind = STEP_STORE;
        d->b = LoopOperandDesc{SRC_LOCAL, p, p + 8, 1, vm::T_VAR};
        d->opWord = 0;
        d->destAt = p + 12;
        d->end = p + 20;
        d->instructions = d->a.instructions + 3;
        return true;
    }
    if (!DecodeOperand(p, limit, &d->b)) return false;
    DecodeLength(limit, &d->b);
    // x = c op2 (a op b), as x = x + a * b compiles: the first push is op2's
    // left operand, the next two op's.
    LoopOperandDesc third;
    if (DecodeOperand(d->b.end, limit, &third)) {
        d->c = d->a;
        d->a = d->b;
        d->b = third;
        d->cFirst = true;
    }
    const bool bothInt = d->a.type == vm::T_INT && d->b.type == vm::T_INT;
    const uint8_t* opAt = d->b.end;
    if (opAt + 8 > limit || bothInt) return false;
    const uint32_t opw = U32(opAt);
    const uint32_t op = vm::Op(opw);
    const uint32_t t1 = vm::Type1(opw);
    const uint32_t t2 = vm::Type2(opw);
    if (t2 != d->a.type || t1 != d->b.type) return false;
    d->opWord = opw;
    if (op == vm::OP_SET) {
        if (d->cFirst) return false;
        const uint32_t kind = vm::CompareKind(opw);
        const uint32_t branch = vm::Op(U32(opAt + 4));
        if (kind < 1 || kind > 6 || (branch != vm::OP_BT && branch != vm::OP_BF)) return false;
        d->kind = STEP_TEST;
        d->onTrue = branch == vm::OP_BT;
        d->destAt = nullptr;
        d->end = opAt + 8;
        d->instructions = d->a.instructions + d->b.instructions + 2;
        return true;
    }
    auto updateOp = [](uint32_t o) { return o == vm::OP_ADD || o == vm::OP_SUB || o == vm::OP_MUL || o == vm::OP_MOD; };
    if (!updateOp(op) || vm::ModeBits(opw) != 0 || (t1 != vm::T_VAR && t2 != vm::T_VAR)) return false;
    const uint8_t* popAt = opAt + 4;
    if (popAt + 8 > limit) return false;
    // x = (a op b) op2 c: one side of op is a value, so its result is one.
    d->op2Word = 0;
    if (d->cFirst) {
        if (popAt + 12 > limit) return false;
        const uint32_t w2 = U32(popAt);
        if (!updateOp(vm::Op(w2)) || vm::ModeBits(w2) != 0 || vm::Type1(w2) != vm::T_VAR || vm::Type2(w2) != d->c.type)
            return false;
        d->op2Word = w2;
        popAt += 4;
    } else if (vm::OpAndTypes(U32(popAt)) != kPopValue) {
        if (!DecodeOperand(popAt, limit, &d->c) || d->c.end + 12 > limit) return false;
        const uint32_t w2 = U32(d->c.end);
        // A test of an expression, if (a op b cmp c): opWord the comparison,
        // op2Word the operation. Loops test only plain operands themselves;
        // their bodies take these.
        if (vm::Op(w2) == vm::OP_SET) {
            const uint32_t kind = vm::CompareKind(w2);
            const uint32_t branch = vm::Op(U32(d->c.end + 4));
            if (kind < 1 || kind > 6 || (branch != vm::OP_BT && branch != vm::OP_BF) || vm::Type2(w2) != vm::T_VAR ||
                vm::Type1(w2) != d->c.type)
                return false;
            d->kind = STEP_TEST;
            d->opWord = w2;
            d->op2Word = opw;
            d->onTrue = branch == vm::OP_BT;
            d->destAt = nullptr;
            d->end = d->c.end + 8;
            d->instructions = d->a.instructions + d->b.instructions + 1 + d->c.instructions + 2;
            return true;
        }
        if (!updateOp(vm::Op(w2)) || vm::ModeBits(w2) != 0 || vm::Type2(w2) != vm::T_VAR || vm::Type1(w2) != d->c.type)
            return false;
        d->op2Word = w2;
        popAt = d->c.end + 4;
    } else {
        d->c.instructions = 0;
    }
    const uint32_t tail = U32(popAt);
    const vm::Scope scope = Scope(vm::Imm16(tail));
    if (vm::OpAndTypes(tail) != kPopValue) return false;
    const uint32_t bits = U32(popAt + 4);
    const bool named = (scope == Scope::Local || scope == Scope::Global) &&
                       (bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) ==
                           (vm::kRefNoIndex | vm::kRefInstanceInWord);
    if (!named && !IsInstanceMemberRef(tail, bits)) return false;
    d->kind = STEP_ARITH;
    d->destAt = popAt;
    d->end = popAt + 8;
    d->instructions = d->a.instructions + d->b.instructions + 2 + (d->op2Word ? d->c.instructions + 1 : 0);
    return true;
}

// Runtime operands, resolved at loop entry. A constant is read from the
// operand's own cell, so that every operand is read the same way.
struct LoopOperand {
    const RValue* cell;
    RValue* arrayCell;  // element operands: the array's local; cell is the index
    RValue constant;
    // SRC_SUM: the local and the constant; cell is constant, where the step
    // puts their sum before each call. SRC_SCALED_MOD: the local, scale and
    // modulus (never 0 or a NaN), their (local * scale) mod modulus; a whole
    // modulus also as a divisor (wholeModulus), which spares the division.
    const RValue* sumOf;
    double addend;
    double scale;
    double modulus;
    WholeDivisor divisor;
    bool scaled;
    bool wholeModulus;
    // An element argument of a built-in step: the index's local (arrayCell
    // the array's); cell is constant, where the step copies the element
    // before each call.
    const RValue* elementIndex;
    // SRC_LENGTH: the length of the array in arrayCell (cell is constant).
    bool length;
};
// A pc and the index of its instruction, as the context keeps them side by
// side: a built-in step sets and tests both at once.
struct ContextPlace {
    int32_t pc;
    int32_t index;
};
static_assert(offsetof(VMExecContext, index) == offsetof(VMExecContext, pc) + 4);
inline void SetPlace(VMExecContext* ctx, ContextPlace p)
{
    memcpy(reinterpret_cast<uint8_t*>(ctx) + offsetof(VMExecContext, pc), &p, sizeof p);
}
inline bool AtPlace(const VMExecContext* ctx, ContextPlace p)
{
    uint64_t at;
    uint64_t want;
    memcpy(&at, reinterpret_cast<const uint8_t*>(ctx) + offsetof(VMExecContext, pc), sizeof at);
    memcpy(&want, &p, sizeof want);
    return at == want;
}
// How an update runs when its cells hold reals: one choice per step, made at
// loop entry, so that an iteration tests only its cells' kinds.
enum StepMode : uint8_t {
    MODE_ADD,     // dest = a + b
    MODE_SUB,     // dest = a - b
    MODE_MUL,     // dest = a * b
    MODE_KERNEL,  // dest = kernel(a[, b]) when it answers
    MODE_F1,      // dest = f1(a): the kernel's plain function
    MODE_F2,      // dest = f2(a, b)
    MODE_CHAIN,   // dest = a mod b, or (a op b) op2 c: LoopArith
    MODE_FAST_DROP,  // a built-in's fast entry, its result dropped
    MODE_FAST_POP,   // dest = a built-in's fast entry's result
    MODE_FAST_ADD,   // dest = a + a built-in's fast entry's result
    MODE_MOD_WHOLE,  // dest = a mod k, k a whole constant: ModWhole (or ModWholeRounded)
    MODE_ADD_MOD_WHOLE,  // dest = (a + b) mod k
    MODE_SUB_MOD_WHOLE,  // dest = (a - b) mod k
    MODE_MUL_MOD_WHOLE,  // dest = (a * b) mod k
    MODE_GENERAL,  // element reads and stores, calls: the step's slow work
    // Last, so that the others' values, and the switch of loops without
    // these, stay as they were.
    MODE_STORE_ELEMENT,  // arr[i] = a over a real or appended within the room: else LoopStore
    MODE_ELEMENT,        // dest = a op b by add, subtract or multiply, a or b an element: else RunElementUpdate
};
struct LoopStep {
    StepKind kind;
    int op;
    StepMode mode;
    bool general;  // an element read or store, or a call: RunGeneralStep's work
    // What a step does when its mode's short way does not serve:
    // RunGeneralStep, or a built-in call's step (also for a call its fast
    // entry declined).
    bool (*slow)(const LoopStep&);
    RValue* dest;
    LoopOperand a;
    LoopOperand b;
    LoopOperand c;
    int op2;  // AR_* of (a op b) op2 c, else -1
    bool cFirst;  // c op2 (a op b) instead
    // A test or jump inside the body of a loop tested at the top: the step
    // its branch goes to (the body's end: the step count), taken when the
    // comparison gives onTrue (bt) or always (a jump).
    bool onTrue;
    int target;
    NumberKernel kernel;  // call steps: op is the argument count
    NumberFunction1 f1;
    NumberFunction2 f2;
    int32_t pc;
    int32_t index;
    // A built-in call: its arguments as pushed, the built-in, the place after
    // the call, and where the step ends.
    struct LoopRun* run;
    LoopOperand pushes[kMostLoopCallArguments];
    BuiltinTail tail;
    bool prefixed;
    const BuiltinFunctionEntry* builtin;  // live, taking no more than the step passes
    // The built-in's fast entry, and its arguments in call order (the cells
    // of pushes, last pushed first).
    BuiltinFastFunction fast;
    // With SRC_SUM or element arguments: slow is RunPreparedBuiltinStep
    // (RunPreparedBuiltinStepOne for one such argument and no element),
    // which makes the sums and copies the elements and then calls as the
    // modes below would, builtinSlow for the rest.
    bool (*builtinSlow)(const LoopStep&);
    int worked;  // RunPreparedBuiltinStepOne: the one argument it works out
    const RValue* callArgs[kMostLoopCallArguments];
    ContextPlace afterCall;
    int32_t endPc;
    int32_t endIndex;
    WholeDivisor divisor;  // the *_MOD_WHOLE modes' k
};

// What the steps of a loop that calls built-ins share: the stack pointer
// (arguments are pushed on the run's stack as the plain steps push them),
// and what a built-in must leave as it was for the resolved cells and the
// loop's test to stay good. left: a step handed the loop back mid-way, pc
// and index set in the context and the stack at sp.
struct LoopRun {
    VMExecContext* ctx;
    uint8_t* sp;
    BRObjectBase* locals;
    RValue* const* slotsAt;  // the locals' m_slots, or slots itself without locals
    RValue* slots;
    double eps;
    bool left;
    // A built-in step found an argument it does not push (a struct, say):
    // such a loop would stop there on every entry, so it runs plainly after.
    bool refused;
    // The loop reads or writes globals or script arguments: their places too
    // must stay as they were.
    bool wide;
    // Iterations a loop with ifs finished in this entry, counted up to kShortTrip.
    int trips;
    BRObjectBase* globals;
    RValue* globalSlots;
    RValue* args;
    int32_t argCount;
};

// Whether a built-in called from a loop's step moved what the loop's cells
// were resolved in, or changed its test's tolerance: the fused run then ends.
__attribute__((always_inline)) inline bool CellsMoved(const LoopRun& run, const VMExecContext* ctx)
{
    // The tolerance is compared by its bits: it is never a NaN or a zero.
    uint64_t eps;
    uint64_t runEps;
    memcpy(&eps, &g_CompareEpsilon, 8);
    memcpy(&runEps, &run.eps, 8);
    if (ctx->locals != run.locals || *run.slotsAt != run.slots || eps != runEps) return true;
    return run.wide && (g_GlobalObject != run.globals || (run.globals && run.globals->m_slots != run.globalSlots) ||
                        VMArgumentArray != run.args || VMArgumentCount != run.argCount);
}

// Whether a global cell is one of the global object's fixed slots, which
// last as long as it does; a global kept in its member map is dropped when
// the variable is removed.
bool FixedGlobal(const RValue* cell)
{
    const BRObjectBase* g = g_GlobalObject;
    return g && g->m_slots && cell >= g->m_slots && cell < g->m_slots + g->m_slotCount;
}

inline int ArithOf(uint32_t op)
{
    return op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : op == vm::OP_MUL ? AR_MUL : AR_MOD;
}

// The instance a self, other or numbered reference names for a read; for a
// store, only an instance that the store would reach alone.
BRObjectBase* LoopInstance(uint32_t w, uint32_t bits, VMExecContext* ctx, bool store)
{
    const int32_t number = WordInstance(w, bits);
    if (number < 0) return Scope(vm::Imm16(w)) == Scope::Self ? ctx->self : ctx->other;
    if (store) return g_VariableTargetVisitor && g_VariableSoleTarget ? g_VariableSoleTarget(number) : nullptr;
    return g_VMHooks.findInstance(number, ctx->self, ctx->other);
}

bool ResolveOperand(const LoopOperandDesc& d, VMExecContext* ctx, LoopOperand* out)
{
    const uint8_t* at = d.at;
    out->cell = &out->constant;
    out->arrayCell = nullptr;
    out->sumOf = nullptr;
    out->scaled = false;
    out->elementIndex = nullptr;
    out->length = false;
    double constant = 0;
    if (d.kind > SRC_LENGTH) {
        // The built-in's body may have been replaced since the loop was decoded.
        LoopOperand holder;
        if (!IsLengthBuiltin(U32(d.end - 4)) ||
            !ResolveOperand(LoopOperandDesc{d.kind - SRC_LENGTH, at, d.end - 8, 1, vm::T_VAR}, ctx, &holder))
            return false;
        out->arrayCell = const_cast<RValue*>(holder.cell);
        out->length = true;
        SetReal(&out->constant, 0);
        return true;
    }
    switch (d.kind) {
    case SRC_SUM: {
        const uint8_t* k = Next(at);
        LoopOperand local;
        LoopOperand added;
        if (!ResolveOperand(LoopOperandDesc{SRC_LOCAL, at, k, 1, vm::T_VAR}, ctx, &local) ||
            !ResolveOperand(LoopOperandDesc{LoopSourceOf(U32(k), k + 4, uint32_t(Next(k) - k)), k, Next(k), 1, 0}, ctx,
                            &added))
            return false;
        out->sumOf = local.cell;
        out->addend = added.constant.val;
        SetReal(&out->constant, 0);
        return true;
    }
    case SRC_SCALED_MOD: {
        const uint8_t* k1 = Next(at);
        const uint8_t* k2 = Next(Next(k1));
        LoopOperand local;
        LoopOperand scale;
        LoopOperand modulus;
        if (!ResolveOperand(LoopOperandDesc{SRC_LOCAL, at, k1, 1, vm::T_VAR}, ctx, &local) ||
            !ResolveOperand(LoopOperandDesc{LoopSourceOf(U32(k1), k1 + 4, uint32_t(Next(k1) - k1)), k1, Next(k1), 1, 0},
                            ctx, &scale) ||
            !ResolveOperand(LoopOperandDesc{LoopSourceOf(U32(k2), k2 + 4, uint32_t(Next(k2) - k2)), k2, Next(k2), 1, 0},
                            ctx, &modulus))
            return false;
        // A modulus this near 0 raises; the plain steps do that.
        if (!(std::fabs(modulus.constant.val) >= 1e-10)) return false;
        out->sumOf = local.cell;
        out->scale = scale.constant.val;
        out->modulus = modulus.constant.val;
        out->wholeModulus = MakeWholeDivisor(out->modulus, &out->divisor);
        out->scaled = true;
        SetReal(&out->constant, 0);
        return true;
    }
    case SRC_IMM: constant = vm::Imm16(U32(at)); break;
    case SRC_DOUBLE: constant = D(at + 4); break;
    case SRC_INT: constant = I32(at + 4); break;
    case SRC_LOCAL:
    case SRC_GLOBAL:
    case SRC_ELEMENT: {
        BRObjectBase* holder = d.kind == SRC_GLOBAL ? g_GlobalObject : ctx->locals;
        if (!holder) return false;
        out->cell = FindCell(holder, vm::RefId(U32(at + 4)) - kVariableSlotBase);
        if (!out->cell) return false;
        if (d.kind == SRC_ELEMENT) {
            out->arrayCell = FindCell(holder, vm::RefId(U32(at + 16)) - kVariableSlotBase);
            if (!out->arrayCell) return false;
        }
        return true;
    }
    case SRC_MEMBER:
    case SRC_INSTANCE: {
        BRObjectBase* o = LoopInstance(U32(at), U32(at + 4), ctx, false);
        out->cell = o ? o->FindVarById(vm::RefId(U32(at + 4))) : nullptr;
        return out->cell != nullptr;
    }
    default: {
        const uint32_t k = ArgumentNumber(U32(at), U32(at + 4), g_InstanceBuiltinCount);
        if (k >= uint32_t(VMArgumentCount)) return false;
        out->cell = reinterpret_cast<const RValue*>(reinterpret_cast<const uint8_t*>(VMArgumentArray) + 16 * k);
        return true;
    }
    }
    SetReal(&out->constant, constant);
    return true;
}

__attribute__((always_inline)) inline bool RealAt(const RValue* c, double* out)
{
    if (KindAt(reinterpret_cast<const uint8_t*>(c)) != VALUE_REAL) return false;
    *out = D(reinterpret_cast<const uint8_t*>(c));
    return true;
}

__attribute__((noinline)) bool ElementValue(const LoopOperand& o, double* out)
{
    if (o.length) return ArrayLengthAt(o.arrayCell, out);
    double di;
    if (!RealAt(o.cell, &di) || o.arrayCell->Kind() != VALUE_ARRAY || !o.arrayCell->pArray) return false;
    RefDynamicArrayOfRValue* a = o.arrayCell->pArray;
    const int32_t i = TruncBits32(di);
    if (uint32_t(i) >= uint32_t(a->m_length) || !RealAt(&a->m_elements[i], out)) return false;
    if (a->m_owner == 0) a->m_owner = ArrayOwnerToken;
    return true;
}

__attribute__((always_inline)) inline bool LoopValue(const LoopOperand& o, double* out)
{
    if (__builtin_expect(o.arrayCell != nullptr, 0)) return ElementValue(o, out);
    return RealAt(o.cell, out);
}

// The usual element read and store, inline in the loop's own code: a real
// at a real index inside an array, and a real stored over a real or appended
// within the room the array has. They check the holder's kind, the index's,
// the bounds and (a store) the copy-on-write owner, change nothing when they
// answer false, and leave every other case to ElementValue and LoopStore.
__attribute__((always_inline)) inline bool ElementRealFast(const LoopOperand& o, double* out)
{
    static_assert(VALUE_REAL == 0, "a real index and an array holder are found by one test");
    const RValue* const holder = o.arrayCell;
    const RValue* const index = o.cell;
    if ((((holder->kind ^ VALUE_ARRAY) | index->kind) & KIND_MASK) != 0) return false;  // an array, a real index
    const RefDynamicArrayOfRValue* const a = holder->pArray;
    if (__builtin_expect(!a, 0)) return false;
    const int32_t i = TruncBits32(index->val);
    // A read sets the owner of an array that has none: ElementValue does that.
    if (uint32_t(i) >= uint32_t(a->m_length) || a->m_owner == 0) return false;
    const RValue* const e = &a->m_elements[i];
    if (e->Kind() != VALUE_REAL) return false;
    *out = e->val;
    return true;
}

// A loop operand's real, an element's read by ElementRealFast.
__attribute__((always_inline)) inline bool OperandRealFast(const LoopOperand& o, double* out)
{
    if (o.arrayCell) return ElementRealFast(o, out);
    return RealAt(o.cell, out);
}

__attribute__((always_inline)) inline bool StoreElementFast(const LoopStep& st)
{
    double value;
    if (!OperandRealFast(st.a, &value)) return false;
    const RValue* const index = st.b.cell;
    const RValue* const holder = st.dest;
    if ((((holder->kind ^ VALUE_ARRAY) | index->kind) & KIND_MASK) != 0) return false;  // an array, a real index
    RefDynamicArrayOfRValue* const a = holder->pArray;
    if (__builtin_expect(!a, 0) || a->m_owner != ArrayOwnerToken || (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE))
        return false;
    const int32_t i = TruncBits32(index->val);
    const int32_t length = a->m_length;
    if (uint32_t(i) < uint32_t(length)) {
        if (a->m_elements[i].Kind() != VALUE_REAL) return false;
    } else if (i != length || i >= a->Capacity()) {
        return false;
    } else {
        a->m_length = i + 1;  // the element is written whole below
    }
    SetReal(&a->m_elements[i], value);
    return true;
}

// a[i] = value for an array this code owns; false to leave it to the plain path.
__attribute__((noinline)) bool LoopStore(const LoopStep& st)
{
    double value;
    double di;
    if (!LoopValue(st.a, &value) || !RealAt(st.b.cell, &di)) return false;
    RValue* cell = st.dest;
    if (cell->Kind() != VALUE_ARRAY || !cell->pArray) return false;
    RefDynamicArrayOfRValue* a = cell->pArray;
    if (a->m_owner != ArrayOwnerToken || (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE)) return false;
    const int32_t i = TruncBits32(di);
    if (uint32_t(i) < uint32_t(a->m_length)) {
        // A real over a real, the usual store, takes one test.
        const uint32_t k = a->m_elements[i].kind;
        if ((k & KIND_MASK) != VALUE_REAL && (!PlainNumberKind(k) || (k & KIND_MASK) == VALUE_UNSET)) return false;
    } else if (i != a->m_length || i == INT32_MAX) {
        return false;
    } else if (i < a->Capacity()) {
        // Appending within the room already made: the element is written whole below.
        a->m_length = i + 1;
    } else if (!a->GrowToHold(i)) {
        return false;
    }
    SetReal(&a->m_elements[i], value);
    return true;
}

// Whether the ARGC arguments at args all hold reals (whose kind is zero).
template <int ARGC>
__attribute__((always_inline)) inline bool ArgumentsAllReal(const uint8_t* args)
{
    uint32_t kinds = 0;
    for (int i = 0; i < ARGC; ++i) kinds |= U32(args + 16 * i + 12);
    return (kinds & KIND_MASK) == 0;
}

// Releases the ARGC arguments at args after their call; out of line, so that
// calls of reals keep their registers.
template <int ARGC>
__attribute__((noinline)) void ReleaseArgumentsOf(uint8_t* args)
{
#pragma GCC unroll 4
    for (int i = 0; i < ARGC; ++i) ReleaseNativeArgument(args + 16 * i);
}

bool RunGeneralStep(const LoopStep& st);
bool RunElementUpdate(const LoopStep& st);
bool RunPreparedBuiltinStep(const LoopStep& st);
bool RunPreparedBuiltinStepOne(const LoopStep& st);
template <BuiltinTail TAIL>
bool RunFastSumStep(const LoopStep& st);
// By what follows the call.
constexpr bool (*kFastSumSteps[])(const LoopStep&) = {&RunFastSumStep<TAIL_DROP>, &RunFastSumStep<TAIL_POP>,
                                                      &RunFastSumStep<TAIL_ADD_POP>};
bool (*WholeModStepOf(StepMode mode))(const LoopStep&);
template <int ARGC, BuiltinTail TAIL>
bool RunBuiltinStep(const LoopStep& st);
using BuiltinStepFn = bool (*)(const LoopStep&);
template <BuiltinTail TAIL, size_t... N>
constexpr std::array<BuiltinStepFn, sizeof...(N)> BuiltinStepsByCount(std::index_sequence<N...>)
{
    return {&RunBuiltinStep<int(N) + 1, TAIL>...};
}
// By what follows the call, then by argument count, 1 to kMostLoopCallArguments.
constexpr auto kCallCounts = std::make_index_sequence<kMostLoopCallArguments>{};
constexpr std::array<std::array<BuiltinStepFn, kMostLoopCallArguments>, 3> kBuiltinSteps = {
    BuiltinStepsByCount<TAIL_DROP>(kCallCounts), BuiltinStepsByCount<TAIL_POP>(kCallCounts),
    BuiltinStepsByCount<TAIL_ADD_POP>(kCallCounts)};

// Resolves the cells of the step d at `at` for one entry into a loop; false
// when it cannot run fused. Cells are only looked up, never made: making one
// could move the cells resolved before it. Nothing a fused step does creates
// or removes an instance, so the instances found here stay those the plain
// instructions would find.
bool ResolveStep(const LoopStepDesc& d, const uint8_t* at, int32_t index, VMExecContext* ctx, LoopStep* st)
{
    st->kind = d.kind;
    st->pc = int32_t(at - ctx->codeBytes);
    st->index = index;
    st->dest = nullptr;
    if (d.kind == STEP_BUILTIN) {
        st->general = true;
        st->mode = MODE_GENERAL;
        st->op2 = -1;
        st->cFirst = false;
        st->run = nullptr;
        st->prefixed = d.tail == TAIL_ADD_POP;
        if (st->prefixed && !ResolveOperand(d.a, ctx, &st->a)) return false;
        for (int i = 0; i < d.argc; ++i) {
            LoopOperand& o = st->pushes[i];
            if (!ResolveOperand(d.pushes[i], ctx, &o)) return false;
            if (o.arrayCell) {
                o.elementIndex = o.cell;
                o.cell = &o.constant;
            }
        }
        st->op = d.argc;
        st->tail = d.tail;
        // Found once per entry: the table is filled before any code runs.
        st->builtin = LiveBuiltin(U32(d.callAt + 4));
        if (!st->builtin || d.argc < st->builtin->argc) return false;
        st->fast = BuiltinFastEntry(int32_t(U32(d.callAt + 4)));
        st->slow = kBuiltinSteps[size_t(d.tail)][size_t(d.argc - 1)];
        // A fast entry is called by the loop itself, with nothing pushed.
        if (st->fast)
            st->mode = d.tail == TAIL_DROP ? MODE_FAST_DROP : d.tail == TAIL_POP ? MODE_FAST_POP : MODE_FAST_ADD;
        for (int i = 0; i < d.argc; ++i) st->callArgs[i] = st->pushes[d.argc - 1 - i].cell;
        bool prepared = st->prefixed && st->a.sumOf;
        int sums = 0;
        bool elements = false;
        for (int i = 0; i < d.argc; ++i) {
            if (st->pushes[i].sumOf) {
                ++sums;
                st->worked = i;
            }
            elements |= st->pushes[i].elementIndex != nullptr;
        }
        prepared |= sums > 0 || elements;
        if (prepared) {
            st->builtinSlow = st->slow;
            st->slow = sums == 1 && !elements ? RunPreparedBuiltinStepOne : RunPreparedBuiltinStep;
            st->mode = MODE_GENERAL;
            if (st->slow == RunPreparedBuiltinStepOne && st->fast && !(st->prefixed && st->a.sumOf) &&
                !st->pushes[st->worked].scaled)
                st->slow = kFastSumSteps[size_t(d.tail)];
        }
        st->afterCall.pc = int32_t(d.callAt - ctx->codeBytes) + 8;
        int32_t before = 0;
        if (st->prefixed) before += d.a.instructions;
        for (int i = 0; i < d.argc; ++i) before += d.pushes[i].instructions;
        st->afterCall.index = index + before + 1;
        st->endPc = int32_t(d.end - ctx->codeBytes);
        st->endIndex = index + d.instructions;
        if (d.tail != TAIL_DROP) {
            BRObjectBase* const holder = Scope(vm::Imm16(U32(d.destAt))) == Scope::Local ? ctx->locals : g_GlobalObject;
            st->dest = holder ? FindCell(holder, vm::RefId(U32(d.destAt + 4)) - kVariableSlotBase) : nullptr;
            if (!st->dest) return false;
        }
        return true;
    }
    st->slow = RunGeneralStep;
    if (!ResolveOperand(d.a, ctx, &st->a) || !ResolveOperand(d.b, ctx, &st->b)) return false;
    st->op2 = -1;
    st->cFirst = false;
    if ((d.kind == STEP_ARITH || d.kind == STEP_TEST) && d.op2Word) {
        if (!ResolveOperand(d.c, ctx, &st->c)) return false;
        st->op2 = ArithOf(vm::Op(d.op2Word));
        st->cFirst = d.cFirst;
    }
    st->general = d.kind == STEP_STORE || d.kind == STEP_CALL || st->a.arrayCell || st->b.arrayCell ||
                  (st->op2 >= 0 && st->c.arrayCell);
    st->mode = MODE_GENERAL;
    if (d.kind == STEP_TEST) {
        st->op = vm::CompareKind(d.opWord);
        // if (a mod k cmp c), k a whole constant: no division.
        const LoopOperandDesc& k = d.b;
        if (st->op2 == AR_MOD && !st->general && (k.kind == SRC_IMM || k.kind == SRC_INT || k.kind == SRC_DOUBLE) &&
            MakeWholeDivisor(st->b.constant.val, &st->divisor))
            st->mode = MODE_MOD_WHOLE;
        return true;
    }
    const uint32_t pw = U32(d.destAt);
    const uint32_t bits = U32(d.destAt + 4);
    BRObjectBase* holder = ctx->locals;
    st->kernel = nullptr;
    if (d.kind == STEP_STORE) {
        st->op = 0;
        // RunGeneralStep's choice, made once.
        st->slow = LoopStore;
        if (!st->a.length && !st->b.arrayCell) st->mode = MODE_STORE_ELEMENT;
    } else if (d.kind == STEP_CALL) {
        st->op = vm::ArgCount(d.opWord);
        const NumberKernelSlot* slot = NumberKernelSlotAt(U32(d.end - 12));
        st->kernel = slot ? slot->kernels[st->op - 1] : nullptr;
        if (!st->kernel) return false;
        st->f1 = slot->f1;
        st->f2 = slot->f2;
        if (!st->a.arrayCell && !st->b.arrayCell)
            st->mode = st->op == 1 && st->f1 ? MODE_F1 : st->op == 2 && st->f2 ? MODE_F2 : MODE_KERNEL;
        if (Scope(vm::Imm16(U32(d.destAt))) != Scope::Local) holder = g_GlobalObject;
    } else {
        st->op = ArithOf(vm::Op(d.opWord));
        // RunGeneralStep's choice for the usual element update, made once.
        if (st->general && st->op2 < 0 && st->op != AR_MOD) {
            st->slow = RunElementUpdate;
            if (!st->a.length && !st->b.length) st->mode = MODE_ELEMENT;
        }
        if (!st->general)
            st->mode = st->op == AR_MOD || st->op2 >= 0 ? MODE_CHAIN
                       : st->op == AR_ADD               ? MODE_ADD
                       : st->op == AR_SUB               ? MODE_SUB
                                                        : MODE_MUL;
        // A modulus by a whole constant, the last operation: no division.
        // (c mod (a op b) divides by the result, whatever c is.)
        const bool modLast = st->op2 >= 0 ? st->op2 == AR_MOD && st->op != AR_MOD && !st->cFirst : st->op == AR_MOD;
        const LoopOperandDesc& k = st->op2 >= 0 ? d.c : d.b;
        if (st->mode == MODE_CHAIN && modLast && (k.kind == SRC_IMM || k.kind == SRC_INT || k.kind == SRC_DOUBLE) &&
            MakeWholeDivisor((st->op2 >= 0 ? st->c : st->b).constant.val, &st->divisor)) {
            st->mode = st->op2 < 0 ? MODE_MOD_WHOLE
                       : st->op == AR_ADD ? MODE_ADD_MOD_WHOLE
                       : st->op == AR_SUB ? MODE_SUB_MOD_WHOLE
                                          : MODE_MUL_MOD_WHOLE;
            // The loop calls these modes' own step, with no choice on the way.
            st->slow = WholeModStepOf(st->mode);
        }
        const Scope scope = Scope(vm::Imm16(pw));
        if (IsInstanceMemberRef(pw, bits) && scope != Scope::Local && scope != Scope::Global) {
            BRObjectBase* o = LoopInstance(pw, bits, ctx, true);
            st->dest = o ? o->FindVarById(vm::RefId(bits)) : nullptr;
            return st->dest != nullptr;
        }
        if (scope != Scope::Local) holder = g_GlobalObject;
    }
    st->dest = holder ? FindCell(holder, vm::RefId(bits) - kVariableSlotBase) : nullptr;
    return st->dest != nullptr;
}

// a op b as the plain handlers compute it over reals; false for a modulus
// too close to zero, whose error the plain handler raises.
__attribute__((always_inline)) inline bool LoopArith(int op, double a, double b, double* r)
{
    if (op == AR_MOD) {
        if (std::fabs(b) < 1e-10) return false;
        *r = ModReals(a, b);
        return true;
    }
    *r = op == AR_ADD ? a + b : op == AR_SUB ? a - b : a * b;
    return true;
}

__attribute__((always_inline)) inline bool UpdateValue(const LoopStep& st, double a, double b, double c, double* r)
{
    if (!LoopArith(st.op, a, b, r)) return false;
    return st.op2 < 0 || (st.cFirst ? LoopArith(st.op2, c, *r, r) : LoopArith(st.op2, *r, c, r));
}

// Hands the loop back at the instruction at pc (index) with the stack at sp,
// as the plain steps would have it there.
inline bool LeaveRun(LoopRun& run, uint8_t* sp, int32_t pc, int32_t index)
{
    run.ctx->pc = pc;
    run.ctx->index = index;
    run.sp = sp;
    run.left = true;
    return false;
}

inline bool Refuse(LoopRun& run)
{
    run.refused = true;
    return false;
}

// Hands the loop back with a built-in's result pushed at out, where the
// context's pc and index stand: after the call, or where the call moved them.
__attribute__((noinline)) bool LeaveWithResult(LoopRun& run, uint8_t* out, const RValue& result)
{
    vmstack::Put(out, result);
    run.sp = out;
    run.left = true;
    return false;
}

// A built-in call step: the pushes, the call and what follows it as the fast
// loop runs them, so that errors, traces and nested runs from the built-in
// see what the plain steps leave. False, with nothing done, when a push is
// not one the fast loop makes alone; a call that moves pc, or a result or
// store the plain steps must judge, hands the loop back (run.left).
// ARGC and TAIL fixed, so that the pushes are unrolled and the tail chosen
// once per loop entry.
template <int ARGC, BuiltinTail TAIL>
__attribute__((noinline)) bool RunBuiltinStep(const LoopStep& st)
{
    LoopRun& run = *st.run;
    VMExecContext* const ctx = run.ctx;
    constexpr int argc = ARGC;
    constexpr bool prefixed = TAIL == TAIL_ADD_POP;
    const BuiltinFunctionEntry* const e = st.builtin;
    // Reals, the usual arguments, are found by or-ing the kinds (a real's is zero).
    static_assert(VALUE_REAL == 0);
    uint32_t kinds = prefixed ? st.a.cell->kind : 0;
    for (int i = 0; i < argc; ++i) kinds |= st.pushes[i].cell->kind;
    uint8_t* sp = run.sp;
    if (prefixed) {
        sp -= 16;
        memcpy(sp, st.a.cell, 16);
    }
    if (__builtin_expect((kinds & KIND_MASK) == 0, 1)) {
        for (int i = 0; i < argc; ++i) {
            sp -= 16;
            memcpy(sp, st.pushes[i].cell, 16);
        }
    } else {
        if (prefixed && st.a.cell->Kind() != VALUE_REAL) return Refuse(run);
#pragma GCC unroll 4
        for (int i = 0; i < argc; ++i) {
            const uint32_t k = st.pushes[i].cell->Kind();
            if (k != VALUE_REAL && k != VALUE_STRING && k != VALUE_ARRAY) return Refuse(run);
        }
#pragma GCC unroll 4
        for (int i = 0; i < argc; ++i) {
            const RValue* const c = st.pushes[i].cell;
            sp -= 16;
            memcpy(sp, c, 16);
            if (c->Kind() == VALUE_STRING) {
                if (c->pRefString) RetainString(c->pRefString);
            } else if (c->Kind() == VALUE_ARRAY && c->pArray) {
                c->pArray->AddRef();
                c->pArray->SetOwnerIfUnset();
            }
        }
    }
    SetPlace(ctx, st.afterCall);
    // The call as the plain step makes it, but its result stays here until
    // the step knows where it goes.
    RValue result;
    SetUndefined(&result);
    uint8_t* const args = AlignedArguments(sp, argc);
    {
        BuiltinCallInRunScope scope(*e, sp, ctx);
        e->function(result, ctx->self, ctx->other, argc, reinterpret_cast<RValue*>(args));
    }
    if (__builtin_expect(g_PendingResume.pending, 0)) {
        // The throw machinery owns the stack as it is.
        run.sp = sp;
        run.left = true;
        return false;
    }
    uint8_t* const out = NativeResultSlot(sp, argc);
    // Reals release nothing; the kinds are read again because a built-in may
    // store into its arguments (a script it runs assigns to its own).
    if (__builtin_expect(!ArgumentsAllReal<argc>(args), 0)) ReleaseArgumentsOf<argc>(args);
    // A call that moved pc, or the places the loop's cells were found in,
    // leaves the rest of the step to the plain steps.
    if (__builtin_expect(!AtPlace(ctx, st.afterCall) || CellsMoved(run, ctx), 0))
        return LeaveWithResult(run, out, result);
    const uint32_t rk = result.Kind();
    if constexpr (TAIL == TAIL_DROP) {
        if (__builtin_expect(rk == VALUE_STRING || rk == VALUE_ARRAY || rk == VALUE_PTR || rk == VALUE_UNSET, 0))
            return LeaveWithResult(run, out, result);
    } else {
        RValue* const dest = st.dest;
        const uint32_t k = dest->Kind();
        if (__builtin_expect(rk != VALUE_REAL || (prefixed && KindAt(out + 16) != VALUE_REAL) ||
                                 (k != VALUE_REAL && (IsRefKind(k) || k == VALUE_PTR)),
                             0))
            return LeaveWithResult(run, out, result);
        SetReal(dest, prefixed ? D(out + 16) + result.val : result.val);
    }
    // The step leaves the stack as it found it, at run.sp.
    return true;
}

// Hands the loop back after a fast entry's call whose result the step does
// not store itself, with the stack as the plain steps leave it there.
__attribute__((noinline)) bool LeaveAfterFastCall(const LoopStep& st, const RValue& result)
{
    LoopRun& run = *st.run;
    uint8_t* sp = run.sp;
    if (st.prefixed) {
        // A real: checked before the call.
        sp -= 16;
        memcpy(sp, st.a.cell, 16);
    }
    SetPlace(run.ctx, st.afterCall);
    return LeaveWithResult(run, sp - 16, result);
}

// A built-in call step through the built-in's fast entry: its arguments
// read where they are and its result taken straight to the step's target
// (a added to it for MODE_FAST_ADD, a real checked before the call), with
// nothing pushed. The entry raises no error and runs no script, so nothing
// the plain steps leave for those (pc, the stack, the built-in's name) is
// needed, and no cell can move. A call the entry declines changed nothing:
// the step's slow way, RunBuiltinStep, makes it.
__attribute__((always_inline)) inline bool StoreFastResult(const LoopStep& st, const RValue& r)
{
    RValue* const dest = st.dest;
    const uint32_t k = dest->Kind();
    if (__builtin_expect(r.kind == VALUE_REAL && (k == VALUE_REAL || !(IsRefKind(k) || k == VALUE_PTR)), 1)) {
        SetReal(dest, st.mode == MODE_FAST_ADD ? st.a.cell->val + r.val : r.val);
        return true;
    }
    if (r.kind == kBuiltinFastDeclined) return st.slow(st);
    return LeaveAfterFastCall(st, r);
}

// An element argument a[i] copied into the operand's own cell as the plain
// element read pushes it, but without a reference of its own: the call step
// takes one when it pushes a text, and a fast entry copies what it keeps.
// Only reals and texts at a real index inside the array; false for the rest.
__attribute__((always_inline)) inline bool CopyElementArgument(const LoopOperand& o)
{
    double di;
    const RValue* const holder = o.arrayCell;
    if (!RealAt(o.elementIndex, &di) || holder->Kind() != VALUE_ARRAY || !holder->pArray) return false;
    RefDynamicArrayOfRValue* const a = holder->pArray;
    const int32_t i = TruncBits32(di);
    if (uint32_t(i) >= uint32_t(a->m_length)) return false;
    const RValue* const e = &a->m_elements[i];
    const uint32_t k = e->Kind();
    if (k != VALUE_REAL && k != VALUE_STRING) return false;
    if (a->m_owner == 0) a->m_owner = ArrayOwnerToken;
    g_LastArrayElementOwner = nullptr;
    memcpy(const_cast<RValue*>(o.cell), e, 16);
    return true;
}

// What a SRC_SUM or SRC_SCALED_MOD operand stands for, its local a real.
inline double WorkedOut(const LoopOperand& o)
{
    const double x = o.sumOf->val;
    if (!o.scaled) return x + o.addend;
    return o.wholeModulus ? ModWhole(x * o.scale, o.divisor) : ModReals(x * o.scale, o.modulus);
}

// The call of a prepared step, its arguments in place: the fast entry as its
// modes call it, else the call step.
__attribute__((always_inline)) inline bool CallPrepared(const LoopStep& st)
{
    if (!st.fast || (st.tail == TAIL_ADD_POP && st.a.cell->kind != VALUE_REAL)) return st.builtinSlow(st);
    const RValue r = st.fast(st.callArgs, st.op);
    if (r.kind == kBuiltinFastDeclined) return st.builtinSlow(st);
    // A result that owns nothing needs no release when dropped.
    if (st.tail == TAIL_DROP) return true;
    RValue* const dest = st.dest;
    const uint32_t k = dest->Kind();
    if (__builtin_expect(r.kind == VALUE_REAL && (k == VALUE_REAL || !(IsRefKind(k) || k == VALUE_PTR)), 1)) {
        SetReal(dest, st.tail == TAIL_ADD_POP ? st.a.cell->val + r.val : r.val);
        return true;
    }
    return LeaveAfterFastCall(st, r);
}

// The value the result is added to first, as it is pushed first. (st.a is
// resolved only for a step that adds to the result.)
__attribute__((always_inline)) inline bool WorkOutAddend(const LoopStep& st)
{
    if (st.prefixed && st.a.sumOf) {
        if (st.a.sumOf->Kind() != VALUE_REAL) return false;
        SetReal(const_cast<RValue*>(st.a.cell), WorkedOut(st.a));
    }
    return true;
}

// A built-in call step with worked-out (SRC_SUM, SRC_SCALED_MOD) or element
// arguments: those values and the elements (a local that holds anything but
// a real, or an element the copy does not take, leaves the loop to the plain
// instructions, which read and work as they do, and raise their errors),
// then the fast entry as its modes call it, else the call step.
__attribute__((noinline)) bool RunPreparedBuiltinStep(const LoopStep& st)
{
    if (!WorkOutAddend(st)) return Refuse(*st.run);
#pragma GCC unroll 4
    for (int i = 0; i < st.op; ++i) {
        const LoopOperand& o = st.pushes[i];
        if (o.elementIndex) {
            if (!CopyElementArgument(o)) return Refuse(*st.run);
            continue;
        }
        const RValue* const from = o.sumOf;
        if (!from) continue;
        if (from->Kind() != VALUE_REAL) return Refuse(*st.run);
        SetReal(const_cast<RValue*>(o.cell), WorkedOut(o));
    }
    return CallPrepared(st);
}

// The same for a step with one worked-out argument and no element, as a
// compiler's keyed look-up emits it, without the walk over the others.
__attribute__((noinline)) bool RunPreparedBuiltinStepOne(const LoopStep& st)
{
    if (!WorkOutAddend(st)) return Refuse(*st.run);
    const LoopOperand& o = st.pushes[st.worked];
    if (o.sumOf->Kind() != VALUE_REAL) return Refuse(*st.run);
    SetReal(const_cast<RValue*>(o.cell), WorkedOut(o));
    return CallPrepared(st);
}

// RunPreparedBuiltinStepOne's common case, a step of its own: the one
// worked-out argument a local + k (no scale), nothing added to the result
// but a plain local, and a fast entry. Its tail is fixed, so it tests only
// the kinds of the local (and of a, added to the result); anything else
// goes the general way, and a call the entry declines is the call step's.
template <BuiltinTail TAIL>
__attribute__((noinline)) bool RunFastSumStep(const LoopStep& st)
{
    const LoopOperand& o = st.pushes[st.worked];
    if (__builtin_expect(o.sumOf->Kind() != VALUE_REAL || (TAIL == TAIL_ADD_POP && st.a.cell->kind != VALUE_REAL), 0))
        return RunPreparedBuiltinStepOne(st);
    SetReal(const_cast<RValue*>(o.cell), o.sumOf->val + o.addend);
    const RValue r = st.fast(st.callArgs, st.op);
    if (r.kind == kBuiltinFastDeclined) return st.builtinSlow(st);
    if constexpr (TAIL == TAIL_DROP) return true;
    RValue* const dest = st.dest;
    const uint32_t k = dest->Kind();
    if (__builtin_expect(r.kind == VALUE_REAL && (k == VALUE_REAL || !(IsRefKind(k) || k == VALUE_PTR)), 1)) {
        SetReal(dest, TAIL == TAIL_ADD_POP ? st.a.cell->val + r.val : r.val);
        return true;
    }
    return LeaveAfterFastCall(st, r);
}

// A call of a number kernel whose operands are not both plain reals.
__attribute__((noinline)) bool RunKernelCallStep(const LoopStep& st)
{
    double x[2];
    double r;
    if (!LoopValue(st.a, &x[0]) || (st.op == 2 && !LoopValue(st.b, &x[1])) || !st.kernel(x, &r) ||
        !PlainNumberKind(st.dest->kind))
        return false;
    SetReal(st.dest, r);
    return true;
}

// An update by add, subtract or multiply that reads an element (s = s +
// a[i]), the loop's slow step itself: RunGeneralUpdate's work with no choice
// of operation on the way.
__attribute__((noinline)) bool RunElementUpdate(const LoopStep& st)
{
    double a;
    double b;
    if (!LoopValue(st.a, &a) || !LoopValue(st.b, &b) || !PlainNumberKind(st.dest->kind)) return false;
    SetReal(st.dest, st.op == AR_ADD ? a + b : st.op == AR_SUB ? a - b : a * b);
    return true;
}

// An update whose operands are not all plain reals, or that reads an element.
__attribute__((noinline)) bool RunGeneralUpdate(const LoopStep& st)
{
    double a;
    double b;
    if (!LoopValue(st.a, &a) || !LoopValue(st.b, &b) || !PlainNumberKind(st.dest->kind)) return false;
    // One add, subtract or multiply, the usual element update, tests nothing more.
    if (__builtin_expect(st.op2 < 0 && st.op != AR_MOD, 1)) {
        SetReal(st.dest, st.op == AR_ADD ? a + b : st.op == AR_SUB ? a - b : a * b);
        return true;
    }
    double c = 0;
    double r;
    if ((st.op2 >= 0 && !LoopValue(st.c, &c)) || !UpdateValue(st, a, b, c, &r)) return false;
    SetReal(st.dest, r);
    return true;
}

// dest = a mod k or (a op b) mod k, k a whole constant (its cell a
// constant's; b's when it is k), or RunGeneralUpdate's answer when a, b or
// dest is not a real. One function per mode, so that none chooses the op.
// ROUNDED: the remainder by ModWholeRounded, for processors that have its
// instruction.
template <int MODE, bool ROUNDED>
__attribute__((always_inline)) inline bool WholeModStepBody(const LoopStep& st)
{
    const RValue* a = st.a.cell;
    const RValue* b = st.b.cell;
    if (__builtin_expect(((a->kind | b->kind | st.dest->kind) & KIND_MASK) != 0, 0)) return RunGeneralUpdate(st);
    const double r = MODE == MODE_MOD_WHOLE       ? a->val
                     : MODE == MODE_ADD_MOD_WHOLE ? a->val + b->val
                     : MODE == MODE_SUB_MOD_WHOLE ? a->val - b->val
                                                  : a->val * b->val;
    SetReal(st.dest, ROUNDED ? ModWholeRounded(r, st.divisor) : ModWhole(r, st.divisor));
    return true;
}
template <int MODE>
bool RunWholeModStep(const LoopStep& st)
{
    return WholeModStepBody<MODE, false>(st);
}
template <int MODE>
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.1")))
#endif
bool RunWholeModStepRounded(const LoopStep& st)
{
    return WholeModStepBody<MODE, true>(st);
}
constexpr bool (*kWholeModSteps[])(const LoopStep&) = {
    &RunWholeModStep<MODE_MOD_WHOLE>, &RunWholeModStep<MODE_ADD_MOD_WHOLE>, &RunWholeModStep<MODE_SUB_MOD_WHOLE>,
    &RunWholeModStep<MODE_MUL_MOD_WHOLE>};
constexpr bool (*kWholeModStepsRounded[])(const LoopStep&) = {
    &RunWholeModStepRounded<MODE_MOD_WHOLE>, &RunWholeModStepRounded<MODE_ADD_MOD_WHOLE>,
    &RunWholeModStepRounded<MODE_SUB_MOD_WHOLE>, &RunWholeModStepRounded<MODE_MUL_MOD_WHOLE>};
bool (*WholeModStepOf(StepMode mode))(const LoopStep&)
{
    return (HasRoundInstruction() ? kWholeModStepsRounded : kWholeModSteps)[mode - MODE_MOD_WHOLE];
}

// A step whose operands are not all plain reals, that reads or stores an
// element, or that calls a number kernel: false when it cannot run as a real
// operation. Each kind's work is a function of its own, so that this choice
// needs no frame.
__attribute__((noinline)) bool RunGeneralStep(const LoopStep& st)
{
    static_assert(STEP_CALL > STEP_TEST && STEP_TEST > STEP_STORE && STEP_STORE > STEP_ARITH);
    if (st.kind == STEP_STORE) return LoopStore(st);
    if (st.kind >= STEP_CALL) return RunKernelCallStep(st);
    static_assert(MODE_GENERAL == MODE_MUL_MOD_WHOLE + 1 && MODE_MUL_MOD_WHOLE == MODE_MOD_WHOLE + 3);
    if (st.mode >= MODE_MOD_WHOLE && st.mode <= MODE_MUL_MOD_WHOLE) return WholeModStepOf(st.mode)(st);
    return RunGeneralUpdate(st);
}

// Whether both cells, and the third, hold reals (whose kind is zero).
inline bool AllReal(const RValue* a, const RValue* b, const RValue* c)
{
    static_assert(VALUE_REAL == 0, "reals are found by or-ing the kinds");
    return ((a->kind | b->kind | c->kind) & KIND_MASK) == 0;
}

// Runs one update step; false when it cannot run as a real operation (its
// instruction then runs on the plain path). Updates of reals from reals, the
// usual case, take the short way; a call's whole cost is then its kernel's.
// (A one-argument call's b is its a.) Without ELEMENTS no step has an
// element mode: see ReadsElements.
template <bool ELEMENTS = true>
__attribute__((always_inline)) inline bool RunStep(const LoopStep& st)
{
    const RValue* a = st.a.cell;
    const RValue* b = st.b.cell;
    RValue* dest = st.dest;
    switch (st.mode) {
    case MODE_ADD:
        if (__builtin_expect(AllReal(a, b, dest), 1)) {
            SetReal(dest, a->val + b->val);
            return true;
        }
        break;
    case MODE_SUB:
        if (__builtin_expect(AllReal(a, b, dest), 1)) {
            SetReal(dest, a->val - b->val);
            return true;
        }
        break;
    case MODE_MUL:
        if (__builtin_expect(AllReal(a, b, dest), 1)) {
            SetReal(dest, a->val * b->val);
            return true;
        }
        break;
    case MODE_F1:
        if (__builtin_expect(AllReal(a, a, dest), 1)) {
            SetReal(dest, st.f1(a->val));
            return true;
        }
        break;
    case MODE_F2:
        if (__builtin_expect(AllReal(a, b, dest), 1)) {
            SetReal(dest, st.f2(a->val, b->val));
            return true;
        }
        break;
    case MODE_KERNEL:
        if (__builtin_expect(AllReal(a, b, dest), 1)) {
            const double x[2] = {a->val, b->val};
            double r;
            if (__builtin_expect(st.kernel(x, &r), 1)) {
                SetReal(dest, r);
                return true;
            }
        }
        break;
    case MODE_CHAIN:
        if (__builtin_expect(AllReal(a, b, dest) && (st.op2 < 0 || AllReal(st.c.cell, st.c.cell, st.c.cell)), 1)) {
            double r;
            if (__builtin_expect(UpdateValue(st, a->val, b->val, st.op2 < 0 ? 0.0 : st.c.cell->val, &r), 1)) {
                SetReal(dest, r);
                return true;
            }
        }
        break;
    case MODE_FAST_DROP:
        // A result that owns nothing needs no release when dropped.
        if (__builtin_expect(st.fast(st.callArgs, st.op).kind != kBuiltinFastDeclined, 1)) return true;
        break;
    case MODE_FAST_POP: return StoreFastResult(st, st.fast(st.callArgs, st.op));
    case MODE_FAST_ADD:
        if (__builtin_expect(a->kind == VALUE_REAL, 1)) return StoreFastResult(st, st.fast(st.callArgs, st.op));
        break;
    case MODE_STORE_ELEMENT:
        if constexpr (!ELEMENTS) __builtin_unreachable();
        if (__builtin_expect(StoreElementFast(st), 1)) return true;
        break;
    case MODE_ELEMENT: {
        if constexpr (!ELEMENTS) __builtin_unreachable();
        double x;
        double y;
        if (__builtin_expect(OperandRealFast(st.a, &x) && OperandRealFast(st.b, &y) && dest->Kind() == VALUE_REAL, 1)) {
            SetReal(dest, st.op == AR_ADD ? x + y : st.op == AR_SUB ? x - y : x * y);
            return true;
        }
        break;
    }
    case MODE_MOD_WHOLE:  // RunGeneralStep runs these: inlined here, they moved the other modes' code about
    case MODE_ADD_MOD_WHOLE:
    case MODE_SUB_MOD_WHOLE:
    case MODE_MUL_MOD_WHOLE:
    case MODE_GENERAL: break;
    default: __builtin_unreachable();  // ResolveStep sets one of the modes above
    }
    return st.slow(st);
}

// Runs the update steps in order: the first that cannot run as a real
// operation, or n. N > 0 fixes n at N, so that short loops run unrolled.
template <int N, bool ELEMENTS>
__attribute__((always_inline)) inline int RunSteps(const LoopStep* steps, int n)
{
    if constexpr (N > 0) {
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            if (!RunStep<ELEMENTS>(steps[i])) return i;
        return N;
    }
    for (int i = 0; i < n; ++i)
        if (!RunStep<ELEMENTS>(steps[i])) return i;
    return n;
}

// Whether a step takes the inline element read or store. The two cases cost
// every other fused loop instructions an iteration where the switch held
// them (its registers and its code's layout moved), so only loops with such
// a step run on instances that carry them (ELEMENTS).
inline bool ReadsElements(const LoopStep* steps, int n)
{
    for (int i = 0; i < n; ++i)
        if (steps[i].mode == MODE_STORE_ELEMENT || steps[i].mode == MODE_ELEMENT) return true;
    return false;
}

// An update that adds to (or takes from) the real in its own cell, s = s + x:
// an accumulator. Its store and the next iteration's load of it were the
// chain from one sum to the next, so the iterations carry the sum in a
// register, still storing it each time. The register stands in for the cell
// only while the cell holds its bits as a real, compared by a branch so that
// the add need not wait for the load; a cell another step or a built-in
// wrote, or that holds no real, takes the plain step.
inline bool Accumulates(const LoopStep& st)
{
    return !st.general && (st.mode == MODE_ADD || st.mode == MODE_SUB) && st.dest == st.a.cell;
}
// One that takes in an element (s = s + a[i]) is carried the same way.
inline bool AccumulatesElement(const LoopStep& st)
{
    return st.mode == MODE_ELEMENT && (st.op == AR_ADD || st.op == AR_SUB) && st.dest == st.a.cell &&
           !st.a.arrayCell && st.b.arrayCell;
}
// How Carried carries an update: not at all, an accumulator, or one that
// takes in an element.
enum CarryKind : uint8_t { CARRIED_NOT, CARRIED_SUM, CARRIED_ELEMENT };

// What N updates carry from one iteration to the next: each accumulator's
// last stored sum (on: the update is one). Without ELEMENTS on is a bool, as
// the loops without element steps had it: their code stays as it was.
template <int N, bool ELEMENTS>
struct Carried {
    static constexpr int kCount = N;
    double sum[N > 0 ? N : 1];
    std::conditional_t<ELEMENTS, CarryKind, bool> on[N > 0 ? N : 1];
    void Start(const LoopStep* steps)
    {
        for (int i = 0; i < N; ++i) {
            if constexpr (ELEMENTS)
                on[i] = Accumulates(steps[i])          ? CARRIED_SUM
                        : AccumulatesElement(steps[i]) ? CARRIED_ELEMENT
                                                       : CARRIED_NOT;
            else
                on[i] = Accumulates(steps[i]);
            sum[i] = on[i] ? steps[i].dest->val : 0.0;
        }
    }
};

// Whether a cell still holds a carried real bit for bit (so also a -0 or a
// NaN): another update, or a built-in, may have written it.
__attribute__((always_inline)) inline bool HoldsCount(const RValue* cell, double count)
{
    uint64_t bits;
    uint64_t held;
    memcpy(&bits, &count, 8);
    memcpy(&held, &cell->val, 8);
    return cell->Kind() == VALUE_REAL && bits == held;
}

// RunStep for an update, with its accumulator's sum carried in *sum when on.
template <bool ELEMENTS, class On>
__attribute__((always_inline)) inline bool RunCarriedStep(const LoopStep& st, On on, double* sum)
{
    if (!on) return RunStep<ELEMENTS>(st);
    RValue* const dest = st.dest;
    if (!ELEMENTS || on == CARRIED_SUM) {
        const RValue* const b = st.b.cell;
        if (__builtin_expect(HoldsCount(dest, *sum) && b->Kind() == VALUE_REAL, 1)) {
            *sum = st.mode == MODE_ADD ? *sum + b->val : *sum - b->val;
            SetReal(dest, *sum);
            return true;
        }
    } else {
        double b;
        if (__builtin_expect(HoldsCount(dest, *sum) && ElementRealFast(st.b, &b), 1)) {
            *sum = st.op == AR_ADD ? *sum + b : *sum - b;
            SetReal(dest, *sum);
            return true;
        }
    }
    const bool ran = RunStep<ELEMENTS>(st);
    *sum = dest->val;
    return ran;
}

// Step i of RunCarriedSteps.
template <bool ELEMENTS, int N>
__attribute__((always_inline)) inline bool RunCarriedAt(const LoopStep& st, Carried<N, ELEMENTS>& carried, int i)
{
    return RunCarriedStep<ELEMENTS>(st, carried.on[i], &carried.sum[i]);
}

// A whole remainder of the same shape, j = (j + b) mod k or (j - b) mod k,
// k a whole constant (an index stepping round a ring): the remainder's chain
// through the cell was such a loop's longest, so it is carried as an
// integer, whose remainder by a fixed divisor needs no trip through the
// real unit. Loops with such a step run on instances of their own (RING),
// so that the others' code stays as it is.
inline bool StepsRound(const LoopStep& st)
{
    return !st.general && (st.mode == MODE_ADD_MOD_WHOLE || st.mode == MODE_SUB_MOD_WHOLE) && st.dest == st.a.cell;
}

// Carried with round steps: each accumulator's last stored sum (how
// CARRY_SUM), or each round step's last remainder as an integer (CARRY_ROUND).
enum CarryHow : uint8_t { CARRY_NONE, CARRY_SUM, CARRY_ROUND };
template <int N>
struct CarriedRing {
    static constexpr int kCount = N;
    double sum[N > 0 ? N : 1];
    int64_t whole[N > 0 ? N : 1];
    uint64_t reciprocal[N > 0 ? N : 1];  // floor((2^64 - 1) / |k|)
    CarryHow how[N > 0 ? N : 1];
    void Start(const LoopStep* steps)
    {
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            const LoopStep& st = steps[i];
            how[i] = Accumulates(st) ? CARRY_SUM : StepsRound(st) ? CARRY_ROUND : CARRY_NONE;
            sum[i] = how[i] == CARRY_SUM ? st.dest->val : 0.0;
            // A cell that holds no whole real fails the carried test at once.
            whole[i] = how[i] == CARRY_ROUND ? TruncBits64(st.dest->val) : 0;
            reciprocal[i] = how[i] == CARRY_ROUND ? ~uint64_t{0} / uint64_t(st.divisor.d) : 0;
        }
    }
};

// RunStep for a round step, its remainder carried in *whole. The integers
// stand in for the reals while the cell holds *whole's real and j, b and
// j op b are whole, j and j op b in [0, 2^53], b in [-2^53, 2^53]: there the
// reals' sum is exact and their remainder the integers' one (+0 for 0, as
// the positive dividend gives). The quotient floor(x * reciprocal / 2^64)
// is the true one or one less, so one subtraction corrects the remainder.
// Its rare way runs RunStep out of line, which left the registers that
// carry values alone.
__attribute__((noinline)) bool RunStepApart(const LoopStep& st) { return RunStep(st); }
__attribute__((always_inline)) inline bool RunCarriedRound(const LoopStep& st, int64_t* whole, uint64_t reciprocal)
{
    constexpr uint64_t kWhole = uint64_t{1} << 53;
    RValue* const dest = st.dest;
    const RValue* const b = st.b.cell;
    const int64_t j = *whole;
    const int64_t k = TruncBits64(b->val);
    // Wrapping arithmetic: a sum out of range fails the test below.
    const uint64_t x = st.mode == MODE_ADD_MOD_WHOLE ? uint64_t(j) + uint64_t(k) : uint64_t(j) - uint64_t(k);
    if (__builtin_expect(HoldsCount(dest, double(j)) && uint64_t(j) <= kWhole && b->Kind() == VALUE_REAL &&
                             double(k) == b->val && uint64_t(k) + kWhole <= 2 * kWhole && x <= kWhole,
                         1)) {
        const uint64_t d = uint64_t(st.divisor.d);
        const uint64_t q = uint64_t((static_cast<unsigned __int128>(x) * reciprocal) >> 64);
        uint64_t r = x - q * d;
        if (r >= d) r -= d;
        *whole = int64_t(r);
        SetReal(dest, double(int64_t(r)));
        return true;
    }
    const bool ran = RunStepApart(st);
    *whole = TruncBits64(dest->val);
    return ran;
}

// Step i of RunCarriedSteps, carrying round steps too.
template <bool ELEMENTS, int N>
__attribute__((always_inline)) inline bool RunCarriedAt(const LoopStep& st, CarriedRing<N>& carried, int i)
{
    const CarryHow how = carried.how[i];
    return how == CARRY_SUM     ? RunCarriedStep<ELEMENTS>(st, CARRIED_SUM, &carried.sum[i])
           : how == CARRY_ROUND ? RunCarriedRound(st, &carried.whole[i], carried.reciprocal[i])
                                : RunStep<ELEMENTS>(st);
}

// RunSteps for a fixed count N of updates, carrying their accumulators
// (and round steps, with CarriedRing).
template <bool ELEMENTS, class C>
__attribute__((always_inline)) inline int RunCarriedSteps(const LoopStep* steps, C& carried)
{
    constexpr int N = C::kCount;
    if constexpr (N > 0) {
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            if (!RunCarriedAt<ELEMENTS>(steps[i], carried, i)) return i;
    }
    return N;
}

// A test's answer from its values however they are held; a test of an
// expression (op2) compares a op2 b with c.
__attribute__((noinline)) int RunGeneralTest(const LoopStep& test, double eps)
{
    double a;
    double b;
    if (!LoopValue(test.a, &a) || !LoopValue(test.b, &b)) return -1;
    if (test.op2 >= 0) {
        double c;
        if (!LoopValue(test.c, &c) || !LoopArith(test.op2, a, b, &a)) return -1;
        b = c;
    }
    double d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) d = 0.0;
    return CompareDifference(test.op, d, eps) ? 1 : 0;
}

// The answer of a loop's comparison of kind KIND (test.op): 1 or 0, -1 when
// an operand is not a real. The test's cells and whether it is general are
// read once per entry (ta, tb, general), and so is -eps: the loop's stores
// could otherwise be taken to change them. Each comparison is false for a
// difference that is not a number, so a true answer needs no test for one.
struct LoopTest {
    const LoopStep* step;
    const RValue* a;
    const RValue* b;
    bool general;
    double eps;
    double negEps;
};
inline LoopTest LoopTestOf(const LoopStep& test, double eps)
{
    return LoopTest{&test, test.a.cell, test.b.cell, test.general, eps, -eps};
}
template <int KIND>
__attribute__((always_inline)) inline bool CompareOrdered(double d, double eps, double negEps)
{
    static_assert(KIND >= 1 && KIND <= 6);
    if constexpr (KIND == 1) return d < negEps;
    if constexpr (KIND == 2) return d <= eps;
    if constexpr (KIND == 3) return d >= negEps && d <= eps;
    if constexpr (KIND == 4) return d < negEps || d > eps;
    if constexpr (KIND == 5) return d >= negEps;
    return d > eps;
}
template <int KIND>
__attribute__((always_inline)) inline int RunTest(const LoopTest& t)
{
    if (__builtin_expect(t.general || !AllReal(t.a, t.b, t.b), 0)) return RunGeneralTest(*t.step, t.eps);
    const double d = t.a->val - t.b->val;
    if (__builtin_expect(CompareOrdered<KIND>(d, t.eps, t.negEps), 1)) return 1;
    if (__builtin_expect(d != d, 0)) return RunGeneralTest(*t.step, t.eps);
    return 0;
}

// The iterations of a loop, with the comparison kind fixed so that each
// test is a single compare. They end with the test's answer (0, or -1 when
// it cannot run fused), or 2 with *stop set to the update that cannot.
// Tested at the top: test, then the n updates.
// Whether a loop's last update adds a constant to (or takes one from) the
// real its test compares, a counter, which the iterations can then carry in
// a register: that update's store and the test's load of it were on the
// chain from one count to the next.
inline bool CountsTestedCell(const LoopTest& t, const LoopStep& last)
{
    return !t.general && (last.mode == MODE_ADD || last.mode == MODE_SUB) && last.dest == t.a &&
           last.a.cell == t.a && t.b != t.a && last.b.cell == &last.b.constant && last.b.constant.kind == VALUE_REAL &&
           t.a->kind == VALUE_REAL;
}

// The carried count's own test: the bound still a real, and the comparison true.
template <int KIND>
__attribute__((always_inline)) inline bool CountGoesOn(const LoopTest& t, double count)
{
    return t.b->Kind() == VALUE_REAL && CompareOrdered<KIND>(count - t.b->val, t.eps, t.negEps);
}

// The iterations while a loop's counter can be carried: its cell holds the
// count as a real, and only the counter's update (the last update) writes
// it. Tested at the top (BOTTOM false, the update in steps[n - 1]): false,
// with the cell as the plain steps leave it, where the counted way ends (a
// test that is not a plain true, an update that wrote the counter), and the
// general iterations go on from the test. Tested at the bottom (the update in
// steps[n - 2], the test in steps[n - 1]): false where the general
// iterations go on from the first update. True with *result set when an
// update cannot run fused, or (at the bottom) with the test's answer.
template <int KIND, int N, bool BOTTOM, bool RING, bool ELEMENTS>
__attribute__((always_inline)) inline bool IterateCounted(const LoopTest& t, const LoopStep* steps, int n, int* stop,
                                                          int* result)
{
    const int at = BOTTOM ? n - 2 : n - 1;
    const LoopStep& last = steps[at];
    RValue* const cell = last.dest;
    const double k = last.b.constant.val;
    const bool add = last.mode == MODE_ADD;
    double count = cell->val;
    std::conditional_t<RING, CarriedRing<N - 1>, Carried<N - 1, ELEMENTS>> carried;
    carried.Start(steps);
    for (;;) {
        if (!BOTTOM && __builtin_expect(!CountGoesOn<KIND>(t, count), 0)) return false;
        const int s = RunCarriedSteps<ELEMENTS>(steps, carried);
        if (s < at) {
            *stop = s;
            *result = 2;
            return true;
        }
        if constexpr (N != 1) {
            // An update before the counter's wrote the counter: the counter's
            // runs as the general iterations run it.
            if (__builtin_expect(!HoldsCount(cell, count), 0)) {
                if (!RunStep<ELEMENTS>(last)) {
                    *stop = at;
                    *result = 2;
                    return true;
                }
                break;
            }
        }
        count = add ? count + k : count - k;
        SetReal(cell, count);
        if (BOTTOM && __builtin_expect(!CountGoesOn<KIND>(t, count), 0)) break;
    }
    if constexpr (!BOTTOM) return false;
    // The test as the general iterations make it, from the cells.
    const int answer = RunTest<KIND>(t);
    if (answer > 0) return false;
    *stop = n - 1;
    *result = answer;
    return true;
}

template <int KIND, int N, bool RING, bool ELEMENTS>
int IterateTop(const LoopStep& test, const LoopStep* steps, int n, double eps, int* stop)
{
    if constexpr (N > 0) n = N;
    const LoopTest t = LoopTestOf(test, eps);
    if constexpr (N > 0) {
        int result;
        if (CountsTestedCell(t, steps[n - 1]) && IterateCounted<KIND, N, false, RING, ELEMENTS>(t, steps, n, stop, &result))
            return result;
    }
    std::conditional_t<RING, CarriedRing<N>, Carried<N, ELEMENTS>> carried;
    carried.Start(steps);
    for (;;) {
        const int answer = RunTest<KIND>(t);
        if (answer <= 0) return answer;
        const int s = N > 0 ? RunCarriedSteps<ELEMENTS>(steps, carried) : RunSteps<N, ELEMENTS>(steps, n);
        if (s < n) {
            *stop = s;
            return 2;
        }
    }
}

// Tested at the bottom: the n - 1 updates, then the test in steps[n - 1];
// when the test ends the iterations *stop is n - 1.
template <int KIND, int N, bool RING, bool ELEMENTS>
int IterateBottom(const LoopStep* steps, int n, double eps, int* stop)
{
    if constexpr (N > 0) n = N + 1;
    const LoopTest t = LoopTestOf(steps[n - 1], eps);
    if constexpr (N > 0) {
        int result;
        if (CountsTestedCell(t, steps[n - 2]) && IterateCounted<KIND, N, true, RING, ELEMENTS>(t, steps, n, stop, &result))
            return result;
    }
    std::conditional_t<RING, CarriedRing<N>, Carried<N, ELEMENTS>> carried;
    carried.Start(steps);
    for (;;) {
        const int s = N > 0 ? RunCarriedSteps<ELEMENTS>(steps, carried) : RunSteps<N, ELEMENTS>(steps, n - 1);
        if (s < n - 1) {
            *stop = s;
            return 2;
        }
        const int answer = RunTest<KIND>(t);
        if (answer <= 0) {
            *stop = n - 1;
            return answer;
        }
    }
}

// A test inside the body: 1 or 0 as the plain comparison answers, -1 when
// it cannot run fused.
__attribute__((always_inline)) inline int RunBodyTest(const LoopStep& st, double eps)
{
    const RValue* a = st.a.cell;
    const RValue* b = st.b.cell;
    if (st.op2 >= 0) {
        const RValue* c = st.c.cell;
        double x;
        if (st.mode == MODE_MOD_WHOLE && AllReal(a, c, c)) {
            const double d = ModWhole(a->val, st.divisor) - c->val;
            if (__builtin_expect(d == d, 1)) return CompareDifference(st.op, d, eps) ? 1 : 0;
        } else if (__builtin_expect(!st.general && AllReal(a, b, c) && LoopArith(st.op2, a->val, b->val, &x), 1)) {
            const double d = x - c->val;
            if (__builtin_expect(d == d, 1)) return CompareDifference(st.op, d, eps) ? 1 : 0;
        }
        return RunGeneralTest(st, eps);
    }
    if (__builtin_expect(!st.general && AllReal(a, b, b), 1)) {
        const double d = a->val - b->val;
        if (__builtin_expect(d == d, 1)) return CompareDifference(st.op, d, eps) ? 1 : 0;
    }
    return RunGeneralTest(st, eps);
}

// The body of a loop whose updates are joined by forward branches (ifs and
// their elses): each test or jump moves to its target step. Returns as
// RunSteps does.
int RunBranchingSteps(const LoopStep* steps, int n, double eps)
{
    for (int i = 0; i < n;) {
        const LoopStep& st = steps[i];
        if (st.kind == STEP_TEST) {
            const int answer = RunBodyTest(st, eps);
            if (__builtin_expect(answer < 0, 0)) return i;
            i = (answer != 0) == st.onTrue ? st.target : i + 1;
        } else if (st.kind == STEP_JUMP) {
            i = st.target;
        } else {
            if (!RunStep(st)) return i;
            ++i;
        }
    }
    return n;
}

// A loop that cannot run its first iteration fused (a test or an update of
// texts, say) would be decoded again at every iteration only to hand back:
// it runs plainly from then on.
constexpr int kShortTrip = 8;
template <int KIND>
int IterateTopBranching(const LoopStep& test, const LoopStep* steps, int n, double eps, int* stop)
{
    const LoopTest t = LoopTestOf(test, eps);
    LoopRun* const run = steps[0].run;
    for (int done = 0;; done += done < kShortTrip) {
        const int answer = RunTest<KIND>(t);
        if (answer <= 0) {
            if (answer < 0 && done == 0) run->refused = true;
            run->trips = done;
            return answer;
        }
        const int s = RunBranchingSteps(steps, n, eps);
        if (s < n) {
            if (done == 0) run->refused = true;
            run->trips = done;
            *stop = s;
            return 2;
        }
    }
}

using IterateTopFn = int (*)(const LoopStep&, const LoopStep*, int, double, int*);
using IterateBottomFn = int (*)(const LoopStep*, int, double, int*);
// Loops of up to kUnrolledSteps updates run with their count fixed.
constexpr int kUnrolledSteps = 3;
template <int KIND, bool ELEMENTS, size_t... N>
constexpr std::array<IterateTopFn, sizeof...(N)> TopByCount(std::index_sequence<N...>)
{
    return {&IterateTop<KIND, int(N), false, ELEMENTS>...};
}
template <int KIND, bool ELEMENTS, size_t... N>
constexpr std::array<IterateBottomFn, sizeof...(N)> BottomByCount(std::index_sequence<N...>)
{
    return {&IterateBottom<KIND, int(N), false, ELEMENTS>...};
}
// By comparison kind (1-6, as the decoder accepts), then by update count
// (0: any count).
template <bool ELEMENTS, size_t... K>
constexpr std::array<std::array<IterateTopFn, kUnrolledSteps + 1>, sizeof...(K)> TopTable(std::index_sequence<K...>)
{
    return {TopByCount<int(K) + 1, ELEMENTS>(std::make_index_sequence<kUnrolledSteps + 1>{})...};
}
template <bool ELEMENTS, size_t... K>
constexpr std::array<std::array<IterateBottomFn, kUnrolledSteps + 1>, sizeof...(K)> BottomTable(std::index_sequence<K...>)
{
    return {BottomByCount<int(K) + 1, ELEMENTS>(std::make_index_sequence<kUnrolledSteps + 1>{})...};
}
// [ELEMENTS]: see ReadsElements.
const decltype(TopTable<false>(std::make_index_sequence<6>{})) kIterateTop[2] = {
    TopTable<false>(std::make_index_sequence<6>{}), TopTable<true>(std::make_index_sequence<6>{})};
const decltype(BottomTable<false>(std::make_index_sequence<6>{})) kIterateBottom[2] = {
    BottomTable<false>(std::make_index_sequence<6>{}), BottomTable<true>(std::make_index_sequence<6>{})};
constexpr IterateTopFn kIterateTopBranching[6] = {&IterateTopBranching<1>, &IterateTopBranching<2>,
                                                   &IterateTopBranching<3>, &IterateTopBranching<4>,
                                                   &IterateTopBranching<5>, &IterateTopBranching<6>};
// Loops of 2 or 3 updates with a round step (StepsRound), by comparison kind
// and count - 2.
template <bool ELEMENTS, size_t... K>
constexpr std::array<std::array<IterateTopFn, 2>, sizeof...(K)> RingTopTable(std::index_sequence<K...>)
{
    return {std::array<IterateTopFn, 2>{&IterateTop<int(K) + 1, 2, true, ELEMENTS>,
                                        &IterateTop<int(K) + 1, 3, true, ELEMENTS>}...};
}
template <bool ELEMENTS, size_t... K>
constexpr std::array<std::array<IterateBottomFn, 2>, sizeof...(K)> RingBottomTable(std::index_sequence<K...>)
{
    return {std::array<IterateBottomFn, 2>{&IterateBottom<int(K) + 1, 2, true, ELEMENTS>,
                                           &IterateBottom<int(K) + 1, 3, true, ELEMENTS>}...};
}
const decltype(RingTopTable<false>(std::make_index_sequence<6>{})) kIterateTopRing[2] = {
    RingTopTable<false>(std::make_index_sequence<6>{}), RingTopTable<true>(std::make_index_sequence<6>{})};
const decltype(RingBottomTable<false>(std::make_index_sequence<6>{})) kIterateBottomRing[2] = {
    RingBottomTable<false>(std::make_index_sequence<6>{}), RingBottomTable<true>(std::make_index_sequence<6>{})};
inline IterateTopFn IterateTopFor(int kind, int updates, bool ring, bool elements)
{
    if (ring && (updates == 2 || updates == 3)) return kIterateTopRing[elements][size_t(kind - 1)][size_t(updates - 2)];
    return kIterateTop[elements][size_t(kind - 1)][size_t(updates <= kUnrolledSteps ? updates : 0)];
}
inline IterateBottomFn IterateBottomFor(int kind, int updates, bool ring, bool elements)
{
    if (ring && (updates == 2 || updates == 3))
        return kIterateBottomRing[elements][size_t(kind - 1)][size_t(updates - 2)];
    return kIterateBottom[elements][size_t(kind - 1)][size_t(updates <= kUnrolledSteps ? updates : 0)];
}

// The run of a loop entered at sp. Not copied: slotsAt may point into it.
inline void StartRun(LoopRun* run, VMExecContext* ctx, void* sp)
{
    BRObjectBase* const locals = ctx->locals;
    BRObjectBase* const globals = g_GlobalObject;
    run->ctx = ctx;
    run->sp = static_cast<uint8_t*>(sp);
    run->locals = locals;
    run->slots = locals ? locals->m_slots : nullptr;
    run->slotsAt = locals ? &locals->m_slots : &run->slots;
    run->eps = g_CompareEpsilon;
    run->left = false;
    run->refused = false;
    run->wide = false;
    run->trips = 0;
    run->globals = globals;
    run->globalSlots = globals ? globals->m_slots : nullptr;
    run->args = VMArgumentArray;
    run->argCount = VMArgumentCount;
}

// Whether the global cells a step was resolved to are fixed slots.
bool GlobalsFixed(const LoopStepDesc& d, const LoopStep& st)
{
    auto fixed = [](const LoopOperandDesc& o, const LoopOperand& r) {
        return o.kind != SRC_GLOBAL || FixedGlobal(r.cell);
    };
    bool ok = (d.kind == STEP_BUILTIN && d.tail != TAIL_ADD_POP) || fixed(d.a, st.a);
    if (d.kind == STEP_BUILTIN) {
        for (int i = 0; i < d.argc; ++i) ok &= fixed(d.pushes[i], st.pushes[i]);
    } else {
        ok &= (d.kind == STEP_CALL && vm::ArgCount(d.opWord) == 1) || fixed(d.b, st.b);
        ok &= !d.op2Word || fixed(d.c, st.c);
    }
    const bool pops = d.kind == STEP_ARITH || d.kind == STEP_CALL || (d.kind == STEP_BUILTIN && d.tail != TAIL_DROP);
    return ok && (!pops || Scope(vm::Imm16(U32(d.destAt))) != Scope::Global || FixedGlobal(st.dest));
}

// Whether the instruction at `at` is b to `target`.
inline bool IsBranchBack(const uint8_t* at, const uint8_t* target)
{
    const uint32_t w = U32(at);
    return vm::Op(w) == vm::OP_B && int64_t(target - at) == 4 * int64_t(vm::BranchOffset(w));
}

// ---------------------------------------------------------------- loop plans

// A loop's steps as decoded from its bytes. Decoding a loop costs several
// hundred nanoseconds, resolving its cells a small part of that, and a loop
// entered from an outer loop is entered again and again: each thread keeps
// the plans of the loops it entered last. The same bytes decode the same way,
// so a plan is kept with a copy of the bytes it was made from and serves only
// while they are unchanged: a breakpoint's trap word, or other code at the
// same address, makes it anew.
constexpr int32_t kPlanBytes = 768;
// Bytes after a loop's last word compared as well: decoding a step reads
// ahead of where it ends.
constexpr int32_t kPlanLookahead = 64;
constexpr int kPlanSlots = 64;
struct LoopPlan {
    const uint8_t* start;
    int64_t span;  // from start to the end of the code it was made in
    int32_t compared;  // bytes kept in code; 0: not kept
    bool top;
    // Top-tested: the test that leaves the loop, the body's steps (jumps are
    // STEP_JUMP), closed when they end at a branch back to the test (at end).
    // Bottom-tested: the steps, closed when the last is a test that branches
    // back (end: its end, endIndex: the instruction after it).
    bool closed;
    int n;
    LoopStepDesc test;
    LoopStepDesc steps[kMaxLoopSteps];
    const uint8_t* stepAt[kMaxLoopSteps];
    int32_t stepIndex[kMaxLoopSteps];  // counted from the loop's first instruction
    const uint8_t* end;
    int32_t endIndex;
    // Of the test (top-tested) and the steps: whether one calls a built-in,
    // whether every cell survives such calls (CellsSurviveCalls), whether one
    // reads globals or arguments, and whether the body holds tests or jumps.
    bool calls;
    bool cellsSurvive;
    bool wide;
    bool branches;
    uint8_t code[kPlanBytes];
};

// The plan's summary flags, once its steps are decoded.
void SummarisePlan(LoopPlan* p)
{
    p->calls = false;
    p->cellsSurvive = !p->top || CellsSurviveCalls(p->test);
    p->wide = p->top && ReadsGlobalsOrArguments(p->test);
    p->branches = false;
    for (int i = 0; i < p->n; ++i) {
        const LoopStepDesc& d = p->steps[i];
        if (d.kind == STEP_JUMP) {
            p->branches = true;
            continue;
        }
        p->calls |= d.kind == STEP_BUILTIN;
        p->cellsSurvive &= CellsSurviveCalls(d);
        p->wide |= ReadsGlobalsOrArguments(d);
        p->branches |= p->top && d.kind == STEP_TEST;
    }
}

void PlanTop(const uint8_t* start, const uint8_t* limit, LoopPlan* p)
{
    p->n = 0;
    p->closed = false;
    p->end = start;
    LoopStepDesc& d = p->test;
    if (!DecodeStep(start, limit, &d) || d.kind != STEP_TEST || d.onTrue || d.op2Word) return;
    const uint8_t* at = d.end;
    int32_t index = d.instructions;
    while (p->n < kMaxLoopSteps && at + 4 <= limit) {
        if (IsBranchBack(at, start)) {
            p->closed = true;
            break;
        }
        LoopStepDesc& st = p->steps[p->n];
        p->stepAt[p->n] = at;
        p->stepIndex[p->n] = index;
        if (vm::Op(U32(at)) == vm::OP_B) {
            st.kind = STEP_JUMP;
            ++p->n;
            at += 4;
            index += 1;
            continue;
        }
        if (!DecodeStep(at, limit, &st)) break;
        ++p->n;
        at = st.end;
        index += st.instructions;
    }
    p->end = at;
}

void PlanBottom(const uint8_t* start, const uint8_t* limit, LoopPlan* p)
{
    p->n = 0;
    p->closed = false;
    p->end = start;
    const uint8_t* at = start;
    int32_t index = 0;
    while (p->n < kMaxLoopSteps) {
        LoopStepDesc& st = p->steps[p->n];
        if (!DecodeStep(at, limit, &st)) break;
        p->stepAt[p->n] = at;
        p->stepIndex[p->n] = index;
        ++p->n;
        if (st.kind == STEP_TEST) {
            if (st.onTrue && !st.op2Word) {
                p->closed = true;
                p->end = st.end;
                p->endIndex = index + st.instructions;
            }
            break;
        }
        at = st.end;
        index += st.instructions;
    }
}

struct LoopPlans {
    std::unique_ptr<LoopPlan> slots[kPlanSlots];
};
thread_local std::unique_ptr<LoopPlans> t_loopPlans;

// The plan of the loop at start; good until the next call (a built-in that
// the loop calls may enter other loops), so callers take what they need
// from it before their loop runs.
const LoopPlan& PlanAt(const uint8_t* start, const uint8_t* limit, bool top)
{
    if (!t_loopPlans) t_loopPlans = std::make_unique<LoopPlans>();
    std::unique_ptr<LoopPlan>& slot = t_loopPlans->slots[(reinterpret_cast<uintptr_t>(start) >> 2) % kPlanSlots];
    if (!slot) slot = std::make_unique<LoopPlan>();
    LoopPlan* p = slot.get();
    const int64_t span = limit - start;
    if (p->compared && p->start == start && p->top == top && p->span == span &&
        memcmp(p->code, start, size_t(p->compared)) == 0)
        return *p;
    p->compared = 0;
    p->start = start;
    p->top = top;
    p->span = span;
    if (top)
        PlanTop(start, limit, p);
    else
        PlanBottom(start, limit, p);
    // Only a loop that closes is kept: a decoding that failed may have read
    // further ahead than the lookahead covers.
    if (p->closed) {
        SummarisePlan(p);
        const int64_t used = std::min<int64_t>(span, (p->end - start) + (top ? 4 : 0) + kPlanLookahead);
        if (used <= kPlanBytes) {
            memcpy(p->code, start, size_t(used));
            p->compared = int32_t(used);
        }
    }
    return *p;
}

// A loop's test against an array's length, when none of the loop's steps
// can change that length (no store, no built-in; an update refuses a
// variable that holds no number, so none replaces the array): the length is
// read once at entry and compared as a constant, so that the count can be
// carried as for any bound.
void FixLength(LoopStep* test, const LoopStep* steps, int n)
{
    LoopOperand& b = test->b;
    if (!b.length) return;
    for (int i = 0; i < n; ++i)
        if (steps[i].kind == STEP_STORE || steps[i].kind == STEP_BUILTIN) return;
    double length;
    if (!ArrayLengthAt(b.arrayCell, &length)) return;
    SetReal(&b.constant, length);
    b.arrayCell = nullptr;
    b.length = false;
    b.cell = &b.constant;
    test->general = test->a.arrayCell || (test->op2 >= 0 && test->c.arrayCell);
}

// A loop tested at the bottom: updates, then the comparison whose bt goes
// back to the first update.
void* FusedLoop(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* const start = operand - 4;
    const int32_t index = ctx->index - 1;
    const LoopPlan& plan = PlanAt(start, ctx->codeBytes + ctx->codeSize, false);
    if (!plan.closed) return Fallback(w, sp, operand, ctxv);
    const int n = plan.n;
    const uint8_t* const testEnd = plan.end;
    const int32_t testIndexAfter = index + plan.endIndex;
    LoopStep steps[kMaxLoopSteps];
    LoopRun run;
    StartRun(&run, ctx, sp);
    const bool calls = plan.calls;
    bool survive = plan.cellsSurvive;  // every cell survives a built-in's call
    run.wide = plan.wide;
    bool ring = false;
    for (int i = 0; i < n; ++i) {
        const LoopStepDesc& d = plan.steps[i];
        if (!ResolveStep(d, plan.stepAt[i], index + plan.stepIndex[i], ctx, &steps[i]))
            return Fallback(w, sp, operand, ctxv);
        steps[i].run = &run;
        ring |= StepsRound(steps[i]);
        if (calls) survive &= GlobalsFixed(d, steps[i]);
    }
    FixLength(&steps[n - 1], steps, n);
    if (calls && !survive) {
        // Globals kept in the member map (a package without fixed global
        // slots): the loop runs plainly from now on, not decoded again at
        // every iteration.
        ctx->handlers[steps[0].index] = kHandlers[vm::HandlerIndex(w)];
        return Fallback(w, sp, operand, ctxv);
    }
    int stop = 0;  // the step that could not run as a real operation
    int more;
    {
        std::optional<BuiltinRunScope> callScope;
        if (calls) callScope.emplace(ctx);
        more = IterateBottomFor(steps[n - 1].op, n - 1, ring, ReadsElements(steps, n))(steps, n, run.eps, &stop);
    }
    if (more == 0) {
        // Leaves the loop after the branch.
        ctx->pc = int32_t(testEnd - ctx->codeBytes);
        ctx->index = testIndexAfter;
        return sp;
    }
    if (run.left) return run.sp;
    if (run.refused) ctx->handlers[steps[0].index] = kHandlers[vm::HandlerIndex(w)];
    if (stop == 0) {
        // The first step itself cannot run fused: its own instruction runs.
        const int32_t pc0 = steps[0].pc;
        const uint32_t first = U32(ctx->codeBytes + pc0);
        ctx->currentPc = pc0;
        ctx->pc = int32_t(Next(ctx->codeBytes + pc0) - ctx->codeBytes);
        ctx->index = steps[0].index + 1;
        return Fallback(first, sp, ctx->codeBytes + pc0 + 4, ctxv);
    }
    ctx->pc = steps[stop].pc;
    ctx->index = steps[stop].index;
    return sp;
}

// Sets the target step of each test and jump among the n steps of a loop
// body that ends (its branch back) at bodyEnd: false when one goes anywhere
// but forward to the start of a step or to the body's end.
bool BodyTargets(const uint8_t* code, LoopStep* steps, int n, int32_t bodyEnd)
{
    for (int i = 0; i < n; ++i) {
        LoopStep& st = steps[i];
        if (st.kind != STEP_TEST && st.kind != STEP_JUMP) continue;
        // The branch is the step's last instruction.
        const int32_t branchPc = st.kind == STEP_JUMP ? st.pc : (i + 1 < n ? steps[i + 1].pc : bodyEnd) - 4;
        const int64_t target = int64_t(branchPc) + 4 * int64_t(vm::BranchOffset(U32(code + branchPc)));
        st.target = -1;
        if (target == bodyEnd) st.target = n;
        for (int j = i + 1; j < n && st.target < 0; ++j)
            if (steps[j].pc == target) st.target = j;
        if (st.target < 0) return false;
    }
    return true;
}

// The handler a top-tested loop's first instruction had before the loop
// took it: the fused comparison of its test when it reads both pushes, else
// the instruction's own. A loop that runs plainly from then on keeps that.
VMHandler TestHandlerAt(const uint8_t* start, const uint8_t* limit, uint32_t w)
{
    if (VMHandler h = LengthCompareAt(start, limit)) return h;
    const uint8_t* second = Next(start);
    const uint8_t* set = Next(second);
    const SrcKind ka = SourceOf(w, start + 4, uint32_t(second - start));
    const SrcKind kb = SourceOf(U32(second), second + 4, uint32_t(set - second));
    const bool bothInt = (ka == SRC_IMM || ka == SRC_INT) && (kb == SRC_IMM || kb == SRC_INT);
    const uint32_t branch = vm::Op(U32(set + 4));
    if (ka == SRC_NONE || kb == SRC_NONE || bothInt || (branch != vm::OP_BT && branch != vm::OP_BF))
        return kHandlers[vm::HandlerIndex(w)];
    return CompareFusion(ka, kb, branch == vm::OP_BT);
}

// A loop that runs plainly from now on: its first instruction takes back
// the fused comparison and the fast loop's step it had before the loop.
void GiveBackTest(VMExecContext* ctx, int32_t index, const uint8_t* start, uint32_t w)
{
    ctx->handlers[index] = TestHandlerAt(start, ctx->codeBytes + ctx->codeSize, w);
    ReassignFastOp(ctx->handlers, ctx->codeBytes, ctx->nextOffsets, index);
}

// Resolving a loop at each entry costs about as much as a few plain
// iterations: one whose entries keep ending within kShortTrip iterations
// (kShortEntries in a row) runs plainly from then on. Counts are kept by the
// loop's address; two loops that share a count only move it for each other.
constexpr uint8_t kShortEntries = 16;
thread_local uint8_t t_shortEntries[256];
inline bool ShortEntriesAdd(const uint8_t* start, int trips)
{
    uint8_t& count = t_shortEntries[(reinterpret_cast<uintptr_t>(start) >> 2) & 255];
    if (trips >= kShortTrip) {
        count = 0;
        return false;
    }
    return ++count >= kShortEntries;
}

// The passes a loop without ifs makes from its entry, when its last step
// counts the tested real by a constant and the bound is a real; kShortTrip
// when that is not known. (A loop with ifs counts its passes as it runs.)
int CountedPasses(const LoopStep& test, const LoopStep& last)
{
    if (test.general || (last.mode != MODE_ADD && last.mode != MODE_SUB) || last.dest != test.a.cell ||
        last.a.cell != test.a.cell || last.b.cell != &last.b.constant || test.a.cell->kind != VALUE_REAL ||
        test.b.cell->kind != VALUE_REAL)
        return kShortTrip;
    const double step = last.mode == MODE_ADD ? last.b.constant.val : -last.b.constant.val;
    const double passes = std::fabs((test.b.cell->val - test.a.cell->val) / step);
    return passes < kShortTrip ? int(passes) + 1 : kShortTrip;
}

// A loop tested at the top, as compilers write it: the comparison whose bf
// leaves the loop, updates, and b back to the comparison.
void* FusedLoopTop(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* const code = ctx->codeBytes;
    const uint8_t* const start = operand - 4;
    const int32_t index = ctx->index - 1;
    const LoopPlan& plan = PlanAt(start, code + ctx->codeSize, true);
    const int n = plan.n;
    LoopStep test;
    if (!plan.closed || n == 0 || !ResolveStep(plan.test, start, index, ctx, &test))
        return Fallback(w, sp, operand, ctxv);
    const int32_t entryPc = ctx->pc;
    const int32_t entryIndex = ctx->index;
    LoopRun run;
    StartRun(&run, ctx, sp);
    const bool calls = plan.calls;
    const bool branches = plan.branches;
    bool survive = plan.cellsSurvive && (!calls || GlobalsFixed(plan.test, test));
    run.wide = plan.wide;
    const uint8_t* const bf = plan.test.end - 4;
    const int64_t out = int64_t(bf - code) + 4 * int64_t(vm::BranchOffset(U32(bf)));
    if (!ValidTarget(ctx, out)) return Fallback(w, sp, operand, ctxv);
    const int32_t bodyEnd = int32_t(plan.end - code);
    LoopStep steps[kMaxLoopSteps];
    bool ring = false;
    for (int i = 0; i < n; ++i) {
        const LoopStepDesc& d = plan.steps[i];
        LoopStep& st = steps[i];
        if (d.kind == STEP_JUMP) {
            st.kind = STEP_JUMP;
            st.pc = int32_t(plan.stepAt[i] - code);
            st.index = index + plan.stepIndex[i];
            st.run = &run;
            continue;
        }
        if (!ResolveStep(d, plan.stepAt[i], index + plan.stepIndex[i], ctx, &st))
            return Fallback(w, sp, operand, ctxv);
        st.run = &run;
        ring |= StepsRound(st);
        if (d.kind == STEP_TEST) st.onTrue = d.onTrue;
        if (calls) survive &= GlobalsFixed(d, st);
    }
    FixLength(&test, steps, n);
    // Each test or jump of the body goes forward to a later step or to the
    // body's end; any other target leaves the loop to the plain handlers.
    if (branches && !BodyTargets(code, steps, n, bodyEnd)) {
        GiveBackTest(ctx, entryIndex - 1, start, w);
        return Fallback(w, sp, operand, ctxv);
    }
    if (calls && !survive) {
        GiveBackTest(ctx, entryIndex - 1, start, w);
        return Fallback(w, sp, operand, ctxv);
    }
    const int passes = branches ? 0 : CountedPasses(test, steps[n - 1]);
    int stop = 0;
    int end;
    {
        std::optional<BuiltinRunScope> callScope;
        if (calls) callScope.emplace(ctx);
        end = (branches ? kIterateTopBranching[test.op - 1]
                        : IterateTopFor(test.op, n, ring, ReadsElements(steps, n)))(test, steps, n, run.eps, &stop);
    }
    if (run.left) return run.sp;
    if (run.refused || (end == 0 && ShortEntriesAdd(start, branches ? run.trips : passes)))
        GiveBackTest(ctx, entryIndex - 1, start, w);
    // A comparison that cannot run fused runs as the plain instructions from
    // the top (a built-in step may have moved pc meanwhile).
    if (end < 0) {
        ctx->pc = entryPc;
        ctx->index = entryIndex;
        return Fallback(w, sp, operand, ctxv);
    }
    if (end == 0) {
        SetPc(ctx, int32_t(out));
        return sp;
    }
    ctx->pc = steps[stop].pc;
    ctx->index = steps[stop].index;
    return sp;
}

} // namespace

PairFusion PairFusionOf(VMHandler h)
{
    // Asked once per fused instruction when a unit is decoded: a sorted table
    // keeps that to a few comparisons.
    using Entry = std::pair<uintptr_t, PairFusion>;
    static const std::vector<Entry> kTable = [] {
        std::vector<Entry> t;
        auto add = [&](VMHandler f, PairFusion kind) { t.emplace_back(reinterpret_cast<uintptr_t>(f), kind); };
        add(FusedConstant, PairFusion::Steps);
        add(FusedOperandConstant, PairFusion::Steps);
        for (VMHandler f : kFusedSourceArith) add(f, PairFusion::Steps);
        for (const auto& row : kFusedStackArithPop)
            for (VMHandler f : row) add(f, PairFusion::Steps);
        for (VMHandler f : kFusedPushArith) add(f, PairFusion::Steps);
        for (VMHandler f : kFusedArith) add(f, PairFusion::Steps);
        for (VMHandler f : kFusedCompare) add(f, PairFusion::Steps);
        constexpr uint32_t kTypes[3] = {vm::T_DOUBLE, vm::T_INT, vm::T_VAR};
        constexpr PairFusion kSets[3] = {PairFusion::Set, PairFusion::SetBt, PairFusion::SetBf};
        for (uint32_t t1 : kTypes)
            for (uint32_t t2 : kTypes)
                for (int branch = 0; branch < 3; ++branch)
                    if (VMHandler f = SetHandler(t1, t2, branch)) add(f, kSets[branch]);
        std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
        return t;
    }();
    const uintptr_t key = reinterpret_cast<uintptr_t>(h);
    const auto it = std::lower_bound(kTable.begin(), kTable.end(), key,
                                     [](const Entry& e, uintptr_t k) { return e.first < k; });
    return it != kTable.end() && it->first == key ? it->second : PairFusion::None;
}

void FuseSequences(VMBuffer* buffer)
{
    const uint8_t* code = buffer->bytes;
    const int32_t size = buffer->size;
    VMHandler* handlers = buffer->handlers;
    const int32_t count = buffer->instructionCount;
    // Offsets of the instructions in order.
    std::vector<int32_t> at;
    at.reserve(size_t(count));
    for (int32_t o = 0; o + 4 <= size && int32_t(at.size()) < count; o += int32_t(vm::InstructionSize(U32(code + o))))
        at.push_back(o);
    auto sizeOf = [&](size_t i) { return uint32_t((i + 1 < at.size() ? at[i + 1] : size) - at[i]); };
    // Generic pushes and pops of variables named in the word get their own handlers.
    PrepareVariableForms();
    for (size_t i = 0; i < at.size(); ++i) {
        if (uint32_t(at[i]) + sizeOf(i) > uint32_t(size) || sizeOf(i) != vm::InstructionSize(U32(code + at[i])))
            continue;
        if (VMHandler h = VariableFormHandler(U32(code + at[i]), code + at[i] + 4)) handlers[i] = h;
        const uint32_t w = U32(code + at[i]);
        if (vm::Op(w) == vm::OP_CALL && vm::Type1(w) == vm::T_INT && sizeOf(i) == 8)
            if (VMHandler h = NumberCallHandler(w, code + at[i] + 4)) handlers[i] = h;
    }
    // Comparisons of reals, with the branch that follows them.
    for (size_t i = 0; i < at.size(); ++i) {
        const uint32_t w = U32(code + at[i]);
        const int kind = vm::CompareKind(w);
        if (vm::Op(w) != vm::OP_SET || sizeOf(i) != 4 || kind < 1 || kind > 6) continue;
        int branch = 0;
        if (i + 1 < at.size() && sizeOf(i + 1) == 4) {
            const uint32_t next = vm::Op(U32(code + at[i + 1]));
            branch = next == vm::OP_BT ? 1 : next == vm::OP_BF ? 2 : 0;
        }
        if (VMHandler h = SetHandler(vm::Type1(w), vm::Type2(w), branch)) handlers[i] = h;
    }
    auto source = [&](size_t i, bool* isInt) -> SrcKind {
        const uint32_t w = U32(code + at[i]);
        const uint32_t n = sizeOf(i);
        if (uint32_t(at[i]) + n > uint32_t(size)) return SRC_NONE;
        const SrcKind k = SourceOf(w, code + at[i] + 4, n);
        *isInt = k == SRC_IMM || k == SRC_INT;
        return k;
    };
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        const uint32_t w0 = U32(code + at[i]);
        const uint32_t w1 = U32(code + at[i + 1]);
        if (vm::Op(w0) == vm::OP_PUSHI && vm::OpAndTypes(w1) == vm::MakeWord(vm::OP_CONV, vm::T_INT, vm::T_VAR, 0) &&
            vm::ModeBits(w1) == 0)
            handlers[i] = FusedConstant;
        // push.i / push.d with an operand, then conv to a value of the same type.
        const uint32_t pt = vm::Type1(w0);
        if (vm::Op(w0) == vm::OP_PUSH && (pt == vm::T_INT || pt == vm::T_DOUBLE) &&
            sizeOf(i) == (pt == vm::T_INT ? 8u : 12u) &&
            vm::OpAndTypes(w1) == vm::MakeWord(vm::OP_CONV, pt, vm::T_VAR, 0) && vm::ModeBits(w1) == 0)
            handlers[i] = FusedOperandConstant;
        // push b; op with a value on the stack as the left operand.
        bool isInt = false;
        const SrcKind kb = source(i, &isInt);
        const uint32_t op = vm::Op(w1);
        if (kb != SRC_NONE && sizeOf(i + 1) == 4 && (op == vm::OP_ADD || op == vm::OP_SUB || op == vm::OP_MUL) &&
            vm::ModeBits(w1) == 0 && vm::Type2(w1) == vm::T_VAR) {
            const uint32_t pushed = vm::Op(w0) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : pt;
            if (vm::Type1(w1) == pushed) {
                const int o = op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : AR_MUL;
                handlers[i] = kFusedSourceArith[size_t(kb * 3 + o)];
            }
        }
        // op.v.v of two stack values, then pop.v.v to a local, a global or a member.
        const uint32_t op0 = vm::Op(w0);
        if ((op0 == vm::OP_ADD || op0 == vm::OP_SUB || op0 == vm::OP_MUL) && vm::Type1(w0) == vm::T_VAR &&
            vm::Type2(w0) == vm::T_VAR && vm::ModeBits(w0) == 0 &&
            sizeOf(i) == 4 && sizeOf(i + 1) == 8) {
            const int dest = DestKindOf(w1, U32(code + at[i + 1] + 4));
            if (dest >= 0) {
                const int o = op0 == vm::OP_ADD ? AR_ADD : op0 == vm::OP_SUB ? AR_SUB : AR_MUL;
                handlers[i] = kFusedStackArithPop[o][dest];
            }
        }
    }
    for (size_t i = 0; i + 2 < at.size(); ++i) {
        bool int0 = false;
        bool int1 = false;
        const SrcKind ka = source(i, &int0);
        const SrcKind kb = source(i + 1, &int1);
        if (ka == SRC_NONE || kb == SRC_NONE || (int0 && int1)) continue;
        const uint32_t opw = U32(code + at[i + 2]);
        const uint32_t op = vm::Op(opw);
        const uint32_t t1 = vm::Type1(opw);
        const uint32_t t2 = vm::Type2(opw);
        const uint32_t w0 = U32(code + at[i]);
        const uint32_t w1 = U32(code + at[i + 1]);
        const uint32_t type0 = vm::Op(w0) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : vm::Type1(w0);
        const uint32_t type1 = vm::Op(w1) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : vm::Type1(w1);
        if (sizeOf(i + 2) != 4 || t2 != type0 || t1 != type1 || vm::ModeBits(opw) != 0) continue;
        if ((op == vm::OP_ADD || op == vm::OP_SUB || op == vm::OP_MUL) && (t1 == vm::T_VAR || t2 == vm::T_VAR)) {
            const int o = op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : AR_MUL;
            handlers[i] = kFusedPushArith[size_t((ka * kSourceKinds + kb) * 3 + o)];
        }
    }
    for (size_t i = 0; i + 3 < at.size(); ++i) {
        bool int0 = false;
        bool int1 = false;
        const SrcKind ka = source(i, &int0);
        const SrcKind kb = source(i + 1, &int1);
        if (ka == SRC_NONE || kb == SRC_NONE || (int0 && int1)) continue;
        const uint32_t opw = U32(code + at[i + 2]);
        const uint32_t op = vm::Op(opw);
        const uint32_t t1 = vm::Type1(opw);
        const uint32_t t2 = vm::Type2(opw);
        if (sizeOf(i + 2) != 4) continue;
        // The operand types the op word names must be those the pushes produce.
        auto typeOf = [&](size_t j) -> uint32_t {
            const uint32_t w = U32(code + at[j]);
            if (vm::Op(w) == vm::OP_PUSHI) return vm::T_INT;
            return vm::Type1(w);
        };
        if (t2 != typeOf(i) || t1 != typeOf(i + 1)) continue;
        const uint32_t tail = U32(code + at[i + 3]);
        if ((op == vm::OP_ADD || op == vm::OP_SUB || op == vm::OP_MUL) && (t1 == vm::T_VAR || t2 == vm::T_VAR) &&
            vm::ModeBits(opw) == 0) {
            if (sizeOf(i + 3) != 8) continue;
            const int dest = DestKindOf(tail, U32(code + at[i + 3] + 4));
            if (dest < 0) continue;
            const int o = op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : AR_MUL;
            handlers[i] = kFusedArith[size_t(((ka * kSourceKinds + kb) * 3 + o) * kDestKinds + dest)];
        } else if (op == vm::OP_SET) {
            const uint32_t kind = vm::CompareKind(opw);
            const uint32_t bop = vm::Op(tail);
            if (kind >= 1 && kind <= 6 && (bop == vm::OP_BT || bop == vm::OP_BF) && sizeOf(i + 3) == 4)
                handlers[i] = CompareFusion(ka, kb, bop == vm::OP_BT);
        }
    }
    // A comparison with the length of an array, the call between the push
    // of the array and the set.
    for (size_t i = 0; i < at.size(); ++i)
        if (VMHandler h = LengthCompareAt(code + at[i], code + size)) handlers[i] = h;
    // Calls of number kernels whose arguments are pushed right before them,
    // with the pop of their result into a local or global when one follows.
    // argStart[i]: the first instruction of the argument ending at i, else -1.
    auto argStart = [&](size_t i, SrcKind* kind) -> int64_t {
        const uint32_t w = U32(code + at[i]);
        bool isInt = false;
        if (vm::Op(w) == vm::OP_CONV && vm::Type2(w) == vm::T_VAR && vm::ModeBits(w) == 0 && sizeOf(i) == 4 && i > 0) {
            const SrcKind k = source(i - 1, &isInt);
            const uint32_t w0 = U32(code + at[i - 1]);
            const uint32_t pushed = vm::Op(w0) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : vm::Type1(w0);
            if ((k == SRC_IMM || k == SRC_INT || k == SRC_DOUBLE) && vm::Type1(w) == pushed) {
                *kind = k;
                return int64_t(i - 1);
            }
            return -1;
        }
        const SrcKind k = source(i, &isInt);
        if (k != SRC_LOCAL && k != SRC_GLOBAL && k != SRC_ARG) return -1;
        *kind = k;
        return int64_t(i);
    };
    for (size_t i = 1; i < at.size(); ++i) {
        const uint32_t w = U32(code + at[i]);
        if (vm::Op(w) != vm::OP_CALL || vm::Type1(w) != vm::T_INT || sizeOf(i) != 8) continue;
        const int32_t argc = vm::ArgCount(w);
        if ((argc != 1 && argc != 2) || !NumberKernelAt(U32(code + at[i] + 4), argc)) continue;
        SrcKind a = SRC_NONE;
        SrcKind b = SRC_NONE;
        int64_t start = argStart(i - 1, &a);
        if (start < 0) continue;
        if (argc == 2) {
            if (start == 0) continue;
            start = argStart(size_t(start - 1), &b);
            if (start < 0) continue;
        }
        int dest = 2;
        if (i + 1 < at.size() && sizeOf(i + 1) == 8 && vm::OpAndTypes(U32(code + at[i + 1])) == kPopValue) {
            const vm::Scope scope = Scope(vm::Imm16(U32(code + at[i + 1])));
            const uint32_t bits = U32(code + at[i + 1] + 4);
            if ((scope == Scope::Local || scope == Scope::Global) &&
                (bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) ==
                    (vm::kRefNoIndex | vm::kRefInstanceInWord))
                dest = scope == Scope::Global ? 1 : 0;
        }
        handlers[size_t(start)] = argc == 1 ? kFusedNumberCall1[size_t(a * 3 + dest)]
                                            : kFusedNumberCall2[size_t((b * kSourceKinds + a) * 3 + dest)];
    }
    // Loops made only of updates of reals and array elements, closed by a
    // test that branches back to their start, or opened by a test that
    // leaves them and closed by a branch back to it.
    for (size_t start = 0; start < at.size(); ++start) {
        const uint8_t* p = code + at[start];
        const uint8_t* limit = code + size;
        int steps = 0;
        LoopStepDesc d;
        bool closed = false;
        bool topTested = false;
        bool calls = false;
        bool survive = true;
        // A body tested at the top may hold forward branches (tests and
        // jumps), each to a later step or to the body's end.
        int32_t stepAt[kMaxLoopSteps];
        int64_t branchTo[kMaxLoopSteps];
        int branching = 0;
        while (steps < kMaxLoopSteps) {
            if (topTested && steps > 1 && p + 4 <= limit && IsBranchBack(p, code + at[start])) {
                closed = true;
                break;
            }
            if (topTested && p + 4 <= limit && vm::Op(U32(p)) == vm::OP_B && !IsBranchBack(p, code + at[start])) {
                stepAt[steps] = int32_t(p - code);
                branchTo[steps] = int64_t(p - code) + 4 * int64_t(vm::BranchOffset(U32(p)));
                ++branching;
                ++steps;
                p += 4;
                continue;
            }
            if (!DecodeStep(p, limit, &d)) break;
            stepAt[steps] = int32_t(p - code);
            branchTo[steps] = -1;
            ++steps;
            calls |= d.kind == STEP_BUILTIN;
            survive &= CellsSurviveCalls(d);
            if (d.kind == STEP_TEST && steps == 1 && !d.onTrue && !d.op2Word) {
                topTested = true;
            } else if (d.kind == STEP_TEST) {
                const uint8_t* branch = d.end - 4;
                const uint32_t bw = U32(branch);
                const int64_t target = int64_t(branch - code) + 4 * int64_t(vm::BranchOffset(bw));
                if (topTested) {
                    branchTo[steps - 1] = target;
                    ++branching;
                } else {
                    closed = d.onTrue && !d.op2Word && target == at[start] && steps > 1;
                    break;
                }
            }
            p = d.end;
            if (topTested && steps > 1 && p + 4 <= limit && IsBranchBack(p, code + at[start])) {
                closed = true;
                break;
            }
        }
        for (int i = 1; closed && branching && i < steps; ++i) {
            if (branchTo[i] < 0) continue;
            bool found = branchTo[i] == p - code;
            for (int j = i + 1; j < steps && !found; ++j) found = stepAt[j] == branchTo[i];
            closed = found;
        }
        // A built-in may free an instance's cells: loops that call one run
        // fused only when they read and write none.
        if (closed && (!calls || survive)) handlers[start] = topTested ? FusedLoopTop : FusedLoop;
    }
    handlers[count] = FusedTableMark;
}

} // namespace vmexec
