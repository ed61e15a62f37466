#include "Code/VM_Exec.h"
#include "Code/VM_Break.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <vector>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Format.h"
#include "Code/VM_Stack.h"
#include "Code/VM_With.h"
#include "Code/Variable_Target.h"
#include "Code/Variable_ScopeChain.h"
#include "Code/Variable_Table.h"
#include "Platform/Bucket.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

using namespace vmstack;

VMExecContext* CurrentVMContext = nullptr;
int32_t VMArgumentCount = 0;
RValue* VMArgumentArray = nullptr;
bool g_VMTraceCalls = false;
double g_CompareEpsilon = 0.00001;
int32_t g_VMMaxLocals = 0;
bool g_VMBadRefsIgnore = false;
VMPendingResume g_PendingResume;
VMScriptHooks g_VMScriptHooks;
void (*g_CallExtensionHook)(int32_t, int32_t, RValue*, RValue*) = nullptr;
void (*g_ThrowValueHook)(const RValue*) = nullptr;
uint8_t* g_VMBuiltinCallSp = nullptr;
void (*g_VMMemberGetHook)(BRObjectBase*, const RValue*, RValue*) = nullptr;
void (*g_VMMemberSetHook)(BRObjectBase*, const RValue*, const RValue*) = nullptr;
void (*g_VMReferenceErrorHook)(const char*) = nullptr;
int (*g_CallScriptFunctionHook)(BRObjectBase*, BRObjectBase*, RValue*, BRObjectBase*, int32_t, RValue*) = nullptr;
BRObjectBase* (*g_VMFindInstanceHook)(int32_t, BRObjectBase*, BRObjectBase*) = nullptr;
void (*g_VMTypeErrorHook)(const char*) = nullptr;
void (*g_VMMakeArgumentsHook)(RValue*, BRObjectBase*, int32_t, const RValue*) = nullptr;

namespace {

using StackPool = CBucket<32768u, 1048576u, false>;
StackPool s_stackPool;
bool s_poolRegistered = false;

constexpr int32_t kArgumentsFlag = 0x1;
constexpr uint32_t kCodeKeepLocals = 0x2;
constexpr uint32_t kCodeNoLocals = 0x4;
// Cell of an "Arguments" object that holds its elements object.
constexpr int32_t kArgumentsElementsCell = 1;
// Enclosing-locals chains are short; a longer one is a damaged link.
constexpr int32_t kMaxScopeDepth = 100000;
// A call word counts its arguments in 16 bits; padding and bound arguments stay within that.
constexpr int32_t kMaxCallArguments = 0xFFFF;
constexpr uint32_t kCodeMethod = 0x80000000u;
constexpr int32_t kNoIndex = ARRAY_INDEX_NONE;

inline VMExecContext* Ctx(void* c) { return static_cast<VMExecContext*>(c); }
inline uint8_t* Top(const VMExecContext* c) { return c->stackBase + c->stackSize; }

uint8_t* TakeStack()
{
    if (!s_poolRegistered) {
        MemoryManager::SetVMStackPool(&s_stackPool);
        s_poolRegistered = true;
    }
    return static_cast<uint8_t*>(s_stackPool.Alloc());
}

void ReleaseStack(uint8_t* base)
{
    if (!s_stackPool.FreeBlock(base)) MemoryManager::Free(base);
}

void FreeLocals(BRObjectBase* locals)
{
    RemoveFromRememberedSets(locals);
    FreeObject(locals, false);
}

int32_t MaxLocals(const CCode* code) { return std::max(g_VMMaxLocals, code->localsCount); }

// Moves pc to a new offset together with its instruction index.
inline void SetPc(VMExecContext* ctx, int32_t target)
{
    ctx->pc = target;
    ctx->index = target < ctx->codeSize ? ctx->offsetMap[target >> 2] : 0;
}

bool ValidTarget(const VMExecContext* ctx, int64_t target)
{
    if (target < 0 || target > ctx->codeSize || (target & 3) != 0) return false;
    return target == ctx->codeSize || ctx->offsetMap[target >> 2] >= 0;
}

void FuseSequences(VMBuffer* buffer);
void* FusedTableMark(uint32_t, void* sp, const uint8_t*, void*) { return sp; }

__attribute__((noinline)) void DecodeBuffer(VMExecContext* ctx)
{
    VMBuffer* b = ctx->buffer;
    if (__builtin_expect(!b->handlers, 0)) b->Prepare();
    if (__builtin_expect(b->handlers && b->handlers[b->instructionCount] != FusedTableMark, 0)) FuseSequences(b);
    ctx->handlers = ctx->buffer->handlers;
    ctx->offsetMap = ctx->buffer->offsetMap;
    ctx->codeBytes = ctx->buffer->bytes;
    ctx->codeSize = ctx->buffer->size;
}

// Takes the running buffer's decoded tables.
inline void PrepareBuffer(VMExecContext* ctx)
{
    const VMBuffer* b = ctx->buffer;
    VMHandler* const handlers = b->handlers;
    if (__builtin_expect(!handlers || handlers[b->instructionCount] != FusedTableMark, 0)) {
        DecodeBuffer(ctx);
        return;
    }
    ctx->handlers = handlers;
    ctx->offsetMap = b->offsetMap;
    ctx->codeBytes = b->bytes;
    ctx->codeSize = b->size;
}

// The same after a call or a return from the buffer `previous`: staying in it
// (recursion, a return into the same code) finds the tables in place. They
// are compared too, as a debugger may have dropped the decode meanwhile.
inline void PrepareBufferAfter(VMExecContext* ctx, const VMBuffer* previous)
{
    const VMBuffer* b = ctx->buffer;
    if (__builtin_expect(b == previous && b->handlers == ctx->handlers && b->offsetMap == ctx->offsetMap, 1)) return;
    PrepareBuffer(ctx);
}

// Instruction index of a unit's start offset in the prepared buffer; -1 when
// no instruction starts there (the unit then runs nothing). The offset comes
// from the package: it is compared unsigned so that a huge one is refused too.
inline int32_t StartIndex(const VMExecContext* ctx, uint32_t start)
{
    if (int64_t(start) >= int64_t(ctx->codeSize) || (start & 3) != 0) return -1;
    return ctx->offsetMap[start >> 2];
}

// ---------------------------------------------------------------- variables (stand-in of the variable store)

struct ReadState {
    bool instanceNotFound = false;
};
ReadState s_read;

const char* ScopeName(int32_t instance)
{
    static const char* const names[] = {"self", "other", "all", "noone", "global", "builtin", "local", "local",
                                        "instance", "member", "scope", "local", "argument", "unset", "argument", "static"};
    if (instance < 0 && instance >= -16) return names[-instance - 1];
    return "instance";
}

inline void CopyIntoStack(uint8_t* p, const RValue* cell)
{
    Copy16(p, cell);
    if (IsRefKind(cell->kind)) {
        RValue v = *cell;
        PushGCRoot(nullptr);
        CopyValue(&v, cell);
        PopGCRoots(1);
        Put(p, v);
    }
}

inline bool PlainNumberKind(uint32_t kindWord)
{
    const uint32_t k = kindWord & KIND_MASK;
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_UNDEFINED ||
           k == VALUE_UNSET;
}

// The cell of a slot: the fixed slot array first, else the member map, which
// is keyed by the variable id as everywhere else in the value layer.
inline RValue* FindCell(BRObjectBase* o, int32_t slot)
{
    return o->FindVarById(slot + kVariableSlotBase);
}
inline RValue* FindOrAllocCell(BRObjectBase* o, int32_t slot)
{
    return o->FindOrAllocVarById(slot + kVariableSlotBase);
}

bool ReadCell(RValue* cell, BRObjectBase* self, int32_t index, bool write, RValue* out)
{
    if (index == kNoIndex && !write) {
        AssignValue(out, cell);
        return true;
    }
    return ArrayGetElement(out, cell, self, index, write, write);
}

bool GetDirect(BRObjectBase* obj, int32_t id, int32_t index, bool write, BRObjectBase* self, RValue* out)
{
    if (!obj) return false;
    // Instance built-ins are computed only for instances; anything else keeps
    // such an id as a member.
    if (id < kVariableSlotBase && id >= 0 && id < g_InstanceBuiltinCount && obj->m_objectKind == OBJECT_KIND_INSTANCE) {
        if (!g_BuiltinVariables[id].getter) return false;
        return g_BuiltinVariables[id].getter(obj, index, out);
    }
    RValue* cell = write ? obj->FindOrAllocVarById(id) : obj->FindVarById(id);
    if (!cell) return true;  // the result stays unset
    GCHolderScope holder(obj);
    return ReadCell(cell, self, index, write, out);
}

bool SetDirect(BRObjectBase* obj, int32_t id, int32_t index, const RValue* value, BRObjectBase* self)
{
    if (!obj) return false;
    if (id < kVariableSlotBase && id >= 0 && id < g_InstanceBuiltinCount && obj->m_objectKind == OBJECT_KIND_INSTANCE) {
        if (!g_BuiltinVariables[id].setter) {
            RaiseError("unable to set built in variable %s\n", BuiltinVariable_GetName(id));
            return false;
        }
        return g_BuiltinVariables[id].setter(obj, index, const_cast<RValue*>(value));
    }
    RValue* cell = obj->FindOrAllocVarById(id);
    GCHolderScope holder(obj);
    g_ArrayIndexError.pending = false;
    ValueSetArrayElement(cell, value, self, index);
    return !g_ArrayIndexError.pending;
}

BRObjectBase* FindInstance(int32_t target, VMExecContext* ctx)
{
    BRObjectBase* o = g_VMFindInstanceHook ? g_VMFindInstanceHook(target, ctx->self, ctx->other) : nullptr;
    if (!o) s_read.instanceNotFound = true;
    return o;
}

RValue* ArgumentCell(int32_t k)
{
    if (k < 0 || k >= VMArgumentCount || !VMArgumentArray) return nullptr;
    return reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(VMArgumentArray) + 16 * k);
}

// Reads an argument slot (packed on the stack) as a value.
bool ReadArgument(int32_t k, int32_t index, RValue* out, BRObjectBase* self)
{
    RValue* p = ArgumentCell(k);
    if (!p) {
        SetUndefined(out);
        return false;
    }
    RValue arg = V(reinterpret_cast<uint8_t*>(p));
    const bool ok = index == kNoIndex ? (AssignValue(out, &arg), true) : ArrayGetElement(out, &arg, self, index, false, false);
    return ok;
}

bool WriteArgument(int32_t k, int32_t index, const RValue* value, BRObjectBase* self)
{
    RValue* p = ArgumentCell(k);
    if (!p) return false;
    RValue arg = V(reinterpret_cast<uint8_t*>(p));
    ValueSetArrayElement(&arg, value, self, index);
    Put(reinterpret_cast<uint8_t*>(p), arg);
    return true;
}

// Failures that script-object mode throws as TypeError or ReferenceError
// objects; other games get the run-time error with the same text.
void ScopeError(VMExecContext* ctx, bool reference, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ScopeError(VMExecContext* ctx, bool reference, const char* format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (void (*hook)(const char*) = reference ? g_VMReferenceErrorHook : g_VMTypeErrorHook) hook(text);
    VMError(ctx, "%s", text);
}

// The cell of argument k of the function n enclosing scopes up: that locals
// object's "Arguments" object (slot 0) holds the elements object.
RValue* EnclosingArgumentCell(BRObjectBase* locals, int32_t k, int32_t n)
{
    for (int32_t i = 0; i < n && locals; ++i) locals = locals->m_prototype;
    if (!locals) return nullptr;
    const RValue* a = locals->FindVarById(kVariableSlotBase);
    if (!a || a->Kind() != VALUE_OBJECT || !a->pObj) return nullptr;
    const RValue* e = a->pObj->FindVar(kArgumentsElementsCell);
    if (!e || e->Kind() != VALUE_OBJECT || !e->pObj) return nullptr;
    return e->pObj->IdSlotCell(kVariableSlotBase + k);
}

// The first cell of id along the enclosing-locals chain that holds a value.
RValue* EnclosingLocalCell(BRObjectBase* locals, int32_t id, BRObjectBase** owner)
{
    int32_t depth = 0;
    for (BRObjectBase* l = locals; l && depth < kMaxScopeDepth; l = l->m_prototype, ++depth) {
        RValue* cell = l->FindVarById(id);
        if (cell && cell->Kind() != VALUE_UNSET) {
            *owner = l;
            return cell;
        }
    }
    return nullptr;
}

// In script-object mode slot 0 of a function's locals holds its "Arguments" object.
void StoreArgumentsObject(BRObjectBase* locals, BRObjectBase* argumentsObject)
{
    GCHolderScope holder(locals);
    RValue* cell = locals->FindOrAllocVarById(kVariableSlotBase);
    FreeValue(cell);
    cell->pObj = argumentsObject;
    cell->flags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_WRITABLE;
    cell->kind = VALUE_OBJECT;
    GCWriteBarrier(locals, argumentsObject);
}

// The object a scope -9 value names. Pops accept only numbers and objects.
BRObjectBase* ObjectOfValue(const RValue& v, VMExecContext* ctx, bool* handled, bool isPush = true)
{
    *handled = true;
    switch (v.Kind()) {
    case VALUE_OBJECT:
        return v.pObj;
    case VALUE_PTR:
        return static_cast<BRObjectBase*>(v.ptr);
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        *handled = false;
        return nullptr;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        break;
    default:
        if (!isPush) {
            *handled = false;
            return nullptr;
        }
        break;
    }
    const int32_t target = ValueToInt32(&v);
    BRObjectBase* o = FindInstance(target, ctx);
    if (!o) RaiseError("Unable to find instance for object index %d", target);
    return o;
}

void* DoPush(uint32_t w, void* spv, const uint8_t* operand, void* ctxv);

// Decoded reference of push and pop.
struct Ref {
    int32_t id;
    int32_t index;
    int32_t instance;
    uint32_t bits;
};

uint8_t* DecodeRef(uint32_t w, uint8_t* sp, const uint8_t* operand, bool hasOperand, bool isPush, Ref* r)
{
    if (!hasOperand) {
        *r = Ref{-1, kNoIndex, int32_t(int16_t(w & 0xFFFF)), 0};
        return sp;
    }
    const uint32_t bits = U32(operand);
    r->bits = bits;
    r->index = kNoIndex;
    if (!(bits & vm::kRefNoIndex) || (isPush && (bits & vm::kRefWrite))) {
        r->index = I32(sp);
        sp += 4;
    }
    if (bits & vm::kRefInstanceInWord) {
        r->instance = int16_t(w & 0xFFFF);
    } else {
        r->instance = I32(sp);
        sp += 4;
    }
    r->id = int32_t(bits & vm::kRefIdMask);
    if (bits & vm::kRefInstanceBase) r->instance += 100000;
    return sp;
}

void PushFailure(VMExecContext* ctx, const Ref& r, const RValue& result, bool failed)
{
    if (result.Kind() == VALUE_UNSET) {
        // Script-object mode leaves the unset value on the stack.
        if (g_VMReferenceErrorHook) return;
        VMError(ctx, "Variable %s.%s(%d, %d) not set before reading it.", ScopeName(r.instance), VariableName(r.id),
                r.id, r.index);
        return;
    }
    if (!failed) return;
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = false;
        VMError(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                g_ArrayIndexError.index, g_ArrayIndexError.length, r.instance, VariableName(r.id), r.id, r.index);
    } else if (s_read.instanceNotFound) {
        VMError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.instance, ScopeName(r.instance));
    } else {
        VMError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", r.instance, VariableName(r.id), r.id, r.index);
    }
}

void* DoPushVariable(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx)
{
    Ref r;
    sp = DecodeRef(w, sp, operand, (w & vm::kOperandFlag) != 0, true, &r);
    const bool write = (r.bits & vm::kRefWrite) != 0;
    RValue extra[2];
    if (r.instance == -10) {
        extra[0] = V(sp);       // container
        extra[1] = V(sp + 16);  // key
        sp += 32;
    } else if (r.instance == -9) {
        extra[0] = V(sp);
        sp += 16;
    }
    RValue result;
    SetUnset(&result);
    s_read.instanceNotFound = false;
    g_ArrayIndexError.pending = false;
    bool ok = true;
    BRObjectBase* self = ctx->self;
    switch (r.instance) {
    case -1: ok = GetDirect(self, r.id, r.index, write, self, &result); break;
    case -2: ok = GetDirect(ctx->other, r.id, r.index, write, self, &result); break;
    case -4: ok = false; s_read.instanceNotFound = true; break;
    case -5: ok = GetDirect(g_GlobalObject, r.id, r.index, write, self, &result); break;
    case -6:
        if (r.id > 9999 || r.id < g_InstanceBuiltinCount) {
            ok = GetDirect(self, r.id, r.index, write, self, &result);
        } else if (r.id < g_BuiltinVariableCount && g_BuiltinVariables[r.id].getter) {
            SetReal(&result, 0.0);
            ok = g_BuiltinVariables[r.id].getter(self, r.index, &result);
        } else {
            ok = false;
        }
        break;
    case -12: {
        BRObjectBase* owner = nullptr;
        if (RValue* cell = EnclosingLocalCell(ctx->locals, r.id, &owner)) {
            GCHolderScope holder(owner);
            ok = ReadCell(cell, self, r.index, write, &result);
        }
        break;
    }
    case -7:
        if (!ctx->locals) {
            ok = false;
        } else {
            RValue* cell = ctx->locals->FindOrAllocVarById(r.id);
            GCHolderScope holder(ctx->locals);
            if (write && cell->Kind() != VALUE_ARRAY) {
                FreeValue(cell);
                RefDynamicArrayOfRValue* a = NewArray();
                a->m_refCount = 1;
                a->m_owner = ArrayOwnerToken;
                cell->pArray = a;
                cell->flags = 0;
                cell->kind = VALUE_ARRAY;
                GCWriteBarrier(ctx->locals, a);
            }
            if (cell->Kind() != VALUE_UNSET) ok = ReadCell(cell, self, r.index, write, &result);
        }
        break;
    case -8:
        if (r.id >= kVariableSlotBase && ctx->locals) {
            if (RValue* cell = ctx->locals->FindVarById(r.id); cell && cell->Kind() != VALUE_UNSET) {
                ok = ReadCell(cell, self, r.index, write, &result);
                break;
            }
        }
        ok = GetDirect(self, r.id, r.index, write, self, &result);
        break;
    case -9: {
        bool handled;
        BRObjectBase* o = ObjectOfValue(extra[0], ctx, &handled);
        if (!handled) {
            const bool unset = extra[0].Kind() == VALUE_UNSET;
            FreeValue(&extra[0]);
            if (g_VMBadRefsIgnore) {
                SetUndefined(&result);
                break;
            }
            ScopeError(ctx, unset, "Variable %s.%s(%d, %d) cannot be resolved.", "instance", VariableName(r.id), r.id,
                       r.index);
            break;
        }
        ok = GetDirect(o, r.id, r.index, write, self, &result);
        FreeValue(&extra[0]);
        break;
    }
    case -10: {
        RValue& c = extra[0];
        RValue& key = extra[1];
        if (c.Kind() == VALUE_ARRAY) {
            ok = ArrayGetElement(&result, &c, self, TruncToInt32(ValueToReal(&key)), false, false);
        } else if (c.Kind() == VALUE_OBJECT || c.Kind() == VALUE_PTR) {
            BRObjectBase* o = c.Kind() == VALUE_OBJECT ? c.pObj : static_cast<BRObjectBase*>(c.ptr);
            char* start = nullptr;
            char* cursor = nullptr;
            int32_t capacity = 0;
            ValueToString(&cursor, &start, &capacity, &key);
            const RValue* member = o && !g_VMMemberGetHook ? FindVarRefByName(o, start ? start : "") : nullptr;
            MemoryManager::Free(start);
            if (o && g_VMMemberGetHook) g_VMMemberGetHook(o, &key, &result);
            if (member) AssignValue(&result, member);
        } else if (c.Kind() == VALUE_UNDEFINED || c.Kind() == VALUE_UNSET) {
            if (g_VMBadRefsIgnore) {
                SetUndefined(&result);
            } else {
                FreeValue(&key);
                ScopeError(ctx, c.Kind() == VALUE_UNSET, "Variable %s.%s(%d, %d) cannot be resolved.", "member",
                           VariableName(r.id), r.id, r.index);
            }
        } else {
            BRObjectBase* o = FindInstance(ValueToInt32(&c), ctx);
            if (!o) RaiseError("Unable to get object for index %d\n", ValueToInt32(&c));
            ok = GetDirect(o, r.id, r.index, write, self, &result);
        }
        FreeValue(&c);
        FreeValue(&key);
        break;
    }
    case -13: {
        const int32_t k = r.id & 0xFF;
        const int32_t n = (r.id >> 8) & 0xFF;
        if (n == 0) {
            ok = ReadArgument(k, r.index, &result, self);
        } else if (RValue* cell = EnclosingArgumentCell(ctx->locals, k, n)) {
            ok = ReadCell(cell, self, r.index, write, &result);
        } else {
            ok = false;
        }
        break;
    }
    case -14: break;
    case -15: {
        const int32_t c = g_InstanceBuiltinCount;
        if (r.id == c + 1) {
            ok = ReadArgument(r.index, kNoIndex, &result, self);
        } else {
            ok = ReadArgument(r.id - c - 2, r.index, &result, self);
        }
        break;
    }
    case -16: {
        BRObjectBase* statics = ctx->code ? ctx->code->GetMethodPrototype() : nullptr;
        RValue* cell = statics && r.id >= kVariableSlotBase ? statics->FindVarById(r.id) : nullptr;
        if (cell) {
            ok = ReadCell(cell, self, r.index, write, &result);
        } else {
            ok = GetDirect(self ? self->m_prototype : nullptr, r.id, r.index, write, self, &result);
        }
        break;
    }
    case -11: ok = Variable_GetInScopeChain(r.id, r.index, &result); break;
    default: {
        // -3 all and instance targets.
        BRObjectBase* o = FindInstance(r.instance, ctx);
        ok = o ? GetDirect(o, r.id, r.index, write, self, &result) : false;
        if (!o && r.instance >= 0) {
            VMError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.instance, ScopeName(r.instance));
        }
        break;
    }
    }
    if (!ok || result.Kind() == VALUE_UNSET) PushFailure(ctx, r, result, !ok);
    sp -= 16;
    Put(sp, result);
    return sp;
}

// ---------------------------------------------------------------- push family

void* DoPush(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t1 = (w >> 16) & 0xF;
    if (!(w & vm::kOperandFlag)) {
        if (t1 == vm::T_VAR) return DoPushVariable(w, sp, operand, ctx);
        if (t1 == vm::T_IMM) {
            Put(sp - 4, int32_t(int16_t(w & 0xFFFF)));
            return sp - 4;
        }
        return sp;
    }
    if (t1 == vm::T_VAR) {
        // An argument read without index or write mode: straight from the argument area.
        const uint32_t bits = U32(operand);
        if ((bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefWrite | vm::kRefInstanceBase)) ==
                (vm::kRefNoIndex | vm::kRefInstanceInWord) &&
            int16_t(w & 0xFFFF) == -15) {
            const int32_t k = int32_t(bits & vm::kRefIdMask) - g_InstanceBuiltinCount - 2;
            if (k >= 0 && k < VMArgumentCount) {
                const uint8_t* arg = reinterpret_cast<const uint8_t*>(VMArgumentArray) + 16 * k;
                if (!IsRefKind(U32(arg + 12)) && KindAt(arg) != VALUE_UNSET) {
                    Copy16(sp - 16, arg);
                    return sp - 16;
                }
            }
        }
        // A local array element: index popped, instance in the word.
        if ((bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefWrite | vm::kRefInstanceBase)) ==
                vm::kRefInstanceInWord &&
            int16_t(w & 0xFFFF) == -7 && ctx->locals) {
            const RValue* cell = FindCell(ctx->locals, int32_t(bits & vm::kRefIdMask) - kVariableSlotBase);
            const int32_t index = I32(sp);
            if (cell && cell->Kind() == VALUE_ARRAY && cell->pArray && index >= 0 && index < cell->pArray->m_length) {
                const RValue* e = &cell->pArray->m_elements[index];
                const uint32_t k = e->Kind();
                if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
                    if (cell->pArray->m_owner == 0) cell->pArray->m_owner = ArrayOwnerToken;
                    Copy16(sp + 4 - 16, e);
                    return sp + 4 - 16;
                }
            }
        }
        return DoPushVariable(w, sp, operand, ctx);
    }
    switch (t1) {
    case vm::T_DOUBLE:
    case vm::T_LONG: memcpy(sp - 8, operand, 8); return sp - 8;
    case vm::T_FLOAT:
    case vm::T_INT:
    case vm::T_BOOL: memcpy(sp - 4, operand, 4); return sp - 4;
    case vm::T_VAR: return DoPushVariable(w, sp, operand, ctx);
    case vm::T_STRING: {
        const char* text = Package_String(I32(operand));
        RefString* s = RefString::Create(text ? text : "");
        Put(sp - 8, s);
        return sp - 8;
    }
    case vm::T_DSTRING: Put(sp - 8, static_cast<RefString*>(nullptr)); return sp - 8;
    case vm::T_IMM: Put(sp - 4, int32_t(int16_t(w & 0xFFFF))); return sp - 4;
    default: return sp;
    }
}

void* DoPushLocal(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    VMExecContext* ctx = Ctx(ctxv);
    if (!(w & vm::kOperandFlag)) return DoPush(w, spv, operand, ctxv);
    const int32_t id = int32_t(U32(operand) & vm::kRefIdMask);
    BRObjectBase* locals = ctx->locals;
    const RValue* cell = locals ? FindCell(locals, id - kVariableSlotBase) : nullptr;
    if (__builtin_expect(!cell || cell->Kind() == VALUE_UNSET, 0)) {
        RValue u;
        SetUnset(&u);
        Put(sp, u);
        VMError(ctx, "local variable %s(%d) not set before reading it.", VariableName(id), id);
        return sp;
    }
    CopyIntoStack(sp, cell);
    return sp;
}

void* DoPushGlobal(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    if (!(w & vm::kOperandFlag)) return DoPush(w, spv, operand, ctxv);
    const int32_t id = int32_t(U32(operand) & vm::kRefIdMask);
    const RValue* cell = g_GlobalObject ? FindCell(g_GlobalObject, id - kVariableSlotBase) : nullptr;
    if (__builtin_expect(!cell || cell->Kind() == VALUE_UNSET, 0)) {
        RValue u;
        SetUnset(&u);
        Put(sp, u);
        VMError(Ctx(ctxv), "global variable name '%s' index (%d) not set before reading it.", VariableName(id), id);
        return sp;
    }
    CopyIntoStack(sp, cell);
    return sp;
}

void* DoPushBuiltin(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (!(w & vm::kOperandFlag)) return DoPush(w, spv, operand, ctxv);
    const int32_t id = int32_t(U32(operand) & vm::kRefIdMask);
    sp -= 16;
    RValue v;
    SetReal(&v, 0.0);
    if (id >= g_BuiltinVariableCount) {
        Put(sp, v);
        VMError(Ctx(ctxv), "DoPushBuiltin :: variable index is out of range %d max is %d", id, g_BuiltinVariableCount);
        return sp;
    }
    if (g_BuiltinVariables[id].getter) g_BuiltinVariables[id].getter(nullptr, kNoIndex, &v);
    Put(sp, v);
    return sp;
}

void* DoPushImmediate(uint32_t w, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv) - 4;
    Put(sp, int32_t(int16_t(w & 0xFFFF)));
    return sp;
}

// ---------------------------------------------------------------- pop family

void PopFailure(VMExecContext* ctx, const Ref& r)
{
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = false;
        VMError(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                g_ArrayIndexError.index, g_ArrayIndexError.length, r.instance, VariableName(r.id), r.id, r.index);
    } else {
        VMError(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?", VariableName(r.id));
    }
}

void* DoPopE(uint32_t w, uint8_t* sp)
{
    static constexpr uint8_t sizes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t s = sizes[(w >> 20) & 0xF];
    const int32_t k = int8_t(w & 0xFF);
    const int32_t m = int8_t((w >> 8) & 0xFF);
    uint8_t saved[16];
    memcpy(saved, sp, s);
    if (k > 0) {
        memmove(sp, sp + s, size_t(4 * k));
        memcpy(sp + 4 * k, saved, s);
    }
    return sp + 4 * m;
}

RValue BoolValue(bool b)
{
    RValue v;
    SetReal(&v, b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}

uint8_t* PushBool(uint8_t* sp, bool b)
{
    RValue v = BoolValue(b);
    sp -= 16;
    Put(sp, v);
    return sp;
}

// The delete form of pop: the scopes that answer push a bool; the others
// drop the store.
uint8_t* DeleteVariable(VMExecContext* ctx, const Ref& r, RValue* extra, uint8_t* sp)
{
    struct Release {
        RValue* v;
        ~Release()
        {
            FreeValue(&v[0]);
            FreeValue(&v[1]);
        }
    } release{extra};
    if ((r.instance == -9 || r.instance == -10) && extra[0].Kind() == VALUE_UNSET) {
        ScopeError(ctx, true, "Cannot find variable to delete");
        return sp;
    }
    switch (r.instance) {
    case -7: {
        RValue* cell = ctx->locals ? ctx->locals->FindVarById(r.id) : nullptr;
        return PushBool(sp, cell && cell->Kind() == VALUE_UNDEFINED);
    }
    case -13: return PushBool(sp, false);
    case -12: {
        BRObjectBase* owner = nullptr;
        RValue* cell = EnclosingLocalCell(ctx->locals, r.id, &owner);
        if (!cell) return PushBool(sp, true);
        if (!(cell->flags & RVALUE_FLAG_CONFIGURABLE)) return PushBool(sp, false);
        FreeValue(cell);
        SetUndefined(cell);
        return PushBool(sp, true);
    }
    case -11: return PushBool(sp, Variable_DeleteInScopeChain(r.id, r.index));
    case -10: {
        const RValue& c = extra[0];
        BRObjectBase* o = c.Kind() == VALUE_OBJECT ? c.pObj : nullptr;
        if (!o || !o->m_deleteProperty) return PushBool(sp, true);
        char* start = nullptr;
        char* cursor = nullptr;
        int32_t capacity = 0;
        ValueToString(&cursor, &start, &capacity, &extra[1]);
        struct FreeText {
            char* p;
            ~FreeText() { MemoryManager::Free(p); }
        } freeText{start};
        RValue out = BoolValue(true);
        GCHolderScope holder(o);
        o->m_deleteProperty(o, &out, start ? start : "", false);
        sp -= 16;
        Put(sp, out);
        return sp;
    }
    default: return sp;
    }
}

void* DoPop(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t1 = (w >> 16) & 0xF;
    const uint32_t t2 = (w >> 20) & 0xF;
    if (t1 == vm::T_IMM) return DoPopE(w, sp);
    if (t1 != vm::T_VAR && t1 != vm::T_INT) {
        VMError(ctx, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const bool hasOperand = (w & vm::kOperandFlag) != 0;
    Ref r;
    RValue value;
    SetUnset(&value);
    bool hasValue = true;
    bool valueFirst = t1 == vm::T_INT;
    auto takeValue = [&](uint8_t* p) -> uint8_t* {
        switch (t2) {
        case vm::T_DOUBLE: SetReal(&value, D(p)); return p + 8;
        case vm::T_FLOAT: VMError(ctx, "Pop :: Execution Engine"); return p + 4;
        case vm::T_INT: SetReal(&value, I32(p)); return p + 4;
        case vm::T_LONG:
            if (valueFirst) {
                SetReal(&value, double(I64(p)));
            } else {
                value = MakeValue(VALUE_INT64, I64(p));
            }
            return p + 8;
        case vm::T_BOOL: SetReal(&value, I32(p) ? 1.0 : 0.0); value.kind = VALUE_BOOL; return p + 4;
        case vm::T_VAR: value = V(p); return p + 16;
        case vm::T_STRING: value = MakeValue(VALUE_STRING, int64_t(reinterpret_cast<intptr_t>(S(p)))); return p + 8;
        case vm::T_DSTRING:
            if (!valueFirst) VMError(ctx, "Pop :: Execution Engine");
            return p + 8;
        case vm::T_DELETE: hasValue = false; return p;
        case vm::T_UNDEFINED: SetUnset(&value); return p;
        default: return p;
        }
    };
    if (valueFirst) sp = takeValue(sp);
    sp = DecodeRef(w, sp, operand, hasOperand, false, &r);
    RValue extra[2];
    if (r.instance == -10) {
        extra[0] = V(sp);
        extra[1] = V(sp + 16);
        sp += 32;
    } else if (r.instance == -9) {
        extra[0] = V(sp);
        sp += 16;
    }
    if (!valueFirst) sp = takeValue(sp);
    if (valueFirst && (r.bits & vm::kRefWrite)) value.flags &= ~RVALUE_FLAG_CONFIGURABLE;
    struct ReleaseValue {
        RValue* v;
        ~ReleaseValue() { FreeValue(v); }
    } releaseValue{&value};
    // Script-object mode: storing a value that was never set is a ReferenceError.
    if (hasValue && t2 == vm::T_VAR && value.Kind() == VALUE_UNSET && g_VMReferenceErrorHook) {
        if (r.instance == -10 || r.instance == -9) FreeValue(&extra[0]);
        if (r.instance == -10) FreeValue(&extra[1]);
        char text[256];
        snprintf(text, sizeof text, "Attempting to set variable %s to an invalid value", VariableName(r.id));
        g_VMReferenceErrorHook(text);
        return sp;
    }

    BRObjectBase* self = ctx->self;
    g_ArrayIndexError.pending = false;
    bool ok = true;
    if (!hasValue) return DeleteVariable(ctx, r, extra, sp);
    switch (r.instance) {
    case -1: ok = SetDirect(self, r.id, r.index, &value, self); break;
    case -2: ok = SetDirect(ctx->other, r.id, r.index, &value, self); break;
    case -3:
    case -4:
    case -14:
        VMError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.instance, VariableName(r.id));
        return sp;
    case -5: ok = SetDirect(g_GlobalObject, r.id, r.index, &value, self); break;
    case -6:
        if (r.id > 9999 || r.id < g_InstanceBuiltinCount) {
            ok = SetDirect(self, r.id, r.index, &value, self);
        } else if (r.id < g_BuiltinVariableCount && g_BuiltinVariables[r.id].canSet && g_BuiltinVariables[r.id].setter) {
            ok = g_BuiltinVariables[r.id].setter(self, r.index, &value);
        } else {
            RaiseError("unable to set built in variable %s\n",
                       r.id < g_BuiltinVariableCount ? BuiltinVariable_GetName(r.id) : "<unknown>");
            ok = false;
        }
        break;
    case -7:
        if (ctx->locals) {
            RValue* cell = ctx->locals->FindOrAllocVarById(r.id);
            GCHolderScope holder(ctx->locals);
            ValueSetArrayElement(cell, &value, self, r.index);
            ok = !g_ArrayIndexError.pending;
        }
        break;
    case -12: {
        if (t2 == vm::T_UNDEFINED) {
            // The declaration form: the current function's own cell becomes undefined.
            if (ctx->locals && r.id != kVariableSlotBase) {
                RValue* cell = ctx->locals->FindOrAllocVarById(r.id);
                FreeValue(cell);
                SetUndefined(cell);
            }
            break;
        }
        BRObjectBase* owner = nullptr;
        RValue* cell = EnclosingLocalCell(ctx->locals, r.id, &owner);
        if (!cell) {
            ok = false;
            break;
        }
        GCHolderScope holder(owner);
        ValueSetArrayElement(cell, &value, self, r.index);
        ok = !g_ArrayIndexError.pending;
        break;
    }
    case -8: ok = SetDirect(self, r.id, r.index, &value, self); break;
    case -9: {
        bool handled;
        BRObjectBase* o = ObjectOfValue(extra[0], ctx, &handled, false);
        const uint32_t taken = extra[0].Kind();
        FreeValue(&extra[0]);
        if (!handled) {
            if (g_VMBadRefsIgnore && (taken == VALUE_UNDEFINED || taken == VALUE_UNSET)) break;
            ScopeError(ctx, taken == VALUE_UNSET, "Variable %s.%s(%d, %d) cannot be resolved.", "instance",
                       VariableName(r.id), r.id, r.index);
            return sp;
        }
        ok = SetDirect(o, r.id, r.index, &value, self);
        break;
    }
    case -10: {
        RValue& c = extra[0];
        RValue& key = extra[1];
        if (c.Kind() == VALUE_ARRAY) {
            const int32_t i = TruncToInt32(ValueToReal(&key));
            ValueSetArrayElement(&c, &value, self, i);
            ok = !g_ArrayIndexError.pending;
        } else if (c.Kind() == VALUE_OBJECT && c.pObj && g_VMMemberSetHook) {
            GCHolderScope holder(c.pObj);
            g_VMMemberSetHook(c.pObj, &key, &value);
        } else if (c.Kind() == VALUE_OBJECT && c.pObj) {
            char* start = nullptr;
            char* cursor = nullptr;
            int32_t capacity = 0;
            ValueToString(&cursor, &start, &capacity, &key);
            RValue* cell = FindOrAddVarRefByName(c.pObj, start ? start : "");
            MemoryManager::Free(start);
            GCHolderScope holder(c.pObj);
            if (cell) AssignValue(cell, &value);
        } else if ((c.Kind() == VALUE_UNDEFINED || c.Kind() == VALUE_UNSET) && !g_VMBadRefsIgnore) {
            const bool unset = c.Kind() == VALUE_UNSET;
            FreeValue(&c);
            FreeValue(&key);
            ScopeError(ctx, unset, "Variable %s[%s](%d, %d) cannot be resolved.", "member", VariableName(r.id), r.id,
                       r.index);
            return sp;
        }
        FreeValue(&c);
        FreeValue(&key);
        break;
    }
    case -13: {
        const int32_t k = r.id & 0xFF;
        const int32_t n = (r.id >> 8) & 0xFF;
        if (n == 0 && WriteArgument(k, r.index, &value, self)) break;
        if (!ctx->locals) {
            VMError(ctx, "Unable to find any instance for argument scope '%d / %d'", k, n);
            return sp;
        }
        if (RValue* cell = n > 0 ? EnclosingArgumentCell(ctx->locals, k, n) : nullptr) {
            ValueSetArrayElement(cell, &value, self, r.index);
            ok = !g_ArrayIndexError.pending;
        } else {
            ok = false;
        }
        break;
    }
    case -11:
        g_ArrayIndexError.pending = false;
        Variable_SetInScopeChain(r.id, r.index, &value);
        ok = !g_ArrayIndexError.pending;
        break;
    case -15: {
        const int32_t k = r.id - g_InstanceBuiltinCount - 2;
        ok = k >= 0 && WriteArgument(k, r.index, &value, self);
        break;
    }
    case -16: {
        BRObjectBase* statics = ctx->code ? ctx->code->GetMethodPrototype() : nullptr;
        if (statics) ok = SetDirect(statics, r.id, r.index, &value, self);
        break;
    }
    default: {
        // Object and all targets write every instance they name.
        if ((r.instance == -3 || r.instance >= 0) && g_VariableTargetVisitor) {
            struct Write {
                int32_t id, index;
                const RValue* value;
                BRObjectBase* self;
            } w{r.id, r.index, &value, self};
            ok = g_VariableTargetVisitor(
                r.instance,
                [](BRObjectBase* o, void* p) {
                    const Write* w = static_cast<const Write*>(p);
                    return SetDirect(o, w->id, w->index, w->value, w->self);
                },
                &w);
            break;
        }
        BRObjectBase* o = FindInstance(r.instance, ctx);
        ok = o && SetDirect(o, r.id, r.index, &value, self);
        break;
    }
    }
    if (!ok) PopFailure(ctx, r);
    return sp;
}

void* DoPopLocalFast(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t bits = U32(operand);
    int32_t index = kNoIndex;
    if (!(bits & vm::kRefNoIndex)) {
        index = I32(sp);
        sp += 4;
    }
    if (!(bits & vm::kRefInstanceInWord)) sp += 4;
    (void)w;
    const int32_t slot = int32_t(bits & vm::kRefIdMask) - kVariableSlotBase;
    uint8_t* const valueAt = sp;
    sp += 16;
    BRObjectBase* locals = ctx->locals;
    if (!locals) {
        Release(valueAt);
        return sp;
    }
    RValue* cell = FindOrAllocCell(locals, slot);
    // Numbers into a cell holding a number: a plain copy, no holder or array rules.
    const uint32_t valueKind = U32(valueAt + 12);
    // A number into an existing element of an array this code owns.
    if (index != kNoIndex && cell->Kind() == VALUE_ARRAY && cell->pArray && (valueKind & KIND_MASK) == VALUE_REAL) {
        RefDynamicArrayOfRValue* a = cell->pArray;
        if (a->m_owner == ArrayOwnerToken && !(a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) && index >= 0 &&
            index < a->m_length && PlainNumberKind(a->m_elements[index].kind) &&
            a->m_elements[index].Kind() != VALUE_UNSET) {
            Copy16(&a->m_elements[index], valueAt);
            return sp;
        }
    }
    if (index == kNoIndex && !IsRefKind(valueKind) && (valueKind & KIND_MASK) != VALUE_PTR && !IsRefKind(cell->kind) &&
        cell->Kind() != VALUE_PTR) {
        Copy16(cell, valueAt);
        return sp;
    }
    RValue value = V(valueAt);
    GCHolderScope holder(locals);
    g_ArrayIndexError.pending = false;
    ValueSetArrayElement(cell, &value, ctx->self, index);
    FreeValue(&value);
    if (g_ArrayIndexError.pending) {
        Ref r{slot + kVariableSlotBase, index, -7, bits};
        PopFailure(ctx, r);
    }
    return sp;
}

void* DoBreak(uint32_t w, void* spv, const uint8_t*, void* ctxv);

void* DoPopNull(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    if ((w >> 24) == vm::OP_BREAK) return DoBreak(w, spv, operand, ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    switch ((w >> 16) & 0xF) {
    case vm::T_DOUBLE:
    case vm::T_LONG: return sp + 8;
    case vm::T_FLOAT:
    case vm::T_INT:
    case vm::T_BOOL: return sp + 4;
    case vm::T_STRING:
        if (RefString* s = S(sp)) ReleaseString(s);
        return sp + 8;
    case vm::T_VAR: {
        RValue v = V(sp);
        if (v.Kind() == VALUE_UNSET) {
            VMError(Ctx(ctxv), "DoPopNull : Could not find variable");
            return sp + 16;
        }
        FreeValue(&v);
        return sp + 16;
    }
    default: return sp;
    }
}

void* DoDup(uint32_t w, void* spv, const uint8_t*, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t t = (w >> 16) & 0xF;
    if (t > vm::T_STRING) return sp;
    if (w & 0x8000) {
        if (t != vm::T_INT && t != vm::T_VAR) {
            RaiseError("Argument type %d currently unhandled by DoDup swap mode", int(t));
            return sp;
        }
        const uint32_t size = kEntrySize[t];
        const uint32_t c = w & 0x7FF;
        const uint32_t m = (w >> 11) & 0xF;
        if (c == 0 || m == 0) return sp;
        // Top c entries go beneath the m entries below them.
        const size_t topBytes = size_t(c) * size;
        const size_t belowBytes = size_t(m) * size;
        uint8_t small[512];
        uint8_t* tmp = topBytes <= sizeof small ? small : static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(topBytes));
        memcpy(tmp, sp, topBytes);
        memmove(sp, sp + topBytes, belowBytes);
        memcpy(sp + belowBytes, tmp, topBytes);
        if (tmp != small) BR_FREE(tmp);
        return sp;
    }
    const uint32_t n = (w & 0x7FFF) + 1;
    const uint32_t size = kEntrySize[t];
    uint8_t* out = sp - size_t(n) * size;
    memcpy(out, sp, size_t(n) * size);
    if (t == vm::T_VAR) {
        PushGCRoot(nullptr);
        for (uint32_t i = 0; i < n; ++i) {
            RValue v = V(out + 16 * i);
            if (IsRefKind(v.kind)) {
                RValue c = v;
                CopyValue(&c, &v);
                Put(out + 16 * i, c);
            }
        }
        PopGCRoots(1);
    } else if (t == vm::T_STRING) {
        for (uint32_t i = 0; i < n; ++i) {
            RefString* s = S(out + 8 * i);
            Put(out + 8 * i, s ? RefString::Create(s->text, s->length) : s);
        }
    }
    return out;
}

// ---------------------------------------------------------------- branches

void BadBranch(VMExecContext* ctx, int64_t target)
{
    VMError(ctx, "DoBranch :: branch target %lld outside the code", static_cast<long long>(target));
    ctx->pc = ctx->codeSize;
}

inline void Branch(uint32_t w, VMExecContext* ctx)
{
    const int32_t offset = int32_t(w << 9) >> 9;
    const int64_t target = int64_t(ctx->currentPc) + 4 * int64_t(offset);
    if (__builtin_expect(!ValidTarget(ctx, target), 0)) {
        BadBranch(ctx, target);
        return;
    }
    SetPc(ctx, int32_t(target));
}

void* DoBranch(uint32_t w, void* sp, const uint8_t*, void* ctxv)
{
    Branch(w, Ctx(ctxv));
    return sp;
}

void* DoBranchTrue(uint32_t w, void* spv, const uint8_t*, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (I32(sp) != 0) Branch(w, Ctx(ctxv));
    return sp + 4;
}

void* DoBranchFalse(uint32_t w, void* spv, const uint8_t*, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    if (I32(sp) == 0) Branch(w, Ctx(ctxv));
    return sp + 4;
}

void* DoPushEnv(uint32_t w, void* sp, const uint8_t* op, void* ctxv) { return VM_PushEnv(w, sp, op, Ctx(ctxv)); }

void* DispatchCovered(uint32_t w, void* sp, VMExecContext* ctx);

void* DoBreak(uint32_t w, void* sp, const uint8_t*, void* ctxv)
{
    if ((w & 0xFFFF) == 0) return VM_Breakpoint(w, sp, Ctx(ctxv), DispatchCovered);
    if (void* next = VM_BreakSubOp(w, sp, Ctx(ctxv))) return next;
    VMError(Ctx(ctxv), "Unhandled break instruction %08x", unsigned(w & 0xFFFF));
    return sp;
}

// ---------------------------------------------------------------- calls

// Built-ins read their arguments as RValue arrays: give them an aligned area.
uint8_t* AlignedArguments(uint8_t* args, int32_t argc)
{
    if ((reinterpret_cast<uintptr_t>(args) & 7) == 0 || argc == 0) return args;
    uint8_t* moved = args - 4;
    memmove(moved, args, size_t(argc) * 16);
    return moved;
}

uint8_t* FinishNativeCall(uint8_t* sp, uint8_t* args, int32_t argc, const RValue& result)
{
    for (int32_t i = 0; i < argc; ++i) {
        RValue a = V(args + 16 * i);
        FreeValue(&a);
    }
    uint8_t* out = argc > 0 ? sp + 16 * (argc - 1) : sp - 16;
    Put(out, result);
    return out;
}

uint8_t* CallBuiltin(int32_t id, int32_t argc, uint8_t* sp, VMExecContext* ctx)
{
    if (id < 0 || id >= g_BuiltinFunctionCount || !g_BuiltinFunctions[id].function) {
        VMError(ctx, "DoCall :: function id %d is not a built-in function", id);
        return sp;
    }
    RValue result;
    SetUndefined(&result);
    const BuiltinFunctionEntry& e = g_BuiltinFunctions[id];
    const char* savedName = g_CurrentBuiltinName;
    g_CurrentBuiltinName = e.name;
    g_VMBuiltinCallSp = sp;
    uint8_t* args = AlignedArguments(sp, argc);
    {
        struct Restore {
            const char* name;
            VMExecContext* ctx;
            ~Restore()
            {
                PopGCRoots(1);
                g_CurrentBuiltinName = name;
                CurrentVMContext = ctx;
                ResetScratchArea();
            }
        } restore{savedName, ctx};
        PushGCRoot(nullptr);
        e.function(result, ctx->self, ctx->other, argc, reinterpret_cast<RValue*>(args));
    }
    if (g_PendingResume.pending) return sp;
    return FinishNativeCall(sp, args, argc, result);
}

CScript* ScriptByIndex(int32_t index)
{
    return g_VMScriptHooks.data ? g_VMScriptHooks.data(index) : nullptr;
}

uint8_t* CallById(int32_t id, int32_t argc, uint8_t* sp, VMExecContext* ctx)
{
    if (id < kScriptFunctionBase) return CallBuiltin(id, argc, sp, ctx);
    if (id == kScriptFromArgumentId) {
        if (argc < 1) {
            VMError(ctx, "call to non-existent script\n");
            return sp;
        }
        RValue first = V(sp);
        int32_t scriptId = BRGetInt32(&first, 0);
        if (scriptId >= kScriptFunctionBase) scriptId -= kScriptFunctionBase;
        FreeValue(&first);
        return CallScript(ScriptByIndex(scriptId), argc - 1, sp + 16, ctx, nullptr, nullptr);
    }
    if (id <= kExtensionFunctionBase) return CallScript(ScriptByIndex(id - kScriptFunctionBase), argc, sp, ctx, nullptr, nullptr);
    if (!g_CallExtensionHook) {
        VMError(ctx, "DoCall :: extension function %d is not available", id - kExtensionFunctionBase);
        return sp;
    }
    RValue result;
    SetUndefined(&result);
    uint8_t* args = AlignedArguments(sp, argc);
    g_CallExtensionHook(id - kExtensionFunctionBase, argc, reinterpret_cast<RValue*>(args), &result);
    CurrentVMContext = ctx;
    return FinishNativeCall(sp, args, argc, result);
}

void* DoCallBuiltinDirect(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    return CallBuiltin(I32(operand), int32_t(w & 0xFFFF), static_cast<uint8_t*>(sp), Ctx(ctxv));
}

uint8_t* EnterCode(CScript* script, CCode* code, int32_t argc, uint8_t* args, VMExecContext* ctx, BRObjectBase* locals,
                   BRObjectBase* argumentsObject);
uint8_t* LeaveCode(VMExecContext* ctx);

void* DoCallScriptDirect(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const int32_t argc = int32_t(w & 0xFFFF);
    uint8_t* args = static_cast<uint8_t*>(sp);
    CScript* script = ScriptByIndex(I32(operand) - kScriptFunctionBase);
    CCode* code = script && g_VMScriptHooks.code ? g_VMScriptHooks.code(script) : nullptr;
    // A missing script or one without byte code takes the general path and its error.
    if (__builtin_expect(!code || !code->code, 0)) return CallScript(script, argc, args, ctx, nullptr, nullptr);
    return EnterCode(script, code, argc, args, ctx, nullptr, nullptr);
}

BRObjectBase* ResolveSelf(const RValue& selfValue, VMExecContext* ctx)
{
    if (selfValue.Kind() == VALUE_OBJECT) return selfValue.pObj;
    if (selfValue.Kind() == VALUE_PTR) return static_cast<BRObjectBase*>(selfValue.ptr);
    const int32_t target = ValueToInt32(&selfValue);
    BRObjectBase* o = target == -1 ? ctx->self : target == -2 ? ctx->other : FindInstance(target, ctx);
    if (!o) RaiseError("Unable to get object for index %d\n", target);
    return o;
}

// The id of a member name, looked up again only when the names change.
struct CachedName {
    const char* name;
    uint32_t generation = 0;
    int32_t id = -1;
    int32_t Id()
    {
        const uint32_t g = VariableNamesGeneration();
        if (g != generation) {
            generation = g;
            id = LookupVariableSlot(name);
        }
        return id;
    }
};
CachedName s_lengthName{"length"};
CachedName s_boundArgsName{"[[BoundArgs]]"};

// A member of a method object ("length", "[[BoundArgs]]").
const RValue* MethodMember(CScriptRef* method, CachedName& name)
{
    if (!method->m_vars && !method->m_slots) return nullptr;
    const int32_t id = name.Id();
    return id >= 0 ? method->FindVarById(id) : nullptr;
}

// Makes room for `extra` more values below the arguments; a grown stack
// moves the call's stack pointer along with them.
uint8_t* ReserveBelow(VMExecContext* ctx, uint8_t* args, int32_t extra, uint8_t** sp)
{
    const int64_t needed = 1024 + int64_t(sizeof(VMCallFrame)) + 16 * int64_t(extra);
    while (args - ctx->stackBase < needed) {
        uint8_t* moved = GrowVMStack(ctx, args);
        *sp += moved - args;
        args = moved;
    }
    return args;
}

// A bound method's bound arguments become the first arguments: they take the
// callee and self entries and the stack above them.
uint8_t* PrependBoundArguments(CScriptRef* method, VMExecContext* ctx, uint8_t* args, int32_t* count, uint8_t** sp)
{
    const RValue* bound = MethodMember(method, s_boundArgsName);
    if (!bound || bound->Kind() != VALUE_ARRAY || !bound->pArray) return args;
    RefDynamicArrayOfRValue* a = bound->pArray;
    const int32_t b = std::min(a->m_length, kMaxCallArguments - *count);
    if (b <= 0) return args;
    args = ReserveBelow(ctx, args, b, sp);
    uint8_t* first = args - 16 * b;
    for (int32_t i = 0; i < b; ++i) {
        RValue v;
        SetUndefined(&v);
        AssignValue(&v, &a->m_elements[i]);
        Put(first + 16 * i, v);
    }
    *count += b;
    return first;
}

// Missing arguments up to the method's "length" read as undefined.
uint8_t* PadToLength(CScriptRef* method, VMExecContext* ctx, uint8_t* args, int32_t* count, uint8_t** sp)
{
    const int32_t n = MethodLength(method);
    if (n <= *count) return args;
    const int32_t extra = n - *count;
    args = ReserveBelow(ctx, args, extra, sp);
    uint8_t* moved = args - 16 * extra;
    memmove(moved, args, size_t(*count) * 16);
    for (int32_t k = *count; k < n; ++k) PutUndefined(moved + 16 * k);
    *count = n;
    return moved;
}

BRObjectBase* MakeArgumentsFor(BRObjectBase* method, const uint8_t* args, int32_t count)
{
    // The stack packs values on 4-byte boundaries; the builder reads whole values.
    std::vector<RValue> values(static_cast<size_t>(count));
    if (count > 0) memcpy(values.data(), args, size_t(count) * 16);
    RValue out;
    SetUndefined(&out);
    g_VMMakeArgumentsHook(&out, method, count, values.data());
    return out.Kind() == VALUE_OBJECT ? out.pObj : nullptr;
}

// A callv that fails releases the callee, self (unless already taken) and
// the arguments it was given.
void ReleaseCallOperands(uint8_t* sp, int32_t argc, bool withSelf)
{
    for (int32_t i = 0; i < argc + 2; ++i) {
        if (i == 1 && !withSelf) continue;
        uint8_t* p = sp + 16 * i;
        RValue v = V(p);
        FreeValue(&v);
        PutUndefined(p);
    }
}

uint8_t* CallValue(uint32_t w, uint8_t* sp, VMExecContext* ctx)
{
    const int32_t argc = int32_t(w & 0xFFFF);
    RValue callee = V(sp);
    RValue selfValue = V(sp + 16);
    uint8_t* args = sp + 32;
    const uint32_t kind = callee.Kind();
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t index = ValueToInt32(&callee);
        const bool builtin = index >= 0 && index < g_BuiltinFunctionCount;
        const bool script = index >= kScriptFunctionBase && g_VMScriptHooks.exists &&
                            g_VMScriptHooks.exists(index - kScriptFunctionBase);
        if (!builtin && !script) {
            ReleaseCallOperands(sp, argc, true);
            RaiseError("attempting to call invalid function with script index %d", index);
            return sp;
        }
        BRObjectBase* self = ResolveSelf(selfValue, ctx);
        FreeValue(&selfValue);
        if (builtin) {
            BRObjectBase* saved = ctx->self;
            ctx->self = self;
            uint8_t* out = CallBuiltin(index, argc, args, ctx);
            ctx->self = saved;
            if (argc == 0) {
                Put(sp + 16, V(out));
                return sp + 16;
            }
            return out;
        }
        uint8_t* frame = CallScript(ScriptByIndex(index - kScriptFunctionBase), argc, args, ctx, nullptr, nullptr);
        if (ctx->depth > 0) ctx->self = self;
        return frame;
    }
    if (kind == VALUE_OBJECT && callee.pObj && callee.pObj->m_objectKind == OBJECT_KIND_FUNCTION) {
        auto* method = static_cast<CScriptRef*>(callee.pObj);
        const bool boundSelf = method->m_boundSelf.Kind() == VALUE_OBJECT;
        BRObjectBase* self = boundSelf ? method->m_boundSelf.pObj : ResolveSelf(selfValue, ctx);
        FreeValue(&selfValue);
        int32_t count = argc;
        if (boundSelf && (method->m_script || method->m_callback))
            args = PrependBoundArguments(method, ctx, args, &count, &sp);
        if (method->m_script) {
            CCode* code = g_VMScriptHooks.code ? g_VMScriptHooks.code(method->m_script) : nullptr;
            args = PadToLength(method, ctx, args, &count, &sp);
            BRObjectBase* locals = nullptr;
            if (code && !(code->flags & kCodeNoLocals)) {
                locals = NewLocalsObject(MaxLocals(code));
                if (method->m_capturedScope.Kind() == VALUE_OBJECT) locals->m_prototype = method->m_capturedScope.pObj;
            }
            GCHolderScope keepLocals(locals);
            BRObjectBase* argumentsObject = nullptr;
            if (code && (code->flags & kArgumentsFlag) && g_VMMakeArgumentsHook)
                argumentsObject = MakeArgumentsFor(method, args, count);
            GCHolderScope keepArguments(argumentsObject);
            const int32_t depth = ctx->depth;
            uint8_t* frame = CallScript(method->m_script, count, args, ctx, locals, argumentsObject);
            if (ctx->depth > depth) {
                if (locals && !(code->flags & kCodeKeepLocals)) ctx->localsGiven = 0;
                ctx->self = self;
            } else if (locals) {
                FreeLocals(locals);
            }
            return frame;
        }
        if (method->m_callback) {
            RValue result;
            SetUndefined(&result);
            uint8_t* a = AlignedArguments(args, count);
            {
                GCHolderScope holder(nullptr);
                method->m_callback(result, self, ctx->other, count, reinterpret_cast<RValue*>(a));
            }
            CurrentVMContext = ctx;
            if (g_PendingResume.pending) return sp;
            for (int32_t i = 0; i < count; ++i) {
                RValue v = V(a + 16 * i);
                FreeValue(&v);
            }
            uint8_t* out = count > 0 ? args + 16 * (count - 1) : sp + 16;
            Put(out, result);
            return out;
        }
        ReleaseCallOperands(sp, argc, false);
        ScopeError(ctx, false, "Invalid callv target #1");
        return sp;
    }
    if (kind == VALUE_UNSET) {
        ReleaseCallOperands(sp, argc, true);
        ScopeError(ctx, true, "Invalid callv target");
        return sp;
    }
    if (g_VMBadRefsIgnore) {
        FreeValue(&callee);
        return sp + 16;
    }
    ReleaseCallOperands(sp, argc, true);
    ScopeError(ctx, false, "Invalid callv target #2");
    return sp;
}

void* DoCall(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t1 = (w >> 16) & 0xF;
    if (t1 == vm::T_INT) return CallById(I32(operand), int32_t(w & 0xFFFF), sp, ctx);
    if (t1 == vm::T_VAR) return CallValue(w, sp, ctx);
    VMError(ctx, "DoCall :: Execution Engine type error");
    return sp;
}

void* DoRet(uint32_t w, void* spv, const uint8_t*, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t = (w >> 16) & 0xF;
    if (ctx->depth == 0) {
        if (t == vm::T_IMM) {
            sp -= 16;
            PutUndefined(sp);
        }
        ctx->pc = ctx->codeSize;
        return sp;
    }
    // The entry is held in registers while the frame goes; the frame record
    // lies above any entry, so reading 16 bytes never leaves the stack.
    const uint32_t size = t == vm::T_IMM ? 16 : kEntrySize[t];
    uint64_t lo;
    uint64_t hi;
    if (t == vm::T_IMM) {
        lo = 0;
        hi = uint64_t(VALUE_UNDEFINED) << 32;
    } else {
        Load16(sp, &lo, &hi);
    }
    uint8_t* out = LeaveCode(ctx) - 16;
    switch (size) {
    case 16:
        memcpy(out, &lo, 8);
        memcpy(out + 8, &hi, 8);
        break;
    case 8: memcpy(out, &lo, 8); break;
    case 4: memcpy(out, &lo, 4); break;
    default: break;
    }
    return out;
}

void* DoExit(uint32_t, void* spv, const uint8_t*, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    if (ctx->depth == 0) {
        ctx->pc = ctx->codeSize;
        return spv;
    }
    uint8_t* out = LeaveCode(ctx) - 16;
    PutUndefined(out);
    return out;
}

void* DoPopEnv(uint32_t w, void* sp, const uint8_t* op, void* ctxv) { return VM_PopEnv(w, sp, op, Ctx(ctxv)); }

const VMHandler kHandlers[32] = {
    DoPush,        DoPushLocal, DoPushGlobal, DoPushBuiltin, DoPushImmediate, DoPop,        DoDup,       DoConv,
    DoMul,         DoDiv,       DoRem,        DoMod,         DoAdd,           DoSub,        DoAnd,       DoOr,
    DoXor,         DoNeg,       DoNot,        DoShl,         DoShr,           DoSet,        DoBranch,    DoBranchTrue,
    DoBranchFalse, DoCall,      DoPushEnv,    DoPopEnv,      DoRet,           DoExit,       DoPopNull,   DoPopNull,
};

const VMHandlerTable kHandlerTable = [] {
    VMHandlerTable t{};
    for (int i = 0; i < 32; ++i) t.handlers[i] = kHandlers[i];
    t.popLocalFast = DoPopLocalFast;
    t.convIntToValue = DoConvIntToValue;
    t.callScriptDirect = DoCallScriptDirect;
    t.callBuiltinDirect = DoCallBuiltinDirect;
    return t;
}();


// ---------------------------------------------------------------- fused sequences
//
// The pre-decoded table gives the first instruction of a few frequent
// sequences a handler that runs the whole sequence when its operands are
// plain reals: a local or global updated from two operands, and a comparison
// followed by its branch. Any other case runs the first instruction's own
// handler and the sequence continues instruction by instruction, so results,
// errors and branch targets inside a sequence are those of the plain loop.

constexpr int32_t kOperandBytes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// The same sizes as nibbles of one constant: a shift instead of a load.
constexpr uint64_t kOperandNibbles = 0x0000000044448448ull;  // type 0 in the lowest nibble
inline int32_t OperandBytes(uint32_t w)
{
    return (w & vm::kOperandFlag) ? int32_t((kOperandNibbles >> (((w >> 16) & 0xF) * 4)) & 0xF) : 0;
}

// The instruction a breakpoint covered, run through the plain handlers.
void* DispatchCovered(uint32_t w, void* sp, VMExecContext* ctx)
{
    const int32_t pc = ctx->pc;
    ctx->currentPc = pc;
    ctx->pc = pc + 4 + OperandBytes(w);
    CurrentVMContext = ctx;
    return kHandlers[(w >> 24) & 0x1F](w, sp, ctx->codeBytes + pc + 4, ctx);
}

enum SrcKind : int { SRC_NONE, SRC_LOCAL, SRC_GLOBAL, SRC_ARG, SRC_IMM, SRC_INT, SRC_DOUBLE };

// The source an instruction pushes, when it is one the fused handlers read.
SrcKind SourceOf(uint32_t w, uint32_t size)
{
    const uint32_t op = w >> 24;
    const uint32_t t1 = (w >> 16) & 0xF;
    if (op == vm::OP_PUSHI) return SRC_IMM;
    if (op == vm::OP_PUSHLOC && t1 == vm::T_VAR && size == 8) return SRC_LOCAL;
    if (op == vm::OP_PUSHGLB && t1 == vm::T_VAR && size == 8) return SRC_GLOBAL;
    if (op == vm::OP_PUSH && t1 == vm::T_DOUBLE && size == 12) return SRC_DOUBLE;
    if (op == vm::OP_PUSH && t1 == vm::T_INT && size == 8) return SRC_INT;
    return SRC_NONE;
}

bool IsArgumentPush(uint32_t w, const uint8_t* operand)
{
    if ((w >> 24) != vm::OP_PUSH || ((w >> 16) & 0xF) != vm::T_VAR || int16_t(w & 0xFFFF) != -15) return false;
    const uint32_t bits = U32(operand);
    return (bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefWrite | vm::kRefInstanceBase)) ==
           (vm::kRefNoIndex | vm::kRefInstanceInWord);
}


// Reads a fused source as a real; false when it is not a real right now.
template <int K>
inline bool ReadSource(const uint8_t* at, VMExecContext* ctx, double* out)
{
    if constexpr (K == SRC_IMM) {
        *out = int16_t(U32(at) & 0xFFFF);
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
        const RValue* c = FindCell(holder, int32_t(U32(at + 4) & vm::kRefIdMask) - kVariableSlotBase);
        if (!c || c->Kind() != VALUE_REAL) return false;
        *out = c->val;
        return true;
    } else {
        const int32_t k = int32_t(U32(at + 4) & vm::kRefIdMask) - g_InstanceBuiltinCount - 2;
        if (k < 0 || k >= VMArgumentCount) return false;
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
    return kHandlers[(w >> 24) & 0x1F](w, sp, operand, ctx);
}

constexpr int kSourceKinds = 7;
enum ArithOp { AR_ADD, AR_SUB, AR_MUL };

// push a; push b; add|sub|mul; pop.v.v to a local (DEST 0) or a global (1) without index.
template <int A, int B, int OP, int DEST>
void* FusedArith(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* first = operand - 4;
    const uint8_t* second = first + kSourceBytes<A>;
    const uint8_t* popAt = second + kSourceBytes<B> + 4;
    double a;
    double b;
    if (!ReadSource<A>(first, ctx, &a) || !ReadSource<B>(second, ctx, &b)) return Fallback(w, sp, operand, ctxv);
    const double r = OP == AR_ADD ? a + b : OP == AR_SUB ? a - b : a * b;
    BRObjectBase* holder = DEST == 0 ? ctx->locals : g_GlobalObject;
    if (!holder) return Fallback(w, sp, operand, ctxv);
    RValue* cell = FindOrAllocCell(holder, int32_t(U32(popAt + 4) & vm::kRefIdMask) - kVariableSlotBase);
    if (!PlainNumberKind(cell->kind)) return Fallback(w, sp, operand, ctxv);
    cell->val = r;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
    Advance(ctx, kSourceBytes<B> + 4 + 8, 3);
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
    double d = a - b;
    if (std::isnan(d) && std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) d = 0.0;
    const bool answer = CompareDifference(int((U32(setAt) >> 8) & 0xF), d, g_CompareEpsilon);
    if ((BT != 0) == answer) {
        const uint32_t bw = U32(setAt + 4);
        const int32_t offset = int32_t(bw << 9) >> 9;
        const int64_t target = int64_t(setAt + 4 - ctx->codeBytes) + 4 * int64_t(offset);
        if (!ValidTarget(ctx, target)) return Fallback(w, sp, operand, ctxv);
        SetPc(ctx, int32_t(target));
    } else {
        Advance(ctx, kSourceBytes<B> + 8, 3);
    }
    return sp;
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
    PutReal(sp, double(int16_t(w & 0xFFFF)));
    Advance(ctx, 4, 1);
    return sp;
}

// push.i / push.d with an operand, then conv to a value: the real constant.
void* FusedOperandConstant(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    const bool isDouble = ((w >> 16) & 0xF) == vm::T_DOUBLE;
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

// add|sub|mul of two real values, then pop.v.v into a local or global.
template <int OP, int DEST>
void* FusedStackArithPop(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    uint8_t* sp = static_cast<uint8_t*>(spv);
    BRObjectBase* holder = DEST == 0 ? ctx->locals : g_GlobalObject;
    if (KindAt(sp) != VALUE_REAL || KindAt(sp + 16) != VALUE_REAL || !holder) return Fallback(w, spv, operand, ctxv);
    RValue* cell = FindOrAllocCell(holder, int32_t(U32(operand + 4) & vm::kRefIdMask) - kVariableSlotBase);
    if (!PlainNumberKind(cell->kind)) return Fallback(w, spv, operand, ctxv);
    const double a = D(sp + 16);
    const double b = D(sp);
    cell->val = OP == AR_ADD ? a + b : OP == AR_SUB ? a - b : a * b;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
    Advance(ctx, 8, 1);
    return sp + 32;
}

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeSourceArithTable(std::index_sequence<I...>)
{
    return {&FusedSourceArith<int(I / 3), int(I % 3)>...};
}
const VMHandler kFusedStackArithPop[3][2] = {
    {FusedStackArithPop<AR_ADD, 0>, FusedStackArithPop<AR_ADD, 1>},
    {FusedStackArithPop<AR_SUB, 0>, FusedStackArithPop<AR_SUB, 1>},
    {FusedStackArithPop<AR_MUL, 0>, FusedStackArithPop<AR_MUL, 1>},
};

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakePushArithTable(std::index_sequence<I...>)
{
    return {&FusedPushArith<int(I / (kSourceKinds * 3)), int((I / 3) % kSourceKinds), int(I % 3)>...};
}

template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeArithTable(std::index_sequence<I...>)
{
    return {&FusedArith<int(I / (kSourceKinds * 6)), int((I / 6) % kSourceKinds), int((I / 2) % 3), int(I % 2)>...};
}
template <size_t... I>
constexpr std::array<VMHandler, sizeof...(I)> MakeCompareTable(std::index_sequence<I...>)
{
    return {&FusedCompare<int(I / (kSourceKinds * 2)), int((I / 2) % kSourceKinds), int(I % 2)>...};
}
const auto kFusedArith = MakeArithTable(std::make_index_sequence<kSourceKinds * kSourceKinds * 6>{});
const auto kFusedCompare = MakeCompareTable(std::make_index_sequence<kSourceKinds * kSourceKinds * 2>{});
const auto kFusedPushArith = MakePushArithTable(std::make_index_sequence<kSourceKinds * kSourceKinds * 3>{});
const auto kFusedSourceArith = MakeSourceArithTable(std::make_index_sequence<kSourceKinds * 3>{});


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
constexpr uint32_t kConvValueToInt = 0x07250000u;
constexpr int kMaxLoopSteps = 8;

// The instruction after the one at `at`.
inline const uint8_t* Next(const uint8_t* at)
{
    const uint32_t w = U32(at);
    return at + 4 + OperandBytes(w);
}

// push.v local.A with the index popped, instance in the word.
bool IsLocalElementRef(uint32_t w, uint32_t bits, uint8_t op)
{
    if ((w >> 24) != op || ((w >> 16) & 0xF) != vm::T_VAR || int16_t(w & 0xFFFF) != -7) return false;
    return (bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefWrite | vm::kRefInstanceBase)) ==
           vm::kRefInstanceInWord;
}

bool DecodeOperand(const uint8_t* at, const uint8_t* limit, LoopOperandDesc* d)
{
    if (at + 4 > limit) return false;
    const uint32_t w = U32(at);
    const uint8_t* end = Next(at);
    if (end > limit) return false;
    const uint32_t size = uint32_t(end - at);
    int k = SourceOf(w, size);
    if (k == SRC_NONE && size == 8 && IsArgumentPush(w, at + 4)) k = SRC_ARG;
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

enum StepKind { STEP_ARITH, STEP_STORE, STEP_TEST };
struct LoopStepDesc {
    StepKind kind;
    LoopOperandDesc a;
    LoopOperandDesc b;  // the index for a store
    uint32_t opWord;    // arith op or set word
    const uint8_t* destAt;  // pop instruction
    const uint8_t* end;
    int instructions;
};

bool DecodeStep(const uint8_t* at, const uint8_t* limit, LoopStepDesc* d)
{
    if (!DecodeOperand(at, limit, &d->a)) return false;
    const uint8_t* p = d->a.end;
    // a[i] = value: push.l i; conv.v.i; pop.v.v local.a with the index.
    if (p + 20 <= limit && (U32(p) >> 24) == vm::OP_PUSHLOC && ((U32(p) >> 16) & 0xF) == vm::T_VAR &&
        (U32(p) & vm::kOperandFlag) && U32(p + 8) == kConvValueToInt && U32(p + 12) == 0x4555FFF9u &&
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
    const bool bothInt = d->a.type == vm::T_INT && d->b.type == vm::T_INT;
    const uint8_t* opAt = d->b.end;
    if (opAt + 8 > limit || bothInt) return false;
    const uint32_t opw = U32(opAt);
    const uint32_t op = opw >> 24;
    const uint32_t t1 = (opw >> 16) & 0xF;
    const uint32_t t2 = (opw >> 20) & 0xF;
    if (t2 != d->a.type || t1 != d->b.type) return false;
    d->opWord = opw;
    if (op == vm::OP_SET) {
        const uint32_t kind = (opw >> 8) & 0xF;
        if (kind < 1 || kind > 6 || (U32(opAt + 4) >> 24) != vm::OP_BT) return false;
        d->kind = STEP_TEST;
        d->destAt = nullptr;
        d->end = opAt + 8;
        d->instructions = d->a.instructions + d->b.instructions + 2;
        return true;
    }
    if ((op != vm::OP_ADD && op != vm::OP_SUB && op != vm::OP_MUL) || ((opw >> 8) & 0xF) != 0 ||
        (t1 != vm::T_VAR && t2 != vm::T_VAR))
        return false;
    const uint8_t* popAt = opAt + 4;
    if (popAt + 8 > limit) return false;
    const uint32_t tail = U32(popAt);
    const int16_t scope = int16_t(tail & 0xFFFF);
    if ((tail & 0xFFFF0000u) != 0x45550000u || (scope != -7 && scope != -5)) return false;
    const uint32_t bits = U32(popAt + 4);
    if ((bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) !=
        (vm::kRefNoIndex | vm::kRefInstanceInWord))
        return false;
    d->kind = STEP_ARITH;
    d->destAt = popAt;
    d->end = popAt + 8;
    d->instructions = d->a.instructions + d->b.instructions + 2;
    return true;
}

// Runtime operands, resolved at loop entry.
struct LoopOperand {
    const RValue* cell;  // null for a constant
    double constant;
    RValue* arrayCell;   // element operands: the array's local; cell is the index
};
struct LoopStep {
    StepKind kind;
    LoopOperand a;
    LoopOperand b;
    int op;
    RValue* dest;
    int32_t pc;
    int32_t index;
};

bool ResolveOperand(const LoopOperandDesc& d, VMExecContext* ctx, LoopOperand* out)
{
    const uint8_t* at = d.at;
    out->cell = nullptr;
    out->constant = 0;
    out->arrayCell = nullptr;
    switch (d.kind) {
    case SRC_IMM: out->constant = int16_t(U32(at) & 0xFFFF); return true;
    case SRC_DOUBLE: out->constant = D(at + 4); return true;
    case SRC_INT: out->constant = I32(at + 4); return true;
    case SRC_LOCAL:
    case SRC_GLOBAL:
    case SRC_ELEMENT: {
        BRObjectBase* holder = d.kind == SRC_GLOBAL ? g_GlobalObject : ctx->locals;
        if (!holder) return false;
        out->cell = FindCell(holder, int32_t(U32(at + 4) & vm::kRefIdMask) - kVariableSlotBase);
        if (!out->cell) return false;
        if (d.kind == SRC_ELEMENT) {
            out->arrayCell = FindCell(holder, int32_t(U32(at + 16) & vm::kRefIdMask) - kVariableSlotBase);
            if (!out->arrayCell) return false;
        }
        return true;
    }
    default: {
        const int32_t k = int32_t(U32(at + 4) & vm::kRefIdMask) - g_InstanceBuiltinCount - 2;
        if (k < 0 || k >= VMArgumentCount) return false;
        out->cell = reinterpret_cast<const RValue*>(reinterpret_cast<const uint8_t*>(VMArgumentArray) + 16 * k);
        return true;
    }
    }
}

inline bool RealAt(const RValue* c, double* out)
{
    if (KindAt(reinterpret_cast<const uint8_t*>(c)) != VALUE_REAL) return false;
    *out = D(reinterpret_cast<const uint8_t*>(c));
    return true;
}

inline bool LoopValue(const LoopOperand& o, double* out)
{
    if (!o.cell) {
        *out = o.constant;
        return true;
    }
    if (!o.arrayCell) return RealAt(o.cell, out);
    double di;
    if (!RealAt(o.cell, &di) || o.arrayCell->Kind() != VALUE_ARRAY || !o.arrayCell->pArray) return false;
    RefDynamicArrayOfRValue* a = o.arrayCell->pArray;
    const int32_t i = TruncToInt32(di);
    if (i < 0 || i >= a->m_length || !RealAt(&a->m_elements[i], out)) return false;
    if (a->m_owner == 0) a->m_owner = ArrayOwnerToken;
    return true;
}

// a[i] = value for an array this code owns; false to leave it to the plain path.
inline bool LoopStore(const LoopStep& st)
{
    double value;
    double di;
    if (!LoopValue(st.a, &value) || !RealAt(st.b.cell, &di)) return false;
    RValue* cell = st.dest;
    if (cell->Kind() != VALUE_ARRAY || !cell->pArray) return false;
    RefDynamicArrayOfRValue* a = cell->pArray;
    if (a->m_owner != ArrayOwnerToken || (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE)) return false;
    const int32_t i = TruncToInt32(di);
    if (i < 0 || i > a->m_length || i == INT32_MAX) return false;
    if (i == a->m_length) {
        a->Resize(i + 1);
    } else if (!PlainNumberKind(a->m_elements[i].kind) || a->m_elements[i].Kind() == VALUE_UNSET) {
        return false;
    }
    RValue& e = a->m_elements[i];
    e.val = value;
    e.flags = 0;
    e.kind = VALUE_REAL;
    return true;
}

void* FusedLoop(uint32_t w, void* sp, const uint8_t* operand, void* ctxv)
{
    VMExecContext* ctx = Ctx(ctxv);
    LoopStep steps[kMaxLoopSteps];
    int n = 0;
    const uint8_t* at = operand - 4;
    const uint8_t* limit = ctx->codeBytes + ctx->codeSize;
    int32_t index = ctx->index - 1;
    const uint8_t* testEnd = nullptr;
    int32_t testIndexAfter = 0;
    while (n < kMaxLoopSteps) {
        LoopStepDesc d;
        if (!DecodeStep(at, limit, &d)) break;
        LoopStep& st = steps[n];
        st.kind = d.kind;
        st.pc = int32_t(at - ctx->codeBytes);
        st.index = index;
        if (!ResolveOperand(d.a, ctx, &st.a) || !ResolveOperand(d.b, ctx, &st.b)) break;
        if (d.kind == STEP_TEST) {
            st.op = int((d.opWord >> 8) & 0xF);
            st.dest = nullptr;
            testEnd = d.end;
            testIndexAfter = index + d.instructions;
            ++n;
            break;
        }
        if (d.kind == STEP_STORE) {
            st.op = 0;
            st.dest = ctx->locals ? FindOrAllocCell(ctx->locals, int32_t(U32(d.destAt + 4) & vm::kRefIdMask) -
                                                                   kVariableSlotBase)
                                  : nullptr;
        } else {
            const uint32_t op = d.opWord >> 24;
            st.op = op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : AR_MUL;
            BRObjectBase* holder = int16_t(U32(d.destAt) & 0xFFFF) == -7 ? ctx->locals : g_GlobalObject;
            st.dest = holder ? FindOrAllocCell(holder, int32_t(U32(d.destAt + 4) & vm::kRefIdMask) - kVariableSlotBase)
                             : nullptr;
        }
        if (!st.dest) break;
        ++n;
        at = d.end;
        index += d.instructions;
    }
    if (!testEnd) return Fallback(w, sp, operand, ctxv);
    const double eps = g_CompareEpsilon;
    int stop = 0;  // the step that could not run as a real operation
    for (;;) {
        int i = 0;
        for (; i < n - 1; ++i) {
            const LoopStep& st = steps[i];
            if (st.kind == STEP_STORE) {
                if (!LoopStore(st)) break;
                continue;
            }
            double a;
            double b;
            if (!LoopValue(st.a, &a) || !LoopValue(st.b, &b) || !PlainNumberKind(st.dest->kind)) break;
            st.dest->val = st.op == AR_ADD ? a + b : st.op == AR_SUB ? a - b : a * b;
            st.dest->flags = 0;
            st.dest->kind = VALUE_REAL;
        }
        if (i < n - 1) {
            stop = i;
            break;
        }
        const LoopStep& test = steps[n - 1];
        double a;
        double b;
        if (!LoopValue(test.a, &a) || !LoopValue(test.b, &b)) {
            stop = n - 1;
            break;
        }
        double d = a - b;
        if (std::isnan(d) && std::isinf(a) && std::isinf(b) && (a > 0) == (b > 0)) d = 0.0;
        if (!CompareDifference(test.op, d, eps)) {
            // Leaves the loop after the branch.
            ctx->pc = int32_t(testEnd - ctx->codeBytes);
            ctx->index = testIndexAfter;
            return sp;
        }
    }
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
    auto source = [&](size_t i, bool* isInt) -> SrcKind {
        const uint32_t w = U32(code + at[i]);
        const uint32_t n = sizeOf(i);
        if (uint32_t(at[i]) + n > uint32_t(size)) return SRC_NONE;
        SrcKind k = SourceOf(w, n);
        if (k == SRC_NONE && n == 8 && IsArgumentPush(w, code + at[i] + 4)) k = SRC_ARG;
        *isInt = k == SRC_IMM || k == SRC_INT;
        return k;
    };
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        const uint32_t w0 = U32(code + at[i]);
        const uint32_t w1 = U32(code + at[i + 1]);
        if ((w0 >> 24) == vm::OP_PUSHI && (w1 >> 24) == vm::OP_CONV && (w1 & 0xFFFF0F00u) == 0x07520000u)
            handlers[i] = FusedConstant;
        // push.i / push.d with an operand, then conv to a value of the same type.
        const uint32_t pt = (w0 >> 16) & 0xF;
        if ((w0 >> 24) == vm::OP_PUSH && (pt == vm::T_INT || pt == vm::T_DOUBLE) && sizeOf(i) == (pt == vm::T_INT ? 8u : 12u) &&
            (w1 & 0xFFFF0F00u) == (0x07500000u | (pt << 16)))
            handlers[i] = FusedOperandConstant;
        // push b; op with a value on the stack as the left operand.
        bool isInt = false;
        const SrcKind kb = source(i, &isInt);
        const uint32_t op = w1 >> 24;
        if (kb != SRC_NONE && sizeOf(i + 1) == 4 && (op == vm::OP_ADD || op == vm::OP_SUB || op == vm::OP_MUL) &&
            ((w1 >> 8) & 0xF) == 0 && ((w1 >> 20) & 0xF) == vm::T_VAR) {
            const uint32_t pushed = (w0 >> 24) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : pt;
            if (((w1 >> 16) & 0xF) == pushed) {
                const int o = op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : AR_MUL;
                handlers[i] = kFusedSourceArith[size_t(kb * 3 + o)];
            }
        }
        // op.v.v of two stack values, then pop.v.v to a local or global.
        const uint32_t op0 = w0 >> 24;
        if ((op0 == vm::OP_ADD || op0 == vm::OP_SUB || op0 == vm::OP_MUL) && (w0 & 0x00FFFF00u) == 0x00550000u &&
            sizeOf(i) == 4 && sizeOf(i + 1) == 8 && (w1 & 0xFFFF0000u) == 0x45550000u) {
            const int16_t scope = int16_t(w1 & 0xFFFF);
            const uint32_t bits = U32(code + at[i + 1] + 4);
            if ((scope == -7 || scope == -5) && (bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) ==
                                                    (vm::kRefNoIndex | vm::kRefInstanceInWord)) {
                const int o = op0 == vm::OP_ADD ? AR_ADD : op0 == vm::OP_SUB ? AR_SUB : AR_MUL;
                handlers[i] = kFusedStackArithPop[o][scope == -5 ? 1 : 0];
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
        const uint32_t op = opw >> 24;
        const uint32_t t1 = (opw >> 16) & 0xF;
        const uint32_t t2 = (opw >> 20) & 0xF;
        const uint32_t w0 = U32(code + at[i]);
        const uint32_t w1 = U32(code + at[i + 1]);
        const uint32_t type0 = (w0 >> 24) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : (w0 >> 16) & 0xF;
        const uint32_t type1 = (w1 >> 24) == vm::OP_PUSHI ? uint32_t(vm::T_INT) : (w1 >> 16) & 0xF;
        if (sizeOf(i + 2) != 4 || t2 != type0 || t1 != type1 || ((opw >> 8) & 0xF) != 0) continue;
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
        const uint32_t op = opw >> 24;
        const uint32_t t1 = (opw >> 16) & 0xF;
        const uint32_t t2 = (opw >> 20) & 0xF;
        if (sizeOf(i + 2) != 4) continue;
        // The operand types the op word names must be those the pushes produce.
        auto typeOf = [&](size_t j) -> uint32_t {
            const uint32_t w = U32(code + at[j]);
            if ((w >> 24) == vm::OP_PUSHI) return vm::T_INT;
            return (w >> 16) & 0xF;
        };
        if (t2 != typeOf(i) || t1 != typeOf(i + 1)) continue;
        const uint32_t tail = U32(code + at[i + 3]);
        if ((op == vm::OP_ADD || op == vm::OP_SUB || op == vm::OP_MUL) && (t1 == vm::T_VAR || t2 == vm::T_VAR) &&
            ((opw >> 8) & 0xF) == 0) {
            const int16_t scope = int16_t(tail & 0xFFFF);
            if ((tail & 0xFFFF0000u) != 0x45550000u || (scope != -7 && scope != -5) || sizeOf(i + 3) != 8) continue;
            const uint32_t bits = U32(code + at[i + 3] + 4);
            if ((bits & (vm::kRefNoIndex | vm::kRefInstanceInWord | vm::kRefInstanceBase)) !=
                (vm::kRefNoIndex | vm::kRefInstanceInWord))
                continue;
            const int o = op == vm::OP_ADD ? AR_ADD : op == vm::OP_SUB ? AR_SUB : AR_MUL;
            handlers[i] = kFusedArith[size_t(((ka * kSourceKinds + kb) * 3 + o) * 2 + (scope == -5 ? 1 : 0))];
        } else if (op == vm::OP_SET) {
            const uint32_t kind = (opw >> 8) & 0xF;
            const uint32_t bop = tail >> 24;
            if (kind >= 1 && kind <= 6 && (bop == vm::OP_BT || bop == vm::OP_BF) && sizeOf(i + 3) == 4)
                handlers[i] = kFusedCompare[size_t((ka * kSourceKinds + kb) * 2 + (bop == vm::OP_BT ? 1 : 0))];
        }
    }
    // Loops made only of updates of reals and array elements, closed by a
    // test that branches back to their start.
    for (size_t start = 0; start < at.size(); ++start) {
        const uint8_t* p = code + at[start];
        const uint8_t* limit = code + size;
        int steps = 0;
        LoopStepDesc d;
        bool closed = false;
        while (steps < kMaxLoopSteps && DecodeStep(p, limit, &d)) {
            ++steps;
            if (d.kind == STEP_TEST) {
                const uint8_t* branch = d.end - 4;
                const uint32_t bw = U32(branch);
                const int64_t target = int64_t(branch - code) + 4 * int64_t(int32_t(bw << 9) >> 9);
                closed = target == at[start] && steps > 1;
                break;
            }
            p = d.end;
        }
        if (closed) handlers[start] = FusedLoop;
    }
    handlers[count] = FusedTableMark;
}

// ---------------------------------------------------------------- loops

// Applies a pending resume for ctx; false when another context is to resume.
bool ApplyResume(VMExecContext* ctx, uint8_t** sp)
{
    if (g_PendingResume.context != ctx) return false;
    VM_WithDropFrames(ctx, g_PendingResume.sp);
    *sp = g_PendingResume.sp - 16;
    Put(*sp, g_PendingResume.value);
    memset(&g_PendingResume.value, 0, sizeof g_PendingResume.value);
    g_PendingResume.pending = false;
    VMArgumentCount = g_PendingResume.argCount;
    VMArgumentArray = g_PendingResume.args;
    return true;
}

// The instruction loop; returns the stack pointer when the run ends (or a
// resume belongs to an outer run).
// The instruction loop; returns the stack pointer when the run ends (or a
// resume belongs to an outer run). pc and the instruction index are kept in
// registers: after each handler they are compared with what the context
// holds, so that the common straight-line case does not wait on the reload.
template <bool Debug>
uint8_t* Run(VMExecContext* ctx, uint8_t* sp)
{
    int32_t pc = ctx->pc;
    int32_t index = ctx->index;
    for (;;) {
        if (__builtin_expect(pc >= ctx->codeSize, 0)) {
            if (ctx->depth > 0) {
                sp = PopCallFrame(ctx) - 16;
                PutReal(sp, 0.0);
                pc = ctx->pc;
                index = ctx->index;
                continue;
            }
            ctx->pc = pc;
            return sp;
        }
        const uint8_t* code = ctx->codeBytes;
        uint32_t w = U32(code + pc);
        VMHandler h;
        if constexpr (Debug) {
            // A stop between steps runs as a breakpoint on this instruction.
            if (VM_DebugShouldStop(ctx, pc)) w = kVMStepBreakWord;
            h = kHandlers[(w >> 24) & 0x1F];
        } else {
            h = ctx->handlers[index];
        }
        const int32_t next = pc + 4 + OperandBytes(w);
        ctx->currentPc = pc;
        ctx->pc = next;
        ctx->index = index + 1;
        sp = static_cast<uint8_t*>(h(w, sp, code + pc + 4, ctx));
        if (__builtin_expect(g_PendingResume.pending, 0)) {
            if (!ApplyResume(ctx, &sp)) return sp;
        }
        const int32_t npc = ctx->pc;
        const int32_t nindex = ctx->index;
        if (__builtin_expect(npc == next && nindex == index + 1, 1)) {
            pc = next;
            index = index + 1;
        } else {
            pc = npc;
            index = nindex;
        }
    }
}

template <bool Debug>
void Execute(VMExecContext* ctx, RValue* result)
{
    const int32_t savedCount = VMArgumentCount;
    CurrentVMContext = ctx;
    uint8_t* sp = ctx->frame;
    for (;;) {
        try {
            sp = Run<Debug>(ctx, sp);
            break;
        } catch (const BRQVLException& e) {
            if (g_ThrowValueHook && VM_HasActiveTry()) {
                const RValue thrown = e.ToValue();
                g_ThrowValueHook(&thrown);
                if (g_PendingResume.pending && ApplyResume(ctx, &sp)) continue;
                break;
            }
            throw;
        }
    }
    VMArgumentCount = savedCount;
    if (result && sp + 16 <= ctx->frame) memcpy(result, sp, 16);
}

} // namespace

// ---------------------------------------------------------------- public entry points

int32_t MethodLength(BRObjectBase* function)
{
    const RValue* length = MethodMember(static_cast<CScriptRef*>(function), s_lengthName);
    if (!length || length->Kind() == VALUE_UNSET) return 0;
    return std::clamp(ValueToInt32(length), 0, kMaxCallArguments);
}

void CheckFrameMarker(const uint8_t* frame)
{
    if (U32(frame) != kVMFrameMarker) __builtin_trap();
}

void ExecuteFast(VMExecContext* context, RValue* result) { Execute<false>(context, result); }

void ExecuteDebug(VMExecContext* context, RValue* result, bool freeGivenLocals)
{
    Execute<true>(context, result);
    if (freeGivenLocals && context->localsGiven > 0 && context->locals) {
        FreeLocals(context->locals);
        context->locals = nullptr;
    }
}

bool g_VMDebuggerAttached = false;

void FreeTryRecords(uint8_t* frame);

void VMExec(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals, int32_t argc,
            RValue* args, BRObjectBase* argumentsObject)
{
    if (!code || !code->code) return;
    VMBuffer* buffer = code->code;
    if (g_VMTraceCalls) g_LogConsole.Output("script = %s\n", code->name ? code->name : "");
    uint8_t* base = TakeStack();
    if (!base) return;
    uint8_t* top = base + kVMStackSize;
    if (argc < 0) argc = 0;
    const int32_t n = std::max(argc, code->argsCount);
    // Arguments past what one stack holds are refused rather than written outside it.
    if (int64_t(n) * 16 + 16 + 120 + 1024 > kVMStackSize) {
        ReleaseStack(base);
        RaiseError("VMExec :: too many arguments (%d)", n);
        return;
    }
    uint8_t* argArea = top - 16 - 16 * n;
    if (argc > 0 && args) memcpy(argArea, args, size_t(argc) * 16);
    for (int32_t i = (args ? argc : 0); i < n; ++i) PutUndefined(argArea + 16 * i);
    const int32_t savedCount = VMArgumentCount;
    RValue* const savedArray = VMArgumentArray;
    VMArgumentCount = n;
    VMArgumentArray = reinterpret_cast<RValue*>(argArea);
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(self));

    VMCallFrame first{};
    first.marker = kVMFrameMarker;
    first.previousFrame = -1;
    first.argCount = n;
    first.argDistance = int32_t(argArea - base);
    uint8_t* frame = argArea - sizeof(VMCallFrame);
    StoreFrame(frame, first);

    VMExecContext ctx{};
    ctx.code = code;
    ctx.buffer = buffer;
    ctx.name = code->name;
    ctx.debugInfo = code->debugInfo;
    ctx.source = code->errorSource;
    ctx.self = self;
    ctx.other = other;
    ctx.args = VMArgumentArray;
    ctx.argCount = n;
    ctx.stackBase = base;
    ctx.stackSize = kVMStackSize;
    ctx.frame = frame;
    ctx.depth = 0;
    ctx.outer = CurrentVMContext;
    if (ctx.outer) ctx.outer->inner = &ctx;
    CurrentVMContext = &ctx;
    PrepareBuffer(&ctx);
    const int32_t startIndex = StartIndex(&ctx, code->blockOffset);
    if (startIndex >= 0) {
        ctx.pc = int32_t(code->blockOffset);
        ctx.index = startIndex;
    } else {
        ctx.pc = ctx.codeSize;  // nothing to run at that offset
    }
    if (locals) {
        ctx.locals = locals;
        ctx.localsGiven = 1;
    } else {
        ctx.locals = NewLocalsObject(MaxLocals(code));
        ctx.localsGiven = 0;
    }
    if (argumentsObject && ctx.locals) StoreArgumentsObject(ctx.locals, argumentsObject);
    // Code that may capture its locals leaves them to the collector.
    BRObjectBase* const ownLocals = ctx.localsGiven == 0 && !(code->flags & kCodeKeepLocals) ? ctx.locals : nullptr;

    auto finish = [&](bool copyBack) {
        VM_WithDropFrames(&ctx, nullptr);
        // Frames a throw left behind, and the first frame, still hold their try records.
        const uint8_t* top = ctx.stackBase + ctx.stackSize;
        for (uint8_t* f = ctx.frame; f;) {
            CheckFrameMarker(f);
            FreeTryRecords(f);
            const int32_t previous = VM_FRAME_GET(f, previousFrame);
            f = previous >= 0 ? const_cast<uint8_t*>(top) - previous : nullptr;
        }
        CurrentVMContext = ctx.outer;
        if (ctx.outer) ctx.outer->inner = nullptr;
        if (copyBack && argc > 0 && args) memcpy(args, argArea, size_t(argc) * 16);
        VMArgumentCount = savedCount;
        VMArgumentArray = savedArray;
        ResetScratchArea();
        ReleaseStack(ctx.stackBase);
        if (ownLocals) FreeLocals(ownLocals);
    };
    try {
        if (g_VMDebuggerAttached) {
            ExecuteDebug(&ctx, result, false);
        } else {
            ExecuteFast(&ctx, result);
        }
    } catch (...) {
        // The argument area moved with a grown stack.
        argArea = reinterpret_cast<uint8_t*>(ctx.stackBase + ctx.stackSize - 16 - 16 * n);
        finish(true);
        throw;
    }
    argArea = reinterpret_cast<uint8_t*>(ctx.stackBase + ctx.stackSize - 16 - 16 * n);
    finish(!g_PendingResume.pending);
}

void FreeTryRecords(uint8_t* frame)
{
    // Every record still linked belongs to this frame: nested try blocks left
    // by a return or a throw are freed with it.
    for (VMTryRecord* t = VM_FRAME_GET(frame, tryRecords); t;) {
        VMTryRecord* next = t->next;
        MemoryManager::Free(t);
        t = next;
    }
    VM_FRAME_SET(frame, tryRecords, static_cast<VMTryRecord*>(nullptr));
}

uint8_t* GrowVMStack(VMExecContext* ctx, uint8_t* sp)
{
    const int32_t oldSize = ctx->stackSize;
    const int32_t newSize = oldSize + kVMStackSize;
    uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(newSize), "Files/Code/VM_Exec", __LINE__, true));
    memcpy(block + kVMStackSize, ctx->stackBase, size_t(oldSize));
    const ptrdiff_t delta = (block + kVMStackSize) - ctx->stackBase;
    ReleaseStack(ctx->stackBase);
    ctx->stackBase = block;
    ctx->stackSize = newSize;
    ctx->frame += delta;
    ctx->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(ctx->args) + delta);
    VMArgumentArray = ctx->args;
    return sp + delta;
}

namespace {

// The rarer parts of a call, kept out of the inlined path.
__attribute__((noinline)) void TraceCall(CScript* script, const CCode* code)
{
    const char* name = g_VMScriptHooks.name ? g_VMScriptHooks.name(script) : code->name;
    g_LogConsole.Output("script call = %s\n", name ? name : "");
}

// Makes room for the frame record and the missing arguments, then moves the
// arguments down over the room the missing ones take.
__attribute__((noinline)) uint8_t* MakeCallRoom(VMExecContext* ctx, uint8_t* args, int32_t argc, int32_t n)
{
    const int64_t needed = 1024 + 16 * int64_t(n - argc) + int64_t(sizeof(VMCallFrame));
    while (args - ctx->stackBase < needed) args = GrowVMStack(ctx, args);
    if (n > argc) {
        uint8_t* moved = args - 16 * (n - argc);
        memmove(moved, args, size_t(argc) * 16);
        args = moved;
        for (int32_t k = argc; k < n; ++k) PutUndefined(args + 16 * k);
    }
    return args;
}

__attribute__((noinline)) void SetMethodPrototype(VMExecContext* ctx, CCode* code)
{
    ctx->self->m_prototype = code->GetMethodPrototype();
}

__attribute__((noinline)) void SetCalleeLocals(VMExecContext* ctx, CCode* code, BRObjectBase* locals,
                                               BRObjectBase* argumentsObject)
{
    if (locals) {
        ctx->locals = locals;
        ctx->localsGiven = 1;
        if (argumentsObject) StoreArgumentsObject(locals, argumentsObject);
    } else {
        ctx->locals = NewLocalsObject(MaxLocals(code));
        // Code that may capture its locals leaves them to the collector.
        ctx->localsGiven = (code->flags & kCodeKeepLocals) ? 1 : 0;
    }
}

// Pushes the frame record below the arguments and switches the context to a
// code unit that has byte code; returns the frame record.
__attribute__((always_inline)) inline uint8_t* EnterCode(CScript* script, CCode* code, int32_t argc, uint8_t* args,
                                                         VMExecContext* ctx, BRObjectBase* locals,
                                                         BRObjectBase* argumentsObject)
{
    if (__builtin_expect(g_VMTraceCalls, 0)) TraceCall(script, code);
    const int32_t n = std::max(argc, code->argsCount);
    // The common case: no padding, and room for the frame and then some.
    if (__builtin_expect(n > argc || args - ctx->stackBase < 1024 + int64_t(sizeof(VMCallFrame)), 0))
        args = MakeCallRoom(ctx, args, argc, n);
    uint8_t* top = Top(ctx);
    uint8_t* frame = args - sizeof(VMCallFrame);
    VMBuffer* const callerBuffer = ctx->buffer;
    VM_FRAME_SET(frame, marker, kVMFrameMarker);
    VM_FRAME_SET(frame, returnPc, ctx->pc);
    VM_FRAME_SET(frame, argCount, ctx->argCount);
    VM_FRAME_SET(frame, previousFrame, ctx->frame ? int32_t(top - ctx->frame) : -1);
    VM_FRAME_SET(frame, localsGiven, ctx->localsGiven);
    VM_FRAME_SET(frame, argDistance, int32_t(top - reinterpret_cast<uint8_t*>(ctx->args)));
    VM_FRAME_SET(frame, self, ctx->self);
    VM_FRAME_SET(frame, other, ctx->other);
    VM_FRAME_SET(frame, code, ctx->code);
    VM_FRAME_SET(frame, buffer, callerBuffer);
    VM_FRAME_SET(frame, debugInfo, ctx->debugInfo);
    VM_FRAME_SET(frame, source, ctx->source);
    VM_FRAME_SET(frame, name, ctx->name);
    VM_FRAME_SET(frame, tryRecords, static_cast<VMTryRecord*>(nullptr));
    VM_FRAME_SET(frame, locals, ctx->locals);
    VM_FRAME_SET(frame, savedPrototype, ctx->self ? ctx->self->m_prototype : nullptr);
    VM_FRAME_SET(frame, returnIndex, ctx->index);
    VM_FRAME_SET(frame, ownsLocals, 0);
    VM_FRAME_SET(frame, reserved, static_cast<void*>(nullptr));

    ctx->code = code;
    ctx->buffer = code->code;
    ctx->debugInfo = code->debugInfo;
    ctx->source = code->errorSource;
    ctx->name = code->name;
    ctx->frame = frame;
    ctx->args = reinterpret_cast<RValue*>(args);
    ctx->argCount = n;
    const uint32_t flags = code->flags;
    if (__builtin_expect((flags & kCodeMethod) && ctx->self, 0)) SetMethodPrototype(ctx, code);
    PrepareBufferAfter(ctx, callerBuffer);
    const int32_t startIndex = StartIndex(ctx, code->blockOffset);
    if (__builtin_expect(startIndex >= 0, 1)) {
        ctx->pc = int32_t(code->blockOffset);
        ctx->index = startIndex;
    } else {
        ctx->pc = ctx->codeSize;
    }
    VMArgumentCount = n;
    VMArgumentArray = ctx->args;
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    if (flags & kCodeNoLocals) {
        ctx->locals = nullptr;
        ctx->localsGiven = 1;
    } else {
        SetCalleeLocals(ctx, code, locals, argumentsObject);
    }
    ++ctx->depth;
    return frame;
}

__attribute__((noinline)) void ReleaseArgument(uint8_t* p)
{
    RValue v = V(p);
    FreeValue(&v);
    PutUndefined(p);
}

uint8_t* LeaveCodeFully(VMExecContext* ctx);

// The caller's state from its frame record; returns the stack top.
__attribute__((always_inline)) inline uint8_t* RestoreCaller(VMExecContext* ctx, const uint8_t* f)
{
    ctx->self = VM_FRAME_GET(f, self);
    ctx->other = VM_FRAME_GET(f, other);
    ctx->code = VM_FRAME_GET(f, code);
    ctx->debugInfo = VM_FRAME_GET(f, debugInfo);
    ctx->source = VM_FRAME_GET(f, source);
    ctx->name = VM_FRAME_GET(f, name);
    uint8_t* top = Top(ctx);
    const int32_t previous = VM_FRAME_GET(f, previousFrame);
    ctx->frame = previous >= 0 ? top - previous : nullptr;
    ctx->locals = VM_FRAME_GET(f, locals);
    ctx->localsGiven = VM_FRAME_GET(f, localsGiven);
    return top;
}

constexpr uint32_t kHoldingKinds = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR) | (1u << VALUE_OBJECT);

// String, array, pointer and struct values hold something to release.
inline bool HoldsSomething(const uint8_t* value)
{
    const uint32_t kind = U32(value + 12) & KIND_MASK;
    return kind < 32 && ((kHoldingKinds >> kind) & 1);
}

// The common return: nothing to free (no owned locals, try records or
// arguments that hold anything), no method prototype to restore. It calls
// nothing, so it needs no saved registers; anything else goes the full way.
__attribute__((always_inline)) inline uint8_t* LeaveCode(VMExecContext* ctx)
{
    uint8_t* f = ctx->frame;
    VMBuffer* const buffer = VM_FRAME_GET(f, buffer);
    const int32_t calleeCount = ctx->argCount;
    uint8_t* const calleeArgs = reinterpret_cast<uint8_t*>(ctx->args);
    bool plain = U32(f) == kVMFrameMarker && buffer && !(ctx->localsGiven == 0 && ctx->locals) &&
                 !VM_FRAME_GET(f, tryRecords) && !((ctx->code->flags & kCodeMethod) && ctx->self);
    for (int32_t i = 0; plain && i < calleeCount; ++i) plain = !HoldsSomething(calleeArgs + 16 * i);
    if (__builtin_expect(!plain, 0)) return LeaveCodeFully(ctx);
    // Back into the callee's own buffer (recursion) the decoded tables stay;
    // another buffer must have been decoded already.
    VMHandler* const handlers = buffer->handlers;
    const bool sameTables =
        buffer == ctx->buffer && handlers == ctx->handlers && buffer->offsetMap == ctx->offsetMap;
    if (!sameTables) {
        if (__builtin_expect(!handlers || handlers[buffer->instructionCount] != FusedTableMark, 0))
            return LeaveCodeFully(ctx);
        ctx->handlers = handlers;
        ctx->offsetMap = buffer->offsetMap;
        ctx->codeBytes = buffer->bytes;
        ctx->codeSize = buffer->size;
        ctx->buffer = buffer;
    }
    --ctx->depth;
    uint8_t* top = RestoreCaller(ctx, f);
    const int32_t returnPc = VM_FRAME_GET(f, returnPc);
    ctx->pc = returnPc;
    ctx->index = returnPc < ctx->codeSize ? ctx->offsetMap[returnPc >> 2] : 0;
    ctx->args = reinterpret_cast<RValue*>(top - VM_FRAME_GET(f, argDistance));
    ctx->argCount = VM_FRAME_GET(f, argCount);
    VMArgumentArray = ctx->args;
    VMArgumentCount = ctx->argCount;
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    return calleeArgs + 16 * calleeCount;
}

// Returns to the caller frame; the address just past the callee's arguments.
__attribute__((noinline)) uint8_t* LeaveCodeFully(VMExecContext* ctx)
{
    uint8_t* f = ctx->frame;
    if (__builtin_expect(U32(f) != kVMFrameMarker, 0)) __builtin_trap();
    --ctx->depth;
    VMBuffer* const buffer = VM_FRAME_GET(f, buffer);
    if (__builtin_expect(!buffer, 0)) return f + sizeof(VMCallFrame);
    if (__builtin_expect((ctx->code->flags & kCodeMethod) && ctx->self, 0))
        ctx->self->m_prototype = VM_FRAME_GET(f, savedPrototype);
    uint8_t* calleeArgs = reinterpret_cast<uint8_t*>(ctx->args);
    const int32_t calleeCount = ctx->argCount;
    if (ctx->localsGiven == 0 && ctx->locals) FreeLocals(ctx->locals);
    const VMBuffer* const calleeBuffer = ctx->buffer;
    ctx->buffer = buffer;
    uint8_t* top = RestoreCaller(ctx, f);
    PrepareBufferAfter(ctx, calleeBuffer);
    const int32_t returnPc = VM_FRAME_GET(f, returnPc);
    ctx->pc = returnPc;
    ctx->index = returnPc < ctx->codeSize ? ctx->offsetMap[returnPc >> 2] : 0;
    if (__builtin_expect(VM_FRAME_GET(f, tryRecords) != nullptr, 0)) FreeTryRecords(f);
    for (int32_t i = 0; i < calleeCount; ++i) {
        uint8_t* p = calleeArgs + 16 * i;
        if (HoldsSomething(p)) ReleaseArgument(p);
    }
    ctx->args = reinterpret_cast<RValue*>(top - VM_FRAME_GET(f, argDistance));
    ctx->argCount = VM_FRAME_GET(f, argCount);
    VMArgumentArray = ctx->args;
    VMArgumentCount = ctx->argCount;
    ArrayOwnerToken = static_cast<int64_t>(reinterpret_cast<intptr_t>(ctx->self));
    return calleeArgs + 16 * calleeCount;
}

} // namespace

uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* ctx, BRObjectBase* locals,
                    BRObjectBase* argumentsObject)
{
    if (!script) {
        VMError(ctx, "call to non-existent script\n");
        return args;
    }
    CCode* code = g_VMScriptHooks.code ? g_VMScriptHooks.code(script) : nullptr;
    if (!code || !code->code) {
        args -= 16;
        PutUndefined(args);
        return args;
    }
    return EnterCode(script, code, argc, args, ctx, locals, argumentsObject);
}

uint8_t* PopCallFrame(VMExecContext* ctx) { return LeaveCodeFully(ctx); }

bool VM_HasActiveTry()
{
    for (VMExecContext* c = CurrentVMContext; c; c = c->outer) {
        const uint8_t* top = Top(c);
        const uint8_t* f = c->frame;
        int32_t depth = c->depth;
        if (!f) continue;
        CheckFrameMarker(f);
        VMCallFrame fr = LoadFrame(f);
        while (depth > 0 && !fr.tryRecords && fr.previousFrame >= 0) {
            f = top - fr.previousFrame;
            CheckFrameMarker(f);
            fr = LoadFrame(f);
            --depth;
        }
        if (fr.tryRecords && (fr.tryRecords->catchOffset != -1 || fr.tryRecords->finallyOffset != -1)) return true;
    }
    return false;
}

void VMCallScriptIndex(int32_t scriptIndex, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                       RValue* args)
{
    CScript* script = ScriptByIndex(scriptIndex);
    CCode* code = script && g_VMScriptHooks.code ? g_VMScriptHooks.code(script) : nullptr;
    if (!code) {
        RaiseError("attempting to call invalid function with script index %d", scriptIndex + kScriptFunctionBase);
        return;
    }
    VMExec(code, self, other, result, nullptr, argc, args, nullptr);
}

void CallMethodValue(BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc, RValue* callee, RValue** args)
{
    const uint32_t kind = callee->Kind();
    FreeValue(result);
    SetUndefined(result);
    // Arguments travel as one contiguous copy.
    RValue small[8];
    RValue* copy = argc <= 8 ? small : static_cast<RValue*>(BR_ALLOC(sizeof(RValue) * size_t(argc)));
    struct Release {
        RValue* copy;
        RValue* small;
        int32_t n;
        ~Release()
        {
            for (int32_t i = 0; i < n; ++i) FreeValue(&copy[i]);
            if (copy != small) BR_FREE(copy);
        }
    } release{copy, small, argc};
    PushGCRoot(nullptr);
    for (int32_t i = 0; i < argc; ++i) {
        copy[i].kind = args[i]->kind;
        copy[i].flags = args[i]->flags;
        copy[i].v64 = args[i]->v64;
        CopyValue(&copy[i], args[i]);
    }
    PopGCRoots(1);
    if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
        const int32_t index = ValueToInt32(callee);
        if (index >= 0 && index < g_BuiltinFunctionCount && g_BuiltinFunctions[index].function) {
            GCHolderScope holder(nullptr);
            g_BuiltinFunctions[index].function(*result, self, other, argc, copy);
            return;
        }
        if (index >= kScriptFunctionBase && g_VMScriptHooks.exists && g_VMScriptHooks.exists(index - kScriptFunctionBase)) {
            VMCallScriptIndex(index - kScriptFunctionBase, self, other, result, argc, copy);
            return;
        }
        RaiseError("attempting to call invalid function with script index %d", index);
        return;
    }
    if (kind != VALUE_OBJECT || !callee->pObj || callee->pObj->m_objectKind != OBJECT_KIND_FUNCTION) {
        RaiseError("argument is not a method, unable to call");
        return;
    }
    auto* method = static_cast<CScriptRef*>(callee->pObj);
    if (method->m_boundSelf.Kind() == VALUE_OBJECT && method->m_boundSelf.pObj) self = method->m_boundSelf.pObj;
    if (method->m_callback) {
        GCHolderScope holder(nullptr);
        method->m_callback(*result, self, other, argc, copy);
        return;
    }
    if (method->m_script && g_CallScriptFunctionHook) {
        g_CallScriptFunctionHook(self, other, result, method, argc, copy);
        return;
    }
    if (method->m_script) {
        CCode* code = g_VMScriptHooks.code ? g_VMScriptHooks.code(method->m_script) : nullptr;
        if (code) VMExec(code, self, other, result, nullptr, argc, copy, nullptr);
    }
}

VMStackPoolStats VMStackPool_Stats()
{
    int32_t blocks = 0;
    for (const uint8_t* c = static_cast<const uint8_t*>(s_stackPool.m_chunks); c; c = *reinterpret_cast<const uint8_t* const*>(c))
        ++blocks;
    return VMStackPoolStats{s_stackPool.m_freeCount, s_stackPool.m_usedCount, blocks};
}

namespace {
void RunCode(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result)
{
    VMExec(code, self, other, result, nullptr, VMArgumentCount, VMArgumentArray, nullptr);
}

bool CallForText(const RValue* callee, BRObjectBase* self, RValue* result)
{
    if (callee->Kind() != VALUE_OBJECT || !callee->pObj || callee->pObj->m_objectKind != OBJECT_KIND_FUNCTION) return false;
    RValue c = *callee;
    CallMethodValue(self, self, result, 0, &c, nullptr);
    return true;
}

bool ScriptRunning() { return CurrentVMContext != nullptr; }
} // namespace

void VM_Init()
{
    SetVMHandlerTable(&kHandlerTable);
    SetCodeRunner(RunCode);
    SetScriptRunningQuery(ScriptRunning);
    InstallValueConversions();
    g_CallToStringHook = CallForText;
}

namespace {
// The interpreter is in place before any code can run.
const bool s_vmInstalled = (VM_Init(), true);
} // namespace
