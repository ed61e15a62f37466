// Variable access of the interpreter: the push and pop handlers, the one
// scope resolver they share, instance lookup and the argument slots.
#include "Code/VM_ExecInline.h"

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
#include "Code/VM_Break.h"
#include "Code/VM_Stack.h"
#include "Code/VM_Verify.h"
#include "Platform/MemoryManager.h"
#include "Code/Variable_ScopeChain.h"
#include "Code/Variable_Target.h"
#include "Code/Variable_Table.h"

using namespace vmstack;
using vm::Scope;

namespace vmexec {
namespace {

struct ReadState {
    bool instanceNotFound = false;
};
ReadState s_read;

// The object part of variable messages.
const char* TargetName(const VMExecContext* ctx, int32_t instance)
{
    return g_VMHooks.typeName(ctx->self, ctx->other, instance);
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

bool ReadCell(RValue* cell, BRObjectBase* self, int32_t index, bool write, RValue* out)
{
    // A property member is read through its getter even without an index.
    const bool property = cell->kind == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_PROPERTY;
    if (index == kNoIndex && !write && !property) {
        AssignValue(out, cell);
        return true;
    }
    if (write) return ArrayGetElementRef(out, cell, self, index);
    return ArrayGetElement(out, cell, self, index, false, false);
}

inline bool IsAccessorPairCell(const RValue* cell)
{
    return cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_ACCESSOR;
}

// A member that obj does not hold itself. Script-object mode reads it along
// the prototype chain (getters run); otherwise the prototype is looked at
// one level up, then the running code's method prototype, where statics live.
bool GetInherited(BRObjectBase* obj, int32_t id, int32_t index, BRObjectBase* self, const CCode* code, RValue* out)
{
    if (g_VMHooks.propertyGet) {
        if (index != kNoIndex) return true;
        RValue base;
        base.pObj = obj;
        base.flags = 0;
        base.kind = VALUE_OBJECT;
        GCHolderScope holder(obj);
        g_VMHooks.propertyGet(&base, id, nullptr, out);
        return true;
    }
    for (BRObjectBase* holder : {obj->m_prototype, code ? code->methodPrototype : nullptr}) {
        if (!holder) continue;
        RValue* cell = holder->FindVarById(id);
        if (!cell || cell->Kind() == VALUE_UNSET) continue;
        GCHolderScope hold(holder);
        return ReadCell(cell, self, index, false, out);
    }
    return true;  // the result stays unset
}

bool GetDirect(BRObjectBase* obj, int32_t id, int32_t index, bool write, BRObjectBase* self, const CCode* code,
               RValue* out)
{
    if (!obj) return false;
    // Instance built-ins are computed only for instances; anything else keeps
    // such an id as a member.
    if (id < kVariableSlotBase && id >= 0 && id < g_InstanceBuiltinCount && obj->m_objectKind == OBJECT_KIND_INSTANCE) {
        if (!g_BuiltinVariables[id].getter) return false;
        return g_BuiltinVariables[id].getter(obj, index, out);
    }
    RValue* cell = write ? obj->FindOrAllocVarById(id) : obj->FindVarById(id);
    if (!cell || cell->Kind() == VALUE_UNSET) {
        if (!write) return GetInherited(obj, id, index, self, code, out);
        if (!cell) return true;
    }
    if (__builtin_expect(g_VMHooks.propertyGet && !write && IsAccessorPairCell(cell), 0))
        return GetInherited(obj, id, index, self, code, out);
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

} // namespace

BRObjectBase* FindInstance(int32_t target, VMExecContext* ctx)
{
    BRObjectBase* o = g_VMHooks.findInstance(target, ctx->self, ctx->other);
    if (!o) s_read.instanceNotFound = true;
    return o;
}

namespace {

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

} // namespace

void ScopeError(VMExecContext* ctx, bool reference, const char* format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (void (*hook)(const char*) = reference ? g_VMHooks.referenceError : g_VMHooks.typeError) hook(text);
    VMError(ctx, "%s", text);
}

namespace {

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

} // namespace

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

namespace {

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
        *r = Ref{-1, kNoIndex, vm::Imm16(w), 0};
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
        r->instance = vm::Imm16(w);
    } else {
        r->instance = I32(sp);
        sp += 4;
    }
    r->id = vm::RefId(bits);
    if (bits & vm::kRefInstanceBase) r->instance += vm::kInstanceIdBase;
    return sp;
}

// The stack-top and member scopes read further entries; taken from the stack
// they are honoured only where the verifier saw them pushed as constants.
bool StackScopeUnproven(uint32_t w, VMExecContext* ctx, const Ref& r)
{
    if (Scope(r.instance) != Scope::StackTop && Scope(r.instance) != Scope::Member) return false;
    if (vm::HasOperand(w) && !(r.bits & vm::kRefInstanceInWord) && !VM_StackScopeProven(ctx)) {
        VMError(ctx, "Execution Error - instance %d taken from a value where only a constant may name it", r.instance);
        return true;
    }
    return false;
}

void PushFailure(VMExecContext* ctx, const Ref& r, const RValue& result, bool failed)
{
    if (result.Kind() == VALUE_UNSET) {
        // Script-object mode leaves the unset value on the stack.
        if (g_VMHooks.referenceError) return;
        VMError(ctx, "Variable %s.%s(%d, %d) not set before reading it.", TargetName(ctx, r.instance), VariableName(r.id),
                r.id, r.index);
        return;
    }
    if (!failed) return;
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = false;
        VMError(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                g_ArrayIndexError.index, g_ArrayIndexError.length, r.instance, VariableName(r.id), r.id, r.index);
    } else if (s_read.instanceNotFound) {
        VMError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.instance, TargetName(ctx, r.instance));
    } else {
        VMError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", r.instance, VariableName(r.id), r.id, r.index);
    }
}

// ---------------------------------------------------------------- the scope resolver
//
// Push and pop find the place of a variable the same way: Resolve turns the
// scope of a reference into a Place, and ReadPlace and WritePlace do the one
// access each needs. Where a scope treats reads and writes differently (a
// missing locals object, the declaration form, unresolvable stack values) the
// resolver decides by the access, so that errors and their order stay those
// each handler has always given.

enum class Access : uint8_t {
    Read,     // push
    Write,    // pop
    Declare,  // pop of undefined: declares an enclosing-scope local
};

struct Place {
    enum Kind : uint8_t {
        Instance,       // a variable of `object` (null: there is none)
        Cell,           // `cell` itself, `holder` (if any) held meanwhile
        LocalCell,      // the running code's local `cell`
        GlobalBuiltin,  // a built-in variable that no instance holds
        Argument,       // argument `argument` of the running code, element `index`
        AllTargets,     // every instance the instance number names (writes)
        ScopeChain,     // the scope chain of script-object mode
        Element,        // element `index` of the array value `container`
        Keyed,          // member `key` of `object`
        Property,       // script-object mode: member of `object` or, for
                        // reads, of the value `container` (its own data
                        // member as a variable, else the property operations)
        Done,           // nothing left to access; `ok` tells the outcome
        Stop,           // an error was raised: the handler returns at once
    };
    Kind kind = Done;
    bool ok = true;
    BRObjectBase* object = nullptr;
    BRObjectBase* holder = nullptr;
    RValue* cell = nullptr;
    RValue* container = nullptr;
    const RValue* key = nullptr;
    int32_t argument = 0;
    int32_t index = kNoIndex;
    // Stack values the access still reads; released once it is done.
    RValue* release[2] = {nullptr, nullptr};
};

inline Place At(Place::Kind kind, bool ok = true)
{
    Place p;
    p.kind = kind;
    p.ok = ok;
    return p;
}
inline Place InstancePlace(BRObjectBase* object)
{
    Place p = At(Place::Instance);
    p.object = object;
    return p;
}
inline Place CellPlace(RValue* cell, BRObjectBase* holder)
{
    Place p = At(Place::Cell);
    p.cell = cell;
    p.holder = holder;
    return p;
}
inline Place ArgumentPlace(int32_t k, int32_t index)
{
    Place p = At(Place::Argument);
    p.argument = k;
    p.index = index;
    return p;
}

// Script objects carry their own hooks; instances have none (their
// prototype, a method's, may have).
inline bool HasPropertyHooks(const BRObjectBase* o) { return o->m_getOwnProperty != nullptr; }

inline bool IsNullObject(const RValue& v)
{
    return v.Kind() == VALUE_NULL || (v.Kind() == VALUE_OBJECT && !v.pObj);
}

inline bool IsPrimitiveValue(const RValue& v)
{
    switch (v.Kind()) {
    case VALUE_STRING:
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    default: return false;
    }
}

// Script-object mode: a member of the stack value of scope -9 as the
// property operations see it. Instance built-ins, element references and
// the writes to primitives keep the scope's own rules (false).
bool ScriptObjectMemberPlace(VMExecContext* ctx, const Ref& r, RValue* extra, bool read, Place* out)
{
    RValue& base = extra[0];
    if (r.index != kNoIndex || (r.bits & vm::kRefWrite)) return false;
    if (IsNullObject(base)) {
        // null has no members, as undefined has none.
        FreeAndUndefine(&base);
        if (g_VMBadRefsIgnore) {
            *out = At(Place::Done);
            return true;
        }
        ScopeError(ctx, false, "Variable %s.%s(%d, %d) cannot be resolved.", "instance", VariableName(r.id), r.id,
                   r.index);
        *out = At(read ? Place::Done : Place::Stop);
        return true;
    }
    BRObjectBase* o = base.Kind() == VALUE_OBJECT ? base.pObj
                      : base.Kind() == VALUE_PTR  ? static_cast<BRObjectBase*>(base.ptr)
                                                  : nullptr;
    if (o) {
        if (r.id >= 0 && r.id < g_InstanceBuiltinCount && o->m_objectKind == OBJECT_KIND_INSTANCE) return false;
        // An object without property hooks (an instance) stores its variables as such.
        if (!read && !HasPropertyHooks(o)) return false;
    } else if (!read || !IsPrimitiveValue(base)) {
        return false;
    }
    *out = At(Place::Property);
    out->object = o;
    out->container = &base;
    out->release[0] = &base;
    return true;
}

// Where the variable of r lives. `extra` holds the stack values of the
// StackTop and Member scopes; a read may already set `result` (bad references read undefined).
Place Resolve(VMExecContext* ctx, const Ref& r, RValue* extra, Access access, RValue* result)
{
    const bool read = access == Access::Read;
    BRObjectBase* self = ctx->self;
    switch (Scope(r.instance)) {
    case Scope::Self: return InstancePlace(self);
    case Scope::Other: return InstancePlace(ctx->other);
    case Scope::Global: return InstancePlace(g_GlobalObject);
    case Scope::Noone:
    case Scope::Unset:
        if (read) {
            if (Scope(r.instance) == Scope::Unset) return At(Place::Done);
            s_read.instanceNotFound = true;
            return At(Place::Done, false);
        }
        [[fallthrough]];
    case Scope::All:
        if (!read) {
            VMError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.instance,
                    VariableName(r.id));
            return At(Place::Stop);
        }
        break;  // read as an instance number
    case Scope::Builtin:
        if (r.id > 9999 || r.id < g_InstanceBuiltinCount) return InstancePlace(self);
        return At(Place::GlobalBuiltin);
    case Scope::Local:
        if (!ctx->locals) return At(Place::Done, !read);
        {
            Place p = At(Place::LocalCell);
            p.cell = ctx->locals->FindOrAllocVarById(r.id);
            p.holder = ctx->locals;
            return p;
        }
    case Scope::LocalOrSelf:
        if (read && r.id >= kVariableSlotBase && ctx->locals) {
            if (RValue* cell = ctx->locals->FindVarById(r.id); cell && cell->Kind() != VALUE_UNSET)
                return CellPlace(cell, nullptr);
        }
        return InstancePlace(self);
    case Scope::StackTop: {
        if (g_VMHooks.propertyGet) {
            Place p;
            if (ScriptObjectMemberPlace(ctx, r, extra, read, &p)) return p;
        }
        bool handled;
        BRObjectBase* o = ObjectOfValue(extra[0], ctx, &handled, read);
        const uint32_t taken = extra[0].Kind();
        if (!read) FreeAndUndefine(&extra[0]);
        if (handled) {
            Place p = InstancePlace(o);
            if (read) p.release[0] = &extra[0];
            return p;
        }
        if (read) FreeAndUndefine(&extra[0]);
        if (g_VMBadRefsIgnore && (taken == VALUE_UNDEFINED || taken == VALUE_UNSET)) {
            if (read) SetUndefined(result);
            return At(Place::Done);
        }
        ScopeError(ctx, taken == VALUE_UNSET, "Variable %s.%s(%d, %d) cannot be resolved.", "instance",
                   VariableName(r.id), r.id, r.index);
        return At(read ? Place::Done : Place::Stop);
    }
    case Scope::Member: {
        RValue& c = extra[0];
        RValue& key = extra[1];
        Place p = At(Place::Done);
        p.release[0] = &c;
        p.release[1] = &key;
        if (c.Kind() == VALUE_ARRAY) {
            p.kind = Place::Element;
            p.container = &c;
            p.index = TruncToInt32(ValueToReal(&key));
        } else if (c.Kind() == VALUE_OBJECT && (read || c.pObj)) {
            p.kind = Place::Keyed;
            p.object = c.pObj;
            p.key = &key;
        } else if (read && c.Kind() == VALUE_PTR) {
            p.kind = Place::Keyed;
            p.object = static_cast<BRObjectBase*>(c.ptr);
            p.key = &key;
        } else if (c.Kind() == VALUE_UNDEFINED || c.Kind() == VALUE_UNSET) {
            if (read && g_VMBadRefsIgnore) {
                SetUndefined(result);
            } else if (read) {
                FreeAndUndefine(&key);
                ScopeError(ctx, c.Kind() == VALUE_UNSET, "Variable %s.%s(%d, %d) cannot be resolved.", "member",
                           VariableName(r.id), r.id, r.index);
            } else if (!g_VMBadRefsIgnore) {
                const bool unset = c.Kind() == VALUE_UNSET;
                FreeAndUndefine(&c);
                FreeAndUndefine(&key);
                ScopeError(ctx, unset, "Variable %s[%s](%d, %d) cannot be resolved.", "member", VariableName(r.id),
                           r.id, r.index);
                return At(Place::Stop);
            }
        } else if (read && g_VMHooks.propertyGet && IsPrimitiveValue(c)) {
            // Script-object mode: a string's, number's or bool's members are its prototype's.
            p.kind = Place::Property;
            p.container = &c;
            p.key = &key;
        } else if (read) {
            BRObjectBase* o = FindInstance(ValueToInt32(&c), ctx);
            if (!o) RaiseError("Unable to get object for index %d\n", ValueToInt32(&c));
            p.kind = Place::Instance;
            p.object = o;
        }
        return p;
    }
    case Scope::ScopeChain: return At(Place::ScopeChain);
    case Scope::Enclosing: {
        if (access == Access::Declare) {
            // The declaration form: the current function's own cell becomes undefined.
            if (ctx->locals && r.id != kVariableSlotBase) {
                RValue* cell = ctx->locals->FindOrAllocVarById(r.id);
                FreeValue(cell);
                SetUndefined(cell);
            }
            return At(Place::Done);
        }
        BRObjectBase* owner = nullptr;
        if (RValue* cell = EnclosingLocalCell(ctx->locals, r.id, &owner)) return CellPlace(cell, owner);
        return At(Place::Done, read);
    }
    case Scope::ArgumentN: {
        const int32_t k = vm::ArgumentNIndex(r.id);
        const int32_t n = vm::ArgumentNDepth(r.id);
        if (n == 0 && (read || ArgumentCell(k))) return ArgumentPlace(k, r.index);
        if (!read && !ctx->locals) {
            VMError(ctx, "Unable to find any instance for argument scope '%d / %d'", k, n);
            return At(Place::Stop);
        }
        if (RValue* cell = n > 0 ? EnclosingArgumentCell(ctx->locals, k, n) : nullptr) return CellPlace(cell, nullptr);
        return At(Place::Done, false);
    }
    case Scope::Argument: {
        // The argument built-in: id c + 1 reads the argument the index names, as a whole.
        const int32_t c = g_InstanceBuiltinCount;
        if (read && r.id == c + 1) return ArgumentPlace(r.index, kNoIndex);
        const int32_t k = r.id - c - 2;
        if (!read && k < 0) return At(Place::Done, false);
        return ArgumentPlace(k, r.index);
    }
    case Scope::Static: {
        BRObjectBase* statics = ctx->code ? ctx->code->GetMethodPrototype() : nullptr;
        if (!read) return statics ? InstancePlace(statics) : At(Place::Done);
        RValue* cell = statics && r.id >= kVariableSlotBase ? statics->FindVarById(r.id) : nullptr;
        if (cell) return CellPlace(cell, nullptr);
        return InstancePlace(self ? self->m_prototype : nullptr);
    }
    default: break;
    }
    // Instance numbers and all. Writes reach every instance they name.
    if (!read && (Scope(r.instance) == Scope::All || r.instance >= 0) && g_VariableTargetVisitor)
        return At(Place::AllTargets);
    BRObjectBase* o = FindInstance(r.instance, ctx);
    if (read && !o && r.instance >= 0)
        VMError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.instance, TargetName(ctx, r.instance));
    return InstancePlace(o);
}

// Reads the variable at p into result; false when the read failed.
bool ReadPlace(VMExecContext* ctx, const Ref& r, const Place& p, bool write, RValue* result)
{
    BRObjectBase* self = ctx->self;
    switch (p.kind) {
    case Place::Instance: return GetDirect(p.object, r.id, r.index, write, self, ctx->code, result);
    case Place::Cell:
        if (p.holder) {
            GCHolderScope holder(p.holder);
            return ReadCell(p.cell, self, r.index, write, result);
        }
        return ReadCell(p.cell, self, r.index, write, result);
    case Place::LocalCell: {
        RValue* cell = p.cell;
        GCHolderScope holder(p.holder);
        if (write && cell->Kind() != VALUE_ARRAY) {
            FreeValue(cell);
            RefDynamicArrayOfRValue* a = NewArray();
            a->m_refCount = 1;
            a->m_owner = ArrayOwnerToken;
            cell->pArray = a;
            cell->flags = 0;
            cell->kind = VALUE_ARRAY;
            GCWriteBarrier(p.holder, a);
        }
        if (cell->Kind() != VALUE_UNSET) return ReadCell(cell, self, r.index, write, result);
        return true;
    }
    case Place::GlobalBuiltin:
        if (r.id < g_BuiltinVariableCount && g_BuiltinVariables[r.id].getter) {
            SetReal(result, 0.0);
            return g_BuiltinVariables[r.id].getter(self, r.index, result);
        }
        return false;
    case Place::Argument: return ReadArgument(p.argument, p.index, result, self);
    case Place::ScopeChain: return Variable_GetInScopeChain(r.id, r.index, result);
    case Place::Element: return ArrayGetElement(result, p.container, self, p.index, false, false);
    case Place::Keyed: {
        BRObjectBase* o = p.object;
        const RValue* member = nullptr;
        {
            ValueTextBuffer name;
            name.Write(p.key);
            if (o && !g_VMHooks.memberGet) member = FindVarRefByName(o, name.Text());
        }
        if (o && g_VMHooks.memberGet) g_VMHooks.memberGet(o, p.key, result);
        if (member) AssignValue(result, member);
        return true;
    }
    case Place::Property: {
        if (BRObjectBase* o = p.object) {
            // An own data member reads as any variable does; the rest (none,
            // an accessor, undefined that a hook may answer for) is the
            // property operations' business.
            RValue* cell = o->FindVarById(r.id);
            if (cell && cell->Kind() != VALUE_UNSET && cell->Kind() != VALUE_UNDEFINED &&
                !(cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_ACCESSOR)) {
                GCHolderScope holder(o);
                return ReadCell(cell, self, r.index, write, result);
            }
        }
        // A member nothing holds reads as undefined, as one named by a key does.
        if (!g_VMHooks.propertyGet(p.container, p.key ? -1 : r.id, p.key, result)) SetUndefined(result);
        return true;
    }
    case Place::AllTargets:
    case Place::Done:
    case Place::Stop: break;
    }
    return p.ok;
}

// Script-object mode: whether a store into self or other (the object of a
// with block, or the this of a method) is a [[Put]]. Instances, which have
// no property hooks, and their built-ins keep the variable store.
bool WritesThroughProperties(BRObjectBase* o, const Ref& r)
{
    const Scope s = Scope(r.instance);
    if (s != Scope::Self && s != Scope::Other && s != Scope::LocalOrSelf) return false;
    if (r.id >= 0 && r.id < g_InstanceBuiltinCount && o->m_objectKind == OBJECT_KIND_INSTANCE) return false;
    return HasPropertyHooks(o);
}

// Stores value at p; false when the store failed.
bool WritePlace(VMExecContext* ctx, const Ref& r, const Place& p, RValue* value)
{
    BRObjectBase* self = ctx->self;
    switch (p.kind) {
    case Place::Instance:
        if (!p.object) return false;
        if (g_VMHooks.propertySet && r.index == kNoIndex && WritesThroughProperties(p.object, r)) {
            GCHolderScope holder(p.object);
            g_VMHooks.propertySet(p.object, r.id, value);
            return true;
        }
        return SetDirect(p.object, r.id, r.index, value, self);
    case Place::Cell:
    case Place::LocalCell:
        if (p.holder) {
            GCHolderScope holder(p.holder);
            ValueTakeArrayElement(p.cell, value, self, r.index);
        } else {
            ValueTakeArrayElement(p.cell, value, self, r.index);
        }
        return !g_ArrayIndexError.pending;
    case Place::GlobalBuiltin:
        if (r.id < g_BuiltinVariableCount && g_BuiltinVariables[r.id].canSet && g_BuiltinVariables[r.id].setter)
            return g_BuiltinVariables[r.id].setter(self, r.index, value);
        RaiseError("unable to set built in variable %s\n",
                   r.id < g_BuiltinVariableCount ? BuiltinVariable_GetName(r.id) : "<unknown>");
        return false;
    case Place::Argument: return WriteArgument(p.argument, p.index, value, self);
    case Place::AllTargets: {
        struct Write {
            int32_t id, index;
            const RValue* value;
            BRObjectBase* self;
        } w{r.id, r.index, value, self};
        return g_VariableTargetVisitor(
            r.instance,
            [](BRObjectBase* o, void* at) {
                const Write* w = static_cast<const Write*>(at);
                return SetDirect(o, w->id, w->index, w->value, w->self);
            },
            &w);
    }
    case Place::ScopeChain:
        g_ArrayIndexError.pending = false;
        Variable_SetInScopeChain(r.id, r.index, value);
        return !g_ArrayIndexError.pending;
    case Place::Element:
        ValueSetArrayElement(p.container, value, self, p.index);
        return !g_ArrayIndexError.pending;
    case Place::Keyed:
        if (g_VMHooks.memberSet) {
            GCHolderScope holder(p.object);
            g_VMHooks.memberSet(p.object, p.key, value);
        } else {
            RValue* cell = nullptr;
            {
                ValueTextBuffer name;
                name.Write(p.key);
                cell = FindOrAddVarRefByName(p.object, name.Text());
            }
            GCHolderScope holder(p.object);
            if (cell) AssignValue(cell, value);
        }
        return true;
    case Place::Property: {
        GCHolderScope holder(p.object);
        g_VMHooks.propertySet(p.object, r.id, value);
        return true;
    }
    case Place::Done:
    case Place::Stop: break;
    }
    return p.ok;
}

// Released values are left undefined, so that a raise after some of them were
// released (see ReleaseTaken) releases each exactly once.
inline void ReleaseAfter(const Place& p)
{
    if (p.release[0]) FreeAndUndefine(p.release[0]);
    if (p.release[1]) FreeAndUndefine(p.release[1]);
}

// A raise out of a push or pop abandons the values it took from the stack for
// its scope (and a result it had read): the throw's unwinding leaves them to
// the instruction, which releases what it still holds.
inline void ReleaseTaken(RValue* extra, RValue* result)
{
    FreeAndUndefine(&extra[0]);
    FreeAndUndefine(&extra[1]);
    if (result) FreeAndUndefine(result);
}

// The instance of a plain self.x or other.x reference (no index, instance in
// the word), or null when the reference has another form.
inline BRObjectBase* PlainInstanceOf(uint32_t w, uint32_t bits, const VMExecContext* ctx)
{
    if ((bits & vm::kRefForm) != (vm::kRefNoIndex | vm::kRefInstanceInWord)) return nullptr;
    const Scope s = Scope(vm::Imm16(w));
    return s == Scope::Self ? ctx->self : s == Scope::Other ? ctx->other : nullptr;
}

void* DoPushVariable(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx)
{
    Ref r;
    sp = DecodeRef(w, sp, operand, vm::HasOperand(w), true, &r);
    if (__builtin_expect(StackScopeUnproven(w, ctx, r), 0)) return sp;
    const bool write = (r.bits & vm::kRefWrite) != 0;
    RValue extra[2];
    SetUndefined(&extra[0]);
    SetUndefined(&extra[1]);
    if (Scope(r.instance) == Scope::Member) {
        extra[0] = V(sp);       // container
        extra[1] = V(sp + 16);  // key
        sp += 32;
    } else if (Scope(r.instance) == Scope::StackTop) {
        extra[0] = V(sp);
        sp += 16;
    }
    RValue result;
    SetUnset(&result);
    s_read.instanceNotFound = false;
    g_ArrayIndexError.pending = false;
    try {
        const Place place = Resolve(ctx, r, extra, Access::Read, &result);
        const bool ok = ReadPlace(ctx, r, place, write, &result);
        ReleaseAfter(place);
        if (!ok || result.Kind() == VALUE_UNSET) PushFailure(ctx, r, result, !ok);
    } catch (...) {
        ReleaseTaken(extra, &result);
        throw;
    }
    sp -= 16;
    Put(sp, result);
    return sp;
}

} // namespace

void* DoPush(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t1 = vm::Type1(w);
    if (!vm::HasOperand(w)) {
        if (t1 == vm::T_VAR) return DoPushVariable(w, sp, operand, ctx);
        if (t1 == vm::T_IMM) {
            Put(sp - 4, vm::Imm16(w));
            return sp - 4;
        }
        return sp;
    }
    if (t1 == vm::T_VAR) {
        // An argument read without index or write mode: straight from the argument area.
        const uint32_t bits = U32(operand);
        if ((bits & vm::kRefForm) ==
                (vm::kRefNoIndex | vm::kRefInstanceInWord) &&
            Scope(vm::Imm16(w)) == Scope::Argument) {
            const int32_t k = vm::RefId(bits) - g_InstanceBuiltinCount - 2;
            if (k >= 0 && k < VMArgumentCount) {
                const uint8_t* arg = reinterpret_cast<const uint8_t*>(VMArgumentArray) + 16 * k;
                if (!IsRefKind(U32(arg + 12)) && KindAt(arg) != VALUE_UNSET) {
                    Copy16(sp - 16, arg);
                    return sp - 16;
                }
            }
        }
        // self.x or other.x that the instance has looked up before: its cell as it
        // stands, which is what the general read would copy for a value that no
        // count or holder concerns.
        if (BRObjectBase* o = PlainInstanceOf(w, bits, ctx)) {
            const RValue* cell = o->KnownIdCell(vm::RefId(bits));
            if (cell && PlainNumberKind(cell->kind) && cell->Kind() != VALUE_UNSET) {
                Copy16(sp - 16, cell);
                return sp - 16;
            }
        }
        // A local array element: index popped, instance in the word.
        if ((bits & vm::kRefForm) ==
                vm::kRefInstanceInWord &&
            Scope(vm::Imm16(w)) == Scope::Local && ctx->locals) {
            const RValue* cell = FindCell(ctx->locals, vm::RefId(bits) - kVariableSlotBase);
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
    case vm::T_DSTRING: {
        // Only the debugger's compiled code holds these: its string table.
        const char* text = VM_DebuggerString(I32(operand));
        Put(sp - 8, text ? RefString::Create(text) : static_cast<RefString*>(nullptr));
        return sp - 8;
    }
    case vm::T_IMM: Put(sp - 4, vm::Imm16(w)); return sp - 4;
    default: return sp;
    }
}


void* DoPushLocal(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv) - 16;
    VMExecContext* ctx = Ctx(ctxv);
    if (!vm::HasOperand(w)) return DoPush(w, spv, operand, ctxv);
    const int32_t id = vm::RefId(U32(operand));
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
    if (!vm::HasOperand(w)) return DoPush(w, spv, operand, ctxv);
    const int32_t id = vm::RefId(U32(operand));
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
    if (!vm::HasOperand(w)) return DoPush(w, spv, operand, ctxv);
    const int32_t id = vm::RefId(U32(operand));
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
    Put(sp, vm::Imm16(w));
    return sp;
}

namespace {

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
    const uint32_t s = kPopEEntrySize[vm::Type2(w)];
    const int32_t k = vm::PopEMove(w);
    const int32_t m = vm::PopEShift(w);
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
    const Scope scope = Scope(r.instance);
    if ((scope == Scope::StackTop || scope == Scope::Member) && extra[0].Kind() == VALUE_UNSET) {
        ScopeError(ctx, true, "Cannot find variable to delete");
        return sp;
    }
    switch (scope) {
    case Scope::Local: {
        RValue* cell = ctx->locals ? ctx->locals->FindVarById(r.id) : nullptr;
        return PushBool(sp, cell && cell->Kind() == VALUE_UNDEFINED);
    }
    case Scope::ArgumentN: return PushBool(sp, false);
    case Scope::Enclosing: {
        BRObjectBase* owner = nullptr;
        RValue* cell = EnclosingLocalCell(ctx->locals, r.id, &owner);
        if (!cell) return PushBool(sp, true);
        if (!(cell->flags & RVALUE_FLAG_CONFIGURABLE)) return PushBool(sp, false);
        FreeValue(cell);
        SetUndefined(cell);
        return PushBool(sp, true);
    }
    case Scope::ScopeChain: return PushBool(sp, Variable_DeleteInScopeChain(r.id, r.index));
    case Scope::StackTop: {
        // Script-object mode deletes the member through the object's delete
        // hook; the form pushes no result, as in every mode.
        const RValue& c = extra[0];
        BRObjectBase* o = c.Kind() == VALUE_OBJECT ? c.pObj : nullptr;
        if (o && g_VMHooks.propertyDelete) {
            GCHolderScope holder(o);
            g_VMHooks.propertyDelete(o, r.id);
        }
        return sp;
    }
    case Scope::Member: {
        const RValue& c = extra[0];
        BRObjectBase* o = c.Kind() == VALUE_OBJECT ? c.pObj : nullptr;
        if (!o || !o->m_deleteProperty) return PushBool(sp, true);
        ValueTextBuffer name;
        name.Write(&extra[1]);
        RValue out = BoolValue(true);
        GCHolderScope holder(o);
        o->m_deleteProperty(o, &out, name.Text(), false);
        sp -= 16;
        Put(sp, out);
        return sp;
    }
    default: return sp;
    }
}

} // namespace

void* DoPop(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint32_t t1 = vm::Type1(w);
    const uint32_t t2 = vm::Type2(w);
    if (t1 == vm::T_IMM) return DoPopE(w, sp);
    if (t1 != vm::T_VAR && t1 != vm::T_INT) {
        VMError(ctx, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const bool hasOperand = vm::HasOperand(w);
    // A number into self.x or other.x holding a number, the cell already known:
    // the general store would free nothing and copy the value as it stands.
    if (t1 == vm::T_VAR && t2 == vm::T_VAR && hasOperand) {
        if (BRObjectBase* o = PlainInstanceOf(w, U32(operand), ctx)) {
            RValue* cell = o->KnownIdCell(vm::RefId(U32(operand)));
            const uint32_t valueKind = U32(sp + 12);
            if (cell && PlainNumberKind(valueKind) && (valueKind & KIND_MASK) != VALUE_UNSET &&
                PlainNumberKind(cell->kind)) {
                Copy16(cell, sp);
                return sp + 16;
            }
        }
    }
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
    if (__builtin_expect(StackScopeUnproven(w, ctx, r), 0)) return sp;
    RValue extra[2];
    SetUndefined(&extra[0]);
    SetUndefined(&extra[1]);
    if (Scope(r.instance) == Scope::Member) {
        extra[0] = V(sp);
        extra[1] = V(sp + 16);
        sp += 32;
    } else if (Scope(r.instance) == Scope::StackTop) {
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
    if (hasValue && t2 == vm::T_VAR && value.Kind() == VALUE_UNSET && g_VMHooks.referenceError) {
        FreeAndUndefine(&extra[0]);
        FreeAndUndefine(&extra[1]);
        char text[256];
        snprintf(text, sizeof text, "Attempting to set variable %s to an invalid value", VariableName(r.id));
        g_VMHooks.referenceError(text);
        return sp;
    }

    g_ArrayIndexError.pending = false;
    if (!hasValue) return DeleteVariable(ctx, r, extra, sp);
    const Access access = t2 == vm::T_UNDEFINED ? Access::Declare : Access::Write;
    try {
        const Place place = Resolve(ctx, r, extra, access, nullptr);
        if (place.kind == Place::Stop) return sp;
        const bool ok = WritePlace(ctx, r, place, &value);
        ReleaseAfter(place);
        if (!ok) PopFailure(ctx, r);
    } catch (...) {
        ReleaseTaken(extra, nullptr);
        throw;
    }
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
    const int32_t slot = vm::RefId(bits) - kVariableSlotBase;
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
    g_ArrayIndexError.pending = false;
    if (TakeStringElement(cell, &value, index)) return sp;
    GCHolderScope holder(locals);
    ValueSetArrayElement(cell, &value, ctx->self, index);
    FreeValue(&value);
    if (g_ArrayIndexError.pending) {
        Ref r{slot + kVariableSlotBase, index, -7, bits};
        PopFailure(ctx, r);
    }
    return sp;
}

// ---------------------------------------------------------------- pre-decoded forms
//
// The pre-decoder gives the generic push and pop of a variable named in the
// word (self, other, global, local, the argument built-ins; no index, or an
// index popped) a handler of its own that reaches the cell directly. Whatever
// the direct access does not cover (a missing or unset cell, arrays and
// objects as values, indices out of range, every error) runs the general
// handler on the untouched stack, so results, errors and their order are
// those of the general path.

int32_t g_ArgumentBuiltinBase = -1;

namespace {

// The built-in variable id of the array form "argument"; -1 when it is not a
// global built-in.
int32_t s_argumentArrayId = -1;
// Whether the table read by the last PrepareVariableForms has argument0..15 in a run.
bool s_argumentsKnown = false;

// Copies a value into a new stack entry as the general read does: numbers,
// bools, pointers and undefined as they stand, strings with one more
// reference. Unset values, arrays and objects are left to the general path.
inline bool CopyPlainOut(uint8_t* p, const RValue* cell)
{
    const uint32_t k = cell->Kind();
    if (__builtin_expect(k == VALUE_REAL, 1)) {
        Copy16(p, cell);
        return true;
    }
    if (k == VALUE_STRING) {
        if (RefString* s = cell->pRefString) RetainString(s);
        Copy16(p, cell);
        return true;
    }
    if (IsRefKind(k) || k == VALUE_UNSET) return false;
    Copy16(p, cell);
    return true;
}

// The element read of the general path for an element in range that holds no
// array or object (an element is read as a value, not as a reference).
inline bool CopyElementOut(uint8_t* p, const RValue* cell, int32_t index)
{
    if (!cell || cell->Kind() != VALUE_ARRAY) return false;
    RefDynamicArrayOfRValue* a = cell->pArray;
    if (!a || index < 0 || index >= a->m_length) return false;
    const RValue* e = &a->m_elements[index];
    const uint32_t k = e->Kind();
    if ((IsRefKind(k) && k != VALUE_STRING) || k == VALUE_UNSET) return false;
    if (a->m_owner == 0) a->m_owner = ArrayOwnerToken;
    g_LastArrayElementOwner = nullptr;
    return CopyPlainOut(p, e);
}

enum Holder { H_LOCAL, H_GLOBAL, H_SELF, H_OTHER };

// Element index of a, owned by this code, takes the plain value at value
// (no reference, pointer or unset): over a plain number inside the array, or appended one past its end,
// the block grown when it has no room, as the general store would. False
// leaves the store to the general path.
inline bool StorePlainElement(RefDynamicArrayOfRValue* a, int32_t index, const uint8_t* value)
{
    if (a->m_owner != ArrayOwnerToken || (a->m_arrayFlags & ARRAY_FLAG_IMMUTABLE)) return false;
    if (uint32_t(index) < uint32_t(a->m_length)) {
        const uint32_t k = a->m_elements[index].kind;
        if ((k & KIND_MASK) != VALUE_REAL && (!PlainNumberKind(k) || (k & KIND_MASK) == VALUE_UNSET)) return false;
    } else if (index != a->m_length || index == INT32_MAX) {
        return false;
    } else if (index < a->Capacity()) {
        a->m_length = index + 1;  // the element is written whole below
    } else if (!a->GrowToHold(index)) {
        return false;
    }
    Copy16(&a->m_elements[index], value);
    return true;
}

// The cell of id, when it exists, without allocating: instances answer from
// their slot and id tables only (the map stays with the general path).
template <int H>
inline RValue* KnownCell(const VMExecContext* ctx, int32_t id)
{
    if constexpr (H == H_LOCAL || H == H_GLOBAL) {
        BRObjectBase* o = H == H_LOCAL ? ctx->locals : g_GlobalObject;
        return o ? o->FindVarById(id) : nullptr;
    } else {
        BRObjectBase* o = H == H_SELF ? ctx->self : ctx->other;
        if (!o) return nullptr;
        if (RValue* c = o->IdSlotCell(id)) return c;
        return o->KnownIdCell(id);
    }
}

// push.v scope.x
template <int H>
void* DoPushRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const RValue* cell = KnownCell<H>(ctx, vm::RefId(U32(operand)));
    if (__builtin_expect(cell && CopyPlainOut(sp - 16, cell), 1)) return sp - 16;
    return DoPushVariable(w, sp, operand, ctx);
}

// push.v scope.x[index], the index popped
template <int H>
void* DoPushElementRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const RValue* cell = KnownCell<H>(ctx, vm::RefId(U32(operand)));
    if (__builtin_expect(CopyElementOut(sp + 4 - 16, cell, I32(sp)), 1)) return sp + 4 - 16;
    return DoPushVariable(w, sp, operand, ctx);
}

inline const RValue* ArgumentAt(uint32_t k)
{
    return k < uint32_t(VMArgumentCount) && VMArgumentArray ? &VMArgumentArray[k] : nullptr;
}

// push.v builtin.argumentK (BUILTIN 1) or the argument scope's argumentK (0).
template <int BUILTIN>
void* DoPushArgumentRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const int32_t id = vm::RefId(U32(operand));
    const uint32_t k = BUILTIN ? uint32_t(id - g_ArgumentBuiltinBase) : uint32_t(id - g_InstanceBuiltinCount - 2);
    const RValue* a = (!BUILTIN || k < 16) ? ArgumentAt(k) : nullptr;
    if (__builtin_expect(a && CopyPlainOut(sp - 16, a), 1)) return sp - 16;
    return DoPushVariable(w, sp, operand, Ctx(ctxv));
}

// push.v builtin.argument[index] (BUILTIN 1, indices 0-15) or the argument
// scope's array form (0): the argument the popped index names.
template <int BUILTIN>
void* DoPushArgumentElement(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t k = uint32_t(I32(sp));
    const RValue* a = (!BUILTIN || k < 16) ? ArgumentAt(k) : nullptr;
    if (__builtin_expect(a && CopyPlainOut(sp + 4 - 16, a), 1)) return sp + 4 - 16;
    return DoPushVariable(w, sp, operand, Ctx(ctxv));
}

// Whether a store of the value at `value` into cell is a plain copy for the
// general store: neither side holds a reference or a pointer (which may name
// a property to write through), and the value is set.
inline bool PlainStore(const RValue* cell, const uint8_t* value)
{
    const uint32_t vk = U32(value + 12);
    const uint32_t v = vk & KIND_MASK;
    const uint32_t c = cell->Kind();
    return !IsRefKind(vk) && v != VALUE_PTR && v != VALUE_UNSET && !IsRefKind(c) && c != VALUE_PTR;
}

// pop.v.v scope.x, no index: global, self or other.
template <int H>
void* DoPopRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    RValue* cell = KnownCell<H>(Ctx(ctxv), vm::RefId(U32(operand)));
    if (__builtin_expect(cell && PlainStore(cell, sp), 1)) {
        Copy16(cell, sp);
        return sp + 16;
    }
    return DoPop(w, spv, operand, ctxv);
}

// pop.v.v scope.x[index], the index popped: a number into an existing
// element, holding a number, of an array this code owns.
template <int H>
void* DoPopElementRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    RValue* cell = KnownCell<H>(Ctx(ctxv), vm::RefId(U32(operand)));
    if (cell && cell->Kind() == VALUE_ARRAY && cell->pArray && KindAt(sp + 4) == VALUE_REAL &&
        StorePlainElement(cell->pArray, I32(sp), sp + 4))
        return sp + 20;
    return DoPop(w, spv, operand, ctxv);
}

// ---------------------------------------------------------------- instance numbers in the word
//
// An object index or instance id in the word: a read takes the instance the
// number names, as the general read does; a store reaches every instance it
// names through the target visitor, each as the general store would, with
// plain numbers copied into cells that hold plain numbers.

inline RValue* InstanceCell(BRObjectBase* o, int32_t id)
{
    if (RValue* c = o->IdSlotCell(id)) return c;
    return o->KnownIdCell(id);
}

inline const RValue* NamedInstanceCell(uint32_t w, uint32_t bits, const VMExecContext* ctx)
{
    BRObjectBase* o = g_VMHooks.findInstance(WordInstance(w, bits), ctx->self, ctx->other);
    return o ? InstanceCell(o, vm::RefId(bits)) : nullptr;
}

// push.v N.x
void* DoPushInstanceRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const RValue* cell = NamedInstanceCell(w, U32(operand), ctx);
    if (__builtin_expect(cell && CopyPlainOut(sp - 16, cell), 1)) return sp - 16;
    return DoPushVariable(w, sp, operand, ctx);
}

// push.v N.x[index], the index popped
void* DoPushInstanceElementRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const RValue* cell = NamedInstanceCell(w, U32(operand), ctx);
    if (__builtin_expect(CopyElementOut(sp + 4 - 16, cell, I32(sp)), 1)) return sp + 4 - 16;
    return DoPushVariable(w, sp, operand, ctx);
}

struct InstanceStore {
    int32_t id;
    int32_t index;
    const uint8_t* value;
    BRObjectBase* self;
};

bool StoreIntoInstance(BRObjectBase* o, void* at)
{
    const InstanceStore* s = static_cast<const InstanceStore*>(at);
    RValue* cell = InstanceCell(o, s->id);
    if (cell && s->index == kNoIndex && PlainStore(cell, s->value)) {
        Copy16(cell, s->value);
        return true;
    }
    if (cell && s->index != kNoIndex && cell->Kind() == VALUE_ARRAY && cell->pArray &&
        StorePlainElement(cell->pArray, s->index, s->value))
        return true;
    const RValue v = V(s->value);
    return SetDirect(o, s->id, s->index, &v, s->self);
}

// pop.v.v N.x and N.x[index] of a plain value (neither a reference, a
// pointer nor unset), which the stores copy and nothing releases.
template <bool ELEMENT>
void* DoPopInstanceRef(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    VMExecContext* ctx = Ctx(ctxv);
    const uint8_t* value = ELEMENT ? sp + 4 : sp;
    const uint32_t vk = U32(value + 12);
    if (__builtin_expect(IsRefKind(vk) || (vk & KIND_MASK) == VALUE_PTR || (vk & KIND_MASK) == VALUE_UNSET ||
                             !g_VariableTargetVisitor, 0))
        return DoPop(w, spv, operand, ctxv);
    const uint32_t bits = U32(operand);
    const int32_t instance = WordInstance(w, bits);
    InstanceStore store{vm::RefId(bits), ELEMENT ? I32(sp) : kNoIndex, value, ctx->self};
    g_ArrayIndexError.pending = false;
    // A number that names one instance is written without the visit, a plain
    // value over a plain value in place (StoreIntoInstance's first case).
    BRObjectBase* const sole = g_VariableSoleTarget ? g_VariableSoleTarget(instance) : nullptr;
    if (!ELEMENT && sole) {
        RValue* const cell = InstanceCell(sole, store.id);
        if (__builtin_expect(cell && PlainStore(cell, value), 1)) {
            Copy16(cell, value);
            return sp + 16;
        }
    }
    const bool stored = sole ? StoreIntoInstance(sole, &store) : g_VariableTargetVisitor(instance, StoreIntoInstance, &store);
    if (!stored) PopFailure(ctx, Ref{store.id, store.index, instance, bits});
    return sp + (ELEMENT ? 20 : 16);
}

// popz.v of a value that holds nothing to release (a call's result dropped,
// most often): the entry just goes. Strings, arrays, pointers and unset values
// take the general drop, its release and its error.
void* DoDropPlainValue(uint32_t w, void* spv, const uint8_t* operand, void* ctxv)
{
    uint8_t* sp = static_cast<uint8_t*>(spv);
    const uint32_t k = KindAt(sp);
    if (__builtin_expect(k != VALUE_STRING && k != VALUE_ARRAY && k != VALUE_PTR && k != VALUE_UNSET, 1)) return sp + 16;
    return kHandlers[vm::HandlerIndex(w)](w, spv, operand, ctxv);
}

// push.d, push.l (8-byte operand) and push.i, push.b, push.f (4 bytes).
template <int BYTES>
void* DoPushConstant(uint32_t, void* spv, const uint8_t* operand, void*)
{
    uint8_t* sp = static_cast<uint8_t*>(spv) - BYTES;
    memcpy(sp, operand, BYTES);
    return sp;
}

} // namespace

void PrepareVariableForms()
{
    // Only global built-ins with a getter read the arguments (a table without
    // them leaves these reads to the general path and its errors).
    auto argumentGetter = [](int32_t id) {
        return id >= g_InstanceBuiltinCount && id <= 9999 && id < g_BuiltinVariableCount &&
               g_BuiltinVariables[id].getter != nullptr;
    };
    const int32_t array = BuiltinVariable_Find("argument");
    s_argumentArrayId = argumentGetter(array) ? array : -1;
    s_argumentsKnown = false;
    const int32_t base = BuiltinVariable_Find("argument0");
    char name[24];  // room for any int, which the compiler cannot rule out
    for (int k = 0; k < 16; ++k) {
        snprintf(name, sizeof name, "argument%d", k);
        if (base < 0 || BuiltinVariable_Find(name) != base + k || !argumentGetter(base + k)) return;
    }
    g_ArgumentBuiltinBase = base;
    s_argumentsKnown = true;
}

bool IsArgumentRead(uint32_t w, const uint8_t* operand)
{
    const VMHandler h = VariableFormHandler(w, operand);
    return h == DoPushArgumentRef<0> || h == DoPushArgumentRef<1>;
}

VMHandler VariableFormHandler(uint32_t w, const uint8_t* operand)
{
    const uint32_t op = vm::Op(w);
    if (op == vm::OP_PUSH && vm::HasOperand(w)) {
        switch (vm::Type1(w)) {
        case vm::T_DOUBLE:
        case vm::T_LONG: return DoPushConstant<8>;
        case vm::T_FLOAT:
        case vm::T_INT:
        case vm::T_BOOL: return DoPushConstant<4>;
        default: break;
        }
    }
    if (op == vm::OP_POPZ && vm::Type1(w) == vm::T_VAR) return DoDropPlainValue;
    if (!vm::HasOperand(w) || vm::Type1(w) != vm::T_VAR) return nullptr;
    const bool push = op == vm::OP_PUSH;
    if (!push && !(op == vm::OP_POP && vm::Type2(w) == vm::T_VAR)) return nullptr;
    const uint32_t bits = U32(operand);
    const uint32_t form = bits & vm::kRefForm;
    const uint32_t shape = form & ~vm::kRefInstanceBase;
    const bool plain = shape == (vm::kRefNoIndex | vm::kRefInstanceInWord);
    const bool element = shape == vm::kRefInstanceInWord;
    if (!plain && !element) return nullptr;
    const int32_t id = vm::RefId(bits);
    // Ids below the slot base may be instance built-ins, which have getters.
    const bool member = id >= kVariableSlotBase;
    if (WordInstance(w, bits) >= 0) {
        if (!member) return nullptr;
        if (push) return plain ? DoPushInstanceRef : DoPushInstanceElementRef;
        return plain ? DoPopInstanceRef<false> : DoPopInstanceRef<true>;
    }
    if (form & vm::kRefInstanceBase) return nullptr;
    switch (Scope(vm::Imm16(w))) {
    case Scope::Local:
        if (!push) return nullptr;  // the pre-decoder's own local pop serves
        return plain ? DoPushRef<H_LOCAL> : DoPushElementRef<H_LOCAL>;
    case Scope::Global:
        if (!member) return nullptr;
        if (push) return plain ? DoPushRef<H_GLOBAL> : DoPushElementRef<H_GLOBAL>;
        return plain ? DoPopRef<H_GLOBAL> : DoPopElementRef<H_GLOBAL>;
    case Scope::Self:
        if (!member) return nullptr;
        if (push) return plain ? DoPushRef<H_SELF> : DoPushElementRef<H_SELF>;
        return plain ? DoPopRef<H_SELF> : DoPopElementRef<H_SELF>;
    case Scope::Other:
        if (!member) return nullptr;
        if (push) return plain ? DoPushRef<H_OTHER> : DoPushElementRef<H_OTHER>;
        return plain ? DoPopRef<H_OTHER> : DoPopElementRef<H_OTHER>;
    case Scope::Builtin:
        if (!push) return nullptr;
        if (plain && s_argumentsKnown && uint32_t(id - g_ArgumentBuiltinBase) < 16) return DoPushArgumentRef<1>;
        if (element && s_argumentArrayId >= 0 && id == s_argumentArrayId) return DoPushArgumentElement<1>;
        return nullptr;
    case Scope::Argument:
        if (!push) return nullptr;
        if (plain && id >= g_InstanceBuiltinCount + 2) return DoPushArgumentRef<0>;
        if (element && id == g_InstanceBuiltinCount + 1) return DoPushArgumentElement<0>;
        return nullptr;
    default: return nullptr;
    }
}

VariableForm VariableFormOf(VMHandler h)
{
    static const struct {
        VMHandler handler;
        VariableForm form;
    } kForms[] = {
        {DoPushConstant<4>, VariableForm::Constant4},
        {DoPushConstant<8>, VariableForm::Constant8},
        {DoDropPlainValue, VariableForm::DropPlain},
        {DoPushRef<H_LOCAL>, VariableForm::PushLocal},
        {DoPushRef<H_GLOBAL>, VariableForm::PushGlobal},
        {DoPushRef<H_SELF>, VariableForm::PushSelf},
        {DoPushRef<H_OTHER>, VariableForm::PushOther},
        {DoPopRef<H_GLOBAL>, VariableForm::PopGlobal},
        {DoPopRef<H_SELF>, VariableForm::PopSelf},
        {DoPopRef<H_OTHER>, VariableForm::PopOther},
        {DoPushArgumentRef<1>, VariableForm::ArgumentBuiltin},
        {DoPushArgumentRef<0>, VariableForm::ArgumentScope},
        {DoPushArgumentElement<1>, VariableForm::ArgumentElementBuiltin},
        {DoPushArgumentElement<0>, VariableForm::ArgumentElementScope},
    };
    for (const auto& f : kForms)
        if (f.handler == h) return f.form;
    return VariableForm::None;
}

} // namespace vmexec
