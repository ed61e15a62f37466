// Bodies of the map built-ins: each holds the "DsMutex" from its first
// argument read until it returns (also when an error unwinds through it),
// looks the map up by handle and calls the map's own operation.
#include "Function/DsMap_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsMap.h"

namespace {

constexpr uint32_t kListMark = DS_MARK_LIST;
constexpr uint32_t kMapMark = DS_MARK_MAP;

void SetMapBool(RValue* r, bool b)
{
    SetReal(r, b ? 1.0 : 0.0);
    r->kind = VALUE_BOOL;
}

// A copy of a stored value as scripts see it: the ownership marks cleared.
inline void MapResultOf(RValue& result, const RValue* stored) { DsCopyOutInline(&result, stored); }

// The caller holds the "DsMutex". A handle that is a real in the int32 range
// truncates as the argument reader would; a live one is looked up inline.
__attribute__((always_inline)) inline CDS_Map* MapArgument(RValue* args, int32_t i)
{
    const RValue& a = args[i];
    const int32_t h = a.kind == VALUE_REAL ? RealToInt32Bits(a.val) : BRGetInt32(args, i);
    if (__builtin_expect(g_DsMapPool.IsLive(h), 1)) return g_DsMapPool.Slots()[h];
    return g_DsMapPool.Get(h);
}

} // namespace

void F_DsMapCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DsMutexHold hold;
    const int32_t buckets = argc >= 1 ? BRGetInt32(args, 0) : kDsMapDefaultBuckets;
    SetReal(&result, AllocMapSlot(buckets));
}

void F_DsMapDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    const int32_t h = BRGetInt32(args, 0);
    if (!DsMapHandleInRange(h)) {
        RaiseError("Data structure with index does not exist.");
        return;
    }
    DestroyDsMapSlot(h);
}

void F_DsMapClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) m->Clear();
}

void F_DsMapCopy(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* dest = MapArgument(args, 0);
    if (!dest) return;
    if (CDS_Map* source = MapArgument(args, 1)) dest->Copy(source);
}

void F_DsMapSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) SetReal(&result, m->Size());
}

void F_DsMapEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) SetReal(&result, m->Empty() ? 1.0 : 0.0);
}

void F_DsMapAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) SetReal(&result, m->Add(&args[1], &args[2]) ? 1.0 : 0.0);
}

namespace {

// The general way of the bodies below, under the "DsMutex": m is the map
// when the pool found it by a plain real handle, else null.
void MapSetHeld(RValue* args, CDS_Map* m)
{
    if (m || (m = MapArgument(args, 0))) m->Set(&args[1], &args[2], nullptr);
}
__attribute__((noinline)) void MapSetEntered(RValue* args, CDS_Map* m)
{
    DsInlineHoldEnd end(DsMutex());
    MapSetHeld(args, m);
}
__attribute__((noinline)) void MapSetLocked(RValue* args)
{
    DsMutexHold hold;
    MapSetHeld(args, nullptr);
}

void MapFindValueHeld(RValue& result, RValue* args, CDS_Map* m)
{
    if (!m && !(m = MapArgument(args, 0))) return;
    if (const RValue* v = m->FindValue(&args[1])) MapResultOf(result, v);
}
__attribute__((noinline)) void MapFindValueEntered(RValue& result, RValue* args, CDS_Map* m)
{
    DsInlineHoldEnd end(DsMutex());
    MapFindValueHeld(result, args, m);
}
__attribute__((noinline)) void MapFindValueLocked(RValue& result, RValue* args)
{
    DsMutexHold hold;
    MapFindValueHeld(result, args, nullptr);
}

// The look-up of a real key by the hash index alone (FindIndexed) under the
// inline hold, which it ends when it answers; false, still holding, when
// the general way must answer.
__attribute__((noinline)) bool FindIndexedAndLeave(DsLock* lock, CDS_Map* m, const RValue* key, RValue& result)
{
    const RValue* v;
    if (!m->FindIndexed(key, &v) || FreeValueReleases(result.kind) || (v && !DsCopiesOutAsStored(v))) return false;
    if (v) result = *v;
    lock->LeaveInline();
    return true;
}

} // namespace

// Scripts store and look up by number far more than anything else. On the
// primary thread the hold is taken inline, and a store or look-up that the
// dense form answers makes no call, so it needs no frame; anything else goes
// the general way under that hold (other threads and nested holds take it
// the general way).
void F_DsMapSet(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsLock* const lock = DsMutex();
    if (!lock->TryEnterInline()) return MapSetLocked(args);
    CDS_Map* const m = g_DsMapPool.FindByReal(args[0]);
    // The direct index's way is Set's, under this hold: written out here it
    // would give this body a frame.
    if (m && args[1].kind == VALUE_REAL && m->SetDense(&args[1], &args[2])) {
        lock->LeaveInline();
        return;
    }
    MapSetEntered(args, m);
}

namespace {

// The fast entries' general ways, which end the hold: calls of their own, so
// that the dense store and look-up before them need no frame. A real key is
// a legal one and a plain value owns nothing, so neither raises an error.
__attribute__((noinline)) RValue SetAndLeave(DsLock* lock, CDS_Map* m, const RValue* key, const RValue* value)
{
    m->Set(key, value, nullptr);
    lock->LeaveInline();
    return RValue{{0}, 0, VALUE_UNDEFINED};
}

constexpr RValue kDeclined{{0}, 0, kBuiltinFastDeclined};

// The fast entries' hold, the primary thread's inline one, and the live map
// a handle names; null, with no hold kept, when either is missing.
__attribute__((always_inline)) inline CDS_Map* EnterFastMap(DsLock* lock, const RValue& handle)
{
    if (!lock->TryEnterInline()) return nullptr;
    CDS_Map* const m = g_DsMapPool.FindByReal(handle);
    if (__builtin_expect(!m, 0)) lock->LeaveInline();
    return m;
}

// The fast look-up's answer from the value found (null: absent), ending the
// hold: declined for a value the body must copy out.
__attribute__((always_inline)) inline RValue AnswerAndLeave(DsLock* lock, const RValue* v)
{
    RValue r{{0}, 0, VALUE_UNDEFINED};
    if (v) r = DsCopiesOutAsStored(v) ? *v : kDeclined;
    lock->LeaveInline();
    return r;
}

__attribute__((noinline)) RValue FindAndLeave(DsLock* lock, CDS_Map* m, const RValue* key)
{
    const RValue* v;
    if (m->FindIndexed(key, &v)) return AnswerAndLeave(lock, v);
    return AnswerAndLeave(lock, m->FindValue(key));
}

// Text keys: always the map's general way. A text is a legal key and a
// plain value owns nothing, so no proxy is made and nothing raises; the map
// takes its own reference to a key it keeps.
__attribute__((noinline)) RValue SetByText(const RValue* const* args)
{
    if (!CDS_Map::PlainValue(args[2])) return kDeclined;
    DsLock* const lock = DsMutex();
    CDS_Map* const m = EnterFastMap(lock, *args[0]);
    if (__builtin_expect(!m, 0)) return kDeclined;
    return SetAndLeave(lock, m, args[1], args[2]);
}

__attribute__((noinline)) RValue FindByText(const RValue* const* args)
{
    DsLock* const lock = DsMutex();
    CDS_Map* const m = EnterFastMap(lock, *args[0]);
    if (__builtin_expect(!m, 0)) return kDeclined;
    const RValue* v;
    if (m->FindTextIndexed(args[1], &v)) return AnswerAndLeave(lock, v);
    return AnswerAndLeave(lock, m->FindValue(args[1]));
}

} // namespace

// Other keys, and values that own something, go to the body at once. The
// key is read before the hold: it is the caller's cell.
RValue FastDsMapSet(const RValue* const* args, int32_t)
{
    const RValue* const key = args[1];
    const RValue* const value = args[2];
    if (key->kind != VALUE_REAL) return key->kind == VALUE_STRING ? SetByText(args) : kDeclined;
    if (value->kind != VALUE_REAL && !CDS_Map::PlainValue(value)) return kDeclined;
    uint32_t slot = 0;
    const bool dense = key->flags == 0 && CDS_Map::DirectReal(key, &slot);
    DsLock* const lock = DsMutex();
    CDS_Map* const m = EnterFastMap(lock, *args[0]);
    if (__builtin_expect(!m, 0)) return kDeclined;
    if (!dense || !m->SetDenseAt(slot, value)) return SetAndLeave(lock, m, key, value);
    lock->LeaveInline();
    return RValue{{0}, 0, VALUE_UNDEFINED};
}

void F_DsMapSetPre(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    m->Set(&args[1], &args[2], nullptr);
    MapResultOf(result, &args[2]);
}

void F_DsMapSetPost(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    RValue previous;
    SetUndefined(&previous);
    m->Set(&args[1], &args[2], &previous);
    MapResultOf(result, &previous);
    FreeValue(&previous);
}

namespace {

// The third argument of the add-a-structure forms: a plain real naming a
// live structure of the pool.
void AddOwned(RValue& result, RValue* args, DsType type, uint32_t mark, const char* error)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    const RValue& arg = args[2];
    if (arg.kind != VALUE_REAL || !DsExists(TruncToInt32(arg.val), static_cast<int32_t>(type))) {
        RaiseError("%s", error);
        return;
    }
    RValue v = arg;
    v.flags = 0;
    DsSetOwnerMark(&v, mark);
    SetReal(&result, m->Add(&args[1], &v) ? 1.0 : 0.0);
}

void ReplaceOwned(RValue& result, RValue* args, DsType type, uint32_t mark, const char* error)
{
    DsMutexHold hold;
    const int32_t self = BRGetInt32(args, 0);
    CDS_Map* m = g_DsMapPool.Get(self);
    if (!m) return;
    const int32_t h = BRGetInt32(args, 2);
    if (type == DsType::Map && h == self) {
        RaiseError("Unable to use same map for replace");
        return;
    }
    if (!DsExists(h, static_cast<int32_t>(type))) {
        RaiseError("%s", error);
        return;
    }
    RValue v;
    SetUndefined(&v);
    AssignValue(&v, &args[2]);
    v.kind &= 0x0FFFFFFFu;
    DsSetOwnerMark(&v, mark);
    SetReal(&result, m->Replace(&args[1], &v) ? 1.0 : 0.0);
    v.kind &= KIND_MASK;
    FreeValue(&v);
}

} // namespace

void F_DsMapAddList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    AddOwned(result, args, DsType::List, kListMark, "Invalid list index for value");
}

void F_DsMapAddMap(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    AddOwned(result, args, DsType::Map, kMapMark, "Invalid map index for value");
}

void F_DsMapReplace(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) SetReal(&result, m->Replace(&args[1], &args[2]) ? 1.0 : 0.0);
}

void F_DsMapReplaceList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    ReplaceOwned(result, args, DsType::List, kListMark, "Invalid list index for value");
}

void F_DsMapReplaceMap(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    ReplaceOwned(result, args, DsType::Map, kMapMark, "Invalid map index for value");
}

void F_DsMapDelete(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) m->Delete(&args[1]);
}

void F_DsMapExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    if (CDS_Map* m = MapArgument(args, 0)) SetReal(&result, m->Exists(&args[1]) ? 1.0 : 0.0);
}

namespace {

// Keys or values in walk order into an array: the one given (appending after
// its elements) or a new one.
void ToArray(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, bool keys)
{
    // Registered for any number of arguments, so a call passes as many as it
    // has: without one, args[0] is the caller's stack entry.
    if (argc < 1) {
        BRGetInt32(args, argc, 0);  // the reader's "argument 1 missing"
        return;
    }
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    int32_t index = 0;
    if (argc >= 2) {
        if (args[1].Kind() == VALUE_ARRAY) {
            AssignValue(&result, &args[1]);
            index = args[1].pArray ? args[1].pArray->m_length : 0;
        } else {
            RaiseError("expected array got %s\n", KindName(&args[1]));
        }
    }
    m->ForEach([&](CDS_MapEntry* e) {
        ValueSetArrayElement(&result, keys ? &e->key : &e->value, self, index++);
        return true;
    });
}

} // namespace

void F_DsMapKeysToArray(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    ToArray(result, self, argc, args, true);
}

void F_DsMapValuesToArray(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    ToArray(result, self, argc, args, false);
}

void F_DsMapFindValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsLock* const lock = DsMutex();
    if (!lock->TryEnterInline()) return MapFindValueLocked(result, args);
    CDS_Map* const m = g_DsMapPool.FindByReal(args[0]);
    const RValue* v;
    // Both inline forms take only reals: other keys (text above all) go the
    // general way at once.
    if (m && args[1].kind == VALUE_REAL && (m->FindDense(&args[1], &v) || m->FindDirect(&args[1], &v)) &&
        !FreeValueReleases(result.kind)) {
        if (!v || DsCopiesOutAsStored(v)) {
            if (v) result = *v;
            lock->LeaveInline();
            return;
        }
    }
    if (m && args[1].kind == VALUE_REAL && FindIndexedAndLeave(lock, m, &args[1], result)) return;
    MapFindValueEntered(result, args, m);
}

RValue FastDsMapFindValue(const RValue* const* args, int32_t)
{
    const RValue* const key = args[1];
    if (key->kind != VALUE_REAL) return key->kind == VALUE_STRING ? FindByText(args) : kDeclined;
    DsLock* const lock = DsMutex();
    CDS_Map* const m = EnterFastMap(lock, *args[0]);
    if (__builtin_expect(!m, 0)) return kDeclined;
    // The map first: whether a key is a small whole number is a branch that
    // scattered keys take at random, and only a map with a dense or direct
    // form asks it.
    uint32_t slot;
    if (!m->WholeKeysApart() || !CDS_Map::DirectReal(key, &slot)) return FindAndLeave(lock, m, key);
    const RValue* v;
    if (m->FindDenseAt(slot, &v)) {
        // Dense values carry no mark and are no references (PlainValue),
        // so each below 32 copies out as it is stored.
        const RValue r = !v ? RValue{{0}, 0, VALUE_UNDEFINED} : v->kind < 32 ? *v : kDeclined;
        lock->LeaveInline();
        return r;
    }
    if (!m->FindDirectAt(slot, key, &v)) return FindAndLeave(lock, m, key);
    return AnswerAndLeave(lock, v);
}

void F_DsMapIsMap(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    if (const RValue* v = m->FindValue(&args[1])) SetMapBool(&result, (v->kind & kMapMark) != 0);
}

void F_DsMapIsList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    if (const RValue* v = m->FindValue(&args[1])) SetMapBool(&result, (v->kind & kMapMark) == 0 && (v->kind & kListMark) != 0);
}

void F_DsMapFindPrevious(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    if (CDS_MapEntry* e = m->FindPrevious(&args[1])) MapResultOf(result, &e->key);
}

void F_DsMapFindNext(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    if (CDS_MapEntry* e = m->FindNext(&args[1])) MapResultOf(result, &e->key);
}

void F_DsMapFindFirst(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    if (CDS_MapEntry* e = m->FindFirst()) MapResultOf(result, &e->key);
}

void F_DsMapFindLast(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    if (CDS_MapEntry* e = m->FindLast()) MapResultOf(result, &e->key);
}

void F_DsMapWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    char* text = m->WriteToString();
    SetValueString(&result, text ? text : "");
    BR_FREE(text);
}

void F_DsMapRead(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DsMutexHold hold;
    CDS_Map* m = MapArgument(args, 0);
    if (!m) return;
    const char* text = BRGetString(args, 1);
    if (argc > 2) (void)BRGetInt32(args, 2);
    m->ReadFromString(text);
}
