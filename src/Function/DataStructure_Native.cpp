// Native map, list and queue operations. Most go through the built-in they
// name (handle as a real, key as a string, then the value) so that its checks
// and errors apply; the "Direct" map forms call the map itself.
#include "Function/DataStructure_Native.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Function/DsMap_Builtins.h"
#include "IO/LoadSaveFOpen.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Support/Linux/NativeLibrary.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"

namespace {

// Wraps the map, list and queue operations in plain C++ calls. Most build a ThroughCall, which
// lays the handle, an optional key and a value out as built-in arguments, runs the built-in and
// releases everything when it goes out of scope. List and queue calls find their built-in by name
// through THROUGH, while map calls name the function itself or, in the direct forms, add to the
// map under the lock. Shutdown destroys the maps first and then the other types, pool by pool.
// Built-ins must be registered before the first lookup by name, because a miss is remembered.
void InitString(RValue* v, const char* text)
{
    // Overwrites the value without releasing what it held, so the target must be fresh or
    // undefined. The string reference made here has to be dropped later with FreeValue.
    v->pRefString = RefString::Create(text);
    v->flags = 0;
    v->kind = VALUE_STRING;
}

// Arguments of a call through a built-in: the handle, the key and the value;
// released after the call.
struct ThroughCall {
    RValue args[3];
    RValue result;
    int32_t argc = 1;

    explicit ThroughCall(int32_t handle)
    {
        // Every slot starts undefined, so the destructor can free all three even when fewer were
        // filled, and AssignValue never meets uninitialised memory.
        for (RValue& a : args) SetUndefined(&a);
        SetReal(&args[0], handle);
        SetReal(&result, 0);
    }
    ~ThroughCall()
    {
        for (RValue& a : args) FreeValue(&a);
        FreeValue(&result);
    }
    ThroughCall& Key(const char* key)
    {
        InitString(&args[1], key);
        argc = 2;
        return *this;
    }
    // Writes to the next unused slot, so the position follows from the calls before it: after Key
    // the value lands in args[2], without Key in args[1]. Key must therefore come first, and one
    // Key plus one Value fills the array.
    ThroughCall& Value(const RValue& v)
    {
        AssignValue(&args[argc], &v);
        ++argc;
        return *this;
    }
    void Run(BuiltinFunction f) { f(result, nullptr, nullptr, argc, args); }
};

// A real holds no reference, so the temporaries made with this need no FreeValue.
RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

// The body registered under name, looked up once.
BuiltinFunction Builtin(const char* name, BuiltinFunction* cache)
{
    if (*cache) return *cache;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
        if (strcmp(g_BuiltinFunctions[i].name, name) == 0) return *cache = g_BuiltinFunctions[i].function;
    // A name that is not found is cached too, as BuiltinNotAvailable, so callers get a callable
    // function and the table is not searched again.
    return *cache = BuiltinNotAvailable;
}

// Each place that uses the macro gets its own lambda and so its own static cache: the table is
// searched once per call site, not once per name.
#define THROUGH(name) Builtin(name, [] { static BuiltinFunction f = nullptr; return &f; }())

// Rounds to the nearest integer instead of truncating, so 2.9999 gives 3. A result that is not a
// real gives 0, which is also a possible handle, so callers cannot tell the two apart.
int32_t ResultInt(const RValue& r) { return r.Kind() == VALUE_REAL ? static_cast<int32_t>(std::lround(r.val)) : 0; }

// The pointer is only good while the caller holds the data structure lock; AddDirect takes it
// before calling.
CDS_Map* DirectMap(int32_t map)
{
    CDS_Map* m = GetDsMap(map);
    if (!m) g_LogConsole.Output("Data structure with index %d, does not exist\n", map);
    return m;
}

bool AddDirect(int32_t map, const RValue& key, const RValue& value)
{
    // One hold covers both the lookup and the add, so no other thread using the lock can destroy
    // the map between them.
    DsMutexHold hold;
    CDS_Map* m = DirectMap(map);
    return m && m->Add(&key, &value);
}

} // namespace

// ---------------------------------------------------------------- maps

int32_t CreateDsMap(int32_t count, ...)
{
    // Filled outside the pool; reserving and storing the slot happen in one
    // hold of the lock so concurrent producers get different handles.
    auto* m = new CDS_Map();
    va_list ap;
    va_start(ap, count);
    // Each round takes exactly three arguments, and the real must be passed as a double: 7.0, not
    // 7. For example, count 2 with "id", 7.0, null, "status", 0.0, "ok" stores the real 7 and the
    // text "ok". A count of 0 gives an empty map.
    for (int32_t i = 0; i < count; ++i) {
        const char* key = va_arg(ap, const char*);
        const double real = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        m->AddStringOrReal(key, text, real);
    }
    va_end(ap);
    return AllocMapSlot(m);
}

int32_t DsMapCreate()
{
    RValue r;
    SetUndefined(&r);
    F_DsMapCreate(r, nullptr, nullptr, 0, nullptr);
    return ResultInt(r);
}

void DsMapClear(int32_t map) { ThroughCall(map).Run(F_DsMapClear); }
void DsMapDestroy(int32_t map) { ThroughCall(map).Run(F_DsMapDestroy); }
void DsMapAddInt(int32_t map, const char* key, int32_t value) { ThroughCall(map).Key(key).Value(Real(value)).Run(F_DsMapAdd); }
void DsMapAddDouble(int32_t map, const char* key, double value) { ThroughCall(map).Key(key).Value(Real(value)).Run(F_DsMapAdd); }

// Kept as a 64-bit integer because a double is exact only up to 2^53: 9007199254740993 would turn
// into 9007199254740992.
void DsMapAddInt64(int32_t map, const char* key, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    ThroughCall(map).Key(key).Value(v).Run(F_DsMapAdd);
}

void DsMapAddString(int32_t map, const char* key, const char* value)
{
    // The string is created straight in the argument slot, so the ThroughCall owns the only
    // reference made here and no local value has to be freed.
    ThroughCall c(map);
    c.Key(key);
    InitString(&c.args[2], value);
    c.argc = 3;
    c.Run(F_DsMapAdd);
}

void DsMapAddPointer(int32_t map, const char* key, void* value)
{
    RValue v;
    v.ptr = value;
    v.flags = 0;
    v.kind = VALUE_PTR;
    ThroughCall(map).Key(key).Value(v).Run(F_DsMapAdd);
}

void DsMapAddList(int32_t map, const char* key, int32_t list) { ThroughCall(map).Key(key).Value(Real(list)).Run(F_DsMapAddList); }
void DsMapAddValue(int32_t map, const char* key, const RValue* value) { ThroughCall(map).Key(key).Value(*value).Run(F_DsMapAdd); }

bool DsMapAddKeyValue(int32_t map, const RValue* key, const RValue* value)
{
    DsMutexHold hold;
    CDS_Map* m = DsMapFromHandle(map);
    return m && m->Add(key, value);
}

bool DsMapAddRealDirect(int32_t map, const char* key, double value)
{
    RValue k;
    InitString(&k, key);
    const bool added = AddDirect(map, k, Real(value));
    // The local key reference is dropped whether or not the add succeeded, which is why the
    // outcome is kept in a variable first.
    FreeValue(&k);
    return added;
}

bool DsMapAddInt64Direct(int32_t map, const char* key, int64_t value)
{
    RValue k, v;
    InitString(&k, key);
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    const bool added = AddDirect(map, k, v);
    FreeValue(&k);
    return added;
}

// Only the key is released here; the value stays the caller's and must not be null.
bool DsMapAddValueDirect(int32_t map, const char* key, const RValue* value)
{
    RValue k;
    InitString(&k, key);
    const bool added = AddDirect(map, k, *value);
    FreeValue(&k);
    return added;
}

bool DsMapAddStringDirect(int32_t map, const char* key, const char* value)
{
    RValue k, v;
    InitString(&k, key);
    InitString(&v, value);
    const bool added = AddDirect(map, k, v);
    FreeValue(&k);
    FreeValue(&v);
    return added;
}

bool DsMapAddRealKeyDirect(int32_t map, double key, double value) { return AddDirect(map, Real(key), Real(value)); }

// The value comes before the key here, the reverse of the other add functions.
bool DsMapAddRealKeyStringDirect(int32_t map, const char* value, double key)
{
    RValue v;
    InitString(&v, value);
    const bool added = AddDirect(map, Real(key), v);
    FreeValue(&v);
    return added;
}

int32_t DsMapAddRealIfExists(int32_t map, const char* key, double value)
{
    if (!key) return 0;
    DsMutexHold hold;
    CDS_Map* m = GetDsMap(map);
    if (!m) return 0;
    // The null text selects the real. An existing key still returns 1, since the result of the add
    // is not looked at.
    m->AddStringOrReal(key, nullptr, value);
    return 1;
}

int32_t DsMapAddStringIfExists(int32_t map, const char* key, const char* value)
{
    if (!key) return 0;
    DsMutexHold hold;
    CDS_Map* m = GetDsMap(map);
    if (!m) return 0;
    // A null value is replaced by a non-null text, because a null text would make this call store
    // the real 0 instead of a string.
    m->AddStringOrReal(key, value ? value : "", 0);
    return 1;
}

// Nothing releases this at the end of a scope, unlike DsMutexHold, so every path of the caller
// must reach UnlockDsMutex.
void LockDsMutex() { DsMutex()->Lock(); }
void UnlockDsMutex() { DsMutex()->Unlock(); }

// ---------------------------------------------------------------- lists

void DsListAddInt(int32_t list, int32_t value) { ThroughCall(list).Value(Real(value)).Run(THROUGH("ds_list_add")); }
void DsListAddDouble(int32_t list, double value) { ThroughCall(list).Value(Real(value)).Run(THROUGH("ds_list_add")); }

void DsListAddInt64(int32_t list, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    ThroughCall(list).Value(v).Run(THROUGH("ds_list_add"));
}

void DsListAddString(int32_t list, const char* value)
{
    ThroughCall c(list);
    InitString(&c.args[1], value);
    c.argc = 2;
    c.Run(THROUGH("ds_list_add"));
}

void DsListAddMap(int32_t list, int32_t map)
{
    ThroughCall(list).Value(Real(map)).Run(THROUGH("ds_list_add"));
    // The map's handle was just appended, so its position is the size minus one: a list of 3 grows
    // to 4 and position 3 is marked. An add by another thread between these steps would get the
    // wrong element marked.
    const int32_t size = DsListSize(list);
    ThroughCall(list).Value(Real(size - 1)).Run(THROUGH("ds_list_mark_as_map"));
}

const char* DsListGetString(int32_t list, int32_t position)
{
    ThroughCall c(list);
    c.Value(Real(position)).Run(THROUGH("ds_list_find_value"));
    // The text stays alive in the list; the result's reference is dropped.
    if (c.result.Kind() != VALUE_STRING || !c.result.pRefString) return nullptr;
    return c.result.pRefString->text;
}

double DsListGetReal(int32_t list, int32_t position)
{
    ThroughCall c(list);
    c.Value(Real(position)).Run(THROUGH("ds_list_find_value"));
    // An undefined result is turned into 0.0, so that answer does not tell a missing element from
    // a stored zero.
    return c.result.Kind() == VALUE_UNDEFINED ? 0.0 : c.result.val;
}

int32_t DsListSize(int32_t list)
{
    ThroughCall c(list);
    c.Run(THROUGH("ds_list_size"));
    return ResultInt(c.result);
}

// ---------------------------------------------------------------- queues

int32_t DsQueueCreate()
{
    ThroughCall c(0);
    // The constructor always sets up a handle; a count of 0 hides that placeholder from the
    // built-in, which takes no arguments.
    c.argc = 0;
    c.Run(THROUGH("ds_queue_create"));
    return ResultInt(c.result);
}

void DsQueueEnqueueRealsOrStrings(int32_t queue, int32_t count, ...)
{
    // Returns before va_start, so no va_end is owed on this path.
    if (queue < 0) return;
    va_list ap;
    va_start(ap, count);
    for (int32_t i = 0; i < count; ++i) {
        // Both halves of the pair are read even though only one is used; skipping one would shift
        // all later pairs.
        const double real = va_arg(ap, double);
        const char* text = va_arg(ap, const char*);
        // A new ThroughCall per element releases its string before the next one is made.
        ThroughCall c(queue);
        if (text)
            InitString(&c.args[1], text);
        else
            SetReal(&c.args[1], real);
        c.argc = 2;
        c.Run(THROUGH("ds_queue_enqueue"));
    }
    va_end(ap);
}

void DsQueueEnqueueRealsOrPointers(int32_t queue, int32_t count, ...)
{
    if (queue < 0) return;
    va_list ap;
    va_start(ap, count);
    for (int32_t i = 0; i < count; ++i) {
        const double real = va_arg(ap, double);
        void* pointer = va_arg(ap, void*);
        ThroughCall c(queue);
        if (pointer) {
            c.args[1].ptr = pointer;
            c.args[1].flags = 0;
            c.args[1].kind = VALUE_PTR;
        } else {
            SetReal(&c.args[1], real);
        }
        c.argc = 2;
        c.Run(THROUGH("ds_queue_enqueue"));
    }
    va_end(ap);
}

void DsQueueDequeue(int32_t queue, RValue* out)
{
    if (queue < 0) return;
    ThroughCall c(queue);
    c.Run(THROUGH("ds_queue_dequeue"));
    // The caller's old value is released first, so out must already be a valid value. With a
    // negative handle it is left untouched.
    FreeValue(out);
    *out = c.result;
    // The plain copy moved the reference to the caller; without this reset the destructor would
    // release it a second time.
    SetUndefined(&c.result);
}

int32_t DsQueueSize(int32_t queue)
{
    if (queue < 0) return 0;
    ThroughCall c(queue);
    c.Run(THROUGH("ds_queue_size"));
    return ResultInt(c.result);
}

void DsQueueClear(int32_t queue)
{
    if (queue < 0) return;
    ThroughCall(queue).Run(THROUGH("ds_queue_clear"));
}

// ---------------------------------------------------------------- shutdown

void DestroyAllDataStructures()
{
    DsMutexHold hold;
    for (int32_t h = 0; h < DsMapPoolCount(); ++h) DestroyDsMapSlot(h);
    // The other types through their destroy built-ins (deleting destructors).
    const struct {
        DsType type;
        int32_t count;
        BuiltinFunction destroy;
    } others[] = {
        {DsType::List, g_DsListPool.Count(), THROUGH("ds_list_destroy")},
        {DsType::Stack, g_DsStackPool.Count(), THROUGH("ds_stack_destroy")},
        {DsType::Queue, g_DsQueuePool.Count(), THROUGH("ds_queue_destroy")},
        {DsType::Priority, g_DsPriorityPool.Count(), THROUGH("ds_priority_destroy")},
        {DsType::Grid, g_DsGridPool.Count(), THROUGH("ds_grid_destroy")},
    };
    for (const auto& o : others) {
        // An unregistered destroy built-in skips its whole type.
        if (o.destroy == BuiltinNotAvailable) continue;
        // The counts were taken before any of these calls, so each slot is checked just before its
        // destroy; slots that are empty by then are skipped.
        for (int32_t h = 0; h < o.count; ++h)
            if (DsExists(h, static_cast<int32_t>(o.type))) ThroughCall(h).Run(o.destroy);
    }
    // Handle 0 is a valid slot, so -1 is what stands for no map once all maps are gone.
    g_AsyncLoadMap = -1;
}

void DataStructures_InstallServices()
{
    // Static because only the address is handed over. The entries are matched by position, so
    // their order must follow the fields of ExtensionCallbackServices.
    static const ExtensionCallbackServices services = {
        reinterpret_cast<void*>(&CreateAsyncEventWithDSMap),
        reinterpret_cast<void*>(&CreateDsMap),
        reinterpret_cast<void*>(&DsMapAddRealDirect),
        reinterpret_cast<void*>(&DsMapAddStringDirect),
    };
    SetExtensionCallbackServices(&services);
}
