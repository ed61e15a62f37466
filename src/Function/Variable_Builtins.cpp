// Variables by name over the real member storage: built-in variables through
// their getters and setters, members through the object's cells (own, then
// the prototype one level up). The collector built-ins read and steer Code_GC.
#include "Function/Variable_Builtins.h"

#include "Animation/Animation_PlainObject.h"
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Table.h"
#include "Code/VM_Exec.h"
#include "Code/Code_Function.h"
#include "Javascript/JS_Function.h"
#include "Object/Instance.h"
#include "Graphics/Graphics_Services.h"
#include "Particle/Particle_Builtins.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Services.h"
#include "Font/Font_Main.h"
#include "Sprite/Sprite_Services.h"
#include "Support/Support_Data_Structures.h"
#include "TimeLine/TimeLine_Main.h"
#include "Platform/Trace.h"
#include "Object/Instance_Iterator.h"

namespace {

// Reads, writes, tests, lists and removes variables by name, steers the collector and runs
// debug_event's text commands. A name first becomes an id: the index of a built-in variable, or
// else a slot id counted from kVariableSlotBase. GetDirect and SetDirect send an id to a
// built-in's getter or setter or to the object's cells, and the member helpers choose between that
// route and plain cell access by the object and the id. Reads begin with an unset value, so that
// an absent variable differs from one holding undefined, and the getters turn unset into undefined
// just before they return.
bool IsInstanceBuiltin(int32_t id) { return id >= 0 && id < g_InstanceBuiltinCount; }
// The instance built-ins are the low end of this same range, so an id can pass both tests. One
// that passes only this test is a built-in that GetDirect and SetDirect accept on an object of any
// kind.
bool IsBuiltin(int32_t id) { return id >= 0 && id < g_BuiltinVariableCount; }

void SetBool(RValue& r, bool b)
{
    r.v64 = b ? 1 : 0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}

// The built-in variable index of name, else its slot id on obj; -1 for neither.
int32_t VariableId(BRObjectBase* obj, const char* name)
{
    // Built-ins win: a struct member that shares a built-in's name gets the built-in's index here.
    // Has and F_VariableStructRemove look a second time with FindVariableSlot for that reason.
    const int32_t builtin = BuiltinVariable_Find(name);
    return builtin >= 0 ? builtin : FindVariableSlot(obj, name);
}

// Reads id of obj with no array index; false when a getter refused.
bool GetDirect(BRObjectBase* obj, int32_t id, RValue* out)
{
    // An instance built-in goes to its getter only on an instance. On any other kind of object the
    // id falls through to the cells, where SetDirect stores a struct's member under that same id.
    if (IsBuiltin(id) && (obj->m_objectKind == OBJECT_KIND_INSTANCE || !IsInstanceBuiltin(id))) {
        if (!g_BuiltinVariables[id].getter) return false;
        return g_BuiltinVariables[id].getter(obj, ARRAY_INDEX_NONE, out);
    }
    // An absent cell still returns true and leaves out as it was. Callers must therefore set out
    // to unset first and test its kind afterwards; the return value tells only of a getter that is
    // absent or refused.
    RValue* cell = obj->FindVarById(id);
    if (cell) AssignValue(out, cell);
    return true;
}

void SetDirect(BRObjectBase* obj, int32_t id, const RValue* value)
{
    if (IsBuiltin(id) && (obj->m_objectKind == OBJECT_KIND_INSTANCE || !IsInstanceBuiltin(id))) {
        if (g_BuiltinVariables[id].setter)
            g_BuiltinVariables[id].setter(obj, ARRAY_INDEX_NONE, const_cast<RValue*>(value));
        // Returns whether or not there was a setter, so writing to a read-only built-in does
        // nothing rather than making a cell under its id.
        return;
    }
    RValue* cell = obj->FindOrAllocVarById(id);
    GCHolderScope holder(obj);
    ValueSetArrayElement(cell, value, obj, ARRAY_INDEX_NONE);
}

// A member's cell on obj itself, else on its prototype.
RValue* MemberCell(BRObjectBase* obj, int32_t id)
{
    // A cell found through the prototype is not obj's own, so use the result for reading only.
    // WriteMember makes its cell on obj itself, which from then on hides the prototype's.
    if (RValue* own = obj->FindVarById(id)) return own;
    return obj->m_prototype ? obj->m_prototype->FindVarById(id) : nullptr;
}

// An object value is its object; anything else names an instance (or an
// object's first instance) as seen from self and other.
BRObjectBase* Target(const RValue& v, BRObjectBase* self, BRObjectBase* other)
{
    // The result can be null, either from the value itself or from an iterator that finds nothing,
    // so every caller tests it before use.
    if (v.Kind() == VALUE_OBJECT) return v.pObj;
    InstanceIterator it;
    it.Init(BRGetInt32(const_cast<RValue*>(&v), 0), self, other, false);
    // Only the first match is acted on: setting a variable through an object index changes one
    // instance, while F_VariableInstanceExists looks through all of them.
    return it.Next();
}

bool Has(BRObjectBase* obj, const char* name)
{
    const int32_t id = VariableId(obj, name);
    if (id < 0) return false;
    // A built-in on an instance may have no cell, so presence is judged by reading the value. A
    // getter that refuses counts as absent.
    if (obj->m_objectKind == OBJECT_KIND_INSTANCE) {
        RValue v;
        SetUnset(&v);
        const bool ok = GetDirect(obj, id, &v);
        const bool present = ok && v.Kind() != VALUE_UNSET;
        FreeValue(&v);
        return present;
    }
    // Here the cell alone decides, so a struct member that holds undefined still exists.
    if (MemberCell(obj, id)) return true;
    // A struct member may share its name with a built-in variable.
    const int32_t slot = FindVariableSlot(obj, name);
    // When slot equals id, the lookup above has already answered for it.
    return slot >= 0 && slot != id && MemberCell(obj, slot);
}

void UnsetToUndefined(RValue& r)
{
    if (r.Kind() == VALUE_UNSET) SetUndefined(&r);
}

// Reads name of obj into result (unset when absent).
void ReadMember(BRObjectBase* obj, const char* name, RValue& result)
{
    const int32_t id = VariableId(obj, name);
    if (id < 0) return;
    // Outside the global object, an id past the instance built-ins is looked up in the cells even
    // if it is a built-in's index, so the name means the object's own member. Lower ids go to
    // GetDirect, which picks the getter for an instance and the cell for a struct. With no cell,
    // result stays unset.
    if (obj != g_GlobalObject && id >= g_InstanceBuiltinCount) {
        if (RValue* cell = MemberCell(obj, id)) ArrayGetElement(&result, cell, obj, ARRAY_INDEX_NONE, false, false);
        return;
    }
    GetDirect(obj, id, &result);
}

void WriteMember(BRObjectBase* obj, const char* name, const RValue* value)
{
    // Picks the id and the route as ReadMember does, so a value is read back from where it was
    // written. Unlike a read, a write adds an unknown name and so creates the member.
    int32_t id = BuiltinVariable_Find(name);
    if (id < 0) id = FindOrAddVariableSlot(name);
    if (obj != g_GlobalObject && id >= g_InstanceBuiltinCount) {
        // Opened before the cell is made, so that it covers both the allocation and the store.
        GCHolderScope root(obj);
        RValue* cell = obj->FindOrAllocVarById(id);
        ValueSetArrayElement(cell, value, obj, ARRAY_INDEX_NONE);
        return;
    }
    SetDirect(obj, id, value);
}

template <class F>
void ForEachMemberId(BRObjectBase* obj, F&& f)
{
    // Members live in two places, the slot array and the member table, and both must be visited.
    // Slot i is reported as kVariableSlotBase + i, so f gets ids that VariableName takes from
    // either source. f runs in the middle of the walk and must not add or remove members of obj.
    for (uint32_t i = 0; obj->m_slots && i < obj->m_slotCount; ++i)
        if (obj->m_slots[i].Kind() != VALUE_UNSET) f(kVariableSlotBase + int32_t(i));
    if (obj->m_vars) obj->m_vars->ForEach([&](int32_t key, RValue*) { f(key); });
}

} // namespace

void F_VariableGlobalExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetBool(result, false);
    const char* name = BRGetString(args, argc, 0);
    if (!g_GlobalObject) return;
    const int32_t id = VariableId(g_GlobalObject, name);
    if (id < 0) return;
    RValue v;
    SetUnset(&v);
    const bool ok = GetDirect(g_GlobalObject, id, &v);
    // GetDirect also returns true when there is no cell, so the kind left in v decides. A global
    // that holds undefined counts as existing.
    SetBool(result, ok && v.Kind() != VALUE_UNSET);
    FreeValue(&v);
}

void F_VariableGlobalGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUnset(&result);
    const char* name = BRGetString(args, argc, 0);
    const int32_t builtin = BuiltinVariable_Find(name);
    // An instance built-in is not a global. Its index is not negative, so the function lookup
    // below is skipped as well and the answer is undefined. The -1 of an unknown name passes this
    // test.
    if (g_GlobalObject && !IsInstanceBuiltin(builtin)) {
        const int32_t id = builtin >= 0 ? builtin : FindVariableSlot(g_GlobalObject, name);
        if (id >= 0) GetDirect(g_GlobalObject, id, &result);
    }
    // No global of that name: a built-in function of that name answers as its function object.
    if (builtin < 0 && result.Kind() == VALUE_UNSET) {
        // Reached only when no global holds a value, so a global variable hides a built-in
        // function of the same name.
        const int32_t index = FindBuiltinIndex(name);
        if (index >= 0) {
            const BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
            result.pObj = MakeBuiltinFunction(entry.function, entry.argc, false);
            result.flags = 0;
            result.kind = VALUE_OBJECT;
        }
    }
    UnsetToUndefined(result);
}

void F_VariableGlobalSet(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 0);
    if (argc < 2 || !g_GlobalObject) return;
    const int32_t builtin = BuiltinVariable_Find(name);
    // Matches F_VariableGlobalGet, which answers undefined for these names: the write is dropped
    // instead of making a global that could not be read back.
    if (IsInstanceBuiltin(builtin)) return;
    SetDirect(g_GlobalObject, builtin >= 0 ? builtin : FindOrAddVariableSlot(name), &args[1]);
}

void F_VariableInstanceExists(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetBool(result, false);
    const char* name = BRGetString(args, argc, 1);
    if (args[0].Kind() == VALUE_OBJECT) {
        if (args[0].pObj) SetBool(result, Has(args[0].pObj, name));
        return;
    }
    InstanceIterator it;
    it.Init(BRGetInt32(args, 0), self, other, false);
    // One instance with the name is enough, and the search ends there. Next gives the current
    // instance without moving on, hence the separate Advance.
    for (BRObjectBase* obj = it.Next(); obj; it.Advance(), obj = it.Next()) {
        // An instance that is no longer live must not answer for its variables. The kind is tested
        // first because the cast holds only for instances.
        if (obj->m_objectKind == OBJECT_KIND_INSTANCE && !static_cast<CInstance*>(obj)->Live()) continue;
        if (Has(obj, name)) {
            SetBool(result, true);
            return;
        }
    }
}

void F_VariableInstanceGet(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    SetUnset(&result);
    const char* name = BRGetString(args, argc, 1);
    if (BRObjectBase* obj = Target(args[0], self, other)) ReadMember(obj, name, result);
    UnsetToUndefined(result);
}

void F_VariableInstanceSet(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 1);
    if (argc < 3) return;
    if (BRObjectBase* obj = Target(args[0], self, other)) WriteMember(obj, name, &args[2]);
}

void F_VariableStructSetPre(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 1);
    if (argc < 3) return;
    BRObjectBase* obj = Target(args[0], self, other);
    if (!obj) return;
    WriteMember(obj, name, &args[2]);
    // Answers the new value, where F_VariableStructSetPost answers the old one. With a member at 5
    // and 6 being written, this gives 6 and the other gives 5; both leave 6 stored.
    AssignValue(&result, &args[2]);
}

void F_VariableStructSetPost(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 1);
    if (argc < 3) return;
    BRObjectBase* obj = Target(args[0], self, other);
    if (!obj) return;
    SetUnset(&result);
    // The old value has to be copied out before WriteMember replaces it. A member that did not
    // exist answers undefined and is then created by the write.
    ReadMember(obj, name, result);
    UnsetToUndefined(result);
    WriteMember(obj, name, &args[2]);
}

void F_VariableInstanceNamesCount(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    // Stays -1 when there is no argument or no target, which keeps that case apart from the 0 of
    // an object without members.
    SetReal(&result, -1);
    if (argc < 1) return;
    BRObjectBase* obj = Target(args[0], self, other);
    if (!obj) return;
    // The member table keeps its count: a walk of a large struct's table
    // would read all of it.
    int32_t n = obj->m_vars ? obj->m_vars->count : 0;
    // Unset slots are not members. ForEachMemberId uses the same test, so this count agrees with
    // the length of the list of names: 3 in the table and 4 slots, one of them unset, give 6.
    for (uint32_t i = 0; obj->m_slots && i < obj->m_slotCount; ++i) n += obj->m_slots[i].Kind() != VALUE_UNSET;
    SetReal(&result, n);
}

void F_VariableInstanceGetNames(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    RefDynamicArrayOfRValue* a = NewArray();
    // The array goes into result before the target is looked up, so a call without a target
    // answers an empty array.
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    BRObjectBase* obj = argc >= 1 ? Target(args[0], self, other) : nullptr;
    if (!obj) return;
    GCHolderScope holder(a);
    ForEachMemberId(obj, [&](int32_t id) {
        RValue name;
        InitValueString(&name, VariableName(id));
        ArrayAppendValue(a, &name);
        FreeValue(&name);
    });
}

void F_VariableStructRemove(RValue&, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 1);
    BRObjectBase* obj = Target(args[0], self, other);
    // Only members in the table can be removed; one that lives in the slot array is not found
    // below and stays.
    if (!obj || !obj->m_vars) return;
    const int32_t id = VariableId(obj, name);
    if (id < 0) return;
    int32_t key = id;
    // A member named like a built-in may be stored under the built-in's index, as WriteMember
    // does, or under its slot id, so both keys are tried before giving up.
    if (!obj->m_vars->Find(key)) {
        key = FindVariableSlot(obj, name);
        if (key < 0 || !obj->m_vars->Find(key)) return;
    }
    RValue* cell = *obj->m_vars->Find(key);
    // The order matters: the value is released while the cell is still in place, then the table
    // and the id array let go of the cell, and only then is it dropped.
    FreeAndUndefine(cell);
    obj->m_vars->Remove(key);
    const uint32_t known = static_cast<uint32_t>(key) - static_cast<uint32_t>(kVariableSlotBase);
    // Without this the id array would keep a pointer to a dropped cell. The unsigned subtraction
    // lets one comparison cover both ends: a key 2 above the base gives 2, while a key 1 below it
    // wraps to 4294967295 and is not below the count.
    if (known < obj->m_idCellCount) obj->m_idCells[known] = nullptr;
    obj->DropCell(cell);
}

void F_GcCollect(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // This only leaves a request in the collector's state; nothing is freed during the call.
    g_GC.nextGen = 3;
    g_GC.requested = true;
}

void F_GcEnable(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GC.enabled = BRGetBool(args, argc, 0); }

// Answers a real 1 or 0, not the boolean kind that the exists functions return.
void F_GcIsEnabled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, g_GC.enabled ? 1 : 0); }

void F_GcTargetFrameTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int64_t us = BRGetInt64(args, argc, 0);
    // A negative target is stored as 0, so after setting -5 F_GcGetTargetFrameTime answers 0.
    g_GC.budget = us < 0 ? 0 : us;
}

void F_GcGetTargetFrameTime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    result.v64 = g_GC.budget;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

void F_GcGetStats(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    double perGeneration[GC_NUM_GENERATIONS] = {};
    // The table can have empty entries between live ones, so the index may run up to capacity, but
    // the walk ends once all live objects are seen. With three objects at 0, 5 and 9 it stops
    // after 9.
    for (int32_t i = 0, seen = 0; i < g_GCTable.capacity && seen < g_GCTable.liveCount; ++i) {
        const BRObjectBase* o = g_GCTable.objects[i];
        if (!o) continue;
        ++seen;
        // An object with a generation outside the range still counts as seen but must not index
        // the array.
        if (o->m_generation >= 0 && o->m_generation < GC_NUM_GENERATIONS) perGeneration[o->m_generation] += 1;
    }
    const GCStats s = GCGetStats();
    // When no valid generation was collected last, the touched, collected and traversal figures
    // read 0, while generation_collected still passes on the raw value.
    const bool valid = s.lastCollectedGen >= 0 && s.lastCollectedGen < GC_NUM_GENERATIONS;
    BRObjectBase* stats = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    InitPlainObject(stats);
    // Until the end of the function the new object is not in result, so the holder covers it while
    // its members are added.
    GCHolderScope holder(stats);
    stats->AddReal("objects_touched", valid ? s.lastMarked : 0, 7);
    stats->AddReal("objects_collected", valid ? s.lastFreed : 0, 7);
    stats->AddReal("traversal_time", valid ? double(s.time) : 0, 7);
    stats->AddReal("collection_time", double(s.threadBatchTime), 7);
    stats->AddReal("gc_frame", s.serial, 7);
    stats->AddReal("generation_collected", s.lastCollectedGen, 7);
    stats->AddReal("num_generations", GC_NUM_GENERATIONS, 7);
    RValue counts;
    SetUndefined(&counts);
    // The counts are passed one by one, so this list must be changed together with
    // GC_NUM_GENERATIONS.
    SetResultArrayOfReals(&counts, GC_NUM_GENERATIONS, perGeneration[0], perGeneration[1], perGeneration[2],
                          perGeneration[3], perGeneration[4]);
    stats->AddValue("num_objects_in_generation", &counts, 7);
    result.pObj = stats;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

DebugEventSwitches g_DebugEventSwitches;

// Commands are recognised by prefix, in table order.
namespace {
ResourceCountHooks s_resourceCounts;

void LogResourceCounts()
{
    g_LogConsole.Output("Resource Counts\n");
    g_LogConsole.Output("DS Lists: %d\n", g_DsListPool.LiveCount());
    g_LogConsole.Output("DS Maps: %d\n", g_DsMapPool.LiveCount());
    g_LogConsole.Output("DS Queues: %d\n", g_DsQueuePool.LiveCount());
    g_LogConsole.Output("DS Grids: %d\n", g_DsGridPool.LiveCount());
    g_LogConsole.Output("DS Priority: %d\n", g_DsPriorityPool.LiveCount());
    g_LogConsole.Output("DS Stacks: %d\n", g_DsStackPool.LiveCount());
    g_LogConsole.Output("MP Grids: %d\n", MPGrid_CountUsed());
    // Without a running room this line is left out rather than shown as 0.
    if (g_RunRoom) g_LogConsole.Output("Instances: %d\n", g_RunRoom->instanceCount);
    g_LogConsole.Output("Sprites: %d\n", Sprite_CountUsed());
    g_LogConsole.Output("Surfaces: %d\n", Surface_CountUsed());
    g_LogConsole.Output("Paths: %d\n", Path_CountUsed());
    g_LogConsole.Output("Buffers: %d\n", s_resourceCounts.buffers());
    g_LogConsole.Output("Fonts: %d\n", FontCountUsed());
    g_LogConsole.Output("Rooms: %d\n", RoomCountUsed());
    g_LogConsole.Output("Timelines: %d\n", TimeLineCountUsed());
    g_LogConsole.Output("Audio Emitters: %d\n", s_resourceCounts.audioEmitters());
    g_LogConsole.Output("Particle Systems: %d\n", ParticleSystem_CountUsed());
    g_LogConsole.Output("Particle Types: %d\n", ParticleType_CountUsed());
    g_LogConsole.Output("Particle Emitters: %d\n", ParticleEmitter_CountLive());
}
} // namespace

// Replaces both hooks at once: a caller that fills only one field puts the other back to its
// default of 0. Neither may be null, as LogResourceCounts calls both without a test.
void SetResourceCountHooks(const ResourceCountHooks& hooks) { s_resourceCounts = hooks; }

void F_DebugEvent(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    // The text is passed as an argument, not as the format, so a percent sign in a script's string
    // is printed as it stands.
    TraceEvent("%s", text);
    // n is how many characters must match, which can be fewer than the command has. DumpMemory
    // needs 6, so DumpMe is enough, and the 15 of MultithreadGCOff still tell it from
    // MultithreadGCOn. Case counts, and whatever follows the matched part is ignored.
    const auto is = [text](const char* command, size_t n) { return strncmp(text, command, n) == 0; };
    if (is("DumpMemory", 6)) MemoryManager::DumpMemory();
    else if (is("CheckGLError", 12)) {}
    else if (is("VMTraceOn", 9)) VM_SetTraceCalls(true);
    else if (is("VMTraceOff", 10)) VM_SetTraceCalls(false);
    else if (is("VMBadRefsIgnore", 15)) g_VMBadRefsIgnore = true;
    else if (is("VMBadRefsCrash", 14)) g_VMBadRefsIgnore = false;
    else if (is("MultithreadGCOn", 15)) g_GC.threadedSetting = true;
    else if (is("MultithreadGCOff", 15)) g_GC.threadedSetting = false;
    else if (is("OutputDebugOn", 13)) g_DebugEventSwitches.outputDebug = true;
    else if (is("OutputDebugOff", 14)) g_DebugEventSwitches.outputDebug = false;
    else if (is("BreakOnError", 12)) g_DebugEventSwitches.breakOnError = true;
    else if (is("ResourceCounts", 14)) LogResourceCounts();
}
