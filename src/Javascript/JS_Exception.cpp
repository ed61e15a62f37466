// Thrown values, try records and the handler search of script-object mode.
#include "Javascript/JS_Exception.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Exec.h"
#include "Code/VM_Unwind.h"
#include "Javascript/JS_Conversion.h"
#include "Javascript/JS_Property.h"
#include "Javascript/JS_Values.h"
#include "Platform/MemoryManager.h"

bool g_JSScriptObjectMode = false;

namespace {

struct PendingException {
    RValue value{};
    VMExecContext* catching = nullptr;
    bool pending = false;
};
PendingException s_pending;

// A try record with what the frame record's list does not carry. Positions
// are kept as distances from the stack top, which a stack growth preserves.
struct JSTryRecord {
    VMTryRecord base;
    int32_t argsDistance;  // -1: the argument base is not on the value stack
    BRObjectBase* self;
    BRObjectBase* other;
};
static_assert(offsetof(JSTryRecord, base) == 0);

uint8_t* Top(const VMExecContext* c) { return c->stackBase + c->stackSize; }

RValue CopyOf(const RValue* v)
{
    RValue c;
    c.kind = v->kind;
    c.flags = v->flags;
    c.v64 = v->v64;
    CopyValue(&c, v);
    return c;
}

void SetPending(const RValue* value)
{
    RValue copy = CopyOf(value);
    FreeValue(&s_pending.value);
    s_pending.value = copy;
    s_pending.pending = true;
}

// The value's text for the report: its string conversion; a value without one
// (an object with neither a callable toString nor valueOf) is still reported,
// by its value text.
std::string ReportText(const RValue* value)
{
    RValue text;
    SetUndefined(&text);
    int status = JS_FAIL;
    try {
        status = JS_ToString(&text, value);
    } catch (const BRQVLException&) {
        status = JS_FAIL;
    }
    std::string out;
    if (status == JS_OK && text.Kind() == VALUE_STRING) {
        out = text.pRefString && text.pRefString->text ? text.pRefString->text : "";
    } else {
        if (value->Kind() == VALUE_OBJECT && value->pObj) {
            RValue t;
            SetUndefined(&t);
            StructToStringWithProto(t, value->pObj, value->pObj, 0, nullptr);
            if (t.Kind() == VALUE_STRING && t.pRefString && t.pRefString->text) out = t.pRefString->text;
            FreeValue(&t);
        } else {
            ValueTextBuffer text;
            text.Write(value);
            out = text.Text();
        }
    }
    FreeValue(&text);
    return out;
}

[[noreturn]] void ReportNoHandler(const RValue* value)
{
    const std::string text = ReportText(value);
    std::string stack = "NO CALLSTACK";
    if (value->Kind() == VALUE_OBJECT && value->pObj) {
        RValue cs;
        GetPropertyByName(value->pObj, &cs, "callstack");
        if (cs.Kind() == VALUE_STRING && cs.pRefString && cs.pRefString->text) stack = cs.pRefString->text;
    }
    // value may be the pending record itself, which the clearing releases.
    const RValue kept = CopyOf(value);
    JS_ClearPendingException();
    try {
        RaiseError("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
    } catch (...) {
        RValue dropped = kept;
        FreeValue(&dropped);
        throw;
    }
    // Errors are being suppressed: the value still leaves the running code.
    throw BRQVLException(kept);
}

VMTryRecord* FrameTry(const uint8_t* frame) { return FrameTryRecords(frame); }

} // namespace

void CreateErrorObject(RValue* result, const char* className, const char* message)
{
    BRObjectBase* o = JS_NewPlainObject();
    o->m_className = className;
    // With the object library every kind is of class "Error" under its kind's prototype.
    if (BRObjectBase* proto = JS_ErrorPrototype(className)) {
        o->m_className = "Error";
        o->m_prototype = proto;
    }
    GCHolderScope holder(o);
    o->AddString("message", message ? message : "", 0);
    o->AddString("name", className, 0);
    char* stack = GetCallStackText();
    o->AddString("callstack", stack ? stack : "", 0);
    MemoryManager::Free(stack);
    FreeValue(result);
    result->pObj = o;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

namespace {
[[noreturn]] void ThrowError(const char* className, const char* message)
{
    RValue err;
    SetUndefined(&err);
    CreateErrorObject(&err, className, message);
    JS_ThrowValue(&err);
}
} // namespace

void JS_ThrowTypeError(const char* message)
{
    if (!g_JSScriptObjectMode) {
        RaiseError("%s", message);
        RValue s;
        InitValueString(&s, message);
        throw BRQVLException(s);
    }
    ThrowError("TypeError", message);
}
void JS_ThrowReferenceError(const char* message) { ThrowError("ReferenceError", message); }
void JS_ThrowRangeError(const char* message) { ThrowError("RangeError", message); }
void JS_ThrowSyntaxError(const char* message) { ThrowError("SyntaxError", message); }

void JS_ThrowValue(const RValue* value)
{
    SetPending(value);
    if (!CurrentVMContext || !VM_HasActiveTry()) ReportNoHandler(&s_pending.value);
    // The interpreter loop catches it and hands it to UnwindToHandler; the
    // pending record owns the value meanwhile.
    BRQVLException e(s_pending.value);
    if (value->Kind() == VALUE_OBJECT && value->pObj) {
        const std::string t = ReportText(value);
        snprintf(e.message, sizeof e.message, "%s", t.c_str());
    }
    throw e;
}

bool JS_ExceptionPending() { return s_pending.pending; }
const RValue* JS_PendingValue() { return &s_pending.value; }
void JS_ClearPendingException()
{
    FreeValue(&s_pending.value);
    SetUndefined(&s_pending.value);
    s_pending.pending = false;
    s_pending.catching = nullptr;
}

namespace {
// The try records of the frame the handler search stops at in ctx (the
// innermost holding any, else its first frame), found without leaving a frame.
VMTryRecord* FirstTryRecord(const VMExecContext* ctx)
{
    const uint8_t* f = ctx->frame;
    for (int32_t depth = VM_FrameDepth(ctx); depth > 0 && !FrameTry(f); --depth) {
        const int32_t previous = VM_FRAME_GET(f, previousFrame);
        if (previous < 0) break;
        f += previous;
        CheckFrameMarker(f);
    }
    return FrameTry(f);
}
} // namespace

void UnwindToHandler(const RValue* value)
{
    SetPending(value);
    for (VMExecContext* ctx = CurrentVMContext; ctx; ctx = ctx->outer) {
        if (!ctx->frame) continue;
        CheckFrameMarker(ctx->frame);
        if (ctx != CurrentVMContext) {
            // Native frames lie between: the exception unwinds them on its
            // way to that context's loop, which calls here again. Its frames
            // stay until then, where the loop first releases what they hold.
            const auto* rec = reinterpret_cast<const JSTryRecord*>(FirstTryRecord(ctx));
            if (!rec || (rec->base.catchOffset == -1 && rec->base.finallyOffset == -1)) continue;
            throw BRQVLException(s_pending.value);
        }
        while (VM_InCall(ctx) && !FrameTry(ctx->frame)) {
            PopCallFrame(ctx);
            CheckFrameMarker(ctx->frame);
        }
        auto* rec = reinterpret_cast<JSTryRecord*>(FrameTry(ctx->frame));
        if (!rec || (rec->base.catchOffset == -1 && rec->base.finallyOffset == -1)) continue;
        const int32_t offset = rec->base.catchOffset != -1 ? rec->base.catchOffset : rec->base.finallyOffset;
        if (offset < 0 || offset >= ctx->codeSize || (offset & 3) != 0 ||
            (ctx->offsetMap && ctx->offsetMap[offset >> 2] < 0)) {
            ReportNoHandler(value);
        }
        ctx->pc = offset;
        ctx->index = ctx->offsetMap ? ctx->offsetMap[offset >> 2] : 0;
        FreeValue(&g_PendingResume.value);
        g_PendingResume.value = CopyOf(value);
        g_PendingResume.context = ctx;
        g_PendingResume.sp = Top(ctx) - rec->base.stackPosition;
        g_PendingResume.argCount = rec->base.argCount;
        g_PendingResume.args =
            rec->argsDistance >= 0 ? reinterpret_cast<RValue*>(Top(ctx) - rec->argsDistance) : rec->base.args;
        g_PendingResume.pending = true;
        s_pending.catching = ctx;
        return;
    }
    ReportNoHandler(value);
}

void JS_PushTryRecord(BRObjectBase* self, BRObjectBase* other, int32_t catchOffset, int32_t finallyOffset, int32_t argc)
{
    VMExecContext* ctx = CurrentVMContext;
    if (!ctx || !ctx->frame) return;
    CheckFrameMarker(ctx->frame);
    // Only the hook calls the verifier followed have handlers it checked;
    // one made by another built-in (script_execute, a method value) would
    // resume code at an offset nothing verified, on a stack it cannot know.
    int32_t hookId = -1;
    if (argc != 2 || !FindFunctionIndex("@@try_hook@@", &hookId) || !VM_RunningDirectCall(ctx, hookId, 2)) {
        RaiseError("@@try_hook@@ :: a try record can only be made by the code's own call with its two handlers");
        return;
    }
    auto* rec = static_cast<JSTryRecord*>(MemoryManager::Alloc(sizeof(JSTryRecord), __FILE__, __LINE__, true));
    rec->base.catchOffset = catchOffset;
    rec->base.finallyOffset = finallyOffset;
    // The handler's stack starts just above the hook's arguments.
    uint8_t* above = (g_VMNativeFloor.context == ctx ? g_VMNativeFloor.sp : Top(ctx)) + 16 * argc;
    rec->base.stackPosition = int32_t(Top(ctx) - above);
    rec->base.argCount = VMArgumentCount;
    rec->base.args = VMArgumentArray;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(VMArgumentArray);
    rec->argsDistance = a && a >= ctx->stackBase && a <= Top(ctx) ? int32_t(Top(ctx) - a) : -1;
    rec->self = self;
    rec->other = other;
    rec->base.next = FrameTry(ctx->frame);
    SetFrameTryRecords(ctx->frame, &rec->base);
}

void JS_PopTryRecord()
{
    VMExecContext* ctx = CurrentVMContext;
    if (!ctx || !ctx->frame) return;
    CheckFrameMarker(ctx->frame);
    auto* rec = reinterpret_cast<JSTryRecord*>(FrameTry(ctx->frame));
    if (!rec) return;
    SetFrameTryRecords(ctx->frame, rec->base.next);
    if (rec->self) ctx->self = rec->self;
    if (rec->other) ctx->other = rec->other;
    MemoryManager::Free(rec);
}

void JS_ThrowTaken(RValue* taken)
{
    SetPending(taken);
    FreeValue(taken);
    JS_ThrowValue(&s_pending.value);
}

void JS_RethrowPending()
{
    if (s_pending.pending) JS_ThrowValue(&s_pending.value);
}

bool JS_HandlerFromValue(RValue* handler, const RValue* a)
{
    const uint32_t k = a->Kind();
    if (k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL) {
        const int32_t index = ValueToInt32(a);
        const bool builtin = index >= 0 && index < g_BuiltinFunctionCount;
        CScript* script = nullptr;
        if (!builtin && index >= kScriptFunctionBase)
            script = g_VMScriptHooks.data(index - kScriptFunctionBase);
        if (!builtin && !script) {
            RaiseError("attempting to call invalid function with script index %d", index);
            return false;
        }
        auto* f = static_cast<CScriptRef*>(MakeNativeFunctionObject(
            builtin ? g_BuiltinFunctions[index].function : nullptr, builtin ? g_BuiltinFunctions[index].argc : 0,
            false));
        if (script) f->m_script = script;
        handler->pObj = f;
        handler->kind = VALUE_OBJECT;
    } else if (k == VALUE_UNDEFINED) {
    } else if (k == VALUE_OBJECT) {
        if (!a->pObj || a->pObj->m_objectKind != OBJECT_KIND_FUNCTION) {
            RaiseError("argument needs to be callable");
            return false;
        }
        *handler = *a;
        handler->flags = 0;
    } else {
        if (k != VALUE_STRING && k != VALUE_NULL && k != VALUE_UNSET)
            RaiseError("unhandled type for JS_IsCallable %d", int(k));
        RaiseError("argument needs to be callable");
        return false;
    }
    return true;
}

void JS_ExchangeUnhandledHandler(const RValue* handler, RValue* previous)
{
    RValue old = g_UnhandledExceptionHandler;
    if (old.Kind() == VALUE_OBJECT && old.pObj) RemoveFromObjectContainer(old.pObj);
    if (handler->Kind() == VALUE_OBJECT && handler->pObj) AddToObjectContainer(handler->pObj);
    FreeValue(previous);
    *previous = old;  // the old handler's reference passes to the caller
    g_UnhandledExceptionHandler = CopyOf(handler);
}
