// Stack and queue storage, their stores with the collector proxy, and their texts.
#include "Support/Support_DsStack.h"

#include <algorithm>
#include <cstring>

#include "Code/Code_GC.h"
#include "IO/CStream.h"

namespace {
// Implements a script stack and queue over growing blocks of value slots, each with a text form
// that can be read back. Both keep two sizes: the slot count they report, which grows in steps of
// 16, and the larger or equal count really allocated, which is the one to use when freeing. The
// stack adds and removes at m_count, while the queue adds at m_end, removes at m_head and now and
// then shifts its live values back to slot 0. Taking a value out moves it to the caller and leaves
// the slot undefined.
constexpr int32_t kStackTag = 103;
constexpr int32_t kQueueTag = 203;

// The block behind a structure's slots: it grows to at least the slots
// needed, doubling once large, so that a long run of 16-slot growth steps
// does not move the whole block every time. The slot count the structure
// reports (and a queue writes in its text) stays the 16-step figure.
bool ReserveSlots(RValue** values, int32_t* allocated, int32_t needed)
{
    if (needed <= *allocated) return true;
    int32_t target = needed;
    // With 128 slots allocated and 144 needed, the block grows to 256; with 112 allocated and 128
    // needed, it grows to exactly 128. The upper bound keeps the doubled figure within int32_t.
    if (*allocated > 127 && *allocated < (1 << 28)) target = std::max(needed, *allocated * 2);
    if (!DsResizeValues(values, *allocated, target)) return false;
    *allocated = target;
    return true;
}

// Moves a value out of a slot into result, leaving the slot undefined.
void MoveOutOfStackSlot(RValue* slot, RValue* result)
{
    // The old result is released before it is overwritten. The slot is then made undefined so that
    // only result owns the contents.
    FreeValue(result);
    *result = *slot;
    SetUndefined(slot);
}
} // namespace

void DsStackQueue_Install()
{
    DsRegisterMarkValues(DsType::Stack, [](void* s) { static_cast<CDS_Stack*>(s)->MarkValues(); });
    DsRegisterMarkValues(DsType::Queue, [](void* s) { static_cast<CDS_Queue*>(s)->MarkValues(); });
}

// ---------------------------------------------------------------- stack

CDS_Stack::~CDS_Stack()
{
    DsFreeValues(m_values, m_allocated);
    DsDetachProxy(&m_proxy);
}

bool CDS_Stack::Resize(int32_t capacity)
{
    if (!ReserveSlots(&m_values, &m_allocated, capacity)) return false;
    m_capacity = capacity;
    return true;
}

void CDS_Stack::Push(const RValue* value)
{
    // If the block cannot grow, the value is not added and the stack stays as it was.
    if (m_count >= m_capacity && !Resize(m_count + 16)) return;
    DsStoreValue(&m_proxy, DsType::Stack, this, &m_values[m_count], value);
    ++m_count;
}

void CDS_Stack::Pop(RValue* result)
{
    // On an empty stack result is left untouched, so it keeps whatever the caller put there.
    if (m_count == 0) return;
    --m_count;
    MoveOutOfStackSlot(&m_values[m_count], result);
}

void CDS_Stack::Clear()
{
    DsFreeValues(m_values, m_allocated);
    m_values = nullptr;
    m_count = m_capacity = m_allocated = 0;
    DsDetachProxy(&m_proxy);
}

void CDS_Stack::Assign(const CDS_Stack& source)
{
    if (&source == this) return;
    DsAttachProxyLike(&m_proxy, DsType::Stack, this, source.m_proxy);
    // The storage is reset by hand rather than through Clear, which would detach the proxy
    // attached just above.
    DsFreeValues(m_values, m_allocated);
    m_values = nullptr;
    m_count = m_capacity = m_allocated = 0;
    if (!Resize(source.m_capacity)) return;
    DsStoreScope scope(m_proxy);
    for (int32_t i = 0; i < source.m_count; ++i) AssignValue(&m_values[i], &source.m_values[i]);
    m_count = source.m_count;
}

void CDS_Stack::WriteText(RValue* result) const
{
    CStream s;
    DsBeginText(&s, kStackTag);
    s.WriteInteger(m_count);
    // Written from the bottom up, so that pushing the values in reading order rebuilds the same
    // stack.
    for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_values[i]);
    DsFinishText(&s, result);
}

void CDS_Stack::ReadText(const char* text, bool legacy)
{
    CStream s;
    const int32_t layout = DsOpenText(&s, text, kStackTag - 3, legacy);
    // A text that does not open as this type returns before Clear, so the old contents survive.
    if (layout < 0) return;
    Clear();
    const int32_t count = s.ReadInteger();
    // Reserving count slots up front means the pushes below never have to grow the block.
    if (!DsCountFits(&s, count) || !Resize(count)) return;
    RValue v;
    SetUndefined(&v);
    for (int32_t i = 0; i < count; ++i) {
        if (!ReadValue(&v, &s, static_cast<DsLayout>(layout))) {
            Clear();  // a malformed text leaves the stack empty
            return;
        }
        Push(&v);
    }
    FreeValue(&v);
}

void CDS_Stack::MarkValues() const
{
    for (int32_t i = 0; i < m_count; ++i) MarkValue(&m_values[i]);
}

// ---------------------------------------------------------------- queue

CDS_Queue::~CDS_Queue()
{
    DsFreeValues(m_values, m_allocated);
    DsDetachProxy(&m_proxy);
}

bool CDS_Queue::Resize(int32_t slots)
{
    if (!ReserveSlots(&m_values, &m_allocated, slots)) return false;
    m_slotCount = slots;
    return true;
}

void CDS_Queue::Enqueue(const RValue* value)
{
    // The test uses m_end, not the number of live values: slots before m_head are not reused until
    // Dequeue compacts.
    if (m_end >= m_slotCount && !Resize(m_end + 16)) return;
    DsStoreValue(&m_proxy, DsType::Queue, this, &m_values[m_end], value);
    ++m_end;
}

void CDS_Queue::Dequeue(RValue* result)
{
    if (m_head == m_end) return;
    RValue taken;
    SetUndefined(&taken);
    MoveOutOfStackSlot(&m_values[m_head], &taken);
    const int32_t oldHead = m_head++;
    // Compact only once the consumed prefix is large, so draining stays
    // amortised constant time and storage stays bounded.
    if (oldHead >= 16 && oldHead >= m_end / 2) {
        const int32_t live = m_end - m_head;
        for (int32_t i = 0; i < m_head; ++i) FreeValue(&m_values[i]);
        memmove(static_cast<void*>(m_values), m_values + m_head, sizeof(RValue) * static_cast<size_t>(live));
        // The move copied the values bit by bit, so the old positions are overwritten without
        // being freed; the contents now belong to the lower slots.
        for (int32_t i = live; i < m_end; ++i) SetUndefined(&m_values[i]);
        m_end = live;
        m_head = 0;
    }
    // The caller's old value is released only after the queue's slots and indices are settled.
    FreeValue(result);
    *result = taken;
}

void CDS_Queue::Clear()
{
    DsFreeValues(m_values, m_allocated);
    m_values = nullptr;
    m_end = m_head = m_slotCount = m_allocated = 0;
    DsDetachProxy(&m_proxy);
}

void CDS_Queue::Assign(const CDS_Queue& source)
{
    if (&source == this) return;
    DsAttachProxyLike(&m_proxy, DsType::Queue, this, source.m_proxy);
    DsFreeValues(m_values, m_allocated);
    m_values = nullptr;
    m_slotCount = m_allocated = 0;
    if (!Resize(source.m_slotCount)) {
        // Unlike Clear, the reset above leaves both indices alone, so a failed resize must zero
        // them to match the missing storage.
        m_end = m_head = 0;
        return;
    }
    DsStoreScope scope(m_proxy);
    // Slots are copied at their own positions, consumed and spare ones included, so the source's
    // head and end indices stay valid here.
    for (int32_t i = 0; i < source.m_slotCount; ++i) AssignValue(&m_values[i], &source.m_values[i]);
    m_end = source.m_end;
    m_head = source.m_head;
}

void CDS_Queue::WriteText(RValue* result) const
{
    CStream s;
    DsBeginText(&s, kQueueTag);
    s.WriteInteger(m_end);
    s.WriteInteger(m_head);
    s.WriteInteger(m_slotCount);
    for (int32_t i = 0; i < m_slotCount; ++i) WriteValue(&s, &m_values[i]);
    DsFinishText(&s, result);
}

void CDS_Queue::ReadText(const char* text, bool legacy)
{
    CStream s;
    const int32_t layout = DsOpenText(&s, text, kQueueTag - 3, legacy);
    if (layout < 0) return;
    Clear();
    const int32_t end = s.ReadInteger();
    const int32_t head = s.ReadInteger();
    const int32_t slots = s.ReadInteger();
    // Header fields that do not fit the slots would index outside the storage.
    if (head < 0 || head > end || end > slots || !DsCountFits(&s, slots) || !Resize(slots)) return;
    RValue v;
    SetUndefined(&v);
    for (int32_t i = 0; i < slots; ++i) {
        if (!ReadValue(&v, &s, static_cast<DsLayout>(layout))) {
            FreeValue(&v);
            Clear();
            return;
        }
        DsStoreValue(&m_proxy, DsType::Queue, this, &m_values[i], &v);
    }
    FreeValue(&v);
    m_end = end;
    m_head = head;
}

void CDS_Queue::MarkValues() const
{
    // Covers every reported slot, not just head to end, because ReadText and Assign fill slots
    // before they set the indices.
    for (int32_t i = 0; i < m_slotCount; ++i) MarkValue(&m_values[i]);
}
