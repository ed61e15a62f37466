// Private to the interpreter: the operation bytes of the fast loop. Each
// instruction whose handler has a plain case that needs no call gets one at
// decode time (VM_FastOps.cpp); the loop (VM_Exec.cpp) runs that case in
// registers and calls the handler for anything else, so results, errors and
// their order stay the handler's.
#pragma once
#include <cstdint>

namespace vmexec {

// The byte-code types an arithmetic or comparison step reads, top entry
// first (t1 then t2 of the word): value, int, double.
#define VM_FAST_PAIRS(X) X(VV) X(IV) X(VI) X(DV) X(VD)

enum FastOp : uint16_t {
    FOP_CALL = 0,  // the handler
    FOP_END,       // past the last instruction
    FOP_PUSH_IMM,  // push.i of the word's immediate
    FOP_PUSH_K4,   // a 4-byte constant operand
    FOP_PUSH_K8,   // an 8-byte constant operand
    FOP_PUSH_LOCAL,
    FOP_PUSH_GLOBAL,
    FOP_PUSH_SELF,
    FOP_PUSH_OTHER,
    FOP_PUSH_ARG_BUILTIN,  // builtin.argumentK
    FOP_PUSH_ARG_SCOPE,    // the argument scope's argumentK
    FOP_PUSH_ARG_ELEMENT_BUILTIN,
    FOP_PUSH_ARG_ELEMENT_SCOPE,
    FOP_POP_LOCAL,
    FOP_POP_GLOBAL,
    FOP_POP_SELF,
    FOP_POP_OTHER,
    FOP_DUP_V,  // one value
    FOP_DUP_I,  // one int
    FOP_POPZ_V,
    FOP_POPZ_I,
    FOP_CONV_IV,
    FOP_CONV_VI,
    FOP_CONV_DV,  // conv.d.v: a double constant or result as a value
    FOP_B,
    FOP_BT,
    FOP_BF,
    FOP_CALL_SCRIPT,  // call.i of a script id
    FOP_RET_V,        // ret.v
    FOP_CALL_BUILTIN,  // call.i of a built-in
    FOP_PUSH_IMM_ARG,  // push.i K and the argument element read after it: argumentK
    FOP_PUSH_K4_ARG,   // the same with K a 4-byte int operand
    // argument0..3 in either form, K known at decode time: the most frequent
    // reads skip working out K from the operand.
    FOP_PUSH_ARG0,
    FOP_PUSH_ARG1,
    FOP_PUSH_ARG2,
    FOP_PUSH_ARG3,
    FOP_PUSH_IMM_REAL,  // push.i K and the conv.i.v after it: K as a real
    FOP_PUSH_K4_REAL,   // the same with K a 4-byte int operand
    // A script call and the pushes of all its arguments before it, run as one
    // step where each push reads a local, an int constant made a value or
    // argument0..3. The byte, on the first push, names that push's form; the
    // later pushes keep their own bytes, which the step reads.
    FOP_CALL_ARGS_LOCAL,
    FOP_CALL_ARGS_IMM,
    FOP_CALL_ARGS_K4,
    FOP_CALL_ARGS_ARG0,
    FOP_CALL_ARGS_ARG1,
    FOP_CALL_ARGS_ARG2,
    FOP_CALL_ARGS_ARG3,
    // argument0..3 pushed and added to (subtracted from) the value below: x + argumentK.
    FOP_ADD_ARG0,
    FOP_ADD_ARG1,
    FOP_ADD_ARG2,
    FOP_ADD_ARG3,
    FOP_SUB_ARG0,
    FOP_SUB_ARG1,
    FOP_SUB_ARG2,
    FOP_SUB_ARG3,
    // add or sub of two values and the pop of the result into a local: x = a + b.
    FOP_ADD_POP_LOCAL,
    FOP_SUB_POP_LOCAL,
    // The add of two values (FOP_ADD_VV), or a push of argument0..3, whose
    // ret.v follows: the step goes on to the return's own step without
    // dispatch.
    FOP_ADD_VV_RET,
    FOP_PUSH_ARG0_RET,
    FOP_PUSH_ARG1_RET,
    FOP_PUSH_ARG2_RET,
    FOP_PUSH_ARG3_RET,
    // A constant K (push.i immediate, push.i 4-byte, push.d) and the add or
    // sub of it to the value below: x + K, x - K in one step.
#define VM_FAST_CONSTANTS(X) X(IMM) X(K4) X(K8)
#define VM_FAST_CONST_ARITH_OPS(C) FOP_ADD_##C, FOP_SUB_##C,
    VM_FAST_CONSTANTS(VM_FAST_CONST_ARITH_OPS)
#undef VM_FAST_CONST_ARITH_OPS
    // A constant K and the fused set+bt / set+bf after it that compares the
    // value below with K, by comparison kind 1-6: x < K and its branch at once.
#define VM_FAST_CONST_KIND_OPS(C, F) F##_##C##_1, F##_##C##_2, F##_##C##_3, F##_##C##_4, F##_##C##_5, F##_##C##_6,
#define VM_FAST_CONST_COMPARE_OPS(C) VM_FAST_CONST_KIND_OPS(C, FOP_CMP_BT) VM_FAST_CONST_KIND_OPS(C, FOP_CMP_BF)
    VM_FAST_CONSTANTS(VM_FAST_CONST_COMPARE_OPS)
#undef VM_FAST_CONST_COMPARE_OPS
    // A local x before the constant steps above, in the rows of those: x
    // stored back as x + K or x - K (a pop into x after the add or sub), and
    // x compared with K and the branch. The loop counter's update and test.
#define VM_FAST_LOCAL_ARITH_OPS(C) FOP_LOCAL_ADD_##C, FOP_LOCAL_SUB_##C,
    VM_FAST_CONSTANTS(VM_FAST_LOCAL_ARITH_OPS)
#undef VM_FAST_LOCAL_ARITH_OPS
#define VM_FAST_LOCAL_COMPARE_OPS(C) VM_FAST_CONST_KIND_OPS(C, FOP_LOCAL_CMP_BT) VM_FAST_CONST_KIND_OPS(C, FOP_LOCAL_CMP_BF)
    VM_FAST_CONSTANTS(VM_FAST_LOCAL_COMPARE_OPS)
#undef VM_FAST_LOCAL_COMPARE_OPS
#undef VM_FAST_CONST_KIND_OPS
    // Per pair: the five operations, then set, set+bt and set+bf, each by
    // comparison kind 1-6, so that a step tests its kind with one compare.
#define VM_FAST_KIND_OPS(P, F) F##_##P##_1, F##_##P##_2, F##_##P##_3, F##_##P##_4, F##_##P##_5, F##_##P##_6,
#define VM_FAST_ARITH_OPS(P)                                                 \
    FOP_ADD_##P, FOP_SUB_##P, FOP_MUL_##P, FOP_DIV_##P, FOP_MOD_##P,          \
        VM_FAST_KIND_OPS(P, FOP_SET) VM_FAST_KIND_OPS(P, FOP_SET_BT) VM_FAST_KIND_OPS(P, FOP_SET_BF)
    VM_FAST_PAIRS(VM_FAST_ARITH_OPS)
#undef VM_FAST_ARITH_OPS
#undef VM_FAST_KIND_OPS
    // A loop's latch: a local's update by an int constant (x += K, x -= K, the
    // FOP_LOCAL_ADD_IMM, _K4 and FOP_LOCAL_SUB_IMM, _K4 steps) joined with the loop's
    // test of that local against a constant (FOP_LOCAL_CMP_*), which follows
    // the update and goes back by bt (NEXT, tested at the bottom), or which a
    // b after the update goes to and which leaves by bf (JUMP, tested at the
    // top). By update, the test constant's form, test place, then comparison
    // kind 1-6.
#define VM_FAST_LATCH_KINDS(U, C, S) \
    FOP_LATCH_##U##_##C##_##S##_1, FOP_LATCH_##U##_##C##_##S##_2, FOP_LATCH_##U##_##C##_##S##_3, \
        FOP_LATCH_##U##_##C##_##S##_4, FOP_LATCH_##U##_##C##_##S##_5, FOP_LATCH_##U##_##C##_##S##_6,
#define VM_FAST_LATCH_PLACES(U, C) VM_FAST_LATCH_KINDS(U, C, NEXT) VM_FAST_LATCH_KINDS(U, C, JUMP)
#define VM_FAST_LATCH_CONSTANTS(U) VM_FAST_LATCH_PLACES(U, IMM) VM_FAST_LATCH_PLACES(U, K4) VM_FAST_LATCH_PLACES(U, K8)
    VM_FAST_LATCH_CONSTANTS(ADD) VM_FAST_LATCH_CONSTANTS(SUB)
#undef VM_FAST_LATCH_CONSTANTS
#undef VM_FAST_LATCH_PLACES
#undef VM_FAST_LATCH_KINDS
    // A member of self read, then a constant's add or sub after it and the
    // pop of the result into the same member (x += K of an instance's own
    // variable), in the rows of the local steps FOP_LOCAL_ADD_IMM ...
#define VM_FAST_SELF_ARITH_OPS(C) FOP_SELF_ADD_##C, FOP_SELF_SUB_##C,
    VM_FAST_CONSTANTS(VM_FAST_SELF_ARITH_OPS)
#undef VM_FAST_SELF_ARITH_OPS
    // A local x pushed, then the pushes of a script call's arguments and the
    // call, whose result is added to x and stored back into x by the add and
    // pop after it (x = x + f(...)): the call step with x's push as its
    // first. The later instructions keep their bytes.
    FOP_CALL_ACC_LOCAL,
    // An argument read (argument0..3, or argument[0..3] by a 4-byte int
    // index) joined with the step of the 4-byte int constant after it: argumentK + K and
    // argumentK - K pushed, and argumentK compared with K and the branch, by
    // comparison kind 1-6. Their operation bytes stay the read's (FastOpByte):
    // whoever reads the bytes takes the read and the constant's step apart.
#define VM_FAST_ARG_SOURCES(X) X(ARG0) X(ARG1) X(ARG2) X(ARG3) X(ELEMENT0) X(ELEMENT1) X(ELEMENT2) X(ELEMENT3)
#define VM_FAST_ARG_ARITH_OPS(S) FOP_ARG_ADD_##S, FOP_ARG_SUB_##S,
    VM_FAST_ARG_SOURCES(VM_FAST_ARG_ARITH_OPS)
#undef VM_FAST_ARG_ARITH_OPS
#define VM_FAST_ARG_KIND_OPS(S, F) F##_##S##_1, F##_##S##_2, F##_##S##_3, F##_##S##_4, F##_##S##_5, F##_##S##_6,
#define VM_FAST_ARG_COMPARE_OPS(S) VM_FAST_ARG_KIND_OPS(S, FOP_ARG_CMP_BT) VM_FAST_ARG_KIND_OPS(S, FOP_ARG_CMP_BF)
    VM_FAST_ARG_SOURCES(VM_FAST_ARG_COMPARE_OPS)
#undef VM_FAST_ARG_COMPARE_OPS
#undef VM_FAST_ARG_KIND_OPS
    FOP_COUNT
};
// Where the pair rows end: the latch rows follow them.
constexpr uint16_t FOP_PAIRS_END = FOP_SET_BF_VD_6 + 1;
static_assert(FOP_LATCH_ADD_IMM_NEXT_1 == FOP_PAIRS_END, "the latch rows follow the pair rows");
// The latch step of an update (0 add, 1 sub), a test constant form (0
// immediate, 1 int operand, 2 double operand, as the constant rows), a test
// place (0 NEXT, 1 JUMP) and a kind.
constexpr uint16_t LatchOp(int update, int form, int place, int kind)
{
    return uint16_t(FOP_LATCH_ADD_IMM_NEXT_1 + ((update * 3 + form) * 2 + place) * 6 + kind - 1);
}
static_assert(LatchOp(1, 2, 1, 6) + 1 == FOP_SELF_ADD_IMM, "latch rows");
using FastOpCode = uint16_t;

// The operation byte kept per instruction beside the steps (VMFastOpByte),
// which the call step and a fused loop's hand-back read to find their
// sources and comparisons: the operation itself below kFastOpOther, which
// stands for every operation from there on (none that those readers look for).
constexpr uint8_t kFastOpOther = 0xFF;
// The argument steps' rows (FOP_ARG_ADD_ARG0 on), by source: argument0..3,
// then argument[0..3] by a 4-byte int.
constexpr int kArgSources = 8;
static_assert(FOP_ARG_CMP_BT_ARG0_1 == FOP_ARG_ADD_ARG0 + 2 * kArgSources &&
                  FOP_COUNT == FOP_ARG_CMP_BT_ARG0_1 + 12 * kArgSources,
              "argument rows");
// The source of an argument step: 0-3 argumentK, 4-7 argument[K - 4] by a 4-byte int.
constexpr int ArgStepSource(FastOpCode op)
{
    return op < FOP_ARG_CMP_BT_ARG0_1 ? (op - FOP_ARG_ADD_ARG0) / 2 : (op - FOP_ARG_CMP_BT_ARG0_1) / 12;
}
constexpr uint8_t FastOpByte(FastOpCode op)
{
    if (op >= FOP_ARG_ADD_ARG0 && op < FOP_COUNT) {
        const int source = ArgStepSource(op);
        return uint8_t(source < 4 ? FOP_PUSH_ARG0 + source : FOP_PUSH_K4_ARG);
    }
    return op < kFastOpOther ? uint8_t(op) : kFastOpOther;
}

} // namespace vmexec
