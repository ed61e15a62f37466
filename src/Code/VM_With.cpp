// The with statement: the with frame on the value stack, its visit lists, and
// the release of lists whose block a throw left.
#include "Code/VM_With.h"

#include <cstddef>
#include <vector>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Code/VM_Verify.h"
#include "Platform/MemoryManager.h"

WithCollector g_WithCollector = nullptr;
size_t g_VMWithOpenLists = 0;

using namespace vmstack;
using vm::Scope;

namespace {
// Frame words are 8 bytes: state (0, -1 or a pending instance), then for the
// list form the cursor and the buffer, then saved other and saved self.
inline int64_t W(const uint8_t* p)
{
    int64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void PutW(uint8_t* p, int64_t v) { memcpy(p, &v, 8); }
inline void PutP(uint8_t* p, const void* v) { PutW(p, static_cast<int64_t>(reinterpret_cast<intptr_t>(v))); }
template <typename T>
inline T* P(const uint8_t* p)
{
    return reinterpret_cast<T*>(static_cast<intptr_t>(W(p)));
}

// The visit lists of open with blocks, innermost last. A throw that resumes
// above a block skips its popenv; the list is found here and freed.
struct OpenList {
    VMExecContext* ctx;
    int32_t distance;  // of the frame from the stack top (survives growth)
    BRObjectBase** list;
};
std::vector<OpenList> s_openLists;

// The word under saved other and saved self: 0, or this when a pending
// instance lies below it, or the list form's buffer. A throw that abandons
// a frame reads its size there (VM_WithFrameBytes).
constexpr int64_t kPendingBelow = 1;

int32_t Distance(const VMExecContext* ctx, const uint8_t* p)
{
    return int32_t(ctx->stackBase + ctx->stackSize - p);
}

void ForgetList(BRObjectBase** list)
{
    for (size_t i = s_openLists.size(); i-- > 0;) {
        if (s_openLists[i].list == list) {
            s_openLists.erase(s_openLists.begin() + std::ptrdiff_t(i));
            g_VMWithOpenLists = s_openLists.size();
            return;
        }
    }
}

void FreeList(void* list)
{
    ForgetList(static_cast<BRObjectBase**>(list));
    MemoryManager::Free(list);
}

void Jump(uint32_t w, VMExecContext* ctx)
{
    const int32_t offset = vm::BranchOffset(w);
    const int64_t target = int64_t(VM_RunningPc(ctx)) + 4 * int64_t(offset);
    if (target < 0 || target > ctx->codeSize || (target & 3) != 0 ||
        (target < ctx->codeSize && ctx->offsetMap[target >> 2] < 0)) {
        VMError(ctx, "DoBranch :: branch target %lld outside the code", static_cast<long long>(target));
        ctx->pc = ctx->codeSize;
        return;
    }
    ctx->pc = int32_t(target);
    ctx->index = target < ctx->codeSize ? ctx->offsetMap[target >> 2] : 0;
}

// Errors that return (suppressed) end the running code.
void Fail(VMExecContext* ctx, const char* message)
{
    VMError(ctx, "%s", message);
    ctx->pc = ctx->codeSize;
}
} // namespace

void* VM_PushEnv(uint32_t w, void* spv, const uint8_t*, VMExecContext* ctx)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    BRObjectBase* const outerSelf = ctx->self;
    BRObjectBase* const outerOther = ctx->other;
    BRObjectBase* structTarget = nullptr;
    int32_t target;
    if (w & 0x800000u) {
        RValue v = V(sp);
        sp += 16;
        if (v.Kind() == VALUE_OBJECT) {
            structTarget = v.pObj;
            target = 0;
        } else {
            FreeValue(&v);
            Fail(ctx, "FOo");
            return sp;
        }
        FreeValue(&v);
    } else {
        target = I32(sp);
        sp += 4;
        if (Scope(target) == Scope::StackTop && !VM_StackScopeProven(ctx)) {
            Fail(ctx, "Execution Error - instance -9 taken from a value where only a constant may name it");
            return sp;
        }
        if (Scope(target) == Scope::StackTop) {
            RValue v = V(sp);
            sp += 16;
            switch (v.Kind()) {
            case VALUE_REAL:
            case VALUE_STRING:
            case VALUE_INT32:
            case VALUE_INT64:
            case VALUE_BOOL:
                // A text that names no number raises: the value taken is
                // released here, as the throw's unwinding leaves it.
                try {
                    target = ValueToInt32(&v);
                } catch (...) {
                    FreeValue(&v);
                    throw;
                }
                break;
            case VALUE_OBJECT: structTarget = v.pObj; break;
            default:
                FreeAndUndefine(&v);
                RaiseError("invalid with reference");
                structTarget = v.Kind() == VALUE_OBJECT ? v.pObj : nullptr;
                target = vm::ScopeNumber(Scope::Noone);
                break;
            }
            FreeValue(&v);
        }
    }
    if (!structTarget && (Scope(target) == Scope::Global || Scope(target) == Scope::Local)) {
        Fail(ctx, Scope(target) == Scope::Global ? "Cannot use global in with statement" : "Cannot use local in with statement");
        return sp;
    }
    if (sp - ctx->stackBase < 256) {
        uint8_t* grown = GrowVMStack(ctx, sp);
        if (!grown) return sp;  // the stack is at its limit; the run ends
        sp = grown;
    }
    // saved self and saved other
    sp -= 16;
    PutP(sp + 8, outerSelf);
    PutP(sp, outerOther);

    BRObjectBase* first = nullptr;
    if (structTarget) {
        first = structTarget;
    } else if (Scope(target) == Scope::Self || Scope(target) == Scope::Builtin) {
        first = outerSelf;
    } else if (Scope(target) == Scope::Other) {
        first = outerOther;
    } else if (Scope(target) == Scope::All || target >= 0) {
        BRObjectBase* small[2] = {nullptr, nullptr};
        const int32_t n = g_WithCollector ? g_WithCollector(target, small, 2) : 0;
        if (n == 1) {
            first = small[0];
        } else if (n == 2) {
            // The first collected runs now, the second waits in the frame.
            sp -= 8;
            PutW(sp, kPendingBelow);
            sp -= 8;
            PutP(sp, small[1]);
            ctx->self = small[0];
            ctx->other = outerSelf;
            return sp;
        } else if (n > 2) {
            auto** list = static_cast<BRObjectBase**>(
                MemoryManager::Alloc(uint64_t(n + 1) * sizeof(BRObjectBase*), "Files/Code/VM_Exec", __LINE__, true));
            list[0] = nullptr;
            g_WithCollector(target, list + 1, n);
            // The last collected runs now; the others from the second-to-last back.
            ctx->self = list[n];
            ctx->other = outerSelf;
            sp -= 24;
            PutP(sp + 16, list);
            PutP(sp + 8, list + n);  // just past the next entry to visit
            PutW(sp, -1);
            s_openLists.push_back({ctx, Distance(ctx, sp), list});
            g_VMWithOpenLists = s_openLists.size();
            return sp;
        }
    }
    sp -= 8;
    PutW(sp, 0);
    if (!first) {
        Jump(w, ctx);
        return sp;
    }
    ctx->self = first;
    ctx->other = outerSelf;
    return sp;
}

void* VM_PopEnv(uint32_t w, void* spv, const uint8_t*, VMExecContext* ctx)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const int64_t state = W(sp);
    if (vm::IsPopEnvBreakOut(w)) {
        if (state == -1) {
            FreeList(P<void>(sp + 16));
            sp += 24;
        } else if (state != 0) {
            sp += 16;  // the pending instance and the state word
        } else {
            sp += 8;
        }
        ctx->other = P<BRObjectBase>(sp);
        ctx->self = P<BRObjectBase>(sp + 8);
        return sp + 16;
    }
    if (state == 0) {
        ctx->other = P<BRObjectBase>(sp + 8);
        ctx->self = P<BRObjectBase>(sp + 16);
        return sp + 24;
    }
    if (state == -1) {
        BRObjectBase** cursor = P<BRObjectBase*>(sp + 8) - 1;
        PutP(sp + 8, cursor);
        if (*cursor) {
            ctx->self = *cursor;
            Jump(w, ctx);
            return sp;
        }
        FreeList(P<void>(sp + 16));
        ctx->other = P<BRObjectBase>(sp + 24);
        ctx->self = P<BRObjectBase>(sp + 32);
        return sp + 40;
    }
    // A pending second instance.
    ctx->self = P<BRObjectBase>(sp);
    PutW(sp + 8, 0);
    Jump(w, ctx);
    return sp + 8;
}

void VM_WithDropFrames(VMExecContext* ctx, const uint8_t* keepFrom)
{
    // Every run ends here; most never opened a with block.
    if (s_openLists.empty()) return;
    const int32_t keep = keepFrom ? Distance(ctx, keepFrom) : -1;
    for (size_t i = s_openLists.size(); i-- > 0;) {
        const OpenList& o = s_openLists[i];
        if (o.ctx != ctx || (keepFrom && o.distance <= keep)) continue;
        MemoryManager::Free(o.list);
        s_openLists.erase(s_openLists.begin() + std::ptrdiff_t(i));
    }
    g_VMWithOpenLists = s_openLists.size();
}

int32_t VM_WithFrameBytes(const uint8_t* frameEnd)
{
    const int64_t w = W(frameEnd - 24);
    return w == 0 ? 24 : w == kPendingBelow ? 32 : 40;
}
