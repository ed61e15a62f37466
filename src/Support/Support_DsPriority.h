// The script priority queue: (value, priority) entries in storage order,
// the lowest or highest priority found as a scan in that order would find it.
#pragma once
#include <cstdint>

#include "Support/Support_Data_Structures.h"

class DsPriorityIndex;

class CDS_Priority {
public:
    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_values = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;

    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    int32_t Size() const { return m_count; }
    void Add(const RValue* value, const RValue* priority);
    // First entry whose value compares equal, else -1.
    int32_t FindValue(const RValue* value) const;
    void ChangePriority(int32_t entry, const RValue* priority);
    // Entry of lowest (highest) priority, first in storage order among
    // equals; -1 when empty.
    int32_t FindMin();
    int32_t FindMax();
    // Removes an entry: the last entry moves into its place. The removed
    // value is moved into taken when given.
    void Remove(int32_t entry, RValue* taken);
    void Clear();
    void Assign(const CDS_Priority& source);
    void WriteText(RValue* result) const;
    void ReadText(const char* text, bool legacy);
    void MarkValues() const;

private:
    bool Grow(int32_t capacity);
    int32_t ScanFor(int32_t sign) const;

    // Heap index over plain-number priorities; null until first asked.
    DsPriorityIndex* m_index = nullptr;
    int32_t m_nonNumbers = 0;  // priorities the index cannot order
};
