// List storage and growth, positional edits, search, sort and shuffle, the
// list text, and the list's part in ownership destruction.
#include "Support/Support_DsList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "IO/CStream.h"
#include "Platform/Mutex.h"
#include "Support/Random.h"

namespace {
constexpr int32_t kListTag = 303;

// Capacities beyond what an int32 count can address are refused as the
// memory manager refuses memory that is not there.
bool GrowList(CDS_List* list, int64_t capacity)
{
    if (capacity > INT32_MAX) {
        RaiseError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                   static_cast<unsigned long long>(capacity) * sizeof(RValue));
        return false;
    }
    if (capacity <= 0) {
        BR_FREE(list->m_values);
        list->m_values = nullptr;
        list->m_capacity = 0;
        list->m_written = 0;
        return true;
    }
    // Only the written slots move (those past a smaller capacity hold
    // nothing to release); the new room is not cleared (m_written).
    auto* grown = static_cast<RValue*>(BR_ALLOC_NOCLEAR(sizeof(RValue) * static_cast<uint64_t>(capacity)));
    if (!grown) return false;
    if (list->m_written > capacity) list->m_written = static_cast<int32_t>(capacity);
    if (list->m_written > 0)
        memcpy(static_cast<void*>(grown), list->m_values, sizeof(RValue) * static_cast<size_t>(list->m_written));
    BR_FREE(list->m_values);
    list->m_values = grown;
    list->m_capacity = static_cast<int32_t>(capacity);
    return true;
}

// Writes the number 0 into the never-written slots below end.
void WriteZerosUpTo(CDS_List* list, int32_t end)
{
    for (; list->m_written < end; ++list->m_written) SetReal(&list->m_values[list->m_written], 0.0);
}

// Frees the list's storage and the list; what it owned has been dealt with.
void FreeList(int32_t handle)
{
    CDS_List* list = g_DsListPool.Find(handle);
    if (!list) return;
    g_DsListPool.Release(handle);
    delete list;
}
} // namespace

void DsList_Install()
{
    DsOwnerOps ops;
    ops.visitStamp = [](int32_t handle) -> uint32_t* {
        CDS_List* list = g_DsListPool.Find(handle);
        return list ? &list->m_visitStamp : nullptr;
    };
    ops.forEachValue = [](int32_t handle, void (*fn)(const RValue*, void*), void* context) {
        CDS_List* list = g_DsListPool.Find(handle);
        if (!list) return;
        for (int32_t i = 0; i < list->m_count; ++i) fn(&list->m_values[i], context);
    };
    ops.destroy = FreeList;
    DsRegisterOwnerOps(DsType::List, ops);
    DsRegisterMarkValues(DsType::List, [](void* s) { static_cast<CDS_List*>(s)->MarkValues(); });
}

CDS_List::~CDS_List()
{
    DsFreeValues(m_values, m_written);
    DsDetachProxy(&m_proxy);
}

void CDS_List::AddSlow(const RValue* value)
{
    if (m_count >= m_capacity) {
        // 16 slots while small, then doubling: every growth moves the whole
        // block to fresh memory, so fewer, larger steps cost far less.
        const int32_t step = m_capacity > 127 ? m_capacity : 16;
        if (!GrowList(this, static_cast<int64_t>(m_count) + step)) return;
    }
    WriteZerosUpTo(this, m_count + 1);
    RValue* const slot = &m_values[m_count];
    // A value that holds nothing into a slot that holds nothing: no proxy to
    // attach, no barrier and nothing to release, so the store is a copy.
    if (__builtin_expect(!IsRefKind(value->kind) && !IsObjectKind(value->kind) && !FreeValueReleases(slot->kind), 1))
        *slot = *value;
    else
        DsStoreValue(&m_proxy, DsType::List, this, slot, value);
    ++m_count;
}

bool CDS_List::Insert(int32_t position, const RValue* value)
{
    if (position < 0 || position > m_count) return false;
    if (m_count + 1 > m_capacity && !GrowList(this, static_cast<int64_t>(m_count) + 1 + 16)) return false;
    // The value may be an element of this list: take it before the move.
    RValue copy;
    SetUndefined(&copy);
    AssignValue(&copy, value);
    memmove(static_cast<void*>(m_values + position + 1), m_values + position,
            sizeof(RValue) * static_cast<size_t>(m_count - position));
    SetUndefined(&m_values[position]);
    ++m_count;
    if (m_written < m_count) m_written = m_count;
    DsStoreValue(&m_proxy, DsType::List, this, &m_values[position], &copy);
    FreeValue(&copy);
    return true;
}

bool CDS_List::Replace(int32_t position, const RValue* value)
{
    if (position < 0 || position >= m_count) return false;
    DsStoreValue(&m_proxy, DsType::List, this, &m_values[position], value);
    return true;
}

bool CDS_List::Delete(int32_t position)
{
    if (position < 0 || position >= m_count) return false;
    FreeValue(&m_values[position]);
    memmove(static_cast<void*>(m_values + position), m_values + position + 1,
            sizeof(RValue) * static_cast<size_t>(m_count - position - 1));
    --m_count;
    SetReal(&m_values[m_count], 0.0);
    return true;
}

int32_t CDS_List::FindIndex(const RValue* value) const
{
    const double epsilon = DsPrecision();
    for (int32_t i = 0; i < m_count; ++i)
        if (CompareValues(&m_values[i], value, epsilon) == 0) return i;
    return -1;
}

void CDS_List::Set(int32_t position, const RValue* value, RValue* old)
{
    if (position < 0) {
        RaiseError("DS_LIST index is negative (%d)\n", position);
        return;
    }
    if (position >= m_count) {
        if (position >= m_capacity && !GrowList(this, static_cast<int64_t>(position) + 1 + 16)) return;
        WriteZerosUpTo(this, position + 1);
        m_count = position + 1;
    }
    if (old) DsCopyOut(old, &m_values[position]);
    DsStoreValue(&m_proxy, DsType::List, this, &m_values[position], value);
}

void CDS_List::Sort(bool ascending)
{
    if (m_count < 2) return;
    const double epsilon = DsPrecision();
    const int32_t direction = ascending ? 1 : -1;
    // Sorted as a bitwise copy that replaces the elements only when the
    // sort finishes: a comparison that raises leaves the list as it was,
    // and a merge sort stays in bounds however the comparison answers.
    std::vector<RValue> sorted(m_values, m_values + m_count);
    std::stable_sort(sorted.begin(), sorted.end(), [&](const RValue& a, const RValue& b) {
        return CompareValues(&a, &b, epsilon) * direction < 0;
    });
    memcpy(static_cast<void*>(m_values), sorted.data(), sizeof(RValue) * sorted.size());
}

void CDS_List::Shuffle()
{
    if (m_count < 1) return;
    for (int32_t n = 0; n < 8 * m_count; ++n) {
        const uint32_t i = RandomInt(m_count);
        const uint32_t j = RandomInt(m_count);
        std::swap(m_values[i], m_values[j]);
    }
}

void CDS_List::ReleaseElements()
{
    for (int32_t i = 0; i < m_count; ++i) FreeAndUndefine(&m_values[i]);
    m_count = 0;
    DsDetachProxy(&m_proxy);
}

void CDS_List::Assign(const CDS_List& source)
{
    if (&source == this) return;
    DsAttachProxyLike(&m_proxy, DsType::List, this, source.m_proxy);
    // The old values are released without destroying what they owned.
    for (int32_t i = 0; i < m_written; ++i) FreeAndUndefine(&m_values[i]);
    m_count = 0;
    if (!GrowList(this, source.m_capacity)) return;
    // The slots the source never wrote stand for 0 here too; what this list
    // wrote above them is undefined now and needs no release.
    for (int32_t i = m_written; i < source.m_written; ++i) SetUndefined(&m_values[i]);
    m_written = source.m_written;
    DsStoreScope scope(m_proxy);
    for (int32_t i = 0; i < source.m_written; ++i) AssignValue(&m_values[i], &source.m_values[i]);
    m_count = source.m_count;
}

void CDS_List::WriteText(RValue* result) const
{
    CStream s;
    DsBeginText(&s, kListTag);
    s.WriteInteger(m_count);
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
    DsFinishText(&s, result);
}

void CDS_List::MarkValues() const
{
    for (int32_t i = 0; i < m_count; ++i) MarkValue(&m_values[i]);
}

int32_t DsListCreate() { return g_DsListPool.Create(); }

CDS_List* DsListGet(int32_t handle) { return g_DsListPool.Get(handle); }

void DsListClear(int32_t handle)
{
    DsLockHold hold(DsMutex());
    CDS_List* list = g_DsListPool.Find(handle);
    if (!list) return;
    DsDestroyOwned(DsType::List, handle);
    list->ReleaseElements();
}

void DsListDestroy(int32_t handle)
{
    DsLockHold hold(DsMutex());
    if (!g_DsListPool.Find(handle)) return;
    DsListClear(handle);
    FreeList(handle);
}

void DsListRead(int32_t handle, const char* text, bool legacy)
{
    CDS_List* list = g_DsListPool.Find(handle);
    if (!list) return;
    CStream s;
    const int32_t layout = DsOpenText(&s, text, kListTag - 3, legacy);
    if (layout < 0) return;
    DsListClear(handle);
    const int32_t count = s.ReadInteger();
    if (!DsCountFits(&s, count)) return;
    // Storage exactly as large as the count read.
    for (int32_t i = 0; i < list->m_written; ++i) FreeValue(&list->m_values[i]);
    list->m_capacity = 0;
    list->m_written = 0;
    BR_FREE(list->m_values);
    list->m_values = nullptr;
    if (!GrowList(list, count)) return;
    RValue v;
    SetUndefined(&v);
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadValue(&v, &s, static_cast<DsLayout>(layout))) {
            list->ReleaseElements();  // a malformed text leaves the list empty
            return;
        }
        list->Add(&v);
    }
    FreeValue(&v);
}
