// The value replies: script values, variables and struct members, instance
// records, arrays, watches and the call stack of the paused code. Objects are
// named by handles into a table that holds while the game stays still.
#include "Debug/Debug_Replies.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Debug/Debug_Evaluate.h"
#include "Debug/Debug_LinkState.h"
#include "Object/Instance.h"
#include "Room/Room_Services.h"
#include "Run/Run_GameHeader.h"

namespace dbglink {

namespace {
// The thread that runs the game (the one that initialises the runner).
const std::thread::id s_mainThread = std::this_thread::get_id();
} // namespace

uint64_t HandleOf(BRObjectBase* object)
{
    if (!object) return 0;
    for (size_t i = 0; i < g_link.handles.size(); ++i)
        if (g_link.handles[i] == object) return i + 1;
    g_link.handles.push_back(object);
    return g_link.handles.size();
}

BRObjectBase* ObjectOfHandle(uint64_t handle)
{
    if (handle == 0 || handle > g_link.handles.size()) return nullptr;
    return g_link.handles[size_t(handle - 1)];
}

void WriteValue(DebugWriter& out, const RValue* v)
{
    out.U32(v->kind);
    switch (v->Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: out.F64(v->val); break;
    case VALUE_STRING:
        if ((v->kind & 0xFFFFFF) == VALUE_STRING && v->pRefString && v->pRefString->text)
            out.String(v->pRefString->text, size_t(v->pRefString->length));
        else
            out.String(nullptr);
        break;
    case VALUE_ARRAY: out.U64(HandleOf(v->pArray)); break;
    case VALUE_PTR:
        // A pointer's bits would tell the debugger where the heap lies.
        out.U64(0);
        break;
    case VALUE_INT64: out.U64(uint64_t(v->v64)); break;
    case VALUE_OBJECT:
        out.U64(HandleOf(v->pObj));
        out.S32(v->pObj ? v->pObj->m_objectKind : 0);
        break;
    case VALUE_INT32: out.S32(v->v32); break;
    default: break;
    }
}

void WriteInstanceRef(DebugWriter& out, BRObjectBase* object)
{
    if (object && object->m_objectKind == OBJECT_KIND_INSTANCE) {
        out.U32(uint32_t(static_cast<CInstance*>(object)->i_id));
        return;
    }
    out.U32(0xFFFFFFFFu);
    RValue v;
    if (object) {
        v.kind = VALUE_OBJECT;
        v.flags = 0;
        v.pObj = object;
    } else {
        SetUnset(&v);
    }
    WriteValue(out, &v);
}

// Variables of an object's map: slot id + offset and the value; unset values
// only when withUnset (locals show them).
void WriteVariables(DebugWriter& out, BRObjectBase* object, bool include, int32_t offset, bool withUnset)
{
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t n = 0;
    if (include && object && object->m_vars) {
        object->m_vars->ForEach([&](int32_t key, RValue* value) {
            if (!value || (!withUnset && value->Kind() == VALUE_UNSET)) return;
            out.S32(key + offset);
            WriteValue(out, value);
            ++n;
        });
    }
    out.Patch32(at, n);
}

namespace {

void WriteStructMembers(DebugWriter& out, BRObjectBase* object)
{
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t n = 0;
    int32_t guard = 0;
    for (BRObjectBase* o = object; o && guard < 64; o = o->m_prototype, ++guard) {
        if (!o->m_vars) continue;
        if (o->m_className && (strcmp(o->m_className, "[[Method]]") == 0 || strcmp(o->m_className, "[[Instance]]") == 0))
            continue;
        o->m_vars->ForEach([&](int32_t key, RValue* value) {
            if (!value || value->Kind() == VALUE_UNSET) return;
            out.String(VariableName(key));
            WriteValue(out, value);
            ++n;
        });
    }
    out.Patch32(at, n);
}

// An instance's built-in variable as scripts read it (errors kept from the
// game); 0 when it yields no number.
double InstanceVariable(CInstance* inst, const char* name)
{
    const int32_t id = BuiltinVariable_Find(name);
    if (id < 0 || id >= g_BuiltinVariableCount || !g_BuiltinVariables[id].getter) return 0;
    RValue r;
    SetUndefined(&r);
    const bool suppressed = g_ErrorsSuppressed;
    const bool errorFlag = g_ErrorFlag;
    g_ErrorsSuppressed = true;
    g_BuiltinVariables[id].getter(inst, ARRAY_INDEX_NONE, &r);
    g_ErrorsSuppressed = suppressed;
    g_ErrorFlag = errorFlag;
    double d = 0;
    switch (r.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL: d = r.val; break;
    case VALUE_INT32: d = r.v32; break;
    case VALUE_INT64: d = double(r.v64); break;
    default: break;
    }
    FreeValue(&r);
    return d;
}

void F32Of(DebugWriter& out, CInstance* inst, const char* name) { out.F32(float(InstanceVariable(inst, name))); }

void U32Of(DebugWriter& out, CInstance* inst, const char* name)
{
    out.U32(uint32_t(TruncToInt32(InstanceVariable(inst, name))));
}

// One call-stack entry: where the code stands, self and other, its
// arguments and its locals.
void WriteCallEntry(DebugWriter& out, CCode* code, int32_t pc, BRObjectBase* self, BRObjectBase* other,
                    const RValue* args, int32_t argCount, BRObjectBase* locals)
{
    out.U64(VM_CodePlace(code, 0));
    out.U32(uint32_t(pc));
    WriteInstanceRef(out, self);
    WriteInstanceRef(out, other);
    if (!args || argCount < 0) argCount = 0;
    out.U32(uint32_t(argCount));
    for (int32_t i = 0; i < argCount; ++i) WriteValue(out, &args[i]);
    WriteVariables(out, locals, true, 0, true);
}

} // namespace

void WriteGlobals(DebugWriter& out, bool include)
{
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t n = 0;
    if (include && g_GlobalObject && g_GlobalObject->m_vars) {
        g_GlobalObject->m_vars->ForEach([&](int32_t key, RValue* value) {
            if (!value || value->Kind() == VALUE_UNSET || key < 100000) return;
            if (value->Kind() == VALUE_OBJECT && (!value->pObj || value->pObj->m_objectKind == 3 ||
                                                   value->pObj->m_objectKind == 7))
                return;
            out.S32(key - 100000);
            WriteValue(out, value);
            ++n;
        });
    }
    out.Patch32(at, n);
}

void WriteInstanceRecord(DebugWriter& out, CInstance* inst)
{
    out.U32(uint32_t(inst->i_id));
    out.U32(uint32_t(inst->i_objindex));
    for (float f : {inst->i_x, inst->i_y, inst->i_direction, inst->i_friction, inst->i_gravity, inst->i_gravitydir,
                    inst->i_hspeed, inst->i_vspeed, inst->i_speed, inst->i_xprevious, inst->i_yprevious})
        out.F32(f);
    out.U32(uint32_t(inst->i_spriteindex));
    out.F32(inst->i_imagealpha);
    out.F32(inst->i_imageangle);
    out.U32(inst->i_imageblend);
    F32Of(out, inst, "image_index");
    U32Of(out, inst, "image_number");
    out.F32(inst->i_imagespeed);
    out.F32(inst->i_imagescalex);
    out.F32(inst->i_imagescaley);
    for (int32_t t : inst->i_timer) out.U32(uint32_t(t));
    // Path and timeline share one record, made on the first write to either.
    const bool record = inst->i_pathstate != nullptr;
    out.U32(record ? uint32_t(inst->i_pathstate->pathIndex) : 0xFFFFFFFFu);
    F32Of(out, inst, "path_position");
    F32Of(out, inst, "path_positionprevious");
    U32Of(out, inst, "path_endaction");
    for (const char* name : {"path_scale", "path_speed", "path_orientation"}) F32Of(out, inst, name);
    out.F32(inst->i_xstart);
    out.F32(inst->i_ystart);
    U32Of(out, inst, "persistent");
    out.F32(inst->i_depth);
    U32Of(out, inst, "visible");
    out.S32(inst->i_maskindex);
    U32Of(out, inst, "solid");
    // The getters recompute a box that is out of date.
    for (const char* name : {"bbox_top", "bbox_bottom", "bbox_left", "bbox_right"})
        out.S32(TruncToInt32(InstanceVariable(inst, name)));
    for (const char* name : {"sprite_width", "sprite_height", "sprite_xoffset", "sprite_yoffset"}) F32Of(out, inst, name);
    if (inst->i_physics) {
        U32Of(out, inst, "phy_active");
        U32Of(out, inst, "phy_fixed_rotation");
        for (const char* name : {"phy_angular_velocity", "phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x",
                                 "phy_speed_y", "phy_position_x", "phy_position_y", "phy_rotation"})
            F32Of(out, inst, name);
        U32Of(out, inst, "phy_bullet");
        F32Of(out, inst, "phy_com_x");
        F32Of(out, inst, "phy_com_y");
        U32Of(out, inst, "phy_dynamic");
        U32Of(out, inst, "phy_kinematic");
        F32Of(out, inst, "phy_inertia");
        F32Of(out, inst, "phy_mass");
        U32Of(out, inst, "phy_sleeping");
    } else {
        for (int i = 0; i < 18; ++i) out.U32(0);
    }
    out.U32(record ? uint32_t(inst->i_pathstate->timelineIndex) : 0xFFFFFFFFu);
    U32Of(out, inst, "timeline_running");
    out.F32(record ? inst->i_pathstate->timelineSpeed : -1.0f);
    out.F32(record ? inst->i_pathstate->timelinePosition : -1.0f);
    U32Of(out, inst, "timeline_loop");
    if (g_GameHeader.newerFormat) out.F32(float(inst->i_layer));
    WriteVariables(out, inst, true, 0, false);
}

void WriteRoomInstances(DebugWriter& out, bool include)
{
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t n = 0;
    // Bounded by the room's count: a list that loops cannot hold the reply.
    if (include && g_RunRoom) {
        for (CInstance* i = g_RunRoom->activeHead; i && n <= uint32_t(g_RunRoom->instanceCount); i = i->i_next, ++n) {
            out.U32(uint32_t(i->i_id));
            out.U32(uint32_t(i->i_objindex));
        }
    }
    out.Patch32(at, n);
}

// Per context, innermost first: the code it runs, then its callers from the
// frame records. A record keeps its caller's code, return place, argument
// count, and (unless made by the plain call, which changes neither) its self,
// other and locals; the caller's arguments lie past the caller's own record.
void WriteCallStack(DebugWriter& out, VMExecContext* inner, bool include)
{
    if (!include) {
        out.U32(0xFFFFFFFFu);
        return;
    }
    constexpr uint32_t kMaxEntries = 100;
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t n = 0;
    for (VMExecContext* c = inner; c && n < kMaxEntries; c = c->outer) {
        uint8_t* f = c->frame;
        // Only the running context's count is known outside its records; a
        // run's first record keeps its own.
        int32_t argCount = c == CurrentVMContext ? VMArgumentCount : 0;
        if (f && c != CurrentVMContext && VM_FRAME_GET(f, previousFrame) < 0) argCount = VM_FRAME_GET(f, argCount);
        WriteCallEntry(out, c->code, VM_RunningPc(c), c->self, c->other, f ? FrameArgs(f) : nullptr, argCount, c->locals);
        ++n;
        BRObjectBase* self = c->self;
        BRObjectBase* other = c->other;
        for (int32_t d = VM_FrameDepth(c); d > 0 && f && n < kMaxEntries; --d, ++n) {
            CheckFrameMarker(f);
            const VMCallFrame fr = LoadFrame(f);
            if (!fr.code || fr.previousFrame < 0) break;
            const bool plain = IsPlainFrameMarker(fr.marker);
            if (!plain) {
                self = fr.self;
                other = fr.other;
            }
            uint8_t* caller = f + fr.previousFrame;
            // Counts past the stack would read outside it: none are sent then.
            const uint8_t* end = c->stackBase + c->stackSize;
            const uint8_t* args = caller + sizeof(VMCallFrame);
            const int32_t count = fr.argCount >= 0 && args <= end && fr.argCount <= (end - args) / 16 ? fr.argCount : 0;
            WriteCallEntry(out, fr.code, std::max(FrameReturnPc(fr) - 4, 0), self, other, FrameArgs(caller), count,
                           plain ? nullptr : fr.locals);
            f = caller;
        }
    }
    out.Patch32(at, n);
}

void ReplyInstances(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count(4, false);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = in.S32();
        out.U32(uint32_t(id));
        CInstance* inst = id >= 0 ? InstanceHash_Find(id) : nullptr;
        if (inst) {
            out.U32(1);
            WriteInstanceRecord(out, inst);
        } else {
            out.U32(0);
        }
    }
}

void ReplyStructs(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count(8, false);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t handle = in.U64();
        out.U64(handle);
        BRObjectBase* o = ObjectOfHandle(handle);
        if (o) {
            out.U32(1);
            WriteStructMembers(out, o);
        } else {
            out.U32(0);
        }
    }
}

void ReplyWatches(DebugReader& in, DebugWriter& out)
{
    // Each watch is read whole before it runs, so that one that does not
    // link or raises an error leaves the next readable.
    const uint32_t n = in.Count(8, false);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = in.U32();
        DebugCompiledCode code;
        Debug_ReadCompiledCode(in, true, &code);
        RValue result;
        // The interpreter is the main thread's: while a modal dialog
        // blocks it, the debugger thread runs no code for a watch.
        const bool evaluated = !in.Bad() && std::this_thread::get_id() == s_mainThread &&
                               Debug_RunCompiledCode(code, &result);
        out.U32(id);
        if (evaluated) {
            WriteValue(out, &result);
            FreeValue(&result);
        } else {
            out.U32(VALUE_STRING);
            out.String("Unable to evaluate");
        }
    }
}

void ReplyArrays(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count(12, false);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t handle = in.U64();
        in.S32();
        out.U64(handle);
        BRObjectBase* o = ObjectOfHandle(handle);
        auto* a = o && o->m_objectKind == OBJECT_KIND_ARRAY ? static_cast<RefDynamicArrayOfRValue*>(o) : nullptr;
        const int32_t length = a && a->m_elements ? a->m_length : 0;
        out.U32(uint32_t(length));
        out.U32(0);
        out.U32(uint32_t(length));
        for (int32_t e = 0; e < length; ++e) WriteValue(out, &a->m_elements[e]);
    }
}

} // namespace dbglink
