// The script list: a growable array of values addressed by position, whose
// elements may own nested lists and maps through ownership marks.
#pragma once
#include <cstdint>

#include "Support/Support_Data_Structures.h"

class CDS_List {
public:
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    // Slots below m_written hold values (those at m_count and up hold
    // nothing to release: a number or undefined); the slots above were never
    // written since the storage grew and stand for the number 0, so growth
    // clears nothing. m_count <= m_written <= m_capacity.
    int32_t m_written = 0;
    RValue* m_values = nullptr;
    uint32_t m_visitStamp = 0;  // of the ownership destruction pass
    DS_GCProxy* m_proxy = nullptr;

    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    int32_t Size() const { return m_count; }
    // The element's slot, or null outside 0..count-1.
    RValue* At(int32_t i) const { return i >= 0 && i < m_count ? &m_values[i] : nullptr; }
    // A value that holds nothing into room the list has is stored inline
    // (AddInline: false, with nothing done, for anything else).
    __attribute__((always_inline)) bool AddInline(const RValue* value)
    {
        if (m_count >= m_capacity || IsRefKind(value->kind) || IsObjectKind(value->kind)) return false;
        RValue* const slot = &m_values[m_count];
        if (m_count < m_written) {
            if (FreeValueReleases(slot->kind)) return false;
        } else {
            m_written = m_count + 1;
        }
        *slot = *value;
        ++m_count;
        return true;
    }
    void Add(const RValue* value)
    {
        if (__builtin_expect(!AddInline(value), 0)) AddSlow(value);
    }
    void AddSlow(const RValue* value);
    // False (nothing done) unless 0 <= position <= count.
    bool Insert(int32_t position, const RValue* value);
    bool Replace(int32_t position, const RValue* value);
    bool Delete(int32_t position);
    // First position comparing equal within the precision, else -1.
    int32_t FindIndex(const RValue* value) const;
    // position >= 0; past the end the list grows to position + 1. When old is
    // given it receives the element's value from before the set.
    void Set(int32_t position, const RValue* value, RValue* old);
    void Sort(bool ascending);
    void Shuffle();
    // Releases every element (they become undefined) without touching what
    // they own; count 0, storage kept, proxy detached.
    void ReleaseElements();
    // Becomes a copy of source, marks included (onto itself: unchanged).
    void Assign(const CDS_List& source);
    void WriteText(RValue* result) const;
    void MarkValues() const;
};

// A new empty list; its handle.
int32_t DsListCreate();
// The list at handle, or null after "Data structure with index does not exist.".
CDS_List* DsListGet(int32_t handle);
// Clears the list: owned structures destroyed, elements released (under "DsMutex").
void DsListClear(int32_t handle);
// Clears and frees the list and empties its slot; nothing for an empty slot.
void DsListDestroy(int32_t handle);
// Replaces the list's contents from a text of the list type.
void DsListRead(int32_t handle, const char* text, bool legacy);
