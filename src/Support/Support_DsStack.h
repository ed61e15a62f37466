// The script stack (last in, first out) and queue (first in, first out) of
// values, with their text forms.
#pragma once
#include <cstdint>

#include "Support/Support_Data_Structures.h"

class CDS_Stack {
public:
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;  // slot 0 is the bottom
    DS_GCProxy* m_proxy = nullptr;

    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    int32_t Size() const { return m_count; }
    void Push(const RValue* value);
    // The top value moved into result (undefined when empty).
    void Pop(RValue* result);
    const RValue* Top() const { return m_count > 0 ? &m_values[m_count - 1] : nullptr; }
    void Clear();
    // Becomes a copy of source (onto itself: unchanged).
    void Assign(const CDS_Stack& source);
    void WriteText(RValue* result) const;
    // Replaces the contents from a text of this type; another type changes nothing.
    void ReadText(const char* text, bool legacy);
    void MarkValues() const;

private:
    bool Resize(int32_t capacity);
    int32_t m_allocated = 0;  // slots in the block; at least the capacity
};

class CDS_Queue {
public:
    int32_t m_end = 0;
    int32_t m_head = 0;
    int32_t m_slotCount = 0;
    RValue* m_values = nullptr;  // live values are slots head to end-1
    DS_GCProxy* m_proxy = nullptr;

    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    int32_t Size() const { return m_end - m_head; }
    void Enqueue(const RValue* value);
    // The oldest value moved into result (undefined when empty).
    void Dequeue(RValue* result);
    const RValue* Head() const { return m_end > m_head ? &m_values[m_head] : nullptr; }
    const RValue* Tail() const { return m_end > m_head ? &m_values[m_end - 1] : nullptr; }
    void Clear();
    void Assign(const CDS_Queue& source);
    void WriteText(RValue* result) const;
    void ReadText(const char* text, bool legacy);
    void MarkValues() const;

private:
    bool Resize(int32_t slots);
    int32_t m_allocated = 0;  // slots in the block; at least the slot count
};
