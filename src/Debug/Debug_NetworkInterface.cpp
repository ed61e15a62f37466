// The remote debugger's link and commands. The connection lives on the debug
// server's listener; after the peer handshake every packet is cut by the
// network layer's cutter and routed here. Nothing a packet carries is
// used as an address: code places are checked unit and offset pairs, structs
// and arrays are handles into a table the link fills while the game holds
// still, instances, structures and buffers are ids looked up in their tables.
#include "Debug/Debug_NetworkInterface.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdarg>
#include <algorithm>
#include <cstring>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/VM_Break.h"
#include "Code/VM_Breakpoints.h"
#include "Code/VM_Exec.h"
#include "Code/Variable_Table.h"
#include "Debug/Debug_Evaluate.h"
#include "Debug/Debug_GameData.h"
#include "Debug/Debug_Services.h"
#include "Debug/Profiler.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Networking/Network_Framing.h"
#include "Networking/Network_Socket.h"
#include "Object/Instance.h"
#include "Platform/Console.h"
#include "Platform/Thread.h"
#include "Room/Room_Services.h"
#include "Runner/Runner_DebugOverlay.h"
#include "Runner/Runner_GEN8.h"
#include "Runner/Runner_Timing.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsGrid.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"
#include "Support/Support_DsPriority.h"
#include "Support/Support_DsStack.h"

extern bool g_VMDebuggerAttached;

// ---------------------------------------------------------------- wire

void DebugWriter::Raw(const void* p, size_t n)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

void DebugWriter::Patch32(size_t at, uint32_t v) { memcpy(bytes.data() + at, &v, 4); }

void DebugWriter::String(const char* text)
{
    if (!text) text = "<null>";
    String(text, strlen(text));
}

void DebugWriter::String(const char* text, size_t length)
{
    U32(uint32_t(length + 1));
    Raw(text, length);
    U8(0);
}

bool DebugReader::Take(void* out, size_t n)
{
    if (m_bad || n > m_n - m_at) {
        m_bad = true;
        memset(out, 0, n);
        return false;
    }
    memcpy(out, m_p + m_at, n);
    m_at += n;
    return true;
}

uint32_t DebugReader::U32()
{
    uint32_t v;
    Take(&v, 4);
    return v;
}

uint64_t DebugReader::U64()
{
    uint64_t v;
    Take(&v, 8);
    return v;
}

double DebugReader::F64()
{
    double v;
    Take(&v, 8);
    return v;
}

uint8_t DebugReader::U8()
{
    uint8_t v;
    Take(&v, 1);
    return v;
}

bool DebugReader::String(std::string* out)
{
    const uint32_t n = U32();
    if (m_bad || n > m_n - m_at) {
        m_bad = true;
        out->clear();
        return false;
    }
    // The length counts the terminating zero; the text ends at the first zero.
    const char* p = reinterpret_cast<const char*>(m_p + m_at);
    out->assign(p, strnlen(p, n));
    m_at += n;
    return true;
}

uint32_t DebugReader::Count(size_t entryBytes, bool isSigned)
{
    const uint32_t n = U32();
    if (m_bad) return 0;
    if ((isSigned && int32_t(n) < 0) || (entryBytes > 0 && n > (m_n - m_at) / entryBytes)) {
        m_bad = true;
        return 0;
    }
    return n;
}

// ---------------------------------------------------------------- link state

namespace {

struct Message {
    uint32_t category;
    std::string text;
};

struct LinkState {
    bool paused = false;
    bool waitingForDebugger = false;
    bool breakpointsReceived = false;
    bool restartPending = false;
    bool quitRequested = false;
    bool connected = false;
    bool frameLimiting = true;
    std::vector<Message> messages;
    bool messagesOverflowed = false;
    std::string output;
    std::string pendingError;
    bool hasPendingError = false;
    std::vector<float> samples;
    double sampleSum = 0;
    int32_t sampleCount = 0;
    // Objects named in replies since the game last ran: handle = index + 1.
    std::vector<BRObjectBase*> handles;
};
LinkState s_link;
// The thread that runs the game (the one that initialises the runner).
const std::thread::id s_mainThread = std::this_thread::get_id();

// The one debugger connection.
struct Connection {
    int fd = -1;
    bool loggedIn = false;
    std::vector<uint8_t> login;
    PacketCutter cutter;
    bool broken = false;
};
Connection s_conn;

constexpr size_t kMaxMessages = 4096;
constexpr size_t kOutputBlock = 32768;
constexpr size_t kMaxSamples = 128;
constexpr int32_t kPageEntries = 50;
constexpr int32_t kGridCells = 400;
constexpr int32_t kBufferPage = 1024;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void UpdateInterpreterMode()
{
    // The debug loop only while something can stop it: a connected debugger
    // with no breakpoint and no step costs the game nothing. A run keeps the
    // loop it started with (calls and returns of one run must agree), so the
    // switch waits until no script runs.
    if (CurrentVMContext) return;
    g_VMDebuggerAttached = s_link.connected && (VM_BreakpointCount() > 0 || g_VMStep.mode.load() >= 0);
}

void ClearStepState()
{
    g_VMStep.mode.store(-1);
    g_VMStep.breakRequest.store(false);
    g_VMStep.lastSource = nullptr;
    g_VMStep.lastLine = -1;
    g_VMStep.lastDepth = 0;
}

// ---------------------------------------------------------------- values

uint64_t HandleOf(BRObjectBase* object)
{
    if (!object) return 0;
    for (size_t i = 0; i < s_link.handles.size(); ++i)
        if (s_link.handles[i] == object) return i + 1;
    s_link.handles.push_back(object);
    return s_link.handles.size();
}

BRObjectBase* ObjectOfHandle(uint64_t handle)
{
    if (handle == 0 || handle > s_link.handles.size()) return nullptr;
    return s_link.handles[size_t(handle - 1)];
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

void WriteDsPoolSizes(DebugWriter& out)
{
    out.U32(uint32_t(g_DsListPool.Count()));
    out.U32(uint32_t(g_DsStackPool.Count()));
    out.U32(uint32_t(g_DsMapPool.Count()));
    out.U32(uint32_t(g_DsQueuePool.Count()));
    out.U32(uint32_t(g_DsPriorityPool.Count()));
    out.U32(uint32_t(g_DsGridPool.Count()));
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
            const bool plain = (fr.marker | kVMFrameTryBit) == (kVMPlainFrameMarker | kVMFrameTryBit);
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

void MemoryFigures(uint32_t* used, uint64_t* freeBytes)
{
    const struct mallinfo2 m = mallinfo2();
    *used = uint32_t(m.hblkhd + m.uordblks);
    *freeBytes = uint64_t(m.fordblks);
}

void WriteOutputText(DebugWriter& out)
{
    out.String(s_link.output.c_str(), s_link.output.size());
    s_link.output.clear();
}

// The 35 render-state words as scripts and the runner last set them. The two
// further graphics-state words and the flag the debugger reads after them
// name nothing this runner keeps: they are sent as 0.
void WriteRenderStates(DebugWriter& out, bool include)
{
    if (!include) {
        out.U32(0);
        return;
    }
    out.U32(38);
    for (int32_t i = 1; i <= 35; ++i) out.U32(g_RenderStates.current[i]);
    out.U32(0);
    out.U32(0);
    out.U32(0);
}

// The valid texture-table entries, then each surface's id and texture.
void WriteResourceLists(DebugWriter& out, bool include)
{
    if (!include) {
        out.U32(0);
        out.U32(0);
        return;
    }
    const size_t counts = out.Pos();
    out.U32(0);
    out.U32(0);
    uint32_t textures = 0;
    for (int32_t i = 0; i < TextureCount(); ++i) {
        if (!GetTextureRecordIfValid(i)) continue;
        out.S32(i);
        ++textures;
    }
    struct Walk {
        DebugWriter* out;
        uint32_t n;
    } walk{&out, 0};
    Surface_ForEach(
        [](const Surface& s, void* data) {
            Walk* w = static_cast<Walk*>(data);
            w->out->S32(s.id);
            w->out->S32(s.texture);
            ++w->n;
        },
        &walk);
    out.Patch32(counts, textures);
    out.Patch32(counts + 4, walk.n);
}

// Replies for pixels are capped: a whole texture of the largest size would
// be a gigabyte.
constexpr int64_t kMaxPixelBytes = int64_t(64) << 20;

// One entry of the texture-pixel command: false when nothing can be read.
bool WriteTexturePixels(DebugWriter& out, int32_t id, bool isTexture)
{
    if (!Graphics_DeviceReady()) return false;
    int32_t texture = id, surface = -1, width = 0, height = 0;
    if (isTexture) {
        TexturePage* page = GetTextureRecordIfValid(id);
        if (!page || !page->device) return false;
        width = page->device->width;
        height = page->device->height;
    } else {
        Surface* s = GetSurface(id);
        if (!s || s->texture < 0) return false;
        texture = s->texture;
        surface = id;
        width = s->width;
        height = s->height;
    }
    const int64_t bytes = int64_t(width) * height * 4;
    if (width <= 0 || height <= 0 || bytes > kMaxPixelBytes) return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    FlushBatch();
    bool read;
    if (isTexture) {
        TexturePage* page = GetTextureRecordIfValid(id);
        read = page && page->device &&
               Graphics_CurrentDevice()->ReadTexturePixels(page->device, 0, 0, width, height, pixels.data());
    } else {
        read = ReadSurfaceRect(id, 0, 0, width, height, pixels.data());
    }
    if (!read) return false;
    out.S32(texture);
    out.S32(surface);
    out.U32(uint32_t(width));
    out.U32(uint32_t(height));
    out.U32(uint32_t(bytes));
    out.Raw(pixels.data(), pixels.size());
    return true;
}

void WritePausedState(DebugWriter& out, int32_t flags)
{
    VMExecContext* c = CurrentVMContext;
    if (c) {
        out.U64(VM_CodePlace(c->code, 0));
        out.U32(uint32_t(VM_RunningPc(c)));
        WriteInstanceRef(out, c->self);
        WriteInstanceRef(out, c->other);
        WriteVariables(out, c->locals, (flags & 16) != 0, 0, true);
        if ((flags & 32) && c->self && c->self->m_objectKind == OBJECT_KIND_INSTANCE) {
            out.U32(1);
            WriteInstanceRecord(out, static_cast<CInstance*>(c->self));
        } else {
            out.U32(0);
        }
        WriteCallStack(out, c, (flags & 64) != 0);
    } else {
        out.U64(0xFFFFFFFFFFFFFFFFull);
    }
    WriteGlobals(out, (flags & 8) != 0);
    WriteOutputText(out);
    WriteDsPoolSizes(out);
    WriteRoomInstances(out, (flags & 1) != 0);
    WriteRenderStates(out, (flags & 2) != 0);
    WriteResourceLists(out, (flags & 4) != 0);
    out.String(s_link.hasPendingError ? s_link.pendingError.c_str() : "");
    s_link.pendingError.clear();
    s_link.hasPendingError = false;
}

// ---------------------------------------------------------------- data-structure pages

// The page rule; false when the start lies past the end (count 0 then).
int32_t PageCount(int32_t n, int32_t* start)
{
    if (*start < 0) {
        *start = 0;
        return n <= kPageEntries ? n : 0;
    }
    if (*start >= n) return 0;
    return std::min(n - *start, kPageEntries);
}

void WriteDsPage(DebugWriter& out, uint32_t type, int32_t index, int32_t start)
{
    const uint32_t absent = 0xFFFFFFFFu;
    switch (type) {
    case 0: {
        CDS_List* l = g_DsListPool.Find(index);
        if (!l) return out.U32(absent);
        const int32_t n = l->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        for (int32_t i = 0; i < count; ++i) WriteValue(out, l->At(start + i));
        return;
    }
    case 1: {
        DsLockHold hold(DsMutex());
        CDS_Map* m = g_DsMapPool.Find(index);
        if (!m) return out.U32(absent);
        const int32_t n = m->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        int32_t seen = 0, written = 0;
        m->ForEach([&](const CDS_MapEntry* e) {
            if (seen++ < start) return true;
            if (written >= count) return false;
            WriteValue(out, &e->key);
            WriteValue(out, &e->value);
            ++written;
            return true;
        });
        for (; written < count; ++written) {
            g_LogConsole.Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", n, start, count);
            RValue u;
            SetUndefined(&u);
            WriteValue(out, &u);
            WriteValue(out, &u);
        }
        return;
    }
    case 2: {
        CDS_Stack* s = g_DsStackPool.Find(index);
        if (!s) return out.U32(absent);
        const int32_t n = s->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        for (int32_t i = 0; i < count; ++i) WriteValue(out, &s->m_values[n - 1 - start - i]);
        return;
    }
    case 3: {
        CDS_Queue* q = g_DsQueuePool.Find(index);
        if (!q) return out.U32(absent);
        const int32_t n = q->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        for (int32_t i = 0; i < count; ++i) WriteValue(out, &q->m_values[q->m_head + start + i]);
        return;
    }
    case 4: {
        CDS_Priority* p = g_DsPriorityPool.Find(index);
        if (!p) return out.U32(absent);
        const int32_t n = p->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        for (int32_t i = 0; i < count; ++i) {
            WriteValue(out, &p->m_values[start + i]);
            out.F64(p->m_priorities[start + i].val);
        }
        return;
    }
    case 5: {
        CDS_Grid* g = g_DsGridPool.Find(index);
        if (!g) return out.U32(absent);
        const int32_t w = g->Width(), h = g->Height();
        int32_t columns;
        if (start < 0) {
            start = 0;
            columns = int64_t(w) * h <= kGridCells ? w : 0;
        } else {
            // A start at or past the width names no column.
            columns = start < w ? 1 : 0;
        }
        if (g->CellCount() == 0) columns = 0;
        out.U32(uint32_t(w));
        out.U32(uint32_t(h));
        out.U32(uint32_t(columns));
        for (int32_t x = start; x < start + columns; ++x)
            for (int32_t y = 0; y < h; ++y) WriteValue(out, g->Cell(x, y));
        return;
    }
    default: return;
    }
}

bool SetDsValue(uint32_t type, int32_t index, int32_t position, int32_t row, const RValue* value)
{
    RValue* cell = nullptr;
    DsLockHold hold(DsMutex());
    switch (type) {
    case 0:
        if (CDS_List* l = g_DsListPool.Find(index)) cell = l->At(position);
        break;
    case 1:
        if (CDS_Map* m = g_DsMapPool.Find(index)) {
            int32_t i = 0;
            m->ForEach([&](const CDS_MapEntry* e) {
                if (i++ == position) {
                    cell = const_cast<RValue*>(&e->value);
                    return false;
                }
                return true;
            });
        }
        break;
    case 2:
        if (CDS_Stack* s = g_DsStackPool.Find(index); s && position >= 0 && position < s->Size())
            cell = &s->m_values[s->Size() - 1 - position];
        break;
    case 3:
        if (CDS_Queue* q = g_DsQueuePool.Find(index); q && position >= 0 && position < q->Size())
            cell = &q->m_values[q->m_head + position];
        break;
    case 4:
        if (CDS_Priority* p = g_DsPriorityPool.Find(index); p && position >= 0 && position < p->Size())
            cell = &p->m_values[position];
        break;
    case 5:
        if (CDS_Grid* g = g_DsGridPool.Find(index); g && g->Contains(position, row)) cell = g->Cell(position, row);
        break;
    default: break;
    }
    if (!cell) return false;
    AssignValue(cell, value);
    return true;
}

// ---------------------------------------------------------------- commands

void WriteStatus(DebugReader& in, DebugWriter& out)
{
    const uint32_t echo = in.U32();
    const int32_t flags = in.S32();
    out.U32(s_link.paused ? 1 : 0);
    out.U32(echo);
    if (g_GameHeader.newerFormat) {
        out.U32(uint32_t(s_link.samples.size()));
        for (float f : s_link.samples) out.F32(f);
        out.S32(g_Frame.fps);
        s_link.samples.clear();
    } else {
        out.S32(s_link.sampleCount > 0 ? int32_t(s_link.sampleSum / s_link.sampleCount) : 0);
        s_link.sampleSum = 0;
        s_link.sampleCount = 0;
    }
    uint32_t used;
    uint64_t freeBytes;
    MemoryFigures(&used, &freeBytes);
    out.U32(used);
    out.U64(freeBytes);
    if (g_GameHeader.newerFormat) {
        out.U16(uint16_t(s_link.messages.size()));
        for (const Message& m : s_link.messages) {
            out.U16(uint16_t(m.category));
            out.String(m.text.c_str(), m.text.size());
        }
        s_link.messages.clear();
        s_link.messagesOverflowed = false;
    }
    WriteOutputText(out);
    if (!in.Bad()) {
        Debug_SetProfilerEnabled((flags & 1) != 0);
        s_link.frameLimiting = (flags & 2) == 0;
        g_Frame.frameLimiting = s_link.frameLimiting;
    }
    Debug_WriteProfilerStatus(out);
}

void ReadCommand(uint32_t command, DebugReader& in, DebugWriter& out)
{
    switch (command) {
    case kDbgStatus: WriteStatus(in, out); return;
    case kDbgInstances: {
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
        return;
    }
    case kDbgStructs: {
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
        return;
    }
    case kDbgWatches: {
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
        return;
    }
    case kDbgState: {
        const int32_t flags = in.S32();
        out.U32(s_link.paused ? 1 : 0);
        if (!s_link.paused) {
            WriteGlobals(out, (flags & 8) != 0);
            WriteDsPoolSizes(out);
            WriteRoomInstances(out, (flags & 1) != 0);
        } else {
            uint32_t used;
            uint64_t freeBytes;
            MemoryFigures(&used, &freeBytes);
            out.U32(used);
            out.U64(freeBytes);
            WritePausedState(out, flags);
        }
        return;
    }
    case kDbgArrays: {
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
        return;
    }
    case kDbgDsPages: {
        const uint32_t n = in.Count(12, false);
        out.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t type = in.U32();
            const int32_t index = in.S32();
            const int32_t start = in.S32();
            out.U32(type);
            out.U32(uint32_t(index));
            out.U32(uint32_t(start < 0 ? 0 : start));
            WriteDsPage(out, type, index, start);
        }
        return;
    }
    case kDbgPing: out.U32(0xFFFFFFFFu); return;
    case kDbgBuffers: {
        const uint32_t n = in.Count(8, true);
        out.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t id = in.S32();
            const uint32_t page = in.U32();
            out.U32(uint32_t(id));
            Buffers::IBuffer* b = GetBuffer(id);
            if (!b || !b->m_pData) {
                out.U32(0xFFFFFFFFu);
                continue;
            }
            const int32_t size = b->m_Size;
            int64_t offset = int64_t(page) * kBufferPage;
            if (offset >= size) offset = size > 0 ? int64_t(size - 1) / kBufferPage * kBufferPage : 0;
            const int32_t count = int32_t(std::clamp<int64_t>(size - offset, 0, kBufferPage));
            out.U32(uint32_t(size));
            out.U32(uint32_t(b->m_Type));
            out.U32(uint32_t(b->m_Alignment));
            out.U32(uint32_t(b->m_Position));
            out.U32(uint32_t(offset));
            out.U32(uint32_t(count));
            out.Raw(static_cast<const uint8_t*>(b->m_pData) + offset, size_t(count));
        }
        return;
    }
    case kDbgSetValue: {
        const uint32_t type = in.U32();
        const int32_t index = in.S32();
        const int32_t position = in.S32();
        const int32_t row = in.S32();
        const uint32_t kind = in.U32();
        RValue v;
        if (kind == 1) {
            std::string text;
            in.String(&text);
            v.kind = VALUE_STRING;
            v.flags = 0;
            v.pRefString = RefString::Create(text.c_str());
        } else {
            SetReal(&v, in.F64());
        }
        const bool ok = !in.Bad() && SetDsValue(type, index, position, row, &v);
        FreeValue(&v);
        out.U32(ok ? 1 : 0);
        return;
    }
    case kDbgTexturePixels: {
        const uint32_t n = in.Count(8, true);
        out.U32(n);
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t id = in.S32();
            const bool isTexture = in.U32() != 0;
            if (!WriteTexturePixels(out, id, isTexture)) out.S32(-1);
        }
        return;
    }
    default: g_LogConsole.Output("Debug_ReadCommand: unknown command %d\n", int(command)); return;
    }
}

void SendReply(uint32_t command, const uint8_t* packet, size_t length, std::vector<uint8_t>* reply)
{
    DebugWriter out;
    out.U32(kDebugMagic);
    out.U32(0);
    out.U32(command);
    DebugReader in(packet + kDebugHeaderBytes, length - kDebugHeaderBytes);
    if (command == kDbgBatch) {
        const uint32_t n = in.Count(4, true);
        out.U32(n);
        for (uint32_t i = 0; i < n && !in.Bad(); ++i) {
            const uint32_t sub = in.U32();
            out.U32(sub);
            ReadCommand(sub, in, out);
        }
    } else {
        ReadCommand(command, in, out);
    }
    out.Patch32(4, uint32_t(out.Pos()));
    *reply = std::move(out.bytes);
}

void SetBreakpoints(const uint8_t* packet, size_t length)
{
    DebugReader in(packet + kDebugHeaderBytes, length - kDebugHeaderBytes);
    const uint32_t n = in.Count(12, false);
    s_link.breakpointsReceived = true;
    for (uint32_t i = 0; i < n && !in.Bad(); ++i) {
        const uint64_t place = in.U64();
        const uint32_t enable = in.U32();
        std::vector<uint8_t> condition;
        if (g_GameHeader.newerFormat) {
            const uint32_t size = in.Count(1, false);
            if (in.Bad()) break;
            condition.resize(size);
            for (uint32_t b = 0; b < size; ++b) condition[b] = in.U8();
        }
        if (enable) VM_AddBreakpoint(place, std::move(condition));
        else VM_RemoveBreakpoint(place);
    }
    UpdateInterpreterMode();
}

void Step(const uint8_t* packet, size_t length)
{
    DebugReader in(packet + kDebugHeaderBytes, length - kDebugHeaderBytes);
    const int32_t kind = in.S32();
    if (VMExecContext* c = CurrentVMContext) {
        VM_DebugLocation(c, VM_RunningPc(c), &g_VMStep.lastSource, &g_VMStep.lastLine, &g_VMStep.lastDepth);
    } else {
        g_VMStep.lastSource = nullptr;
        g_VMStep.lastLine = -1;
        g_VMStep.lastDepth = 0;
    }
    s_link.paused = false;
    s_link.handles.clear();
    g_VMStep.mode.store(kind < 0 ? -1 : kind);
    UpdateInterpreterMode();
}

// ---------------------------------------------------------------- connection

void CloseConnection()
{
    if (s_conn.fd < 0) return;
    close(s_conn.fd);
    const bool wasLoggedIn = s_conn.loggedIn;
    s_conn = Connection{};
    if (wasLoggedIn) Debug_OnConnectionChanged(false);
}

bool SendAll(const uint8_t* p, size_t n)
{
    // A debugger that stops reading ends its connection instead of the game.
    const int64_t deadline = NowMs() + 5000;
    while (n > 0) {
        const ssize_t r = send(s_conn.fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && NowMs() < deadline) {
            pollfd w{s_conn.fd, POLLOUT, 0};
            poll(&w, 1, 50);
            continue;
        }
        return false;
    }
    return true;
}

void DeliverPacket(void*, const uint8_t* bytes, size_t length)
{
    if (s_conn.broken) return;
    std::vector<uint8_t> reply;
    ProcessDebugPacket(bytes, length, &reply);
    if (!reply.empty() && !SendAll(reply.data(), reply.size())) s_conn.broken = true;
}

void ReceiveLogin(const uint8_t* bytes, size_t length)
{
    s_conn.login.insert(s_conn.login.end(), bytes, bytes + length);
    if (s_conn.login.size() < kLoginSize) return;
    const uint8_t* b = s_conn.login.data();
    if (ReadLE32(b) != kLoginWord1 || ReadLE32(b + 4) != kLoginWord2 || ReadLE32(b + 8) != kLoginSize) {
        g_LogConsole.Output("ERROR: login failed\n");
        s_conn.broken = true;
        return;
    }
    uint8_t reply[kReplySize];
    WriteLE32(reply, kReplyWord1);
    WriteLE32(reply + 4, kReplyWord2);
    WriteLE32(reply + 8, kReplySize);
    if (!SendAll(reply, sizeof reply)) {
        s_conn.broken = true;
        return;
    }
    s_conn.loggedIn = true;
    std::vector<uint8_t> rest(s_conn.login.begin() + kLoginSize, s_conn.login.end());
    s_conn.login.clear();
    Debug_OnConnectionChanged(true);
    if (!rest.empty() && !s_conn.cutter.Feed(rest.data(), rest.size(), DeliverPacket, nullptr)) s_conn.broken = true;
}

void AcceptPending(int listenFd)
{
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (s_conn.fd >= 0) {
        // One debugger at a time.
        send(fd, kFarewellText, 6, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        return;
    }
    s_conn = Connection{};
    s_conn.fd = fd;
    // A debugger connection holds no slot of the socket table: its index is -1.
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    g_LogConsole.Output("Client(%d) Connected: %s\n", -1, address);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!SendAll(reinterpret_cast<const uint8_t*>(kGreetingText), sizeof kGreetingText)) CloseConnection();
}

// Server passes of the main thread and of the debugger thread never overlap.
std::recursive_mutex s_passMutex;

// One pass: accept, read what arrived, answer it.
void ServerPass(int waitMs)
{
    std::lock_guard<std::recursive_mutex> pass(s_passMutex);
    if (!g_DebugServer || g_DebugServer->ListenFd() < 0) return;
    AcceptPending(g_DebugServer->ListenFd());
    if (s_conn.fd < 0) return;
    pollfd p{s_conn.fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return;
    uint8_t chunk[65536];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t r = recv(s_conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            CloseConnection();
            return;
        }
        if (r < 0) break;
        if (!s_conn.loggedIn) ReceiveLogin(chunk, size_t(r));
        else if (!s_conn.cutter.Feed(chunk, size_t(r), DeliverPacket, nullptr)) s_conn.broken = true;
        if (s_conn.broken) {
            CloseConnection();
            return;
        }
    }
}

} // namespace

// ---------------------------------------------------------------- routing

void ProcessDebugPacket(const uint8_t* packet, size_t length, std::vector<uint8_t>* reply)
{
    reply->clear();
    if (length < kDebugHeaderBytes || ReadLE32(packet) != kDebugMagic || ReadLE32(packet + 4) != kDebugHeaderMark)
        return;
    // The packet's own length word may not reach past what arrived.
    const uint32_t declared = ReadLE32(packet + 8);
    if (declared >= kDebugHeaderBytes && declared < length) length = declared;
    const uint32_t command = ReadLE32(packet + 12);
    switch (command) {
    case kDbgGameData: Debug_SendGameData(reply); return;
    case kDbgPause:
        Debug_SetProfilerPaused(true);
        Debug_SetPausedState(true);
        return;
    case kDbgRun:
        Debug_SetProfilerPaused(false);
        Debug_SetPausedState(false);
        return;
    case kDbgStep: Step(packet, length); return;
    case kDbgBreakpoints: SetBreakpoints(packet, length); return;
    case kDbgRestart:
        s_link.restartPending = true;
        VM_DisarmBreakpoints();
        g_NewRoomRequest = kRoomRequestRestart;
        Debug_AddMessage(2, "Game restarted");
        if (s_link.paused) Debug_SetPausedState(false);
        return;
    case kDbgPing: {
        DebugWriter out;
        out.U32(kDebugMagic);
        out.U32(16);
        out.U32(kDbgPing);
        out.U32(0xFFFFFFFFu);
        *reply = std::move(out.bytes);
        return;
    }
    case kDbgQuit:
        s_link.quitRequested = true;
        g_LogConsole.Output("Got Debugger quit command\n");
        return;
    case kDbgSideFile: Debug_SendBRDebug(reply); return;
    case kDbgStatus:
    case kDbgInstances:
    case kDbgStructs:
    case kDbgWatches:
    case kDbgState:
    case kDbgArrays:
    case kDbgDsPages:
    case kDbgBuffers:
    case kDbgSetValue:
    case kDbgTexturePixels:
    case kDbgBatch: SendReply(command, packet, length, reply); return;
    default: g_LogConsole.Output("ProcessDebugPacket called with unknown command %d\n", int(command)); return;
    }
}

// ---------------------------------------------------------------- link interface

bool Debug_IsConnected() { return s_link.connected; }
bool Debug_IsPaused() { return s_link.paused; }
bool Debug_WaitingForDebugger() { return s_link.waitingForDebugger; }
bool Debug_BreakpointsReceived() { return s_link.breakpointsReceived; }
bool Debug_FrameLimiting() { return s_link.frameLimiting; }

void Debug_SetPausedState(bool paused)
{
    s_link.paused = paused;
    g_VMStep.lastLine = -1;
    g_VMStep.lastSource = nullptr;
    g_VMStep.breakRequest.store(false);
    Debug_SetProfilerPaused(paused);
    if (!paused) s_link.handles.clear();
}

void Debug_OnConnectionChanged(bool connected)
{
    if (connected) {
        // Announcing ends with the first login and does not resume.
        DebuggerDestroyIPSocket();
        s_link.connected = true;
        g_LogConsole.Output("Debugger connected\n");
    } else {
        VM_ClearBreakpoints();
        ClearStepState();
        Debug_SetPausedState(false);
        s_link.connected = false;
        g_LogConsole.Output("Debugger disconnected\n");
        s_link.frameLimiting = true;
        g_Frame.frameLimiting = true;
        Debug_SetProfilerEnabled(false);
    }
    UpdateInterpreterMode();
}

bool Debug_WaitWhilePaused()
{
    g_VMStep.breakRequest.store(false);
    s_link.paused = true;
    for (;;) {
        ServerPass(10);
        if (g_VMStep.mode.load() >= 0) return true;
        if (!s_link.paused) return false;
        if (!g_DebugServer) {
            s_link.paused = false;
            return false;
        }
    }
}

void Debug_ServerStarted()
{
    s_link.waitingForDebugger = true;
    // The link serves the interpreter from now on.
    VMDebuggerServices s;
    s.linked = [] { return s_link.connected; };
    s.conditions = true;
    s.evaluateCondition = Debug_EvaluateCondition;
    s.findBreakpoint = VM_FindBreakpoint;
    s.restoreWords = VM_DisarmBreakpoints;
    s.plantWords = VM_ArmBreakpoints;
    s.breakpointsLifted = [] { return s_link.restartPending; };
    s.waitWhilePaused = [] {
        UpdateInterpreterMode();
        Debug_WaitWhilePaused();
    };
    s.pauseProfiler = [] { Debug_SetProfilerPaused(true); };
    g_VMDebugger = s;
    g_ErrorReportHooks.debuggerStop = [](const char* text) {
        if (!s_link.connected) return;
        s_link.pendingError = text ? text : "";
        s_link.hasPendingError = true;
        g_VMStep.mode.store(-1);
        VM_DisarmBreakpoints();
        Debug_WaitWhilePaused();
        s_link.pendingError.clear();
        s_link.hasPendingError = false;
    };
}

void Debug_WaitForDebugger(int64_t timeoutMs)
{
    if (!g_DebugServer || !s_link.waitingForDebugger) return;
    g_LogConsole.Output("Waiting for debugger to connect...\n");
    const int64_t end = NowMs() + timeoutMs;
    while (s_link.waitingForDebugger || !s_link.breakpointsReceived) {
        if (NowMs() >= end) {
            g_LogConsole.Output("No debugger connected within %d ms: running without one\n", int(timeoutMs));
            s_link.waitingForDebugger = false;
            s_link.paused = false;
            return;
        }
        Debug_Update();
        // Waits on the sockets rather than spinning a core.
        if (g_DebugServer) {
            pollfd p[2] = {{g_DebugServer->ListenFd(), POLLIN, 0}, {s_conn.fd, POLLIN, 0}};
            poll(p, s_conn.fd >= 0 ? 2 : 1, 10);
        } else {
            return;
        }
    }
}

void Debug_Update()
{
    if (!g_DebugServer) return;
    VM_DisarmBreakpoints();
    ServerPass(0);
    UpdateInterpreterMode();
    VM_ArmBreakpoints();
    if (s_link.waitingForDebugger && !s_link.paused) s_link.waitingForDebugger = false;
    PingIP();
    if (!s_link.paused) {
        s_link.handles.clear();
        const float rate = Debug_LastFrameRate();
        if (g_GameHeader.newerFormat) {
            if (s_link.samples.size() < kMaxSamples) s_link.samples.push_back(rate);
        } else {
            s_link.sampleSum += rate;
            ++s_link.sampleCount;
        }
    }
    if (!s_link.connected && s_link.quitRequested) {
        g_LogConsole.Output("Killing debug server\n");
        DebuggerDestroyIPSocket();
        s_link.quitRequested = false;
        CloseConnection();
        VM_ClearBreakpoints();
        g_VMDebugger = VMDebuggerServices{};
        delete g_DebugServer;
        g_DebugServer = nullptr;
    }
}

void Debug_AddMessage(uint32_t category, const char* format, ...)
{
    if (s_link.messages.size() >= kMaxMessages) {
        s_link.messagesOverflowed = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s_link.messages.push_back({category, text});
}

void Debug_AppendOutput(const char* text)
{
    if (!text) return;
    const size_t n = strlen(text);
    if (s_link.output.size() + n <= kOutputBlock - 2) s_link.output.append(text, n);
}

void Debug_RearmAfterRestart()
{
    if (g_DebugServer && s_link.restartPending) {
        s_link.restartPending = false;
        VM_ArmBreakpoints();
    }
}

void Debug_NotifyRestart() {}

namespace {
Thread s_debuggerThread;
// Guards only the thread's stop flag, as its name says.
std::recursive_mutex s_termMutex;  // "TermMutex"
bool s_threadStarted = false;

void* DebuggerThreadMain(Thread* t)
{
    for (;;) {
        ServerPass(0);
        {
            std::lock_guard<std::recursive_mutex> term(s_termMutex);
            if (t->stopRequested.load(std::memory_order_acquire)) break;
        }
        SleepMs(16);
    }
    return nullptr;
}
} // namespace

void Debug_StartThread()
{
    Debug_SetProfilerPaused(true);
    if (s_threadStarted || !g_DebugServer) return;
    g_VMStep.breakRequest.store(false);
    s_debuggerThread.stopRequested.store(false, std::memory_order_release);
    s_threadStarted = Thread::Start(&s_debuggerThread, DebuggerThreadMain, nullptr, "Debugger Thread", 0);
}

void Debug_StopThread()
{
    Debug_SetProfilerPaused(false);
    if (!s_threadStarted) return;
    {
        std::lock_guard<std::recursive_mutex> term(s_termMutex);
        s_debuggerThread.stopRequested.store(true, std::memory_order_release);
    }
    Thread::Join(&s_debuggerThread);
    s_threadStarted = false;
}

bool Debug_ThreadRunning() { return s_threadStarted; }

void Debug_ResetLink()
{
    Debug_StopThread();
    CloseConnection();
    VM_ClearBreakpoints();
    ClearStepState();
    s_link = LinkState{};
    DebuggerDestroyIPSocket();
    Debug_ForgetWatchInstance();
    UpdateInterpreterMode();
}

// The profiler writes its part of the status reply into a script buffer of
// its own; the reply takes the bytes it wrote.
void Debug_WriteProfilerStatus(DebugWriter& out)
{
    Buffers::IBuffer part(256, Buffers::kBufferGrow, 1);
    g_Profiler.WriteToBuffer(part);
    if (part.m_Position > 0) out.Raw(part.m_pData, size_t(part.m_Position));
}
void Debug_SetProfilerEnabled(bool enabled) { g_Profiler.SetEnabled(enabled); }
void Debug_SetProfilerPaused(bool paused) { g_Profiler.SetPaused(paused); }
float Debug_LastFrameRate() { return DebugOverlay_FrameRate(); }
