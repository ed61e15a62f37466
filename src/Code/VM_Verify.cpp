// The byte-code verifier. Byte code comes from the package, so before a unit
// first runs every path from its entry is followed once with the shape of the
// value stack (one tag per 4-byte unit: the entry type and the part of it);
// the loop then runs without checks of its own. Refused, as a load error:
// instructions that run past the code, branch targets outside it or inside an
// instruction, pops below the unit's own entries, entries read as a type they
// do not hold (scalar ints and bools count as one), shapes that differ where
// paths meet, with-block frames not where popenv expects them, returns of
// anything but a value, dup of pointer-holding entries it does not own, and
// opcodes or break operations no compiler emits. Shapes that always fail at
// run time (operand types an operation refuses) end their path: the run-time
// error stops the run there. A path that pops what lay on the stack when a
// try record still in force was hooked (leaving a with block or a loop
// before the unhook) runs checked: a throw that record would catch ends the
// run instead of handing its handler entries that are gone. Followed once more on the first throw through a
// unit, it records what each instruction leaves untouched on the stack, so
// that a caught throw can release what it abandons.
#include "Code/VM_Verify.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Load.h"
#include "Code/Code_Main.h"
#include "Code/VM_Break.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Platform/MemoryManager.h"

namespace vmverify {

using vm::Scope;

constexpr uint8_t kWith = kUnwindWithTag;        // a with-block frame (its size varies at run time)
constexpr uint8_t kGarbage = kUnwindGarbageTag;  // bytes nothing wrote
// A with-block frame takes at most this many bytes of the stack.
constexpr int32_t kWithFrameBytes = 40;
// Deeper stacks than this are not made by any compiler.
constexpr int32_t kMaxVerifiedDepth = 1 << 20;
// Try records followed one by one; a loop that hooks without unhooking folds
// the outermost ones into one that no unhook removes.
constexpr size_t kMaxTryNesting = 64;
// Marks a try record's depth once its path has popped below it.
constexpr int32_t kSpoiledFloor = int32_t(1) << 30;
// Marks the record that stands for those folded together.
constexpr int32_t kFoldedFloor = int32_t(1) << 29;
constexpr int32_t kFloorFlags = kSpoiledFloor | kFoldedFloor;

struct Unit {
    uint8_t tag;
    bool known;     // an int whose value is known (pushed as a constant)
    int32_t value;
};

// What a throw out of each instruction leaves on the stack (see
// VM_UnwindRecord): per word the record of the instruction there, or -1.
struct UnwindRecorder {
    std::vector<int32_t> recordAt;
    std::vector<uint8_t> pool;  // records: int32 units, int32 argument units, then a tag per unit
};
constexpr int32_t kNoRecord = -1;
// Past this the remaining instructions get no record: a throw out of them
// releases nothing (a unit's own entries are not lost, only kept).
constexpr size_t kMaxUnwindPool = size_t(8) << 20;

inline uint8_t NormType(uint32_t t)
{
    if (t == vm::T_BOOL) return uint8_t(vm::T_INT);
    if (t == vm::T_DSTRING) return uint8_t(vm::T_STRING);
    return uint8_t(t);
}
inline uint8_t Tag(uint32_t t, uint32_t part) { return uint8_t(NormType(t) * 4 + part); }
inline bool IsScalarTag(uint8_t tag) { return tag < 0xF0 && tag / 4 != vm::T_VAR && tag / 4 != vm::T_STRING; }


inline int32_t EntryUnits(uint32_t t) { return vmstack::kEntrySize[t & 0xF] / 4; }

struct Verifier {
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    VMVerifyResult result;
    std::vector<int32_t> ordinal;          // per word: instruction ordinal or -1
    std::vector<uint8_t> target;           // per word: a branch lands there
    std::vector<uint8_t> seen;             // per word: a state is stored
    std::vector<std::vector<Unit>> states; // per word (targets only)
    std::vector<std::vector<int32_t>> stateFloors;  // per word (targets only)
    struct Pending {
        int32_t pc;
        std::vector<Unit> st;
        std::vector<int32_t> floors;
    };
    std::vector<Pending> work;
    std::vector<Unit> st;
    // The depths (in units) at which the try records of the path were hooked,
    // innermost last: a throw resumes the handler with the stack cut back to
    // the innermost one. A record whose stack the path has popped into is
    // spoiled (kSpoiledFloor): a throw while it is the innermost would hand
    // its handler entries that are gone, so such instructions are marked
    // (kTryStackPopped) and a throw out of them is not resumed.
    std::vector<int32_t> floors;
    int32_t pc = 0;
    int32_t tryHookId = -1;  // the function id of the try hook, -1 when none is registered
    int32_t tryUnhookId = -1;
    // Per word: how the instructions taking a scope from the stack got it.
    std::vector<uint8_t> scopeMarks;
    // The least depth the instruction being followed left the stack at: what
    // lies below it, it did not touch.
    size_t minDepth = 0;
    // Set when the instruction being followed calls a built-in: its arguments
    // stay on the stack until it returns.
    int32_t builtinArgUnits = -1;
    UnwindRecorder* recorder = nullptr;
    std::vector<Unit> before;  // the stack the instruction being recorded found

    void Shrink(size_t n)
    {
        st.resize(n);
        if (n < minDepth) minDepth = n;
        for (int32_t& f : floors) {
            if (int64_t(n) < int64_t(f & ~kFloorFlags)) f |= kSpoiledFloor;
        }
    }

    bool TopSpoiled() const { return !floors.empty() && (floors.back() & kSpoiledFloor) != 0; }

    void MarkTrySpoiled(int32_t at)
    {
        if (scopeMarks.empty()) scopeMarks.assign(size_t(size) / 4 + 1, 0);
        scopeMarks[size_t(at / 4)] |= kTryStackPopped;
    }

    void MarkStackScope(bool known, int32_t scope)
    {
        if (known && Scope(scope) != Scope::StackTop && Scope(scope) != Scope::Member) return;
        if (scopeMarks.empty()) scopeMarks.assign(size_t(size) / 4 + 1, 0);
        scopeMarks[size_t(pc / 4)] |= known ? kStackScopeProven : kStackScopeUnknown;
    }

    [[gnu::format(printf, 2, 3)]] bool Fail(const char* format, ...)
    {
        if (!result.ok) return false;
        result.ok = false;
        result.offset = pc;
        va_list args;
        va_start(args, format);
        vsnprintf(result.reason, sizeof result.reason, format, args);
        va_end(args);
        return false;
    }

    int32_t DepthBytes() const
    {
        int32_t d = 0;
        for (const Unit& u : st) d += u.tag == kWith ? kWithFrameBytes : 4;
        return d;
    }

    bool Push(uint32_t t, bool known = false, int32_t value = 0)
    {
        const int32_t n = EntryUnits(t);
        for (int32_t p = n - 1; p >= 0; --p) st.push_back(Unit{Tag(t, uint32_t(p)), known, value});
        return CheckDepth();
    }

    bool CheckDepth()
    {
        const int32_t d = DepthBytes();
        if (d > result.maxDepth) result.maxDepth = d;
        if (d > kMaxVerifiedDepth) return Fail("the value stack grows past %d bytes", kMaxVerifiedDepth);
        return true;
    }

    // Pops an entry of type t; known/value receive a constant int's value.
    bool Pop(uint32_t t, bool* known = nullptr, int32_t* value = nullptr)
    {
        const int32_t n = EntryUnits(t);
        if (n == 0) return true;
        if (int32_t(st.size()) < n) return Fail("pops an entry (%s) from an empty stack", vm::TypeSuffix(t));
        for (int32_t p = 0; p < n; ++p) {
            const Unit& u = st[st.size() - 1 - size_t(p)];
            if (u.tag != Tag(t, uint32_t(p))) {
                if (u.tag == kWith) return Fail("pops an entry (%s) where a with block's frame lies", vm::TypeSuffix(t));
                return Fail("reads an entry as %s that does not hold one", vm::TypeSuffix(t));
            }
        }
        if (known) {
            *known = st.back().known;
            *value = st.back().value;
        }
        Shrink(st.size() - size_t(n));
        return true;
    }

    bool PopUnits(int32_t n, bool scalarOnly)
    {
        if (int32_t(st.size()) < n) return Fail("pops below the unit's own entries");
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t tag = st[st.size() - 1 - size_t(i)].tag;
            if (tag == kWith) return Fail("moves a with block's frame");
            if (scalarOnly && !IsScalarTag(tag)) return Fail("drops part of an entry that holds a pointer");
        }
        Shrink(st.size() - size_t(n));
        return true;
    }

    int32_t Word(int32_t offset) const { return offset >> 2; }

    // A path reaches offset with the current stack; false: nothing more to follow.
    bool Arrive(int32_t offset, bool jump)
    {
        if (offset >= size) return jump ? (work.push_back(Pending{offset, st, floors}), true) : true;
        const int32_t w = Word(offset);
        if (!target[size_t(w)]) {
            if (jump) work.push_back(Pending{offset, st, floors});
            return true;
        }
        if (!seen[size_t(w)]) {
            seen[size_t(w)] = 1;
            states[size_t(w)] = st;
            stateFloors[size_t(w)] = floors;
            if (jump) work.push_back(Pending{offset, st, floors});
            return true;
        }
        std::vector<Unit>& s = states[size_t(w)];
        if (s.size() != st.size()) {
            pc = offset;
            return Fail("paths meet with stacks of %zu and %zu units", s.size(), st.size());
        }
        bool changed = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i].tag != st[i].tag) {
                pc = offset;
                return Fail("paths meet with different entry types at depth %zu", s.size() - i);
            }
            if (s[i].known && (!st[i].known || st[i].value != s[i].value)) {
                s[i].known = false;
                changed = true;
            }
        }
        if (MergeFloors(&stateFloors[size_t(w)], floors)) changed = true;
        if (changed) work.push_back(Pending{offset, s, stateFloors[size_t(w)]});
        return false;
    }

    // Paths that meet with different try records go on with, for each
    // record counted from the innermost, the higher of their depths: a pop
    // allowed then is allowed on every path, before and after unhooks.
    static int32_t MergeFloor(int32_t a, int32_t b)
    {
        if (a < 0) return b;
        if (b < 0) return a;
        return std::max(a & ~kFloorFlags, b & ~kFloorFlags) | ((a | b) & kFloorFlags);
    }

    static void FoldFloors(std::vector<int32_t>* floors)
    {
        while (floors->size() > kMaxTryNesting) {
            (*floors)[1] = MergeFloor((*floors)[0], (*floors)[1]) | kFoldedFloor;
            floors->erase(floors->begin());
        }
    }

    static bool MergeFloors(std::vector<int32_t>* kept, const std::vector<int32_t>& other)
    {
        if (*kept == other) return false;
        const size_t n = std::max(kept->size(), other.size());
        std::vector<int32_t> merged(n);
        for (size_t j = 0; j < n; ++j) {
            const int32_t a = j < kept->size() ? (*kept)[kept->size() - 1 - j] : -1;
            const int32_t b = j < other.size() ? other[other.size() - 1 - j] : -1;
            merged[n - 1 - j] = MergeFloor(a, b);
        }
        FoldFloors(&merged);
        if (merged == *kept) return false;
        *kept = std::move(merged);
        return true;
    }

    // The result of a run that ends here at the outermost level is read from
    // the top 16 bytes: they must be a value (or nothing, or a with frame).
    bool EndOfRun()
    {
        if (st.empty() || st.back().tag == kWith || st.back().tag == Tag(vm::T_VAR, 0)) return true;
        return Fail("ends the run with an entry that is not a value on top");
    }

    // Pops a variable reference's index, instance and scope entries; scope
    // receives the scope when it is known.
    bool PopRef(uint32_t w, const uint8_t* operand, bool isPush, bool* scopeKnown, int32_t* scope, uint32_t* bits)
    {
        *bits = 0;
        *scopeKnown = true;
        *scope = vm::Imm16(w);
        if (vm::HasOperand(w)) {
            const uint32_t b = vmstack::U32(operand);
            *bits = b;
            if (!(b & vm::kRefNoIndex) || (isPush && (b & vm::kRefWrite))) {
                if (!Pop(vm::T_INT)) return false;
            }
            if (!(b & vm::kRefInstanceInWord)) {
                bool known = false;
                int32_t value = 0;
                if (!Pop(vm::T_INT, &known, &value)) return false;
                *scopeKnown = known;
                *scope = value;

            }
            if ((b & vm::kRefInstanceBase) && *scopeKnown) *scope += vm::kInstanceIdBase;
            if (!(b & vm::kRefInstanceInWord)) MarkStackScope(*scopeKnown, *scope);
        }
        if (*scopeKnown && Scope(*scope) == Scope::Member) return Pop(vm::T_VAR) && Pop(vm::T_VAR);
        if (*scopeKnown && Scope(*scope) == Scope::StackTop) return Pop(vm::T_VAR);
        return true;
    }

    // Result type of a typed arithmetic operation; -1: it always fails.
    static int32_t BinaryResult(uint32_t index, uint32_t t1, uint32_t t2)
    {
        if (t1 == vm::T_VAR || t2 == vm::T_VAR) return vm::T_VAR;
        const bool strings = index == vm::OpIndex(vm::OP_ADD) || index == vm::OpIndex(vm::OP_MUL);
        auto cls = [&](uint32_t t) -> int32_t {
            switch (t) {
            case vm::T_DOUBLE: return vm::T_DOUBLE;
            case vm::T_INT: return vm::T_INT;
            case vm::T_LONG: return vm::T_LONG;
            case vm::T_BOOL: return vm::T_BOOL;
            case vm::T_STRING:
            case vm::T_DSTRING: return strings ? vm::T_STRING : vm::T_DOUBLE;
            default: return -1;
            }
        };
        const int32_t r = cls(t1);  // the top entry: the right operand
        const int32_t l = cls(t2);
        if (r < 0 || l < 0) return -1;
        auto num = [](int32_t c) { return c == vm::T_DOUBLE || c == vm::T_INT || c == vm::T_LONG; };
        const bool bothNum = num(l) && num(r);
        const bool real = l == vm::T_DOUBLE || r == vm::T_DOUBLE;
        const int32_t intClass = l == vm::T_INT && r == vm::T_INT ? vm::T_INT : vm::T_LONG;
        const int32_t plain = real ? vm::T_DOUBLE : intClass;
        switch (index) {
        case vm::OpIndex(vm::OP_ADD):
            if (bothNum) return plain;
            if (l == vm::T_STRING && r == vm::T_STRING) return vm::T_STRING;
            if (r == vm::T_STRING && num(l)) return l;
            return -1;
        case vm::OpIndex(vm::OP_MUL):
            if (bothNum) return plain;
            if (r == vm::T_STRING && (l == vm::T_DOUBLE || l == vm::T_INT)) return vm::T_STRING;
            return -1;
        case vm::OpIndex(vm::OP_SUB):
        case vm::OpIndex(vm::OP_DIV):
        case vm::OpIndex(vm::OP_MOD): return bothNum ? plain : -1;
        case vm::OpIndex(vm::OP_REM):
            if (!bothNum) return -1;
            if (l == vm::T_INT && r == vm::T_INT) return vm::T_INT;
            if (r == vm::T_LONG || (l == vm::T_LONG && r != vm::T_DOUBLE)) return vm::T_LONG;
            return vm::T_DOUBLE;
        case vm::OpIndex(vm::OP_AND):
        case vm::OpIndex(vm::OP_OR):
        case vm::OpIndex(vm::OP_XOR):
            if (l == vm::T_BOOL && r == vm::T_BOOL) return vm::T_BOOL;
            if (index != vm::OpIndex(vm::OP_XOR) &&
                ((l == vm::T_BOOL && r == vm::T_DOUBLE) || (l == vm::T_DOUBLE && r == vm::T_BOOL)))
                return vm::T_DOUBLE;
            return bothNum ? plain : -1;
        case vm::OpIndex(vm::OP_SHL):
        case vm::OpIndex(vm::OP_SHR):
            if (!bothNum) return -1;
            if (l == vm::T_INT && (r == vm::T_INT || r == vm::T_DOUBLE)) return r == vm::T_DOUBLE ? vm::T_DOUBLE : vm::T_INT;
            return real ? vm::T_DOUBLE : vm::T_LONG;
        default: return -1;
        }
    }

    static bool IsEntryType(uint32_t t) { return t <= vm::T_DSTRING; }

    // Applies one instruction; false: the path ends here (or verification failed).
    bool Step(uint32_t w, const uint8_t* operand, int32_t next)
    {
        const uint32_t index = vm::HandlerIndex(w);
        const uint32_t t1 = vm::Type1(w);
        const uint32_t t2 = vm::Type2(w);
        switch (index) {
        case vm::OpIndex(vm::OP_PUSH):
        case vm::OpIndex(vm::OP_PUSHLOC):
        case vm::OpIndex(vm::OP_PUSHGLB):
        case vm::OpIndex(vm::OP_PUSHBLTN):
            if (index != vm::OpIndex(vm::OP_PUSH) && vm::HasOperand(w)) {
                // The handlers read the variable's reference from the operand.
                if (vm::OperandSize(t1) < 4) return Fail("reads a variable the instruction does not name");
                return Push(vm::T_VAR);
            }
            if (t1 == vm::T_VAR) {
                bool known;
                int32_t scope;
                uint32_t bits;
                if (!PopRef(w, operand, true, &known, &scope, &bits)) return false;
                return Push(vm::T_VAR);
            }
            if (!vm::HasOperand(w)) return t1 == vm::T_IMM ? Push(vm::T_INT, true, vm::Imm16(w)) : true;
            switch (t1) {
            case vm::T_INT: return Push(vm::T_INT, true, int32_t(vmstack::U32(operand)));
            case vm::T_DOUBLE:
            case vm::T_FLOAT:
            case vm::T_LONG:
            case vm::T_BOOL:
            case vm::T_STRING:
            case vm::T_DSTRING: return Push(t1);
            case vm::T_IMM: return Push(vm::T_INT, true, vm::Imm16(w));
            default: return true;
            }
        case vm::OpIndex(vm::OP_PUSHI): return Push(vm::T_INT, true, vm::Imm16(w));
        case vm::OpIndex(vm::OP_POP): return StepPop(w, operand);
        case vm::OpIndex(vm::OP_DUP): return StepDup(w);
        case vm::OpIndex(vm::OP_CONV):
            if (!IsEntryType(t1) || !IsEntryType(t2) || t1 == vm::T_DSTRING || t2 == vm::T_DSTRING)
                return Fail("converts between types no compiler converts");
            // Script-object mode: to a bool (bit 0) or to a number value.
            if (vm::ModeBits(w) & 1) return Pop(t1) && Push(vm::T_BOOL);
            if (vm::ModeBits(w) & 2) return Pop(t1) && Push(vm::T_VAR);
            {
                // A constant int stays known as a value: try records take their offsets so.
                bool known = false;
                int32_t value = 0;
                if (!Pop(t1, &known, &value)) return false;
                return Push(t2, known && NormType(t1) == vm::T_INT, value);
            }
        case vm::OpIndex(vm::OP_MUL):
        case vm::OpIndex(vm::OP_DIV):
        case vm::OpIndex(vm::OP_REM):
        case vm::OpIndex(vm::OP_MOD):
        case vm::OpIndex(vm::OP_ADD):
        case vm::OpIndex(vm::OP_SUB):
        case vm::OpIndex(vm::OP_AND):
        case vm::OpIndex(vm::OP_OR):
        case vm::OpIndex(vm::OP_XOR):
        case vm::OpIndex(vm::OP_SHL):
        case vm::OpIndex(vm::OP_SHR): {
            if (!Pop(t1) || !Pop(t2)) return false;
            const uint32_t mode = vm::ModeBits(w);
            const bool shift = index == vm::OpIndex(vm::OP_SHL) || index == vm::OpIndex(vm::OP_SHR);
            const bool objectMode =
                (mode != 0 && (index != vm::OpIndex(vm::OP_ADD) || mode == 1 || mode == 2) &&
                 index != vm::OpIndex(vm::OP_REM) && !shift) ||
                (mode != 0 && shift && (w & 0x0F00) != 0);
            if (objectMode) return Push(vm::T_VAR);
            const int32_t r = BinaryResult(index, t1, t2);
            if (r < 0) return false;  // a run-time error ends the run
            return Push(uint32_t(r));
        }
        case vm::OpIndex(vm::OP_NEG):
        case vm::OpIndex(vm::OP_NOT):
            if (vm::ModeBits(w) == 1 || vm::ModeBits(w) == 2) {
                // Script-object mode: a logical not gives a bool, the rest a number value.
                const bool logical = index == vm::OpIndex(vm::OP_NOT) && vm::ModeBits(w) == 1;
                return Pop(t1) && Push(logical ? uint32_t(vm::T_BOOL) : uint32_t(vm::T_VAR));
            }
            if (t1 > vm::T_STRING) return true;  // the handler leaves the stack as it is
            if (!Pop(t1)) return false;
            return Push(t1 == vm::T_STRING ? uint32_t(vm::T_VAR) : t1);
        case vm::OpIndex(vm::OP_SET):
            if (!IsEntryType(t1) || !IsEntryType(t2) || t1 == vm::T_DSTRING || t2 == vm::T_DSTRING)
                return Fail("compares types no compiler compares");
            return Pop(t1) && Pop(t2) && Push(vm::T_BOOL);
        case vm::OpIndex(vm::OP_B): return Arrive(BranchTarget(w), true) && false;
        case vm::OpIndex(vm::OP_BT):
        case vm::OpIndex(vm::OP_BF):
            if (!Pop(vm::T_INT)) return false;
            Arrive(BranchTarget(w), true);
            return result.ok;
        case vm::OpIndex(vm::OP_CALL): return StepCall(w, operand);
        case vm::OpIndex(vm::OP_PUSHENV): return StepPushEnv(w);
        case vm::OpIndex(vm::OP_POPENV):
            if (st.empty() || st.back().tag != kWith) return Fail("popenv without a with block's frame on top");
            if (vm::IsPopEnvBreakOut(w)) {
                Shrink(st.size() - 1);
                return true;
            }
            Arrive(BranchTarget(w), true);
            if (!result.ok) return false;
            Shrink(st.size() - 1);
            return true;
        case vm::OpIndex(vm::OP_RET):
            if (t1 == vm::T_IMM) return false;
            if (t1 != vm::T_VAR) return Fail("returns an entry that is not a value");
            if (!Pop(vm::T_VAR)) return false;
            return false;
        case vm::OpIndex(vm::OP_EXIT): EndOfRun(); return false;
        case vm::OpIndex(vm::OP_BREAK):
            if (vm::Op(w) == vm::OP_BREAK) return StepBreak(w);
            [[fallthrough]];
        case vm::OpIndex(vm::OP_POPZ):
            if (t1 > vm::T_STRING) return true;  // the handler drops nothing
            return Pop(t1);
        default: return Fail("unknown opcode");
        }
        (void)next;
    }

    // Keeps what lies on the stack below the entries the instruction at `at`
    // takes: a throw out of it abandons those. A built-in's arguments stay
    // until it returns, so a call of one keeps them too. Paths that bring
    // the instruction different shapes keep what they share from the frame
    // up, short of any path's arguments: those entries lie at the same
    // places with the same types whichever path ran.
    void Record(int32_t at)
    {
        const size_t keep = builtinArgUnits >= 0 ? before.size() : std::min(minDepth, before.size());
        const int32_t args = builtinArgUnits >= 0 ? builtinArgUnits : 0;
        int32_t& slot = recorder->recordAt[size_t(at / 4)];
        std::vector<uint8_t>& pool = recorder->pool;
        if (slot >= 0) {
            int32_t units;
            int32_t argUnits;
            memcpy(&units, &pool[size_t(slot)], 4);
            memcpy(&argUnits, &pool[size_t(slot) + 4], 4);
            if (size_t(units) == keep && argUnits == args &&
                std::equal(before.begin(), before.begin() + std::ptrdiff_t(keep), pool.begin() + slot + 8,
                           [](const Unit& u, uint8_t tag) { return u.tag == tag; }))
                return;
            size_t shared = std::min({size_t(units - argUnits), keep - size_t(args)});
            for (size_t i = 0; i < shared; ++i) {
                if (pool[size_t(slot) + 8 + i] != before[i].tag) shared = i;
            }
            const int32_t sharedUnits = int32_t(shared);
            const int32_t noArgs = 0;
            memcpy(&pool[size_t(slot)], &sharedUnits, 4);
            memcpy(&pool[size_t(slot) + 4], &noArgs, 4);
            return;
        }
        if (pool.size() + 8 + keep > kMaxUnwindPool) return;
        slot = int32_t(pool.size());
        const int32_t units = int32_t(keep);
        pool.resize(pool.size() + 8);
        memcpy(&pool[size_t(slot)], &units, 4);
        memcpy(&pool[size_t(slot) + 4], &args, 4);
        for (size_t i = 0; i < keep; ++i) pool.push_back(before[i].tag);
    }

    int32_t BranchTarget(uint32_t w) const { return int32_t(int64_t(pc) + 4 * int64_t(vm::BranchOffset(w))); }

    bool StepPop(uint32_t w, const uint8_t* operand)
    {
        const uint32_t t1 = vm::Type1(w);
        const uint32_t t2 = vm::Type2(w);
        if (t1 == vm::T_IMM) {  // pop.e: moves the top entry beneath k units, then drops m units
            const int32_t s = vmstack::kPopEEntrySize[t2] / 4;
            const int32_t k = vm::PopEMove(w);
            const int32_t m = vm::PopEShift(w);
            if (k > 0) {
                if (int32_t(st.size()) < s + k) return Fail("moves entries below the unit's own");
                std::vector<Unit> top(st.end() - s, st.end());
                std::vector<Unit> below(st.end() - s - k, st.end() - s);
                for (const Unit& u : top) if (u.tag == kWith) return Fail("moves a with block's frame");
                for (const Unit& u : below) if (u.tag == kWith) return Fail("moves a with block's frame");
                Shrink(st.size() - size_t(s + k));
                st.insert(st.end(), top.begin(), top.end());
                st.insert(st.end(), below.begin(), below.end());
            }
            if (m > 0) return PopUnits(m, false);
            for (int32_t i = 0; i < -m; ++i) st.push_back(Unit{kGarbage, false, 0});
            return CheckDepth();
        }
        if (t1 != vm::T_VAR && t1 != vm::T_INT) return false;  // "Instruction malformed" ends the run
        const bool valueFirst = t1 == vm::T_INT;
        bool ends = false;
        auto takeValue = [&]() -> bool {
            switch (t2) {
            case vm::T_FLOAT: ends = true; return Pop(t2);
            case vm::T_DSTRING:
                if (!valueFirst) ends = true;
                return Pop(vm::T_STRING);
            case vm::T_DOUBLE:
            case vm::T_INT:
            case vm::T_LONG:
            case vm::T_BOOL:
            case vm::T_VAR:
            case vm::T_STRING: return Pop(t2);
            default: return true;
            }
        };
        if (valueFirst && !takeValue()) return false;
        bool known;
        int32_t scope;
        uint32_t bits;
        if (!PopRef(w, operand, false, &known, &scope, &bits)) return false;
        if (!valueFirst && !takeValue()) return false;
        if (ends) return false;
        if (t2 == vm::T_DELETE) {
            if (!known) return Fail("deletes through an instance taken from the stack");
            switch (Scope(scope)) {
            case Scope::Local:
            case Scope::ArgumentN:
            case Scope::Enclosing:
            case Scope::ScopeChain:
            case Scope::Member: return Push(vm::T_VAR);
            default: return true;
            }
        }
        return true;
    }

    bool StepDup(uint32_t w)
    {
        const uint32_t t = vm::Type1(w);
        if (t > vm::T_STRING) return true;
        const int32_t size = EntryUnits(t);
        if (vm::IsDupSwap(w)) {
            if (t != vm::T_INT && t != vm::T_VAR) return Fail("dup swap of a type it does not take");
            const int32_t c = int32_t(vm::DupSwapTop(w)) * size;
            const int32_t m = int32_t(vm::DupSwapBelow(w)) * size;
            if (c == 0 || m == 0) return true;
            if (int32_t(st.size()) < c + m) return Fail("swaps entries below the unit's own");
            std::vector<Unit> top(st.end() - c, st.end());
            std::vector<Unit> below(st.end() - c - m, st.end() - c);
            for (const Unit& u : top) if (u.tag == kWith) return Fail("moves a with block's frame");
            for (const Unit& u : below) if (u.tag == kWith) return Fail("moves a with block's frame");
            Shrink(st.size() - size_t(c + m));
            st.insert(st.end(), top.begin(), top.end());
            st.insert(st.end(), below.begin(), below.end());
            return true;
        }
        const int32_t n = int32_t(vm::DupCount(w));
        const int32_t units = n * size;
        if (int32_t(st.size()) < units) return Fail("duplicates entries below the unit's own");
        std::vector<Unit> copy(st.end() - units, st.end());
        if (t == vm::T_VAR || t == vm::T_STRING) {
            // The handler copies n entries of that type (taking references).
            for (int32_t e = 0; e < n; ++e) {
                for (int32_t p = 0; p < size; ++p) {
                    const uint8_t tag = copy[size_t(units - 1 - (e * size + p))].tag;
                    if (tag != Tag(t, uint32_t(p))) return Fail("duplicates an entry as %s that does not hold one", vm::TypeSuffix(t));
                }
            }
        } else {
            for (const Unit& u : copy) {
                if (!IsScalarTag(u.tag)) return Fail("duplicates part of an entry that holds a pointer");
            }
        }
        st.insert(st.end(), copy.begin(), copy.end());
        return CheckDepth();
    }

    bool StepCall(uint32_t w, const uint8_t* operand)
    {
        const uint32_t t1 = vm::Type1(w);
        const int32_t argc = vm::ArgCount(w);
        const int32_t needed = (t1 == vm::T_VAR ? argc + 2 : argc) * 4;
        if ((t1 == vm::T_INT || t1 == vm::T_VAR) && int32_t(st.size()) < needed)
            return Fail("calls with %d arguments where the stack holds fewer", argc);
        if (t1 == vm::T_INT) {
            if (!vm::HasOperand(w)) return Fail("calls a function without naming it");
            const int32_t id = int32_t(vmstack::U32(operand));
            if (id >= 0 && id < g_BuiltinFunctionCount && g_BuiltinFunctions[id].function) builtinArgUnits = argc * 4;
            const bool tryHook = tryHookId >= 0 && id == tryHookId && argc == 2;
            Unit handlers[2] = {};
            if (tryHook) {
                handlers[0] = st[st.size() - 1];  // catch offset (the first argument, on top)
                handlers[1] = st[st.size() - 5];  // finally offset
            }
            for (int32_t i = 0; i < argc; ++i) {
                if (!Pop(vm::T_VAR)) return false;
            }
            // A throw resumes at the handler with the stack the hook's
            // arguments were pushed on, and the thrown value.
            if (tryHook) {
                floors.push_back(int32_t(st.size()));
                FoldFloors(&floors);
                if (!TryHandlers(handlers)) return false;
            } else if (id == tryUnhookId && tryUnhookId >= 0 && !floors.empty() && !(floors.back() & kFoldedFloor)) {
                floors.pop_back();
            }
            return Push(vm::T_VAR);
        }
        if (t1 == vm::T_VAR) {
            for (int32_t i = 0; i < argc + 2; ++i) {
                if (!Pop(vm::T_VAR)) return false;
            }
            return Push(vm::T_VAR);
        }
        return false;  // "DoCall :: Execution Engine type error" ends the run
    }

    void FindTryHooks()
    {
        if (!FindFunctionIndex("@@try_hook@@", &tryHookId)) tryHookId = -1;
        if (!FindFunctionIndex("@@try_unhook@@", &tryUnhookId)) tryUnhookId = -1;
    }

    bool TryHandlers(const Unit* handlers)
    {
        for (int i = 0; i < 2; ++i) {
            const Unit& u = handlers[i];
            if (u.tag != Tag(vm::T_VAR, 0)) return Fail("a try record whose arguments are not values");
            if (!u.known) return Fail("a try record whose handler offsets are not constants");
            if (u.value == -1) continue;
            const int64_t t = u.value;
            if (t < 0 || t >= size || (t & 3) != 0 || ordinal[size_t(t / 4)] < 0)
                return Fail("a try handler at %lld lies outside the code or inside an instruction", static_cast<long long>(t));
            const size_t depth = st.size();
            if (!Push(vm::T_VAR)) return false;
            Arrive(int32_t(t), true);
            st.resize(depth);
            if (!result.ok) return false;
        }
        return true;
    }

    bool StepPushEnv(uint32_t w)
    {
        if (w & 0x800000u) {
            if (!Pop(vm::T_VAR)) return false;
        } else {
            bool known = false;
            int32_t target = 0;
            if (!Pop(vm::T_INT, &known, &target)) return false;
            MarkStackScope(known, target);
            if (!known) {
                // A stack-top target takes a value as well: only a constant may ask for it.
            } else if (Scope(target) == Scope::StackTop) {
                if (!Pop(vm::T_VAR)) return false;
            }
        }
        st.push_back(Unit{kWith, false, 0});
        if (!CheckDepth()) return false;
        Arrive(BranchTarget(w), true);
        return result.ok;
    }

    bool StepBreak(uint32_t w)
    {
        switch (vm::BreakOp(vm::Imm16(w))) {
        case vm::BreakOp::CheckIndex: return Pop(vm::T_INT) && Push(vm::T_INT);
        case vm::BreakOp::PushArrayElement:
        case vm::BreakOp::PushArrayContainer: return Pop(vm::T_INT) && Pop(vm::T_VAR) && Push(vm::T_VAR);
        case vm::BreakOp::PopArrayElement: return Pop(vm::T_INT) && Pop(vm::T_VAR) && Pop(vm::T_VAR);
        case vm::BreakOp::SetOwner: return Pop(vm::T_INT);
        case vm::BreakOp::IsStaticOk: return Push(vm::T_BOOL);
        case vm::BreakOp::SetStatic:
        case vm::BreakOp::SaveArrayRef:
        case vm::BreakOp::RestoreArrayRef: return true;
        case vm::BreakOp::Breakpoint: return Fail("a breakpoint word that no debugger planted");
        default: return false;  // "Unhandled break instruction" ends the run
        }
    }

    bool Decode()
    {
        const size_t words = size_t(size) / 4 + 1;
        ordinal.assign(words, -1);
        target.assign(words, 0);
        seen.assign(words, 0);
        states.resize(words);
        stateFloors.resize(words);
        int32_t count = 0;
        for (int32_t o = 0; o + 4 <= size;) {
            const uint32_t w = vmstack::U32(bytes + o);
            const int64_t end = int64_t(o) + vm::InstructionSize(w);
            pc = o;
            if (end > size) return Fail("the instruction runs past the end of the code");
            ordinal[size_t(o / 4)] = count++;
            o = int32_t(end);
        }
        for (int32_t o = 0; o + 4 <= size;) {
            const uint32_t w = vmstack::U32(bytes + o);
            const uint32_t index = vm::HandlerIndex(w);
            pc = o;
            const bool branches = index == 22 || index == 23 || index == 24 || index == 26 ||
                                  (index == 27 && !vm::IsPopEnvBreakOut(w));
            if (branches) {
                const int64_t t = int64_t(o) + 4 * int64_t(vm::BranchOffset(w));
                if (t < 0 || t > size || (t & 3) != 0 || (t < size && ordinal[size_t(t / 4)] < 0))
                    return Fail("branch target %lld lies outside the code or inside an instruction", static_cast<long long>(t));
                if (t < size) target[size_t(t / 4)] = 1;
            }
            o += int32_t(vm::InstructionSize(w));
        }
        return true;
    }

    void Run(uint32_t entry)
    {
        if (!Decode()) return;
        if (int64_t(entry) >= size || (entry & 3) != 0 || ordinal[entry / 4] < 0) return;  // nothing runs
        st.clear();
        floors.clear();
        pc = int32_t(entry);
        Arrive(pc, true);
        if (!target[entry / 4]) {
            target[entry / 4] = 1;
            seen[entry / 4] = 1;
            states[entry / 4] = st;
            stateFloors[entry / 4] = floors;
        }
        // Each instruction is followed once per stack state; a state changes
        // at most once per known constant, so a budget only stops runaways.
        int64_t budget = int64_t(size) * 32 + 4096;
        while (!work.empty() && result.ok) {
            st = std::move(work.back().st);
            floors = std::move(work.back().floors);
            pc = work.back().pc;
            work.pop_back();
            for (;;) {
                if (--budget < 0) {
                    Fail("the code is too intricate to verify");
                    return;
                }
                if (pc >= size) {
                    EndOfRun();
                    break;
                }
                if (pc + 4 > size) {
                    Fail("the code ends inside an instruction word");
                    return;
                }
                const uint32_t w = vmstack::U32(bytes + pc);
                const int32_t next = pc + int32_t(vm::InstructionSize(w));
                const int32_t at = pc;
                minDepth = st.size();
                const bool spoiledBefore = TopSpoiled();
                if (recorder) {
                    builtinArgUnits = -1;
                    before = st;
                }
                const bool goesOn = Step(w, bytes + pc + 4, next);
                if (result.ok && (spoiledBefore || TopSpoiled())) MarkTrySpoiled(at);
                if (recorder && result.ok) Record(at);
                if (!goesOn) break;
                if (!result.ok) return;
                pc = next;
                if (pc < size && target[size_t(pc / 4)] && !Arrive(pc, false)) break;
                if (pc < size && target[size_t(pc / 4)]) {
                    st = states[size_t(pc / 4)];
                    floors = stateFloors[size_t(pc / 4)];
                }
            }
        }
    }
};

} // namespace vmverify

using vmverify::Verifier;

VMVerifyResult VM_VerifyCode(const uint8_t* bytes, int32_t size, uint32_t entry, uint8_t* stackScopes)
{
    Verifier v;
    v.bytes = bytes;
    v.size = size > 0 ? size : 0;
    v.FindTryHooks();
    if (!bytes || size <= 0) return v.result;
    v.Run(entry);
    if (stackScopes && v.result.ok) {
        for (size_t i = 0; i < v.scopeMarks.size() && i < size_t(v.size) / 4; ++i) stackScopes[i] |= v.scopeMarks[i];
    }
    return v.result;
}

static_assert((kCodeOnlyExits & (vmexec::kCodeVerified | vmexec::kCodeMethod | vmexec::kCodeNoLocals |
                                  vmexec::kCodeKeepLocals | vmexec::kArgumentsFlag)) == 0);

bool VM_CheckUnit(CCode* code)
{
    VMBuffer* b = code->code;
    if (b && b->bytes) {
        if (const char* failure = Code_LinkForRun(b->bytes, b->size)) {
            RaiseError("Load error: code unit %s cannot be linked: %s", code->name ? code->name : "<unnamed>", failure);
            return false;
        }
    }
    // A debugger's breakpoints cover instructions: the words it planted are
    // lifted while the unit is followed, then planted again.
    const bool lift = g_VMDebugger.restoreWords && g_VMDebugger.plantWords;
    if (lift) g_VMDebugger.restoreWords();
    if (b && b->bytes && b->size >= 4 && !b->stackScopes)
        b->stackScopes = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(b->size) / 4, __FILE__, __LINE__, true));
    const VMVerifyResult r =
        VM_VerifyCode(b ? b->bytes : nullptr, b ? b->size : 0, code->blockOffset, b ? b->stackScopes : nullptr);
    // Read with the debugger's words lifted, as the code itself stands.
    const bool needsLocals = !r.ok || vmexec::CodeNeedsLocals(code);
    uint32_t first = 0;
    if (b && b->bytes && uint64_t{code->blockOffset} + 4 <= uint64_t(b->size)) memcpy(&first, b->bytes + code->blockOffset, 4);
    if (lift) g_VMDebugger.plantWords();
    if (r.ok) {
        code->flags |= vmexec::kCodeVerified;
        if (vm::Op(first) == vm::OP_EXIT) code->flags |= kCodeOnlyExits;
        if (!needsLocals) code->flags |= vmexec::kCodeNoLocals;
        code->stackRoom = std::max(code->stackRoom, r.maxDepth + 256);
        return true;
    }
    // Not marked: each attempt to run the unit reports it again.
    RaiseError("Load error: code unit %s is malformed at offset %d: %s", code->name ? code->name : "<unnamed>",
               r.offset, r.reason);
    return false;
}

namespace {
// The unwinding block of a buffer: u32 entry, i32 words, i32 record offsets
// per word, i32 start of the instruction ending at each word, then the pool.
struct UnwindBlock {
    int32_t words;
    const int32_t* recordAt;
    const int32_t* previous;
    const uint8_t* pool;
};

// Kept beside the buffers (which the collector may free from its thread) and
// dropped with them. Never destroyed: buffers may go while the process exits.
std::mutex s_unwindMutex;
std::unordered_map<const VMBuffer*, uint8_t*>& s_unwindBlocks = *new std::unordered_map<const VMBuffer*, uint8_t*>;
std::atomic<size_t> s_unwindCount{0};

bool OpenUnwindBlock(VMBuffer* b, uint32_t entry, UnwindBlock* out)
{
    if (!b || !b->bytes || b->size < 4) return false;
    std::lock_guard<std::mutex> lock(s_unwindMutex);
    uint8_t*& layouts = s_unwindBlocks[b];
    s_unwindCount.store(s_unwindBlocks.size(), std::memory_order_release);
    if (layouts) {
        uint32_t e;
        memcpy(&e, layouts, 4);
        if (e != entry) {
            MemoryManager::Free(layouts);
            layouts = nullptr;
        }
    }
    if (!layouts) {
        Verifier v;
        v.bytes = b->bytes;
        v.size = b->size;
        v.FindTryHooks();
        vmverify::UnwindRecorder rec;
        const size_t words = size_t(b->size) / 4 + 1;
        rec.recordAt.assign(words, vmverify::kNoRecord);
        v.recorder = &rec;
        const bool lift = g_VMDebugger.restoreWords && g_VMDebugger.plantWords;
        if (lift) g_VMDebugger.restoreWords();
        v.Run(entry);
        if (lift) g_VMDebugger.plantWords();
        if (!v.result.ok) return false;
        std::vector<int32_t> previous(words, -1);
        for (int32_t o = 0; o + 4 <= v.size;) {
            const int32_t end = o + int32_t(vm::InstructionSize(vmstack::U32(v.bytes + o)));
            if (end > v.size) break;
            previous[size_t(end / 4)] = o;
            o = end;
        }
        const size_t bytes = 8 + words * 8 + rec.pool.size();
        auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
        const int32_t n = int32_t(words);
        memcpy(block, &entry, 4);
        memcpy(block + 4, &n, 4);
        memcpy(block + 8, rec.recordAt.data(), words * 4);
        memcpy(block + 8 + words * 4, previous.data(), words * 4);
        if (!rec.pool.empty()) memcpy(block + 8 + words * 8, rec.pool.data(), rec.pool.size());
        layouts = block;
    }
    const uint8_t* block = layouts;
    memcpy(&out->words, block + 4, 4);
    out->recordAt = reinterpret_cast<const int32_t*>(block + 8);
    out->previous = out->recordAt + out->words;
    out->pool = block + 8 + size_t(out->words) * 8;
    return true;
}
} // namespace

void VM_ForgetUnwindLayouts(const VMBuffer* b)
{
    if (s_unwindCount.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(s_unwindMutex);
    const auto it = s_unwindBlocks.find(b);
    if (it == s_unwindBlocks.end()) return;
    MemoryManager::Free(it->second);
    s_unwindBlocks.erase(it);
    s_unwindCount.store(s_unwindBlocks.size(), std::memory_order_release);
}

bool VM_UnwindRecord(VMBuffer* b, uint32_t entry, int32_t pc, VMUnwindRecord* out)
{
    UnwindBlock u;
    if (pc < 0 || (pc & 3) != 0 || !OpenUnwindBlock(b, entry, &u) || pc / 4 >= u.words) return false;
    const int32_t at = u.recordAt[pc / 4];
    if (at < 0) return false;
    memcpy(&out->units, u.pool + at, 4);
    memcpy(&out->argUnits, u.pool + at + 4, 4);
    out->tags = u.pool + at + 8;
    return true;
}

int32_t VM_InstructionBefore(VMBuffer* b, uint32_t entry, int32_t end)
{
    UnwindBlock u;
    if (end < 0 || (end & 3) != 0 || !OpenUnwindBlock(b, entry, &u) || end / 4 >= u.words) return -1;
    return u.previous[end / 4];
}

bool VM_StackScopeProven(const VMExecContext* ctx)
{
    const VMBuffer* b = ctx->buffer;
    const int32_t pc = VM_RunningPc(ctx);
    return b && b->stackScopes && pc >= 0 && pc + 4 <= b->size && (b->stackScopes[pc / 4] & (kStackScopeProven | kStackScopeUnknown)) == kStackScopeProven;
}
