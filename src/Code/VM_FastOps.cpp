// Decode-time choice of the fast loop's operation bytes: an instruction gets
// one only where its handler is the plain single-instruction one (or a fused
// pair that the loop runs as two inline steps) and its word has the form
// whose first case the loop repeats; everything else keeps calling its handler.
#include "Code/VM_FastOps.h"

#include <vector>

#include "Code/VM_BuiltinCall.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Code/Variable_Table.h"

namespace vmexec {
namespace {

using vmstack::U32;

// The pair code of an arithmetic or comparison word (t1 is the top entry);
// -1 for a pair the loop leaves to the handler.
int FastPair(uint32_t w)
{
    const uint32_t t1 = vm::Type1(w);
    const uint32_t t2 = vm::Type2(w);
    constexpr uint32_t V = vm::T_VAR, I = vm::T_INT, D = vm::T_DOUBLE;
    if (t1 == V && t2 == V) return 0;
    if (t1 == I && t2 == V) return 1;
    if (t1 == V && t2 == I) return 2;
    if (t1 == D && t2 == V) return 3;
    if (t1 == V && t2 == D) return 4;
    return -1;
}

// Each pair has its operation bytes in a row: add, sub, mul, div, mod, then
// set, set+bt and set+bf by kind 1-6.
constexpr int kPairOps = 5 + 3 * 6;
constexpr int kPairSet = 5;
FastOpCode PairOp(int pair, int which) { return FastOpCode(FOP_ADD_VV + pair * kPairOps + which); }
// form: 0 set, 1 set+bt, 2 set+bf; kind 1-6.
FastOpCode PairSetOp(int pair, int form, uint32_t kind) { return PairOp(pair, kPairSet + form * 6 + int(kind) - 1); }
static_assert(FOP_ADD_IV == FOP_ADD_VV + kPairOps && FOP_SET_VV_1 == FOP_ADD_VV + kPairSet &&
                  FOP_SET_BT_VV_1 == FOP_SET_VV_1 + 6 && FOP_SET_BF_VD_6 + 1 == FOP_PAIRS_END,
              "pair rows");

FastOpCode VariableOp(VariableForm form)
{
    switch (form) {
    case VariableForm::Constant4: return FOP_PUSH_K4;
    case VariableForm::Constant8: return FOP_PUSH_K8;
    case VariableForm::DropPlain: return FOP_POPZ_V;
    case VariableForm::PushLocal: return FOP_PUSH_LOCAL;
    case VariableForm::PushGlobal: return FOP_PUSH_GLOBAL;
    case VariableForm::PushSelf: return FOP_PUSH_SELF;
    case VariableForm::PushOther: return FOP_PUSH_OTHER;
    case VariableForm::PopGlobal: return FOP_POP_GLOBAL;
    case VariableForm::PopSelf: return FOP_POP_SELF;
    case VariableForm::PopOther: return FOP_POP_OTHER;
    case VariableForm::ArgumentBuiltin: return FOP_PUSH_ARG_BUILTIN;
    case VariableForm::ArgumentScope: return FOP_PUSH_ARG_SCOPE;
    case VariableForm::ArgumentElementBuiltin: return FOP_PUSH_ARG_ELEMENT_BUILTIN;
    case VariableForm::ArgumentElementScope: return FOP_PUSH_ARG_ELEMENT_SCOPE;
    case VariableForm::None: break;
    }
    return FOP_CALL;
}

// The operation byte of an instruction whose single-instruction handler is h.
FastOpCode PlainOp(uint32_t w, const uint8_t* operand, VMHandler h)
{
    if (const VariableForm form = VariableFormOf(h); form != VariableForm::None) return VariableOp(form);
    if (h == DoPushImmediate) return FOP_PUSH_IMM;
    if (h == DoCallBuiltinDirect) {
        // A call passing fewer arguments than its built-in takes is the handler's.
        const BuiltinFunctionEntry* const e = LiveBuiltin(U32(operand));
        return e && vm::ArgCount(w) >= e->argc ? FOP_CALL_BUILTIN : FOP_CALL;
    }
    if (h == DoConvIntToValue) return FOP_CONV_IV;
    if (h == DoPushLocal) return vm::HasOperand(w) ? FOP_PUSH_LOCAL : FOP_CALL;
    if (h == DoPushGlobal) return vm::HasOperand(w) ? FOP_PUSH_GLOBAL : FOP_CALL;
    if (h == DoPopLocalFast) {
        // Only the store without index and with the instance in the word.
        const uint32_t bits = U32(operand);
        constexpr uint32_t kPlain = vm::kRefNoIndex | vm::kRefInstanceInWord;
        return (bits & kPlain) == kPlain ? FOP_POP_LOCAL : FOP_CALL;
    }
    if (h == DoCallScriptDirect) return FOP_CALL_SCRIPT;
    const uint32_t index = vm::HandlerIndex(w);
    if (h != kHandlers[index]) return FOP_CALL;
    switch (vm::Op(w)) {
    case vm::OP_DUP:
        if (vm::IsDupSwap(w) || vm::DupCount(w) != 1) return FOP_CALL;
        return vm::Type1(w) == vm::T_VAR ? FOP_DUP_V : vm::Type1(w) == vm::T_INT ? FOP_DUP_I : FOP_CALL;
    case vm::OP_CONV:
        if ((vm::ModeBits(w) & 0x3) != 0 || vm::Type2(w) != (vm::Type1(w) == vm::T_VAR ? vm::T_INT : vm::T_VAR))
            return FOP_CALL;
        return vm::Type1(w) == vm::T_VAR ? FOP_CONV_VI : vm::Type1(w) == vm::T_DOUBLE ? FOP_CONV_DV : FOP_CALL;
    case vm::OP_ADD:
    case vm::OP_SUB:
    case vm::OP_MUL:
    case vm::OP_DIV:
    case vm::OP_MOD: {
        const int pair = FastPair(w);
        if (pair < 0 || vm::ModeBits(w) != 0) return FOP_CALL;
        const uint32_t op = vm::Op(w);
        return PairOp(pair, op == vm::OP_ADD ? 0 : op == vm::OP_SUB ? 1 : op == vm::OP_MUL ? 2 : op == vm::OP_DIV ? 3 : 4);
    }
    case vm::OP_B: return FOP_B;
    case vm::OP_BT: return FOP_BT;
    case vm::OP_BF: return FOP_BF;
    case vm::OP_POPZ: return vm::Type1(w) == vm::T_INT ? FOP_POPZ_I : FOP_CALL;
    case vm::OP_RET: return vm::Type1(w) == vm::T_VAR ? FOP_RET_V : FOP_CALL;
    default: return FOP_CALL;
    }
}

FastOpCode FastOpOf(uint32_t w, const uint8_t* operand, VMHandler h, VMHandler plain)
{
    if (h == plain || VariableFormOf(h) != VariableForm::None) return PlainOp(w, operand, h);
    switch (PairFusionOf(h)) {
    case PairFusion::None: return FOP_CALL;
    case PairFusion::Set:
    case PairFusion::SetBt:
    case PairFusion::SetBf: {
        // The fused set took only comparison kinds 1-6.
        const int pair = FastPair(w);
        const uint32_t kind = uint32_t(vm::CompareKind(w));
        if (pair < 0 || kind < 1 || kind > 6) return FOP_CALL;
        const PairFusion f = PairFusionOf(h);
        return PairSetOp(pair, f == PairFusion::Set ? 0 : f == PairFusion::SetBt ? 1 : 2, kind);
    }
    case PairFusion::Steps: {
        // The pair's first instruction runs as it would unfused.
        const VMHandler single = VariableFormHandler(w, operand);
        return PlainOp(w, operand, single ? single : plain);
    }
    }
    return FOP_CALL;
}

// Whether a set's operation byte is one of set+bt or set+bf.
bool IsSetBranchOp(FastOpCode op)
{
    return op >= FOP_ADD_VV && op < FOP_PAIRS_END && (op - FOP_ADD_VV) % kPairOps >= kPairSet + 6;
}

// Whether the branch word at offset `at` goes to an instruction of the
// buffer or to the end of its code: the fast loop's branch steps then take
// the target's index from the offset map without a test.
bool KnownTarget(const VMBuffer* buffer, int64_t at)
{
    if (at < 0 || at + 4 > buffer->size) return false;
    const int64_t target = at + 4 * int64_t(vm::BranchOffset(U32(buffer->bytes + at)));
    if (target < 0 || target > buffer->size || (target & 3) != 0) return false;
    return buffer->offsetMap[target >> 2] >= 0;
}

// The step of a constant push (op, word w) and the step after it (next) run
// as one: an add or sub of the constant, or a comparison with it and its
// branch; FOP_CALL when they do not pair.
FastOpCode ConstantStep(uint32_t w, FastOpCode op, FastOpCode next)
{
    int form;  // 0 immediate, 1 4-byte int, 2 double
    uint32_t pair;
    if (op == FOP_PUSH_IMM) {
        form = 0, pair = 1;
    } else if (op == FOP_PUSH_K4 && vm::Type1(w) == vm::T_INT) {
        form = 1, pair = 1;
    } else if (op == FOP_PUSH_K8 && vm::Type1(w) == vm::T_DOUBLE) {
        form = 2, pair = 3;
    } else {
        return FOP_CALL;
    }
    static_assert(FOP_ADD_K4 == FOP_ADD_IMM + 2 && FOP_ADD_K8 == FOP_ADD_IMM + 4 && FOP_SUB_IMM == FOP_ADD_IMM + 1,
                  "constant arithmetic rows");
    static_assert(FOP_CMP_BT_K4_1 == FOP_CMP_BT_IMM_1 + 12 && FOP_CMP_BF_IMM_1 == FOP_CMP_BT_IMM_1 + 6,
                  "constant comparison rows");
    if (next == PairOp(int(pair), 0)) return FastOpCode(FOP_ADD_IMM + 2 * form);
    if (next == PairOp(int(pair), 1)) return FastOpCode(FOP_SUB_IMM + 2 * form);
    for (int branch = 0; branch < 2; ++branch) {
        const FastOpCode first = PairSetOp(int(pair), 1 + branch, 1);
        if (next >= first && next < first + 6) return FastOpCode(FOP_CMP_BT_IMM_1 + 12 * form + 6 * branch + (next - first));
    }
    return FOP_CALL;
}

// The call step whose first argument push has operation byte op (FOP_CALL:
// the push is no source the call step reads).
FastOpCode CallSourceOp(FastOpCode op)
{
    switch (op) {
    case FOP_PUSH_LOCAL: return FOP_CALL_ARGS_LOCAL;
    case FOP_PUSH_IMM_REAL: return FOP_CALL_ARGS_IMM;
    case FOP_PUSH_K4_REAL: return FOP_CALL_ARGS_K4;
    case FOP_PUSH_ARG0:
    case FOP_PUSH_ARG1:
    case FOP_PUSH_ARG2:
    case FOP_PUSH_ARG3: return FastOpCode(FOP_CALL_ARGS_ARG0 + (op - FOP_PUSH_ARG0));
    default: return FOP_CALL;
    }
}

// The instructions a call source covers: a constant's push and its conversion are two.
int32_t CallSourceWidth(FastOpCode op) { return op == FOP_PUSH_IMM_REAL || op == FOP_PUSH_K4_REAL ? 2 : 1; }

// The step of a local's push joined with the constant comparison step
// after it (next), or FOP_CALL when next is none.
FastOpCode LocalCompareStep(FastOpCode next)
{
    if (next < FOP_CMP_BT_IMM_1 || next > FOP_CMP_BF_K8_6) return FOP_CALL;
    return FastOpCode(FOP_LOCAL_CMP_BT_IMM_1 + (next - FOP_CMP_BT_IMM_1));
}

} // namespace

void ReassignFastOp(VMHandler* handlers, const uint8_t* code, const int32_t* nextOffsets, int32_t i)
{
    const void** const steps = VMFastSteps(handlers);
    const int64_t at = i == 0 ? 0 : nextOffsets[i - 1];
    const uint32_t w = U32(code + at);
    FastOpCode op = FastOpOf(w, code + at + 4, handlers[i], kHandlers[vm::HandlerIndex(w)]);
    if (op != FOP_PUSH_LOCAL) {
        op = FOP_CALL;
    } else {
        // As AssignFastOps joins a local's push with the constant step after it.
        if (const FastOpCode joined = LocalCompareStep(VMFastOpByte(steps, i + 1)); joined != FOP_CALL) op = joined;
    }
    steps[i] = VM_FastStepTargets()[op];
    VMFastOpByte(steps, i) = FastOpByte(op);
}

void AssignFastOps(VMBuffer* buffer, const VMHandler* plain)
{
    VMHandler* const handlers = buffer->handlers;
    if (!handlers) return;
    const int32_t count = buffer->instructionCount;
    const void** const steps = VMFastSteps(handlers);
    // Worked out forwards here, stored backwards below the steps at the end.
    std::vector<FastOpCode> opCodes(size_t(count) + 1);
    FastOpCode* const ops = opCodes.data();
    const uint8_t* const code = buffer->bytes;
    const int64_t size = buffer->size;
    int64_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t w = U32(code + at);
        const int64_t n = vm::InstructionSize(w);
        // An instruction cut off by the end of the code keeps its handler.
        ops[i] = at + n <= size && plain ? FastOpOf(w, code + at + 4, handlers[i], plain[i]) : FastOpCode(FOP_CALL);
        if (ops[i] == FOP_PUSH_ARG_BUILTIN || ops[i] == FOP_PUSH_ARG_SCOPE) {
            // The index as the handler works it out; its bases are fixed once
            // the built-in variables are registered, before any decoding.
            const int32_t id = vm::RefId(U32(code + at + 4));
            const uint32_t k = ops[i] == FOP_PUSH_ARG_BUILTIN ? uint32_t(id - g_ArgumentBuiltinBase)
                                                              : uint32_t(id - g_InstanceBuiltinCount - 2);
            if (k < 4) ops[i] = FastOpCode(FOP_PUSH_ARG0 + k);
        }
        // A branch whose target the handler must judge keeps its handler.
        const bool branch = ops[i] == FOP_B || ops[i] == FOP_BT || ops[i] == FOP_BF;
        if (branch && !KnownTarget(buffer, at)) ops[i] = FOP_CALL;
        if (IsSetBranchOp(ops[i]) && !KnownTarget(buffer, at + n)) ops[i] = FOP_CALL;
        at += n;
    }
    ops[count] = FOP_END;
    // An argument read by constant index (argument[K]), or an int constant
    // converted to a value, runs as one step. The second instruction keeps
    // its own byte, for a branch that lands on it.
    at = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const uint32_t w = U32(code + at);
        const uint8_t* const operand = code + at + 4;
        at += vm::InstructionSize(w);
        if (const FastOpCode fused = ConstantStep(w, ops[i], ops[i + 1]); fused != FOP_CALL) {
            ops[i] = fused;
            continue;
        }
        int32_t k;
        if (ops[i] == FOP_PUSH_IMM) {
            k = vm::Imm16(w);
        } else if (ops[i] == FOP_PUSH_K4 && vm::Type1(w) == vm::T_INT) {
            k = vmstack::I32(operand);
        } else {
            continue;
        }
        if ((ops[i + 1] == FOP_PUSH_ARG_ELEMENT_BUILTIN && k >= 0 && k < 16) ||
            (ops[i + 1] == FOP_PUSH_ARG_ELEMENT_SCOPE && k >= 0)) {
            ops[i] = ops[i] == FOP_PUSH_IMM ? FOP_PUSH_IMM_ARG : FOP_PUSH_K4_ARG;
        } else if (ops[i + 1] == FOP_CONV_IV) {
            // An int constant made a value: how a number literal is pushed.
            ops[i] = ops[i] == FOP_PUSH_IMM ? FOP_PUSH_IMM_REAL : FOP_PUSH_K4_REAL;
        }
    }
    // A local read before such a constant step joins it: x = x + K (the pop
    // after the add stores into the same local) and x < K with its branch.
    // The constant's and the pop's steps keep their bytes, for branches that
    // land on them and for the local read's handler when its value is not a real.
    static_assert(FOP_LOCAL_ADD_K8 == FOP_LOCAL_ADD_IMM + (FOP_ADD_K8 - FOP_ADD_IMM) &&
                      FOP_LOCAL_SUB_K8 == FOP_LOCAL_ADD_IMM + (FOP_SUB_K8 - FOP_ADD_IMM) &&
                      FOP_LOCAL_CMP_BF_K8_6 == FOP_LOCAL_CMP_BT_IMM_1 + (FOP_CMP_BF_K8_6 - FOP_CMP_BT_IMM_1),
                  "local rows follow the constant rows");
    // A member of self read and updated the same way joins the same steps.
    static_assert(FOP_SELF_SUB_K8 == FOP_SELF_ADD_IMM + (FOP_SUB_K8 - FOP_ADD_IMM), "self rows follow the constant rows");
    at = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const uint8_t* const operand = code + at + 4;
        at += vm::InstructionSize(U32(code + at));
        if (ops[i] != FOP_PUSH_LOCAL && ops[i] != FOP_PUSH_SELF) continue;
        const bool local = ops[i] == FOP_PUSH_LOCAL;
        const FastOpCode next = ops[i + 1];
        if (next >= FOP_ADD_IMM && next <= FOP_SUB_K8) {
            // The pop is the fourth instruction: the constant's step covers two.
            if (i + 3 >= count || ops[i + 3] != (local ? FOP_POP_LOCAL : FOP_POP_SELF)) continue;
            const int64_t popAt = buffer->nextOffsets[i + 2];
            if (vm::RefId(U32(code + popAt + 4)) != vm::RefId(U32(operand))) continue;
            ops[i] = FastOpCode((local ? FOP_LOCAL_ADD_IMM : FOP_SELF_ADD_IMM) + (next - FOP_ADD_IMM));
        } else if (!local) {
            continue;
        } else if (const FastOpCode joined = LocalCompareStep(next); joined != FOP_CALL) {
            ops[i] = joined;
        }
    }
    // argumentK and the add or sub of values after it. The add's own byte
    // stays, for a branch that lands on it and for the push's handler.
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (ops[i] < FOP_PUSH_ARG0 || ops[i] > FOP_PUSH_ARG3) continue;
        const int k = ops[i] - FOP_PUSH_ARG0;
        if (ops[i + 1] == PairOp(0, 0)) ops[i] = FastOpCode(FOP_ADD_ARG0 + k);
        else if (ops[i + 1] == PairOp(0, 1)) ops[i] = FastOpCode(FOP_SUB_ARG0 + k);
    }
    const int32_t* const nexts = buffer->nextOffsets;
    const auto offsetOf = [&](int32_t i) { return int64_t(i == 0 ? 0 : nexts[i - 1]); };
    // argumentK, or argument[K] by a constant index (K 0-3), and the step of the int
    // constant after it: x + K, x - K, x compared with K and the branch. The
    // constant's step keeps its byte, for a branch that lands on it and for
    // the read's own step when the argument is no real; the read's byte
    // stays its own (FastOpByte). The step finds the constant and the branch
    // by the instructions' sizes, which are checked here.
    for (int32_t i = 0; i + 1 < count; ++i) {
        int source;
        if (ops[i] >= FOP_PUSH_ARG0 && ops[i] <= FOP_PUSH_ARG3) source = ops[i] - FOP_PUSH_ARG0;
        else if (ops[i] == FOP_PUSH_K4_ARG && uint32_t(vmstack::I32(code + offsetOf(i) + 4)) < 4)
            source = 4 + vmstack::I32(code + offsetOf(i) + 4);
        else continue;
        const int32_t width = source < 4 ? 1 : 2;
        const int32_t k = i + width;
        const bool arith = ops[k] == FOP_ADD_K4 || ops[k] == FOP_SUB_K4;
        const bool compare = ops[k] >= FOP_CMP_BT_K4_1 && ops[k] < FOP_CMP_BT_K4_1 + 12;
        if (!arith && !compare) continue;
        // The constant's step covers two instructions; a comparison's branch is the third.
        const int32_t last = k + (arith ? 1 : 2);
        if (last >= count || offsetOf(k) != offsetOf(i) + 8 * width || offsetOf(k + 1) != offsetOf(k) + 8)
            continue;
        if (offsetOf(last) != offsetOf(k + 1) + 4 * (last - k - 1) || offsetOf(last + 1) != offsetOf(last) + 4) continue;
        ops[i] = arith ? FastOpCode(FOP_ARG_ADD_ARG0 + 2 * source + (ops[k] == FOP_SUB_K4))
                       : FastOpCode(FOP_ARG_CMP_BT_ARG0_1 + 12 * source + (ops[k] - FOP_CMP_BT_K4_1));
    }
    // A script call whose arguments are all pushed from sources the call step
    // reads itself, right before it. Walking from each push finds the first
    // of them as the one whose run of sources is as long as the call's count.
    // Only the first push's byte changes: the others, which the step reads,
    // keep theirs.
    for (int32_t i = 0; i < count; ++i) {
        const FastOpCode first = CallSourceOp(ops[i]);
        // The pushes after x's in x = x + f(...) are read by the step that
        // x's push makes (below), which knows only the sources' own bytes;
        // entered anywhere else they run one by one.
        if (first == FOP_CALL || (i > 0 && ops[i - 1] == FOP_CALL_ACC_LOCAL)) continue;
        int32_t j = i;
        int32_t n = 0;
        // Calls with more arguments take their steps one by one; the bound
        // keeps the walk linear over long runs of pushes.
        while (n <= 16 && j < count && CallSourceOp(ops[j]) != FOP_CALL) {
            j += CallSourceWidth(ops[j]);
            ++n;
        }
        if (j >= count || ops[j] != FOP_CALL_SCRIPT) continue;
        const uint32_t argc = vm::ArgCount(U32(code + (j == 0 ? 0 : buffer->nextOffsets[j - 1])));
        if (argc == uint32_t(n)) {
            ops[i] = first;
        } else if (argc + 1 == uint32_t(n) && ops[i] == FOP_PUSH_LOCAL && j + 2 < count && ops[j + 1] == PairOp(0, 0) &&
                   ops[j + 2] == FOP_POP_LOCAL &&
                   vm::RefId(U32(code + buffer->nextOffsets[j + 1] + 4)) ==
                       vm::RefId(U32(code + (i == 0 ? 0 : buffer->nextOffsets[i - 1]) + 4))) {
            // x = x + f(...): x pushed before the arguments, the sum stored back into it.
            ops[i] = FOP_CALL_ACC_LOCAL;
        }
    }
    // An add or sub of values whose result a pop stores into a local; the
    // pop keeps its byte.
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (ops[i + 1] != FOP_POP_LOCAL) continue;
        if (ops[i] == PairOp(0, 0)) ops[i] = FOP_ADD_POP_LOCAL;
        else if (ops[i] == PairOp(0, 1)) ops[i] = FOP_SUB_POP_LOCAL;
    }
    // A loop's latch (LatchOp): a local's update by an int constant, then its
    // loop's test of the same local against a constant, either right after
    // it and going back by bt, or where a b right after it goes and leaving
    // by bf. The test's own steps keep their bytes, for whatever else
    // reaches them, and a test a fused loop took over is no local test.
    for (int32_t i = 0; i + 4 < count; ++i) {
        const bool sub = ops[i] == FOP_LOCAL_SUB_IMM || ops[i] == FOP_LOCAL_SUB_K4;
        if (!sub && ops[i] != FOP_LOCAL_ADD_IMM && ops[i] != FOP_LOCAL_ADD_K4) continue;
        int32_t test = i + 4;
        int place = 0;
        if (ops[test] == FOP_B) {
            const int64_t at = offsetOf(test);
            const int64_t target = at + 4 * int64_t(vm::BranchOffset(U32(code + at)));
            if (target >= size) continue;
            test = buffer->offsetMap[target >> 2];
            place = 1;
        }
        if (test < 0 || ops[test] < FOP_LOCAL_CMP_BT_IMM_1 || ops[test] > FOP_LOCAL_CMP_BF_K8_6) continue;
        const int row = ops[test] - FOP_LOCAL_CMP_BT_IMM_1;
        // NEXT goes back by bt, JUMP leaves by bf.
        if ((row % 12) / 6 != place) continue;
        if (vm::RefId(U32(code + offsetOf(test) + 4)) != vm::RefId(U32(code + offsetOf(i) + 4))) continue;
        ops[i] = LatchOp(sub ? 1 : 0, row / 12, place, row % 6 + 1);
    }
    // An add of values or a push of argument0..3 whose ret.v follows; the
    // ret.v keeps its operation, for branches that land on it.
    for (int32_t i = 0; i + 1 < count; ++i) {
        if (ops[i + 1] != FOP_RET_V) continue;
        if (ops[i] == PairOp(0, 0)) ops[i] = FOP_ADD_VV_RET;
        else if (ops[i] >= FOP_PUSH_ARG0 && ops[i] <= FOP_PUSH_ARG3) ops[i] = FastOpCode(FOP_PUSH_ARG0_RET + (ops[i] - FOP_PUSH_ARG0));
    }
    const void* const* const targets = VM_FastStepTargets();
    for (int32_t i = 0; i <= count; ++i) {
        steps[i] = targets[ops[i]];
        VMFastOpByte(steps, i) = FastOpByte(ops[i]);
    }
}

} // namespace vmexec
