// The script grid: width x height values addressed by (x, y), with cell,
// rectangle, disk and grid-to-grid operations, region statistics and
// searches, row sorting, shuffling, resizing and its text form.
#pragma once
#include <cstdint>

#include "Support/Support_Data_Structures.h"

enum class GridOp : int32_t { Set = 1, Add = 2, Multiply = 3 };

// Cells of a rectangle or of a disk's bounding box, already clipped to the
// grid; empty when x0 > x1 or y0 > y1.
struct GridRange {
    int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
};

// A disk: the cells (x, y) of its box with r * r >= (x - xm)^2 + (y - ym)^2.
struct GridDisk {
    double xm, ym, r;
    bool Contains(int32_t x, int32_t y) const
    {
        const double dx = x - xm, dy = y - ym;
        return r * r >= dx * dx + dy * dy;
    }
};

class CDS_Grid {
public:
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // Width and height may be 0 or negative; such a grid has no cells.
    int64_t CellCount() const { return m_cells ? int64_t{m_width} * m_height : 0; }
    bool Contains(int64_t x, int64_t y) const { return m_cells && x >= 0 && x < m_width && y >= 0 && y < m_height; }
    // No bounds check: callers check with Contains.
    RValue* Cell(int32_t x, int32_t y) { return &m_cells[x + int64_t{y} * m_width]; }
    const RValue* Cell(int32_t x, int32_t y) const { return &m_cells[x + int64_t{y} * m_width]; }
    DS_GCProxy* Proxy() const { return m_proxy; }

    // Every old cell released; the storage then holds width x height cells of
    // the number 0, or nothing when either is below 1.
    void SetSize(int32_t width, int32_t height);
    // Keeps the cells that lie inside both the old and the new size.
    void Resize(int32_t width, int32_t height);
    // Sized like the source with every cell copied; a grid copied onto itself
    // is only sized, so every cell becomes the number 0.
    void CopyFrom(const CDS_Grid& source);
    // Every cell stored the value.
    void Clear(const RValue* value);

    // The cell store: proxy when the value needs one, old content released,
    // the value copied in with a reference. No bounds check.
    void SetCell(int32_t x, int32_t y, const RValue* value);
    // Set, add or multiply one cell (value may be a cell of this grid).
    void GridCellOp(GridOp op, RValue* cell, const RValue* value);

    GridRange Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    GridRange DiskBox(const GridDisk& disk) const;

    void RegionOp(GridOp op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
    void DiskOp(GridOp op, const GridDisk& disk, const RValue* value);
    // Applies op from a rectangle of source onto this grid at (xpos, ypos);
    // source may be this grid: every source cell is read before it is written.
    void GridRegionOp(GridOp op, const CDS_Grid& source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                      int32_t ypos);

    // Calls fn(x, y, cell) column by column, row by row within a column.
    template <class Fn>
    void ForRegion(const GridRange& range, Fn&& fn) const
    {
        for (int32_t x = range.x0; x <= range.x1; ++x)
            for (int32_t y = range.y0; y <= range.y1; ++y) fn(x, y, Cell(x, y));
    }
    template <class Fn>
    void ForDisk(const GridDisk& disk, Fn&& fn) const
    {
        const GridRange box = DiskBox(disk);
        ForRegion(box, [&](int32_t x, int32_t y, const RValue* cell) {
            if (disk.Contains(x, y)) fn(x, y, cell);
        });
    }

    // Greatest (max) or least cell of a scan, ties keeping the earlier cell;
    // null when the scan is empty. mixed: a comparison met a string and a
    // value that is not one.
    const RValue* Extreme(const GridRange& range, const GridDisk* disk, bool max, bool* mixed) const;
    // First cell of the scan equal to value under the data-structure precision.
    bool Find(const GridRange& range, const GridDisk* disk, const RValue* value, int32_t* x, int32_t* y) const;

    // 8 x width x height random swaps of two distinct cells.
    void Shuffle();
    // Rows reordered by the cells of one column; another column does nothing.
    void Sort(int32_t column, bool ascending);

    // The grid's text (tag 603) into result as a new string.
    void WriteText(RValue* result) const;
    // Size and cells from a text with tag 601..603; another text changes
    // nothing. False when the text is malformed; the grid is then 0 x 0.
    bool ReadText(const char* text, bool legacy);

private:
    void ReleaseCells();

    RValue* m_cells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;
};

// New grid in the pool; its handle.
int32_t CreateDsGrid(int32_t width, int32_t height);
// Releases the grid at handle and empties its slot (nothing for a free slot).
void DestroyDsGrid(int32_t handle);

// The run-time checks switch as the grid built-ins last bound it: on, their
// accessors check bounds and their minimum and maximum warn of mixed kinds.
void DsGrid_SetChecks(bool on);
bool GridChecksOn();
