// The data-structure built-in group: stacks, queues, lists, maps and secure
// map files, priority queues and grids, in the order that fixes their ids.
// Slots whose body is not built yet hold stubs.
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Function/DsGrid_Builtins.h"
#include "Function/DsMap_Builtins.h"
#include "Function/Function_Services.h"
#include "Platform/Console.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsPriority.h"
#include "Support/Support_DsStack.h"

namespace {
using Args = RValue*;

// Puts a real in the result for the numeric answers of this group, from handles and sizes to
// yes/no tests, which are 1.0 or 0.0 here rather than bools.
void SetNumber(RValue& result, double d)
{
    // The result may already hold a value that owns something. It has to be released before the
    // overwrite, since afterwards nothing would refer to it any more.
    FreeValue(&result);
    SetReal(&result, d);
}

// The counterpart of SetNumber for answers a script sees as a bool. The truth value is still
// stored in val as 1.0 or 0.0, so only the kind tells it from a real.
void SetBool(RValue& result, bool b)
{
    FreeValue(&result);
    result.val = b ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// BRGetInt32 kept inline in the bodies (handles and indexes are reals).
__attribute__((always_inline)) inline int32_t IntArg(Args args, int32_t argc, int32_t i)
{
    // The bounds test comes first because args[i] may not exist. A missing argument, or one of
    // another kind, goes to the checked reader below instead of being read here.
    if (i >= 0 && i < argc && args[i].Kind() == VALUE_REAL) return RealToInt32Bits(args[i].val);
    return BRGetInt32Checked(args, argc, i);
}

// Turns argument i into the structure behind its handle, or null. A live handle is answered
// straight from the slot array; any other goes to pool.Get, which decides what happens. Callers
// must test for null, and most of them then return with the result as it was.
template <class T>
__attribute__((always_inline)) inline T* Handle(DsPool<T>& pool, int32_t argc, Args args, int32_t i = 0)
{
    const int32_t h = IntArg(args, argc, i);
    if (__builtin_expect(pool.IsLive(h), 1)) return pool.Slots()[h];
    return pool.Get(h);
}

// The legacy flag of the read built-ins: present and above 0.
bool LegacyFlag(int32_t argc, Args args) { return argc > 2 && BRGetInt32(args, argc, 2) > 0; }

// ---------------------------------------------------------------- common

void F_DsSetPrecision(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    DsSetPrecision(BRGetReal(args, argc, 0));
}

// Reads the handle and then the structure type. Both are needed because each kind of structure has
// its own pool, so the same number can be a live stack and a live list at once.
void F_DsExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    const int32_t type = BRGetInt32(args, argc, 1);
    SetNumber(result, DsExists(handle, type) ? 1.0 : 0.0);
}

// ---------------------------------------------------------------- stack

void F_DsStackCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args)
{
    SetNumber(result, g_DsStackPool.Create());
}

// Get is called only to test the handle, so Destroy never sees one that Get turned down. The queue
// and priority queue versions work the same way.
void F_DsStackDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    if (g_DsStackPool.Get(handle)) g_DsStackPool.Destroy(handle);
}

void F_DsStackClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args)) s->Clear();
}

// The first argument is the destination and the second the source. The destination is looked up
// first, so when it is not valid the source handle is not even read.
void F_DsStackCopy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_Stack* dest = Handle(g_DsStackPool, argc, args);
    if (!dest) return;
    if (CDS_Stack* source = Handle(g_DsStackPool, argc, args, 1)) dest->Assign(*source);
}

// When there is no such stack nothing is written, so the caller's initial result stands.
// ds_list_size differs: it writes 0 in that case.
void F_DsStackSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args)) SetNumber(result, s->Size());
}

void F_DsStackEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args)) SetNumber(result, s->Size() == 0 ? 1.0 : 0.0);
}

// Takes any number of values after the handle. They go on from left to right, so pushing 1, 2, 3
// in one call leaves 3 on top.
void F_DsStackPush(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The table registers this built-in with a count of -1, so the body itself has to make sure
    // that at least one value follows the handle.
    if (argc < 2) {
        RaiseErrorText(kDsBadHandleError);
        return;
    }
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args))
        for (int32_t i = 1; i < argc; ++i) s->Push(&args[i]);
}

// Pop fills the result itself, unlike ds_stack_top, which copies the value out and leaves the
// stack as it was.
void F_DsStackPop(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args)) s->Pop(&result);
}

void F_DsStackTop(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // Top gives a pointer into the stack, or null when it has no value to show. With null the
    // result is left untouched. DsCopyOut makes the script's copy, so the stack keeps its own
    // value.
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args))
        if (const RValue* top = s->Top()) DsCopyOut(&result, top);
}

void F_DsStackWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args)) s->WriteText(&result);
}

// Parses the text in the second argument into an existing stack. The optional third argument
// selects the legacy format and counts only when it is above 0, so passing 0 is the same as
// leaving it out.
void F_DsStackRead(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Stack* s = Handle(g_DsStackPool, argc, args))
        s->ReadText(BRGetString(args, argc, 1), LegacyFlag(argc, args));
}

// ---------------------------------------------------------------- queue

void F_DsQueueCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args)
{
    SetNumber(result, g_DsQueuePool.Create());
}

void F_DsQueueDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    if (g_DsQueuePool.Get(handle)) g_DsQueuePool.Destroy(handle);
}

void F_DsQueueClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args)) q->Clear();
}

void F_DsQueueCopy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_Queue* dest = Handle(g_DsQueuePool, argc, args);
    if (!dest) return;
    if (CDS_Queue* source = Handle(g_DsQueuePool, argc, args, 1)) dest->Assign(*source);
}

void F_DsQueueSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args)) SetNumber(result, q->Size());
}

void F_DsQueueEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args)) SetNumber(result, q->Size() == 0 ? 1.0 : 0.0);
}

// Values join from left to right, so enqueuing 1, 2 in one call means 1 is dequeued before 2. A
// call without values does nothing here, where ds_stack_push raises an error.
void F_DsQueueEnqueue(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (argc < 2) return;
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args))
        for (int32_t i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}

void F_DsQueueDequeue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args)) q->Dequeue(&result);
}

// Peeks at the value that is next to leave, without removing it. As with ds_stack_top, a null from
// the queue leaves the result as it was.
void F_DsQueueHead(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args))
        if (const RValue* v = q->Head()) DsCopyOut(&result, v);
}

// Peeks at the other end from ds_queue_head, the value enqueued last.
void F_DsQueueTail(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args))
        if (const RValue* v = q->Tail()) DsCopyOut(&result, v);
}

void F_DsQueueWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args)) q->WriteText(&result);
}

void F_DsQueueRead(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Queue* q = Handle(g_DsQueuePool, argc, args))
        q->ReadText(BRGetString(args, argc, 1), LegacyFlag(argc, args));
}

// ---------------------------------------------------------------- list

void F_DsListCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args)
{
    SetNumber(result, DsListCreate());
}

// Splits bad handles in two. With a pool Count of 5, handles -1 and 5 raise the error, while 0 to
// 4 go on to DsListDestroy whether or not their slot still holds a list.
void F_DsListDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    // An emptied slot inside the pool is destroyed already: silently nothing.
    if (handle < 0 || handle >= g_DsListPool.Count()) {
        RaiseErrorText(kDsBadHandleError);
        return;
    }
    DsListDestroy(handle);
}

// Create, destroy, clear and read go through the DsList functions, which take the handle, where
// the stack and queue bodies use their pool or the object. DsListGet serves only as the validity
// test.
void F_DsListClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    if (DsListGet(handle)) DsListClear(handle);
}

void F_DsListCopy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_List* dest = Handle(g_DsListPool, argc, args);
    if (!dest) return;
    if (CDS_List* source = Handle(g_DsListPool, argc, args, 1)) dest->Assign(*source);
}

// Always writes a number: a handle without a list gives 0 rather than leaving the result alone as
// the stack and queue sizes do.
void F_DsListSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_List* l = Handle(g_DsListPool, argc, args);
    SetNumber(result, l ? l->Size() : 0);
}

void F_DsListEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) SetNumber(result, l->Size() == 0 ? 1.0 : 0.0);
}

// The general path of ds_list_add: any number of values, any kind of handle argument, and lists
// that have to grow. It is kept out of line so that its calls do not force a stack frame on
// F_DsListAdd.
__attribute__((noinline)) void ListAdd(int32_t argc, Args args)
{
    if (argc < 2) {
        RaiseErrorText(kDsBadHandleError);
        return;
    }
    if (CDS_List* l = Handle(g_DsListPool, argc, args))
        for (int32_t i = 1; i < argc; ++i) l->Add(&args[i]);
}

// One value into room the list has makes no call, so it needs no frame.
void F_DsListAdd(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // AddInline has to leave the list unchanged when it returns false, because control then falls
    // through to ListAdd, which adds the same value again from the start.
    if (argc == 2)
        if (CDS_List* l = g_DsListPool.FindByReal(args[0]); l && l->AddInline(&args[1])) return;
    // Reached for several values or none, for a handle FindByReal does not resolve, and for a
    // value or list AddInline turns down. Errors are therefore raised in one place, the general
    // path.
    ListAdd(argc, args);
}

// The fused loop's entry (see BuiltinFastFunction): one value that holds
// nothing, into room the list has.
RValue FastDsListAdd(const RValue* const* args, int32_t argc)
{
    // Here args is an array of pointers to values, not an array of values as in the ordinary
    // built-ins, hence *args[0] for the handle and args[1] passed as it is.
    if (argc == 2)
        if (CDS_List* l = g_DsListPool.FindByReal(*args[0]); l && l->AddInline(args[1]))
            return RValue{{0}, 0, VALUE_UNDEFINED};
    // The declined kind tells the caller that nothing was done, as opposed to the undefined
    // returned above, which is the real answer of a finished add. No error may be raised and no
    // list changed before declining.
    return RValue{{0}, 0, kBuiltinFastDeclined};
}

// Passes the address of args[2] without looking at argc, so it depends on the table entry that
// fixes the count at 3. ds_list_replace and the ds_list_set family depend on theirs in the same
// way.
void F_DsListInsert(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->Insert(BRGetInt32(args, argc, 1), &args[2]);
}

void F_DsListReplace(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->Replace(BRGetInt32(args, argc, 1), &args[2]);
}

void F_DsListDelete(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->Delete(BRGetInt32(args, argc, 1));
}

void F_DsListFindIndex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) SetNumber(result, l->FindIndex(&args[1]));
}

// The general path of ds_list_find_value, for handles, positions or stored values that need a
// call. A position for which At gives null leaves the result untouched.
__attribute__((noinline)) void ListFindValue(RValue& result, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args))
        if (const RValue* v = l->At(IntArg(args, argc, 1))) DsCopyOutInline(&result, v);
}

// A plain real position of a live list, read without a call.
void F_DsListFindValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    // The raw kind is compared, so a real that carries extra bits in its kind misses this path and
    // is handled by ListFindValue. The argc test guards the reads of args[0] and args[1].
    if (argc >= 2 && args[1].kind == VALUE_REAL)
        if (const CDS_List* l = g_DsListPool.FindByReal(args[0])) {
            const int32_t i = RealToInt32Bits(args[1].val);
            // One unsigned compare covers both ends. Position -1 becomes 4294967295, which is
            // above any count, and with 3 elements position 3 fails as well. Returning here leaves
            // the result as it was.
            if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(l->m_count)) return;
            const RValue* v = &l->m_values[i];
            // A bare struct copy is right only if the stored value needs no work when copied out
            // and the old result holds nothing to release. Otherwise a reference would be shared
            // uncounted or lost, so the general path takes over.
            if (DsCopiesOutAsStored(v) && !FreeValueReleases(result.kind)) {
                result = *v;
                return;
            }
        }
    ListFindValue(result, argc, args);
}

// The fused loop's entry: what F_DsListFindValue answers without a call.
RValue FastDsListFindValue(const RValue* const* args, int32_t)
{
    const RValue* const position = args[1];
    // argc is ignored here because the table fixes it at 2, so both pointers can be read directly.
    if (position->kind == VALUE_REAL)
        if (const CDS_List* l = g_DsListPool.FindByReal(*args[0])) {
            const int32_t i = RealToInt32Bits(position->val);
            // Out of range is a complete answer, undefined, and not a reason to decline. Only an
            // unresolved handle, a position that is not a plain real, or a value that needs work
            // to copy falls through to the declined return.
            if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(l->m_count)) return RValue{{0}, 0, VALUE_UNDEFINED};
            const RValue* v = &l->m_values[i];
            if (DsCopiesOutAsStored(v)) return *v;
        }
    return RValue{{0}, 0, kBuiltinFastDeclined};
}

// Marks are bits kept in the kind of the stored element, next to its type, so the test masks the
// kind instead of comparing it. The answer is a bool; a missing list or element writes nothing.
void ListIsMarked(RValue& result, int32_t argc, Args args, uint32_t mark)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args))
        if (const RValue* v = l->At(BRGetInt32(args, argc, 1))) SetBool(result, (v->kind & mark) != 0);
}

void F_DsListIsMap(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    ListIsMarked(result, argc, args, DS_MARK_MAP);
}

void F_DsListIsList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    ListIsMarked(result, argc, args, DS_MARK_LIST);
}

// Marks an element already in the list as the handle of a nested list or map, the same mark
// ListIsMarked tests for. The result is a copy of the element, -1 if there is none at that
// position, or untouched if the list itself is missing.
void ListMark(RValue& result, int32_t argc, Args args, uint32_t mark)
{
    CDS_List* l = Handle(g_DsListPool, argc, args);
    if (!l) return;
    RValue* v = l->At(BRGetInt32(args, argc, 1));
    if (!v) {
        SetNumber(result, -1);
        return;
    }
    // At returned a pointer into the list, so this changes the stored element itself and not a
    // copy of it.
    DsSetOwnerMark(v, mark);
    DsCopyOut(&result, v);
}

void F_DsListMarkAsList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    ListMark(result, argc, args, DS_MARK_LIST);
}

void F_DsListMarkAsMap(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    ListMark(result, argc, args, DS_MARK_MAP);
}

void F_DsListSort(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->Sort(BRGetBool(args, argc, 1));
}

void F_DsListShuffle(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->Shuffle();
}

void F_DsListWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->WriteText(&result);
}

// The handle is validated through DsListGet first, so the text and the legacy flag are not read at
// all for a list that does not exist.
void F_DsListRead(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    if (DsListGet(handle)) DsListRead(handle, BRGetString(args, argc, 1), LegacyFlag(argc, args));
}

void F_DsListSet(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    CDS_List* l = DsListGet(handle);
    if (!l) return;
    const int32_t position = BRGetInt32(args, argc, 1);
    // A negative position is only logged, with the handle and the position, and the script carries
    // on. Positions past the end are not rejected here; they are left to Set.
    if (position < 0) {
        g_LogConsole.Output("LIST %d index is negative (%d)\n", handle, position);
        return;
    }
    l->Set(position, &args[2], nullptr);
}

// The built-in behind a postfix change of an element. It passes the result to Set as the third
// parameter, where ds_list_set and ds_list_set_pre pass null and so ask for nothing back.
void F_DsListSetPost(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_List* l = Handle(g_DsListPool, argc, args)) l->Set(BRGetInt32(args, argc, 1), &args[2], &result);
}

void F_DsListSetPre(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_List* l = Handle(g_DsListPool, argc, args);
    if (!l) return;
    const int32_t position = BRGetInt32(args, argc, 1);
    l->Set(position, &args[2], nullptr);
    // The answer is the new value, copied from the argument rather than read back from the list. A
    // negative position gives no answer.
    if (position >= 0) DsCopyOut(&result, &args[2]);
}

// ---------------------------------------------------------------- priority queue

void F_DsPriorityCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, Args)
{
    SetNumber(result, g_DsPriorityPool.Create());
}

void F_DsPriorityDestroy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    const int32_t handle = BRGetInt32(args, argc, 0);
    if (g_DsPriorityPool.Get(handle)) g_DsPriorityPool.Destroy(handle);
}

void F_DsPriorityClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args)) p->Clear();
}

void F_DsPriorityCopy(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_Priority* dest = Handle(g_DsPriorityPool, argc, args);
    if (!dest) return;
    if (CDS_Priority* source = Handle(g_DsPriorityPool, argc, args, 1)) dest->Assign(*source);
}

void F_DsPrioritySize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args)) SetNumber(result, p->Size());
}

void F_DsPriorityEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args)) SetNumber(result, p->Size() == 0 ? 1.0 : 0.0);
}

// The value comes first and its priority second. The queue keeps them in two parallel arrays, so
// one entry index finds both.
void F_DsPriorityAdd(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args)) p->Add(&args[1], &args[2]);
}

// Finds the entry by its value and changes only the priority. FindValue gives a negative index
// when the value is absent, and then nothing happens.
void F_DsPriorityChangePriority(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_Priority* p = Handle(g_DsPriorityPool, argc, args);
    if (!p) return;
    const int32_t entry = p->FindValue(&args[1]);
    if (entry >= 0) p->ChangePriority(entry, &args[2]);
}

// Looks up by value and reads the priority at the same index: with values a, b and priorities 5,
// 2, asking for b finds entry 1 and answers 2. An absent value leaves the result untouched.
void F_DsPriorityFindPriority(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    CDS_Priority* p = Handle(g_DsPriorityPool, argc, args);
    if (!p) return;
    const int32_t entry = p->FindValue(&args[1]);
    if (entry >= 0) DsCopyOut(&result, &p->m_priorities[entry]);
}

void F_DsPriorityDeleteValue(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args)) p->Remove(p->FindValue(&args[1]), nullptr);
}

// Shared by the delete-min and delete-max built-ins: picks the entry by priority, removes it and
// returns its value, not its priority. With values a, b and priorities 5, 2, lowest takes b and
// the other case takes a.
void PriorityTake(RValue& result, int32_t argc, Args args, bool lowest)
{
    CDS_Priority* p = Handle(g_DsPriorityPool, argc, args);
    if (!p) return;
    // An empty queue answers 0 and returns before FindMin or FindMax is asked for an entry that
    // cannot exist.
    if (p->Size() == 0) {
        SetNumber(result, 0);
        return;
    }
    p->Remove(lowest ? p->FindMin() : p->FindMax(), &result);
}

// Like PriorityTake but the entry stays in the queue. An empty queue leaves the result untouched
// here instead of giving 0, and the size test again keeps the index from being used on empty
// arrays.
void PriorityFind(RValue& result, int32_t argc, Args args, bool lowest)
{
    CDS_Priority* p = Handle(g_DsPriorityPool, argc, args);
    if (!p || p->Size() == 0) return;
    DsCopyOut(&result, &p->m_values[lowest ? p->FindMin() : p->FindMax()]);
}

void F_DsPriorityDeleteMin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    PriorityTake(result, argc, args, true);
}

void F_DsPriorityFindMin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    PriorityFind(result, argc, args, true);
}

void F_DsPriorityDeleteMax(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    PriorityTake(result, argc, args, false);
}

void F_DsPriorityFindMax(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    PriorityFind(result, argc, args, false);
}

void F_DsPriorityWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args)) p->WriteText(&result);
}

// The optional third argument is read as a bool, not through LegacyFlag as in the stack, queue and
// list versions.
void F_DsPriorityRead(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, Args args)
{
    if (CDS_Priority* p = Handle(g_DsPriorityPool, argc, args))
        p->ReadText(BRGetString(args, argc, 1), argc > 2 && BRGetBool(args, argc, 2));
}

// Each row gives the script name, the body and the argument count, where -1 means the body checks
// argc itself. Rows with a fast function must give the same answer from it as from the body, or
// decline. Row order is part of the ids, so inserting, removing or moving a row renumbers those
// after it.
const BuiltinBinding kDataStructureBuiltins[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},
    {"ds_stack_create", F_DsStackCreate, 0},
    {"ds_stack_destroy", F_DsStackDestroy, 1},
    {"ds_stack_clear", F_DsStackClear, 1},
    {"ds_stack_copy", F_DsStackCopy, 2},
    {"ds_stack_size", F_DsStackSize, 1},
    {"ds_stack_empty", F_DsStackEmpty, 1},
    {"ds_stack_push", F_DsStackPush, -1},
    {"ds_stack_pop", F_DsStackPop, 1},
    {"ds_stack_top", F_DsStackTop, 1},
    {"ds_stack_write", F_DsStackWrite, 1},
    {"ds_stack_read", F_DsStackRead, 2},
    {"ds_queue_create", F_DsQueueCreate, 0},
    {"ds_queue_destroy", F_DsQueueDestroy, 1},
    {"ds_queue_clear", F_DsQueueClear, 1},
    {"ds_queue_copy", F_DsQueueCopy, 2},
    {"ds_queue_size", F_DsQueueSize, 1},
    {"ds_queue_empty", F_DsQueueEmpty, 1},
    {"ds_queue_enqueue", F_DsQueueEnqueue, -1},
    {"ds_queue_dequeue", F_DsQueueDequeue, 1},
    {"ds_queue_head", F_DsQueueHead, 1},
    {"ds_queue_tail", F_DsQueueTail, 1},
    {"ds_queue_write", F_DsQueueWrite, 1},
    {"ds_queue_read", F_DsQueueRead, 2},
    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1, BuiltinWhen::Unconditional, FastDsListAdd},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2, BuiltinWhen::Unconditional, FastDsListFindValue},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3, BuiltinWhen::Unconditional, FastDsMapSet},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2, BuiltinWhen::Unconditional, FastDsMapFindValue},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
    {"ds_priority_create", F_DsPriorityCreate, 0},
    {"ds_priority_destroy", F_DsPriorityDestroy, 1},
    {"ds_priority_clear", F_DsPriorityClear, 1},
    {"ds_priority_copy", F_DsPriorityCopy, 2},
    {"ds_priority_size", F_DsPrioritySize, 1},
    {"ds_priority_empty", F_DsPriorityEmpty, 1},
    {"ds_priority_add", F_DsPriorityAdd, 3},
    {"ds_priority_change_priority", F_DsPriorityChangePriority, 3},
    {"ds_priority_find_priority", F_DsPriorityFindPriority, 2},
    {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1},
    {"ds_priority_find_min", F_DsPriorityFindMin, 1},
    {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1},
    {"ds_priority_find_max", F_DsPriorityFindMax, 1},
    {"ds_priority_write", F_DsPriorityWrite, 1},
    {"ds_priority_read", F_DsPriorityRead, 2},
    {"ds_grid_create", F_DsGridCreate, 2},
    {"ds_grid_destroy", F_DsGridDestroy, 1},
    {"ds_grid_copy", F_DsGridCopy, 2},
    {"ds_grid_resize", F_DsGridResize, 3},
    {"ds_grid_width", F_DsGridWidth, 1},
    {"ds_grid_height", F_DsGridHeight, 1},
    {"ds_grid_clear", F_DsGridClear, 2},
    {"ds_grid_set", F_DsGridSet, 4},
    {"ds_grid_set_pre", F_DsGridSetPre, 4},
    {"ds_grid_set_post", F_DsGridSetPost, 4},
    {"ds_grid_add", F_DsGridAdd, 4},
    {"ds_grid_multiply", F_DsGridMultiply, 4},
    {"ds_grid_set_region", F_DsGridSetRegion, 6},
    {"ds_grid_add_region", F_DsGridAddRegion, 6},
    {"ds_grid_multiply_region", F_DsGridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_DsGridSetDisk, 5},
    {"ds_grid_add_disk", F_DsGridAddDisk, 5},
    {"ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_DsGridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_DsGridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8},
    {"ds_grid_get", F_DsGridGet, 3},
    {"ds_grid_get_sum", F_DsGridGetSum, 5},
    {"ds_grid_get_max", F_DsGridGetMax, 5},
    {"ds_grid_get_min", F_DsGridGetMin, 5},
    {"ds_grid_get_mean", F_DsGridGetMean, 5},
    {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_DsGridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_DsGridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4},
    {"ds_grid_value_exists", F_DsGridValueExists, 6},
    {"ds_grid_value_x", F_DsGridValueX, 6},
    {"ds_grid_value_y", F_DsGridValueY, 6},
    {"ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_DsGridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_DsGridValueDiskY, 5},
    {"ds_grid_shuffle", F_DsGridShuffle, 1},
    {"ds_grid_write", F_DsGridWrite, 1},
    {"ds_grid_read", F_DsGridRead, 2},
    {"ds_grid_sort", F_DsGridSort, 3},
};
} // namespace

// Called from the DS group's entry in the group list. The groups after it, from Sound on, get
// their ids once this table is in, so its length shifts theirs too.
void RegisterDataStructureFunctions() { RegisterBuiltinTable(kDataStructureBuiltins); }
