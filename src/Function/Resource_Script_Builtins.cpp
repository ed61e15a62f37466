// The script and object rows of the resource table: running scripts and
// built-ins by id, and reading and editing object definitions.
#include "Function/Resource_Script_Builtins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Javascript/JS_Exception.h"
#include "Object/Object_Main.h"
#include "Platform/Console.h"
#include "Script/Script_Main.h"

namespace {
// Runs functions that a script names by id, and reads or changes shared object definitions. Ids
// split at kScriptFunctionBase: lower ones index g_BuiltinFunctions, the rest belong to scripts.
// The two execute functions sort the id, then hand over to CallBuiltinById, which works on the
// caller's argument values, or to RunScript, which works on copies; an id that fits neither raises
// this error. The object getters and the sprite, mask and flag setters look the definition up
// through ObjectArg on each call, and a missing object reads as -1 or 0 and takes no writes.
constexpr const char* kNoScript = "Trying to execute non-existing script.";

// The kind is tested before pObj is followed, and an object value may still hold null. Callers
// rely on a true answer before casting pObj to CScriptRef.
bool IsFunctionObject(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_FUNCTION;
}

bool IsBuiltinId(int32_t id) { return id >= 0 && id < kScriptFunctionBase && id < g_BuiltinFunctionCount; }

// The id must already have passed IsBuiltinId, since the table is indexed without a check.
void CallBuiltinById(int32_t id, RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const BuiltinFunctionEntry& e = g_BuiltinFunctions[id];
    // An entry without a body does nothing: no error is raised and the result stays as it came in.
    if (!e.function) return;
    // F_ScriptExecuteExt passes argc - 1 without a clamp, and a negative count would turn huge in
    // the size_t conversions below.
    argc = std::max(argc, 0);
    // Argument errors name the built-in called here, not the caller.
    struct RestoreName {
        // Takes the outer name before it is overwritten. The destructor puts it back on both
        // return paths and when the body throws, so nested calls unwind to the right name.
        const char* name;
        ~RestoreName() { g_CurrentBuiltinName = name; }
    } restore{g_CurrentBuiltinName};
    g_CurrentBuiltinName = e.name;
    // With enough arguments the body works directly on the caller's slots, with no copying.
    if (argc >= e.argc) {
        e.function(result, self, other, argc, args);
        return;
    }
    // Bodies read the arguments their count promises without checking it:
    // past the ones passed they would read the caller's stack entries. They
    // read undefined there instead, as in a call by id from code, and still
    // see the count passed.
    struct Padded {
        // Holds e.argc slots. If the body expects 4 and 2 were passed, slots 0 and 1 hold the
        // caller's values and slots 2 and 3 hold undefined.
        std::vector<RValue> v;
        RValue* args;
        int32_t passed;
        ~Padded()
        {
            // What the body left in the arguments is what the caller releases.
            if (passed > 0) memcpy(static_cast<void*>(args), v.data(), sizeof(RValue) * size_t(passed));
            // Only the padding is freed here. The first slots went back to the caller just above,
            // and freeing them too would release their values twice.
            for (size_t i = size_t(passed); i < v.size(); ++i) FreeValue(&v[i]);
        }
    } padded{std::vector<RValue>(size_t(e.argc)), args, argc};
    // A raw move, not a counted copy: until the destructor copies them back, these slots stand in
    // for the caller's.
    if (argc > 0) memcpy(static_cast<void*>(padded.v.data()), args, sizeof(RValue) * size_t(argc));
    for (size_t i = size_t(argc); i < padded.v.size(); ++i) SetUndefined(&padded.v[i]);
    e.function(result, self, other, argc, padded.v.data());
}

// Runs a script on its own copies of the values (the script may rewrite its
// argument slots, and the run releases them), then moves its result out.
void RunScript(int32_t id, RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, const RValue* values)
{
    struct Block {
        std::vector<RValue> v;
        // Runs even if the script throws, so the copies are released along with whatever the
        // script wrote over them.
        ~Block()
        {
            for (RValue& r : v) FreeValue(&r);
        }
    } block;
    block.v.resize(static_cast<size_t>(std::max(argc, 0)));
    // With a count of 0 values is never read, so F_ScriptExecuteExt may pass null.
    for (int32_t i = 0; i < argc; ++i) {
        block.v[size_t(i)].kind = values[i].kind;
        block.v[size_t(i)].flags = values[i].flags;
        block.v[size_t(i)].v64 = values[i].v64;
        CopyValue(&block.v[size_t(i)], &values[i]);
    }
    ScriptArguments list{argc, block.v.data()};
    RValue out;
    SetUndefined(&out);
    Script_Perform(id, self, other, argc, &out, &list);
    // The old result is freed only after the run, so it survives if the script throws. The plain
    // assignment then hands out's value over, which is why out itself is not freed.
    FreeValue(&result);
    result = out;
}
} // namespace

void F_ScriptExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, Script_Exists(BRGetInt32(args, argc, 0)) ? 1 : 0);
}

void F_ScriptGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A function object carries its script directly, so it is handled before the argument is read
    // as an id.
    if (argc > 0 && IsFunctionObject(args[0])) {
        const CScript* script = static_cast<CScriptRef*>(args[0].pObj)->m_script;
        const char* name = script ? g_VMScriptHooks.name(const_cast<CScript*>(script)) : nullptr;
        if (name) SetValueString(&result, name);
        return;
    }
    const int32_t id = BRGetInt32(args, argc, 0);
    // Script ids are split off first; a negative id, or one between the end of the built-in table
    // and the script base, ends up as "<unknown>".
    if (id >= kScriptFunctionBase) {
        SetValueString(&result, Script_GetShortName(id));
    } else if (id >= 0 && id < g_BuiltinFunctionCount) {
        SetValueString(&result, g_BuiltinFunctions[id].name);
    } else {
        SetValueString(&result, "<unknown>");
    }
}

void F_ScriptExecute(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const int32_t id = BRGetInt32(args, argc, 0);
    const int32_t rest = std::max(argc - 1, 0);
    if (IsBuiltinId(id)) {
        CallBuiltinById(id, result, self, other, rest, args + 1);
    } else if (id >= kScriptFunctionBase && Script_Exists(id)) {
        RunScript(id, result, self, other, rest, args + 1);
    } else {
        RaiseErrorText(kNoScript);
    }
}

void F_ScriptExecuteExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
{
    const RValue* list = nullptr;
    int32_t n = 0;
    // Anything but an array with elements leaves list null and n at 0, so a script then runs
    // without arguments.
    if (argc >= 2 && args[1].Kind() == VALUE_ARRAY && args[1].pArray && args[1].pArray->m_elements) {
        list = args[1].pArray->m_elements;
        n = args[1].pArray->m_length;
    }
    if (argc >= 3) {
        const int32_t offset = BRGetInt32(args, argc, 2);
        // An offset equal to the length is allowed and passes nothing: with 5 elements, 5 is
        // accepted and 6 raises the error.
        if (offset < 0 || offset > n) {
            RaiseError("array base offset %d is out of range 0..%d", offset, n);
            return;
        }
        // The count is limited to what is left after the offset. With 5 elements and offset 2, n
        // becomes 3, so a requested count of 10 gives 3.
        n -= offset;
        if (list) list += offset;
        // A negative count passes nothing.
        if (argc >= 4) n = std::clamp(BRGetInt32(args, argc, 3), 0, n);
    }
    if (n == 0) list = nullptr;
    // Function objects are called directly only in this mode; otherwise the argument is read as an
    // id below.
    if (g_JSScriptObjectMode && argc >= 1 && IsFunctionObject(args[0])) {
        std::vector<RValue*> pointers;
        // These pointers lead to the array's own elements, not to copies as in RunScript.
        for (int32_t i = 0; i < n; ++i) pointers.push_back(const_cast<RValue*>(&list[i]));
        CallMethodValue(self, other, &result, n, &args[0], pointers.data());
        return;
    }
    const int32_t id = BRGetInt32(args, argc, 0);
    if (IsBuiltinId(id)) {
        CallBuiltinById(id, result, self, other, argc - 1, args + 1);
    } else if (id >= kScriptFunctionBase && Script_Exists(id)) {
        // RunScript copies the elements first, so a script that rewrites its arguments leaves the
        // array's slots alone.
        RunScript(id, result, self, other, n, list);
    } else {
        RaiseErrorText(kNoScript);
    }
}

// ---------------------------------------------------------------- objects

namespace {
// Gives the shared definition itself, so writes through it change the object for later reads too.
// Callers must check for null.
CObject* ObjectArg(RValue* args, int32_t argc) { return Object_Data(BRGetInt32(args, argc, 0)); }

void GetFlag(RValue& result, RValue* args, int32_t argc, uint32_t flag)
{
    const CObject* o = ObjectArg(args, argc);
    // A missing object reads as 0, the same as a cleared flag.
    SetReal(&result, o && (o->flags & flag) ? 1 : 0);
}

void SetFlag(RValue* args, int32_t argc, uint32_t flag)
{
    CObject* o = ObjectArg(args, argc);
    if (!o) return;
    // Only the given bit changes: clearing flag 4 in flags 5 leaves 1.
    if (BRGetBool(args, argc, 1)) o->flags |= flag; else o->flags &= ~flag;
}
} // namespace

void F_ObjectExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, ObjectArg(args, argc) ? 1 : 0);
}

void F_ObjectGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, Object_GetName(BRGetInt32(args, argc, 0)));
}

void F_ObjectGetSprite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc);
    SetReal(&result, o ? o->sprite : -1);
}

void F_ObjectGetMask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc);
    SetReal(&result, o ? o->mask : -1);
}

void F_ObjectGetParent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc);
    SetReal(&result, o ? o->parentIndex : -1);
}

void F_ObjectGetSolid(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GetFlag(result, args, argc, OBJECT_FLAG_SOLID);
}

void F_ObjectGetVisible(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GetFlag(result, args, argc, OBJECT_FLAG_VISIBLE);
}

void F_ObjectGetPersistent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    GetFlag(result, args, argc, OBJECT_FLAG_PERSISTENT);
}

void F_ObjectGetPhysics(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc);
    // Physics use is a field of its own, not a bit in flags, so GetFlag does not apply.
    SetReal(&result, o && o->usesPhysics ? 1 : 0);
}

void F_ObjectIsAncestor(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CObject* o = ObjectArg(args, argc);
    SetReal(&result, o && Object_IsDescendant(o, BRGetInt32(args, argc, 1)) ? 1 : 0);
}

void F_ObjectSetSprite(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CObject* o = ObjectArg(args, argc)) o->sprite = BRGetInt32(args, argc, 1);
}

void F_ObjectSetMask(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (CObject* o = ObjectArg(args, argc)) o->mask = BRGetInt32(args, argc, 1);
}

void F_ObjectSetSolid(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(args, argc, OBJECT_FLAG_SOLID);
}

void F_ObjectSetVisible(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(args, argc, OBJECT_FLAG_VISIBLE);
}

void F_ObjectSetPersistent(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetFlag(args, argc, OBJECT_FLAG_PERSISTENT);
}

void F_ObjectSetParent(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Unlike the sprite and mask setters, this leaves the write to Object_SetParent, which also
    // gets to handle bad indices.
    Object_SetParent(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1));
}

void F_ObjectAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    char name[48];
    // The current object count makes the name: with 12 objects it ends in 12. The 20-character
    // prefix, the longest 32-bit number and the terminator need 32 bytes, so 48 is enough.
    snprintf(name, sizeof name, "__BRInternalObject__%d", Object_Count());
    SetReal(&result, Object_Add(name));
}

void F_ObjectDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set before the attempt, so the result is already 0 when the error is raised.
    SetReal(&result, 0);
    if (Object_Delete(BRGetInt32(args, argc, 0))) {
        SetReal(&result, 1);
    } else {
        RaiseErrorText("Trying to delete non-existing object.");
    }
}

void F_ObjectEventClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Object_ClearEvent(BRGetInt32(args, argc, 0), BRGetInt32(args, argc, 1), BRGetInt32(args, argc, 2));
}

void F_ObjectEventAdd(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Only logs: no event is added and no error is raised, so a script that still calls this
    // carries on.
    g_LogConsole.Output("object_event_add :: deprecated function\n");
}
