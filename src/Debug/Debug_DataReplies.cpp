// The data-structure and buffer replies: pool sizes, a page of a list, map,
// stack, queue, priority queue or grid, a value set in one of them, and a
// page of a buffer's bytes. Indices are looked up in their pools.
#include "Debug/Debug_Replies.h"

#include <algorithm>
#include <string>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Value.h"
#include "Platform/Console.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsGrid.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"
#include "Support/Support_DsPriority.h"
#include "Support/Support_DsStack.h"

namespace dbglink {

namespace {

// A request names a structure and a start, and the answer gives the full size, the number of
// entries that follow and the entries. These limits bound one answer, so the debugger learns the
// size first and fetches larger structures in pages.
constexpr int32_t kPageEntries = 50;
constexpr int32_t kGridCells = 400;
constexpr int32_t kBufferPage = 1024;

// The page rule; false when the start lies past the end (count 0 then).
int32_t PageCount(int32_t n, int32_t* start)
{
    // A negative start asks for everything at once: 50 entries are sent from 0, while 51 give a
    // count of 0 and only the size tells that pages are needed.
    if (*start < 0) {
        *start = 0;
        return n <= kPageEntries ? n : 0;
    }
    if (*start >= n) return 0;
    // Of 120 entries, start 40 gives 50 and start 100 gives the last 20.
    return std::min(n - *start, kPageEntries);
}

void WriteDsPage(DebugWriter& out, uint32_t type, int32_t index, int32_t start)
{
    // Written in place of the size, with no count after it, when the index is not in its pool.
    const uint32_t absent = 0xFFFFFFFFu;
    switch (type) {
    case 0: {
        CDS_List* l = g_DsListPool.Find(index);
        if (!l) return out.U32(absent);
        const int32_t n = l->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        for (int32_t i = 0; i < count; ++i) WriteValue(out, l->At(start + i));
        return;
    }
    case 1: {
        // Held from the lookup to the last entry, so that the size written first still fits the
        // entries the walk delivers.
        DsLockHold hold(DsMutex());
        CDS_Map* m = g_DsMapPool.Find(index);
        if (!m) return out.U32(absent);
        const int32_t n = m->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        int32_t seen = 0, written = 0;
        m->ForEach([&](const CDS_MapEntry* e) {
            // The page is cut out of the walk by counting: start 50 with count 50 skips entries 0
            // to 49 and writes 50 to 99. Returning false ends the walk early.
            if (seen++ < start) return true;
            if (written >= count) return false;
            WriteValue(out, &e->key);
            WriteValue(out, &e->value);
            ++written;
            return true;
        });
        // The count has already been written, so a walk that ends too soon is filled up with
        // undefined pairs; otherwise the debugger would take the following bytes for entries.
        for (; written < count; ++written) {
            g_LogConsole.Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", n, start, count);
            RValue u;
            SetUndefined(&u);
            WriteValue(out, &u);
            WriteValue(out, &u);
        }
        return;
    }
    case 2: {
        CDS_Stack* s = g_DsStackPool.Find(index);
        if (!s) return out.U32(absent);
        const int32_t n = s->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        // Position 0 is the top of the stack: with 10 values and start 2, the first one written is
        // m_values[7].
        for (int32_t i = 0; i < count; ++i) WriteValue(out, &s->m_values[n - 1 - start - i]);
        return;
    }
    case 3: {
        CDS_Queue* q = g_DsQueuePool.Find(index);
        if (!q) return out.U32(absent);
        const int32_t n = q->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        // Positions count from the front of the queue: with m_head at 4 and start 2, the first one
        // written is m_values[6].
        for (int32_t i = 0; i < count; ++i) WriteValue(out, &q->m_values[q->m_head + start + i]);
        return;
    }
    case 4: {
        CDS_Priority* p = g_DsPriorityPool.Find(index);
        if (!p) return out.U32(absent);
        const int32_t n = p->Size();
        const int32_t count = PageCount(n, &start);
        out.U32(uint32_t(n));
        out.U32(uint32_t(count));
        for (int32_t i = 0; i < count; ++i) {
            WriteValue(out, &p->m_values[start + i]);
            // Each value is followed by its priority as a plain 64-bit real.
            out.F64(p->m_priorities[start + i].val);
        }
        return;
    }
    case 5: {
        CDS_Grid* g = g_DsGridPool.Find(index);
        if (!g) return out.U32(absent);
        // For a grid, start is a column and one request returns that whole column. A negative
        // start asks for the full grid, which is sent up to 400 cells: 20 by 20 fits, 21 by 20
        // gives 0 columns.
        const int32_t w = g->Width(), h = g->Height();
        int32_t columns;
        if (start < 0) {
            start = 0;
            // Multiplied in 64 bits, since the product of two large sides would overflow 32.
            columns = int64_t(w) * h <= kGridCells ? w : 0;
        } else {
            // A start at or past the width names no column.
            columns = start < w ? 1 : 0;
        }
        // A grid that holds no cells reports no columns, even when its width is not 0.
        if (g->CellCount() == 0) columns = 0;
        out.U32(uint32_t(w));
        out.U32(uint32_t(h));
        out.U32(uint32_t(columns));
        for (int32_t x = start; x < start + columns; ++x)
            for (int32_t y = 0; y < h; ++y) WriteValue(out, g->Cell(x, y));
        return;
    }
    default: return;
    }
}

// Finds the cell by the same position numbering WriteDsPage uses, so a position taken from a page
// can be sent back unchanged. Only a grid uses row; position is then the column. When the
// structure or the position does not exist, nothing changes and the result is false.
bool SetDsValue(uint32_t type, int32_t index, int32_t position, int32_t row, const RValue* value)
{
    RValue* cell = nullptr;
    // Held until after the store, so that another thread taking the same lock cannot remove the
    // cell between lookup and write.
    DsLockHold hold(DsMutex());
    switch (type) {
    case 0:
        if (CDS_List* l = g_DsListPool.Find(index)) cell = l->At(position);
        break;
    case 1:
        if (CDS_Map* m = g_DsMapPool.Find(index)) {
            int32_t i = 0;
            m->ForEach([&](const CDS_MapEntry* e) {
                // Counts in walk order, as the page does. A negative position or one past the end
                // never matches and leaves cell null. Only the value is handed out for writing;
                // the key stays as it is.
                if (i++ == position) {
                    cell = const_cast<RValue*>(&e->value);
                    return false;
                }
                return true;
            });
        }
        break;
    case 2:
        if (CDS_Stack* s = g_DsStackPool.Find(index); s && position >= 0 && position < s->Size())
            cell = &s->m_values[s->Size() - 1 - position];
        break;
    case 3:
        if (CDS_Queue* q = g_DsQueuePool.Find(index); q && position >= 0 && position < q->Size())
            cell = &q->m_values[q->m_head + position];
        break;
    case 4:
        if (CDS_Priority* p = g_DsPriorityPool.Find(index); p && position >= 0 && position < p->Size())
            cell = &p->m_values[position];
        break;
    case 5:
        if (CDS_Grid* g = g_DsGridPool.Find(index); g && g->Contains(position, row)) cell = g->Cell(position, row);
        break;
    default: break;
    }
    if (!cell) return false;
    AssignValue(cell, value);
    return true;
}

} // namespace

// The order is list, stack, map, queue, priority queue, grid. It differs from the type numbers in
// WriteDsPage, where map is 1 and stack is 2.
void WriteDsPoolSizes(DebugWriter& out)
{
    out.U32(uint32_t(g_DsListPool.Count()));
    out.U32(uint32_t(g_DsStackPool.Count()));
    out.U32(uint32_t(g_DsMapPool.Count()));
    out.U32(uint32_t(g_DsQueuePool.Count()));
    out.U32(uint32_t(g_DsPriorityPool.Count()));
    out.U32(uint32_t(g_DsGridPool.Count()));
}

void ReplyDsPages(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count(12, false);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t type = in.U32();
        const int32_t index = in.S32();
        const int32_t start = in.S32();
        out.U32(type);
        out.U32(uint32_t(index));
        // Echoes the start the page really begins at, so -1 is returned as 0.
        out.U32(uint32_t(start < 0 ? 0 : start));
        WriteDsPage(out, type, index, start);
    }
}

void ReplyBuffers(DebugReader& in, DebugWriter& out)
{
    const uint32_t n = in.Count(8, true);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t id = in.S32();
        const uint32_t page = in.U32();
        out.U32(uint32_t(id));
        Buffers::IBuffer* b = GetBuffer(id);
        // An unknown id or a buffer without memory gets one word after its id, and the remaining
        // requests are still answered.
        if (!b || !b->m_pData) {
            out.U32(0xFFFFFFFFu);
            continue;
        }
        const int32_t size = b->m_Size;
        // A 32-bit page number times 1024 needs 64 bits.
        int64_t offset = int64_t(page) * kBufferPage;
        // A page past the end falls back to the last one: for size 2500, page 9 would start at
        // 9216 and becomes offset 2048 with 452 bytes. Using size - 1 makes a size of 2048 end on
        // the full page at 1024 instead of an empty one at 2048.
        if (offset >= size) offset = size > 0 ? int64_t(size - 1) / kBufferPage * kBufferPage : 0;
        const int32_t count = int32_t(std::clamp<int64_t>(size - offset, 0, kBufferPage));
        out.U32(uint32_t(size));
        out.U32(uint32_t(b->m_Type));
        out.U32(uint32_t(b->m_Alignment));
        out.U32(uint32_t(b->m_Position));
        out.U32(uint32_t(offset));
        out.U32(uint32_t(count));
        out.Raw(static_cast<const uint8_t*>(b->m_pData) + offset, size_t(count));
    }
}

void ReplySetValue(DebugReader& in, DebugWriter& out)
{
    const uint32_t type = in.U32();
    const int32_t index = in.S32();
    const int32_t position = in.S32();
    const int32_t row = in.S32();
    const uint32_t kind = in.U32();
    RValue v;
    // Kind 1 carries a text; any other kind is read as a real.
    if (kind == 1) {
        std::string text;
        in.String(&text);
        v.kind = VALUE_STRING;
        v.flags = 0;
        v.pRefString = RefString::Create(text.c_str());
    } else {
        SetReal(&v, in.F64());
    }
    // The reader is tested first, so a request that was cut short changes nothing and is answered
    // with 0.
    const bool ok = !in.Bad() && SetDsValue(type, index, position, row, &v);
    // The cell received its own hold on the value, so v is released whether or not the store took
    // place.
    FreeValue(&v);
    out.U32(ok ? 1 : 0);
}

} // namespace dbglink
